// A MemberFile is the engine's handle on one member file open through the
// host: the host handle, the 512-byte buffer and the in-memory image of the
// 122-byte member-file header.  Each EngineInstance lists its open member
// files, newest first, to refuse conflicting opens of the same path.
#ifndef ZUVIO602_MEMBERFILE_MEMBER_FILE_H
#define ZUVIO602_MEMBERFILE_MEMBER_FILE_H

#include <stdint.h>
#include <string.h>

#include "host/services.h"
#include "memberfile/header.h"
#include "zuvio602/member_records.h"
#include "zuvio602/status.h"

namespace zuv {

constexpr int32_t kMemberBufferSize = 512;
constexpr int32_t kHostChunk = 32767;
constexpr int32_t kNoHandle = -1;

}  // namespace zuv

// The record is declared outside the namespace so that the C prototypes of
// the engine vector (struct MemberFile*) name this very type.
struct MemberFile {
  MemberFile* next;
  char tag[4];  // "C602"
  int64_t data_position;
  EngineInstance* owner;
  uint32_t open_flags;
  int32_t handle;  // -1 when none
  char temp_name[8];
  char* path;  // NUL-terminated path of the member file (not of the temporary file)
  uint8_t* buffer;
  int32_t buffer_size;  // 512, or 0 when unbuffered
  int32_t buffer_pos;
  int32_t buffer_fill;  // -1: end-of-file mark
  int32_t buffer_dirty;
  // 1 once a flush could not write all waiting bytes: a member created
  // under a temporary name is then never put in place.
  int32_t write_failed;
  // 1 while the host file has taken writes since its last commit.
  int32_t commit_due;
  zuv::MemberFileHeader header;
};

