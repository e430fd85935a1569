// Path services: member file paths from directory, name and extension,
// absolute library paths, fresh member names, and upper-casing.  A member
// path never leaves its directory: names with separators, control bytes or
// the names "." and ".." are refused, and so are the device names of Windows,
// so that every library can be read on every system.  Names that Windows
// would take for another file (a stream after ':', a wildcard, a trailing
// full stop that it drops) are refused there; elsewhere they are ordinary
// file names, so a member already stored under one still opens, but no new
// file gets one.  Nor is a name built under which another file opens (a
// short name of Windows).  Nothing is written on refusal, and the host keeps
// the reason (zuvhost_path_refusal).
//
// A member's file is looked up whatever the case of its name on disk (a
// library copied from a case-insensitive file system holds "Cities.ZSD");
// a new file gets the lower-case name, and a name that two files of the
// directory match but for case is refused: either could be the member.
#include <string.h>

#include <algorithm>
#include <utility>

#include "hostkit/host_state.h"

namespace zuvhost {
namespace {

constexpr int32_t kFailed = 1;
constexpr int32_t kGeneratedNameLength = 8;

bool refused_byte(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '/' || c == '\\';
}

bool acceptable_component(const std::string& text) {
  if (text.empty() || text == "." || text == "..") return false;
  for (unsigned char c : text) {
    if (refused_byte(c)) return false;
  }
  return true;
}

std::string without_trailing_blanks(const char* text, size_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return std::string(text, length);
}

// A table extension ends at its zero byte; a member type missing from the
// table arrives as its blank-padded characters.
std::string extension_text(const char* ext, int32_t length) {
  const size_t n = ext != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
  const void* zero = n > 0 ? memchr(ext, '\0', n) : nullptr;
  if (zero != nullptr) return std::string(ext, static_cast<const char*>(zero) - ext);
  return without_trailing_blanks(ext, n);
}

char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = lower_char(c);
  return text;
}

bool same_but_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  }
  return true;
}

