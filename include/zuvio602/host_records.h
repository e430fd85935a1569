/* The host's side of the binary interface: the HostContext, the allocator
 * objects, and the prototype, vector and slot of every host service the
 * engine calls.  A host (our host kit, or any other) fills vectors[v][s] with
 * functions of exactly these prototypes.  Plain C, shared by engine and hosts. */
#ifndef ZUVIO602_HOST_RECORDS_H
#define ZUVIO602_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "zuvio602/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostAllocator HostAllocator;
typedef void* (*HostAllocateFn)(HostAllocator* self, uint32_t size, uint32_t flags);
typedef void (*HostReleaseFn)(HostAllocator* self, void* block, int32_t zero, int32_t four);

/* A host allocator begins with its two entries; the host may keep more after. */
struct HostAllocator {
  HostAllocateFn allocate;
  HostReleaseFn release;
};
ZUV_ASSERT_OFFSETS(HostAllocator, release, 4, 8);
ZUV_ASSERT_SIZES(HostAllocator, 8, 16);

/* Allocation flags: 2 asks for zero-filled memory. */
#define HOST_ALLOC_ZERO 2u
#define FILE_ALLOC_RECORD 6u
#define FILE_ALLOC_TEXT 4u
#define DATA_ALLOC_RECORD 0x2006u /* zero-filled */
#define DATA_ALLOC_BUFFER 0x2004u /* not cleared */

/* The HostContext is an array of pointer-sized words. */
enum {
  HOST_CONTEXT_VECTORS = 0, /* void** vectors[v]: slot s is vectors[v][s] */
  HOST_CONTEXT_BUSY = 1,    /* uint8_t busy[v] */
  HOST_CONTEXT_RECORD = 4,  /* host record whose word 36 is the format context */
  HOST_CONTEXT_DATA_ALLOCATOR = 5,
  HOST_CONTEXT_FILE_ALLOCATOR = 10,
  HOST_CONTEXT_WORDS = 11,
  HOST_RECORD_FORMAT_CONTEXT = 36,
  HOST_RECORD_WORDS = 37
};

typedef struct HostContext {
  void* words[HOST_CONTEXT_WORDS];
} HostContext;
ZUV_ASSERT_SIZES(HostContext, 44, 88);

/* Vectors and slots of the host services. */
enum {
  HOST_VECTOR_GENERAL = 0,
  HOST_VECTOR_FILES = 1,
  HOST_VECTOR_RUNTIME = 30,
  HOST_VECTOR_SEAL = 428,
  HOST_VECTOR_COUNT = 429
};

enum {
  /* vector 1 */
  HOST_SLOT_FILE_PROBE = 74,
  HOST_SLOT_PATH_BUILD = 75,
  HOST_SLOT_FILE_DELETE = 76,
  HOST_SLOT_FILE_OPEN = 82,
  HOST_SLOT_FILE_CLOSE = 83,
  HOST_SLOT_DIR_ABSENT = 84,
  HOST_SLOT_FILE_WRITE = 85,
  HOST_SLOT_FILE_READ = 88,
  HOST_SLOT_FILE_SEEK = 89,
  HOST_SLOT_DIR_CREATE = 90,
  HOST_SLOT_DIR_CLOSE = 91,
  HOST_SLOT_DIR_NEXT = 92,
  HOST_SLOT_DIR_OPEN = 93,
  HOST_SLOT_FILE_COMMIT = 133,
  HOST_SLOT_FILE_RENAME = 134,
  HOST_SLOT_NAME_GENERATE = 136,
  /* vector 30 */
  HOST_SLOT_FORMAT_CLOSE = 25,
  HOST_SLOT_FORMAT_OPEN = 27,
  HOST_SLOT_POOL = 33,
  HOST_SLOT_FORMAT_VALUE = 63,
  HOST_SLOT_OPTION_FLAG = 179,
  /* vector 0 */
  HOST_SLOT_MESSAGE = 144,
  HOST_SLOT_PATH_RESOLVE = 221,
  HOST_SLOT_DATETIME_NOW = 291,
  HOST_SLOT_OPTION_GET = 316,
  HOST_SLOT_UPCASE = 331,
  /* vector 428 */
  HOST_SLOT_VALUE_SEAL = 2,
  HOST_SLOT_VALUE_UNSEAL = 3,
  /* one past the highest slot of any vector */
  HOST_SLOT_LIMIT = 332
};

