// Module entry and registration.  Each subsystem puts its operations into
// the engine vector through its own register function, called at registration.
#ifndef ZUVIO602_ENTRY_MODULE_H
#define ZUVIO602_ENTRY_MODULE_H

#include <stdint.h>

#include "zuvio602/zuvio602.h"

namespace zuv {

int32_t engine_register(void* unused, RegistrationRecord* record);
StatusCode engine_noop();

// Static blocks, for tests and hosts that link the engine directly.
const ImageInformation* image_information();
const uint8_t* engine_characteristics();

// Each puts its subsystem's operations into their slots.
void register_library_slots(void** slots);
void register_memberfile_slots(void** slots);
void register_dataset_slots(void** slots);

template <typename Fn>
inline void put_slot(void** slots, int slot, Fn operation) {
  slots[slot] = reinterpret_cast<void*>(operation);
}

}  // namespace zuv

#endif
