// The names the tool accepts: member names and variable names of 1 to 8
// letters, digits or underscores that do not begin with a digit, and the
// nine member types.  Names from the command line or from a CSV header pass
// through here before they reach the engine.
#ifndef ZUVIO602_TOOLS_ZUV_NAMING_H
#define ZUVIO602_TOOLS_ZUV_NAMING_H

#include <string>

#include "tools/zuv/session.h"

namespace zuvtool {

constexpr size_t kMaxNameLength = 8;

// Empty when the name is acceptable, else the reason it is not.
std::string name_problem(const std::string& name);
std::string upper_case(std::string text);

// The member named on the command line; a bad name or type is a usage error.
// type_text is as the user wrote it ("data", "CATALOG"); empty means DATA.
MemberRef member_argument(const std::string& name, const std::string& type_text);
// The 8-character member type for a user's type text, or a usage error.
std::string member_type_argument(const std::string& type_text);

}  // namespace zuvtool

#endif
