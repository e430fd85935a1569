// The window of a file handle: the host kit's own 256 KiB buffer of the
// file, through which every read and write of the handle goes.  Writes wait
// in the window until it moves, refills, cuts the file or closes; a commit
// pushes them on unless the handle defers its write-back, which it does
// while no other handle of the host has its file open (the OS sees the
// bytes no later than close, and every other handle of the host before it
// opens the file, renames it or deletes it).  Pushed bytes of a deferring
// handle that fit in the host's block cache wait there as dirty blocks
// (block_cache.h); the others go to the OS.  A deferring handle's write
// inside one cached block, with nothing waiting in its window, goes into the
// block at once, as its push would.  Jumps are served from the block cache
// when it holds their blocks.
#ifndef ZUVIO602_HOSTKIT_FILE_WINDOW_H
#define ZUVIO602_HOSTKIT_FILE_WINDOW_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "hostkit/host_state.h"

namespace zuvhost {

// A page-aligned window, from the host's spares when it has one; throws
// std::bad_alloc without memory for it.
WindowBuffer take_window(ZuvHost* host);
// Keeps the window of a closed handle for the next open.  Throws nothing.
void give_back_window(ZuvHost* host, WindowBuffer window);

// A read that neither the window nor the cached blocks hold (see window_read).
int32_t window_read_beyond(ZuvHost* host, OpenFile* file, uint8_t* dest, uint32_t wanted);

// The C library's memcpy, out of line: for a copy that it knows to be at
// most a block long the compiler would put in string instructions, several
// times slower than the C library's copy of the engine's 512 bytes.
[[gnu::noinline]] inline void copy_by_memcpy(uint8_t* to, const uint8_t* from, size_t count) {
  memcpy(to, from, count);
}

// Whether a read at `at`, the handle's position, is a jump that cached
// blocks may serve: its window is used up and holds nothing waiting, and the
// read continues no run (runs go around the cache).
inline bool jump_may_use_cache(const OpenFile* file, int64_t at) {
  return file->cached != nullptr && file->pos == file->valid && !file->dirty() &&
         !file->continues_a_run(at);
}

// The place in one cached block of the bytes of a jump (the engine's 512
// bytes of a random read), with the handle's state as after their read: the
// window stands empty after them.  The caller copies them from there at
// once.  Null, with nothing changed, when they do not lie in one cached
// block or the read may not use the cache.
[[gnu::always_inline]] inline const uint8_t* jump_in_one_block(BlockCache& cache, OpenFile* file,
                                                               uint32_t wanted) {
  const int64_t at = file->position();
  if (!jump_may_use_cache(file, at)) return nullptr;
  const uint64_t block = static_cast<uint64_t>(at) / kBlockSize;
  const uint32_t offset = static_cast<uint32_t>(static_cast<uint64_t>(at) % kBlockSize);
  if (wanted > kBlockSize - offset) return nullptr;
  const uint32_t slot = cache.find(file->cached, static_cast<int64_t>(block));
  if (slot == kNoSlot) return nullptr;
  file->last_slot = slot;
  file->last_block = cache.bytes(slot);
  file->after_jump_read(at, wanted);
  return file->last_block + offset;
}

// The same for a jump that goes on beyond its first block: copied when the
// blocks are all cached.  False, with nothing changed, otherwise, and for a
// jump within one block.
bool jump_across_blocks(BlockCache& cache, OpenFile* file, uint8_t* dest, uint32_t wanted);

// The read of a jump whose blocks are all cached, by a handle whose window
// is used up and holds nothing waiting: the bytes go from the blocks
// straight to the destination, without a system call, and the window stands
// empty after them.  False otherwise, with nothing changed.
inline bool read_from_cached_blocks(BlockCache& cache, OpenFile* file, uint8_t* dest,
                                    uint32_t wanted) {
  if (const uint8_t* from = jump_in_one_block(cache, file, wanted)) {
    copy_by_memcpy(dest, from, wanted);
    return true;
  }
  return jump_across_blocks(cache, file, dest, wanted);
}

// After a copy from a mapping that the file no longer backs: the mapping is
// dropped, and the handle stands at `at` again, where the read began.
void abandon_mapped_jump(ZuvHost* host, OpenFile* file, int64_t at);

// A reading handle's jump that lies within the part of the file it maps:
// copied from the mapping, without a system call or a block of the cache,
// and the window stands empty after it.  The handle's state is set first,
// as after the read, so that nothing of it waits across the copy.  False,
// with nothing changed, when the read lies beyond or is no jump: runs go on
// through the window, a read that begins in it included, since its reads of
// many pages cost less than faulting the mapping's pages in one by one.
// False too when the file no longer backs the mapping (another process cut
// it): the mapping is dropped then, and this read and the later ones go to
// the OS, which says what the file holds now.
inline bool read_from_mapping(ZuvHost* host, OpenFile* file, uint8_t* dest, uint32_t wanted) {
  const int64_t at = file->position();
  if (wanted > file->mapped_bytes - at || file->pos != file->valid || file->continues_a_run(at)) {
    return false;
  }
  file->after_jump_read(at, wanted);
  memcpy(dest, file->mapping.bytes + at, wanted);
  if (platform::mapping_lost(file->mapping)) [[unlikely]] {
    abandon_mapped_jump(host, file, at);
    return false;
  }
  return true;
}
// The file of a reading handle just opened, mapped when the host's bound
// for mappings still has room for it whole.
void map_for_reading(ZuvHost* host, OpenFile* file);
void unmap_for_reading(ZuvHost* host, OpenFile* file);

// Where a read lies whole in the window, which moves on past it; null,
// with nothing changed, otherwise.  The caller copies the bytes at once.
inline const uint8_t* place_in_window(OpenFile* file, uint32_t wanted) {
  if (wanted > file->valid - file->pos) return nullptr;
  const uint8_t* from = file->buffer.get() + file->pos;
  file->pos += wanted;
  return from;
}

// Where a read lies whole in memory at hand: in the window, or for a jump
// of a handle that maps nothing, in one cached block.  The handle's state is
// as after the read; the caller copies the bytes from there at once.  Null,
// with nothing changed, otherwise.
[[gnu::always_inline]] inline const uint8_t* place_at_hand(BlockCache& cache, OpenFile* file,
                                                           uint32_t wanted) {
  if (const uint8_t* from = place_in_window(file, wanted)) [[likely]]
    return from;
  // A mapped handle's jumps come from its mapping, which holds what the
  // cache would.
  if (file->mapping.bytes != nullptr) return nullptr;
  return jump_in_one_block(cache, file, wanted);
}

// A jump that the mapping holds, or one that goes on across cached blocks:
// read as above.
inline bool jump_at_hand(ZuvHost* host, OpenFile* file, uint8_t* dest, uint32_t wanted) {
  if (file->mapping.bytes != nullptr) return read_from_mapping(host, file, dest, wanted);
  return jump_across_blocks(host->cache, file, dest, wanted);
}

// A read that the window holds whole, or a jump that the mapping or the
// cached blocks hold, without a system call.  False, with nothing changed
// (as above), otherwise.
inline bool read_at_hand(ZuvHost* host, OpenFile* file, uint8_t* dest, uint32_t wanted) {
  if (const uint8_t* from = place_at_hand(host->cache, file, wanted)) {
    memcpy(dest, from, wanted);
    return true;
  }
  return jump_at_hand(host, file, dest, wanted);
}

// Bytes moved (fewer only at the end of the file), or -1.  The hot paths, a
// read inside the window, of the mapping and of cached blocks, are inline.
inline int32_t window_read(ZuvHost* host, OpenFile* file, uint8_t* dest, int32_t count) {
  const uint32_t wanted = static_cast<uint32_t>(count);
  if (wanted == 0) return 0;  // the destination of a zero-count read may be null
  if (read_at_hand(host, file, dest, wanted)) return count;
  return window_read_beyond(host, file, dest, wanted);
}

// Whether a write of the handle may go straight into a cached block: it
// defers its write-back, and its window is used up and holds nothing
// waiting (the rewrite of an observation after its read).
inline bool may_write_into_cache(const OpenFile* file) {
  return !file->dirty() && file->pos == file->valid && file->defer_write_back &&
         file->cached != nullptr;
}
// Whether a write of `count` bytes at `at` lies inside one block.
inline bool inside_one_block(uint64_t at, uint32_t count) {
  return count > 0 && (at + count - 1) / kBlockSize == at / kBlockSize;
}
// The place of the bytes of a write of `count` bytes at `at`, the handle's
// position, inside the cached block in `slot`, whose bytes are `bytes`, when
// may_write_into_cache(): the block becomes dirty as the push of the bytes
// from the window would make it (a write inside one block joins no stretch
// and crosses no page), and the window stands empty after them; the caller
// copies the bytes there at once.
inline uint8_t* place_in_block(BlockCache& cache, OpenFile* file, uint32_t slot, uint8_t* bytes,
                               uint64_t at, uint32_t count) {
  file->cached->owner = file;
  cache.make_dirty(slot);
  file->empty_window_at(static_cast<int64_t>(at + count));
  return bytes + at % kBlockSize;
}
// The place, as above, of a write inside the cached block that the handle's
// last read came from (the rewrite of what a read just took); null, with
// nothing changed, when the write lies elsewhere.
inline uint8_t* place_in_last_block(BlockCache& cache, OpenFile* file, uint32_t count) {
  const uint64_t at = static_cast<uint64_t>(file->position());
  const auto block = static_cast<int64_t>(at / kBlockSize);
  if (!inside_one_block(at, count) || !cache.holds(file->last_slot, file->cached, block)) {
    return nullptr;
  }
  return place_in_block(cache, file, file->last_slot, file->last_block, at, count);
}
// The same for a write inside any cached block, found in the cache's table.
uint8_t* place_in_cached_block(BlockCache& cache, OpenFile* file, uint32_t count);
// A write of `count` bytes at `at` that crosses the end of a page: its start
// is a cut of the write-back (write_back_cut_at).  A write longer than the
// window is split by the window anyway.
void note_crossing(OpenFile* file, int64_t at, uint32_t count);
// A write that the window has room for: its bytes wait there.
// REQUIRES: 0 < count <= kFileBufferSize - file->pos.
inline void write_into_window(OpenFile* file, const uint8_t* src, uint32_t count) {
  if (file->in_place) note_crossing(file, file->position(), count);
  memcpy(file->buffer.get() + file->pos, src, count);
  file->mark_dirty(file->pos, file->pos + count);
  file->pos += count;
  file->valid = std::max(file->valid, file->pos);
}
bool window_write(ZuvHost* host, OpenFile* file, const uint8_t* src, uint32_t count);
// Cuts the file at the handle's position.
bool window_truncate(ZuvHost* host, OpenFile* file);
// The file's size as the handle sees it, its waiting bytes included.
bool window_file_size(OpenFile* file, int64_t* size);
// An empty window at `target`, after the waiting bytes went out.
bool restart_window(ZuvHost* host, OpenFile* file, int64_t target);
// A move that pushes nothing: within the window, or anywhere while nothing
// waits in it (a random read's seek).  False, with nothing changed, otherwise.
// REQUIRES: target >= 0.
inline bool move_without_push(OpenFile* file, int64_t target) {
  const uint64_t into = static_cast<uint64_t>(target - file->window_start);
  if (into <= file->valid) {
    file->pos = static_cast<uint32_t>(into);
    return true;
  }
  if (file->dirty()) return false;
  file->empty_window_at(target);
  return true;
}
inline bool window_move_to(ZuvHost* host, OpenFile* file, int64_t target) {
  return move_without_push(file, target) || restart_window(host, file, target);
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
