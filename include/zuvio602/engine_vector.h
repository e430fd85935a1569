/* The engine's side of the binary interface: the exported entry, the static
 * blocks a host reads at start-up, the registration record, and the slot
 * number and prototype of every operation of the 187-slot engine vector.
 * Plain C, shared by engine and hosts. */
#ifndef ZUVIO602_ENGINE_VECTOR_H
#define ZUVIO602_ENGINE_VECTOR_H

#include <stdint.h>

#include "zuvio602/abi.h"
#include "zuvio602/dataset_records.h"
#include "zuvio602/library_records.h"
#include "zuvio602/member_records.h"
#include "zuvio602/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes how a host gets from the engine's entry to its operations. The host calls the
   McnMainFn entry with its context, finds the register handler in the ModuleDescriptor listed by
   ImageInformation, and calls it with a RegistrationRecord to receive the address of slot 0. From
   then on it picks an entry by slot number, casts it to the matching prototype and calls it.
   Registration must therefore come before any slot call. Valid slot numbers run from 0 to 186. */
#define ENGINE_VECTOR_SLOTS 187
/* As a C literal this takes 5 bytes with its NUL, while the tag before slot 0 has 4; compare 4
   bytes, not a terminated string. */
#define ENGINE_VECTOR_TAG "E602"

typedef struct RegistrationRecord {
  void* vector;                /* out: address of slot 0 */
  const void* characteristics; /* out: the EngineCharacteristics block */
  void* vector_tag;            /* out: the 4-byte tag right before slot 0 */
  /* The host supplies the address of an int32_t and the zero is stored through it, so the pointer
     must be valid before the handler is called. */
  int32_t* result;             /* in: set to 0 */
} RegistrationRecord;
ZUV_ASSERT_SIZES(RegistrationRecord, 16, 32);
ZUV_ASSERT_OFFSETS(RegistrationRecord, characteristics, 4, 8);
ZUV_ASSERT_OFFSETS(RegistrationRecord, vector_tag, 8, 16);
ZUV_ASSERT_OFFSETS(RegistrationRecord, result, 12, 24);

typedef int32_t (*EngineRegisterFn)(void* unused, RegistrationRecord* record);
typedef const void* (*McnMainFn)(void* host_context, int32_t unused);

/* ImageInformation, as the host reads it. */
typedef struct ImageInformation {
  char eyecatcher[24];
  uint32_t magic;
  uint32_t eight;
  char version[6];
  char build[20];
  char build_date[26];
  /* The text fields before this end at 84. A 64-bit build adds 4 bytes to align the pointer at 88,
     and 4 more after level, from 108 to 112. */
  const void* const* module_list;
  const char* notice;
  char level[4];
  /* The closing null lets a reader walk the list without a count. */
  const void* modules[2]; /* the ModuleDescriptor, then null */
  uint8_t zero[24];
} ImageInformation;
ZUV_ASSERT_OFFSET(ImageInformation, magic, 24);
ZUV_ASSERT_OFFSET(ImageInformation, version, 32);
ZUV_ASSERT_OFFSET(ImageInformation, build, 38);
ZUV_ASSERT_OFFSET(ImageInformation, build_date, 58);
ZUV_ASSERT_OFFSETS(ImageInformation, module_list, 84, 88);
ZUV_ASSERT_OFFSETS(ImageInformation, notice, 88, 96);
ZUV_ASSERT_OFFSETS(ImageInformation, level, 92, 104);
ZUV_ASSERT_OFFSETS(ImageInformation, modules, 96, 112);
ZUV_ASSERT_SIZES(ImageInformation, 128, 152);
ZUV_ASSERT_OFFSETS(ImageInformation, zero, 104, 128);

