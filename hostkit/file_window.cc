// The window of a file handle: reads served from it and refilled with
// read-ahead or from the block cache, writes gathered in it, waiting bytes
// pushed to the block cache or to the OS.  The hot path (a small read or
// write inside the window) is a bounds check and a memcpy.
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
// Waiting bytes that a deferring handle keeps in the cache at most in one
// push: the rewrite of an observation.  Longer runs (a window of appends or
// of rewrites in order) go straight to the OS and leave the cache to reads.
constexpr int64_t kLargestKeptWrite = 32 * 1024;

// Where the next refill reads from, for a read of `wanted` bytes at `at`:
// forward runs and backward runs grow the read-ahead; a jump elsewhere reads
// only the 512-byte blocks that hold the request, since a random read that
// pulled in more would pay for bytes it never uses (unless the block cache
// is to keep them: see reads_whole_blocks).  Runs go around the cache.
int64_t refill_start_for(OpenFile* file, int64_t at, uint32_t wanted, bool* jump) {
  *jump = !file->continues_a_run(at);
  if (*jump) {
    file->readahead = covering_blocks(at, wanted);
    return align_down(at);
  }
  file->readahead = std::min(file->readahead * 2, kFileBufferSize);
  if (at == file->refill_end) return at;
  int64_t start = std::max<int64_t>(0, file->refill_start - file->readahead);
  return start <= at ? start : align_down(at);
}

// The part of [from, to) that falls in block `block`.
struct Overlap {
  int64_t from;
  int64_t to;
};
Overlap overlap_with_block(int64_t block, int64_t from, int64_t to) {
  const int64_t block_start = block * kBlockSize;
  return {std::max(from, block_start), std::min(to, block_start + kBlockSize)};
}

// Bytes written to the OS also land in the cached blocks they cover, which
// stay as dirty as they were.
void copy_into_cached_blocks(BlockCache& cache, CachedFile* cached, int64_t offset,
                             const uint8_t* src, uint32_t count) {
  const int64_t end = offset + count;
  for (int64_t block = offset / kBlockSize; block * kBlockSize < end; ++block) {
    const uint32_t slot = cache.find(cached, block);
    if (slot == kNoSlot) continue;
    const Overlap part = overlap_with_block(block, offset, end);
    memcpy(cache.bytes(slot) + (part.from - block * kBlockSize), src + (part.from - offset),
           static_cast<size_t>(part.to - part.from));
  }
}

// The cuts of the waiting bytes [lo, hi): the file offsets where their
// crossing writes begin, ascending.
size_t crossings_of(const OpenFile* file, int64_t lo, int64_t hi, int64_t* cuts) {
  size_t count = 0;
  if (file->crossings == 0) return count;
  const int64_t first_page = file->window_start / kBlockSize;
  for (uint32_t i = 0; i < kWindowPages; ++i) {
    if (file->crossing_from[i] < 0) continue;
    const int64_t cut = (first_page + i) * kBlockSize + file->crossing_from[i];
    if (cut > lo && cut < hi) cuts[count++] = cut;
  }
  return count;
}

bool write_through(ZuvHost* host, OpenFile* file, int64_t offset, const uint8_t* src,
                   uint32_t count) {
  int64_t cuts[kWindowPages];
  const size_t cut_count = crossings_of(file, offset, offset + count, cuts);
  if (!write_back_cut_at(host, file->native, offset, src, count, cuts, cut_count)) return false;
  CachedFile* cached = file->cached;
  if (cached != nullptr) {
    cached->known_size = std::max(cached->known_size, offset + count);
    if (cached->blocks > 0) copy_into_cached_blocks(host->cache, cached, offset, src, count);
  }
  return true;
}

// Whether the window holds the block whole, within the file on disk.
bool window_holds_block(const OpenFile* file, int64_t block) {
  const int64_t start = block * kBlockSize;
  return start >= file->window_start && start + kBlockSize <= file->window_start + file->valid &&
         start + kBlockSize <= file->cached->known_size;
}

constexpr uint32_t kLargestKeptBlocks = kLargestKeptWrite / kBlockSize + 1;
static_assert(kLargestKeptBlocks <= kLongestStretch, "a kept push fits in one stretch");

