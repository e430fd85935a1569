// The CSV reader and writer.  The reader keeps line and column of where it
// stands so that every complaint about a malformed file says where it is.
#include "tools/zuv/csv.h"

#include <algorithm>
#include <cstring>

#include "client/errors.h"
#include "client/quoting.h"
#include "tools/zuv/interrupts.h"
#include "tools/zuv/output.h"

namespace zuvtool {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kPieceSize = 1 << 20;
}  // namespace

CsvReader::CsvReader(std::string_view text, const CsvDialect& dialect)
    : buffer_(text.begin(), text.end()) {
  end_ = buffer_.size();
  init(dialect);
}

CsvReader::CsvReader(const CsvSource& source, const CsvDialect& dialect)
    : source_(source), buffer_(kPieceSize) {
  fill();
  init(dialect);
}

void CsvReader::init(const CsvDialect& dialect) {
  if (std::string_view(buffer_.data(), end_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    at_ = kByteOrderMark.size();
    line_start_ = at_;
  }
  dialect_ = dialect;
  if (dialect_.delimiter == kChooseDelimiter) {
    dialect_.delimiter = choose_delimiter(sample(), kDelimiterChoices, dialect);
    if (dialect_.delimiter == 0) dialect_.delimiter = kDelimiterChoices[0];
  }
  for (const char c : {dialect_.delimiter, '"', '\r', '\n'}) {
    special_[static_cast<unsigned char>(c)] = true;
  }
}

// More of the stream after the bytes at hand.  The record being read moves
// to the front of the buffer first, and the buffer grows when that record
// fills it.
bool CsvReader::fill() {
  if (source_.in == nullptr || ended_) return false;
  if (record_start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + record_start_, end_ - record_start_);
    for (Span& span : spans_) span.start -= record_start_;
    at_ -= record_start_;
    end_ -= record_start_;
    base_ += record_start_;
    record_start_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  char* const piece = buffer_.data() + end_;
  // An interrupt also ends a read that was waiting on a pipe or terminal.
  const ptrdiff_t count = read_or_stop(source_.in, piece, buffer_.size() - end_);
  if (count < 0) failure("cannot read the CSV file " + in_quotes(source_.name));
  const size_t got = static_cast<size_t>(count);
  if (got == 0) {
    if (source_.checker != nullptr && !source_.checker->finish(line_)) checker_fault();
    ended_ = true;
    return false;
  }
  // Every byte before the piece has been parsed: the piece begins on line_.
  if (source_.checker != nullptr && !source_.checker->check(piece, got, line_)) checker_fault();
  if (source_.copy != nullptr && std::fwrite(piece, 1, got, source_.copy) != got) {
    failure("cannot keep a copy of standard input in a temporary file");
  }
  end_ += got;
  return true;
}

void CsvReader::checker_fault() const {
  const ByteChecker& checker = *source_.checker;
  const std::string where = "line " + std::to_string(checker.fault_line()) + ", byte offset " +
                            std::to_string(checker.fault_offset());
  if (checker.fault() == ByteChecker::Fault::kZeroByte) {
    bad_data(in_quotes(source_.name) + " is not a CSV file: it holds binary data (a zero byte at " +
             where + ")");
  }
  bad_data("the CSV file is not valid UTF-8 at " + where +
           "; if it is in another encoding, give --encoding latin-1 or --encoding cp1252");
}

void CsvReader::malformed(size_t line, size_t column, const std::string& what) const {
  bad_data("malformed CSV at line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": " + what + (advice_.empty() ? "" : "; " + advice_));
}

void CsvReader::skip_record_end() {
  int c = peek();
  if (c == '\r') {
    const size_t at_column = column();
    ++at_;
    if (peek() != '\n') {
      malformed(line_, at_column, "a carriage return that is not followed by a line feed");
    }
    c = '\n';
  }
  if (c == '\n') {
    ++at_;
    new_line();
  }
}

// Where the quoted text from at_ on stops: the next quote or escape
// character, or end_.
size_t CsvReader::next_quote_or_escape() const {
  const char* const data = buffer_.data();
  if (dialect_.escape == 0) {
    const void* quote = std::memchr(data + at_, '"', end_ - at_);
    return quote != nullptr ? static_cast<size_t>(static_cast<const char*>(quote) - data) : end_;
  }
  size_t at = at_;
  while (at < end_ && data[at] != '"' && data[at] != dialect_.escape) ++at;
  return at;
}

// The byte after an escape character, taken into the field as it is.
// REQUIRES: at_ on the escape character.
void CsvReader::append_escaped() {
  ++at_;
  if (peek() < 0) return;  // the caller finds the field unclosed
  const char c = buffer_[at_++];
  if (c == '\n') new_line();
  Span& span = spans_.back();
  buffer_[span.start + span.length++] = c;
}

// A field that begins with a quote: up to the closing quote, "" standing for
// one quote (and the escape character, if any, for the byte after it); line
// breaks inside belong to the field.  Its text is moved down over the quotes
// as it is read, so that the field's span holds it.
void CsvReader::read_quoted() {
  const size_t start_line = line_;
  const size_t start_column = column();
  ++at_;  // the opening quote
  spans_.push_back({at_, 0});
  while (true) {
    if (peek() < 0) {
      malformed(start_line, start_column, "the quoted field that starts here is never closed");
    }
    const size_t stop = next_quote_or_escape();
    for (size_t i = at_; i < stop; ++i) {
      if (buffer_[i] == '\n') {
        ++line_;
        line_start_ = base_ + i + 1;
      }
    }
    Span& span = spans_.back();
    std::memmove(buffer_.data() + span.start + span.length, buffer_.data() + at_, stop - at_);
    span.length += stop - at_;
    at_ = stop;
    if (at_ == end_) continue;
    if (buffer_[at_] != '"') {
      append_escaped();
      continue;
    }
    ++at_;  // the quote
    if (peek() != '"') break;
    buffer_[spans_.back().start + spans_.back().length++] = '"';
    ++at_;
  }
  const int next = peek();
  if (next < 0 || next == static_cast<unsigned char>(dialect_.delimiter) || next == '\r' ||
      next == '\n') {
    return;
  }
  if (!dialect_.lenient_quotes) refuse_text_after_closing_quote();
  lenient_fields_.add(line_);
  read_rest_of_field();
}

// Text after a closing quote: a backslash before the quote suggests that it
// escapes the quote.
void CsvReader::refuse_text_after_closing_quote() const {
  const Span& span = spans_.back();
  if (dialect_.escape == 0 && span.length > 0 && buffer_[span.start + span.length - 1] == '\\') {
    malformed(line_, column(),
              "a character after the closing quote of a field, whose quote follows a "
              "backslash; if a backslash escapes the quote after it, give --escape '\\'");
  }
  malformed(line_, column(),
            "a character after the closing quote of a field; give --lenient-quotes to join "
            "such text to the field, as Python's csv module reads it");
}

// The rest of a field read with lenient_quotes, quotes and all, up to the
// delimiter or the record end; its bytes join the field's span, moved down
// over any quotes left out before them.
void CsvReader::read_rest_of_field() {
  const char delimiter = dialect_.delimiter;
  while (true) {
    size_t stop = at_;
    while (stop < end_ && buffer_[stop] != delimiter && buffer_[stop] != '\r' &&
           buffer_[stop] != '\n') {
      ++stop;
    }
    Span& span = spans_.back();
    std::memmove(buffer_.data() + span.start + span.length, buffer_.data() + at_, stop - at_);
    span.length += stop - at_;
    at_ = stop;
    if (at_ < end_ || !fill()) return;
  }
}

void CsvReader::read_plain() {
  spans_.push_back({at_, 0});
  do {
    const char* const data = buffer_.data();
    const size_t end = end_;
    size_t at = at_;
    while (at < end && !is_special(data[at])) ++at;
    at_ = at;
  } while (at_ == end_ && fill());
  spans_.back().length = at_ - spans_.back().start;
  if (at_ < end_ && buffer_[at_] == '"') {
    if (!dialect_.lenient_quotes) {
      malformed(line_, column(),
                "a quote inside a field that is not quoted; give --lenient-quotes to keep such "
                "quotes as part of the field");
    }
    lenient_fields_.add(line_);
    read_rest_of_field();
  }
}

// Skips the lines that begin with the comment character; the next byte
// after them, or -1 at the end of the text.
int CsvReader::skip_comment_lines() {
  int c = peek();
  while (dialect_.comment != 0 && c == static_cast<unsigned char>(dialect_.comment)) {
    comment_lines_.add(line_);
    while (true) {
      const void* end = std::memchr(buffer_.data() + at_, '\n', end_ - at_);
      if (end != nullptr) {
        at_ = static_cast<size_t>(static_cast<const char*>(end) - buffer_.data()) + 1;
        new_line();
        break;
      }
      at_ = record_start_ = end_;  // nothing of the comment is kept
      if (!fill()) break;
    }
    c = peek();
  }
  return c;
}

bool CsvReader::next(CsvRecord* record) {
  std::vector<std::string_view>& fields = record->fields;
  if (pending_blank_ > 0) {
    --pending_blank_;
    fields.assign(1, std::string_view());
    record->line = blank_line_++;
    record->blank = true;
    return true;
  }
  record_start_ = at_;  // the earlier record's bytes may go
  spans_.clear();
  int c = skip_comment_lines();
  if (c < 0) return false;
  if (c == '\r' || c == '\n') {
    // Empty lines are records only when more text follows: line breaks
    // (and comments) after the last record end the text.
    const size_t first = line_;
    size_t count = 0;
    for (; c == '\r' || c == '\n'; c = skip_comment_lines()) {
      skip_record_end();
      ++count;
    }
    if (c < 0) return false;
    pending_blank_ = count;
    blank_line_ = first;
    return next(record);
  }
  record->line = line_;
  record->blank = false;
  while (true) {
    if (peek() == '"') {
      read_quoted();
    } else {
      read_plain();
    }
    if (peek() == static_cast<unsigned char>(dialect_.delimiter)) {
      ++at_;
      continue;
    }
    skip_record_end();
    break;
  }
  fields.resize(spans_.size());
  for (size_t i = 0; i < spans_.size(); ++i) {
    fields[i] = std::string_view(buffer_.data() + spans_[i].start, spans_[i].length);
  }
  return true;
}

char choose_delimiter(std::string_view sample, std::string_view candidates,
                      const CsvDialect& dialect) {
  constexpr size_t kRecords = 20;
  constexpr size_t kSampleBytes = 1 << 16;
  // The sample ends at a line break, so that its last record is read whole
  // (unless a quoted field holds the line break).
  sample = sample.substr(0, kSampleBytes);
  const size_t last_break = sample.rfind('\n');
  if (last_break != std::string_view::npos) sample = sample.substr(0, last_break + 1);
  char chosen = 0;
  size_t widest = 1;
  for (const char candidate : candidates) {
    CsvDialect tried = dialect;
    tried.delimiter = candidate;
    size_t width = 0;  // of every record so far; 1 when they differ
    try {
      CsvReader reader(sample, tried);
      CsvRecord record;
      for (size_t read = 0; read < kRecords && reader.next(&record); ++read) {
        if (record.blank) continue;
        if (width == 0) width = record.fields.size();
        if (record.fields.size() != width) width = 1;
      }
    } catch (const ClientError&) {
      width = 0;  // malformed when split by this candidate
    }
    if (width > widest) {
      widest = width;
      chosen = candidate;
    }
  }
  return chosen;
}

// One pass with plain comparisons: find_first_of with a set of characters
// searches the set once for every byte of the field.
bool csv_needs_quotes(std::string_view field) {
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

namespace {
// Bytes gathered before they go to the stream in one write.
constexpr size_t kWriteBlock = 1 << 16;
}  // namespace

void CsvWriter::grow(size_t bytes) {
  buffer_.resize(std::max(2 * buffer_.size(), used_ + bytes));
}

void CsvWriter::field(std::string_view text) {
  if (fields_++ > 0) put(',');
  if (!csv_needs_quotes(text)) {
    if (!text.empty()) std::memcpy(reserve(text.size()), text.data(), text.size());
    used_ += text.size();
    return;
  }
  // At worst every byte a doubled quote, and the two quotes around.
  char* at = reserve(2 * text.size() + 2);
  *at++ = '"';
  for (const char c : text) {
    if (c == '"') *at++ = '"';
    *at++ = c;
  }
  *at++ = '"';
  used_ = static_cast<size_t>(at - buffer_.data());
}

void CsvWriter::end_record() {
  // A record of one empty field would read back as an empty line.
  if (fields_ == 1 && used_ == record_start_) {
    put('"');
    put('"');
  }
  put('\r');
  put('\n');
  fields_ = 0;
  record_start_ = used_;
  if (used_ >= kWriteBlock) flush();
}

void CsvWriter::write(const std::vector<std::string>& fields) {
  for (const std::string& text : fields) field(text);
  end_record();
}

bool CsvWriter::flush() {
  if (used_ == 0) return true;  // the buffer may not even exist yet
  const size_t put = std::fwrite(buffer_.data(), 1, used_, out_);
  const bool whole = put == used_;
  used_ = record_start_ = 0;
  return whole;
}

}  // namespace zuvtool
