// Inside the host kit: the ZuvHost with its HostContext, service vectors,
// handle tables, allocator accounts, settings, fault plan and logs, and the
// "current host" that the context-free service functions work on.
// Invariants: a live ZuvHost's context words point into the ZuvHost itself;
// the current host is the most recently created host not yet destroyed.
#ifndef ZUVIO602_HOSTKIT_HOST_STATE_H
#define ZUVIO602_HOSTKIT_HOST_STATE_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hostkit/block_cache.h"
#include "hostkit/boundary.h"
#include "hostkit/platform.h"
#include "hostkit/zuvhost.h"

namespace zuvhost {

// The host's own buffer per file handle.  Sequential reads grow the
// read-ahead to the whole buffer; a jump elsewhere reads only the aligned
// blocks that hold the request, so that random 512-byte reads do not each
// pull in 256 KiB (nor 16 KiB).
constexpr uint32_t kFileBufferSize = 256 * 1024;
// The pages (of the cache's block size) that a window's bytes may touch.
constexpr uint32_t kWindowPages = kFileBufferSize / kBlockSize + 1;
constexpr uint32_t kFirstReadahead = 16 * 1024;
constexpr uint32_t kReadAlignment = 512;
static_assert(kBlockSize % kReadAlignment == 0, "cache blocks are whole read blocks");

// REQUIRES: offset >= 0.
inline int64_t align_down(int64_t offset) {
  return offset & ~int64_t{kReadAlignment - 1};
}

// The aligned blocks that hold [at, at + wanted), within the buffer.
inline uint32_t covering_blocks(int64_t at, uint32_t wanted) {
  const int64_t start = align_down(at);
  const int64_t end = align_down(at + wanted + kReadAlignment - 1);
  return static_cast<uint32_t>(std::min<int64_t>(end - start, kFileBufferSize));
}

// A window buffer, page-aligned (file_window.cc allocates and frees it).
struct WindowDeleter {
  void operator()(uint8_t* window) const;
};
using WindowBuffer = std::unique_ptr<uint8_t[], WindowDeleter>;

struct OpenFile {
  OpenFile() { memset(crossing_from, 0xff, sizeof crossing_from); }

  platform::NativeFile native = platform::kNoFile;
  std::string path;      // as the engine named it
  std::string identity;  // absolute form, to recognise the file under other spellings
  bool writable = false;
  // Writable, and not new: its writes change bytes that readers and a crash
  // may meet, so that its write-backs keep each write whole (crossing_from).
  bool in_place = false;
  bool written = false;  // written since open: flushed to stable storage at close
  // Commits leave the waiting bytes in the window: no other handle of the
  // host has the file open (see file_window.h).
  bool defer_write_back = false;
  // A write-back of this handle's bytes failed after its write had been
  // answered (an evicted dirty block): its next commit and its close fail.
  bool write_back_failed = false;
  CachedFile* cached = nullptr;  // the file in the host's block cache
  uint32_t last_slot = kNoSlot;  // where its last read of one cached block came from
  // That block's bytes while the slot holds it; a new bound of the cache
  // forgets the slot (zuvhost_set_block_cache).
  uint8_t* last_block = nullptr;
  // A reading handle's map of its file's first mapped_bytes, which reads
  // within them copy from (file_window.h), or null.
  platform::FileMapping mapping;
  int64_t mapped_bytes = 0;
  WindowBuffer buffer;
  // The window: buffer[0, valid) holds the file's bytes at
  // [window_start, window_start + valid), as this handle sees them; the
  // position is window_start + pos with pos <= valid; buffer[dirty_lo,
  // dirty_hi) has not reached the OS yet (both 0 when nothing waits).
  int64_t window_start = 0;
  uint32_t valid = 0;
  uint32_t pos = 0;
  uint32_t dirty_lo = 0;
  uint32_t dirty_hi = 0;
  // For each page the window touches, counted from the page of
  // window_start: where a waiting write that crosses the page's end begins
  // in it, or -1 (see write_back_cut_at); all -1 while nothing waits.
  int16_t crossing_from[kWindowPages];
  uint32_t crossings = 0;  // pages with a crossing noted
  // Read-ahead state: where the last refill read from, and how much to read.
  int64_t refill_start = 0;  // before the first refill: no read lies before it
  int64_t refill_end = -1;
  uint32_t readahead = kFirstReadahead;

