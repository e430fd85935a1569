// A strict host for the fuzz targets and for tests of how carefully the
// engine uses its host: the host kit's file services behind checks that a
// permissive host would not make.  While a StrictHost is alive it
//   - counts every write through a handle opened for reading or with no mode
//     (the kit refuses those writes; a host whose handles can always write
//     would have changed the file);
//   - counts every host read or write that failed, so that a caller can tell
//     a failure that an engine call answered with ST_OK;
//   - refuses, and counts, every file or directory operation on a path
//     outside its directory (a case's own scratch library).
// Memory blocks are the kit's own: exactly the size asked for, poisoned by
// the sanitizer once released.  ExactRecord puts a host record into a block
// of exactly its size, for the same reason.
//
// One StrictHost at a time, over the current host; not thread-safe, like the
// host kit.
#ifndef ZUVIO602_TESTING_STRICT_HOST_H
#define ZUVIO602_TESTING_STRICT_HOST_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <map>
#include <new>
#include <string>

#include "hostkit/zuvhost.h"

namespace zuvhost {

struct StrictFindings {
  int64_t writes_without_write_mode = 0;
  int64_t outside_paths = 0;
  // Reads and writes that failed, since the last clear; a write without a
  // writable mode is counted above only.
  int64_t failed_transfers = 0;
};

class StrictHost {
 public:
  // Puts the checks in front of the file services of `host`, confined to
  // `directory` (the directory itself and everything below it).
  StrictHost(ZuvHost* host, const std::string& directory);
  // Puts the kit's own services back.
  ~StrictHost();
  StrictHost(const StrictHost&) = delete;
  StrictHost& operator=(const StrictHost&) = delete;

  const StrictFindings& findings() const { return findings_; }
  void clear_failed_transfers() { findings_.failed_transfers = 0; }

  // What the services see, for the wrappers (strict_host.cc).
  bool inside(const char* path, int32_t length);
  void opened(int32_t handle, int32_t mode) { modes_[handle] = mode; }
  void closed(int32_t handle) { modes_.erase(handle); }
  bool writable(int32_t handle) const;
  StrictFindings& counts() { return findings_; }
  template <typename Fn>
  Fn kit(int slot) const {
    return reinterpret_cast<Fn>(saved_[static_cast<size_t>(slot)]);
  }

 private:
  void** slots_;
  std::array<void*, HOST_SLOT_LIMIT> saved_{};
  std::string root_;                  // absolute, without a trailing separator
  std::map<int32_t, int32_t> modes_;  // open handle -> the mode it was opened with
  StrictFindings findings_;
};

// A host record in a heap block of exactly sizeof(T) bytes, zero-filled, so
// that the sanitizer reports an access past the record's documented end.
template <typename T>
class ExactRecord {
 public:
  ExactRecord() : record_(static_cast<T*>(calloc(1, sizeof(T)))) {
    if (record_ == nullptr) throw std::bad_alloc();
  }
  explicit ExactRecord(const T& value) : ExactRecord() { memcpy(record_, &value, sizeof(T)); }
  ~ExactRecord() { free(record_); }
  ExactRecord(const ExactRecord&) = delete;
  ExactRecord& operator=(const ExactRecord&) = delete;

  T* get() const { return record_; }
  T& operator*() const { return *record_; }
  T* operator->() const { return record_; }

 private:
  T* record_;
};

// A block of exactly `size` bytes (none at all for 0), zero-filled, for an
// answer whose size depends on a request code.
class ExactBytes {
 public:
  explicit ExactBytes(size_t size) : block_(malloc(size)) {
    if (block_ == nullptr && size == 0) block_ = malloc(1);  // where malloc(0) gives null
    if (block_ == nullptr) throw std::bad_alloc();
    memset(block_, 0, size);
  }
  ~ExactBytes() { free(block_); }
  ExactBytes(const ExactBytes&) = delete;
  ExactBytes& operator=(const ExactBytes&) = delete;

  void* get() const { return block_; }

 private:
  void* block_;
};

}  // namespace zuvhost

#endif
