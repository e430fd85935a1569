// The few operating-system facts the tool needs itself: where its own
// program file lies, whether standard error is a terminal, and binary mode
// for the standard streams (so that CSV keeps its CRLF on Windows).
#ifndef ZUVIO602_TOOLS_ZUV_PLATFORM_H
#define ZUVIO602_TOOLS_ZUV_PLATFORM_H

#include <string>

namespace zuvtool {

// The directory of the running program, without a trailing separator; "."
// when it cannot be found.
std::string program_directory();
char path_separator();
// The file name of the engine library: libzuvio602.so or zuvio602.dll.
const char* engine_library_name();
bool stderr_is_terminal();
void set_binary_stdio();

}  // namespace zuvtool

#endif
