// Loads the engine library the way a host does (dlopen or LoadLibrary from
// beside this program), registers it, checks the static blocks and runs a
// round trip through the real library.  Built for Linux and Windows; under
// wine it is the test of the Windows DLL.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hostkit/engine_calls.h"
#include "hostkit/zuvhost.h"

namespace {

// Exercises a real engine library through its slot vector: main loads it into a host, checks the
// static blocks, then runs a member-file round trip and a data set round trip in a fresh temporary
// library. The requests name the libref SMOKE, so the assignment in check_round_trips has to come
// before them and the clear after them. The data set stages run as create, update, then read back
// in both directions, and they share no records: expected_row and the two row predicates recompute
// what observation k must hold. Failed checks are counted here without stopping the run, and the
// count decides the exit status.
int g_failures = 0;

// Returns normally after a failure, so callers carry on and one broken step can set off further
// FAILED lines; the first one printed is the place to start.
void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
}

// Both separators count on either platform. "build/smoke" gives "build", a bare "smoke" gives ".",
// and "/smoke" gives an empty string, which still works because main adds the separator itself.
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
  // The 22 bytes leave out the terminating zero, so whatever follows the equals sign is not
  // compared.
  check(std::memcmp(engine.image->eyecatcher, "ZUV_Image_Information=", 22) == 0, "eyecatcher");
  check(engine.image->magic == 0xb0bdebedu, "image magic");
  check(std::strcmp(engine.module->name, "zuvio602") == 0, "module name");
  check(std::memcmp(engine.vector_tag, "E602", 4) == 0, "vector tag");
  // The tag must sit in memory directly before the vector: its four bytes end exactly where slot 0
  // begins.
  check(engine.vector_tag + 4 == reinterpret_cast<const char*>(engine.vector),
        "tag right before slot 0");
  // A two-byte number, low byte first: 0x04 + 0x01 * 256 = 260. Bytes 56 and 57 below hold 0x7fff,
  // or 32767, in the same way.
  check(engine.characteristics[26] == 0x04 && engine.characteristics[27] == 0x01,
        "characteristics 260");
  check(engine.characteristics[56] == 0xff && engine.characteristics[57] == 0x7f,
        "characteristics 32767");
  int filled = 0;
  // Each non-null slot adds 1. The total is only printed, so a change in it does not fail the
  // test.
  for (int slot = 0; slot < ENGINE_VECTOR_SLOTS; ++slot) filled += engine.vector[slot] != nullptr;
  std::printf("engine vector: %d slots filled\n", filled);
  check(engine_slot<EngineNoopFn>(engine, SLOT_NOOP)() == ST_OK, "slot 2 answers ok");
}

// The slot number is a run-time value, so the compiler cannot tell whether Fn belongs to it; each
// call has to pair the two correctly.
template <typename Fn>
Fn slot(const ZuvEngine& engine, int number) {
  return engine_slot<Fn>(engine, number);
}

// Writes a blank-padded field with no terminating zero: "DATA" in eight bytes becomes "DATA" and
// four blanks. Longer text is cut at width.
void fill(char* field, const char* text, size_t width) {
  size_t n = std::strlen(text);
  std::memset(field, ' ', width);
  std::memcpy(field, text, n < width ? n : width);
}

// The name has to fit its field, because name_length is taken from the whole text: "ENTRIES" gives
// 7, while the field itself is padded with blanks.
MemberIdentification member(const char* name, const char* type) {
  MemberIdentification id;
  std::memset(&id, 0, sizeof id);
  fill(id.libref, "SMOKE", 8);
  fill(id.name, name, MEMBER_NAME_FIELD);
  id.name_length = static_cast<int16_t>(std::strlen(name));
  fill(id.member_type, type, 8);
  return id;
}