  int64_t position() const { return window_start + pos; }
  // A read at `at` that continues the last refill: forward from its end, or
  // backward just before its start.
  bool continues_a_run(int64_t at) const {
    return at == refill_end ||
           (at < refill_start && at >= refill_start - static_cast<int64_t>(readahead));
  }
  // After a jump read `count` bytes at `at` around the window: the window
  // stands empty after them, and a read that goes on from there is a forward
  // run (a backward one, just before them), with read-ahead of at least one
  // piece even when the jump met the end of the file.
  void after_jump_read(int64_t at, uint32_t count) {
    readahead = covering_blocks(at, std::max<uint32_t>(count, 1));
    refill_start = align_down(at);
    refill_end = at + count;
    empty_window_at(at + count);
  }
  bool dirty() const { return dirty_hi != 0; }
  // buffer[from, to) waits to reach the OS, beside what waited already.
  // REQUIRES: from < to.
  void mark_dirty(uint32_t from, uint32_t to) {
    const bool waiting = dirty();
    dirty_lo = waiting ? std::min(dirty_lo, from) : from;
    dirty_hi = waiting ? std::max(dirty_hi, to) : to;
  }
  void forget_crossings() {
    memset(crossing_from, 0xff, sizeof crossing_from);
    crossings = 0;
  }
  // The window holds nothing and stands at `at`.  REQUIRES: nothing waits.
  void empty_window_at(int64_t at) {
    window_start = at;
    valid = 0;
    pos = 0;
  }
};

struct OpenDirectory {
  std::vector<std::string> names;
  size_t next = 0;
};

// A HostAllocator as the host kit builds it: the two entries the engine
// calls, then which account it draws on.
struct KitAllocator {
  HostAllocator entries;
  ZuvHost* host;
  ZuvAllocatorId account;
};
static_assert(offsetof(KitAllocator, entries) == 0, "the engine sees the entries first");

struct Account {
  std::unordered_map<void*, uint32_t> blocks;  // live block -> size
  int64_t live_bytes = 0;
};

struct FaultPlan {
  int64_t fire_at = 0;  // the operation count at which the fault fires; 0 none
  ZuvFault kind = ZUV_FAULT_FAIL;
  int64_t persistent_from = 0;  // every count from here on fails; 0 none
  bool fired = false;
};

enum class FaultAction { kNone, kFail, kShort, kCut };

struct Message {
  std::string text;
  std::vector<std::string> inserts;
};

// The object behind the format context (host record word 36) and the
// handles that host_format_open gives out.
struct FormatContext {
  uint32_t tag;
};
struct DatetimeFormat {
  uint32_t tag;
  int32_t width;
};
constexpr uint32_t kFormatContextTag = 0x46435458;   // "FCTX"
constexpr uint32_t kDatetimeFormatTag = 0x44544d46;  // "DTMF"

}  // namespace zuvhost

struct ZuvHost {
  // The HostContext and everything its words point at.
  HostContext context = {};
  std::array<void*, HOST_VECTOR_COUNT> vector_table = {};
  std::array<std::array<void*, HOST_SLOT_LIMIT>, 4> slot_tables = {};
  std::array<uint8_t, HOST_VECTOR_COUNT> busy = {};
  std::array<void*, HOST_RECORD_WORDS> record = {};
  zuvhost::FormatContext format_context = {zuvhost::kFormatContextTag};
  zuvhost::KitAllocator file_allocator = {};
  zuvhost::KitAllocator data_allocator = {};
  zuvhost::KitAllocator pool = {};
  EngineInstance instance = {};

  // Handle tables: handle h is entry h - 1; handles are never reused.
  std::vector<std::unique_ptr<zuvhost::OpenFile>> files;
  std::vector<std::unique_ptr<zuvhost::OpenDirectory>> directories;
  std::vector<zuvhost::WindowBuffer> spare_windows;  // of closed handles, for reuse
  zuvhost::BlockCache cache;
  // The bytes of files that reading handles may map in all, and those
  // mapped now (zuvhost_set_read_mapping).
  int64_t mapping_bound = 0;
  int64_t mapped_bytes = 0;
  int32_t open_file_count = 0;
  int32_t open_directory_count = 0;

  // Memory.
  std::array<zuvhost::Account, 2> accounts;
  int64_t total_allocations = 0;

  // Settings (options looked up by a view of the engine's name).
  std::map<std::string, std::string, std::less<>> options;
  std::map<int32_t, int32_t> flags;
  bool durable = true;
  bool windows_semantics = false;
  bool no_replace = false;  // renames never replace their target
  bool clock_fixed = false;
  double fixed_clock = 0;
  double clock_offset = 0;
  uint64_t seal_key = 0;

  // Writers in other processes (writers.cc): the files this host created
  // and has not yet renamed or deleted, the target of the last rename that
  // no-replace refused, and the last refusal for the caller.
  std::set<std::string> created;
  std::string refused_target;
  ZuvRefusal refusal = ZUV_REFUSED_NONE;
  // The files held against writers in other processes (zuvhost_hold_file),
  // by their path identity.
  std::map<std::string, zuvhost::platform::NativeFile> held;

  // The system's reason for the last file operation that failed, until the
  // caller takes it (zuvhost_take_system_error): its code and "what path:
  // reason"; the taken text stays until the next take.
  int32_t system_error_code = 0;
  std::string system_error;
  std::string taken_system_error;

