// zuv check: validates every member (or one) of a library through the engine:
// the member-file header with full validation (identifier, member name,
// sealed check value, clock skew), and for a data set its variables, all
// its observations and the header's count of deleted ones.  One line per
// problem on standard output; exit status 1 when there is any.
//
// The host refuses the file name of a member that two files hold (names
// that differ only in case, from a copy off a case-insensitive file system)
// or that Windows takes for a device; check reports it as the host says it.
//
// A member file whose header names another member got its file name outside
// the tool.  When that file name has the shape of the host's generated names
// (a letter A to O and seven letters or digits), the file is most likely the
// temporary file of a write that was interrupted before it was put in place:
// the engine writes a new member under such a name, with the real member's
// name in its header.
#include <cstdio>

#include "tools/zuv/cells.h"
#include "tools/zuv/commands.h"
#include "tools/zuv/dataset.h"
#include "tools/zuv/errors.h"
#include "tools/zuv/naming.h"
#include "tools/zuv/status_text.h"

namespace zuvtool {

namespace {

constexpr size_t kHeaderNameInsert = 2;  // of the name-mismatch message
constexpr size_t kNameMismatchInserts = 9;

class Checker {
 public:
  explicit Checker(EngineSession& session) : session_(session) {}

  void check(const MemberRef& member) {
    ++members_;
    const StatusCode status = session_.probe_member(member);
    if (status != ST_OK) {
      header_problem(member, status);
      return;
    }
    session_.new_messages();
    if (member.type == kDataType) check_data_set(member);
  }

  int problems() const { return problems_; }
  int members() const { return members_; }

 private:
  void problem(const MemberRef& member, const std::string& sentence) {
    ++problems_;
    std::printf("%s: %s\n", member.shown().c_str(), sentence.c_str());
  }

  void header_problem(const MemberRef& member, StatusCode status) {
    const std::vector<HostMessage> messages = session_.new_messages();
    const std::string refusal = session_.host_refusal();
    if (!refusal.empty()) {
      problem(member, refusal + ".");
      return;
    }
    std::string sentence = describe_status(status) + ".";
    if (same_status(status, ST_NOT_MEMBER_FILE) && looks_generated(member.name)) {
      sentence +=
          " Its name has the shape of a temporary file: probably one left behind by a"
          " write that was interrupted before its header was complete.";
    }
    for (const HostMessage& message : messages) {
      const bool names_another = same_status(status, ST_MEMBER_NAME_MISMATCH) &&
                                 message.inserts.size() == kNameMismatchInserts;
      if (!names_another) {
        sentence += " " + message.text;
        continue;
      }
      std::string header_name = message.inserts[kHeaderNameInsert];
      header_name.erase(header_name.find_last_not_of(std::string(" \0", 2)) + 1);
      if (looks_generated(member.name)) {
        // Renaming it back, as the host's message advises, would replace the
        // real member with an unfinished version.
        sentence = temporary_file_sentence(header_name);
      } else {
        sentence = "the file was renamed outside zuv: its header names member " + header_name +
                   ". " + message.text;
      }
    }
    problem(member, sentence);
  }

  static bool looks_generated(const std::string& name) {
    if (name.size() != 8 || name[0] < 'A' || name[0] > 'O') return false;
    for (char c : name.substr(1)) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
  }

  static std::string temporary_file_sentence(const std::string& header_name) {
    return "this looks like a temporary file left behind by an interrupted write of member " +
           header_name + " (its header names " + header_name + "); once " + header_name +
           " is checked, delete this file with zuv rm.";
  }

  void check_data_set(const MemberRef& member) {
    DataSetReader reader(session_, member);
    const StatusCode opened = reader.open();
    if (opened != ST_OK) {
      problem(member, session_.failure_sentence(opened, "read the data set"));
      return;
    }
    for (const Variable& variable : reader.variables()) {
      if (!is_decodable(variable)) {
        problem(member, "variable " + variable.name + " has type " + std::to_string(variable.type) +
                            " and length " + std::to_string(variable.length) +
                            ", which this host cannot decode (numbers take 3 to 8 bytes, text "
                            "at least 1).");
      }
    }
    // Every observation the header counts, deleted ones included, so that
    // the header's count of deleted ones can be checked against the marks.
    int64_t marked = 0;
    DataSetReader::Next what;
    do {
      const StatusCode status = reader.read_next(true, &what);
      if (status != ST_OK) {
        problem(member,
                session_.failure_sentence(status, "read the observation after number " +
                                                      std::to_string(reader.observation_number())));
        return;
      }
      if (what == DataSetReader::Next::kDeleted) ++marked;
    } while (what != DataSetReader::Next::kEnd);
    const DataSetInfo& info = reader.info();
    if (marked != info.deleted) {
      problem(member, "its header counts " + std::to_string(info.deleted) +
                          " deleted observations, but " + std::to_string(marked) + " of its " +
                          std::to_string(info.observations) + " are marked deleted.");
    }
    const StatusCode closed = reader.close();
    if (closed != ST_OK) problem(member, session_.failure_sentence(closed, "close the data set"));
  }

  EngineSession& session_;
  int problems_ = 0;
  int members_ = 0;
};

}  // namespace

int run_check(const Invocation& invocation) {
  const auto& args = invocation.args.positionals;
  EngineSession session(invocation.session);
  session.open_library(args[0]);
  std::vector<MemberRef> members;
  if (args.size() > 1) {
    const MemberRef member = member_argument(args[1], invocation.args.value("type"));
    if (!session.member_exists(member)) {
      failure("there is no member " + member.shown() + " in " + args[0]);
    }
    members.push_back(member);
  } else {
    members = session.list_members();
  }
  Checker checker(session);
  for (size_t i = 0; i < members.size(); ++i) {
    // Files that differ only in case list as one member twice: one problem.
    const bool repeated =
        i > 0 && members[i].name == members[i - 1].name && members[i].type == members[i - 1].type;
    if (!repeated) checker.check(members[i]);
  }
  if (!invocation.quiet) {
    std::fprintf(stderr, "zuv: checked %d member%s of %s: %s\n", checker.members(),
                 checker.members() == 1 ? "" : "s", args[0].c_str(),
                 checker.problems() == 0 ? "no problems"
                                         : (std::to_string(checker.problems()) +
                                            (checker.problems() == 1 ? " problem" : " problems"))
                                               .c_str());
  }
  return checker.problems() == 0 ? kExitOk : kExitProblems;
}

}  // namespace zuvtool
