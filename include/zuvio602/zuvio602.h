/* The whole public interface of the engine for a host, in plain C: status
 * codes, the host records and service prototypes, the records of each layer,
 * the engine vector with its slot prototypes, and the exported entry. */
#ifndef ZUVIO602_ZUVIO602_H
#define ZUVIO602_ZUVIO602_H

#include <stdint.h>

#include "zuvio602/abi.h"
#include "zuvio602/dataset_records.h"
#include "zuvio602/engine_vector.h"
#include "zuvio602/host_records.h"
#include "zuvio602/library_records.h"
#include "zuvio602/member_identification.h"
#include "zuvio602/member_records.h"
#include "zuvio602/slot_prototypes.h"
#include "zuvio602/status.h"

/* The host option that must be set (to any value) for the engine to create
 * or update a member; without it such opens fail with ST_CREATE_NOT_ENABLED
 * or ST_UPDATE_NOT_ENABLED, and a reopen for update keeps the old mode and
 * answers ST_FILE_OP_FAILED. */
#define ZUV_WRITE_OPTION "ZUV_V604_WRITE"

/* The host option flag the engine queries: nonzero turns on the member-name,
 * check-value and clock-skew validation of every member-file header read. */
#define ZUV_VALIDATION_OPTION_FLAG 7

#if defined(ZUVIO602_BUILDING_ENGINE)
#if defined(_WIN32)
#define ZUVIO602_API __declspec(dllexport)
#else
#define ZUVIO602_API __attribute__((visibility("default")))
#endif
#else
#define ZUVIO602_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's only export.  Keeps host_context (a HostContext) for the
 * module's life and returns its ImageInformation; the second argument is
 * not read.  Hosts usually reach it with dlopen/LoadLibrary and a lookup. */
ZUVIO602_API const void* mcn_main(void* host_context, int32_t unused);

#ifdef __cplusplus
}
#endif

#endif
