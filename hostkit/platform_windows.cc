// The platform layer over Win32: UTF-8 paths converted to UTF-16, positioned
// I/O through OVERLAPPED offsets, FlushFileBuffers, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (or without replacing),
// writer locks through LockFileEx, LoadLibraryW and rand_s.
// Files opened for writing do not share deletion, so no one can delete or
// rename a file while it is written.  Files opened for reading do, so that a
// writer can still put a new version in place of a member that others read:
// as on POSIX, the readers go on reading the old version to its end.
#define _CRT_RAND_S
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "hostkit/platform.h"

namespace zuvhost::platform {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(const wchar_t* wide, int length) {
  if (length == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), n, nullptr, nullptr);
  return text;
}

HANDLE as_handle(NativeFile file) {
  return reinterpret_cast<HANDLE>(file);
}

OVERLAPPED at_offset(int64_t offset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return overlapped;
}

}  // namespace

const char kSeparator = '\\';
const bool kWindowsFileNames = true;
bool is_separator(char c) {
  return c == '\\' || c == '/';
}

SystemError last_system_error() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return {static_cast<int32_t>(code), message};
}

FailureReason reason_of_system_error(int32_t code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FailureReason::kNoSpace;
    case ERROR_ACCESS_DENIED:
      return FailureReason::kPermission;
    case ERROR_WRITE_PROTECT:
      return FailureReason::kReadOnly;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
      return FailureReason::kDeviceError;
    default:
      return FailureReason::kNone;
  }
}

bool open_file(const std::string& path, OpenKind kind, NativeFile* out) {
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD disposition = OPEN_EXISTING;
  if (kind != OpenKind::kRead && kind != OpenKind::kHold) {
    access |= GENERIC_WRITE;
    share &= ~FILE_SHARE_DELETE;
  }
  if (kind == OpenKind::kCreateNew) disposition = CREATE_NEW;
  HANDLE handle = CreateFileW(widen(path).c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    SetLastError(ERROR_INVALID_FUNCTION);  // the reason for the caller: not a disk file
    return false;
  }
  *out = reinterpret_cast<NativeFile>(handle);
  return true;
}

