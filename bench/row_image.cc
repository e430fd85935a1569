// Filling the row image and drawing the random observation numbers.
#include "bench/row_image.h"

#include <string.h>

#include <random>

namespace {

// Xorshift step: the new state is also the result, so the caller must keep it between calls. A
// state of zero would yield zeros forever.
uint64_t next_random(uint64_t* state) {
  uint64_t x = *state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  *state = x;
  return x;
}

// Needs record_length of at least 12, since prefix and number are written unconditionally.
void fill_row(uint8_t* row, int32_t record_length, int64_t number, uint64_t* state) {
  memset(row, 0, kPrefixBytes);
  const double value = static_cast<double>(number);
  memcpy(row + kPrefixBytes, &value, kNumberBytes);
  for (int32_t at = kPrefixBytes + kNumberBytes; at < record_length; at += 8) {
    const uint64_t word = next_random(state);
    // The last word is cut to fit: for a length of 30 the words start at 12, 20 and 28, and the
    // last gives 2 bytes.
    const int32_t n = record_length - at < 8 ? record_length - at : 8;
    memcpy(row + at, &word, static_cast<size_t>(n));
  }
}

}  // namespace

RowImage::RowImage(int32_t record_length, int64_t count)
    : record_length_(record_length),
      count_(count),
      bytes_(new uint8_t[static_cast<size_t>(count * record_length)]) {
  // Never zero: the constant's upper half differs from any sign-extended 32-bit length.
  uint64_t state = 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(record_length);
  for (int64_t n = 1; n <= count; ++n) {
    fill_row(bytes_.get() + (n - 1) * record_length, record_length, n, &state);
  }
}

std::vector<int32_t> random_numbers(int64_t count, int64_t requests) {
  std::mt19937_64 generator(20261220);
  std::uniform_int_distribution<int64_t> pick(1, count);
  std::vector<int32_t> numbers(static_cast<size_t>(requests));
  // Numbers may repeat; count must be at least 1 and fit 32 bits.
  for (int32_t& number : numbers) number = static_cast<int32_t>(pick(generator));
  return numbers;
}
