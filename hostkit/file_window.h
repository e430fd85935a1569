// The window of a file handle: the host kit's own 256 KiB buffer of the
// file, through which every read and write of the handle goes.  Writes wait
// in the window until it moves, refills, cuts the file or closes; a commit
// pushes them on unless the handle defers its write-back, which it does
// while no other handle of the host has its file open (the OS sees the
// bytes no later than close, and every other handle of the host before it
// opens the file, renames it or deletes it).  Pushed bytes of a deferring
// handle that fit in the host's block cache wait there as dirty blocks
// (block_cache.h); the others go to the OS.  Jumps are served from the
// block cache when it holds their blocks.
#ifndef ZUVIO602_HOSTKIT_FILE_WINDOW_H
#define ZUVIO602_HOSTKIT_FILE_WINDOW_H

#include <stdint.h>

#include <string>

#include "hostkit/host_state.h"

namespace zuvhost {

// A page-aligned window, from the host's spares when it has one.
WindowBuffer take_window(ZuvHost* host);
// Keeps the window of a closed handle for the next open.
void give_back_window(ZuvHost* host, WindowBuffer window);

// Bytes moved (fewer only at the end of the file), or -1.
int32_t window_read(ZuvHost* host, OpenFile* file, uint8_t* dest, int32_t count);
bool window_write(ZuvHost* host, OpenFile* file, const uint8_t* src, uint32_t count);
// Cuts the file at the handle's position.
bool window_truncate(ZuvHost* host, OpenFile* file);
// The file's size as the handle sees it, its waiting bytes included.
bool window_file_size(OpenFile* file, int64_t* size);
// An empty window at `target`, after the waiting bytes went out.
bool restart_window(ZuvHost* host, OpenFile* file, int64_t target);
inline bool window_move_to(ZuvHost* host, OpenFile* file, int64_t target) {
  if (target >= file->window_start && target <= file->window_start + file->valid) {
    file->pos = static_cast<uint32_t>(target - file->window_start);
    return true;
  }
  return restart_window(host, file, target);
}
// The handle's waiting bytes out of the window: to the OS, or for a handle
// that defers, into the host's block cache as dirty blocks.
// REQUIRES: the window is dirty.
bool push_dirty_window(ZuvHost* host, OpenFile* file);
inline bool push_waiting_bytes(ZuvHost* host, OpenFile* file) {
  return !file->dirty() || push_dirty_window(host, file);
}
// The dirty blocks of the handle to the OS.  False when one failed, now or
// at an eviction since the handle opened.
bool write_back_dirty_blocks(ZuvHost* host, OpenFile* file);
// A commit: pushes the waiting bytes unless the handle defers them; fails
// after a write-back of the handle's bytes failed.
inline bool window_commit(ZuvHost* host, OpenFile* file) {
  if (file->write_back_failed) [[unlikely]]
    return false;
  return file->defer_write_back || push_waiting_bytes(host, file);
}

// Before another handle opens the file, or the file is renamed or deleted:
// every handle of the file pushes its waiting bytes and, the file being
// shared from now on, defers no more.  False when a push failed.
bool share_file(ZuvHost* host, const std::string& identity);
// The file of a handle just opened, in the host's block cache.  When other
// handles of the host have that file open (under any name), they share it
// as above and its cached blocks are read anew.  False when a push failed.
bool attach_to_cache(ZuvHost* host, OpenFile* file);

}  // namespace zuvhost

#endif
