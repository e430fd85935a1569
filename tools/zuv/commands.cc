// The table of subcommands with their usage, help texts and options.
#include "tools/zuv/commands.h"

#include <cstdio>

namespace zuvtool {

namespace {

// An option is given as its long name, its one-letter form (0 for none) and whether it takes a
// value. This one is a bare switch: run_ls asks only whether it is present. It is defined once
// because both ls and describe list it.
const OptionSpec kJson = {"json", 0, false};
// Shared by check, rm and mv, and followed by a value, either as --type TYPE or with the letter t.
// run_rm and run_mv hand that value to member_argument together with the member name; mv uses the
// one value for both its old and its new name, so a rename cannot change the member type. The
// --types option of import is a separate one with its own entry.
const OptionSpec kType = {"type", 't', true};

}  // namespace

// Gives out the one shared table by reference. It is built at the first call and lives until the
// program ends, so references and pointers to its entries, such as those find_command returns,
// stay valid.
const std::vector<Command>& commands() {
  // Each entry holds, in order, the name, usage line, one-line summary, long help, options, least
  // and greatest number of positional arguments, and the function to run. For check, DIR [MEMBER]
  // gives 1 and 2; for mv, DIR OLD NEW gives 3 and 3. The run functions rely on these counts:
  // run_mv reads args[2] without testing the size. Adjacent string literals join into one, so only
  // the commas separate fields, and help lines carry their own \n. Usage, help and option list are
  // independent texts, so a changed option has to be changed in all three.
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
       "DIR MEMBER [-o FILE] [--format csv|jsonl] [--columns A,B,...] [--rows FROM:TO]\n"
       "       [--include-deleted] [--header names|labels] [--encoding ENC]",
       "write a data set's observations as CSV or JSON lines",
       "Writes the observations of data set MEMBER in order, decoded, to standard output\n"
       "(also with -o -) or to FILE.  A regular FILE is written completely or not at all (as\n"
       "FILE.partial, renamed at the end; a symbolic link keeps pointing at the new file); a\n"
       "device or a named pipe is written directly.  CSV has a header row of variable names\n"
       "and quotes fields only where needed; jsonl writes one JSON object per observation.\n"
       "Numbers are written in the shortest form that reads back to the same value; a\n"
       "missing number is an empty cell (null in JSON); text loses its trailing blanks.\n"
       "--columns A,B,... writes only those variables (by name or label), in that order.\n"
       "--rows FROM:TO writes observations FROM to TO (numbered from 1; 5: or :20 leave an\n"
       "end open); the first one is read directly, without reading those before it.\n"
       "--include-deleted also writes deleted observations, with a last column #deleted.\n"
       "--header labels heads the CSV columns with the variables' labels (a variable\n"
       "without one keeps its name; a first variable ROWNAME without one, the row names of\n"
       "an import, is headed by an empty field).  Text that is not valid UTF-8 is read as "
       "--encoding\n"
       "(latin-1 or cp1252) says; without it, JSON holds its bytes as Latin-1 \\u escapes\n"
       "and CSV holds them as they are.\n"
       "An interrupt (Ctrl-C, SIGTERM, SIGHUP) deletes the partial file; exit status 130.\n",
       {{"output", 'o', true},
        {"format", 'f', true},
        {"columns", 0, true},
        {"rows", 0, true},
        {"include-deleted", 0, false},
        {"header", 0, true},
        {"encoding", 0, true}},
       2,
       2,
       run_export},
      {"import",
       "DIR MEMBER FILE [--names auto] [--types NAME=TYPE,...] [--char NAME,...]\n"
       "       [--delimiter CHAR|auto] [--comment CHAR] [--escape CHAR] [--lenient-quotes]\n"
       "       [--no-header] [--encoding ENC] [--na TOKEN]... [--pad-short-rows]\n"
       "       [--max-width N] [--label TEXT] [--replace]",
       "create a data set from a CSV file",
       "Creates data set MEMBER from the CSV file FILE (- for standard input), whose first\n"
       "row names the columns.  A column whose non-empty cells are all numbers becomes a\n"
       "numeric variable of 8 bytes (empty cells are missing values), unless a value has a\n"
       "leading zero that a number would lose (00501); whole numbers get the format INT.\n"
       "A column of ISO dates (2013-08-29) or of ISO date-times (2013-08-29 12:06:01,\n"
       "2013-08-29T12:06:01.250Z) becomes a numeric variable of the format DATE,\n"
       "DATETIME or DTISO, which export writes back as ISO text.  Any other column\n"
       "becomes a character variable as wide as its longest cell.  Column names must\n"
       "have 1 to 8 letters, digits or _ (no leading digit) and differ without regard to\n"
       "case; an observation may not exceed 32767 bytes, and the observations must end\n"
       "within the data set's signed 32-bit data offsets (about 2 GB).  When the header\n"
       "has one field fewer than every record, the first column holds row names: variable\n"
       "ROWNAME, without a label.\n"
       "The whole file is checked before anything is written, and it is read twice rather\n"
       "than held in memory.  An existing data set is replaced only with --replace, and\n"
       "only when the import succeeds: a failed import leaves it as it was.  Notes on what\n"
       "the import changed or skipped (headers lost, cells cut, blanks lost, comments)\n"
       "come one a kind, with a count and the first case; --quiet leaves them out.\n\n"
       "  --names auto        make legal, unique names from the header (accents dropped,\n"
       "                      other characters _, cut to 8, ID2 for a second ID) and keep\n"
       "                      each header as its variable's label (40 bytes at most)\n"
       "  --types NAME=TYPE,...  char, num, date, datetime or time (HH:MM:SS) for the\n"
       "                      columns named (by header or name)\n"
       "  --char NAME,...     the same as --types NAME=char,...\n"
       "  -d, --delimiter CHAR  the field delimiter (\\t for a tab; default , or a tab for\n"
       "                      a .tsv file); auto chooses among , ; \\t | : by the first\n"
       "                      lines and says which: -d ';'  -d auto\n"
       "  --comment CHAR      skip the lines that begin with CHAR, before or after the\n"
       "                      header: --comment '#'\n"
       "  --escape CHAR       inside a quoted field, CHAR takes the next character as it\n"
       "                      is: --escape '\\' reads \"a \\\"b\\\" c\" as a \"b\" c\n"
       "  --lenient-quotes    read stray quotes as Python's csv module does: \"5\"B is 5B,\n"
       "                      x\"y is x\"y (one note counts such fields)\n"
       "  --no-header         the first row is data; the columns are named V1, V2, ...\n"
       "                      (with --pad-short-rows, as many as the widest record has)\n"
       "  --encoding ENC      utf-8 (the default: other input is refused), latin-1 or\n"
       "                      cp1252, read and stored as UTF-8\n"
       "  --na TOKEN          cells equal to TOKEN are missing (empty text in character\n"
       "                      columns); may be given more than once\n"
       "  --pad-short-rows    fill records with too few fields with missing values and\n"
       "                      skip empty lines\n"
       "  --max-width N       cut longer text cells to N bytes (at a character boundary)\n"
       "  -l, --label TEXT    the data set's label (at most 40 bytes)\n"
       "  --replace           replace an existing data set\n",
       {{"label", 'l', true},
        {"replace", 0, false},
        {"names", 0, true},
        {"types", 0, true},
        {"char", 0, true},
        {"delimiter", 'd', true},
        {"comment", 0, true},
        {"escape", 0, true},
        {"lenient-quotes", 0, false},
        {"no-header", 0, false},
        {"encoding", 0, true},
        {"na", 0, true},
        {"pad-short-rows", 0, false},
        {"max-width", 0, true}},
       3,
       3,
       run_import},
      {"check",
       "DIR [MEMBER] [--type TYPE] [--clean]",
       "validate the members of a library",
       "Validates every member of the library, or only MEMBER: its header (file identifier,\n"
       "member name, sealed check value, clock skew) and, for a data set, its variables and\n"
       "all its observations.  Prints one line per problem and exits with status 1 if there\n"
       "is any.  Also reports files renamed outside zuv and temporary files left behind by\n"
       "an interrupted write.  --clean deletes such temporary files where nothing is lost:\n"
       "those whose header names a member that is intact, and those cut before their header\n"
       "was complete; it lists each file it deleted.\n",
       {kType, {"clean", 0, false}},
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
  // Returned without a copy; the caller gets const access only, so the table cannot change after
  // it is built.
  return kCommands;
}

// Looks a subcommand up by its exact name, with regard to case and without accepting
// abbreviations: "ls" finds its entry, while "LS" and "l" find nothing. The caller does not own
// the result and must not delete it.
const Command* find_command(const std::string& name) {
  // The loop variable has to be a reference: with a copy, the address returned below would dangle
  // as soon as the function ends. A linear search is enough for so short a table.
  for (const Command& command : commands()) {
    // The first match wins, so a second entry of the same name could never be reached.
    if (name == command.name) return &command;
  }
  // An unknown or empty name is an ordinary outcome here, with nothing printed; the caller must
  // test for null before using the result.
  return nullptr;
}

// Writes one message line and returns, without ending the program or choosing an exit status, so
// run_ls can call it once per problem and still add its closing summary. The sentence comes
// without a newline or the program's name, since both are added here.
void report(const std::string& sentence) {
  // Goes to stderr so that a redirected or piped listing, JSON above all, holds nothing but data.
  // The sentence is passed as an argument and not as the format, because it can contain member or
  // directory names, in which a percent sign must print as it is.
  std::fprintf(stderr, "zuv: %s\n", sentence.c_str());
}

}  // namespace zuvtool
