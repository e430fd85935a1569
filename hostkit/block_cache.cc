// The block cache: an open-addressing table (linear probing) from (file,
// block) to slots, the slots' bytes in page-aligned chunks allocated as the
// cache fills, a list of slots per file so that forgetting a file costs its
// own blocks only, and the clock algorithm for eviction.
#include "hostkit/block_cache.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "hostkit/host_state.h"

namespace zuvhost {
namespace {

constexpr std::align_val_t kPageAlignment{4096};

}  // namespace

bool write_back_bytes(ZuvHost* host, platform::NativeFile native, int64_t offset,
                      const uint8_t* src, size_t count) {
  const FaultAction action = begin_operation(host, ZUV_OP_WRITE_BACK);
  if (action == FaultAction::kCut) {
    const int64_t cut = (offset + static_cast<int64_t>(count) - 1) / kBlockSize * kBlockSize;
    if (cut - kBlockSize >= offset) {
      platform::write_at(native, offset, src, static_cast<size_t>(cut - offset));
    }
    platform::kill_this_process();
  }
  if (fails(action)) return false;
  return note_if_failed(host, platform::write_at(native, offset, src, count), {"write"});
}

bool write_back_cut_at(ZuvHost* host, platform::NativeFile native, int64_t offset,
                       const uint8_t* src, size_t count, const int64_t* cuts, size_t cut_count) {
  const int64_t end = offset + static_cast<int64_t>(count);
  int64_t from = offset;
  for (size_t i = 0; i <= cut_count; ++i) {
    const int64_t to = i < cut_count ? cuts[i] : end;
    if (to <= from || to > end) continue;
    if (!write_back_bytes(host, native, from, src + (from - offset),
                          static_cast<size_t>(to - from))) {
      return false;
    }
    from = to;
  }
  return true;
}

bool parse_byte_count(const char* text, int64_t* bytes) {
  int64_t value = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9'; ++c) {
    if (value > (int64_t{1} << 40)) return false;
    value = value * 10 + (*c - '0');
  }
  if (c == text) return false;
  int shift = 0;
  if (*c == 'K' || *c == 'k') shift = 10;
  if (*c == 'M' || *c == 'm') shift = 20;
  if (*c == 'G' || *c == 'g') shift = 30;
  if (shift != 0) ++c;
  if (*c != 0 || value > (int64_t{1} << 40) >> shift) return false;
  *bytes = value << shift;
  return true;
}

void BlockCache::ChunkDeleter::operator()(uint8_t* chunk) const {
  ::operator delete(chunk, kPageAlignment);
}

BlockCache::Entry BlockCache::off_table_[kOffTableEntries] = {};

void BlockCache::TableDeleter::operator()(Entry* table) const {
  if (table != off_table_) free(table);
}

BlockCache::BlockCache() {
  set_bound(0);
}

BlockCache::~BlockCache() = default;

void BlockCache::set_bound(int64_t bytes) {
  release_all();
  const int64_t blocks = std::clamp<int64_t>(bytes / kBlockSize, 0, int64_t{1} << 28);
  capacity_ = static_cast<uint32_t>(blocks);
  // At most half full, so that probes stay short.  calloc leaves the pages
  // of a large table untouched until entries land in them.  A bound that
  // the address space cannot hold, or no memory for the table, the staging
  // of write-backs or the bitmap of admit(), leaves the cache off.
  int bits = 4;
  while ((uint64_t{1} << bits) < uint64_t{capacity_} * 2) ++bits;
  if (capacity_ > 0 && bits < static_cast<int>(sizeof(size_t) * 8) - 5) {
    table_.reset(static_cast<Entry*>(calloc(size_t{1} << bits, sizeof(Entry))));
  } else {
    table_.reset();
  }
  // Where the blocks of a write-back are put together for their one write.
  if (table_ != nullptr) {
    staging_.reset(static_cast<uint8_t*>(
        ::operator new (size_t{kLongestStretch} * kBlockSize, kPageAlignment, std::nothrow)));
  }
  const bool ready = table_ != nullptr && staging_ != nullptr && completed([&] {
                       seen_.assign(((size_t{1} << bits) + 63) / 64, 0);  // two bits per block
                       scratch_.reserve(kLongestStretch);
                     });
  if (!ready) {
    capacity_ = 0;
    staging_.reset();
    bits = kOffTableBits;
    table_.reset(off_table_);
    std::vector<uint64_t>().swap(seen_);  // admit() is not asked while the cache is off
  }
  mask_ = (size_t{1} << bits) - 1;
  hash_shift_ = 64 - (bits - 3);
  seen_count_ = 0;
}

