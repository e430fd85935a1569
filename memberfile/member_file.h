// A MemberFile is the engine's handle on one member file open through the
// host: the host handle, the 512-byte buffer and the in-memory image of the
// 122-byte member-file header.  Each EngineInstance lists its open member
// files, newest first, to refuse conflicting opens of the same path.
#ifndef ZUVIO602_MEMBERFILE_MEMBER_FILE_H
#define ZUVIO602_MEMBERFILE_MEMBER_FILE_H

#include <stdint.h>
#include <string.h>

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
StatusCode member_file_read(MemberFile* file, void* dest, int32_t* count);
StatusCode member_file_write(MemberFile* file, const void* src, int32_t* count);
StatusCode member_file_seek(MemberFile* file, double data_offset);

// The common case of member_file_read, inline for the observation reader: a
// short request that the read-ahead in the buffer holds whole is copied out,
// exactly as member_file_read would do it.  False, with nothing done, when
// the request needs the full algorithm (waiting bytes, the end-of-file mark,
// a refill or the direct path).
inline bool member_file_read_buffered(MemberFile* file, void* dest, int32_t count) {
  if (file->buffer_dirty != 0 || count <= 0 || count >= file->buffer_size) return false;
  if (file->buffer_fill - file->buffer_pos < count) return false;  // also at the mark (-1)
  memcpy(dest, file->buffer + file->buffer_pos, static_cast<size_t>(count));
  file->buffer_pos += count;
  file->data_position += count;
  return true;
}

// The common case of member_file_write, inline for the observation writer:
// a short request that fits in the buffer behind bytes already waiting there
// is copied in, exactly as member_file_write would do it.  False, with
// nothing done, when the request needs the full algorithm (a clean buffer
// that may hold read-ahead, a full buffer to write out, or the direct path).
inline bool member_file_write_buffered(MemberFile* file, const void* src, int32_t count) {
  if (file->buffer_dirty == 0 || count <= 0 || count >= file->buffer_size) return false;
  if (file->buffer_size - file->buffer_pos < count) return false;
  memcpy(file->buffer + file->buffer_pos, src, static_cast<size_t>(count));
  file->buffer_pos += count;
  file->data_position += count;
  return true;
}

// Used by the data-set layer.
StatusCode member_file_tell(MemberFile* file, int32_t* data_offset);
StatusCode member_file_info(MemberFile* file, int32_t selector, void* result);

}  // namespace zuv

#endif
