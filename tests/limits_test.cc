// Limits: data sets at the edge of the signed 32-bit data offsets (sparse
// files whose stored observation count puts the end near data offset
// 2147483647), numbers and locators whose offsets would overflow, library
// paths of 259 and 260 bytes, member paths at the host's 260-byte limit,
// 32767 variables and a 32767-byte record.  Each case prints its outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"
#include "testing/table_client.h"

namespace {

using namespace table_client;
namespace fs = std::filesystem;

constexpr const char* kLibref = "LIMITS";
constexpr int64_t kMaxDataOffset = 2147483647;
constexpr int64_t kMemberHeaderLength = 122;
constexpr int64_t kDataSetHeaderLength = 94;
constexpr int64_t kEntryLength = 106;

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zuvtest::make_scratch_directory("zuvlimits");
    session_ = std::make_unique<Session>();
    ASSERT_TRUE(session_->attached());
    ASSERT_EQ(session_->assign(kLibref, dir_), ST_OK);
  }
  void TearDown() override {
    session_->clear_librefs();
    EXPECT_EQ(session_->leftovers(), "");
    session_.reset();
    zuvtest::remove_scratch_directory(dir_);
  }

  Session& s() { return *session_; }
  std::string path(const std::string& file) const { return dir_ + "/" + file; }

  static void note(const std::string& text) {
    printf("limit case: %s\n", text.c_str());
    fflush(stdout);
  }

  std::string dir_;
  std::unique_ptr<Session> session_;
};

// ---- data offsets at the edge ------------------------------------------------

int64_t first_obs_offset(size_t variables) {
  return kDataSetHeaderLength + kEntryLength * static_cast<int64_t>(variables);
}

// Sets the stored observation count of a data set's file: the observations
// between the real ones and the count are a hole, never read.
void store_observation_count(const std::string& file, int32_t count) {
  std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(kMemberHeaderLength + 4);
  io.write(reinterpret_cast<const char*>(&count), 4);
}

int32_t information(OpenDataSet& ds, uint32_t code) {
  int32_t value = -1;
  ds.information(code, &value);
  return value;
}

struct EdgeCase {
  const char* name;
  std::vector<Variable> variables;
  int64_t records_of_room;  // whole records between the stored count and the last that fits
  bool append_fits;
};

// Two variables of 12000 and 12829 bytes make a 24833-byte record, which
// divides 2147483647 - 306: the last append can end exactly at the limit.
// One variable of 32754 bytes makes a 32758-byte record that leaves one byte
// too few for a last record.
std::vector<Variable> exact_variables() {
  return {{"A", 12000, 2}, {"B", 12829, 2}};
}
std::vector<Variable> one_short_variables() {
  return {{"A", 32754, 2}};
}

class DataOffsetEdge : public Limits, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(DataOffsetEdge, AppendNearTheLimit) {
  const EdgeCase& c = GetParam();
  Table table = make_table(3, 1, c.variables);
  ASSERT_TRUE(create_dataset(s(), kLibref, "EDGE", table).all_as_needed());
  const int64_t record_length = table.record_length();
  const int64_t first = first_obs_offset(c.variables.size());
  const int64_t count = (kMaxDataOffset - first) / record_length - c.records_of_room;
  const int64_t room = kMaxDataOffset - (first + count * record_length);
  ASSERT_EQ(room >= record_length, c.append_fits) << "the case does not hold what it says";
  store_observation_count(path("edge.zsd"), static_cast<int32_t>(count));
  const uintmax_t size_before = fs::file_size(path("edge.zsd"));

