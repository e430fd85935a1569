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

#include "zuvio602/zuvio602.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZuvHost ZuvHost;

/* ---- life cycle ---------------------------------------------------------- */

/* The seal key: the environment variable ZUV_SEAL_KEY (a number in C
 * notation, e.g. 0x1234) when set at creation, else this default;
 * zuvhost_set_seal_key changes it.  Members sealed under one key fail the
 * check value under another. */
#define ZUVHOST_SEAL_KEY_ENV "ZUV_SEAL_KEY"
#define ZUVHOST_DEFAULT_SEAL_KEY 0x5a5556363032534bULL

/* Creates a host with default settings: write option from the environment
 * variable ZUV_V604_WRITE, option flag 7 on, durability on, the real clock,
 * the seal key above.  The new host becomes the current host.  NULL without
 * memory for it.
 *
 * Out of memory, like any other failure inside the host kit, never ends the
 * process nor unwinds through the caller: each zuvhost_* function answers
 * its failure value, and each service the failure its contract has (a file
 * service's failed status with its handle -1 or count 0, an allocator's
 * null); a write that could not be cached reaches the file or fails. */
ZuvHost* zuvhost_create(void);
/* Closes every file, directory and format handle still open, frees every
 * block still allocated and frees the host; the most recently created host
 * still alive becomes current again. */
void zuvhost_destroy(ZuvHost* host);

HostContext* zuvhost_context(ZuvHost* host);
/* An EngineInstance owned by the host, for opens and renames. */
EngineInstance* zuvhost_instance(ZuvHost* host);

/* ---- services: behaviour worth knowing ----------------------------------
 * Files: handles are positive and never reused within a host.  Each handle
 * keeps a 256 KiB window of its file, coherent across its reads, writes and
 * seeks.  Written bytes wait in the window until it moves, refills or cuts
 * the file, and until close (or in the block cache below, when the window
 * moves on); host_file_commit pushes them to the OS only when another handle
 * of the host has the same file open (the waiting bytes of every handle of a
 * file reach the OS before another handle of the host opens it, and before
 * it is renamed or deleted).  Close pushes them and,
 * for a file written through the handle and the host durable, flushes the
 * file to stable storage; a failure of either makes the close fail.  A
 * failing close still releases the handle.  A zero-length write cuts the file at the position.
 * A failed write stores count written 0, a failed seek position -1.
 * host_path_build stores the length of the path (without NUL) into
 * *capacity_inout on success and leaves everything unchanged on refusal; it
 * refuses an empty directory, a member name or extension that is empty,
 * "." or "..", or holds '/', '\\', a control byte or a zero byte, and a
 * member name that Windows takes for a device (CON, PRN, AUX, NUL, COM1 to
 * COM9, LPT1 to LPT9, with any extension, in any case).  It names an
 * existing file under its own case ("Cities.ZSD" for member CITIES), a new
 * one in lower case, and refuses a name that two files match but for case.
 * host_path_resolve refuses (empty text, nonzero) a path that does not fit.
 * Generated names: a letter A-O and 7 of 0-9A-Z, distinct within a host.
 * Sealing: 4 masked value bytes and an 8-byte keyed code; host_value_unseal
 * returns nonzero for a damaged area and then a value unlike the decoded one.
 */

/* Pushes to the OS the waiting bytes of every handle of the file at `path`,
 * as another handle's open of it does (from then on those handles push at
 * every commit).  For a host that hands a file it has open to someone else,
 * and for tests that look at files from outside.  0 on success. */
int zuvhost_push_waiting_bytes(ZuvHost* host, const char* path);

