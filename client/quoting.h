// How a message shows a value that came from outside (a cell, a header, a
// name, an argument): in quotes, control bytes as '?', and, for a long
// value, only a short prefix with the value's whole length, so that no
// message grows with its input.  Every message that quotes a value uses
// in_quotes.
#ifndef ZUVIO602_CLIENT_QUOTING_H
#define ZUVIO602_CLIENT_QUOTING_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvclient {

// Values up to this many bytes are shown whole.
constexpr size_t kQuotedWhole = 64;
// Of a longer value, at most this many bytes are shown, ending on a UTF-8
// character boundary.
constexpr size_t kQuotedPrefix = 48;

// "'text'", or "'first bytes...' (N bytes)" for a value longer than
// kQuotedWhole.
std::string in_quotes(std::string_view text);

}  // namespace zuvclient

#endif