namespace zuv {

// Whether open flags name exactly one mode (input, output or update); any
// other mode is refused before anything is changed.
inline bool names_one_mode(uint32_t open_flags) {
  const uint32_t mode = open_flags & OPEN_MODE_MASK;
  return mode == OPEN_INPUT || mode == OPEN_OUTPUT || mode == OPEN_UPDATE;
}

// Engine-vector operations.
StatusCode member_file_open(EngineInstance* instance, MemberFile** file_out,
                            MemberRequest* request);
StatusCode member_file_close(MemberFile* file, int32_t disposition);
StatusCode member_file_reopen(MemberFile* file, uint32_t open_flags);
// Writes the waiting bytes, empties the buffer and commits the host file;
// ST_IO_ERROR when the waiting bytes could not all be written.
StatusCode member_file_flush(MemberFile* file);
// Commits the host file, if the member file has one open.
inline void member_file_commit(MemberFile* file) {
  if (file->handle == kNoHandle) return;
  host_file_commit(file->handle);
  file->commit_due = 0;
}
// The same as member_file_flush before a seek or a change between reading
// and writing, which commits only a host file written since its last commit:
// a commit after no write has nothing to hand on.  Inline for the common
// case of a clean buffer, where it drops the read-ahead and commits at most.
StatusCode flush_and_commit_written(MemberFile* file);
inline StatusCode member_file_flush_written(MemberFile* file) {
  if (file->buffer_dirty != 0) return flush_and_commit_written(file);
  file->buffer_pos = 0;
  file->buffer_fill = 0;
  if (file->commit_due != 0) member_file_commit(file);
  return ST_OK;
}
// One host write of `count` bytes; the count the host reports written.
inline int32_t member_file_host_write(MemberFile* file, const void* bytes, int32_t count,
                                      int32_t* result) {
  int32_t written = 0;
  *result = host_file_write(file->handle, bytes, count, &written);
  file->commit_due = 1;
  return written;
}
StatusCode member_file_read(MemberFile* file, void* dest, int32_t* count);
// Reads `count` bytes (REQUIRES: count > 0), asking again while the host
// delivers fewer than asked before the end of the file (the direct reads of
// an unbuffered member answer ST_SHORT_READ then): only a member that really
// ends inside the request answers ST_SHORT_READ.
StatusCode member_file_read_whole(MemberFile* file, uint8_t* dest, int32_t count);
StatusCode member_file_write(MemberFile* file, const void* src, int32_t* count);
StatusCode member_file_seek(MemberFile* file, double data_offset);

// The host seek to data offset `offset` (REQUIRES: 0 <= offset <= INT64_MAX -
// header_length) that ends every seek from the start: data_position follows
// the position the host reports.
inline StatusCode seek_from_start(MemberFile* file, int64_t offset) {
  const int64_t base = file->header.header_length;
  const int64_t target = offset + base;
  int64_t reached = -1;
  host_file_seek(file->handle, &target, HOST_SEEK_START, &reached);
  file->data_position = reached - base;
  return reached == target ? ST_OK : ST_IO_ERROR;
}

// member_file_seek for a whole data offset, as the data-set layer holds
// them.  Inline for its common case, a data offset that a data set can hold
// with no bytes waiting in the buffer, where the flush only drops the
// read-ahead and commits what was written since the last commit.
StatusCode member_file_seek_in_full(MemberFile* file, int64_t data_offset);
inline StatusCode member_file_seek_to(MemberFile* file, int64_t data_offset) {
  if (file->buffer_dirty != 0 || data_offset < 0 || data_offset > INT32_MAX) {
    return member_file_seek_in_full(file, data_offset);
  }
  member_file_flush_written(file);  // ST_OK with a clean buffer
  return seek_from_start(file, data_offset);
}

// Kept out of line, so that the paths that copy inline need no set-up for a
// call into the C library.
[[gnu::noinline]] inline void copy_by_memcpy(uint8_t* to, const uint8_t* from, size_t count) {
  memcpy(to, from, count);
}

// Copies a short request between two blocks that do not overlap.  Requests
// of 1 to 64 bytes are copied inline as overlapping words from both ends (a
// call into the C library costs more than such a copy; the pieces below 8
// bytes are the parts of an observation that lies across the end of the
// buffer); others by memcpy.
inline void copy_bytes(uint8_t* to, const uint8_t* from, int32_t count) {
  const size_t n = static_cast<size_t>(count);
  if (n >= 8 && n <= 16) {
    memcpy(to, from, 8);
    memcpy(to + n - 8, from + n - 8, 8);
  } else if (n > 16 && n <= 32) {
    memcpy(to, from, 16);
    memcpy(to + n - 16, from + n - 16, 16);
  } else if (n > 32 && n <= 64) {
    memcpy(to, from, 32);
    memcpy(to + n - 32, from + n - 32, 32);
  } else if (n >= 4 && n < 8) {
    memcpy(to, from, 4);
    memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0 && n < 4) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  } else {
    copy_by_memcpy(to, from, n);
  }
}

// For callers that take runs of short requests straight out of the buffer
// or into it (the data set's in-order reads and appends): what the buffer
// holds where the file stands, and how they tell it how far they went.
//
// Bytes of read-ahead from where the file stands; none while the buffer
// holds waiting bytes (buffer_fill is 0 then) or the end-of-file mark.
inline int32_t member_file_read_ahead(const MemberFile* file) {
  return file->buffer_fill - file->buffer_pos;
}

// Room behind the bytes waiting in the buffer; none while it is clean (it may
// hold read-ahead).
inline int32_t member_file_room(const MemberFile* file) {
  return file->buffer_dirty != 0 ? file->buffer_size - file->buffer_pos : 0;
}

// Where the buffer stands: the next byte of read-ahead, or the room.
inline uint8_t* member_file_cursor(const MemberFile* file) {
  return file->buffer + file->buffer_pos;
}

// The caller took read-ahead, or filled room, up to `cursor` in the buffer,
// which leaves the file at data offset `position`, as buffered reads or
// writes of those bytes would have.
inline void member_file_moved_to(MemberFile* file, const uint8_t* cursor, int64_t position) {
  file->buffer_pos = static_cast<int32_t>(cursor - file->buffer);
  file->data_position = position;
}

// Used by the data-set layer.
StatusCode member_file_tell(MemberFile* file, int32_t* data_offset);
StatusCode member_file_info(MemberFile* file, int32_t selector, void* result);

}  // namespace zuv

#endif
