// What a host must know about the slots beyond their names: the calls that
// write into the host's records, keep the host's memory, delete, or take
// only part of a field.  Everything here goes through the engine vector and
// the public records only, as a host sees it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

constexpr int32_t kVariableLength = 8;

using zuvhost::DataSet;

class HostContract : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(assign("LIB"), ST_OK);
  }

  StatusCode open(DataSet* ds, const char* name, uint32_t flags) {
    return ds->open(member("LIB", name), flags);
  }
  ObservationRequest request_of(DataSet* ds, int32_t kind = READ_NEXT) {
    ObservationRequest request;
    memset(&request, 0, sizeof request);
    request.open_member = &ds->record;
    request.request_kind = kind;
    return request;
  }
  StatusCode read(DataSet* ds, int32_t kind, int64_t number = 0) {
    ObservationRequest request = request_of(ds, kind);
    request.number = number;
    return call<SLOT_OBSERVATION_READ>(&request);
  }
  int32_t information(DataSet* ds, uint32_t code) {
    int32_t value = -1;
    EXPECT_EQ(call<SLOT_DATASET_INFORMATION>(&ds->record, code, &value), ST_OK);
    return value;
  }

  // A data set of one 8-byte variable and `count` observations.
  void create(const char* name, int count) {
    DataSet ds(client());
    ASSERT_EQ(open(&ds, name, OPEN_OUTPUT), ST_OK);
    VariableRecord variable;
    memset(&variable, 0, sizeof variable);
    memcpy(variable.tag, "NAME", 4);
    memcpy(variable.name, "X       ", 8);
    variable.type = 1;
    variable.length = kVariableLength;
    VariableRecord* variables[] = {&variable};
    int32_t sum = kVariableLength;
    ASSERT_EQ(call<SLOT_DESCRIPTORS_WRITE>(&ds.record, variables, 1, &sum), ST_OK);
    ASSERT_EQ(call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&ds.record), ST_OK);
    for (int i = 0; i < count; ++i) {
      ObservationRequest append = request_of(&ds);
      ASSERT_EQ(call<SLOT_OBSERVATION_APPEND>(&append), ST_OK);
    }
    ASSERT_EQ(ds.close(), ST_OK);
  }

  // Opens, reads the variables into `records` (which must outlive close) and
  // has the observation buffer stored in the record: open does not store it.
  void open_with_variables(DataSet* ds, const char* name, uint32_t flags,
                           std::vector<VariableRecord*>* records) {
    ASSERT_EQ(open(ds, name, flags), ST_OK);
    std::vector<VariableSummary> summaries(static_cast<size_t>(ds->record.variable_count));
    records->assign(summaries.size(), nullptr);
    ASSERT_EQ(call<SLOT_DESCRIPTORS_READ>(&ds->record, summaries.data(), records->data()), ST_OK);
    ASSERT_EQ(call<SLOT_OBSERVATIONS_BEGIN>(&ds->record, nullptr), ST_OK);
    EXPECT_EQ(ds->record.obs_buffer, nullptr);
    ASSERT_EQ(call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&ds->record), ST_OK);
    ASSERT_NE(ds->record.obs_buffer, nullptr);
  }

  void set_prefix(DataSet* ds, int32_t prefix) {
    memcpy(ds->record.obs_buffer, &prefix, sizeof prefix);
  }
};

// The array handed to read descriptors is walked again by release and by
// close: close clears the entries that release left, and frees what is there.
TEST_F(HostContract, ReadDescriptorsKeepsTheArrayUntilClose) {
  create("KEPT", 1);
  for (const bool release_first : {false, true}) {
    SCOPED_TRACE(release_first ? "release, then close" : "close");
    DataSet ds(client());
    std::vector<VariableRecord*> records;
    open_with_variables(&ds, "KEPT", OPEN_INPUT, &records);
    ASSERT_NE(records[0], nullptr);
    EXPECT_EQ(memcmp(records[0]->tag, "NAME", 4), 0);
    if (release_first) {
      ASSERT_EQ(call<SLOT_DESCRIPTORS_RELEASE>(&ds.record), ST_OK);
      EXPECT_EQ(records[0], nullptr) << "release clears the host's entry";
    }
    ASSERT_EQ(ds.close(), ST_OK);
    EXPECT_EQ(records[0], nullptr) << "close walks the host's array";
  }
}

// Rewrite writes the buffer's prefix as it stands: a host that does not keep
// it deletes or revives the observation (the deleted count follows).
TEST_F(HostContract, RewriteWritesTheDeletedFlagOfTheBuffer) {
  create("FLAGS", 2);
  DataSet ds(client());
  std::vector<VariableRecord*> records;
  open_with_variables(&ds, "FLAGS", OPEN_UPDATE, &records);
  ObservationRequest rewrite = request_of(&ds);

  ASSERT_EQ(read(&ds, READ_NUMBER, 1), ST_OK);
  set_prefix(&ds, 1);
  ASSERT_EQ(call<SLOT_OBSERVATION_REWRITE>(&rewrite), ST_OK);
  EXPECT_EQ(read(&ds, READ_NUMBER, 1), ST_OBS_DELETED) << "rewritten as deleted";
  EXPECT_EQ(information(&ds, INFO_DELETED_COUNT), 1);

  ASSERT_EQ(read(&ds, READ_NUMBER, 2), ST_OK);
  ASSERT_EQ(call<SLOT_OBSERVATION_DELETE>(&ds.record), ST_OK);
  EXPECT_EQ(information(&ds, INFO_DELETED_COUNT), 2);
  ASSERT_EQ(read(&ds, READ_NUMBER, 2), ST_OBS_DELETED);
  set_prefix(&ds, 0);
  ASSERT_EQ(call<SLOT_OBSERVATION_REWRITE>(&rewrite), ST_OK);
  EXPECT_EQ(read(&ds, READ_NUMBER, 2), ST_OK) << "rewritten as live";
  EXPECT_EQ(information(&ds, INFO_DELETED_COUNT), 1);
  ASSERT_EQ(ds.close(), ST_OK);
}

