// The engine refuses a NULL record or request with ST_NULL_ARGUMENT instead
// of following it, and an open into a record that still holds an open data
// set with ST_RECORD_OPEN, leaving that data set as it was.  TearDown checks
// that nothing was left allocated or open.
#include <functional>

#include "tests/engine_fixture.h"

namespace {

// NULLS is assigned before each scenario so that a refusal comes from the null pointer under test
// and not from an unknown libref.
class NullArgumentsTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(assign("NULLS"), ST_OK);
  }
};

struct NullCase {
  const char* name;
  // The closure runs only in the loop at the end of the test. It captures the locals by reference,
  // so it sees the values they have by then, and they have to outlive it.
  std::function<StatusCode()> call;
};

TEST_F(NullArgumentsTest, EveryNeededRecordThatIsNullIsRefused) {
  LibraryRecord libref = library("NULLS");
  // The local variable hides the fixture method of the same name, already within its own
  // initializer, so the method is reached through this.
  MemberIdentification member = this->member("NULLS", "ABSENT");
  const char* path = library_dir().c_str();
  int32_t length = -1;
  uint32_t flags = 0;
  int32_t handle = 0;
  NameRecord name = {};
  char type[8];
  OpenMemberRecord record = {};
  OpenRequest open = zuvhost::open_request(member, OPEN_INPUT);
  MemberFile* file = nullptr;
  MemberRequest member_request = request(member, OPEN_INPUT);
  int32_t count = 0;
  // Apart from the pointer named in the row, the records passed are usable, so the refusal can be
  // put down to that pointer. The leading nullptr in many rows is not what is tested: the listing
  // below opens with the same first argument and succeeds.
  const std::vector<NullCase> cases = {
      {"assign without a library",
       [&] {
         return call<SLOT_LIBREF_ASSIGN>(nullptr, nullptr, nullptr, &path, &length, nullptr,
                                         &flags);
       }},
      {"assign without a path",
       [&] {
         return call<SLOT_LIBREF_ASSIGN>(nullptr, &libref, nullptr, nullptr, &length, nullptr,
                                         &flags);
       }},
      {"assign without flags",
       [&] {
         return call<SLOT_LIBREF_ASSIGN>(nullptr, &libref, nullptr, &path, &length, nullptr,
                                         nullptr);
       }},
      {"clear", [&] { return call<SLOT_LIBREF_CLEAR>(nullptr, nullptr); }},
      {"prepare", [&] { return call<SLOT_LIBRARY_PREPARE>(nullptr, nullptr, 1); }},
      {"check", [&] { return call<SLOT_LIBREF_CHECK>(nullptr, nullptr); }},
      {"exists", [&] { return call<SLOT_MEMBER_EXISTS>(nullptr, nullptr); }},
      {"delete", [&] { return call<SLOT_MEMBER_DELETE>(nullptr, nullptr); }},
      {"delete without a member",
       [&] {
         // The request itself exists here and only the pointer inside it is null, so a check of
         // the slot's own arguments would not be enough. The rename and list rows with a request
         // of their own test the same.
         DeleteRequest request = {nullptr};
         return call<SLOT_MEMBER_DELETE>(nullptr, &request);
       }},
      {"rename without the new name",
       [&] {
         RenameRequest request = {&member, nullptr};
         return call<SLOT_MEMBER_RENAME>(instance(), &request);
       }},
      {"list", [&] { return call<SLOT_MEMBER_LIST_OPEN>(nullptr, nullptr); }},
      {"list without a handle",
       [&] {
         ListRequest request = {&libref, nullptr};
         return call<SLOT_MEMBER_LIST_OPEN>(nullptr, &request);
       }},
      {"list next without a name",
       [&] { return call<SLOT_MEMBER_LIST_NEXT>(handle, nullptr, type, nullptr); }},
      {"list next without a type",
       [&] { return call<SLOT_MEMBER_LIST_NEXT>(handle, &name, nullptr, nullptr); }},
      {"open without a record",
       [&] { return call<SLOT_DATASET_OPEN>(instance(), nullptr, &open); }},
      {"open without a request",
       [&] { return call<SLOT_DATASET_OPEN>(instance(), &record, nullptr); }},
      {"information of a constant into NULL",
       [&] { return call<SLOT_DATASET_INFORMATION>(nullptr, INFO_CONSTANT_8, nullptr); }},
      {"member file open without a place",
       [&] { return call<SLOT_MEMBER_FILE_OPEN>(instance(), nullptr, &member_request); }},
      {"member file open without a request",
       [&] { return call<SLOT_MEMBER_FILE_OPEN>(instance(), &file, nullptr); }},
      {"member file close", [&] { return call<SLOT_MEMBER_FILE_CLOSE>(nullptr, 0); }},
      {"member file flush", [&] { return call<SLOT_MEMBER_FILE_FLUSH>(nullptr); }},
      {"member file read", [&] { return call<SLOT_MEMBER_FILE_READ>(nullptr, type, &count); }},
      {"member file write", [&] { return call<SLOT_MEMBER_FILE_WRITE>(nullptr, type, &count); }},
      {"member file seek", [&] { return call<SLOT_MEMBER_FILE_SEEK>(nullptr, 0.0); }},
      {"member file reopen", [&] { return call<SLOT_MEMBER_FILE_REOPEN>(nullptr, OPEN_INPUT); }},
  };
  // This must come before the loop: the rows for list next then see the handle of an open listing
  // instead of the initial 0, and the missing name or type is the only thing left to refuse.
  ListRequest listing = {&libref, &handle};
  ASSERT_EQ(call<SLOT_MEMBER_LIST_OPEN>(nullptr, &listing), ST_LIST_OPENED);
  for (const NullCase& c : cases) {
    // EXPECT rather than ASSERT, so one slot that answers otherwise does not hide the rows after
    // it.
    EXPECT_EQ(c.call(), ST_NULL_ARGUMENT) << c.name;
  }
  EXPECT_EQ(call<SLOT_MEMBER_LIST_CLOSE>(handle, nullptr), ST_OK);
  // The refused opens must not have stored anything in the places that they were given.
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(record.dataset, nullptr);
}

