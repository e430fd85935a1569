// The two allocators (file_allocator, data_allocator) and host_pool, with
// accounting of live blocks and bytes.  Every live block is recorded, so a
// release of null, of a block from the other allocator or of a block that is
// not live is caught before any memory is touched; it is an engine bug and
// aborts with a message.  Blocks without the zero-fill flag come filled with
// 0xA5 so that reliance on fresh memory being zero shows up in tests.  Every
// block is exactly the size asked for, a block of size 0 too, so that a
// sanitizer reports any access past its end; released blocks go back to
// malloc, whose sanitizer keeps them poisoned for a while.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hostkit/host_state.h"

namespace zuvhost {
namespace {

constexpr unsigned char kFreshByte = 0xA5;

const char* account_name(ZuvAllocatorId account) {
  return account == ZUV_FILE_ALLOCATOR ? "file_allocator" : "data_allocator";
}

// Null when memory runs out, for the block or for its entry in the account.
void* kit_allocate(HostAllocator* self, uint32_t size, uint32_t flags) noexcept {
  KitAllocator* allocator = reinterpret_cast<KitAllocator*>(self);
  ZuvHost* host = allocator->host;
  if (fails(begin_operation(host, ZUV_OP_ALLOCATE))) return nullptr;
  void* block = malloc(size);
  if (block == nullptr && size == 0) block = malloc(1);  // where malloc(0) gives null
  if (block == nullptr) return nullptr;
  Account& account = host->accounts[allocator->account];
  if (!completed([&] { account.blocks.emplace(block, size); })) {
    free(block);
    return nullptr;
  }
  memset(block, (flags & HOST_ALLOC_ZERO) != 0 ? 0 : kFreshByte, size);
  account.live_bytes += size;
  ++host->total_allocations;
  return block;
}

[[noreturn]] void bad_release(const KitAllocator* allocator, const void* block, const char* why) {
  char text[160];
  snprintf(text, sizeof text, "release of %p through %s: %s", block,
           account_name(allocator->account), why);
  fatal(text);
}

void kit_release(HostAllocator* self, void* block, int32_t /*zero*/, int32_t /*four*/) noexcept {
  KitAllocator* allocator = reinterpret_cast<KitAllocator*>(self);
  ZuvHost* host = allocator->host;
  if (block == nullptr) bad_release(allocator, block, "null pointer");
  Account& account = host->accounts[allocator->account];
  auto live = account.blocks.find(block);
  if (live == account.blocks.end()) {
    const ZuvAllocatorId other =
        allocator->account == ZUV_FILE_ALLOCATOR ? ZUV_DATA_ALLOCATOR : ZUV_FILE_ALLOCATOR;
    const bool from_other = host->accounts[other].blocks.count(block) != 0;
    bad_release(allocator, block,
                from_other ? "the block belongs to the other allocator"
                           : "not a live block of this allocator");
  }
  account.live_bytes -= live->second;
  account.blocks.erase(live);
  free(block);
}

HostAllocator* host_pool() noexcept {
  return &current_host()->pool.entries;
}

void set_up(KitAllocator* allocator, ZuvHost* host, ZuvAllocatorId account) {
  allocator->entries.allocate = &kit_allocate;
  allocator->entries.release = &kit_release;
  allocator->host = host;
  allocator->account = account;
}

}  // namespace

void install_memory_services(ZuvHost* host, void** runtime) {
  set_up(&host->file_allocator, host, ZUV_FILE_ALLOCATOR);
  set_up(&host->data_allocator, host, ZUV_DATA_ALLOCATOR);
  // The pool frees file_allocator memory; it draws on the same account.
  set_up(&host->pool, host, ZUV_FILE_ALLOCATOR);
  put_service<HostPoolFn, &host_pool>(runtime, HOST_SLOT_POOL);
}

void release_all_blocks(ZuvHost* host) {
  for (Account& account : host->accounts) {
    for (auto& [block, size] : account.blocks) free(block);
    account.blocks.clear();
    account.live_bytes = 0;
  }
}

}  // namespace zuvhost
