// Comma-separated values as RFC 4180 describes them: a reader that splits a
// text into records of fields (quoted fields with "" and line breaks, CRLF or
// LF record ends, an optional UTF-8 byte-order mark), and a writer that
// quotes a field only where it must.  Bytes pass through unchanged.  On
// request the reader also takes the dialects that files come in beyond the
// RFC: another delimiter (or one chosen from the first lines), comment lines,
// an escape character inside quoted fields, and stray quotes read as
// Python's csv module reads them.  It takes its text from memory or from a
// stream that it reads in large pieces, so that a file of any size is read
// in constant memory.
#ifndef ZUVIO602_TOOLS_ZUV_CSV_H
#define ZUVIO602_TOOLS_ZUV_CSV_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/encoding.h"
#include "tools/zuv/tool.h"

namespace zuvtool {

// How a file writes its records beyond the RFC.  A zero byte stands for
// "none" (a file holding one is refused before it is parsed).
struct CsvDialect {
  char delimiter = ',';  // kChooseDelimiter: chosen from the first lines
  char comment = 0;      // a line that begins with it is skipped
  char escape = 0;       // inside a quoted field, takes the next byte as it is
  // A quote inside an unquoted field is kept, and the text after a closing
  // quote is joined to the field ("a"b reads as ab, x"y as x"y).
  bool lenient_quotes = false;
};

constexpr char kChooseDelimiter = 0;
// The delimiters that kChooseDelimiter chooses among, in order of preference.
constexpr std::string_view kDelimiterChoices = ",;\t|:";

// The delimiter among `candidates` that splits every record of the sample
// (the first lines of a text, read with `dialect` otherwise) into the same
// number of fields, more than one: the one giving the most fields, the
// earlier of equals.  0 when none does.
char choose_delimiter(std::string_view sample, std::string_view candidates,
                      const CsvDialect& dialect);

// The variable that holds the first column of a file whose header has one
// field fewer than its records: the records' names.  Exported with labels
// for a header, it is headed by an empty field, so that such a file comes
// back as it was.
constexpr std::string_view kRowNamesVariable = "ROWNAME";

// How often something was met, and the line of its first time.
struct Occurrences {
  int64_t count = 0;
  size_t first_line = 0;
  void add(size_t line) {
    if (count++ == 0) first_line = line;
  }
};

// A record's fields point into the reader's buffer: they stay valid until
// the reader's next call.
struct CsvRecord {
  std::vector<std::string_view> fields;
  size_t line = 0;     // 1-based line on which the record starts
  bool blank = false;  // an empty line: one empty field
};

// A stream to read, with what is done to its bytes on the way.
struct CsvSource {
  std::FILE* in = nullptr;
  std::string name;                // the file as the user named it, for messages
  ByteChecker* checker = nullptr;  // when set, sees every byte; a fault is an error
  std::FILE* copy = nullptr;       // when set, receives every byte read
};

// The reader parses in place: a field's bytes stay where they were read (a
// quoted field's are moved down over its quotes), so that taking a field
// copies nothing.
class CsvReader {
 public:
  // Reads a text held in memory.
  explicit CsvReader(std::string_view text, const CsvDialect& dialect = {});
  // Reads the source's stream from where it stands; the stream stays the
  // caller's.
  CsvReader(const CsvSource& source, const CsvDialect& dialect);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Fills record with the next record; false at the end of the text.  A
  // malformed record, or a fault the checker finds, throws ClientError
  // (ErrorKind::kBadData) naming where it is.
  bool next(CsvRecord* record);

  // The dialect read, with the delimiter that was chosen if one was.
  const CsvDialect& dialect() const { return dialect_; }
  // The first bytes of the text (up to a megabyte); valid until the first
  // call of next().
  std::string_view sample() const { return {buffer_.data() + at_, end_ - at_}; }
  // The comment lines skipped, and the fields read by lenient_quotes that
  // the RFC would refuse, so far.
  const Occurrences& comment_lines() const { return comment_lines_; }
  const Occurrences& lenient_fields() const { return lenient_fields_; }
  // A way of reading the text that a refusal of a malformed record names
  // as well (another delimiter, when the first lines suggest one).
  void advise(std::string advice) { advice_ = std::move(advice); }

 private:
  struct Span {
    size_t start;  // in buffer_
    size_t length;
  };

  [[noreturn]] void malformed(size_t line, size_t column, const std::string& what) const;
  [[noreturn]] void checker_fault() const;
  void init(const CsvDialect& dialect);
  bool fill();
  int peek() {
    if (at_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_]);
  }
  bool is_special(char c) const { return special_[static_cast<unsigned char>(c)]; }
  size_t next_quote_or_escape() const;
  void append_escaped();
  void read_quoted();
  void read_plain();
  void read_rest_of_field();
  [[noreturn]] void refuse_text_after_closing_quote() const;
  int skip_comment_lines();
  void skip_record_end();
  void new_line() {
    ++line_;
    line_start_ = base_ + at_;
  }
  size_t column() const { return static_cast<size_t>(base_ + at_ - line_start_ + 1); }

  CsvSource source_;
  std::vector<char> buffer_;
  size_t at_ = 0;
  size_t end_ = 0;
  size_t record_start_ = 0;  // the bytes from here on are kept when the buffer is refilled
  std::vector<Span> spans_;  // the fields of the record being read
  uint64_t base_ = 0;        // offset in the text of buffer_[0]
  bool ended_ = false;
  size_t line_ = 1;
  uint64_t line_start_ = 0;
  CsvDialect dialect_;
  bool special_[256] = {};  // the bytes that end a plain field
  Occurrences comment_lines_;
  Occurrences lenient_fields_;
  std::string advice_;
  size_t pending_blank_ = 0;
  size_t blank_line_ = 0;
};

// Writes records to a stdio stream with CRLF record ends, quoting a field
// only where it needs it.  Records are gathered in a buffer of the writer's
// own and handed to the stream a large block at a time: flush() hands over
// the rest, and whatever is not flushed is never written.
class CsvWriter {
 public:
  explicit CsvWriter(std::FILE* out) : out_(out) {}
  void write(const std::vector<std::string>& fields);
  // A record field by field: field() for each, then end_record().
  void field(std::string_view text);
  void end_record();
  // Hands the buffered records to the stream; false when it took fewer.
  bool flush();

 private:
  // Room for `bytes` more at buffer_[used_]; the buffer grows for a record
  // longer than it is.
  char* reserve(size_t bytes) {
    if (used_ + bytes > buffer_.size()) [[unlikely]]
      grow(bytes);
    return buffer_.data() + used_;
  }
  void grow(size_t bytes);
  void put(char c) { *reserve(1) = c, ++used_; }

  std::FILE* out_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  size_t record_start_ = 0;  // where the record being written begins in buffer_
  size_t fields_ = 0;        // fields of that record so far
};

// Whether the writer has to quote this field.
bool csv_needs_quotes(std::string_view field);

}  // namespace zuvtool

#endif
