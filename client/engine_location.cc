// POSIX and Windows versions of the program's directory and the engine
// library's name.
#include "client/engine_location.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace zuvclient {

namespace {

// Cuts before the last separator, so "/opt/x/tool" gives "/opt/x" with no trailing slash; a bare
// name gives ".". Windows paths may use either slash.
std::string directory_part(const std::string& path) {
  const size_t cut = path.find_last_of(
#if defined(_WIN32)
      "/\\"
#else
      "/"
#endif
  );
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

#if defined(_WIN32)

std::string program_directory() {
  char path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path too long for the buffer is cut and the size passed in is returned, so a length of
  // MAX_PATH counts as failure.
  if (length == 0 || length >= MAX_PATH) return ".";
  return directory_part(std::string(path, length));
}

std::string module_directory() {
  HMODULE module = nullptr;
  char path[MAX_PATH + 1];
  // This function's own address selects the module holding this code, be it a DLL or the program.
  // The reference count stays unchanged, so no FreeLibrary is owed.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&module_directory), &module)) {
    return ".";
  }
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return ".";
  return directory_part(std::string(path, length));
}

char path_separator() {
  return '\\';
}
const char* engine_library_name() {
  return "zuvio602.dll";
}

#else

std::string program_directory() {
  char path[PATH_MAX + 1];
  // readlink adds no terminating zero, so the string must be built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return ".";
  return directory_part(std::string(path, static_cast<size_t>(length)));
}

std::string module_directory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&module_directory), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  // Without a slash, directory_part would answer ".", the working directory, hence the detour
  // through program_directory.
  const std::string path = info.dli_fname;
  // A program's own code may be named by its bare name.
  if (path.find('/') == std::string::npos) return program_directory();
  return directory_part(path);
}

char path_separator() {
  return '/';
}
const char* engine_library_name() {
  return "libzuvio602.so";
}

#endif

}  // namespace zuvclient