// Windows opens a device for these names whatever extension follows, and
// ignores blanks and full stops before the extension ("con .zsd" is CON).
// The superscript digits are UTF-8, as every path of the host kit is.
bool is_windows_device_name(const std::string& member) {
  std::string base = member.substr(0, member.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  base = lower_case(base);
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  if (base.rfind("com", 0) != 0 && base.rfind("lpt", 0) != 0) return false;
  const std::string digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// What Windows makes of a character that is ordinary elsewhere, or null.
const char* windows_meaning(char c) {
  switch (c) {
    case ':':
      return "which on Windows names a data stream of another file";
    case '?':
    case '*':
      return "which Windows reads as a wildcard";
    case '<':
    case '>':
    case '"':
    case '|':
      return "which Windows allows in no file name";
    default:
      return nullptr;
  }
}

// Why Windows would not open `file`, built from `member` and `extension`,
// as the file of that name; empty when it would.
std::string windows_misreading(const std::string& member, const std::string& extension,
                               const std::string& file) {
  const std::pair<const char*, const std::string*> parts[] = {{"member name", &member},
                                                              {"extension", &extension}};
  for (const auto& [what, text] : parts) {
    for (char c : *text) {
      if (const char* meaning = windows_meaning(c)) {
        return std::string("the ") + what + " " + *text + " holds '" + c + "', " + meaning;
      }
    }
  }
  // Windows drops every trailing full stop and blank of the name it opens.
  const size_t kept = file.find_last_not_of(". ");
  if (kept + 1 == file.size()) return std::string();
  return "the file name " + file + " ends in a " + (file.back() == '.' ? "full stop" : "blank") +
         ", which Windows drops, so it would open the file " + file.substr(0, kept + 1);
}

std::string joined(const std::string& directory, const std::string& file) {
  std::string path = directory;
  if (!platform::is_separator(directory.back())) path += platform::kSeparator;
  return path + file;
}

// The name under which the directory holds `file` but for case: `file`
// itself when no entry matches (the name a new file gets; *stored false),
// the one entry that does, or a refusal when several do.  A directory that
// cannot be listed holds nothing yet.  A file that opens under `file` but is
// listed under another name (a short name of Windows, "cities~1.zsd" for
// "cities_2024.zsd") is refused: the member would be that other file.
bool name_on_disk(const std::string& directory, const std::string& file, std::string* found,
                  bool* stored, std::string* refusal) {
  std::vector<std::string> entries;
  std::vector<std::string> matches;
  const bool listed = platform::list_directory(directory, &entries);
  for (std::string& entry : entries) {
    if (same_but_case(entry, file)) matches.push_back(std::move(entry));
  }
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    *refusal = "the files " + matches[0] + " and " + matches[1] + " of " + directory +
               " differ only in case, so either could be the member; rename or remove one";
    return false;
  }
  if (listed && matches.empty() && platform::is_regular_file(joined(directory, file))) {
    *refusal = "the file name " + file + " reaches a file of " + directory +
               " that is listed under another name, so the member would be that file";
    return false;
  }
  *stored = !matches.empty();
  *found = *stored ? matches[0] : file;
  return true;
}

bool build_member_path(const char* dir, int32_t dir_length, const char* name, int32_t name_length,
                       const char* ext, int32_t ext_length, std::string* path,
                       std::string* refusal) {
  if (dir == nullptr || dir_length <= 0 || name == nullptr || name_length <= 0) return false;
  const std::string directory(dir, static_cast<size_t>(dir_length));
  const std::string member = without_trailing_blanks(name, static_cast<size_t>(name_length));
  const std::string extension = extension_text(ext, ext_length);
  if (directory.find('\0') != std::string::npos) return false;
  if (!acceptable_component(member) || !acceptable_component(extension)) return false;
  if (is_windows_device_name(member)) {
    *refusal =
        "the member name " + member + " is a device name on Windows, where no file can have it";
    return false;
  }
  const std::string file = lower_case(member) + "." + lower_case(extension);
  // On Windows such a name would reach another file, or none; elsewhere it
  // is an ordinary name, which a member stored under it keeps.
  const std::string misreading = windows_misreading(member, extension, file);
  if (!misreading.empty() && platform::kWindowsFileNames) {
    *refusal = misreading;
    return false;
  }
  std::string on_disk;
  bool stored = false;
  if (!name_on_disk(directory, file, &on_disk, &stored, refusal)) return false;
  if (!misreading.empty() && !stored) {
    *refusal = misreading +
               "; only a member stored under it before may keep it, so that every library can be "
               "read on every system";
    return false;
  }
  *path = joined(directory, on_disk);
  return true;
}

// On success *capacity_inout receives the length of the path without its NUL.
int32_t path_build(const char* dir, int32_t dir_length, const char* name, int32_t name_length,
                   const char* ext, int32_t ext_length, char** out, int32_t* capacity_inout,
                   int32_t /*zero*/) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_PATH_BUILD));
  std::string path;
  std::string refusal;
  bool ok =
      !faulted && out != nullptr && *out != nullptr && capacity_inout != nullptr &&
      build_member_path(dir, dir_length, name, name_length, ext, ext_length, &path, &refusal) &&
      path.size() < static_cast<size_t>(std::max<int32_t>(*capacity_inout, 0));
  const int32_t built = ok ? static_cast<int32_t>(path.size()) : -1;
  if (ok) {
    memcpy(*out, path.c_str(), path.size() + 1);
    *capacity_inout = built;
    refusal.clear();
  } else {
    path.clear();
  }
  host->path_refusal.swap(refusal);
  host->built_path.swap(path);
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_PATH_BUILD, -1, name_length, built, 0, result);
  return result;
}

// Absolute, with "." segments, repeated and trailing separators removed.
bool normalised_absolute(const std::string& path, std::string* out) {
  std::string absolute;
  if (!platform::absolute_path(path, &absolute)) return false;
  const size_t root = platform::root_length(absolute);
  std::string result = absolute.substr(0, root);
  size_t at = root;
  while (at < absolute.size()) {
    size_t end = at;
    while (end < absolute.size() && !platform::is_separator(absolute[end])) ++end;
    const std::string segment = absolute.substr(at, end - at);
    if (!segment.empty() && segment != ".") {
      if (result.size() > root) result += platform::kSeparator;
      result += segment;
    }
    at = end + 1;
  }
  *out = result;
  return true;
}