typedef struct ModuleDescriptor {
  uint8_t marker[4];
  uint32_t value_4;
  uint32_t value_8;
  char name[12];
  EngineRegisterFn register_handler;
  /* The value names keep their 32-bit offsets: in a 64-bit build the wider handler puts value_28
     at 32 and value_40 at 44. */
  uint32_t value_28;
  uint32_t value_32;
  uint32_t value_36;
  uint32_t value_40;
} ModuleDescriptor;
ZUV_ASSERT_OFFSET(ModuleDescriptor, name, 12);
ZUV_ASSERT_OFFSET(ModuleDescriptor, register_handler, 24);
ZUV_ASSERT_SIZES(ModuleDescriptor, 44, 48);
ZUV_ASSERT_OFFSETS(ModuleDescriptor, value_28, 28, 32);
ZUV_ASSERT_OFFSETS(ModuleDescriptor, value_40, 40, 44);

/* Registration hands over only the address of this block, so this constant is the limit for
   reading or copying it. */
#define ENGINE_CHARACTERISTICS_SIZE 96

/* Slots of the engine vector. */
enum {
  /* These are indexes from slot 0, not byte offsets: slot 82 lies 328 bytes in with 4-byte
     pointers and 656 with 8-byte ones. The gaps count as slots too, so a number must never shift.
     Nothing ties a number to its prototype, and a cast to the wrong one goes unnoticed by the
     compiler. */
  SLOT_NOOP = 2,
  SLOT_LIBREF_ASSIGN = 6,
  SLOT_LIBREF_CLEAR = 7,
  SLOT_LIBRARY_PREPARE = 8,
  SLOT_LIBREF_CHECK = 12,
  SLOT_MEMBER_LIST_CLOSE = 16,
  SLOT_MEMBER_DELETE = 17,
  SLOT_MEMBER_LIST_OPEN = 18,
  SLOT_MEMBER_LIST_NEXT = 19,
  SLOT_MEMBER_RENAME = 20,
  SLOT_MEMBER_EXISTS = 21,
  SLOT_DATASET_CLOSE = 25,
  SLOT_DATASET_OPEN = 28,
  SLOT_DESCRIPTORS_RELEASE = 29,
  SLOT_DATASET_CHANGE_MODE = 31,
  SLOT_DESCRIPTORS_WRITE = 38,
  SLOT_DESCRIPTOR_UPDATE = 40,
  SLOT_DESCRIPTORS_READ = 41,
  SLOT_NOOP_42 = 42,
  SLOT_OBSERVATIONS_BEGIN = 43,
  SLOT_DESCRIPTORS_RELEASE_44 = 44,
  SLOT_OBSERVATION_APPEND = 47,
  SLOT_OBSERVATION_APPEND_48 = 48,
  SLOT_OBSERVATION_DELETE = 49,
  SLOT_DATASET_REWRITE_HEADER = 50,
  SLOT_OBSERVATION_READ = 51,
  SLOT_DATASET_INFORMATION = 52,
  SLOT_OBSERVATION_BUFFER_ALLOCATE = 53,
  SLOT_OBSERVATION_POINT = 54,
  SLOT_OBSERVATION_NOTE = 55,
  SLOT_OBSERVATION_POSITION = 57,
  SLOT_OBSERVATION_REWRITE = 60,
  SLOT_MEMBER_FILE_CLOSE = 72,
  SLOT_MEMBER_FILE_FLUSH = 73,
  SLOT_MEMBER_FILE_OPEN = 75,
  SLOT_MEMBER_FILE_READ = 77,
  SLOT_MEMBER_FILE_REOPEN = 78,
  SLOT_MEMBER_FILE_WRITE = 80,
  SLOT_MEMBER_FILE_SEEK = 82
};

/* Declared before the prototypes because in C a struct first named inside a parameter list is
   local to that list, which would make the MemberFile of each prototype a different type. */
struct MemberFile;

/* Prototypes of the slots. */
typedef StatusCode (*EngineNoopFn)(void);
/* Path, length and flags go in by address and may come back changed, so the caller reads all three
   again after the call. */
typedef StatusCode (*LibrefAssignFn)(void* unused1, LibraryRecord* library, void* unused3,
                                     const char** path_inout, int32_t* length_inout, void* unused6,
                                     uint32_t* flags_inout);
