// The few operating-system facts the tool needs itself: whether standard
// error is a terminal, binary mode for the standard streams (so that CSV
// keeps its CRLF on Windows), writes past the file-size limit, temporary
// files and stream positions.  Where the program lies is the client's
// (client/engine_location.h).
#ifndef ZUVIO602_TOOLS_ZUV_PLATFORM_H
#define ZUVIO602_TOOLS_ZUV_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include "tools/zuv/tool.h"

namespace zuvtool {

bool stderr_is_terminal();
void set_binary_stdio();
// A write past the file-size limit (ulimit -f) fails, as on a full disk,
// instead of ending the program with SIGXFSZ: it is reported, and what was
// being written is taken away.
void fail_writes_past_the_size_limit();

// A temporary file open for reading and writing that the system removes when
// it is closed or the program ends, however it ends; nullptr when none can
// be made.
std::FILE* anonymous_temporary_file();
// Whether the stream reads a regular file, which can be read again from a
// position (a pipe or a terminal cannot).
bool is_regular_file(std::FILE* stream);
// The byte position in a stream, -1 when it has none; and a move to a
// position.  Both reach beyond 2 GiB.
int64_t stream_position(std::FILE* stream);
bool set_stream_position(std::FILE* stream, int64_t position);

}  // namespace zuvtool

#endif
