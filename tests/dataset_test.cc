// Data-set open, close, change of mode and header rewrite; variable
// descriptors; information queries.  Data sets are built through the engine
// vector and checked both through it and as bytes on disk; every failure path
// is run under injected faults with the fixture's accounting at the end.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "dataset/formats.h"
#include "engine_fixture.h"
#include "memberfile/member_file.h"
#include "tests/writable_read_handles.h"

namespace {

using zuv::DataSetHeader;
using zuv::VariableEntry;

constexpr uint32_t kInput = OPEN_INPUT;
constexpr uint32_t kOutput = OPEN_OUTPUT;
constexpr uint32_t kUpdate = OPEN_UPDATE;
// Size of the member-file header, which stands before the data-set header in the file. Offsets
// such as first_obs_offset, and the positions that tell() returns, count from its end, so data
// offset 306 is byte 428 of the file.
constexpr size_t kMemberHeader = 122;
// The marker has to be a value that no case passes for itself: -1 is given as a variable count and
// -3 as a label length, and both must reach the engine unchanged.
constexpr int32_t kAll = INT32_MIN;  // every variable given; the whole label given

// The host's two records of one open data set.
struct OpenDataSet : zuvhost::DataSet {
  using zuvhost::DataSet::DataSet;
  // Null after a close, after a failed open and after a change of mode that released the data set,
  // so tests check record.dataset before they go through this pointer.
  DataSetState* state() const { return record.dataset; }
};

// Builds the text from its length rather than up to a zero byte, because a label may hold a zero
// inside it. A negative length gives an empty string instead of a huge size_t.
std::string label_text(const char* bytes, int32_t length) {
  return std::string(bytes, static_cast<size_t>(length < 0 ? 0 : length));
}

std::string repeat(char c, size_t n) {
  return std::string(n, c);
}

// Helpers are public so that table rows and the fault sweep can use them.
class DataSetTest : public EngineFixture {
 public:
  using EngineFixture::host;
  using EngineFixture::write_bytes;

  // The order matters for the block count: the library reference is assigned first, so the count
  // taken last includes its blocks and expect_nothing_held() can ask for exactly that number
  // again. The clock is fixed so that tests can name the creation time, 1.9e9, exactly.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(assign("LIB"), ST_OK);
    zuvhost_fix_clock(host(), 1.9e9);
    // The library reference lives until TearDown.
    libref_blocks_ = zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR);
  }

  // ---- engine calls ----------------------------------------------------

  StatusCode open(OpenDataSet* ds, const char* name, uint32_t flags, const std::string& label = "",
                  int32_t label_length = kAll, const char* attribute = "ATTRIBUT") {
    // On the request as the test left it: bytes it put in the other fields stay.
    OpenRequest request = ds->request;
    request.member_id = member("LIB", name);
    request.open_flags = flags;
    // Copies a fixed width and takes no length, so callers must pass at least HOST_ATTRIBUTE_WIDTH
    // characters.
    memcpy(request.host_attribute, attribute, HOST_ATTRIBUTE_WIDTH);
    // At most the 40 bytes of the label field are copied, but the length passed below may say more
    // or less. A 50-character label thus arrives as 40 bytes with length 50, and it is left to the
    // engine to keep within the field.
    memcpy(request.label, label.data(), label.size() < 40 ? label.size() : 40);
    request.label_length = static_cast<int16_t>(
        label_length == kAll ? static_cast<int32_t>(label.size()) : label_length);
    return ds->open(request);
  }
  StatusCode change_mode(OpenDataSet* ds, uint32_t flags) {
    return call<SLOT_DATASET_CHANGE_MODE>(&ds->record, flags);
  }
  StatusCode rewrite_header(OpenDataSet* ds) {
    return call<SLOT_DATASET_REWRITE_HEADER>(&ds->record);
  }
  // Hands the engine pointers to the caller's own records, so the positions and numbers it assigns
  // can be read in `variables` afterwards. `sum` goes in as the total of the variable lengths and
  // comes back as the record length, 4 more. `count` may contradict the vector: 32768 with one
  // variable must be refused before the array of pointers is walked.
  StatusCode write_variables(OpenDataSet* ds, std::vector<VariableRecord>* variables, int32_t* sum,
                             int32_t count = kAll) {
    std::vector<VariableRecord*> references;
    for (VariableRecord& v : *variables) references.push_back(&v);
    if (count == kAll) count = static_cast<int32_t>(variables->size());
    return call<SLOT_DESCRIPTORS_WRITE>(&ds->record, references.data(), count, sum);
  }
  // Reads the descriptors into `records` and `summaries`, sized by the open.
  StatusCode read_variables(OpenDataSet* ds, std::vector<VariableRecord*>* records,
                            std::vector<VariableSummary>* summaries) {
    // The arrays are sized from the count that open reported, not from the header in the state.
    // `records` has to outlive the data set or the next read of the descriptors, since the engine
    // writes null into it when it releases the records.
    const size_t count = static_cast<size_t>(ds->record.variable_count);
    // A recognisable value that is not null: an entry the engine failed to set to null would show
    // up as a record that was built.
    records->assign(count, reinterpret_cast<VariableRecord*>(uintptr_t{0x5a5a5a5a}));
    summaries->assign(count, VariableSummary{});
    return call<SLOT_DESCRIPTORS_READ>(&ds->record, summaries->data(), records->data());
  }
  StatusCode information(OpenDataSet* ds, uint32_t code, void* buffer) {
    return call<SLOT_DATASET_INFORMATION>(&ds->record, code, buffer);
  }
  StatusCode allocate_buffer(OpenDataSet* ds) {
    return call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&ds->record);
  }
  StatusCode append(OpenDataSet* ds, uint8_t fill) {
    // Fills the whole record, the 4-byte prefix included, so the buffer must be allocated and the
    // layout written, or read from the member, before the first append.
    memset(ds->record.obs_buffer, fill, static_cast<size_t>(ds->state()->header.record_length));
    ObservationRequest request;
    memset(&request, 0, sizeof request);
    request.open_member = &ds->record;
    return call<SLOT_OBSERVATION_APPEND>(&request);
  }

  // Reads the next observation; the byte it was filled with, or -1.
  int read_next(OpenDataSet* ds) {
    ObservationRequest request;
    memset(&request, 0, sizeof request);
    request.open_member = &ds->record;
    request.request_kind = READ_NEXT;
    if (call<SLOT_OBSERVATION_READ>(&request) != ST_OK) return -1;
    // Bytes 0 to 3 are the prefix of the observation; byte 4 is the first that belongs to a
    // variable and so holds the fill byte. As it is unsigned, it cannot be confused with the -1
    // for a failed read.
    return static_cast<const uint8_t*>(request.buffer)[4];
  }

  // Opens for input or update with the descriptors read into the caller's
  // arrays (the data set keeps them until it is closed), reading begun and
  // the buffer handed over, and reads observation 1.
  void open_at_first_observation(OpenDataSet* ds, const char* name, uint32_t flags,
                                 std::vector<VariableRecord*>* records,
                                 std::vector<VariableSummary>* summaries) {
    // An ASSERT in a helper leaves only the helper, so callers wrap this call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The member must come from create() with at least
    // one observation, as the last step expects the fill byte 1; a further read_next() then gives
    // 2.
    ASSERT_EQ(open(ds, name, flags), ST_OK);
    ASSERT_EQ(read_variables(ds, records, summaries), ST_OK);
    int32_t record_length = 0;
    ASSERT_EQ(call<SLOT_OBSERVATIONS_BEGIN>(&ds->record, &record_length), ST_OK);
    ASSERT_EQ(allocate_buffer(ds), ST_OK);
    ASSERT_EQ(read_next(ds), 1);
  }

  int32_t tell(OpenDataSet* ds) {
    // Starts at a value that is no position, so a failed call cannot pass for offset 0, which is
    // where a new data set stands before its layout is written.
    int32_t here = -1;
    EXPECT_EQ(zuv::member_file_tell(ds->state()->file, &here), ST_OK);
    return here;
  }

  // ---- building data sets ----------------------------------------------

  static VariableRecord variable(int number, int16_t length) {
    VariableRecord v;
    // Clears padding and unused bytes too, because the round-trip test compares 96 raw bytes of
    // the record at once.
    memset(&v, 0, sizeof v);
    memcpy(v.tag, "NAME", 4);
    memcpy(v.name, padded("V" + std::to_string(number), 8).data(), 8);
    // The fields depend on the number so that swapped entries or fields show. Variable 3 gets type
    // 2, name code 0x43, justify 0, format width 13 and input format width 23. The values are the
    // same on each call, so a test can build the expected records again instead of keeping those
    // it wrote.
    v.type = static_cast<uint8_t>(number % 2 + 1);
    v.name_code = static_cast<uint8_t>(0x40 + number);
    v.format_justify = static_cast<uint8_t>(number % 3);
    memcpy(v.label, padded("Label of variable " + std::to_string(number), 40).data(), 40);
    v.length = length;
    v.position = -77;  // the writer assigns positions and numbers
    v.number = -77;
    memcpy(v.format_name, "BEST    ", 8);
    v.format_width = static_cast<int16_t>(10 + number);
    v.format_decimals = 2;
    memcpy(v.input_format_name, "F       ", 8);
    v.input_format_width = static_cast<int16_t>(20 + number);
    v.input_format_decimals = 1;
    return v;
  }
  static std::vector<VariableRecord> variables(const std::vector<int16_t>& lengths) {
    std::vector<VariableRecord> result;
    for (size_t i = 0; i < lengths.size(); ++i) {
      result.push_back(variable(static_cast<int>(i + 1), lengths[i]));
    }
    return result;
  }
  // The total leaves out the 4-byte prefix: {8, 20} gives 28, while the record length in the
  // header becomes 32.
  static int32_t sum_of(const std::vector<int16_t>& lengths) {
    int32_t sum = 0;
    for (int16_t length : lengths) sum += length;
    return sum;
  }

  // Creates a data set with the given variables and `observations`
  // observations, observation k filled with the byte k.
  void create(const char* name, const std::vector<int16_t>& lengths, int observations = 0,
              const std::string& label = "A label") {
    // Creating under a name that exists replaces that member, which tests use to start again from
    // an undamaged one. A failed ASSERT in here ends only this helper, and the calling test goes
    // on.
    OpenDataSet ds(client());
    ASSERT_EQ(open(&ds, name, kOutput, label), ST_OK);
    std::vector<VariableRecord> vars = variables(lengths);
    int32_t sum = sum_of(lengths);
    ASSERT_EQ(write_variables(&ds, &vars, &sum), ST_OK);
    if (observations > 0) {
      ASSERT_EQ(allocate_buffer(&ds), ST_OK);
      for (int k = 1; k <= observations; ++k)
        ASSERT_EQ(append(&ds, static_cast<uint8_t>(k)), ST_OK);
    }
    ASSERT_EQ(ds.close(), ST_OK);
  }

  // ---- bytes on disk ---------------------------------------------------

  std::string member_path(const std::string& name) const {
    // The engine gets the name in capitals, but the file has it in lower case: LAYOUT is
    // layout.zsd.
    std::string lower;
    for (char c : name) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return file_path(lower + ".zsd");
  }
  std::vector<uint8_t> member_bytes(const std::string& name) const {
    return read_bytes(member_path(name));
  }
  static DataSetHeader header_of(const std::vector<uint8_t>& bytes) {
    // Bytes that end before the header is whole give a header of zeros, so a short member fails
    // the comparison in the test instead of being read past its end. The copy also avoids reading
    // fields in place at offset 122, which is not aligned.
    DataSetHeader header;
    memset(&header, 0, sizeof header);
    if (bytes.size() >= kMemberHeader + sizeof header) {
      memcpy(&header, bytes.data() + kMemberHeader, sizeof header);
    }
    return header;
  }
  static VariableEntry entry_of(const std::vector<uint8_t>& bytes, int n) {
    VariableEntry entry;
    memset(&entry, 0, sizeof entry);
    // `n` counts from 1, like the variable numbers. Entry 5 starts at data offset 94 + 4 * 106 =
    // 518, which is byte 640 of the file.
    const size_t at = kMemberHeader + static_cast<size_t>(zuv::variable_entry_offset(n));
    if (bytes.size() >= at + sizeof entry) memcpy(&entry, bytes.data() + at, sizeof entry);
    return entry;
  }
  // Rewrites part of the data-set header of a member on disk.
  void patch_header(const std::string& name, const std::function<void(DataSetHeader*)>& change) {
    // Changes the file directly, past the engine, to make headers the engine itself would not
    // write. The member has to be closed and must already hold a whole header, since the changed
    // one is copied back to the same place.
    std::vector<uint8_t> bytes = member_bytes(name);
    DataSetHeader header = header_of(bytes);
    change(&header);
    memcpy(bytes.data() + kMemberHeader, &header, sizeof header);
    write_bytes(member_path(name), bytes);
  }
  void truncate_member(const std::string& name, size_t data_bytes) {
    std::vector<uint8_t> bytes = member_bytes(name);
    // `data_bytes` does not count the member-file header, which stays whole: 94 + 106 leaves the
    // data-set header and one entry, and 0 leaves the member-file header alone.
    bytes.resize(kMemberHeader + data_bytes);
    write_bytes(member_path(name), bytes);
  }

  int64_t live_blocks() const {
    return zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR) +
           zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR);
  }
  // Call this when the test's data sets are closed. The data allocator must be empty, but the file
  // allocator still holds the blocks of the library reference, so it is compared with the count
  // from SetUp and not with zero.
  void expect_nothing_held() const {
    EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR), 0);
    EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR), libref_blocks_);
    EXPECT_EQ(zuvhost_open_files(host()), 0);
  }

 private:
  int64_t libref_blocks_ = 0;
};

