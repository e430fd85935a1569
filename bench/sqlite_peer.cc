// SQLite statements of the peer cases, prepared once per case and bound per
// row; blobs are bound without copies (SQLITE_STATIC) from the row image.
#include "bench/sqlite_peer.h"

#include <string.h>

#include <memory>

namespace {

// Finalizes a statement whichever way its method returns, early failures included. sqlite3_close
// needs this, since it refuses to close a connection that still has unfinalized statements.
struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

}  // namespace

// Folds column 0 of the current row into the checksum through the peer's own buffer. SQLite gives
// a null pointer for a NULL or zero-length blob, and such a row leaves the checksum as it was.
uint64_t SqlitePeer::take_blob(uint64_t checksum, sqlite3_stmt* statement) {
  const void* blob = sqlite3_column_blob(statement, 0);
  const int length = sqlite3_column_bytes(statement, 0);
  if (blob == nullptr) return checksum;
  return take_value(checksum, blob, static_cast<size_t>(length));
}

bool SqlitePeer::open(const std::string& path) {
  close();
  // SQLite normally sets the handle even when opening fails, so error() can still give the reason
  // and close() releases it.
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
  return execute("PRAGMA synchronous=OFF") && execute("PRAGMA journal_mode=MEMORY");
}

void SqlitePeer::close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

const char* SqlitePeer::error() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "closed";
}

bool SqlitePeer::execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Returns null when the SQL does not compile; otherwise the caller owns the statement and hands it
// to a Statement.
sqlite3_stmt* SqlitePeer::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return nullptr;
  return statement;
}

bool SqlitePeer::insert_rows(const RowImage& rows) {
  if (!execute("CREATE TABLE obs(id INTEGER PRIMARY KEY, v BLOB)") || !execute("BEGIN")) {
    return false;
  }
  Statement insert(prepare("INSERT INTO obs(id, v) VALUES(?1, ?2)"));
  if (!insert) return false;
  const int value_bytes = rows.record_length() - kPrefixBytes;
  for (int64_t n = 1; n <= rows.count(); ++n) {
    sqlite3_bind_int64(insert.get(), 1, n);
    // With 64-byte records, row 1 binds the 60 bytes that start at offset 4 of the image. SQLite
    // keeps only the pointer, so the image must stay unchanged until the step is done.
    sqlite3_bind_blob(insert.get(), 2, rows.row(n) + kPrefixBytes, value_bytes, SQLITE_STATIC);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return false;
    // A stepped statement must be reset before it takes new bindings.
    sqlite3_reset(insert.get());
  }
  return execute("COMMIT");
}

int64_t SqlitePeer::scan(uint64_t* checksum) {
  Statement select(prepare("SELECT v FROM obs"));
  if (!select) return -1;
  int64_t count = 0;
  uint64_t sum = *checksum;
  int step;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    sum = take_blob(sum, select.get());
    ++count;
  }
  *checksum = sum;
  // The loop also ends on an error, so only SQLITE_DONE makes the count valid.
  return step == SQLITE_DONE ? count : -1;
}

bool SqlitePeer::lookups(const std::vector<int32_t>& rowids, uint64_t* checksum) {
  if (!execute("BEGIN")) return false;
  Statement select(prepare("SELECT v FROM obs WHERE id = ?1"));
  if (!select) return false;
  uint64_t sum = *checksum;
  for (int32_t rowid : rowids) {
    sqlite3_bind_int64(select.get(), 1, rowid);
    // A number without a row fails the whole call.
    if (sqlite3_step(select.get()) != SQLITE_ROW) return false;
    sum = take_blob(sum, select.get());
    sqlite3_reset(select.get());
  }
  *checksum = sum;
  select.reset();
  return execute("COMMIT");
}

bool SqlitePeer::updates(const std::vector<int32_t>& rowids) {
  if (!execute("BEGIN")) return false;
  Statement select(prepare("SELECT v FROM obs WHERE id = ?1"));
  Statement update(prepare("UPDATE obs SET v = ?1 WHERE id = ?2"));
  if (!select || !update) return false;
  for (int32_t rowid : rowids) {
    sqlite3_bind_int64(select.get(), 1, rowid);
    if (sqlite3_step(select.get()) != SQLITE_ROW) return false;
    const void* blob = sqlite3_column_blob(select.get(), 0);
    const int length = sqlite3_column_bytes(select.get(), 0);
    // The copy must come before the reset, which invalidates the blob pointer. A last byte of 0x01
    // becomes 0x5b, and a second rewrite of the same row turns it back.
    const uint8_t* value = changed_copy(blob, static_cast<size_t>(length));
    sqlite3_reset(select.get());
    // The bound buffer is next overwritten in the following round, after this update has run.
    sqlite3_bind_blob(update.get(), 1, value, length, SQLITE_STATIC);
    sqlite3_bind_int64(update.get(), 2, rowid);
    if (sqlite3_step(update.get()) != SQLITE_DONE) return false;
    sqlite3_reset(update.get());
  }
  select.reset();
  update.reset();
  return execute("COMMIT");
}