  StepLog log;
  OpenDataSet ds(s());
  ASSERT_EQ(open_dataset(log, ds, member(kLibref, "EDGE"), OPEN_UPDATE), ST_OK);
  Table seen;
  ASSERT_EQ(read_descriptors(log, ds, seen), ST_OK);
  const std::vector<uint8_t> payload = row_bytes(9, 9, table.payload_length());
  const StatusCode appended = append_row(log, ds, payload);
  const int32_t count_after = information(ds, INFO_OBSERVATION_COUNT);
  const StatusCode closed = close_dataset(log, ds, 0);
  note(std::string(c.name) + ": append with " + std::to_string(room) +
       " bytes left below data offset 2147483647 answered " + hex(appended));
  if (!c.append_fits) {
    EXPECT_TRUE(is_failure(appended)) << hex(appended);
    EXPECT_EQ(closed, ST_OK);
    EXPECT_EQ(count_after, count) << "the count changed";
    EXPECT_EQ(fs::file_size(path("edge.zsd")), size_before) << "something was written";
    return;
  }
  ASSERT_EQ(appended, ST_OK);
  EXPECT_EQ(count_after, count + 1);
  EXPECT_EQ(closed, ST_OK) << "the appended observation did not reach the file";
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(path("edge.zsd"))),
            kMemberHeaderLength + first + (count + 1) * record_length);

  // The appended observation reads back by number and as the last one; the
  // next one is beyond the end.
  OpenDataSet in(s());
  ASSERT_EQ(open_dataset(log, in, member(kLibref, "EDGE"), OPEN_INPUT), ST_OK);
  EXPECT_EQ(read_descriptors(log, in, seen), ST_OK);
  int32_t begun = 0;
  EXPECT_EQ(s().call<SLOT_OBSERVATIONS_BEGIN>(&in.record, &begun), ST_OK);
  for (int32_t kind : {READ_NUMBER, READ_LAST}) {
    ObservationRequest request = in.observation(kind);
    request.number = count + 1;
    const StatusCode status = s().call<SLOT_OBSERVATION_READ>(&request);
    EXPECT_EQ(status, ST_OK) << kind;
    if (status != ST_OK) continue;
    EXPECT_EQ(request.number, count + 1);
    const uint8_t* bytes = static_cast<const uint8_t*>(request.buffer);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), bytes + 4)) << kind;
  }
  ObservationRequest next = in.observation(READ_NEXT);
  EXPECT_EQ(s().call<SLOT_OBSERVATION_READ>(&next), ST_EOF);
  EXPECT_EQ(close_dataset(log, in, 0), ST_OK);
}

std::string case_name(const ::testing::TestParamInfo<EdgeCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataOffsetEdge,
    ::testing::Values(EdgeCase{"ends exactly at the limit", exact_variables(), 1, true},
                      EdgeCase{"two records of room", exact_variables(), 2, true},
                      EdgeCase{"no room at all", exact_variables(), 0, false},
                      EdgeCase{"one byte short of a record", one_short_variables(), 0, false}),
    case_name);

// Numbers, points and locators whose offsets would overflow 32 bits, on a data
// set whose stored count reaches past the limit.
TEST_F(Limits, NumbersWhoseOffsetsWouldOverflow) {
  Table table = make_table(4, 2, {{"WIDE", 32763, 2}});
  ASSERT_TRUE(create_dataset(s(), kLibref, "HUGE", table).all_as_needed());
  store_observation_count(path("huge.zsd"), INT32_MAX);
  StepLog log;
  OpenDataSet ds(s());
  ASSERT_EQ(open_dataset(log, ds, member(kLibref, "HUGE"), OPEN_INPUT), ST_OK);
  Table seen;
  ASSERT_EQ(read_descriptors(log, ds, seen), ST_OK);
  int32_t record_length = 0;
  ASSERT_EQ(s().call<SLOT_OBSERVATIONS_BEGIN>(&ds.record, &record_length), ST_OK);
  struct Number {
    const char* name;
    int64_t number;
  };
  const Number numbers[] = {{"past the limit", 70000},
                            {"the stored count", INT32_MAX},
                            {"the largest 64-bit number", INT64_MAX}};
  for (const Number& n : numbers) {
    ObservationRequest read = ds.observation(READ_NUMBER);
    read.number = n.number;
    const StatusCode got = s().call<SLOT_OBSERVATION_READ>(&read);
    ObservationLocator locator;
    memset(&locator, 0, sizeof locator);
    ObservationRequest point = ds.observation(0);
    point.locator_out = &locator;
    point.number = n.number;
    const StatusCode pointed = s().call<SLOT_OBSERVATION_POINT>(&point);
    note(std::string("read and point of number ") + n.name + " answered " + hex(got) + " and " +
         hex(pointed));
    EXPECT_TRUE(got == ST_EOF || is_failure(got)) << n.name << " " << hex(got);
    // A point that succeeds must hand back the true offset, which 32 bits
    // cannot hold for any of these numbers.
    EXPECT_TRUE(is_failure(pointed)) << n.name << " " << hex(pointed) << " " << locator.value;
  }
  // A read by number uses the number's low 32 bits: 2^32 + 1 reads
  // observation 1; a point takes all 64 and refuses it.
  ObservationRequest wrapped = ds.observation(READ_NUMBER);
  wrapped.number = (1LL << 32) + 1;
  EXPECT_EQ(s().call<SLOT_OBSERVATION_READ>(&wrapped), ST_OK);
  EXPECT_EQ(wrapped.number, 1);
  for (int32_t value : {INT32_MAX, INT32_MAX - 1, INT32_MIN}) {
    ObservationLocator locator;
    memset(&locator, 0, sizeof locator);
    locator.kind = LOCATOR_OFFSET_2;
    locator.value = value;
    ObservationRequest read = ds.observation(READ_LOCATOR);
    read.locator_in = &locator;
    const StatusCode got = s().call<SLOT_OBSERVATION_READ>(&read);
    note("read at locator value " + std::to_string(value) + " answered " + hex(got));
    EXPECT_TRUE(got == ST_EOF || is_failure(got)) << value << " " << hex(got);
  }
  // The last stored observation lies past the limit: reading it fails, and
  // the first one still reads afterwards.
  ObservationRequest last = ds.observation(READ_LAST);
  const StatusCode got_last = s().call<SLOT_OBSERVATION_READ>(&last);
  note("read of the last of 2147483647 observations answered " + hex(got_last));
  EXPECT_TRUE(got_last == ST_EOF || is_failure(got_last)) << hex(got_last);
  ObservationRequest first = ds.observation(READ_FIRST);
  EXPECT_EQ(s().call<SLOT_OBSERVATION_READ>(&first), ST_OK);
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(close_dataset(log, ds, 0), ST_OK);

  // An append to it is refused and writes nothing.
  const uintmax_t size_before = fs::file_size(path("huge.zsd"));
  OpenDataSet up(s());
  ASSERT_EQ(open_dataset(log, up, member(kLibref, "HUGE"), OPEN_UPDATE), ST_OK);
  ASSERT_EQ(read_descriptors(log, up, seen), ST_OK);
  const StatusCode appended = append_row(log, up, row_bytes(5, 5, 32763));
  note("append to a data set of 2147483647 observations answered " + hex(appended));
  EXPECT_TRUE(is_failure(appended));
  EXPECT_EQ(information(up, INFO_OBSERVATION_COUNT), INT32_MAX);
  EXPECT_EQ(close_dataset(log, up, 0), ST_OK);
  EXPECT_EQ(fs::file_size(path("huge.zsd")), size_before);
}

