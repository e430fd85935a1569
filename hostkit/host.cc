// Life cycle of a ZuvHost (the HostContext and its vectors wired to the
// service functions), the current host, and the C API for settings,
// messages, accounting, fault injection and the call log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "hostkit/host_state.h"
#include "hostkit/writers.h"

namespace zuvhost {

// Creates and destroys hosts, wires their context to the service functions, and gives C callers
// access to settings, messages, counters, planned faults and the call log. Creation builds the
// context, applies defaults from the environment and makes the host current; services then find it
// through this pointer. Most of the C functions just read or write fields of the host, which the
// services consult at their next call. Planned faults are stored as absolute operation counts,
// which begin_operation compares through fault_check.
ZuvHost* g_current_host = nullptr;

bool note_if_failed(ZuvHost* host, bool ok, std::initializer_list<std::string_view> doing) {
  if (ok) [[likely]]
    return true;
  host->system_error_code = 0;
  host->system_error.clear();
  const bool noted = completed([&] {
    const platform::SystemError error = platform::last_system_error();
    host->system_error_code = error.code;
    for (const std::string_view part : doing) host->system_error += part;
    host->system_error += ": ";
    host->system_error += error.text;
  });
  if (!noted) host->system_error.clear();
  return false;
}

namespace {

// g_current_host equals the last element, or null when the list is empty. make_current moves a
// host to the end, so a host made current again no longer stands at its place of creation.
std::vector<ZuvHost*> g_live_hosts;  // in order of creation; the last is current

// Indexes into slot_tables, which has room for four tables. They are separate from the HOST_VECTOR
// numbers, and build_context maps one to the other.
constexpr int kGeneralTable = 0;
constexpr int kFilesTable = 1;
constexpr int kRuntimeTable = 2;
constexpr int kSealTable = 3;
constexpr int32_t kValidateHeaderFlag = 7;

// Stores addresses of the host's own members in its tables and context, so a ZuvHost must stay
// where it was allocated: a copy or move would leave the words pointing at the old object.
void build_context(ZuvHost* host) {
  void** general = host->slot_tables[kGeneralTable].data();
  void** files = host->slot_tables[kFilesTable].data();
  void** runtime = host->slot_tables[kRuntimeTable].data();
  void** seal = host->slot_tables[kSealTable].data();
  host->vector_table[HOST_VECTOR_GENERAL] = general;
  host->vector_table[HOST_VECTOR_FILES] = files;
  host->vector_table[HOST_VECTOR_RUNTIME] = runtime;
  host->vector_table[HOST_VECTOR_SEAL] = seal;
  // format_open and format_close compare their context argument with this very address.
  host->record[HOST_RECORD_FORMAT_CONTEXT] = &host->format_context;

  void** words = host->context.words;
  words[HOST_CONTEXT_VECTORS] = host->vector_table.data();
  words[HOST_CONTEXT_BUSY] = host->busy.data();
  words[HOST_CONTEXT_RECORD] = host->record.data();
  words[HOST_CONTEXT_DATA_ALLOCATOR] = &host->data_allocator.entries;
  words[HOST_CONTEXT_FILE_ALLOCATOR] = &host->file_allocator.entries;

  install_file_services(files);
  install_directory_services(files);
  // The path services fill slots in two vectors and share the general one with
  // install_general_services, so the slot numbers of both must stay distinct.
  install_path_services(files, general);
  install_memory_services(host, runtime);
  install_general_services(general, runtime);
  install_seal_services(seal);
}

void apply_defaults(ZuvHost* host) {
  if (const char* write = getenv(ZUV_WRITE_OPTION)) host->options[ZUV_WRITE_OPTION] = write;
  host->flags[kValidateHeaderFlag] = 1;
  const char* key = getenv(ZUVHOST_SEAL_KEY_ENV);
  host->seal_key = key != nullptr ? strtoull(key, nullptr, 0) : ZUVHOST_DEFAULT_SEAL_KEY;
  host->name_key = platform::random_seed();
  int64_t cache_bytes = ZUVHOST_DEFAULT_BLOCK_CACHE;
  const char* cache = getenv(ZUVHOST_BLOCK_CACHE_ENV);
  if (cache != nullptr && !parse_byte_count(cache, &cache_bytes))
    cache_bytes = ZUVHOST_DEFAULT_BLOCK_CACHE;
  host->cache.set_bound(cache_bytes);
  int64_t mapping_bytes = ZUVHOST_DEFAULT_READ_MAPPING;
  const char* mapping = getenv(ZUVHOST_READ_MAPPING_ENV);
  if (mapping != nullptr && !parse_byte_count(mapping, &mapping_bytes))
    mapping_bytes = ZUVHOST_DEFAULT_READ_MAPPING;
  host->mapping_bound = mapping_bytes;
}

// Removes the host before appending it, so it is listed once. With A and B alive, making A current
// gives the order B, A; destroying A then makes B current again.
void make_current(ZuvHost* host) {
  auto live = std::find(g_live_hosts.begin(), g_live_hosts.end(), host);
  if (live != g_live_hosts.end()) g_live_hosts.erase(live);
  g_live_hosts.push_back(host);
  g_current_host = host;
}

// The operation indexes fixed arrays, and a C caller can pass any integer as the enum, so the
// functions below test it first.
bool valid_op(ZuvOperation op) {
  return op >= 0 && op < ZUV_OP_COUNT;
}

void rearm(ZuvHost* host) {
  host->faults_armed = std::any_of(host->faults.begin(), host->faults.end(), [](const auto& p) {
    return p.fire_at != 0 || p.persistent_from != 0;
  });
  note_watching(host);
}

// Returns null for an index out of range. The pointer leads into the vector and may dangle once
// another message is added or the list is cleared.
const Message* message_at(ZuvHost* host, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= host->messages.size()) return nullptr;
  return &host->messages[static_cast<size_t>(index)];
}

}  // namespace

