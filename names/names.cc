// Blank-padded name utilities.  The blank is the byte 0x20 only; NUL and
// other control bytes are ordinary bytes here.
#include "names/names.h"

#include <string.h>

namespace {
constexpr unsigned char kBlank = 0x20;
constexpr uint32_t kFourBlanks = 0x20202020u;
}  // namespace

extern "C" int32_t WZSTCOM_(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  if (a_length < 0) a_length = 0;
  if (b_length < 0) b_length = 0;
  // Bytes compare as unsigned, so 0x80 and above sort after ASCII whether or not plain char is
  // signed.
  const auto* ua = reinterpret_cast<const unsigned char*>(a);
  const auto* ub = reinterpret_cast<const unsigned char*>(b);
  const int32_t common = a_length < b_length ? a_length : b_length;
  for (int32_t i = 0; i < common; ++i) {
    if (ua[i] != ub[i]) return ua[i] > ub[i] ? i + 1 : -(i + 1);
  }
  if (a_length == b_length) return 0;
  // Walk the tail of the longer operand against the blanks that pad the shorter.
  const bool a_longer = a_length > b_length;
  const unsigned char* longer = a_longer ? ua : ub;
  const int32_t longer_length = a_longer ? a_length : b_length;
  for (int32_t i = common; i < longer_length; ++i) {
    if (longer[i] == kBlank) continue;
    const bool longer_above = longer[i] > kBlank;
    // The sign tells how a sorts, so it flips when b is the longer operand. For "AB" against "AB"
    // plus a tab, the tab (0x09) is below the blank and b is longer, so the result is 3: a sorts
    // after b.
    return (longer_above == a_longer) ? i + 1 : -(i + 1);
  }
  return 0;
}

extern "C" uint32_t WZSTRIP_(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  uint32_t n = static_cast<uint32_t>(length);
  // Drops blanks four at a time; memcpy allows an unaligned word. Ten bytes, "ABC" and seven
  // blanks, go to 6 here, then the byte loop takes 6 to 3.
  while (n >= 4) {
    uint32_t word;
    memcpy(&word, text + n - 4, 4);
    if (word != kFourBlanks) break;
    n -= 4;
  }
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) == kBlank) --n;
  return n;
}

namespace zuv {

void pad_copy(const char* source, int32_t source_length, char* destination,
              int32_t destination_length) {
  if (destination_length <= 0) return;
  if (source_length < 0) source_length = 0;
  const int32_t copied = source_length < destination_length ? source_length : destination_length;
  // The move precedes the padding, which could otherwise overwrite overlapping source bytes. A
  // zero count never touches the source.
  if (copied > 0) memmove(destination, source, static_cast<size_t>(copied));
  memset(destination + copied, kBlank, static_cast<size_t>(destination_length - copied));
}

int32_t find_byte(const char* text, int32_t length, char byte) {
  if (text == nullptr || length <= 0) return -1;
  const void* hit = memchr(text, static_cast<unsigned char>(byte), static_cast<size_t>(length));
  return hit == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(hit) - text);
}

bool same_text(const char* a, const char* b) {
  const size_t length = strlen(a);
  // Equal lengths are required first, so memcmp stays inside both texts.
  return length == strlen(b) && memcmp(a, b, length) == 0;
}

}  // namespace zuv
