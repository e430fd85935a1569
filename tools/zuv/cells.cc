// Decoding of one value for export.
#include "tools/zuv/cells.h"

#include "tools/zuv/output.h"
#include "tools/zuv/values.h"

namespace zuvtool {

bool is_decodable(const Variable& variable) {
  if (variable.type == kTypeNumeric) {
    return variable.length >= kMinNumericLength && variable.length <= kMaxNumericLength;
  }
  return variable.type == kTypeCharacter && variable.length >= 1;
}

std::string cell_text(const Variable& variable, const uint8_t* observation) {
  const uint8_t* value = observation + variable.position;
  if (!is_decodable(variable)) return hex_bytes(value, variable.length);
  if (variable.type == kTypeNumeric) return format_number(decode_numeric(value, variable.length));
  return decode_text(value, variable.length);
}

std::string cell_json(const Variable& variable, const uint8_t* observation) {
  const uint8_t* value = observation + variable.position;
  if (is_decodable(variable) && variable.type == kTypeNumeric) {
    return json_number(decode_numeric(value, variable.length));
  }
  return json_string(cell_text(variable, observation));
}

}  // namespace zuvtool