// ---- layout arithmetic ---------------------------------------------------

struct LayoutCase {
  const char* name;
  std::vector<int16_t> lengths;
  // Passed as given, even where it contradicts the lengths, to see that the engine compares the
  // two.
  int32_t sum;
  int32_t count;  // kAll: the number of lengths
  StatusCode status;
  // Shows how far the call got: the sum as passed when the count itself is refused, the sum plus
  // the 4-byte prefix once the record length has been worked out.
  int32_t sum_after;
  int16_t count_after;  // variable_count in memory afterwards
  bool written;         // header and entries went to the file
};

TEST_F(DataSetTest, WriteDescriptorsLaysOutTheObservation) {
  // The refusals come at three depths. A bad count changes nothing. A record length outside 4 to
  // 32767 is found after the sum and the count are set, but before any write. A wrong sum or a
  // negative length shows only when the entries are laid out, so the file has been written by
  // then: {8, 8, 20} ends at 40 while sum 35 promises 39.
  const LayoutCase cases[] = {
      {"no variables", {}, 0, kAll, ST_OK, 4, 0, true},
      {"lengths 8 and 20", {8, 20}, 28, kAll, ST_OK, 32, 2, true},
      {"8, 8, 20 with sum 36", {8, 8, 20}, 36, kAll, ST_OK, 40, 3, true},
      {"8, 8, 20 with sum 35", {8, 8, 20}, 35, kAll, ST_BAD_VARIABLE_LAYOUT, 39, 3, true},
      {"record length 32767", {32763}, 32763, kAll, ST_OK, 32767, 1, true},
      {"record length 32768", {32764}, 32764, kAll, ST_BAD_VARIABLE_LAYOUT, 32768, 1, false},
      {"32768 variables", {8}, 8, 32768, ST_BAD_VARIABLE_LAYOUT, 8, 0, false},
      {"negative count", {8}, 8, -1, ST_BAD_VARIABLE_LAYOUT, 8, 0, false},
      {"record length below the prefix", {8}, -5, kAll, ST_BAD_VARIABLE_LAYOUT, -1, 1, false},
      {"negative variable length", {10, -2}, 8, kAll, ST_BAD_VARIABLE_LAYOUT, 12, 2, true},
      {"length 300", {300}, 300, kAll, ST_OK, 304, 1, true},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDataSet ds(client());
    ASSERT_EQ(open(&ds, "LAYOUT", kOutput), ST_OK);
    std::vector<VariableRecord> vars = variables(c.lengths);
    int32_t sum = c.sum;
    EXPECT_EQ(write_variables(&ds, &vars, &sum, c.count), c.status);
    EXPECT_EQ(sum, c.sum_after);
    EXPECT_EQ(ds.state()->header.variable_count, c.count_after);
    // The data-set header takes 94 bytes and an entry 106, so three variables put the first
    // observation at 94 + 318 = 412. The two cases with a bad count do not use this value, as
    // nothing is written for them.
    const int32_t first = 94 + 106 * static_cast<int32_t>(vars.size());
    EXPECT_EQ(tell(&ds), c.written ? first : 0) << "header and entries written or not";
    if (c.written) {
      EXPECT_EQ(ds.state()->header.first_obs_offset, first);
      EXPECT_EQ(ds.state()->next_offset, first);
      // Variables follow each other without gaps after the 4-byte prefix: {8, 8, 20} start at 4,
      // 12 and 20. This is checked for refused layouts too if they were written; {10, -2} gives 4
      // and 14.
      int32_t position = 4;
      for (size_t i = 0; i < vars.size(); ++i) {
        EXPECT_EQ(vars[i].number, static_cast<int16_t>(i + 1));
        EXPECT_EQ(vars[i].position, position);
        position += vars[i].length;
      }
    }
    if (c.status != ST_OK) {
      // A refused layout must not become the member, so the data set is thrown away and there is
      // nothing to reopen.
      ASSERT_EQ(ds.close(CLOSE_DELETE), ST_OK);
      continue;
    }
    ASSERT_EQ(ds.close(), ST_OK);

    const std::vector<uint8_t> bytes = member_bytes("LAYOUT");
    const DataSetHeader header = header_of(bytes);
    // Without observations the file ends exactly where the first one would start.
    EXPECT_EQ(bytes.size(), kMemberHeader + static_cast<size_t>(first));
    EXPECT_EQ(header.variable_count, static_cast<int16_t>(vars.size()));
    EXPECT_EQ(header.record_length, c.sum_after);
    EXPECT_EQ(header.first_obs_offset, first);

    OpenDataSet in(client());
    ASSERT_EQ(open(&in, "LAYOUT", kInput), ST_OK);
    EXPECT_EQ(in.record.variable_count, static_cast<int32_t>(vars.size()));
    std::vector<VariableRecord*> records;
    std::vector<VariableSummary> summaries;
    ASSERT_EQ(read_variables(&in, &records, &summaries), ST_OK);
    for (size_t i = 0; i < vars.size(); ++i) {
      EXPECT_EQ(records[i]->position, vars[i].position);
      EXPECT_EQ(records[i]->length, vars[i].length);
      EXPECT_EQ(summaries[i].position, vars[i].position);
      // The summary has one byte for the length, so it holds the remainder by 256: a length of 300
      // is reported as 44. The full length is in the variable record.
      EXPECT_EQ(summaries[i].length_low, static_cast<uint8_t>(vars[i].length));
    }
    if (c.lengths == std::vector<int16_t>{300}) {
      EXPECT_EQ(summaries[0].length_low, 44);
    }
    ASSERT_EQ(in.close(), ST_OK);
  }
}

