// Engine loading: the library opened through the platform layer (or a
// linked-in mcn_main), mcn_main called with the host's context, the
// registration handler found through ImageInformation.module_list[0] and
// called with a RegistrationRecord, and the results checked and handed back.
#include <stdio.h>
#include <string.h>

#include "hostkit/host_state.h"

using namespace zuvhost;

namespace {

// Throws nothing: without memory for the reason, zuvhost_last_error says
// that instead.
int refuse(ZuvHost* host, const char* why) noexcept {
  if (!completed([&] { host->last_error = why; })) host->last_error.clear();
  return -1;
}

// Fills the engine only after the last check has passed, so a refusal leaves it as the caller
// reset it.
int register_engine(ZuvHost* host, McnMainFn mcn_main, ZuvEngine* engine) {
  if (mcn_main == nullptr) return refuse(host, "no mcn_main");
  // Must come before mcn_main: services such as host_pool and path_build take no host argument and
  // find theirs through current_host().
  make_host_current(host);
  const auto* image = static_cast<const ImageInformation*>(mcn_main(&host->context, 0));
  if (image == nullptr) return refuse(host, "mcn_main returned no image information");
  if (image->module_list == nullptr || image->module_list[0] == nullptr) {
    return refuse(host, "the image information lists no module");
  }
  const auto* module = static_cast<const ModuleDescriptor*>(image->module_list[0]);
  if (module->register_handler == nullptr) {
    return refuse(host, "the module descriptor has no registration handler");
  }
  // Starts at -1 so that a handler which returns 0 without writing its result is still refused.
  int32_t result = -1;
  RegistrationRecord record = {nullptr, nullptr, nullptr, &result};
  const int32_t status = module->register_handler(nullptr, &record);
  // A handler that reports 0 twice but leaves vector null is refused too, with the text "status
  // 0x00000000, result 0". A null characteristics is let through, so users of the engine can meet
  // one.
  if (status != 0 || result != 0 || record.vector == nullptr || record.vector_tag == nullptr) {
    char text[96];
    snprintf(text, sizeof text, "registration failed: status 0x%08x, result %d",
             static_cast<unsigned>(status), static_cast<int>(result));
    return refuse(host, text);
  }
  if (memcmp(record.vector_tag, ENGINE_VECTOR_TAG, 4) != 0) {
    return refuse(host, "the engine vector does not carry the tag " ENGINE_VECTOR_TAG);
  }
  engine->image = image;
  engine->module = module;
  engine->vector = static_cast<void**>(record.vector);
  engine->characteristics = static_cast<const uint8_t*>(record.characteristics);
  engine->vector_tag = static_cast<const char*>(record.vector_tag);
  host->last_error.clear();
  return 0;
}

// A refusal whose reason is put together from pieces.
int refuse_because(ZuvHost* host, std::initializer_list<std::string_view> why) noexcept {
  const bool told = completed([&] {
    host->last_error.clear();
    for (const std::string_view part : why) host->last_error += part;
  });
  return told ? -1 : refuse(host, "out of memory");
}

}  // namespace

extern "C" {

// Leaves engine->library unassigned: the caller linked the engine in, so zuvhost_unload_engine has
// no library to close for it.
int zuvhost_attach_engine(ZuvHost* host, McnMainFn mcn_main, ZuvEngine* engine) {
  if (host == nullptr || engine == nullptr) return -1;
  *engine = ZuvEngine{};
  return register_engine(host, mcn_main, engine);
}

// What may throw (the texts of a refusal) comes before the library is
// loaded or after it is unloaded again.
int zuvhost_load_engine(ZuvHost* host, const char* path, ZuvEngine* engine) {
  if (host == nullptr || engine == nullptr) return -1;
  *engine = ZuvEngine{};
  if (path == nullptr) return refuse(host, "no library path");
  std::string why;
  void* library = nullptr;
  const bool loaded = completed([&] { library = platform::load_library(path, &why); });
  if (library == nullptr) {
    if (!loaded) return refuse(host, "no memory to load the engine");
    return refuse_because(host, {"cannot load ", path, ": ", why});
  }
  auto mcn_main = reinterpret_cast<McnMainFn>(platform::find_symbol(library, "mcn_main"));
  if (mcn_main == nullptr) {
    platform::unload_library(library);
    return refuse_because(host, {path, " exports no mcn_main"});
  }
  if (register_engine(host, mcn_main, engine) != 0) {
    platform::unload_library(library);
    *engine = ZuvEngine{};
    return -1;
  }
  engine->library = library;
  return 0;
}

// The reset drops pointers that may lead into the unloaded library, and makes a second call on the
// same engine do nothing.
void zuvhost_unload_engine(ZuvEngine* engine) {
  if (engine == nullptr) return;
  if (engine->library != nullptr) platform::unload_library(engine->library);
  *engine = ZuvEngine{};
}

const char* zuvhost_last_error(ZuvHost* host) {
  return host->last_error.c_str();
}

}  // extern "C"
