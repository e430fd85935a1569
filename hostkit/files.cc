// File handles: open, close, read, write, seek and commit over the platform
// layer, each handle with its own window of the file (file_window.cc).  The
// hot paths (a read or write of the window, of a cached block or of the
// mapping) are the tests of their short paths below and one copy.
#include <string.h>

#include <utility>

#include "hostkit/file_window.h"
#include "hostkit/host_state.h"
#include "hostkit/writers.h"

namespace zuvhost {
namespace {

constexpr int32_t kFailed = 1;

// Each of the services that the engine calls most (read, write, seek,
// commit) takes a short path first while the host runs unwatched, for the
// common case: a read inside the window, of cached blocks or of the
// mapping; a write inside one cached block or that the window has room for;
// a seek from the start with nothing to push; the commit of a handle that
// defers its write-back.  The short path counts the call and leaves
// everything as the full path would; anything else, and every call while a
// fault is planned or calls are logged, takes the full path.  A short path
// does all else first and the copy last, so that nothing of it waits across
// the copy.

// The handle's file when the host runs unwatched; null otherwise, and for
// a handle that is not open.  The engine works on one handle for many calls
// in a row: the host remembers the last one, until it closes or the host is
// watched, and finds it without a look at the handle table.
inline OpenFile* file_for_short_path(ZuvHost* host, int32_t handle) {
  if (static_cast<uint32_t>(handle) == host->short_path_handle) [[likely]] {
    OpenFile* file = host->short_path_file;
    if (file == nullptr) __builtin_unreachable();  // only open handles are remembered
    return file;
  }
  OpenFile* file = host->watched ? nullptr : file_at(host, handle);
  if (file != nullptr) {
    host->short_path_handle = static_cast<uint32_t>(handle);
    host->short_path_file = file;
  }
  return file;
}

// The answer of a short path that moved all `count` bytes.
inline int32_t answer_short(ZuvHost* host, ZuvOperation op, int32_t* count_moved, int32_t count) {
  ++host->operation_counts[op];
  if (count_moved != nullptr) *count_moved = count;
  return 0;
}

// On an unknown mode `*kind` stays unset, so a caller may read it only after true. Both create and
// update count as writable in file_open, which tests for anything but kRead.
bool open_kind_for(int32_t mode, platform::OpenKind* kind) {
  switch (mode) {
    case HOST_MODE_NONE:
    case HOST_MODE_READ:
      *kind = platform::OpenKind::kRead;
      return true;
    case HOST_MODE_CREATE:
      *kind = platform::OpenKind::kCreateNew;
      return true;
    case HOST_MODE_UPDATE:
      *kind = platform::OpenKind::kReadWrite;
      return true;
    default:
      return false;
  }
}

// The handle of the file opened as `kind`, or -1.  Everything it needs was
// allocated before (its record, its window, room in the handle table and in
// the host's list of files it created), so that from the open of the file on
// nothing throws and a failure closes what it opened.
int32_t open_handle(ZuvHost* host, std::unique_ptr<OpenFile> file, platform::OpenKind kind) {
  const bool create = kind == platform::OpenKind::kCreateNew;
  platform::NativeFile native = platform::kNoFile;
  const bool opened = note_if_failed(host, platform::open_file(file->path, kind, &native),
                                     {create ? "create " : "open ", file->path});
  file->native = native;
  const bool claimed =
      opened && (!file->writable || claim_for_writing(host, native, file->identity));
  if (claimed && host->files.size() < static_cast<size_t>(INT32_MAX) &&
      attach_to_cache(host, file.get())) {
    if (!file->writable) map_for_reading(host, file.get());
    host->files.push_back(std::move(file));  // into the room reserved
    ++host->open_file_count;
    return static_cast<int32_t>(host->files.size());
  }
  if (file->cached != nullptr) host->cache.detach(file->cached);
  if (opened) platform::close_file(native);
  give_back_window(host, std::move(file->buffer));
  return -1;
}

int32_t file_open(int32_t* handle_out, const char* path, int32_t length, int32_t mode,
                  int32_t* /*inout_one*/) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_OPEN));
  int32_t handle = -1;
  platform::OpenKind kind;
  auto file = std::make_unique<OpenFile>();
  file->path = path_text(path, length);
  if (!file->path.empty()) file->identity = path_identity(file->path);
  // A handle of the host that has the file open already shows it every byte.
  const bool shared = !file->path.empty() && path_is_open(host, file->identity);
  if (!faulted && !file->path.empty() && open_kind_for(mode, &kind) &&
      (!shared || share_file(host, file->identity))) {
    const bool create = kind == platform::OpenKind::kCreateNew;
    file->writable = kind != platform::OpenKind::kRead;
    file->in_place = file->writable && !create;
    // What this handle writes no other handle of the host sees until one opens the file.
    file->defer_write_back = file->writable && !shared;
    file->buffer = take_window(host);
    host->files.reserve(host->files.size() + 1);
    const auto [noted, fresh] =
        create ? host->created.insert(file->identity) : std::pair(host->created.end(), false);
    handle = open_handle(host, std::move(file), kind);
    if (handle < 0 && fresh) host->created.erase(noted);
  }
  if (handle_out != nullptr) *handle_out = handle;
  const int32_t result = handle > 0 ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_OPEN, handle, mode, 0, 0, result);
  return result;
}