// A member of another type through the raw member-file slots: create, list,
// read back, rename, delete.
void check_member_file_round_trip(const ZuvEngine& engine, EngineInstance* instance) {
  // sizeof counts the terminating zero too, so 58 bytes are written and later compared: 57
  // characters and the zero.
  const char payload[] = "catalog entries written through the raw member-file slots";
  MemberRequest create = {member("ENTRIES", "CATALOG"), OPEN_OUTPUT};
  MemberFile* file = nullptr;
  check(slot<MemberFileOpenFn>(engine, SLOT_MEMBER_FILE_OPEN)(instance, &file, &create) == ST_OK,
        "create a CATALOG member");
  int32_t count = sizeof payload;
  check(slot<MemberFileWriteFn>(engine, SLOT_MEMBER_FILE_WRITE)(file, payload, &count) == ST_OK,
        "write its bytes");
  check(slot<MemberFileCloseFn>(engine, SLOT_MEMBER_FILE_CLOSE)(file, 0) == ST_OK, "close it");

  LibraryRecord library = {};
  fill(library.libref, "SMOKE", 8);
  int32_t handle = -1;
  ListRequest list = {&library, &handle};
  // A successful open answers ST_LIST_OPENED, not ST_OK, and the handle comes back through the
  // pointer in the request.
  check(slot<MemberListOpenFn>(engine, SLOT_MEMBER_LIST_OPEN)(nullptr, &list) == ST_LIST_OPENED,
        "open a listing");
  NameRecord name = {};
  char type[8];
  int listed = 0;
  // Any status other than ST_OK ends the loop, an error as much as the end of the list; the count
  // checked afterwards shows whether the member was seen.
  while (slot<MemberListNextFn>(engine, SLOT_MEMBER_LIST_NEXT)(handle, &name, type, nullptr) ==
         ST_OK) {
    // The condition adds 0 or 1. Testing the length as well keeps a longer name that merely begins
    // with ENTRIES from counting.
    listed += name.length == 7 && std::memcmp(name.name, "ENTRIES", 7) == 0 &&
              std::memcmp(type, "CATALOG ", 8) == 0;
  }
  slot<MemberListCloseFn>(engine, SLOT_MEMBER_LIST_CLOSE)(handle, nullptr);
  check(listed == 1, "the listing shows the member once");

  MemberRequest input = {member("ENTRIES", "CATALOG"), OPEN_INPUT};
  check(slot<MemberFileOpenFn>(engine, SLOT_MEMBER_FILE_OPEN)(instance, &file, &input) == ST_OK,
        "open it for input");
  char back[sizeof payload] = {};
  // The count goes in by address, so it is set again to the room in the buffer before the read.
  count = sizeof back;
  check(slot<MemberFileReadFn>(engine, SLOT_MEMBER_FILE_READ)(file, back, &count) == ST_OK &&
            std::memcmp(back, payload, sizeof payload) == 0,
        "read the bytes back");
  slot<MemberFileCloseFn>(engine, SLOT_MEMBER_FILE_CLOSE)(file, 0);

  MemberIdentification old_id = member("ENTRIES", "CATALOG");
  MemberIdentification new_id = member("RENAMED", "CATALOG");
  // The request holds only pointers to the two identifications, so both must outlive the call;
  // they also serve the existence checks and the delete below.
  RenameRequest rename = {&old_id, &new_id};
  check(slot<MemberRenameFn>(engine, SLOT_MEMBER_RENAME)(instance, &rename) == ST_OK, "rename it");
  // Shows that the rename moved the member and did not leave a copy under the old name.
  check(slot<MemberExistsFn>(engine, SLOT_MEMBER_EXISTS)(nullptr, &old_id) == ST_MEMBER_ABSENT,
        "the old name is gone");
  DeleteRequest remove = {&new_id};
  check(slot<MemberDeleteFn>(engine, SLOT_MEMBER_DELETE)(nullptr, &remove) == ST_OK, "delete it");
  check(slot<MemberExistsFn>(engine, SLOT_MEMBER_EXISTS)(nullptr, &new_id) == ST_MEMBER_ABSENT,
        "the new name is gone");
}

// Observation k of the round trip: a numeric key, a text and a second number.
struct Row {
  double key;
  // Twelve characters with no terminating zero, the same width as the TEXT variable.
  char text[12];
  double value;
};

