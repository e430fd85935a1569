// What a member's header problem means to the user, shared by check and ls
// so that both give the same advice.  A member file whose header names
// another member got its file name outside the tool.  When that file name
// has the shape of the host's generated names (a letter A to O and seven
// letters or digits), the file is the temporary file of a write that was
// interrupted before it was put in place: the engine writes a new member
// under such a name, with the real member's name in its header.  Renaming it
// back, as the host's own message advises for a renamed file, would replace
// the real member with an unfinished version.
#ifndef ZUVIO602_CLIENT_LEFTOVERS_H
#define ZUVIO602_CLIENT_LEFTOVERS_H

#include <string>
#include <vector>

#include "client/session.h"

namespace zuvclient {

struct HeaderProblem {
  enum class Kind {
    kOther,
    kLeftover,  // a temporary file whose header names member `names`
    kCutShort,  // a temporary file cut before its header was complete
  };
  Kind kind = Kind::kOther;
  std::string names;     // kLeftover: the member that the header names
  std::string sentence;  // the problem and the advice, as one or more sentences
  bool is_leftover() const { return kind != Kind::kOther; }
};

// The problem of a member whose header validation failed with `status`,
// with the host's messages of that failure.
HeaderProblem classify_header_problem(const MemberRef& member, StatusCode status,
                                      const std::vector<HostMessage>& messages);

// A name of the shape the host generates for temporary files.
bool looks_generated(const std::string& name);

// Whether the member is a temporary file left behind by an interrupted write
// (a name of that shape whose header check fails as such a file's does), so
// that a list of data sets leaves it out.  Probes only names of that shape.
bool is_leftover_file(EngineSession& session, const MemberRef& member);

// The text of a host message of a failure with status: the message itself,
// except that one about a temporary file whose header names another member
// says what the file is, instead of advising to rename it over that member.
std::string message_advice(StatusCode status, const HostMessage& message);

}  // namespace zuvclient

#endif
