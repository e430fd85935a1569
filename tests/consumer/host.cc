// A C++ host of an installed zuvio602: the static host kit, and the engine
// linked in rather than loaded.  It assigns a library on the directory it is
// given, checks it, asks for a member that is not there, and prints what it
// found with the pointer size it was built for.
//   host_cxx LIBRARY_DIRECTORY
#include <cstdio>
#include <cstring>

#include "hostkit/engine_calls.h"
#include "hostkit/zuvhost.h"
#include "zuvio602/zuvio602.h"

namespace {

constexpr char kLibref[8] = {'I', 'N', 'S', 'T', 'A', 'L', 'L', ' '};

bool expect(StatusCode status, StatusCode wanted, const char* what) {
  if (status == wanted) return true;
  std::fprintf(stderr, "host_cxx: %s answered 0x%08x, expected 0x%08x\n", what,
               static_cast<unsigned>(status), static_cast<unsigned>(wanted));
  return false;
}

bool use_library(const ZuvEngine& engine, const char* directory) {
  LibraryRecord library{};
  std::memcpy(library.libref, kLibref, sizeof kLibref);
  int32_t length = -1;
  uint32_t flags = 0;
  MemberIdentification member{};
  std::memcpy(member.libref, kLibref, sizeof kLibref);
  std::memset(member.name, ' ', sizeof member.name);
  std::memcpy(member.name, "ABSENT", 6);
  member.name_length = 6;
  std::memcpy(member.member_type, "DATA    ", 8);
  const bool ok = expect(engine_slot<LibrefAssignFn>(engine, SLOT_LIBREF_ASSIGN)(
                             nullptr, &library, nullptr, &directory, &length, nullptr, &flags),
                         ST_OK, "assign") &&
                  expect(engine_slot<LibrefCheckFn>(engine, SLOT_LIBREF_CHECK)(nullptr, &library),
                         ST_OK, "check") &&
                  expect(engine_slot<MemberExistsFn>(engine, SLOT_MEMBER_EXISTS)(nullptr, &member),
                         ST_MEMBER_ABSENT, "member exists");
  engine_slot<LibrefClearFn>(engine, SLOT_LIBREF_CLEAR)(nullptr, &library);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_cxx LIBRARY_DIRECTORY\n");
    return 2;
  }
  ZuvHost* host = zuvhost_create();
  ZuvEngine engine;
  if (zuvhost_attach_engine(host, mcn_main, &engine) != 0) {
    std::fprintf(stderr, "host_cxx: %s\n", zuvhost_last_error(host));
    zuvhost_destroy(host);
    return 1;
  }
  const bool ok = use_library(engine, argv[1]);
  std::printf("engine %.12s, %zu-byte pointers, library %s\n", engine.module->name, sizeof(void*),
              ok ? "usable" : "refused");
  zuvhost_unload_engine(&engine);
  zuvhost_destroy(host);
  return ok ? 0 : 1;
}