// ---- paths -----------------------------------------------------------------------

// A directory whose path is exactly `length` bytes, created: components of
// at most 200 bytes, the last one grown by a byte where a separator and an
// empty component would not fit.
std::string directory_of_length(const std::string& base, size_t length) {
  std::string dir = base;
  while (dir.size() < length) {
    const size_t room = length - dir.size() - 1;  // after a separator
    dir += room == 0 ? std::string("d") : "/" + std::string(std::min<size_t>(room, 200), 'd');
  }
  fs::create_directories(dir);
  return dir;
}

TEST_F(Limits, LibraryPathOf259BytesWorksAnd260IsRefused) {
  const std::string base = dir_ + "/p";
  const std::string fits = directory_of_length(base, 259);
  const std::string too_long = directory_of_length(dir_ + "/q", 260);
  ASSERT_EQ(fits.size(), 259u);
  ASSERT_EQ(too_long.size(), 260u);

  EXPECT_EQ(s().assign("LONG", fits), ST_OK);
  LibraryRecord record = zuvhost::library_record("LONG");
  EXPECT_EQ(s().call<SLOT_LIBREF_CHECK>(nullptr, &record), ST_OK);
  note("a library path of 259 bytes: assigned and checked");

  // Refused, and the libref keeps its earlier directory.
  const StatusCode refused = s().assign("LONG", too_long);
  note("a library path of 260 bytes: assign answered " + hex(refused));
  EXPECT_TRUE(is_failure(refused)) << hex(refused);
  EXPECT_EQ(s().call<SLOT_LIBREF_CHECK>(nullptr, &record), ST_OK);
  const StatusCode fresh = s().assign("OTHER", too_long);
  EXPECT_TRUE(is_failure(fresh)) << hex(fresh);
  LibraryRecord other = zuvhost::library_record("OTHER");
  EXPECT_EQ(s().call<SLOT_LIBREF_CHECK>(nullptr, &other), ST_LIBREF_NOT_ASSIGNED);
}

// The member path (directory, separator, 8-byte name, ".zsd") is 259 bytes
// when the directory has 246; one more and the host cannot build the path, so
// the create fails cleanly and leaves nothing.
TEST_F(Limits, MemberPathAtTheHostLimit) {
  struct Case {
    size_t directory;
    bool works;
  };
  for (const Case& c : {Case{246, true}, Case{247, false}}) {
    const std::string dir =
        directory_of_length(dir_ + "/m" + std::to_string(c.directory), c.directory);
    ASSERT_EQ(dir.size(), c.directory);
    ASSERT_EQ(s().assign("MEMBERS", dir), ST_OK);
    const Table table = make_table(6, 3);
    StepLog log = create_dataset(s(), "MEMBERS", "ABCDEFGH", table);
    note("a member path of " + std::to_string(c.directory + 13) + " bytes: " + log.text());
    if (c.works) {
      EXPECT_TRUE(log.all_as_needed()) << log.text();
      ReadResult read = read_dataset(s(), "MEMBERS", "ABCDEFGH");
      EXPECT_TRUE(read.complete) << read.problem;
      EXPECT_TRUE(read.table == table);
    } else {
      EXPECT_TRUE(log.any_failure()) << log.text();
      EXPECT_TRUE(fs::is_empty(dir)) << "a file was left in the directory";
    }
  }
}