/* The block cache: 4 KiB blocks of the files the host has open, shared by
 * every handle of a file (known by its device and inode, or volume and file
 * index, whatever its name).  A random read of cached blocks makes no system
 * call; the rewrites of an update handle that no other handle of the host
 * shares wait there across the moves of its window, and reach the OS when
 * they are evicted, when another handle opens the file, at a push and at
 * close, whose result (and the next commit's) says whether they all did.
 * The bytes of one write of the engine reach the OS whole, in one system
 * call, never in part (docs/reliability.md).  Blocks are allocated as they
 * are first cached, up to the bound, and a file is forgotten when its last
 * handle closes and whenever another handle opens it.  The bound is
 * ZUVHOST_DEFAULT_BLOCK_CACHE bytes unless the environment variable
 * ZUV_BLOCK_CACHE says otherwise when the host is created: a number of
 * bytes, or of KiB, MiB or GiB with the suffix K, M or G ("256M"; "0" turns
 * the cache off). */
#define ZUVHOST_BLOCK_CACHE_ENV "ZUV_BLOCK_CACHE"
#define ZUVHOST_DEFAULT_BLOCK_CACHE (128 * 1024 * 1024)
/* Sets the bound (rounded down to whole blocks; 0 caches nothing): the dirty
 * blocks go to the OS first (a failure fails the close of their handle), then
 * every cached block is forgotten.  Without memory for the cache's tables
 * the cache is off (zuvhost_block_cache_bound 0); when memory for its blocks
 * runs out as it fills, it holds the blocks it has. */
void zuvhost_set_block_cache(ZuvHost* host, int64_t bytes);
/* The bound, and the bytes of the blocks cached now. */
int64_t zuvhost_block_cache_bound(ZuvHost* host);
int64_t zuvhost_block_cache_held(ZuvHost* host);

/* Mapped reads: a handle opened for reading only maps its file (read-only,
 * shared with the OS's cache of it) when the bytes of the files mapped by
 * the host's handles stay within the bound with it, and a read within what
 * it mapped is copied from there without a system call or a cached block.
 * The file's pages it touched count in the host's resident size until the
 * handle closes; together with the block cache's default, the defaults keep
 * a host with one data set open below 256 MiB.  Should another process cut
 * the file while it is mapped, a read of a page past the new end faults:
 * the host kit's SIGBUS handler (installed with the first mapping, and
 * passing every other SIGBUS to the handler it found, or to the default
 * action) makes that read go to the OS instead, which tells what the file
 * holds now, and the handle maps nothing from then on.  A program that
 * installs a SIGBUS handler of its own after that must pass such faults on
 * to the one it found, or set the bound to 0.  Windows maps nothing.  The
 * bound is ZUVHOST_DEFAULT_READ_MAPPING bytes unless the environment
 * variable ZUV_READ_MAPPING says otherwise when the host is created, as
 * ZUV_BLOCK_CACHE does ("0" maps nothing). */
#define ZUVHOST_READ_MAPPING_ENV "ZUV_READ_MAPPING"
#define ZUVHOST_DEFAULT_READ_MAPPING (112 * 1024 * 1024)
/* Sets the bound (0 maps nothing) for the handles opened from now on. */
void zuvhost_set_read_mapping(ZuvHost* host, int64_t bytes);
/* The bound, and the bytes of the files the host's handles map now. */
int64_t zuvhost_read_mapping_bound(ZuvHost* host);
int64_t zuvhost_read_mapping_held(ZuvHost* host);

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
/* The same for an engine linked into the program.  Both make the host the
 * current host, since the engine will call the services of this one. */
int zuvhost_attach_engine(ZuvHost* host, McnMainFn mcn_main, ZuvEngine* engine);
void zuvhost_unload_engine(ZuvEngine* engine);
const char* zuvhost_last_error(ZuvHost* host);
/* The path that the most recent host_path_build gave (NUL-terminated), ""
 * after one that was refused. */
const char* zuvhost_built_path(ZuvHost* host);
/* Why the most recent host_path_build was refused, as a sentence without its
 * full stop ("the member name CON is a device name on Windows, ..."); empty
 * after one that succeeded, or that was refused for a malformed request. */