void BlockCache::release_all() {
  std::vector<Slot>().swap(slots_);
  std::vector<uint8_t>().swap(referenced_);
  std::vector<int64_t>().swap(dirty_scratch_);
  chunks_.clear();
  staging_.reset();
  held_ = 0;
  free_ = kNoSlot;
  hand_ = 0;
  for (const auto& file : files_) {
    file->first_slot = kNoSlot;
    file->blocks = file->dirty_blocks = 0;
  }
}

CachedFile* BlockCache::attach(const platform::FileIdentity& identity, int64_t size) {
  for (const auto& file : files_) {
    if (file->identity == identity) {
      ++file->handles;
      return file.get();
    }
  }
  // A file new to the cache: without memory for it, it goes uncached.
  std::unique_ptr<CachedFile> file(new (std::nothrow) CachedFile);
  if (file == nullptr || !completed([&] { files_.reserve(files_.size() + 1); })) return nullptr;
  uint32_t id = 0;
  if (!free_ids_.empty()) {
    id = free_ids_.back();
    free_ids_.pop_back();
  } else if (next_id_ < kIdLimit) {
    id = next_id_++;
  } else {
    return nullptr;
  }
  file->identity = identity;
  file->id = id;
  file->handles = 1;
  file->known_size = size;
  files_.push_back(std::move(file));
  return files_.back().get();
}

void BlockCache::detach(CachedFile* file) {
  if (--file->handles > 0) return;
  forget(file, 0);
  completed([&] { free_ids_.push_back(file->id); });  // without room the id is not reused
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->get() == file) {
      files_.erase(it);
      return;
    }
  }
}

bool BlockCache::read_before(const CachedFile* file, int64_t block) {
  const uint64_t bit = (key_of(file, block) * 0x9e3779b97f4a7c15ull) >> 20 & mask_;
  uint64_t& word = seen_[bit / 64];
  const uint64_t mask = uint64_t{1} << (bit % 64);
  if ((word & mask) != 0) return true;
  if (++seen_count_ > seen_.size() * 32) {
    std::fill(seen_.begin(), seen_.end(), 0);
    seen_count_ = 1;
  }
  word |= mask;
  return false;
}

bool BlockCache::admit(const CachedFile* file, int64_t block, bool eager) {
  const bool again = read_before(file, block);
  if (held_ < capacity_) return eager || again;
  return again && ++admissions_when_full_ % kAdmitWhenFull == 0;
}

uint32_t BlockCache::insert(ZuvHost* host, CachedFile* file, int64_t block) {
  if (capacity_ == 0 || block >= kBlockLimit) return kNoSlot;
  const uint32_t index = take_slot(host);
  if (index == kNoSlot) return kNoSlot;
  Slot& slot = slots_[index];
  slot.file = file;
  slot.block = block;
  slot.dirty = false;
  slot.joined_to_next = false;
  slot.crossing_from = -1;
  referenced_[index] = 1;
  slot.prev = kNoSlot;
  slot.next = file->first_slot;
  if (file->first_slot != kNoSlot) slots_[file->first_slot].prev = index;
  file->first_slot = index;
  ++file->blocks;
  ++held_;
  const uint64_t key = key_of(file, block);
  size_t i = home_of(key);
  while (table_[i].key != 0) i = (i + 1) & mask_;
  table_[i] = Entry{key, index};
  return index;
}

uint32_t BlockCache::take_slot(ZuvHost* host) {
  if (free_ != kNoSlot) {
    const uint32_t index = free_;
    free_ = slots_[index].next;
    return index;
  }
  if (slots_.size() < capacity_) {
    const uint32_t index = static_cast<uint32_t>(slots_.size());
    if (index % kChunkBlocks == 0 && !add_chunk(index)) {
      capacity_ = index;  // no more memory: the cache holds what it has
      return index == 0 ? kNoSlot : evict(host);
    }
    slots_.emplace_back();  // into the room add_chunk made
    referenced_.push_back(0);
    return index;
  }
  return evict(host);
}

