// The CSV reader and writer.  The reader keeps line and column of where it
// stands so that every complaint about a malformed file says where it is.
#include "tools/zuv/csv.h"

#include <algorithm>
#include <cstring>

#include "client/errors.h"
#include "tools/zuv/interrupts.h"
#include "tools/zuv/output.h"

namespace zuvtool {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kPieceSize = 1 << 20;
}  // namespace

CsvReader::CsvReader(std::string_view text, char delimiter) : buffer_(text.begin(), text.end()) {
  end_ = buffer_.size();
  init(delimiter);
}

CsvReader::CsvReader(const CsvSource& source, char delimiter)
    : source_(source), buffer_(kPieceSize) {
  fill();
  init(delimiter);
}

void CsvReader::init(char delimiter) {
  delimiter_ = delimiter;
  for (unsigned char c : {static_cast<unsigned char>(delimiter), static_cast<unsigned char>('"'),
                          static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')}) {
    special_[c] = true;
  }
  if (std::string_view(buffer_.data(), end_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    at_ = kByteOrderMark.size();
    line_start_ = at_;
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
  stop_if_interrupted();
  const size_t got = std::fread(piece, 1, buffer_.size() - end_, source_.in);
  if (got == 0) {
    stop_if_interrupted();
    if (std::ferror(source_.in) != 0) {
      failure("cannot read the CSV file " + in_quotes(source_.name));
    }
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
           ": " + what);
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

// A field that begins with a quote: up to the closing quote, "" standing for
// one quote; line breaks inside belong to the field.  Its text is moved down
// over the quotes as it is read, so that the field's span holds it.
void CsvReader::read_quoted() {
  const size_t start_line = line_;
  const size_t start_column = column();
  ++at_;  // the opening quote
  spans_.push_back({at_, 0});
  while (true) {
    if (peek() < 0) {
      malformed(start_line, start_column, "the quoted field that starts here is never closed");
    }
    const char* const from = buffer_.data() + at_;
    const void* quote = std::memchr(from, '"', end_ - at_);
    const size_t stop = quote != nullptr
                            ? static_cast<size_t>(static_cast<const char*>(quote) - buffer_.data())
                            : end_;
    for (size_t i = at_; i < stop; ++i) {
      if (buffer_[i] == '\n') {
        ++line_;
        line_start_ = base_ + i + 1;
      }
    }
    Span& span = spans_.back();
    std::memmove(buffer_.data() + span.start + span.length, from, stop - at_);
    span.length += stop - at_;
    at_ = stop;
    if (quote == nullptr) continue;
    ++at_;  // the quote
    if (peek() != '"') break;
    buffer_[spans_.back().start + spans_.back().length++] = '"';
    ++at_;
  }
  const int next = peek();
  if (next >= 0 && next != static_cast<unsigned char>(delimiter_) && next != '\r' && next != '\n') {
    malformed(line_, column(), "a character after the closing quote of a field");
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
    malformed(line_, column(), "a quote inside a field that is not quoted");
  }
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
  int c = peek();
  if (c < 0) return false;
  if (c == '\r' || c == '\n') {
    // Empty lines are records only when more text follows: line breaks
    // after the last record end the text.
    const size_t first = line_;
    size_t count = 0;
    for (; c == '\r' || c == '\n'; c = peek()) {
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
    if (peek() == static_cast<unsigned char>(delimiter_)) {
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