const char* zuvhost_path_refusal(ZuvHost* host);
/* Whether the member name (upper case, length bytes) has the shape of the
 * names the host generates for the temporary files of writes: a letter A to
 * O and seven letters or digits.  A file of that name whose header names
 * another member is the new version of a write that did not finish. */
int zuvhost_is_generated_name(const char* name, int32_t length);

/* ---- settings ------------------------------------------------------------ */

/* Sets (value non-null) or unsets (null) a host option, e.g. "ZUV_V604_WRITE".
 * 0 on success; -1 (the option as it was) for a null name or without memory. */
int zuvhost_set_option(ZuvHost* host, const char* name, const char* value);
/* Host option flags; flag 7 turns on member-file header validation.  0 on
 * success; -1 (the flag as it was) without memory. */
int zuvhost_set_flag(ZuvHost* host, int32_t which, int on);
/* Flush written files (and the directory after a rename) to stable storage. */
void zuvhost_set_durable(ZuvHost* host, int on);
/* The clock (host_datetime_now): the host's date-time scale is seconds since
 * 1970-01-01 00:00:00 UTC, with fractions.  The real clock plus a settable
 * offset (default 0), or a fixed clock that returns the same value on every
 * call. */
void zuvhost_fix_clock(ZuvHost* host, double seconds);
void zuvhost_use_real_clock(ZuvHost* host);
void zuvhost_set_clock_offset(ZuvHost* host, double seconds);
/* The "DATETIME" format's rendering, "YYYY-MM-DD HH:MM" in UTC (16
 * characters; 16 asterisks outside the years 0 to 9999), NUL-terminated. */
void zuvhost_format_datetime(double seconds, char text17[17]);
/* The UTC calendar date and time of a date-time on the host's scale, the
 * fraction of a second dropped (rounded down); all zero for a value that is
 * not finite or lies beyond 1e15 seconds either way. */
typedef struct ZuvCivilTime {
  int64_t year;
  int32_t month, day, hour, minute, second;
} ZuvCivilTime;
void zuvhost_civil_time(double seconds, ZuvCivilTime* civil);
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
int32_t zuvhost_open_formats(ZuvHost* host);     /* format handles open now */
/* The busy byte of a service vector, which the engine sets on every call. */
int zuvhost_busy(ZuvHost* host, int32_t vector);
void zuvhost_clear_busy(ZuvHost* host);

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
  ZUV_OP_WRITE_BACK, /* the host kit's own write of waiting bytes to the OS */
  ZUV_OP_SYNC,       /* the flush to stable storage at the close of a written file */
  ZUV_OP_COUNT
} ZuvOperation;

typedef enum ZuvFault {
  ZUV_FAULT_FAIL = 0,  /* the operation fails (read: count -1; allocate: null) */
  ZUV_FAULT_SHORT = 1, /* read or write: moves half of what was asked (count / 2) with
                          result 0; for any other operation the same as FAIL */
  ZUV_FAULT_KILL = 2,  /* the process ends at once before the operation, as a kill from
                          outside ends it (SIGKILL; TerminateProcess on Windows): a crash at
                          a chosen point, for crash tests in a child process */
  ZUV_FAULT_CUT = 3    /* a write-back writes its bytes up to the last page boundary that
                          a whole page of them precedes, then the process ends: a kill
                          during the copy of a page, which the OS answers by stopping the
                          write at the page's end; for any other operation, or a write-back
                          with no such boundary, the same as KILL */
} ZuvFault;

/* Makes the nth call (1-based, counted from now) of the operation fail or
 * come up short; later calls succeed again.  nth 0 disarms.  A failed open
 * stores handle -1; a failed close still releases the handle; a failed
 * delete, rename, commit or directory create changes nothing. */
