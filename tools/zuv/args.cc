// The option parser.  A later occurrence of an option with a value replaces
// an earlier one, as shells' users expect; options that gather values (such
// as a list of tokens) read all occurrences.
#include "tools/zuv/args.h"

#include "client/errors.h"
#include "client/naming.h"
#include "client/quoting.h"
#include "tools/zuv/output.h"

namespace zuvtool {

namespace {

const OptionSpec* find_long(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& spec : specs) {
    if (name == spec.long_name) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_short(const std::vector<OptionSpec>& specs, char name) {
  for (const OptionSpec& spec : specs) {
    // A short_name of 0 never matches, so options without one can be found only by their long
    // name.
    if (spec.short_name != 0 && spec.short_name == name) return &spec;
  }
  return nullptr;
}

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                      const std::string& context, bool stop_at_positional,
                      std::vector<std::string>* rest) {
  ParsedArgs parsed;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      if (stop_at_positional) {
        rest->assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return parsed;
      }
      parsed.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::string shown = arg;
    std::string inline_value;
    bool has_inline_value = false;
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      const size_t equals = name.find('=');
      if (equals != std::string::npos) {
        inline_value = name.substr(equals + 1);
        has_inline_value = true;
        name = name.substr(0, equals);
        shown = "--" + name;
      }
      spec = find_long(specs, name);
    } else if (arg.size() == 2) {
      spec = find_short(specs, arg[1]);
    }
    if (spec == nullptr) bad_request("unknown option " + in_quotes(shown) + " for " + context);
    if (!spec->takes_value) {
      if (has_inline_value) bad_request("option " + shown + " takes no value");
      parsed.flags.insert(spec->long_name);
      continue;
    }
    if (!has_inline_value) {
      if (i + 1 >= args.size()) bad_request("option " + shown + " needs a value");
      inline_value = args[++i];
    }
    parsed.values[spec->long_name] = inline_value;
    parsed.all_values[spec->long_name].push_back(inline_value);
  }
  if (rest != nullptr) rest->clear();
  return parsed;
}

Encoding encoding_argument(const std::string& text) {
  const std::string wanted = upper_case(text);
  if (wanted == "UTF-8" || wanted == "UTF8") return Encoding::kUtf8;
  if (wanted == "LATIN-1" || wanted == "LATIN1" || wanted == "ISO-8859-1" ||
      wanted == "ISO8859-1") {
    return Encoding::kLatin1;
  }
  if (wanted == "CP1252" || wanted == "WINDOWS-1252") return Encoding::kCp1252;
  bad_request("unknown encoding " + in_quotes(text) +
              " (the encodings are utf-8, latin-1, cp1252)");
}

}  // namespace zuvtool
