// Observation reading and positioning (placeholder).
#include "dataset/observations.h"

namespace zuv {
void register_observation_slots(void** /*slots*/) {}
}  // namespace zuv