TEST_F(DataSetTest, WriteDescriptorsOnlyLaysOutANewDataSetWithoutObservations) {
  create("LAID", {8, 20}, 2);
  const std::vector<uint8_t> before = member_bytes("LAID");
  // Four variables would need a longer list of entries and another record length than the two
  // observations were stored with, so writing them over an existing member would make its data
  // unreadable.
  std::vector<VariableRecord> vars = variables({8, 8, 8, 8});
  for (uint32_t mode : {kInput, kUpdate}) {
    SCOPED_TRACE(mode);
    OpenDataSet ds(client());
    ASSERT_EQ(open(&ds, "LAID", mode), ST_OK);
    int32_t sum = 32;
    EXPECT_EQ(write_variables(&ds, &vars, &sum), ST_BAD_OPEN_MODE);
    // The refusal comes before the prefix is added, so the caller's sum is still the one it
    // passed.
    EXPECT_EQ(sum, 32);
    ASSERT_EQ(ds.close(), ST_OK);
    // Closing after update rewrites the headers, so the comparison starts after the member-file
    // header; the entries and both observations must be the same bytes as before.
    const std::vector<uint8_t> after = member_bytes("LAID");
    EXPECT_TRUE(
        std::equal(after.begin() + kMemberHeader, after.end(), before.begin() + kMemberHeader));
  }
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "LAID", kOutput), ST_OK);
  std::vector<VariableRecord> first = variables({8});
  int32_t sum = 8;
  ASSERT_EQ(write_variables(&ds, &first, &sum), ST_OK);
  ASSERT_EQ(allocate_buffer(&ds), ST_OK);
  ASSERT_EQ(append(&ds, 1), ST_OK);
  sum = 32;
  // The mode is right this time, but one observation of 12 bytes has already been appended under
  // the first layout. The header must keep that layout, 1 variable and 8 + 4 bytes, or it would no
  // longer describe what was written.
  EXPECT_EQ(write_variables(&ds, &vars, &sum), ST_BAD_VARIABLE_LAYOUT);
  EXPECT_EQ(ds.state()->header.variable_count, 1);
  EXPECT_EQ(ds.state()->header.record_length, 12);
  ASSERT_EQ(ds.close(CLOSE_DELETE), ST_OK);
}

TEST_F(DataSetTest, DescriptorsRoundTripEveryField) {
  create("FIELDS", {8, 8, 20});
  // Built again rather than kept from create(): the values are the same, except that position and
  // number still hold -77 here and are set by hand before the comparison.
  const std::vector<VariableRecord> written = variables({8, 8, 20});
  const std::vector<uint8_t> bytes = member_bytes("FIELDS");
  const VariableEntry third = entry_of(bytes, 3);
  EXPECT_EQ(third.type_code, written[2].type);
  EXPECT_EQ(third.name_code, written[2].name_code);
  EXPECT_EQ(third.format_justify, written[2].format_justify);
  // The prefix and two variables of 8 bytes come before it: 4 + 8 + 8.
  EXPECT_EQ(third.position, 20);
  EXPECT_EQ(third.number, 3);
  EXPECT_EQ(std::vector<uint8_t>(third.reserved_86, third.reserved_86 + 20),
            std::vector<uint8_t>(20, 0));

  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "FIELDS", kInput), ST_OK);
  std::vector<VariableRecord*> records;
  std::vector<VariableSummary> summaries;
  ASSERT_EQ(read_variables(&ds, &records, &summaries), ST_OK);
  // Reading the entries leaves the file at the first observation, so reading observations can
  // start without another seek.
  EXPECT_EQ(tell(&ds), ds.state()->header.first_obs_offset);
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    VariableRecord expected = written[i];
    expected.position = i == 0 ? 4 : i == 1 ? 12 : 20;
    expected.number = static_cast<int16_t>(i + 1);
    EXPECT_EQ(memcmp(records[i], &expected, 96), 0) << "bytes 0-95 of the record";
    EXPECT_EQ(memcmp(summaries[i].name, expected.name, 8), 0);
    EXPECT_EQ(summaries[i].type, expected.type);
  }
  // The release frees the records and sets the caller's pointers to null, but the data set stays
  // open. The later close must cope with records that are already gone.
  ASSERT_EQ(call<SLOT_DESCRIPTORS_RELEASE_44>(&ds.record), ST_OK);
  EXPECT_EQ(records[0], nullptr);
  EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR), 2) << "state and buffer only";
  ASSERT_EQ(ds.close(), ST_OK);
}

TEST_F(DataSetTest, NoVariablesReadsNothing) {
  create("EMPTY", {});
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "EMPTY", kInput), ST_OK);
  const int64_t before = live_blocks();
  VariableSummary summary;
  // With no variables a null array of records is accepted, and the call must not allocate even an
  // empty block.
  ASSERT_EQ(call<SLOT_DESCRIPTORS_READ>(&ds.record, &summary, nullptr), ST_OK);
  EXPECT_EQ(live_blocks(), before);
  ASSERT_EQ(ds.close(), ST_OK);
}

// A new data set closed before its variables are written is an empty data
// set with no variables, not a header that its own open refuses.
TEST_F(DataSetTest, DataSetClosedBeforeItsVariablesIsReadable) {
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "BARE", kOutput), ST_OK);
  ASSERT_EQ(ds.close(), ST_OK);
  // The header alone is 94 bytes, so this is the offset that fits zero variables. An offset of 0,
  // as in a header that was never laid out, is refused by open.
  EXPECT_EQ(header_of(member_bytes("BARE")).first_obs_offset, 94);
  ASSERT_EQ(open(&ds, "BARE", kInput), ST_OK);
  EXPECT_EQ(ds.record.variable_count, 0);
  ASSERT_EQ(ds.close(), ST_OK);
}

// ---- labels ----------------------------------------------------------------

TEST_F(DataSetTest, LabelsAreStoredCutAndZeroFilled) {
  struct Case {
    const char* name;
    std::string label;
    int32_t length;
    std::string stored;  // the text before the zero fill
    int16_t reported;    // request and record, at create and at reopen
  };
  // The 40th character falls inside the word \"trailing\", so trimming blanks after the cut takes
  // nothing more away and the reported length is exactly 40.
  const std::string text50 = "Fifty characters of label text, no trailing blank!";
  // The length is brought into the range 0 to 40 before trailing blanks are dropped. A length of
  // 200 becomes 40, and the 37 blanks after \"abc\" then reduce it to 3; -3 counts as no label at
  // all.
  const Case cases[] = {
      {"45 characters", text50.substr(0, 45), 45, text50.substr(0, 40), 40},
      {"50 characters", text50, 50, text50.substr(0, 40), 40},
      {"blanks only", repeat(' ', 12), 12, "", 0},
      {"short with trailing blanks", "Sales   ", 8, "Sales", 5},
      {"negative length", "Sales", -3, "", 0},
      {"length beyond the field", "abc" + repeat(' ', 37), 200, "abc", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDataSet ds(client());
    // Bytes after the request's label field must not be taken for label text.
    memset(ds.request.unused_246, 'X', sizeof ds.request.unused_246);
    ASSERT_EQ(open(&ds, "LABELS", kOutput, c.label, c.length), ST_OK);
    EXPECT_EQ(ds.request.label_length, c.reported);
    EXPECT_EQ(ds.record.label_length, c.reported);
    EXPECT_EQ(label_text(ds.record.label, ds.record.label_length), c.stored);
    EXPECT_EQ(ds.request.completion, OPEN_COMPLETED);
    std::vector<VariableRecord> none;
    int32_t sum = 0;
    ASSERT_EQ(write_variables(&ds, &none, &sum), ST_OK);
    ASSERT_EQ(ds.close(), ST_OK);

    // The file holds the trimmed text filled up with zeros, so the blanks the caller passed after
    // \"Sales\" must not be found on disk.
    std::string field = c.stored;
    field.resize(40, '\0');
    const DataSetHeader header = header_of(member_bytes("LABELS"));
    EXPECT_EQ(std::string(header.label, 40), field);

    OpenDataSet in(client());
    // Opened with an empty label, so the text found in the request afterwards must have come from
    // the file.
    ASSERT_EQ(open(&in, "LABELS", kInput), ST_OK);
    EXPECT_EQ(in.request.label_length, c.reported);
    EXPECT_EQ(in.record.label_length, c.reported);
    EXPECT_EQ(label_text(in.request.label, in.request.label_length), c.stored);
    EXPECT_EQ(label_text(in.record.label, in.record.label_length), c.stored);
    ASSERT_EQ(in.close(), ST_OK);
  }
}

TEST_F(DataSetTest, StoredLabelFieldsAreReadBackWithoutTrailingBlanksAndZeros) {
  struct Case {
    const char* name;
    std::string field;  // 40 bytes, set raw through information code 22
    std::string reported;
  };
  // The strings with zero bytes are built with an explicit length, as a plain literal would end at
  // the first zero. The cases fix the rule for reading: a zero in the first byte means no label;
  // otherwise blanks and zeros are dropped from the end, and a zero between characters stays.
  const Case cases[] = {
      {"first byte zero", std::string("\0Hidden label", 13) + std::string(27, 'x'), ""},
      {"trailing blanks", "Hello" + repeat(' ', 35), "Hello"},
      {"blanks and zeros mixed", std::string("Hi \0 \0", 6) + std::string(34, '\0'), "Hi"},
      {"inner zero kept", std::string("A\0B", 3) + std::string(37, ' '), std::string("A\0B", 3)},
      {"full field", repeat('L', 40), repeat('L', 40)},
  };
  create("RAWLABEL", {8});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request passes a pointer without a length, so a shorter string would let the engine read
    // past its end.
    ASSERT_EQ(c.field.size(), 40u);
    OpenDataSet ds(client());
    ASSERT_EQ(open(&ds, "RAWLABEL", kUpdate), ST_OK);
    ASSERT_EQ(information(&ds, INFO_SET_LABEL, const_cast<char*>(c.field.data())), ST_OK);
    ASSERT_EQ(ds.close(), ST_OK);
    // Setting the label stores the 40 bytes as they are. The trimming happens when the label is
    // read at open, which the second half of the loop checks.
    EXPECT_EQ(std::string(header_of(member_bytes("RAWLABEL")).label, 40), c.field);

    ASSERT_EQ(open(&ds, "RAWLABEL", kInput), ST_OK);
    EXPECT_EQ(label_text(ds.request.label, ds.request.label_length), c.reported);
    EXPECT_EQ(label_text(ds.record.label, ds.record.label_length), c.reported);
    ASSERT_EQ(ds.close(), ST_OK);
  }
}

