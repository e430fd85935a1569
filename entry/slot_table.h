// The engine vector's contents: which operation stands in which slot.  The
// whole table is one function in slot_table.cc; registration calls it.
#ifndef ZUVIO602_ENTRY_SLOT_TABLE_H
#define ZUVIO602_ENTRY_SLOT_TABLE_H

#include "zuvio602/slot_prototypes.h"

namespace zuv {

// Sets all ENGINE_VECTOR_SLOTS slots: the filled ones to their operations,
// every other one to null.
void fill_engine_vector(void** slots);

// Puts one operation into its slot.  The parameter has the slot's prototype,
// so an operation whose arguments differ from it does not compile.
template <int Slot>
inline void put_slot(void** slots, zuvio602::slot_prototype<Slot> operation) {
  slots[Slot] = reinterpret_cast<void*>(operation);
}

}  // namespace zuv

#endif
