// Observation access of an open data set: buffer allocation, reading and
// positioning, append, rewrite, delete, note and point.
#ifndef ZUVIO602_DATASET_OBSERVATIONS_H
#define ZUVIO602_DATASET_OBSERVATIONS_H

namespace zuv {

// Fills slots 43, 47, 48, 49, 51, 53, 54, 55, 57 and 60.
void register_observation_slots(void** slots);

}  // namespace zuv

#endif