TEST_F(DataSetTest, OpenHandsBackTheStoredAttribute) {
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "ATTR", kOutput, "", 0, "ABCDEFGH"), ST_OK);
  EXPECT_EQ(memcmp(ds.record.host_attribute, "ABCDEFGH", 8), 0);
  ASSERT_EQ(ds.close(), ST_OK);
  // The dashes are there to be overwritten: on an open for input the attribute comes from the
  // file, and the one passed in is ignored.
  ASSERT_EQ(open(&ds, "ATTR", kInput, "", 0, "--------"), ST_OK);
  EXPECT_EQ(memcmp(ds.request.host_attribute, "ABCDEFGH", 8), 0);
  EXPECT_EQ(memcmp(ds.record.host_attribute, "ABCDEFGH", 8), 0);
  EXPECT_EQ(ds.record.constant_8, 8);
  // The record points into the state instead of holding the counts, so these pointers are good
  // only while the data set is open.
  EXPECT_EQ(ds.record.observation_count, &ds.state()->observation_count_64);
  EXPECT_EQ(ds.record.deleted_count, &ds.state()->deleted_count_64);
  ASSERT_EQ(ds.close(), ST_OK);
}

// ---- open failures -------------------------------------------------------

TEST_F(DataSetTest, OpenRefusesHeadersThatBreakTheLayout) {
  struct Case {
    const char* name;
    std::function<void(DataSetHeader*)> change;
  };
  // Each change breaks one rule of a header that is otherwise right: {8, 20} has record length 32
  // and first observation offset 94 + 212 = 306. A record length below 4 would not even hold the
  // prefix, and an offset of 307 no longer agrees with the variable count.
  const Case cases[] = {
      {"record length 3", [](DataSetHeader* h) { h->record_length = 3; }},
      {"record length 0", [](DataSetHeader* h) { h->record_length = 0; }},
      {"negative variable count", [](DataSetHeader* h) { h->variable_count = -1; }},
      {"first observation offset off by one", [](DataSetHeader* h) { h->first_obs_offset += 1; }},
      {"first observation offset 0", [](DataSetHeader* h) { h->first_obs_offset = 0; }},
      {"negative observation count", [](DataSetHeader* h) { h->observation_count = -1; }},
      {"negative deleted count", [](DataSetHeader* h) { h->deleted_count = -5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that damage from the case before does not add up.
    create("BROKEN", {8, 20});
    patch_header("BROKEN", c.change);
    for (uint32_t mode : {kInput, kUpdate}) {
      OpenDataSet ds(client());
      EXPECT_EQ(open(&ds, "BROKEN", mode), ST_BAD_VARIABLE_LAYOUT);
      // A refused open has to give back its state, buffers and file itself, because without a data
      // set the caller has nothing to close.
      EXPECT_EQ(ds.record.dataset, nullptr);
      expect_nothing_held();
    }
  }
}

TEST_F(DataSetTest, OpenOfAMemberTooShortForItsHeaderFails) {
  // The largest value is one byte short of the 94-byte header, so a check that is off by one would
  // let it through.
  for (size_t data_bytes : {size_t{0}, size_t{1}, size_t{50}, size_t{93}}) {
    SCOPED_TRACE(data_bytes);
    create("SHORT", {8});
    truncate_member("SHORT", data_bytes);
    OpenDataSet ds(client());
    EXPECT_EQ(open(&ds, "SHORT", kInput), ST_UNEXPECTED_EOF);
    EXPECT_EQ(ds.record.dataset, nullptr);
    expect_nothing_held();
  }
}

TEST_F(DataSetTest, OpenPassesMemberFileRefusalsOn) {
  OpenDataSet ds(client());
  EXPECT_EQ(open(&ds, "ABSENT", kInput), ST_MEMBER_NOT_FOUND);
  EXPECT_EQ(ds.record.dataset, nullptr);
  // Two modes at once are refused as a bad mode, even though the member is missing too.
  EXPECT_EQ(open(&ds, "ABSENT", kInput | kOutput), ST_BAD_OPEN_MODE);
  EXPECT_EQ(ds.record.dataset, nullptr);
  // Without this option the host does not allow new members, and open reports that with a status
  // of its own.
  zuvhost_set_option(host(), "ZUV_V604_WRITE", nullptr);
  EXPECT_EQ(open(&ds, "NEW", kOutput), ST_CREATE_NOT_ENABLED);
  EXPECT_EQ(ds.record.dataset, nullptr);
  expect_nothing_held();
}

// ---- reading descriptors ---------------------------------------------------

TEST_F(DataSetTest, ReadDescriptorsRefusesTruncatedAndMisplacedEntries) {
  struct Case {
    const char* name;
    std::function<void(DataSetTest*)> damage;
    StatusCode status;
    size_t built;  // records built before the refusal
  };
  // The member has record length 4 + 8 + 20 + 8 = 40 and its variables at 4, 12 and 32. The
  // entries are checked in turn, so the records before the bad entry are already built when the
  // call fails; `built` counts them.
  const Case cases[] = {
      {"member ends inside entry 2",
       [](DataSetTest* t) { t->truncate_member("VARS", 94 + 106 + 50); }, ST_UNEXPECTED_EOF, 1},
      {"member ends right before entry 2",
       [](DataSetTest* t) { t->truncate_member("VARS", 94 + 106); }, ST_UNEXPECTED_EOF, 1},
      {"entry 2 ends beyond the observation",
       [](DataSetTest* t) {
         std::vector<uint8_t> bytes = t->member_bytes("VARS");
         VariableEntry entry = entry_of(bytes, 2);
         entry.position = 30;  // 30 + 20 > record length 40
         memcpy(bytes.data() + kMemberHeader + zuv::variable_entry_offset(2), &entry, sizeof entry);
         t->write_bytes(t->member_path("VARS"), bytes);
       },
       ST_BAD_VARIABLE_LAYOUT, 1},
      {"entry 1 inside the prefix",
       [](DataSetTest* t) {
         std::vector<uint8_t> bytes = t->member_bytes("VARS");
         VariableEntry entry = entry_of(bytes, 1);
         // Offsets 0 to 3 are the prefix of the observation, so a variable may not start below 4.
         entry.position = 2;
         memcpy(bytes.data() + kMemberHeader + zuv::variable_entry_offset(1), &entry, sizeof entry);
         t->write_bytes(t->member_path("VARS"), bytes);
       },
       ST_BAD_VARIABLE_LAYOUT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    create("VARS", {8, 20, 8});
    c.damage(this);
    OpenDataSet ds(client());
    // The open succeeds because the data-set header is intact; the entries are looked at only when
    // the descriptors are read.
    ASSERT_EQ(open(&ds, "VARS", kInput), ST_OK);
    std::vector<VariableRecord*> records;
    std::vector<VariableSummary> summaries;
    EXPECT_EQ(read_variables(&ds, &records, &summaries), c.status);
    // After a failed read the array must be usable as it is: records that were built are there for
    // the close to release, and the rest are null instead of the filler from read_variables().
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i] != nullptr, i < c.built) << "entry " << i;
    }
    ASSERT_EQ(ds.close(), ST_OK);
    expect_nothing_held();
  }
}

TEST_F(DataSetTest, ReadDescriptorsTwiceKeepsOneSetOfRecords) {
  create("TWICE", {8, 20});
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "TWICE", kInput), ST_OK);
  // Both arrays must live until the close. The second read still reaches into `first` to set its
  // pointers to null, and from then on the data set works with `second`.
  std::vector<VariableRecord*> first, second;
  std::vector<VariableSummary> summaries;
  ASSERT_EQ(read_variables(&ds, &first, &summaries), ST_OK);
  const int64_t blocks = live_blocks();
  ASSERT_EQ(read_variables(&ds, &second, &summaries), ST_OK);
  // The same number of blocks shows that the first set of records was freed and not merely
  // forgotten.
  EXPECT_EQ(live_blocks(), blocks);
  EXPECT_EQ(first[0], nullptr) << "the first read's records were released";
  EXPECT_EQ(second[1]->position, 12);
  ASSERT_EQ(ds.close(), ST_OK);
}

// ---- updating one descriptor -------------------------------------------------

struct HostDescriptor {
  HostVariableDescriptor descriptor;
  // The descriptor holds pointers into these strings, so they have to live as long as it is in
  // use.
  std::string name, label, format, input_format;
};

std::unique_ptr<HostDescriptor> host_descriptor(int32_t number, const std::string& name,
                                                const std::string& label) {
  // Allocated before the pointers are set and handed out by unique_ptr, so the object does not
  // move. A short std::string can keep its characters inside itself, and moving the struct would
  // leave the descriptor pointing at the old place.
  auto d = std::make_unique<HostDescriptor>();
  memset(&d->descriptor, 0, sizeof d->descriptor);
  d->name = name;
  d->label = label;
  // Format names are passed without a length, so they are filled with blanks to the full eight
  // characters here; name and label carry their own lengths.
  d->format = "DOLLAR  ";
  d->input_format = "COMMA   ";
  HostVariableDescriptor& h = d->descriptor;
  h.number = number;
  h.name = d->name.data();
  h.name_length = static_cast<int16_t>(d->name.size());
  h.label = d->label.data();
  h.label_length = static_cast<int16_t>(d->label.size());
  h.format_name = d->format.data();
  h.input_format_name = d->input_format.data();
  h.format_width = 14;
  h.format_decimals = 3;
  h.input_format_width = 15;
  h.input_format_decimals = 4;
  h.format_justify = 2;
  h.position = 0x10000 + 36;  // only the low 16 bits reach the entry
  return d;
}

