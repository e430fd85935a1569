// TEMPORARY: stands in for the header naming of the zuv tool until it lands.
#include "python/src/naming_shim.h"

#include <set>

namespace zuvpy {

// Turns header texts into column names of at most 8 bytes, unique without regard to case, and
// labels of at most 40 bytes. A run of other characters becomes one underscore; a name with
// nothing else left becomes V plus its 1-based position.
std::vector<ColumnName> names_from_header_fallback(const std::vector<std::string>& header) {
  std::vector<ColumnName> columns(header.size());
  std::set<std::string> taken;
  for (size_t i = 0; i < header.size(); ++i) {
    std::string base;
    for (char c : header[i]) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      if (ok)
        base += c;
      else if (base.empty() || base.back() != '_')
        base += '_';
    }
    if (base.empty() || base == "_") base = "V" + std::to_string(i + 1);
    if (base[0] >= '0' && base[0] <= '9') base = "_" + base;
    base = base.substr(0, 8);
    std::string name = base;
    // The set holds upper-cased names, so after Temperat a second column temperature becomes
    // tempera2.
    for (size_t suffix = 2; !taken.insert(zuvtool::upper_case(name)).second; ++suffix) {
      const std::string digits = std::to_string(suffix);
      name = base.substr(0, 8 - digits.size()) + digits;
    }
    columns[i].name = name;
    columns[i].label = header[i].substr(0, 40);
  }
  return columns;
}

}  // namespace zuvpy
