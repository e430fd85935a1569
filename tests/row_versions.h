// For tests that interrupt an update in place (a fault, a kill) or read it
// from another process: whether every observation read back is one of its
// versions whole, the old or the new, with its deleted mark, or at least
// each of its bytes one of theirs.  A torn observation holds valid values,
// so only comparing its bytes with the versions finds it.
#ifndef ZUVIO602_TESTS_ROW_VERSIONS_H
#define ZUVIO602_TESTS_ROW_VERSIONS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/table_client.h"

namespace row_versions {

struct Tally {
  int64_t old_rows = 0;
  int64_t new_rows = 0;  // also the rows whose two versions are equal
  int64_t excused = 0;   // neither, where the caller allows it
};

// "" when every observation of `read` (0-based i) equals row i of
// `old_table` or of `new_table` with its deleted mark, or is one that
// `excused(i)` allows to be neither (the one whose own write failed);
// otherwise which observation is neither.  The tally counts them.
inline std::string old_or_new(const table_client::Table& read, const table_client::Table& old_table,
                              const table_client::Table& new_table,
                              const std::function<bool(size_t)>& excused = nullptr,
                              Tally* tally = nullptr) {
  const auto same = [&read](const table_client::Table& version, size_t i) {
    return i < version.rows.size() && read.rows[i] == version.rows[i] &&
           read.deleted[i] == version.deleted[i];
  };
  Tally counted;
  std::string problem;
  for (size_t i = 0; i < read.rows.size(); ++i) {
    if (same(new_table, i)) {
      ++counted.new_rows;
    } else if (same(old_table, i)) {
      ++counted.old_rows;
    } else if (excused && excused(i)) {
      ++counted.excused;
    } else {
      problem = "observation " + std::to_string(i + 1) + " is neither its old nor its new version";
      break;
    }
  }
  if (tally != nullptr) {
    tally->old_rows += counted.old_rows;
    tally->new_rows += counted.new_rows;
    tally->excused += counted.excused;
  }
  return problem;
}

// The first byte of `bytes` that is that byte of none of `versions`, or
// npos: what a write cut short, or a read that raced a write, may leave is
// old and new bytes mixed, but never a byte of neither.
inline size_t first_byte_of_no_version(const std::vector<uint8_t>& bytes,
                                       const std::vector<const std::vector<uint8_t>*>& versions) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    bool found = false;
    for (const std::vector<uint8_t>* version : versions) {
      found = found || (i < version->size() && (*version)[i] == bytes[i]);
    }
    if (!found) return i;
  }
  return std::string::npos;
}

// "" when each byte of every observation of `read` is that byte of the
// observation in one of `versions` (tables of as many observations); else
// which observation holds a byte of none.
inline std::string each_byte_of_a_version(const table_client::Table& read,
                                          const std::vector<table_client::Table>& versions) {
  std::vector<const std::vector<uint8_t>*> rows(versions.size());
  for (size_t i = 0; i < read.rows.size(); ++i) {
    for (size_t v = 0; v < versions.size(); ++v) rows[v] = &versions[v].rows[i];
    if (first_byte_of_no_version(read.rows[i], rows) != std::string::npos) {
      return "observation " + std::to_string(i + 1) + " holds a byte of no version";
    }
  }
  return "";
}

}  // namespace row_versions

#endif
