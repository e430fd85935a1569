// The export's output file: standard output, a file written in place, or a
// partial file renamed over its target.
#include "tools/zuv/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "client/errors.h"
#include "client/quoting.h"
#include "hostkit/zuvhost.h"
#include "tools/zuv/output.h"
#include "tools/zuv/platform.h"

namespace zuvtool {

namespace fs = std::filesystem;

namespace {

// Links in a chain longer than this are taken for a loop, as the OS does.
constexpr int kMaxLinks = 40;

// The file that `path` finally names, its symbolic links followed even when
// the last one leads nowhere yet (the export then creates that file).
fs::path link_target(const fs::path& path) {
  fs::path at = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(at, error))) return at;
    const fs::path next = fs::read_symlink(at, error);
    if (error) return at;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

// In the host kit's words where it has them, as the engine's failures are
// reported: the C library's for the file-size limit say only "File too
// large".
std::string os_reason() {
  const int error = errno;
  const std::string reason = zuvhost_errno_reason(error);
  return reason.empty() ? std::strerror(error) : reason;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : shown_(path) {
  if (path.empty() || path == "-") {
    set_binary_stdio();
    out_ = stdout;
    return;
  }
  target_ = link_target(fs::path(path)).string();
  std::error_code error;
  const fs::file_status status = fs::status(target_, error);
  if (fs::is_directory(status)) {
    failure("cannot write the output file " + in_quotes(shown_) + ": it is a directory");
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    open_in_place();
  } else {
    open_partial();
  }
}

// A device or a named pipe cannot be replaced by a renamed file, and need
// not be: what was written is gone or passed on either way.
void OutputFile::open_in_place() {
  out_ = std::fopen(target_.c_str(), "wb");
  if (out_ == nullptr) {
    failure("cannot write the output file " + in_quotes(shown_) + ": " + os_reason());
  }
}

void OutputFile::open_partial() {
  fs::path directory = fs::path(target_).parent_path();
  if (directory.empty()) directory = ".";
  std::error_code error;
  const fs::file_status status = fs::status(directory, error);
  if (!fs::exists(status)) {
    failure("cannot write the output file " + in_quotes(shown_) + ": the directory " +
            in_quotes(directory.string()) + " does not exist");
  }
  if (!fs::is_directory(status)) {
    failure("cannot write the output file " + in_quotes(shown_) + ": " +
            in_quotes(directory.string()) + " is not a directory");
  }
  partial_ = target_ + ".partial";
  out_ = std::fopen(partial_.c_str(), "wb");
  if (out_ == nullptr) {
    const std::string why = os_reason();
    partial_.clear();
    failure("cannot write the output file " + in_quotes(shown_) + ": cannot create " +
            in_quotes(fs::path(target_).filename().string() + ".partial") + " in the directory " +
            in_quotes(directory.string()) + ": " + why);
  }
}

OutputFile::~OutputFile() {
  if (out_ == nullptr || out_ == stdout) return;
  std::fclose(out_);
  if (partial_.empty()) return;
  std::error_code ignored;
  fs::remove(partial_, ignored);
}

void OutputFile::commit() {
  bool written = std::fflush(out_) == 0 && std::ferror(out_) == 0;
  std::string why = written ? "" : os_reason();
  if (out_ == stdout) {
    if (!written) failure("cannot write the export to standard output: " + why);
    return;
  }
  if (std::fclose(out_) != 0 && written) {
    written = false;
    why = os_reason();
  }
  out_ = nullptr;
  std::error_code error;
  if (!written) {
    if (!partial_.empty()) fs::remove(partial_, error);
    failure("cannot write the output file " + in_quotes(shown_) + ": " + why);
  }
  if (partial_.empty()) return;
  fs::rename(partial_, target_, error);
  if (error) {
    const std::string reason = error.message();
    fs::remove(partial_, error);
    failure("cannot put the output file " + in_quotes(shown_) + " in place: " + reason);
  }
}

}  // namespace zuvtool