// Row 42 has key 42, text "row 42" padded to twelve bytes, and value 21, or -42 once rewritten.
// The text is formatted in a larger array because snprintf needs a thirteenth byte for its zero.
Row expected_row(int k, bool rewritten) {
  Row row;
  row.key = k;
  char text[16];
  std::snprintf(text, sizeof text, "row %-8d", k);
  std::memcpy(row.text, text, sizeof row.text);
  row.value = rewritten ? -k : k * 0.5;
  return row;
}

// The values start after four leading bytes that are left alone: key at 4, text at 12, second
// number at 24, ending at 32. memcpy is needed because offset 4 need not be aligned for a double.
void put_row(uint8_t* observation, const Row& row) {
  std::memcpy(observation + 4, &row.key, 8);
  std::memcpy(observation + 12, row.text, 12);
  std::memcpy(observation + 24, &row.value, 8);
}

// Compares the numbers as bytes, so they must return bit for bit; the four leading bytes are
// ignored.
bool row_matches(const uint8_t* observation, const Row& row) {
  return std::memcmp(observation + 4, &row.key, 8) == 0 &&
         std::memcmp(observation + 12, row.text, 12) == 0 &&
         std::memcmp(observation + 24, &row.value, 8) == 0;
}

// Of observations 1 to 3000, 428 are deleted (multiples of 7) and 234 rewritten, which leaves 2572
// live.
constexpr int kRows = 3000;
bool deleted_row(int k) {
  return k % 7 == 0;
}
// A multiple of both, such as 77, counts as deleted only. update_data_set and read_back both
// depend on this split.
bool rewritten_row(int k) {
  return k % 11 == 0 && !deleted_row(k);
}

// The fixed member name is what links the create, update and read stages. label_length leaves out
// the terminating zero, so it is 16 here.
OpenRequest open_request(uint32_t flags) {
  OpenRequest request;
  std::memset(&request, 0, sizeof request);
  request.member_id = member("ROUNDTRP", "DATA");
  request.open_flags = flags;
  const char label[] = "smoke round trip";
  request.label_length = sizeof label - 1;
  std::memcpy(request.label, label, sizeof label - 1);
  return request;
}

void create_data_set(const ZuvEngine& engine, EngineInstance* instance) {
  OpenMemberRecord record = {};
  OpenRequest request = open_request(OPEN_OUTPUT);
  check(slot<DatasetOpenFn>(engine, SLOT_DATASET_OPEN)(instance, &record, &request) == ST_OK,
        "create a data set");
  VariableRecord variables[3] = {};
  const struct {
    const char* name;
    uint8_t type;
    int16_t length;
  } layout[] = {{"KEY", 1, 8}, {"TEXT", 2, 12}, {"VALUE", 1, 8}};
  VariableRecord* references[3];
  for (int i = 0; i < 3; ++i) {
    fill(variables[i].name, layout[i].name, 8);
    variables[i].type = layout[i].type;
    variables[i].length = layout[i].length;
    references[i] = &variables[i];
  }
  // Goes in as the sum of the variable lengths, 8 + 12 + 8 = 28, and must come back as 32: the
  // four extra bytes are the ones put_row skips.
  int32_t length = 28;
  check(slot<DescriptorsWriteFn>(engine, SLOT_DESCRIPTORS_WRITE)(&record, references, 3, &length) ==
                ST_OK &&
            length == 32,
        "write three variables");
  // Has to precede the use of record.obs_buffer below.
  check(
      slot<ObservationBufferAllocateFn>(engine, SLOT_OBSERVATION_BUFFER_ALLOCATE)(&record) == ST_OK,
      "allocate the observation buffer");
  ObservationRequest append = {};
  append.open_member = &record;
  auto* buffer = static_cast<uint8_t*>(record.obs_buffer);
  // Gathers the results of all the appends, so a failure gives one message instead of up to 3000.
  bool appended = true;
  for (int k = 1; k <= kRows; ++k) {
    // The same buffer is refilled for each append, so the engine must have taken the bytes by the
    // time the call returns.
    put_row(buffer, expected_row(k, false));
    appended &= slot<ObservationAppendFn>(engine, SLOT_OBSERVATION_APPEND)(&append) == ST_OK;
  }
  check(appended, "append the observations");
  check(slot<DatasetCloseFn>(engine, SLOT_DATASET_CLOSE)(&record, 0) == ST_OK, "close it");
}

