// The LMDB peer: one named-less database in a single file (MDB_NOSUBDIR),
// MDB_NOSYNC as the other contenders do not sync either.  Bulk insert in
// one write transaction with MDB_APPEND, scans through a cursor, lookups by
// mdb_get in one read transaction, rewrites as mdb_get and mdb_put of each
// row in one write transaction.
#ifndef ZUVIO602_BENCH_LMDB_PEER_H
#define ZUVIO602_BENCH_LMDB_PEER_H

#include <lmdb.h>

#include "bench/peer.h"

class LmdbPeer : public Peer {
 public:
  // `map_bytes`: the most the database may grow to.
  explicit LmdbPeer(int64_t map_bytes) : map_bytes_(map_bytes) {}
  LmdbPeer(const LmdbPeer&) = delete;
  LmdbPeer& operator=(const LmdbPeer&) = delete;
  ~LmdbPeer() override { close(); }

  bool open(const std::string& path) override;
  const char* error() const override { return mdb_strerror(last_); }
  bool insert_rows(const RowImage& rows) override;
  int64_t scan(uint64_t* checksum) override;
  bool lookups(const std::vector<int32_t>& numbers, uint64_t* checksum) override;
  bool updates(const std::vector<int32_t>& numbers) override;

 private:
  void close();
  bool check(int result) {
    last_ = result;
    return result == MDB_SUCCESS;
  }
  // A transaction with the database handle opened in it.
  bool begin(unsigned flags, MDB_txn** txn);

  int64_t map_bytes_;
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  int last_ = MDB_SUCCESS;
};

#endif
