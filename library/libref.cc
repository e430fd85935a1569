// Library references: assign, clear and check.  An
// assign of a libref that is already in the list reuses its node in place; a
// refused assign changes nothing, and the directory text never exceeds the
// working area of 259 bytes and a terminating zero.
#include "library/libref.h"

#include <string.h>

#include "host/services.h"
#include "library/member_path.h"
#include "names/names.h"

namespace zuv {
namespace {

LibrefNode* g_librefs = nullptr;

void unlink_node(LibrefNode* node) {
  for (LibrefNode** link = &g_librefs; *link != nullptr; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      return;
    }
  }
}

void release_node(LibrefNode* node) {
  file_release(node->path);
  file_release(node);
}

// The directory text an assign starts from: the caller's text, or with
// LIBREF_NAMES_LIBREF the stored path of the libref that the text names.  A
// length of -1 means the text ends at its zero byte.
StatusCode assign_source(const char* text, int32_t length, uint32_t flags, const char** source,
                         int32_t* source_length) {
  if (length == -1) length = text == nullptr ? 0 : static_cast<int32_t>(strlen(text));
  if (length < 0 || (text == nullptr && length > 0)) return ST_DIRECTORY_FAILED;
  if ((flags & LIBREF_NAMES_LIBREF) != 0) {
    char named_libref[8];
    pad_copy(text, length, named_libref, 8);
    const LibrefNode* named = libref_find(named_libref);
    if (named == nullptr) return ST_LIBREF_NOT_FOUND;
    text = named->path;
    length = named->path_length;
  }
  if (length >= HOST_PATH_CAPACITY) return ST_DIRECTORY_FAILED;
  *source = text;
  *source_length = length;
  return ST_OK;
}

// Resolves the directory text through the host into the resolved-path area;
// the length of the resolved path, or -1 when the host left no terminated
// path in the area.
int32_t resolve_directory(const char* text, int32_t length) {
  char working[HOST_PATH_CAPACITY];
  if (length > 0) memcpy(working, text, static_cast<size_t>(length));
  working[length] = '\0';
  char* resolved = resolved_path_area();
  resolved[0] = '\0';
  host_path_resolve(working, resolved);
  const void* end = memchr(resolved, '\0', HOST_PATH_CAPACITY);
  return end == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(end) - resolved);
}

// The node of the libref, found in place or new at the head of the list,
// holding a fresh copy of the resolved path.
StatusCode store_node(const char* libref8, const char* path, int32_t path_length,
                      LibrefNode** node_out) {
  LibrefNode* node = libref_find(libref8);
  if (node != nullptr) {
    file_release(node->path);
    node->path = nullptr;
  } else {
    node = static_cast<LibrefNode*>(file_allocate(sizeof(LibrefNode), FILE_ALLOC_RECORD));
    if (node == nullptr) return ST_NO_MEMORY;
    node->next = g_librefs;
    node->path = nullptr;
    g_librefs = node;
  }
  memcpy(node->libref, libref8, 8);
  node->path_length = path_length;
  node->path =
      static_cast<char*>(file_allocate(static_cast<uint32_t>(path_length) + 1, FILE_ALLOC_TEXT));
  if (node->path == nullptr) {
    unlink_node(node);
    release_node(node);
    return ST_NO_MEMORY;
  }
  memcpy(node->path, path, static_cast<size_t>(path_length));
  node->path[path_length] = '\0';
  *node_out = node;
  return ST_OK;
}

}  // namespace

void libref_list_reset() {
  g_librefs = nullptr;
}

LibrefNode* libref_find(const char* libref8) {
  for (LibrefNode* node = g_librefs; node != nullptr; node = node->next) {
    if (memcmp(node->libref, libref8, 8) == 0) return node;
  }
  return nullptr;
}

StatusCode libref_assign(void* /*unused1*/, LibraryRecord* library, void* /*unused3*/,
                         const char** path_inout, int32_t* length_inout, void* /*unused6*/,
                         uint32_t* flags_inout) {
  *flags_inout |= LIBREF_VISITED;
  const char* text = nullptr;
  int32_t length = 0;
  StatusCode status = assign_source(*path_inout, *length_inout, *flags_inout, &text, &length);
  if (status != ST_OK) return status;

  const int32_t resolved_length = resolve_directory(text, length);
  if (resolved_length < 0) return ST_DIRECTORY_FAILED;
  const char* resolved = resolved_path_area();
  const bool directory_absent = host_dir_absent(resolved, resolved_length) != 0;

  LibrefNode* node = nullptr;
  status = store_node(library->libref, resolved, resolved_length, &node);
  if (status != ST_OK) return status;
  *path_inout = node->path;
  *length_inout = node->path_length;
  return directory_absent ? ST_LIBRARY_DIR_ABSENT : ST_OK;
}

StatusCode libref_clear(void* /*unused*/, LibraryRecord* library) {
  LibrefNode* node = libref_find(library->libref);
  if (node == nullptr) return ST_LIBREF_NOT_FOUND;
  unlink_node(node);
  release_node(node);
  return ST_OK;
}

StatusCode libref_check(void* /*unused*/, LibraryRecord* library) {
  const LibrefNode* node = libref_find(library->libref);
  if (node == nullptr) return ST_LIBREF_NOT_ASSIGNED;
  return host_dir_absent(node->path, node->path_length) != 0 ? ST_LIBRARY_DIR_ABSENT : ST_OK;
}

}  // namespace zuv
