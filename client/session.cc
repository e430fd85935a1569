// The engine session: host creation and engine loading, the library
// reference, and the library-level requests (listing, existence, deletion,
// rename, header probe), each turned into a clear sentence when it fails.
#include "client/session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "client/engine_location.h"
#include "client/errors.h"
#include "client/leftovers.h"
#include "client/status_text.h"

namespace zuvclient {

const char kDataType[] = "DATA    ";

namespace {

// The one library reference the tool assigns.
constexpr char kLibref[] = "ZUVLIB";
constexpr int32_t kKeepFile = 0;

std::string trimmed(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

// Closes a listing on every path out of list_members.
class ListingGuard {
 public:
  ListingGuard(const EngineSession& session, int32_t handle) : session_(session), handle_(handle) {}
  ~ListingGuard() { session_.call<SLOT_MEMBER_LIST_CLOSE>(handle_, nullptr); }
  ListingGuard(const ListingGuard&) = delete;
  ListingGuard& operator=(const ListingGuard&) = delete;

 private:
  const EngineSession& session_;
  int32_t handle_;
};

}  // namespace

std::string MemberRef::shown() const {
  if (type == kDataType) return name;
  return name + " (type " + trimmed(type) + ")";
}

std::string default_engine_path() {
  const std::string name = std::string(1, path_separator()) + engine_library_name();
  std::vector<std::string> candidates = {module_directory() + name, program_directory() + name};
#ifdef ZUV_INSTALLED_ENGINE_DIR
  // Installed, the engine lies in the library directory, reached from the
  // program's directory by this relative path (e.g. "../lib").
  candidates.push_back(program_directory() + path_separator() + ZUV_INSTALLED_ENGINE_DIR + name);
#endif
#ifdef ZUV_INSTALLED_ENGINE_PATH
  // And where the installation this was built for puts it.
  candidates.push_back(ZUV_INSTALLED_ENGINE_PATH);
#endif
  for (const std::string& candidate : candidates) {
    std::error_code ignored;
    if (std::filesystem::exists(candidate, ignored)) return candidate;
  }
  return candidates[1];
}

bool is_damage(StatusCode status) {
  static const StatusCode kDamage[] = {
      ST_NOT_MEMBER_FILE,     ST_MEMBER_NAME_MISMATCH, ST_CLOCK_SKEW, ST_HEADER_CHECK_FAILED,
      ST_BAD_VARIABLE_LAYOUT, ST_UNEXPECTED_EOF,       ST_SHORT_READ,
  };
  for (StatusCode damage : kDamage) {
    if (same_status(status, damage)) return true;
  }
  return false;
}

// Reading commands unset the write option even when the environment sets
// it, so that they can never create or change a member.
EngineSession::EngineSession(const SessionOptions& options)
    : client_(zuvhost::HostSetup{.writes = options.writes}), host_(client_.host()) {
  // The host and its settings fail only for want of memory.
  if (host_ == nullptr || zuvhost_set_flag(host_, ZUV_VALIDATION_OPTION_FLAG, 1) != 0) {
    throw std::bad_alloc();
  }
  engine_path_ = options.engine_path;
  if (engine_path_.empty()) {
    const char* from_environment = std::getenv("ZUV_ENGINE");
    engine_path_ = from_environment != nullptr && *from_environment != '\0' ? from_environment
                                                                            : default_engine_path();
  }
  if (!client_.load(engine_path_.c_str())) {
    const std::string why = client_.last_error();
    failure("cannot load the engine library: " + why +
            " (choose the library with --engine PATH or the environment variable ZUV_ENGINE)");
  }
  hook_ = options.hook;
  if (hook_ != nullptr) hook_->started(client_);
}

EngineSession::~EngineSession() {
  if (hook_ != nullptr) hook_->ending(client_);
}

void EngineSession::missing_slot(int number) const {
  failure("the engine library " + engine_path_ + " does not provide slot " +
          std::to_string(number) + " of the engine vector");
}

LibraryRecord EngineSession::library_record() const {
  return zuvhost::library_record(kLibref);
}

MemberIdentification EngineSession::identification(const MemberRef& member) const {
  return zuvhost::member_identification(kLibref, member.name, member.type);
}

void EngineSession::open_library(const std::string& directory) {
  directory_ = directory;
  // A reason left from a failure that was not reported (a file looked for
  // and not there) is no reason for what comes next.
  zuvhost_take_system_error(host_, nullptr);
  slot<SLOT_LIBREF_ASSIGN>();  // an engine without it is refused here
  const StatusCode status = client_.assign(kLibref, directory);
  if (is_failure(status)) fail(status, "open the library directory " + directory);
  if (status == ST_LIBRARY_DIR_ABSENT) {
    throw ClientError(
        ErrorKind::kFailure,
        "the library directory " + directory + " does not exist (or is not a directory)", status);
  }
}

void EngineSession::create_library(const std::string& directory) {
  directory_ = directory;
  slot<SLOT_LIBRARY_PREPARE>();
  const StatusCode status = client_.assign(kLibref, directory);
  if (is_failure(status)) fail(status, "open the library directory " + directory);
  LibraryRecord library = library_record();
  constexpr int32_t kKeepMembers = 1;  // creates a missing directory, empties none
  const StatusCode prepared = call<SLOT_LIBRARY_PREPARE>(nullptr, &library, kKeepMembers);
  if (is_failure(prepared)) fail(prepared, "create the library directory " + directory);
}

std::vector<MemberRef> EngineSession::list_members() {
  LibraryRecord library = library_record();
  int32_t handle = 0;
  ListRequest request = {&library, &handle};
  slot<SLOT_MEMBER_LIST_CLOSE>();  // refused before a listing is opened, not in the guard
  const StatusCode opened = call<SLOT_MEMBER_LIST_OPEN>(nullptr, &request);
  if (is_failure(opened)) fail(opened, "list the library " + directory_);
  ListingGuard guard(*this, handle);
  std::vector<MemberRef> members;
  while (true) {
    NameRecord name = {};
    char type[8];
    const StatusCode status = call<SLOT_MEMBER_LIST_NEXT>(handle, &name, type, nullptr);
    if (same_status(status, ST_EOF)) break;
    if (is_failure(status)) fail(status, "list the library " + directory_);
    const size_t length = std::clamp<int>(name.length, 0, MEMBER_NAME_FIELD);
    members.push_back({std::string(name.name, length), std::string(type, sizeof type)});
  }
  std::sort(members.begin(), members.end(), [](const MemberRef& a, const MemberRef& b) {
    return a.name != b.name ? a.name < b.name : a.type < b.type;
  });
  return members;
}

bool EngineSession::member_exists(const MemberRef& member) {
  MemberIdentification id = identification(member);
  const StatusCode status = call<SLOT_MEMBER_EXISTS>(nullptr, &id);
  if (status == ST_OK) return true;
  if (status == ST_MEMBER_ABSENT) return false;
  fail(status, "look for member " + member.shown() + " in " + directory_);
}

void EngineSession::delete_member(const MemberRef& member) {
  MemberIdentification id = identification(member);
  DeleteRequest request = {&id};
  const StatusCode status = call<SLOT_MEMBER_DELETE>(nullptr, &request);
  if (is_failure(status)) fail(status, "delete member " + member.shown() + " in " + directory_);
}

void EngineSession::rename_member(const MemberRef& from, const MemberRef& to) {
  MemberIdentification current = identification(from);
  MemberIdentification renamed = identification(to);
  RenameRequest request = {&current, &renamed};
  const StatusCode status = call<SLOT_MEMBER_RENAME>(instance(), &request);
  if (is_failure(status)) {
    fail(status, "rename member " + from.shown() + " to " + to.name + " in " + directory_);
  }
}

void EngineSession::hold_for_replacing(const MemberRef& member) {
  if (!member_exists(member)) {
    refuse_replacing();
    return;
  }
  // The existence test has just had the host build the member's path.  A
  // file that cannot be held (no permission to write it) is replaced
  // unguarded, as a rename may replace it all the same.
  if (zuvhost_hold_file(host_, zuvhost_built_path(host_)) == -1) {
    fail(ST_MEMBER_IN_USE, "replace data set " + member.shown() + " in " + directory_);
  }
}

void EngineSession::end_replacing() {
  zuvhost_release_held(host_);
  zuvhost_set_no_replace(host_, 0);
}

StatusCode EngineSession::probe_member(const MemberRef& member) {
  MemberRequest request = {identification(member), OPEN_INPUT};
  MemberFile* file = nullptr;
  const StatusCode opened = call<SLOT_MEMBER_FILE_OPEN>(instance(), &file, &request);
  if (is_failure(opened) || file == nullptr) return opened;
  return call<SLOT_MEMBER_FILE_CLOSE>(file, kKeepFile);
}

std::vector<HostMessage> EngineSession::new_messages() {
  std::vector<HostMessage> messages;
  const int32_t count = zuvhost_message_count(host_);
  for (int32_t i = 0; i < count; ++i) {
    HostMessage message;
    message.text = zuvhost_message_text(host_, i);
    const int32_t inserts = zuvhost_message_insert_count(host_, i);
    for (int32_t k = 0; k < inserts; ++k) {
      const char* bytes = nullptr;
      const int32_t length = zuvhost_message_insert(host_, i, k, &bytes);
      message.inserts.emplace_back(bytes != nullptr && length > 0 ? std::string(bytes, length)
                                                                  : std::string());
    }
    messages.push_back(std::move(message));
  }
  zuvhost_clear_messages(host_);
  return messages;
}

std::string EngineSession::host_refusal() const {
  return zuvhost_path_refusal(host_);
}

// The host's messages name members by the tool's own library reference,
// which the user never gave: "ZUVLIB.CITIES" is shown as CITIES, "library
// ZUVLIB" as the directory.
std::string in_user_words(std::string text, const std::string& directory) {
  const std::string libref = trimmed(kLibref);
  const auto replace_all = [&](const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace_all("library " + libref, "library " + directory);
  replace_all(libref + ".", "");
  return text;
}

std::string EngineSession::failure_sentence(StatusCode status, const std::string& doing) {
  return failure_sentence(status, doing, new_messages());
}

std::string EngineSession::failure_sentence(StatusCode status, const std::string& doing,
                                            const std::vector<HostMessage>& messages) {
  reason_ = take_system_reason();
  const std::string reason = zuvhost_system_error_reason(reason_.code);
  switch (zuvhost_take_refusal(host_)) {
    case ZUV_REFUSED_IN_USE:
      // The engine saw only a file that would not open or move; the host
      // knows that another process is writing it.
      return "cannot " + doing + ": the member is in use by another process (" +
             status_tag(ST_MEMBER_IN_USE) + "); try again when it is done.";
    case ZUV_REFUSED_EXISTS:
      return "cannot " + doing +
             ": it already exists; another process created it while this one was writing, and "
             "it is left as that process wrote it (import again with --replace to replace it).";
    case ZUV_REFUSED_NONE:
      break;
  }
  // The system's reason says more than the status, which can only guess at
  // it (a member that "does not exist or cannot be opened").
  const std::string why =
      reason.empty() ? describe_status(status) : reason + " (" + status_tag(status) + ")";
  std::string sentence = "cannot " + doing + ": " + why + ".";
  if (reason_.code != 0) sentence += " The system said: " + reason_.text + ".";
  std::string refusal = host_refusal();
  if (!refusal.empty()) {
    refusal[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(refusal[0])));
    sentence += " " + refusal + ".";
  }
  for (const HostMessage& message : messages) {
    sentence += " " + in_user_words(message_advice(status, message), directory_);
  }
  return sentence;
}

void EngineSession::fail(StatusCode status, const std::string& doing) {
  const std::string sentence = failure_sentence(status, doing);
  throw ClientError(is_damage(status) ? ErrorKind::kDamaged : ErrorKind::kFailure, sentence, status,
                    reason_);
}

SystemReason EngineSession::take_system_reason() {
  const char* text = nullptr;
  const int32_t code = zuvhost_take_system_error(host_, &text);
  if (code == 0) return {};
#ifdef _WIN32
  return {code, std::string(text) + " (Windows error " + std::to_string(code) + ")"};
#else
  return {code, std::string(text) + " (errno " + std::to_string(code) + ")"};
#endif
}

}  // namespace zuvclient