TEST_F(DataSetTest, UpdateDescriptorRewritesOneEntryInPlace) {
  create("UPDATE", {8, 8, 8, 8, 8}, 3);
  const std::vector<uint8_t> before = member_bytes("UPDATE");
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "UPDATE", kUpdate), ST_OK);
  std::vector<VariableRecord*> records;
  std::vector<VariableSummary> summaries;
  ASSERT_EQ(read_variables(&ds, &records, &summaries), ST_OK);
  const int32_t where = tell(&ds);

  auto first = host_descriptor(1, "ONE", "unchanged");
  auto second = host_descriptor(5, "abc", "A label of forty-five characters, cut at 40!");
  // The index in the call selects a descriptor in this array, counted from 1, and the number
  // inside that descriptor selects the entry. Index 2 here changes entry 5, so mixing up the two
  // would change the wrong entry.
  HostVariableDescriptor* array[2] = {&first->descriptor, &second->descriptor};
  ds.record.descriptors = array;
  ASSERT_EQ(call<SLOT_DESCRIPTOR_UPDATE>(&ds.record, 2), ST_OK);
  // The update seeks to the entry and must return, or the next sequential read would start in the
  // middle of the entries.
  EXPECT_EQ(tell(&ds), where);
  ASSERT_EQ(ds.close(), ST_OK);

  const std::vector<uint8_t> after = member_bytes("UPDATE");
  ASSERT_EQ(after.size(), before.size());
  const size_t at = kMemberHeader + 518;
  EXPECT_EQ(zuv::variable_entry_offset(5), 518);
  const VariableEntry old_entry = entry_of(before, 5);
  const VariableEntry entry = entry_of(after, 5);
  EXPECT_EQ(std::string(entry.name, 8), "abc     ");
  EXPECT_EQ(std::string(entry.label, 40), second->label.substr(0, 40));
  EXPECT_EQ(std::string(entry.format_name, 8), "DOLLAR  ");
  EXPECT_EQ(std::string(entry.input_format_name, 8), "COMMA   ");
  EXPECT_EQ(entry.format_width, 14);
  EXPECT_EQ(entry.format_decimals, 3);
  EXPECT_EQ(entry.input_format_width, 15);
  EXPECT_EQ(entry.input_format_decimals, 4);
  EXPECT_EQ(entry.format_justify, 2);
  // The host gave 65536 + 36. The stored 36 is also where the fifth variable really starts, 4 + 4
  // * 8, so the member stays consistent.
  EXPECT_EQ(entry.position, 36);
  // Type, name code, length and number stay as stored. The three observations were written with
  // this layout, and a changed length would no longer fit them.
  EXPECT_EQ(entry.type_code, old_entry.type_code);
  EXPECT_EQ(entry.name_code, old_entry.name_code);
  EXPECT_EQ(entry.length, old_entry.length);
  EXPECT_EQ(entry.number, old_entry.number);
  // Everything outside that entry (the header aside, rewritten at close) is as it was.
  EXPECT_TRUE(std::equal(after.begin() + kMemberHeader + 94, after.begin() + at,
                         before.begin() + kMemberHeader + 94));
  // Entry 5 is the last one, so what follows it, from data offset 624 on, is the observations.
  EXPECT_TRUE(std::equal(after.begin() + at + 106, after.end(), before.begin() + at + 106));
}

TEST_F(DataSetTest, UpdateDescriptorRefusesIndexesAndNumbersOutsideTheDataSet) {
  create("UPDATE", {8, 8}, 2);
  const std::vector<uint8_t> before = member_bytes("UPDATE");
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "UPDATE", kUpdate), ST_OK);
  auto zero = host_descriptor(0, "Z", "");
  auto third = host_descriptor(3, "T", "");
  HostVariableDescriptor* array[2] = {&zero->descriptor, &third->descriptor};
  ds.record.descriptors = array;
  // Indexes 1 and 2 find a descriptor, but their numbers 0 and 3 lie outside the two variables.
  // Indexes 0, 3 and -1 lie outside the array and must be refused before it is read.
  for (int32_t index : {1, 2, 0, 3, -1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(call<SLOT_DESCRIPTOR_UPDATE>(&ds.record, index), ST_BAD_VARIABLE_LAYOUT);
  }
  ASSERT_EQ(ds.close(), ST_OK);
  const std::vector<uint8_t> after = member_bytes("UPDATE");
  EXPECT_TRUE(std::equal(after.begin() + kMemberHeader + 94, after.end(),
                         before.begin() + kMemberHeader + 94));
}

// ---- no write without a writable mode ---------------------------------------

// On a host whose reading handles accept writes, a data set open for input
// must still write nothing: the in-place update of a descriptor is refused
// before it seeks or writes.
TEST_F(DataSetTest, UpdateDescriptorRefusesADataSetOpenForInput) {
  create("UPDATE", {8, 8}, 2);
  const std::vector<uint8_t> before = member_bytes("UPDATE");
  WritableReadHandles counted(host());
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "UPDATE", kInput), ST_OK);
  std::vector<VariableRecord*> records;
  std::vector<VariableSummary> summaries;
  ASSERT_EQ(read_variables(&ds, &records, &summaries), ST_OK);
  auto first = host_descriptor(1, "NEWNAME", "A new label");
  HostVariableDescriptor* array[1] = {&first->descriptor};
  ds.record.descriptors = array;
  // Counted after the descriptors are read, since that takes seeks of its own. From here on the
  // refused update must add neither a seek nor a write.
  const int64_t seeks = zuvhost_operation_count(host(), ZUV_OP_SEEK);
  const int64_t writes = zuvhost_operation_count(host(), ZUV_OP_WRITE);
  EXPECT_EQ(call<SLOT_DESCRIPTOR_UPDATE>(&ds.record, 1), ST_BAD_OPEN_MODE);
  EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_SEEK), seeks);
  EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_WRITE), writes);
  ASSERT_EQ(ds.close(), ST_OK);
  EXPECT_EQ(counted.writes_through_read_handles(), 0);
  // The whole file is compared, the member-file header included, because a data set opened for
  // input has nothing to rewrite at close.
  EXPECT_EQ(member_bytes("UPDATE"), before);
}

// A new data set has no entries to read back, and the host sizes its arrays
// by the variable count that open reported: none.  Reading them once wrote
// past the host's arrays.
TEST_F(DataSetTest, ReadDescriptorsRefusesANewDataSet) {
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "NEW", kOutput), ST_OK);
  std::vector<VariableRecord> vars = variables({8, 8, 20});
  int32_t sum = 36;
  ASSERT_EQ(write_variables(&ds, &vars, &sum), ST_OK);
  std::vector<VariableRecord*> records;
  std::vector<VariableSummary> summaries;
  const int64_t blocks = live_blocks();
  // The header in the state already has three variables, while the record still reports the 0 from
  // open, for which the arrays were sized. Going by the header would write three entries into
  // empty arrays.
  EXPECT_EQ(read_variables(&ds, &records, &summaries), ST_BAD_OPEN_MODE);
  EXPECT_TRUE(records.empty()) << "open reported no variables";
  EXPECT_EQ(ds.state()->variables, nullptr);
  EXPECT_EQ(live_blocks(), blocks);
  ASSERT_EQ(ds.close(), ST_OK);
  expect_nothing_held();
}

// Flags that name no single mode are refused before the header is written
// or the member file reopened.  With flags 9 the data set was once reopened
// for reading but recorded as update, so that a later change to update was
// taken for nothing to do and appends went through the reading handle.
TEST_F(DataSetTest, ChangeOfModeRefusesFlagsThatNameNoSingleMode) {
  const uint32_t refused[] = {0,    OPEN_UNBUFFERED, 0x10, kInput | kOutput, kInput | kUpdate,
                              0x0a, OPEN_MODE_MASK};
  for (uint32_t from : {kInput, kUpdate}) {
    for (uint32_t flags : refused) {
      SCOPED_TRACE(testing::Message() << "from " << from << " to 0x" << std::hex << flags);
      create("MODES", {8}, 3);
      WritableReadHandles counted(host());
      OpenDataSet ds(client());
      std::vector<VariableRecord*> records;
      std::vector<VariableSummary> summaries;
      ASSERT_NO_FATAL_FAILURE(open_at_first_observation(&ds, "MODES", from, &records, &summaries));
      // Both counts are taken just before the call: an unchanged write count shows that no header
      // was rewritten, and an unchanged open count that the file was not closed and opened again.
      const int64_t writes = zuvhost_operation_count(host(), ZUV_OP_WRITE);
      const int64_t opens = zuvhost_operation_count(host(), ZUV_OP_OPEN);
      EXPECT_EQ(change_mode(&ds, flags), ST_BAD_OPEN_MODE);
      EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_WRITE), writes);
      EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_OPEN), opens);
      EXPECT_EQ(ds.state()->open_mode, from);
      // Observation 1 was read by the helper, so getting 2 shows that neither the position nor the
      // buffer was lost.
      EXPECT_EQ(read_next(&ds), 2) << "the data set goes on where it stood";

      // A real change to update afterwards reopens the file for writing.
      ASSERT_EQ(change_mode(&ds, kUpdate), ST_OK);
      ASSERT_EQ(append(&ds, 4), ST_OK);
      ASSERT_EQ(ds.close(), ST_OK);
      EXPECT_EQ(counted.writes_through_read_handles(), 0);
      // Three observations from create() and the one appended after the change of mode.
      EXPECT_EQ(header_of(member_bytes("MODES")).observation_count, 4);
    }
  }
}

// ---- close and header rewrite -----------------------------------------------

TEST_F(DataSetTest, CloseOfInputWritesNothing) {
  create("QUIET", {8}, 2);
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "QUIET", kInput), ST_OK);
  const int64_t writes = zuvhost_operation_count(host(), ZUV_OP_WRITE);
  // For a data set open for input the rewrite succeeds without doing anything, so a host may call
  // it in any mode.
  ASSERT_EQ(rewrite_header(&ds), ST_OK);
  ASSERT_EQ(ds.close(), ST_OK);
  EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_WRITE), writes);
}

TEST_F(DataSetTest, RewriteHeaderWritesCountsAndStandsAtTheFirstObservation) {
  create("REWRITE", {8, 20}, 2);
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "REWRITE", kUpdate), ST_OK);
  ASSERT_EQ(allocate_buffer(&ds), ST_OK);
  ASSERT_EQ(append(&ds, 9), ST_OK);
  ASSERT_EQ(rewrite_header(&ds), ST_OK);
  // Read from disk while the data set is still open, so the count got there through the rewrite
  // and not through the close.
  EXPECT_EQ(header_of(member_bytes("REWRITE")).observation_count, 3);
  // Both offsets are cleared although the file stands at 306, the first observation. A change of
  // mode differs here: it sets next_offset to 306.
  EXPECT_EQ(ds.state()->cur_offset, 0);
  EXPECT_EQ(ds.state()->next_offset, 0);
  EXPECT_EQ(tell(&ds), 306);
  ASSERT_EQ(ds.close(), ST_OK);
}

