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

// What an in-order path (read on, append on) needs, fixed while the data set
// keeps its buffer, record length and mode: the record length when the path
// may be taken, kNoInOrder when it may not (no observation buffer, an
// unbuffered member file, records too long for its buffer, and for appends
// any mode but output); and the last data offset at which such a record
// still ends within the data offsets (0 when the path is closed).
struct InOrderPath {
  int32_t length;
  uint32_t start_limit;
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
  int32_t cur_offset;   // current observation; 0: none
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

  // The in-order paths of read and append, set up with the observation
  // buffer and at every change of mode.
  zuv::InOrderPath in_order_read;
  zuv::InOrderPath in_order_append;
  // Running counts that spare a division or a multiplication per
  // observation, each valid only for the offset stored beside it: the
  // number of the observation at numbered_offset, and where the observation
  // after the first appended_count goes.
  int32_t numbered_offset;
  int32_t number_there;
  int32_t appended_count;
  int32_t append_offset;
};

namespace zuv {

// An in-order length no observation has: beyond any buffer.
constexpr int32_t kNoInOrder = INT32_MAX;

inline InOrderPath in_order_path(bool open, int32_t length) {
  if (!open) return InOrderPath{kNoInOrder, 0};
  return InOrderPath{length, static_cast<uint32_t>(INT32_MAX - length)};
}

// Whether an in-order path may take its record at data offset `at`: the data
// set is positioned (at is not 0) and the record ends within the data
// offsets it can address (at + length <= INT32_MAX).
inline bool in_order_fits(const InOrderPath& path, int32_t at) {
  return static_cast<uint32_t>(at) - 1u < path.start_limit;
}

// Makes the observation at `offset` current (0: none), with what is known
// of its stored deleted flag.
inline void set_current(DataSetState* state, int32_t offset, CurrentFlag flag) {
  state->cur_offset = offset;
  state->current_flag = offset == 0 ? CurrentFlag::kUnknown : flag;
}

// The data set attached to an open-member record, or null when there is none
// (never opened, or released by a failed open or change of mode).
inline DataSetState* dataset_of(OpenMemberRecord* record) {
  if (record == nullptr || record->dataset == nullptr) return nullptr;
  return record->dataset;
}

}  // namespace zuv

#endif
