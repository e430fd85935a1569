// The rows that all three contenders store: one contiguous image of `count`
// observations of `record_length` bytes, exactly as the engine lays them out
// (4-byte prefix 0, an 8-byte number, pseudo-random payload).  The engine
// appends from it, the floor writes it, SQLite stores each row without its
// prefix.  Also the random observation numbers of the random-access cases.
#ifndef ZUVIO602_BENCH_ROW_IMAGE_H
#define ZUVIO602_BENCH_ROW_IMAGE_H

#include <stdint.h>

#include <memory>
#include <vector>

constexpr int32_t kPrefixBytes = 4;
constexpr int32_t kNumberBytes = 8;

class RowImage {
 public:
  RowImage(int32_t record_length, int64_t count);

  int32_t record_length() const { return record_length_; }
  int64_t count() const { return count_; }
  int64_t size_bytes() const { return count_ * record_length_; }
  const uint8_t* bytes() const { return bytes_.get(); }
  // Observation n, 1-based.
  const uint8_t* row(int64_t n) const { return bytes_.get() + (n - 1) * record_length_; }

 private:
  int32_t record_length_;
  int64_t count_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// `requests` observation numbers drawn uniformly from 1 .. count, the same
// for every contender (fixed seed).
std::vector<int32_t> random_numbers(int64_t count, int64_t requests);

#endif