// The slots of the blocks [first, first + count) in the cache, in `slots`:
// found there, or inserted from the window when it holds them whole.  False
// when a block is neither, or when the cache cannot hold them all at once (a
// cache of a few blocks: an insertion may evict a block found or inserted
// before it); the blocks inserted are forgotten again, since they hold bytes
// of the window that the OS does not have yet.
bool hold_blocks(ZuvHost* host, OpenFile* file, int64_t first, uint32_t count, uint32_t* slots) {
  BlockCache& cache = host->cache;
  CachedFile* cached = file->cached;
  bool missing = false;
  for (uint32_t i = 0; i < count; ++i) {
    slots[i] = cache.find(cached, first + i);
    if (slots[i] != kNoSlot) continue;
    if (!window_holds_block(file, first + i)) return false;
    missing = true;
  }
  if (!missing) return true;
  int64_t inserted[kLargestKeptBlocks];
  uint32_t inserted_count = 0;
  bool held = true;
  for (uint32_t i = 0; i < count && held; ++i) {
    if (slots[i] != kNoSlot) continue;
    const int64_t block = first + i;
    const uint32_t slot = cache.insert(host, cached, block);
    held = slot != kNoSlot;
    if (!held) continue;
    memcpy(cache.bytes(slot), file->buffer.get() + (block * kBlockSize - file->window_start),
           kBlockSize);
    inserted[inserted_count++] = block;
  }
  for (uint32_t i = 0; i < count && held; ++i) {
    slots[i] = cache.find(cached, first + i);
    held = slots[i] != kNoSlot;
  }
  if (held) return true;
  for (uint32_t i = 0; i < inserted_count; ++i) cache.discard(cached, inserted[i]);
  return false;
}

// The waiting bytes [lo, hi) of a handle that defers its write-back become
// dirty blocks of one stretch, all or none, so that they reach the OS in one
// write: merged into the blocks the cache holds, or whole blocks of the
// window.  False, with nothing changed, when the blocks cannot all be held
// or when the stretch would grow too long: the caller writes the bytes
// through, in one write as well, which costs less than writing back a long
// stretch before them.
bool keep_in_cache(ZuvHost* host, OpenFile* file, int64_t lo, int64_t hi) {
  BlockCache& cache = host->cache;
  const int64_t first = lo / kBlockSize;
  const uint32_t count = static_cast<uint32_t>((hi - 1) / kBlockSize - first + 1);
  uint32_t slots[kLargestKeptBlocks];
  // Insertions only ever shorten stretches (an eviction writes one back).
  if (!cache.may_join(file->cached, first, count) ||
      !hold_blocks(host, file, first, count, slots)) {
    return false;
  }
  const uint8_t* window = file->buffer.get();
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t block = first + i;
    const Overlap part = overlap_with_block(block, lo, hi);
    memcpy(cache.bytes(slots[i]) + (part.from - block * kBlockSize),
           window + (part.from - file->window_start), static_cast<size_t>(part.to - part.from));
  }
  int16_t crossing_from[kLargestKeptBlocks];
  const int64_t first_page = file->window_start / kBlockSize;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t page = first + i - first_page;
    crossing_from[i] = page >= 0 && page < kWindowPages ? file->crossing_from[page] : -1;
  }
  file->cached->owner = file;
  cache.make_dirty_together(slots, count, crossing_from);
  return true;
}

// Whether a jump reads the cache blocks that hold its request whole, for
// the cache to keep them (see BlockCache::admit).
bool reads_whole_blocks(ZuvHost* host, OpenFile* file, int64_t at, uint32_t wanted) {
  CachedFile* cached = file->cached;
  if (cached == nullptr || !host->cache.enabled()) return false;
  // What a handle that defers its write-back rewrites can wait in the cache.
  const bool eager = file->defer_write_back;
  bool admitted = false;
  for (int64_t block = at / kBlockSize; block * kBlockSize < at + wanted; ++block) {
    admitted = host->cache.admit(cached, block, eager) || admitted;
  }
  return admitted;
}

