/* Host records of the member-file layer: the open request, the open flags
 * and the EngineInstance whose open list the engine keeps; with them the
 * member identification that names the member.  Plain C, shared by engine
 * and hosts. */
#ifndef ZUVIO602_MEMBER_RECORDS_H
#define ZUVIO602_MEMBER_RECORDS_H

#include <stdint.h>

#include "zuvio602/abi.h"
#include "zuvio602/member_identification.h"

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
ZUV_ASSERT_OFFSETS(EngineInstance, open_files, 756, 760);
ZUV_ASSERT_SIZES(EngineInstance, 760, 768);

#ifdef __cplusplus
}
#endif

#endif
