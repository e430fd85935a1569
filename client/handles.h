// The handles of the C API (zuv.h): numbers that name live objects, not
// their addresses, so that a stale or foreign handle is refused instead of
// followed.  A handle is an index into one table of the process and the
// generation of that entry; an entry's generation changes each time it is
// given out, so a closed handle never matches again until the generation
// wraps (2^16 reuses of the entry in 32-bit builds, and entries are reused
// only after all 65536 have been given out once).  Lookups take no lock.
#ifndef ZUVIO602_CLIENT_HANDLES_H
#define ZUVIO602_CLIENT_HANDLES_H

#include <atomic>
#include <cstdint>

namespace zuvclient {

enum class HandleKind : uint8_t { kNone = 0, kSession, kLibrary, kDataSet };

// Registers the object; 0 when the table is full.
uintptr_t handle_add(HandleKind kind, void* object);
// Ends the handle; later lookups of it find nothing.
void handle_remove(uintptr_t handle);

// The table's entries, for the lookup below, which every call makes and so
// is inline.
namespace table {
constexpr int kIndexBits = 16;
constexpr uint32_t kChunkSize = 1024;
constexpr uint32_t kChunks = (uint32_t{1} << kIndexBits) / kChunkSize;
struct Entry {
  std::atomic<uintptr_t> handle{0};  // 0: free
  std::atomic<void*> object{nullptr};
  std::atomic<HandleKind> kind{HandleKind::kNone};
  uintptr_t generation = 0;  // under the table's lock
};
extern std::atomic<Entry*> chunks[kChunks];
}  // namespace table

// The object of a live handle of that kind (any kind: kNone), else null.
inline void* handle_find(uintptr_t handle, HandleKind kind) {
  if (handle == 0) return nullptr;
  const uint32_t index = static_cast<uint32_t>(handle & ((1u << table::kIndexBits) - 1));
  table::Entry* chunk = table::chunks[index / table::kChunkSize].load(std::memory_order_acquire);
  if (chunk == nullptr) return nullptr;
  table::Entry& entry = chunk[index % table::kChunkSize];
  if (entry.handle.load(std::memory_order_acquire) != handle) return nullptr;
  if (kind != HandleKind::kNone && entry.kind.load(std::memory_order_relaxed) != kind) {
    return nullptr;
  }
  return entry.object.load(std::memory_order_relaxed);
}

}  // namespace zuvclient

#endif
