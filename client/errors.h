// The errors of the client layer.  A ClientError carries a complete
// sentence and the kind of failure it is: zuv prints the sentence and exits
// with the kind's exit status, the C API answers the kind's status, and the
// language packages raise by it.  An error that the engine answered also
// carries the engine's status, for callers that report it in their own way
// (the Python package raises by it).  A Refusal is a request that a language
// package refuses before the engine is asked.
#ifndef ZUVIO602_CLIENT_ERRORS_H
#define ZUVIO602_CLIENT_ERRORS_H

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "zuvio602/status.h"

namespace zuvclient {

enum class ErrorKind {
  kDamaged,      // a member of the library is damaged
  kBadRequest,   // the request is wrong: an unknown command, option, name or value
  kFailure,      // the engine, the host or a file failed
  kBadData,      // the input data is wrong: CSV shape, names, types, widths, encoding
  kInterrupted,  // a signal stopped work that writes; it changed nothing
};

// The operating system's reason for a failed file operation: errno (or the
// Windows error code) and "what path: the system's text"; code 0 for none.
struct SystemReason {
  int32_t code = 0;
  std::string text;
};

class ClientError : public std::runtime_error {
 public:
  ClientError(ErrorKind kind, const std::string& sentence, StatusCode engine_status = ST_OK,
              SystemReason reason = {})
      : std::runtime_error(sentence),
        kind_(kind),
        engine_status_(engine_status),
        reason_(std::move(reason)) {}
  ErrorKind kind() const { return kind_; }
  // ST_OK when the error is the client's own.
  StatusCode engine_status() const { return engine_status_; }
  // The system's reason, which the sentence also gives; code 0 for none.
  const SystemReason& system_reason() const { return reason_; }

 private:
  ErrorKind kind_;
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

[[noreturn]] inline void bad_request(const std::string& sentence) {
  throw ClientError(ErrorKind::kBadRequest, sentence);
}
[[noreturn]] inline void failure(const std::string& sentence) {
  throw ClientError(ErrorKind::kFailure, sentence);
}
[[noreturn]] inline void bad_data(const std::string& sentence) {
  throw ClientError(ErrorKind::kBadData, sentence);
}

}  // namespace zuvclient

#endif