// The room that the slots from `index` on need, in every vector that grows
// with them (so that nothing throws while a block is cached; dirty_scratch_
// holds a file's dirty blocks at most), and the chunk of their bytes.
bool BlockCache::add_chunk(uint32_t index) {
  const uint32_t blocks = std::min(kChunkBlocks, capacity_ - index);
  const size_t room =
      std::min<size_t>(std::max<size_t>(slots_.capacity() * 2, index + blocks), capacity_);
  if (!completed([&] {
        slots_.reserve(room);
        referenced_.reserve(room);
        dirty_scratch_.reserve(room);
        chunks_.reserve(chunks_.size() + 1);
      })) {
    return false;
  }
  const size_t bytes = size_t{blocks} * kBlockSize;
  uint8_t* chunk = static_cast<uint8_t*>(platform::map_memory(bytes));
  if (chunk == nullptr) return false;
  chunks_.emplace_back(chunk, MappedDeleter{bytes});
  return true;
}

// The clock: a slot read or written since the hand last passed keeps its
// block once more.  A dirty victim goes to the OS through its owner first,
// with its whole stretch and the dirty stretches beside it.
uint32_t BlockCache::evict(ZuvHost* host) {
  for (;;) {
    const uint32_t index = hand_;
    hand_ = hand_ + 1 == slots_.size() ? 0 : hand_ + 1;
    if (referenced_[index] != 0) {
      referenced_[index] = 0;
      continue;
    }
    if (slots_[index].dirty) {
      CachedFile* file = slots_[index].file;
      OpenFile* owner = file->owner;
      if (!write_stretches(host, file, owner->native, write_unit_of(file, slots_[index].block))) {
        owner->write_back_failed = true;
      }
    }
    if (slots_[index].file != nullptr) release(index);  // a failed write released it already
    const uint32_t taken = free_;
    free_ = slots_[taken].next;
    return taken;
  }
}

BlockCache::Stretch BlockCache::stretch_of(const CachedFile* file, int64_t block) const {
  Stretch stretch{block, block};
  while (stretch.first > 0 && joined_at(file, stretch.first - 1)) --stretch.first;
  while (joined_at(file, stretch.last)) ++stretch.last;
  return stretch;
}

BlockCache::Stretch BlockCache::write_unit_of(const CachedFile* file, int64_t block) const {
  Stretch unit = stretch_of(file, block);
  while (unit.first > 0 && dirty_at(file, unit.first - 1)) {
    const Stretch before = stretch_of(file, unit.first - 1);
    if (Stretch{before.first, unit.last}.blocks() > kLongestStretch) break;
    unit.first = before.first;
  }
  while (dirty_at(file, unit.last + 1)) {
    const Stretch after = stretch_of(file, unit.last + 1);
    if (Stretch{unit.first, after.last}.blocks() > kLongestStretch) break;
    unit.last = after.last;
  }
  return unit;
}

bool BlockCache::write_stretches(ZuvHost* host, CachedFile* file, platform::NativeFile native,
                                 Stretch stretches) {
  scratch_.clear();
  int64_t cuts[kLongestStretch];
  size_t cut_count = 0;
  for (int64_t block = stretches.first; block <= stretches.last; ++block) {
    const uint32_t slot = lookup(file, block);
    scratch_.push_back(slot);
    if (slots_[slot].crossing_from >= 0) {
      cuts[cut_count++] = block * kBlockSize + slots_[slot].crossing_from;
    }
  }
  // One block goes from its slot; a longer stretch is put together first.
  const uint8_t* src = bytes(scratch_[0]);
  if (scratch_.size() > 1) {
    for (size_t i = 0; i < scratch_.size(); ++i) {
      memcpy(staging_.get() + i * kBlockSize, bytes(scratch_[i]), kBlockSize);
    }
    src = staging_.get();
  }
  const bool written = write_back_cut_at(host, native, stretches.first * kBlockSize, src,
                                         scratch_.size() * kBlockSize, cuts, cut_count);
  for (const uint32_t slot : scratch_) {
    if (written) {
      slots_[slot].dirty = false;
      slots_[slot].joined_to_next = false;
      slots_[slot].crossing_from = -1;
      --file->dirty_blocks;
    } else {
      release(slot);
    }
  }
  return written;
}

