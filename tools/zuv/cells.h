// One variable's value in an observation as a table cell: the text of a CSV
// cell and the value of a JSON field.
#ifndef ZUVIO602_TOOLS_ZUV_CELLS_H
#define ZUVIO602_TOOLS_ZUV_CELLS_H

#include <cstdint>
#include <string>

#include "client/dataset.h"
#include "client/encoding.h"
#include "tools/zuv/csv.h"
#include "tools/zuv/tool.h"

namespace zuvtool {

// What becomes of text values that are not valid UTF-8: with an encoding
// named, they are read in it and written as UTF-8; without one, a JSON
// string holds their bytes as Latin-1 \u escapes, so that it stays valid.
struct TextRepair {
  bool has_encoding = false;
  Encoding encoding = Encoding::kLatin1;
  int64_t repaired = 0;  // values met that were not valid UTF-8
};

// Numbers in their shortest form ("" for a missing value), text without its
// trailing blanks, values of an unknown type or length in hexadecimal.  With
// a repair, text that is not valid UTF-8 is counted and, when the repair
// names an encoding, transcoded.
std::string cell_text(const Variable& variable, const uint8_t* observation,
                      TextRepair* repair = nullptr);
// The same as one field of the CSV record being written, without building
// a string for it on the way.
void write_csv_cell(CsvWriter& csv, const Variable& variable, const uint8_t* observation,
                    TextRepair* repair);
// The same as a JSON value: a number (null when missing) or a string.
std::string cell_json(const Variable& variable, const uint8_t* observation, TextRepair* repair);
// Counts and transcodes one text as cell_text does; true when the text is
// left holding bytes that are not UTF-8.
bool repair_text(std::string* text, TextRepair* repair);
// A JSON string of text whose bytes from 0x80 up are Latin-1 characters.
std::string json_latin1_string(const std::string& text);

}  // namespace zuvtool

#endif