// Flushes and closes; a written file reaches stable storage first when the
// host is durable.  The handle is gone afterwards, even when this fails.
bool finish_file(ZuvHost* host, OpenFile* file) {
  bool ok = push_waiting_bytes(host, file);
  ok = write_back_dirty_blocks(host, file) && ok;
  if (ok && file->written && host->durable) {
    ok = !fails(begin_operation(host, ZUV_OP_SYNC)) && platform::sync_file(file->native);
  }
  unmap_for_reading(host, file);
  ok = platform::close_file(file->native) && ok;
  if (file->cached != nullptr) host->cache.detach(file->cached);
  give_back_window(host, std::move(file->buffer));
  return ok;
}

int32_t file_close(int32_t handle) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_CLOSE));
  OpenFile* file = file_at(host, handle);
  bool ok = file != nullptr;
  if (ok) {
    ok = finish_file(host, file);
    host->files[static_cast<size_t>(handle) - 1].reset();
    if (static_cast<uint32_t>(handle) == host->short_path_handle) forget_short_path(host);
    --host->open_file_count;
  }
  const int32_t result = ok && !faulted ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_CLOSE, handle, 0, 0, 0, result);
  return result;
}

// The full paths take the service's own arguments, so that the short paths
// hand over to them without moving any.
[[gnu::noinline]] int32_t read_in_full(int32_t handle, void** dest, int32_t count,
                                       int32_t* count_read) noexcept {
  ZuvHost* host = current_host();
  OpenFile* file = file_at(host, handle);
  const FaultAction fault = begin_operation(host, ZUV_OP_READ);
  int32_t moved = -1;
  if (file != nullptr && dest != nullptr && count >= 0 && fault != FaultAction::kFail) {
    const int32_t wanted = fault == FaultAction::kShort ? count / 2 : count;
    moved = window_read(host, file, static_cast<uint8_t*>(*dest), wanted);
  }
  if (count_read != nullptr) *count_read = moved;
  const int32_t result = moved >= 0 ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_READ, handle, count, moved, 0, result);
  return result;
}

// The copy that ends a short path, after everything else that it does: out
// of line, so that the path keeps nothing across the C library's memcpy and
// needs no stack frame of its own.
[[gnu::noinline]] int32_t copy_then_answer(void* to, const void* from, size_t count) noexcept {
  memcpy(to, from, count);
  return 0;
}

// The rest of an unwatched read that neither the window nor one cached block
// holds, counted already: a jump that the mapping or the cached blocks hold,
// or as read_in_full would do it after them.
[[gnu::noinline]] int32_t read_beyond_hand(ZuvHost* host, OpenFile* file, uint8_t* dest,
                                           int32_t count, int32_t* count_read) noexcept {
  const uint32_t wanted = static_cast<uint32_t>(count);
  const int32_t moved =
      jump_at_hand(host, file, dest, wanted) ? count : window_read_beyond(host, file, dest, wanted);
  if (count_read != nullptr) *count_read = moved;
  return moved >= 0 ? 0 : kFailed;
}

int32_t file_read(int32_t handle, void** dest, int32_t count, int32_t* count_read) noexcept {
  ZuvHost* host = current_host();
  OpenFile* file = file_for_short_path(host, handle);
  if (file != nullptr && dest != nullptr && count > 0) [[likely]] {
    uint8_t* to = static_cast<uint8_t*>(*dest);
    const uint32_t wanted = static_cast<uint32_t>(count);
    // Answered first, so that nothing of it waits across the copy; a read
    // that goes on beyond the hand answers again.
    answer_short(host, ZUV_OP_READ, count_read, count);
    if (const uint8_t* from = place_at_hand(host->cache, file, wanted)) {
      return copy_then_answer(to, from, wanted);
    }
    if (file->mapping.bytes != nullptr && read_from_mapping(host, file, to, wanted)) return 0;
    return read_beyond_hand(host, file, to, count, count_read);
  }
  return read_in_full(handle, dest, count, count_read);
}

