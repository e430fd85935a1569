// TEMPORARY: stands in for the header naming of the zuv tool until it lands.
#include <string>
#include <vector>

#include "tools/zuv/naming.h"

namespace zuvpy {
struct ColumnName {
  std::string name;
  std::string label;
  bool label_cut = false;
};
std::vector<ColumnName> names_from_header_fallback(const std::vector<std::string>& header);
}  // namespace zuvpy
