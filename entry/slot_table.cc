// The one table of the engine vector: every operation the host can reach,
// in slot order.  Each line is checked by the compiler against the slot's
// prototype (zuvio602/slot_prototypes.h); slots not listed stay null.
#include "entry/slot_table.h"

#include <tuple>

#include "dataset/dataset.h"
#include "dataset/observations.h"
#include "entry/module.h"
#include "library/libref.h"
#include "library/member_directory.h"
#include "library/member_path.h"
#include "memberfile/member_file.h"
#include "memberfile/member_rename.h"

namespace zuv {

namespace {

// ---- records the host must pass ------------------------------------------------
// A slot whose record or request is NULL answers ST_NULL_ARGUMENT before its
// operation runs; for requests that carry records of their own, those count
// too.  Arguments documented as unused or optional are not checked, nor are
// the data-set records and observation requests, which already answer
// ST_NO_CURRENT when they hold no data set.

template <typename T>
bool missing(T* pointer) {
  return pointer == nullptr;
}
bool missing(ListRequest* request) {
  return request == nullptr || request->library == nullptr || request->handle_out == nullptr;
}
bool missing(DeleteRequest* request) {
  return request == nullptr || request->member == nullptr;
}
bool missing(RenameRequest* request) {
  return request == nullptr || request->current == nullptr || request->renamed == nullptr;
}

// Operation with the arguments at the positions Required checked first.
template <auto Operation, int... Required>
struct NeedsRecords;

template <typename... Args, StatusCode (*Operation)(Args...), int... Required>
struct NeedsRecords<Operation, Required...> {
  static StatusCode call(Args... args) {
    const std::tuple<Args...> all(args...);
    if ((missing(std::get<Required>(all)) || ...)) return ST_NULL_ARGUMENT;
    return Operation(args...);
  }
};

template <auto Operation, int... Required>
constexpr auto needs = &NeedsRecords<Operation, Required...>::call;

}  // namespace

void fill_engine_vector(void** slots) {
  for (int slot = 0; slot < ENGINE_VECTOR_SLOTS; ++slot) slots[slot] = nullptr;

  put_slot<SLOT_NOOP>(slots, &engine_noop);
  put_slot<SLOT_LIBREF_ASSIGN>(slots, needs<&libref_assign, 1, 3, 4, 6>);
  put_slot<SLOT_LIBREF_CLEAR>(slots, needs<&libref_clear, 1>);
  put_slot<SLOT_LIBRARY_PREPARE>(slots, needs<&library_prepare, 1>);
  put_slot<SLOT_LIBREF_CHECK>(slots, needs<&libref_check, 1>);
  put_slot<SLOT_MEMBER_LIST_CLOSE>(slots, &member_list_close);
  put_slot<SLOT_MEMBER_DELETE>(slots, needs<&member_delete, 1>);
  put_slot<SLOT_MEMBER_LIST_OPEN>(slots, needs<&member_list_open, 1>);
  put_slot<SLOT_MEMBER_LIST_NEXT>(slots, needs<&member_list_next, 1, 2>);
  put_slot<SLOT_MEMBER_RENAME>(slots, needs<&member_rename, 1>);
  put_slot<SLOT_MEMBER_EXISTS>(slots, needs<&member_exists, 1>);

  put_slot<SLOT_DATASET_CLOSE>(slots, &dataset_close);
  put_slot<SLOT_DATASET_OPEN>(slots, needs<&dataset_open, 1, 2>);
  put_slot<SLOT_DESCRIPTORS_RELEASE>(slots, &descriptors_release);
  put_slot<SLOT_DATASET_CHANGE_MODE>(slots, &dataset_change_mode);
  put_slot<SLOT_DESCRIPTORS_WRITE>(slots, &descriptors_write);
  put_slot<SLOT_DESCRIPTOR_UPDATE>(slots, &descriptor_update);
  put_slot<SLOT_DESCRIPTORS_READ>(slots, &descriptors_read);
  put_slot<SLOT_NOOP_42>(slots, &engine_noop);
  put_slot<SLOT_OBSERVATIONS_BEGIN>(slots, &observations_begin);
  put_slot<SLOT_DESCRIPTORS_RELEASE_44>(slots, &descriptors_release);
  put_slot<SLOT_OBSERVATION_APPEND>(slots, &observation_append);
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

  put_slot<SLOT_MEMBER_FILE_CLOSE>(slots, needs<&member_file_close, 0>);
  put_slot<SLOT_MEMBER_FILE_FLUSH>(slots, needs<&member_file_flush, 0>);
  put_slot<SLOT_MEMBER_FILE_OPEN>(slots, needs<&member_file_open, 1, 2>);
  put_slot<SLOT_MEMBER_FILE_READ>(slots, needs<&member_file_read, 0, 2>);
  put_slot<SLOT_MEMBER_FILE_REOPEN>(slots, needs<&member_file_reopen, 0>);
  put_slot<SLOT_MEMBER_FILE_WRITE>(slots, needs<&member_file_write, 0, 2>);
  put_slot<SLOT_MEMBER_FILE_SEEK>(slots, needs<&member_file_seek, 0>);
}

}  // namespace zuv
