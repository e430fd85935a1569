// zuv check: validates every member (or one) of a library through the engine:
// the member-file header with full validation (identifier, member name,
// sealed check value, clock skew), and for a data set its variables, all
// its observations and the header's count of deleted ones.  One line per
// problem on standard output; exit status 1 when there is any.  The host
// refuses the file name of a member that two files hold (names that differ
// only in case, from a copy off a case-insensitive file system) or that
// Windows takes for a device; check reports it as the host says it.
// Temporary files left behind by interrupted writes are reported as such
// (leftovers.h); with --clean, those that are safe to lose are deleted: the
// ones whose header names a member that is intact, and the ones cut before
// their header was complete.
#include <cstdio>
#include <map>

#include "client/dataset.h"
#include "client/errors.h"
#include "client/leftovers.h"
#include "client/naming.h"
#include "client/status_text.h"
#include "tools/zuv/cells.h"
#include "tools/zuv/commands.h"

namespace zuvtool {

namespace {

class Checker {
 public:
  explicit Checker(EngineSession& session) : session_(session) {}

  // Checks the member; a leftover temporary file is only noted, for
  // settle_leftovers().
  void check(const MemberRef& member) {
    ++members_;
    const int before = problems_;
    const StatusCode status = session_.probe_member(member);
    if (status != ST_OK) {
      const std::vector<HostMessage> messages = session_.new_messages();
      const std::string refusal = session_.host_refusal();
      if (!refusal.empty()) {
        problem(member, refusal + ".");
        intact_[key(member)] = false;
        return;
      }
      const HeaderProblem header = classify_header_problem(member, status, messages);
      if (header.is_leftover()) {
        leftovers_.push_back({member, header});
        intact_[key(member)] = false;
        return;
      }
      problem(member, header.sentence);
    } else {
      session_.new_messages();
      if (member.type == kDataType) check_data_set(member);
    }
    intact_[key(member)] = problems_ == before;
  }

  // Reports the leftovers, or with `clean` deletes those whose loss loses
  // nothing: a file cut before its header, or one whose member is intact
  // (checked here if it was not among the members checked).
  void settle_leftovers(bool clean) {
    // By index, on copies: checking a member here may note another leftover.
    for (size_t i = 0; i < leftovers_.size(); ++i) {
      const MemberRef file = leftovers_[i].first;
      const HeaderProblem header = leftovers_[i].second;
      if (!clean) {
        problem(file, header.sentence);
        continue;
      }
      const MemberRef named{header.names, file.type};
      if (header.kind == HeaderProblem::Kind::kLeftover && !is_intact(named)) {
        problem(file, header.sentence + " Kept: member " + named.name +
                          " is not intact, and this file may hold the only copy of its data.");
        continue;
      }
      try {
        session_.delete_member(file);
      } catch (const ToolError& error) {
        problem(file, std::string("a leftover temporary file that could not be deleted: ") +
                          error.what());
        continue;
      }
      std::printf("%s: deleted, a temporary file left behind by an interrupted write%s\n",
                  file.shown().c_str(),
                  header.names.empty() ? "" : (" of member " + header.names).c_str());
    }
  }

  int problems() const { return problems_; }
  int members() const { return members_; }

 private:
  void problem(const MemberRef& member, const std::string& sentence) {
    ++problems_;
    std::printf("%s: %s\n", member.shown().c_str(), sentence.c_str());
  }

  static std::string key(const MemberRef& member) { return member.name + "." + member.type; }

  bool is_intact(const MemberRef& member) {
    const auto found = intact_.find(key(member));
    if (found != intact_.end()) return found->second;
    if (!session_.member_exists(member)) return false;
    check(member);
    return intact_[key(member)];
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
    // The header's count of deleted observations, checked against the marks
    // of all the observations it counts.
    int64_t marked = 0;
    const StatusCode status = reader.count_deleted(&marked);
    if (status != ST_OK) {
      problem(member,
              session_.failure_sentence(status, "read the observation after number " +
                                                    std::to_string(reader.observation_number())));
      return;
    }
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
  std::map<std::string, bool> intact_;  // by key(): checked without a problem
  std::vector<std::pair<MemberRef, HeaderProblem>> leftovers_;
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
  checker.settle_leftovers(invocation.args.has("clean"));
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
