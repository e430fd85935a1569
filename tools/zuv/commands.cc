// The table of subcommands with their usage, help texts and options.
#include "tools/zuv/commands.h"

#include <cstdio>

namespace zuvtool {

namespace {

const OptionSpec kJson = {"json", 0, false};
const OptionSpec kType = {"type", 't', true};

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"ls",
       "DIR [--json]",
       "list the members of a library",
       "Lists every member of the library in directory DIR with its type; for a data set also\n"
       "its observations, deleted observations, variables, record length, creation and\n"
       "modification date-times (UTC) and label.  --json writes one JSON object a line.\n"
       "A member that cannot be read is listed with its problem; the exit status is then 1.\n",
       {kJson},
       1,
       1,
       run_ls},
      {"describe",
       "DIR MEMBER [--json]",
       "show a data set's header and variables",
       "Shows the header of data set MEMBER (label, counts, record length, date-times) and\n"
       "its variables: number, name, type, length, position, format and input format (name,\n"
       "width and decimals) and label.  --json writes it all as one JSON object.\n",
       {kJson},
       2,
       2,
       run_describe},
      {"export",
       "DIR MEMBER [-o FILE] [--format csv|jsonl] [--include-deleted]",
       "write a data set's observations as CSV or JSON lines",
       "Writes the observations of data set MEMBER in order, decoded, to standard output or\n"
       "to FILE (written completely or not at all).  CSV has a header row of variable names\n"
       "and quotes fields only where needed; jsonl writes one JSON object per observation.\n"
       "Numbers are written in the shortest form that reads back to the same value; a\n"
       "missing number is an empty cell (null in JSON); text loses its trailing blanks.\n"
       "--include-deleted also writes deleted observations, with a last column #deleted.\n",
       {{"output", 'o', true}, {"format", 'f', true}, {"include-deleted", 0, false}},
       2,
       2,
       run_export},
      {"import",
       "DIR MEMBER FILE [--label TEXT] [--replace]",
       "create a data set from a CSV file",
       "Creates data set MEMBER from the CSV file FILE (- for standard input), whose first\n"
       "row names the columns.  A column whose non-empty cells are all numbers becomes a\n"
       "numeric variable of 8 bytes (empty cells are missing values); any other becomes a\n"
       "character variable as wide as its longest cell.  Column names must have 1 to 8\n"
       "letters, digits or _ (no leading digit) and differ without regard to case; an\n"
       "observation may not exceed 32767 bytes.  The whole file is checked before anything\n"
       "is written.  An existing data set is replaced only with --replace, and only when the\n"
       "import succeeds: a failed import leaves it as it was.  --label sets the data set's\n"
       "label (at most 40 bytes).\n",
       {{"label", 'l', true}, {"replace", 0, false}},
       3,
       3,
       run_import},
      {"check",
       "DIR [MEMBER] [--type TYPE]",
       "validate the members of a library",
       "Validates every member of the library, or only MEMBER: its header (file identifier,\n"
       "member name, sealed check value, clock skew) and, for a data set, its variables and\n"
       "all its observations.  Prints one line per problem and exits with status 1 if there\n"
       "is any.  Also reports files renamed outside zuv and temporary files left behind by\n"
       "an interrupted write.\n",
       {kType},
       1,
       2,
       run_check},
      {"rm",
       "DIR MEMBER [--type TYPE]",
       "delete a member",
       "Deletes member MEMBER (a data set unless --type names another member type).\n",
       {kType},
       2,
       2,
       run_rm},
      {"mv",
       "DIR OLD NEW [--type TYPE]",
       "rename a member",
       "Renames member OLD to NEW (a data set unless --type names another member type); the\n"
       "member's header is rewritten with its new name.  NEW must not exist yet.\n",
       {kType},
       3,
       3,
       run_mv},
  };
  return kCommands;
}

const Command* find_command(const std::string& name) {
  for (const Command& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void report(const std::string& sentence) {
  std::fprintf(stderr, "zuv: %s\n", sentence.c_str());
}

}  // namespace zuvtool
