// Name checks and the member-type table of the command line.
#include "tools/zuv/naming.h"

#include <iterator>

#include "tools/zuv/errors.h"

namespace zuvtool {

namespace {

// Turns a member name and type text from the user into a MemberRef holding an upper-case name and
// an 8-character type. member_argument runs name_problem first, so a bad name is reported before a
// bad type. member_type_argument then searches this table, whose first entry also serves as the
// default for an empty text.
const char* const kMemberTypes[] = {"DATA    ", "UTILITY ", "PUTILITY", "CATALOG ", "CAT602  ",
                                    "FMT602  ", "PROGRAM ", "INDEX   ", "VIEW    "};

bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The text must have at most 8 characters: with more, the unsigned subtraction wraps to a huge
// count and the string constructor throws.
std::string padded(const std::string& text) {
  return text + std::string(8 - text.size(), ' ');
}

}  // namespace

std::string name_problem(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (name.size() > kMaxNameLength) {
    return "it has " + std::to_string(name.size()) + " characters, more than 8";
  }
  for (char c : name) {
    if (!is_name_character(c)) return "it holds a character other than letters, digits and _";
  }
  if (name[0] >= '0' && name[0] <= '9') return "it begins with a digit";
  return "";
}

std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string member_type_argument(const std::string& type_text) {
  if (type_text.empty()) return kMemberTypes[0];
  const std::string wanted = upper_case(type_text);
  if (wanted.size() <= 8) {
    for (const char* type : kMemberTypes) {
      // "data" arrives as "DATA", gains four blanks and equals the first entry.
      if (padded(wanted) == type) return type;
    }
  }
  std::string known;
  for (const char* type : kMemberTypes) {
    std::string name(type);
    // Cuts the padding for the message: in "CAT602  " the last non-blank is at 5, so erasing
    // starts at 6.
    name.erase(name.find_last_not_of(' ') + 1);
    known += (known.empty() ? "" : ", ") + name;
  }
  usage_error("unknown member type '" + type_text + "' (the types are " + known + ")");
}

MemberRef member_argument(const std::string& name, const std::string& type_text) {
  const std::string problem = name_problem(name);
  if (!problem.empty()) {
    usage_error("'" + name + "' is not a member name: " + problem +
                " (a member name has 1 to 8 letters, digits or _, and no leading digit)");
  }
  return {upper_case(name), member_type_argument(type_text)};
}

}  // namespace zuvtool
