// The handles of the C API (zuv.h): numbers that name live objects, not
// their addresses, so that a stale or foreign handle is refused instead of
// followed.  A handle is an index into one table of the process and the
// generation of that entry; an entry's generation changes each time it is
// given out, so a closed handle never matches again until the generation
// wraps (2^16 reuses of the entry in 32-bit builds, and entries are reused
// only after all 65536 have been given out once).  Lookups take no lock.
#ifndef ZUVIO602_CLIENT_HANDLES_H
#define ZUVIO602_CLIENT_HANDLES_H

#include <cstdint>

namespace zuvclient {

enum class HandleKind : uint8_t { kNone = 0, kSession, kLibrary, kDataSet };

// Registers the object; 0 when the table is full.
uintptr_t handle_add(HandleKind kind, void* object);
// The object of a live handle of that kind (any kind: kNone), else null.
void* handle_find(uintptr_t handle, HandleKind kind);
// Ends the handle; later lookups of it find nothing.
void handle_remove(uintptr_t handle);

}  // namespace zuvclient

#endif
