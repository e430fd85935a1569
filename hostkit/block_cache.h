// The host's block cache: 4 KiB blocks of the files its handles have open,
// bounded in bytes (a host setting), keyed by the file's identity and the
// block's number and shared by every handle of the file.  Random reads of
// cached blocks make no system call, and the rewrites of an update handle wait
// here, dirty, across the moves of its window.
// Invariants: a cached block lies whole within the file as far as this host
// knows its size; a clean block holds what the OS holds; dirty blocks belong
// to the file's owner, the one handle that defers its write-back (no other
// handle of the host has the file open), and reach the OS at eviction, when
// another handle opens the file, at a push and at close.  The blocks that
// one push made dirty form one stretch with the dirty stretches they touch,
// and a stretch reaches the OS whole, in one write, or for a handle that
// writes in place in one write per piece between the starts of its writes
// that cross a page boundary (write_back_cut_at): whatever the bound and the
// order of eviction, a write of the engine is on disk whole or not at all,
// never in part.  A failed write-back marks the owner, whose next
// commit and whose close then fail.  A file's blocks are forgotten when its
// last handle closes and when another handle opens it (the file may have
// changed under the host meanwhile).
#ifndef ZUVIO602_HOSTKIT_BLOCK_CACHE_H
#define ZUVIO602_HOSTKIT_BLOCK_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "hostkit/platform.h"

struct ZuvHost;

namespace zuvhost {

struct OpenFile;

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kNoSlot = UINT32_MAX;
// The longest stretch of dirty blocks, which one write takes to the OS: a
// push that would join stretches into a longer one goes to the OS at once.
constexpr uint32_t kLongestStretch = 64;

// A file that the host has open, as the cache knows it.
struct CachedFile {
  platform::FileIdentity identity;
  uint32_t id = 0;  // distinct among the files the host has open, for hashing
  int32_t handles = 0;
  int64_t known_size = 0;         // the file's size on disk, as far as this host knows
  uint32_t first_slot = kNoSlot;  // the list of the file's cached blocks
  uint32_t blocks = 0;
  uint32_t dirty_blocks = 0;
  OpenFile* owner = nullptr;  // the handle that the dirty blocks belong to
};

// The host kit's own write of bytes to the OS: one write-back operation, which
// fault injection counts and can fail.
bool write_back_bytes(ZuvHost* host, platform::NativeFile native, int64_t offset,
                      const uint8_t* src, size_t count);

// The bytes [offset, offset + count) in one write-back per piece between the
// cuts (ascending file offsets; those outside the bytes are passed over).
// A killed process can have a write of several pages cut between two of
// them: a write that begins where a write of the engine that crosses a page
// boundary begins leaves that cut no more than the copy of the crossing
// write's first part.  So every such start is a cut; the pieces between
// hold whole writes of the engine, and any of them may reach the OS alone.
bool write_back_cut_at(ZuvHost* host, platform::NativeFile native, int64_t offset,
                       const uint8_t* src, size_t count, const int64_t* cuts, size_t cut_count);

// "4096", "64K", "256M", "1G": false for anything else.
bool parse_byte_count(const char* text, int64_t* bytes);

class BlockCache {
 public:
  BlockCache();
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // REQUIRES: nothing cached (the host writes back and forgets first).
  void set_bound(int64_t bytes);
  int64_t bound() const { return int64_t{capacity_} * kBlockSize; }
  int64_t held_bytes() const { return int64_t{held_} * kBlockSize; }
  bool enabled() const { return capacity_ > 0; }