void update_data_set(const ZuvEngine& engine, EngineInstance* instance) {
  OpenMemberRecord record = {};
  OpenRequest request = open_request(OPEN_UPDATE);
  check(slot<DatasetOpenFn>(engine, SLOT_DATASET_OPEN)(instance, &record, &request) == ST_OK,
        "open it for update");
  VariableSummary summaries[3];
  VariableRecord* references[3] = {};
  check(slot<DescriptorsReadFn>(engine, SLOT_DESCRIPTORS_READ)(&record, summaries, references) ==
            ST_OK,
        "read its variables");
  int32_t length = 0;
  slot<ObservationsBeginFn>(engine, SLOT_OBSERVATIONS_BEGIN)(&record, &length);
  ObservationRequest read = {};
  read.open_member = &record;
  // No READ_FIRST is issued: the first READ_NEXT after the begin call has to deliver observation
  // 1.
  read.request_kind = READ_NEXT;
  bool updated = true;
  for (int k = 1; k <= kRows; ++k) {
    // Every observation is read, even one left unchanged, to keep k in step. The delete below gets
    // only the open member, so it acts on the observation just read.
    updated &= slot<ObservationReadFn>(engine, SLOT_OBSERVATION_READ)(&read) == ST_OK;
    if (deleted_row(k)) {
      updated &= slot<ObservationDeleteFn>(engine, SLOT_OBSERVATION_DELETE)(&record) == ST_OK;
    } else if (rewritten_row(k)) {
      put_row(static_cast<uint8_t*>(read.buffer), expected_row(k, true));
      updated &= slot<ObservationRewriteFn>(engine, SLOT_OBSERVATION_REWRITE)(&read) == ST_OK;
    }
  }
  check(updated, "delete and rewrite observations");
  check(slot<DatasetCloseFn>(engine, SLOT_DATASET_CLOSE)(&record, 0) == ST_OK, "close it");
}

// Reads every live observation in one direction; returns how many matched.
int read_back(const ZuvEngine& engine, EngineInstance* instance, bool backwards) {
  OpenMemberRecord record = {};
  OpenRequest request = open_request(OPEN_INPUT);
  if (slot<DatasetOpenFn>(engine, SLOT_DATASET_OPEN)(instance, &record, &request) != ST_OK) {
    // Can never equal the live count, so the caller's check fails.
    return -1;
  }
  VariableSummary summaries[3];
  VariableRecord* references[3] = {};
  slot<DescriptorsReadFn>(engine, SLOT_DESCRIPTORS_READ)(&record, summaries, references);
  int32_t length = 0;
  slot<ObservationsBeginFn>(engine, SLOT_OBSERVATIONS_BEGIN)(&record, &length);
  int32_t observations = 0, deleted = 0;
  slot<DatasetInformationFn>(engine, SLOT_DATASET_INFORMATION)(&record, INFO_OBSERVATION_COUNT,
                                                               &observations);
  slot<DatasetInformationFn>(engine, SLOT_DATASET_INFORMATION)(&record, INFO_DELETED_COUNT,
                                                               &deleted);
  // Deleted observations still count here: the total stays 3000 with 428 of them deleted.
  check(observations == kRows, "observation count");
  check(deleted == kRows / 7, "deleted count");

  ObservationRequest read = {};
  read.open_member = &record;
  read.flags = backwards ? PASS_DELETED_BACKWARD : PASS_DELETED_FORWARD;
  read.request_kind = backwards ? READ_LAST : READ_FIRST;
  int matched = 0;
  int k = backwards ? kRows : 1;
  // k is the next live number expected: going forwards, 6 is followed by 8. The bounds in the skip
  // loop matter at the end, since going backwards k reaches 0, which deleted_row would also call
  // deleted.
  for (;;) {
    while (k >= 1 && k <= kRows && deleted_row(k)) k += backwards ? -1 : 1;
    StatusCode status = slot<ObservationReadFn>(engine, SLOT_OBSERVATION_READ)(&read);
    if (status != ST_OK) break;
    // Observations keep their numbers when others are deleted, so the one after 6 must report 8.
    matched += read.number == k && row_matches(static_cast<const uint8_t*>(read.buffer),
                                               expected_row(k, rewritten_row(k)));
    k += backwards ? -1 : 1;
    read.request_kind = backwards ? READ_PREVIOUS : READ_NEXT;
  }
  slot<DatasetCloseFn>(engine, SLOT_DATASET_CLOSE)(&record, 0);
  return matched;
}

