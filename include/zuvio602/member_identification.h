/* The host's names of members: the 64-byte member identification and the
 * name record inside it.  The library services turn an identification into
 * a path; the member-file and data-set layers open what it names.  Plain C,
 * shared by engine and hosts. */
#ifndef ZUVIO602_MEMBER_IDENTIFICATION_H
#define ZUVIO602_MEMBER_IDENTIFICATION_H

#include <stdint.h>

#include "zuvio602/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif
