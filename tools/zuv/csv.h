// Comma-separated values as RFC 4180 describes them: a reader that splits a
// whole text into records of fields (quoted fields with "" and line breaks,
// CRLF or LF record ends, an optional UTF-8 byte-order mark), and a writer
// that quotes a field only where it must.  Bytes pass through unchanged.
#ifndef ZUVIO602_TOOLS_ZUV_CSV_H
#define ZUVIO602_TOOLS_ZUV_CSV_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zuvtool {

struct CsvRecord {
  std::vector<std::string> fields;
  size_t line = 0;  // 1-based line on which the record starts
};

// Reads records one by one from a text held in memory.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // Fills record with the next record; false at the end of the text.  A
  // malformed record throws ToolError (kExitFailure) naming line and column.
  bool next(CsvRecord* record);

 private:
  [[noreturn]] void malformed(size_t line, size_t column, const std::string& what) const;
  void read_quoted(std::string* field);
  void read_plain(std::string* field);
  bool at_record_end() const;
  void skip_record_end();
  size_t column() const { return at_ - line_start_ + 1; }

  std::string_view text_;
  size_t at_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
};

// Writes records to a stdio stream with CRLF record ends.
class CsvWriter {
 public:
  explicit CsvWriter(std::FILE* out) : out_(out) {}
  void write(const std::vector<std::string>& fields);

 private:
  std::FILE* out_;
  std::string line_;
};

// Whether the writer has to quote this field.
bool csv_needs_quotes(std::string_view field);

}  // namespace zuvtool

#endif
