// What the benchmark programs share in reading their command line and
// making their work directory.
#ifndef ZUVIO602_BENCH_COMMAND_LINE_H
#define ZUVIO602_BENCH_COMMAND_LINE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// Whether `text` starts with `prefix`; `rest` then points after it.
inline bool starts_with(const char* text, const char* prefix, const char** rest) {
  const size_t length = strlen(prefix);
  if (strncmp(text, prefix, length) != 0) return false;
  *rest = text + length;
  return true;
}

// "16,64,256": the record lengths, up to the first that is not a number.
inline std::vector<int32_t> parse_lengths(const char* list) {
  std::vector<int32_t> lengths;
  while (*list != 0) {
    char* end = nullptr;
    const long value = strtol(list, &end, 10);
    if (end == list) break;
    lengths.push_back(static_cast<int32_t>(value));
    list = *end == ',' ? end + 1 : end;
  }
  return lengths;
}

// A fresh directory "<stem>-XXXXXX" under $TMPDIR (or /tmp); empty on failure.
inline std::string make_work_dir(const char* stem) {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/" + stem + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

#endif
