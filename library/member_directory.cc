// Member listing, deletion and library preparation.
#include "library/libref.h"

namespace zuv {
void register_library_directory_slots(void** /*slots*/) {}
}  // namespace zuv