// ---- variables and records -------------------------------------------------------

void expect_round_trip(Session& s, const std::string& name, const Table& table) {
  StepLog log = create_dataset(s, kLibref, name, table);
  ASSERT_TRUE(log.all_as_needed()) << log.text();
  ReadResult read = read_dataset(s, kLibref, name);
  ASSERT_TRUE(read.complete) << read.problem;
  EXPECT_TRUE(read.table == table);
  ASSERT_EQ(read.table.variables.size(), table.variables.size());
  for (size_t i = 0; i < table.variables.size(); ++i) {
    EXPECT_EQ(read.table.variables[i].length, table.variables[i].length) << i;
  }
}

TEST_F(Limits, ThirtyTwoThousandSevenHundredSixtySevenVariables) {
  // 32767 variables fill a record of at most 32767 bytes only with four of
  // length 0: 4 + 4 * 0 + 32763 * 1 = 32767.
  std::vector<Variable> variables;
  for (int i = 0; i < 32767; ++i) {
    variables.push_back({"V" + std::to_string(i), static_cast<int16_t>(i < 4 ? 0 : 1), 2});
  }
  const Table table = make_table(7, 3, variables);
  ASSERT_EQ(table.record_length(), 32767);
  expect_round_trip(s(), "WIDEST", table);
  note("32767 variables (record of 32767 bytes): created and read back");

  variables.push_back({"EXTRA", 0, 2});
  StepLog log = create_dataset(s(), kLibref, "TOOMANY", make_table(7, 1, variables));
  note("32768 variables: " + log.text());
  EXPECT_TRUE(log.any_failure());
  EXPECT_FALSE(fs::exists(path("toomany.zsd")));
}

TEST_F(Limits, RecordOf32767Bytes) {
  const Table table = make_table(8, 5, {{"ONE", 32763, 2}});
  ASSERT_EQ(table.record_length(), 32767);
  expect_round_trip(s(), "LONGREC", table);
  note("a record of 32767 bytes: created, read forwards and backwards");

  StepLog log = create_dataset(s(), kLibref, "TOOLONG", make_table(8, 1, {{"ONE", 32764, 2}}));
  note("a record of 32768 bytes: " + log.text());
  EXPECT_TRUE(log.any_failure());
  EXPECT_FALSE(fs::exists(path("toolong.zsd")));
}

}  // namespace

// ---- names that a listing delivers -------------------------------------------------

// A listing recognises member file names whatever their case and delivers the
// name upper-cased; the host kit's path building finds such a file under its
// own case, so that a file named "Cd.zsd" or "EF.ZSD" (a library copied from
// a case-insensitive file system) is a member that can be found and deleted.
TEST_F(Limits, EveryListedMemberCanBeFoundAndDeleted) {
  ASSERT_TRUE(create_dataset(s(), kLibref, "AB", make_table(9, 2)).all_as_needed());
  fs::copy_file(path("ab.zsd"), path("Cd.zsd"));
  fs::copy_file(path("ab.zsd"), path("EF.ZSD"));
  LibraryRecord library = zuvhost::library_record(kLibref);
  int32_t handle = -1;
  ListRequest request = {&library, &handle};
  ASSERT_EQ(s().call<SLOT_MEMBER_LIST_OPEN>(nullptr, &request), ST_LIST_OPENED);
  std::vector<std::string> listed;
  NameRecord name;
  char type[8];
  while (s().call<SLOT_MEMBER_LIST_NEXT>(handle, &name, type, nullptr) == ST_OK) {
    listed.emplace_back(name.name, static_cast<size_t>(name.length));
  }
  s().call<SLOT_MEMBER_LIST_CLOSE>(handle, nullptr);
  EXPECT_EQ(listed.size(), 3u);
  for (const std::string& listed_name : listed) {
    MemberIdentification id = member(kLibref, listed_name);
    EXPECT_EQ(s().call<SLOT_MEMBER_EXISTS>(nullptr, &id), ST_OK) << listed_name;
    DeleteRequest drop = {&id};
    EXPECT_EQ(s().call<SLOT_MEMBER_DELETE>(nullptr, &drop), ST_OK) << listed_name;
  }
  EXPECT_TRUE(fs::is_empty(dir_)) << "every file was deleted";
}
