// Loads the engine library the way a host does (dlopen or LoadLibrary from
// beside this program), registers it, checks the static blocks and runs a
// round trip through the real library.  Built for Linux and Windows; under
// wine it is the test of the Windows DLL.
#include <cstdio>
#include <cstring>
#include <string>

#include "hostkit/engine_calls.h"
#include "hostkit/zuvhost.h"

namespace {

int g_failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
}

std::string directory_of(const char* program) {
  std::string path(program);
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

#if defined(_WIN32)
const char kEngineFile[] = "zuvio602.dll";
const char kSeparator = '\\';
#else
const char kEngineFile[] = "libzuvio602.so";
const char kSeparator = '/';
#endif

void check_static_blocks(const ZuvEngine& engine) {
  check(std::memcmp(engine.image->eyecatcher, "ZUV_Image_Information=", 22) == 0, "eyecatcher");
  check(engine.image->magic == 0xb0bdebedu, "image magic");
  check(std::strcmp(engine.module->name, "zuvio602") == 0, "module name");
  check(std::memcmp(engine.vector_tag, "E602", 4) == 0, "vector tag");
  check(engine.vector_tag + 4 == reinterpret_cast<const char*>(engine.vector),
        "tag right before slot 0");
  check(engine.characteristics[26] == 0x04 && engine.characteristics[27] == 0x01,
        "characteristics 260");
  check(engine.characteristics[56] == 0xff && engine.characteristics[57] == 0x7f,
        "characteristics 32767");
  int filled = 0;
  for (int slot = 0; slot < ENGINE_VECTOR_SLOTS; ++slot) filled += engine.vector[slot] != nullptr;
  std::printf("engine vector: %d slots filled\n", filled);
  check(engine_slot<EngineNoopFn>(engine, SLOT_NOOP)() == ST_OK, "slot 2 answers ok");
}

}  // namespace

int main(int argc, char** argv) {
  std::string engine_path = argc > 1 ? argv[1]
                                     : directory_of(argv[0]) + kSeparator + kEngineFile;
  ZuvHost* host = zuvhost_create();
  ZuvEngine engine = {};
  if (zuvhost_load_engine(host, engine_path.c_str(), &engine) != 0) {
    std::printf("FAILED: cannot load %s: %s\n", engine_path.c_str(), zuvhost_last_error(host));
    zuvhost_destroy(host);
    return 1;
  }
  check_static_blocks(engine);
  zuvhost_unload_engine(&engine);
  zuvhost_destroy(host);
  if (g_failures == 0) std::printf("engine smoke test passed (%s)\n", engine_path.c_str());
  return g_failures == 0 ? 0 : 1;
}
