// Encoding names, UTF-8 checks and cuts, and the single-byte decoders.
#include "client/encoding.h"

#include <algorithm>
#include <cstring>

namespace zuvclient {

namespace {

// Code page 1252 at 0x80 to 0x9F; 0 where it defines no character.
const uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void append_code_point(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

uint32_t decoded(uint8_t byte, Encoding encoding) {
  if (encoding == Encoding::kCp1252 && byte >= 0x80 && byte <= 0x9F) {
    const uint16_t mapped = kCp1252High[byte - 0x80];
    return mapped != 0 ? mapped : byte;
  }
  return byte;
}

bool is_continuation(char c) {
  return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

const char* encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return "utf-8";
    case Encoding::kLatin1:
      return "latin-1";
    case Encoding::kCp1252:
      return "cp1252";
  }
  return "";
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  ByteChecker checker(true);
  return checker.check(text.data(), text.size(), 1) && checker.finish(1);
}

size_t utf8_prefix_length(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t length = max_bytes;
  while (length > 0 && is_continuation(text[length])) --length;
  return length;
}

void append_as_utf8(std::string_view text, Encoding encoding, std::string* out) {
  if (encoding == Encoding::kUtf8 || is_ascii(text)) {
    out->append(text);
    return;
  }
  for (char c : text) append_code_point(decoded(static_cast<uint8_t>(c), encoding), out);
}

// ---- ByteChecker ----------------------------------------------------------

bool ByteChecker::fail(Fault fault, const char* bytes, uint64_t offset, uint64_t line) {
  fault_ = fault;
  fault_offset_ = offset;
  // The faulty character began in this piece or at the end of an earlier one.
  const size_t before = offset >= checked_ ? static_cast<size_t>(offset - checked_) : 0;
  fault_line_ = line + static_cast<uint64_t>(std::count(bytes, bytes + before, '\n'));
  return false;
}

bool ByteChecker::check(const char* bytes, size_t size, uint64_t line) {
  if (fault_ != Fault::kNone) return false;
  // A zero byte marks a binary file, whatever else is wrong before it.
  if (const void* zero = std::memchr(bytes, 0, size)) {
    return fail(Fault::kZeroByte, bytes,
                checked_ + static_cast<size_t>(static_cast<const char*>(zero) - bytes), line);
  }
  if (!utf8_) {
    checked_ += size;
    return true;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  size_t i = 0;
  while (i < size) {
    if (expected_ > 0) {
      if (p[i] < next_low_ || p[i] > next_high_) {
        return fail(Fault::kInvalidUtf8, bytes, sequence_start_, line);
      }
      --expected_;
      next_low_ = 0x80;
      next_high_ = 0xBF;
      ++i;
      continue;
    }
    // Most text is ASCII: eight bytes at a time while none is high.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    sequence_start_ = checked_ + i;
    if (c >= 0xC2 && c <= 0xDF) {
      expected_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      expected_ = 2;
      if (c == 0xE0) next_low_ = 0xA0;   // no overlong forms
      if (c == 0xED) next_high_ = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      expected_ = 3;
      if (c == 0xF0) next_low_ = 0x90;
      if (c == 0xF4) next_high_ = 0x8F;  // nothing above U+10FFFF
    } else {
      return fail(Fault::kInvalidUtf8, bytes, sequence_start_, line);
    }
    ++i;
  }
  checked_ += size;
  return true;
}

bool ByteChecker::finish(uint64_t line) {
  if (fault_ != Fault::kNone) return false;
  // The character began on the last line: no line feed can be inside it.
  if (expected_ > 0) return fail(Fault::kInvalidUtf8, "", sequence_start_, line);
  return true;
}

}  // namespace zuvclient