void check_data_set_round_trip(const ZuvEngine& engine, EngineInstance* instance) {
  create_data_set(engine, instance);
  update_data_set(engine, instance);
  const int live = kRows - kRows / 7;
  const int forwards = read_back(engine, instance, false);
  const int backwards = read_back(engine, instance, true);
  // Printed before the checks, so a failing run shows how many observations were lost.
  std::printf("data set round trip: %d of %d live observations read back forwards, %d backwards\n",
              forwards, live, backwards);
  check(forwards == live, "read forwards");
  check(backwards == live, "read backwards");
}

// create_directory returns false when the directory already exists, and another number is tried;
// other errors throw, so the loop does not spin on an unwritable place.
std::string temporary_library() {
  std::random_device random;
  for (;;) {
    auto dir = std::filesystem::temp_directory_path() / ("zuvsmoke-" + std::to_string(random()));
    if (std::filesystem::create_directory(dir)) return dir.string();
  }
}

void check_round_trips(ZuvHost* host, const ZuvEngine& engine) {
  zuvhost_set_option(host, "ZUV_V604_WRITE", "1");
  const std::string dir = temporary_library();
  LibraryRecord library = {};
  fill(library.libref, "SMOKE", 8);
  const char* text = dir.c_str();
  int32_t length = static_cast<int32_t>(dir.size());
  uint32_t flags = 0;
  check(slot<LibrefAssignFn>(engine, SLOT_LIBREF_ASSIGN)(nullptr, &library, nullptr, &text, &length,
                                                         nullptr, &flags) == ST_OK,
        "assign a library");
  check_member_file_round_trip(engine, zuvhost_instance(host));
  check_data_set_round_trip(engine, zuvhost_instance(host));
  slot<LibrefClearFn>(engine, SLOT_LIBREF_CLEAR)(nullptr, &library);
  // Counted after the clear, so that anything held for the assigned library has had its chance to
  // be released.
  check(zuvhost_live_blocks(host, ZUV_FILE_ALLOCATOR) == 0, "no file_allocator block left");
  check(zuvhost_live_blocks(host, ZUV_DATA_ALLOCATOR) == 0, "no data_allocator block left");
  check(zuvhost_open_files(host) == 0, "no file handle left");
  std::error_code ignored;
  // The overload with an error code does not throw, so a file that cannot be removed does not fail
  // the test.
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  // A path given as the first argument is used as it stands; otherwise the library is looked for
  // beside the program.
  std::string engine_path = argc > 1 ? argv[1] : directory_of(argv[0]) + kSeparator + kEngineFile;
  ZuvHost* host = zuvhost_create();
  ZuvEngine engine = {};
  if (zuvhost_load_engine(host, engine_path.c_str(), &engine) != 0) {
    std::printf("FAILED: cannot load %s: %s\n", engine_path.c_str(), zuvhost_last_error(host));
    zuvhost_destroy(host);
    return 1;
  }
  check_static_blocks(engine);
  check_round_trips(host, engine);
  // The engine was loaded through the host, so it is unloaded while the host still exists.
  zuvhost_unload_engine(&engine);
  zuvhost_destroy(host);
  if (g_failures == 0) std::printf("engine smoke test passed (%s)\n", engine_path.c_str());
  return g_failures == 0 ? 0 : 1;
}
