// A peer store holding the same rows as the engine: key the observation
// number, value the row without its 4-byte prefix.  Bulk insert of every row,
// a full scan in key order, lookups and rewrites by number, each set up as
// the store's users would: reads inside one read transaction where the store
// has them, a rewrite as the read of the value, a byte changed in the copy
// and the write of it back, as the engine's rewrite case does.  Every value
// read is copied out of the store into the peer's own buffer, as the engine
// delivers a copy of each observation.
#ifndef ZUVIO602_BENCH_PEER_H
#define ZUVIO602_BENCH_PEER_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/row_image.h"

class Peer {
 public:
  virtual ~Peer() = default;

  // Opens the store at `path`, creating an empty one when there is none.
  virtual bool open(const std::string& path) = 0;
  virtual const char* error() const = 0;
  // Inserts every row into the empty store.
  virtual bool insert_rows(const RowImage& rows) = 0;
  // Reads every row in key order; the count of rows, or -1.
  virtual int64_t scan(uint64_t* checksum) = 0;
  virtual bool lookups(const std::vector<int32_t>& numbers, uint64_t* checksum) = 0;
  // Reads each row and writes it back with its last byte changed.
  virtual bool updates(const std::vector<int32_t>& numbers) = 0;

 protected:
  // The copy of a value, folded into the checksum.
  uint64_t take_value(uint64_t checksum, const void* value, size_t length) {
    if (length > sizeof copy_) length = sizeof copy_;
    memcpy(copy_, value, length);
    return fold(checksum, copy_, length);
  }
  // For a value the store already copied out.
  static uint64_t fold(uint64_t checksum, const void* value, size_t length) {
    uint64_t word = 0;
    memcpy(&word, value, length < sizeof word ? length : sizeof word);
    return checksum * 31 + word;
  }
  // The copy of a value read, its last byte changed, in the peer's buffer.
  const uint8_t* changed_copy(const void* value, size_t length) {
    if (length == 0) return copy_;
    if (length > sizeof copy_) length = sizeof copy_;
    memcpy(copy_, value, length);
    copy_[length - 1] ^= 0x5a;
    return copy_;
  }
  static size_t value_length(const RowImage& rows) {
    return static_cast<size_t>(rows.record_length() - kPrefixBytes);
  }
  // Keys are observation numbers in big-endian, so that byte order is number order.
  static void big_endian_key(int64_t n, uint8_t key[8]) {
    for (int i = 7; i >= 0; --i, n >>= 8) key[i] = static_cast<uint8_t>(n);
  }

 private:
  uint8_t copy_[65536];
};

#endif
