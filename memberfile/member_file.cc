// Member files: open, create, reopen, flush and close.  A member created for
// output is written under a host-generated temporary name and put in place
// only at close or reopen, by one rename over the member file.  A MemberFile whose
// handle is -1 has been closed by a reopen for output; only close may follow.
#include "memberfile/member_file.h"

#include <string.h>

#include "host/services.h"
#include "library/member_directory.h"
#include "library/member_path.h"
#include "names/names.h"
#include "zuvio602/zuvio602.h"

namespace zuv {
namespace {

constexpr char kTag[4] = {'C', '6', '0', '2'};
constexpr char kEngineName[8] = {'V', '6', '0', '4', ' ', ' ', ' ', ' '};

enum class CloseFor { kClose, kReopen };

uint32_t mode_of(uint32_t flags) {
  return flags & OPEN_MODE_MASK;
}
bool has(uint32_t flags, uint32_t bit) {
  return (flags & bit) != 0;
}
int32_t text_length(const char* text) {
  return static_cast<int32_t>(strlen(text));
}

// The host mode of a reopen: read, else update, else none.
int32_t host_mode_of(uint32_t flags) {
  if (has(flags, OPEN_INPUT)) return HOST_MODE_READ;
  if (has(flags, OPEN_UPDATE)) return HOST_MODE_UPDATE;
  return HOST_MODE_NONE;
}

bool write_enabled() {
  char value[HOST_PATH_CAPACITY];
  int32_t length = 0;
  return host_option_get(ZUV_WRITE_OPTION, sizeof ZUV_WRITE_OPTION - 1, value, HOST_PATH_CAPACITY,
                         &length) != static_cast<int32_t>(HOST_OPTION_NOT_SET);
}

StatusCode refuse_not_enabled(StatusCode status) {
  host_message(1, kEngineName, 8);
  return status;
}

bool open_host_file(const char* path, int32_t mode, int32_t* handle_out) {
  int32_t handle = kNoHandle;
  int32_t one = 1;
  const int32_t result = host_file_open(&handle, path, text_length(path), mode, &one);
  *handle_out = result == 0 ? handle : kNoHandle;
  return *handle_out != kNoHandle;
}

bool write_all(MemberFile* file, const void* bytes, int32_t count) {
  int32_t result = 0;
  return member_file_host_write(file, bytes, count, &result) == count && result == 0;
}

// False when the host reports that the close failed: a host may write or
// sync the last bytes only there.
bool close_host_file(MemberFile* file) {
  const bool closed = host_file_close(file->handle) == 0;
  file->handle = kNoHandle;
  return closed;
}

void unlink_member_file(MemberFile* file) {
  for (MemberFile** link = &file->owner->open_files; *link != nullptr; link = &(*link)->next) {
    if (*link == file) {
      *link = file->next;
      return;
    }
  }
}

void release_member_file(MemberFile* file) {
  file_release(file->path);
  file_release(file->buffer);
  file_release(file);
}

void discard_member_file(MemberFile* file) {
  unlink_member_file(file);
  release_member_file(file);
}

bool same_path(const MemberFile* a, const MemberFile* b) {
  return same_text(a->path, b->path);
}

StatusCode check_conflicts(const MemberFile* file) {
  for (const MemberFile* other = file->owner->open_files; other != nullptr; other = other->next) {
    if (!same_path(other, file)) continue;
    const bool exclusive = has(other->open_flags | file->open_flags, OPEN_EXCLUSIVE);
    const bool both_update = has(other->open_flags & file->open_flags, OPEN_UPDATE);
    if (exclusive || both_update) return ST_MEMBER_IN_USE;
  }
  return ST_OK;
}

bool another_updater(const MemberFile* file) {
  for (const MemberFile* other = file->owner->open_files; other != nullptr; other = other->next) {
    if (other != file && same_path(other, file) && mode_of(other->open_flags) == OPEN_UPDATE) {
      return true;
    }
  }
  return false;
}

StatusCode copy_path(MemberFile* file, const char* path) {
  const int32_t length = text_length(path);
  file->path =
      static_cast<char*>(file_allocate(static_cast<uint32_t>(length) + 1, FILE_ALLOC_TEXT));
  if (file->path == nullptr) return ST_NO_MEMORY;
  memcpy(file->path, path, static_cast<size_t>(length) + 1);
  return ST_OK;
}

// An unbuffered file is not an error: every request then goes to the host.
void allocate_buffer(MemberFile* file) {
  if (has(file->open_flags, OPEN_UPDATE | OPEN_UNBUFFERED)) return;
  file->buffer = static_cast<uint8_t*>(file_allocate(kMemberBufferSize, FILE_ALLOC_TEXT));
  if (file->buffer != nullptr) file->buffer_size = kMemberBufferSize;
}

// The temporary path of a member being created, built into the member-path
// area from the header image's identity and `temp_name`.
StatusCode build_temporary_path(MemberFile* file, const char** path_out) {
  NameRecord name;
  memset(&name, 0, sizeof name);
  memcpy(name.name, file->temp_name, sizeof file->temp_name);
  const void* end = memchr(file->temp_name, '\0', sizeof file->temp_name);
  name.length = static_cast<int16_t>(
      end == nullptr ? sizeof file->temp_name : static_cast<const char*>(end) - file->temp_name);
  return member_path_build(file->header.libref, &name, file->header.member_type, path_out);
}

StatusCode create_member(MemberFile* file, MemberRequest* request, bool blank_name, int32_t now) {
  MemberIdentification* id = &request->member_id;
  // A member that its library would list under another name, or not at all,
  // could never be opened again.
  if (!listable_member_name(name_record_of(id))) return ST_BAD_MEMBER_NAME;
  if (!write_enabled()) return refuse_not_enabled(ST_CREATE_NOT_ENABLED);
  const char* create_path = file->path;
  // A generated member name is new already; any other member is written
  // under a temporary name of its own.
  if (!blank_name) {
    NameRecord temporary;
    memset(&temporary, 0, sizeof temporary);
    temporary.length = sizeof file->temp_name;
    const StatusCode status =
        member_path_build(id->libref, &temporary, id->member_type, &create_path);
    if (status != ST_OK) return status;
    memcpy(file->temp_name, temporary.name, sizeof file->temp_name);
  }
  if (!open_host_file(create_path, HOST_MODE_CREATE, &file->handle)) return ST_CREATE_FAILED;
  header_fill_new(&file->header, id, now);
  if (!write_all(file, &file->header, kMemberHeaderSize)) {
    // The file holds no usable header: take it away again.
    close_host_file(file);
    host_file_delete(create_path, text_length(create_path));
    return ST_IO_ERROR;
  }
  return ST_OK;
}

StatusCode open_existing(MemberFile* file, const MemberRequest* request, int32_t host_mode,
                         int32_t now) {
  if (!open_host_file(file->path, host_mode, &file->handle)) return ST_MEMBER_NOT_FOUND;
  void* destination = &file->header;
  int32_t count = 0;
  const int32_t result = host_file_read(file->handle, &destination, kMemberHeaderSize, &count);
  return header_validate(file, request, now, result, count);
}

StatusCode open_steps(MemberFile* file, MemberRequest* request) {
  const int32_t now = host_now_seconds();
  MemberIdentification* id = &request->member_id;
  const bool blank_name = id->name[0] == ' ' || id->name[0] == '\0';
  const char* path = nullptr;
  StatusCode status = member_path_build(id->libref, name_record_of(id), id->member_type, &path);
  if (status != ST_OK) return status;
  status = copy_path(file, path);
  if (status != ST_OK) return status;
  allocate_buffer(file);
  status = check_conflicts(file);
  if (status != ST_OK) return status;

  switch (mode_of(file->open_flags)) {
    case OPEN_OUTPUT:
      return create_member(file, request, blank_name, now);
    case OPEN_UPDATE:
      if (!write_enabled()) return refuse_not_enabled(ST_UPDATE_NOT_ENABLED);
      if (member_exists(nullptr, id) != ST_OK) return ST_MEMBER_NOT_FOUND;
      return open_existing(file, request, HOST_MODE_UPDATE, now);
    case OPEN_INPUT:
      return open_existing(file, request, HOST_MODE_READ, now);
    default:
      return ST_BAD_OPEN_MODE;
  }
}

// Writes the header image back at file offset 0; false when the host did
// not reach offset 0 or did not take all 122 bytes.
bool rewrite_header(MemberFile* file) {
  const int64_t start = 0;
  int64_t reached = -1;
  host_file_seek(file->handle, &start, HOST_SEEK_START, &reached);
  return reached == 0 && write_all(file, &file->header, kMemberHeaderSize);
}

// Renames the temporary file over the member file.  Only a host whose rename
// does not replace an existing file needs the old member deleted first.
StatusCode put_in_place(const MemberFile* file, const char* temporary_path) {
  const int32_t temporary_length = text_length(temporary_path);
  const int32_t path_length = text_length(file->path);
  if (host_file_rename(temporary_path, temporary_length, file->path, path_length) == 0) {
    return ST_OK;
  }
  host_file_delete(file->path, path_length);
  if (host_file_rename(temporary_path, temporary_length, file->path, path_length) == 0) {
    return ST_OK;
  }
  host_message(3, file->header.libref, 64, file->path, path_length + 1, temporary_path,
               temporary_length + 1);
  return ST_RENAME_FAILED;
}

// The steps that end the life of the host file.  They return with the host
// file still open only when the header rewrite failed, or, for a reopen, when
// the waiting bytes could not be written: the file then stays in its mode.
StatusCode close_steps(MemberFile* file, CloseFor purpose, int32_t disposition) {
  const uint32_t mode = mode_of(file->open_flags);
  const bool has_temporary = mode == OPEN_OUTPUT && file->temp_name[0] != '\0';
  const char* open_path = file->path;
  const bool open_path_known = !has_temporary || build_temporary_path(file, &open_path) == ST_OK;

  const StatusCode flushed = member_file_flush(file);
  if (is_failure(flushed) && purpose == CloseFor::kReopen) return flushed;
  if (mode == OPEN_UPDATE && !rewrite_header(file)) return ST_IO_ERROR;
  // A file opened for input was not written, so its close cannot lose bytes.
  const bool closed = close_host_file(file) || mode == OPEN_INPUT;
  if (!open_path_known) return ST_IO_ERROR;

  if (purpose == CloseFor::kClose && disposition == CLOSE_DELETE) {
    host_file_delete(open_path, text_length(open_path));
    return ST_OK;
  }
  if (mode == OPEN_OUTPUT && (file->write_failed != 0 || !closed)) {
    // Bytes of the new member were lost: the member stays as it was.
    host_file_delete(open_path, text_length(open_path));
    return ST_IO_ERROR;
  }
  if (!closed) return ST_IO_ERROR;
  if (has_temporary) return put_in_place(file, open_path);
  return flushed;
}

// Writes the waiting bytes and empties the buffer (dropping read-ahead and
// the end-of-file mark).
StatusCode empty_buffer(MemberFile* file) {
  StatusCode status = ST_OK;
  if (file->buffer_dirty == 1 && file->buffer_pos > 0) {
    if (!write_all(file, file->buffer, file->buffer_pos)) {
      status = ST_IO_ERROR;
      file->write_failed = 1;
    }
  }
  file->buffer_dirty = 0;
  file->buffer_pos = 0;
  file->buffer_fill = 0;
  return status;
}

}  // namespace

StatusCode member_file_open(EngineInstance* instance, MemberFile** file_out,
                            MemberRequest* request) {
  MemberFile* file = static_cast<MemberFile*>(file_allocate(sizeof(MemberFile), FILE_ALLOC_RECORD));
  *file_out = file;
  if (file == nullptr) return ST_NO_MEMORY;
  memset(file, 0, sizeof *file);
  memcpy(file->tag, kTag, sizeof kTag);
  file->owner = instance;
  file->open_flags = request->open_flags;
  file->handle = kNoHandle;

  const StatusCode status = open_steps(file, request);
  if (status != ST_OK) {
    if (file->handle != kNoHandle) close_host_file(file);
    release_member_file(file);
    *file_out = nullptr;
    return status;
  }
  file->next = instance->open_files;
  instance->open_files = file;
  return ST_OK;
}

StatusCode member_file_close(MemberFile* file, int32_t disposition) {
  StatusCode status = ST_OK;
  if (file->handle != kNoHandle) {
    status = close_steps(file, CloseFor::kClose, disposition);
    // A failed header rewrite leaves the host file open; no handle may leak.
    if (file->handle != kNoHandle) close_host_file(file);
  }
  discard_member_file(file);
  return status;
}

StatusCode member_file_flush(MemberFile* file) {
  const StatusCode status = empty_buffer(file);
  member_file_commit(file);
  return status;
}

StatusCode flush_and_commit_written(MemberFile* file) {
  const StatusCode status = empty_buffer(file);
  if (file->commit_due != 0) member_file_commit(file);
  return status;
}

StatusCode member_file_reopen(MemberFile* file, uint32_t open_flags) {
  // Flags such as 9 (input and update) would open the file for reading but
  // record it as writable.
  if (!names_one_mode(open_flags)) return ST_BAD_OPEN_MODE;
  // Closed by an earlier reopen for output: nothing is open to change.
  if (file->handle == kNoHandle) return ST_REOPEN_FOR_OUTPUT;
  const uint32_t old_flags = file->open_flags;
  if (has(open_flags, OPEN_UPDATE)) {
    if (has(old_flags, OPEN_OUTPUT) && file->temp_name[0] == '\0') return ST_OK;
    if (has(old_flags, OPEN_UPDATE)) return member_file_flush(file);
    if (another_updater(file)) return ST_MEMBER_IN_USE;
    file->header.modified = host_now_seconds();
  }

  const StatusCode closed = close_steps(file, CloseFor::kReopen, 0);
  if (file->handle != kNoHandle) return closed;  // still open in its old mode
  if (is_failure(closed)) {
    discard_member_file(file);
    return ST_REOPEN_FAILED;
  }
  if (has(open_flags, OPEN_OUTPUT)) return ST_REOPEN_FOR_OUTPUT;

  StatusCode status = ST_OK;
  const int32_t new_mode = host_mode_of(open_flags);
  int32_t handle = kNoHandle;
  const bool allowed = new_mode != HOST_MODE_UPDATE || write_enabled();
  if (!allowed || !open_host_file(file->path, new_mode, &handle)) {
    const bool fall_back = !has(old_flags, OPEN_OUTPUT) && open_flags != old_flags;
    if (!fall_back || !open_host_file(file->path, host_mode_of(old_flags), &handle)) {
      discard_member_file(file);
      return ST_REOPEN_FAILED;
    }
    status = ST_FILE_OP_FAILED;
  }
  // A file that does not stand at data offset 0 would read its header as
  // data, and a write would overwrite the header.
  const int64_t data_start = file->header.header_length;
  int64_t reached = -1;
  host_file_seek(handle, &data_start, HOST_SEEK_START, &reached);
  if (reached != data_start) {
    host_file_close(handle);
    discard_member_file(file);
    return ST_REOPEN_FAILED;
  }
  file->data_position = 0;
  file->handle = handle;
  if (status == ST_OK) file->open_flags = open_flags;
  return status;
}

}  // namespace zuv
