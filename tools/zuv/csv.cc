// The CSV reader and writer.  The reader keeps line and column of where it
// stands so that every complaint about a malformed file says where it is.
#include "tools/zuv/csv.h"

#include <algorithm>
#include <cstring>

#include "tools/zuv/errors.h"
#include "tools/zuv/interrupts.h"
#include "tools/zuv/output.h"

namespace zuvtool {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kPieceSize = 1 << 20;
}  // namespace

CsvReader::CsvReader(std::string_view text, char delimiter) {
  data_ = text.data();
  end_ = text.size();
  init(delimiter);
}

CsvReader::CsvReader(const CsvSource& source, char delimiter)
    : source_(source), buffer_(kPieceSize) {
  data_ = buffer_.data();
  fill();
  init(delimiter);
}

void CsvReader::init(char delimiter) {
  delimiter_ = delimiter;
  for (unsigned char c : {static_cast<unsigned char>(delimiter), static_cast<unsigned char>('"'),
                          static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')}) {
    special_[c] = true;
  }
  if (std::string_view(data_, end_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    at_ = kByteOrderMark.size();
    line_start_ = at_;
  }
}

// The next piece of the stream, in place of the bytes already consumed.
bool CsvReader::fill() {
  if (source_.in == nullptr) return false;
  base_ += end_;
  at_ = end_ = 0;
  // An interrupt also ends a read that was waiting on a pipe or terminal.
  stop_if_interrupted();
  const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), source_.in);
  if (got == 0) {
    stop_if_interrupted();
    if (std::ferror(source_.in) != 0) {
      failure("cannot read the CSV file " + in_quotes(source_.name));
    }
    if (source_.checker != nullptr && !source_.checker->finish()) checker_fault();
    return false;
  }
  if (source_.checker != nullptr && !source_.checker->check(buffer_.data(), got)) {
    checker_fault();
  }
  if (source_.copy != nullptr && std::fwrite(buffer_.data(), 1, got, source_.copy) != got) {
    failure("cannot keep a copy of standard input in a temporary file");
  }
  end_ = got;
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
// one quote; line breaks inside belong to the field.
void CsvReader::read_quoted(std::string* field) {
  const size_t start_line = line_;
  const size_t start_column = column();
  ++at_;  // the opening quote
  while (true) {
    if (peek() < 0) {
      malformed(start_line, start_column, "the quoted field that starts here is never closed");
    }
    const void* quote = std::memchr(data_ + at_, '"', end_ - at_);
    const size_t stop =
        quote != nullptr ? static_cast<size_t>(static_cast<const char*>(quote) - data_) : end_;
    for (size_t i = at_; i < stop; ++i) {
      if (data_[i] == '\n') {
        ++line_;
        line_start_ = base_ + i + 1;
      }
    }
    field->append(data_ + at_, stop - at_);
    at_ = stop;
    if (quote == nullptr) continue;
    ++at_;  // the quote
    if (peek() == '"') {
      *field += '"';
      ++at_;
      continue;
    }
    break;
  }
  const int next = peek();
  if (next >= 0 && next != static_cast<unsigned char>(delimiter_) && next != '\r' && next != '\n') {
    malformed(line_, column(), "a character after the closing quote of a field");
  }
}

void CsvReader::read_plain(std::string* field) {
  while (true) {
    const size_t start = at_;
    while (at_ < end_ && !special_[static_cast<unsigned char>(data_[at_])]) ++at_;
    field->append(data_ + start, at_ - start);
    if (at_ < end_ || !fill()) break;
  }
  if (at_ < end_ && data_[at_] == '"') {
    malformed(line_, column(), "a quote inside a field that is not quoted");
  }
}

bool CsvReader::next(CsvRecord* record) {
  std::vector<std::string>& fields = record->fields;
  if (pending_blank_ > 0) {
    --pending_blank_;
    fields.assign(1, std::string());
    record->line = blank_line_++;
    record->blank = true;
    return true;
  }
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
  size_t count = 0;
  while (true) {
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    if (peek() == '"') {
      read_quoted(&field);
    } else {
      read_plain(&field);
    }
    if (peek() == static_cast<unsigned char>(delimiter_)) {
      ++at_;
      continue;
    }
    skip_record_end();
    fields.resize(count);
    return true;
  }
}

bool csv_needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

void CsvWriter::write(const std::vector<std::string>& fields) {
  line_.clear();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line_ += ',';
    const std::string& field = fields[i];
    // A record of one empty field would read back as an empty line.
    const bool quote = csv_needs_quotes(field) || (fields.size() == 1 && field.empty());
    if (!quote) {
      line_ += field;
      continue;
    }
    line_ += '"';
    for (char c : field) {
      if (c == '"') line_ += '"';
      line_ += c;
    }
    line_ += '"';
  }
  line_ += "\r\n";
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

}  // namespace zuvtool
