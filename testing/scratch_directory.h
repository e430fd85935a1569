// Directories of a test's own under the system's temporary directory (the
// tests' CMake points TMPDIR at the build's scratch directory and checks
// that nothing is left there).  Each is made anew, never one that is there
// already, so that tests and fuzz runs going at the same time keep apart.
#ifndef ZUVIO602_TESTING_SCRATCH_DIRECTORY_H
#define ZUVIO602_TESTING_SCRATCH_DIRECTORY_H

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace zuvtest {

// A new empty directory named `prefix-NUMBER`; the caller removes it.
inline std::string make_scratch_directory(const std::string& prefix) {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path dir = base / (prefix + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(dir)) return dir.string();
  }
}

// The directory and everything in it; what cannot be removed stays.
inline void remove_scratch_directory(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// A scratch directory that is removed when it goes.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix) : path_(make_scratch_directory(prefix)) {}
  ~ScratchDirectory() { remove_scratch_directory(path_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zuvtest

#endif
