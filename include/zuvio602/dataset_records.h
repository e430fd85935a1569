/* Host records of the data-set layer: the open request, the open-member record
 * that carries the engine's data-set state between calls, the variable records
 * and summaries, the observation request and locator, and the attribute record
 * of the information queries.  Plain C, shared by engine and hosts.
 *
 * Records holding 64-bit fields at offsets that are not multiples of 8 are
 * packed to 4 so that Linux i386 and Windows i386 agree on their layout. */
#ifndef ZUVIO602_DATASET_RECORDS_H
#define ZUVIO602_DATASET_RECORDS_H

#include <stdint.h>

#include "zuvio602/abi.h"
#include "zuvio602/member_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixes the byte layout of what a host and the engine exchange about one data set. An open takes
   an OpenRequest together with an OpenMemberRecord; later calls pass that record again, alone or
   inside an ObservationRequest, so it links one call to the next. Variables travel as
   VariableRecord, VariableSummary or HostVariableDescriptor. The assertions after each struct stop
   the build when a field moves, and the number in a filler name such as unused_236 is its 32-bit
   offset, which can differ in a 64-bit build. */
#define LABEL_WIDTH 40
#define HOST_ATTRIBUTE_WIDTH 8
#define OPEN_COMPLETED 2

typedef struct OpenRequest {
  MemberIdentification member_id;
  uint32_t open_flags;
  uint8_t unused_68[128];
  uint8_t host_attribute[HOST_ATTRIBUTE_WIDTH];
  /* The attribute, this length and the label form one run of 8 + 2 + 40 bytes, repeated in
     OpenMemberRecord and AttributeRecord. A label of 40 characters fills its array and leaves no
     room for a NUL, so its end has to come from this length. */
  int16_t label_length;
  char label[LABEL_WIDTH];
  uint8_t unused_246[218];
  int16_t completion;
  uint8_t unused_466[2];
} OpenRequest;
ZUV_ASSERT_OFFSET(OpenRequest, open_flags, 64);
ZUV_ASSERT_OFFSET(OpenRequest, host_attribute, 196);
ZUV_ASSERT_OFFSET(OpenRequest, label_length, 204);
ZUV_ASSERT_OFFSET(OpenRequest, label, 206);
ZUV_ASSERT_OFFSET(OpenRequest, completion, 464);
ZUV_ASSERT_SIZE(OpenRequest, 468);

/* Left incomplete here: a host can carry the pointer in OpenMemberRecord but cannot look inside,
   so the state may change its layout without moving any field of the record. */
struct DataSetState;
struct HostVariableDescriptor;

/* Each pointer pushes the later fields on by 4 bytes in a 64-bit build: variable_count moves from
   276 to 288 after three of them. There unused_346 ends at 580, and the compiler adds 4 bytes so
   that observation_count starts at 584, a multiple of 8. */
typedef struct OpenMemberRecord {
  uint8_t unused_0[16];
  void* obs_buffer;
  uint8_t unused_20[48];
  struct HostVariableDescriptor** descriptors; /* element n - 1 describes variable n */
  uint8_t unused_72[160];
  struct DataSetState* dataset;
  uint8_t unused_236[40];
  int32_t variable_count;
  uint8_t unused_280[4];
  int32_t constant_8;
  uint8_t unused_288[8];
  uint8_t host_attribute[HOST_ATTRIBUTE_WIDTH];
  int16_t label_length;
  char label[LABEL_WIDTH];
  uint8_t unused_346[222];
  /* Both counts are reached through pointers and live outside this record, unlike those in
     AttributeRecord, which are held by value. */
  int64_t* observation_count;
  int64_t* deleted_count;
} OpenMemberRecord;
ZUV_ASSERT_OFFSET(OpenMemberRecord, obs_buffer, 16);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, descriptors, 68, 72);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, dataset, 232, 240);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, variable_count, 276, 288);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, constant_8, 284, 296);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, host_attribute, 296, 308);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, label_length, 304, 316);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, label, 306, 318);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, observation_count, 568, 584);
ZUV_ASSERT_OFFSETS(OpenMemberRecord, deleted_count, 572, 592);
ZUV_ASSERT_SIZES(OpenMemberRecord, 576, 600);

/* The engine's in-memory description of one variable (tag "NAME"); the host
 * also hands records of this layout to the descriptor writer. */
