// The host's guard against writers in other processes: writer locks on the
// files it opens for writing or holds, the refusal of deletes and renames of
// files that another process writes, and no-replace commits (writers.cc).
#ifndef ZUVIO602_HOSTKIT_WRITERS_H
#define ZUVIO602_HOSTKIT_WRITERS_H

#include <string>

#include "hostkit/host_state.h"

namespace zuvhost {

// Takes the writer's lock of a file just opened for writing (known by its
// path identity); false (and the refusal noted) when another process holds
// it.  Throws nothing.  (The host notes a file it creates in `created`
// itself, before it opens it.)
bool claim_for_writing(ZuvHost* host, platform::NativeFile native, const std::string& identity);
// Whether the host may delete the file now; a refusal is noted.
bool may_delete(ZuvHost* host, const std::string& path);
// After the delete of the file of this path identity.
void deleted(ZuvHost* host, const std::string& identity);
// The rename itself, with the guards; true when done.
bool rename_guarded(ZuvHost* host, const std::string& from, const std::string& to);
// Lets go of every file the host holds (zuvhost_hold_file).
void release_held(ZuvHost* host);

}  // namespace zuvhost

#endif
