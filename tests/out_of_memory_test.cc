// Out of memory at every allocation of the host kit and of the C API of
// zuv.h.  This program replaces the global operator new and delete: once
// armed, the nth allocation from then on throws std::bad_alloc (and with a
// persistent fault every one after it too; the nothrow forms answer null).
// Each job of the table runs again and again with n = 1, 2, ... until it
// runs through without the fault firing.  Every call must answer a status
// (no crash, no abort, no exception out of a C function); after the fault
// is disarmed the host (or session) holds no open file and no block it did
// not hold before, the data set reads as its old or its new version (the
// new one when every call answered success), and the same host or session
// works again.  Under ASan the replaced operators run on ASan's malloc, so
// its leak check covers every run.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "client/engine_client.h"
#include "testing/scratch_directory.h"
#include "zuvio602/zuv.h"
#include "zuvio602/zuvio602.h"

// ---- the failing operator new ---------------------------------------------

namespace failing_new {

int64_t g_fail_at = 0;  // the allocation (counted from arming) that fails; 0 disarmed
bool g_persistent = false;
int64_t g_count = 0;
bool g_fired = false;

void arm(int64_t nth, bool persistent) {
  g_count = 0;
  g_fired = false;
  g_persistent = persistent;
  g_fail_at = nth;
}

// Whether the fault fired since it was armed.
bool disarm() {
  g_fail_at = 0;
  return g_fired;
}

void fail_if_due() {
  if (g_fail_at == 0) return;
  ++g_count;
  if (g_count == g_fail_at || (g_persistent && g_count > g_fail_at)) {
    g_fired = true;
    throw std::bad_alloc();
  }
}

void* allocate(size_t size) {
  fail_if_due();
  if (void* block = malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* allocate_aligned(size_t size, std::align_val_t alignment) {
  fail_if_due();
  const size_t align = static_cast<size_t>(alignment);
  const size_t rounded = (size + align - 1) / align * align;
#ifdef _WIN32
  if (void* block = _aligned_malloc(rounded == 0 ? align : rounded, align)) return block;
#else
  void* block = nullptr;
  if (posix_memalign(&block, align, rounded == 0 ? align : rounded) == 0) return block;
#endif
  throw std::bad_alloc();
}

void release_aligned(void* block) {
#ifdef _WIN32
  _aligned_free(block);
#else
  free(block);
#endif
}

}  // namespace failing_new

void* operator new(size_t size) {
  return failing_new::allocate(size);
}
void* operator new[](size_t size) {
  return failing_new::allocate(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return failing_new::allocate_aligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return failing_new::allocate_aligned(size, alignment);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return failing_new::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return failing_new::allocate_aligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return operator new(size, alignment, std::nothrow);
}
void operator delete(void* block) noexcept {
  free(block);
}
void operator delete[](void* block) noexcept {
  free(block);
}
void operator delete(void* block, size_t) noexcept {
  free(block);
}
void operator delete[](void* block, size_t) noexcept {
  free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  failing_new::release_aligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  failing_new::release_aligned(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  failing_new::release_aligned(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  failing_new::release_aligned(block);
}

namespace {

namespace fs = std::filesystem;

constexpr int64_t kPointLimit = 20000;

// Runs `once(n)`, which arms the fault at n, runs the job and checks after
// disarming it, for n = 1, 2, ... until the fault no longer fires: a run
// went through every allocation point.  The number of points.
template <typename Once>
int64_t sweep(Once once) {
  int64_t n = 1;
  while (n < kPointLimit && once(n)) ++n;
  EXPECT_LT(n, kPointLimit) << "the job never ran through";
  return n - 1;
}

// ---- the host kit's services under an engine job --------------------------

constexpr const char* kLibref = "OOM";
constexpr const char* kMember = "ROWS";
constexpr int kRows = 3000;  // 16-byte rows over several cache blocks
constexpr int kAppended = 200;
constexpr int kMaxRows = kRows + kAppended;
// The rows that a rewrite changes in a table of `count` rows.
std::array<int, 3> rewritten(int count) {
  return {1, count / 2, count};
}

double value_of(int row) {
  return row + 0.25;
}

// A table as numbers, row 1 first; absent: no member.
using Table = std::optional<std::vector<double>>;

// `count` rows, those that a rewrite changes `changed`.
Table rows(int count, bool changed = false) {
  std::vector<double> table;
  for (int row = 1; row <= count; ++row) table.push_back(value_of(row));
  if (changed) {
    for (int row : rewritten(count)) table[static_cast<size_t>(row - 1)] = -value_of(row);
  }
  return table;
}

// A job of a sweep (an engine job through the host kit, or one through
// zuv.h) and what it must leave of the member.
template <typename J>
struct JobCase {
  const char* name;
  Table before;  // the member before the job
  Table after;   // and after it, when every call answered success
  void (*run)(J& job, const JobCase& c);
};

template <typename J>
void PrintTo(const JobCase<J>& c, std::ostream* out) {
  *out << c.name;
}

// The member as a job on `place` (a host, a library) reads it now, with no
// fault armed.
template <typename J, typename Place>
Table read_now(const Place& place) {
  std::vector<double> seen(kMaxRows);
  int count = -1;
  J job(place);
  job.read(seen.data(), &count);
  if (count < 0 || !job.all_succeeded) return std::nullopt;
  seen.resize(static_cast<size_t>(count));
  return seen;
}

// Reads the member, and checks every row it read against `before`.
template <typename J>
void read_and_check(J& job, const JobCase<J>& c) {
  static double seen[kMaxRows];
  int count = 0;
  job.read(seen, &count);
  for (int i = 0; i < count; ++i) {
    if (seen[i] != (*c.before)[static_cast<size_t>(i)]) job.wrong = true;
  }
  if (job.all_succeeded && static_cast<size_t>(count) != c.before->size()) job.wrong = true;
}

// Where a run of a sweep was: the case and the allocation that failed.
std::string fault_point(const char* name, bool persistent, int64_t n) {
  return std::string(name) + (persistent ? ", every allocation from " : ", allocation ") +
         std::to_string(n);
}

// The member after a job under the fault: the new version when every call
// answered success, else the old or the new one whole.
template <typename J>
void expect_one_version(const Table& now, const J& job, const JobCase<J>& c,
                        const std::string& at) {
  if (job.all_succeeded) {
    EXPECT_EQ(now, c.after) << at << ": every call answered success";
  } else {
    EXPECT_TRUE(now == c.before || now == c.after) << at << ": neither version";
  }
}

// The records of one data set, on the stack; closed when they go if still
// open (a new data set abandoned).
struct StackDataSet {
  explicit StackDataSet(const zuvhost::EngineClient& client) : client(client) {}
  ~StackDataSet() {
    const bool output = (request.open_flags & OPEN_MODE_MASK) == OPEN_OUTPUT;
    if (record.dataset != nullptr) close(output ? CLOSE_DELETE : 0);
  }
  StatusCode open(uint32_t mode) {
    request = zuvhost::open_request(zuvhost::member_identification(kLibref, kMember), mode);
    return client.call<SLOT_DATASET_OPEN>(client.instance(), &record, &request);
  }
  StatusCode close(int32_t disposition = 0) {
    return client.call<SLOT_DATASET_CLOSE>(&record, disposition);
  }

  const zuvhost::EngineClient& client;
  OpenMemberRecord record = {};
  OpenRequest request = {};
};

// The engine calls of one job on a host, with nothing allocated by the job
// itself: its records live on the stack, its findings in fixed fields.
class Job {
 public:
  explicit Job(const zuvhost::EngineClient& client) : client_(client) {}

  bool all_succeeded = true;  // every call answered success
  bool wrong = false;         // a call answered success with wrong data

  StatusCode note(StatusCode status) {
    if (is_failure(status)) all_succeeded = false;
    return status;
  }
  template <int Slot, typename... Args>
  bool calls(Args... args) {
    return !is_failure(note(client_.call<Slot>(args...)));
  }

  void create(int count) {
    StackDataSet ds(client_);  // closed (abandoned) should a step fail
    if (is_failure(note(ds.open(OPEN_OUTPUT)))) return;
    VariableRecord variables[2] = {zuvhost::variable_record({.name = "NUM"}),
                                   zuvhost::variable_record({.name = "TEXT", .type = 2})};
    VariableRecord* references[2] = {&variables[0], &variables[1]};
    int32_t sum = 16;
    if (!calls<SLOT_DESCRIPTORS_WRITE>(&ds.record, references, 2, &sum) ||
        !calls<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&ds.record)) {
      return;
    }
    for (int row = 1; row <= count; ++row) {
      put_row(static_cast<uint8_t*>(ds.record.obs_buffer), value_of(row));
      ObservationRequest append = zuvhost::observation_request(&ds.record, 0);
      if (!calls<SLOT_OBSERVATION_APPEND>(&append)) return;
    }
    note(ds.close());
  }

  // Opens the member (input or update) ready to read.
  bool open(StackDataSet* ds, uint32_t mode) {
    if (is_failure(note(ds->open(mode)))) return false;
    int32_t record_length = 0;
    return ds->record.variable_count == 2 &&
           calls<SLOT_DESCRIPTORS_READ>(&ds->record, summaries_, records_) &&
           calls<SLOT_OBSERVATIONS_BEGIN>(&ds->record, &record_length) &&
           calls<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&ds->record);
  }

  void append(int count) {
    StackDataSet ds(client_);
    if (!open(&ds, OPEN_UPDATE)) return;
    for (int row = kRows + 1; row <= kRows + count; ++row) {
      put_row(static_cast<uint8_t*>(ds.record.obs_buffer), value_of(row));
      ObservationRequest append = zuvhost::observation_request(&ds.record, 0);
      if (!calls<SLOT_OBSERVATION_APPEND>(&append)) return;
    }
    note(ds.close());
  }

  void rewrite() {
    StackDataSet ds(client_);
    if (!open(&ds, OPEN_UPDATE)) return;
    for (int row : rewritten(kRows)) {
      ObservationRequest read = zuvhost::observation_request(&ds.record, READ_NUMBER);
      read.number = row;
      if (!calls<SLOT_OBSERVATION_READ>(&read)) return;
      put_row(static_cast<uint8_t*>(read.buffer), -value_of(row));
      ObservationRequest rewrite = zuvhost::observation_request(&ds.record, 0);
      if (!calls<SLOT_OBSERVATION_REWRITE>(&rewrite)) return;
    }
    note(ds.close());
  }

  // Rows by number, then a scan: the rows read into `seen`, their count in
  // *count (-1: no member).
  void read(double* seen, int* count) {
    *count = -1;
    StackDataSet ds(client_);
    if (!open(&ds, OPEN_INPUT)) return;
    for (int row : rewritten(kRows)) {
      ObservationRequest read = zuvhost::observation_request(&ds.record, READ_NUMBER);
      read.number = row;
      if (!calls<SLOT_OBSERVATION_READ>(&read)) return;
      const double number = row_value(static_cast<const uint8_t*>(read.buffer));
      if (number != value_of(row) && number != -value_of(row)) wrong = true;
    }
    ObservationRequest first = zuvhost::observation_request(&ds.record, READ_FIRST);
    StatusCode status = note(client_.call<SLOT_OBSERVATION_READ>(&first));
    const void* buffer = first.buffer;
    *count = 0;
    while (status == ST_OK && *count < kMaxRows) {
      seen[(*count)++] = row_value(static_cast<const uint8_t*>(buffer));
      ObservationRequest next = zuvhost::observation_request(&ds.record, READ_NEXT);
      status = client_.call<SLOT_OBSERVATION_READ>(&next);
      buffer = next.buffer;
    }
    if (!same_status(status, ST_EOF)) note(is_failure(status) ? status : ST_NO_MEMORY);
    note(ds.close());
  }

  // The listing of the library; whether it named the member.
  bool list() {
    LibraryRecord library = zuvhost::library_record(kLibref);
    int32_t handle = -1;
    ListRequest request = {&library, &handle};
    if (note(client_.call<SLOT_MEMBER_LIST_OPEN>(nullptr, &request)) != ST_LIST_OPENED) {
      return false;
    }
    bool named = false;
    for (;;) {
      NameRecord name = {};
      char type[8];
      const StatusCode next = client_.call<SLOT_MEMBER_LIST_NEXT>(handle, &name, type, nullptr);
      if (same_status(next, ST_EOF)) break;
      if (next != ST_OK) {
        note(next);
        break;
      }
      named = named || (name.length == 4 && memcmp(name.name, kMember, 4) == 0);
    }
    note(client_.call<SLOT_MEMBER_LIST_CLOSE>(handle, nullptr));
    return named;
  }

 private:
  // NUM at 0, TEXT at 8 (the engine puts numbers first).
  static void put_row(uint8_t* row, double number) {
    memcpy(row, &number, 8);
    snprintf(reinterpret_cast<char*>(row + 8), 9, "%08d", static_cast<int>(number));
  }
  static double row_value(const uint8_t* row) {
    double number;
    memcpy(&number, row, 8);
    char text[9];
    snprintf(text, sizeof text, "%08d", static_cast<int>(number));
    return memcmp(row + 8, text, 8) == 0 ? number : -1e300;
  }

  const zuvhost::EngineClient& client_;
  VariableSummary summaries_[2] = {};
  VariableRecord* records_[2] = {};
};

using ServiceCase = JobCase<Job>;

Table read_table(const zuvhost::EngineClient& client) {
  return read_now<Job>(client);
}

const ServiceCase kServiceCases[] = {
    {"create", std::nullopt, rows(kRows), [](Job& job, const ServiceCase&) { job.create(kRows); }},
    {"append", rows(kRows), rows(kRows + kAppended),
     [](Job& job, const ServiceCase&) { job.append(kAppended); }},
    {"rewrite", rows(kRows), rows(kRows, true),
     [](Job& job, const ServiceCase&) { job.rewrite(); }},
    {"read", rows(kRows, true), rows(kRows, true), read_and_check<Job>},
    {"list", rows(kRows), rows(kRows),
     [](Job& job, const ServiceCase&) {
       if (!job.list() && job.all_succeeded) job.wrong = true;
     }},
};

class HostKitOutOfMemory : public ::testing::TestWithParam<ServiceCase> {};

// The library holding `table` (or nothing), written with no fault armed.
void prepare(const zuvhost::EngineClient& client, const std::string& directory,
             const Table& table) {
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove(entry.path());
  if (!table) return;
  Job job(client);
  const size_t count = table->size() > kRows ? kRows : table->size();
  job.create(static_cast<int>(count));
  if (table->size() > kRows) job.append(static_cast<int>(table->size()) - kRows);
  if ((*table)[0] < 0) job.rewrite();
  ASSERT_TRUE(job.all_succeeded);
  ASSERT_EQ(read_table(client), table);
}

TEST_P(HostKitOutOfMemory, EveryCallAnswersAndNothingIsLost) {
  const ServiceCase& c = GetParam();
  const zuvtest::ScratchDirectory scratch("zuvoom");
  const std::string& directory = scratch.path();
  {
    zuvhost::EngineClient client(zuvhost::HostSetup{.durable = false});
    ASSERT_TRUE(client.attach(mcn_main)) << client.last_error();
    ASSERT_EQ(client.assign(kLibref, directory), ST_OK);
    ZuvHost* host = client.host();
    for (const bool persistent : {false, true}) {
      const int64_t points = sweep([&](int64_t n) {
        prepare(client, directory, c.before);
        const int64_t blocks = zuvhost_live_blocks(host, ZUV_FILE_ALLOCATOR) +
                               zuvhost_live_blocks(host, ZUV_DATA_ALLOCATOR);
        Job job(client);
        failing_new::arm(n, persistent);
        c.run(job, c);
        const bool fired = failing_new::disarm();
        const std::string at = fault_point(c.name, persistent, n);
        EXPECT_FALSE(job.wrong) << at;
        EXPECT_EQ(zuvhost_open_files(host), 0) << at;
        EXPECT_EQ(zuvhost_open_directories(host), 0) << at;
        EXPECT_EQ(zuvhost_live_blocks(host, ZUV_FILE_ALLOCATOR) +
                      zuvhost_live_blocks(host, ZUV_DATA_ALLOCATOR),
                  blocks)
            << at;
        expect_one_version(read_table(client), job, c, at);
        return fired && !HasFailure();
      });
      // The same host works again: the job runs through.
      prepare(client, directory, c.before);
      Job again(client);
      c.run(again, c);
      EXPECT_TRUE(again.all_succeeded && !again.wrong) << c.name;
      EXPECT_EQ(read_table(client), c.after) << c.name;
      printf("%s%s: %lld allocation points\n", c.name, persistent ? " (from then on)" : "",
             static_cast<long long>(points));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, HostKitOutOfMemory, ::testing::ValuesIn(kServiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A host's life under the fault: created, set up, the engine attached and a
// library assigned, then destroyed.  Each answers (a host that could not be
// created is null), and whatever was created is destroyed with nothing left.
TEST(HostKitOutOfMemoryLife, CreateSetUpAttachDestroy) {
  const zuvtest::ScratchDirectory scratch("zuvoom");
  const std::string& path = scratch.path();
  int option_refused = 0;
  const int64_t points = sweep([&](int64_t n) {
    failing_new::arm(n, false);
    ZuvHost* host = zuvhost_create();
    ZuvEngine engine = {};
    StatusCode assigned = ST_OK;
    int option = 0;
    if (host != nullptr) {
      option = zuvhost_set_option(host, ZUV_WRITE_OPTION, "1");
      if (zuvhost_attach_engine(host, mcn_main, &engine) == 0) {
        LibraryRecord library = zuvhost::library_record(kLibref);
        const char* text = path.c_str();
        int32_t length = static_cast<int32_t>(path.size());
        uint32_t flags = 0;
        const auto assign = reinterpret_cast<LibrefAssignFn>(engine.vector[SLOT_LIBREF_ASSIGN]);
        const auto clear = reinterpret_cast<LibrefClearFn>(engine.vector[SLOT_LIBREF_CLEAR]);
        assigned = assign(nullptr, &library, nullptr, &text, &length, nullptr, &flags);
        if (!is_failure(assigned)) clear(nullptr, &library);
        zuvhost_unload_engine(&engine);
      }
    }
    const bool fired = failing_new::disarm();
    if (host != nullptr) {
      // The option is set, or it is as it was (unset) and the call said so.
      option_refused += option != 0;
      EXPECT_TRUE(option == 0 || option == -1) << "allocation " << n;
      EXPECT_EQ(zuvhost_open_files(host), 0) << "allocation " << n;
      zuvhost_destroy(host);
    }
    return fired;
  });
  printf("host life: %lld allocation points, the option refused at %d\n",
         static_cast<long long>(points), option_refused);
  EXPECT_GT(option_refused, 0);
}

// ---- the C API of zuv.h --------------------------------------------------

// Not a member name, and longer than a string holds without memory of its
// own: its refusal's message allocates.
constexpr const char* kTooLong = "OUT_OF_MEMORY_ROWS";

// The calls of a job through zuv.h on a library, findings in fixed fields.
class ZuvJob {
 public:
  explicit ZuvJob(zuv_library* library) : library_(library) {}

  bool all_succeeded = true;
  bool wrong = false;
  bool unanswered = false;  // a status outside zuv.h's, or a failure without a message

  // The status of a call on `handle` (null: zuv_open's).
  zuv_status note(zuv_status status, const void* handle) {
    if (status < ZUV_OK || status > ZUV_CLOSED_OPEN) unanswered = true;
    if (status != ZUV_OK && status != ZUV_END) {
      all_succeeded = false;
      if (zuv_errmsg(handle)[0] == '\0') unanswered = true;
    }
    return status;
  }
  bool ok(zuv_status status, const void* handle) { return note(status, handle) == ZUV_OK; }
  // A call that must be refused, with its message: under the fault, for want
  // of memory if need be.
  void refused(zuv_status status, const void* handle) {
    if (status == ZUV_OK) wrong = true;
    if (status < ZUV_OK || status > ZUV_CLOSED_OPEN || zuv_errmsg(handle)[0] == '\0') {
      unanswered = true;
    }
  }

  void create(int count) {
    const zuv_column columns[] = {{"NUM", ZUV_NUMERIC, 8, nullptr, nullptr},
                                  {"TEXT", ZUV_TEXT, 8, "the number's digits", nullptr}};
    zuv_dataset* ds = nullptr;
    if (!ok(zuv_create(library_, kMember, "rows", columns, 2, &ds), library_)) return;
    bool written = true;
    for (int row = 1; row <= count && written; ++row) {
      char text[12];
      snprintf(text, sizeof text, "%08d", row);
      written = ok(zuv_set_double(ds, 0, value_of(row)), ds) &&
                ok(zuv_set_text(ds, 1, text, -1), ds) && ok(zuv_append(ds), ds);
    }
    note(written ? zuv_commit(ds) : zuv_close_dataset(ds), ds);
  }

  void rewrite(int count) {
    zuv_dataset* ds = nullptr;
    if (!ok(zuv_update(library_, kMember, &ds), library_)) return;
    bool changed = true;
    for (const int row : rewritten(count)) {
      changed = changed && ok(zuv_read_number(ds, row), ds) &&
                ok(zuv_set_double(ds, 0, -value_of(row)), ds) && ok(zuv_rewrite(ds), ds);
    }
    note(zuv_close_dataset(ds), ds);
  }

  // Every row, read in order, into `seen`; the count in *count (-1: none read).
  void read(double* seen, int* count) {
    *count = -1;
    zuv_dataset* ds = nullptr;
    if (!ok(zuv_read(library_, kMember, &ds), library_)) return;
    *count = 0;
    zuv_status status;
    while ((status = note(zuv_next(ds), ds)) == ZUV_OK && *count < kMaxRows) {
      double number = 0;
      const char* text = nullptr;
      if (!ok(zuv_get_double(ds, 0, &number), ds) || !ok(zuv_get_text(ds, 1, &text), ds)) break;
      char expected[12];
      snprintf(expected, sizeof expected, "%08d", *count + 1);
      if (strcmp(text, expected) != 0) wrong = true;
      seen[(*count)++] = number;
    }
    double number = 0;
    refused(zuv_get_double(ds, 2, &number), ds);  // there is no third column
    note(zuv_close_dataset(ds), ds);
  }

  // Whether the listing named the member.
  bool list() {
    int exists = 0;
    refused(zuv_exists(library_, kTooLong, &exists), library_);
    int count = 0;
    if (!ok(zuv_list(library_, &count), library_)) return false;
    bool named = false;
    for (int i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (ok(zuv_list_name(library_, i, &name), library_)) {
        named = named || strcmp(name, kMember) == 0;
      }
    }
    return named;
  }

 private:
  zuv_library* library_;
};

constexpr int kZuvRows = 500;  // every call goes through the client layer: fewer rows

using ZuvCase = JobCase<ZuvJob>;

Table read_through_zuv(zuv_library* library) {
  return read_now<ZuvJob>(library);
}

const ZuvCase kZuvCases[] = {
    {"create", std::nullopt, rows(kZuvRows),
     [](ZuvJob& job, const ZuvCase&) { job.create(kZuvRows); }},
    {"rewrite", rows(kZuvRows), rows(kZuvRows, true),
     [](ZuvJob& job, const ZuvCase&) { job.rewrite(kZuvRows); }},
    {"read", rows(kZuvRows, true), rows(kZuvRows, true), read_and_check<ZuvJob>},
    {"list", rows(kZuvRows), rows(kZuvRows),
     [](ZuvJob& job, const ZuvCase&) {
       if (!job.list() && job.all_succeeded) job.wrong = true;
     }},
};

class ZuvApiOutOfMemory : public ::testing::TestWithParam<ZuvCase> {};

// The library holding `table` (or nothing), written with no fault armed.
void prepare_through_zuv(zuv_library* library, const Table& table) {
  int exists = 0;
  ASSERT_EQ(zuv_exists(library, kMember, &exists), ZUV_OK);
  if (exists != 0) {
    ASSERT_EQ(zuv_remove(library, kMember), ZUV_OK);
  }
  if (!table) return;
  ZuvJob job(library);
  job.create(static_cast<int>(table->size()));
  if ((*table)[0] < 0) job.rewrite(static_cast<int>(table->size()));
  ASSERT_TRUE(job.all_succeeded) << zuv_errmsg(library);
  ASSERT_EQ(read_through_zuv(library), table);
}

TEST_P(ZuvApiOutOfMemory, EveryCallAnswersAndNothingIsLost) {
  const ZuvCase& c = GetParam();
  const zuvtest::ScratchDirectory scratch("zuvoom");
  const std::string& directory = scratch.path();
  zuv_session* session = nullptr;
  ASSERT_EQ(zuv_open(ZUV_TEST_ENGINE, &session), ZUV_OK) << zuv_errmsg(nullptr);
  zuv_library* library = nullptr;
  ASSERT_EQ(zuv_library_open(session, directory.c_str(), 1, &library), ZUV_OK)
      << zuv_errmsg(session);
  for (const bool persistent : {false, true}) {
    const int64_t points = sweep([&](int64_t n) {
      prepare_through_zuv(library, c.before);
      ZuvJob job(library);
      failing_new::arm(n, persistent);
      c.run(job, c);
      const bool fired = failing_new::disarm();
      const std::string at = fault_point(c.name, persistent, n);
      EXPECT_FALSE(job.unanswered) << at;
      EXPECT_FALSE(job.wrong) << at;
      expect_one_version(read_through_zuv(library), job, c, at);
      return fired && !HasFailure();
    });
    // The same session works again: the job runs through.
    prepare_through_zuv(library, c.before);
    ZuvJob again(library);
    c.run(again, c);
    EXPECT_TRUE(again.all_succeeded && !again.wrong) << c.name << ": " << zuv_errmsg(library);
    EXPECT_EQ(read_through_zuv(library), c.after) << c.name;
    printf("zuv.h %s%s: %lld allocation points\n", c.name, persistent ? " (from then on)" : "",
           static_cast<long long>(points));
  }
  EXPECT_EQ(zuv_close(session), ZUV_OK);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ZuvApiOutOfMemory, ::testing::ValuesIn(kZuvCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A session's life under the fault: opened, a library opened and a data set
// created in it, then all closed.  Each call answers, and what was opened
// closes with nothing left.
TEST(ZuvApiOutOfMemoryLife, OpenCreateClose) {
  const zuvtest::ScratchDirectory scratch("zuvoom");
  const std::string& path = scratch.path();
  const int64_t points = sweep([&](int64_t n) {
    failing_new::arm(n, false);
    zuv_session* session = nullptr;
    const zuv_status opened = zuv_open(ZUV_TEST_ENGINE, &session);
    bool silent = opened != ZUV_OK && zuv_errmsg(nullptr)[0] == '\0';
    zuv_status closed = ZUV_OK;
    if (opened == ZUV_OK) {
      zuv_library* library = nullptr;
      if (zuv_library_open(session, path.c_str(), 1, &library) == ZUV_OK) {
        ZuvJob job(library);
        job.create(3);
        silent = silent || job.unanswered;
      }
      closed = zuv_close(session);  // closes the library too
    }
    const bool fired = failing_new::disarm();
    EXPECT_FALSE(silent) << "allocation " << n;
    EXPECT_TRUE(closed == ZUV_OK || closed == ZUV_NO_MEMORY) << "allocation " << n;
    return fired && !HasFailure();
  });
  printf("zuv.h session life: %lld allocation points\n", static_cast<long long>(points));
}

}  // namespace
