// The process-wide engine session and its lock.
#include "client/shared_session.h"

#include "client/errors.h"

namespace zuvclient {

namespace {

std::mutex engine_mutex;
std::string engine_path;
// Made on first use and kept until the process ends: open readers refer to
// it, and unloading the engine under them is never safe.
EngineSession* shared_session = nullptr;

}  // namespace

void set_engine_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(engine_mutex);
  engine_path = path;
}

EngineAccess::EngineAccess() : lock_(engine_mutex) {
  if (shared_session == nullptr) {
    SessionOptions options;
    options.engine_path = engine_path;
    options.writes = true;
    shared_session = new EngineSession(options);
  }
  session_ = shared_session;
}

EngineSession& EngineAccess::library(const std::string& directory) {
  session_->open_library(directory);
  return *session_;
}

void require_not_in_use(EngineSession& session, const MemberRef& member) {
  MemberRequest request = {session.identification(member), OPEN_INPUT | OPEN_EXCLUSIVE};
  MemberFile* file = nullptr;
  const StatusCode opened =
      session.call<SLOT_MEMBER_FILE_OPEN>(session.instance(), &file, &request);
  // The engine checks for conflicting opens before it reads the header, so
  // any other failure (a damaged member, say) means that nobody holds it:
  // that member may still be replaced or removed.
  if (same_status(opened, ST_MEMBER_IN_USE)) {
    session.fail(opened, "use data set " + member.name + " of " + session.directory());
  }
  if (is_failure(opened) || file == nullptr) return;
  const StatusCode closed = session.call<SLOT_MEMBER_FILE_CLOSE>(file, 0);
  if (is_failure(closed)) session.fail(closed, "close data set " + member.name);
}

void require_data_set(EngineSession& session, const MemberRef& member) {
  if (!session.member_exists(member)) {
    throw ClientError(ErrorKind::kFailure,
                      "there is no data set " + member.name + " in " + session.directory(),
                      ST_MEMBER_NOT_FOUND);
  }
}

WritingPermit::WritingPermit(EngineSession& session, const MemberRef& member, bool replace,
                             const std::string& how_to_replace)
    : session_(session) {
  if (session.member_exists(member)) {
    if (!replace) {
      throw Refusal("MEMBER_EXISTS", "data set " + member.name + " already exists in " +
                                         session.directory() + "; " + how_to_replace);
    }
    require_not_in_use(session, member);
  }
  session.hold_for_replacing(member);
}

void remove_data_set(EngineSession& session, const MemberRef& member) {
  require_data_set(session, member);
  require_not_in_use(session, member);
  session.delete_member(member);
}

void rename_data_set(EngineSession& session, const MemberRef& from, const MemberRef& to) {
  require_data_set(session, from);
  if (session.member_exists(to)) {
    throw Refusal("MEMBER_EXISTS",
                  "data set " + to.name + " already exists in " + session.directory());
  }
  require_not_in_use(session, from);
  session.rename_member(from, to);
}

}  // namespace zuvclient
