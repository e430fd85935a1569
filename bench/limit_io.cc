// The limit's system calls.  Each function opens, works and closes, like
// the engine's cases open and close their data set.
#include "bench/limit_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// Runs the same kinds of work without a copy per record: a scan folds the first byte of each
// record straight from the chunk, random reads fold the first byte of theirs, and writes send the
// caller's bytes. A Descriptor owns the open file for one call and closes it on return. The
// checksum continues from the caller's value and is stored back only on success.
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

// The bytes are left uninitialized; read() fills them before they are used.
std::unique_ptr<uint8_t[]> chunk_buffer() {
  return std::unique_ptr<uint8_t[]>(new uint8_t[kLimitChunk]);
}

}  // namespace

bool limit_write(const std::string& path, const uint8_t* bytes, int64_t size) {
  Descriptor file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file.ok()) return false;
  for (int64_t done = 0; done < size;) {
    // A size of 2.5 MiB asks for 1, 1 and 0.5 MiB; after a short write the next round continues
    // from what was taken.
    const int64_t want = size - done < kLimitChunk ? size - done : kLimitChunk;
    const ssize_t wrote = ::write(file.fd(), bytes + done, static_cast<size_t>(want));
    if (wrote <= 0) return false;
    done += wrote;
  }
  return true;
}

bool limit_read(const std::string& path, int64_t first_record, int32_t record_length,
                uint64_t* checksum) {
  Descriptor file(path, O_RDONLY);
  if (!file.ok()) return false;
  std::unique_ptr<uint8_t[]> chunk = chunk_buffer();
  uint64_t sum = *checksum;
  int64_t chunk_start = 0;
  int64_t next_record = first_record;
  for (;;) {
    const ssize_t got = ::read(file.fd(), chunk.get(), kLimitChunk);
    if (got < 0) return false;
    if (got == 0) break;
    const int64_t chunk_end = chunk_start + got;
    // next_record is a file offset that carries over between reads, so short reads do no harm.
    // With first record 100 and length 1000, the first full chunk ends after the record at
    // 1,048,100; the next, at 1,049,100, is byte 524 of the second chunk. The record length must
    // be positive.
    for (; next_record < chunk_end; next_record += record_length) {
      sum = sum * 31 + chunk[next_record - chunk_start];
    }
    chunk_start = chunk_end;
  }
  *checksum = sum;
  return true;
}

bool limit_random_reads(const std::string& path, const std::vector<int64_t>& offsets,
                        int32_t record_length, uint64_t* checksum) {
  Descriptor file(path, O_RDONLY);
  if (!file.ok()) return false;
  std::unique_ptr<uint8_t[]> record(new uint8_t[static_cast<size_t>(record_length)]);
  uint64_t sum = *checksum;
  for (int64_t offset : offsets) {
    if (::pread(file.fd(), record.get(), static_cast<size_t>(record_length), offset) !=
        record_length) {
      return false;
    }
    sum = sum * 31 + record[0];
  }
  *checksum = sum;
  return true;
}

bool limit_random_writes(const std::string& path, const std::vector<int64_t>& offsets,
                         const uint8_t* record, int32_t record_length) {
  Descriptor file(path, O_RDWR);
  if (!file.ok()) return false;
  for (int64_t offset : offsets) {
    if (::pwrite(file.fd(), record, static_cast<size_t>(record_length), offset) != record_length) {
      return false;
    }
  }
  return true;
}
