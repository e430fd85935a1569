// The host's block cache: 512-byte blocks of the files its handles have open,
// bounded in bytes (a host setting), keyed by the file's identity and the
// block's number and shared by every handle of the file.  Random reads of
// cached blocks make no system call, and the rewrites of an update handle wait
// here, dirty, across the moves of its window.
// Invariants: a cached block lies whole within the file as far as this host
// knows its size; a clean block holds what the OS holds; dirty blocks belong
// to the file's owner, the one handle that defers its write-back (no other
// handle of the host has the file open), and reach the OS at eviction, when
// another handle opens the file, at a push and at close.  A failed write-back
// marks the owner, whose next commit and whose close then fail.  A file's
// blocks are forgotten when its last handle closes and when another handle
// opens it (the file may have changed under the host meanwhile).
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

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kNoSlot = UINT32_MAX;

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
  CachedFile* attach(const platform::FileIdentity& identity, int64_t size);
  // A handle of the file closed; the last one forgets its blocks.
  // REQUIRES: no dirty blocks unless other handles remain.
  void detach(CachedFile* file);
  template <typename Visit>
  void for_each_file(Visit visit) {
    for (const auto& file : files_) visit(file.get());
  }

  // The slot holding the block, or kNoSlot; a hit keeps the block longer.
  uint32_t find(const CachedFile* file, int64_t block) {
    const uint32_t slot = lookup(file, block);
    if (slot != kNoSlot) slots_[slot].referenced = true;
    return slot;
  }
  // A slot for a block not cached yet, whose bytes the caller fills at once
  // (another block may be evicted for it); kNoSlot when the cache is off.
  uint32_t insert(ZuvHost* host, CachedFile* file, int64_t block);
  uint8_t* bytes(uint32_t slot) {
    return chunks_[slot / kChunkBlocks].get() + size_t{slot % kChunkBlocks} * kBlockSize;
  }
  bool is_dirty(uint32_t slot) const { return slots_[slot].dirty; }
  // REQUIRES: the file's owner is set.
  void make_dirty(uint32_t slot);

  // Every dirty block of the file to the OS through `native`, in order,
  // adjacent blocks in one write.  False when a write failed (its blocks are
  // forgotten: they are lost, and the caller must report it).
  bool write_back(ZuvHost* host, CachedFile* file, platform::NativeFile native);
  // Forgets the file's blocks from `first_block` on, dirty or not.
  void forget(CachedFile* file, int64_t first_block);

 private:
  static constexpr uint32_t kChunkBlocks = 256;    // blocks are allocated 128 KiB at a time
  static constexpr uint32_t kStagingBlocks = 128;  // a multiple of a page
  static_assert(kStagingBlocks * kBlockSize % 4096 == 0);
  struct Slot {
    CachedFile* file = nullptr;  // null: free
    int64_t block = 0;
    uint32_t prev = kNoSlot;  // the file's list; free slots are chained through next
    uint32_t next = kNoSlot;
    bool dirty = false;
    bool referenced = false;
  };
  struct ChunkDeleter {
    void operator()(uint8_t* chunk) const;
  };
  struct TableDeleter {
    void operator()(uint32_t* table) const;
  };

  uint32_t lookup(const CachedFile* file, int64_t block) const {
    for (size_t i = home_of(file->id, block);; i = (i + 1) & mask_) {
      const uint32_t entry = table_[i];
      if (entry == 0) return kNoSlot;
      const Slot& slot = slots_[entry - 1];
      if (slot.block == block && slot.file == file) return entry - 1;
    }
  }
  size_t home_of(uint32_t id, int64_t block) const {
    const uint64_t key = (static_cast<uint64_t>(block) << 16) ^ id;
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> hash_shift_);
  }
  uint32_t take_slot(ZuvHost* host);
  uint32_t evict(ZuvHost* host);
  void write_dirty_neighbourhood(ZuvHost* host, uint32_t slot);
  // Dirty slots of consecutive blocks to the OS in one write; they are clean
  // afterwards, or forgotten when the write failed.
  bool write_run(ZuvHost* host, platform::NativeFile native, const uint32_t* run, size_t count);
  void release(uint32_t slot);  // out of the table and the file's list, into the free list
  void remove_from_table(uint32_t slot);
  void release_all();

  uint32_t capacity_ = 0;  // blocks
  uint32_t held_ = 0;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<uint8_t[], ChunkDeleter>> chunks_;
  std::unique_ptr<uint32_t[], TableDeleter> table_;  // slot + 1 per entry, 0 empty
  size_t mask_ = 0;
  int hash_shift_ = 63;
  uint32_t free_ = kNoSlot;
  uint32_t hand_ = 0;
  std::unique_ptr<uint8_t[], ChunkDeleter> staging_;  // adjacent dirty blocks, written together
  std::vector<uint32_t> scratch_;
  std::vector<std::unique_ptr<CachedFile>> files_;
  uint32_t next_id_ = 1;
};

}  // namespace zuvhost

#endif