// The cache's dirty blocks hold bytes newer than the OS's: laid over the
// `got` bytes at `start` that came from the OS into `bytes`.
void lay_dirty_blocks_over(BlockCache& cache, CachedFile* cached, int64_t start, int64_t got,
                           uint8_t* bytes) {
  if (cached->dirty_blocks == 0) return;
  const int64_t end = start + got;
  for (int64_t block = start / kBlockSize; block * kBlockSize < end; ++block) {
    const uint32_t slot = cache.find(cached, block);
    if (slot == kNoSlot || !cache.is_dirty(slot)) continue;
    const Overlap part = overlap_with_block(block, start, end);
    memcpy(bytes + (part.from - start), cache.bytes(slot) + (part.from - block * kBlockSize),
           static_cast<size_t>(part.to - part.from));
  }
}

// After `got` bytes at `start` came from the OS: the cache's dirty blocks
// replace what the OS still holds older, and then the whole blocks read are
// cached when `keep` says so.  In that order, since an insertion may evict
// (and write back) a dirty block of the same stretch.
void merge_with_cache(ZuvHost* host, OpenFile* file, int64_t start, int64_t got, bool keep) {
  CachedFile* cached = file->cached;
  if (cached == nullptr) return;
  BlockCache& cache = host->cache;
  const int64_t end = start + got;
  cached->known_size = std::max(cached->known_size, end);
  uint8_t* window = file->buffer.get();
  lay_dirty_blocks_over(cache, cached, start, got, window);
  if (!keep) return;
  const int64_t first_whole = (start + kBlockSize - 1) / kBlockSize;
  for (int64_t block = first_whole; (block + 1) * kBlockSize <= end; ++block) {
    if (cache.find(cached, block) != kNoSlot) continue;
    const uint32_t slot = cache.insert(host, cached, block);
    if (slot != kNoSlot) {
      memcpy(cache.bytes(slot), window + (block * kBlockSize - start), kBlockSize);
    }
  }
}

// A jump that the cache does not hold and will not keep: the bytes come
// from the OS straight into the destination, without a copy through the
// window, and the window stands empty after them.  The bytes moved, or -1.
// REQUIRES: the window is used up and nothing waits in it.
int32_t read_past_cache(ZuvHost* host, OpenFile* file, uint8_t* dest, uint32_t wanted) {
  const int64_t at = file->position();
  const int64_t got = platform::read_at(file->native, at, dest, wanted);
  if (got < 0) return -1;
  if (CachedFile* cached = file->cached) {
    cached->known_size = std::max(cached->known_size, at + got);
    lay_dirty_blocks_over(host->cache, cached, at, got, dest);
  }
  file->after_jump_read(at, static_cast<uint32_t>(got));
  return static_cast<int32_t>(got);
}

// `whole_blocks`: the refill of a jump that reads the cache blocks holding
// its request whole, for the cache to keep them.
// REQUIRES: the window is used up (pos == valid).
bool refill(ZuvHost* host, OpenFile* file, uint32_t wanted, bool whole_blocks) {
  if (!push_waiting_bytes(host, file)) return false;
  const int64_t at = file->position();
  bool jump = false;
  int64_t start = refill_start_for(file, at, wanted, &jump);
  if (whole_blocks) {
    start = at - at % kBlockSize;
    const int64_t end = (at + wanted + kBlockSize - 1) / kBlockSize * kBlockSize;
    file->readahead = static_cast<uint32_t>(std::min<int64_t>(end - start, kFileBufferSize));
  }
  const int64_t got = platform::read_at(file->native, start, file->buffer.get(), file->readahead);
  if (!note_if_failed(host, got >= 0, {"read ", file->path})) return false;
  merge_with_cache(host, file, start, got, whole_blocks);
  file->refill_start = start;
  file->refill_end = start + got;
  if (at - start > got) {  // beyond the end of the file: nothing to hold
    file->empty_window_at(at);
  } else {
    file->window_start = start;
    file->valid = static_cast<uint32_t>(got);
    file->pos = static_cast<uint32_t>(at - start);
  }
  return true;
}

}  // namespace

uint8_t* place_in_cached_block(BlockCache& cache, OpenFile* file, uint32_t count) {
  const uint64_t at = static_cast<uint64_t>(file->position());
  if (!inside_one_block(at, count)) return nullptr;
  const uint32_t slot = cache.find(file->cached, static_cast<int64_t>(at / kBlockSize));
  return slot == kNoSlot ? nullptr
                         : place_in_block(cache, file, slot, cache.bytes(slot), at, count);
}

