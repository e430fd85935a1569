// The on-disk layout of a data set, after the member-file header: a 94-byte
// DataSetHeader, one 106-byte VariableEntry per variable, then fixed-length
// observations whose first 4 bytes mark them live (0) or deleted (nonzero).
// All positions here are data offsets.
#ifndef ZUVIO602_DATASET_FORMATS_H
#define ZUVIO602_DATASET_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#include "zuvio602/abi.h"

namespace zuv {

constexpr int32_t kDataSetHeaderSize = 94;
constexpr int32_t kVariableEntrySize = 106;
constexpr int32_t kObservationPrefix = 4;
constexpr int32_t kMaxVariables = 32767;
constexpr int32_t kMaxRecordLength = 32767;

#pragma pack(push, 1)
struct DataSetHeader {
  int16_t variable_count;
  int16_t record_length;
  int32_t observation_count;
  int32_t first_obs_offset;
  uint8_t host_attribute[8];
  char label[40];
  int32_t deleted_count;
  uint8_t reserved[30];
};

struct VariableEntry {
  uint16_t type_code;
  uint16_t name_code;
  int16_t length;
  int16_t number;
  char name[8];
  char label[40];
  char format_name[8];
  int16_t format_width;
  int16_t format_decimals;
  uint16_t format_justify;
  uint8_t reserved_70[2];
  char input_format_name[8];
  int16_t input_format_width;
  int16_t input_format_decimals;
  int16_t position;
  uint8_t reserved_86[20];
};
#pragma pack(pop)

ZUV_ASSERT_SIZE(DataSetHeader, 94);
static_assert(offsetof(DataSetHeader, host_attribute) == 12);
static_assert(offsetof(DataSetHeader, label) == 20);
static_assert(offsetof(DataSetHeader, deleted_count) == 60);
static_assert(offsetof(DataSetHeader, reserved) == 64);
ZUV_ASSERT_SIZE(VariableEntry, 106);
static_assert(offsetof(VariableEntry, name) == 8);
static_assert(offsetof(VariableEntry, label) == 16);
static_assert(offsetof(VariableEntry, format_name) == 56);
static_assert(offsetof(VariableEntry, format_width) == 64);
static_assert(offsetof(VariableEntry, format_justify) == 68);
static_assert(offsetof(VariableEntry, input_format_name) == 72);
static_assert(offsetof(VariableEntry, position) == 84);

// Data offset of the entry of variable n (1-based).
constexpr int32_t variable_entry_offset(int32_t n) {
  return kDataSetHeaderSize + kVariableEntrySize * (n - 1);
}

// Data offset of observation 1 for a data set of `variable_count` variables
// (0 ... kMaxVariables, so the result fits easily).
constexpr int32_t first_observation_offset(int32_t variable_count) {
  return variable_entry_offset(variable_count + 1);
}

// Whether a header read from a member keeps the invariants that the readers
// rely on: a record of at least its prefix (readers divide by it and fill the
// buffer with it), non-negative counts, and observation 1 right after the
// variable entries.
inline bool header_layout_valid(const DataSetHeader& header) {
  return header.record_length >= kObservationPrefix && header.variable_count >= 0 &&
         header.first_obs_offset == first_observation_offset(header.variable_count) &&
         header.observation_count >= 0 && header.deleted_count >= 0;
}

}  // namespace zuv

#endif
