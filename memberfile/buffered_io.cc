// Buffered member I/O and positioning (placeholder bodies).
#include "memberfile/member_file.h"

namespace zuv {
StatusCode member_file_read(MemberFile*, void*, int32_t*) { return ST_IO_ERROR; }
StatusCode member_file_write(MemberFile*, const void*, int32_t*) { return ST_IO_ERROR; }
StatusCode member_file_seek(MemberFile*, double) { return ST_IO_ERROR; }
StatusCode member_file_tell(MemberFile*, int32_t*) { return ST_IO_ERROR; }
StatusCode member_file_info(MemberFile*, int32_t, void*) { return ST_OK; }
}  // namespace zuv
