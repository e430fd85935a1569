// One variable's value in an observation as a table cell: the text of a CSV
// cell and the value of a JSON field.
#ifndef ZUVIO602_TOOLS_ZUV_CELLS_H
#define ZUVIO602_TOOLS_ZUV_CELLS_H

#include <cstdint>
#include <string>

#include "tools/zuv/dataset.h"

namespace zuvtool {

// Numbers in their shortest form ("" for a missing value), text without its
// trailing blanks, values of an unknown type or length in hexadecimal.
std::string cell_text(const Variable& variable, const uint8_t* observation);
// The same as a JSON value: a number (null when missing) or a string.
std::string cell_json(const Variable& variable, const uint8_t* observation);

// Whether this host can decode the variable's values.
bool is_decodable(const Variable& variable);

}  // namespace zuvtool

#endif
