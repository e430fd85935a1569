// The handle table: chunks of entries allocated as they are first needed and
// never moved, so that a lookup reads an entry without a lock; adds and
// removes take the table's lock.  A handle is index | generation << 16.
#include "client/handles.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>

namespace zuvclient {

namespace {

constexpr int kIndexBits = 16;
constexpr uint32_t kChunkSize = 1024;
constexpr uint32_t kChunks = (uint32_t{1} << kIndexBits) / kChunkSize;
constexpr uintptr_t kGenerationLimit = UINTPTR_MAX >> kIndexBits;

struct Entry {
  std::atomic<uintptr_t> handle{0};  // 0: free
  std::atomic<void*> object{nullptr};
  std::atomic<HandleKind> kind{HandleKind::kNone};
  uintptr_t generation = 0;  // under the lock
};

struct Table {
  std::mutex lock;
  std::atomic<Entry*> chunks[kChunks] = {};
  uint32_t fresh = 0;             // entries given out at least once
  std::deque<uint32_t> reusable;  // freed entries, oldest first
};

// Never destroyed: a handle may be closed from a static destructor.
Table& table() {
  static Table* instance = new Table();
  return *instance;
}

Entry* entry_at(Table& t, uint32_t index) {
  Entry* chunk = t.chunks[index / kChunkSize].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk[index % kChunkSize];
}

}  // namespace

uintptr_t handle_add(HandleKind kind, void* object) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t index;
  if (t.fresh < (uint32_t{1} << kIndexBits)) {
    index = t.fresh;
    if (index % kChunkSize == 0) {
      Entry* chunk = new (std::nothrow) Entry[kChunkSize];
      if (chunk == nullptr) return 0;
      t.chunks[index / kChunkSize].store(chunk, std::memory_order_release);
    }
    ++t.fresh;
  } else if (!t.reusable.empty()) {
    index = t.reusable.front();
    t.reusable.pop_front();
  } else {
    return 0;
  }
  Entry* entry = entry_at(t, index);
  entry->generation = entry->generation % kGenerationLimit + 1;  // never 0
  const uintptr_t handle = index | entry->generation << kIndexBits;
  entry->object.store(object, std::memory_order_relaxed);
  entry->kind.store(kind, std::memory_order_relaxed);
  entry->handle.store(handle, std::memory_order_release);
  return handle;
}

void* handle_find(uintptr_t handle, HandleKind kind) {
  if (handle == 0) return nullptr;
  Entry* entry = entry_at(table(), static_cast<uint32_t>(handle & ((1u << kIndexBits) - 1)));
  if (entry == nullptr || entry->handle.load(std::memory_order_acquire) != handle) return nullptr;
  if (kind != HandleKind::kNone && entry->kind.load(std::memory_order_relaxed) != kind) {
    return nullptr;
  }
  return entry->object.load(std::memory_order_relaxed);
}

void handle_remove(uintptr_t handle) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  const uint32_t index = static_cast<uint32_t>(handle & ((1u << kIndexBits) - 1));
  Entry* entry = entry_at(t, index);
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
