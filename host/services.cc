// The stored HostContext and the allocation and clock helpers built on it.
#include "host/services.h"

#include "host/numeric.h"

namespace zuv {

// Keeps one pointer to the host's context and looks allocators up through it on each call, so
// host_attach must come before any allocation, and a later attach takes effect at the next call.
HostContext* g_host_context = nullptr;

namespace {
HostAllocator* allocator_at(int word) {
  return static_cast<HostAllocator*>(g_host_context->words[word]);
}
}  // namespace

void host_attach(HostContext* context) {
  g_host_context = context;
}

void* host_format_context() {
  void** record = static_cast<void**>(g_host_context->words[HOST_CONTEXT_RECORD]);
  return record[HOST_RECORD_FORMAT_CONTEXT];
}

void* file_allocate(uint32_t size, uint32_t flags) {
  HostAllocator* allocator = allocator_at(HOST_CONTEXT_FILE_ALLOCATOR);
  return allocator->allocate(allocator, size, flags);
}

void file_release(void* block) {
  if (block == nullptr) return;
  HostAllocator* pool = host_pool();
  pool->release(pool, block, 0, 4);
}

void* data_allocate(uint32_t size, uint32_t flags) {
  HostAllocator* allocator = allocator_at(HOST_CONTEXT_DATA_ALLOCATOR);
  return allocator->allocate(allocator, size, flags);
}

// Null returns before the context is read; other blocks go to the allocator in the same context
// word that data_allocate uses.
void data_release(void* block) {
  if (block == nullptr) return;
  HostAllocator* allocator = allocator_at(HOST_CONTEXT_DATA_ALLOCATOR);
  allocator->release(allocator, block, 0, 4);
}

// Drops the fraction, so 12.9 gives 12; NaN gives 0 and values past the range stay at its ends.
int32_t host_now_seconds() {
  return truncate_to_int32(host_datetime_now());
}

}  // namespace zuv
