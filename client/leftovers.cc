// The classification of header problems, and of leftover temporary files.
#include "client/leftovers.h"

#include "client/naming.h"
#include "client/status_text.h"
#include "hostkit/zuvhost.h"

namespace zuvclient {

namespace {

// Of the name-mismatch message: the file's name, the name its header holds.
constexpr size_t kFileNameInsert = 0;
constexpr size_t kHeaderNameInsert = 2;
// names_another demands exactly this count, which is what makes reading inserts 0 and 2 valid;
// call it before insert_name.
constexpr size_t kNameMismatchInserts = 9;

bool names_another(StatusCode status, const HostMessage& message) {
  return same_status(status, ST_MEMBER_NAME_MISMATCH) &&
         message.inserts.size() == kNameMismatchInserts;
}

std::string insert_name(const HostMessage& message, size_t insert) {
  std::string name = message.inserts[insert];
  // The length 2 is given because the set itself holds a null character. For a name of blanks
  // only, the search gives npos, npos + 1 wraps to 0, and the whole name is erased.
  name.erase(name.find_last_not_of(std::string(" \0", 2)) + 1);
  return name;
}

std::string leftover_sentence(const std::string& header_name) {
  return "this looks like a temporary file left behind by an interrupted write of member " +
         header_name + " (its header names " + header_name + "); once " + header_name +
         " is checked, delete this file with zuv rm, or let zuv check --clean do it.";
}

}  // namespace

bool looks_generated(const std::string& name) {
  return zuvhost_is_generated_name(name.data(), static_cast<int32_t>(name.size())) != 0;
}

// The sentence starts with the status and grows by the text of each ordinary message. A name
// mismatch replaces what was gathered so far, and messages after it are appended to the new
// sentence.
HeaderProblem classify_header_problem(const MemberRef& member, StatusCode status,
                                      const std::vector<HostMessage>& messages) {
  HeaderProblem problem;
  problem.sentence = describe_status(status) + ".";
  const bool generated = looks_generated(member.name);
  if (same_status(status, ST_NOT_MEMBER_FILE) && generated) {
    problem.kind = HeaderProblem::Kind::kCutShort;
    problem.sentence +=
        " Its name has the shape of a temporary file: probably one left behind by a"
        " write that was interrupted before its header was complete (zuv check --clean"
        " deletes it).";
  }
  for (const HostMessage& message : messages) {
    if (!names_another(status, message)) {
      problem.sentence += " " + message.text;
      continue;
    }
    const std::string header_name = insert_name(message, kHeaderNameInsert);
    if (generated) {
      problem.kind = HeaderProblem::Kind::kLeftover;
      // Set only for a leftover; a renamed file keeps its header's name in the sentence alone.
      problem.names = header_name;
      problem.sentence = leftover_sentence(header_name);
    } else {
      problem.sentence = "the file was renamed outside zuv: its header names member " +
                         header_name + " (" + status_tag(status) + "). " + message.text;
    }
  }
  return problem;
}

bool is_leftover_file(EngineSession& session, const MemberRef& member) {
  // The name is tested first, so a file with an ordinary name is never probed. A generated name is
  // not enough either: the probe must also fail.
  if (!looks_generated(member.name)) return false;
  const StatusCode status = session.probe_member(member);
  const std::vector<HostMessage> messages = session.new_messages();
  return status != ST_OK && classify_header_problem(member, status, messages).is_leftover();
}

std::string message_advice(StatusCode status, const HostMessage& message) {
  if (!names_another(status, message)) return message.text;
  // The name comes from the message, not from a MemberRef, and is put into upper case before its
  // shape is tested.
  const MemberRef file{upper_case(insert_name(message, kFileNameInsert)), kDataType};
  if (!looks_generated(file.name)) return message.text;
  return leftover_sentence(insert_name(message, kHeaderNameInsert));
}

}  // namespace zuvclient
