// Library references.
#include "library/libref.h"

#include "entry/module.h"

namespace zuv {
namespace {
LibrefNode* g_librefs = nullptr;
}  // namespace

void libref_list_reset() { g_librefs = nullptr; }

void register_library_slots(void** slots) { register_library_directory_slots(slots); }

}  // namespace zuv
