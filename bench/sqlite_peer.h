// The peer: SQLite holding the same rows as BLOBs (each observation without
// its 4-byte prefix) in a rowid table, set up as a user would for bulk work:
// no syncs, the rollback journal in memory, everything else as shipped.
// Bulk insert in one transaction, full scan, lookups by rowid in one read
// transaction, rewrites as a SELECT and an UPDATE of each row in one
// transaction.
#ifndef ZUVIO602_BENCH_SQLITE_PEER_H
#define ZUVIO602_BENCH_SQLITE_PEER_H

#include <sqlite3.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bench/peer.h"

class SqlitePeer : public Peer {
 public:
  SqlitePeer() = default;
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;
  ~SqlitePeer() override { close(); }

  bool open(const std::string& path) override;
  void close();
  const char* error() const override;

  // Creates the table and inserts every row in one transaction.
  bool insert_rows(const RowImage& rows) override;
  // Steps through every row in rowid order.
  int64_t scan(uint64_t* checksum) override;
  // Both in one transaction.
  bool lookups(const std::vector<int32_t>& rowids, uint64_t* checksum) override;
  bool updates(const std::vector<int32_t>& rowids) override;

 private:
  bool execute(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  uint64_t take_blob(uint64_t checksum, sqlite3_stmt* statement);

  sqlite3* db_ = nullptr;
};

#endif
