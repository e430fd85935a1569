// Listing, deletion and preparation of a library's member files.  A listing
// delivers only entries of the shape name (1 to 8 characters), full stop,
// extension of the member-type table; every other entry is passed over.
// Nothing is deleted from a path that could not be built.
#include "library/member_directory.h"

#include <string.h>

#include "host/services.h"
#include "library/libref.h"
#include "library/member_path.h"
#include "names/names.h"

namespace zuv {
namespace {

constexpr int32_t kEntryArea = HOST_PATH_CAPACITY;
constexpr int32_t kMaxNameBeforeStop = FIXED_NAME_WIDTH;
constexpr int32_t kExtensionLength = 3;

// The position of the full stop when `entry` has the shape of a member file
// name, else -1.
int32_t member_name_length(const char* entry, int32_t length) {
  if (length < 0 || length > kEntryArea) return -1;
  int32_t stop = find_byte(entry, length, '.');
  if (stop < 1 || stop > kMaxNameBeforeStop) return -1;
  if (length - stop != kExtensionLength + 1) return -1;
  return stop;
}

}  // namespace

bool listable_member_name(const NameRecord* name) {
  if (name->name[0] == ' ' || name->name[0] == '\0') return true;
  const int32_t length = name->length;
  if (length < 1 || length > kMaxNameBeforeStop) return false;
  if (find_byte(name->name, length, '.') >= 0) return false;
  char listed[kMaxNameBeforeStop];
  memcpy(listed, name->name, static_cast<size_t>(length));
  host_upcase(listed, length);
  return memcmp(listed, name->name, static_cast<size_t>(length)) == 0;
}

namespace {

// Delivers one member into the caller's record; bytes of the record after
// the name keep what they held.
StatusCode deliver_member(const char* entry, int32_t name_length, NameRecord* name) {
  memcpy(name->name, entry, static_cast<size_t>(name_length));
  name->length = static_cast<int16_t>(name_length);
  host_upcase(name->name, name_length);
  return name->name[0] == '#' ? ST_HASH_MEMBER : ST_OK;
}

// Deletes the member file that `member` names.  `path_built` tells a path
// that could not be built (nothing was tried) from a refused delete.
StatusCode delete_member_file(MemberIdentification* member, bool* path_built) {
  const char* path = nullptr;
  StatusCode status =
      member_path_build(member->libref, name_record_of(member), member->member_type, &path);
  *path_built = status == ST_OK;
  if (status != ST_OK) return status;
  if (host_file_delete(path, static_cast<int32_t>(strlen(path))) != 0) return ST_FILE_OP_FAILED;
  return ST_OK;
}

// Deletes every member file the listing delivers.  A refused delete does not
// stop the emptying, but the library is not empty then, so the result says
// so; a path that cannot be built stops the emptying with its status.
StatusCode delete_listed_members(LibraryRecord* library, int32_t handle) {
  MemberIdentification member;
  memset(&member, 0, sizeof member);
  memcpy(member.libref, library->libref, sizeof member.libref);
  StatusCode result = ST_OK;
  while (member_list_next(handle, name_record_of(&member), member.member_type, nullptr) != ST_EOF) {
    bool path_built = false;
    StatusCode status = delete_member_file(&member, &path_built);
    if (!path_built) return status;
    if (status != ST_OK) result = status;
  }
  return result;
}

}  // namespace

StatusCode member_list_open(void* /*unused*/, ListRequest* request) {
  LibrefNode* node = libref_find(request->library->libref);
  if (node == nullptr) return ST_LIBREF_NOT_FOUND;
  int32_t handle = -1;
  if (host_dir_open(&handle, node->path, node->path_length) != 0) return ST_DIRECTORY_FAILED;
  request->library->list_handle = handle;
  *request->handle_out = handle;
  return ST_LIST_OPENED;
}

StatusCode member_list_next(int32_t handle, NameRecord* name, char* member_type, void* /*unused*/) {
  char entry[kEntryArea];
  for (;;) {
    int32_t length = kEntryArea;
    if (host_dir_next(handle, entry, &length, 0) != 0) return ST_EOF;
    int32_t name_length = member_name_length(entry, length);
    if (name_length < 0) continue;
    if (extension_member_type(entry + name_length + 1, member_type) != ST_OK) continue;
    return deliver_member(entry, name_length, name);
  }
}

StatusCode member_list_close(int32_t handle, void* /*unused*/) {
  host_dir_close(handle);
  return ST_OK;
}

StatusCode member_delete(void* /*unused*/, DeleteRequest* request) {
  bool path_built = false;
  return delete_member_file(request->member, &path_built);
}

// An absent directory is created whatever `keep` says; an existing one is
// emptied of its member files only when `keep` is 0.
StatusCode library_prepare(void* /*unused*/, LibraryRecord* library, int32_t keep) {
  LibrefNode* node = libref_find(library->libref);
  if (node == nullptr) return ST_LIBREF_NOT_FOUND;
  if (host_dir_absent(node->path, node->path_length) != 0) {
    if (host_dir_create(node->path, node->path_length) != 0) return ST_DIRECTORY_FAILED;
    return ST_OK;
  }
  if (keep != 0) return ST_OK;

  int32_t handle = -1;
  ListRequest list{library, &handle};
  StatusCode opened = member_list_open(nullptr, &list);
  if (opened != ST_LIST_OPENED) return opened;
  StatusCode status = delete_listed_members(library, handle);
  member_list_close(handle, nullptr);
  return status;
}

}  // namespace zuv