// Ends the process without unwinding or running destructors, which lets current_host() go on as if
// its pointer were never null.
void fatal(const char* what) {
  fprintf(stderr, "zuvhost: fatal: %s\n", what);
  fflush(stderr);
  abort();
}

void record_call(ZuvHost* host, const ZuvCall& call) noexcept {
  completed([&] { host->call_log.push_back(call); });
}

FaultAction fault_check(ZuvHost* host, ZuvOperation op, int64_t count) {
  FaultPlan& plan = host->faults[op];
  const bool once = plan.fire_at != 0 && count == plan.fire_at;
  const bool persistent = plan.persistent_from != 0 && count >= plan.persistent_from;
  if (!once && !persistent) return FaultAction::kNone;
  plan.fired = true;
  if (once && plan.kind == ZUV_FAULT_CUT && op == ZUV_OP_WRITE_BACK) return FaultAction::kCut;
  if (once && (plan.kind == ZUV_FAULT_KILL || plan.kind == ZUV_FAULT_CUT)) {
    platform::kill_this_process();
  }
  const bool can_shorten = op == ZUV_OP_READ || op == ZUV_OP_WRITE;
  if (once && !persistent && plan.kind == ZUV_FAULT_SHORT && can_shorten) {
    return FaultAction::kShort;
  }
  return FaultAction::kFail;
}

void make_host_current(ZuvHost* host) {
  make_current(host);
}

}  // namespace zuvhost

using namespace zuvhost;

