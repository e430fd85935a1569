// Interrupts (SIGINT, SIGTERM, SIGHUP; Ctrl-C and Ctrl-Break on Windows)
// during a command that writes: the handler only notes the signal, and the
// command's loops call stop_if_interrupted(), which throws so that every
// half-written result is taken away on the way out (the member being
// written is abandoned through the engine, a partial output file deleted,
// the progress line ended) before main reports it.
#ifndef ZUVIO602_TOOLS_ZUV_INTERRUPTS_H
#define ZUVIO602_TOOLS_ZUV_INTERRUPTS_H

#include <cstddef>
#include <cstdio>

#include "tools/zuv/tool.h"

namespace zuvtool {

// Installs the handlers; blocked reads and writes then end with an error
// instead of being resumed, so that an interrupt is seen promptly.
void catch_interrupts();
bool interrupted();
// Throws the "interrupted" ClientError (exit status 130) once a signal came.
void stop_if_interrupted();
// Reads up to `size` bytes of `in` into `to`: the count read, 0 at its end,
// -1 on an error (errno says which).  Throws as stop_if_interrupted() does
// when a signal came before or while it waited: on a pipe or a terminal the
// signals are let in only during the wait itself, so that one that comes at
// any moment ends it.
ptrdiff_t read_or_stop(std::FILE* in, char* to, size_t size);

}  // namespace zuvtool

#endif