  // The file of a handle just opened: a known one gets one handle more.
  // Null when the host has more files open than the cache tells apart.
  CachedFile* attach(const platform::FileIdentity& identity, int64_t size);
  // A handle of the file closed; the last one forgets its blocks.
  // REQUIRES: no dirty blocks unless other handles remain.
  void detach(CachedFile* file);
  // The slot holding the block, or kNoSlot; a hit keeps the block longer.
  uint32_t find(const CachedFile* file, int64_t block) {
    const uint32_t slot = lookup(file, block);
    if (slot != kNoSlot) referenced_[slot] = 1;
    return slot;
  }
  // Whether `slot`, which held the block not long ago (the rewrite of what
  // a read just took from the block), still holds it: without a probe of the
  // table.  A hit keeps the block longer.
  bool holds(uint32_t slot, const CachedFile* file, int64_t block) {
    if (slot >= slots_.size() || slots_[slot].file != file || slots_[slot].block != block) {
      return false;
    }
    referenced_[slot] = 1;
    return true;
  }
  // Whether a block read from the OS is worth caching.  While the cache has
  // room: for an `eager` reader (a handle whose rewrites wait in the cache)
  // always, else when it was read once before (as far as a bitmap of hashed
  // keys remembers), so that blocks read once, as a single pass over random
  // records reads them, cost no memory.  Once it is full, each block let in
  // pushes another out, and a working set larger than the cache would have
  // every miss pay for that: only one in kAdmitWhenFull of the blocks read
  // before comes in, so that reads and rewrites past the cache cost what
  // they cost with no cache and what the cache holds drifts towards the
  // blocks read most.  Each block taken in costs a read of whole blocks,
  // their copy and an eviction: at one in 16, random reads of 4 KiB records
  // in a file of 8 times the bound were slower than with no cache; at one
  // in 64 they are not (docs/performance.md).
  bool admit(const CachedFile* file, int64_t block, bool eager);
  // A slot for a block not cached yet, whose bytes the caller fills at once
  // (another block may be evicted for it); kNoSlot when the cache is off.
  uint32_t insert(ZuvHost* host, CachedFile* file, int64_t block);
  uint8_t* bytes(uint32_t slot) {
    return chunks_[slot / kChunkBlocks].get() + size_t{slot % kChunkBlocks} * kBlockSize;
  }
  bool is_dirty(uint32_t slot) const { return slots_[slot].dirty; }
  // Whether the cached blocks [first, first + count), made dirty by one
  // push, would form a stretch of at most kLongestStretch blocks with the
  // dirty stretches they touch.
  bool may_join(const CachedFile* file, int64_t first, uint32_t count) const;
  // The slots of consecutive blocks, just written by one push, become dirty
  // and one stretch with the dirty stretches they touch.
  // REQUIRES: may_join() for them; nothing inserted since.
  // `crossing_from` gives, for each block, where a write of the push that
  // crosses into the next block begins in it, or -1.
  void make_dirty_together(const uint32_t* slots, uint32_t count, const int16_t* crossing_from);
  // The slot's block, written inside by one push, becomes dirty: a stretch
  // of its own unless it was dirty already.
  void make_dirty(uint32_t slot) {
    Slot& written = slots_[slot];
    if (written.dirty) return;
    ++written.file->dirty_blocks;
    written.crossing_from = -1;
    written.dirty = true;
  }

  // Forgets the block if it is cached and clean: its bytes were put there
  // ahead of their write, which did not happen.
  void discard(CachedFile* file, int64_t block);

  // Every dirty block of the file to the OS through `native`, in order,
  // adjacent stretches together (write_stretches).  False when a write failed (its blocks
  // are forgotten: they are lost, and the caller must report it).
  bool write_back(ZuvHost* host, CachedFile* file, platform::NativeFile native);
  // The stretch that holds the block, if it is dirty, to the OS (as above).
  bool write_back_stretch_of(ZuvHost* host, CachedFile* file, platform::NativeFile native,
                             int64_t block);
  // Forgets the file's blocks from `first_block` on, dirty or not.
  void forget(CachedFile* file, int64_t first_block);

 private:
  // Blocks' memory is mapped 2 MiB at a time with its pages in place: the
  // first pass of a fresh process that fills the cache then takes one system
  // call per 512 blocks instead of a page fault per block (several
  // microseconds each in a VM).
  static constexpr uint32_t kChunkBlocks = 512;
  // A file's id and a block's number make an entry's key; a file's id is
  // free again once its blocks are forgotten.
  static constexpr int kIdBits = 20;
  static constexpr uint32_t kIdLimit = uint32_t{1} << kIdBits;
  static constexpr int64_t kBlockLimit = int64_t{1} << (64 - kIdBits);
  struct Slot {
    CachedFile* file = nullptr;  // null: free
    int64_t block = 0;
    uint32_t prev = kNoSlot;  // the file's list; free slots are chained through next
    uint32_t next = kNoSlot;
    bool dirty = false;
    // Dirty, with bytes of one push in this block and the next: the two
    // belong to one stretch.
    bool joined_to_next = false;
    // Dirty: where in the block a write of the engine that crosses into the
    // next block begins (a cut of its write-back), or -1.
    int16_t crossing_from = -1;
  };
  // Consecutive dirty blocks [first, last] of a file.
  struct Stretch {
    int64_t first;
    int64_t last;
    uint32_t blocks() const { return static_cast<uint32_t>(last - first + 1); }
  };
  // The table's entries hold their keys, so that a probe reads one line of
  // the table and never a slot; 0 marks an empty entry (ids start at 1).
  struct Entry {
    uint64_t key;
    uint32_t slot;
  };
  struct ChunkDeleter {
    void operator()(uint8_t* chunk) const;
  };
  struct MappedDeleter {
    size_t bytes;
    void operator()(uint8_t* chunk) const { platform::unmap_memory(chunk, bytes); }
  };
  // The table of a cache that is off: it holds nothing and is never
  // written, so one serves every host and turning a cache off needs no memory.
  static constexpr int kOffTableBits = 4;
  static constexpr size_t kOffTableEntries = size_t{1} << kOffTableBits;
  static Entry off_table_[kOffTableEntries];
  struct TableDeleter {
    void operator()(Entry* table) const;
  };

