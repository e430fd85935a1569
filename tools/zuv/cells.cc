// Decoding of one value for export.
#include "tools/zuv/cells.h"

#include "client/formats.h"
#include "client/values.h"
#include "tools/zuv/output.h"

namespace zuvtool {

// ASCII and valid UTF-8 return early, unchanged and uncounted. The repair must not be null here;
// cell_text tests for that before calling.
bool repair_text(std::string* text, TextRepair* repair) {
  if (is_ascii(*text) || is_valid_utf8(*text)) return false;
  ++repair->repaired;
  // True tells cell_json that the raw bytes remain, so it must escape them with json_latin1_string
  // instead of json_string.
  if (!repair->has_encoding) return true;
  std::string decoded;
  append_as_utf8(*text, repair->encoding, &decoded);
  *text = std::move(decoded);
  return false;
}

std::string json_latin1_string(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string json;
  // json_string escapes only ASCII, so the high bytes are still whole here.
  for (unsigned char c : json_string(text)) {
    if (c < 0x80) {
      json += static_cast<char>(c);
      continue;
    }
    json += "\\u00";
    json += kDigits[c >> 4];
    json += kDigits[c & 15];
  }
  return json;
}

std::string cell_text(const Variable& variable, const uint8_t* observation, TextRepair* repair) {
  const uint8_t* value = observation + variable.position;
  if (!is_decodable(variable)) return hex_bytes(value, variable.length);
  if (variable.type == kTypeNumeric) {
    return format_value(decode_numeric(value, variable.length), value_format_of(variable));
  }
  std::string text = decode_text(value, variable.length);
  if (repair != nullptr) repair_text(&text, repair);
  return text;
}

void write_csv_cell(CsvWriter& csv, const Variable& variable, const uint8_t* observation,
                    TextRepair* repair) {
  const uint8_t* value = observation + variable.position;
  if (is_decodable(variable) && variable.type == kTypeNumeric) {
    char text[kNumberTextSize];
    const double number = decode_numeric(value, variable.length);
    csv.field({text, format_value_into(number, value_format_of(variable), text)});
  } else if (is_decodable(variable) && repair == nullptr) {
    csv.field(trimmed_text(value, variable.length));
  } else {
    csv.field(cell_text(variable, observation, repair));
  }
}

std::string cell_json(const Variable& variable, const uint8_t* observation, TextRepair* repair) {
  const uint8_t* value = observation + variable.position;
  if (!is_decodable(variable)) return json_string(hex_bytes(value, variable.length));
  if (variable.type == kTypeNumeric) {
    return format_value_json(decode_numeric(value, variable.length), value_format_of(variable));
  }
  std::string text = decode_text(value, variable.length);
  return repair_text(&text, repair) ? json_latin1_string(text) : json_string(text);
}

}  // namespace zuvtool