// Always leaves a NUL-terminated text within the 260 bytes; a path that does
// not fit is not cut (a cut path names another directory) but refused, and
// the area then holds the empty text.
int32_t path_resolve(const char* path, char* area) {
  ZuvHost* host = current_host();
  if (area == nullptr) return kFailed;
  std::string resolved;
  const bool ok = normalised_absolute(path != nullptr ? path : "", &resolved) &&
                  resolved.size() < HOST_PATH_CAPACITY;
  if (ok) {
    memcpy(area, resolved.c_str(), resolved.size() + 1);
  } else {
    area[0] = '\0';
  }
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_GENERAL, HOST_SLOT_PATH_RESOLVE, -1, 0,
           static_cast<int32_t>(resolved.size()), 0, result);
  return result;
}

// A bijection of [0, 2^40): distinct counters give distinct names, and the
// random key makes the sequence differ from host to host.
uint64_t scramble40(uint64_t value, uint64_t key) {
  constexpr uint64_t kMask = (uint64_t{1} << 40) - 1;
  uint64_t x = (value + key) & kMask;
  x = (x * 0x9E3779B97Full) & kMask;
  x ^= x >> 19;
  x = (x * 0xC2B2AE3D27ull) & kMask;
  x ^= x >> 21;
  return (x ^ (key >> 24)) & kMask;
}

// A letter (A to O) and seven base-36 characters: 2^40 values fit, since
// 15 * 36^7 > 2^40.
void spell_name(uint64_t value, char* name) {
  constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = kGeneratedNameLength - 1; i >= 1; --i) {
    name[i] = kDigits[value % 36];
    value /= 36;
  }
  name[0] = static_cast<char>('A' + value);
}

}  // namespace

bool is_generated_name(std::string_view name) {
  if (name.size() != static_cast<size_t>(kGeneratedNameLength) || name[0] < 'A' || name[0] > 'O') {
    return false;
  }
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

namespace {

int32_t name_generate(char* name, int32_t* length_inout) noexcept {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_NAME_GENERATE));
  const bool ok = !faulted && name != nullptr && length_inout != nullptr &&
                  *length_inout >= kGeneratedNameLength;
  if (ok) {
    spell_name(scramble40(host->name_counter++, host->name_key), name);
    *length_inout = kGeneratedNameLength;
  }
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_NAME_GENERATE, -1, 0, 0, 0, result);
  return result;
}

int32_t upcase(char* text, int32_t length) noexcept {
  ZuvHost* host = current_host();
  for (int32_t i = 0; text != nullptr && i < length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
  log_call(host, HOST_VECTOR_GENERAL, HOST_SLOT_UPCASE, -1, length, 0, 0, 0);
  return 0;
}

}  // namespace

std::string_view path_view(const char* path, int32_t length) {
  if (path == nullptr) return std::string_view();
  const size_t n = length < 0 ? strlen(path) : strnlen(path, static_cast<size_t>(length));
  return std::string_view(path, n);
}

std::string path_identity(const std::string& path) {
  std::string identity;
  return normalised_absolute(path, &identity) ? identity : path;
}

void install_path_services(void** files, void** general) {
  put_service<HostPathBuildFn, &path_build>(files, HOST_SLOT_PATH_BUILD, Answer<kFailed>());
  put_service<HostNameGenerateFn, &name_generate>(files, HOST_SLOT_NAME_GENERATE);
  put_service<HostPathResolveFn, &path_resolve>(general, HOST_SLOT_PATH_RESOLVE,
                                                [](const char*, char* area) {
                                                  if (area != nullptr) area[0] = '\0';
                                                  return kFailed;
                                                });
  put_service<HostUpcaseFn, &upcase>(general, HOST_SLOT_UPCASE);
}

}  // namespace zuvhost

extern "C" const char* zuvhost_built_path(ZuvHost* host) {
  return host->built_path.c_str();
}

extern "C" int zuvhost_is_generated_name(const char* name, int32_t length) {
  return name != nullptr && length >= 0 &&
         zuvhost::is_generated_name(std::string_view(name, static_cast<size_t>(length)));
}

extern "C" const char* zuvhost_path_refusal(ZuvHost* host) {
  return host->path_refusal.c_str();
}
