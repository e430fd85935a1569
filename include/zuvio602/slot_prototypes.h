/* For C++ hosts and the engine alike: the prototype of every filled slot of
 * the engine vector, as a type the compiler can check.
 * zuvio602::slot_prototype<SLOT_LIBREF_ASSIGN> is LibrefAssignFn; a slot the
 * engine leaves null has no prototype, so naming it does not compile.  The
 * engine fills its vector through this table and hosts call through it, so
 * an operation and its callers cannot disagree on the arguments. */
#ifndef ZUVIO602_SLOT_PROTOTYPES_H
#define ZUVIO602_SLOT_PROTOTYPES_H

#include "zuvio602/engine_vector.h"

#ifdef __cplusplus

namespace zuvio602 {

template <int Slot>
struct SlotPrototype;  // defined for the filled slots only

#define ZUVIO602_SLOT_PROTOTYPE(slot, Fn) \
  template <>                             \
  struct SlotPrototype<slot> {            \
    using type = Fn;                      \
  }

ZUVIO602_SLOT_PROTOTYPE(SLOT_NOOP, EngineNoopFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_LIBREF_ASSIGN, LibrefAssignFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_LIBREF_CLEAR, LibrefClearFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_LIBRARY_PREPARE, LibraryPrepareFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_LIBREF_CHECK, LibrefCheckFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_LIST_CLOSE, MemberListCloseFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_DELETE, MemberDeleteFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_LIST_OPEN, MemberListOpenFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_LIST_NEXT, MemberListNextFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_RENAME, MemberRenameFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_EXISTS, MemberExistsFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DATASET_CLOSE, DatasetCloseFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DATASET_OPEN, DatasetOpenFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DESCRIPTORS_RELEASE, DescriptorsReleaseFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DATASET_CHANGE_MODE, DatasetChangeModeFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DESCRIPTORS_WRITE, DescriptorsWriteFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DESCRIPTOR_UPDATE, DescriptorUpdateFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DESCRIPTORS_READ, DescriptorsReadFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_NOOP_42, EngineNoopFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATIONS_BEGIN, ObservationsBeginFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DESCRIPTORS_RELEASE_44, DescriptorsReleaseFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_APPEND, ObservationAppendFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_APPEND_48, ObservationAppendFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_DELETE, ObservationDeleteFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DATASET_REWRITE_HEADER, DatasetRewriteHeaderFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_READ, ObservationReadFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_DATASET_INFORMATION, DatasetInformationFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_BUFFER_ALLOCATE, ObservationBufferAllocateFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_POINT, ObservationPointFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_NOTE, ObservationNoteFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_POSITION, ObservationPositionFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_OBSERVATION_REWRITE, ObservationRewriteFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_FILE_CLOSE, MemberFileCloseFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_FILE_FLUSH, MemberFileFlushFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_FILE_OPEN, MemberFileOpenFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_FILE_READ, MemberFileReadFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_FILE_REOPEN, MemberFileReopenFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_FILE_WRITE, MemberFileWriteFn);
ZUVIO602_SLOT_PROTOTYPE(SLOT_MEMBER_FILE_SEEK, MemberFileSeekFn);

#undef ZUVIO602_SLOT_PROTOTYPE

template <int Slot>
using slot_prototype = typename SlotPrototype<Slot>::type;

}  // namespace zuvio602

#endif /* __cplusplus */

#endif
