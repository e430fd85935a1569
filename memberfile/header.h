// The 122-byte member-file header at file offset 0 of every member file, its
// sealed check value, and its validation at open.
#ifndef ZUVIO602_MEMBERFILE_HEADER_H
#define ZUVIO602_MEMBERFILE_HEADER_H

#include <stdint.h>

#include "zuvio602/abi.h"
#include "zuvio602/member_records.h"
#include "zuvio602/status.h"

struct MemberFile;

namespace zuv {

constexpr int32_t kMemberHeaderSize = 122;
constexpr int32_t kClockSkewLimit = 10800;

#pragma pack(push, 1)
struct MemberFileHeader {
  char identifier[8];  // "ZUV", 0, three blanks, 0
  char version[8];     // "6.03    "
  char platform[8];    // "IBMPC   "
  char os_name[8];     // "DOS     "
  char reserved[8];    // blanks
  char libref[8];
  char member_name[8];
  char member_type[8];
  int16_t header_length;  // 122
  uint8_t check_value[12];
  int32_t created;
  int32_t modified;
  uint8_t tail[36];
};
#pragma pack(pop)
ZUV_ASSERT_SIZE(MemberFileHeader, 122);
static_assert(offsetof(MemberFileHeader, header_length) == 64);
static_assert(offsetof(MemberFileHeader, check_value) == 66);
static_assert(offsetof(MemberFileHeader, created) == 78);
static_assert(offsetof(MemberFileHeader, modified) == 82);
static_assert(offsetof(MemberFileHeader, tail) == 86);

// Fills the header image of a member being created.
void header_fill_new(MemberFileHeader* header, const MemberIdentification* id, int32_t now);
// Sums, seals and stores the check value from `created` and the 8-byte name.
void header_seal(int32_t created, const char* member_name8, uint8_t* check_value12);
// Unseals a copy of the check value and subtracts the sum of the name bytes.
int32_t header_unseal(const uint8_t* check_value12, const char* member_name8);
// Validation at open, after the 122 bytes were read into file->header with
// the host result `read_result` and byte count `read_count`.
StatusCode header_validate(MemberFile* file, const MemberRequest* request, int32_t now,
                           int32_t read_result, int32_t read_count);

}  // namespace zuv

#endif
