// Rename of a member: its header takes the new identity (libref, name, type
// and a check value sealed for the new name) through an update open and
// close, then its file is renamed.  Both paths are built, and a file already
// standing under the new name is refused, before anything is changed.  When
// the header rewrite or the file rename fails, the old identity is written
// back, so that the member opens as before under its old name.
#include "memberfile/member_rename.h"

#include <stddef.h>
#include <string.h>

#include "host/services.h"
#include "library/member_directory.h"
#include "library/member_path.h"
#include "memberfile/member_file.h"
#include "names/names.h"

namespace zuv {
namespace {

constexpr uint32_t kRenameOpenFlags = 0x12000008u;  // update, as the member-file layer reads it

const char* build_path(MemberIdentification* member, StatusCode* status) {
  const char* path = nullptr;
  *status = member_path_build(member->libref, name_record_of(member), member->member_type, &path);
  return *status == ST_OK ? path : nullptr;
}

int32_t path_length(const char* path) {
  return static_cast<int32_t>(strlen(path));
}

// The current path, copied: every later build overwrites the member-path area.
char* copy_current_path(MemberIdentification* current, StatusCode* status) {
  const char* path = build_path(current, status);
  if (path == nullptr) return nullptr;
  size_t size = strlen(path) + 1;
  char* copy = static_cast<char*>(data_allocate(static_cast<uint32_t>(size), DATA_ALLOC_RECORD));
  if (copy == nullptr) {
    *status = ST_NO_MEMORY;
    return nullptr;
  }
  memcpy(copy, path, size);
  return copy;
}

// Our host's rename replaces an existing file, which would silently destroy
// the member that already has the new name.  Renaming onto the member's own
// file (the same path) is allowed.
StatusCode check_new_path_free(const char* current_path, MemberIdentification* renamed) {
  StatusCode status = ST_OK;
  const char* path = build_path(renamed, &status);
  if (path == nullptr) return status;
  if (same_text(path, current_path)) return ST_OK;
  if (host_file_probe(path, path_length(path), 1) == 0) return ST_FILE_OP_FAILED;
  return ST_OK;
}

StatusCode rename_file(const char* current_path, MemberIdentification* renamed) {
  StatusCode status = ST_OK;
  const char* path = build_path(renamed, &status);
  if (path == nullptr) return status;
  if (host_file_rename(current_path, path_length(current_path), path, path_length(path)) != 0)
    return ST_FILE_OP_FAILED;
  return ST_OK;
}

// The stretch of the header that a rename changes: libref, member name,
// member type, header length (unchanged) and check value.
constexpr int64_t kIdentityStart = offsetof(MemberFileHeader, libref);
constexpr int32_t kIdentityLength =
    static_cast<int32_t>(offsetof(MemberFileHeader, created) - offsetof(MemberFileHeader, libref));

// Puts the identity of the header image that the first phase read back into
// the file.  Written through the host directly: the header on disk may name
// the new member while the file keeps the old name, and an open of the member
// would refuse that under either name.
bool write_identity_back(const char* path, const MemberFileHeader& before) {
  int32_t handle = -1;
  int32_t one = 1;
  if (host_file_open(&handle, path, path_length(path), HOST_MODE_UPDATE, &one) != 0) return false;
  int64_t reached = -1;
  host_file_seek(handle, &kIdentityStart, HOST_SEEK_START, &reached);
  int32_t written = 0;
  const bool wrote =
      reached == kIdentityStart &&
      host_file_write(handle, reinterpret_cast<const char*>(&before) + kIdentityStart,
                      kIdentityLength, &written) == 0 &&
      written == kIdentityLength;
  const bool closed = host_file_close(handle) == 0;
  return wrote && closed;
}

// The rename failed after the open of its first phase: the old identity goes
// back into the header.  When that fails too, the header may name the new
// member under the old file name; a message says so, and the result is
// ST_IO_ERROR, since the member is no longer as it was.
StatusCode restore_identity(const char* current_path, const MemberFileHeader& before,
                            MemberIdentification* renamed, StatusCode failed) {
  if (write_identity_back(current_path, before)) return failed;
  MemberFileHeader shown = before;
  memcpy(shown.libref, renamed->libref, sizeof shown.libref);
  memcpy(shown.member_name, renamed->name, sizeof shown.member_name);
  memcpy(shown.member_type, renamed->member_type, sizeof shown.member_type);
  host_message(2, shown.libref, 64, current_path, path_length(current_path) + 1);
  return ST_IO_ERROR;
}

}  // namespace

StatusCode member_header_rename(EngineInstance* instance, const MemberIdentification* current,
                                const MemberIdentification* renamed, MemberFileHeader* before,
                                bool* opened) {
  MemberRequest request;
  memcpy(&request.member_id, current, sizeof request.member_id);
  request.open_flags = kRenameOpenFlags;
  MemberFile* file = nullptr;
  *opened = false;
  StatusCode status = member_file_open(instance, &file, &request);
  if (is_failure(status)) return status;
  *opened = true;

  MemberFileHeader& header = file->header;
  memcpy(before, &header, sizeof *before);
  memcpy(header.libref, renamed->libref, sizeof header.libref);
  memcpy(header.member_name, renamed->name, sizeof header.member_name);
  memcpy(header.member_type, renamed->member_type, sizeof header.member_type);
  // Sealed afresh, as at create: the old sealed bytes must not linger.
  memset(header.check_value, 0, sizeof header.check_value);
  header_seal(header.created, header.member_name, header.check_value);
  return member_file_close(file, 0);
}

StatusCode member_rename(EngineInstance* instance, RenameRequest* request) {
  StatusCode status = ST_OK;
  char* current_path = copy_current_path(request->current, &status);
  if (current_path == nullptr) return status;

  status = check_new_path_free(current_path, request->renamed);
  // Renamed to a name that the listing would not give back, the member could
  // never be opened again.
  if (status == ST_OK && !listable_member_name(name_record_of(request->renamed))) {
    status = ST_BAD_MEMBER_NAME;
  }
  MemberFileHeader before;
  bool opened = false;
  if (status == ST_OK) {
    status = member_header_rename(instance, request->current, request->renamed, &before, &opened);
  }
  if (status == ST_OK) status = rename_file(current_path, request->renamed);
  if (is_failure(status) && opened) {
    status = restore_identity(current_path, before, request->renamed, status);
  }

  data_release(current_path);
  return status;
}

}  // namespace zuv
