// Output helpers: aligned text tables, JSON objects written one a line, a
// progress bar on standard error, and the quoting of user text in messages.
#ifndef ZUVIO602_TOOLS_ZUV_OUTPUT_H
#define ZUVIO602_TOOLS_ZUV_OUTPUT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "tools/zuv/tool.h"

namespace zuvtool {

// Columns padded to their widest cell; columns listed in right_aligned
// (0-based) are aligned to the right, as numbers are.
class TextTable {
 public:
  TextTable(std::vector<std::string> header, std::vector<size_t> right_aligned);
  void add(std::vector<std::string> row);
  void print(std::FILE* out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::vector<size_t> right_aligned_;
};

// A JSON string literal; bytes of 0x80 and above pass through (UTF-8).
std::string json_string(const std::string& text);
// A JSON number, or null for a NaN or an infinity.
std::string json_number(double value);

// Builds one JSON object: {"key": value, ...}.
class JsonObject {
 public:
  JsonObject& raw(const std::string& key, const std::string& json);
  JsonObject& text(const std::string& key, const std::string& value) {
    return raw(key, json_string(value));
  }
  JsonObject& number(const std::string& key, double value) { return raw(key, json_number(value)); }
  JsonObject& integer(const std::string& key, int64_t value) {
    return raw(key, std::to_string(value));
  }
  JsonObject& boolean(const std::string& key, bool value) {
    return raw(key, value ? "true" : "false");
  }
  std::string str() const { return body_.empty() ? "{}" : "{" + body_ + "}"; }

 private:
  std::string body_;
};

// A progress bar on standard error, drawn only when it is enabled (standard
// error is a terminal and --quiet was not given) and the work is large (at
// least 100000 observations); redrawn at most ten times a second and erased
// again when done.
class Progress {
 public:
  Progress(bool enabled, std::string what, int64_t total);
  ~Progress();
  void update(int64_t done);
  void finish();

 private:
  void draw(int64_t done);

  bool enabled_;
  bool drawn_ = false;
  std::string what_;
  int64_t total_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace zuvtool

#endif