// A push within one block joins nothing; of the stretches that a longer one
// touches, only those that hold its first or its last block reach beyond it.
bool BlockCache::may_join(const CachedFile* file, int64_t first, uint32_t count) const {
  if (count == 1) return true;
  Stretch joined{first, first + count - 1};
  if (dirty_at(file, joined.first)) joined.first = stretch_of(file, joined.first).first;
  if (dirty_at(file, joined.last)) joined.last = stretch_of(file, joined.last).last;
  return joined.blocks() <= kLongestStretch;
}

void BlockCache::make_dirty_together(const uint32_t* slots, uint32_t count,
                                     const int16_t* crossing_from) {
  for (uint32_t i = 0; i < count; ++i) {
    make_dirty(slots[i]);
    Slot& slot = slots_[slots[i]];
    // Of two writes that cross the same boundary, the one that begins first
    // holds the other (the engine's writes of one place have one extent).
    if (crossing_from[i] >= 0 &&
        (slot.crossing_from < 0 || crossing_from[i] < slot.crossing_from)) {
      slot.crossing_from = crossing_from[i];
    }
    if (i + 1 < count) slot.joined_to_next = true;
  }
}

void BlockCache::release(uint32_t index) {
  Slot& slot = slots_[index];
  CachedFile* file = slot.file;
  remove_from_table(index);
  if (slot.prev != kNoSlot) {
    slots_[slot.prev].next = slot.next;
  } else {
    file->first_slot = slot.next;
  }
  if (slot.next != kNoSlot) slots_[slot.next].prev = slot.prev;
  --file->blocks;
  if (slot.dirty) --file->dirty_blocks;
  --held_;
  slot = Slot{};
  slot.next = free_;
  free_ = index;
}

// Linear probing without tombstones: entries after the hole that could have
// stood in it move back into it.
void BlockCache::remove_from_table(uint32_t index) {
  const uint64_t key = key_of(slots_[index].file, slots_[index].block);
  size_t hole = home_of(key);
  while (table_[hole].key != key) hole = (hole + 1) & mask_;
  table_[hole] = Entry{};
  for (size_t next = (hole + 1) & mask_; table_[next].key != 0; next = (next + 1) & mask_) {
    const size_t home = home_of(table_[next].key);
    // Leave it where its home lies cyclically within (hole, next].
    const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (stays) continue;
    table_[hole] = table_[next];
    table_[next] = Entry{};
    hole = next;
  }
}

bool BlockCache::write_back(ZuvHost* host, CachedFile* file, platform::NativeFile native) {
  if (file->dirty_blocks == 0) return true;
  dirty_scratch_.clear();
  for (uint32_t i = file->first_slot; i != kNoSlot; i = slots_[i].next) {
    if (slots_[i].dirty) dirty_scratch_.push_back(slots_[i].block);
  }
  std::sort(dirty_scratch_.begin(), dirty_scratch_.end());
  bool ok = true;
  for (const int64_t block : dirty_scratch_) {
    // Written with an earlier one, or forgotten when that write failed.
    if (!dirty_at(file, block)) continue;
    ok = write_stretches(host, file, native, write_unit_of(file, block)) && ok;
  }
  return ok;
}

bool BlockCache::write_back_stretch_of(ZuvHost* host, CachedFile* file, platform::NativeFile native,
                                       int64_t block) {
  if (!dirty_at(file, block)) return true;
  return write_stretches(host, file, native, stretch_of(file, block));
}

void BlockCache::discard(CachedFile* file, int64_t block) {
  const uint32_t slot = lookup(file, block);
  if (slot != kNoSlot && !slots_[slot].dirty) release(slot);
}

void BlockCache::forget(CachedFile* file, int64_t first_block) {
  for (uint32_t i = file->first_slot; i != kNoSlot;) {
    const uint32_t next = slots_[i].next;
    if (slots_[i].block >= first_block) release(i);
    i = next;
  }
  // The block before keeps no stretch with blocks that are gone.
  const uint32_t before = first_block > 0 ? lookup(file, first_block - 1) : kNoSlot;
  if (before != kNoSlot) slots_[before].joined_to_next = false;
}

}  // namespace zuvhost
