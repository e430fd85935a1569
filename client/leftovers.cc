// The classification of header problems, and of leftover temporary files.
#include "client/leftovers.h"

#include "client/status_text.h"

namespace zuvtool {

namespace {

constexpr size_t kHeaderNameInsert = 2;  // of the name-mismatch message
constexpr size_t kNameMismatchInserts = 9;

std::string leftover_sentence(const std::string& header_name) {
  return "this looks like a temporary file left behind by an interrupted write of member " +
         header_name + " (its header names " + header_name + "); once " + header_name +
         " is checked, delete this file with zuv rm, or let zuv check --clean do it.";
}

}  // namespace

bool looks_generated(const std::string& name) {
  if (name.size() != 8 || name[0] < 'A' || name[0] > 'O') return false;
  for (char c : name.substr(1)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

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
    const bool names_another = same_status(status, ST_MEMBER_NAME_MISMATCH) &&
                               message.inserts.size() == kNameMismatchInserts;
    if (!names_another) {
      problem.sentence += " " + message.text;
      continue;
    }
    std::string header_name = message.inserts[kHeaderNameInsert];
    header_name.erase(header_name.find_last_not_of(std::string(" \0", 2)) + 1);
    if (generated) {
      problem.kind = HeaderProblem::Kind::kLeftover;
      problem.names = header_name;
      problem.sentence = leftover_sentence(header_name);
    } else {
      problem.sentence = "the file was renamed outside zuv: its header names member " +
                         header_name + " (" + status_tag(status) + "). " + message.text;
    }
  }
  return problem;
}

}  // namespace zuvtool
