// Names in the file system: probe, delete and rename of files; presence,
// creation and listing of directories.  With the Windows-semantics emulation
// on, an open file can be neither deleted nor renamed (either side), and a
// rename does not replace an existing target.  Files that another process
// writes are guarded by writers.cc.  Listings are a snapshot taken
// at open, without "." and "..".
#include <string.h>

#include <algorithm>

#include "hostkit/file_window.h"
#include "hostkit/host_state.h"
#include "hostkit/writers.h"

namespace zuvhost {
namespace {

constexpr int32_t kFailed = 1;

int32_t finish(ZuvHost* host, int32_t slot, int32_t handle, bool ok) {
  const int32_t result = ok ? 0 : kFailed;
  log_call(host, HOST_VECTOR_FILES, slot, handle, 0, 0, 0, result);
  return result;
}

bool open_elsewhere(ZuvHost* host, const std::string& path) {
  return host->windows_semantics && path_is_open(host, path_identity(path));
}

int32_t file_probe(const char* path, int32_t length, int32_t /*one*/) {
  ZuvHost* host = current_host();
  const std::string text = path_text(path, length);
  const bool present = !text.empty() && platform::is_regular_file(text);
  return finish(host, HOST_SLOT_FILE_PROBE, -1, present);
}

int32_t file_delete(const char* path, int32_t length) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_DELETE));
  const std::string text = path_text(path, length);
  const std::string identity = text.empty() ? text : path_identity(text);
  const bool ok = !faulted && !text.empty() && !open_elsewhere(host, text) &&
                  may_delete(host, text) && share_file(host, identity) &&
                  note_if_failed(host, platform::delete_file(text), {"delete ", text});
  if (ok) deleted(host, identity);
  return finish(host, HOST_SLOT_FILE_DELETE, -1, ok);
}

// The rename that puts a new member in place: atomic replacement where the
// platform has it, and, when durable, the directory entry flushed after it.
// A failing directory flush does not undo the rename and is not reported.
int32_t file_rename(const char* old_path, int32_t old_length, const char* new_path,
                    int32_t new_length) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_RENAME));
  const std::string from = path_text(old_path, old_length);
  const std::string to = path_text(new_path, new_length);
  bool ok = !faulted && !from.empty() && !to.empty();
  if (ok && host->windows_semantics) {
    ok = !open_elsewhere(host, from) && !open_elsewhere(host, to) &&
         !platform::is_regular_file(to) && !platform::is_directory(to);
  }
  // Handles of either file push what they hold before the names change.
  ok = ok && share_file(host, path_identity(from)) && share_file(host, path_identity(to));
  ok = ok && rename_guarded(host, from, to);
  if (ok && host->durable) completed([&] { platform::sync_parent_directory(to); });
  return finish(host, HOST_SLOT_FILE_RENAME, -1, ok);
}

int32_t dir_absent(const char* path, int32_t length) {
  ZuvHost* host = current_host();
  const std::string text = path_text(path, length);
  const bool absent = text.empty() || !platform::is_directory(text);
  const int32_t result = absent ? kFailed : 0;
  log_call(host, HOST_VECTOR_FILES, HOST_SLOT_DIR_ABSENT, -1, 0, 0, 0, result);
  return result;
}

int32_t dir_create(const char* path, int32_t length) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_DIR_CREATE));
  const std::string text = path_text(path, length);
  const bool ok =
      !faulted && !text.empty() &&
      note_if_failed(host, platform::create_directory(text), {"create directory ", text});
  return finish(host, HOST_SLOT_DIR_CREATE, -1, ok);
}

int32_t dir_open(int32_t* handle_out, const char* path, int32_t length) {
  ZuvHost* host = current_host();
  const bool faulted = fails(begin_operation(host, ZUV_OP_DIR_OPEN));
  const std::string text = path_text(path, length);
  int32_t handle = -1;
  auto listing = std::make_unique<OpenDirectory>();
  std::vector<std::string> names;
  if (!faulted && !text.empty() && platform::list_directory(text, &names) &&
      host->directories.size() < static_cast<size_t>(INT32_MAX)) {
    for (std::string& name : names) {
      if (name != "." && name != "..") listing->names.push_back(std::move(name));
    }
    host->directories.push_back(std::move(listing));
    ++host->open_directory_count;
    handle = static_cast<int32_t>(host->directories.size());
  }
  if (handle_out != nullptr) *handle_out = handle;
  return finish(host, HOST_SLOT_DIR_OPEN, handle, handle > 0);
}

OpenDirectory* directory_at(ZuvHost* host, int32_t handle) {
  if (handle <= 0 || static_cast<size_t>(handle) > host->directories.size()) return nullptr;
  return host->directories[static_cast<size_t>(handle) - 1].get();
}

// Stores the next name that fits the area with its NUL (names of 260 bytes
// or more never do), and its length without the NUL.
int32_t dir_next(int32_t handle, char* name260, int32_t* length_inout, int32_t /*zero*/) noexcept {
  ZuvHost* host = current_host();
  OpenDirectory* listing = directory_at(host, handle);
  bool stored = false;
  if (listing != nullptr && name260 != nullptr && length_inout != nullptr) {
    const size_t capacity =
        static_cast<size_t>(std::clamp<int32_t>(*length_inout, 0, HOST_PATH_CAPACITY));
    while (!stored && listing->next < listing->names.size()) {
      const std::string& name = listing->names[listing->next++];
      if (name.size() + 1 > capacity) continue;
      memcpy(name260, name.c_str(), name.size() + 1);
      *length_inout = static_cast<int32_t>(name.size());
      stored = true;
    }
  }
  return finish(host, HOST_SLOT_DIR_NEXT, handle, stored);
}

int32_t dir_close(int32_t handle) noexcept {
  ZuvHost* host = current_host();
  const bool ok = directory_at(host, handle) != nullptr;
  if (ok) {
    host->directories[static_cast<size_t>(handle) - 1].reset();
    --host->open_directory_count;
  }
  return finish(host, HOST_SLOT_DIR_CLOSE, handle, ok);
}

}  // namespace

void close_all_directories(ZuvHost* host) {
  for (auto& listing : host->directories) listing.reset();
  host->open_directory_count = 0;
}

void install_directory_services(void** files) {
  // A probe that fails finds nothing, and a directory it cannot look at is absent.
  put_service<HostFileProbeFn, &file_probe>(files, HOST_SLOT_FILE_PROBE, Answer<kFailed>());
  put_service<HostFileDeleteFn, &file_delete>(files, HOST_SLOT_FILE_DELETE, Answer<kFailed>());
  put_service<HostFileRenameFn, &file_rename>(files, HOST_SLOT_FILE_RENAME, Answer<kFailed>());
  put_service<HostDirAbsentFn, &dir_absent>(files, HOST_SLOT_DIR_ABSENT, Answer<kFailed>());
  put_service<HostDirCreateFn, &dir_create>(files, HOST_SLOT_DIR_CREATE, Answer<kFailed>());
  put_service<HostDirOpenFn, &dir_open>(files, HOST_SLOT_DIR_OPEN,
                                        [](int32_t* handle_out, const char*, int32_t) {
                                          if (handle_out != nullptr) *handle_out = -1;
                                          return kFailed;
                                        });
  put_service<HostDirNextFn, &dir_next>(files, HOST_SLOT_DIR_NEXT);
  put_service<HostDirCloseFn, &dir_close>(files, HOST_SLOT_DIR_CLOSE);
}

}  // namespace zuvhost