void zuvhost_inject_fault(ZuvHost* host, ZuvOperation op, int64_t nth, ZuvFault fault);
/* Makes every call of the operation fail from the nth on (persistent fault). */
void zuvhost_inject_persistent_fault(ZuvHost* host, ZuvOperation op, int64_t nth);
void zuvhost_clear_faults(ZuvHost* host);
/* Calls of each operation since the host was created. */
int64_t zuvhost_operation_count(ZuvHost* host, ZuvOperation op);
/* Whether an armed fault of the operation has fired. */
int zuvhost_fault_fired(ZuvHost* host, ZuvOperation op);

/* Windows file semantics on any platform: an open file can be neither
 * deleted nor renamed (either side), and rename does not replace an existing
 * file.  (On Windows itself the OS protects a file open for writing anyway;
 * rename replaces through MoveFileEx unless this is on, and a file open for
 * reading can be replaced and deleted, its readers keeping the old bytes.) */
void zuvhost_set_windows_semantics(ZuvHost* host, int on);

/* ---- writers in other processes ----------------------------------------
 * Every file opened for writing (create or update) holds a writer's lock
 * until it is closed: fcntl open-file-description locks on Linux, LockFileEx
 * on Windows, on one byte far beyond the data so that readers are never
 * stopped.  An open for writing of a file that another process holds this
 * way fails; so do a delete of such a file and a rename from or onto it.  A
 * reader keeps the version it opened while a writer replaces the file. */

typedef enum ZuvRefusal {
  ZUV_REFUSED_NONE = 0,
  ZUV_REFUSED_IN_USE = 1, /* another process writes the file */
  ZUV_REFUSED_EXISTS = 2  /* a no-replace rename found its target there */
} ZuvRefusal;

/* No-replace commits: while on, host_file_rename puts a file in place only
 * where nothing is (atomically: renameat2 or link on Linux, MoveFileEx
 * without replacing on Windows); when the target exists the rename is
 * refused, the target cannot be deleted for the rest of the setting, and a
 * source file that this host created is deleted.  Off by default. */
void zuvhost_set_no_replace(ZuvHost* host, int on);
/* Why a service last refused a file for the sake of another process, and
 * clears it; ZUV_REFUSED_NONE when none did since the last call. */
ZuvRefusal zuvhost_take_refusal(ZuvHost* host);

/* Holds the file at `path` against writers in other processes until
 * zuvhost_release_held or the end of the host: it takes the file's writer's
 * lock, as an open for writing does, without writing it.  Other processes
 * can then neither open it for writing nor delete nor rename it, while this
 * host still may (a host that is about to put a new version in its place).
 * 0: held (or held already); 1: no file is there; -1: another process holds
 * it (the refusal is noted: ZUV_REFUSED_IN_USE); -2: it cannot be held (no
 * permission to write it, a file system without locks), and is not. */
int zuvhost_hold_file(ZuvHost* host, const char* path);
void zuvhost_release_held(ZuvHost* host);

/* The operating system's own reason for the most recent failure of a file
 * operation of the host's services (open, create, read, write, truncate,
 * delete, rename, create a directory), and clears it: the error's code
 * (errno, or the Windows error code), 0 when none failed since the last
 * call.  *text, when text is not NULL, becomes that operation, its path and
 * the system's text ("create /lib/t.zsd: Permission denied"; empty for 0),
 * valid until the next call on the host. */
int32_t zuvhost_take_system_error(ZuvHost* host, const char** text);
/* For a code of zuvhost_take_system_error, what a user can do about it, as
 * a clause in lower case without a full stop, where there is something:
 * "no space is left on the device", "a file reached the size limit that
 * ulimit -f sets for this process", "permission denied", a quota, a
 * read-only file system, a device error; "" for other codes (a file that is
 * not there, one that exists already) and for 0. */
const char* zuvhost_system_error_reason(int32_t code);
/* The same words for a C library error number (errno), for a file that the
 * caller writes itself. */
const char* zuvhost_errno_reason(int error);

/* ---- call log ------------------------------------------------------------ */

/* Off by default.  Every service call appends one entry while it is on. */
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
