// Observation access through the engine vector: the read algorithm as a table
// of scenarios over small data sets with chosen deleted observations, then
// append, rewrite, delete, note and point, the counts the host sees, calls out
// of order, offsets at the 32-bit limit, and failures under injected faults.
// Every data set is built through the real slots.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dataset/dataset_state.h"
#include "tests/engine_fixture.h"

namespace {

// The length of the text "OBS" and five digits, which fill_observation writes and id_of reads
// back.
constexpr int32_t kIdLength = 8;
constexpr int16_t kValueLength = 20;
// The data offset of observation 1: 94 bytes, then 106 for each of the two variables, which makes
// 306. It does not depend on the variables' lengths, so it also holds for the wide and
// parameterized data sets.
constexpr int32_t kFirst = 94 + 2 * 106;  // two variables
// A 4-byte prefix, the 8-byte ID and the 20-byte value make 32. The prefix holds the deleted flag:
// zero is live, nonzero is deleted.
constexpr int32_t kRecordLength = 4 + kIdLength + kValueLength;
// Bytes of the member file before data offset 0. Locators and offset_of leave them out, so a look
// into the file's bytes must add them.
constexpr int32_t kMemberHeader = 122;

// Observation numbers start at 1: observation 5 lies at 306 + 4 * 32 = 434. offset_of(n + 1) is
// also the end of observation n, which is how the tests derive expected file sizes.
constexpr int32_t offset_of(int32_t n, int32_t record_length = kRecordLength) {
  return kFirst + (n - 1) * record_length;
}

// One open data set as a host holds it, with the descriptors read.
struct DataSet : zuvhost::DataSet {
  using zuvhost::DataSet::DataSet;
  // Both vectors must be sized from the variable count before their data pointers go to the
  // descriptor read, as open_for_reading does.
  std::vector<VariableSummary> summaries;
  std::vector<VariableRecord*> records;
  DataSetState* state() const { return record.dataset; }
};

// What one read gave back. The number and the buffer are taken from the request after the call
// whatever the status, so a failing read can be checked for what it left in the buffer.
struct Outcome {
  StatusCode status;
  int64_t number;
  int32_t id;  // the observation in the buffer, by its contents; 0 when none
};

// Observation k holds "OBS" and k in five digits, then a value derived from k.
void fill_observation(uint8_t* buffer, int32_t k, int32_t value_length) {
  // Eight characters and the terminating NUL; numbers up to 99999 fit without being cut.
  char id[kIdLength + 1];
  snprintf(id, sizeof id, "OBS%05d", k);
  // Writing starts after the 4-byte prefix, which stays as it was; a test that wants a deleted
  // flag in the buffer sets the prefix itself.
  memcpy(buffer + 4, id, kIdLength);
  // Observation 1 is filled with 'b' and observation 26 with 'a'. A value length of 0 writes
  // nothing.
  memset(buffer + 4 + kIdLength, 'a' + k % 26, static_cast<size_t>(value_length));
}

// Gives 0 for a null buffer and -1 for contents that do not begin with "OBS", so neither can be
// mistaken for an observation number, which starts at 1.
int32_t id_of(const void* buffer) {
  if (buffer == nullptr) return 0;
  const char* text = static_cast<const char*>(buffer) + 4;
  if (memcmp(text, "OBS", 3) != 0) return -1;
  // The digits are copied to a string first because no NUL follows them in the buffer; the value's
  // bytes come next.
  return atoi(std::string(text + 3, 5).c_str());
}

// Takes a data offset, not a file position. The caller must have checked that the file reaches
// four bytes beyond it, since nothing here checks the size.
int32_t prefix_at(const std::vector<uint8_t>& file, int32_t data_offset) {
  int32_t prefix = 0;
  memcpy(&prefix, file.data() + kMemberHeader + data_offset, sizeof prefix);
  return prefix;
}

// Wraps the observation slots in short calls that build a request, make the call and give back the
// status, so that the tests read as sequences of operations. A data set made by create is closed
// again before a test opens it for itself.
class ObservationTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The members opened below are all named under this assignment. A fatal failure here makes the
    // test framework skip the test body.
    ASSERT_EQ(assign("OBS"), ST_OK);
  }

  StatusCode open(DataSet* ds, const char* name, uint32_t flags) {
    return ds->open(member("OBS", name), flags);
  }

  // Opens for input or update, reads the descriptors and, unless told not
  // to, begins reading.
  std::unique_ptr<DataSet> open_for_reading(const char* name, uint32_t flags, bool begin = true) {
    // The checks in this function are EXPECT, not ASSERT, because an ASSERT returns without a
    // value and so needs a void function. After a failed open the function therefore carries on.
    auto ds = std::make_unique<DataSet>(client());
    EXPECT_EQ(open(ds.get(), name, flags), ST_OK);
    const size_t count = static_cast<size_t>(ds->record.variable_count);
    // The descriptor read fills as many entries as the data set has variables, so the vectors get
    // their size before the call.
    ds->summaries.resize(count);
    ds->records.resize(count);
    EXPECT_EQ(call<SLOT_DESCRIPTORS_READ>(&ds->record, ds->summaries.data(), ds->records.data()),
              ST_OK);
    // Beginning to read is left out by a test that wants to see what a read does without it.
    if (begin) {
      int32_t record_length = 0;
      EXPECT_EQ(call<SLOT_OBSERVATIONS_BEGIN>(&ds->record, &record_length), ST_OK);
      // The length handed to the host must be the one in the header, since the host sizes its view
      // of the buffer by it.
      EXPECT_EQ(record_length, int32_t{ds->state()->header.record_length});
    }
    return ds;
  }

  // Opens a new data set of two variables, ID (8 bytes) and VALUE, and
  // writes its descriptors.
  StatusCode open_new(DataSet* ds, const char* name, int16_t value_length) {
    // The first failing status is returned, so the caller's ASSERT stops the test before the
    // descriptors are written to a data set that did not open.
    StatusCode status = open(ds, name, OPEN_OUTPUT);
    if (status != ST_OK) return status;
    VariableRecord id{}, value{};
    // Names are eight bytes padded with blanks, without a NUL, so exactly eight bytes are copied.
    memcpy(id.name, "ID      ", 8);
    id.length = kIdLength;
    memcpy(value.name, "VALUE   ", 8);
    value.length = value_length;
    VariableRecord* variables[2] = {&id, &value};
    // The sum covers the variables alone, without the 4-byte prefix: 8 + 20 = 28 for a record
    // length of 32.
    int32_t length_sum = kIdLength + value_length;
    return call<SLOT_DESCRIPTORS_WRITE>(&ds->record, variables, 2, &length_sum);
  }

  // Fills the data set's own observation buffer with observation k and appends it. Without a
  // buffer the slot is still called, which lets a test check that the append is refused.
  StatusCode append(DataSet* ds, int32_t k) {
    uint8_t* buffer = ds->state()->obs_buffer;
    if (buffer != nullptr) {
      // The value's length is what remains of the record after prefix and ID: 32 - 4 - 8 = 20.
      fill_observation(buffer, k, ds->state()->header.record_length - 4 - kIdLength);
    }
    ObservationRequest request{};
    request.open_member = &ds->record;
    return call<SLOT_OBSERVATION_APPEND>(&request);
  }

  // A data set of `count` observations, those in `deleted` marked deleted.
  void create(const char* name, int32_t count, const std::set<int32_t>& deleted = {},
              int16_t value_length = kValueLength) {
    // The observations are first all written live and the data set is closed; deletions need a
    // second open for update, because a delete acts on the current observation, which a read must
    // set.
    DataSet ds(client());
    ASSERT_EQ(open_new(&ds, name, value_length), ST_OK);
    ASSERT_EQ(call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&ds.record), ST_OK);
    for (int32_t k = 1; k <= count; ++k) ASSERT_EQ(append(&ds, k), ST_OK);
    ASSERT_EQ(ds.close(), ST_OK);
    // Without deletions the file is left exactly as the output open wrote it.
    if (deleted.empty()) return;
    auto update = open_for_reading(name, OPEN_UPDATE);
    for (int32_t k : deleted) {
      // No flags are passed, so the read stops at observation k itself and does not move on to a
      // neighbour. The delete on the next line depends on that.
      ASSERT_EQ(read(update.get(), READ_NUMBER, 0, k).id, k);
      ASSERT_EQ(call<SLOT_OBSERVATION_DELETE>(&update->record), ST_OK);
    }
    ASSERT_EQ(update->close(), ST_OK);
  }

  // Fills in the input side of a request. locator_out stays null; note and point need it, so their
  // tests set it afterwards.
  ObservationRequest request_for(DataSet* ds, int32_t kind, uint32_t flags, int64_t number,
                                 ObservationLocator* locator) {
    ObservationRequest request{};
    request.open_member = &ds->record;
    request.request_kind = kind;
    request.flags = flags;
    request.number = number;
    request.locator_in = locator;
    return request;
  }

  // The caller's locator is passed by pointer, so a value the slot writes back into it is visible
  // to the test. The number in the result is the one the slot left in the request.
  Outcome read(DataSet* ds, int32_t kind, uint32_t flags = 0, int64_t number = 0,
               ObservationLocator* locator = nullptr) {
    ObservationRequest request = request_for(ds, kind, flags, number, locator);
    StatusCode status = call<SLOT_OBSERVATION_READ>(&request);
    return {status, request.number, id_of(request.buffer)};
  }

  // Moves without delivering an observation, so just the status comes back; a following read shows
  // where the move went.
  StatusCode position(DataSet* ds, int32_t kind, uint32_t flags = 0, int64_t number = 0,
                      ObservationLocator* locator = nullptr) {
    ObservationRequest request = request_for(ds, kind, flags, number, locator);
    return call<SLOT_OBSERVATION_POSITION>(&request);
  }

  // The request names the open member and nothing else: the target is the current observation and
  // the contents come from the observation buffer. A test must therefore read before it calls
  // this.
  StatusCode rewrite(DataSet* ds) {
    ObservationRequest request{};
    request.open_member = &ds->record;
    return call<SLOT_OBSERVATION_REWRITE>(&request);
  }
  StatusCode erase(DataSet* ds) { return call<SLOT_OBSERVATION_DELETE>(&ds->record); }

  int32_t info_int(DataSet* ds, uint32_t code) {
    // Starts at -1, which is no count, so a slot that answers ST_OK but stores nothing is noticed.
    int32_t value = -1;
    EXPECT_EQ(call<SLOT_DATASET_INFORMATION>(&ds->record, code, &value), ST_OK);
    return value;
  }

  // The member file of a data set: its name in lower case, extension "zsd".
  std::vector<uint8_t> member_bytes(const char* name) {
    std::string file_name(name);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and char may be signed.
    for (char& c : file_name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return read_bytes(file_path(file_name + ".zsd"));
  }
};