typedef StatusCode (*LibrefClearFn)(void* unused, LibraryRecord* library);
typedef StatusCode (*LibraryPrepareFn)(void* unused, LibraryRecord* library, int32_t keep);
typedef StatusCode (*LibrefCheckFn)(void* unused, LibraryRecord* library);
typedef StatusCode (*MemberListCloseFn)(int32_t handle, void* unused);
typedef StatusCode (*MemberDeleteFn)(void* unused, DeleteRequest* request);
typedef StatusCode (*MemberListOpenFn)(void* unused, ListRequest* request);
typedef StatusCode (*MemberListNextFn)(int32_t handle, NameRecord* name, char* member_type,
                                       void* unused);
/* Rename and the two opens take a real EngineInstance first, where other library and member calls
   have an unused pointer. */
typedef StatusCode (*MemberRenameFn)(EngineInstance* instance, RenameRequest* request);
typedef StatusCode (*MemberExistsFn)(void* unused, MemberIdentification* member);

typedef StatusCode (*DatasetCloseFn)(OpenMemberRecord* record, int32_t disposition);
typedef StatusCode (*DatasetOpenFn)(EngineInstance* instance, OpenMemberRecord* record,
                                    OpenRequest* request);
typedef StatusCode (*DescriptorsReleaseFn)(OpenMemberRecord* record);
typedef StatusCode (*DatasetChangeModeFn)(OpenMemberRecord* record, uint32_t open_flags);
typedef StatusCode (*DescriptorsWriteFn)(OpenMemberRecord* record, VariableRecord** records,
                                         int32_t count, int32_t* length_sum_inout);
/* Passes only an index; the new description is read from the host's descriptors in the record,
   which must be filled in before the call. */
typedef StatusCode (*DescriptorUpdateFn)(OpenMemberRecord* record, int32_t index);
typedef StatusCode (*DescriptorsReadFn)(OpenMemberRecord* record, VariableSummary* summaries,
                                        VariableRecord** records);
typedef StatusCode (*ObservationsBeginFn)(OpenMemberRecord* record, int32_t* record_length);
typedef StatusCode (*ObservationAppendFn)(ObservationRequest* request);
/* Names no observation, so the one to delete has to follow from the state kept with the open
   member by earlier calls. */
typedef StatusCode (*ObservationDeleteFn)(OpenMemberRecord* record);
typedef StatusCode (*DatasetRewriteHeaderFn)(OpenMemberRecord* record);
typedef StatusCode (*ObservationReadFn)(ObservationRequest* request);
typedef StatusCode (*DatasetInformationFn)(OpenMemberRecord* record, uint32_t code, void* buffer);
typedef StatusCode (*ObservationBufferAllocateFn)(OpenMemberRecord* record);
typedef StatusCode (*ObservationPointFn)(ObservationRequest* request);
typedef StatusCode (*ObservationNoteFn)(ObservationRequest* request);
typedef StatusCode (*ObservationPositionFn)(ObservationRequest* request);
typedef StatusCode (*ObservationRewriteFn)(ObservationRequest* request);

typedef StatusCode (*MemberFileCloseFn)(struct MemberFile* file, int32_t disposition);
typedef StatusCode (*MemberFileFlushFn)(struct MemberFile* file);
typedef StatusCode (*MemberFileOpenFn)(EngineInstance* instance, struct MemberFile** file_out,
                                       MemberRequest* request);
typedef StatusCode (*MemberFileReadFn)(struct MemberFile* file, void* dest, int32_t* count);
typedef StatusCode (*MemberFileReopenFn)(struct MemberFile* file, uint32_t open_flags);
typedef StatusCode (*MemberFileWriteFn)(struct MemberFile* file, const void* src, int32_t* count);
/* A double counts whole bytes exactly up to 2^53 (9007199254740992), far beyond a 32-bit integer;
   above that, odd offsets can no longer be represented. */
typedef StatusCode (*MemberFileSeekFn)(struct MemberFile* file, double data_offset);

/* Dispositions of a close. */
#define CLOSE_DELETE 1
/* Shares no bit with CLOSE_DELETE, so the two stay distinguishable in one disposition value
   (0x21). */
#define CLOSE_ABANDON 0x20

#ifdef __cplusplus
}
#endif

#endif