int64_t read_at(NativeFile file, int64_t offset, void* dest, size_t count) {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED overlapped = at_offset(offset + static_cast<int64_t>(done));
    DWORD n = 0;
    if (!ReadFile(as_handle(file), static_cast<char*>(dest) + done,
                  static_cast<DWORD>(count - done), &n, &overlapped)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

bool write_at(NativeFile file, int64_t offset, const void* src, size_t count) {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED overlapped = at_offset(offset + static_cast<int64_t>(done));
    DWORD n = 0;
    if (!WriteFile(as_handle(file), static_cast<const char*>(src) + done,
                   static_cast<DWORD>(count - done), &n, &overlapped) ||
        n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

int64_t file_size(NativeFile file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(as_handle(file), &size)) return -1;
  return size.QuadPart;
}

bool identify_file(NativeFile file, FileIdentity* identity, int64_t* size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(as_handle(file), &info)) return false;
  identity->device = info.dwVolumeSerialNumber;
  identity->file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  *size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return true;
}

bool truncate_file(NativeFile file, int64_t size) {
  LARGE_INTEGER target;
  target.QuadPart = size;
  return SetFilePointerEx(as_handle(file), target, nullptr, FILE_BEGIN) &&
         SetEndOfFile(as_handle(file));
}

bool sync_file(NativeFile file) {
  return FlushFileBuffers(as_handle(file)) != 0;
}
bool close_file(NativeFile file) {
  return CloseHandle(as_handle(file)) != 0;
}

namespace {

// Windows locks are mandatory: the writer's lock covers one byte far beyond
// any data, so that readers of the file are never stopped by it.
constexpr DWORD kLockByteHigh = 0x40000000;

bool try_lock_byte(HANDLE handle) {
  OVERLAPPED at = {};
  at.OffsetHigh = kLockByteHigh;
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

}  // namespace

LockResult lock_for_writing(NativeFile file) {
  if (try_lock_byte(as_handle(file))) return LockResult::kLocked;
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockResult::kHeldElsewhere : LockResult::kFailed;
}

bool locked_for_writing(const std::string& path) {
  HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool held = false;
  if (try_lock_byte(handle)) {
    OVERLAPPED at = {};
    at.OffsetHigh = kLockByteHigh;
    UnlockFileEx(handle, 0, 1, 0, &at);
  } else {
    held = GetLastError() == ERROR_LOCK_VIOLATION;
  }
  CloseHandle(handle);
  return held;
}

bool delete_file(const std::string& path) {
  return DeleteFileW(widen(path).c_str()) != 0;
}

namespace {

bool is_writable_regular_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// Windows refuses to replace a file that another handle holds open, even one
// that shares deletion; it does let such a file be renamed, and the handles
// follow it.  So the old file moves aside, under a name that no listing takes
// for a member, the new one takes its name, and the old one is deleted: its
// readers keep it until the last of them closes it.
bool replace_open_file(const std::wstring& from, const std::wstring& to) {
  std::wstring aside = to + L'.';
  for (uint64_t bits = random_seed(), i = 0; i < 8; ++i, bits >>= 4) {
    aside += L"0123456789abcdef"[bits & 0xf];
  }
  aside += L".old";
  if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    return false;
  }
  DeleteFileW(aside.c_str());
  return true;
}

}  // namespace

// A target that is read-only or a directory is never replaced: Windows
// refuses those too, and moving them aside would get round that.
bool rename_file(const std::string& from, const std::string& to) {
  const std::wstring wide_from = widen(from);
  const std::wstring wide_to = widen(to);
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    return true;
  }
  const DWORD error = GetLastError();
  return (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
         is_writable_regular_file(wide_to) && replace_open_file(wide_from, wide_to);
}

RenameResult rename_no_replace(const std::string& from, const std::string& to) {
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
    return RenameResult::kDone;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return RenameResult::kFailed;
  // A directory in the target's place is no file that another process put
  // there: the rename fails as a plain rename onto it does.
  if (!is_directory(to)) return RenameResult::kTargetExists;
  SetLastError(ERROR_ACCESS_DENIED);
  return RenameResult::kFailed;
}

// MOVEFILE_WRITE_THROUGH has already made the rename durable; Windows offers
// no flush of a directory handle.
bool sync_parent_directory(const std::string&) {
  return true;
}

bool is_regular_file(const std::string& path) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool is_directory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool create_directory(const std::string& path) {
  return CreateDirectoryW(widen(path).c_str(), nullptr) != 0;
}

bool list_directory(const std::string& path, std::vector<std::string>* names) {
  std::string pattern = path;
  if (pattern.empty() || !is_separator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(widen(pattern).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  struct Closer {
    void operator()(void* find) const { FindClose(find); }
  };
  const std::unique_ptr<void, Closer> closer(find);  // closed should a name throw
  names->clear();
  do {
    names->push_back(narrow(entry.cFileName, static_cast<int>(wcslen(entry.cFileName))));
  } while (FindNextFileW(find, &entry));
  return true;
}

bool is_absolute(const std::string& path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
  return path.size() >= 3 && path[1] == ':' && is_separator(path[2]);
}

size_t root_length(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) return 3;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return 2;
  return 0;
}

bool absolute_path(const std::string& path, std::string* out) {
  std::wstring wide = widen(path.empty() ? std::string(".") : path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return false;
  *out = narrow(full.data(), static_cast<int>(got));
  return true;
}

void* load_library(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryW(widen(path).c_str());
  if (library == nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "LoadLibrary failed with error %lu",
                  static_cast<unsigned long>(GetLastError()));
    *error = text;
  }
  return reinterpret_cast<void*>(library);
}

void* find_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

uint64_t random_seed() {
  unsigned int low = 0;
  unsigned int high = 0;
  if (rand_s(&low) == 0 && rand_s(&high) == 0) {
    return (static_cast<uint64_t>(high) << 32) | low;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) ^ now.dwLowDateTime ^
         (static_cast<uint64_t>(GetCurrentProcessId()) << 16);
}

double unix_time_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns ticks from 1601
  return static_cast<double>(static_cast<int64_t>(ticks - kTicksTo1970)) * 1e-7;
}

// Files are not mapped on Windows: reads go through ReadFile.
FileMapping map_file_for_reading(NativeFile /*file*/, size_t /*bytes*/) {
  return {};
}

void unmap_file(const FileMapping& /*mapping*/, size_t /*bytes*/) {}

// Large pages need a privilege that a process rarely holds: small pages serve.
void* map_memory(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_memory(void* memory, size_t /*bytes*/) {
  VirtualFree(memory, 0, MEM_RELEASE);
}

void kill_this_process() {
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);  // not reached
}

}  // namespace zuvhost::platform
