// Value encoding and decoding, number parsing and shortest printing, and the
// date-time text of listings.
#include "client/values.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "hostkit/zuvhost.h"

namespace zuvclient {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the run of digits at text[at...].
size_t digits_at(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - at;
}

// The grammar of parse_number, checked before the conversion so that
// from_chars never sees forms it would accept and we would not ("inf", "0x").
bool has_number_shape(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  const size_t whole = digits_at(text, at);
  at += whole;
  size_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = digits_at(text, at);
    at += fraction;
  }
  if (whole == 0 && fraction == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t exponent = digits_at(text, at);
    if (exponent == 0) return false;
    at += exponent;
  }
  return at == text.size();
}

// A number of at most 15 digits without an exponent, checked and converted
// in one pass: such a number converts exactly with one correctly rounded
// division by a power of ten, where doubles are computed in double
// precision.  With x87 extended precision that division would round twice,
// so there only whole numbers take this way.  Empty for any other text, which
// the full grammar and conversion then judge.
std::optional<double> quick_number(std::string_view text) {
  static const double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // Longer texts hold more than 15 digits; at most 17 digits cannot
  // overflow the mantissa below.
  if (text.size() > 17) return std::nullopt;
  const char* at = text.data();
  const char* const end = at + text.size();
  const bool negative = at < end && *at == '-';
  if (negative) ++at;
  // Nine digits fit 32 bits, which 32-bit x86 multiplies faster; the
  // mantissa is signed, which it converts in one instruction.
  const char* const whole_start = at;
  uint32_t leading = 0;
  for (; at < end && at - whole_start < 9 && is_digit(*at); ++at)
    leading = leading * 10 + (*at - '0');
  int64_t mantissa = leading;
  for (; at < end && is_digit(*at); ++at) mantissa = mantissa * 10 + (*at - '0');
  const ptrdiff_t whole_digits = at - whole_start;
  ptrdiff_t fraction_digits = 0;
  if (at < end && *at == '.') {
    const char* const fraction_start = ++at;
    for (; at < end && is_digit(*at); ++at) {
      mantissa = mantissa * 10 + (*at - '0');
    }
    fraction_digits = at - fraction_start;
  }
  const ptrdiff_t digits = whole_digits + fraction_digits;
  if (at != end || digits == 0 || digits > 15) return std::nullopt;
  if (fraction_digits > 0 && FLT_EVAL_METHOD != 0) return std::nullopt;
  const double value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
  return negative ? -value : value;
}

uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double double_of(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  if (const std::optional<double> quick = quick_number(text)) return quick;
  if (!has_number_shape(text)) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

namespace {

// Whether the value is a whole number of magnitude below 2^53 (and not -0,
// which keeps its sign in the general form), read from its bits alone: the
// 32-bit build has no cheap rounding of a double.
bool whole_magnitude(double value, uint64_t* magnitude) {
  constexpr int kFractionBits = 52;
  const uint64_t bits = bits_of(value);
  const int exponent = static_cast<int>((bits >> kFractionBits) & 0x7ff) - 1023;
  const uint64_t fraction = bits & ((uint64_t{1} << kFractionBits) - 1);
  if (exponent < 0) {
    *magnitude = 0;
    return bits == 0;  // +0; any other value below 1 in magnitude has a fraction
  }
  if (exponent > kFractionBits) return false;
  const int below_point = kFractionBits - exponent;
  if ((fraction & ((uint64_t{1} << below_point) - 1)) != 0) return false;
  *magnitude = (fraction | uint64_t{1} << kFractionBits) >> below_point;
  return true;
}

}  // namespace

size_t format_number_into(double value, char* text) {
  if (std::isnan(value)) return 0;
  // A whole number below 2^53 is its own shortest form (neighbouring values
  // are at most 1 apart), and integer digits cost far less than the general
  // algorithm, in the 32-bit build above all.
  uint64_t whole = 0;
  if (whole_magnitude(value, &whole)) {
    char* at = text;
    if (value < 0) *at++ = '-';
    const auto digits = whole <= UINT32_MAX ? std::to_chars(at, text + kNumberTextSize,
                                                            static_cast<uint32_t>(whole))
                                            : std::to_chars(at, text + kNumberTextSize, whole);
    return static_cast<size_t>(digits.ptr - text);
  }
  // Plain digits for everyday magnitudes (100000, not 1e+05), an exponent
  // for the very large and very small; shortest round trip either way.
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  const auto [end, error] =
      std::to_chars(text, text + kNumberTextSize, value,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  return error == std::errc() ? static_cast<size_t>(end - text) : 0;
}

std::string type_name(int type) {
  if (type == kTypeNumeric) return "num";
  if (type == kTypeCharacter) return "char";
  return "type " + std::to_string(type);
}

std::string format_number(double value) {
  char text[kNumberTextSize];
  return std::string(text, format_number_into(value, text));
}

double missing_number() {
  return std::numeric_limits<double>::quiet_NaN();
}

void encode_any_numeric(double value, uint8_t* dest, int length) {
  if constexpr (std::endian::native == std::endian::little) {
    // The value's own bytes are the stored ones, least significant first.
    std::memcpy(dest, reinterpret_cast<const uint8_t*>(&value) + (kMaxNumericLength - length),
                static_cast<size_t>(length));
    return;
  }
  const uint64_t bits = bits_of(value);
  const int dropped = kMaxNumericLength - length;  // least significant bytes left out
  for (int i = 0; i < length; ++i) dest[i] = static_cast<uint8_t>(bits >> (8 * (i + dropped)));
}

double decode_any_numeric(const uint8_t* src, int length) {
  const int dropped = kMaxNumericLength - length;
  uint64_t bits = 0;
  for (int i = 0; i < length; ++i) bits |= static_cast<uint64_t>(src[i]) << (8 * (i + dropped));
  return double_of(bits);
}

void encode_text(std::string_view text, uint8_t* dest, int length) {
  const size_t kept = std::min(text.size(), static_cast<size_t>(length));
  if (kept > 0) std::memcpy(dest, text.data(), kept);  // an empty view may hold no pointer
  std::memset(dest + kept, ' ', static_cast<size_t>(length) - kept);
}

std::string_view trimmed_text(const uint8_t* src, int length) {
  int end = length;
  while (end > 0 && src[end - 1] == ' ') --end;
  return std::string_view(reinterpret_cast<const char*>(src), static_cast<size_t>(end));
}

std::string decode_text(const uint8_t* src, int length) {
  return std::string(trimmed_text(src, length));
}

std::string hex_bytes(const uint8_t* src, int length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += kDigits[src[i] >> 4];
    text += kDigits[src[i] & 15];
  }
  return text;
}

std::string format_datetime(double seconds, bool iso) {
  if (!std::isfinite(seconds)) return "";
  ZuvCivilTime civil;
  zuvhost_civil_time(seconds, &civil);
  char text[48];
  std::snprintf(text, sizeof text,
                iso ? "%04lld-%02d-%02dT%02d:%02d:%02dZ" : "%04lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(civil.year), civil.month, civil.day, civil.hour,
                civil.minute, civil.second);
  return text;
}

}  // namespace zuvclient