typedef struct VariableRecord {
  char tag[4];
  char name[8];
  uint8_t type;
  uint8_t unset_13;
  uint8_t name_code;
  uint8_t unset_15[3];
  uint8_t format_justify;
  uint8_t unset_19;
  /* No length field goes with this label or with the name above. The width is part of the layout:
     with 48 instead of 40, position would land at 72 and its assertion at 64 would fail. */
  char label[LABEL_WIDTH];
  uint8_t unset_60[4];
  int32_t position;
  int16_t length;
  int16_t number;
  char format_name[8];
  int16_t format_width;
  int16_t format_decimals;
  char input_format_name[8];
  int16_t input_format_width;
  int16_t input_format_decimals;
  uint8_t host_96[60];
} VariableRecord;
ZUV_ASSERT_OFFSET(VariableRecord, type, 12);
ZUV_ASSERT_OFFSET(VariableRecord, name_code, 14);
ZUV_ASSERT_OFFSET(VariableRecord, format_justify, 18);
ZUV_ASSERT_OFFSET(VariableRecord, label, 20);
ZUV_ASSERT_OFFSET(VariableRecord, position, 64);
ZUV_ASSERT_OFFSET(VariableRecord, length, 68);
ZUV_ASSERT_OFFSET(VariableRecord, number, 70);
ZUV_ASSERT_OFFSET(VariableRecord, format_name, 72);
ZUV_ASSERT_OFFSET(VariableRecord, format_width, 80);
ZUV_ASSERT_OFFSET(VariableRecord, format_decimals, 82);
ZUV_ASSERT_OFFSET(VariableRecord, input_format_name, 84);
ZUV_ASSERT_OFFSET(VariableRecord, input_format_width, 92);
ZUV_ASSERT_OFFSET(VariableRecord, input_format_decimals, 94);
ZUV_ASSERT_SIZE(VariableRecord, 156);

typedef struct VariableSummary {
  char name[8];
  int32_t position;
  uint8_t type;
  /* One byte cannot hold the whole range of the 16-bit length in VariableRecord: 300 is 0x012c,
     whose low byte is 44. Take lengths above 255 from the full record. */
  uint8_t length_low;
  uint8_t untouched[2];
} VariableSummary;
ZUV_ASSERT_OFFSET(VariableSummary, position, 8);
ZUV_ASSERT_OFFSET(VariableSummary, type, 12);
ZUV_ASSERT_OFFSET(VariableSummary, length_low, 13);
ZUV_ASSERT_SIZE(VariableSummary, 16);

/* The host's own description of one variable, read by the in-place update. */
typedef struct HostVariableDescriptor {
  uint8_t unused_0[12];
  int16_t format_width;
  int16_t format_decimals;
  int16_t input_format_width;
  int16_t input_format_decimals;
  uint8_t unused_20[12];
  int32_t position;
  uint8_t unused_36[8];
  /* Lengths for the name and label pointers below. The two format names have no such field in this
     struct. */
  int16_t name_length;
  int16_t label_length;
  uint8_t unused_48[3];
  uint8_t format_justify;
  uint8_t unused_52[16];
  const char* name;
  const char* label;
  /* Wider than the 16-bit number in VariableRecord, so a value above 32767 does not survive a copy
     into that record. */
  int32_t number;
  uint8_t unused_80[24];
  const char* format_name;
  const char* input_format_name;
} HostVariableDescriptor;
ZUV_ASSERT_OFFSET(HostVariableDescriptor, format_width, 12);
ZUV_ASSERT_OFFSET(HostVariableDescriptor, input_format_decimals, 18);
ZUV_ASSERT_OFFSET(HostVariableDescriptor, position, 32);
ZUV_ASSERT_OFFSET(HostVariableDescriptor, name_length, 44);
ZUV_ASSERT_OFFSET(HostVariableDescriptor, label_length, 46);
ZUV_ASSERT_OFFSET(HostVariableDescriptor, format_justify, 51);
ZUV_ASSERT_OFFSETS(HostVariableDescriptor, name, 68, 72);
ZUV_ASSERT_OFFSETS(HostVariableDescriptor, label, 72, 80);
ZUV_ASSERT_OFFSETS(HostVariableDescriptor, number, 76, 88);
ZUV_ASSERT_OFFSETS(HostVariableDescriptor, format_name, 104, 120);
ZUV_ASSERT_OFFSETS(HostVariableDescriptor, input_format_name, 108, 128);
ZUV_ASSERT_SIZES(HostVariableDescriptor, 112, 136);

/* Locator kinds. */
enum {
  LOCATOR_OFFSET = 0,
  LOCATOR_FIRST = 1,
  LOCATOR_OFFSET_2 = 2,
  LOCATOR_LAST = 3,
  LOCATOR_PREVIOUS = 5,
  LOCATOR_CURRENT = 7,
  LOCATOR_NEXT = 9
};

typedef struct ObservationLocator {
  uint8_t kind;
  uint8_t unused_1[3];
  /* Signed 32 bits, so it stops at 2147483647; ObservationRequest.number is the 64-bit field. */
  int32_t value;
} ObservationLocator;
ZUV_ASSERT_OFFSET(ObservationLocator, value, 4);
ZUV_ASSERT_SIZE(ObservationLocator, 8);

/* Request kinds of read and position. */
enum {
  READ_FIRST = 1,
  /* The first, last, previous, current and next codes equal those of the locator kinds, but 2 does
     not: in a locator's kind it is LOCATOR_OFFSET_2. Keep the two enums apart even though many
     values agree. */
  READ_LOCATOR = 2,
  READ_LAST = 3,
  READ_NUMBER = 4,
  READ_PREVIOUS = 5,
  READ_CURRENT = 7,
  READ_NEXT = 9,
  READ_NEXT_11 = 11,
  READ_LOCATOR_102 = 102
};

