// Text encodings of the files the tool reads and writes.  Member files store
// text as bytes; the tool stores UTF-8 and reads CSV files in UTF-8, Latin-1
// (ISO 8859-1) or Windows code page 1252, turning the latter two into UTF-8.
#ifndef ZUVIO602_CLIENT_ENCODING_H
#define ZUVIO602_CLIENT_ENCODING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuvclient {

enum class Encoding { kUtf8, kLatin1, kCp1252 };

const char* encoding_name(Encoding encoding);

bool is_ascii(std::string_view text);
bool is_valid_utf8(std::string_view text);

// The longest prefix of UTF-8 text of at most max_bytes bytes that ends on
// a character boundary.
size_t utf8_prefix_length(std::string_view text, size_t max_bytes);

// Appends text, read in the given single-byte encoding, as UTF-8 to *out.
// UTF-8 text is appended unchanged.  Bytes that code page 1252 leaves
// undefined become the control characters of the same number, as in Latin-1,
// so that no byte is lost.
void append_as_utf8(std::string_view text, Encoding encoding, std::string* out);

// Checks a stream of bytes, given in pieces of any size, for UTF-8 and for
// zero bytes (which no text file holds).  The first fault stops the check
// and is kept with its place in the stream.
class ByteChecker {
 public:
  enum class Fault { kNone, kZeroByte, kInvalidUtf8 };

  explicit ByteChecker(bool utf8) : utf8_(utf8) {}
  // Checks the next piece, whose first byte lies on the given line; false
  // once a fault is found.
  bool check(const char* bytes, size_t size, uint64_t line);
  // At the end of the stream, which ends on the given line: a character cut
  // short by the end is a fault.
  bool finish(uint64_t line);

  Fault fault() const { return fault_; }
  uint64_t fault_offset() const { return fault_offset_; }  // 0-based byte offset
  uint64_t fault_line() const { return fault_line_; }      // 1-based line

 private:
  bool fail(Fault fault, const char* bytes, uint64_t offset, uint64_t line);

  bool utf8_;
  Fault fault_ = Fault::kNone;
  uint64_t fault_offset_ = 0;
  uint64_t fault_line_ = 0;
  uint64_t checked_ = 0;  // bytes of the earlier pieces
  // The character being read: continuation bytes still expected, the range
  // of the next one, and where it began.
  int expected_ = 0;
  uint8_t next_low_ = 0x80;
  uint8_t next_high_ = 0xBF;
  uint64_t sequence_start_ = 0;
};

}  // namespace zuvclient

#endif
