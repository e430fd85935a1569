// Name checks and the member-type table of the command line.
#include "client/naming.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "client/dataset.h"
#include "client/encoding.h"
#include "client/errors.h"
#include "client/quoting.h"

namespace zuvclient {

namespace {

// Turns text from outside into names and member types, or says why it cannot. Text that must be
// legal as given goes through name_problem, whose empty result means acceptance; free header text
// is folded to ASCII, cut to length and numbered until it clashes with no other column. Variable
// names are compared through upper_case, so case does not tell two apart. The other direction
// picks column heads from labels and names. The types in this table are padded with blanks to
// eight characters, and the first is the default.
const char* const kMemberTypes[] = {"DATA    ", "UTILITY ", "PUTILITY", "CATALOG ", "CAT602  ",
                                    "FMT602  ", "PROGRAM ", "INDEX   ", "VIEW    "};

bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The text must have at most 8 characters: a longer one would make the unsigned subtraction wrap
// to a huge count.
std::string padded(const std::string& text) {
  return text + std::string(8 - text.size(), ' ');
}

// ASCII spellings of the letters U+00C0 to U+00FF; empty for the two signs
// among them (multiplication and division).
const char* const kLatin1Letters[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};

// The code point of the UTF-8 character at text[*at], moving *at past it;
// a byte that begins no valid character stands for itself.
uint32_t next_code_point(const std::string& text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(*at);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence that is cut off or invalid is taken as one byte, so the position still moves on; a
  // lone byte E9 then reads as U+00E9 and folds to e.
  if (*at + length > text.size() || !is_valid_utf8(std::string_view(text).substr(*at, length))) {
    length = 1;
  }
  // The mask keeps the lead byte's payload bits, 1F for a two-byte character. In hexadecimal, C3
  // A9 gives 3 here, which the loop shifts to C0 and joins with 29 to make E9.
  uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (byte(*at + i) & 0x3F);
  *at += length;
  return code;
}

std::string folded_to_ascii(const std::string& text) {
  std::string folded;
  bool separated = false;  // a run of other characters stands as one _
  for (size_t at = 0; at < text.size();) {
    const uint32_t code = next_code_point(text, &at);
    std::string spelled;
    if (code < 0x80 && is_name_character(static_cast<char>(code))) {
      spelled = static_cast<char>(code);
    } else if (code >= 0xC0 && code <= 0xFF) {
      spelled = kLatin1Letters[code - 0xC0];
    }
    // An underscore in the text counts as a separator too, so a__b becomes a_b, and separators at
    // either end vanish: Größe (cm) becomes Grosse_cm.
    if (spelled.empty() || spelled == "_") {
      separated = true;
      continue;
    }
    if (separated && !folded.empty()) folded += '_';
    separated = false;
    folded += spelled;
  }
  return folded;
}

std::string without_trailing_underscores(std::string name) {
  while (name.size() > 1 && name.back() == '_') name.pop_back();
  return name;
}

}  // namespace

std::string name_from_text(const std::string& text, size_t column_number) {
  std::string name = folded_to_ascii(text);
  if (name.empty()) name = "V" + std::to_string(column_number);
  // The underscore goes in front before the cut, so that the result stays within 8 characters;
  // trailing ones go after it, as the cut can expose one. 2020 sales becomes _2020_sa, and average
  // price becomes average.
  if (name[0] >= '0' && name[0] <= '9') name = "_" + name;
  return without_trailing_underscores(name.substr(0, kMaxNameLength));
}

std::vector<ColumnName> names_from_header(const std::vector<std::string>& header) {
  std::vector<ColumnName> columns(header.size());
  std::set<std::string> taken;  // upper case
  // Legal names keep their spelling; only later repeats of them change.
  std::vector<bool> named(header.size(), false);
  std::set<std::string> labels;
  for (size_t i = 0; i < header.size(); ++i) {
    // Legal names are claimed before the others are made, so a made name gives way even to a later
    // column: Größe, Grosse become Grosse2, Grosse.
    if (name_problem(header[i]).empty() && taken.insert(upper_case(header[i])).second) {
      columns[i].name = header[i];
      named[i] = true;
    }
  }
  for (size_t i = 0; i < header.size(); ++i) {
    const size_t label_length = utf8_prefix_length(header[i], kMaxLabelLength);
    columns[i].label = header[i].substr(0, label_length);
    columns[i].label_cut = label_length < header[i].size();
    // The insertion stands first so that it also runs for a cut label; a later header equal to
    // those 40 bytes is then seen as a repeat.
    columns[i].label_lost = !labels.insert(columns[i].label).second || columns[i].label_cut;
    if (named[i]) continue;
    const std::string base = name_from_text(header[i], i + 1);
    std::string name = base;
    // The insertion both tests and reserves the name. The suffix replaces the end of a full-length
    // base, so a repeated Customer becomes Custome2 and, at suffix 10, Custom10.
    for (size_t suffix = 2; !taken.insert(upper_case(name)).second; ++suffix) {
      const std::string digits = std::to_string(suffix);
      name = base.substr(0, kMaxNameLength - digits.size()) + digits;
    }
    columns[i].name = name;
  }
  return columns;
}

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
      if (padded(wanted) == type) return type;
    }
  }
  std::string known;
  for (const char* type : kMemberTypes) {
    std::string name(type);
    name.erase(name.find_last_not_of(' ') + 1);
    known += (known.empty() ? "" : ", ") + name;
  }
  bad_request("unknown member type " + in_quotes(type_text) + " (the types are " + known + ")");
}

