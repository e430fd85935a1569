// Command-line parsing: long options (--name VALUE, --name=VALUE), short
// options (-o VALUE, -q), "--" to end options, and positional arguments.
// Anything unknown or missing is a usage error that says what was wrong.
#ifndef ZUVIO602_TOOLS_ZUV_ARGS_H
#define ZUVIO602_TOOLS_ZUV_ARGS_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/encoding.h"
#include "tools/zuv/tool.h"

namespace zuvtool {

struct OptionSpec {
  const char* long_name;  // without the leading "--"
  char short_name;        // 0 for none
  bool takes_value;
};

struct ParsedArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;  // options with a value, by long name: the last
  std::map<std::string, std::vector<std::string>> all_values;  // every value given, in order
  std::set<std::string> flags;                                 // options without one, by long name

  bool has(const std::string& name) const {
    return flags.count(name) != 0 || values.count(name) != 0;
  }
  std::string value(const std::string& name, const std::string& fallback = "") const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
  }
  // Every value of an option that may be given more than once.
  std::vector<std::string> values_of(const std::string& name) const {
    const auto found = all_values.find(name);
    return found == all_values.end() ? std::vector<std::string>() : found->second;
  }
};

// Parses args against specs; the context names the command in messages.  With
// stop_at_positional, parsing stops at the first positional argument and the
// rest (that one included) is left in *rest.
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                      const std::string& context, bool stop_at_positional = false,
                      std::vector<std::string>* rest = nullptr);

// The encoding for the user's --encoding text ("utf-8", "latin-1", "cp1252"
// and their common spellings), or a usage error.
Encoding encoding_argument(const std::string& text);

}  // namespace zuvtool

#endif
