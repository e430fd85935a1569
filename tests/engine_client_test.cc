// The host kit's engine client: the record builders lay out the fields the
// engine reads, and a DataSet that goes while its data set is open closes
// it, abandoning a new member and keeping one opened for input.
#include "client/engine_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine_fixture.h"

namespace {

using zuvhost::DataSet;

// Takes exactly `width` bytes and does not stop at a NUL, so trailing blanks count in the
// comparisons; `width` must not exceed the array behind `bytes`.
std::string field(const char* bytes, size_t width) {
  return std::string(bytes, width);
}

TEST(EngineClientBuilders, MemberIdentificationPadsAndCutsItsFields) {
  // One row holds the three input texts, then the blank-padded or cut fields expected from them.
  struct Case {
    const char* name;
    std::string libref, member, type;
    std::string libref_field, name_field, type_field;
    // The length of the name after cutting, without its padding: 3 for "ABC", and 32 for the
    // 40-character name.
    int16_t name_length;
  };
  const std::string long_name(40, 'N');
  const std::vector<Case> cases = {
      {"short fields padded", "LIB", "ABC", "DATA", "LIB     ", "ABC" + std::string(29, ' '),
       "DATA    ", 3},
      {"full fields kept", "LIBRARY1", std::string(32, 'M'), "CATALOG1", "LIBRARY1",
       std::string(32, 'M'), "CATALOG1", 32},
      {"long texts cut to the fields", "LIBRARYXX", long_name, "CATALOGXX", "LIBRARYX",
       std::string(32, 'N'), "CATALOGX", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberIdentification id = zuvhost::member_identification(c.libref, c.member, c.type);
    EXPECT_EQ(field(id.libref, 8), c.libref_field);
    EXPECT_EQ(field(id.name, MEMBER_NAME_FIELD), c.name_field);
    EXPECT_EQ(field(id.member_type, 8), c.type_field);
    EXPECT_EQ(id.name_length, c.name_length);
    EXPECT_EQ(std::vector<uint8_t>(id.unused_8, id.unused_8 + 12), std::vector<uint8_t>(12, 0));
  }
}

// The 50-character label is longer than its field, so the length expected is the field's width,
// not 50. The attribute "AT" is padded with six blanks.
TEST(EngineClientBuilders, OpenRequestAndVariableRecord) {
  const OpenRequest request = zuvhost::open_request(zuvhost::member_identification("L", "M"),
                                                    OPEN_OUTPUT, std::string(50, 'x'), "AT");
  EXPECT_EQ(request.open_flags, OPEN_OUTPUT);
  EXPECT_EQ(request.label_length, LABEL_WIDTH);
  EXPECT_EQ(field(reinterpret_cast<const char*>(request.host_attribute), HOST_ATTRIBUTE_WIDTH),
            "AT      ");

  // Only some members are given here; the input format is left out and must still come out as
  // eight blanks rather than zero bytes.
  const VariableRecord record = zuvhost::variable_record(
      {.name = "AGE", .type = 2, .length = 12, .label = "Age", .format_name = "F"});
  EXPECT_EQ(field(record.tag, 4), "NAME");
  EXPECT_EQ(field(record.name, 8), "AGE     ");
  EXPECT_EQ(record.type, 2);
  EXPECT_EQ(record.length, 12);
  EXPECT_EQ(field(record.label, LABEL_WIDTH), "Age" + std::string(LABEL_WIDTH - 3, ' '));
  EXPECT_EQ(field(record.format_name, 8), "F       ");
  EXPECT_EQ(field(record.input_format_name, 8), std::string(8, ' '));
}

class EngineClientTest : public EngineFixture {
 protected:
  // The base set-up comes first because it makes the client and the library directory that
  // assign() uses.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(assign("LIB"), ST_OK);
  }

  // Opens a new data set of one numeric variable.
  void create(DataSet* ds, const char* name) {
    // A failed ASSERT returns from this helper only, and the calling test goes on. On success the
    // data set is left open, for the caller to close or to let go.
    ASSERT_EQ(ds->open(member("LIB", name), OPEN_OUTPUT), ST_OK);
    VariableRecord variable = zuvhost::variable_record({.name = "X"});
    VariableRecord* references[] = {&variable};
    int32_t length = 8;
    ASSERT_EQ(client().call<SLOT_DESCRIPTORS_WRITE>(&ds->record, references, 1, &length), ST_OK);
  }
};

TEST_F(EngineClientTest, NewDataSetLeftOpenIsAbandoned) {
  {
    DataSet ds(client());
    create(&ds, "GONE");
    // Shows that the data set is still open here, so that the empty directory and the zero handle
    // count below are the work of the destructor.
    EXPECT_TRUE(ds.is_open());
  }
  EXPECT_TRUE(files_in().empty());
  EXPECT_EQ(zuvhost_open_files(host()), 0);
}

TEST_F(EngineClientTest, DataSetClosedByHandOrForInputIsNotClosedAgain) {
  {
    DataSet ds(client());
    create(&ds, "KEPT");
    ASSERT_EQ(ds.close(), ST_OK);
    EXPECT_FALSE(ds.is_open());
  }
  // The file outlives the guard, so the destructor did not abandon a member that close() had
  // already completed.
  ASSERT_EQ(files_in().size(), 1u);
  {
    DataSet ds(client());
    ASSERT_EQ(ds.open(member("LIB", "KEPT"), OPEN_INPUT), ST_OK);
    // One handle inside the block and none after it show that the guard closed the input data set
    // itself; the file count stays at 1.
    EXPECT_EQ(zuvhost_open_files(host()), 1);
  }
  EXPECT_EQ(zuvhost_open_files(host()), 0);
  EXPECT_EQ(files_in().size(), 1u);

  // A failed open leaves the guard not open.
  DataSet missing(client());
  EXPECT_EQ(missing.open(member("LIB", "ABSENT"), OPEN_INPUT), ST_MEMBER_NOT_FOUND);
  EXPECT_FALSE(missing.is_open());
}

// The call check sees each call, the data set guard's included, in order:
// its slot before it and its status after; once removed it sees none.
TEST_F(EngineClientTest, CallCheckSeesEveryCallWithItsStatus) {
  // Puts both kinds of event into one list, so that their order can be compared as well as their
  // content.
  struct Recorder : zuvhost::CallCheck {
    std::vector<std::string> seen;
    void before(int slot) override { seen.push_back("before " + std::to_string(slot)); }
    void after(int slot, StatusCode status) override {
      seen.push_back("after " + std::to_string(slot) + (status == ST_OK ? " ok" : " failed"));
    }
  } recorder;
  client().set_call_check(&recorder);
  DataSet ds(client());
  EXPECT_EQ(ds.open(member("LIB", "ABSENT"), OPEN_INPUT), ST_MEMBER_NOT_FOUND);
  MemberIdentification id = member("LIB", "ABSENT");
  EXPECT_EQ(client().call<SLOT_MEMBER_EXISTS>(nullptr, &id), ST_MEMBER_ABSENT);
  // The client outlives the recorder, so the pointer must be taken back before the test body ends.
  // The checks above are EXPECTs, which do not return early and skip this.
  client().set_call_check(nullptr);
  // The same call as before the removal; had it been seen, the list would hold six entries instead
  // of four.
  EXPECT_EQ(client().call<SLOT_MEMBER_EXISTS>(nullptr, &id), ST_MEMBER_ABSENT);
  const std::string open = std::to_string(SLOT_DATASET_OPEN);
  const std::string exists = std::to_string(SLOT_MEMBER_EXISTS);
  EXPECT_EQ(recorder.seen,
            (std::vector<std::string>{"before " + open, "after " + open + " failed",
                                      "before " + exists, "after " + exists + " failed"}));
}

}  // namespace
