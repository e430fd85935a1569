// Byte I/O and positioning on the data part of an open member file (all that
// follows the header).  Short requests go through the 512-byte buffer, which
// holds either read-ahead (clean) or bytes waiting to be written (dirty),
// never both; buffer_fill = -1 marks end of file until the next flush.
// Requests at least as long as the buffer go to the host in chunks of at most
// 32767 bytes, the remainder first.  Nothing here allocates.
#include <string.h>

#include "host/numeric.h"
#include "host/services.h"
#include "memberfile/member_file.h"

namespace zuv {
namespace {

constexpr int32_t kEndOfFileMark = -1;
// The count a remainder read of exactly the asked size stands for: it
// behaves as a full chunk, so the chunks that follow are read.
constexpr int32_t kFullChunk = kHostChunk;

bool read_succeeded(int32_t result) {
  return result == 0 || result == HOST_READ_OK_PARTIAL;
}

bool refill_succeeded(int32_t result) {
  return read_succeeded(result) || result == HOST_READ_OK_REFILL;
}

// What the host reports moved, kept within what was asked so that a host
// that over-reports cannot make us copy or count bytes that are not there.
int32_t bytes_moved(int32_t reported, int32_t asked) {
  if (reported < 0) return 0;
  return reported > asked ? asked : reported;
}

// One host read straight into the caller's memory.  `last` receives the
// host's count as reported.
[[gnu::always_inline]] inline bool read_direct(MemberFile* file, uint8_t* dest, int32_t asked,
                                               int32_t* taken, int32_t* last) {
  void* cursor = dest;
  int32_t count_read = 0;
  int32_t result = host_file_read(file->handle, &cursor, asked, &count_read);
  *last = count_read;
  if (!read_succeeded(result)) return false;
  *taken = bytes_moved(count_read, asked);
  return true;
}

// Direct path: what the buffer still holds, then the remainder (read even
// when it is zero bytes), then whole chunks until one comes up short.
int32_t read_unbuffered(MemberFile* file, uint8_t* dest, int32_t wanted, int32_t* last) {
  // The common case: nothing held, and no whole chunk, so the remainder is
  // the request (a read of an unbuffered member's observation).
  if (file->buffer_fill == file->buffer_pos && wanted < kHostChunk) {
    file->buffer_pos = 0;
    file->buffer_fill = 0;
    int32_t taken = 0;
    if (!read_direct(file, dest, wanted, &taken, last)) return 0;
    if (taken == wanted) *last = kFullChunk;
    return taken;
  }
  int32_t delivered = 0;
  int32_t held = file->buffer_fill - file->buffer_pos;
  if (held > 0) {
    memcpy(dest, file->buffer + file->buffer_pos, static_cast<size_t>(held));
    delivered = held;
  }
  file->buffer_pos = 0;
  file->buffer_fill = 0;

  int32_t rest = wanted - delivered;
  int32_t remainder = rest % kHostChunk;
  int32_t chunks = rest / kHostChunk;
  int32_t taken = 0;
  if (!read_direct(file, dest + delivered, remainder, &taken, last)) return delivered;
  delivered += taken;
  if (taken != remainder) return delivered;
  *last = kFullChunk;
  for (int32_t i = 0; i < chunks; ++i) {
    if (!read_direct(file, dest + delivered, kHostChunk, &taken, last)) break;
    delivered += taken;
    if (taken < kHostChunk) break;
  }
  return delivered;
}

// One host read of buffer_size bytes into the used-up buffer; `last`
// receives the host's count as reported.  False, with the buffer as it was,
// when the read failed or brought nothing.
[[gnu::always_inline]] inline bool refill_buffer(MemberFile* file, int32_t* last) {
  void* cursor = file->buffer;
  int32_t count_read = 0;
  int32_t result = host_file_read(file->handle, &cursor, file->buffer_size, &count_read);
  *last = count_read;
  if (!refill_succeeded(result) || count_read <= 0) return false;
  file->buffer_pos = 0;
  file->buffer_fill = bytes_moved(count_read, file->buffer_size);
  return true;
}

// Buffered path: copy out of the buffer, refilling it with one host read of
// buffer_size bytes whenever it is used up.  A refill that brings nothing,
// or fails, ends the request.
int32_t read_buffered_in_pieces(MemberFile* file, uint8_t* dest, int32_t wanted, int32_t* last) {
  int32_t delivered = 0;
  while (delivered < wanted) {
    if (file->buffer_pos >= file->buffer_fill && !refill_buffer(file, last)) break;
    int32_t piece = file->buffer_fill - file->buffer_pos;
    if (piece > wanted - delivered) piece = wanted - delivered;
    copy_bytes(dest + delivered, file->buffer + file->buffer_pos, piece);
    file->buffer_pos += piece;
    delivered += piece;
    *last = piece;
  }
  return delivered;
}

// The same, with the common case first: what the buffer holds, or one
// refill, has the whole request (a short request after a seek).
int32_t read_buffered(MemberFile* file, uint8_t* dest, int32_t wanted, int32_t* last) {
  if (file->buffer_pos >= file->buffer_fill && !refill_buffer(file, last)) return 0;
  if (file->buffer_fill - file->buffer_pos < wanted) {
    return read_buffered_in_pieces(file, dest, wanted, last);
  }
  copy_bytes(dest, file->buffer + file->buffer_pos, wanted);
  file->buffer_pos += wanted;
  *last = wanted;
  return wanted;
}

StatusCode read_result(int32_t delivered, int32_t wanted, int32_t last) {
  if (delivered == wanted) return ST_OK;
  if (last < 0) return ST_IO_ERROR;
  return delivered > 0 ? ST_SHORT_READ : ST_EOF;
}

// The end of every read that got to the host: the bytes delivered count in
// data_position, and a last count of 0 sets the end-of-file mark.
StatusCode finish_read(MemberFile* file, int32_t delivered, int32_t wanted, int32_t last) {
  file->data_position += delivered;
  if (last == 0) file->buffer_fill = kEndOfFileMark;
  return read_result(delivered, wanted, last);
}

// The same for the part of a record that a step of member_file_read_whole
// delivered: ST_OK with `done` the part when the rest is to be asked for, as
// after a member_file_read that answers ST_SHORT_READ.
StatusCode finish_read_part(MemberFile* file, int32_t delivered, int32_t wanted, int32_t last,
                            int32_t* done) {
  const StatusCode status = finish_read(file, delivered, wanted, last);
  if (status != ST_SHORT_READ) return status;
  *done = delivered;
  return ST_OK;
}

// One host write from `src`; the count taken, within what was asked.
[[gnu::always_inline]] inline int32_t write_direct(MemberFile* file, const uint8_t* src,
                                                   int32_t asked) {
  int32_t result = 0;
  return bytes_moved(member_file_host_write(file, src, asked, &result), asked);
}

// Direct path: the remainder first (only when there is one), then whole
// chunks until one is not taken whole.
int32_t write_unbuffered(MemberFile* file, const uint8_t* src, int32_t count) {
  // The common case: no whole chunk, so the remainder is the request (the
  // write of an unbuffered member's observation).
  if (count < kHostChunk) return count > 0 ? write_direct(file, src, count) : 0;
  int32_t remainder = count % kHostChunk;
  int32_t chunks = count / kHostChunk;
  int32_t taken = 0;
  if (remainder > 0) {
    taken = write_direct(file, src, remainder);
    if (taken != remainder) return taken;
  }
  for (int32_t i = 0; i < chunks; ++i) {
    int32_t written = write_direct(file, src + taken, kHostChunk);
    taken += written;
    if (written < kHostChunk) break;
  }
  return taken;
}

// Buffered path: a full buffer is written only when more bytes arrive.  A
// buffer that the host does not take whole is dropped and ends the request.
int32_t write_buffered(MemberFile* file, const uint8_t* src, int32_t count) {
  int32_t taken = 0;
  while (taken < count) {
    if (file->buffer_pos >= file->buffer_size) {
      int32_t written = write_direct(file, file->buffer, file->buffer_size);
      file->buffer_pos = 0;
      if (written < file->buffer_size) return taken;
    }
    int32_t piece = file->buffer_size - file->buffer_pos;
    if (piece > count - taken) piece = count - taken;
    copy_bytes(file->buffer + file->buffer_pos, src + taken, piece);
    file->buffer_pos += piece;
    taken += piece;
  }
  file->buffer_dirty = 1;
  return taken;
}

bool open_for_writing(const MemberFile* file) {
  return file->handle != kNoHandle && (file->open_flags & OPEN_MODE_MASK) != OPEN_INPUT;
}

int64_t header_base(const MemberFile* file) {
  return file->header.header_length;
}

// The rest of a short record, `first` bytes of which came from the
// read-ahead: one refill, and the copy out of it.  ST_OK with `done` bytes
// of the record delivered (all of them, or those before a refill that came
// up short, when the rest must be asked for), or the status that ends the
// read.
[[gnu::always_inline]] inline StatusCode refill_for_rest(MemberFile* file, uint8_t* dest,
                                                         int32_t first, int32_t count,
                                                         int32_t* done) {
  int32_t last = 0;
  if (!refill_buffer(file, &last)) return finish_read_part(file, first, count, last, done);
  const int32_t rest = count - first;
  int32_t delivered = count;
  if (file->buffer_fill >= rest) {
    copy_bytes(dest + first, file->buffer, rest);
    file->buffer_pos = rest;
  } else {
    delivered = first;  // a refill short of the record: member_file_read takes it on
  }
  file->data_position += delivered;
  *done = delivered;
  return ST_OK;
}

// The first step of member_file_read_whole for a record shorter than the
// buffer: what the read-ahead holds of it, and the rest from one refill.
StatusCode read_short_record(MemberFile* file, uint8_t* dest, int32_t count, int32_t* done) {
  const int32_t held = file->buffer_fill - file->buffer_pos;
  // Nothing held: the common case after a seek.
  if (held <= 0) return refill_for_rest(file, dest, 0, count, done);
  const int32_t first = held < count ? held : count;
  copy_bytes(dest, member_file_cursor(file), first);
  file->buffer_pos += first;
  if (first < count) return refill_for_rest(file, dest, first, count, done);
  file->data_position += count;
  *done = count;
  return ST_OK;
}

// The same for a longer record, when nothing is held: the one direct read.
StatusCode read_long_record(MemberFile* file, uint8_t* dest, int32_t count, int32_t* done) {
  file->buffer_pos = 0;
  file->buffer_fill = 0;
  int32_t taken = 0;  // stays 0 when the read fails
  int32_t last = 0;
  read_direct(file, dest, count, &taken, &last);
  if (taken < count) return finish_read_part(file, taken, count, last, done);
  file->data_position += count;
  *done = count;
  return ST_OK;
}

// The end of every write: the bytes taken count in data_position.
StatusCode finish_write(MemberFile* file, int32_t taken, int32_t wanted, int32_t* count) {
  file->data_position += taken;
  *count = taken;
  return taken == wanted ? ST_OK : ST_IO_ERROR;
}

// member_file_write in general.
[[gnu::noinline]] StatusCode write_in_full(MemberFile* file, const void* src, int32_t* count) {
  int32_t wanted = *count;
  // A member open for input, or closed by a reopen for output, takes no
  // bytes, not even into the buffer: they could only fail later, or change
  // a file that was opened for reading.
  if (wanted < 0 || !open_for_writing(file)) {
    *count = 0;
    return ST_IO_ERROR;
  }
  // A clean buffer may hold read-ahead; writing starts from an empty one.
  if (!file->buffer_dirty && is_failure(member_file_flush_written(file))) {
    *count = 0;
    return ST_IO_ERROR;
  }

  const uint8_t* bytes = static_cast<const uint8_t*>(src);
  if (wanted == 0) {
    if (is_failure(member_file_flush_written(file))) return ST_IO_ERROR;
    int32_t result = 0;
    member_file_host_write(file, bytes, 0, &result);
    return result == 0 ? ST_OK : ST_IO_ERROR;
  }

  int32_t taken = 0;
  if (wanted >= file->buffer_size) {
    // The waiting bytes go first, so that the file keeps the order of writes
    // (a clean buffer was emptied above, and commits nothing now).
    if (file->buffer_dirty != 0 && is_failure(member_file_flush_written(file))) {
      *count = 0;
      return ST_IO_ERROR;
    }
    taken = write_unbuffered(file, bytes, wanted);
  } else {
    taken = write_buffered(file, bytes, wanted);
  }

  return finish_write(file, taken, wanted, count);
}

}  // namespace

StatusCode member_file_read(MemberFile* file, void* dest, int32_t* count) {
  int32_t wanted = *count;
  if (wanted < 0) {
    *count = 0;
    return ST_IO_ERROR;
  }
  // Waiting bytes must reach the file before anything is read after them;
  // if they could not be written, the caller hears of it here.
  if (file->buffer_dirty && is_failure(member_file_flush_written(file))) {
    *count = 0;
    return ST_IO_ERROR;
  }
  if (file->buffer_fill == kEndOfFileMark) return ST_EOF;

  uint8_t* bytes = static_cast<uint8_t*>(dest);
  int32_t last = 0;
  int32_t delivered = 0;
  if (wanted >= file->buffer_size) {
    delivered = read_unbuffered(file, bytes, wanted, &last);
  } else {
    if (wanted == 0) return ST_OK;
    delivered = read_buffered(file, bytes, wanted, &last);
  }

  *count = delivered;
  return finish_read(file, delivered, wanted, last);
}

StatusCode member_file_read_whole(MemberFile* file, uint8_t* dest, int32_t count) {
  // The first step, when the buffer is clean without the end-of-file mark:
  // the one host read that, with what the buffer holds, brings the record
  // whole, made as member_file_read makes it.
  int32_t done = 0;
  if (file->buffer_dirty == 0 && file->buffer_fill != kEndOfFileMark) [[likely]] {
    StatusCode status = ST_OK;
    if (count < file->buffer_size) {
      status = read_short_record(file, dest, count, &done);
    } else if (count < kHostChunk && file->buffer_pos == file->buffer_fill) {
      status = read_long_record(file, dest, count, &done);
    }
    if (status != ST_OK || done == count) return status;
  }
  for (;;) {
    int32_t asked = count - done;
    const StatusCode status = member_file_read(file, dest + done, &asked);
    if (status != ST_SHORT_READ) {
      return done > 0 && same_status(status, ST_EOF) ? ST_SHORT_READ : status;
    }
    if (asked <= 0) return ST_SHORT_READ;
    done += asked;
  }
}

StatusCode member_file_write(MemberFile* file, const void* src, int32_t* count) {
  const int32_t wanted = *count;
  // The common case first: the one host write of a record of an unbuffered
  // member (or one at least as long as the buffer, but below a chunk) with
  // no bytes waiting, after the flush that drops the read-ahead and commits
  // what was written before.
  const bool direct = wanted >= file->buffer_size && wanted > 0 && wanted < kHostChunk;
  if (direct && file->buffer_dirty == 0 && open_for_writing(file)) [[likely]] {
    member_file_flush_written(file);  // ST_OK with a clean buffer
    const int32_t taken = write_direct(file, static_cast<const uint8_t*>(src), wanted);
    return finish_write(file, taken, wanted, count);
  }
  return write_in_full(file, src, count);
}

// Every data offset from 0 up is a start-relative seek past the header; a
// negative offset (after truncation toward zero, so -1 and below) moves to
// the end of the file.  The seek is made even when the flush before it could
// not write the waiting bytes, so that the host position and data_position
// agree afterwards; the flush's failure is then the result.
StatusCode member_file_seek(MemberFile* file, double data_offset) {
  return member_file_seek_to(file, truncate_to_int64(data_offset));
}

StatusCode member_file_seek_in_full(MemberFile* file, int64_t offset) {
  StatusCode flushed = member_file_flush_written(file);

  StatusCode status = ST_OK;
  if (offset < 0) {
    const int64_t from_end = 0;
    int64_t reached = -1;
    host_file_seek(file->handle, &from_end, HOST_SEEK_END, &reached);
    file->data_position = reached - header_base(file);
    if (reached < 0) status = ST_IO_ERROR;
  } else {
    // Offsets so large that the file offset would overflow cannot be reached.
    if (offset > INT64_MAX - header_base(file)) return ST_IO_ERROR;
    status = seek_from_start(file, offset);
  }
  return is_failure(flushed) ? ST_IO_ERROR : status;
}

StatusCode member_file_tell(MemberFile* file, int32_t* data_offset) {
  *data_offset = static_cast<int32_t>(static_cast<uint32_t>(file->data_position));
  return ST_OK;
}

// Nothing to prepare: the header image is always current.
StatusCode member_file_info(MemberFile* /*file*/, int32_t /*selector*/, void* /*result*/) {
  return ST_OK;
}

}  // namespace zuv
