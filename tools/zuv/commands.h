// The subcommands of zuv: their table (name, usage, help, options) and their
// entry points.  Each command gets the parsed command line and returns the
// exit status; failures travel as ClientError.
#ifndef ZUVIO602_TOOLS_ZUV_COMMANDS_H
#define ZUVIO602_TOOLS_ZUV_COMMANDS_H

#include <string>
#include <vector>

#include "client/session.h"
#include "tools/zuv/args.h"
#include "tools/zuv/tool.h"

namespace zuvtool {

struct Invocation {
  ParsedArgs args;
  SessionOptions session;
  bool quiet = false;
  bool progress = false;  // standard error is a terminal and --quiet was not given
};

using CommandFn = int (*)(const Invocation&);

struct Command {
  const char* name;
  const char* usage;    // the arguments after the command name
  const char* summary;  // one line
  const char* help;     // the rest of `zuv help NAME`
  std::vector<OptionSpec> options;
  size_t min_positionals;
  size_t max_positionals;
  CommandFn run;
};

const std::vector<Command>& commands();
const Command* find_command(const std::string& name);

int run_ls(const Invocation& invocation);
int run_describe(const Invocation& invocation);
int run_export(const Invocation& invocation);
int run_import(const Invocation& invocation);
int run_check(const Invocation& invocation);
int run_rm(const Invocation& invocation);
int run_mv(const Invocation& invocation);

// Prints a problem or a note on standard error with the "zuv: " prefix.
void report(const std::string& sentence);

}  // namespace zuvtool

#endif
