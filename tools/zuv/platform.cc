// POSIX and Windows versions of the tool's platform facts.
#include "tools/zuv/platform.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zuvtool {

#if defined(_WIN32)

bool stderr_is_terminal() {
  return _isatty(_fileno(stderr)) != 0;
}

// In text mode the C library would translate line ends, turning each \n written into \r\n.
void set_binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

void fail_writes_past_the_size_limit() {}  // Windows has no such signal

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

bool stderr_is_terminal() {
  return isatty(fileno(stderr)) != 0;
}
void set_binary_stdio() {}

void fail_writes_past_the_size_limit() {
  signal(SIGXFSZ, SIG_IGN);
}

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
