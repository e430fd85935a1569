// The exit statuses of zuv and the error that carries one up to main.
// Commands throw ToolError with a complete sentence; main prints it on
// standard error and exits with its status.  An error that the engine
// answered also carries the engine's status, for callers that report it in
// their own way (the Python package raises by it).  A Refusal is a request
// that a language package refuses before the engine is asked.
#ifndef ZUVIO602_CLIENT_ERRORS_H
#define ZUVIO602_CLIENT_ERRORS_H

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "zuvio602/status.h"

namespace zuvtool {

enum ExitStatus {
  kExitOk = 0,
  kExitProblems = 1,      // a member of the library is damaged, or check found problems
  kExitUsage = 2,         // the command line is wrong
  kExitFailure = 3,       // the engine, the host or a file failed
  kExitBadData = 4,       // the input data is wrong: CSV shape, names, types, widths, encoding
  kExitInterrupted = 130  // a signal stopped a command that writes; it changed nothing
};

// The operating system's reason for a failed file operation: errno (or the
// Windows error code) and "what path: the system's text"; code 0 for none.
struct SystemReason {
  int32_t code = 0;
  std::string text;
};

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitStatus status, const std::string& sentence, StatusCode engine_status = ST_OK,
            SystemReason reason = {})
      : std::runtime_error(sentence),
        status_(status),
        engine_status_(engine_status),
        reason_(std::move(reason)) {}
  ExitStatus status() const { return status_; }
  // ST_OK when the error is the tool's own.
  StatusCode engine_status() const { return engine_status_; }
  // The system's reason, which the sentence also gives; code 0 for none.
  const SystemReason& system_reason() const { return reason_; }

 private:
  ExitStatus status_;
  StatusCode engine_status_;
  SystemReason reason_;
};

// A refusal before the engine is asked: status is the name of the
// condition (for example "COLUMN_NOT_FOUND").
class Refusal : public std::runtime_error {
 public:
  Refusal(const std::string& status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  const std::string& status() const { return status_; }

 private:
  std::string status_;
};

[[noreturn]] inline void usage_error(const std::string& sentence) {
  throw ToolError(kExitUsage, sentence);
}
[[noreturn]] inline void failure(const std::string& sentence) {
  throw ToolError(kExitFailure, sentence);
}
[[noreturn]] inline void bad_data(const std::string& sentence) {
  throw ToolError(kExitBadData, sentence);
}

}  // namespace zuvtool

#endif
