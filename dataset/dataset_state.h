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
};

namespace zuv {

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
