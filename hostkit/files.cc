// File handles: open, close, read, write, seek and commit over the platform
// layer, each handle with its own 256 KiB window of the file.  The hot path
// (a small read or write inside the window) is a bounds check, two
// predictable branches (faults, log) and a memcpy.  Waiting bytes reach the
// OS before any refill, truncation, far seek, commit or close.
#include <string.h>

#include <algorithm>

#include "hostkit/host_state.h"
#include "hostkit/writers.h"

namespace zuvhost {
namespace {

constexpr int32_t kFailed = 1;

int64_t align_down(int64_t offset) {
  return offset - offset % kReadAlignment;
}

bool push_dirty(OpenFile* file) {
  if (!file->dirty()) return true;
  if (!platform::write_at(file->native, file->window_start + file->dirty_lo,
                          file->buffer.get() + file->dirty_lo, file->dirty_hi - file->dirty_lo)) {
    return false;
  }
  file->dirty_lo = file->dirty_hi = 0;
  return true;
}

// An empty window at `position`, after the waiting bytes went out.
bool restart_window_at(OpenFile* file, int64_t position) {
  if (!push_dirty(file)) return false;
  file->window_start = position;
  file->valid = 0;
  file->pos = 0;
  return true;
}

// The aligned blocks that hold [at, at + wanted), within the buffer.
uint32_t covering_blocks(int64_t at, uint32_t wanted) {
  const int64_t start = align_down(at);
  const int64_t end = align_down(at + wanted + kReadAlignment - 1);
  return static_cast<uint32_t>(std::min<int64_t>(end - start, kFileBufferSize));
}

// Where the next refill reads from, for a read of `wanted` bytes at `at`:
// forward runs and backward runs grow the read-ahead; a jump elsewhere reads
// only the blocks that hold the request, since a random read that pulled in
// more would pay for bytes it never uses.
int64_t refill_start_for(OpenFile* file, int64_t at, uint32_t wanted) {
  const bool forward = at == file->refill_end;
  const bool backward = file->refill_start >= 0 && at < file->refill_start &&
                        at >= file->refill_start - static_cast<int64_t>(kFileBufferSize);
  if (!forward && !backward) {
    file->readahead = covering_blocks(at, wanted);
    return align_down(at);
  }
  file->readahead = std::min(file->readahead * 2, kFileBufferSize);
  if (forward) return at;
  int64_t start = std::max<int64_t>(0, file->refill_start - file->readahead);
  return start <= at ? start : align_down(at);
}

// REQUIRES: the window is used up (pos == valid).
bool refill(OpenFile* file, uint32_t wanted) {
  if (!push_dirty(file)) return false;
  const int64_t at = file->position();
  const int64_t start = refill_start_for(file, at, wanted);
  const int64_t got = platform::read_at(file->native, start, file->buffer.get(), file->readahead);
  if (got < 0) return false;
  file->refill_start = start;
  file->refill_end = start + got;
  if (at - start > got) {  // beyond the end of the file: nothing to hold
    file->window_start = at;
    file->valid = 0;
    file->pos = 0;
  } else {
    file->window_start = start;
    file->valid = static_cast<uint32_t>(got);
    file->pos = static_cast<uint32_t>(at - start);
  }
  return true;
}

// Bytes moved (fewer only at the end of the file), or -1.
int32_t read_bytes(OpenFile* file, uint8_t* dest, int32_t count) {
  const uint32_t wanted = static_cast<uint32_t>(count);
  if (wanted == 0) return 0;  // the destination of a zero-count read may be null
  if (wanted <= file->valid - file->pos) [[likely]] {
    memcpy(dest, file->buffer.get() + file->pos, wanted);
    file->pos += wanted;
    return count;
  }
  uint32_t done = 0;
  while (done < wanted) {
    if (file->pos == file->valid) {
      if (!refill(file, wanted - done)) return -1;
      if (file->pos == file->valid) break;  // end of file
    }
    const uint32_t n = std::min(wanted - done, file->valid - file->pos);
    memcpy(dest + done, file->buffer.get() + file->pos, n);
    file->pos += n;
    done += n;
  }
  return static_cast<int32_t>(done);
}

void mark_dirty(OpenFile* file, uint32_t from, uint32_t to) {
  if (file->dirty()) {
    file->dirty_lo = std::min(file->dirty_lo, from);
    file->dirty_hi = std::max(file->dirty_hi, to);
  } else {
    file->dirty_lo = from;
    file->dirty_hi = to;
  }
}

bool write_bytes(OpenFile* file, const uint8_t* src, uint32_t count) {
  while (count > 0) {
    if (file->pos == kFileBufferSize && !restart_window_at(file, file->position())) return false;
    const uint32_t n = std::min(count, kFileBufferSize - file->pos);
    memcpy(file->buffer.get() + file->pos, src, n);
    mark_dirty(file, file->pos, file->pos + n);
    file->pos += n;
    file->valid = std::max(file->valid, file->pos);
    src += n;
    count -= n;
  }
  return true;
}

// A zero-length write cuts the file at the current position.
bool truncate_here(OpenFile* file) {
  if (!push_dirty(file)) return false;
  if (!platform::truncate_file(file->native, file->position())) return false;
  file->valid = file->pos;
  file->refill_end = std::min(file->refill_end, file->position());
  return true;
}

bool logical_size(OpenFile* file, int64_t* size) {
  const int64_t on_disk = platform::file_size(file->native);
  if (on_disk < 0) return false;
  // An empty window may stand beyond the end (after a far seek): it adds nothing.
  const int64_t held = file->valid > 0 ? file->window_start + file->valid : 0;
  *size = std::max(on_disk, held);
  return true;
}

bool move_to(OpenFile* file, int64_t target) {
  if (target >= file->window_start && target <= file->window_start + file->valid) {
    file->pos = static_cast<uint32_t>(target - file->window_start);
    return true;
  }
  return restart_window_at(file, target);
}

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

int32_t add_file(ZuvHost* host, std::unique_ptr<OpenFile> file) {
  if (host->files.size() >= static_cast<size_t>(INT32_MAX)) return -1;
  host->files.push_back(std::move(file));
  ++host->open_file_count;
  return static_cast<int32_t>(host->files.size());
}

int32_t file_open(int32_t* handle_out, const char* path, int32_t length, int32_t mode,
                  int32_t* /*inout_one*/) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_OPEN));
  int32_t handle = -1;
  platform::OpenKind kind;
  const std::string text = path_text(path, length);
  platform::NativeFile native = platform::kNoFile;
  if (!faulted && !text.empty() && open_kind_for(mode, &kind) &&
      platform::open_file(text, kind, &native)) {
    auto file = std::make_unique<OpenFile>();
    file->native = native;
    file->path = text;
    file->identity = path_identity(text);
    file->writable = kind != platform::OpenKind::kRead;
    file->buffer.reset(new uint8_t[kFileBufferSize]);
    const bool claimed =
        !file->writable ||
        claim_for_writing(host, native, text, kind == platform::OpenKind::kCreateNew);
    handle = claimed ? add_file(host, std::move(file)) : -1;
    if (handle < 0) platform::close_file(native);
  }
  if (handle_out != nullptr) *handle_out = handle;
  const int32_t result = handle > 0 ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_OPEN, handle, mode, 0, 0, result);
  return result;
}

