// The names the tool accepts: member names and variable names of 1 to 8
// letters, digits or underscores that do not begin with a digit, and the
// nine member types.  Names from the command line or from a CSV header pass
// through here before they reach the engine.
#ifndef ZUVIO602_CLIENT_NAMING_H
#define ZUVIO602_CLIENT_NAMING_H

#include <string>
#include <vector>

#include "client/session.h"

namespace zuvclient {

constexpr size_t kMaxNameLength = 8;
constexpr size_t kMaxLabelLength = 40;

// Empty when the name is acceptable, else the reason it is not.
std::string name_problem(const std::string& name);
std::string upper_case(std::string text);

// A variable name made from a column's header text, and the header kept as
// the variable's label.
struct ColumnName {
  std::string name;        // 1 to 8 letters, digits or _, no leading digit
  std::string label;       // the header, cut to 40 bytes at a UTF-8 boundary
  bool label_cut = false;  // the header was longer than a label holds
  // The header cannot come back from the label: it was cut, or its label is
  // that of an earlier column.
  bool label_lost = false;
};

// Legal, unique names for the columns of a header (UTF-8 texts): letters
// with accents lose them, other characters become _ (one for a run of
// them), a name that would begin with a digit gets a leading _, an empty
// one is V and the column number, and all are cut to 8 characters.  Headers
// that are already legal and unique keep their names; a name taken by an
// earlier column gets a numeric suffix (ID, ID2), compared without case.
std::vector<ColumnName> names_from_header(const std::vector<std::string>& header);
// Empty when every header is a legal variable name and no two are the same
// without regard to case (the headers kept as names, as a language package
// writes with strict names); else why the first that is not is refused,
// naming `auto_option`, the package's way of asking for names_from_header.
std::string strict_names_problem(const std::vector<std::string>& headers,
                                 const std::string& auto_option);
// One line saying how many headers cannot come back and which is the first
// (its number and text); "" when all can.
std::string lost_headers_note(const std::vector<ColumnName>& columns,
                              const std::vector<std::string>& header);

// The heads of the columns of an export or a read: the variable names, or
// with labels each variable's label, its name where it has none or where
// the label heads an earlier column, and the name with its number
// ("ID_3") where that too is taken.
struct Variable;
std::vector<std::string> column_headers(const std::vector<Variable>& variables, bool labels);

// The variable of that name (without regard to case), else the first of
// that label; nullptr when there is none.
const Variable* find_variable(const std::vector<Variable>& variables, const std::string& wanted);

// The name for one header text before clashes are resolved.
std::string name_from_text(const std::string& text, size_t column_number);

// The member named on the command line; a bad name or type is a usage error.
// type_text is as the user wrote it ("data", "CATALOG"); empty means DATA.
MemberRef member_argument(const std::string& name, const std::string& type_text);
// The 8-character member type for a user's type text, or a usage error.
std::string member_type_argument(const std::string& type_text);

}  // namespace zuvclient

#endif