  // Name generation: a bijective scramble of a counter, keyed at random.
  uint64_t name_counter = 0;
  uint64_t name_key = 0;

  // Fault injection and counters.
  std::array<int64_t, ZUV_OP_COUNT> operation_counts = {};
  std::array<zuvhost::FaultPlan, ZUV_OP_COUNT> faults = {};
  bool faults_armed = false;
  // A fault is planned or calls are logged (note_watching): the services of
  // random access take their full paths.
  bool watched = false;
  // The handle whose file the services' short paths took last, while the
  // host runs unwatched, and that file (files.cc); a key that no handle
  // matches when there is none.
  uint64_t short_path_handle = UINT64_MAX;
  zuvhost::OpenFile* short_path_file = nullptr;

  // Date-time formats open now.
  std::vector<std::unique_ptr<zuvhost::DatetimeFormat>> formats;

  // Logs.
  std::vector<zuvhost::Message> messages;
  bool log_on = false;
  std::vector<ZuvCall> call_log;
  std::string last_error;
  std::string path_refusal;  // why the last member path build was refused, if it was
  std::string built_path;    // the path the last member path build gave, if it gave one
};

namespace zuvhost {

// Inside the host kit's own objects: read straight, without the table of
// addresses that an exported name goes through in position-independent code.
#ifdef __ELF__
[[gnu::visibility("hidden")]] extern ZuvHost* g_current_host;
#else
extern ZuvHost* g_current_host;
#endif
[[noreturn]] void fatal(const char* what);

// The host that the service functions serve.
inline ZuvHost* current_host() {
  ZuvHost* host = g_current_host;
  if (host == nullptr) [[unlikely]]
    fatal("a host service was called with no live ZuvHost");
  return host;
}

FaultAction fault_check(ZuvHost* host, ZuvOperation op, int64_t count);

// Counts one call of the operation and tells whether a planned fault hits it.
inline FaultAction begin_operation(ZuvHost* host, ZuvOperation op) {
  int64_t count = ++host->operation_counts[op];
  if (!host->faults_armed) [[likely]]
    return FaultAction::kNone;
  return fault_check(host, op, count);
}

// Failure for operations that know no short form.
inline bool fails(FaultAction action) {
  return action != FaultAction::kNone;
}

// Out of line, so that the services' hot paths keep no registers for it.
// Without memory for the entry the log misses it.
void record_call(ZuvHost* host, const ZuvCall& call) noexcept;

inline void log_call(ZuvHost* host, int32_t vector, int32_t slot, int32_t handle, int32_t requested,
                     int32_t moved, int64_t position, int32_t result) {
  if (!host->log_on) [[likely]]
    return;
  record_call(host, ZuvCall{vector, slot, handle, requested, moved, position, result});
}

inline void forget_short_path(ZuvHost* host) {
  host->short_path_handle = UINT64_MAX;
}

inline void note_watching(ZuvHost* host) {
  host->watched = host->faults_armed || host->log_on;
  if (host->watched) forget_short_path(host);
}

inline OpenFile* file_at(ZuvHost* host, int32_t handle) {
  const size_t index = static_cast<uint32_t>(handle) - 1u;  // handles from 1 on
  if (index >= host->files.size()) [[unlikely]] {
    return nullptr;
  }
  return host->files[index].get();
}

// The engine passes paths with a length; a NUL inside the length ends them.
std::string_view path_view(const char* path, int32_t length);
inline std::string path_text(const char* path, int32_t length) {
  return std::string(path_view(path, length));
}
// The absolute form of a path, for comparing files named differently.
std::string path_identity(const std::string& path);
bool path_is_open(ZuvHost* host, const std::string& identity);

// ok, after noting the system's reason when it is false: pass the platform
// call itself, so that nothing runs between its failure and the note.  doing
// names the operation and its path in pieces ({"create ", path}), put
// together only on failure; without memory for that, no text is noted (and
// perhaps no code).
bool note_if_failed(ZuvHost* host, bool ok, std::initializer_list<std::string_view> doing);

// A name of the shape that host_name_generate gives the temporary files of
// writes: a letter A to O and seven letters or digits, in upper case.
bool is_generated_name(std::string_view name);

void install_file_services(void** files);
void install_directory_services(void** files);
void install_path_services(void** files, void** general);
void install_memory_services(ZuvHost* host, void** runtime);
void install_general_services(void** general, void** runtime);
void install_seal_services(void** seal);

void render_datetime_text(double value, char* text16);
// The UTC calendar date and time of a finite date-time below 1e15 seconds.
void civil_time_of(double value, ZuvCivilTime* civil);
void make_host_current(ZuvHost* host);

// Closing what the engine left open, at destroy.
void close_all_files(ZuvHost* host);
void close_all_directories(ZuvHost* host);
void release_all_blocks(ZuvHost* host);

}  // namespace zuvhost

#endif
