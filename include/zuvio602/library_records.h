/* Host records of the library services: the library record, and the
 * requests of listing, deletion and rename.  Plain C, shared by engine and
 * hosts. */
#ifndef ZUVIO602_LIBRARY_RECORDS_H
#define ZUVIO602_LIBRARY_RECORDS_H

#include <stdint.h>

#include "zuvio602/abi.h"
#include "zuvio602/member_identification.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of libref_assign's flags word. */
#define LIBREF_NAMES_LIBREF 0x100u
#define LIBREF_VISITED 0x20u

typedef struct LibraryRecord {
  char libref[8];
  uint8_t unused_8[4];
  int32_t list_handle;
} LibraryRecord;
ZUV_ASSERT_OFFSET(LibraryRecord, list_handle, 12);
ZUV_ASSERT_SIZE(LibraryRecord, 16);

typedef struct ListRequest {
  LibraryRecord* library;
  int32_t* handle_out;
} ListRequest;
ZUV_ASSERT_SIZES(ListRequest, 8, 16);
ZUV_ASSERT_OFFSETS(ListRequest, handle_out, 4, 8);

typedef struct DeleteRequest {
  MemberIdentification* member;
} DeleteRequest;
ZUV_ASSERT_SIZES(DeleteRequest, 4, 8);

typedef struct RenameRequest {
  MemberIdentification* current;
  MemberIdentification* renamed;
} RenameRequest;
ZUV_ASSERT_SIZES(RenameRequest, 8, 16);
ZUV_ASSERT_OFFSETS(RenameRequest, renamed, 4, 8);

#ifdef __cplusplus
}
#endif

#endif
