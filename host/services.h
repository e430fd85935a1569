// The engine's one seam to the outside world: typed calls of the host's
// services through the HostContext that mcn_main stored.  Every call sets the
// busy byte of its vector and passes the caller's arguments unchanged.
#ifndef ZUVIO602_HOST_SERVICES_H
#define ZUVIO602_HOST_SERVICES_H

#include <stdint.h>

#include "zuvio602/host_records.h"

namespace zuv {

// Has to run before any wrapper below is called, since host_service follows the stored pointer
// without testing it.
void host_attach(HostContext* context);

// The HostContext that mcn_main stored; read inline by every host call.
extern HostContext* g_host_context;
inline HostContext* host_context() {
  return g_host_context;
}

// REQUIRES: mcn_main has stored a HostContext.
template <typename Fn>
inline Fn host_service(int vector, int slot) {
  // A call is found in two steps: the vector number picks a table of slots, and the slot number
  // picks the function in it. Host memory pool requests, for example, take entry 30 of the vector
  // table and then HOST_SLOT_POOL within it. Neither number is checked against a range.
  HostContext* context = host_context();
  // Set before the function is looked up, and not set back to 0 after the call.
  static_cast<uint8_t*>(context->words[HOST_CONTEXT_BUSY])[vector] = 1;
  void** table = static_cast<void**>(context->words[HOST_CONTEXT_VECTORS]);
  void** slots = static_cast<void**>(table[vector]);
  // The cast checks nothing: Fn must be the true signature of this slot, or the call has undefined
  // behaviour. Each wrapper below therefore keeps function type, vector and slot together in one
  // place.
  return reinterpret_cast<Fn>(slots[slot]);
}

// Vector 1: files and directories.
inline int32_t host_file_open(int32_t* handle_out, const char* path, int32_t length, int32_t mode,
                              int32_t* inout_one) {
  // As in the other wrappers, the host's result is handed back as it is, so each caller must
  // interpret it.
  return host_service<HostFileOpenFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_OPEN)(
      handle_out, path, length, mode, inout_one);
}
inline int32_t host_file_close(int32_t handle) {
  return host_service<HostFileCloseFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_CLOSE)(handle);
}
// Takes the address of a pointer to the destination, whereas host_file_write takes the source
// pointer itself. A buffer passed directly would have its first bytes read as an address.
inline int32_t host_file_read(int32_t handle, void** dest, int32_t count, int32_t* count_read) {
  return host_service<HostFileReadFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_READ)(handle, dest, count,
                                                                              count_read);
}
inline int32_t host_file_write(int32_t handle, const void* src, int32_t count,
                               int32_t* count_written) {
  return host_service<HostFileWriteFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_WRITE)(handle, src, count,
                                                                                count_written);
}
// The offset goes by address as a 64-bit value, so it must be a variable that lives through the
// call; position receives a 64-bit result.
inline int32_t host_file_seek(int32_t handle, const int64_t* offset, int32_t whence,
                              int64_t* position) {
  return host_service<HostFileSeekFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_SEEK)(handle, offset,
                                                                              whence, position);
}
inline int32_t host_file_commit(int32_t handle) {
  return host_service<HostFileCommitFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_COMMIT)(handle);
}
// Path lengths come from the caller; no wrapper here measures a text or checks its length.
inline int32_t host_file_delete(const char* path, int32_t length) {
  return host_service<HostFileDeleteFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_DELETE)(path, length);
}
inline int32_t host_file_rename(const char* old_path, int32_t old_length, const char* new_path,
                                int32_t new_length) {
  return host_service<HostFileRenameFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_RENAME)(
      old_path, old_length, new_path, new_length);
}
// Parameters named for a number, here and below, are ordinary arguments. Nothing enforces the
// value, so the caller has to supply it.
inline int32_t host_file_probe(const char* path, int32_t length, int32_t one) {
  return host_service<HostFileProbeFn>(HOST_VECTOR_FILES, HOST_SLOT_FILE_PROBE)(path, length, one);
}
inline int32_t host_dir_absent(const char* path, int32_t length) {
  return host_service<HostDirAbsentFn>(HOST_VECTOR_FILES, HOST_SLOT_DIR_ABSENT)(path, length);
}
inline int32_t host_dir_create(const char* path, int32_t length) {
  return host_service<HostDirCreateFn>(HOST_VECTOR_FILES, HOST_SLOT_DIR_CREATE)(path, length);
}
inline int32_t host_dir_open(int32_t* handle_out, const char* path, int32_t length) {
  return host_service<HostDirOpenFn>(HOST_VECTOR_FILES, HOST_SLOT_DIR_OPEN)(handle_out, path,
                                                                            length);
}
// No capacity for the name is a fixed part of this call: length_inout goes in with a value and may
// come back changed, so it has to be set again before each further entry.
inline int32_t host_dir_next(int32_t handle, char* name260, int32_t* length_inout, int32_t zero) {
  return host_service<HostDirNextFn>(HOST_VECTOR_FILES, HOST_SLOT_DIR_NEXT)(handle, name260,
                                                                            length_inout, zero);
}
inline int32_t host_dir_close(int32_t handle) {
  return host_service<HostDirCloseFn>(HOST_VECTOR_FILES, HOST_SLOT_DIR_CLOSE)(handle);
}
// Both out and capacity_inout are passed by address, so a caller must use their values as they
// stand after the call and not copies taken before it.
inline int32_t host_path_build(const char* dir, int32_t dir_length, const char* name,
                               int32_t name_length, const char* ext, int32_t ext_length, char** out,
                               int32_t* capacity_inout, int32_t zero) {
  return host_service<HostPathBuildFn>(HOST_VECTOR_FILES, HOST_SLOT_PATH_BUILD)(
      dir, dir_length, name, name_length, ext, ext_length, out, capacity_inout, zero);
}
inline int32_t host_name_generate(char* name, int32_t* length_inout) {
  return host_service<HostNameGenerateFn>(HOST_VECTOR_FILES, HOST_SLOT_NAME_GENERATE)(name,
                                                                                      length_inout);
}

