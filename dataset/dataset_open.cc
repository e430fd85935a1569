// Data sets.
#include "entry/module.h"

namespace zuv {
void register_dataset_slots(void** /*slots*/) {}
}  // namespace zuv
