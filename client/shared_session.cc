// The process-wide engine session and its lock.
#include "client/shared_session.h"

#include <filesystem>
#include <system_error>

#include "client/errors.h"

namespace zuvclient {

namespace {

std::mutex engine_mutex;
std::string engine_path;
// Made on first use.  Once the language packages have used it, it is kept
// until the process ends: their open readers refer to it, and unloading the
// engine under them is never safe.
EngineSession* shared_session = nullptr;
bool kept = false;
int shares = 0;  // of the C API's sessions

EngineSession* make_session(const std::string& path) {
  SessionOptions options;
  options.engine_path = path;
  options.writes = true;
  return new EngineSession(options);
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code failed;
  return a == b || std::filesystem::equivalent(a, b, failed);
}

}  // namespace

void set_engine_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(engine_mutex);
  engine_path = path;
}

EngineAccess::EngineAccess() : lock_(engine_mutex) {
  if (shared_session == nullptr) shared_session = make_session(engine_path);
  kept = true;
  session_ = shared_session;
}

EngineAccess::EngineAccess(Shares) : lock_(engine_mutex), session_(shared_session) {}

EngineSession& EngineAccess::library(const std::string& directory) {
  session_->open_library(directory);
  return *session_;
}

bool EngineAccess::add_share(const std::string& path) {
  if (shared_session == nullptr) {
    shared_session = make_session(path);
  } else if (!path.empty() && !same_file(path, shared_session->engine_path())) {
    return false;
  }
  ++shares;
  session_ = shared_session;
  return true;
}

void EngineAccess::drop_share() {
  if (--shares > 0 || kept) return;
  delete shared_session;
  shared_session = nullptr;
  session_ = nullptr;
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