[[gnu::noinline]] int32_t write_in_full(int32_t handle, const void* src, int32_t count,
                                        int32_t* count_written) noexcept {
  ZuvHost* host = current_host();
  OpenFile* file = file_at(host, handle);
  const FaultAction fault = begin_operation(host, ZUV_OP_WRITE);
  int32_t moved = 0;
  bool ok = file != nullptr && file->writable && count >= 0 && fault != FaultAction::kFail &&
            (src != nullptr || count == 0);
  if (ok && count == 0) {
    ok = window_truncate(host, file);
  } else if (ok) {
    const int32_t wanted = fault == FaultAction::kShort ? count / 2 : count;
    ok = window_write(host, file, static_cast<const uint8_t*>(src), static_cast<uint32_t>(wanted));
    if (ok) moved = wanted;
  }
  if (ok) file->written = true;
  if (count_written != nullptr) *count_written = moved;
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_WRITE, handle, count, moved, 0, result);
  return result;
}

// The end of the short path of a write into a cached block: counted,
// answered, and the bytes copied to their place last.
int32_t answer_write_then_copy(ZuvHost* host, OpenFile* file, uint8_t* place, const void* src,
                               int32_t count, int32_t* count_written) noexcept {
  file->written = true;
  answer_short(host, ZUV_OP_WRITE, count_written, count);
  return copy_then_answer(place, src, static_cast<size_t>(count));
}

// The short path of a write inside a cached block that the cache's table
// finds.  Out of line: the probe of the table needs registers that the
// write after a read (write_into_cache) does without.
[[gnu::noinline]] int32_t write_into_found_block(ZuvHost* host, OpenFile* file, int32_t handle,
                                                 const void* src, int32_t count,
                                                 int32_t* count_written) noexcept {
  uint8_t* place = place_in_cached_block(host->cache, file, static_cast<uint32_t>(count));
  if (place == nullptr) return write_in_full(handle, src, count, count_written);
  return answer_write_then_copy(host, file, place, src, count, count_written);
}

// The short path of a write inside one cached block, most often the one
// that the handle's last read came from.
int32_t write_into_cache(ZuvHost* host, OpenFile* file, int32_t handle, const void* src,
                         int32_t count, int32_t* count_written) noexcept {
  if (src == nullptr || count <= 0) return write_in_full(handle, src, count, count_written);
  uint8_t* place = place_in_last_block(host->cache, file, static_cast<uint32_t>(count));
  if (place == nullptr)
    return write_into_found_block(host, file, handle, src, count, count_written);
  return answer_write_then_copy(host, file, place, src, count, count_written);
}

// The short path of a write that the window has room for (an append).
[[gnu::noinline]] int32_t write_to_window(ZuvHost* host, OpenFile* file, const void* src,
                                          int32_t count, int32_t* count_written) noexcept {
  write_into_window(file, static_cast<const uint8_t*>(src), static_cast<uint32_t>(count));
  file->written = true;
  return answer_short(host, ZUV_OP_WRITE, count_written, count);
}

int32_t file_write(int32_t handle, const void* src, int32_t count,
                   int32_t* count_written) noexcept {
  ZuvHost* host = current_host();
  OpenFile* file = file_for_short_path(host, handle);
  if (file != nullptr) [[likely]] {
    // A handle that defers its write-back is writable.
    if (may_write_into_cache(file)) {
      return write_into_cache(host, file, handle, src, count, count_written);
    }
    if (file->writable && src != nullptr && count > 0 &&
        static_cast<uint32_t>(count) <= kFileBufferSize - file->pos) {
      return write_to_window(host, file, src, count, count_written);
    }
  }
  return write_in_full(handle, src, count, count_written);
}

[[gnu::noinline]] int32_t seek_in_full(int32_t handle, const int64_t* offset, int32_t whence,
                                       int64_t* position) noexcept {
  ZuvHost* host = current_host();
  OpenFile* file = file_at(host, handle);
  const bool faulted = fails(begin_operation(host, ZUV_OP_SEEK));
  const int64_t asked = offset != nullptr ? *offset : 0;
  bool ok = file != nullptr && offset != nullptr && !faulted;
  int64_t base = 0;
  if (ok && whence == HOST_SEEK_END) {
    ok = window_file_size(file, &base);
  } else if (ok && whence == 1) {  // from the current position, for completeness
    base = file->position();
  } else if (ok && whence != HOST_SEEK_START) {
    ok = false;
  }
  const int64_t target = base + asked;
  ok = ok && target >= 0 && window_move_to(host, file, target);
  if (position != nullptr) *position = ok ? target : -1;
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_SEEK, handle, whence, 0, asked, result);
  return result;
}