/* Flags of an observation request. */
#define PASS_DELETED_FORWARD 0x1u
/* A separate bit from the forward flag, so both can be set at once (0x3); test with a mask, not
   for equality. */
#define PASS_DELETED_BACKWARD 0x2u

#pragma pack(push, 4)
/* Without the packing, a compiler that aligns int64_t to 8 would round the 32-bit size up from 36
   to 40, and the 64-bit size from 52 to 56. The price is that in a 64-bit array the second element
   starts at 52, where its pointers are not aligned to 8. */
typedef struct ObservationRequest {
  OpenMemberRecord* open_member;
  ObservationLocator* locator_in;
  ObservationLocator* locator_out;
  void* buffer;
  int64_t number;
  uint8_t unused_24[4];
  uint32_t flags;
  int32_t request_kind;
} ObservationRequest;
#pragma pack(pop)
ZUV_ASSERT_OFFSETS(ObservationRequest, locator_in, 4, 8);
ZUV_ASSERT_OFFSETS(ObservationRequest, locator_out, 8, 16);
ZUV_ASSERT_OFFSETS(ObservationRequest, buffer, 12, 24);
ZUV_ASSERT_OFFSETS(ObservationRequest, number, 16, 32);
ZUV_ASSERT_OFFSETS(ObservationRequest, flags, 28, 44);
ZUV_ASSERT_OFFSETS(ObservationRequest, request_kind, 32, 48);
ZUV_ASSERT_SIZES(ObservationRequest, 36, 52);

/* Request codes of the information slot. */
enum {
  /* The code alone tells what the untyped buffer of DatasetInformationFn points to, since no size
     is passed with it; a code paired with the wrong buffer type compiles without complaint. */
  INFO_ATTRIBUTES = 1,
  INFO_OBSERVATION_COUNT = 2,
  INFO_DELETED_COUNT = 5,
  INFO_CREATED = 6,
  INFO_MODIFIED = 7,
  INFO_RECORD_LENGTH = 8,
  INFO_CONSTANT_8 = 9,
  INFO_HOST_ATTRIBUTE = 13,
  INFO_LABEL = 14,
  INFO_ENGINE_IDENTIFIER = 16,
  INFO_CONSTANT_1 = 17,
  INFO_SET_ATTRIBUTES = 19,
  INFO_SET_HOST_ATTRIBUTE = 21,
  INFO_SET_LABEL = 22,
  INFO_CONSTANT_2 = 26,
  INFO_CONSTANT_2B = 27,
  INFO_CONSTANT_0 = 38,
  INFO_OBSERVATION_BUFFER = 44
};

#pragma pack(push, 4)
typedef struct AttributeRecord {
  char libref[8];
  NameRecord member_name;
  uint8_t unused_42[26];
  uint32_t open_flags;
  uint8_t unused_72[4];
  char identifier[8];
  /* Sits at 84, which is not a multiple of 8; unpacked, a compiler aligning doubles to 8 would
     move it to 88. Access it through the struct, because a plain double pointer to it may be
     misaligned. */
  double created;
  double modified;
  int32_t variable_count;
  uint8_t unused_104[8];
  int32_t constant_8;
  int32_t constant_1;
  uint8_t unused_120[4];
  uint8_t host_attribute[HOST_ATTRIBUTE_WIDTH];
  int16_t label_length;
  char label[LABEL_WIDTH];
  uint8_t unused_174[218];
  int32_t record_length;
  int64_t observation_count;
  int64_t deleted_count;
  int16_t completion;
  uint8_t unused_414[2];
} AttributeRecord;
#pragma pack(pop)
ZUV_ASSERT_OFFSET(AttributeRecord, member_name, 8);
ZUV_ASSERT_OFFSET(AttributeRecord, open_flags, 68);
ZUV_ASSERT_OFFSET(AttributeRecord, identifier, 76);
ZUV_ASSERT_OFFSET(AttributeRecord, created, 84);
ZUV_ASSERT_OFFSET(AttributeRecord, modified, 92);
ZUV_ASSERT_OFFSET(AttributeRecord, variable_count, 100);
ZUV_ASSERT_OFFSET(AttributeRecord, constant_8, 112);
ZUV_ASSERT_OFFSET(AttributeRecord, constant_1, 116);
ZUV_ASSERT_OFFSET(AttributeRecord, host_attribute, 124);
ZUV_ASSERT_OFFSET(AttributeRecord, label_length, 132);
ZUV_ASSERT_OFFSET(AttributeRecord, label, 134);
ZUV_ASSERT_OFFSET(AttributeRecord, record_length, 392);
ZUV_ASSERT_OFFSET(AttributeRecord, observation_count, 396);
ZUV_ASSERT_OFFSET(AttributeRecord, deleted_count, 404);
ZUV_ASSERT_OFFSET(AttributeRecord, completion, 412);
ZUV_ASSERT_SIZE(AttributeRecord, 416);

#ifdef __cplusplus
}
#endif

#endif