/* File modes of host_file_open. */
enum { HOST_MODE_NONE = 0, HOST_MODE_READ = 1, HOST_MODE_CREATE = 2, HOST_MODE_UPDATE = 8 };
/* Origins of host_file_seek. */
enum { HOST_SEEK_START = 0, HOST_SEEK_END = 2 };
/* Success results of host_file_read besides 0. */
#define HOST_READ_OK_PARTIAL 0x8002
#define HOST_READ_OK_REFILL 0x1002

/* Vector 1: files and directories. */
typedef int32_t (*HostFileOpenFn)(int32_t* handle_out, const char* path, int32_t length,
                                  int32_t mode, int32_t* inout_one);
typedef int32_t (*HostFileCloseFn)(int32_t handle);
typedef int32_t (*HostFileReadFn)(int32_t handle, void** dest, int32_t count, int32_t* count_read);
typedef int32_t (*HostFileWriteFn)(int32_t handle, const void* src, int32_t count,
                                   int32_t* count_written);
typedef int32_t (*HostFileSeekFn)(int32_t handle, const int64_t* offset, int32_t whence,
                                  int64_t* position);
typedef int32_t (*HostFileCommitFn)(int32_t handle);
typedef int32_t (*HostFileDeleteFn)(const char* path, int32_t length);
typedef int32_t (*HostFileRenameFn)(const char* old_path, int32_t old_length, const char* new_path,
                                    int32_t new_length);
typedef int32_t (*HostFileProbeFn)(const char* path, int32_t length, int32_t one);
typedef int32_t (*HostDirAbsentFn)(const char* path, int32_t length);
typedef int32_t (*HostDirCreateFn)(const char* path, int32_t length);
typedef int32_t (*HostDirOpenFn)(int32_t* handle_out, const char* path, int32_t length);
typedef int32_t (*HostDirNextFn)(int32_t handle, char* name260, int32_t* length_inout,
                                 int32_t zero);
typedef int32_t (*HostDirCloseFn)(int32_t handle);
typedef int32_t (*HostPathBuildFn)(const char* dir, int32_t dir_length, const char* name,
                                   int32_t name_length, const char* ext, int32_t ext_length,
                                   char** out, int32_t* capacity_inout, int32_t zero);
typedef int32_t (*HostNameGenerateFn)(char* name, int32_t* length_inout);

/* Vector 30: memory, options, formats. */
typedef HostAllocator* (*HostPoolFn)(void);
typedef int32_t (*HostOptionFlagFn)(int32_t which);
typedef int32_t (*HostFormatOpenFn)(void* context, const char* name, int32_t name_length,
                                    int32_t width, int32_t zero, void** handle_out);
typedef int32_t (*HostFormatValueFn)(double value, int32_t width, void* handle, char* area);
typedef int32_t (*HostFormatCloseFn)(void* context, void* handle);

/* Vector 0: options, messages, clock, paths, text. */
typedef int32_t (*HostOptionGetFn)(const char* name, int32_t length, char* value, int32_t capacity,
                                   int32_t* length_out);
typedef int32_t (*HostMessageFn)(int32_t n, ...);
typedef double (*HostDatetimeNowFn)(void);
typedef int32_t (*HostPathResolveFn)(const char* path, char* area);
typedef int32_t (*HostUpcaseFn)(char* text, int32_t length);

/* Vector 428: sealing of check values. */
typedef int32_t (*HostValueSealFn)(uint8_t* area, int32_t four, int32_t twelve);
typedef int32_t (*HostValueUnsealFn)(uint8_t* area, int32_t twelve, int32_t four);

/* Sizes the engine relies on. */
#define HOST_PATH_CAPACITY 260
#define HOST_SEALED_SIZE 12

#ifdef __cplusplus
}
#endif

#endif
