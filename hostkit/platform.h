// The host kit's one seam to the operating system: native files addressed by
// position, directories, dynamic loading, randomness and the wall clock.
// platform_posix.cc and platform_windows.cc implement it; everything above
// this layer is portable.  Paths are UTF-8 byte strings.
#ifndef ZUVIO602_HOSTKIT_PLATFORM_H
#define ZUVIO602_HOSTKIT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

namespace zuvhost::platform {

// A native file: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = intptr_t;
constexpr NativeFile kNoFile = -1;

// kHold opens an existing file only to hold the writer's lock on it (below),
// leaving others free to replace or delete it: for writing on POSIX, where a
// write lock needs it, and for reading with every sharing on Windows.
enum class OpenKind { kRead, kCreateNew, kReadWrite, kHold };

extern const char kSeparator;
bool is_separator(char c);
// Whether the file system takes file names as Windows does: `: < > " | ? *`
// are not ordinary characters there, and trailing full stops and blanks are
// dropped from the name of the file opened.
extern const bool kWindowsFileNames;

// The operating system's reason for the failure of the platform call just
// made (errno, or GetLastError on Windows) and its text.  Read it at once:
// any later call may change it.
struct SystemError {
  int32_t code = 0;
  std::string text;
};
SystemError last_system_error();

// Opens a regular file; kCreateNew fails when anything exists at the path.
bool open_file(const std::string& path, OpenKind kind, NativeFile* out);
// Reads up to `count` bytes at `offset`; returns the bytes read (0 at end of
// file) or -1.  Short only at end of file.
int64_t read_at(NativeFile file, int64_t offset, void* dest, size_t count);
// Writes all `count` bytes at `offset`, or fails.
bool write_at(NativeFile file, int64_t offset, const void* src, size_t count);
int64_t file_size(NativeFile file);  // -1 on failure
// What tells an open file from every other file while it is open (the
// device and inode, or the volume and file index), and its size.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool identify_file(NativeFile file, FileIdentity* identity, int64_t* size);
bool truncate_file(NativeFile file, int64_t size);
bool sync_file(NativeFile file);
bool close_file(NativeFile file);

// The writer's lock: an exclusive advisory lock on one byte far beyond any
// data (so that it never stands in the way of reads on systems where locks
// are mandatory), held by the open file itself until it is closed.  Other
// processes see it; it never waits.
enum class LockResult { kLocked, kHeldElsewhere, kFailed };
LockResult lock_for_writing(NativeFile file);
// Whether another open file (of any process) holds the writer's lock of the
// file at `path`; false when there is no such file.
bool locked_for_writing(const std::string& path);

bool delete_file(const std::string& path);
// Puts `from` in place of `to`, replacing it atomically where the OS can.
bool rename_file(const std::string& from, const std::string& to);
// Puts `from` at `to` only if nothing is there, atomically.
enum class RenameResult { kDone, kTargetExists, kFailed };
RenameResult rename_no_replace(const std::string& from, const std::string& to);
// Flushes the directory entry changes of the directory holding `path`.
bool sync_parent_directory(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
bool create_directory(const std::string& path);
// Every entry name of the directory, "." and ".." included if the OS lists them.
bool list_directory(const std::string& path, std::vector<std::string>* names);

// `path` made absolute against the current directory (no symlink resolution).
bool absolute_path(const std::string& path, std::string* out);
// A path is absolute: "/..." on POSIX; "X:\...", "\\server\..." on Windows.
bool is_absolute(const std::string& path);
// Length of the root prefix that trailing-separator trimming must keep.
size_t root_length(const std::string& path);

// The kinds of failure a user can act on (failure_reasons.cc): a full
// device, the file-size limit, a quota, a permission, a read-only file
// system, a device error.  The others are kNone.
enum class FailureReason {
  kNone,
  kNoSpace,
  kFileSizeLimit,
  kQuota,
  kPermission,
  kReadOnly,
  kDeviceError
};
FailureReason reason_of_errno(int error);  // a C library error number
// The same for a code of last_system_error() on this system.
FailureReason reason_of_system_error(int32_t code);
const char* reason_text(FailureReason reason);  // a clause in lower case; "" for kNone

void* load_library(const std::string& path, std::string* error);
void* find_symbol(void* library, const char* name);
void unload_library(void* library);

// Zeroed, page-aligned memory straight from the OS, its pages in place
// where the OS can do that in the one call (cheaper than a page fault per
// page as the memory is first touched); null when there is none.
void* map_memory(size_t bytes);
void unmap_memory(void* memory, size_t bytes);

// A read-only mapping of the first `bytes` of a file, shared with the OS's
// cache of it; `bytes` is null when the OS gives none (Windows: the host kit
// maps no file there) or when the host kit already watches as many mappings
// as it can.  Another process may cut the file while it is mapped, and a page
// past the new end then faults when it is touched.  The host kit's handler
// of that fault (SIGBUS) puts zero pages in place of the whole mapping and
// marks it lost, and the copy that touched the page goes on; every other
// fault it passes on.  So a copy from a mapping costs no guard of its own:
// when the mapping is not lost after the copy, the copy holds the file's
// bytes (mapping_lost).
struct FileMapping {
  const uint8_t* bytes = nullptr;
  const std::atomic<uint32_t>* lost = nullptr;  // nonzero once a page of it faulted
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "a fault handler sets it");
FileMapping map_file_for_reading(NativeFile file, size_t bytes);
void unmap_file(const FileMapping& mapping, size_t bytes);
// Whether a page of the mapping was found no longer backed by the file, up
// to now: false after a copy from it means that the copy read the file's
// bytes, true that they may be zeros in part.  A mapping is copied from by
// the thread that uses its handle, which is the thread whose access faults
// and runs the handler: the fence keeps the copy before the mark's read.
inline bool mapping_lost(const FileMapping& mapping) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return mapping.lost->load(std::memory_order_relaxed) != 0;
}

// 64 bits from the OS's cryptographic random source (falls back to a mix of
// clock and addresses if that source is unavailable).
uint64_t random_seed();
// Seconds since 1970-01-01 00:00:00 UTC, with fractions.
double unix_time_now();
// Ends the process at once, as a kill from outside does: no handler, no
// exit code of its own, nothing flushed.
[[noreturn]] void kill_this_process();

}  // namespace zuvhost::platform

#endif
