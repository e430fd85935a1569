// The platform layer over POSIX: positioned I/O with pread/pwrite, fsync of
// files and directories, rename(2) (which replaces its target atomically)
// and renameat2(RENAME_NOREPLACE) or link(2) (which never do), writer locks
// as open-file-description locks, dlopen, getrandom/urandom and
// clock_gettime.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "hostkit/platform.h"

namespace zuvhost::platform {

const char kSeparator = '/';
const bool kWindowsFileNames = false;
bool is_separator(char c) {
  return c == '/';
}

SystemError last_system_error() {
  const int code = errno;
  return {code, std::strerror(code)};
}

FailureReason reason_of_system_error(int32_t code) {
  return reason_of_errno(code);
}

bool open_file(const std::string& path, OpenKind kind, NativeFile* out) {
  int flags = O_CLOEXEC;
  switch (kind) {
    case OpenKind::kRead:
      flags |= O_RDONLY;
      break;
    case OpenKind::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case OpenKind::kReadWrite:
    case OpenKind::kHold:
      flags |= O_RDWR;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  const bool stated = fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // The reason for the caller: a directory, or another kind of file.
    const int reason = !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = reason;
    return false;
  }
  *out = fd;
  return true;
}

// Repeats pread until count bytes are in or the file ends, because one call may return less. With
// count 100 and 40 bytes left, the first call gives 40, the next gives 0, and the result is 40.
// The descriptor's own file position is neither used nor moved.
int64_t read_at(NativeFile file, int64_t offset, void* dest, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(static_cast<int>(file), static_cast<char*>(dest) + done, count - done,
                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// On failure some of the leading bytes may already be in the file; the caller learns only that not
// all of them are.
bool write_at(NativeFile file, int64_t offset, const void* src, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(static_cast<int>(file), static_cast<const char*>(src) + done, count - done,
                         static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure, since retrying a write that makes no progress could loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t file_size(NativeFile file) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool identify_file(NativeFile file, FileIdentity* identity, int64_t* size) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return false;
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->file = static_cast<uint64_t>(st.st_ino);
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

// Also lengthens: a size beyond the current end adds bytes that read as zero.
bool truncate_file(NativeFile file, int64_t size) {
  return ::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

bool sync_file(NativeFile file) {
  return ::fsync(static_cast<int>(file)) == 0;
}

bool close_file(NativeFile file) {
  // close(2) releases the descriptor even when it reports EINTR: never retry.
  return ::close(static_cast<int>(file)) == 0;
}

namespace {

// Far beyond any member's data; off_t is 64 bits wide in every build.
constexpr off_t kLockByte = off_t{1} << 62;

struct flock writer_lock_range(short type) {
  // The zero fill matters: open-file-description locks require l_pid to be 0.
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kLockByte;
  range.l_len = 1;
  return range;
}

}  // namespace

// Open-file-description locks belong to the open file, not to the process:
// two opens in one process exclude each other like two processes do, and
// closing an unrelated descriptor of the same file does not drop the lock.
LockResult lock_for_writing(NativeFile file) {
  // A write lock needs a descriptor open for writing, so the file must come from kCreateNew or
  // kReadWrite; one opened with kRead gives kFailed.
  struct flock range = writer_lock_range(F_WRLCK);
  int result;
  do {
    result = ::fcntl(static_cast<int>(file), F_OFD_SETLK, &range);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockResult::kLocked;
  // These two codes mean that another open file holds a conflicting lock; other errors say nothing
  // about a holder.
  return errno == EAGAIN || errno == EACCES ? LockResult::kHeldElsewhere : LockResult::kFailed;
}

bool locked_for_writing(const std::string& path) {
  // Read access is enough to ask about a lock. O_NONBLOCK keeps the open from waiting if the path
  // is a FIFO without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock range = writer_lock_range(F_WRLCK);
  // F_OFD_GETLK takes no lock. It sets l_type to F_UNLCK when the write lock could be had, and
  // otherwise overwrites range with the lock in the way. A failed query counts as not held.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

bool delete_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// A directory in the target's place is no file that another process put
// there: the rename fails as a plain rename onto it does.
RenameResult target_taken(const std::string& to) {
  if (!is_directory(to)) return RenameResult::kTargetExists;
  errno = EISDIR;
  return RenameResult::kFailed;
}

}  // namespace

// renameat2 refuses atomically when the target exists; where the file
// system does not offer it, link(2) does the same (it never replaces), and
// the source name is removed after.
RenameResult rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return RenameResult::kDone;
  }
  if (errno == EEXIST) return target_taken(to);
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return RenameResult::kFailed;
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? target_taken(to) : RenameResult::kFailed;
  }
  ::unlink(from.c_str());
  return RenameResult::kDone;
}

// A new or renamed entry is sure to survive a crash only once its directory is synced too; syncing
// the file alone does not cover its name.
bool sync_parent_directory(const std::string& path) {
  size_t cut = path.find_last_of('/');
  // "a.zsd" gives ".", "/a.zsd" gives "/", and "/lib/a.zsd" gives "/lib".
  std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Follows symbolic links, so a link to a regular file counts and a dangling one does not.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool create_directory(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool list_directory(const std::string& path, std::vector<std::string>* names) {
  struct Closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, Closer> dir(::opendir(path.c_str()));  // closed should a name throw
  if (dir == nullptr) return false;
  names->clear();
  while (struct dirent* entry = ::readdir(dir.get())) names->emplace_back(entry->d_name);
  return true;
}

bool is_absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}
size_t root_length(const std::string& path) {
  return is_absolute(path) ? 1 : 0;
}

// Joins by text alone: in "/lib", "x" becomes "/lib/x" and "../x" becomes "/lib/../x"; in "/", "x"
// becomes "/x" without a doubled slash. An empty path gives the current directory itself.
bool absolute_path(const std::string& path, std::string* out) {
  if (is_absolute(path)) {
    *out = path;
    return true;
  }
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return false;
  // getcwd ends its text with a NUL inside the buffer; without the cut the padding would stay in
  // the path.
  cwd.resize(cwd.find('\0'));
  *out = path.empty() ? cwd : cwd + (cwd.back() == '/' ? "" : "/") + path;
  return true;
}

void* load_library(const std::string& path, std::string* error) {
  // RTLD_NOW makes a library with unresolved functions fail here, with a message, rather than at a
  // later call. RTLD_LOCAL keeps its symbols from resolving references in libraries loaded
  // afterwards.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears the message it returns, so it is called once and the result kept; *error is
    // written only on failure.
    const char* why = ::dlerror();
    *error = why != nullptr ? why : "dlopen failed";
  }
  return library;
}

void* find_symbol(void* library, const char* name) {
  return ::dlsym(library, name);
}
void unload_library(void* library) {
  ::dlclose(library);
}

uint64_t random_seed() {
  uint64_t seed = 0;
  if (FILE* source = std::fopen("/dev/urandom", "rb")) {
    size_t got = std::fread(&seed, sizeof seed, 1, source);
    std::fclose(source);
    // One item of 8 bytes was asked for, so 1 means that the whole seed was read.
    if (got == 1) return seed;
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The seconds take the upper half and the nanoseconds, below 2^30, the lower, so these two do
  // not overlap; process id and stack address are mixed over them.
  return (static_cast<uint64_t>(ts.tv_sec) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
         (static_cast<uint64_t>(::getpid()) << 16) ^ reinterpret_cast<uintptr_t>(&seed);
}

// Wall-clock time, which can step backwards when the system clock is set. At present-day values a
// double resolves about a quarter of a microsecond, not single nanoseconds.
double unix_time_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The pages are put in place by the one call (MAP_POPULATE): faulting them
// in one at a time as they are first touched costs several times more.
void* map_memory(size_t bytes) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void unmap_memory(void* memory, size_t bytes) {
  ::munmap(memory, bytes);
}

namespace {

// The mappings of files that the host kit watches for faults, for the
// SIGBUS handler to find among them the one a fault hit.  A slot is taken by
// one mapping at a time; its range is written under a sequence number that
// is odd while it changes, so that the handler, which may run on any thread
// at any moment, reads only a range that stood whole.  A range stands in its
// slot only while it is mapped: published after the mmap, withdrawn before
// the munmap.
struct WatchedMapping {
  std::atomic<uint32_t> taken{0};
  std::atomic<uint32_t> sequence{0};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<uint32_t> lost{0};
};
// A handle beyond these reads through the OS instead.
constexpr size_t kWatchedMappings = 256;
WatchedMapping g_watched[kWatchedMappings];
struct sigaction g_previous_bus_action;
std::once_flag g_bus_handler_installed;

void publish_range(WatchedMapping& slot, uintptr_t begin, uintptr_t end) {
  slot.sequence.fetch_add(1);
  slot.begin.store(begin);
  slot.end.store(end);
  slot.sequence.fetch_add(1);
}

struct Range {
  uintptr_t begin;
  uintptr_t end;
};

// The watched mapping that holds `address`, with its range, or null.  Live
// mappings never overlap, and the range read stood whole while it was
// mapped: it is the mapping the faulting access touched.
WatchedMapping* watched_mapping_at(uintptr_t address, Range* range) {
  for (WatchedMapping& slot : g_watched) {
    const uint32_t before = slot.sequence.load();
    if (before % 2 != 0) continue;
    *range = {slot.begin.load(), slot.end.load()};
    if (slot.sequence.load() != before) continue;
    if (address >= range->begin && address < range->end) return &slot;
  }
  return nullptr;
}

// A fault at a page of a watched mapping that its file no longer backs: the
// mapping is marked lost, then zero pages take its place (the same range,
// so that the process's count of mappings does not grow), and the access
// that faulted runs again on them.  False when the fault is not one of ours
// or the OS gave no zero pages: it is passed on then.  mmap is a plain
// system call here, safe in a handler; errno stays as the code that faulted
// left it.
bool take_over_lost_mapping(const siginfo_t* info) {
  if (info == nullptr || info->si_code <= 0) return false;  // sent by a process
  Range range;
  WatchedMapping* slot = watched_mapping_at(reinterpret_cast<uintptr_t>(info->si_addr), &range);
  if (slot == nullptr) return false;
  slot->lost.store(1);
  const int saved_errno = errno;
  void* zeros = ::mmap(reinterpret_cast<void*>(range.begin), range.end - range.begin, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  errno = saved_errno;
  return zeros != MAP_FAILED;
}

// SIGBUS: a page of a mapped file that another process cut away (or that
// the device failed to read) was touched.  In a watched mapping the access
// goes on over zero pages (above); any other is handled as it was before
// the host kit came: by the handler found then, or by the default action,
// which ends the process.
void on_bus_fault(int signal, siginfo_t* info, void* context) {
  if (take_over_lost_mapping(info)) return;
  const struct sigaction& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    // A fault runs again on return and ends the process as if no handler
    // had been there (the OS does not let a fault be ignored); a SIGBUS
    // that a process sent is ignored or sent again under the default action.
    const bool sent = info == nullptr || info->si_code <= 0;
    if (sent && previous.sa_handler == SIG_IGN) return;
    ::signal(SIGBUS, SIG_DFL);
    if (sent) ::raise(SIGBUS);
  }
}

void install_bus_handler() {
  struct sigaction action = {};
  action.sa_sigaction = &on_bus_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous_bus_action);
}

WatchedMapping* take_watched_slot() {
  for (WatchedMapping& slot : g_watched) {
    uint32_t free = 0;
    if (slot.taken.compare_exchange_strong(free, 1)) return &slot;
  }
  return nullptr;
}

WatchedMapping& watched_slot_of(const FileMapping& mapping) {
  WatchedMapping* slot = g_watched;
  while (&slot->lost != mapping.lost) ++slot;
  return *slot;
}

}  // namespace

FileMapping map_file_for_reading(NativeFile file, size_t bytes) {
  std::call_once(g_bus_handler_installed, install_bus_handler);
  WatchedMapping* slot = take_watched_slot();
  if (slot == nullptr) return {};
  void* mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, static_cast<int>(file), 0);
  if (mapped == MAP_FAILED) {
    slot->taken.store(0);
    return {};
  }
  slot->lost.store(0);
  const auto begin = reinterpret_cast<uintptr_t>(mapped);
  publish_range(*slot, begin, begin + bytes);
  return {static_cast<const uint8_t*>(mapped), &slot->lost};
}

void unmap_file(const FileMapping& mapping, size_t bytes) {
  WatchedMapping& slot = watched_slot_of(mapping);
  publish_range(slot, 0, 0);
  ::munmap(const_cast<uint8_t*>(mapping.bytes), bytes);
  slot.taken.store(0);
}

void kill_this_process() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached: SIGKILL cannot be caught
}

}  // namespace zuvhost::platform
