// The member-file header: the image written at create, the sealed check
// value that ties `created` to the member name, and the validation at open
// with the host message of each failure.  Validation changes only `libref`
// (and `modified` in update mode) in the in-memory image.
#include "memberfile/header.h"

#include <string.h>

#include "host/services.h"
#include "library/member_path.h"
#include "memberfile/member_file.h"
#include "zuvio602/zuvio602.h"

namespace zuv {
namespace {

constexpr char kIdentifier[8] = {'Z', 'U', 'V', 0, ' ', ' ', ' ', 0};
constexpr char kDosRename[8] = "DOS REN";  // sent with its zero byte
constexpr int32_t kDateTimeWidth = 16;

// Sum of the 8 name bytes, each 0-255; 32-bit arithmetic that wraps.
uint32_t name_sum(const char* name8) {
  uint32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += static_cast<uint8_t>(name8[i]);
  return sum;
}

uint32_t load_le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void store_le32(uint32_t value, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

int32_t wrapped(uint32_t value) {
  return static_cast<int32_t>(value);
}

bool update_mode(const MemberRequest* request) {
  return (request->open_flags & OPEN_MODE_MASK) == OPEN_UPDATE;
}

StatusCode report_name_mismatch(const MemberFileHeader& header, const MemberRequest* request) {
  const MemberIdentification& id = request->member_id;
  const char* extension = member_type_extension(id.member_type);
  const int32_t name_length = id.name_length;
  host_message(9, id.name, name_length, extension, 3, header.member_name, 8, extension, 3,
               kDosRename, 8, id.libref, 8, header.member_name, 8, id.name, name_length,
               id.member_type, 8);
  return ST_MEMBER_NAME_MISMATCH;
}

StatusCode report_clock_skew(int32_t created, int32_t now, const MemberRequest* request) {
  // The host writes 16 characters; the areas leave room for a terminator.
  char created_text[2 * kDateTimeWidth] = {};
  char now_text[2 * kDateTimeWidth] = {};
  void* context = host_format_context();
  void* format = nullptr;
  host_format_open(context, "DATETIME", 8, 70, 0, &format);
  host_format_value(static_cast<double>(created), kDateTimeWidth, format, created_text);
  host_format_value(static_cast<double>(now), kDateTimeWidth, format, now_text);
  host_format_close(context, format);
  host_message(3, created_text, kDateTimeWidth, now_text, kDateTimeWidth, &request->member_id,
               static_cast<int32_t>(sizeof(MemberIdentification)));
  return ST_CLOCK_SKEW;
}

// Headers of older members may hold the check value unsealed; they are
// accepted when they look like such a header.
bool passes_second_chance(const MemberFileHeader& header, const char* requested_name8) {
  return memcmp(header.version, "6.0", 3) == 0 && header.created != header.modified &&
         wrapped(static_cast<uint32_t>(header.created) + name_sum(requested_name8)) ==
             wrapped(load_le32(header.check_value));
}

}  // namespace

void header_fill_new(MemberFileHeader* header, const MemberIdentification* id, int32_t now) {
  memset(header, 0, sizeof *header);
  memcpy(header->identifier, kIdentifier, 8);
  memcpy(header->version, "6.03    ", 8);
  memcpy(header->platform, "IBMPC   ", 8);
  memcpy(header->os_name, "DOS     ", 8);
  memset(header->reserved, ' ', 8);
  memcpy(header->libref, id->libref, 8);
  memcpy(header->member_name, id->name, 8);
  memcpy(header->member_type, id->member_type, 8);
  header->header_length = kMemberHeaderSize;
  header->created = now;
  header->modified = now;
  header_seal(now, header->member_name, header->check_value);
}

void header_seal(int32_t created, const char* member_name8, uint8_t* check_value12) {
  memset(check_value12, 0, HOST_SEALED_SIZE);
  store_le32(static_cast<uint32_t>(created) + name_sum(member_name8), check_value12);
  host_value_seal(check_value12, 4, HOST_SEALED_SIZE);
}

int32_t header_unseal(const uint8_t* check_value12, const char* member_name8) {
  uint8_t copy[HOST_SEALED_SIZE];
  memcpy(copy, check_value12, HOST_SEALED_SIZE);
  host_value_unseal(copy, HOST_SEALED_SIZE, 4);
  return wrapped(load_le32(copy) - name_sum(member_name8));
}

StatusCode header_validate(MemberFile* file, const MemberRequest* request, int32_t now,
                           int32_t read_result, int32_t read_count) {
  MemberFileHeader& header = file->header;
  if (read_result != 0 || read_count != kMemberHeaderSize ||
      memcmp(header.identifier, kIdentifier, 3) != 0 || header.header_length != kMemberHeaderSize) {
    return ST_NOT_MEMBER_FILE;
  }
  memcpy(header.libref, request->member_id.libref, 8);
  if (update_mode(request)) header.modified = now;
  if (host_option_flag(ZUV_VALIDATION_OPTION_FLAG) == 0) return ST_OK;

  const char* requested_name = request->member_id.name;
  if (memcmp(header.member_name, requested_name, 8) != 0) {
    return report_name_mismatch(header, request);
  }
  const int32_t sealed_created = header_unseal(header.check_value, requested_name);
  if (sealed_created == header.created) {
    // 64-bit sums: a clock near the end of the 32-bit range must not wrap.
    if (static_cast<int64_t>(sealed_created) > static_cast<int64_t>(now) + kClockSkewLimit) {
      return report_clock_skew(sealed_created, now, request);
    }
    return ST_OK;
  }
  return passes_second_chance(header, requested_name) ? ST_OK : ST_HEADER_CHECK_FAILED;
}

}  // namespace zuv