// ---- the read algorithm -------------------------------------------------

enum class Op { kRead, kPosition };
// Cannot be 0, because 0 is itself a locator kind that the scenarios use.
constexpr int kNoLocator = -1;
constexpr int32_t kAny = -2;  // the buffer's contents are not checked

// One call and its expected answer. The fields that do not apply to a call are given neutral
// values by the four short functions below, so that the table shows just what matters.
struct Step {
  Op op;
  int32_t kind;
  uint32_t flags;
  int64_t number;
  int locator_kind;
  int32_t locator_value;
  StatusCode status;
  // Serves twice: it is the expected observation in the buffer and, when the status is ST_OK, also
  // the expected number in the request.
  int32_t id;
};

// The kinds appear as plain numbers in the table: 1 reads the first observation, 3 the last, 4 the
// one numbered by the last argument, 5 the previous, 7 the current again, and 9 and 11 the next.
Step R(int32_t kind, uint32_t flags, StatusCode status, int32_t id, int64_t number = 0) {
  return {Op::kRead, kind, flags, number, kNoLocator, 0, status, id};
}
// Reads through a locator. The arguments start with the locator's own kind, which is separate from
// the request kind; the request kind is fixed to READ_LOCATOR.
Step RL(int locator_kind, int32_t value, uint32_t flags, StatusCode status, int32_t id) {
  return {Op::kRead, READ_LOCATOR, flags, 0, locator_kind, value, status, id};
}
// A position has no buffer to check, hence kAny. The effect shows in the status of the read that
// follows it.
Step P(int32_t kind, uint32_t flags, StatusCode status, int64_t number = 0) {
  return {Op::kPosition, kind, flags, number, kNoLocator, 0, status, kAny};
}
Step PL(int locator_kind, int32_t value, StatusCode status) {
  return {Op::kPosition, READ_LOCATOR, 0, 0, locator_kind, value, status, kAny};
}

// From a deleted observation the read moves up to the next live one. In MIXED, asking for 3 passes
// 3 and 4 and gives 5; with everything deleted it ends in ST_EOF.
constexpr uint32_t F = PASS_DELETED_FORWARD;
// The same downwards: in MIXED, asking for 4 passes 4 and 3 and gives 2. If no live observation
// comes before, the answer is ST_BOF_DELETED with observation 1 in the buffer.
constexpr uint32_t B = PASS_DELETED_BACKWARD;

struct Scenario {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  const char* data_set;
  // Matters for locators beyond the end: open for input they are refused and the position stays,
  // open for update the position moves there, and reading the previous observation then comes back
  // to the last live one.
  uint32_t mode;
  std::vector<Step> steps;
};

// The test framework finds this function by the argument's type and prints the name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// MIXED: 8 observations, 1, 3, 4, 7 and 8 deleted (2, 5 and 6 live).
// GONE: 3 observations, all deleted.  NONE: no observations.
const std::vector<Scenario>& scenarios() {
  // Where a call is refused, a closing read of the next observation shows whether the position
  // moved. With the first live one, 2, current, a refused call must leave 5 as the next. Offsets
  // at the edges: 100 lies before 306, the first observation, and is a bad number; offset_of(8) is
  // 530, so 531 leaves no room for a whole record and answers ST_EOF. A 64-bit number is cut to
  // its low 32 bits, so 2^32 + 2 reads observation 2.
  static const std::vector<Scenario> table = {
      {"first_deleted_without_flags", "MIXED", OPEN_INPUT, {R(1, 0, ST_OBS_DELETED, 1)}},
      {"first_passing_forward", "MIXED", OPEN_INPUT, {R(1, F, ST_OK, 2)}},
      {"first_passing_backward", "MIXED", OPEN_INPUT, {R(1, B, ST_BOF_DELETED, 1)}},
      {"last_passes_trailing_deleted", "MIXED", OPEN_INPUT, {R(3, 0, ST_OK, 6)}},
      {"last_then_next_is_end", "MIXED", OPEN_INPUT, {R(3, 0, ST_OK, 6), R(9, 0, ST_EOF, kAny)}},
      {"last_with_all_deleted", "GONE", OPEN_INPUT, {R(3, 0, ST_BOF_DELETED, 1)}},
      {"first_forward_with_all_deleted", "GONE", OPEN_INPUT, {R(1, F, ST_EOF, kAny)}},
      {"first_of_empty", "NONE", OPEN_INPUT, {R(1, 0, ST_EOF, kAny)}},
      {"last_of_empty", "NONE", OPEN_INPUT, {R(3, 0, ST_EOF, kAny)}},
      {"number_zero_is_first", "MIXED", OPEN_INPUT, {R(4, 0, ST_OBS_DELETED, 1, 0)}},
      {"number_zero_forward", "MIXED", OPEN_INPUT, {R(4, F, ST_OK, 2, 0)}},
      {"number_forward_over_two", "MIXED", OPEN_INPUT, {R(4, F, ST_OK, 5, 3)}},
      {"number_backward_over_two", "MIXED", OPEN_INPUT, {R(4, B, ST_OK, 2, 4)}},
      {"number_live", "MIXED", OPEN_INPUT, {R(4, 0, ST_OK, 6, 6)}},
      {"number_low_32_bits", "MIXED", OPEN_INPUT, {R(4, 0, ST_OK, 2, (int64_t{1} << 32) + 2)}},
      {"number_negative",
       "MIXED",
       OPEN_INPUT,
       {R(1, F, ST_OK, 2), R(4, 0, ST_BAD_OBS_NUMBER, 2, -1), R(9, 0, ST_OK, 5)}},
      {"number_whose_offset_overflows",
       "MIXED",
       OPEN_INPUT,
       {R(1, F, ST_OK, 2), R(4, 0, ST_EOF, 2, INT32_MAX), R(9, 0, ST_OK, 5)}},
      {"number_beyond_then_previous",
       "MIXED",
       OPEN_INPUT,
       {R(4, 0, ST_EOF, kAny, 9), R(9, 0, ST_EOF, kAny), R(5, 0, ST_OK, 6)}},
      {"previous_at_first",
       "MIXED",
       OPEN_INPUT,
       {R(1, 0, ST_OBS_DELETED, 1), R(5, 0, ST_BOF, 1), R(9, 0, ST_OK, 2)}},
      {"previous_passes_deleted", "MIXED", OPEN_INPUT, {R(4, 0, ST_OK, 5, 5), R(5, 0, ST_OK, 2)}},
      {"previous_without_current",
       "MIXED",
       OPEN_INPUT,
       {R(5, 0, ST_BAD_OBS_NUMBER, kAny), R(9, 0, ST_OK, 2)}},
      {"current_again",
       "MIXED",
       OPEN_INPUT,
       {R(4, 0, ST_OK, 6, 6), R(7, 0, ST_OK, 6), R(9, 0, ST_EOF, kAny)}},
      {"current_without_current", "MIXED", OPEN_INPUT, {R(7, 0, ST_BOF, kAny), R(9, 0, ST_OK, 2)}},
      {"next_to_the_end",
       "MIXED",
       OPEN_INPUT,
       {R(9, 0, ST_OK, 2), R(9, 0, ST_OK, 5), R(9, 0, ST_OK, 6), R(9, 0, ST_EOF, kAny),
        R(9, 0, ST_EOF, kAny)}},
      {"kind_11_passes_after_plain_position",
       "MIXED",
       OPEN_INPUT,
       {P(1, 0, ST_OK), R(11, 0, ST_OK, 2)}},
      {"kind_9_passes_after_plain_position",
       "MIXED",
       OPEN_INPUT,
       {P(1, 0, ST_OK), R(9, 0, ST_OK, 2)}},
      {"other_kind_after_plain_position",
       "MIXED",
       OPEN_INPUT,
       {P(1, 0, ST_OK), R(13, 0, ST_OBS_DELETED, 1)}},
      {"other_kind_after_forward_position",
       "MIXED",
       OPEN_INPUT,
       {P(1, F, ST_OK), R(13, 0, ST_OK, 2)}},
      {"next_after_backward_position", "MIXED", OPEN_INPUT, {P(4, B, ST_OK, 4), R(9, 0, ST_OK, 2)}},
      {"backward_position_at_first",
       "MIXED",
       OPEN_INPUT,
       {P(1, B, ST_OK), R(13, 0, ST_BOF_DELETED, 1)}},
      {"position_kind_5_reads_backward",
       "MIXED",
       OPEN_INPUT,
       {R(4, 0, ST_OBS_DELETED, 4, 4), P(5, 0, ST_OK), R(13, 0, ST_OK, 2)}},
      {"direction_is_forward_after_a_read",
       "MIXED",
       OPEN_INPUT,
       {P(4, B, ST_OK, 3), R(9, 0, ST_OK, 2), R(9, 0, ST_OK, 5)}},
      {"locator_zero_is_first", "MIXED", OPEN_INPUT, {RL(0, 0, F, ST_OK, 2)}},
      {"locator_offset",
       "MIXED",
       OPEN_INPUT,
       {RL(0, offset_of(5), 0, ST_OK, 5), RL(2, offset_of(6), 0, ST_OK, 6)}},
      {"locator_first", "MIXED", OPEN_INPUT, {RL(1, 0, F, ST_OK, 2)}},
      {"locator_last",
       "MIXED",
       OPEN_INPUT,
       {RL(3, 0, 0, ST_OBS_DELETED, 8), RL(3, 0, B, ST_OK, 6)}},
      {"locator_relative",
       "MIXED",
       OPEN_INPUT,
       {R(4, 0, ST_OK, 5, 5), RL(9, 0, 0, ST_OK, 6), RL(5, 0, 0, ST_OK, 5), RL(7, 0, 0, ST_OK, 5)}},
      {"locator_next_without_current", "MIXED", OPEN_INPUT, {RL(9, 0, 0, ST_OBS_DELETED, 1)}},
      {"locator_unknown_kind",
       "MIXED",
       OPEN_INPUT,
       {R(1, F, ST_OK, 2), RL(4, offset_of(6), 0, ST_BAD_OBS_NUMBER, 2), R(9, 0, ST_OK, 5)}},
      {"locator_before_first",
       "MIXED",
       OPEN_INPUT,
       {R(1, F, ST_OK, 2), RL(0, 100, 0, ST_BAD_OBS_NUMBER, 2), R(9, 0, ST_OK, 5)}},
      {"locator_current_without_current",
       "MIXED",
       OPEN_INPUT,
       {RL(7, 0, 0, ST_BAD_OBS_NUMBER, kAny), R(9, 0, ST_OK, 2)}},
      {"locator_beyond_end_input",
       "MIXED",
       OPEN_INPUT,
       {R(1, F, ST_OK, 2), RL(0, offset_of(9), 0, ST_EOF, 2), RL(0, offset_of(8) + 1, 0, ST_EOF, 2),
        R(9, 0, ST_OK, 5)}},
      {"position_locator_beyond_end_input",
       "MIXED",
       OPEN_INPUT,
       {R(1, F, ST_OK, 2), PL(0, offset_of(9), ST_EOF), R(9, 0, ST_OK, 5)}},
      {"locator_beyond_end_update",
       "MIXED",
       OPEN_UPDATE,
       {RL(0, offset_of(9), 0, ST_EOF, kAny), R(5, 0, ST_OK, 6)}},
      {"locator_far_beyond_end_update",
       "MIXED",
       OPEN_UPDATE,
       {RL(0, offset_of(40), 0, ST_EOF, kAny), R(5, 0, ST_OK, 6)}},
      {"position_locator_beyond_end_update",
       "MIXED",
       OPEN_UPDATE,
       {PL(0, offset_of(9), ST_OK), R(13, 0, ST_EOF, kAny)}},
  };
  return table;
}