void note_crossing(OpenFile* file, int64_t at, uint32_t count) {
  if (!file->in_place || count == 0 || at / kBlockSize == (at + count - 1) / kBlockSize) return;
  const int64_t page = at / kBlockSize - file->window_start / kBlockSize;
  if (page < 0 || page >= kWindowPages) return;
  const auto from = static_cast<int16_t>(at % kBlockSize);
  int16_t& noted = file->crossing_from[page];
  if (noted < 0) ++file->crossings;
  if (noted < 0 || from < noted) noted = from;
}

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

// Without room for a spare, the window is freed.
void give_back_window(ZuvHost* host, WindowBuffer window) {
  if (window != nullptr && host->spare_windows.size() < kSpareWindows) {
    completed([&] { host->spare_windows.push_back(std::move(window)); });
  }
}

bool push_dirty_window(ZuvHost* host, OpenFile* file) {
  const int64_t lo = file->window_start + file->dirty_lo;
  const int64_t hi = file->window_start + file->dirty_hi;
  const bool may_keep = file->defer_write_back && file->cached != nullptr &&
                        host->cache.enabled() && hi - lo <= kLargestKeptWrite;
  const bool kept = may_keep && keep_in_cache(host, file, lo, hi);
  if (!kept && !write_through(host, file, lo, file->buffer.get() + file->dirty_lo,
                              file->dirty_hi - file->dirty_lo)) {
    return false;
  }
  file->dirty_lo = file->dirty_hi = 0;
  if (file->crossings > 0) file->forget_crossings();
  return true;
}

bool write_back_dirty_blocks(ZuvHost* host, OpenFile* file) {
  CachedFile* cached = file->cached;
  if (cached != nullptr && cached->owner == file) {
    if (!host->cache.write_back(host, cached, file->native)) file->write_back_failed = true;
    cached->owner = nullptr;
  }
  return !file->write_back_failed;
}

bool jump_across_blocks(BlockCache& cache, OpenFile* file, uint8_t* dest, uint32_t wanted) {
  const int64_t at = file->position();
  // A jump within one block is jump_in_one_block's, which was tried first.
  if (wanted <= kBlockSize - at % kBlockSize || !jump_may_use_cache(file, at)) return false;
  const CachedFile* cached = file->cached;
  const int64_t end = at + wanted;
  for (int64_t block = at / kBlockSize; block * kBlockSize < end; ++block) {
    if (cache.find(cached, block) == kNoSlot) return false;
  }
  for (int64_t from = at; from < end;) {
    const int64_t block = from / kBlockSize;
    const int64_t to = std::min(end, (block + 1) * kBlockSize);
    copy_by_memcpy(dest + (from - at), cache.bytes(cache.find(cached, block)) + from % kBlockSize,
                   static_cast<size_t>(to - from));
    from = to;
  }
  file->after_jump_read(at, wanted);
  return true;
}