// The seek of a random access: from the start, with nothing to push.
int32_t file_seek(int32_t handle, const int64_t* offset, int32_t whence,
                  int64_t* position) noexcept {
  ZuvHost* host = current_host();
  OpenFile* file = file_for_short_path(host, handle);
  if (file != nullptr && offset != nullptr && whence == HOST_SEEK_START) [[likely]] {
    const int64_t target = *offset;
    if (target >= 0 && move_without_push(file, target)) [[likely]] {
      ++host->operation_counts[ZUV_OP_SEEK];
      if (position != nullptr) *position = target;
      return 0;
    }
  }
  return seek_in_full(handle, offset, whence, position);
}

[[gnu::noinline]] int32_t commit_in_full(int32_t handle) noexcept {
  ZuvHost* host = current_host();
  OpenFile* file = file_at(host, handle);
  const bool faulted = fails(begin_operation(host, ZUV_OP_COMMIT));
  const bool ok = file != nullptr && !faulted && window_commit(host, file);
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_COMMIT, handle, 0, 0, 0, result);
  return result;
}

// The commit of a handle that defers its write-back has nothing to do.
int32_t file_commit(int32_t handle) noexcept {
  ZuvHost* host = current_host();
  OpenFile* file = file_for_short_path(host, handle);
  if (file != nullptr && file->defer_write_back && !file->write_back_failed) [[likely]] {
    ++host->operation_counts[ZUV_OP_COMMIT];
    return 0;
  }
  return commit_in_full(handle);
}

}  // namespace

// Compares identities as text, so a file open under a second name is missed here and caught later
// by attach_to_cache.
bool path_is_open(ZuvHost* host, const std::string& identity) {
  for (const auto& file : host->files) {
    if (file != nullptr && file->identity == identity) return true;
  }
  return false;
}

void close_all_files(ZuvHost* host) {
  for (auto& file : host->files) {
    if (file == nullptr) continue;
    finish_file(host, file.get());
    file.reset();
  }
  host->open_file_count = 0;
  forget_short_path(host);
}

void install_file_services(void** files) {
  put_service<HostFileOpenFn, &file_open>(files, HOST_SLOT_FILE_OPEN,
                                          [](int32_t* handle_out, auto...) {
                                            if (handle_out != nullptr) *handle_out = -1;
                                            return kFailed;
                                          });
  put_service<HostFileCloseFn, &file_close>(files, HOST_SLOT_FILE_CLOSE, Answer<kFailed>());
  // The services of random access throw nothing (whatever they need is
  // allocated at the open), so that their short paths stay what they are.
  put_service<HostFileReadFn, &file_read>(files, HOST_SLOT_FILE_READ);
  put_service<HostFileWriteFn, &file_write>(files, HOST_SLOT_FILE_WRITE);
  put_service<HostFileSeekFn, &file_seek>(files, HOST_SLOT_FILE_SEEK);
  put_service<HostFileCommitFn, &file_commit>(files, HOST_SLOT_FILE_COMMIT);
}

}  // namespace zuvhost

extern "C" int zuvhost_push_waiting_bytes(ZuvHost* host, const char* path) {
  if (host == nullptr || path == nullptr || *path == 0) return 1;
  return zuvhost::answer_or(
      1, [&] { return zuvhost::share_file(host, zuvhost::path_identity(path)) ? 0 : 1; });
}

extern "C" void zuvhost_set_block_cache(ZuvHost* host, int64_t bytes) {
  for (const auto& file : host->files) {
    if (file == nullptr) continue;
    zuvhost::write_back_dirty_blocks(host, file.get());
    // The cache's blocks move: a slot that holds the same block again holds
    // it elsewhere.
    file->last_slot = zuvhost::kNoSlot;
  }
  host->cache.set_bound(bytes);
}

extern "C" int64_t zuvhost_block_cache_bound(ZuvHost* host) {
  return host->cache.bound();
}

extern "C" int64_t zuvhost_block_cache_held(ZuvHost* host) {
  return host->cache.held_bytes();
}

extern "C" void zuvhost_set_read_mapping(ZuvHost* host, int64_t bytes) {
  host->mapping_bound = bytes > 0 ? bytes : 0;
}

extern "C" int64_t zuvhost_read_mapping_bound(ZuvHost* host) {
  return host->mapping_bound;
}

extern "C" int64_t zuvhost_read_mapping_held(ZuvHost* host) {
  return host->mapped_bytes;
}
