// C++ convenience for hosts: a slot of the engine vector as its typed
// function, e.g. engine_slot<LibrefAssignFn>(engine, SLOT_LIBREF_ASSIGN).
#ifndef ZUVIO602_HOSTKIT_ENGINE_CALLS_H
#define ZUVIO602_HOSTKIT_ENGINE_CALLS_H

#include "hostkit/zuvhost.h"

template <typename Fn>
inline Fn engine_slot(const ZuvEngine& engine, int slot) {
  return reinterpret_cast<Fn>(engine.vector[slot]);
}

#endif