// Flushes and closes; a written file reaches stable storage first when the
// host is durable.  The handle is gone afterwards, even when this fails.
bool finish_file(ZuvHost* host, OpenFile* file) {
  bool ok = push_dirty(file);
  if (ok && file->written && host->durable) ok = platform::sync_file(file->native);
  ok = platform::close_file(file->native) && ok;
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
    --host->open_file_count;
  }
  const int32_t result = ok && !faulted ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_CLOSE, handle, 0, 0, 0, result);
  return result;
}

int32_t file_read(int32_t handle, void** dest, int32_t count, int32_t* count_read) {
  ZuvHost* host = current_host();
  const FaultAction fault = begin_operation(host, ZUV_OP_READ);
  OpenFile* file = file_at(host, handle);
  int32_t moved = -1;
  if (file != nullptr && dest != nullptr && count >= 0 && fault != FaultAction::kFail) {
    const int32_t wanted = fault == FaultAction::kShort ? count / 2 : count;
    moved = read_bytes(file, static_cast<uint8_t*>(*dest), wanted);
  }
  if (count_read != nullptr) *count_read = moved;
  const int32_t result = moved >= 0 ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_READ, handle, count, moved, 0, result);
  return result;
}

int32_t file_write(int32_t handle, const void* src, int32_t count, int32_t* count_written) {
  ZuvHost* host = current_host();
  const FaultAction fault = begin_operation(host, ZUV_OP_WRITE);
  OpenFile* file = file_at(host, handle);
  int32_t moved = 0;
  bool ok = file != nullptr && file->writable && count >= 0 && fault != FaultAction::kFail &&
            (src != nullptr || count == 0);
  if (ok && count == 0) {
    ok = truncate_here(file);
  } else if (ok) {
    const int32_t wanted = fault == FaultAction::kShort ? count / 2 : count;
    ok = write_bytes(file, static_cast<const uint8_t*>(src), static_cast<uint32_t>(wanted));
    if (ok) moved = wanted;
  }
  if (ok) file->written = true;
  if (count_written != nullptr) *count_written = moved;
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_WRITE, handle, count, moved, 0, result);
  return result;
}

int32_t file_seek(int32_t handle, const int64_t* offset, int32_t whence, int64_t* position) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_SEEK));
  OpenFile* file = file_at(host, handle);
  const int64_t asked = offset != nullptr ? *offset : 0;
  bool ok = file != nullptr && offset != nullptr && !faulted;
  int64_t base = 0;
  if (ok && whence == HOST_SEEK_END) {
    ok = logical_size(file, &base);
  } else if (ok && whence == 1) {  // from the current position, for completeness
    base = file->position();
  } else if (ok && whence != HOST_SEEK_START) {
    ok = false;
  }
  const int64_t target = base + asked;
  ok = ok && target >= 0 && move_to(file, target);
  if (position != nullptr) *position = ok ? target : -1;
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_SEEK, handle, whence, 0, asked, result);
  return result;
}

int32_t file_commit(int32_t handle) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_COMMIT));
  OpenFile* file = file_at(host, handle);
  const bool ok = file != nullptr && !faulted && push_dirty(file);
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_FILE_COMMIT, handle, 0, 0, 0, result);
  return result;
}

}  // namespace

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
}

void install_file_services(void** files) {
  put_service<HostFileOpenFn>(files, HOST_SLOT_FILE_OPEN, &file_open);
  put_service<HostFileCloseFn>(files, HOST_SLOT_FILE_CLOSE, &file_close);
  put_service<HostFileReadFn>(files, HOST_SLOT_FILE_READ, &file_read);
  put_service<HostFileWriteFn>(files, HOST_SLOT_FILE_WRITE, &file_write);
  put_service<HostFileSeekFn>(files, HOST_SLOT_FILE_SEEK, &file_seek);
  put_service<HostFileCommitFn>(files, HOST_SLOT_FILE_COMMIT, &file_commit);
}

}  // namespace zuvhost
