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
  // Bytes of obs_buffer when the buffer allocation slot made it; 0 for the
  // buffer of an input or update open, made for a record length that does
  // not change afterwards.
  int32_t obs_buffer_size;
};

namespace zuv {

// The data set attached to an open-member record, or null when there is none
// (never opened, or released by a failed open or change of mode).
inline DataSetState* dataset_of(OpenMemberRecord* record) {
  if (record == nullptr || record->dataset == nullptr) return nullptr;
  return record->dataset;
}

}  // namespace zuv

#endif
