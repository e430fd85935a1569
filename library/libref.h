// Library references: the module-wide list of assigned librefs, each with
// the engine's own copy of its resolved directory path.  The list runs from
// the most recently added node to the oldest and holds at most one node per
// libref; nodes and their paths come from file_allocator.
#ifndef ZUVIO602_LIBRARY_LIBREF_H
#define ZUVIO602_LIBRARY_LIBREF_H

#include <stdint.h>

#include "zuvio602/library_records.h"
#include "zuvio602/status.h"

namespace zuv {

struct LibrefNode {
  LibrefNode* next;
  char* path;  // path_length bytes, never relied on to be terminated
  int32_t path_length;
  char libref[8];
};

// Empties the list (registration).  Nodes from an earlier registration are
// forgotten, not released: they belong to that host's allocator.
void libref_list_reset();

// The node of an 8-byte libref (compared byte for byte), or null.
LibrefNode* libref_find(const char* libref8);

// Engine-vector operations.
StatusCode libref_assign(void* unused1, LibraryRecord* library, void* unused3,
                         const char** path_inout, int32_t* length_inout, void* unused6,
                         uint32_t* flags_inout);
StatusCode libref_clear(void* unused, LibraryRecord* library);
StatusCode libref_check(void* unused, LibraryRecord* library);

}  // namespace zuv

#endif
