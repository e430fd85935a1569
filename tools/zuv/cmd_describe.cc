// zuv describe: the header of one data set and its variables, as text or as
// one JSON object.
#include <cstdio>

#include "client/dataset.h"
#include "client/errors.h"
#include "client/naming.h"
#include "client/values.h"
#include "tools/zuv/commands.h"
#include "tools/zuv/output.h"

namespace zuvtool {

namespace {

// "NAME w.d", or empty when the variable has no such format.
std::string format_text(const std::string& name, int width, int decimals) {
  // All three parts must be empty or zero for the result to be empty. A width without a name still
  // prints, without the leading blank: "", 8, 2 gives "8.2", while "DATE", 9, 0 gives "DATE 9.0".
  if (name.empty() && width == 0 && decimals == 0) return "";
  return name + (name.empty() ? "" : " ") + std::to_string(width) + "." + std::to_string(decimals);
}

void print_text(const MemberRef& member, const DataSetInfo& info,
                const std::vector<Variable>& variables) {
  std::printf("Member:        %s\n", member.name.c_str());
  std::printf("Label:         %s\n", info.label.c_str());
  // The casts make the arguments match %lld whatever integer type the fields have; a mismatch in a
  // printf call is undefined behaviour.
  std::printf("Observations:  %lld (%lld deleted)\n", static_cast<long long>(info.observations),
              static_cast<long long>(info.deleted));
  std::printf("Variables:     %d\n", static_cast<int>(info.variables));
  std::printf("Record length: %d bytes\n", static_cast<int>(info.record_length));
  std::printf("Created:       %s UTC\n", format_datetime(info.created).c_str());
  std::printf("Modified:      %s UTC\n\n", format_datetime(info.modified).c_str());
  // The second list holds column indexes counted from 0: #, LENGTH and POSITION. They must be
  // adjusted when a column is added before them or moved.
  TextTable table({"#", "NAME", "TYPE", "LENGTH", "POSITION", "FORMAT", "INFORMAT", "LABEL"},
                  {0, 3, 4});
  for (const Variable& v : variables) {
    // The cells follow the order of the headings above, one for each heading.
    table.add({std::to_string(v.number), v.name, type_name(v.type), std::to_string(v.length),
               std::to_string(v.position),
               format_text(v.format_name, v.format_width, v.format_decimals),
               format_text(v.informat_name, v.informat_width, v.informat_decimals), v.label});
  }
  table.print(stdout);
}

// Unlike format_text, this has no empty case: a variable without a format still gets an object,
// with an empty name and zeros, so each variable has the same keys.
std::string format_json(const std::string& name, int width, int decimals) {
  return JsonObject()
      .text("name", name)
      .integer("width", width)
      .integer("decimals", decimals)
      .str();
}

void print_json(const MemberRef& member, const DataSetInfo& info,
                const std::vector<Variable>& variables) {
  std::string list;
  for (const Variable& v : variables) {
    // An object's text is never empty, so the list is empty only before the first variable: two
    // variables give "{...}, {...}", and none leave "[]" below.
    if (!list.empty()) list += ", ";
    list +=
        JsonObject()
            .integer("number", v.number)
            .text("name", v.name)
            .text("type", type_name(v.type))
            .integer("length", v.length)
            .integer("position", v.position)
            .raw("format", format_json(v.format_name, v.format_width, v.format_decimals))
            .raw("informat", format_json(v.informat_name, v.informat_width, v.informat_decimals))
            .text("label", v.label)
            .str();
  }
  const std::string object = JsonObject()
                                 .text("name", member.name)
                                 .text("label", info.label)
                                 .integer("observations", info.observations)
                                 .integer("deleted", info.deleted)
                                 .integer("record_length", info.record_length)
                                 .text("created", format_datetime(info.created, true))
                                 .text("modified", format_datetime(info.modified, true))
                                 .raw("variables", "[" + list + "]")
                                 .str();
  // The object goes through %s because names and labels may contain percent signs, which printf
  // would take as conversions if it were the format string.
  std::printf("%s\n", object.c_str());
}

}  // namespace

// Both positionals, the library and then the member, are indexed without a check here, so the
// caller must have made sure that there are two.
int run_describe(const Invocation& invocation) {
  const auto& args = invocation.args.positionals;
  const MemberRef member = member_argument(args[1], "");
  EngineSession session(invocation.session);
  session.open_library(args[0]);
  // The reader is built on the session and declared after it, so it is destroyed first, on an
  // exception too.
  DataSetReader reader(session, member);
  // The opening comes before info() and variables() are asked for, as both printers need the
  // header of an open data set.
  reader.open_or_fail();
  if (invocation.args.has("json")) {
    print_json(member, reader.info(), reader.variables());
  } else {
    print_text(member, reader.info(), reader.variables());
  }
  return kExitOk;
}

}  // namespace zuvtool
