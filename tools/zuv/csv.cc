// The CSV reader and writer.  The reader keeps line and column of where it
// stands so that every complaint about a malformed file says where it is.
#include "tools/zuv/csv.h"

#include "tools/zuv/errors.h"

namespace zuvtool {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    at_ = line_start_ = kByteOrderMark.size();
  }
}

void CsvReader::malformed(size_t line, size_t column, const std::string& what) const {
  failure("malformed CSV at line " + std::to_string(line) + ", column " + std::to_string(column) +
          ": " + what);
}

bool CsvReader::at_record_end() const {
  return at_ >= text_.size() || text_[at_] == '\n' || text_[at_] == '\r';
}

void CsvReader::skip_record_end() {
  if (at_ < text_.size() && text_[at_] == '\r') {
    if (at_ + 1 >= text_.size() || text_[at_ + 1] != '\n') {
      malformed(line_, column(), "a carriage return that is not followed by a line feed");
    }
    ++at_;
  }
  if (at_ < text_.size() && text_[at_] == '\n') {
    ++at_;
    ++line_;
    line_start_ = at_;
  }
}

// A field that begins with a quote: up to the closing quote, "" standing for
// one quote; line breaks inside belong to the field.
void CsvReader::read_quoted(std::string* field) {
  const size_t start_line = line_;
  const size_t start_column = column();
  ++at_;  // the opening quote
  while (true) {
    if (at_ >= text_.size()) {
      malformed(start_line, start_column, "the quoted field that starts here is never closed");
    }
    const char c = text_[at_];
    if (c == '"') {
      if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
        *field += '"';
        at_ += 2;
        continue;
      }
      ++at_;
      break;
    }
    *field += c;
    ++at_;
    if (c == '\n') {
      ++line_;
      line_start_ = at_;
    }
  }
  if (!at_record_end() && text_[at_] != ',') {
    malformed(line_, column(), "a character after the closing quote of a field");
  }
}

void CsvReader::read_plain(std::string* field) {
  while (!at_record_end() && text_[at_] != ',') {
    if (text_[at_] == '"') {
      malformed(line_, column(), "a quote inside a field that is not quoted");
    }
    *field += text_[at_];
    ++at_;
  }
}

bool CsvReader::next(CsvRecord* record) {
  // Line breaks after the last record end the text; they are no empty records.
  if (text_.find_first_not_of("\r\n", at_) == std::string_view::npos) return false;
  record->fields.clear();
  record->line = line_;
  while (true) {
    std::string field;
    if (at_ < text_.size() && text_[at_] == '"') {
      read_quoted(&field);
    } else {
      read_plain(&field);
    }
    record->fields.push_back(std::move(field));
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      continue;
    }
    skip_record_end();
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
