// For tests that interrupt an update in place (a fault, a kill): whether
// every observation read back is one of its two versions whole, the old or
// the new, with its deleted mark.  A torn observation holds valid values, so
// only comparing its bytes with both versions finds it.
#ifndef ZUVIO602_TESTS_ROW_VERSIONS_H
#define ZUVIO602_TESTS_ROW_VERSIONS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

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

}  // namespace row_versions

#endif
