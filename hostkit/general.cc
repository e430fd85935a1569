// General services: options and option flags, messages (rendered into the
// host's log as English sentences, raw inserts kept), the clock, and the
// "DATETIME" format.  Date-times are seconds since 1970-01-01 00:00:00 UTC;
// the format renders them as "YYYY-MM-DD HH:MM" in UTC.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "hostkit/host_state.h"

namespace zuvhost {
namespace {

// Implements the host services for options, flags, messages, the clock and the date-time format,
// as functions that install_general_services puts into the general and runtime vectors. Every
// service takes its host from current_host(), works on that host's maps and lists, and ends by
// reporting itself to log_call. Messages go through render, which picks a sentence from the number
// and sizes of the inserts. Formats must be opened before values are written with them, and the
// handle is the address of an object that the host owns until close. The calendar code below the
// services is also exported for host.cc.
constexpr int32_t kFailed = 1;
constexpr uint32_t kOptionNotSet = 0x80002009u;
constexpr int32_t kMaxInserts = 64;
constexpr int32_t kDatetimeWidth = 16;

std::string_view trimmed_name(const char* name, int32_t length) {
  std::string_view text = path_view(name, length);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

int32_t option_get(const char* name, int32_t length, char* value, int32_t capacity,
                   int32_t* length_out) noexcept {
  ZuvHost* host = current_host();
  auto option = host->options.find(trimmed_name(name, length));
  int32_t result = static_cast<int32_t>(kOptionNotSet);
  int32_t copied = 0;
  if (option != host->options.end()) {
    const size_t room = value != nullptr ? static_cast<size_t>(std::max(capacity, 0)) : 0;
    const size_t n = std::min(option->second.size(), room);
    memcpy(value, option->second.data(), n);
    if (n < room) value[n] = '\0';
    copied = static_cast<int32_t>(n);
    result = 0;
  }
  if (length_out != nullptr) *length_out = copied;
  log_call(host, HOST_VECTOR_GENERAL, HOST_SLOT_OPTION_GET, -1, capacity, copied, 0, result);
  return result;
}

int32_t option_flag(int32_t which) noexcept {
  ZuvHost* host = current_host();
  auto flag = host->flags.find(which);
  const int32_t result = flag != host->flags.end() ? flag->second : 0;
  log_call(host, HOST_VECTOR_RUNTIME, HOST_SLOT_OPTION_FLAG, -1, which, 0, 0, result);
  return result;
}

// ---- messages ---------------------------------------------------------------

// An insert as a reader sees it: trailing blanks and NULs dropped, bytes
// outside printable ASCII written as \xHH.
std::string shown(const std::string& raw) {
  size_t length = raw.size();
  while (length > 0 && (raw[length - 1] == ' ' || raw[length - 1] == '\0')) --length;
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    // The backslash is escaped too, as \x5C, so that a backslash in the output always starts an
    // escape and the text stays unambiguous.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// Changes ASCII letters alone and does not depend on the locale. The callers apply it after
// shown(), so the hex digits of an escape are lowered as well: \xE9 becomes \xe9.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The test on the start is needed because substr throws when it lies beyond the end. A length that
// runs past the end is simply cut, so short inserts give short or empty fields instead of an
// exception.
std::string field(const std::string& raw, size_t at, size_t length) {
  return at < raw.size() ? raw.substr(at, length) : std::string();
}

// A 64-byte MemberIdentification: libref at 0, 16-bit name length at 20,
// 32-byte name at 22, member type at 54.
std::string member_identification(const std::string& raw) {
  if (raw.size() < 64) return shown(raw);
  // The length is stored low byte first: bytes 05 00 mean 5. The cap of 32 keeps a larger number
  // from running into the member type, since 22 + 32 = 54.
  const size_t name_length = std::min<size_t>(
      static_cast<unsigned char>(raw[20]) | static_cast<unsigned char>(raw[21]) << 8, 32);
  return shown(field(raw, 0, 8)) + "." + shown(field(raw, 22, name_length)) + " (type " +
         shown(field(raw, 54, 8)) + ")";
}

// The 64 header bytes from the libref field: libref, member name, member type.
std::string header_identity(const std::string& raw) {
  return shown(field(raw, 0, 8)) + "." + shown(field(raw, 8, 8)) + " (type " +
         shown(field(raw, 16, 8)) + ")";
}

std::string render(const std::vector<std::string>& in) {
  const size_t n = in.size();
  if (n == 1) {
    return "Engine " + shown(in[0]) +
           " may not create or update members: the option ZUV_V604_WRITE is not set.";
  }
  if (n == 3 && in[0].size() == 16 && in[1].size() == 16) {
    return "Member " + member_identification(in[2]) + " was created at " + shown(in[0]) +
           " UTC, more than three hours after the current date-time " + shown(in[1]) +
           " UTC: the clock of the computer that wrote it is ahead.";
  }
  if (n == 3 && in[0].size() == 64) {
    return "The new version of member " + header_identity(in[0]) +
           " could not be put in place: the temporary file " + shown(in[2]) +
           " was not renamed to " + shown(in[1]) + "; it is kept.";
  }
  if (n == 2 && in[0].size() == 64) {
    return "The file " + shown(in[1]) + " could not be renamed for member " +
           header_identity(in[0]) +
           ", and its header, which names that member now, could not be given back its old "
           "name: rename the file to the new member's name to open it.";
  }
  if (n == 9 && in[4] == std::string("DOS REN", 8) && is_generated_name(shown(in[0]))) {
    // Renaming it back, as for a file renamed by hand, could put an
    // unfinished version in place of the member.
    return "The file " + lower(shown(in[0])) + "." + lower(shown(in[1])) + " in library " +
           shown(in[5]) + " holds member " + shown(in[2]) +
           " under a temporary name: it is the new version of a write of " + shown(in[2]) +
           " that did not finish and may be incomplete, so do not rename it over " +
           lower(shown(in[6])) + "." + lower(shown(in[3])) + "; once member " + shown(in[2]) +
           " is checked, delete this file.";
  }
  if (n == 9 && in[4] == std::string("DOS REN", 8)) {
    return "The file " + lower(shown(in[0])) + "." + lower(shown(in[1])) + " in library " +
           shown(in[5]) + " holds member " + shown(in[2]) + ", not " + shown(in[7]) + " (type " +
           shown(in[8]) + "): it was renamed outside the system; rename it back to " +
           lower(shown(in[6])) + "." + lower(shown(in[3])) + ".";
  }
  std::string text = "Message with " + std::to_string(n) + " inserts:";
  for (const std::string& insert : in) text += " [" + shown(insert) + "]";
  return text;
}

// The message of n inserts, each a text and its length, into the host's log.
void keep_message(ZuvHost* host, int32_t n, va_list pairs) {
  Message entry;
  for (int32_t i = 0; i < std::min(n, kMaxInserts); ++i) {
    const char* text = va_arg(pairs, const char*);
    const int32_t length = va_arg(pairs, int32_t);
    entry.inserts.emplace_back(text != nullptr && length > 0 ? std::string(text, length) : "");
  }
  entry.text = render(entry.inserts);
  host->messages.push_back(std::move(entry));
}

// A variadic C function, so it catches for itself what put_service catches
// for the others: without memory for the message it fails, the log as it was.
int32_t message(int32_t n, ...) noexcept {
  ZuvHost* host = current_host();
  va_list pairs;
  va_start(pairs, n);
  const bool kept = completed([&] { keep_message(host, n, pairs); });
  va_end(pairs);
  const int32_t result = kept ? 0 : kFailed;
  log_call(host, HOST_VECTOR_GENERAL, HOST_SLOT_MESSAGE, -1, n, 0, 0, result);
  return result;
}

// ---- clock and format -------------------------------------------------------

double datetime_now() noexcept {
  ZuvHost* host = current_host();
  const double now =
      host->clock_fixed ? host->fixed_clock : platform::unix_time_now() + host->clock_offset;
  log_call(host, HOST_VECTOR_GENERAL, HOST_SLOT_DATETIME_NOW, -1, 0, 0, static_cast<int64_t>(now),
           0);
  return now;
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(int64_t days, int64_t* year, int* month, int* day) {
  const int64_t z = days + 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down; doe then stays
  // within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index from March = 0: the lengths from March on repeat in groups of five months with 153
  // days, which this linear formula reproduces.
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

// REQUIRES: |value| small enough for whole seconds in 64 bits.
void civil_time(double value, ZuvCivilTime* civil) {
  // Rounding down matters before 1970: -0.5 is cast to 0, then lowered to -1. The day becomes (-1
  // - 86399) / 86400 = -1 and the second of the day 86399, which is 1969-12-31 23:59:59.
  int64_t seconds = static_cast<int64_t>(value);  // toward zero, then down
  if (static_cast<double>(seconds) > value) --seconds;
  const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const int64_t of_day = seconds - days * 86400;
  int month, day;
  civil_from_days(days, &civil->year, &month, &day);
  civil->month = month;
  civil->day = day;
  civil->hour = static_cast<int32_t>(of_day / 3600);
  civil->minute = static_cast<int32_t>(of_day % 3600 / 60);
  civil->second = static_cast<int32_t>(of_day % 60);
}

// 16 characters, or 16 asterisks for a value outside the years 0 to 9999.
void render_datetime(double value, char* text16) {
  constexpr double kLimit = 4e11;  // beyond year 9999 either way
  // Written as a negated range so that NaN, which fails both comparisons, also ends in asterisks.
  // The test must come before civil_time, whose cast to 64 bits needs a bounded value.
  if (!(value > -kLimit && value < kLimit)) {
    memset(text16, '*', kDatetimeWidth);
    return;
  }
  ZuvCivilTime civil;
  civil_time(value, &civil);
  // The limit above is wider than four-digit years, so the year is checked again; a fifth digit or
  // a sign would break the fixed width of 16.
  if (civil.year < 0 || civil.year > 9999) {
    memset(text16, '*', kDatetimeWidth);
    return;
  }
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", static_cast<int>(civil.year), civil.month,
           civil.day, civil.hour, civil.minute);
  // Copies the text without its NUL. Seconds are cut, not rounded, so 59.9 still shows as 00:00.
  memcpy(text16, text, kDatetimeWidth);
}

// Compares addresses and never reads through the handle, so a null or foreign pointer is just not
// found.
DatetimeFormat* format_of(ZuvHost* host, void* handle) {
  for (const auto& format : host->formats) {
    if (format.get() == handle) return format.get();
  }
  return nullptr;
}

int32_t format_open(void* context, const char* name, int32_t name_length, int32_t width,
                    int32_t /*zero*/, void** handle_out) {
  ZuvHost* host = current_host();
  // The context must be the format context of the current host, which build_context publishes in
  // the host record; that of another host is refused.
  const bool ok = context == &host->format_context && handle_out != nullptr &&
                  trimmed_name(name, name_length) == "DATETIME";
  if (ok) {
    // Each format is a heap object of its own, so its address stays valid as a handle when the
    // vector grows.
    host->formats.push_back(
        std::make_unique<DatetimeFormat>(DatetimeFormat{kDatetimeFormatTag, width}));
    *handle_out = host->formats.back().get();
  } else if (handle_out != nullptr) {
    *handle_out = nullptr;
  }
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_RUNTIME, HOST_SLOT_FORMAT_OPEN, -1, width, 0, 0, result);
  return result;
}

// Writes exactly `width` characters: the 16-character text, blank-padded
// on the right for a wider field, asterisks for a narrower one.  No NUL.
int32_t format_value(double value, int32_t width, void* handle, char* area) noexcept {
  ZuvHost* host = current_host();
  const bool ok = format_of(host, handle) != nullptr && area != nullptr && width > 0;
  if (ok && width >= kDatetimeWidth) {
    render_datetime(value, area);
    memset(area + kDatetimeWidth, ' ', static_cast<size_t>(width - kDatetimeWidth));
  } else if (ok) {
    memset(area, '*', static_cast<size_t>(width));
  }
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_RUNTIME, HOST_SLOT_FORMAT_VALUE, -1, width, ok ? width : 0,
           static_cast<int64_t>(value), result);
  return result;
}

int32_t format_close(void* context, void* handle) noexcept {
  ZuvHost* host = current_host();
  auto& formats = host->formats;
  auto open = std::find_if(formats.begin(), formats.end(),
                           [handle](const auto& format) { return format.get() == handle; });
  const bool ok = context == &host->format_context && open != formats.end();
  if (ok) formats.erase(open);
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_RUNTIME, HOST_SLOT_FORMAT_CLOSE, -1, 0, 0, 0, result);
  return result;
}

}  // namespace

// Gives host.cc access to the file-local conversion. The value must be within the bounds stated
// there, as no check is made here.
void civil_time_of(double value, ZuvCivilTime* civil) {
  civil_time(value, civil);
}

// Writes exactly 16 characters and no NUL; the caller adds one if it wants a C string.
void render_datetime_text(double value, char* text16) {
  render_datetime(value, text16);
}

void install_general_services(void** general, void** runtime) {
  put_service<HostOptionGetFn, &option_get>(general, HOST_SLOT_OPTION_GET);
  put_service<HostMessageFn, &message>(general, HOST_SLOT_MESSAGE);
  put_service<HostDatetimeNowFn, &datetime_now>(general, HOST_SLOT_DATETIME_NOW);
  put_service<HostOptionFlagFn, &option_flag>(runtime, HOST_SLOT_OPTION_FLAG);
  put_service<HostFormatOpenFn, &format_open>(
      runtime, HOST_SLOT_FORMAT_OPEN,
      [](void*, const char*, int32_t, int32_t, int32_t, void** out) {
        if (out != nullptr) *out = nullptr;
        return kFailed;
      });
  put_service<HostFormatValueFn, &format_value>(runtime, HOST_SLOT_FORMAT_VALUE);
  put_service<HostFormatCloseFn, &format_close>(runtime, HOST_SLOT_FORMAT_CLOSE);
}

}  // namespace zuvhost
