// Module entry and registration: the static blocks byte for byte, the vector
// and its tag, registration twice, and the bridge to the host's services.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "entry/module.h"
#include "host/services.h"
#include "zuvio602/engine_vector.h"

namespace {

// A bare HostContext whose vectors hold only what a test puts there.
struct BareHost {
  std::vector<void*> vectors = std::vector<void*>(HOST_VECTOR_COUNT, nullptr);
  // One row of null entries per vector. The rows must keep their size, since `vectors` holds the
  // addresses of their data.
  std::vector<std::vector<void*>> slots =
      std::vector<std::vector<void*>>(HOST_VECTOR_COUNT, std::vector<void*>(HOST_SLOT_LIMIT));
  uint8_t busy[HOST_VECTOR_COUNT] = {};
  void* record[HOST_RECORD_WORDS] = {};
  HostContext context = {};

  // The context points into this object's own members, so a copied BareHost would still lead to
  // the original's vectors and busy bytes.
  BareHost() {
    for (int v = 0; v < HOST_VECTOR_COUNT; ++v) vectors[v] = slots[v].data();
    context.words[HOST_CONTEXT_VECTORS] = vectors.data();
    context.words[HOST_CONTEXT_BUSY] = busy;
    context.words[HOST_CONTEXT_RECORD] = record;
  }
  // The function is stored as an untyped address and nothing checks its signature: it must be
  // exactly the one the bridge calls that slot with.
  template <typename Fn>
  void put(int vector, int slot, Fn fn) {
    slots[vector][slot] = reinterpret_cast<void*>(fn);
  }
};

struct Registered {
  void* vector = nullptr;
  const void* characteristics = nullptr;
  void* tag = nullptr;
  // Starts at a value other than 0, so that a result of 0 proves the handler wrote it.
  int32_t result = 12345;
};

Registered register_engine(const ImageInformation* image) {
  auto* module = static_cast<const ModuleDescriptor*>(image->module_list[0]);
  Registered out;
  // The first three fields start null for the handler to fill; the fourth tells it where to store
  // the result, which is checked apart from the handler's return value.
  RegistrationRecord record = {nullptr, nullptr, nullptr, &out.result};
  EXPECT_EQ(module->register_handler(nullptr, &record), 0);
  out.vector = record.vector;
  out.characteristics = record.characteristics;
  out.tag = record.vector_tag;
  return out;
}

std::vector<uint8_t> bytes_of(const void* block, size_t size) {
  auto* p = static_cast<const uint8_t*>(block);
  return std::vector<uint8_t>(p, p + size);
}

// Writes the lowest byte first whatever the machine's byte order: 260 in width 2 becomes 04 01.
// The width may be at most 4, and the caller must see that offset + width fits the vector.
void put_le(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

class EntryTest : public ::testing::Test {
 protected:
  BareHost host;
  const ImageInformation* image = nullptr;
  void SetUp() override {
    // The bridge functions take no host argument, so this entry call is what ties them to this
    // test's own host.
    image = static_cast<const ImageInformation*>(mcn_main(&host.context, 0));
  }
};

TEST_F(EntryTest, ImageInformationLeadsToTheModuleDescriptor) {
  // Entering again, with another second argument, must return the same static block.
  EXPECT_EQ(mcn_main(&host.context, 99), image);
  // The text fills 22 bytes without a terminator in the count; the two bytes after it are checked
  // on their own.
  EXPECT_EQ(std::string(image->eyecatcher, 22), "ZUV_Image_Information=");
  EXPECT_EQ(image->eyecatcher[22], 0);
  EXPECT_EQ(image->eyecatcher[23], 0);
  EXPECT_EQ(image->magic, 0xb0bdebedu);
  EXPECT_EQ(image->eight, 8u);
  EXPECT_EQ(bytes_of(image->version, 6), (std::vector<uint8_t>{'9', '.', '0', '2', 0, 0}));
  EXPECT_EQ(std::string(image->build), "9.02.01M0P020508");
  EXPECT_EQ(std::string(image->build_date), "Oct 21 2008");
  // The date has 11 characters. The string comparison above stops at the first NUL, so the 15
  // bytes behind it need a check of their own.
  EXPECT_EQ(std::memcmp(image->build_date + 11, std::string(15, '\0').data(), 15), 0);
  EXPECT_EQ(static_cast<const void*>(image->module_list), &image->modules[0]);
  EXPECT_NE(image->notice, nullptr);
  EXPECT_EQ(bytes_of(image->level, 4), (std::vector<uint8_t>{'0', '0', '1', 0}));
  EXPECT_EQ(image->modules[1], nullptr);
  EXPECT_EQ(bytes_of(image->zero, 24), std::vector<uint8_t>(24, 0));

  auto* module = static_cast<const ModuleDescriptor*>(image->module_list[0]);
  EXPECT_EQ(bytes_of(module->marker, 4), (std::vector<uint8_t>{0, 0, 0xff, 0xff}));
  EXPECT_EQ(module->value_4, 1024u);
  EXPECT_EQ(module->value_8, 1024u);
  EXPECT_EQ(bytes_of(module->name, 12),
            (std::vector<uint8_t>{'z', 'u', 'v', 'i', 'o', '6', '0', '2', 0, 0, 0, 0}));
  EXPECT_NE(module->register_handler, nullptr);
  EXPECT_EQ(module->value_28, 2u);
  EXPECT_EQ(module->value_32, 9683u);
  EXPECT_EQ(module->value_36, 0x02419ec1u);
  EXPECT_EQ(module->value_40, 15u);
}

TEST_F(EntryTest, RegistrationHandsOverVectorTagAndCharacteristics) {
  Registered first = register_engine(image);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(std::string(static_cast<const char*>(first.tag), 4), "E602");

  // Starts as all zeros, so each byte the table does not name must be zero in the block too: the
  // field at 16 is 4 wide and the next begins at 26, which leaves bytes 20 to 25 zero.
  std::vector<uint8_t> expected(ENGINE_CHARACTERISTICS_SIZE, 0);
  const struct {
    size_t offset;
    int width;
    uint32_t value;
  } fields[] = {{0, 2, 31},          {2, 2, 7},    {4, 2, 0},  {6, 2, 1},  {8, 2, 11},
                {10, 2, 31},         {12, 2, 503}, {14, 2, 3}, {16, 4, 1}, {26, 2, 260},
                {36, 4, 4096},       {46, 2, 200}, {48, 4, 2}, {52, 4, 8}, {56, 4, 32767},
                {60, 4, 0x7fffffff}, {84, 4, 1}};
  for (const auto& f : fields) put_le(expected, f.offset, f.value, f.width);
  EXPECT_EQ(bytes_of(first.characteristics, ENGINE_CHARACTERISTICS_SIZE), expected);
  // 260 is 0x0104, so 04 stands at 26 and 01 at 27. These literal bytes check the order without
  // relying on put_le.
  EXPECT_EQ(static_cast<const uint8_t*>(first.characteristics)[26], 0x04);
  EXPECT_EQ(static_cast<const uint8_t*>(first.characteristics)[27], 0x01);

  // A second registration rebuilds the same vector in the same block.
  auto* slots = static_cast<void**>(first.vector);
  // Copied before registering again, because `slots` points into the block that the second
  // registration rewrites.
  std::vector<void*> before(slots, slots + ENGINE_VECTOR_SLOTS);
  Registered second = register_engine(image);
  EXPECT_EQ(second.vector, first.vector);
  EXPECT_EQ(second.tag, first.tag);
  EXPECT_EQ(second.characteristics, first.characteristics);
  EXPECT_EQ(std::vector<void*>(slots, slots + ENGINE_VECTOR_SLOTS), before);
}

TEST_F(EntryTest, TagStandsImmediatelyBeforeSlotZero) {
  Registered r = register_engine(image);
  EXPECT_EQ(static_cast<char*>(r.tag) + 4, static_cast<char*>(r.vector));
}

TEST_F(EntryTest, NoOperationSlotsAnswerOk) {
  Registered r = register_engine(image);
  auto* slots = static_cast<void**>(r.vector);
  for (int slot : {SLOT_NOOP, SLOT_NOOP_42}) {
    // A null slot must end the test here, since the call on the next line would crash the whole
    // test program.
    ASSERT_NE(slots[slot], nullptr) << slot;
    EXPECT_EQ(reinterpret_cast<EngineNoopFn>(slots[slot])(), ST_OK) << slot;
  }
  EXPECT_EQ(slots[SLOT_DESCRIPTORS_RELEASE], slots[SLOT_DESCRIPTORS_RELEASE_44]);
}

TEST_F(EntryTest, ExactlyTheOperationSlotsAreFilled) {
  const int filled[] = {2,  6,  7,  8,  12, 16, 17, 18, 19, 20, 21, 25, 28,
                        29, 31, 38, 40, 41, 42, 43, 44, 47, 48, 49, 50, 51,
                        52, 53, 54, 55, 57, 60, 72, 73, 75, 77, 78, 80, 82};
  // Catches an entry dropped from or added to the list by mistake; a wrong slot number is left to
  // the loop below.
  static_assert(sizeof filled / sizeof filled[0] == 39);
  Registered r = register_engine(image);
  auto* slots = static_cast<void**>(r.vector);
  std::vector<bool> expected(ENGINE_VECTOR_SLOTS, false);
  for (int slot : filled) expected[slot] = true;
  for (int slot = 0; slot < ENGINE_VECTOR_SLOTS; ++slot) {
    // Checks both directions: an operation slot left null fails, and so does an address in a slot
    // that should be empty.
    EXPECT_EQ(slots[slot] != nullptr, expected[slot]) << "slot " << slot;
  }
  EXPECT_EQ(slots[SLOT_DESCRIPTORS_RELEASE], slots[SLOT_DESCRIPTORS_RELEASE_44]);
}

TEST(StatusCodes, FailureIsBit31AndComparisonIgnoresTheClass) {
  const StatusCode failures[] = {
      ST_UNEXPECTED_EOF,       ST_NO_MEMORY,           ST_UNSUPPORTED_REQUEST,
      ST_DIRECTORY_FAILED,     ST_REOPEN_FAILED,       ST_FILE_OP_FAILED,
      ST_NO_CURRENT,           ST_UPDATE_NOT_ENABLED,  ST_CREATE_NOT_ENABLED,
      ST_MEMBER_NAME_MISMATCH, ST_CLOCK_SKEW,          ST_RENAME_FAILED,
      ST_LIBREF_NOT_ASSIGNED,  ST_LIBREF_NOT_FOUND,    ST_MEMBER_NOT_FOUND,
      ST_UNKNOWN_EXTENSION,    ST_BAD_OPEN_MODE,       ST_MEMBER_IN_USE,
      ST_NOT_MEMBER_FILE,      ST_BAD_OBS_NUMBER,      ST_NAME_GENERATION_FAILED,
      ST_REOPEN_FOR_OUTPUT,    ST_BAD_VARIABLE_LAYOUT, ST_BAD_MEMBER_NAME,
      ST_OBS_DELETED,          ST_CREATE_FAILED,       ST_IO_ERROR,
      ST_HEADER_CHECK_FAILED};
  for (StatusCode code : failures) {
    EXPECT_TRUE(is_failure(code)) << std::hex << code;
    // Bit 31 is the sign bit of the status read as int32_t, so a failure is also a negative
    // number.
    EXPECT_LT(static_cast<int32_t>(code), 0) << std::hex << code;
  }
  // These are not plain success either: a caller that tests only is_failure() would carry on after
  // ST_EOF or ST_SHORT_READ.
  const StatusCode conditions[] = {
      ST_OK,        ST_EOF,         ST_LIST_OPENED,        ST_HASH_MEMBER,
      ST_BOF,       ST_BOF_DELETED, ST_LIBRARY_DIR_ABSENT, ST_MEMBER_ABSENT,
      ST_SHORT_READ};
  for (StatusCode code : conditions) {
    EXPECT_FALSE(is_failure(code)) << std::hex << code;
    EXPECT_GE(static_cast<int32_t>(code), 0) << std::hex << code;
  }
  // 0x7fc00000 is bits 22 to 30, which the comparison must ignore; the next line sets bit 22
  // alone, the lowest of them.
  EXPECT_TRUE(same_status(ST_EOF | 0x7fc00000u, ST_EOF));
  EXPECT_TRUE(same_status(ST_REOPEN_FAILED | 0x00400000u, ST_REOPEN_FAILED));
  // Bit 31 does count, so a failure never equals a condition with the same low bits. Bit 21, just
  // under the ignored range, counts as well.
  EXPECT_FALSE(same_status(ST_EOF | 0x80000000u, ST_EOF));
  EXPECT_FALSE(same_status(ST_EOF | 0x00200000u, ST_EOF));
  // The assign warning and the refusal differ only in bit 31.
  EXPECT_EQ(ST_LIBRARY_DIR_ABSENT | 0x80000000u, ST_LIBREF_NOT_FOUND);
}

// The bridge sets the busy byte of the vector and passes arguments unchanged.
struct SeenCall {
  // A host service is a plain function with no argument for test state, so what record_write
  // receives is kept in a global.
  int32_t handle;
  const void* src;
  int32_t count;
  int32_t* written;
  int calls;
} g_seen;

int32_t record_write(int32_t handle, const void* src, int32_t count, int32_t* written) {
  // The old call count is read while the new value is being built, before the assignment replaces
  // it.
  g_seen = {handle, src, count, written, g_seen.calls + 1};
  *written = count;
  // Other than 0, so that a bridge answering with a value of its own would show.
  return 7;
}

int32_t g_message_n;
std::vector<std::string> g_message_inserts;
// Here n counts inserts, not arguments: each insert is a text pointer followed by its int32_t
// length, so n = 2 means four arguments after it.
int32_t record_message(int32_t n, ...) {
  va_list args;
  va_start(args, n);
  g_message_n = n;
  g_message_inserts.clear();
  for (int32_t i = 0; i < n; ++i) {
    const char* text = va_arg(args, const char*);
    int32_t length = va_arg(args, int32_t);
    g_message_inserts.emplace_back(text, static_cast<size_t>(length));
  }
  va_end(args);
  return 0;
}

double fixed_clock() {
  // Chosen to tell the roundings apart: cutting toward zero gives -3, rounding down would give -4.
  return -3.9;
}

TEST_F(EntryTest, BridgeSetsBusyByteAndPassesArguments) {
  host.put(HOST_VECTOR_FILES, HOST_SLOT_FILE_WRITE, record_write);
  host.put(HOST_VECTOR_GENERAL, HOST_SLOT_MESSAGE, record_message);
  host.put(HOST_VECTOR_GENERAL, HOST_SLOT_DATETIME_NOW, fixed_clock);
  const char data[] = "abc";
  int32_t written = 0;
  EXPECT_EQ(zuv::host_file_write(42, data, 3, &written), 7);
  EXPECT_EQ(host.busy[HOST_VECTOR_FILES], 1);
  // Only the called vector's byte may be set; the other stays 0 until the message goes out through
  // its own vector below.
  EXPECT_EQ(host.busy[HOST_VECTOR_GENERAL], 0);
  EXPECT_EQ(g_seen.handle, 42);
  EXPECT_EQ(g_seen.src, data);
  EXPECT_EQ(g_seen.count, 3);
  // The address itself is compared, so the host must get the caller's own variable and not a copy
  // held by the bridge.
  EXPECT_EQ(g_seen.written, &written);
  EXPECT_EQ(written, 3);

  // The lengths are written as int32_t because variable arguments are not converted to the type
  // the receiver reads.
  zuv::host_message(2, "V604    ", int32_t{8}, "xy", int32_t{2});
  EXPECT_EQ(host.busy[HOST_VECTOR_GENERAL], 1);
  EXPECT_EQ(g_message_n, 2);
  EXPECT_EQ(g_message_inserts, (std::vector<std::string>{"V604    ", "xy"}));

  EXPECT_EQ(zuv::host_now_seconds(), -3);  // truncated toward zero
}

double huge_clock() {
  // Far beyond int32_t. Converting such a double directly is undefined in C++, so the range has to
  // be tested before the cast.
  return 1e300;
}
double nan_clock() {
  // NaN compares false with every bound, so it can slip past a plain range test; the expected
  // answer is 0.
  return __builtin_nan("");
}

TEST_F(EntryTest, ClockOutsideTheRangeSaturates) {
  host.put(HOST_VECTOR_GENERAL, HOST_SLOT_DATETIME_NOW, huge_clock);
  EXPECT_EQ(zuv::host_now_seconds(), INT32_MAX);
  // Replacing the function between two calls works only if the bridge reads the slot anew at each
  // call.
  host.put(HOST_VECTOR_GENERAL, HOST_SLOT_DATETIME_NOW, nan_clock);
  EXPECT_EQ(zuv::host_now_seconds(), 0);
}

}  // namespace