// Joins the fixture's helpers with a scenario as the parameter; the fixture itself takes none, so
// the plain tests can use it as well.
class ReadScenarioTest : public ObservationTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ReadScenarioTest, FollowsTheSteps) {
  // All three data sets are made anew for every scenario, so a scenario that opens one for update
  // cannot disturb another.
  create("MIXED", 8, {1, 3, 4, 7, 8});
  create("GONE", 3, {1, 2, 3});
  create("NONE", 0);
  const Scenario& scenario = GetParam();
  auto ds = open_for_reading(scenario.data_set, scenario.mode);
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    ObservationLocator locator{};
    // kNoLocator is cut to an unsigned byte here, but that value goes nowhere, because locator_in
    // is null in that case.
    locator.kind = static_cast<uint8_t>(step.locator_kind);
    locator.value = step.locator_value;
    ObservationLocator* locator_in = step.locator_kind == kNoLocator ? nullptr : &locator;
    if (step.op == Op::kPosition) {
      EXPECT_EQ(position(ds.get(), step.kind, step.flags, step.number, locator_in), step.status);
      // A position fills no Outcome, so the checks below do not apply.
      continue;
    }
    Outcome outcome = read(ds.get(), step.kind, step.flags, step.number, locator_in);
    EXPECT_EQ(outcome.status, step.status);
    // Checked for failures too: ST_BOF_DELETED must leave observation 1 in the buffer, and a
    // refused number the observation read before it.
    if (step.id != kAny) {
      EXPECT_EQ(outcome.id, step.id);
    }
    // The number must be that of the observation delivered, not the one asked for: a read of 3
    // that passes forward to 5 reports 5.
    if (outcome.status == ST_OK) {
      EXPECT_EQ(outcome.number, step.id);
    }
  }
  EXPECT_EQ(ds->close(), ST_OK);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // Names the test after its scenario, which makes it possible to run a
                           // single row by a filter.
                           return std::string(info.param.name);
                         });

TEST_F(ObservationTest, ReadBeforeBeginAnswersBofThenTheFirst) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_INPUT, /*begin=*/false);
  // Without a begin the first read answers ST_BOF and delivers nothing, but it does make the next
  // read start at observation 1.
  EXPECT_EQ(read(ds.get(), READ_NEXT).status, ST_BOF);
  Outcome first = read(ds.get(), READ_NEXT);
  EXPECT_EQ(first.status, ST_OK);
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(ds->close(), ST_OK);
}

// After a header rewrite, and after begin reading in the middle of the data
// set, a sequential read finds observation 1, not the variable entries or
// wherever the member file stood.
TEST_F(ObservationTest, SequentialReadsRestartAtTheFirstObservation) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_UPDATE);
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 3).id, 3);
  // The header lies before the observations, so rewriting it moves the member file away from them.
  // The position is given up: one read answers ST_BOF, the next finds observation 1.
  EXPECT_EQ(call<SLOT_DATASET_REWRITE_HEADER>(&ds->record), ST_OK);
  EXPECT_EQ(read(ds.get(), READ_NEXT).status, ST_BOF);
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 1);
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 2);

  int32_t record_length = 0;
  // Observation 2 was current here. Begin goes back to the start and, unlike the header rewrite,
  // the following read delivers at once, without an ST_BOF.
  EXPECT_EQ(call<SLOT_OBSERVATIONS_BEGIN>(&ds->record, &record_length), ST_OK);
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 1);
  EXPECT_EQ(ds->close(), ST_OK);
}

TEST_F(ObservationTest, LocatorOfValueZeroIsWrittenBack) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_INPUT);
  // Kind 0 with value 0 stands for the first observation. The slot puts the real offset, 306, into
  // the caller's locator, so that the locator can be used again as an ordinary offset.
  ObservationLocator locator{};
  Outcome outcome = read(ds.get(), READ_LOCATOR, 0, 0, &locator);
  EXPECT_EQ(outcome.id, 1);
  EXPECT_EQ(locator.value, kFirst);
  EXPECT_EQ(ds->close(), ST_OK);
}

// ---- append, rewrite, delete --------------------------------------------