  static uint64_t key_of(const CachedFile* file, int64_t block) {
    return (static_cast<uint64_t>(block) << kIdBits) | file->id;
  }
  // Eight consecutive blocks of a file share a home line in the table, so
  // that the blocks of one request are probed together: the line comes from
  // the key without the block's low three bits, which place the entry in
  // the line.  The line's number has three bits fewer than the table's
  // index, so that the home lies in the table.
  size_t home_of(uint64_t key) const {
    const uint64_t group = key & ~(uint64_t{7} << kIdBits);
    const size_t line = static_cast<size_t>((group * 0x9e3779b97f4a7c15ull) >> hash_shift_);
    return line << 3 | static_cast<size_t>((key >> kIdBits) & 7);
  }
  uint32_t lookup(const CachedFile* file, int64_t block) const {
    if (block >= kBlockLimit) return kNoSlot;
    const uint64_t key = key_of(file, block);
    for (size_t i = home_of(key);; i = (i + 1) & mask_) {
      if (table_[i].key == key) return table_[i].slot;
      if (table_[i].key == 0) return kNoSlot;
    }
  }
  bool dirty_at(const CachedFile* file, int64_t block) const {
    const uint32_t slot = lookup(file, block);
    return slot != kNoSlot && slots_[slot].dirty;
  }
  bool joined_at(const CachedFile* file, int64_t block) const {
    const uint32_t slot = lookup(file, block);
    return slot != kNoSlot && slots_[slot].joined_to_next;
  }
  // REQUIRES: the block is dirty.
  Stretch stretch_of(const CachedFile* file, int64_t block) const;
  // The stretch of the block with the dirty stretches beside it, while
  // together they stay within kLongestStretch blocks: written back together.
  Stretch write_unit_of(const CachedFile* file, int64_t block) const;
  static constexpr uint32_t kAdmitWhenFull = 64;
  // Whether the block was read before, as far as the bitmap remembers; it
  // remembers this read from now on.
  bool read_before(const CachedFile* file, int64_t block);
  uint32_t take_slot(ZuvHost* host);
  bool add_chunk(uint32_t index);
  uint32_t evict(ZuvHost* host);
  // Whole stretches [first, last] to the OS in one write, cut only where a
  // crossing write begins (Slot::crossing_from); their blocks are clean
  // afterwards, or forgotten when a write failed.
  bool write_stretches(ZuvHost* host, CachedFile* file, platform::NativeFile native,
                       Stretch stretches);
  void release(uint32_t slot);  // out of the table and the file's list, into the free list
  void remove_from_table(uint32_t slot);
  void release_all();

  uint32_t capacity_ = 0;  // blocks
  uint32_t held_ = 0;
  std::vector<Slot> slots_;
  std::vector<uint64_t> seen_;  // the bitmap of admit(), cleared when half full
  uint32_t seen_count_ = 0;
  uint32_t admissions_when_full_ = 0;
  std::vector<uint8_t> referenced_;  // per slot: read or written since the clock's hand passed
  std::vector<std::unique_ptr<uint8_t[], MappedDeleter>> chunks_;
  std::unique_ptr<Entry[], TableDeleter> table_;
  size_t mask_ = 0;
  int hash_shift_ = 63;
  uint32_t free_ = kNoSlot;
  uint32_t hand_ = 0;
  std::unique_ptr<uint8_t[], ChunkDeleter> staging_;  // a write-back's blocks, put together
  std::vector<uint32_t> scratch_;
  std::vector<int64_t> dirty_scratch_;
  std::vector<std::unique_ptr<CachedFile>> files_;
  std::vector<uint32_t> free_ids_;
  uint32_t next_id_ = 1;
};

}  // namespace zuvhost

#endif