// Vector 30: memory, options, formats.
inline HostAllocator* host_pool() {
  // Asks the host at each call, unlike the file and data allocators, which are read from words of
  // the HostContext.
  return host_service<HostPoolFn>(HOST_VECTOR_RUNTIME, HOST_SLOT_POOL)();
}
inline int32_t host_option_flag(int32_t which) {
  return host_service<HostOptionFlagFn>(HOST_VECTOR_RUNTIME, HOST_SLOT_OPTION_FLAG)(which);
}
// The handle stored through handle_out is the one to give to host_format_value and, at the end, to
// host_format_close. The context is needed for opening and closing but not for formatting a value.
inline int32_t host_format_open(void* context, const char* name, int32_t name_length, int32_t width,
                                int32_t zero, void** handle_out) {
  return host_service<HostFormatOpenFn>(HOST_VECTOR_RUNTIME, HOST_SLOT_FORMAT_OPEN)(
      context, name, name_length, width, zero, handle_out);
}
inline int32_t host_format_value(double value, int32_t width, void* handle, char* area) {
  return host_service<HostFormatValueFn>(HOST_VECTOR_RUNTIME, HOST_SLOT_FORMAT_VALUE)(value, width,
                                                                                      handle, area);
}
inline int32_t host_format_close(void* context, void* handle) {
  return host_service<HostFormatCloseFn>(HOST_VECTOR_RUNTIME, HOST_SLOT_FORMAT_CLOSE)(context,
                                                                                      handle);
}

// Vector 0: options, messages, clock, paths, text.
inline int32_t host_option_get(const char* name, int32_t length, char* value, int32_t capacity,
                               int32_t* length_out) {
  // The capacity bounds what may be written to value, and the length comes back separately through
  // length_out, so the text should not be taken as ending in a null byte.
  return host_service<HostOptionGetFn>(HOST_VECTOR_GENERAL, HOST_SLOT_OPTION_GET)(
      name, length, value, capacity, length_out);
}
// host_message(n, text1, length1, ..., textn, lengthn)
template <typename... Inserts>
inline int32_t host_message(int32_t n, Inserts... inserts) {
  // Only an odd number of inserts is caught: (2, a, 5, b, 3) compiles with four, while leaving out
  // the 3 does not. That n equals the number of pairs is not checked and is up to the caller.
  static_assert(sizeof...(Inserts) % 2 == 0, "inserts come in (text, length) pairs");
  return host_service<HostMessageFn>(HOST_VECTOR_GENERAL, HOST_SLOT_MESSAGE)(n, inserts...);
}
// Returns the full double; host_now_seconds is the form for fields that hold 32-bit whole seconds.
inline double host_datetime_now() {
  return host_service<HostDatetimeNowFn>(HOST_VECTOR_GENERAL, HOST_SLOT_DATETIME_NOW)();
}
// Neither a length nor a capacity is passed, so area must already be large enough for whatever the
// host writes there.
inline int32_t host_path_resolve(const char* path, char* area) {
  return host_service<HostPathResolveFn>(HOST_VECTOR_GENERAL, HOST_SLOT_PATH_RESOLVE)(path, area);
}
// Works in place, so the text must be writable and a caller that still needs the original spelling
// must copy it first.
inline int32_t host_upcase(char* text, int32_t length) {
  return host_service<HostUpcaseFn>(HOST_VECTOR_GENERAL, HOST_SLOT_UPCASE)(text, length);
}

// Vector 428: sealing.
inline int32_t host_value_seal(uint8_t* area, int32_t four, int32_t twelve) {
  return host_service<HostValueSealFn>(HOST_VECTOR_SEAL, HOST_SLOT_VALUE_SEAL)(area, four, twelve);
}
// The two numbers stand in the opposite order from host_value_seal. Both are int32_t, so the
// compiler accepts them swapped.
inline int32_t host_value_unseal(uint8_t* area, int32_t twelve, int32_t four) {
  return host_service<HostValueUnsealFn>(HOST_VECTOR_SEAL, HOST_SLOT_VALUE_UNSEAL)(area, twelve,
                                                                                   four);
}

// The format context that the HostContext's host record provides.
void* host_format_context();

// Allocation.  Records and buffers of the library and member-file layers come
// from file_allocator and go back through host_pool; those of the data-set
// layer come from and go back to data_allocator.
void* file_allocate(uint32_t size, uint32_t flags);
// Accepts null and does nothing. A block from data_allocate must not come here, because it would
// go to the pool and not back to the data allocator.
void file_release(void* block);
void* data_allocate(uint32_t size, uint32_t flags);
// Accepts null as well, and takes only blocks that data_allocate returned.
void data_release(void* block);

// The current date-time on the host's scale, truncated toward zero and
// saturated to the signed 32-bit range.
int32_t host_now_seconds();

}  // namespace zuv

#endif
