// What every file of zuv shares: the client layer's names, in whose terms
// the tool is written, and the exit statuses, with the one that each kind of
// client error ends the tool with.
#ifndef ZUVIO602_TOOLS_ZUV_TOOL_H
#define ZUVIO602_TOOLS_ZUV_TOOL_H

#include "client/errors.h"

namespace zuvtool {

using namespace zuvclient;

enum ExitStatus {
  kExitOk = 0,
  kExitProblems = 1,      // a member of the library is damaged, or check found problems
  kExitUsage = 2,         // the command line is wrong
  kExitFailure = 3,       // the engine, the host or a file failed
  kExitBadData = 4,       // the input data is wrong: CSV shape, names, types, widths, encoding
  kExitInterrupted = 130  // a signal stopped a command that writes; it changed nothing
};

inline ExitStatus exit_status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kDamaged:
      return kExitProblems;
    case ErrorKind::kBadRequest:
      return kExitUsage;
    case ErrorKind::kBadData:
      return kExitBadData;
    case ErrorKind::kInterrupted:
      return kExitInterrupted;
    case ErrorKind::kFailure:
      break;
  }
  return kExitFailure;
}

}  // namespace zuvtool

#endif
