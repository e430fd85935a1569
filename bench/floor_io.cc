// The floors' system calls.  Each function opens, works and closes, like the
// engine's cases open and close their data set.
#include "bench/floor_io.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Moves the same rows with plain system calls and reports success or a checksum. Sequential passes
// go through a shared chunk and hand each record over by one indirect copy; random passes issue
// positioned calls for single records, and the memory variants work on an image filled by
// floor_load_image(). A Descriptor holds the file for the length of one call and closes it on
// every return path. The passes share one static pair of buffers, so two must not run at once. A
// checksum starts from the caller's value and is stored back only when the pass completes.
class Descriptor {
 public:
  Descriptor(const std::string& path, int flags) : fd_(::open(path.c_str(), flags, 0644)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The per-record call.  Reached through a volatile pointer so that the
// compiler cannot inline it: every record pays one real indirect call.
using CopyRecord = void (*)(uint8_t* dest, const uint8_t* src, size_t length);
void copy_record(uint8_t* dest, const uint8_t* src, size_t length) {
  memcpy(dest, src, length);
}
CopyRecord volatile g_copy_record = copy_record;

// The chunk and the record copy: page-aligned, allocated and touched once,
// so that no pass pays for fresh pages (the least a store can arrange).
struct FloorBuffers {
  alignas(4096) uint8_t chunk[kFloorChunk];
  // Holds one record for the read and rewrite floors, so their record length must not exceed
  // 65536.
  alignas(4096) uint8_t record[65536];
};
FloorBuffers* floor_buffers() {
  // The initializer runs on the first call only; later calls get the same pointer, and the buffers
  // stay until the process ends.
  static FloorBuffers* buffers = [] {
    auto* fresh = new FloorBuffers;
    memset(fresh, 0, sizeof *fresh);
    return fresh;
  }();
  return buffers;
}

// write() may accept fewer bytes than asked, so the loop resumes after the part taken. A result of
// 0 counts as failure, or the loop could spin; a size of 0 succeeds without a call.
bool write_all(int fd, const uint8_t* bytes, int64_t size) {
  for (int64_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, bytes + done, static_cast<size_t>(size - done));
    if (wrote <= 0) return false;
    done += wrote;
  }
  return true;
}

// Takes at most the first 8 bytes; a shorter record leaves the rest of the word zero. The factor
// makes the order of records count: sum 2 and word 5 give 67.
uint64_t fold(uint64_t sum, const uint8_t* record, size_t length) {
  uint64_t word = 0;
  memcpy(&word, record, length < sizeof word ? length : sizeof word);
  return sum * 31 + word;
}

}  // namespace

void floor_warm_up() {
  floor_buffers();
}

bool floor_write(const std::string& path, const RowImage& rows) {
  Descriptor file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file.ok()) return false;
  uint8_t* chunk = floor_buffers()->chunk;
  const size_t length = static_cast<size_t>(rows.record_length());
  int64_t filled = 0;
  for (int64_t n = 1; n <= rows.count(); ++n) {
    // Flushes before a record that would not fit. With length 1000, 1048 records fill 1,048,000
    // bytes; the next would pass 1,048,576, so the chunk goes out first.
    if (filled + static_cast<int64_t>(length) > kFloorChunk) {
      if (!write_all(file.fd(), chunk, filled)) return false;
      filled = 0;
    }
    g_copy_record(chunk + filled, rows.row(n), length);
    filled += static_cast<int64_t>(length);
  }
  return write_all(file.fd(), chunk, filled);
}

bool floor_read(const std::string& path, int32_t record_length, uint64_t* checksum) {
  Descriptor file(path, O_RDONLY);
  if (!file.ok()) return false;
  const size_t length = static_cast<size_t>(record_length);
  // Whole records per chunk, so that none straddles two reads.
  const int64_t chunk_bytes = kFloorChunk / record_length * record_length;
  uint8_t* chunk = floor_buffers()->chunk;
  uint8_t* record = floor_buffers()->record;
  uint64_t sum = *checksum;
  for (;;) {
    int64_t got = 0;
    // read() may return less than asked, so the chunk is filled until full or at end of file. A
    // short chunk below therefore means the end.
    while (got < chunk_bytes) {
      const ssize_t n = ::read(file.fd(), chunk + got, static_cast<size_t>(chunk_bytes - got));
      if (n < 0) return false;
      if (n == 0) break;
      got += n;
    }
    for (int64_t at = 0; at + record_length <= got; at += record_length) {
      g_copy_record(record, chunk + at, length);
      sum = fold(sum, record, length);
    }
    if (got < chunk_bytes) break;
  }
  *checksum = sum;
  return true;
}

bool floor_random_reads(const std::string& path, const std::vector<int64_t>& offsets,
                        int32_t record_length, uint64_t* checksum) {
  Descriptor file(path, O_RDONLY);
  if (!file.ok()) return false;
  const size_t length = static_cast<size_t>(record_length);
  uint8_t* record = floor_buffers()->record;
  uint64_t sum = *checksum;
  for (int64_t offset : offsets) {
    // A record cut off by the end of the file gives a short count and fails the pass.
    if (::pread(file.fd(), record, length, offset) != record_length) return false;
    sum = fold(sum, record, length);
  }
  *checksum = sum;
  return true;
}

bool floor_random_rewrites(const std::string& path, const std::vector<int64_t>& offsets,
                           int32_t record_length) {
  Descriptor file(path, O_RDWR);
  if (!file.ok()) return false;
  const size_t length = static_cast<size_t>(record_length);
  uint8_t* record = floor_buffers()->record;
  for (int64_t offset : offsets) {
    if (::pread(file.fd(), record, length, offset) != record_length) return false;
    // The XOR is its own inverse, so rewriting the same offset twice restores the byte.
    record[length - 1] ^= 0x5a;
    if (::pwrite(file.fd(), record, length, offset) != record_length) return false;
  }
  return true;
}

bool floor_load_image(const std::string& path, std::vector<uint8_t>* image) {
  Descriptor file(path, O_RDONLY);
  struct stat status;
  if (!file.ok() || fstat(file.fd(), &status) != 0) return false;
  image->assign(static_cast<size_t>(status.st_size), 0);
  for (size_t done = 0; done < image->size();) {
    const ssize_t got = ::read(file.fd(), image->data() + done, image->size() - done);
    // Reading 0 here means the file ended before the size fstat() gave.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void floor_memory_reads(const std::vector<uint8_t>& image, const std::vector<int64_t>& offsets,
                        int32_t record_length, uint64_t* checksum) {
  const size_t length = static_cast<size_t>(record_length);
  uint8_t* record = floor_buffers()->record;
  uint64_t sum = *checksum;
  for (int64_t offset : offsets) {
    // Each offset plus the record length must lie within the image.
    g_copy_record(record, image.data() + offset, length);
    sum = fold(sum, record, length);
  }
  *checksum = sum;
}

void floor_memory_rewrites(std::vector<uint8_t>* image, const std::vector<int64_t>& offsets,
                           int32_t record_length) {
  const size_t length = static_cast<size_t>(record_length);
  uint8_t* record = floor_buffers()->record;
  for (int64_t offset : offsets) {
    g_copy_record(record, image->data() + offset, length);
    record[length - 1] ^= 0x5a;
    g_copy_record(image->data() + offset, record, length);
  }
}
