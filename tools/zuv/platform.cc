// POSIX and Windows versions of the tool's platform facts.
#include "tools/zuv/platform.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zuvtool {

namespace {

// Answers the tool's questions to the operating system, once for Windows and once for POSIX
// systems; one half is compiled, and both offer the same functions, so a change to one signature
// needs the other as well. The program's directory is found by asking the system for the path of
// the running file and cutting it at the last separator, with "." standing in when the path is
// unknown or has no separator.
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
  // A path too long for the buffer is cut and reported with the buffer's size, so that length
  // counts as a failure too.
  if (length == 0 || length >= MAX_PATH) return ".";
  return directory_part(std::string(path, length));
}

char path_separator() {
  return '\\';
}
const char* engine_library_name() {
  return "zuvio602.dll";
}
bool stderr_is_terminal() {
  return _isatty(_fileno(stderr)) != 0;
}

// In text mode the C library would translate line ends, turning each \n written into \r\n.
void set_binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::FILE* anonymous_temporary_file() {
  char directory[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof directory, directory);
  // Passing 0 makes the system pick an unused name and create the file, which is why it has to be
  // deleted when fopen fails. A directory length above MAX_PATH means that the buffer was too
  // small.
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(directory, "zuv", 0, path) == 0) {
    return nullptr;
  }
  // T: kept in memory where it can be; D: deleted when its last handle closes.
  std::FILE* file = std::fopen(path, "w+bTD");
  if (file == nullptr) DeleteFileA(path);
  return file;
}

bool is_regular_file(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

// A long has 32 bits on Windows, so ftell would not reach beyond 2 GiB.
int64_t stream_position(std::FILE* stream) {
  return _ftelli64(stream);
}
bool set_stream_position(std::FILE* stream, int64_t position) {
  return _fseeki64(stream, position, SEEK_SET) == 0;
}

#else

std::string program_directory() {
  char path[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return ".";
  // readlink writes no terminating zero; the string takes its length from the return value.
  return directory_part(std::string(path, static_cast<size_t>(length)));
}

char path_separator() {
  return '/';
}
const char* engine_library_name() {
  return "libzuvio602.so";
}
bool stderr_is_terminal() {
  return isatty(fileno(stderr)) != 0;
}
// POSIX streams make no difference between text and binary.
void set_binary_stdio() {}

std::FILE* anonymous_temporary_file() {
  return std::tmpfile();  // unlinked at once: nothing is left behind
}

bool is_regular_file(std::FILE* stream) {
  struct stat status;
  // A failed fstat counts as not regular, and so does a stream that has no descriptor.
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

int64_t stream_position(std::FILE* stream) {
  return ftello(stream);
}
bool set_stream_position(std::FILE* stream, int64_t position) {
  return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

#endif

}  // namespace zuvtool
