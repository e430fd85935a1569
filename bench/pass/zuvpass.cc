// zuvpass: the engine beside the floors and the peer stores, every case in a
// fresh process, the first pass beside the best of the passes.  Needs no
// benchmark library, so that the 32-bit build, the one a host loads, is
// measured too.
//
//   zuvpass [--mib=N] [--lengths=16,64,...] [--passes=N] [--requests=N]
//           [--markdown=PATH] [--csv=PATH] [--engine=PATH]
//       runs the whole table in a fresh temporary directory under $TMPDIR
//       (or /tmp), removed at the end;
//   zuvpass --case=OPERATION/CONTENDER --length=L --dir=DIR [same options]
//       runs one case on the files of DIR and prints one line of figures
//       (the table runs itself this way; so do callgrind and strace);
//   zuvpass --caption
//       prints the build and the machine, as the table's heading names them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/pass/pass_cases.h"
#include "bench/pass/pass_table.h"
#include "bench/run_caption.h"

namespace {

struct Arguments {
  TableSetup table;
  std::string case_name;  // operation/contender, when one case is asked for
  int32_t case_length = 0;
  std::string directory;
  bool caption = false;
};

bool parse(int argc, char** argv, Arguments* args) {
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (starts_with(argv[i], "--mib=", &value)) {
      args->table.bytes_per_dataset = atoll(value) << 20;
    } else if (starts_with(argv[i], "--kib=", &value)) {
      args->table.bytes_per_dataset = atoll(value) << 10;
    } else if (starts_with(argv[i], "--lengths=", &value)) {
      args->table.record_lengths = parse_lengths(value);
    } else if (starts_with(argv[i], "--passes=", &value)) {
      args->table.passes = atoi(value) > 0 ? atoi(value) : 1;
    } else if (starts_with(argv[i], "--requests=", &value)) {
      args->table.random_requests = atoll(value);
    } else if (starts_with(argv[i], "--markdown=", &value)) {
      args->table.markdown_path = value;
    } else if (starts_with(argv[i], "--csv=", &value)) {
      args->table.csv_path = value;
    } else if (starts_with(argv[i], "--engine=", &value)) {
      args->table.engine_library = value;
    } else if (starts_with(argv[i], "--case=", &value)) {
      args->case_name = value;
    } else if (starts_with(argv[i], "--length=", &value)) {
      args->case_length = atoi(value);
    } else if (starts_with(argv[i], "--dir=", &value)) {
      args->directory = value;
    } else if (strcmp(argv[i], "--caption") == 0) {
      args->caption = true;
    } else {
      fprintf(stderr, "zuvpass: unknown argument %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

int run_one_case(const Arguments& args) {
  const size_t slash = args.case_name.find('/');
  if (slash == std::string::npos || args.case_length <= 0 || args.directory.empty()) {
    fprintf(stderr, "zuvpass: --case=OPERATION/CONTENDER needs --length and --dir\n");
    return 2;
  }
  PassCase spec = case_of(args.table, args.case_length);
  spec.operation = args.case_name.substr(0, slash);
  spec.contender = args.case_name.substr(slash + 1);
  spec.directory = args.directory;
  PassFigures figures;
  std::string error;
  if (!run_pass_case(spec, &figures, &error)) {
    fprintf(stderr, "zuvpass: %s: %s\n", args.case_name.c_str(), error.c_str());
    return 1;
  }
  if (!figures.unsupported.empty()) {
    printf("unsupported %s\n", figures.unsupported.c_str());
  } else {
    print_figures_line(stdout, figures);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  args.table.engine_library = ZUV_ENGINE_LIBRARY;
  if (!parse(argc, argv, &args)) return 2;
  if (args.caption) {
    printf("%s\n", run_caption().c_str());
    return 0;
  }
  if (!args.case_name.empty()) return run_one_case(args);
  const std::string work_dir = make_work_dir("zuvpass");
  if (work_dir.empty()) {
    fprintf(stderr, "zuvpass: cannot create a temporary directory\n");
    return 1;
  }
  const int code = run_table(args.table, work_dir);
  std::error_code ignored;
  std::filesystem::remove_all(work_dir, ignored);
  return code;
}