// In a buffered member file the 94 header bytes wait in the buffer; the
// header rewrite (slot 50) and a change of mode (slot 31) report the write
// that really carries them, in every mode the data set can be written in.
// Waiting observations are flushed first, so that the fault meets the
// header's own write.
TEST_F(DataSetTest, HeaderRewriteReportsTheWriteThatCarriesTheHeader) {
  enum class How { kNew, kInputChangedToUpdate, kUpdate };
  struct Case {
    const char* name;
    How how;
    bool change_mode;  // else the rewrite slot
  } cases[] = {
      {"new data set, rewrite", How::kNew, false},
      {"new data set, change to input", How::kNew, true},
      {"input changed to update, rewrite", How::kInputChangedToUpdate, false},
      {"input changed to update, change to input", How::kInputChangedToUpdate, true},
      {"opened for update, rewrite", How::kUpdate, false},
      {"opened for update, change to input", How::kUpdate, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    create("HEADER", {8}, 2);
    OpenDataSet ds(client());
    // The data set keeps the host's array of records until it is closed.
    std::vector<VariableRecord*> records;
    std::vector<VariableSummary> summaries;
    if (c.how == How::kNew) {
      ASSERT_EQ(open(&ds, "HEADER", kOutput), ST_OK);
      std::vector<VariableRecord> vars = variables({8});
      int32_t sum = 8;
      ASSERT_EQ(write_variables(&ds, &vars, &sum), ST_OK);
    } else {
      ASSERT_EQ(open(&ds, "HEADER", c.how == How::kUpdate ? kUpdate : kInput), ST_OK);
      ASSERT_EQ(read_variables(&ds, &records, &summaries), ST_OK);
      if (c.how == How::kInputChangedToUpdate) {
        ASSERT_EQ(change_mode(&ds, kUpdate), ST_OK);
      }
    }
    ASSERT_EQ(allocate_buffer(&ds), ST_OK);
    ASSERT_EQ(append(&ds, 7), ST_OK);
    // Noted after a possible change to update, because that is the mode a failed call has to leave
    // in force.
    const uint32_t mode = ds.state()->open_mode;
    ASSERT_EQ(zuv::member_file_flush(ds.state()->file), ST_OK);

    // Fails a single write, the next one. With the observations already flushed, that is the write
    // carrying the header, so the error has to come from the call under test and not from a later
    // close.
    zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL);
    const StatusCode status = c.change_mode ? change_mode(&ds, kInput) : rewrite_header(&ds);
    EXPECT_TRUE(zuvhost_fault_fired(host(), ZUV_OP_WRITE));
    zuvhost_clear_faults(host());
    EXPECT_EQ(status, ST_IO_ERROR);
    EXPECT_EQ(ds.state()->open_mode, mode) << "still open in its old mode";
    EXPECT_EQ(rewrite_header(&ds), ST_OK) << "written once the host takes it";
    // A new version that lost bytes on the way never replaces the member.
    const bool is_new = c.how == How::kNew;
    // A member updated in place is whole again once the second rewrite succeeds, so its close
    // reports success. A new version remembers the failed write and is dropped at close.
    EXPECT_EQ(ds.close(), is_new ? ST_IO_ERROR : ST_OK);
    // The 2 is the count of the member made by create(), still in place; the 3 includes the
    // observation appended here.
    EXPECT_EQ(header_of(member_bytes("HEADER")).observation_count, is_new ? 2 : 3);
    expect_nothing_held();
  }
}

TEST_F(DataSetTest, CloseReportsAFailedHeaderRewriteAndStillReleasesEverything) {
  create("FAILING", {8}, 1);
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "FAILING", kUpdate), ST_OK);
  // Writes go on failing until the faults are cleared, so a second attempt inside the close cannot
  // hide the error.
  zuvhost_inject_persistent_fault(host(), ZUV_OP_WRITE, 1);
  EXPECT_EQ(ds.close(), ST_IO_ERROR);
  zuvhost_clear_faults(host());
  // The data set is gone even though the close failed, so the caller must not close it again or
  // try to repeat the rewrite.
  EXPECT_EQ(ds.record.dataset, nullptr);
  expect_nothing_held();
}

// The header of a new data set carries its counts; one that cannot be
// written leaves the previous version in place.
TEST_F(DataSetTest, NewVersionWhoseHeaderCannotBeWrittenReplacesNothing) {
  create("FAILING", {8}, 1, "First version");
  const std::vector<uint8_t> first = member_bytes("FAILING");
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "FAILING", kOutput), ST_OK);
  std::vector<VariableRecord> vars = variables({8});
  int32_t sum = 8;
  ASSERT_EQ(write_variables(&ds, &vars, &sum), ST_OK);
  ASSERT_EQ(allocate_buffer(&ds), ST_OK);
  ASSERT_EQ(append(&ds, 5), ST_OK);
  // The observation is already appended, so this seek is one the close itself makes. The variable
  // list and the data are fine, and still the new version must not take over without a header that
  // holds its counts.
  zuvhost_inject_fault(host(), ZUV_OP_SEEK, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(ds.close(), ST_IO_ERROR);
  zuvhost_clear_faults(host());
  EXPECT_EQ(member_bytes("FAILING"), first);
  // One file is left, the old member; the temporary file of the dropped version has been removed.
  EXPECT_EQ(files_in().size(), 1u);
  expect_nothing_held();
}

TEST_F(DataSetTest, CallsWithoutADataSetFailAndCrashNothing) {
  create("GONE", {8});
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "GONE", kInput), ST_OK);
  ASSERT_EQ(ds.close(), ST_OK);
  EXPECT_EQ(ds.record.dataset, nullptr);
  EXPECT_EQ(ds.close(), zuv::kNoDataSet);
  EXPECT_EQ(change_mode(&ds, kUpdate), zuv::kNoDataSet);
  EXPECT_EQ(rewrite_header(&ds), zuv::kNoDataSet);
  std::vector<VariableRecord> vars = variables({8});
  int32_t sum = 8;
  EXPECT_EQ(write_variables(&ds, &vars, &sum), zuv::kNoDataSet);
  // Real places for the results, so that a failure can come only from the missing data set and not
  // from a null argument.
  VariableSummary summary;
  VariableRecord* record = nullptr;
  EXPECT_EQ(call<SLOT_DESCRIPTORS_READ>(&ds.record, &summary, &record), zuv::kNoDataSet);
  EXPECT_EQ(call<SLOT_DESCRIPTOR_UPDATE>(&ds.record, 1), zuv::kNoDataSet);
  // Releasing when there is nothing to release counts as success, unlike the other calls here.
  EXPECT_EQ(call<SLOT_DESCRIPTORS_RELEASE>(&ds.record), ST_OK);
  int32_t value = 0;
  EXPECT_TRUE(is_failure(information(&ds, INFO_OBSERVATION_COUNT, &value)));
}

// ---- change of mode --------------------------------------------------------

TEST_F(DataSetTest, ChangeFromUpdateToInputRewritesTheHeaderFirst) {
  create("MODE", {8, 20}, 3);
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "MODE", kUpdate), ST_OK);
  std::vector<VariableRecord*> records;
  std::vector<VariableSummary> summaries;
  ASSERT_EQ(read_variables(&ds, &records, &summaries), ST_OK);
  // The text has 17 characters and is filled with 23 zeros to the 40 bytes that the request reads.
  std::string label = "Changed in update" + repeat('\0', 23);
  ASSERT_EQ(information(&ds, INFO_SET_LABEL, label.data()), ST_OK);
  // Set by hand so that going back to 'F' below is visible; otherwise the check would pass even if
  // the change of mode left the field alone.
  ds.state()->direction = 'B';

  ASSERT_EQ(change_mode(&ds, kInput), ST_OK);
  // The label had been changed in memory only. Finding it on disk before the close shows that the
  // header was written while the file was still open for update.
  EXPECT_EQ(std::string(header_of(member_bytes("MODE")).label, 40), label);
  EXPECT_EQ(ds.state()->open_mode, kInput);
  EXPECT_EQ(ds.state()->next_offset, 306);
  EXPECT_EQ(ds.state()->direction, 'F');
  EXPECT_EQ(tell(&ds), 306);
  // The file was closed and opened again, but the pointers in the caller's array still lead to the
  // same descriptors, so the host need not read them a second time.
  EXPECT_EQ(records[1]->position, 12) << "variable records survive";
  ASSERT_EQ(ds.close(), ST_OK);
}

TEST_F(DataSetTest, ChangeFromInputToUpdateWritesNothingFirst) {
  create("MODE", {8}, 2);
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "MODE", kInput), ST_OK);
  const int64_t writes = zuvhost_operation_count(host(), ZUV_OP_WRITE);
  ASSERT_EQ(change_mode(&ds, kUpdate), ST_OK);
  EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_WRITE), writes);
  EXPECT_EQ(ds.state()->open_mode, kUpdate);
  // One variable: 94 + 106.
  EXPECT_EQ(tell(&ds), 200);
  ASSERT_EQ(allocate_buffer(&ds), ST_OK);
  ASSERT_EQ(append(&ds, 7), ST_OK);
  ASSERT_EQ(ds.close(), ST_OK);
  EXPECT_EQ(header_of(member_bytes("MODE")).observation_count, 3);
}

