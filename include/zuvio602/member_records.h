/* Host records of the member-file layer: the member identification block,
 * the open request, the open flags and the EngineInstance whose open list the
 * engine keeps.  Plain C, shared by engine and hosts. */
#ifndef ZUVIO602_MEMBER_RECORDS_H
#define ZUVIO602_MEMBER_RECORDS_H

#include <stdint.h>

#include "zuvio602/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags: the mode is flags & OPEN_MODE_MASK and must be exactly one of
 * input, output or update. */
#define OPEN_INPUT 0x1u
#define OPEN_OUTPUT 0x2u
#define OPEN_UPDATE 0x8u
#define OPEN_MODE_MASK 0xbu
#define OPEN_UNBUFFERED 0x4000000u
#define OPEN_EXCLUSIVE 0x8000000u

#define MEMBER_NAME_FIELD 32
#define FIXED_NAME_WIDTH 8

/* The host's 64-byte block naming a member. */
typedef struct MemberIdentification {
  char libref[8];
  uint8_t unused_8[12];
  int16_t name_length;
  char name[MEMBER_NAME_FIELD];
  char member_type[8];
  uint8_t unused_62[2];
} MemberIdentification;
ZUV_ASSERT_OFFSET(MemberIdentification, name_length, 20);
ZUV_ASSERT_OFFSET(MemberIdentification, name, 22);
ZUV_ASSERT_OFFSET(MemberIdentification, member_type, 54);
ZUV_ASSERT_SIZE(MemberIdentification, 64);

/* A name record: a 16-bit length immediately followed by the name bytes, the
 * layout of the name_length and name fields of a MemberIdentification. */
typedef struct NameRecord {
  int16_t length;
  char name[MEMBER_NAME_FIELD];
} NameRecord;
ZUV_ASSERT_SIZE(NameRecord, 34);

typedef struct MemberRequest {
  MemberIdentification member_id;
  uint32_t open_flags;
} MemberRequest;
ZUV_ASSERT_OFFSET(MemberRequest, open_flags, 64);
ZUV_ASSERT_SIZE(MemberRequest, 68);

struct MemberFile;

/* The host object passed to opens; the engine uses only the head of the list
 * of its open member files. */
typedef struct EngineInstance {
  uint8_t host_fields[756];
  struct MemberFile* open_files;
} EngineInstance;
ZUV_ASSERT_OFFSET(EngineInstance, open_files, 756);

#ifdef __cplusplus
}
#endif

#endif
