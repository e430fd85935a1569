// Library references: the module-wide list of assigned librefs, each with
// the engine's own copy of its resolved directory path.
#ifndef ZUVIO602_LIBRARY_LIBREF_H
#define ZUVIO602_LIBRARY_LIBREF_H

#include <stdint.h>

#include "entry/status.h"
#include "library/library_records.h"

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

// Fills the slots of listing, deletion, rename and preparation.
void register_library_directory_slots(void** slots);

}  // namespace zuv

#endif