TEST_F(DataSetTest, ChangeFromOutputPutsTheNewMemberInPlace) {
  create("PLACE", {8}, 1);
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "PLACE", kOutput, "Second version"), ST_OK);
  std::vector<VariableRecord> vars = variables({8, 8});
  int32_t sum = 16;
  ASSERT_EQ(write_variables(&ds, &vars, &sum), ST_OK);
  ASSERT_EQ(allocate_buffer(&ds), ST_OK);
  for (uint8_t k = 1; k <= 4; ++k) ASSERT_EQ(append(&ds, k), ST_OK);
  ASSERT_EQ(change_mode(&ds, kInput), ST_OK);
  // Read from disk before the close: changing to input finishes the new version, puts it under the
  // member's name and then opens it for reading.
  const DataSetHeader on_disk = header_of(member_bytes("PLACE"));
  EXPECT_EQ(on_disk.variable_count, 2);
  EXPECT_EQ(on_disk.observation_count, 4);
  EXPECT_EQ(files_in().size(), 1u) << "no temporary file left beside the member";
  EXPECT_EQ(tell(&ds), 306);
  ASSERT_EQ(ds.close(), ST_OK);
}

TEST_F(DataSetTest, FailedChangesOfModeKeepOrReleaseTheDataSet) {
  struct Case {
    const char* name;
    uint32_t from, to;
    std::function<void(DataSetTest*)> arrange;
    StatusCode status;
    bool kept;        // the data set survives, in its old mode
    bool still_open;  // and its member file is open: it reads on
  };
  // Declared outside the loop so that the first case can keep the member open for update while the
  // change of mode is tried.
  OpenDataSet other(client());
  // A failed reopen normally falls back to the old mode, so the data set goes on. In the last case
  // that second open fails as well; no file is left to go on with, and the data set is released.
  const Case cases[] = {
      {"reopen refused: member in use", kInput, kUpdate,
       [&other](DataSetTest* t) { ASSERT_EQ(t->open(&other, "FAIL", kUpdate), ST_OK); },
       ST_MEMBER_IN_USE, true, true},
      {"write option missing", kInput, kUpdate,
       [](DataSetTest* t) { zuvhost_set_option(t->host(), "ZUV_V604_WRITE", nullptr); },
       ST_FILE_OP_FAILED, true, true},
      {"to output", kInput, kOutput, [](DataSetTest*) {}, ST_REOPEN_FOR_OUTPUT, true, false},
      {"header rewrite fails", kUpdate, kInput,
       [](DataSetTest* t) { zuvhost_inject_persistent_fault(t->host(), ZUV_OP_WRITE, 1); },
       ST_IO_ERROR, true, true},
      {"reopen fails in both modes", kInput, kUpdate,
       [](DataSetTest* t) { zuvhost_inject_persistent_fault(t->host(), ZUV_OP_OPEN, 1); },
       ST_REOPEN_FAILED, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    create("FAIL", {8}, 2);
    OpenDataSet ds(client());
    std::vector<VariableRecord*> records;
    std::vector<VariableSummary> summaries;
    ASSERT_NO_FATAL_FAILURE(open_at_first_observation(&ds, "FAIL", c.from, &records, &summaries));
    // Runs after the data set is open and has read one observation, so the obstacle meets only the
    // change of mode.
    c.arrange(this);
    const StatusCode status = change_mode(&ds, c.to);
    // Faults are cleared and the option is set again before the checks, since these read on, close
    // the data set and create the member for the next case.
    zuvhost_clear_faults(host());
    zuvhost_set_option(host(), "ZUV_V604_WRITE", "YES");
    EXPECT_TRUE(same_status(status, c.status)) << std::hex << status;
    if (c.kept) {
      ASSERT_NE(ds.record.dataset, nullptr);
      EXPECT_EQ(ds.state()->open_mode, c.from);
      if (c.still_open) {
        EXPECT_EQ(read_next(&ds), 2) << "the read goes on where it stood";
      }
      EXPECT_NE(records[0], nullptr);
      // The result is not checked, because after the change to output the data set survives
      // without an open member file.
      ds.close();
    } else {
      EXPECT_EQ(ds.record.dataset, nullptr);
      EXPECT_EQ(records[0], nullptr) << "records released with the data set";
      EXPECT_EQ(ds.close(), zuv::kNoDataSet);
      int32_t value = 0;
      EXPECT_TRUE(is_failure(information(&ds, INFO_RECORD_LENGTH, &value)));
    }
    // Only the first case opens this one. It has to be closed before the accounting, or its blocks
    // and its file would be counted as leaks.
    if (other.record.dataset != nullptr) {
      ASSERT_EQ(other.close(), ST_OK);
    }
    expect_nothing_held();
  }
}

// ---- information -----------------------------------------------------------

TEST_F(DataSetTest, InformationConstantsNeedNoDataSet) {
  struct Case {
    uint32_t code;
    std::vector<uint8_t> answer;
  };
  const Case cases[] = {
      {INFO_CONSTANT_8, {8, 0, 0, 0}},
      {INFO_ENGINE_IDENTIFIER, {'Z', 'U', 'V', 'E', '7', ' ', ' ', ' '}},
      {INFO_CONSTANT_1, {1, 0, 0, 0}},
      {INFO_CONSTANT_2, {2, 0}},
      {INFO_CONSTANT_2B, {2, 0}},
      {INFO_CONSTANT_0, {0, 0, 0, 0}},
  };
  // Left unopened, so an answer that touched the state would go through a null pointer.
  OpenDataSet none(client());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The filler shows the width of an answer as well as its value: a 2-byte constant must leave
    // the other 14 bytes at 0xee. The expected bytes are in little-endian order.
    std::vector<uint8_t> buffer(16, 0xee);
    ASSERT_EQ(information(&none, c.code, buffer.data()), ST_OK);
    std::vector<uint8_t> expected = c.answer;
    expected.resize(16, 0xee);
    EXPECT_EQ(buffer, expected);
  }
}

TEST_F(DataSetTest, UnsupportedInformationCodesLeaveTheBufferAlone) {
  create("INFO", {8});
  OpenDataSet ds(client());
  ASSERT_EQ(open(&ds, "INFO", kInput), ST_OK);
  for (uint32_t code : {0u, 3u, 4u, 10u, 20u, 43u, 45u, 1000u, 0xffffffffu}) {
    SCOPED_TRACE(code);
    // As large as the record that INFO_ATTRIBUTES fills, so even an answer of that size would stay
    // inside the buffer and be noticed.
    std::vector<uint8_t> buffer(sizeof(AttributeRecord), 0xee);
    EXPECT_EQ(information(&ds, code, buffer.data()), ST_UNSUPPORTED_REQUEST);
    EXPECT_EQ(buffer, std::vector<uint8_t>(sizeof(AttributeRecord), 0xee));
  }
  ASSERT_EQ(ds.close(), ST_OK);
}

TEST_F(DataSetTest, InformationAnswersFromTheOpenDataSet) {
  create("INFO", {8, 20}, 3, "Information label");
  OpenDataSet ds(client());
  // The extra bit is outside the mode. It must neither disturb the open nor get lost, as the
  // attributes have to report the flags exactly as passed.
  ASSERT_EQ(open(&ds, "INFO", kUpdate | 0x10000u), ST_OK);
  // Set in the state directly. The observation count stays 3 beside it, so the two counts are kept
  // apart and one is not subtracted from the other.
  ds.state()->header.deleted_count = 1;  // as a delete would leave it

  int32_t value = -1;
  ASSERT_EQ(information(&ds, INFO_OBSERVATION_COUNT, &value), ST_OK);
  EXPECT_EQ(value, 3);
  ASSERT_EQ(information(&ds, INFO_DELETED_COUNT, &value), ST_OK);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(information(&ds, INFO_RECORD_LENGTH, &value), ST_OK);
  // The record length includes the prefix: 4 + 8 + 20.
  EXPECT_EQ(value, 32);
  double when = 0;
  ASSERT_EQ(information(&ds, INFO_CREATED, &when), ST_OK);
  EXPECT_EQ(when, static_cast<double>(ds.state()->file->header.created));
  EXPECT_EQ(when, 1.9e9);
  ASSERT_EQ(information(&ds, INFO_MODIFIED, &when), ST_OK);
  EXPECT_EQ(when, static_cast<double>(ds.state()->file->header.modified));
  char field[40];
  ASSERT_EQ(information(&ds, INFO_LABEL, field), ST_OK);
  EXPECT_EQ(std::string(field, 40), "Information label" + std::string(23, '\0'));
  char attribute[8];
  ASSERT_EQ(information(&ds, INFO_HOST_ATTRIBUTE, attribute), ST_OK);
  EXPECT_EQ(std::string(attribute, 8), "ATTRIBUT");
  void* buffer = nullptr;
  ASSERT_EQ(information(&ds, INFO_OBSERVATION_BUFFER, &buffer), ST_OK);
  EXPECT_EQ(buffer, ds.state()->obs_buffer);

  AttributeRecord attributes;
  memset(&attributes, 0xee, sizeof attributes);
  ASSERT_EQ(information(&ds, INFO_ATTRIBUTES, &attributes), ST_OK);
  EXPECT_EQ(std::string(attributes.libref, 8), "LIB     ");
  EXPECT_EQ(attributes.member_name.length, 4);
  EXPECT_EQ(std::string(attributes.member_name.name, 4), "INFO");
  EXPECT_EQ(attributes.open_flags, kUpdate | 0x10000u);
  EXPECT_EQ(std::string(attributes.identifier, 8), "ZUVE7   ");
  // Copied out first: the packed record leaves these fields 4-byte aligned.
  const double created = attributes.created;
  EXPECT_EQ(created, 1.9e9);
  EXPECT_EQ(attributes.variable_count, 2);
  EXPECT_EQ(attributes.constant_8, 8);
  EXPECT_EQ(attributes.constant_1, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(attributes.host_attribute), 8), "ATTRIBUT");
  // This answer gives the whole field, zeros included, and so reports 40; open reports the trimmed
  // length, which is 17 for the same label.
  EXPECT_EQ(attributes.label_length, 40);
  EXPECT_EQ(std::string(attributes.label, 40), std::string(field, 40));
  EXPECT_EQ(attributes.record_length, 32);
  const int64_t observations = attributes.observation_count;
  const int64_t deleted = attributes.deleted_count;
  EXPECT_EQ(observations, 3);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(attributes.completion, 2);
  EXPECT_EQ(attributes.unused_174[0], 0xee) << "bytes outside the fields untouched";
  // Put back before the close, because a data set open for update writes its header then and the
  // made-up count would go to the file.
  ds.state()->header.deleted_count = 0;
  ASSERT_EQ(ds.close(), ST_OK);
}