std::string lost_headers_note(const std::vector<ColumnName>& columns,
                              const std::vector<std::string>& header) {
  size_t count = 0;
  size_t first = 0;
  // Walks backwards, so the last index stored is that of the first lost column.
  for (size_t i = columns.size(); i-- > 0;) {
    if (!columns[i].label_lost) continue;
    ++count;
    first = i;
  }
  if (count == 0) return "";
  return std::to_string(count) + (count == 1 ? " header" : " headers") +
         " cannot come back from the labels (a label holds 40 bytes, and a label that repeats "
         "another heads its column with the name): column " +
         std::to_string(first + 1) + " ('" + header[first] + "')" +
         (count > 1 ? " and " + std::to_string(count - 1) + " more" : "");
}

std::vector<std::string> column_headers(const std::vector<Variable>& variables, bool labels) {
  std::vector<std::string> heads;
  std::set<std::string> taken;
  for (const Variable& variable : variables) {
    if (!labels) {  // names, as they are, even when a column is asked for twice
      heads.push_back(variable.name);
      continue;
    }
    std::string head = variable.name;
    if (!variable.label.empty() && !taken.count(variable.label)) head = variable.label;
    // A variable without a label can find its name taken by an earlier label: after a column
    // headed ID by its label, variable ID with number 2 becomes ID_2.
    if (taken.count(head)) head = variable.name + "_" + std::to_string(variable.number);
    taken.insert(head);
    heads.push_back(std::move(head));
  }
  return heads;
}

// Goes through the names before the labels, so a name wins over an earlier variable's equal label;
// labels are compared with case. The pointer leads into the caller's vector and is good only while
// that stays unchanged.
const Variable* find_variable(const std::vector<Variable>& variables, const std::string& wanted) {
  const std::string upper = upper_case(wanted);
  for (const Variable& variable : variables) {
    if (upper_case(variable.name) == upper) return &variable;
  }
  for (const Variable& variable : variables) {
    if (!variable.label.empty() && variable.label == wanted) return &variable;
  }
  return nullptr;
}

MemberRef member_argument(const std::string& name, const std::string& type_text) {
  const std::string problem = name_problem(name);
  if (!problem.empty()) {
    bad_request(in_quotes(name) + " is not a member name: " + problem +
                " (a member name has 1 to 8 letters, digits or _, and no leading digit)");
  }
  return {upper_case(name), member_type_argument(type_text)};
}

// Tests legality before repetition, column by column, so the message concerns the leftmost
// offending column; Id after ID is refused as a repeat.
std::string strict_names_problem(const std::vector<std::string>& headers,
                                 const std::string& auto_option) {
  std::vector<std::string> seen;
  for (const std::string& header : headers) {
    const std::string problem = name_problem(header);
    if (!problem.empty()) {
      return "column " + in_quotes(header) + " is not a variable name: " + problem +
             " (a variable name has 1 to 8 letters, digits or _, and no leading digit; " +
             auto_option + " makes one)";
    }
    const std::string upper = upper_case(header);
    if (std::find(seen.begin(), seen.end(), upper) != seen.end()) {
      return "column " + in_quotes(header) +
             " repeats the name of an earlier column (names are compared without case)";
    }
    seen.push_back(upper);
  }
  return "";
}

}  // namespace zuvclient
