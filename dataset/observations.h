// Observation access of an open data set: buffer allocation, reading and
// positioning, append, rewrite, delete, note and point.  The position of a
// data set is (cur_offset, next_offset, direction); after every observation
// operation that succeeds the member file stands at next_offset, which reads
// without positioning rely on.
#ifndef ZUVIO602_DATASET_OBSERVATIONS_H
#define ZUVIO602_DATASET_OBSERVATIONS_H

#include <stdint.h>
#include <string.h>

#include "dataset/dataset_state.h"
#include "zuvio602/dataset_records.h"
#include "zuvio602/status.h"

namespace zuv {

// Returned when a call needs the observation buffer (read, append, rewrite)
// and there is none.
constexpr StatusCode kNoObservationBuffer = ST_NO_CURRENT;
// Returned when a data set open for input is asked to change an observation:
// it is never rewritten, so the change could not be kept consistent.
constexpr StatusCode kNotWritable = ST_BAD_OPEN_MODE;

// Reading and positioning.
// REQUIRES (input, update): the variable descriptors have been read.
StatusCode observation_buffer_allocate(OpenMemberRecord* record);
StatusCode observations_begin(OpenMemberRecord* record, int32_t* record_length);
StatusCode observation_read(ObservationRequest* request);
StatusCode observation_position(ObservationRequest* request);

// Changes and conversions.
StatusCode observation_append(ObservationRequest* request);
StatusCode observation_rewrite(ObservationRequest* request);
StatusCode observation_delete(OpenMemberRecord* record);
StatusCode observation_note(ObservationRequest* request);
StatusCode observation_point(ObservationRequest* request);

// Shared by both halves.
inline DataSetState* dataset_of_request(ObservationRequest* request) {
  return request == nullptr ? nullptr : dataset_of(request->open_member);
}

// An observation whose 4-byte prefix is nonzero is marked deleted.
inline bool marked_deleted(const uint8_t* observation) {
  int32_t prefix = 0;
  memcpy(&prefix, observation, sizeof prefix);
  return prefix != 0;
}

inline bool has_observation_buffer(const DataSetState* state) {
  return state->obs_buffer != nullptr;
}

inline bool open_for_input(const DataSetState* state) {
  return (state->open_mode & OPEN_INPUT) != 0;
}

// Sets up the in-order paths of read and append for the data set as it now
// stands (its observation buffer, record length, mode and member file).
void prepare_in_order(DataSetState* state);

}  // namespace zuv

#endif
