// The window of a file handle: reads served from it and refilled with
// read-ahead, writes gathered in it, waiting bytes pushed to the OS.  The hot
// path (a small read or write inside the window) is a bounds check and a
// memcpy.
#include "hostkit/file_window.h"

#include <string.h>

#include <algorithm>
#include <new>

namespace zuvhost {
namespace {

// A window starts on a page: the OS copies to and from page-aligned
// buffers several times faster than to one that straddles pages.
constexpr std::align_val_t kWindowAlignment{4096};
// Windows of closed handles kept for the next opens: their pages are
// already mapped.  Two cover a data set open beside a member file.
constexpr size_t kSpareWindows = 2;

int64_t align_down(int64_t offset) {
  return offset - offset % kReadAlignment;
}

// An empty window at `position`, after the waiting bytes went out.
bool restart_window_at(ZuvHost* host, OpenFile* file, int64_t position) {
  if (!push_waiting_bytes(host, file)) return false;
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
bool refill(ZuvHost* host, OpenFile* file, uint32_t wanted) {
  if (!push_waiting_bytes(host, file)) return false;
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

void mark_dirty(OpenFile* file, uint32_t from, uint32_t to) {
  if (file->dirty()) {
    file->dirty_lo = std::min(file->dirty_lo, from);
    file->dirty_hi = std::max(file->dirty_hi, to);
  } else {
    file->dirty_lo = from;
    file->dirty_hi = to;
  }
}

}  // namespace

void WindowDeleter::operator()(uint8_t* window) const {
  ::operator delete(window, kWindowAlignment);
}

WindowBuffer take_window(ZuvHost* host) {
  if (!host->spare_windows.empty()) {
    WindowBuffer window = std::move(host->spare_windows.back());
    host->spare_windows.pop_back();
    return window;
  }
  return WindowBuffer(static_cast<uint8_t*>(::operator new(kFileBufferSize, kWindowAlignment)));
}

void give_back_window(ZuvHost* host, WindowBuffer window) {
  if (window != nullptr && host->spare_windows.size() < kSpareWindows) {
    host->spare_windows.push_back(std::move(window));
  }
}

bool push_waiting_bytes(ZuvHost* host, OpenFile* file) {
  if (!file->dirty()) return true;
  const bool faulted = fails(begin_operation(host, ZUV_OP_WRITE_BACK));
  if (faulted ||
      !platform::write_at(file->native, file->window_start + file->dirty_lo,
                          file->buffer.get() + file->dirty_lo, file->dirty_hi - file->dirty_lo)) {
    return false;
  }
  file->dirty_lo = file->dirty_hi = 0;
  return true;
}

bool window_commit(ZuvHost* host, OpenFile* file) {
  return file->defer_write_back || push_waiting_bytes(host, file);
}

int32_t window_read(ZuvHost* host, OpenFile* file, uint8_t* dest, int32_t count) {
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
      if (!refill(host, file, wanted - done)) return -1;
      if (file->pos == file->valid) break;  // end of file
    }
    const uint32_t n = std::min(wanted - done, file->valid - file->pos);
    memcpy(dest + done, file->buffer.get() + file->pos, n);
    file->pos += n;
    done += n;
  }
  return static_cast<int32_t>(done);
}

bool window_write(ZuvHost* host, OpenFile* file, const uint8_t* src, uint32_t count) {
  while (count > 0) {
    if (file->pos == kFileBufferSize && !restart_window_at(host, file, file->position())) {
      return false;
    }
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

bool window_truncate(ZuvHost* host, OpenFile* file) {
  if (!push_waiting_bytes(host, file)) return false;
  if (!platform::truncate_file(file->native, file->position())) return false;
  file->valid = file->pos;
  file->refill_end = std::min(file->refill_end, file->position());
  return true;
}

bool window_file_size(OpenFile* file, int64_t* size) {
  const int64_t on_disk = platform::file_size(file->native);
  if (on_disk < 0) return false;
  // An empty window may stand beyond the end (after a far seek): it adds nothing.
  const int64_t held = file->valid > 0 ? file->window_start + file->valid : 0;
  *size = std::max(on_disk, held);
  return true;
}

bool window_move_to(ZuvHost* host, OpenFile* file, int64_t target) {
  if (target >= file->window_start && target <= file->window_start + file->valid) {
    file->pos = static_cast<uint32_t>(target - file->window_start);
    return true;
  }
  return restart_window_at(host, file, target);
}

bool share_file(ZuvHost* host, const std::string& identity) {
  bool ok = true;
  for (const auto& file : host->files) {
    if (file == nullptr || file->identity != identity) continue;
    file->defer_write_back = false;
    ok = push_waiting_bytes(host, file.get()) && ok;
  }
  return ok;
}

}  // namespace zuvhost
