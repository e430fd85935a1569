// Module entry and registration.  Registration fills the engine vector from
// the slot table (entry/slot_table.cc).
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

}  // namespace zuv

#endif
