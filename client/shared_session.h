// The one engine of a process that runs the client layer: the Python and R
// packages and the C API of zuv.h all reach it here.  The host kit serves
// one engine at a time and the engine is not reentrant, so a process keeps
// a single session (host kit, engine library, EngineInstance) and lets one
// thread at a time use it.  Data sets that stay open between calls (a
// chunked read, a zuv.h reader) belong to that same EngineInstance, so the
// engine itself refuses an exclusive open next to them.
#ifndef ZUVIO602_CLIENT_SHARED_SESSION_H
#define ZUVIO602_CLIENT_SHARED_SESSION_H

#include <mutex>
#include <string>

#include "client/session.h"

namespace zuvclient {

// Where the language packages load the engine library from when they make
// the session.
void set_engine_path(const std::string& path);

// Holds the engine for the life of the object.  Never take it while holding
// a language's own lock (Python's GIL): release that first, so that a
// thread waiting here cannot block one that needs it.
class EngineAccess {
 public:
  // For the language packages: the session is made on first use (with the
  // engine of set_engine_path) and kept from then on for the life of the
  // process, since their readers stay open between calls.
  EngineAccess();

  // For the C API, whose sessions share the process's session: the lock
  // alone; session() is there while a share is held.
  struct Shares {};
  explicit EngineAccess(Shares);

  EngineAccess(const EngineAccess&) = delete;
  EngineAccess& operator=(const EngineAccess&) = delete;

  EngineSession& session() { return *session_; }
  // Assigns the library directory (again: the assignment is cheap, and the
  // directory may have gone since the last call).  A missing directory
  // throws ClientError with ST_LIBRARY_DIR_ABSENT.
  EngineSession& library(const std::string& directory);

  // A share of the session: the first one makes the session with the engine
  // at engine_path (the rule of SessionOptions: "" is ZUV_ENGINE, else the
  // default); a later one with "" joins whatever engine runs.  False, and no
  // share, when the process runs another engine library than engine_path
  // names.  The session ends with the last share, unless the language
  // packages have used it.
  bool add_share(const std::string& engine_path);
  // REQUIRES: a share held.
  void drop_share();

 private:
  std::unique_lock<std::mutex> lock_;
  EngineSession* session_;
};

// Opens the member for input in exclusive mode and closes it again: the
// engine answers ST_MEMBER_IN_USE while any data set of the process has it
// open, which throws ClientError with that status.
void require_not_in_use(EngineSession& session, const MemberRef& member);

// The requests of a language package about whole data sets, with the
// checks that leave the library as it was when they refuse.
// A data set that is not there throws ClientError with ST_MEMBER_NOT_FOUND.
void require_data_set(EngineSession& session, const MemberRef& member);
// Taken before a new data set is written, and kept until it is in place: a
// data set of that name is refused (MEMBER_EXISTS, the sentence ending with
// how_to_replace) unless replace, and refused while it is open here or
// another process writes it (ST_MEMBER_IN_USE).  While the permit lives,
// the member is held against writers in other processes, and a member that
// was not there is put in place only where none is then
// (EngineSession::hold_for_replacing); the session outlives the write, so
// the permit lets go of the member when it goes.
class WritingPermit {
 public:
  WritingPermit(EngineSession& session, const MemberRef& member, bool replace,
                const std::string& how_to_replace);
  ~WritingPermit() { session_.end_replacing(); }
  WritingPermit(const WritingPermit&) = delete;
  WritingPermit& operator=(const WritingPermit&) = delete;

 private:
  EngineSession& session_;
};
void remove_data_set(EngineSession& session, const MemberRef& member);
// Refuses a new name that is taken (MEMBER_EXISTS).
void rename_data_set(EngineSession& session, const MemberRef& from, const MemberRef& to);

}  // namespace zuvclient

#endif
