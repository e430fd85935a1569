// The check of a library's members, shared by zuv check and the Python
// package's Library.check: the member-file header with full validation
// (identifier, member name, sealed check value, clock skew), and for a data
// set its variables, all its observations and the header's count of deleted
// ones.  The host refuses the file name of a member that two files hold
// (names that differ only in case) or that Windows takes for a device; the
// check reports it as the host says it.  Temporary files left behind by
// interrupted writes are reported as such (leftovers.h); a clean deletes
// those that are safe to lose: the ones whose header names a member that is
// intact, and the ones cut before their header was complete.
#ifndef ZUVIO602_CLIENT_LIBRARY_CHECK_H
#define ZUVIO602_CLIENT_LIBRARY_CHECK_H

#include <string>
#include <vector>

#include "client/session.h"

namespace zuvclient {

struct CheckFinding {
  enum class Kind {
    kProblem,   // a damaged member, or one the host refuses
    kLeftover,  // a temporary file left behind, kept
    kDeleted,   // a temporary file left behind, deleted by the clean
  };
  MemberRef member;
  Kind kind = Kind::kProblem;
  std::string sentence;  // what was found (or done), as one or more sentences
};

struct CheckReport {
  int members = 0;  // checked
  std::vector<CheckFinding> findings;
  // The findings that are problems: all but the deletions.
  int problems() const;
};

// Checks the members (each once: files that differ only in case list as the
// same member twice, next to each other) and, with clean, deletes the
// leftovers that are safe to lose.  Throws ClientError only where the session
// does (the engine cannot be reached at all).
CheckReport check_members(EngineSession& session, const std::vector<MemberRef>& members,
                          bool clean);

}  // namespace zuvclient

#endif