int32_t window_read_beyond(ZuvHost* host, OpenFile* file, uint8_t* dest, uint32_t wanted) {
  bool whole_blocks = false;
  if (file->pos == file->valid) {
    // The cached blocks were tried before (read_at_hand), unless bytes waited.
    const bool pushed = file->dirty();
    if (!push_waiting_bytes(host, file)) return -1;
    const int64_t at = file->position();
    if (!file->continues_a_run(at)) {  // a jump: from the cache, or past it
      if (pushed && read_from_cached_blocks(host->cache, file, dest, wanted)) {
        return static_cast<int32_t>(wanted);
      }
      whole_blocks = reads_whole_blocks(host, file, at, wanted);
      if (!whole_blocks) return read_past_cache(host, file, dest, wanted);
    }
  }
  uint32_t done = 0;
  while (done < wanted) {
    if (file->pos == file->valid) {
      if (!refill(host, file, wanted - done, whole_blocks)) return -1;
      whole_blocks = false;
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
  // One write that the window has no room left for starts a window of its
  // own, so that its bytes are pushed together (see keep_in_cache).
  if (count > kFileBufferSize - file->pos && count <= kFileBufferSize && file->pos > 0 &&
      !restart_window(host, file, file->position())) {
    return false;
  }
  if (count > 0 && count <= kFileBufferSize - file->pos) {
    write_into_window(file, src, count);
    return true;
  }
  note_crossing(file, file->position(), count);
  while (count > 0) {
    if (file->pos == kFileBufferSize && !restart_window(host, file, file->position())) {
      return false;
    }
    const uint32_t n = std::min(count, kFileBufferSize - file->pos);
    memcpy(file->buffer.get() + file->pos, src, n);
    file->mark_dirty(file->pos, file->pos + n);
    file->pos += n;
    file->valid = std::max(file->valid, file->pos);
    src += n;
    count -= n;
  }
  return true;
}

bool window_truncate(ZuvHost* host, OpenFile* file) {
  if (!push_waiting_bytes(host, file)) return false;
  const int64_t size = file->position();
  // The stretch of the block that the cut falls in goes to the OS whole
  // before the block leaves the cache.
  if (file->cached != nullptr &&
      !host->cache.write_back_stretch_of(host, file->cached, file->native, size / kBlockSize)) {
    return false;
  }
  if (!note_if_failed(host, platform::truncate_file(file->native, size),
                      {"truncate ", file->path})) {
    return false;
  }
  if (file->cached != nullptr) {
    host->cache.forget(file->cached, size / kBlockSize);
    file->cached->known_size = size;
  }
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

bool restart_window(ZuvHost* host, OpenFile* file, int64_t target) {
  if (!push_waiting_bytes(host, file)) return false;
  file->empty_window_at(target);
  return true;
}

bool stop_deferring(ZuvHost* host, OpenFile* file) {
  file->defer_write_back = false;
  const bool pushed = push_waiting_bytes(host, file);
  return write_back_dirty_blocks(host, file) && pushed;
}

bool share_file(ZuvHost* host, const std::string& identity) {
  bool ok = true;
  for (const auto& file : host->files) {
    if (file == nullptr || file->identity != identity) continue;
    ok = stop_deferring(host, file.get()) && ok;
  }
  return ok;
}

bool attach_to_cache(ZuvHost* host, OpenFile* file) {
  platform::FileIdentity identity;
  int64_t size = 0;
  if (!platform::identify_file(file->native, &identity, &size)) return true;  // it goes uncached
  CachedFile* cached = host->cache.attach(identity, size);
  if (cached == nullptr) return true;
  if (cached->handles == 1) {
    file->cached = cached;
    return true;
  }
  // Another handle has this file open, perhaps under another name: what it
  // waits to write goes out now, and the blocks are read anew, since the
  // file may have changed under the host since they were read.
  bool ok = true;
  for (const auto& other : host->files) {
    if (other != nullptr && other->cached == cached) ok = stop_deferring(host, other.get()) && ok;
  }
  host->cache.forget(cached, 0);
  cached->known_size = std::max(cached->known_size, size);
  file->defer_write_back = false;
  file->cached = cached;
  return ok;
}

void map_for_reading(ZuvHost* host, OpenFile* file) {
  const int64_t size = platform::file_size(file->native);
  if (size <= 0 || size > host->mapping_bound - host->mapped_bytes ||
      static_cast<uint64_t>(size) > SIZE_MAX) {
    return;
  }
  file->mapping = platform::map_file_for_reading(file->native, static_cast<size_t>(size));
  if (file->mapping.bytes == nullptr) return;
  file->mapped_bytes = size;
  host->mapped_bytes += size;
}

void abandon_mapped_jump(ZuvHost* host, OpenFile* file, int64_t at) {
  unmap_for_reading(host, file);
  // What after_jump_read left of the run stays: a read at `at` continues
  // none, so that it is a jump still.
  file->empty_window_at(at);
}

void unmap_for_reading(ZuvHost* host, OpenFile* file) {
  if (file->mapping.bytes == nullptr) return;
  platform::unmap_file(file->mapping, static_cast<size_t>(file->mapped_bytes));
  host->mapped_bytes -= file->mapped_bytes;
  file->mapping = {};
  file->mapped_bytes = 0;
}

}  // namespace zuvhost
