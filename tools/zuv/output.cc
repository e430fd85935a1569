// Tables, JSON and the progress bar.
#include "tools/zuv/output.h"

#include <algorithm>
#include <cmath>

#include "client/values.h"

namespace zuvtool {

// Formats aligned tables and JSON text, and draws a progress bar on standard error. A table keeps
// its header as the first row and measures all rows before it writes one, so rows must be added
// before print. JSON objects grow by raw, which joins the pairs. For progress, update limits how
// often draw runs, and finish, which the destructor also calls, erases what was drawn.
TextTable::TextTable(std::vector<std::string> header, std::vector<size_t> right_aligned)
    : right_aligned_(std::move(right_aligned)) {
  rows_.push_back(std::move(header));
}

void TextTable::add(std::vector<std::string> row) {
  rows_.push_back(std::move(row));
}

void TextTable::print(std::FILE* out) const {
  std::vector<size_t> widths;
  for (const auto& row : rows_) {
    // Rows may differ in length, so the widths grow to the longest row.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows_) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      const bool right =
          std::find(right_aligned_.begin(), right_aligned_.end(), i) != right_aligned_.end();
      const std::string padding(widths[i] - row[i].size(), ' ');
      if (i > 0) line += "  ";
      line += right ? padding + row[i] : row[i] + (i + 1 < row.size() ? padding : "");
    }
    // Empty last cells leave blanks behind. In a line of blanks alone the search gives npos, and
    // npos + 1 is 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", line.c_str());
  }
}

std::string json_string(const std::string& text) {
  std::string json = "\"";
  // Unsigned, because a signed char of 0x80 or above would be negative and pass the test for
  // control characters below.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          json += escaped;
        } else {
          json += static_cast<char>(c);
        }
    }
  }
  return json + "\"";
}

std::string json_number(double value) {
  return std::isfinite(value) ? format_number(value) : "null";
}

// The value goes in as it stands, so it must already be valid JSON; only the key is escaped here.
// A repeated key is not detected.
JsonObject& JsonObject::raw(const std::string& key, const std::string& json) {
  if (!body_.empty()) body_ += ", ";
  body_ += json_string(key) + ": " + json;
  return *this;
}

namespace {
// Smaller data sets are done before a bar would be worth reading.
constexpr int64_t kLargeWork = 100000;
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
}  // namespace

Progress::Progress(bool enabled, std::string what, int64_t total)
    : enabled_(enabled && total >= kLargeWork), what_(std::move(what)), total_(total) {
  last_draw_ = std::chrono::steady_clock::now() - kRedrawPeriod;  // the first update draws
}

Progress::~Progress() {
  finish();
}

void Progress::update(int64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ < kRedrawPeriod) return;
  last_draw_ = now;
  draw(done);
}

void Progress::draw(int64_t done) {
  // Only update calls this, and only when enabled_ is set, so total_ is at least kLargeWork and
  // never zero. With 50000 of 100000 done, 15 of the 30 places are filled and 50% is shown.
  const double fraction =
      std::clamp(static_cast<double>(done) / static_cast<double>(total_), 0.0, 1.0);
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::fprintf(stderr, "\r%s [%s%s] %3d%% %lld/%lld", what_.c_str(),
               std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kBarWidth - filled), ' ').c_str(),
               static_cast<int>(fraction * 100), static_cast<long long>(done),
               static_cast<long long>(total_));
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::finish() {
  // A second call does nothing, so an explicit finish before the destructor is harmless.
  if (!drawn_) return;
  drawn_ = false;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
}

}  // namespace zuvtool
