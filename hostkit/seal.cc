// Sealing of check values.  The sealed 12 bytes are the value masked with a
// key-derived word (bytes 0-3) and a keyed 64-bit code over the masked word
// (bytes 4-11).  The code is a bijection of the masked word, so a change of
// the masked bytes alone, or of the code bytes alone, is always detected;
// unsealing a damaged area then gives the complement of what it decoded,
// which for damage confined to one byte is never the original value.
#include <string.h>

#include "hostkit/host_state.h"

namespace zuvhost {
namespace {

constexpr int32_t kFailed = 1;
constexpr uint64_t kMaskDomain = 0x6d61736b2d763630ull;  // distinct inputs for mask
constexpr uint64_t kCodeDomain = 0x636f64652d763630ull;  // and code

// The splitmix64 finaliser: a bijection of 64-bit words with full avalanche.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

uint32_t mask_of(uint64_t key) {
  return static_cast<uint32_t>(mix64(key ^ kMaskDomain));
}
uint64_t code_of(uint64_t key, uint32_t masked) {
  return mix64(key ^ mix64(masked ^ kCodeDomain));
}

uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t load64(const uint8_t* p) {
  return load32(p) | static_cast<uint64_t>(load32(p + 4)) << 32;
}
void store64(uint8_t* p, uint64_t v) {
  store32(p, static_cast<uint32_t>(v));
  store32(p + 4, static_cast<uint32_t>(v >> 32));
}

int32_t value_seal(uint8_t* area, int32_t four, int32_t twelve) noexcept {
  ZuvHost* host = current_host();
  const bool ok = area != nullptr && four == 4 && twelve == HOST_SEALED_SIZE;
  if (ok) {
    const uint32_t masked = load32(area) ^ mask_of(host->seal_key);
    store32(area, masked);
    store64(area + 4, code_of(host->seal_key, masked));
  }
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_SEAL, HOST_SLOT_VALUE_SEAL, -1, four, twelve, 0, result);
  return result;
}

int32_t value_unseal(uint8_t* area, int32_t twelve, int32_t four) noexcept {
  ZuvHost* host = current_host();
  int32_t result = kFailed;
  if (area != nullptr && four == 4 && twelve == HOST_SEALED_SIZE) {
    const uint32_t masked = load32(area);
    const uint32_t decoded = masked ^ mask_of(host->seal_key);
    const bool intact = load64(area + 4) == code_of(host->seal_key, masked);
    store32(area, intact ? decoded : ~decoded);
    result = intact ? 0 : kFailed;
  }
  log_call(host, HOST_VECTOR_SEAL, HOST_SLOT_VALUE_UNSEAL, -1, twelve, four, 0, result);
  return result;
}

}  // namespace

void install_seal_services(void** seal) {
  put_service<HostValueSealFn, &value_seal>(seal, HOST_SLOT_VALUE_SEAL);
  put_service<HostValueUnsealFn, &value_unseal>(seal, HOST_SLOT_VALUE_UNSEAL);
}

}  // namespace zuvhost