TEST_F(ObservationTest, AppendsFollowTheVariablesWithoutSeeking) {
  DataSet ds(client());
  ASSERT_EQ(open_new(&ds, "NEW", kValueLength), ST_OK);
  ASSERT_EQ(call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&ds.record), ST_OK);
  // The count is taken after the descriptors are written, since the seeks made up to there do not
  // matter; from here on the appends must continue where the descriptors ended.
  const int64_t seeks = zuvhost_operation_count(host(), ZUV_OP_SEEK);
  for (int32_t k = 1; k <= 3; ++k) {
    ASSERT_EQ(append(&ds, k), ST_OK);
    // The record holds a pointer to the count, so the host sees it grow with each append and need
    // not ask.
    EXPECT_EQ(*ds.record.observation_count, k);
    // The observation just appended is the current one, so the offset is its start and not the end
    // of the file.
    EXPECT_EQ(ds.state()->cur_offset, offset_of(k));
  }
  EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_SEEK), seeks);
  EXPECT_EQ(info_int(&ds, INFO_OBSERVATION_COUNT), 3);
  ASSERT_EQ(ds.close(), ST_OK);

  const std::vector<uint8_t> file = member_bytes("NEW");
  // Three records end at 306 + 3 * 32 = 402; with the 122 bytes of member header the file has 524.
  ASSERT_EQ(file.size(), static_cast<size_t>(kMemberHeader + offset_of(4)));
  int32_t stored_count = 0;
  // The count of observations lies 4 bytes into the data set header and must have reached the file
  // by the close.
  memcpy(&stored_count, file.data() + kMemberHeader + 4, 4);
  EXPECT_EQ(stored_count, 3);
  for (int32_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(prefix_at(file, offset_of(k)), 0);
    EXPECT_EQ(id_of(file.data() + kMemberHeader + offset_of(k)), k);
  }
}

TEST_F(ObservationTest, AppendAfterReadingGoesToTheEndAndStaysCurrent) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_UPDATE);
  // Leaves the member file in the middle, so the append has to find the end by itself.
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 2).id, 2);
  ASSERT_EQ(append(ds.get(), 6), ST_OK);
  EXPECT_EQ(*ds->record.observation_count, 6);
  ObservationLocator noted{};
  ObservationRequest note = request_for(ds.get(), 0, 0, 0, nullptr);
  // The note has no locator to read from, just one to fill, so locator_out is set by hand.
  note.locator_out = &noted;
  EXPECT_EQ(call<SLOT_OBSERVATION_NOTE>(&note), ST_OK);
  EXPECT_EQ(note.number, 6);
  EXPECT_EQ(noted.value, offset_of(6));
  // Reading on from the appended observation 6 meets the end. Had observation 2 stayed current,
  // this would give 3.
  EXPECT_EQ(read(ds.get(), READ_NEXT).status, ST_EOF);
  ASSERT_EQ(ds->close(), ST_OK);

  // Opened again to show that the count and the new observation are in the file and not just in
  // memory.
  auto again = open_for_reading("PLAIN", OPEN_INPUT);
  EXPECT_EQ(*again->record.observation_count, 6);
  EXPECT_EQ(read(again.get(), READ_LAST).id, 6);
  EXPECT_EQ(read(again.get(), READ_PREVIOUS).id, 5);
  EXPECT_EQ(again->close(), ST_OK);
  EXPECT_EQ(member_bytes("PLAIN").size(), static_cast<size_t>(kMemberHeader + offset_of(7)));
}

// A read far beyond the end in update mode leaves the member file there;
// the append that follows still lands right after the last observation.
TEST_F(ObservationTest, AppendAfterAReadFarBeyondTheEndLandsAtTheEnd) {
  create("PLAIN", 3);
  auto ds = open_for_reading("PLAIN", OPEN_UPDATE);
  ObservationLocator far{};
  // Offset 1874, while the three stored observations end at 402.
  far.value = offset_of(50);
  EXPECT_EQ(read(ds.get(), READ_LOCATOR, 0, 0, &far).status, ST_EOF);
  ASSERT_EQ(append(ds.get(), 4), ST_OK);
  ASSERT_EQ(ds->close(), ST_OK);
  const std::vector<uint8_t> file = member_bytes("PLAIN");
  // The size rules out a gap: four records end at data offset 434, so the file has 556 bytes.
  ASSERT_EQ(file.size(), static_cast<size_t>(kMemberHeader + offset_of(5)));
  EXPECT_EQ(id_of(file.data() + kMemberHeader + offset_of(4)), 4);
}

TEST_F(ObservationTest, DeleteMarksTheObservationOnce) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_UPDATE);
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 3).id, 3);
  EXPECT_EQ(erase(ds.get()), ST_OK);
  // The deleted observation stays current, so reading on gives 4.
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 4);

  // Deleting it again, once current, changes nothing.
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 3).status, ST_OBS_DELETED);
  EXPECT_EQ(erase(ds.get()), ST_OK);
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 4);

  // A deleted observation still takes up its place and its number, so the observation count stays
  // at 5 and just the deleted count rises.
  EXPECT_EQ(*ds->record.observation_count, 5);
  EXPECT_EQ(*ds->record.deleted_count, 1);
  EXPECT_EQ(info_int(ds.get(), INFO_OBSERVATION_COUNT), 5);
  EXPECT_EQ(info_int(ds.get(), INFO_DELETED_COUNT), 1);
  AttributeRecord attributes{};
  ASSERT_EQ(call<SLOT_DATASET_INFORMATION>(&ds->record, INFO_ATTRIBUTES, &attributes), ST_OK);
  // Packed fields: copied before the comparison binds references to them.
  const int64_t stored = attributes.observation_count;
  const int64_t deleted = attributes.deleted_count;
  EXPECT_EQ(stored, 5);
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(ds->close(), ST_OK);

  const std::vector<uint8_t> file = member_bytes("PLAIN");
  ASSERT_EQ(file.size(), static_cast<size_t>(kMemberHeader + offset_of(6)));
  int32_t stored_deleted = 0;
  // The deleted count lies 60 bytes into the data set header.
  memcpy(&stored_deleted, file.data() + kMemberHeader + 60, 4);
  EXPECT_EQ(stored_deleted, 1);
  // The delete writes the flag into the prefix and leaves the observation's own bytes alone.
  EXPECT_EQ(prefix_at(file, offset_of(3)), 1);
  EXPECT_EQ(id_of(file.data() + kMemberHeader + offset_of(3)), 3);  // the rest stays
  EXPECT_EQ(prefix_at(file, offset_of(4)), 0);
}

TEST_F(ObservationTest, RewriteReplacesTheCurrentObservation) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_UPDATE);
  Outcome second = read(ds.get(), READ_NUMBER, 0, 2);
  ASSERT_EQ(second.id, 2);
  // The read has filled this buffer with observation 2, so changing the value in place keeps the
  // prefix and the ID that the rewrite will store.
  uint8_t* buffer = ds->state()->obs_buffer;
  memset(buffer + 4 + kIdLength, 'Z', kValueLength);
  EXPECT_EQ(rewrite(ds.get()), ST_OK);
  // A rewrite ends with observation 2 still current and the member file in order for the next
  // read.
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 3);
  ASSERT_EQ(ds->close(), ST_OK);

  const std::vector<uint8_t> file = member_bytes("PLAIN");
  const uint8_t* stored = file.data() + kMemberHeader + offset_of(2);
  EXPECT_EQ(prefix_at(file, offset_of(2)), 0);
  EXPECT_EQ(id_of(stored), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored) + 4 + kIdLength, kValueLength),
            std::string(kValueLength, 'Z'));
  // Still five records, so the rewrite went over the old bytes and added none.
  EXPECT_EQ(file.size(), static_cast<size_t>(kMemberHeader + offset_of(6)));
}

