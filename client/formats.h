// The display formats that our tools write into a variable's entry and
// understand when they read one: what a number stands for (a date, a
// date-time, a time of day, an integer, a boolean) or that a text is a
// category, and the ISO 8601 text of the temporal ones.  zuv, the Python
// package and the R package all take their formats and conversions from
// here, so that they agree on every byte.  A variable whose format is none
// of these is a plain number or a plain text, as before formats existed.
//
// The scale is the host kit's date-time scale: seconds since 1970-01-01
// 00:00:00 UTC (with fractions) for a date-time, days since 1970-01-01 for a
// date, seconds since midnight for a time of day.
#ifndef ZUVIO602_CLIENT_FORMATS_H
#define ZUVIO602_CLIENT_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/dataset.h"

namespace zuvclient {

enum class FormatKind {
  kPlain,     // no format of ours: a number or a text as stored
  kDate,      // DATE 10.0: days
  kDateTime,  // DATETIME w.d (blank between date and time), DTISO w.d ('T')
  kTime,      // TIME w.d: seconds since midnight
  kInteger,   // INT 20.0: a whole number
  kBoolean,   // BOOL 1.0: 0 or 1
  kCategory   // CATEGORY w.d on a character variable: levels; d 1 when ordered
};

// A format of ours, as the entry's name, width and decimals spell it.
struct ValueFormat {
  FormatKind kind = FormatKind::kPlain;
  int decimals = 0;      // date-time, time: digits of the fraction of a second (0 to 9)
  bool iso_t = false;    // date-time: 'T' between date and time, else a blank
  bool zone_z = false;   // date-time: a 'Z' after the time
  bool ordered = false;  // category: the levels are ordered
};

// The variables of an index: the input format name INDEX, its width the
// level (1 for the first), its decimals 1 when the level had no name.
constexpr char kIndexMarker[] = "INDEX";

// The kind's word for the front ends: "plain", "date", "datetime", "time",
// "integer", "boolean", "category"; and back (kPlain for any other word).
const char* kind_word(FormatKind kind);
FormatKind kind_of_word(std::string_view word);

// The format that the variable's entry names; kPlain for a format of another
// host or of no one, and for a format of ours on the wrong type.
ValueFormat value_format_of(const Variable& variable);
// Writes the format's name, width and decimals into the variable (which
// keeps its type); kPlain clears them.
void set_value_format(Variable* variable, const ValueFormat& format);
// The name that set_value_format writes for a kind ("" for kPlain).
std::string format_name_of(const ValueFormat& format);

// Whether the variable is level `level` of an index (0 when it is not).
int index_level_of(const Variable& variable);
void set_index_level(Variable* variable, int level, bool unnamed);
bool is_unnamed_index(const Variable& variable);

// Years a date or date-time shows as text; a value outside them, or not
// finite, is shown as the plain number.
constexpr int kFirstYear = 1582;
constexpr int kLastYear = 9999;
// Integers up to 2^53 in magnitude are exact in a double.
constexpr double kMaxExactInteger = 9007199254740992.0;

// ISO 8601 text: YYYY-MM-DD; YYYY-MM-DD HH:MM:SS or with a 'T', an optional
// fraction of up to 9 digits, an optional 'Z'; HH:MM:SS with an optional
// fraction.  Years kFirstYear to kLastYear, real days of the month, hours
// 0 to 23, minutes and seconds 0 to 59.
std::optional<double> parse_date(std::string_view text);
std::optional<double> parse_datetime(std::string_view text, ValueFormat* shape = nullptr);
std::optional<double> parse_time(std::string_view text, int* decimals = nullptr);
// Days since 1970-01-01 of a calendar date (no check of its range).
int64_t days_from_civil(int64_t year, int month, int day);

// The text a value takes under a format, into `text` (at least
// kNumberTextSize bytes); returns its length.  A missing value (NaN) is "";
// a temporal value outside the years above, a time outside the day, an
// integer that is not whole, a boolean other than 0 or 1 show as the plain
// number.  For kPlain and kCategory, the plain number.
size_t format_value_into(double value, const ValueFormat& format, char* text);
std::string format_value(double value, const ValueFormat& format);
// The same as a JSON value: a date, date-time or time shown as ISO text is a
// string, a boolean true or false, a missing value null, any other the number.
std::string format_value_json(double value, const ValueFormat& format);

// Nanoseconds since 1970 (numpy's datetime64[ns] and timedelta64[ns]) and
// seconds on our scale: the whole seconds kept exactly, the fraction to
// what a double holds.  On the way back the fraction is rounded to
// `decimals` digits; a value too large for 64 bits of nanoseconds, or NaN,
// gives `missing`.
double seconds_of_nanoseconds(int64_t nanoseconds);
int64_t nanoseconds_of_seconds(double seconds, int decimals, int64_t missing);

}  // namespace zuvclient

#endif
