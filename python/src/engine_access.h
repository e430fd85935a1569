// The one engine of the process.  The host kit serves one engine at a time
// and the engine is not reentrant, so the package keeps a single session
// (host kit, engine library, EngineInstance) for the whole process and lets
// one thread at a time use it.  Data sets that stay open between calls (a
// chunked read) belong to that same EngineInstance, so the engine itself
// refuses an exclusive open next to them.
#ifndef ZUVIO602_PYTHON_SRC_ENGINE_ACCESS_H
#define ZUVIO602_PYTHON_SRC_ENGINE_ACCESS_H

#include <mutex>
#include <stdexcept>
#include <string>

#include "client/session.h"

namespace zuvpy {

// A refusal of the package's own, before the engine is asked: status is the
// name of the condition (for example "COLUMN_NOT_FOUND").
class PackageError : public std::runtime_error {
 public:
  PackageError(const std::string& status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  const std::string& status() const { return status_; }

 private:
  std::string status_;
};

// Where the engine library is loaded from when the session is first made.
void set_engine_path(const std::string& path);

// Holds the engine for the life of the object.  The session is created on
// first use.  Never take it while holding the Python GIL: release the GIL
// first, so that a thread waiting here cannot block one that needs it.
class EngineAccess {
 public:
  EngineAccess();
  EngineAccess(const EngineAccess&) = delete;
  EngineAccess& operator=(const EngineAccess&) = delete;

  zuvtool::EngineSession& session() { return *session_; }
  // Assigns the library directory (again: the assignment is cheap, and the
  // directory may have gone since the last call).  A missing directory
  // throws ToolError with ST_LIBRARY_DIR_ABSENT.
  zuvtool::EngineSession& library(const std::string& directory);

 private:
  std::unique_lock<std::mutex> lock_;
  zuvtool::EngineSession* session_;
};

// Opens the member for input in exclusive mode and closes it again: the
// engine answers ST_MEMBER_IN_USE while any data set of the process has it
// open, which throws ToolError with that status.
void require_not_in_use(zuvtool::EngineSession& session, const zuvtool::MemberRef& member);

}  // namespace zuvpy

#endif
