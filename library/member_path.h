// The member-type table and member paths: a MemberIdentification becomes the
// path of its member file through the library's LibrefNode.
#ifndef ZUVIO602_LIBRARY_MEMBER_PATH_H
#define ZUVIO602_LIBRARY_MEMBER_PATH_H

#include <stdint.h>

#include "entry/status.h"
#include "library/libref.h"
#include "memberfile/member_records.h"

namespace zuv {

// The extension (3 letters and a zero byte) of a member type, or the 8-byte
// type itself when the table has no row for it.
const char* member_type_extension(const char* member_type8);
// Upper-cases the 3 characters in place; ST_OK with the row's member type,
// or ST_UNKNOWN_EXTENSION.
StatusCode extension_member_type(char* extension3, char* member_type8_out);

// Builds the path into the module-wide member-path area, valid until the next
// build.  `name` is a 16-bit length followed by the name bytes; a blank name
// is replaced by a host-generated one, in place.
StatusCode member_path_build(const char* libref8, NameRecord* name, const char* member_type8,
                             const char** path_out);

LibrefNode* libref_find(const char* libref8);

// Engine-vector operation: ST_OK when the member file exists, else
// ST_MEMBER_ABSENT or a status of member_path_build.
StatusCode member_exists(void* unused, MemberIdentification* member);

}  // namespace zuv

#endif
