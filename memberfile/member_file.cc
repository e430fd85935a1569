// Member files.
#include "entry/module.h"

namespace zuv {
void register_memberfile_slots(void** /*slots*/) {}
}  // namespace zuv