// A rewrite writes the observation buffer as it stands, its prefix included,
// so it may delete or undelete the observation on disk; deleted_count
// follows, so that it always equals the deleted flags stored.  Each row
// reads observation `number` (passing nothing, so a deleted one is current
// too), sets the prefix and rewrites it.
TEST_F(ObservationTest, RewriteKeepsTheDeletedCountEqualToTheStoredFlags) {
  // The rows run in order on one data set and each builds on the one before. Starting with 2 and 4
  // deleted, undeleting 2 leaves one; deleting 3 makes two; another nonzero prefix on 3 changes
  // nothing; undeleting 4 and then 3 leads to 1 and 0.
  struct Row {
    const char* what;
    int32_t number;
    int32_t prefix;
    int32_t deleted_after;
  } rows[] = {
      {"undelete", 2, 0, 1},
      {"live stays live", 1, 0, 1},
      {"delete by rewrite", 3, 1, 2},
      {"deleted stays deleted, another flag value", 3, 7, 2},
      {"undelete the other one", 4, 0, 1},
      {"undelete the last one", 3, 0, 0},
  };
  create("FLAGS", 5, {2, 4});
  auto ds = open_for_reading("FLAGS", OPEN_UPDATE);
  ASSERT_EQ(*ds->record.deleted_count, 2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Outcome read_back = read(ds.get(), READ_NUMBER, 0, row.number);
    // The contents are checked and not the status, which is ST_OBS_DELETED for the rows that start
    // from a deleted observation.
    ASSERT_EQ(read_back.id, row.number);
    memcpy(ds->state()->obs_buffer, &row.prefix, sizeof row.prefix);
    EXPECT_EQ(rewrite(ds.get()), ST_OK);
    EXPECT_EQ(*ds->record.deleted_count, row.deleted_after);
    // The count is kept where the host's pointer leads and in the header that goes to the file;
    // the two must agree after every rewrite.
    EXPECT_EQ(int32_t{ds->state()->header.deleted_count}, row.deleted_after);
  }

  // A write that fails halfway may still have changed the stored flag: the
  // count follows the file.
  ASSERT_EQ(read(ds.get(), READ_NUMBER, 0, 5).id, 5);
  const int32_t deleted = 1;
  memcpy(ds->state()->obs_buffer, &deleted, sizeof deleted);
  // The next host write, counted from here, moves just part of its bytes and fails. The prefix
  // comes first in the record, so it is within the part written.
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_SHORT);
  EXPECT_EQ(rewrite(ds.get()), ST_IO_ERROR);
  EXPECT_EQ(*ds->record.deleted_count, 1) << "the half written holds the prefix";
  // The flag on disk is already set, so repeating the rewrite must not count the observation a
  // second time.
  EXPECT_EQ(rewrite(ds.get()), ST_OK);
  EXPECT_EQ(*ds->record.deleted_count, 1);
  ASSERT_EQ(read(ds.get(), READ_NUMBER, 0, 1).id, 1);
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_SHORT);
  // The same for a delete: the call fails, yet the nonzero byte is stored, so the count goes from
  // 1 to 2.
  EXPECT_EQ(erase(ds.get()), ST_IO_ERROR);
  EXPECT_EQ(*ds->record.deleted_count, 2) << "the half written holds the nonzero byte";
  EXPECT_EQ(erase(ds.get()), ST_OK) << "already deleted";
  EXPECT_EQ(*ds->record.deleted_count, 2);
  ASSERT_EQ(ds->close(), ST_OK);

  const std::vector<uint8_t> file = member_bytes("FLAGS");
  int32_t stored_flags = 0;
  // Any nonzero prefix counts as one deleted observation, whatever its value. Observations 1 and 5
  // are the two left deleted.
  for (int32_t n = 1; n <= 5; ++n) stored_flags += prefix_at(file, offset_of(n)) != 0 ? 1 : 0;
  zuv::DataSetHeader header;
  memcpy(&header, file.data() + kMemberHeader, sizeof header);
  EXPECT_EQ(stored_flags, 2);
  EXPECT_EQ(header.deleted_count, stored_flags);
}

// Rewrite and delete act only on a stored current observation; past the end
// (also of an empty data set, whose end is where observation 1 would be)
// nothing is written and no count changes.
TEST_F(ObservationTest, RewriteAndDeleteNeedAStoredCurrentObservation) {
  create("PLAIN", 5);
  create("NONE", 0);
  const std::vector<uint8_t> before = member_bytes("PLAIN");
  auto ds = open_for_reading("PLAIN", OPEN_UPDATE);
  // Reading has begun but no observation has been read, so there is no current one: ST_NO_CURRENT,
  // as opposed to ST_EOF once a read has gone past the end.
  EXPECT_EQ(rewrite(ds.get()), ST_NO_CURRENT);
  EXPECT_EQ(erase(ds.get()), ST_NO_CURRENT);
  ObservationLocator noted{};
  ObservationRequest note = request_for(ds.get(), 0, 0, 0, nullptr);
  note.locator_out = &noted;
  EXPECT_EQ(call<SLOT_OBSERVATION_NOTE>(&note), ST_NO_CURRENT);

  // Open for update, the position really moves to where observation 6 would be, so a rewrite that
  // did not check would add a record there.
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 6).status, ST_EOF);
  EXPECT_EQ(rewrite(ds.get()), ST_EOF);
  EXPECT_EQ(erase(ds.get()), ST_EOF);
  EXPECT_EQ(*ds->record.deleted_count, 0);
  ASSERT_EQ(ds->close(), ST_OK);
  const std::vector<uint8_t> after = member_bytes("PLAIN");
  ASSERT_EQ(after.size(), before.size());
  // The comparison starts after the member header, whose date-times may differ, but takes in the
  // data set header with its counts.
  EXPECT_TRUE(
      std::equal(after.begin() + kMemberHeader, after.end(), before.begin() + kMemberHeader));

  auto empty = open_for_reading("NONE", OPEN_UPDATE);
  EXPECT_EQ(read(empty.get(), READ_FIRST).status, ST_EOF);
  EXPECT_EQ(rewrite(empty.get()), ST_EOF);
  EXPECT_EQ(erase(empty.get()), ST_EOF);
  ASSERT_EQ(empty->close(), ST_OK);
  // The empty data set still ends at 122 + 306 = 428 bytes.
  EXPECT_EQ(member_bytes("NONE").size(), static_cast<size_t>(kMemberHeader + kFirst));
}

TEST_F(ObservationTest, DataSetOpenForInputRefusesChanges) {
  create("PLAIN", 5);
  const std::vector<uint8_t> before = member_bytes("PLAIN");
  auto ds = open_for_reading("PLAIN", OPEN_INPUT);
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 2).id, 2);
  EXPECT_TRUE(is_failure(append(ds.get(), 6)));
  EXPECT_TRUE(is_failure(rewrite(ds.get())));
  EXPECT_TRUE(is_failure(erase(ds.get())));
  EXPECT_EQ(*ds->record.observation_count, 5);
  EXPECT_EQ(*ds->record.deleted_count, 0);
  // The refused calls leave observation 2 current, so the next is 3.
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 3);
  ASSERT_EQ(ds->close(), ST_OK);
  // Here the whole file is compared, the member header included: an open for input must not change
  // that either.
  EXPECT_EQ(member_bytes("PLAIN"), before);
}

// ---- note and point -----------------------------------------------------

TEST_F(ObservationTest, NoteGivesALocatorThatReadsTheObservationAgain) {
  create("PLAIN", 8);
  auto ds = open_for_reading("PLAIN", OPEN_INPUT);
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 7).id, 7);
  ObservationLocator noted;
  // Filled with a pattern so that neither kind nor value can be right by chance; the note has to
  // set both.
  memset(&noted, 0x5a, sizeof noted);
  ObservationRequest note = request_for(ds.get(), 0, 0, 0, nullptr);
  note.locator_out = &noted;
  ASSERT_EQ(call<SLOT_OBSERVATION_NOTE>(&note), ST_OK);
  EXPECT_EQ(note.number, 7);
  EXPECT_EQ(noted.kind, LOCATOR_OFFSET);
  EXPECT_EQ(noted.value, offset_of(7));
  EXPECT_EQ(read(ds.get(), READ_FIRST).id, 1);
  // The locator is used after another read has moved the position, so it must hold the offset
  // itself and not depend on what is current.
  EXPECT_EQ(read(ds.get(), READ_LOCATOR, 0, 0, &noted).id, 7);
  EXPECT_EQ(ds->close(), ST_OK);
}

TEST_F(ObservationTest, PointAcceptsExactlyTheStoredNumbers) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_INPUT);
  struct Case {
    int64_t number;
    StatusCode status;
  };
  // Point checks the whole 64-bit number: 2^32 + 1 is refused, although its low half is 1. A read
  // by number behaves differently and takes the low half.
  const Case cases[] = {{1, ST_OK},
                        {5, ST_OK},
                        {6, ST_BAD_OBS_NUMBER},
                        {0, ST_BAD_OBS_NUMBER},
                        {-1, ST_BAD_OBS_NUMBER},
                        {(int64_t{1} << 32) + 1, ST_BAD_OBS_NUMBER}};
  for (const Case& c : cases) {
    SCOPED_TRACE("number " + std::to_string(c.number));
    ObservationLocator locator{};
    locator.kind = LOCATOR_OFFSET_2;
    // A value that no observation can have, to show that a refusal leaves the locator untouched.
    locator.value = -7;
    ObservationRequest point = request_for(ds.get(), 0, 0, c.number, nullptr);
    point.locator_out = &locator;
    EXPECT_EQ(call<SLOT_OBSERVATION_POINT>(&point), c.status);
    // Point sets the value and leaves the caller's choice of kind as it is.
    EXPECT_EQ(locator.kind, LOCATOR_OFFSET_2);
    EXPECT_EQ(locator.value, c.status == ST_OK ? offset_of(static_cast<int32_t>(c.number)) : -7);
  }
  // Nothing moved: the next sequential read is observation 1.
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 1);
  EXPECT_EQ(ds->close(), ST_OK);
}

// ---- calls out of order -------------------------------------------------