extern "C" {

ZuvHost* zuvhost_create(void) {
  return answer_or<ZuvHost*>(nullptr, [] {
    auto host = std::make_unique<ZuvHost>();
    build_context(host.get());
    apply_defaults(host.get());
    g_live_hosts.reserve(g_live_hosts.size() + 1);  // make_current throws nothing then
    make_current(host.get());
    return host.release();
  });
}

void zuvhost_destroy(ZuvHost* host) {
  if (host == nullptr) return;
  close_all_files(host);
  close_all_directories(host);
  release_held(host);
  host->formats.clear();
  release_all_blocks(host);
  auto live = std::find(g_live_hosts.begin(), g_live_hosts.end(), host);
  if (live != g_live_hosts.end()) g_live_hosts.erase(live);
  g_current_host = g_live_hosts.empty() ? nullptr : g_live_hosts.back();
  delete host;
}

HostContext* zuvhost_context(ZuvHost* host) {
  return &host->context;
}
EngineInstance* zuvhost_instance(ZuvHost* host) {
  return &host->instance;
}

// ---- settings ----------------------------------------------------------------

int zuvhost_set_option(ZuvHost* host, const char* name, const char* value) {
  if (name == nullptr) return -1;
  return answer_or(-1, [&] {
    if (value != nullptr) {
      host->options.insert_or_assign(name, value);
    } else {
      const auto option = host->options.find(std::string_view(name));
      if (option != host->options.end()) host->options.erase(option);
    }
    return 0;
  });
}

int zuvhost_set_flag(ZuvHost* host, int32_t which, int on) {
  return answer_or(-1, [&] {
    host->flags[which] = on ? 1 : 0;
    return 0;
  });
}
void zuvhost_set_durable(ZuvHost* host, int on) {
  host->durable = on != 0;
}

// Freezes the time that datetime_now reports until zuvhost_use_real_clock is called. The offset is
// kept meanwhile and applies again afterwards.
void zuvhost_fix_clock(ZuvHost* host, double seconds) {
  host->clock_fixed = true;
  host->fixed_clock = seconds;
}
void zuvhost_use_real_clock(ZuvHost* host) {
  host->clock_fixed = false;
}
void zuvhost_set_clock_offset(ZuvHost* host, double seconds) {
  host->clock_offset = seconds;
}

// The renderer fills 16 characters, so the buffer needs a 17th for the NUL.
void zuvhost_format_datetime(double seconds, char text17[17]) {
  render_datetime_text(seconds, text17);
  text17[16] = '\0';
}

void zuvhost_civil_time(double seconds, ZuvCivilTime* civil) {
  *civil = ZuvCivilTime{};
  // Keeps the cast to whole seconds within 64 bits. NaN and values outside leave the result all
  // zero, which is no real date, as its month is 0.
  if (seconds > -1e15 && seconds < 1e15) civil_time_of(seconds, civil);
}

void zuvhost_set_seal_key(ZuvHost* host, uint64_t key) {
  host->seal_key = key;
}

// ---- messages ------------------------------------------------------------------

int32_t zuvhost_message_count(ZuvHost* host) {
  return static_cast<int32_t>(host->messages.size());
}

// The text belongs to the host: copy it before the next message, a clear or the destroy. An index
// out of range gives null.
const char* zuvhost_message_text(ZuvHost* host, int32_t index) {
  const Message* message = message_at(host, index);
  return message != nullptr ? message->text.c_str() : nullptr;
}

// -1 means there is no such message, while 0 is a message without inserts.
int32_t zuvhost_message_insert_count(ZuvHost* host, int32_t index) {
  const Message* message = message_at(host, index);
  return message != nullptr ? static_cast<int32_t>(message->inserts.size()) : -1;
}

// Inserts are raw bytes that may contain NULs, so the returned length is what bounds them. On
// failure the result is -1 and *bytes is set to null; bytes itself may be null when just the
// length is wanted.
int32_t zuvhost_message_insert(ZuvHost* host, int32_t index, int32_t insert, const char** bytes) {
  const Message* message = message_at(host, index);
  if (message == nullptr || insert < 0 || static_cast<size_t>(insert) >= message->inserts.size()) {
    if (bytes != nullptr) *bytes = nullptr;
    return -1;
  }
  const std::string& text = message->inserts[static_cast<size_t>(insert)];
  if (bytes != nullptr) *bytes = text.data();
  return static_cast<int32_t>(text.size());
}

void zuvhost_clear_messages(ZuvHost* host) {
  host->messages.clear();
}

// ---- accounting ----------------------------------------------------------------

int64_t zuvhost_live_blocks(ZuvHost* host, ZuvAllocatorId allocator) {
  // The comparison serves as the index: the data allocator reads account 1, any other id account
  // 0.
  return static_cast<int64_t>(host->accounts[allocator == ZUV_DATA_ALLOCATOR].blocks.size());
}
int64_t zuvhost_live_bytes(ZuvHost* host, ZuvAllocatorId allocator) {
  return host->accounts[allocator == ZUV_DATA_ALLOCATOR].live_bytes;
}
int64_t zuvhost_total_allocations(ZuvHost* host) {
  return host->total_allocations;
}
int32_t zuvhost_open_files(ZuvHost* host) {
  return host->open_file_count;
}
int32_t zuvhost_open_directories(ZuvHost* host) {
  return host->open_directory_count;
}
int32_t zuvhost_open_formats(ZuvHost* host) {
  return static_cast<int32_t>(host->formats.size());
}

// A vector number out of range reads as not busy.
int zuvhost_busy(ZuvHost* host, int32_t vector) {
  return vector >= 0 && vector < HOST_VECTOR_COUNT ? host->busy[static_cast<size_t>(vector)] : 0;
}
void zuvhost_clear_busy(ZuvHost* host) {
  host->busy.fill(0);
}

// ---- fault injection -----------------------------------------------------------

void zuvhost_inject_fault(ZuvHost* host, ZuvOperation op, int64_t nth, ZuvFault fault) {
  if (!valid_op(op)) return;
  FaultPlan& plan = host->faults[op];
  plan.fire_at = nth > 0 ? host->operation_counts[op] + nth : 0;
  plan.kind = fault;
  plan.fired = false;
  rearm(host);
}

// Has its own start count and can stand beside a one-time fault for the same operation. Both share
// the fired mark, so setting either resets it.
void zuvhost_inject_persistent_fault(ZuvHost* host, ZuvOperation op, int64_t nth) {
  if (!valid_op(op)) return;
  FaultPlan& plan = host->faults[op];
  plan.persistent_from = nth > 0 ? host->operation_counts[op] + nth : 0;
  plan.fired = false;
  rearm(host);
}

void zuvhost_clear_faults(ZuvHost* host) {
  host->faults.fill(FaultPlan{});
  host->faults_armed = false;
  note_watching(host);
}

int64_t zuvhost_operation_count(ZuvHost* host, ZuvOperation op) {
  return valid_op(op) ? host->operation_counts[op] : 0;
}

int zuvhost_fault_fired(ZuvHost* host, ZuvOperation op) {
  return valid_op(op) && host->faults[op].fired ? 1 : 0;
}

void zuvhost_set_no_replace(ZuvHost* host, int on) {
  host->no_replace = on != 0;
  // Ending the mode forgets the refused target, but a refusal not yet taken stays until
  // zuvhost_take_refusal.
  if (!host->no_replace) host->refused_target.clear();
}

int32_t zuvhost_take_system_error(ZuvHost* host, const char** text) {
  const int32_t code = host->system_error_code;
  host->taken_system_error.clear();
  if (code != 0) host->taken_system_error.swap(host->system_error);
  host->system_error_code = 0;
  host->system_error.clear();
  if (text != nullptr) *text = host->taken_system_error.c_str();
  return code;
}

// Reading also resets the refusal, so each one is reported once and a second call returns
// ZUV_REFUSED_NONE.
ZuvRefusal zuvhost_take_refusal(ZuvHost* host) {
  const ZuvRefusal refusal = host->refusal;
  host->refusal = ZUV_REFUSED_NONE;
  return refusal;
}

void zuvhost_set_windows_semantics(ZuvHost* host, int on) {
  host->windows_semantics = on != 0;
}

// ---- call log ------------------------------------------------------------------

void zuvhost_log_enable(ZuvHost* host, int on) {
  host->log_on = on != 0;
  note_watching(host);
}
int32_t zuvhost_log_count(ZuvHost* host) {
  return static_cast<int32_t>(host->call_log.size());
}

// The entry lies inside a growing vector, so with the log on the next service call may invalidate
// the pointer.
const ZuvCall* zuvhost_log_entry(ZuvHost* host, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= host->call_log.size()) return nullptr;
  return &host->call_log[static_cast<size_t>(index)];
}

void zuvhost_log_clear(ZuvHost* host) {
  host->call_log.clear();
}

}  // extern "C"
