// The member-type table and member paths: a MemberIdentification becomes the
// path of its member file through the library's LibrefNode.  Every path is
// built into one module-wide 260-byte area, valid until the next build; a
// caller that needs two paths at once copies the first.
#ifndef ZUVIO602_LIBRARY_MEMBER_PATH_H
#define ZUVIO602_LIBRARY_MEMBER_PATH_H

#include <stdint.h>

#include "library/libref.h"
#include "zuvio602/member_identification.h"
#include "zuvio602/status.h"

namespace zuv {

// The module-wide text areas of HOST_PATH_CAPACITY bytes each.
char* member_path_area();
char* resolved_path_area();

// The extension of a member type, 3 letters and zero bytes in an 8-byte
// block, or the 8-byte type itself when the table has no row for it.
// Either way 8 bytes may be read from the result.
const char* member_type_extension(const char* member_type8);
// Upper-cases the 3 characters in place; ST_OK with the row's member type,
// or ST_UNKNOWN_EXTENSION.
StatusCode extension_member_type(char* extension3, char* member_type8_out);

// Builds the path into the member-path area.  `name` is a 16-bit length
// followed by the name bytes; a blank name is replaced by a host-generated
// one, in place.  ST_OK, ST_LIBREF_NOT_FOUND, ST_NAME_GENERATION_FAILED, or
// ST_FILE_OP_FAILED when the name length does not fit its field or the host
// refuses to build the path.
StatusCode member_path_build(const char* libref8, NameRecord* name, const char* member_type8,
                             const char** path_out);

// The name record inside a MemberIdentification (same layout).
inline NameRecord* name_record_of(MemberIdentification* id) {
  return reinterpret_cast<NameRecord*>(&id->name_length);
}

// Engine-vector operation: ST_OK when the member file exists, else
// ST_MEMBER_ABSENT or a status of member_path_build.
StatusCode member_exists(void* unused, MemberIdentification* member);

}  // namespace zuv

#endif
