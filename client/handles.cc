// The handle table: chunks of entries allocated as they are first needed and
// never moved, so that a lookup reads an entry without a lock; adds and
// removes take the table's lock.  A handle is index | generation << 16.
#include "client/handles.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>

namespace zuvclient {

namespace table {
std::atomic<Entry*> chunks[kChunks] = {};
}  // namespace table

namespace {

using table::Entry;
using table::kChunkSize;
using table::kIndexBits;
constexpr uintptr_t kGenerationLimit = UINTPTR_MAX >> kIndexBits;

// Adds and removes; the entries are in table::chunks, allocated as first
// needed and never moved or freed.
struct Registry {
  std::mutex lock;
  uint32_t fresh = 0;             // entries given out at least once
  std::deque<uint32_t> reusable;  // freed entries, oldest first
};

// Never destroyed: a handle may be closed from a static destructor.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

Entry* entry_at(uint32_t index) {
  Entry* chunk = table::chunks[index / kChunkSize].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk[index % kChunkSize];
}

}  // namespace

uintptr_t handle_add(HandleKind kind, void* object) {
  Registry& t = registry();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t index;
  if (t.fresh < (uint32_t{1} << kIndexBits)) {
    index = t.fresh;
    if (index % kChunkSize == 0) {
      Entry* chunk = new (std::nothrow) Entry[kChunkSize];
      if (chunk == nullptr) return 0;
      table::chunks[index / kChunkSize].store(chunk, std::memory_order_release);
    }
    ++t.fresh;
  } else if (!t.reusable.empty()) {
    index = t.reusable.front();
    t.reusable.pop_front();
  } else {
    return 0;
  }
  Entry* entry = entry_at(index);
  entry->generation = entry->generation % kGenerationLimit + 1;  // never 0
  const uintptr_t handle = index | entry->generation << kIndexBits;
  entry->object.store(object, std::memory_order_relaxed);
  entry->kind.store(kind, std::memory_order_relaxed);
  entry->handle.store(handle, std::memory_order_release);
  return handle;
}

void handle_remove(uintptr_t handle) {
  Registry& t = registry();
  std::lock_guard<std::mutex> guard(t.lock);
  const uint32_t index = static_cast<uint32_t>(handle & ((1u << kIndexBits) - 1));
  Entry* entry = entry_at(index);
  if (entry == nullptr || entry->handle.load(std::memory_order_relaxed) != handle) return;
  entry->handle.store(0, std::memory_order_release);
  entry->object.store(nullptr, std::memory_order_relaxed);
  try {
    t.reusable.push_back(index);
  } catch (...) {
    // Without room in the list the entry is not reused: a lost entry only.
  }
}

}  // namespace zuvclient