TEST_F(DataSetTest, SetCodesReachTheFileOnlyFromUpdate) {
  create("SETS", {8}, 1, "Old label");
  // Input has to come first: it leaves the member as it was, so its checks find the old label.
  // After the pass for update the file holds the new values.
  for (uint32_t mode : {kInput, kUpdate}) {
    SCOPED_TRACE(mode);
    OpenDataSet ds(client());
    ASSERT_EQ(open(&ds, "SETS", mode), ST_OK);
    AttributeRecord attributes;
    memset(&attributes, 0, sizeof attributes);
    memcpy(attributes.host_attribute, "NEWATTR!", 8);
    memcpy(attributes.label, "Label from code 19", 18);
    ASSERT_EQ(information(&ds, INFO_SET_ATTRIBUTES, &attributes), ST_OK);
    EXPECT_EQ(attributes.completion, 2);
    char field[40];
    // The new label is in memory in both modes. For input it is lost at close, as no header is
    // written.
    ASSERT_EQ(information(&ds, INFO_LABEL, field), ST_OK);
    EXPECT_EQ(std::string(field, 18), "Label from code 19");
    // Set after code 19 has stored NEWATTR!, so the file must show this later value.
    char attribute[8] = {'C', 'O', 'D', 'E', ' ', '2', '1', ' '};
    ASSERT_EQ(information(&ds, INFO_SET_HOST_ATTRIBUTE, attribute), ST_OK);
    ASSERT_EQ(ds.close(), ST_OK);

    const DataSetHeader header = header_of(member_bytes("SETS"));
    if (mode == kInput) {
      EXPECT_EQ(std::string(header.label, 9), "Old label");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.host_attribute), 8), "ATTRIBUT");
    } else {
      EXPECT_EQ(std::string(header.label, 18), "Label from code 19");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.host_attribute), 8), "CODE 21 ");
    }
  }
}

// ---- injected faults -------------------------------------------------------

// Runs `scenario` once with no fault, then once per failure point of every
// operation, until the nth call is no longer reached.  After each run nothing
// may be held, and `check` sees whether any step failed.
class FaultSweep {
 public:
  using Scenario = std::function<std::vector<StatusCode>()>;
  using Check = std::function<void(bool failed, bool fired)>;

  static void run(DataSetTest* test, ZuvHost* host, const std::function<void()>& arrange,
                  const Scenario& scenario, const Check& check) {
    const ZuvOperation operations[] = {ZUV_OP_ALLOCATE, ZUV_OP_READ,   ZUV_OP_WRITE,
                                       ZUV_OP_SEEK,     ZUV_OP_OPEN,   ZUV_OP_CLOSE,
                                       ZUV_OP_DELETE,   ZUV_OP_RENAME, ZUV_OP_COMMIT};
    for (ZuvOperation op : operations) {
      for (ZuvFault fault : {ZUV_FAULT_FAIL, ZUV_FAULT_SHORT}) {
        // A short transfer makes sense only for reading and writing; the other operations either
        // work or fail.
        if (fault == ZUV_FAULT_SHORT && op != ZUV_OP_READ && op != ZUV_OP_WRITE) continue;
        // Has no upper limit: the loop ends when the scenario makes fewer than `nth` calls and the
        // fault does not fire. The scenario must therefore make a limited number of calls.
        for (int64_t nth = 1;; ++nth) {
          SCOPED_TRACE(testing::Message()
                       << "operation " << op << " fault " << fault << " call " << nth);
          // Restores the starting files before the fault is set, so that its own calls are not
          // counted and the member is whole even after a run that damaged it.
          arrange();
          zuvhost_inject_fault(host, op, nth, fault);
          const std::vector<StatusCode> statuses = scenario();
          // Asked before the faults are cleared. Clearing then comes before `check`, which may use
          // the host again and has to meet working operations.
          const bool fired = zuvhost_fault_fired(host, op) != 0;
          zuvhost_clear_faults(host);
          bool failed = false;
          for (StatusCode status : statuses) failed = failed || status != ST_OK;
          // The scenario has returned by now and its data sets are closed or destroyed, so what is
          // still held here was leaked on the failure path.
          test->expect_nothing_held();
          check(failed, fired);
          // A fatal failure also ends the loop, since later runs would probably repeat the same
          // message for each further call.
          if (!fired || ::testing::Test::HasFatalFailure()) break;
        }
      }
    }
  }
};

TEST_F(DataSetTest, ReplacingAMemberUnderFaultsKeepsAWholeVersion) {
  // The two versions, made without faults.
  create("REPLACE", {8, 8}, 3, "Version one");
  const std::vector<uint8_t> version1 = member_bytes("REPLACE");
  auto write_version2 = [this]() {
    std::vector<StatusCode> statuses;
    OpenDataSet ds(client());
    statuses.push_back(open(&ds, "REPLACE", kOutput, "Version two"));
    if (statuses.back() != ST_OK) return statuses;
    std::vector<VariableRecord> vars = variables({8, 20});
    int32_t sum = 28;
    statuses.push_back(write_variables(&ds, &vars, &sum));
    statuses.push_back(allocate_buffer(&ds));
    // Appending writes into the observation buffer, so it is skipped when the buffer could not be
    // allocated.
    if (statuses.back() == ST_OK) {
      for (uint8_t k = 1; k <= 40; ++k) statuses.push_back(append(&ds, k));
    }
    const bool failed =
        std::any_of(statuses.begin(), statuses.end(), [](StatusCode s) { return s != ST_OK; });
    // A host abandons a data set it could not write whole.
    statuses.push_back(ds.close(failed ? CLOSE_DELETE : 0));
    return statuses;
  };
  // Open, variables, buffer, 40 appends and the close make 44 statuses. The run without faults
  // also provides the bytes that a successful run must produce later.
  ASSERT_EQ(write_version2(), std::vector<StatusCode>(44, ST_OK));
  const std::vector<uint8_t> version2 = member_bytes("REPLACE");

  FaultSweep::run(
      this, host(),
      [&]() {
        // A failed run can leave other files than the member, so the directory is emptied before
        // version one is put back.
        for (const std::string& name : files_in()) std::filesystem::remove(file_path(name));
        write_bytes(member_path("REPLACE"), version1);
      },
      write_version2,
      [&](bool failed, bool fired) {
        const std::vector<uint8_t> now = member_bytes("REPLACE");
        // It does not matter which step failed, the close included: a reported failure must mean
        // that version one is there byte for byte. A run that reports success must have produced
        // version two in full, even if a fault was hit on the way.
        if (failed) {
          EXPECT_EQ(now, version1) << "the previous version must stay readable";
        } else {
          EXPECT_EQ(now, version2) << (fired ? "a fault reported as success" : "");
        }
        OpenDataSet check(client());
        EXPECT_EQ(open(&check, "REPLACE", kInput), ST_OK);
        if (check.record.dataset != nullptr) check.close();
      });
}

TEST_F(DataSetTest, ReadingAndUpdatingUnderFaultsReleaseEverything) {
  create("FAULTS", {8, 20, 4}, 5, "Before");
  const std::vector<uint8_t> original = member_bytes("FAULTS");
  std::vector<uint8_t> updated;
  auto scenario = [this]() {
    std::vector<StatusCode> statuses;
    OpenDataSet ds(client());
    statuses.push_back(open(&ds, "FAULTS", kUpdate));
    if (statuses.back() != ST_OK) return statuses;
    std::vector<VariableRecord*> records;
    std::vector<VariableSummary> summaries;
    statuses.push_back(read_variables(&ds, &records, &summaries));
    std::string label = "After" + std::string(35, '\0');
    statuses.push_back(information(&ds, INFO_SET_LABEL, label.data()));
    auto descriptor = host_descriptor(2, "RENAMED", "Renamed in place");
    // Index 2 is the middle element. Its neighbours are null, so an index that is off by one
    // cannot pick up a usable descriptor.
    HostVariableDescriptor* array[3] = {nullptr, &descriptor->descriptor, nullptr};
    ds.record.descriptors = array;
    statuses.push_back(call<SLOT_DESCRIPTOR_UPDATE>(&ds.record, 2));
    statuses.push_back(change_mode(&ds, kInput));
    // A change of mode that fails either keeps the data set or releases it. Once it is released
    // there is nothing left to call or close; if it is kept, the scenario goes on with the failure
    // already recorded.
    if (ds.record.dataset == nullptr) return statuses;
    statuses.push_back(change_mode(&ds, kUpdate));
    if (ds.record.dataset == nullptr) return statuses;
    statuses.push_back(rewrite_header(&ds));
    statuses.push_back(ds.close());
    return statuses;
  };
  // The eight steps, from open to close, must work without faults first; the file they leave is
  // the standard for the runs that follow.
  ASSERT_EQ(scenario(), std::vector<StatusCode>(8, ST_OK));
  updated = member_bytes("FAULTS");

  FaultSweep::run(
      this, host(), [&]() { write_bytes(member_path("FAULTS"), original); }, scenario,
      [&](bool failed, bool fired) {
        const std::vector<uint8_t> now = member_bytes("FAULTS");
        // Runs that failed are not compared: an update in place has no second copy to fall back
        // on, so some of its changes may have reached the file. For those runs only the release of
        // blocks and files counts, which the sweep checks.
        if (!failed) {
          // The member-file header carries the modification time; the data
          // must be exactly that of a run without faults.
          ASSERT_EQ(now.size(), updated.size()) << (fired ? "a fault reported as success" : "");
          EXPECT_TRUE(
              std::equal(now.begin() + kMemberHeader, now.end(), updated.begin() + kMemberHeader));
        }
      });
}

}  // namespace
