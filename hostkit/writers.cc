// Writers in other processes.  Every file opened for writing holds the
// writer's lock until it is closed, so that a second writer of the same file
// is refused instead of silently sharing it; a file that another process
// holds this way is neither deleted nor renamed (either side), since its
// writer would go on writing to a file that no longer has its name.  With
// no-replace commits on, a rename never replaces its target: it either puts
// the file in place or is refused because something is there.  A refusal is
// remembered for the caller (zuvhost_take_refusal), and a refused rename of
// a file this host created deletes that file, which has nowhere to go.  A
// file the host holds (a member it is about to replace) carries the writer's
// lock without being written, so that other processes leave it alone until
// the host has put its new version in place.
#include "hostkit/writers.h"

namespace zuvhost {
namespace {

bool holds(ZuvHost* host, const std::string& identity) {
  return host->held.count(identity) != 0;
}

// Another process holds the file: the handles and holds of this host do not
// count, since on some systems a lock query cannot tell them from others.
bool held_elsewhere(ZuvHost* host, const std::string& path) {
  const std::string identity = path_identity(path);
  return !path_is_open(host, identity) && !holds(host, identity) &&
         platform::locked_for_writing(path);
}

void refuse(ZuvHost* host, ZuvRefusal why) {
  host->refusal = why;
}

}  // namespace

bool claim_for_writing(ZuvHost* host, platform::NativeFile native, const std::string& identity) {
  if (holds(host, identity)) return true;  // the hold's lock stands for this one
  // A lock the file system cannot give (some network file systems) leaves
  // the file unguarded rather than unusable.
  if (platform::lock_for_writing(native) == platform::LockResult::kHeldElsewhere) {
    refuse(host, ZUV_REFUSED_IN_USE);
    return false;
  }
  return true;
}

bool may_delete(ZuvHost* host, const std::string& path) {
  if (host->no_replace && path_identity(path) == host->refused_target) return false;
  if (held_elsewhere(host, path)) {
    refuse(host, ZUV_REFUSED_IN_USE);
    return false;
  }
  return true;
}

void deleted(ZuvHost* host, const std::string& identity) {
  host->created.erase(identity);
}

// What may throw comes before the rename: once it is done, nothing does.
bool rename_guarded(ZuvHost* host, const std::string& from, const std::string& to) {
  ZuvRefusal refused = ZUV_REFUSED_NONE;
  bool done = false;
  const std::string source = path_identity(from);
  std::string target = path_identity(to);
  if (held_elsewhere(host, from) || held_elsewhere(host, to)) {
    refused = ZUV_REFUSED_IN_USE;
  } else if (!host->no_replace) {
    done = note_if_failed(host, platform::rename_file(from, to), {"rename ", from, " to ", to});
  } else {
    const platform::RenameResult result = platform::rename_no_replace(from, to);
    done = note_if_failed(host, result != platform::RenameResult::kFailed,
                          {"rename ", from, " to ", to}) &&
           result == platform::RenameResult::kDone;
    if (result == platform::RenameResult::kTargetExists) {
      refused = ZUV_REFUSED_EXISTS;
      host->refused_target.swap(target);
    }
  }
  const bool ours = host->created.count(source) != 0;
  if (done || (refused != ZUV_REFUSED_NONE && ours)) host->created.erase(source);
  if (refused != ZUV_REFUSED_NONE) {
    refuse(host, refused);
    if (ours) platform::delete_file(from);
  }
  return done;
}

void release_held(ZuvHost* host) {
  for (const auto& [identity, native] : host->held) platform::close_file(native);
  host->held.clear();
}

}  // namespace zuvhost

// Its place among the held files is made before the file opens, so that
// nothing throws once the file is locked.
int zuvhost_hold_file(ZuvHost* host, const char* path) {
  using namespace zuvhost;
  if (path == nullptr || *path == 0) return 1;
  return answer_or(-2, [&] {
    const std::string text = path;
    if (!platform::is_regular_file(text)) return 1;
    const auto [held, fresh] = host->held.try_emplace(path_identity(text), platform::kNoFile);
    if (!fresh) return 0;
    platform::NativeFile native = platform::kNoFile;
    platform::LockResult locked = platform::LockResult::kFailed;
    if (platform::open_file(text, platform::OpenKind::kHold, &native)) {
      locked = platform::lock_for_writing(native);
      if (locked != platform::LockResult::kLocked) platform::close_file(native);
    }
    if (locked == platform::LockResult::kLocked) {
      held->second = native;
      return 0;
    }
    host->held.erase(held);
    if (locked == platform::LockResult::kHeldElsewhere) {
      refuse(host, ZUV_REFUSED_IN_USE);
      return -1;
    }
    return -2;
  });
}

void zuvhost_release_held(ZuvHost* host) {
  zuvhost::release_held(host);
}