TEST_F(NullArgumentsTest, AnOpenIntoARecordStillOpenLeavesItsDataSetAsItWas) {
  const MemberIdentification id = member("NULLS", "ONE");
  OpenMemberRecord record = {};
  OpenRequest request = zuvhost::open_request(id, OPEN_OUTPUT);
  ASSERT_EQ(call<SLOT_DATASET_OPEN>(instance(), &record, &request), ST_OK);
  // The append further down needs a complete data set. The order is fixed: the variables settle
  // the record length, and the observation buffer is made for that length.
  VariableRecord variable = zuvhost::variable_record({.name = "X"});
  VariableRecord* variables[] = {&variable};
  int32_t length_sum = 8;
  ASSERT_EQ(call<SLOT_DESCRIPTORS_WRITE>(&record, variables, 1, &length_sum), ST_OK);
  ASSERT_EQ(call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&record), ST_OK);

  // Kept to show that the refused open neither replaced nor cleared the pointer in the record.
  void* const dataset = record.dataset;
  // Another member is named, so the refusal is due to the record that is still in use and not to
  // the same member being opened twice.
  OpenRequest again = zuvhost::open_request(member("NULLS", "TWO"), OPEN_OUTPUT);
  EXPECT_EQ(call<SLOT_DATASET_OPEN>(instance(), &record, &again), ST_RECORD_OPEN);
  EXPECT_EQ(record.dataset, dataset);
  // An unchanged pointer alone would not show that the data set behind it still works; appending
  // and closing does.
  ObservationRequest append = zuvhost::observation_request(&record, 0);
  EXPECT_EQ(call<SLOT_OBSERVATION_APPEND>(&append), ST_OK);
  ASSERT_EQ(call<SLOT_DATASET_CLOSE>(&record, 0), ST_OK);

  // Closed, the record opens again; a record holding whatever a host left
  // in it opens as before.
  OpenRequest read = zuvhost::open_request(id, OPEN_INPUT);
  // The record is not cleared in between, so the close has to leave it in a state that an open
  // accepts.
  EXPECT_EQ(call<SLOT_DATASET_OPEN>(instance(), &record, &read), ST_OK);
  EXPECT_EQ(call<SLOT_DATASET_CLOSE>(&record, 0), ST_OK);
  OpenMemberRecord stale = {};
  // The field is not null, but it points at a variable record, not at a data set that the engine
  // has open. An engine that took each non-null pointer for an open data set would wrongly answer
  // ST_RECORD_OPEN here.
  stale.dataset = reinterpret_cast<DataSetState*>(&variable);
  EXPECT_EQ(call<SLOT_DATASET_OPEN>(instance(), &stale, &read), ST_OK);
  EXPECT_EQ(call<SLOT_DATASET_CLOSE>(&stale, 0), ST_OK);
}

}  // namespace
