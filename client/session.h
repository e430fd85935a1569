// An engine session: our host kit with the engine library loaded at run time
// and one library assigned, and the requests of the tool as calls of the
// engine vector.  The tool reaches member files only through this class.
#ifndef ZUVIO602_CLIENT_SESSION_H
#define ZUVIO602_CLIENT_SESSION_H

#include <string>
#include <utility>
#include <vector>

#include "client/engine_client.h"
#include "client/errors.h"

namespace zuvclient {

// A member as the tool names it: upper-case name of 1 to 8 characters and the
// 8-character blank-padded member type.
struct MemberRef {
  std::string name;
  std::string type;
  std::string shown() const;  // "NAME" for a data set, "NAME (type CATALOG)" otherwise
};

extern const char kDataType[];  // "DATA    "

struct HostMessage {
  std::string text;
  std::vector<std::string> inserts;
};

// Sees the host of each session, from the moment the engine is loaded to
// the end of the session (a fuzz target puts its strict host there).
class SessionHook {
 public:
  virtual void started(zuvhost::EngineClient& client) = 0;
  // Before the librefs are cleared and the host goes.
  virtual void ending(zuvhost::EngineClient& client) = 0;

 protected:
  ~SessionHook() = default;
};

struct SessionOptions {
  std::string engine_path;  // empty: ZUV_ENGINE, else default_engine_path()
  bool writes = false;      // sets the engine's write option; otherwise it is unset
  SessionHook* hook = nullptr;
};

class EngineSession {
 public:
  explicit EngineSession(const SessionOptions& options);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  const ZuvEngine& engine() const { return client_.engine(); }
  const std::string& engine_path() const { return engine_path_; }
  EngineInstance* instance() const { return zuvhost_instance(host_); }

  // Assigns the library; a directory that does not exist is an error.
  void open_library(const std::string& directory);
  // The same, creating the directory when it does not exist.
  void create_library(const std::string& directory);
  const std::string& directory() const { return directory_; }

  std::vector<MemberRef> list_members();  // sorted by name, then type
  bool member_exists(const MemberRef& member);
  void delete_member(const MemberRef& member);
  void rename_member(const MemberRef& from, const MemberRef& to);
  // Opens the member file for input with header validation and closes it.
  StatusCode probe_member(const MemberRef& member);

  MemberIdentification identification(const MemberRef& member) const;

  // The slot as its typed function, and a call of it; a missing slot is a
  // failure.
  template <int Slot>
  zuvio602::slot_prototype<Slot> slot() const {
    if (engine().vector[Slot] == nullptr) missing_slot(Slot);
    return client_.slot<Slot>();
  }
  template <int Slot, typename... Args>
  StatusCode call(Args&&... args) const {
    slot<Slot>();
    return client_.call<Slot>(std::forward<Args>(args)...);
  }

  // From now on a new member is put in place only where none is: an import
  // that finds the member there when it commits fails instead of replacing
  // what another process created meanwhile.
  void refuse_replacing() { zuvhost_set_no_replace(host_, 1); }
  // For a write that replaces the member: from now on its file is held
  // against writers in other processes, whose deletes, renames, replacements
  // and updates of it are refused as "in use" until the session ends; a
  // member that is not there yet is put in place only where none is then
  // (refuse_replacing).  Fails when another process is writing the member.
  void hold_for_replacing(const MemberRef& member);
  // Ends what hold_for_replacing began: the held file is let go, and new
  // members replace earlier ones again.
  void end_replacing();

  // Messages the host rendered for the engine since the last call.
  std::vector<HostMessage> new_messages();

  // Why the host refused the file name of the member asked for just now (a
  // device name of Windows, or two files that differ only in case), as a
  // clause in lower case without a full stop; empty when it did not.
  std::string host_refusal() const;

  // "cannot DOING: MEANING (NAME, 0x...)." followed by the host's refusal of
  // the name and its messages; the system's reason in place of the meaning
  // where the host has one (a full device, the file-size limit, a
  // permission), and the system's own words with the operation, the path
  // and the error number ("The system said: create /lib/x.zsd: Permission
  // denied (errno 13)."); when the host refused a file for the sake of
  // another process, that reason instead.
  std::string failure_sentence(StatusCode status, const std::string& doing);
  // The same with the messages already taken from new_messages().
  std::string failure_sentence(StatusCode status, const std::string& doing,
                               const std::vector<HostMessage>& messages);
  // Throws that sentence: exit status 1 when the status says the member is
  // damaged, 3 otherwise.
  [[noreturn]] void fail(StatusCode status, const std::string& doing);
  // The system's reason for the host's last failed file operation, and
  // clears it (failure_sentence takes it and gives it).
  SystemReason take_system_reason();
  // The reason that the last failure_sentence gave (code 0 for none).
  const SystemReason& last_failure_reason() const { return reason_; }

 private:
  [[noreturn]] void missing_slot(int number) const;
  LibraryRecord library_record() const;

  // The host, the engine and the libref; the client clears the libref,
  // unloads the engine and destroys the host when the session goes.
  zuvhost::EngineClient client_;
  ZuvHost* host_ = nullptr;  // the client's
  SessionHook* hook_ = nullptr;
  std::string engine_path_;
  std::string directory_;
  SystemReason reason_;  // the one the last failure_sentence took
};

// A host message with the tool's library reference put in the user's words.
std::string in_user_words(std::string text, const std::string& directory);

// Whether a status means that a member's file is damaged (as opposed to a
// failure of the host, the engine or the request).
bool is_damage(StatusCode status);

// Where the engine library is looked for when no path is given: beside the
// file that holds this code (the program, or libzuv), beside the program,
// else where an installation puts it: reached from the program's directory
// (ZUV_INSTALLED_ENGINE_DIR), then in the install prefix the build was made
// for (ZUV_INSTALLED_ENGINE_PATH).
std::string default_engine_path();

}  // namespace zuvclient

#endif
