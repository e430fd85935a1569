// The one way a message quotes a value.
#include "client/quoting.h"

#include "client/encoding.h"

namespace zuvclient {

std::string in_quotes(std::string_view text) {
  const bool cut = text.size() > kQuotedWhole;
  std::string shown = "'";
  for (unsigned char c : cut ? text.substr(0, utf8_prefix_length(text, kQuotedPrefix)) : text) {
    shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  if (!cut) return shown + "'";
  return shown + "...' (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace zuvclient
