// The strict host's services: each checks what it is given, counts what it
// finds and hands the call on to the host kit's own service (or refuses it,
// for a path outside the directory).  The services have no context argument,
// so the live StrictHost is module-wide, like the kit's current host.
#include "testing/strict_host.h"

#include <filesystem>
#include <stdexcept>

namespace zuvhost {
namespace {

// Any nonzero value would mark a refusal for file_open, which takes 0 as success. The probe and
// absence services return the same value, where it reads as an ordinary "not there".
constexpr int32_t kRefused = 1;

// Set by the constructor once its checks have passed and reset by the destructor, so it is
// non-null exactly while the wrappers sit in the host's slots.
StrictHost* g_strict = nullptr;

// Dereferences without a check: a wrapper is reached through a slot, and the slots hold wrappers
// only while a StrictHost is alive.
StrictHost& strict() {
  return *g_strict;
}

// Gives paths one spelling so that inside() can compare them as text: "/tmp/a/../b/" becomes
// "/tmp/b/" and then "/tmp/b". The path need not exist, since normalizing is purely lexical. A
// lone "/" keeps its separator, and an empty result means that no absolute path could be formed.
std::string normal_form(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::string();
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

int32_t file_open(int32_t* handle_out, const char* path, int32_t length, int32_t mode,
                  int32_t* inout_one) {
  if (!strict().inside(path, length)) {
    if (handle_out != nullptr) *handle_out = -1;
    return kRefused;
  }
  const int32_t result =
      strict().kit<HostFileOpenFn>(HOST_SLOT_FILE_OPEN)(handle_out, path, length, mode, inout_one);
  // Only a successful open is remembered; writable() later looks the mode up by this handle.
  if (result == 0 && handle_out != nullptr) strict().opened(*handle_out, mode);
  return result;
}

int32_t file_close(int32_t handle) {
  // Forgotten whatever the kit answers, so a handle number that is given out again does not
  // inherit the old mode.
  strict().closed(handle);
  return strict().kit<HostFileCloseFn>(HOST_SLOT_FILE_CLOSE)(handle);
}

int32_t file_read(int32_t handle, void** dest, int32_t count, int32_t* count_read) {
  // Starts at -1 so that a kit call that leaves the count unset is taken as failed. The local also
  // lets the caller pass a null count_read.
  int32_t got = -1;
  const int32_t result =
      strict().kit<HostFileReadFn>(HOST_SLOT_FILE_READ)(handle, dest, count, &got);
  if (count_read != nullptr) *count_read = got;
  // The count decides here, not the result: a short read or one of 0 bytes is no failed transfer.
  if (got < 0) ++strict().counts().failed_transfers;
  return result;
}

// A write without a writable mode is counted as that alone: the kit refuses
// it, and its failure is not a failed transfer on top.
int32_t file_write(int32_t handle, const void* src, int32_t count, int32_t* count_written) {
  const bool writable = strict().writable(handle);
  if (!writable) ++strict().counts().writes_without_write_mode;
  int32_t put = -1;
  const int32_t result =
      strict().kit<HostFileWriteFn>(HOST_SLOT_FILE_WRITE)(handle, src, count, &put);
  if (count_written != nullptr) *count_written = put;
  // A short write is a failure too: 10 bytes put out of 16 counts even when the result is 0.
  if (writable && (result != 0 || put != count)) ++strict().counts().failed_transfers;
  return result;
}

int32_t file_delete(const char* path, int32_t length) {
  if (!strict().inside(path, length)) return kRefused;
  return strict().kit<HostFileDeleteFn>(HOST_SLOT_FILE_DELETE)(path, length);
}

int32_t file_rename(const char* old_path, int32_t old_length, const char* new_path,
                    int32_t new_length) {
  // Both sides are checked, so that both are counted.
  const bool from_inside = strict().inside(old_path, old_length);
  const bool to_inside = strict().inside(new_path, new_length);
  if (!from_inside || !to_inside) return kRefused;
  return strict().kit<HostFileRenameFn>(HOST_SLOT_FILE_RENAME)(old_path, old_length, new_path,
                                                               new_length);
}

int32_t file_probe(const char* path, int32_t length, int32_t one) {
  if (!strict().inside(path, length)) return kRefused;  // "no such file"
  return strict().kit<HostFileProbeFn>(HOST_SLOT_FILE_PROBE)(path, length, one);
}

int32_t dir_absent(const char* path, int32_t length) {
  if (!strict().inside(path, length)) return kRefused;  // "absent"
  return strict().kit<HostDirAbsentFn>(HOST_SLOT_DIR_ABSENT)(path, length);
}

int32_t dir_create(const char* path, int32_t length) {
  if (!strict().inside(path, length)) return kRefused;
  return strict().kit<HostDirCreateFn>(HOST_SLOT_DIR_CREATE)(path, length);
}

int32_t dir_open(int32_t* handle_out, const char* path, int32_t length) {
  if (!strict().inside(path, length)) {
    if (handle_out != nullptr) *handle_out = -1;
    return kRefused;
  }
  return strict().kit<HostDirOpenFn>(HOST_SLOT_DIR_OPEN)(handle_out, path, length);
}

int32_t path_build(const char* dir, int32_t dir_length, const char* name, int32_t name_length,
                   const char* ext, int32_t ext_length, char** out, int32_t* capacity_inout,
                   int32_t zero) {
  // On refusal, out and capacity_inout stay as the caller had them.
  if (!strict().inside(dir, dir_length)) return kRefused;
  return strict().kit<HostPathBuildFn>(HOST_SLOT_PATH_BUILD)(
      dir, dir_length, name, name_length, ext, ext_length, out, capacity_inout, zero);
}

// Callers name Fn explicitly, so the compiler checks each wrapper against its slot's signature
// before the cast to void* erases the type.
template <typename Fn>
void put(void** slots, int slot, Fn service) {
  slots[slot] = reinterpret_cast<void*>(service);
}

}  // namespace

StrictHost::StrictHost(ZuvHost* host, const std::string& directory)
    : root_(normal_form(directory)) {
  // Both checks come before the table is touched, because the destructor does not run after a
  // constructor that throws and nothing would restore the slots.
  if (g_strict != nullptr) throw std::logic_error("one StrictHost at a time");
  if (root_.empty()) throw std::invalid_argument("the strict host's directory: " + directory);
  void** table = static_cast<void**>(zuvhost_context(host)->words[HOST_CONTEXT_VECTORS]);
  slots_ = static_cast<void**>(table[HOST_VECTOR_FILES]);
  // All slots are saved before any is replaced: kit() calls through this copy, and a wrapper saved
  // here by mistake would call itself. Slots without a wrapper keep the kit's service.
  for (size_t slot = 0; slot < saved_.size(); ++slot) saved_[slot] = slots_[slot];
  g_strict = this;
  put<HostFileOpenFn>(slots_, HOST_SLOT_FILE_OPEN, &file_open);
  put<HostFileCloseFn>(slots_, HOST_SLOT_FILE_CLOSE, &file_close);
  put<HostFileReadFn>(slots_, HOST_SLOT_FILE_READ, &file_read);
  put<HostFileWriteFn>(slots_, HOST_SLOT_FILE_WRITE, &file_write);
  put<HostFileDeleteFn>(slots_, HOST_SLOT_FILE_DELETE, &file_delete);
  put<HostFileRenameFn>(slots_, HOST_SLOT_FILE_RENAME, &file_rename);
  put<HostFileProbeFn>(slots_, HOST_SLOT_FILE_PROBE, &file_probe);
  put<HostDirAbsentFn>(slots_, HOST_SLOT_DIR_ABSENT, &dir_absent);
  put<HostDirCreateFn>(slots_, HOST_SLOT_DIR_CREATE, &dir_create);
  put<HostDirOpenFn>(slots_, HOST_SLOT_DIR_OPEN, &dir_open);
  put<HostPathBuildFn>(slots_, HOST_SLOT_PATH_BUILD, &path_build);
}

StrictHost::~StrictHost() {
  // Writes into the host's own table, so the host must outlive this object.
  for (size_t slot = 0; slot < saved_.size(); ++slot) slots_[slot] = saved_[slot];
  g_strict = nullptr;
}

// A negative length means a NUL-terminated path; a positive one is an upper limit, and the text
// ends at an earlier NUL. A null pointer or length 0 gives an empty path, which is refused.
// Refusals are counted here, so the wrappers only return.
bool StrictHost::inside(const char* path, int32_t length) {
  std::string text;
  if (path != nullptr && length != 0) {
    text.assign(path, length < 0 ? strlen(path) : strnlen(path, static_cast<size_t>(length)));
  }
  const std::string normal = text.empty() ? std::string() : normal_form(text);
  // The prefix must end at a separator or at the end of the path: with root "/tmp/a", "/tmp/a" and
  // "/tmp/a/x" pass, while "/tmp/ab" fails on its "b".
  const bool within = !normal.empty() && normal.compare(0, root_.size(), root_) == 0 &&
                      (normal.size() == root_.size() || normal[root_.size()] == '/' ||
                       normal[root_.size()] == '\\');
  if (!within) ++findings_.outside_paths;
  return within;
}

// A handle that the strict host did not see opened is not writable either.
bool StrictHost::writable(int32_t handle) const {
  const auto open = modes_.find(handle);
  return open != modes_.end() &&
         (open->second == HOST_MODE_CREATE || open->second == HOST_MODE_UPDATE);
}

}  // namespace zuvhost
