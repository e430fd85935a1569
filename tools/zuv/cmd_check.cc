// zuv check: checks every member (or one) of a library (client/library_check.h)
// and prints one line per finding on standard output: the problems, and with
// --clean the leftover temporary files it deleted.  Exit status 1 when there
// is any problem.
#include <cstdio>

#include "client/errors.h"
#include "client/library_check.h"
#include "client/naming.h"
#include "tools/zuv/commands.h"

namespace zuvtool {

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
  const CheckReport report = check_members(session, members, invocation.args.has("clean"));
  for (const CheckFinding& finding : report.findings) {
    std::printf("%s: %s\n", finding.member.shown().c_str(), finding.sentence.c_str());
  }
  const int problems = report.problems();
  if (!invocation.quiet) {
    std::fprintf(
        stderr, "zuv: checked %d member%s of %s: %s\n", report.members,
        report.members == 1 ? "" : "s", args[0].c_str(),
        problems == 0
            ? "no problems"
            : (std::to_string(problems) + (problems == 1 ? " problem" : " problems")).c_str());
  }
  return problems == 0 ? kExitOk : kExitProblems;
}

}  // namespace zuvtool
