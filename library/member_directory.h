// Operations on the members of a library as files in its directory: listing,
// deletion and preparation (rename, which rewrites the member's header, sits
// above the member-file layer in memberfile/member_rename.h).  They keep no
// state of their own; a listing is the host's directory handle, kept by the
// host between calls.
#ifndef ZUVIO602_LIBRARY_MEMBER_DIRECTORY_H
#define ZUVIO602_LIBRARY_MEMBER_DIRECTORY_H

#include <stdint.h>

#include "zuvio602/library_records.h"
#include "zuvio602/member_identification.h"
#include "zuvio602/status.h"

namespace zuv {

// Engine-vector operations.
StatusCode member_list_open(void* unused, ListRequest* request);
StatusCode member_list_next(int32_t handle, NameRecord* name, char* member_type, void* unused);
StatusCode member_list_close(int32_t handle, void* unused);
StatusCode member_delete(void* unused, DeleteRequest* request);
StatusCode library_prepare(void* unused, LibraryRecord* library, int32_t keep);

// Whether a member created (or renamed) under `name` is listed under that
// very name, so that it can be found and opened again: 1 to 8 characters, no
// full stop (the listing ends the name at the first one), and the case the
// listing delivers (the host's upper case).  A blank name passes: the host
// generates the name.
bool listable_member_name(const NameRecord* name);

}  // namespace zuv

#endif