TEST_F(ObservationTest, CallsWithoutADataSetFail) {
  OpenMemberRecord record;
  // With every byte zero the record has no data set attached, which is the state the slots have to
  // detect.
  memset(&record, 0, sizeof record);
  ObservationLocator locator{};
  ObservationRequest request{};
  request.open_member = &record;
  request.locator_in = &locator;
  request.locator_out = &locator;
  request.request_kind = READ_FIRST;
  int32_t record_length = 0;
  // Counts allocations since the start, not live blocks, so a block taken and given back before
  // the failure would show as well.
  const int64_t allocations = zuvhost_total_allocations(host());
  EXPECT_TRUE(is_failure(call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&record)));
  EXPECT_TRUE(is_failure(call<SLOT_OBSERVATIONS_BEGIN>(&record, &record_length)));
  EXPECT_TRUE(is_failure(call<SLOT_OBSERVATION_DELETE>(&record)));
  // These slots share one signature and can be called in a loop. Buffer allocation, begin and
  // delete take the open member directly and are called above.
  const std::pair<int, StatusCode (*)(ObservationRequest*)> operations[] = {
      {SLOT_OBSERVATION_READ, slot<SLOT_OBSERVATION_READ>()},
      {SLOT_OBSERVATION_POSITION, slot<SLOT_OBSERVATION_POSITION>()},
      {SLOT_OBSERVATION_APPEND, slot<SLOT_OBSERVATION_APPEND>()},
      {SLOT_OBSERVATION_APPEND_48, slot<SLOT_OBSERVATION_APPEND_48>()},
      {SLOT_OBSERVATION_REWRITE, slot<SLOT_OBSERVATION_REWRITE>()},
      {SLOT_OBSERVATION_NOTE, slot<SLOT_OBSERVATION_NOTE>()},
      {SLOT_OBSERVATION_POINT, slot<SLOT_OBSERVATION_POINT>()},
  };
  for (const auto& [number, operation] : operations) {
    SCOPED_TRACE("slot " + std::to_string(number));
    EXPECT_TRUE(is_failure(operation(&request)));
    // Neither may a null request be followed to its open member.
    EXPECT_TRUE(is_failure(operation(nullptr)));
  }
  EXPECT_EQ(zuvhost_total_allocations(host()), allocations);
}

TEST_F(ObservationTest, ObservationBufferIsNeededAndMadeOnce) {
  DataSet ds(client());
  ASSERT_EQ(open_new(&ds, "NEW", kValueLength), ST_OK);
  // The descriptors are written but the buffer is not made, so each operation that needs it has to
  // fail without touching the counts.
  EXPECT_TRUE(is_failure(append(&ds, 1)));
  EXPECT_TRUE(is_failure(rewrite(&ds)));
  EXPECT_TRUE(is_failure(read(&ds, READ_FIRST).status));
  EXPECT_EQ(*ds.record.observation_count, 0);

  auto allocate = slot<SLOT_OBSERVATION_BUFFER_ALLOCATE>();
  ASSERT_EQ(allocate(&ds.record), ST_OK);
  void* buffer = ds.record.obs_buffer;
  ASSERT_NE(buffer, nullptr);
  // Taken after the first allocation, so that the second call can be shown to return the same
  // buffer and take no further block.
  const int64_t blocks = zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR);
  EXPECT_EQ(allocate(&ds.record), ST_OK);
  EXPECT_EQ(ds.record.obs_buffer, buffer);
  EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR), blocks);
  EXPECT_EQ(append(&ds, 1), ST_OK);
  ASSERT_EQ(ds.close(), ST_OK);

  // Input and update opens have their buffer; the slot hands it over.
  auto update = open_for_reading("NEW", OPEN_UPDATE);
  // The data set already has a buffer, but the host's record shows it only after the slot is
  // called. That call copies the pointer and allocates nothing.
  EXPECT_EQ(update->record.obs_buffer, nullptr);
  const int64_t open_blocks = zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR);
  EXPECT_EQ(allocate(&update->record), ST_OK);
  EXPECT_EQ(update->record.obs_buffer, update->state()->obs_buffer);
  EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR), open_blocks);
  Outcome first = read(update.get(), READ_FIRST);
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(update->close(), ST_OK);
}

// The observation buffer holds one record of the data set's record length,
// so a new data set gets it only once its variables fixed that length, and
// keeps that length afterwards: a buffer made before the variables (4 bytes)
// would be filled by the host with a whole observation.
TEST_F(ObservationTest, BufferAndRecordLengthAgreeForANewDataSet) {
  DataSet ds(client());
  ASSERT_EQ(open(&ds, "NEW", OPEN_OUTPUT), ST_OK);
  auto allocate = slot<SLOT_OBSERVATION_BUFFER_ALLOCATE>();
  auto write_descriptors = slot<SLOT_DESCRIPTORS_WRITE>();
  const int64_t blocks = zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR);
  // No variables are written yet, so the record would be just the 4-byte prefix. The refusal must
  // leave no pointer and no block behind.
  EXPECT_EQ(allocate(&ds.record), ST_BAD_VARIABLE_LAYOUT);
  EXPECT_EQ(ds.record.obs_buffer, nullptr);
  EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR), blocks);

  VariableRecord id{};
  memcpy(id.name, "ID      ", 8);
  id.length = kIdLength;
  VariableRecord* variables[1] = {&id};
  int32_t length_sum = kIdLength;
  ASSERT_EQ(write_descriptors(&ds.record, variables, 1, &length_sum), ST_OK);
  const int64_t bytes = zuvhost_live_bytes(host(), ZUV_DATA_ALLOCATOR);
  ASSERT_EQ(allocate(&ds.record), ST_OK);
  ASSERT_NE(ds.record.obs_buffer, nullptr);
  // The buffer is 12 bytes: the prefix and the 8-byte ID.
  EXPECT_EQ(zuvhost_live_bytes(host(), ZUV_DATA_ALLOCATOR) - bytes, 4 + kIdLength);

  // A longer layout after the buffer was made is refused, and the record
  // length the buffer was made for stays.
  VariableRecord wide{};
  memcpy(wide.name, "WIDE    ", 8);
  // This layout would need 4 + 200 = 204 bytes, while the buffer has 12.
  wide.length = 200;
  VariableRecord* wide_variables[1] = {&wide};
  length_sum = 200;
  EXPECT_EQ(write_descriptors(&ds.record, wide_variables, 1, &length_sum), ST_BAD_VARIABLE_LAYOUT);
  EXPECT_EQ(ds.state()->header.record_length, 4 + kIdLength);

  ObservationRequest request{};
  request.open_member = &ds.record;
  EXPECT_EQ(call<SLOT_OBSERVATION_APPEND>(&request), ST_OK);
  EXPECT_EQ(ds.close(), ST_OK);
}

// ---- offsets at the limit -----------------------------------------------

// The counts are raised in memory to reach the limit without a 2 GiB file.
TEST_F(ObservationTest, OffsetsBeyondTheLimitAreRefused) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_UPDATE);
  zuv::DataSetHeader& header = ds->state()->header;
  const std::vector<uint8_t> before = member_bytes("PLAIN");

  // The next observation would end beyond data offset 2147483647.
  const int32_t full = (INT32_MAX - kFirst) / kRecordLength;
  header.observation_count = full;
  // The count is held in the header and in a 64-bit copy; both are raised together, as an append
  // would keep them equal.
  ds->state()->observation_count_64 = full;
  EXPECT_TRUE(is_failure(append(ds.get(), 6)));
  EXPECT_EQ(*ds->record.observation_count, full);
  EXPECT_EQ(int32_t{header.observation_count}, full);

  // Observations whose offsets overflow lie beyond the last: reading one, or
  // the last by locator, moves nothing; point refuses them.
  header.observation_count = INT32_MAX;
  ds->state()->observation_count_64 = INT32_MAX;
  // Gives the refused calls below a position that they must leave alone; the read of the next
  // observation at the end then finds 2.
  EXPECT_EQ(read(ds.get(), READ_FIRST).id, 1);
  // The number is within the raised count, so the refusal comes from the offset, which does not
  // fit in 32 bits.
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, INT32_MAX).status, ST_EOF);
  ObservationLocator last{};
  last.kind = LOCATOR_LAST;
  EXPECT_EQ(read(ds.get(), READ_LOCATOR, 0, 0, &last).status, ST_EOF);
  ObservationRequest point = request_for(ds.get(), 0, 0, INT32_MAX, nullptr);
  point.locator_out = &last;
  EXPECT_EQ(call<SLOT_OBSERVATION_POINT>(&point), ST_BAD_OBS_NUMBER);
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 2);

  // The true counts must be back before the close, or the header in the file could claim
  // observations that are not there.
  header.observation_count = 5;
  ds->state()->observation_count_64 = 5;
  ASSERT_EQ(ds->close(), ST_OK);
  const std::vector<uint8_t> after = member_bytes("PLAIN");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(
      std::equal(after.begin() + kMemberHeader, after.end(), before.begin() + kMemberHeader));
}

// ---- failures under injected faults -------------------------------------

