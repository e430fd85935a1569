// A C++ host of an installed zuvio602: the engine client of the host kit
// over the static host kit, and the engine linked in rather than loaded.  It
// assigns a library on the directory it is given, checks it, asks for a
// member that is not there, and prints what it found with the pointer size
// it was built for.
//   host_cxx LIBRARY_DIRECTORY
#include <cstdio>

#include "client/engine_client.h"

namespace {

bool expect(StatusCode status, StatusCode wanted, const char* what) {
  if (status == wanted) return true;
  std::fprintf(stderr, "host_cxx: %s answered 0x%08x, expected 0x%08x\n", what,
               static_cast<unsigned>(status), static_cast<unsigned>(wanted));
  return false;
}

bool use_library(zuvhost::EngineClient& client, const char* directory) {
  LibraryRecord library = zuvhost::library_record("INSTALL");
  MemberIdentification member = zuvhost::member_identification("INSTALL", "ABSENT");
  return expect(client.assign("INSTALL", directory), ST_OK, "assign") &&
         expect(client.call<SLOT_LIBREF_CHECK>(nullptr, &library), ST_OK, "check") &&
         expect(client.call<SLOT_MEMBER_EXISTS>(nullptr, &member), ST_MEMBER_ABSENT,
                "member exists");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_cxx LIBRARY_DIRECTORY\n");
    return 2;
  }
  zuvhost::EngineClient client;
  if (!client.attach(mcn_main)) {
    std::fprintf(stderr, "host_cxx: %s\n", client.last_error().c_str());
    return 1;
  }
  const bool ok = use_library(client, argv[1]);
  std::printf("engine %.12s, %zu-byte pointers, library %s\n", client.engine().module->name,
              sizeof(void*), ok ? "usable" : "refused");
  return ok ? 0 : 1;
}
