// Where observations lie: the data offset of observation n and the number of
// the observation at a data offset.  Computed in 64 bits so that no product or
// sum can overflow; data offsets are held as signed 32-bit values, so callers
// narrow a result only after fits_data_offset (or an end check) has passed.
#ifndef ZUVIO602_DATASET_OBSERVATION_OFFSETS_H
#define ZUVIO602_DATASET_OBSERVATION_OFFSETS_H

#include <stdint.h>

#include "dataset/dataset_state.h"
#include "dataset/formats.h"

namespace zuv {

constexpr int64_t kMaxDataOffset = INT32_MAX;

inline bool fits_data_offset(int64_t offset) {
  return offset >= 0 && offset <= kMaxDataOffset;
}

// Open guarantees record_length >= 4; the floor only keeps a damaged state
// from dividing by zero.
inline int64_t record_length_of(const DataSetHeader& header) {
  return header.record_length > 0 ? header.record_length : 1;
}

// Offset of observation n; n = 0 is observation 1.  Callers refuse negative
// numbers themselves.
inline int64_t observation_offset(const DataSetHeader& header, int64_t n) {
  if (n < 1) n = 1;
  return header.first_obs_offset + (n - 1) * record_length_of(header);
}

// Number of the observation at offset p (the division truncates toward zero).
// Every read computes it, so the usual case (p at or after observation 1)
// divides in 32 bits, which costs a fraction of a 64-bit division.
inline int64_t observation_number_at(const DataSetHeader& header, int64_t p) {
  const int64_t distance = p - header.first_obs_offset;
  if (distance >= 0 && distance <= INT32_MAX) {
    const uint32_t length = static_cast<uint32_t>(record_length_of(header));
    return static_cast<int64_t>(static_cast<uint32_t>(distance) / length) + 1;
  }
  return distance / record_length_of(header) + 1;
}

// Offset of the last stored observation (observation 1 when there is none).
inline int64_t last_observation_offset(const DataSetHeader& header) {
  return observation_offset(header, header.observation_count);
}

// Offset right after the last stored observation: where the next append goes.
inline int64_t end_of_observations(const DataSetHeader& header) {
  return header.first_obs_offset +
         static_cast<int64_t>(header.observation_count) * record_length_of(header);
}

// Whether a whole observation starting at p ends within the data offsets the
// data set can address.
inline bool observation_fits_at(const DataSetHeader& header, int64_t p) {
  return p >= 0 && p + record_length_of(header) <= kMaxDataOffset;
}

// Whether p is the start of one of the stored observations (rewrite and
// delete act only on those).
inline bool is_stored_observation(const DataSetHeader& header, int64_t p) {
  return p >= header.first_obs_offset && p < end_of_observations(header) &&
         observation_fits_at(header, p);
}

// An offset known to fit, narrowed; anything beyond saturates at the limit.
inline int32_t narrow_offset(int64_t offset) {
  if (offset < 0) return 0;
  return offset > kMaxDataOffset ? static_cast<int32_t>(kMaxDataOffset)
                                 : static_cast<int32_t>(offset);
}

}  // namespace zuv

#endif
