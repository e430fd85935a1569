// zuv: work with libraries of member files from a terminal, through the real
// engine library loaded at run time.  This file holds the global options,
// help and version output, and the dispatch to the subcommands.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/engine_location.h"
#include "client/errors.h"
#include "client/quoting.h"
#include "client/session.h"
#include "tools/zuv/commands.h"
#include "tools/zuv/output.h"
#include "tools/zuv/platform.h"

#ifndef ZUV_VERSION
// Stands in when the build defines no ZUV_VERSION; a build that does must give a quoted string,
// since print_version() passes it to %s.
#define ZUV_VERSION "unknown"
#endif

using namespace zuvtool;

namespace {

// Parsed twice: alone for what stands before the command, then appended to the command's own
// options, so a command must not reuse these names or letters.
const std::vector<OptionSpec> kGlobalOptions = {
    {"engine", 'e', true}, {"quiet", 'q', false}, {"help", 'h', false}, {"version", 0, false}};

// Matched by exact name to set session.writes; a new command that needs a writing session has to
// be added here as well as to the command table.
const char* const kWritingCommands[] = {"import", "rm", "mv"};

void print_overview(std::FILE* out) {
  std::fprintf(out,
               "Usage: zuv [--engine PATH] [--quiet] COMMAND ARGUMENTS...\n"
               "Works with a library (a directory) of member files through the engine.\n\n"
               "Commands:\n");
  for (const Command& command : commands()) {
    // Names are padded to nine columns so that the summaries line up: "ls" gets seven spaces,
    // "describe" one.
    std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
  }
  std::fprintf(out,
               "\nOptions of every command:\n"
               "  -e, --engine PATH  the engine library to load (default: ZUV_ENGINE, else %s\n"
               "                     beside this program)\n"
               "  -q, --quiet        no progress bar, no confirmations and no notes\n"
               "  -h, --help         this help, or a command's help\n"
               "      --version      the versions of zuv and of the engine\n\n"
               "Exit status:\n"
               "  0  success\n"
               "  1  problems found in the library (a damaged member, or check found some)\n"
               "  2  usage error: the command line is wrong\n"
               "  3  failure of the engine, the host or a file\n"
               "  4  bad input data: CSV shape, column names, types, widths or encoding\n"
               "  130  interrupted during import or export; nothing changed\n"
               "`zuv help COMMAND` describes a command.\n",
               engine_library_name());
}

// The format supplies the full stop after the summary, so the table's summaries go without one;
// the help text is printed as it is and has to bring its own final newline.
void print_command_help(const Command& command) {
  std::printf("Usage: zuv %s %s\n%s.\n\n%s", command.name, command.usage, command.summary,
              command.help);
}

// The field may fill its whole width with no terminating zero, so the scan is bounded: eight
// characters in a width of 8 give all eight, while "AB" followed by a zero gives two.
std::string fixed_field(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

int print_version(const SessionOptions& options) {
  std::printf("zuv %s\n", ZUV_VERSION);
  // Flushed before the engine is loaded, so that zuv's own version is out even when opening the
  // session throws.
  std::fflush(stdout);
  EngineSession session(options);
  const ImageInformation* image = session.engine().image;
  const ModuleDescriptor* module = session.engine().module;
  std::printf("engine %s version %s, build %s of %s\nloaded from %s\n",
              fixed_field(module->name, sizeof module->name).c_str(),
              fixed_field(image->version, sizeof image->version).c_str(),
              fixed_field(image->build, sizeof image->build).c_str(),
              fixed_field(image->build_date, sizeof image->build_date).c_str(),
              session.engine_path().c_str());
  return kExitOk;
}

bool is_writing(const std::string& name) {
  for (const char* writing : kWritingCommands) {
    if (name == writing) return true;
  }
  return false;
}

// The global options may stand before the command and among its arguments.
void take_global_options(const ParsedArgs& parsed, Invocation* invocation) {
  // Called for both parses, the later one last: in `zuv -e A ls -e B` the engine is B, and without
  // the second -e the path A stays. Quiet is only ever switched on.
  if (parsed.values.count("engine") != 0) invocation->session.engine_path = parsed.value("engine");
  if (parsed.has("quiet")) invocation->quiet = true;
}

int run(const std::vector<std::string>& args, const Command** active) {
  std::vector<std::string> rest;
  // Leaves the command's name and everything after it in rest, unparsed, because the options
  // allowed there depend on the command.
  const ParsedArgs globals = parse_args(args, kGlobalOptions, "zuv", true, &rest);
  Invocation invocation;
  take_global_options(globals, &invocation);
  // Comes before any look at the command, so `zuv --version ls` prints the versions and lists
  // nothing.
  if (globals.has("version")) return print_version(invocation.session);
  if (rest.empty()) {
    if (globals.has("help")) {
      print_overview(stdout);
      return kExitOk;
    }
    bad_request("no command given");
  }
  // Taken before the table is searched, so a table entry named "help" could not be reached.
  if (rest[0] == "help") {
    if (rest.size() == 1) {
      print_overview(stdout);
      return kExitOk;
    }
    const Command* command = find_command(rest[1]);
    if (command == nullptr) bad_request("unknown command " + in_quotes(rest[1]));
    print_command_help(*command);
    return kExitOk;
  }
  const Command* command = find_command(rest[0]);
  // *active is still null here, so print_error() points to the general help instead of one
  // command's usage.
  if (command == nullptr) bad_request("unknown command " + in_quotes(rest[0]));
  *active = command;
  std::vector<OptionSpec> options = command->options;
  options.insert(options.end(), kGlobalOptions.begin(), kGlobalOptions.end());
  invocation.args = parse_args(std::vector<std::string>(rest.begin() + 1, rest.end()), options,
                               std::string("zuv ") + command->name);
  take_global_options(invocation.args, &invocation);
  // Checked before the arguments are counted, so that `zuv rm --help` works without any.
  if (globals.has("help") || invocation.args.has("help")) {
    print_command_help(*command);
    return kExitOk;
  }
  const size_t count = invocation.args.positionals.size();
  // Both bounds are inclusive, and run functions can rely on them: with 1 and 2, no argument is
  // too few and three are too many.
  if (count < command->min_positionals || count > command->max_positionals) {
    bad_request(std::string(count < command->min_positionals ? "too few" : "too many") +
                " arguments for zuv " + command->name);
  }
  for (const std::string& positional : invocation.args.positionals) {
    if (positional.empty()) bad_request(std::string("an empty argument for zuv ") + command->name);
  }
  invocation.session.writes = is_writing(command->name);
  invocation.progress = !invocation.quiet && stderr_is_terminal();
  return command->run(invocation);
}

void print_error(const ClientError& error, const Command* command) {
  std::string sentence = error.what();
  if (!sentence.empty() && sentence.back() != '.') sentence += '.';
  std::fprintf(stderr, "zuv: %s\n", sentence.c_str());
  // Only a wrong command line earns the usage hint; for other failures it would distract from the
  // cause.
  if (error.kind() != ErrorKind::kBadRequest) return;
  if (command != nullptr) {
    std::fprintf(stderr, "Usage: zuv %s %s\nTry 'zuv help %s'.\n", command->name, command->usage,
                 command->name);
  } else {
    std::fprintf(stderr, "Try 'zuv --help'.\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  fail_writes_past_the_size_limit();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const Command* command = nullptr;
  // Catching everything derived from std::exception here also guarantees that the stack is
  // unwound, so destructors that clean up after a failed command do run.
  try {
    const int status = run(args, &command);
    std::fflush(stdout);
    return status;
  } catch (const ClientError& error) {
    // Standard output is buffered, so it is flushed first to keep the results ahead of the error
    // message when both go to the same terminal.
    std::fflush(stdout);
    print_error(error, command);
    return exit_status_of(error.kind());
  } catch (const std::bad_alloc&) {
    // A fixed text, because building a string could run out of memory again. This handler has to
    // precede the std::exception one, which would also match bad_alloc.
    std::fprintf(stderr, "zuv: out of memory.\n");
    return kExitFailure;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zuv: %s.\n", error.what());
    return kExitFailure;
  }
}
