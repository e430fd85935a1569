// zuv rm and zuv mv: delete or rename a member through the engine.  Both
// need the engine's write option, which only these commands and import set.
// Neither ever replaces another member: mv refuses a name that is taken.
#include <cstdio>

#include "client/errors.h"
#include "client/naming.h"
#include "tools/zuv/commands.h"

namespace zuvtool {

namespace {

void require_member(EngineSession& session, const MemberRef& member) {
  if (!session.member_exists(member)) {
    failure("there is no member " + member.shown() + " in " + session.directory());
  }
}

}  // namespace

int run_rm(const Invocation& invocation) {
  const auto& args = invocation.args.positionals;
  const MemberRef member = member_argument(args[1], invocation.args.value("type"));
  EngineSession session(invocation.session);
  session.open_library(args[0]);
  require_member(session, member);
  session.delete_member(member);
  if (!invocation.quiet) std::printf("deleted %s\n", member.shown().c_str());
  return kExitOk;
}

int run_mv(const Invocation& invocation) {
  const auto& args = invocation.args.positionals;
  const std::string type = invocation.args.value("type");
  const MemberRef from = member_argument(args[1], type);
  const MemberRef to = member_argument(args[2], type);
  if (from.name == to.name) bad_request("the old and the new name are the same");
  EngineSession session(invocation.session);
  session.open_library(args[0]);
  require_member(session, from);
  if (session.member_exists(to)) {
    failure("member " + to.shown() + " already exists in " + args[0] +
            "; remove it first with zuv rm if it should be replaced");
  }
  session.rename_member(from, to);
  if (!invocation.quiet) std::printf("renamed %s to %s\n", from.shown().c_str(), to.name.c_str());
  return kExitOk;
}

}  // namespace zuvtool
