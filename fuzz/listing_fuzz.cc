// Fuzz target: directory entry names in listings.  The input is a set of file
// names, one a line; each that the file system accepts becomes an empty file
// in a scratch library, which is then listed through slots 18, 19 and 16.
// The members delivered must be exactly the names of the shape name (1 to 8
// bytes), full stop, extension of a member type, upper-cased, each once.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_session.h"

namespace {

using namespace table_client;
namespace fs = std::filesystem;

constexpr const char* kLibref = "LIST";
constexpr size_t kMaxNames = 64;

const std::map<std::string, std::string> kTypeOfExtension = {
    {"ZSD", "DATA    "}, {"ZUT", "UTILITY "}, {"ZPU", "PUTILITY"},
    {"ZCT", "CATALOG "}, {"ZFS", "CAT602  "}, {"ZFL", "FMT602  "},
    {"ZSP", "PROGRAM "}, {"ZNX", "INDEX   "}, {"ZSV", "VIEW    "}};

struct Target {
  Session session;
  std::string dir;
  fuzz::Baseline baseline;
  fuzz::StrictCalls strict{session, dir};

  Target() : dir(fuzz::scratch_directory("listing")) {
    if (is_failure(session.assign(kLibref, dir))) fuzz::wrong("assign");
    baseline = fuzz::Baseline::of(session.host());
  }
};

Target& target() {
  return fuzz::persistent_target<Target>();
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The member a file name stands for ("NAME TYPE"), or "" when it is none.
std::string member_of(const std::string& file) {
  const size_t dot = file.find('.');
  if (dot == std::string::npos || dot < 1 || dot > 8 || file.size() - dot != 4) return "";
  const auto type = kTypeOfExtension.find(upper(file.substr(dot + 1)));
  if (type == kTypeOfExtension.end()) return "";
  return upper(file.substr(0, dot)) + " " + type->second;
}

bool usable_name(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Creates the files; returns the names that exist afterwards.
std::vector<std::string> create_files(const std::string& dir, const uint8_t* data, size_t size) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) fs::remove(entry.path(), ignored);
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (size_t made = 0; start <= text.size() && made < kMaxNames; ++made) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    if (usable_name(name)) std::ofstream(fs::path(dir) / name);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::multiset<std::string> list_members(Session& s) {
  LibraryRecord library = zuvhost::library_record(kLibref);
  int32_t handle = -1;
  ListRequest request = {&library, &handle};
  if (s.call<SLOT_MEMBER_LIST_OPEN>(nullptr, &request) != ST_LIST_OPENED) {
    fuzz::wrong("the listing did not open");
  }
  if (library.list_handle != handle) fuzz::wrong("the handles of the listing differ");
  std::multiset<std::string> seen;
  NameRecord name;
  memset(&name, 0x55, sizeof name);
  for (size_t guard = 0; guard <= kMaxNames + 1; ++guard) {
    char type[8];
    const StatusCode status = s.call<SLOT_MEMBER_LIST_NEXT>(handle, &name, type, nullptr);
    if (status == ST_EOF) break;
    if (status != ST_OK && status != ST_HASH_MEMBER) fuzz::wrong("a listing status");
    if (name.length < 1 || name.length > 8) fuzz::wrong("a listed name length");
    if ((status == ST_HASH_MEMBER) != (name.name[0] == '#')) fuzz::wrong("the '#' status");
    seen.insert(std::string(name.name, static_cast<size_t>(name.length)) + " " +
                std::string(type, 8));
  }
  s.call<SLOT_MEMBER_LIST_CLOSE>(handle, nullptr);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = target();
  std::multiset<std::string> expected;
  for (const std::string& file : create_files(t.dir, data, size)) {
    const std::string m = member_of(file);
    if (!m.empty()) expected.insert(m);
  }
  if (list_members(t.session) != expected) fuzz::wrong("the listing differs from the names");
  fuzz::require_nothing_left(t.session.host(), t.baseline, "a listing");
  return 0;
}
