// Our display formats: their names in a variable's entry, the ISO 8601 text
// of dates, date-times and times of day, and the conversions between
// nanoseconds and our scale of seconds.
#include "client/formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "client/values.h"
#include "hostkit/zuvhost.h"

namespace zuvclient {

namespace {

// Translates in both directions between a variable's stored format fields, a ValueFormat, and the
// number or text of a value. The parsers are built from small readers that share one position in
// the text; a public parser succeeds only when that position ends exactly at the end. The
// formatters write into the caller's buffer and return a length, where 0 means that the value does
// not fit the format, and the public functions then write the plain number. Nothing is kept
// between calls, but value_format_of and set_value_format must mirror each other, since one reads
// what the other stores.
constexpr char kDateName[] = "DATE";
constexpr char kDateTimeName[] = "DATETIME";
constexpr char kIsoDateTimeName[] = "DTISO";
constexpr char kTimeName[] = "TIME";
constexpr char kIntegerName[] = "INT";
constexpr char kBooleanName[] = "BOOL";
constexpr char kCategoryName[] = "CATEGORY";

constexpr int kDateWidth = 10;      // YYYY-MM-DD
constexpr int kDateTimeWidth = 19;  // YYYY-MM-DD HH:MM:SS
constexpr int kTimeWidth = 8;       // HH:MM:SS
constexpr int kIntegerWidth = 20;   // the digits of any 64-bit integer and a sign
// Nine digits reach down to the nanosecond, which is what lets nanoseconds_of_seconds scale a
// fraction by a power of ten that is never negative.
constexpr int kMaxDecimals = 9;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

// The text after the whole seconds: a full stop and the digits, if any.
int fraction_width(int decimals) {
  // The full stop counts too: 3 decimals take 4 characters, 0 decimals take none.
  return decimals > 0 ? decimals + 1 : 0;
}

bool is_numeric_kind(FormatKind kind) {
  return kind != FormatKind::kPlain && kind != FormatKind::kCategory;
}

// 10^18 is the largest power that int64_t holds; an exponent of 0 or less gives 1.
int64_t power_of_ten(int exponent) {
  int64_t power = 1;
  while (exponent-- > 0) power *= 10;
  return power;
}

}  // namespace

namespace {

// The order must be that of the FormatKind enumerators: kind_word indexes this table by the kind,
// and kind_of_word casts the index back.
constexpr const char* kKindWords[] = {"plain",   "date",    "datetime", "time",
                                      "integer", "boolean", "category"};

}  // namespace

const char* kind_word(FormatKind kind) {
  return kKindWords[static_cast<int>(kind)];
}

// The comparison is exact, case included, so "Date" gives kPlain just as an unknown word does.
FormatKind kind_of_word(std::string_view word) {
  for (size_t i = 0; i < std::size(kKindWords); ++i) {
    if (word == kKindWords[i]) return static_cast<FormatKind>(i);
  }
  return FormatKind::kPlain;
}

// Only the date-time has two names, chosen by iso_t. The 'Z', the decimals and the order of levels
// are not in the name; set_value_format puts them into the width and the decimals.
std::string format_name_of(const ValueFormat& format) {
  switch (format.kind) {
    case FormatKind::kPlain:
      return "";
    case FormatKind::kDate:
      return kDateName;
    case FormatKind::kDateTime:
      return format.iso_t ? kIsoDateTimeName : kDateTimeName;
    case FormatKind::kTime:
      return kTimeName;
    case FormatKind::kInteger:
      return kIntegerName;
    case FormatKind::kBoolean:
      return kBooleanName;
    case FormatKind::kCategory:
      return kCategoryName;
  }
  return "";
}

ValueFormat value_format_of(const Variable& variable) {
  const std::string& name = variable.format_name;
  if (name.empty()) return {};  // most variables: no need to compare further
  const int width = variable.format_width;
  const int decimals = variable.format_decimals;
  ValueFormat format;
  if (name == kDateName) {
    format.kind = FormatKind::kDate;
  } else if (name == kDateTimeName || name == kIsoDateTimeName) {
    format.kind = FormatKind::kDateTime;
    format.iso_t = name == kIsoDateTimeName;
    // The entry may hold any number, so it is clamped before the width is compared. With 3
    // decimals the bare text takes 19 + 4 = 23 characters, so a width of 24 means a 'Z'.
    format.decimals = std::clamp(decimals, 0, kMaxDecimals);
    // The width is that of the text: one more than the bare form for a 'Z'.
    format.zone_z = width == kDateTimeWidth + fraction_width(format.decimals) + 1;
  } else if (name == kTimeName) {
    format.kind = FormatKind::kTime;
    format.decimals = std::clamp(decimals, 0, kMaxDecimals);
  } else if (name == kIntegerName) {
    format.kind = FormatKind::kInteger;
  } else if (name == kBooleanName) {
    format.kind = FormatKind::kBoolean;
  } else if (name == kCategoryName) {
    format.kind = FormatKind::kCategory;
    format.ordered = decimals == 1;
  }
  const bool numeric = variable.type == kTypeNumeric;
  // A numeric kind on a variable that is not numeric, or a category on a numeric one, falls back
  // to the plain format. The test of kPlain lets an unknown name through, which is already the
  // default format.
  if (is_numeric_kind(format.kind) != numeric && format.kind != FormatKind::kPlain) return {};
  if (format.kind == FormatKind::kCategory && variable.type != kTypeCharacter) return {};
  return format;
}

// The decimals are cleared before the switch, so that a kind without decimals leaves no old value
// behind for value_format_of to read.
void set_value_format(Variable* variable, const ValueFormat& format) {
  variable->format_name = format_name_of(format);
  variable->format_decimals = 0;
  switch (format.kind) {
    case FormatKind::kPlain:
      variable->format_width = 0;
      break;
    case FormatKind::kDate:
      variable->format_width = kDateWidth;
      break;
    case FormatKind::kDateTime:
      // The width is the only place where the 'Z' is stored: value_format_of finds it again as one
      // character more than the bare text, so both sums must change together.
      variable->format_width =
          kDateTimeWidth + fraction_width(format.decimals) + (format.zone_z ? 1 : 0);
      variable->format_decimals = format.decimals;
      break;
    case FormatKind::kTime:
      variable->format_width = kTimeWidth + fraction_width(format.decimals);
      variable->format_decimals = format.decimals;
      break;
    case FormatKind::kInteger:
      variable->format_width = kIntegerWidth;
      break;
    case FormatKind::kBoolean:
      variable->format_width = 1;
      break;
    case FormatKind::kCategory:
      // Takes the length as it stands now, so the variable's length must be set before its format.
      variable->format_width = variable->length;
      variable->format_decimals = format.ordered ? 1 : 0;
      break;
  }
}

// Level 0 doubles as "no index", so the marker with a width of 0 or less does not count as one.
int index_level_of(const Variable& variable) {
  return variable.informat_name == kIndexMarker && variable.informat_width > 0
             ? variable.informat_width
             : 0;
}

// Levels start at 1; a smaller one is stored but read back as no index.
void set_index_level(Variable* variable, int level, bool unnamed) {
  variable->informat_name = kIndexMarker;
  variable->informat_width = level;
  variable->informat_decimals = unnamed ? 1 : 0;
}

// The decimals mean "unnamed" only together with the marker and a valid level, so another input
// format with 1 decimal is not taken for an index.
bool is_unnamed_index(const Variable& variable) {
  return index_level_of(variable) > 0 && variable.informat_decimals == 1;
}

// ---- ISO 8601 text ----------------------------------------------------------

namespace {

// A fixed count of digits at text[at...], advancing at.
bool read_digits(std::string_view text, size_t* at, size_t count, int64_t* value) {
  // On failure neither the position nor the value is changed.
  if (*at + count > text.size()) return false;
  int64_t result = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    // Signs and blanks are refused here, so "+123" is not a year.
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *at += count;
  *value = result;
  return true;
}

// Leaves the position alone on a mismatch, so callers can also use it to probe for an optional '.'
// or 'Z'.
bool read_char(std::string_view text, size_t* at, char wanted) {
  if (*at >= text.size() || text[*at] != wanted) return false;
  ++*at;
  return true;
}

bool is_leap_year(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table.
int days_in_month(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// YYYY-MM-DD at text[at...] as days, advancing at.
bool read_date(std::string_view text, size_t* at, int64_t* days) {
  int64_t year, month, day;
  if (!read_digits(text, at, 4, &year) || !read_char(text, at, '-') ||
      !read_digits(text, at, 2, &month) || !read_char(text, at, '-') ||
      !read_digits(text, at, 2, &day)) {
    return false;
  }
  // The order of the tests matters: the month is checked before days_in_month uses it as an index.
  // 2023-02-29 is refused, 2024-02-29 accepted.
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<int>(month))) {
    return false;
  }
  *days = days_from_civil(year, static_cast<int>(month), static_cast<int>(day));
  return true;
}

// HH:MM:SS with an optional fraction at text[at...] as seconds, advancing at.
bool read_time(std::string_view text, size_t* at, double* seconds, int* decimals) {
  int64_t hour, minute, second;
  if (!read_digits(text, at, 2, &hour) || !read_char(text, at, ':') ||
      !read_digits(text, at, 2, &minute) || !read_char(text, at, ':') ||
      !read_digits(text, at, 2, &second) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  *seconds = static_cast<double>(hour * 3600 + minute * 60 + second);
  *decimals = 0;
  // A missing fraction is no error; whatever follows the seconds is left for the caller to judge.
  if (!read_char(text, at, '.')) return true;
  // The digits are counted first because read_digits wants a fixed count. For ".25" that is 2
  // digits, and 25 / 10^2 adds 0.25; a full stop with no digit after it is refused.
  size_t end = *at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  const size_t digits = end - *at;
  int64_t fraction = 0;
  if (digits == 0 || digits > kMaxDecimals || !read_digits(text, at, digits, &fraction)) {
    return false;
  }
  *seconds +=
      static_cast<double>(fraction) / static_cast<double>(power_of_ten(static_cast<int>(digits)));
  *decimals = static_cast<int>(digits);
  return true;
}

}  // namespace

// Counts years from March, so that a leap day is the last day of its year and shifts no month
// after it. For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of year 306, day of
// era 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so a negative year is moved down by 399 first: year -1
  // belongs to era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // 153 days are the length of five months from March on; the rounding spreads the 30s and 31s.
  // April, as month 1, gives (153 + 2) / 5 = 31 days before it.
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::optional<double> parse_date(std::string_view text) {
  size_t at = 0;
  int64_t days = 0;
  if (!read_date(text, &at, &days) || at != text.size()) return std::nullopt;
  return static_cast<double>(days);
}

// The shape is written only on success, and its ordered field is left as it was. 1970-01-02
// 00:00:01.5 gives 86400 + 1.5 = 86401.5.
std::optional<double> parse_datetime(std::string_view text, ValueFormat* shape) {
  size_t at = 0;
  int64_t days = 0;
  if (!read_date(text, &at, &days) || at >= text.size()) return std::nullopt;
  const bool iso_t = text[at] == 'T';
  if (!iso_t && text[at] != ' ') return std::nullopt;
  ++at;
  double seconds = 0;
  int decimals = 0;
  if (!read_time(text, &at, &seconds, &decimals)) return std::nullopt;
  // The 'Z' is only recorded and does not change the number. An offset such as +01:00 is left
  // unread and so refused by the next test.
  const bool zone_z = read_char(text, &at, 'Z');
  if (at != text.size()) return std::nullopt;
  if (shape != nullptr) {
    shape->kind = FormatKind::kDateTime;
    shape->iso_t = iso_t;
    shape->zone_z = zone_z;
    shape->decimals = decimals;
  }
  return static_cast<double>(days * kSecondsPerDay) + seconds;
}

std::optional<double> parse_time(std::string_view text, int* decimals) {
  size_t at = 0;
  double seconds = 0;
  int digits = 0;
  if (!read_time(text, &at, &seconds, &digits) || at != text.size()) return std::nullopt;
  if (decimals != nullptr) *decimals = digits;
  return seconds;
}

// ---- values as text ---------------------------------------------------------

namespace {

// Whole seconds and the fraction in units of 10^-decimals, rounded; false
// when the value lies outside [low, high).
bool split_seconds(double value, int decimals, double low, double high, int64_t* whole,
                   int64_t* fraction) {
  // Written as a negation so that NaN fails as well; the casts below need a finite value within
  // range.
  if (!(value >= low && value < high)) return false;
  // Floor, not truncation, keeps the fraction at 0 or above for times before 1970: -0.25 becomes
  // -1 and 0.75.
  const double floor_value = std::floor(value);
  const int64_t scale = power_of_ten(decimals);
  *whole = static_cast<int64_t>(floor_value);
  *fraction = std::llround((value - floor_value) * static_cast<double>(scale));
  // 1.9996 with 3 decimals gives 999.6, rounded to 1000, and so becomes 2 and .000.
  if (*fraction >= scale) {  // rounded up into the next second
    *fraction -= scale;
    ++*whole;
  }
  // The carry can reach the upper bound: 86399.9996 with 3 decimals becomes 86400, which is no
  // longer a time of day.
  return *whole < static_cast<int64_t>(high);
}

// value as exactly `count` digits (value is below 10^count).
void put_digits(int64_t value, int count, char* text) {
  // Fills from the right, so short values get leading zeros: 7 in 2 digits is "07".
  for (int i = count - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

size_t put_fraction(int64_t fraction, int decimals, char* text) {
  if (decimals == 0) return 0;
  text[0] = '.';
  put_digits(fraction, decimals, text + 1);
  return static_cast<size_t>(decimals) + 1;
}

// Expects 0 to 86399, so that the hour fits two digits; 3661 gives 01:01:01.
size_t put_clock(int64_t second_of_day, char* text) {
  put_digits(second_of_day / 3600, 2, text);
  text[2] = ':';
  put_digits(second_of_day / 60 % 60, 2, text + 3);
  text[5] = ':';
  put_digits(second_of_day % 60, 2, text + 6);
  return 8;
}

// YYYY-MM-DD of a day count, or 0 when its year lies outside the range.
size_t put_date(int64_t days, char* text) {
  ZuvCivilTime civil;
  // The host kit's function takes seconds, so the days are scaled up to midnight of that day.
  zuvhost_civil_time(static_cast<double>(days * kSecondsPerDay), &civil);
  if (civil.year < kFirstYear || civil.year > kLastYear) return 0;
  put_digits(civil.year, 4, text);
  text[4] = '-';
  put_digits(civil.month, 2, text + 5);
  text[7] = '-';
  put_digits(civil.day, 2, text + 8);
  return 10;
}

// The seconds of the first and after the last day of the years shown.
double first_second() {
  return static_cast<double>(days_from_civil(kFirstYear, 1, 1) * kSecondsPerDay);
}
// An exclusive bound: the first second of the year after kLastYear.
double end_second() {
  return static_cast<double>(days_from_civil(kLastYear + 1, 1, 1) * kSecondsPerDay);
}

size_t format_date(double value, char* text) {
  // A day count with a fraction is not a date. NaN differs from itself and is refused here too; an
  // infinity passes and is refused by the range test, before the cast.
  if (value != std::floor(value)) return 0;
  if (!(value * kSecondsPerDay >= first_second() && value * kSecondsPerDay < end_second())) {
    return 0;
  }
  return put_date(static_cast<int64_t>(value), text);
}

size_t format_datetime_value(double value, const ValueFormat& format, char* text) {
  int64_t whole = 0, fraction = 0;
  if (!split_seconds(value, format.decimals, first_second(), end_second(), &whole, &fraction)) {
    return 0;
  }
  // Rounds down for seconds before 1970 as well: -1 gives (-1 - 86399) / 86400 = -1, which leaves
  // second 86399 of the day, 23:59:59 on 1969-12-31.
  const int64_t days = (whole >= 0 ? whole : whole - (kSecondsPerDay - 1)) / kSecondsPerDay;
  size_t length = put_date(days, text);
  if (length == 0) return 0;
  text[length++] = format.iso_t ? 'T' : ' ';
  length += put_clock(whole - days * kSecondsPerDay, text + length);
  length += put_fraction(fraction, format.decimals, text + length);
  if (format.zone_z) text[length++] = 'Z';
  return length;
}

size_t format_time_value(double value, const ValueFormat& format, char* text) {
  int64_t whole = 0, fraction = 0;
  // The upper bound is exclusive, so 86400 itself is shown as a number and not as 24:00:00.
  if (!split_seconds(value, format.decimals, 0, kSecondsPerDay, &whole, &fraction)) return 0;
  const size_t length = put_clock(whole, text);
  return length + put_fraction(fraction, format.decimals, text + length);
}

// A whole number of magnitude below 2^63 as its digits; 0 for any other.
size_t format_integer(double value, char* text) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Both limits are exclusive and are tested before the cast, which is undefined for a double
  // beyond int64_t. NaN fails the first test.
  if (value != std::floor(value) || !(value > -kLimit && value < kLimit)) return 0;
  const auto [end, error] =
      std::to_chars(text, text + kNumberTextSize, static_cast<int64_t>(value));
  return error == std::errc() ? static_cast<size_t>(end - text) : 0;
}

size_t format_boolean(double value, char* text) {
  if (value != 0 && value != 1) return 0;
  const char* word = value == 1 ? "true" : "false";
  // No terminating null is written; the returned length alone marks the end of the text.
  std::memcpy(text, word, std::strlen(word));
  return std::strlen(word);
}

// The formatted text, or 0 when the value is to be shown as a plain number.
size_t format_in_kind(double value, const ValueFormat& format, char* text) {
  switch (format.kind) {
    case FormatKind::kDate:
      return format_date(value, text);
    case FormatKind::kDateTime:
      return format_datetime_value(value, format, text);
    case FormatKind::kTime:
      return format_time_value(value, format, text);
    case FormatKind::kInteger:
      return format_integer(value, text);
    case FormatKind::kBoolean:
      return format_boolean(value, text);
    case FormatKind::kPlain:
    case FormatKind::kCategory:
      return 0;
  }
  return 0;
}

}  // namespace

size_t format_value_into(double value, const ValueFormat& format, char* text) {
  // Only NaN is empty; an infinity fits none of the kinds and goes on to format_number_into.
  if (std::isnan(value)) return 0;
  const size_t length = format_in_kind(value, format, text);
  // No kind produces an empty text, so length 0 can stand for a refused value.
  return length > 0 ? length : format_number_into(value, text);
}

std::string format_value(double value, const ValueFormat& format) {
  char text[kNumberTextSize];
  return std::string(text, format_value_into(value, format, text));
}

std::string format_value_json(double value, const ValueFormat& format) {
  // JSON has no notation for infinities, so they become null here, unlike in format_value.
  if (!std::isfinite(value)) return "null";
  char text[kNumberTextSize];
  const size_t formatted = format_in_kind(value, format, text);
  if (formatted == 0) return std::string(text, format_number_into(value, text));
  // Quotes go only around text that was really formatted as temporal: a date of 0.5 has already
  // returned above as a bare number.
  const bool temporal = format.kind == FormatKind::kDate || format.kind == FormatKind::kDateTime ||
                        format.kind == FormatKind::kTime;
  // ISO text holds no character that a JSON string escapes.
  return temporal ? "\"" + std::string(text, formatted) + "\"" : std::string(text, formatted);
}

// ---- nanoseconds ------------------------------------------------------------

double seconds_of_nanoseconds(int64_t nanoseconds) {
  // Both parts with the sign of the whole, so that their sum rounds once.
  const int64_t whole = nanoseconds / kNanosecondsPerSecond;
  // The remainder takes the sign of the dividend: -1500000000 gives -1 and -500000000, which add
  // up to -1.5.
  const int64_t rest = nanoseconds % kNanosecondsPerSecond;
  return static_cast<double>(whole) +
         static_cast<double>(rest) / static_cast<double>(kNanosecondsPerSecond);
}

int64_t nanoseconds_of_seconds(double seconds, int decimals, int64_t missing) {
  constexpr double kLimit = 9.2e9;  // seconds whose nanoseconds fit 64 bits
  // 9.2e9 seconds are 9.2e18 nanoseconds, just below 2^63. The negated test also sends NaN to the
  // missing value.
  if (!(seconds > -kLimit && seconds < kLimit)) return missing;
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  int64_t whole = 0, fraction = 0;
  // The bounds are one second wider than the range tested above, so a carry from rounding still
  // passes and the result needs no check.
  split_seconds(seconds, decimals, -kLimit - 1, kLimit + 1, &whole, &fraction);
  // The fraction counts upwards from the floor: -1.5 with 1 decimal splits into -2 and 5, and
  // -2000000000 + 5 * 10^8 = -1500000000.
  return whole * kNanosecondsPerSecond + fraction * power_of_ten(kMaxDecimals - decimals);
}

}  // namespace zuvclient
