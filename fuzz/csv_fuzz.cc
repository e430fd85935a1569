// Fuzz target: the CSV importer of zuv.  Each input is a CSV file imported
// into a scratch library with the tool's own import command (engine library
// loaded at run time, as zuv does); an import that succeeds must leave a
// member that the tool's check passes and its export reads back, and one
// that fails must fail with the tool's error, leaving no member behind.  The
// bits of the input's first two bytes also choose import options (the
// second byte the dialect: comments, escapes, lenient quotes, the delimiter
// chosen), so that every way of reading a file meets the same inputs.  Each command's host is the
// strict host, confined to the scratch library, and a command must end with
// no file or directory handle of its host open.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/errors.h"
#include "fuzz/fuzz_session.h"
#include "tools/zuv/commands.h"

namespace {

namespace fs = std::filesystem;

#ifndef ZUV_FUZZ_ENGINE_PATH
#error "ZUV_FUZZ_ENGINE_PATH names the engine library"
#endif

struct Target {
  int64_t imported = 0;
  int64_t refused = 0;
  std::string dir = fuzz::scratch_directory("csv");
  std::string library = dir + "/lib";
  std::string csv = dir + "/input.csv";
  std::string exported = dir + "/export.csv";
  // The tool loads and unloads the engine library for every command; one
  // reference held here keeps it mapped, so that the fuzzer's coverage
  // counters inside it stay valid.
  Target() : engine(dlopen(ZUV_FUZZ_ENGINE_PATH, RTLD_NOW)) { fs::create_directory(library); }
  void* engine;
};

// Puts the strict host under the host of every session of the tool.
class StrictSessions : public zuvclient::SessionHook {
 public:
  explicit StrictSessions(const std::string& library) : library_(library) {}

  void started(zuvhost::EngineClient& client) override {
    strict_ = std::make_unique<fuzz::StrictCalls>(client, library_);
  }
  void ending(zuvhost::EngineClient& client) override {
    strict_.reset();
    if (zuvhost_open_files(client.host()) != 0 || zuvhost_open_directories(client.host()) != 0) {
      fuzz::wrong("a command of the tool left a host handle open");
    }
  }

 private:
  std::string library_;
  std::unique_ptr<fuzz::StrictCalls> strict_;
};

Target& target() {
  static Target* instance = nullptr;
  if (instance == nullptr) {
    instance = new Target();
    atexit([] {
      printf("csv inputs: %lld imported, %lld refused by the tool\n",
             static_cast<long long>(instance->imported), static_cast<long long>(instance->refused));
      fuzz::remove_directory(instance->dir);
    });
  }
  return *instance;
}

zuvtool::Invocation invocation(std::vector<std::string> positionals, bool writes) {
  zuvtool::Invocation call;
  call.args.positionals = std::move(positionals);
  call.session.engine_path = ZUV_FUZZ_ENGINE_PATH;
  call.session.writes = writes;
  static StrictSessions strict_sessions(target().library);
  call.session.hook = &strict_sessions;
  call.quiet = true;
  return call;
}

// Runs a command; false when it ended with the tool's error.
bool run(zuvtool::CommandFn command, const zuvtool::Invocation& call, int* status) {
  try {
    *status = command(call);
    return true;
  } catch (const zuvclient::ClientError& error) {
    *status = zuvtool::exit_status_of(error.kind());
    return false;
  }
}

void choose_options(uint8_t bits, uint8_t dialect_bits, zuvtool::ParsedArgs* args) {
  const auto set = [&](const char* name, const char* value) {
    args->values[name] = value;
    args->all_values[name] = {value};
  };
  if (bits & 1) set("names", "auto");
  if (bits & 2) args->flags.insert("pad-short-rows");
  if (bits & 4) args->flags.insert("no-header");
  if (bits & 8) set("encoding", "cp1252");
  if (bits & 16) set("na", "NA");
  if (bits & 32) set("max-width", "3");
  if (bits & 64) set("delimiter", ";");
  if (bits & 128) set("delimiter", "\\t");
  if (dialect_bits & 1) set("comment", "#");
  if (dialect_bits & 2) set("escape", "\\");
  if (dialect_bits & 4) args->flags.insert("lenient-quotes");
  if (dialect_bits & 8) set("delimiter", "auto");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = target();
  std::error_code ignored;
  fs::remove(t.library + "/fuzzed.zsd", ignored);
  {
    std::ofstream out(t.csv, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zuvtool::Invocation import_call = invocation({t.library, "FUZZED", t.csv}, true);
  import_call.args.flags.insert("replace");
  if (size > 0) choose_options(data[0], size > 1 ? data[1] : 0, &import_call.args);
  int status = 0;
  if (!run(zuvtool::run_import, import_call, &status)) {
    if (status == zuvtool::kExitOk) fuzz::wrong("an import error with exit status 0");
    if (fs::exists(t.library + "/fuzzed.zsd")) fuzz::wrong("a failed import left a member");
    ++t.refused;
    return 0;
  }
  if (status != zuvtool::kExitOk) fuzz::wrong("an import returned a failing status");
  if (!run(zuvtool::run_check, invocation({t.library, "FUZZED"}, false), &status) ||
      status != zuvtool::kExitOk) {
    fuzz::wrong("an imported member does not pass the check");
  }
  zuvtool::Invocation export_call = invocation({t.library, "FUZZED"}, false);
  export_call.args.values["output"] = t.exported;
  if (!run(zuvtool::run_export, export_call, &status) || status != zuvtool::kExitOk) {
    fuzz::wrong("an imported member does not export");
  }
  ++t.imported;
  return 0;
}
