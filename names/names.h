// Fixed-width names padded on the right with blanks (0x20 only): comparison,
// length without trailing blanks, padded copy, and byte search.
#ifndef ZUVIO602_NAMES_NAMES_H
#define ZUVIO602_NAMES_NAMES_H

#include <stdint.h>

extern "C" {
// 0 when the names are equal after the shorter is padded with blanks;
// otherwise the 1-based position of the first difference, positive when a
// sorts after b.
int32_t WZSTCOM_(const char* a, int32_t a_length, const char* b, int32_t b_length);
// Length of the text without its trailing blanks (0 for null or empty).
uint32_t WZSTRIP_(const char* text, int32_t length);
}

namespace zuv {

// Stores a name into a fixed-width field: copied and blank-padded, or cut.
// Source and destination may overlap.
void pad_copy(const char* source, int32_t source_length, char* destination,
              int32_t destination_length);

// 0-based index of the first byte equal to `byte`, or -1.
int32_t find_byte(const char* text, int32_t length, char byte);

// Whether two zero-terminated texts are the same bytes (strcmp is not among
// the runtime functions the engine library may import).
bool same_text(const char* a, const char* b);

}  // namespace zuv

#endif
