// The one table of the engine vector: every operation the host can reach,
// in slot order.  Each line is checked by the compiler against the slot's
// prototype (zuvio602/slot_prototypes.h); slots not listed stay null.
#include "entry/slot_table.h"

#include "dataset/dataset.h"
#include "dataset/observations.h"
#include "entry/module.h"
#include "library/libref.h"
#include "library/member_directory.h"
#include "library/member_path.h"
#include "memberfile/member_file.h"
#include "memberfile/member_rename.h"

namespace zuv {

// Nulls the whole vector before filling it, so a slot named by no line below reads as null
// whatever the caller's memory held. The caller must supply room for ENGINE_VECTOR_SLOTS pointers.
// Each put_slot call then stores one operation at the index given by its template argument, so the
// order of the lines has no effect unless two of them name the same slot, when the later one wins.
void fill_engine_vector(void** slots) {
  for (int slot = 0; slot < ENGINE_VECTOR_SLOTS; ++slot) slots[slot] = nullptr;

  put_slot<SLOT_NOOP>(slots, &engine_noop);
  put_slot<SLOT_LIBREF_ASSIGN>(slots, &libref_assign);
  put_slot<SLOT_LIBREF_CLEAR>(slots, &libref_clear);
  put_slot<SLOT_LIBRARY_PREPARE>(slots, &library_prepare);
  put_slot<SLOT_LIBREF_CHECK>(slots, &libref_check);
  put_slot<SLOT_MEMBER_LIST_CLOSE>(slots, &member_list_close);
  put_slot<SLOT_MEMBER_DELETE>(slots, &member_delete);
  put_slot<SLOT_MEMBER_LIST_OPEN>(slots, &member_list_open);
  put_slot<SLOT_MEMBER_LIST_NEXT>(slots, &member_list_next);
  put_slot<SLOT_MEMBER_RENAME>(slots, &member_rename);
  put_slot<SLOT_MEMBER_EXISTS>(slots, &member_exists);

  // From here to observation_rewrite the slots serve open data sets; they reach their state
  // through the open-member record, directly or inside a request.
  put_slot<SLOT_DATASET_CLOSE>(slots, &dataset_close);
  put_slot<SLOT_DATASET_OPEN>(slots, &dataset_open);
  put_slot<SLOT_DESCRIPTORS_RELEASE>(slots, &descriptors_release);
  put_slot<SLOT_DATASET_CHANGE_MODE>(slots, &dataset_change_mode);
  put_slot<SLOT_DESCRIPTORS_WRITE>(slots, &descriptors_write);
  put_slot<SLOT_DESCRIPTOR_UPDATE>(slots, &descriptor_update);
  put_slot<SLOT_DESCRIPTORS_READ>(slots, &descriptors_read);
  // The same operation as SLOT_NOOP, so a host calling this slot reaches a real function instead
  // of a null pointer.
  put_slot<SLOT_NOOP_42>(slots, &engine_noop);
  put_slot<SLOT_OBSERVATIONS_BEGIN>(slots, &observations_begin);
  // Shares its function with SLOT_DESCRIPTORS_RELEASE, so a change to descriptors_release, or to
  // its signature, affects both slots.
  put_slot<SLOT_DESCRIPTORS_RELEASE_44>(slots, &descriptors_release);
  put_slot<SLOT_OBSERVATION_APPEND>(slots, &observation_append);
  // Both append slots lead to one function, which therefore has to satisfy both prototypes.
  put_slot<SLOT_OBSERVATION_APPEND_48>(slots, &observation_append);
  put_slot<SLOT_OBSERVATION_DELETE>(slots, &observation_delete);
  put_slot<SLOT_DATASET_REWRITE_HEADER>(slots, &dataset_rewrite_header);
  put_slot<SLOT_OBSERVATION_READ>(slots, &observation_read);
  put_slot<SLOT_DATASET_INFORMATION>(slots, &dataset_information);
  put_slot<SLOT_OBSERVATION_BUFFER_ALLOCATE>(slots, &observation_buffer_allocate);
  put_slot<SLOT_OBSERVATION_POINT>(slots, &observation_point);
  put_slot<SLOT_OBSERVATION_NOTE>(slots, &observation_note);
  put_slot<SLOT_OBSERVATION_POSITION>(slots, &observation_position);
  put_slot<SLOT_OBSERVATION_REWRITE>(slots, &observation_rewrite);

  // These slots work on a MemberFile, not on the open-member record of the data-set slots above.
  put_slot<SLOT_MEMBER_FILE_CLOSE>(slots, &member_file_close);
  put_slot<SLOT_MEMBER_FILE_FLUSH>(slots, &member_file_flush);
  put_slot<SLOT_MEMBER_FILE_OPEN>(slots, &member_file_open);
  put_slot<SLOT_MEMBER_FILE_READ>(slots, &member_file_read);
  put_slot<SLOT_MEMBER_FILE_REOPEN>(slots, &member_file_reopen);
  put_slot<SLOT_MEMBER_FILE_WRITE>(slots, &member_file_write);
  put_slot<SLOT_MEMBER_FILE_SEEK>(slots, &member_file_seek);
}

}  // namespace zuv
