// Value encoding and decoding, number parsing and shortest printing, and the
// date-time text of listings.
#include "tools/zuv/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "hostkit/zuvhost.h"

namespace zuvtool {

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
  if (!has_number_shape(text)) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string format_number(double value) {
  if (std::isnan(value)) return "";
  // Plain digits for everyday magnitudes (100000, not 1e+05), an exponent
  // for the very large and very small; shortest round trip either way.
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  char text[400];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  if (error != std::errc()) return "";
  return std::string(text, end);
}

double missing_number() {
  return std::numeric_limits<double>::quiet_NaN();
}

void encode_numeric(double value, uint8_t* dest, int length) {
  const uint64_t bits = bits_of(value);
  const int dropped = kMaxNumericLength - length;  // least significant bytes left out
  for (int i = 0; i < length; ++i) dest[i] = static_cast<uint8_t>(bits >> (8 * (i + dropped)));
}

double decode_numeric(const uint8_t* src, int length) {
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

std::string decode_text(const uint8_t* src, int length) {
  int end = length;
  while (end > 0 && src[end - 1] == ' ') --end;
  return std::string(reinterpret_cast<const char*>(src), static_cast<size_t>(end));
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

}  // namespace zuvtool
