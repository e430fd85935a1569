// LMDB calls of the peer cases.
#include "bench/lmdb_peer.h"

// Runs the benchmark's work on one LMDB environment: open() builds it, begin() gives each
// operation a transaction with dbi_ set, and that operation commits or aborts it before returning.
// Results pass through check(), which keeps the code that error() later reports. The map size has
// to be set between creating and opening the environment; if a step after creation fails, env_
// stays set for the next close() to release.
bool LmdbPeer::open(const std::string& path) {
  close();
  if (!check(mdb_env_create(&env_))) return false;
  if (!check(mdb_env_set_mapsize(env_, static_cast<size_t>(map_bytes_)))) return false;
  return check(mdb_env_open(env_, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644));
}

void LmdbPeer::close() {
  if (env_ != nullptr) mdb_env_close(env_);
  env_ = nullptr;
}

// When the handle cannot be opened the transaction is aborted here, so a caller that gets false
// has nothing to release.
bool LmdbPeer::begin(unsigned flags, MDB_txn** txn) {
  if (!check(mdb_txn_begin(env_, nullptr, flags, txn))) return false;
  if (check(mdb_dbi_open(*txn, nullptr, 0, &dbi_))) return true;
  mdb_txn_abort(*txn);
  return false;
}

bool LmdbPeer::insert_rows(const RowImage& rows) {
  MDB_txn* txn = nullptr;
  if (!begin(0, &txn)) return false;
  uint8_t key_bytes[8];
  MDB_val key = {sizeof key_bytes, key_bytes};
  for (int64_t n = 1; n <= rows.count(); ++n) {
    big_endian_key(n, key_bytes);
    MDB_val value = {value_length(rows), const_cast<uint8_t*>(rows.row(n) + kPrefixBytes)};
    // MDB_APPEND takes a key only if it sorts after the last one stored, so rows go in by rising
    // number.
    if (!check(mdb_put(txn, dbi_, &key, &value, MDB_APPEND))) {
      mdb_txn_abort(txn);
      return false;
    }
  }
  // A commit frees the transaction even when it fails, so no abort follows.
  return check(mdb_txn_commit(txn));
}

int64_t LmdbPeer::scan(uint64_t* checksum) {
  MDB_txn* txn = nullptr;
  if (!begin(MDB_RDONLY, &txn)) return -1;
  MDB_cursor* cursor = nullptr;
  if (!check(mdb_cursor_open(txn, dbi_, &cursor))) {
    mdb_txn_abort(txn);
    return -1;
  }
  MDB_val key, value;
  int64_t count = 0;
  uint64_t sum = *checksum;
  int result = mdb_cursor_get(cursor, &key, &value, MDB_FIRST);
  for (; result == MDB_SUCCESS; result = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
    sum = take_value(sum, value.mv_data, value.mv_size);
    ++count;
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  *checksum = sum;
  // MDB_NOTFOUND is how the cursor reports the end, so an empty database gives 0 and only other
  // codes give -1.
  return check(result == MDB_NOTFOUND ? MDB_SUCCESS : result) ? count : -1;
}

bool LmdbPeer::lookups(const std::vector<int32_t>& numbers, uint64_t* checksum) {
  MDB_txn* txn = nullptr;
  if (!begin(MDB_RDONLY, &txn)) return false;
  uint8_t key_bytes[8];
  MDB_val key = {sizeof key_bytes, key_bytes};
  MDB_val value;
  uint64_t sum = *checksum;
  bool ok = true;
  for (int32_t n : numbers) {
    big_endian_key(n, key_bytes);
    // Unlike in scan(), MDB_NOTFOUND is a failure here.
    if (!check(mdb_get(txn, dbi_, &key, &value))) {
      ok = false;
      break;
    }
    sum = take_value(sum, value.mv_data, value.mv_size);
  }
  mdb_txn_abort(txn);
  *checksum = sum;
  return ok;
}

bool LmdbPeer::updates(const std::vector<int32_t>& numbers) {
  MDB_txn* txn = nullptr;
  if (!begin(0, &txn)) return false;
  uint8_t key_bytes[8];
  MDB_val key = {sizeof key_bytes, key_bytes};
  for (int32_t n : numbers) {
    big_endian_key(n, key_bytes);
    MDB_val value;
    bool ok = check(mdb_get(txn, dbi_, &key, &value));
    if (ok) {
      // The value found lies in LMDB's map, which is read-only to the process, so a changed copy
      // is put back under the same length.
      value.mv_data = const_cast<uint8_t*>(changed_copy(value.mv_data, value.mv_size));
      ok = check(mdb_put(txn, dbi_, &key, &value, 0));
    }
    if (!ok) {
      mdb_txn_abort(txn);
      return false;
    }
  }
  return check(mdb_txn_commit(txn));
}
