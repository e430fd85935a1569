/* Our host kit: a complete host for the zuvio602 engine over real files.
 *
 * It builds a HostContext whose service vectors provide files, directories,
 * memory, options, messages, the clock, date-time formatting and the sealing
 * of check values; it loads the engine library (or takes a linked-in
 * mcn_main), registers it and hands back the engine vector.  It also keeps
 * the accounting, fault injection and call log that tests rely on.
 *
 * One ZuvHost serves one engine at a time: the service vectors are plain C
 * functions without a context argument, so the host kit keeps one current
 * host (the last one created that is still alive).  Not thread-safe, like the
 * engine itself. */
#ifndef ZUVIO602_HOSTKIT_ZUVHOST_H
#define ZUVIO602_HOSTKIT_ZUVHOST_H

#include <stdint.h>

#include "entry/engine_vector.h"
#include "host/host_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZuvHost ZuvHost;

/* ---- life cycle ---------------------------------------------------------- */

/* Creates a host with default settings: write option from the environment
 * variable ZUV_V604_WRITE, option flag 7 on, durability on, the real clock. */
ZuvHost* zuvhost_create(void);
/* Closes every file and directory handle still open and frees the host. */
void zuvhost_destroy(ZuvHost* host);

HostContext* zuvhost_context(ZuvHost* host);
/* An EngineInstance owned by the host, for opens and renames. */
EngineInstance* zuvhost_instance(ZuvHost* host);

/* ---- engine loading ------------------------------------------------------ */

typedef struct ZuvEngine {
  void* library; /* dlopen/LoadLibrary handle; null for a linked-in engine */
  const ImageInformation* image;
  const ModuleDescriptor* module;
  void** vector;                  /* slot 0 of the engine vector */
  const uint8_t* characteristics; /* ENGINE_CHARACTERISTICS_SIZE bytes */
  const char* vector_tag;         /* "E602", right before slot 0 */
} ZuvEngine;

/* Loads the engine library at path (dlopen or LoadLibrary), calls mcn_main
 * with the host's context and registers.  0 on success; otherwise -1 and
 * zuvhost_last_error tells why. */
int zuvhost_load_engine(ZuvHost* host, const char* path, ZuvEngine* engine);
/* The same for an engine linked into the program. */
int zuvhost_attach_engine(ZuvHost* host, McnMainFn mcn_main, ZuvEngine* engine);
void zuvhost_unload_engine(ZuvEngine* engine);
const char* zuvhost_last_error(ZuvHost* host);

/* ---- settings ------------------------------------------------------------ */

/* Sets (value non-null) or unsets (null) a host option, e.g. "ZUV_V604_WRITE". */
void zuvhost_set_option(ZuvHost* host, const char* name, const char* value);
/* Host option flags; flag 7 turns on member-file header validation. */
void zuvhost_set_flag(ZuvHost* host, int32_t which, int on);
/* Flush written files (and the directory after a rename) to stable storage. */
void zuvhost_set_durable(ZuvHost* host, int on);
/* The clock: seconds since 1970-01-01 00:00:00 UTC plus a settable offset;
 * a fixed clock returns the same value on every call. */
void zuvhost_fix_clock(ZuvHost* host, double seconds);
void zuvhost_use_real_clock(ZuvHost* host);
/* The key of the check-value seal (a setting, never a literal in the code). */
void zuvhost_set_seal_key(ZuvHost* host, uint64_t key);

/* ---- messages ------------------------------------------------------------ */

/* Every host_message the engine issued, rendered as a sentence. */
int32_t zuvhost_message_count(ZuvHost* host);
const char* zuvhost_message_text(ZuvHost* host, int32_t index);
/* The raw inserts of a message: count and (bytes, length) of each. */
int32_t zuvhost_message_insert_count(ZuvHost* host, int32_t index);
int32_t zuvhost_message_insert(ZuvHost* host, int32_t index, int32_t insert, const char** bytes);
void zuvhost_clear_messages(ZuvHost* host);

/* ---- accounting ---------------------------------------------------------- */

typedef enum ZuvAllocatorId { ZUV_FILE_ALLOCATOR = 0, ZUV_DATA_ALLOCATOR = 1 } ZuvAllocatorId;

int64_t zuvhost_live_blocks(ZuvHost* host, ZuvAllocatorId allocator);
int64_t zuvhost_live_bytes(ZuvHost* host, ZuvAllocatorId allocator);
int64_t zuvhost_total_allocations(ZuvHost* host);
int32_t zuvhost_open_files(ZuvHost* host);       /* file handles open now */
int32_t zuvhost_open_directories(ZuvHost* host); /* listing handles open now */

/* ---- fault injection ----------------------------------------------------- */

typedef enum ZuvOperation {
  ZUV_OP_ALLOCATE = 0, /* either allocator */
  ZUV_OP_READ,
  ZUV_OP_WRITE,
  ZUV_OP_SEEK,
  ZUV_OP_OPEN,
  ZUV_OP_CLOSE,
  ZUV_OP_DELETE,
  ZUV_OP_RENAME,
  ZUV_OP_COMMIT,
  ZUV_OP_DIR_OPEN,
  ZUV_OP_DIR_CREATE,
  ZUV_OP_NAME_GENERATE,
  ZUV_OP_PATH_BUILD,
  ZUV_OP_COUNT
} ZuvOperation;

typedef enum ZuvFault {
  ZUV_FAULT_FAIL = 0, /* the operation fails (read: count -1; allocate: null) */
  ZUV_FAULT_SHORT = 1 /* read or write: moves half of what was asked, at least one byte fewer */
} ZuvFault;

/* Makes the nth call (1-based, counted from now) of the operation fail or
 * come up short; later calls succeed again.  nth 0 disarms. */
void zuvhost_inject_fault(ZuvHost* host, ZuvOperation op, int64_t nth, ZuvFault fault);
/* Makes every call of the operation fail from the nth on (persistent fault). */
void zuvhost_inject_persistent_fault(ZuvHost* host, ZuvOperation op, int64_t nth);
void zuvhost_clear_faults(ZuvHost* host);
/* Calls of each operation since the host was created. */
int64_t zuvhost_operation_count(ZuvHost* host, ZuvOperation op);
/* Whether an armed fault of the operation has fired. */
int zuvhost_fault_fired(ZuvHost* host, ZuvOperation op);

/* Windows file semantics on any platform: an open file can be neither
 * deleted nor renamed, and rename does not replace an existing file. */
void zuvhost_set_windows_semantics(ZuvHost* host, int on);

/* ---- call log ------------------------------------------------------------ */

typedef struct ZuvCall {
  int32_t vector;
  int32_t slot;
  int32_t handle;    /* file or directory handle, or -1 */
  int32_t requested; /* bytes asked to read or write; seek: origin */
  int32_t moved;     /* bytes read or written; -1 on failure */
  int64_t position;  /* seek: offset asked */
  int32_t result;    /* the service's result */
} ZuvCall;

void zuvhost_log_enable(ZuvHost* host, int on);
int32_t zuvhost_log_count(ZuvHost* host);
const ZuvCall* zuvhost_log_entry(ZuvHost* host, int32_t index);
void zuvhost_log_clear(ZuvHost* host);

#ifdef __cplusplus
}
#endif

#endif