// Disposition 1 deletes the file that is open: the member itself after an
// open for input or update, only the new version after an open for output.
TEST_F(HostContract, CloseWithDispositionOneDeletes) {
  struct Case {
    uint32_t flags;
    bool member_survives;
  };
  for (const Case& c :
       {Case{OPEN_INPUT, false}, Case{OPEN_UPDATE, false}, Case{OPEN_OUTPUT, true}}) {
    SCOPED_TRACE(c.flags);
    create("GONE", 2);
    DataSet ds(client());
    ASSERT_EQ(open(&ds, "GONE", c.flags), ST_OK);
    ASSERT_EQ(ds.close(CLOSE_DELETE), ST_OK);
    EXPECT_EQ(file_exists(file_path("gone.zsd")), c.member_survives);
    EXPECT_EQ(files_in().size(), c.member_survives ? 1u : 0u) << "no temporary file stays";
  }
}

// A blank name has the host generate one into the caller's record; the
// length given is the room for it, and our host's names take 8.  A length
// outside the name field fails before the host is asked.
TEST_F(HostContract, BlankNamesAreGeneratedIntoTheRoomTheLengthGives) {
  struct Case {
    int16_t name_length;
    StatusCode status;
  };
  const Case cases[] = {
      {0, ST_NAME_GENERATION_FAILED},
      {7, ST_NAME_GENERATION_FAILED},
      {8, ST_MEMBER_ABSENT},
      {MEMBER_NAME_FIELD, ST_MEMBER_ABSENT},
      {MEMBER_NAME_FIELD + 1, ST_FILE_OP_FAILED},
      {-1, ST_FILE_OP_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_length);
    MemberIdentification id = member("LIB", "");
    id.name_length = c.name_length;
    EXPECT_EQ(call<SLOT_MEMBER_EXISTS>(nullptr, &id), c.status);
    if (c.status == ST_MEMBER_ABSENT) {
      EXPECT_EQ(id.name_length, 8) << "the generated name's length";
      EXPECT_NE(id.name[0], ' ') << "the generated name";
    }
  }
}

// Read by number takes the low 32 bits of the 64-bit number and answers a
// number past the end with end of data; point takes the whole number.
TEST_F(HostContract, ReadAndPointReadTheNumberDifferently) {
  create("NUMBERS", 3);
  DataSet ds(client());
  std::vector<VariableRecord*> records;
  open_with_variables(&ds, "NUMBERS", OPEN_INPUT, &records);
  const int64_t wrapped_two = (int64_t{1} << 32) + 2;
  struct Case {
    int64_t number;
    StatusCode read, point;
  };
  const Case cases[] = {
      {2, ST_OK, ST_OK},
      {3, ST_OK, ST_OK},
      {4, ST_EOF, ST_BAD_OBS_NUMBER},
      {wrapped_two, ST_OK, ST_BAD_OBS_NUMBER},
      {0, ST_OK, ST_BAD_OBS_NUMBER},
      {-1, ST_BAD_OBS_NUMBER, ST_BAD_OBS_NUMBER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    ObservationRequest request = request_of(&ds, READ_NUMBER);
    request.number = c.number;
    EXPECT_EQ(call<SLOT_OBSERVATION_READ>(&request), c.read);
    ObservationLocator locator{};
    ObservationRequest point = request_of(&ds);
    point.number = c.number;
    point.locator_out = &locator;
    EXPECT_EQ(call<SLOT_OBSERVATION_POINT>(&point), c.point);
  }
  ObservationRequest request = request_of(&ds, READ_NUMBER);
  request.number = wrapped_two;
  ASSERT_EQ(call<SLOT_OBSERVATION_READ>(&request), ST_OK);
  EXPECT_EQ(request.number, 2) << "the observation read is observation 2";
  ASSERT_EQ(ds.close(), ST_OK);
}

// Statuses the reference gives for calls that cannot do what is asked.
TEST_F(HostContract, RefusalsAnswerTheDocumentedStatus) {
  create("SOME", 1);
  MemberIdentification absent = member("LIB", "ABSENT");
  DeleteRequest delete_absent{&absent};
  EXPECT_EQ(call<SLOT_MEMBER_DELETE>(nullptr, &delete_absent), ST_FILE_OP_FAILED);

  DataSet ds(client());
  std::vector<VariableRecord*> records;
  open_with_variables(&ds, "SOME", OPEN_INPUT, &records);
  HostVariableDescriptor descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  descriptor.number = 1;
  descriptor.format_name = "        ";
  descriptor.input_format_name = "        ";
  HostVariableDescriptor* descriptors[] = {&descriptor};
  ds.record.descriptors = descriptors;
  EXPECT_EQ(call<SLOT_DESCRIPTOR_UPDATE>(&ds.record, 1), ST_BAD_OPEN_MODE)
      << "an entry cannot be rewritten in a data set open for input";
  ObservationRequest append = request_of(&ds);
  EXPECT_EQ(call<SLOT_OBSERVATION_APPEND>(&append), ST_BAD_OPEN_MODE);
  ASSERT_EQ(ds.close(), ST_OK);
  EXPECT_EQ(ds.close(), ST_NO_CURRENT) << "a closed record has no data set";
  EXPECT_EQ(ds.record.dataset, nullptr);
}

}  // namespace
