// LevelDB calls of the peer cases.
#include "bench/leveldb_peer.h"

#include <leveldb/write_batch.h>

namespace {

// Rows are gathered up to about this size before each write, so an insert does not pay for one
// write call per row.
constexpr size_t kBatchBytes = 1 << 20;

// A slice only points at the bytes, so they must stay valid and unchanged while it is in use.
leveldb::Slice slice_of(const uint8_t* bytes, size_t length) {
  return leveldb::Slice(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

bool LeveldbPeer::check(const leveldb::Status& status) {
  if (status.ok()) return true;
  error_ = status.ToString();
  return false;
}

bool LeveldbPeer::open(const std::string& path) {
  // LevelDB locks an open database, so the old handle is closed first; otherwise reopening the
  // same path would fail.
  db_.reset();
  leveldb::Options options;
  options.create_if_missing = true;
  options.compression = leveldb::kNoCompression;
  leveldb::DB* db = nullptr;
  if (!check(leveldb::DB::Open(options, path, &db))) return false;
  db_.reset(db);
  return true;
}

bool LeveldbPeer::insert_rows(const RowImage& rows) {
  leveldb::WriteOptions options;
  options.sync = false;
  leveldb::WriteBatch batch;
  const size_t length = value_length(rows);
  uint8_t key[8];
  for (int64_t n = 1; n <= rows.count(); ++n) {
    // LevelDB orders keys bytewise by default. With the high byte first, 255 (00 FF at the end)
    // sorts before 256 (01 00), so rows arrive and are scanned in number order.
    big_endian_key(n, key);
    batch.Put(slice_of(key, sizeof key), slice_of(rows.row(n) + kPrefixBytes, length));
    // Tested after the Put, so a batch may exceed the limit by part of one row. The remainder is
    // written after the loop.
    if (batch.ApproximateSize() >= kBatchBytes) {
      if (!check(db_->Write(options, &batch))) return false;
      batch.Clear();
    }
  }
  return check(db_->Write(options, &batch));
}

bool LeveldbPeer::updates(const std::vector<int32_t>& numbers) {
  const leveldb::ReadOptions read_options;
  leveldb::WriteOptions write_options;
  write_options.sync = false;
  std::string value;
  uint8_t key[8];
  for (int32_t n : numbers) {
    big_endian_key(n, key);
    const leveldb::Slice key_slice = slice_of(key, sizeof key);
    // A missing key gives a status that is not ok, so it ends the updates.
    if (!check(db_->Get(read_options, key_slice, &value))) return false;
    const uint8_t* changed = changed_copy(value.data(), value.size());
    if (!check(db_->Put(write_options, key_slice, slice_of(changed, value.size())))) return false;
  }
  return true;
}

void LeveldbPeer::compact() {
  db_->CompactRange(nullptr, nullptr);
}

int64_t LeveldbPeer::scan(uint64_t* checksum) {
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
  int64_t count = 0;
  uint64_t sum = *checksum;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const leveldb::Slice value = it->value();
    sum = take_value(sum, value.data(), value.size());
    ++count;
  }
  *checksum = sum;
  // Valid() turns false at the end and on an error alike; only the status tells them apart.
  return check(it->status()) ? count : -1;
}

bool LeveldbPeer::lookups(const std::vector<int32_t>& numbers, uint64_t* checksum) {
  const leveldb::ReadOptions options;
  std::string value;
  uint8_t key[8];
  uint64_t sum = *checksum;
  for (int32_t n : numbers) {
    big_endian_key(n, key);
    if (!check(db_->Get(options, slice_of(key, sizeof key), &value))) return false;
    sum = fold(sum, value.data(), value.size());  // Get has copied it out
  }
  *checksum = sum;
  return true;
}
