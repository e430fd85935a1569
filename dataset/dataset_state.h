// The engine's state of one open data set (tag "O602"), kept by the host in
// its OpenMemberRecord.  It owns its MemberFile, its observation buffer and
// the VariableRecords it built; the array holding their references is the
// host's.
#ifndef ZUVIO602_DATASET_DATASET_STATE_H
#define ZUVIO602_DATASET_DATASET_STATE_H

#include <stdint.h>

#include "dataset/formats.h"
#include "memberfile/member_file.h"
#include "zuvio602/dataset_records.h"

namespace zuv {

// A run of in-order reads or appends in progress.  While it lasts, each read
// takes the next observation straight out of the member file's read-ahead,
// or each append puts it straight behind the bytes waiting in the buffer,
// and the member file is told only when the run ends (end_in_order_run):
// then its buffer_pos becomes where the cursor stands and its data_position
// next_offset, which it equalled when the run began and which every step of
// the run has moved on by the bytes taken.  Every operation on the data set
// but the two in-order steps ends the run first (dataset_of).
struct InOrderRun {
  uint8_t* cursor;      // in the member file's buffer; null: no run in progress
  int32_t read_left;    // bytes of read-ahead a read run may still take
  int32_t append_left;  // room an append run may still fill
  // A read run counts number_there on, and numbered_offset (the offset it
  // belongs to) is set when the run ends.
  bool reading;
};

// What the file holds as the deleted flag of the current observation, as far
// as the engine knows it without reading: a rewrite writes the host's prefix
// as it stands, and deleted_count must follow when that changes the flag.
enum class CurrentFlag : uint8_t { kUnknown = 0, kLive, kDeleted };

}  // namespace zuv

struct DataSetState {
  char tag[4];  // "O602"
  EngineInstance* member;
  uint32_t open_mode;
  VariableRecord** variables;  // registered by read descriptors; null until then
  MemberFile* file;
  uint8_t* obs_buffer;
  int32_t next_offset;  // next sequential read or write; 0: not positioned
  MemberIdentification member_id;
  char direction;  // 'F', 'B' or 0
  ObservationLocator locator;
  zuv::DataSetHeader header;
  int64_t observation_count_64;
  int64_t deleted_count_64;
  zuv::CurrentFlag current_flag;  // stored flag of the observation at cur_offset
  // Set once write descriptors fixed the record length of a new data set;
  // its observation buffer may be made only then.
  bool layout_written;

  // The record length when in-order reads, and in-order appends, may be
  // taken; kNoInOrder when they may not (no observation buffer, an
  // unbuffered member file, records too long for its buffer, and for appends
  // any mode but output).  Set up with the observation buffer and at every
  // change of mode.
  int32_t in_order_read_length;
  int32_t in_order_append_length;
  zuv::InOrderRun run;
  // Running counts that spare a division or a multiplication per
  // observation, each valid only for the offset stored beside it: the
  // number of the observation at numbered_offset, and where the observation
  // after the first appended_count goes.
  int32_t numbered_offset;
  int32_t number_there;
  int32_t appended_count;
  int32_t append_offset;
  // Apart from next_offset and the locator, which every read sets with it:
  // as neighbours the compiler packs the values into vector stores, which
  // cost more instructions than plain ones.
  int32_t cur_offset;  // current observation; 0: none
};

namespace zuv {

// An in-order length no observation has: beyond any buffer.
constexpr int32_t kNoInOrder = INT32_MAX;

// Tells the member file what the run in progress took or filled, if one is.
inline void end_in_order_run(DataSetState* state) {
  if (state->run.cursor == nullptr) [[likely]]
    return;
  member_file_moved_to(state->file, state->run.cursor, state->next_offset);
  if (state->run.reading) state->numbered_offset = state->next_offset;
  state->run = InOrderRun{nullptr, 0, 0, false};
}

// Makes the observation at `offset` current (0: none), with what is known
// of its stored deleted flag.
inline void set_current(DataSetState* state, int32_t offset, CurrentFlag flag) {
  state->cur_offset = offset;
  state->current_flag = offset == 0 ? CurrentFlag::kUnknown : flag;
}

// The data set attached to an open-member record, or null when there is none
// (never opened, or released by a failed open or change of mode); the
// in-order steps take it as it is.
inline DataSetState* attached_dataset(OpenMemberRecord* record) {
  if (record == nullptr || record->dataset == nullptr) return nullptr;
  return record->dataset;
}

// The same, with its member file told where it stands: every operation but
// the in-order steps takes the data set so.
inline DataSetState* dataset_of(OpenMemberRecord* record) {
  DataSetState* state = attached_dataset(record);
  if (state != nullptr) end_in_order_run(state);
  return state;
}

}  // namespace zuv

#endif
