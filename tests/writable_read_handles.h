// Test support: a host whose file handles can always write.  Our host kit
// opens files for reading read-only, so a write through such a handle fails
// there and a missing mode check in the engine stays hidden.  While a
// WritableReadHandles lives, the host's open service opens every file
// writable, and its write service counts the writes (and the zero-length
// cuts) made through handles that were asked for reading or for no mode.
// Every such write is a fault of the engine: a test expects zero.
#ifndef ZUVIO602_TESTS_WRITABLE_READ_HANDLES_H
#define ZUVIO602_TESTS_WRITABLE_READ_HANDLES_H

#include <stdint.h>

#include <set>

#include "hostkit/zuvhost.h"

class WritableReadHandles {
 public:
  explicit WritableReadHandles(ZuvHost* host) : files_(file_services(host)) {
    kit_open() = reinterpret_cast<HostFileOpenFn>(files_[HOST_SLOT_FILE_OPEN]);
    kit_write() = reinterpret_cast<HostFileWriteFn>(files_[HOST_SLOT_FILE_WRITE]);
    files_[HOST_SLOT_FILE_OPEN] = reinterpret_cast<void*>(&open_writable);
    files_[HOST_SLOT_FILE_WRITE] = reinterpret_cast<void*>(&counted_write);
    read_handles().clear();
    writes() = 0;
  }
  ~WritableReadHandles() {
    files_[HOST_SLOT_FILE_OPEN] = reinterpret_cast<void*>(kit_open());
    files_[HOST_SLOT_FILE_WRITE] = reinterpret_cast<void*>(kit_write());
  }
  WritableReadHandles(const WritableReadHandles&) = delete;
  WritableReadHandles& operator=(const WritableReadHandles&) = delete;

  // Writes through handles opened for reading or with no mode, so far.
  int64_t writes_through_read_handles() const { return writes(); }

 private:
  static void** file_services(ZuvHost* host) {
    void** vectors = static_cast<void**>(zuvhost_context(host)->words[HOST_CONTEXT_VECTORS]);
    return static_cast<void**>(vectors[HOST_VECTOR_FILES]);
  }

  // The services have no context argument: one instance at a time.
  static HostFileOpenFn& kit_open() {
    static HostFileOpenFn open = nullptr;
    return open;
  }
  static HostFileWriteFn& kit_write() {
    static HostFileWriteFn write = nullptr;
    return write;
  }
  static std::set<int32_t>& read_handles() {
    static std::set<int32_t> handles;
    return handles;
  }
  static int64_t& writes() {
    static int64_t count = 0;
    return count;
  }

  static int32_t open_writable(int32_t* handle_out, const char* path, int32_t length, int32_t mode,
                               int32_t* inout_one) {
    const bool for_reading = mode == HOST_MODE_READ || mode == HOST_MODE_NONE;
    const int32_t result =
        kit_open()(handle_out, path, length, for_reading ? HOST_MODE_UPDATE : mode, inout_one);
    // Handles are never reused within a host, so a handle once recorded
    // never names a writable open later.
    if (result == 0 && for_reading) read_handles().insert(*handle_out);
    return result;
  }

  static int32_t counted_write(int32_t handle, const void* src, int32_t count,
                               int32_t* count_written) {
    if (read_handles().count(handle) != 0) ++writes();
    return kit_write()(handle, src, count, count_written);
  }

  void** files_;
};

#endif
