/* Status codes returned by every engine operation.
 *
 * A StatusCode is an unsigned 32-bit value: 0 is success, bit 31 set is a
 * failure, any other value is a condition that callers treat as non-failure.
 * Bits 22 to 30 form a class field that comparisons ignore (same_status).
 * This header is plain C (C11, as every header of the engine; a test checks
 * it) so that C hosts can use it as well. */
#ifndef ZUVIO602_STATUS_H
#define ZUVIO602_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t StatusCode;

/* Non-failure codes. */
static const StatusCode ST_OK = 0x00000000u;
static const StatusCode ST_EOF = 0x00000801u;
static const StatusCode ST_LIST_OPENED = 0x0000380au;
static const StatusCode ST_HASH_MEMBER = 0x0000380eu;
static const StatusCode ST_BOF = 0x0001c801u;
static const StatusCode ST_BOF_DELETED = 0x0001c802u;
static const StatusCode ST_LIBRARY_DIR_ABSENT = 0x00403808u;
static const StatusCode ST_MEMBER_ABSENT = 0x00403809u;
static const StatusCode ST_SHORT_READ = 0x0041f821u;

/* Failure codes (bit 31 set). */
static const StatusCode ST_UNEXPECTED_EOF = 0x80000801u;
static const StatusCode ST_NO_MEMORY = 0x80000803u;
static const StatusCode ST_UNSUPPORTED_REQUEST = 0x8000080bu;
static const StatusCode ST_NULL_ARGUMENT = 0x8000080cu;
static const StatusCode ST_RECORD_OPEN = 0x8000080du;
static const StatusCode ST_DIRECTORY_FAILED = 0x80003802u;
static const StatusCode ST_REOPEN_FAILED = 0x80003818u;
static const StatusCode ST_FILE_OP_FAILED = 0x8000381eu;
static const StatusCode ST_NO_CURRENT = 0x8001c802u;
static const StatusCode ST_UPDATE_NOT_ENABLED = 0x8001f8e8u;
static const StatusCode ST_CREATE_NOT_ENABLED = 0x8001f8e9u;
static const StatusCode ST_MEMBER_NAME_MISMATCH = 0x80020803u;
static const StatusCode ST_CLOCK_SKEW = 0x80020805u;
static const StatusCode ST_RENAME_FAILED = 0x80020806u;
static const StatusCode ST_LIBREF_NOT_ASSIGNED = 0x80403806u;
static const StatusCode ST_LIBREF_NOT_FOUND = 0x80403808u;
static const StatusCode ST_MEMBER_NOT_FOUND = 0x80403809u;
static const StatusCode ST_UNKNOWN_EXTENSION = 0x8040380fu;
static const StatusCode ST_BAD_OPEN_MODE = 0x80403812u;
static const StatusCode ST_MEMBER_IN_USE = 0x80403819u;
static const StatusCode ST_NOT_MEMBER_FILE = 0x80403825u;
static const StatusCode ST_BAD_OBS_NUMBER = 0x8041f80fu;
static const StatusCode ST_NAME_GENERATION_FAILED = 0x8041f814u;
static const StatusCode ST_REOPEN_FOR_OUTPUT = 0x8041f815u;
static const StatusCode ST_BAD_VARIABLE_LAYOUT = 0x8041f817u;
static const StatusCode ST_BAD_MEMBER_NAME = 0x8041f818u;
static const StatusCode ST_OBS_DELETED = 0x8041f831u;
static const StatusCode ST_CREATE_FAILED = 0x80420801u;
static const StatusCode ST_IO_ERROR = 0x80420802u;
static const StatusCode ST_HEADER_CHECK_FAILED = 0x80420804u;

/* Host results that the engine interprets. */
static const StatusCode HOST_OPTION_NOT_SET = 0x80002009u;

/* Bits 22 to 30: the class field, ignored when two codes are compared. */
static const StatusCode kStatusClassMask = 0x7fc00000u;

static inline int is_failure(StatusCode status) {
  return (status & 0x80000000u) != 0;
}

static inline int same_status(StatusCode a, StatusCode b) {
  return (a & ~kStatusClassMask) == (b & ~kStatusClassMask);
}

#ifdef __cplusplus
}
#endif

#endif
