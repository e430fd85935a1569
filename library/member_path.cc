// The member-type table, member paths and the existence test.  A
// path that the host did not build is never handed out: a refused build, or
// an area left without a terminating zero, fails the build.
#include "library/member_path.h"

#include <string.h>

#include "host/services.h"
#include "names/names.h"

namespace zuv {
namespace {

struct MemberTypeRow {
  char member_type[9];  // 8 blank-padded characters and a zero byte
  char extension[8];    // 3 letters, then zero bytes: the host reads 8
};

constexpr MemberTypeRow kMemberTypes[] = {
    {"DATA    ", "ZSD"}, {"UTILITY ", "ZUT"}, {"PUTILITY", "ZPU"},
    {"CATALOG ", "ZCT"}, {"CAT602  ", "ZFS"}, {"FMT602  ", "ZFL"},
    {"PROGRAM ", "ZSP"}, {"INDEX   ", "ZNX"}, {"VIEW    ", "ZSV"},
};

char g_member_path[HOST_PATH_CAPACITY];
char g_resolved_path[HOST_PATH_CAPACITY];

bool name_is_blank(const NameRecord* name) {
  return name->name[0] == ' ' || name->name[0] == 0;
}

bool length_fits_name(int32_t length) {
  return length >= 0 && length <= MEMBER_NAME_FIELD;
}

// Has the host generate a member name into the record for a blank name.
StatusCode generate_name(NameRecord* name) {
  int32_t length = name->length;
  if (host_name_generate(name->name, &length) != 0) return ST_NAME_GENERATION_FAILED;
  if (!length_fits_name(length)) return ST_NAME_GENERATION_FAILED;
  name->length = static_cast<int16_t>(length);
  return ST_OK;
}

}  // namespace

char* member_path_area() {
  return g_member_path;
}
char* resolved_path_area() {
  return g_resolved_path;
}

const char* member_type_extension(const char* member_type8) {
  for (const MemberTypeRow& row : kMemberTypes) {
    if (WZSTCOM_(member_type8, 8, row.member_type, 8) == 0) return row.extension;
  }
  return member_type8;
}

StatusCode extension_member_type(char* extension3, char* member_type8_out) {
  host_upcase(extension3, 3);
  for (const MemberTypeRow& row : kMemberTypes) {
    if (WZSTCOM_(extension3, 3, row.extension, 3) == 0) {
      memcpy(member_type8_out, row.member_type, 8);
      return ST_OK;
    }
  }
  return ST_UNKNOWN_EXTENSION;
}

StatusCode member_path_build(const char* libref8, NameRecord* name, const char* member_type8,
                             const char** path_out) {
  const LibrefNode* node = libref_find(libref8);
  if (node == nullptr) return ST_LIBREF_NOT_FOUND;
  const char* extension = member_type_extension(member_type8);
  if (!length_fits_name(name->length)) return ST_FILE_OP_FAILED;
  if (name_is_blank(name)) {
    const StatusCode status = generate_name(name);
    if (status != ST_OK) return status;
  }
  char* area = g_member_path;
  int32_t capacity = HOST_PATH_CAPACITY;
  area[0] = '\0';
  const int32_t result = host_path_build(node->path, node->path_length, name->name, name->length,
                                         extension, 8, &area, &capacity, 0);
  if (result != 0 || memchr(g_member_path, '\0', HOST_PATH_CAPACITY) == nullptr) {
    g_member_path[0] = '\0';
    return ST_FILE_OP_FAILED;
  }
  *path_out = g_member_path;
  return ST_OK;
}

StatusCode member_exists(void* /*unused*/, MemberIdentification* member) {
  const char* path = nullptr;
  const StatusCode status =
      member_path_build(member->libref, name_record_of(member), member->member_type, &path);
  if (status != ST_OK) return status;
  const int32_t length = static_cast<int32_t>(strlen(path));
  return host_file_probe(path, length, 1) != 0 ? ST_MEMBER_ABSENT : ST_OK;
}

}  // namespace zuv
