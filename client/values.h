// The value convention of our host: how a cell of a table becomes the bytes of
// a variable in an observation and back.  Type 1 is numeric: an IEEE 754
// double, little-endian, stored in `length` bytes (3 to 8), a shorter length
// keeping the most significant bytes.  Type 2 is character, blank-padded.
#ifndef ZUVIO602_CLIENT_VALUES_H
#define ZUVIO602_CLIENT_VALUES_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zuvclient {

enum : int { kTypeNumeric = 1, kTypeCharacter = 2 };
// "num", "char", or "type N" for a type of another host: the word that zuv
// describe, Python and R show for a variable's type.
std::string type_name(int type);
constexpr int kMinNumericLength = 3;
constexpr int kMaxNumericLength = 8;

// A number as the import accepts it: optional minus, digits with an optional
// fraction, an optional exponent; no blanks, no "inf" or "nan", and finite.
std::optional<double> parse_number(std::string_view text);
// The shortest text that reads back to the same double; "" for a NaN, which
// stands for a missing value.
std::string format_number(double value);
// The same into `text`, which holds at least kNumberTextSize bytes; returns
// the length (0 for a missing value).
constexpr size_t kNumberTextSize = 400;
size_t format_number_into(double value, char* text);
// The double that stands for a missing (empty) numeric cell.
double missing_number();

// A number of `length` bytes (3 to 8), its most significant bytes kept.
void encode_any_numeric(double value, uint8_t* dest, int length);
double decode_any_numeric(const uint8_t* src, int length);

// The same, with the common case inline for the loops over rows: a number of
// 8 bytes on a little-endian host is the double's own bytes.
inline void encode_numeric(double value, uint8_t* dest, int length) {
  if (std::endian::native == std::endian::little && length == kMaxNumericLength) {
    std::memcpy(dest, &value, sizeof value);
  } else {
    encode_any_numeric(value, dest, length);
  }
}
inline double decode_numeric(const uint8_t* src, int length) {
  if (std::endian::native == std::endian::little && length == kMaxNumericLength) {
    double value;
    std::memcpy(&value, src, sizeof value);
    return value;
  }
  return decode_any_numeric(src, length);
}

// Blank-pads (or cuts) text to length bytes.
void encode_text(std::string_view text, uint8_t* dest, int length);
// The value without its trailing blanks.
std::string decode_text(const uint8_t* src, int length);
// The same as a view of the value's bytes.
std::string_view trimmed_text(const uint8_t* src, int length);

// Upper-case hexadecimal, for values of a type this host does not know.
std::string hex_bytes(const uint8_t* src, int length);

// Seconds since 1970-01-01 00:00:00 UTC as "YYYY-MM-DD HH:MM:SS"; iso adds
// the 'T' and 'Z' of ISO 8601.
std::string format_datetime(double seconds, bool iso = false);

}  // namespace zuvclient

#endif