TEST_F(ObservationTest, BufferAllocationFailureStoresNothing) {
  DataSet ds(client());
  ASSERT_EQ(open_new(&ds, "NEW", kValueLength), ST_OK);
  auto allocate = slot<SLOT_OBSERVATION_BUFFER_ALLOCATE>();
  // The fault meets the next allocation and is then used up, so the second attempt below succeeds.
  zuvhost_inject_fault(host(), ZUV_OP_ALLOCATE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(allocate(&ds.record), ST_NO_MEMORY);
  EXPECT_EQ(ds.record.obs_buffer, nullptr);
  // Neither the host's record nor the data set's state may keep a pointer from the failed attempt,
  // since a later call would take it for a finished buffer.
  EXPECT_EQ(ds.state()->obs_buffer, nullptr);
  EXPECT_EQ(allocate(&ds.record), ST_OK);
  EXPECT_EQ(append(&ds, 1), ST_OK);
  EXPECT_EQ(ds.close(), ST_OK);
}

// A host may deliver fewer bytes than asked in the middle of the member:
// the rest is asked for again, and every observation still comes whole, in
// each way a member file reads one (one refill of its buffer, a refill short
// of the record, an observation across the end of the buffer, a direct read
// of a record longer than the buffer or of an unbuffered member).
TEST_F(ObservationTest, ShortHostReadsStillDeliverWholeObservations) {
  struct Case {
    const char* name;
    int16_t value_length;
    uint32_t mode;
  };
  const Case cases[] = {
      {"SHORTA", kValueLength, OPEN_INPUT},  // 32-byte records, some across buffer ends
      {"SHORTB", 288, OPEN_INPUT},           // 300 bytes: half a refill is short of one
      {"SHORTC", 688, OPEN_INPUT},           // 700 bytes, read straight from the host
      {"SHORTD", kValueLength, OPEN_UPDATE},
  };
  constexpr int32_t kCount = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    create(c.name, kCount, {}, c.value_length);
    auto ds = open_for_reading(c.name, c.mode);
    zuvhost_inject_fault(host(), ZUV_OP_READ, 1, ZUV_FAULT_SHORT);
    const Outcome numbered = read(ds.get(), READ_NUMBER, 0, 7);
    EXPECT_TRUE(zuvhost_fault_fired(host(), ZUV_OP_READ));
    EXPECT_EQ(numbered.status, ST_OK);
    EXPECT_EQ(numbered.number, 7);
    EXPECT_EQ(numbered.id, 7);
    for (int32_t k = 8; k <= kCount; ++k) {
      // Every host read of the scan that follows comes up short once.
      zuvhost_inject_fault(host(), ZUV_OP_READ, 1, ZUV_FAULT_SHORT);
      const Outcome next = read(ds.get(), READ_NEXT);
      ASSERT_EQ(next.status, ST_OK) << k;
      EXPECT_EQ(next.number, k);
      EXPECT_EQ(next.id, k);
    }
    zuvhost_clear_faults(host());
    EXPECT_EQ(read(ds.get(), READ_NEXT).status, ST_EOF);
    EXPECT_EQ(ds->close(), ST_OK);
  }
}

TEST_F(ObservationTest, ReadAndPositionFailuresKeepThePosition) {
  create("PLAIN", 5);
  auto ds = open_for_reading("PLAIN", OPEN_INPUT);
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 2).id, 2);

  // A fault meets one call, so it is set anew before each operation that should fail.
  zuvhost_inject_fault(host(), ZUV_OP_SEEK, 1, ZUV_FAULT_FAIL);
  EXPECT_TRUE(is_failure(position(ds.get(), READ_NUMBER, 0, 4)));
  zuvhost_inject_fault(host(), ZUV_OP_SEEK, 1, ZUV_FAULT_FAIL);
  EXPECT_TRUE(is_failure(read(ds.get(), READ_LAST).status));
  // After a failed position to 4 and a failed read of the last, observation 2 is still the current
  // one.
  EXPECT_EQ(read(ds.get(), READ_NEXT).id, 3);

  zuvhost_inject_fault(host(), ZUV_OP_READ, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 5).status, ST_IO_ERROR);
  // The same read works once the fault is spent, so the failure left nothing behind that blocks a
  // later attempt.
  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 5).id, 5);
  EXPECT_EQ(ds->close(), ST_OK);
}

// Observations of 612 bytes go to the host directly, so a write fault shows
// in the append or rewrite that meets it.
TEST_F(ObservationTest, WriteFailuresChangeNoCount) {
  constexpr int16_t kWide = 600;
  constexpr int32_t kWideRecord = 4 + kIdLength + kWide;
  create("WIDE", 3, {}, kWide);
  auto ds = open_for_reading("WIDE", OPEN_UPDATE);

  // A write that moves nothing and one that moves a part must look the same to the host: an error
  // and unchanged counts.
  for (ZuvFault fault : {ZUV_FAULT_FAIL, ZUV_FAULT_SHORT}) {
    zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, fault);
    EXPECT_EQ(append(ds.get(), 4), ST_IO_ERROR);
    EXPECT_EQ(*ds->record.observation_count, 3);
    EXPECT_EQ(int32_t{ds->state()->header.observation_count}, 3);
  }
  zuvhost_inject_fault(host(), ZUV_OP_SEEK, 1, ZUV_FAULT_FAIL);
  EXPECT_TRUE(is_failure(append(ds.get(), 4)));
  EXPECT_EQ(*ds->record.observation_count, 3);
  // Takes the place where the failed attempts may have left part of a record. The file size
  // checked at the end shows that those bytes were written over and not followed.
  ASSERT_EQ(append(ds.get(), 4), ST_OK);
  EXPECT_EQ(*ds->record.observation_count, 4);

  EXPECT_EQ(read(ds.get(), READ_NUMBER, 0, 2).id, 2);
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(rewrite(ds.get()), ST_IO_ERROR);
  // The delete must go back to the observation's prefix before it writes; when that seek fails,
  // the count may not rise.
  zuvhost_inject_fault(host(), ZUV_OP_SEEK, 1, ZUV_FAULT_FAIL);
  EXPECT_TRUE(is_failure(erase(ds.get())));
  EXPECT_EQ(*ds->record.deleted_count, 0);
  ASSERT_EQ(ds->close(), ST_OK);

  const std::vector<uint8_t> file = member_bytes("WIDE");
  // Four records of 612 bytes from 306 end at 2754, so the file has 2876 bytes.
  ASSERT_EQ(file.size(), static_cast<size_t>(kMemberHeader + offset_of(5, kWideRecord)));
  for (int32_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(prefix_at(file, offset_of(k, kWideRecord)), 0);
    EXPECT_EQ(id_of(file.data() + kMemberHeader + offset_of(k, kWideRecord)), k);
  }
}

// ---- the in-order paths against the full path ----------------------------

// A move of a differential run: 's' reads on (kind 9) `count` times, 'r'
// reads and 'p' positions with `kind`, `flags` and `number`, 'n' notes, 'a'
// appends `count` observations, 'w' rewrites the current observation with
// its last byte changed, 'd' deletes it, 'u' changes to update mode, 'h'
// rewrites the header.
struct Move {
  char what;
  // With the defaults below, {'s', 5} is all it takes for five sequential reads.
  int32_t count = 1;
  int32_t kind = READ_NEXT;
  uint32_t flags = 0;
  int64_t number = 0;
};

// What a run showed the host: every answer, the member afterwards and the
// host's file calls (without handles, which differ from run to run).
struct Trace {
  std::vector<std::string> answers;
  std::vector<uint8_t> member;
  std::vector<std::string> file_calls;
  // Set by play when the state shows an active run after a call; it tells whether the faster path
  // was really taken.
  bool ran_in_order = false;
};

