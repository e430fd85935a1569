// The LevelDB peer: no compression, no syncs, bulk insert and updates in
// write batches of about 1 MiB, scans through an iterator, lookups by Get.
// compact() is called after the bulk insert, before anything reads.
#ifndef ZUVIO602_BENCH_LEVELDB_PEER_H
#define ZUVIO602_BENCH_LEVELDB_PEER_H

#include <leveldb/db.h>

#include <memory>

#include "bench/peer.h"

class LeveldbPeer : public Peer {
 public:
  LeveldbPeer() = default;
  LeveldbPeer(const LeveldbPeer&) = delete;
  LeveldbPeer& operator=(const LeveldbPeer&) = delete;

  bool open(const std::string& path) override;
  const char* error() const override { return error_.c_str(); }
  bool insert_rows(const RowImage& rows) override;
  int64_t scan(uint64_t* checksum) override;
  bool lookups(const std::vector<int32_t>& numbers, uint64_t* checksum) override;
  bool updates(const std::vector<int32_t>& numbers, const RowImage& rows) override;
  void compact();

 private:
  bool check(const leveldb::Status& status);
  // Puts rows `numbers` (each changed or not) in batches of about 1 MiB.
  template <typename NumberAt>
  bool put_batches(size_t count, NumberAt number_at, const RowImage& rows, bool changed);

  std::unique_ptr<leveldb::DB> db_;
  std::string error_;
};

#endif
