// Data sets (placeholder).
#include "dataset/observations.h"
#include "entry/module.h"

namespace zuv {
void register_dataset_slots(void** slots) { register_observation_slots(slots); }
}  // namespace zuv