// The parameter pairs a value length with the number of the host read that is to fail, 0 for none.
class InOrderPaths : public ObservationTest,
                     public ::testing::WithParamInterface<std::tuple<int16_t, int32_t>> {
 protected:
  static constexpr int32_t kObservations = 100;

  int32_t record_length() const { return 4 + kIdLength + std::get<0>(GetParam()); }

  // With `in_order` false the data set is kept off the in-order paths, so
  // that every read and append takes the full path.
  void keep_on_full_path(DataSet* ds, bool in_order) {
    // Nothing to mark when the run is meant to go in order, or when there is no data set to mark.
    if (in_order || ds->state() == nullptr) return;
    // Play repeats this before every move, so a length stored by the call before cannot bring the
    // data set back onto the in-order paths.
    ds->state()->in_order_read_length = zuv::kNoInOrder;
    ds->state()->in_order_append_length = zuv::kNoInOrder;
  }

  std::string answer(char what, StatusCode status, const ObservationRequest& request,
                     const DataSet& ds) {
    // Null counts and an absent locator are shown as -1. For append, rewrite and delete the
    // helpers use a request of their own, so this line shows their status and the counts but not a
    // number or a buffer.
    char text[160];
    snprintf(
        text, sizeof text, "%c status %08x number %lld locator %d id %d count %lld deleted %lld",
        what, status, static_cast<long long>(request.number),
        request.locator_out == nullptr ? -1 : request.locator_out->value, id_of(request.buffer),
        ds.record.observation_count == nullptr
            ? -1LL
            : static_cast<long long>(*ds.record.observation_count),
        ds.record.deleted_count == nullptr ? -1LL
                                           : static_cast<long long>(*ds.record.deleted_count));
    return text;
  }

  void play(DataSet* ds, const std::vector<Move>& moves, bool in_order, Trace* trace) {
    int32_t appended = 0;
    for (const Move& move : moves) {
      for (int32_t i = 0; i < move.count; ++i) {
        // Has to come before the call, because the call chooses its path by these lengths.
        keep_on_full_path(ds, in_order);
        ObservationLocator locator{};
        ObservationRequest request = request_for(ds, move.kind, move.flags, move.number, &locator);
        StatusCode status = ST_OK;
        switch (move.what) {
          case 's':
          case 'r':
            status = call<SLOT_OBSERVATION_READ>(&request);
            break;
          case 'p':
            status = call<SLOT_OBSERVATION_POSITION>(&request);
            break;
          case 'n':
            // The note is the one move that gives a locator back, so the others print -1 for it.
            request.locator_out = &locator;
            status = call<SLOT_OBSERVATION_NOTE>(&request);
            break;
          case 'a':
            // Apart from the stored numbers, the first append writes ID 1001, the tenth 1010, so
            // an appended observation is recognized when read back.
            ++appended;  // observations 1001 and on, apart from the stored ones
            status =
                append(ds, 1000 + static_cast<int32_t>(static_cast<uint32_t>(appended) % 1000u));
            break;
          case 'w':
            // A run with a failing read may be left without a data set, and the move must then
            // still reach the slot and record its answer.
            if (ds->state() != nullptr) {
              // Exclusive-or changes the byte whatever it holds. With a value length of 0 the last
              // byte belongs to the ID, which then reads differently, but alike in both runs.
              ds->state()->obs_buffer[ds->state()->header.record_length - 1] ^= 0x5a;
            }
            status = rewrite(ds);
            break;
          case 'd':
            status = erase(ds);
            break;
          case 'u':
            status = call<SLOT_DATASET_CHANGE_MODE>(&ds->record, OPEN_UPDATE);
            break;
          case 'h':
            status = call<SLOT_DATASET_REWRITE_HEADER>(&ds->record);
            break;
        }
        trace->answers.push_back(answer(move.what, status, request, *ds));
        // Looked at after each call, since a later move may end the run; having seen it once is
        // enough.
        if (ds->state() != nullptr && ds->state()->run.cursor != nullptr)
          trace->ran_in_order = true;
      }
    }
  }

  void record_file_calls(Trace* trace) {
    // Of the logged host calls just file reads, writes, seeks and commits are kept; others, such
    // as allocations, are left out of the comparison.
    for (int32_t i = 0; i < zuvhost_log_count(host()); ++i) {
      const ZuvCall* call = zuvhost_log_entry(host(), i);
      if (call->vector != HOST_VECTOR_FILES) continue;
      if (call->slot != HOST_SLOT_FILE_READ && call->slot != HOST_SLOT_FILE_WRITE &&
          call->slot != HOST_SLOT_FILE_SEEK && call->slot != HOST_SLOT_FILE_COMMIT) {
        continue;
      }
      // Slot, bytes requested and moved, position and result: enough to show a difference in
      // order, size or outcome of any call kept.
      trace->file_calls.push_back(
          std::to_string(call->slot) + " " + std::to_string(call->requested) + " " +
          std::to_string(call->moved) + " " + std::to_string(call->position) + " " +
          std::to_string(call->result));
    }
  }

  void start_log(int32_t read_fault) {
    zuvhost_log_enable(host(), 1);
    // Clears what earlier calls logged, so a trace starts here. The fault counts reads from here
    // too, so both runs of a pair fail at the same one.
    zuvhost_log_clear(host());
    if (read_fault > 0) zuvhost_inject_fault(host(), ZUV_OP_READ, read_fault, ZUV_FAULT_FAIL);
  }

  void finish(const char* name, DataSet* ds, Trace* trace) {
    // The close may still write, so its status belongs to the answers and its file calls to the
    // log, which is read after it.
    trace->answers.push_back("close " + std::to_string(ds->close()));
    // A fault whose read was never reached would otherwise strike in the second run or in the
    // reading back.
    zuvhost_clear_faults(host());
    record_file_calls(trace);
    zuvhost_log_enable(host(), 0);
    trace->member = member_bytes(name);
  }

  // Reads a stored data set, changes it in update mode (its buffer kept from
  // the input open) and appends to it.
  Trace read_and_update(const char* name, bool in_order) {
    const auto [value_length, read_fault] = GetParam();
    // Made before the log starts, so building the data set appears in neither trace. The deleted
    // ones include a pair near the start, three in a row and the last observation.
    create(name, kObservations, {3, 4, 33, 34, 35, 69, 100}, value_length);
    Trace trace;
    start_log(read_fault);
    auto ds = open_for_reading(name, OPEN_INPUT);
    // Mixes sequential reads with moves that break the sequence: back, to a number, a mode change,
    // a header rewrite, an append. Without a fault the first five reads give 1, 2, 5, 6 and 7, and
    // the thirty that follow end at 40, having passed 33 to 35. The 120 reads after the appends
    // run well past the end, to compare repeated answers there.
    play(ds.get(),
         {{'s', 5},
          {'n'},
          {'r', 1, READ_CURRENT},
          {'s', 30},
          {'r', 1, READ_PREVIOUS},
          {'s', 3, READ_NEXT_11},
          {'p', 1, READ_NUMBER, PASS_DELETED_BACKWARD, 36},
          {'s', 2},
          {'r', 1, READ_NUMBER, 0, 20},
          {'s', 10},
          {'u'},
          {'s', 4},
          {'w'},
          {'s', 2},
          {'d'},
          {'s', 3},
          {'a', 2},
          {'s', 120},
          {'h'},
          {'s', 3},
          {'r', 1, READ_FIRST, PASS_DELETED_FORWARD},
          {'s', 5}},
         in_order, &trace);
    finish(name, ds.get(), &trace);
    return trace;
  }

  // Creates a data set and reads it back while it is being written.
  Trace create_and_read(const char* name, bool in_order) {
    const auto [value_length, read_fault] = GetParam();
    Trace trace;
    // Starts before the open, unlike in read_and_update, because creating the data set is itself
    // what is compared.
    start_log(read_fault);
    DataSet ds(client());
    EXPECT_EQ(open_new(&ds, name, value_length), ST_OK);
    EXPECT_EQ(call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&ds.record), ST_OK);
    // Appends go on after reads and after a header rewrite, so each time the end must be found
    // again. In all 155 observations are appended.
    play(&ds,
         {{'a', kObservations},
          {'r', 1, READ_FIRST},
          {'s', 3},
          {'a', 10},
          {'h'},
          {'a', 5},
          {'r', 1, READ_NUMBER, 0, 7},
          {'s', 2},
          {'a', 40}},
         in_order, &trace);
    finish(name, &ds, &trace);
    return trace;
  }
};

// The member-file headers differ in their names, date-times and check values.
bool same_after_header(const std::vector<uint8_t>& one, const std::vector<uint8_t>& other) {
  // The sizes are compared first: this keeps the third iterator within `other`, and the minimum
  // size keeps the starting points within both files.
  return one.size() == other.size() && one.size() >= kMemberHeader &&
         std::equal(one.begin() + kMemberHeader, one.end(), other.begin() + kMemberHeader);
}

// The same answers, host file calls and member bytes, and the full path kept
// off the in-order one.
void expect_no_difference_to_the_host(const Trace& in_order, const Trace& full) {
  EXPECT_EQ(in_order.answers, full.answers);
  EXPECT_EQ(in_order.file_calls, full.file_calls);
  EXPECT_TRUE(same_after_header(in_order.member, full.member));
  // Without this check, a full run that slipped onto the in-order paths would be compared with its
  // own kind and prove nothing.
  EXPECT_FALSE(full.ran_in_order);
}

// Each run is made twice, on the in-order paths and kept off them; the host
// must see no difference at all, whatever the record length (copied inline,
// by memcpy, across the buffer's edge, or too long for the buffer) and
// wherever a host read fails.
TEST_P(InOrderPaths, ReadsAndUpdatesAsTheFullPathDoes) {
  // The two runs use separate members, so the second does not meet the first one's file.
  const Trace in_order = read_and_update("INORDER", true);
  expect_no_difference_to_the_host(in_order, read_and_update("FULL", false));
  // Records this short lie whole in the read-ahead again and again.
  if (record_length() <= 100 && std::get<1>(GetParam()) == 0) {
    // Guards against the opposite case, in which both runs take the full path and agree for that
    // reason.
    EXPECT_TRUE(in_order.ran_in_order);
  }
}

TEST_P(InOrderPaths, CreatesAsTheFullPathDoes) {
  const Trace in_order = create_and_read("INORDER", true);
  expect_no_difference_to_the_host(in_order, create_and_read("FULL", false));
  // Runs with a read fault are included here, since this run begins with a hundred appends and not
  // with reads.
  if (record_length() <= 100) {
    EXPECT_TRUE(in_order.ran_in_order);
  }
}

// Record lengths 12 to 612 (value lengths 0 to 600), without a fault and
// with the third, fourth or seventh host read failing (the first two of a
// stored data set read its headers at open).
INSTANTIATE_TEST_SUITE_P(RecordLengthsAndReadFaults, InOrderPaths,
                         ::testing::Combine(::testing::Values<int16_t>(0, 4, 5, 20, 21, 52, 53, 88,
                                                                       491, 500, 501, 600),
                                            ::testing::Values(0, 3, 4, 7)));

}  // namespace
