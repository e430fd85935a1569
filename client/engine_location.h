// Where a client looks for the engine library by default: the directory of
// the running program, the system's path separator and the library's file
// name.
#ifndef ZUVIO602_CLIENT_ENGINE_LOCATION_H
#define ZUVIO602_CLIENT_ENGINE_LOCATION_H

#include <string>

namespace zuvclient {

// The directory of the running program, without a trailing separator; "."
// when it cannot be found.
std::string program_directory();
// The directory of the file that holds this code: the program for a static
// client, the shared library (libzuv) for a shared one; "." when unknown.
std::string module_directory();
char path_separator();
// The file name of the engine library: libzuvio602.so or zuvio602.dll.
const char* engine_library_name();

}  // namespace zuvclient

#endif
