// The LevelDB peer: no compression, no syncs, bulk insert in write batches
// of about 1 MiB, scans through an iterator, lookups by Get, rewrites as a
// Get and a Put of each row.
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
  bool updates(const std::vector<int32_t>& numbers) override;
  void compact();

 private:
  bool check(const leveldb::Status& status);
  std::unique_ptr<leveldb::DB> db_;
  std::string error_;
};

#endif
