// Member files through the engine vector: the header written at create and
// its validation at open, the life cycle of the temporary file of a created
// member, conflicting opens, every reopen rule, and failure paths under
// injected allocation and I/O faults (no allocation or handle left behind,
// and the member either replaced whole or left as it was).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "host/services.h"
#include "memberfile/header.h"
#include "memberfile/member_file.h"
#include "tests/writable_read_handles.h"

namespace {

// Tests pin the host clock to this value or to an offset from it, so the stamps in a header can be
// compared exactly instead of within a tolerance.
constexpr int32_t kNow = 1700000000;
constexpr int32_t kHeader = zuv::kMemberHeaderSize;

// The letters run from a to w and start again every 23 bytes. As 512 % 23 is 6, bytes one 512-byte
// buffer apart differ: offset 0 holds 'a' and offset 512 holds 'g', so a block put at the wrong
// place shows up in a comparison.
std::string pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and char may be signed, hence the
  // cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

class MemberFileTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the body would go on with a host and an engine that may not exist.
    if (HasFatalFailure()) return;
    // The library has to be assigned before a test runs, because the helpers below address members
    // through the libref LIB.
    ASSERT_EQ(assign("LIB"), ST_OK);
    zuvhost_fix_clock(host(), kNow);
  }

  // The request goes in by pointer and the engine may write to it: a blank name comes back
  // replaced by the generated one. A test that needs that name has to call this overload, since
  // the two below build a request of their own and drop it.
  StatusCode open(MemberRequest* request, MemberFile** file) {
    return call<SLOT_MEMBER_FILE_OPEN>(instance(), file, request);
  }
  StatusCode open(const MemberIdentification& id, uint32_t flags, MemberFile** file) {
    MemberRequest r = request(id, flags);
    return open(&r, file);
  }
  StatusCode open(const char* name, uint32_t flags, MemberFile** file) {
    return open(member("LIB", name), flags, file);
  }
  // Disposition 0 keeps the member. CLOSE_DELETE removes the file behind the handle, which is the
  // temporary file for a created member with a name and the member itself otherwise.
  StatusCode close(MemberFile* file, int32_t disposition = 0) {
    return call<SLOT_MEMBER_FILE_CLOSE>(file, disposition);
  }
  StatusCode reopen(MemberFile* file, uint32_t flags) {
    return call<SLOT_MEMBER_FILE_REOPEN>(file, flags);
  }
  StatusCode flush(MemberFile* file) { return call<SLOT_MEMBER_FILE_FLUSH>(file); }
  StatusCode write(MemberFile* file, const std::string& bytes) {
    // The count goes in as the number of bytes offered and comes back changed when bytes are
    // refused. This helper returns only the status, so tests that check the count make the call
    // themselves.
    int32_t count = static_cast<int32_t>(bytes.size());
    return call<SLOT_MEMBER_FILE_WRITE>(file, bytes.data(), &count);
  }
  // The status of the read is dropped, and the count left by the call sets the length of the
  // result. A short read therefore shows as a shorter string, and a negative count as an empty
  // one.
  std::string read(MemberFile* file, int32_t wanted) {
    std::string bytes(static_cast<size_t>(wanted), '\0');
    int32_t count = wanted;
    call<SLOT_MEMBER_FILE_READ>(file, bytes.data(), &count);
    bytes.resize(static_cast<size_t>(std::max(count, 0)));
    return bytes;
  }

  // Creates (or replaces) a member holding `data` after its header.
  void create(const char* name, const std::string& data) {
    create_member(member("LIB", name), data);
  }

  // The member name is lowered for the file name, so CLASS is looked for in class.zsd. Lists
  // compared with files_in have to use that lower-case form.
  std::string member_path(const char* name) const { return file_path(lower(name) + ".zsd"); }
  std::vector<uint8_t> bytes_of(const char* name) const { return read_bytes(member_path(name)); }
  std::string data_of(const char* name) const {
    const std::vector<uint8_t> bytes = bytes_of(name);
    // The marker keeps a file too short for a header apart from a member that has a header and no
    // data, which gives an empty string.
    if (bytes.size() < static_cast<size_t>(kHeader)) return "<no header>";
    return std::string(bytes.begin() + kHeader, bytes.end());
  }
  zuv::MemberFileHeader header_of(const std::string& path) const {
    zuv::MemberFileHeader header;
    // Only as many bytes as the file has are copied below, so clearing the header first makes the
    // fields past the end of a short file read as zero rather than as stray memory.
    memset(&header, 0, sizeof header);
    const std::vector<uint8_t> bytes = read_bytes(path);
    memcpy(&header, bytes.data(), std::min(bytes.size(), sizeof header));
    return header;
  }
  // The files of the library other than the member files named.
  std::vector<std::string> other_files(const std::vector<std::string>& members) const {
    // Names are compared whole and with their case, so callers pass file names such as class.zsd
    // and not member names. What remains after a create has begun is its temporary file.
    std::vector<std::string> others;
    for (const std::string& name : files_in()) {
      if (std::find(members.begin(), members.end(), name) == members.end()) others.push_back(name);
    }
    return others;
  }

  std::string insert(int32_t message, int32_t index) const {
    const char* bytes = nullptr;
    const int32_t length = zuvhost_message_insert(host(), message, index, &bytes);
    // The string is built from a length and not up to a NUL, because some inserts carry trailing
    // NUL bytes that the tests compare as well.
    return std::string(bytes, static_cast<size_t>(std::max(length, 0)));
  }
  // Gives -1 when no message has been issued, so it is meant for use after a call that is expected
  // to issue one.
  int32_t last_message_index() const { return zuvhost_message_count(host()) - 1; }

  // The host keeps running totals, and creating a member adds to them. Tests take a reading just
  // before the step of interest and compare against that.
  int64_t count_of(ZuvOperation op) const { return zuvhost_operation_count(host(), op); }
};

// Header fields have a fixed width and no terminator, so the width is passed in. Padding blanks
// and NUL bytes stay in the result and have to match too.
std::string field(const char* bytes, size_t width) {
  return std::string(bytes, width);
}

// ---- header ---------------------------------------------------------------

TEST_F(MemberFileTest, CreatedHeaderHoldsTheIdentityAndASealedCheckValue) {
  create("CLASS", "");
  const std::vector<uint8_t> bytes = bytes_of("CLASS");
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kHeader));
  const zuv::MemberFileHeader header = header_of(member_path("CLASS"));
  // The expected string needs its explicit length 8: the literal has a NUL at index 3, and without
  // the length the constructor would stop after ZUV.
  EXPECT_EQ(field(header.identifier, 8), std::string("ZUV\0   \0", 8));
  EXPECT_EQ(field(header.version, 8), "6.03    ");
  EXPECT_EQ(field(header.platform, 8), "IBMPC   ");
  EXPECT_EQ(field(header.os_name, 8), "DOS     ");
  EXPECT_EQ(field(header.reserved, 8), "        ");
  EXPECT_EQ(field(header.libref, 8), "LIB     ");
  EXPECT_EQ(field(header.member_name, 8), "CLASS   ");
  EXPECT_EQ(field(header.member_type, 8), "DATA    ");
  // The macro takes its arguments by reference. Unary plus makes a temporary copy of the integer,
  // so no reference is bound to a field that may lie unaligned in the 122-byte header.
  EXPECT_EQ(+header.header_length, kHeader);
  EXPECT_EQ(+header.created, kNow);
  EXPECT_EQ(+header.modified, kNow);
  EXPECT_TRUE(
      std::all_of(header.tail, header.tail + sizeof header.tail, [](uint8_t b) { return b == 0; }));
  // The sealed value is created plus the sum of the name bytes.
  uint8_t unsealed[HOST_SEALED_SIZE];
  memcpy(unsealed, header.check_value, HOST_SEALED_SIZE);
  // Unsealing works in place, so it is done on a copy, and the sealed bytes in the header stay
  // intact for the header_unseal check at the end.
  zuv::host_value_unseal(unsealed, HOST_SEALED_SIZE, 4);
  int32_t sum = 0;
  memcpy(&sum, unsealed, 4);
  // CLASS padded to eight bytes sums to 67 + 76 + 65 + 83 + 83 for the letters and 3 * 32 for the
  // blanks, which is 470.
  EXPECT_EQ(sum, kNow + 470);
  // Given the padded name the value was sealed with, header_unseal takes the 470 off again and
  // returns the creation time alone.
  EXPECT_EQ(zuv::header_unseal(header.check_value, "CLASS   "), kNow);
}

// One row of the validation table: a valid new header is built for the name, changed by mutate,
// written as a file of file_size bytes and then opened with the given flags.
struct ValidationCase {
  const char* what;
  const char* name;  // requested, and the header's unless mutated
  // A plain function pointer is enough because the lambdas in the table capture nothing, and it
  // lets older_header be named directly as a row's mutation.
  void (*mutate)(zuv::MemberFileHeader&);
  uint32_t flags;
  bool validate;  // host option flag 7
  StatusCode expected;
  // Being last and having a default, this can be left out by the rows that write a whole header. A
  // smaller value cuts the file inside the header.
  size_t file_size = kHeader;
};

// The check value covers the creation time and the name, so a row that changes created to test the
// clock rule has to seal again. Otherwise the header would also be wrong in its check value and
// the row would not isolate the clock rule.
void reseal(zuv::MemberFileHeader& h) {
  zuv::header_seal(h.created, h.member_name, h.check_value);
}

// An older header: version 6.02, the check value stored unsealed.
void older_header(zuv::MemberFileHeader& h) {
  memcpy(h.version, "6.02    ", 8);
  h.created = 1000;
  // Modified must differ from created here. With the two equal, this older form is refused for
  // input though accepted for update, as the rows that set modified back to 1000 show.
  h.modified = 1500;
  memset(h.check_value, 0, sizeof h.check_value);
  // The name is A and seven blanks, so the value is 1000 + 65 + 224 = 1289. The sum is tied to
  // that name, which is why the rows using this header open member A and not CLASS.
  const int32_t plain = 1000 + 65 + 7 * 32;
  memcpy(h.check_value, &plain, 4);
}

TEST_F(MemberFileTest, ValidationOutcomes) {
  using H = zuv::MemberFileHeader;
  const ValidationCase cases[] = {
      {"sealed header, input", "CLASS", [](H&) {}, OPEN_INPUT, true, ST_OK},
      {"sealed header, update", "CLASS", [](H&) {}, OPEN_UPDATE, true, ST_OK},
      {"not ZUV", "CLASS", [](H& h) { h.identifier[2] = 'W'; }, OPEN_INPUT, true,
       ST_NOT_MEMBER_FILE},
      {"not ZUV, flag 7 off", "CLASS", [](H& h) { h.identifier[0] = 'X'; }, OPEN_INPUT, false,
       ST_NOT_MEMBER_FILE},
      {"bytes 3 to 7 of the identifier are not examined", "CLASS",
       [](H& h) { memcpy(h.identifier + 3, "XXXXX", 5); }, OPEN_INPUT, true, ST_OK},
      {"header_length other than 122", "CLASS", [](H& h) { h.header_length = 200; }, OPEN_INPUT,
       true, ST_NOT_MEMBER_FILE},
      {"fewer than 122 bytes", "CLASS", [](H&) {}, OPEN_INPUT, false, ST_NOT_MEMBER_FILE, 100},
      {"flag 7 off: name and check value not looked at", "CLASS",
       [](H& h) {
         // Both the name and the check value are wrong here, and the open still succeeds. With the
         // flag off, the identifier, the header length and the file size are still examined, as
         // the neighbouring rows show.
         memcpy(h.member_name, "OTHER   ", 8);
         memset(h.check_value, 0, 12);
       },
       OPEN_INPUT, false, ST_OK},
      {"created exactly 10800 s ahead", "CLASS",
       [](H& h) {
         // The limit is inclusive: a creation time up to three hours ahead of the clock is
         // accepted, and one second more, in the next row, gives ST_CLOCK_SKEW.
         h.created = kNow + 10800;
         reseal(h);
       },
       OPEN_INPUT, true, ST_OK},
      {"created 10801 s ahead", "CLASS",
       [](H& h) {
         h.created = kNow + 10801;
         reseal(h);
       },
       OPEN_INPUT, true, ST_CLOCK_SKEW},
      {"created far in the past", "CLASS",
       [](H& h) {
         // The gap to kNow is 3700000000 seconds, more than 32 bits with a sign can hold. A 32-bit
         // created minus now would wrap to 594967296, look far ahead of the clock and be refused,
         // so this row guards the width of that arithmetic.
         h.created = -2000000000;
         reseal(h);
       },
       OPEN_INPUT, true, ST_OK},
      {"damaged check value", "CLASS", [](H& h) { h.check_value[5] ^= 1; }, OPEN_INPUT, true,
       ST_HEADER_CHECK_FAILED},
      {"created changed after sealing", "CLASS", [](H& h) { h.created -= 1; }, OPEN_INPUT, true,
       ST_HEADER_CHECK_FAILED},
      {"older header, input", "A", older_header, OPEN_INPUT, true, ST_OK},
      {"older header, update", "A", older_header, OPEN_UPDATE, true, ST_OK},
      {"older header, modified = created, input", "A",
       [](H& h) {
         older_header(h);
         h.modified = 1000;
       },
       OPEN_INPUT, true, ST_HEADER_CHECK_FAILED},
      {"older header, modified = created, update", "A",
       [](H& h) {
         older_header(h);
         // The same header as in the row before, but opened for update. The open mode alone
         // decides the outcome, so the two rows have to be kept together.
         h.modified = 1000;
       },
       OPEN_UPDATE, true, ST_OK},
      {"older check value under version 6.03", "A",
       [](H& h) {
         older_header(h);
         // The unsealed check value is accepted under 6.03 as well as 6.02, so the fallback does
         // not depend on the exact version 6.02. The next row shows that it does depend on the
         // version, as 5.02 is refused.
         memcpy(h.version, "6.03    ", 8);
       },
       OPEN_INPUT, true, ST_OK},
      {"older check value under version 5.02", "A",
       [](H& h) {
         older_header(h);
         memcpy(h.version, "5.02    ", 8);
       },
       OPEN_INPUT, true, ST_HEADER_CHECK_FAILED},
      {"older check value off by one", "A",
       [](H& h) {
         older_header(h);
         // The low byte of 1289 is 9 on a little-endian host, and flipping its lowest bit stores
         // 1288. A difference of one is enough to fail the check.
         h.check_value[0] ^= 1;
       },
       OPEN_INPUT, true, ST_HEADER_CHECK_FAILED},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag belongs to the host and outlives a row, so it is set both ways each time instead of
    // being switched off only where needed.
    zuvhost_set_flag(host(), 7, c.validate ? 1 : 0);
    const MemberIdentification id = member("LIB", c.name);
    zuv::MemberFileHeader header;
    // Starting each row from a fresh header keeps the change made by one row from reaching the
    // next, even though rows share the same file.
    zuv::header_fill_new(&header, &id, kNow);
    c.mutate(header);
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&header),
                               reinterpret_cast<uint8_t*>(&header) + sizeof header);
    bytes.resize(c.file_size);
    // The file is written directly and not through the engine, since the engine would not produce
    // the damaged headers that the table needs.
    write_bytes(member_path(c.name), bytes);

    // A pointer that is not null beforehand makes the null check below meaningful: a refused open
    // has to clear the result itself, not just leave it alone.
    MemberFile* file = reinterpret_cast<MemberFile*>(1);
    const StatusCode status = open(id, c.flags, &file);
    EXPECT_EQ(status, c.expected);
    // Bytes are compared only for refused opens. A successful open for update rewrites the header
    // at close, so its file may rightly differ from what was written.
    if (status == ST_OK) {
      EXPECT_EQ(close(file), ST_OK);
    } else {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(read_bytes(member_path(c.name)), bytes) << "nothing written";
    }
    // Checked after both outcomes, because a refused open has already opened the host file to read
    // the header and must have given the handle back.
    EXPECT_EQ(zuvhost_open_files(host()), 0);
  }
}

TEST_F(MemberFileTest, NameMismatchMessageHasNineInserts) {
  create("CLASS", "");
  // Renaming the file behind the engine's back leaves a valid header that names CLASS in a file
  // found as CLASS2, so only the name comparison can fail.
  std::filesystem::rename(member_path("CLASS"), member_path("CLASS2"));
  MemberFile* file = nullptr;
  EXPECT_EQ(open("CLASS2", OPEN_INPUT, &file), ST_MEMBER_NAME_MISMATCH);
  const int32_t m = last_message_index();
  // This has to be fatal, since the loop below reads nine inserts by index.
  ASSERT_EQ(zuvhost_message_insert_count(host(), m), 9);
  // Lengths count as much as text: the requested name comes without padding while header fields
  // keep their blanks to width 8. The insert ending in a NUL needs its explicit length to keep
  // that byte.
  const std::string expected[] = {
      "CLASS2",   "ZSD",      "CLASS   ", "ZSD",     std::string("DOS REN\0", 8),
      "LIB     ", "CLASS   ", "CLASS2",   "DATA    "};
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(insert(m, i), expected[i]) << "insert " << i;
}

TEST_F(MemberFileTest, ClockSkewMessageRendersTheOpensDateTime) {
  // The member is created under a clock 10801 seconds ahead and the clock is then set back, so the
  // header is sealed correctly and only its creation time is at odds with the open.
  zuvhost_fix_clock(host(), kNow + 10801);
  create("CLASS", "");
  zuvhost_fix_clock(host(), kNow + 0.75);  // truncated to kNow by the open
  MemberIdentification id = member("LIB", "CLASS");
  MemberFile* file = nullptr;
  ASSERT_EQ(open(id, OPEN_INPUT, &file), ST_CLOCK_SKEW);

  void* format = nullptr;
  char created_text[32] = {};
  char now_text[32] = {};
  // The expected texts are made by the host's own formatting service, so the test checks which two
  // times are rendered, and in which order, without fixing the look of a date here.
  zuv::host_format_open(zuv::host_format_context(), "DATETIME", 8, 70, 0, &format);
  zuv::host_format_value(kNow + 10801, 16, format, created_text);
  zuv::host_format_value(kNow, 16, format, now_text);
  zuv::host_format_close(zuv::host_format_context(), format);

  const int32_t m = last_message_index();
  ASSERT_EQ(zuvhost_message_insert_count(host(), m), 3);
  EXPECT_EQ(insert(m, 0), std::string(created_text, 16));
  EXPECT_EQ(insert(m, 1), std::string(now_text, 16));
  // The third insert is the raw identification structure, padding included. The id variable is
  // kept for this comparison, and the open works on a request built from it.
  EXPECT_EQ(insert(m, 2), std::string(reinterpret_cast<const char*>(&id), sizeof id));
}

TEST_F(MemberFileTest, UpdateRewritesOnlyLibrefAndModified) {
  create("CLASS", "some data");
  const std::vector<uint8_t> before = bytes_of("CLASS");
  // OTHER is a second libref for the same directory, so the update reaches the same file under
  // another name and libref has something to change to.
  ASSERT_EQ(assign("OTHER"), ST_OK);
  zuvhost_fix_clock(host(), kNow + 100);
  MemberFile* file = nullptr;
  ASSERT_EQ(open(member("OTHER", "CLASS"), OPEN_UPDATE, &file), ST_OK);
  ASSERT_EQ(close(file), ST_OK);

  // The expected file is the old one with two fields patched. The check value covers only created
  // and the name, so it stays valid without being sealed again, and any other byte that changed
  // would fail the comparison.
  std::vector<uint8_t> expected = before;
  memcpy(expected.data() + offsetof(zuv::MemberFileHeader, libref), "OTHER   ", 8);
  const int32_t modified = kNow + 100;
  memcpy(expected.data() + offsetof(zuv::MemberFileHeader, modified), &modified, 4);
  EXPECT_EQ(bytes_of("CLASS"), expected);
}

// ---- open refusals and buffers --------------------------------------------

TEST_F(MemberFileTest, OpenRefusals) {
  create("CLASS", "");
  struct Case {
    const char* what;
    MemberIdentification id;
    uint32_t flags;
    bool write_option;
    StatusCode expected;
    bool message;
  } cases[] = {
      {"create without the write option", member("LIB", "NEW"), OPEN_OUTPUT, false,
       ST_CREATE_NOT_ENABLED, true},
      {"update without the write option", member("LIB", "CLASS"), OPEN_UPDATE, false,
       ST_UPDATE_NOT_ENABLED, true},
      {"update of a missing member", member("LIB", "NONE"), OPEN_UPDATE, true, ST_MEMBER_NOT_FOUND,
       false},
      {"input of a missing member", member("LIB", "NONE"), OPEN_INPUT, true, ST_MEMBER_NOT_FOUND,
       false},
      {"input and output at once", member("LIB", "CLASS"), OPEN_INPUT | OPEN_OUTPUT, true,
       ST_BAD_OPEN_MODE, false},
      {"no mode", member("LIB", "CLASS"), OPEN_UNBUFFERED, true, ST_BAD_OPEN_MODE, false},
      {"unassigned libref", member("NOLIB", "CLASS"), OPEN_INPUT, true, ST_LIBREF_NOT_FOUND, false},
      {"unsafe name, create", member("LIB", "../up"), OPEN_OUTPUT, true, ST_FILE_OP_FAILED, false},
      {"unsafe name, input", member("LIB", "a/b"), OPEN_INPUT, true, ST_FILE_OP_FAILED, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null value takes the option away. It is set for each row because a row that removes it
    // would otherwise make the following ones fail for the wrong reason.
    zuvhost_set_option(host(), "ZUV_V604_WRITE", c.write_option ? "YES" : nullptr);
    // Cleared for each row so that the message count below belongs to this open alone, and index 0
    // is the message it issued.
    zuvhost_clear_messages(host());
    const int64_t opens = count_of(ZUV_OP_OPEN);
    MemberFile* file = reinterpret_cast<MemberFile*>(1);
    EXPECT_EQ(open(c.id, c.flags, &file), c.expected);
    EXPECT_EQ(file, nullptr);
    if (c.message) {
      ASSERT_EQ(zuvhost_message_count(host()), 1);
      ASSERT_EQ(zuvhost_message_insert_count(host(), 0), 1);
      EXPECT_EQ(insert(0, 0), "V604    ");
    } else {
      EXPECT_EQ(zuvhost_message_count(host()), 0);
    }
    // Names that would lead out of the library directory have to be refused before the host is
    // asked to open anything, which the unchanged operation count proves.
    if (c.expected == ST_FILE_OP_FAILED) {
      EXPECT_EQ(count_of(ZUV_OP_OPEN), opens);
    }
  }
  // No refused create may leave a temporary file behind, so class.zsd has to be the only file
  // after all the rows.
  EXPECT_EQ(other_files({"class.zsd"}), std::vector<std::string>());
}

TEST_F(MemberFileTest, WhichOpensAreBuffered) {
  create("CLASS", pattern(700));
  struct Case {
    const char* what;
    uint32_t flags;
    // Counts allocations from the moment the fault is set. The third one during an open for input
    // is the buffer, so this number has to follow if an allocation is added before it or removed.
    int64_t failing_allocation;  // 0: none
    int32_t buffer_size;
  } cases[] = {
      {"input", OPEN_INPUT, 0, 512},
      {"input, unbuffered", OPEN_INPUT | OPEN_UNBUFFERED, 0, 0},
      {"update", OPEN_UPDATE, 0, 0},
      {"input, no memory for the buffer", OPEN_INPUT, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failing_allocation != 0) {
      zuvhost_inject_fault(host(), ZUV_OP_ALLOCATE, c.failing_allocation, ZUV_FAULT_FAIL);
    }
    MemberFile* file = nullptr;
    // An open without memory for its buffer still succeeds and falls back to unbuffered reading,
    // which is why this assertion holds for every row.
    ASSERT_EQ(open("CLASS", c.flags, &file), ST_OK);
    EXPECT_EQ(file->buffer_size, c.buffer_size);
    // Pointer and size have to agree: a null buffer goes with size 0, and a size of 512 with a
    // real buffer.
    EXPECT_EQ(file->buffer == nullptr, c.buffer_size == 0);
    EXPECT_EQ(file->data_position, 0);
    EXPECT_EQ(read(file, 10), pattern(10));
    EXPECT_EQ(close(file), ST_OK);
    // Clearing here keeps an allocation fault from lingering into a later open.
    zuvhost_clear_faults(host());
  }
}

// ---- the temporary file of a created member -------------------------------

TEST_F(MemberFileTest, CreatedMemberAppearsOnlyAtClose) {
  create("CLASS", "first version");
  MemberFile* file = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &file), ST_OK);
  // While the member is open for output its bytes live in a second file of the same library, and
  // the earlier version stays under its own name until the close.
  const std::vector<std::string> temporary = other_files({"class.zsd"});
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_EQ(temporary[0].substr(temporary[0].size() - 4), ".zsd");
  EXPECT_NE(file->temp_name[0], '\0');
  ASSERT_EQ(write(file, "second version"), ST_OK);
  // The earlier version is read from disk before the close, so a create that wrote straight into
  // the member would be caught here.
  EXPECT_EQ(data_of("CLASS"), "first version");

  const int64_t renames = count_of(ZUV_OP_RENAME);
  const int64_t deletes = count_of(ZUV_OP_DELETE);
  ASSERT_EQ(close(file), ST_OK);
  EXPECT_EQ(count_of(ZUV_OP_RENAME) - renames, 1) << "renamed over the member in one step";
  EXPECT_EQ(count_of(ZUV_OP_DELETE) - deletes, 0);
  EXPECT_EQ(files_in(), std::vector<std::string>{"class.zsd"});
  EXPECT_EQ(data_of("CLASS"), "second version");
}

TEST_F(MemberFileTest, DispositionOneLeavesTheEarlierVersion) {
  create("CLASS", "first version");
  MemberFile* file = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &file), ST_OK);
  ASSERT_EQ(write(file, "abandoned"), ST_OK);
  EXPECT_EQ(close(file, CLOSE_DELETE), ST_OK);
  EXPECT_EQ(files_in(), std::vector<std::string>{"class.zsd"});
  EXPECT_EQ(data_of("CLASS"), "first version");

  // On a member open for input or update, disposition 1 deletes the member.
  for (uint32_t flags : {OPEN_INPUT, OPEN_UPDATE}) {
    // The member is made anew in each pass because the close with CLOSE_DELETE in the pass before
    // has removed it.
    create("CLASS", "x");
    ASSERT_EQ(open("CLASS", flags, &file), ST_OK);
    EXPECT_EQ(close(file, CLOSE_DELETE), ST_OK);
    EXPECT_EQ(files_in(), std::vector<std::string>());
  }
}

TEST_F(MemberFileTest, ReaderBesideWriterKeepsReadingTheOldFile) {
  create("CLASS", "old bytes");
  MemberFile* reader = nullptr;
  MemberFile* writer = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_INPUT, &reader), ST_OK);
  // The create is allowed next to the reader because it opens its own temporary file and the
  // reader is not exclusive.
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &writer), ST_OK);
  ASSERT_EQ(write(writer, "new bytes!"), ST_OK);
  ASSERT_EQ(close(writer), ST_OK);
  // The reader's handle stays with the file it opened. Renaming the new file over the name changes
  // what later opens find, not what this reader gets.
  EXPECT_EQ(read(reader, 9), "old bytes");
  EXPECT_EQ(close(reader), ST_OK);
  EXPECT_EQ(data_of("CLASS"), "new bytes!");
}

TEST_F(MemberFileTest, WindowsSemantics) {
  zuvhost_set_windows_semantics(host(), 1);
  create("CLASS", "old bytes");  // no member yet: the first rename succeeds
  create("CLASS", "replaced");   // delete, then rename
  EXPECT_EQ(data_of("CLASS"), "replaced");

  MemberFile* reader = nullptr;
  MemberFile* writer = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_INPUT, &reader), ST_OK);
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &writer), ST_OK);
  ASSERT_EQ(write(writer, "new bytes!"), ST_OK);
  // The name has to be taken before the close, while the temporary file is the only other file in
  // the library. The close fails, and the file is needed afterwards for the checks.
  const std::string temporary = file_path(other_files({"class.zsd"}).at(0));
  zuvhost_clear_messages(host());
  // The order of the two closes matters: with the reader still holding the member, it cannot be
  // replaced under these semantics. Without a reader, as in the second create above, the same
  // replacement works.
  EXPECT_EQ(close(writer), ST_RENAME_FAILED);
  EXPECT_EQ(close(reader), ST_OK);

  EXPECT_EQ(data_of("CLASS"), "replaced");
  // After a failed rename the temporary file is kept, not deleted, since it is the only copy of
  // the new data. It holds the 122 header bytes and the 10 written ones.
  const std::vector<uint8_t> kept = read_bytes(temporary);
  ASSERT_EQ(kept.size(), static_cast<size_t>(kHeader) + 10);
  EXPECT_EQ(std::string(kept.begin() + kHeader, kept.end()), "new bytes!");
  ASSERT_EQ(zuvhost_message_count(host()), 1);
  ASSERT_EQ(zuvhost_message_insert_count(host(), 0), 3);
  EXPECT_EQ(insert(0, 0), std::string(kept.begin() + 40, kept.begin() + 104));
  // Both path inserts include their terminating NUL in the length, so it is added to the expected
  // strings.
  EXPECT_EQ(insert(0, 1), member_path("CLASS") + std::string(1, '\0'));
  EXPECT_EQ(insert(0, 2), temporary + std::string(1, '\0'));
}

TEST_F(MemberFileTest, BlankNameIsCreatedDirectlyUnderAGeneratedName) {
  // The deleting pass comes first, because each pass expects its own file to be the only one in
  // the library and the pass with disposition 0 leaves its file there.
  for (int32_t disposition : {CLOSE_DELETE, 0}) {
    SCOPED_TRACE(disposition);
    MemberRequest r = request(member("LIB", " "), OPEN_OUTPUT);
    // The length has to be set to the whole field by hand, so that the engine sees a name made up
    // entirely of blanks.
    r.member_id.name_length = MEMBER_NAME_FIELD;
    MemberFile* file = nullptr;
    ASSERT_EQ(open(&r, &file), ST_OK);
    // The open writes the generated name and its length back into the request, which is the
    // caller's way of learning what the member is called.
    const std::string name(r.member_id.name, static_cast<size_t>(r.member_id.name_length));
    ASSERT_FALSE(name.empty());
    EXPECT_NE(name[0], ' ');
    // With a newly generated name there is no earlier version to protect, so the member is written
    // in place and an empty temp_name records that.
    EXPECT_EQ(file->temp_name[0], '\0');
    EXPECT_EQ(files_in(), std::vector<std::string>{lower(name) + ".zsd"}) << "no temporary file";
    EXPECT_EQ(field(file->header.member_name, 8), field(r.member_id.name, 8));
    ASSERT_EQ(write(file, "data"), ST_OK);
    EXPECT_EQ(close(file, disposition), ST_OK);
    if (disposition == CLOSE_DELETE) {
      EXPECT_EQ(files_in(), std::vector<std::string>());
    } else {
      EXPECT_EQ(data_of(name.c_str()), "data");
    }
  }
}

TEST_F(MemberFileTest, LostLastBytesLeaveTheMemberAsItWas) {
  for (ZuvFault fault : {ZUV_FAULT_FAIL, ZUV_FAULT_SHORT}) {
    for (bool through_flush : {false, true}) {
      SCOPED_TRACE(testing::Message() << "fault " << fault << ", flush first " << through_flush);
      create("CLASS", "old bytes");
      MemberFile* file = nullptr;
      ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &file), ST_OK);
      ASSERT_EQ(write(file, "waiting bytes"), ST_OK);
      // The 13 bytes wait in the buffer, so no host write has happened for them yet. The first
      // write after this point is the one that carries them, made by the flush or by the close.
      zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, fault);
      if (through_flush) {
        EXPECT_EQ(flush(file), ST_IO_ERROR);
      }
      // When the flush comes first it uses up the single fault, yet the close has to fail as well.
      // The file must remember lost bytes, or the close would put an incomplete member in place.
      EXPECT_EQ(close(file), ST_IO_ERROR);
      EXPECT_TRUE(zuvhost_fault_fired(host(), ZUV_OP_WRITE));
      zuvhost_clear_faults(host());
      EXPECT_EQ(files_in(), std::vector<std::string>{"class.zsd"}) << "temporary file deleted";
      EXPECT_EQ(data_of("CLASS"), "old bytes");
    }
  }
}

TEST_F(MemberFileTest, FailedHeaderRewriteStillClosesTheHostFile) {
  create("CLASS", "data");
  const std::vector<uint8_t> before = bytes_of("CLASS");
  zuvhost_fix_clock(host(), kNow + 100);
  MemberFile* file = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_UPDATE, &file), ST_OK);
  // No data was written, so the first host write after this is the header rewrite made by the
  // close of an update.
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(close(file), ST_IO_ERROR);
  EXPECT_EQ(zuvhost_open_files(host()), 0);
  EXPECT_EQ(bytes_of("CLASS"), before);

  // A seek that does not reach offset 0 writes no header at all.
  ASSERT_EQ(open("CLASS", OPEN_UPDATE, &file), ST_OK);
  zuvhost_inject_fault(host(), ZUV_OP_SEEK, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(close(file), ST_IO_ERROR);
  EXPECT_EQ(bytes_of("CLASS"), before);
}

// ---- conflicts --------------------------------------------------------------

TEST_F(MemberFileTest, ConflictingOpens) {
  create("CLASS", "");
  const struct {
    const char* what;
    uint32_t first;
    uint32_t second;
    StatusCode expected;
  } cases[] = {
      {"two updates", OPEN_UPDATE, OPEN_UPDATE, ST_MEMBER_IN_USE},
      {"rename's update flags next to an update", OPEN_UPDATE, 0x12000008u, ST_MEMBER_IN_USE},
      {"input next to update", OPEN_UPDATE, OPEN_INPUT, ST_OK},
      {"update next to input", OPEN_INPUT, OPEN_UPDATE, ST_OK},
      {"two inputs", OPEN_INPUT, OPEN_INPUT, ST_OK},
      {"any open next to an exclusive one", OPEN_INPUT | OPEN_EXCLUSIVE, OPEN_INPUT,
       ST_MEMBER_IN_USE},
      {"an exclusive open next to any", OPEN_INPUT, OPEN_INPUT | OPEN_EXCLUSIVE, ST_MEMBER_IN_USE},
      {"create next to an exclusive input", OPEN_INPUT | OPEN_EXCLUSIVE, OPEN_OUTPUT,
       ST_MEMBER_IN_USE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemberFile* first = nullptr;
    MemberFile* second = nullptr;
    ASSERT_EQ(open("CLASS", c.first, &first), ST_OK);
    EXPECT_EQ(open("CLASS", c.second, &second), c.expected);
    // The newest open file heads the instance's list. A refused open must leave the list as it
    // was, with the first file still at its head.
    EXPECT_EQ(instance()->open_files, second != nullptr ? second : first);
    if (second != nullptr) {
      EXPECT_EQ(close(second, 0x20), ST_OK);
    }
    EXPECT_EQ(close(first), ST_OK);
    EXPECT_EQ(instance()->open_files, nullptr);
  }
}

TEST_F(MemberFileTest, PathsAreComparedExactly) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows host resolves \"..\" when it assigns a library";
#endif
  create("CLASS", "");
  // The directory has to exist, because a path through sub and back up with .. resolves only when
  // sub is really there.
  std::filesystem::create_directory(file_path("sub"));
  ASSERT_EQ(assign("SPELLED", library_dir() + "/sub/.."), ST_OK);
  MemberFile* first = nullptr;
  MemberFile* second = nullptr;
  // Exclusive readers: the host itself would refuse a second writer of the
  // file, whatever its path.
  ASSERT_EQ(open("CLASS", OPEN_INPUT | OPEN_EXCLUSIVE, &first), ST_OK);
  // Two exclusive opens of one file are refused when their paths match, as the conflict table
  // shows. Here both lead to the same file but are spelled differently, so the second is let
  // through.
  EXPECT_EQ(open(member("SPELLED", "CLASS"), OPEN_INPUT | OPEN_EXCLUSIVE, &second), ST_OK);
  if (second != nullptr) {
    EXPECT_EQ(close(second), ST_OK);
  }
  EXPECT_EQ(close(first), ST_OK);
}

// ---- reopen -----------------------------------------------------------------

TEST_F(MemberFileTest, ReopenInputForUpdateRefreshesModified) {
  create("CLASS", "abc");
  MemberFile* file = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_INPUT, &file), ST_OK);
  EXPECT_EQ(read(file, 2), "ab");
  // The clock moves before the reopen because the new modified time is taken there and kept in
  // memory. Only the later close carries it to the file.
  zuvhost_fix_clock(host(), kNow + 200);
  ASSERT_EQ(reopen(file, OPEN_UPDATE), ST_OK);
  EXPECT_EQ(file->open_flags, OPEN_UPDATE);
  EXPECT_EQ(file->data_position, 0);
  EXPECT_EQ(+file->header.modified, kNow + 200);
  EXPECT_EQ(file->buffer_size, 512) << "the buffer stays";
  // Two bytes were read before the reopen. Getting abc and not just c shows that the position went
  // back to data offset 0 and that the buffer holds nothing stale.
  EXPECT_EQ(read(file, 3), "abc");
  EXPECT_EQ(+header_of(member_path("CLASS")).modified, kNow) << "written only at close";
  ASSERT_EQ(close(file), ST_OK);
  EXPECT_EQ(+header_of(member_path("CLASS")).modified, kNow + 200);
}

TEST_F(MemberFileTest, ReopenRowsThatChangeNothing) {
  create("CLASS", "abc");
  const int64_t opens = count_of(ZUV_OP_OPEN);
  MemberFile* file = nullptr;

  // Update to update only flushes.
  ASSERT_EQ(open("CLASS", OPEN_UPDATE, &file), ST_OK);
  EXPECT_EQ(reopen(file, OPEN_UPDATE), ST_OK);
  // The one open counted is the first open itself, so the reopen did not go back to the host for a
  // new handle.
  EXPECT_EQ(count_of(ZUV_OP_OPEN) - opens, 1);
  ASSERT_EQ(close(file), ST_OK);

  // A member created under a generated name stays in output mode.
  MemberRequest r = request(member("LIB", " "), OPEN_OUTPUT);
  r.member_id.name_length = MEMBER_NAME_FIELD;
  ASSERT_EQ(open(&r, &file), ST_OK);
  const int32_t handle = file->handle;
  EXPECT_EQ(reopen(file, OPEN_UPDATE), ST_OK);
  EXPECT_EQ(file->open_flags, OPEN_OUTPUT);
  EXPECT_EQ(file->handle, handle);
  ASSERT_EQ(close(file, CLOSE_DELETE), ST_OK);

  // Update next to another update of the same file is refused.
  MemberFile* updater = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_UPDATE, &updater), ST_OK);
  ASSERT_EQ(open("CLASS", OPEN_INPUT, &file), ST_OK);
  // The conflict has to be found before the handle is given up, since the file stays usable for
  // input and is read from again below.
  EXPECT_EQ(reopen(file, OPEN_UPDATE), ST_MEMBER_IN_USE);
  EXPECT_EQ(file->open_flags, OPEN_INPUT);
  EXPECT_EQ(read(file, 3), "abc");
  ASSERT_EQ(close(file), ST_OK);
  ASSERT_EQ(close(updater), ST_OK);
}

TEST_F(MemberFileTest, ReopenPutsACreatedMemberInPlace) {
  create("CLASS", "old");
  MemberFile* file = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &file), ST_OK);
  ASSERT_EQ(write(file, "hello"), ST_OK);
  ASSERT_EQ(reopen(file, OPEN_INPUT), ST_OK);
  // The rename is checked before the close, because it is the reopen that has to write out the
  // waiting bytes and put the member in place so that it can be read back.
  EXPECT_EQ(files_in(), std::vector<std::string>{"class.zsd"});
  EXPECT_EQ(file->open_flags, OPEN_INPUT);
  EXPECT_EQ(read(file, 5), "hello");
  ASSERT_EQ(close(file), ST_OK);
  EXPECT_EQ(data_of("CLASS"), "hello");
}

TEST_F(MemberFileTest, CloseAfterReopenForOutputOnlyReleases) {
  create("CLASS", "old");
  MemberFile* file = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &file), ST_OK);
  ASSERT_EQ(write(file, "new"), ST_OK);
  // This reopen finishes the created member as a close would, then returns a status other than
  // ST_OK on purpose. The file object remains with handle -1 and still has to be closed by the
  // caller.
  EXPECT_EQ(reopen(file, OPEN_OUTPUT), ST_REOPEN_FOR_OUTPUT);
  EXPECT_EQ(file->handle, -1);
  EXPECT_EQ(file->open_flags, OPEN_OUTPUT);
  EXPECT_EQ(data_of("CLASS"), "new") << "put in place by the reopen";
  EXPECT_EQ(reopen(file, OPEN_INPUT), ST_REOPEN_FOR_OUTPUT) << "nothing is open to change";
  const int64_t deletes = count_of(ZUV_OP_DELETE);
  const int64_t renames = count_of(ZUV_OP_RENAME);
  EXPECT_EQ(close(file), ST_OK);
  // The member is already in place, so this close must not rename or delete again. It only
  // releases the file object.
  EXPECT_EQ(count_of(ZUV_OP_DELETE), deletes);
  EXPECT_EQ(count_of(ZUV_OP_RENAME), renames);
  EXPECT_EQ(data_of("CLASS"), "new");

  ASSERT_EQ(open("CLASS", OPEN_INPUT, &file), ST_OK);
  EXPECT_EQ(reopen(file, OPEN_OUTPUT), ST_REOPEN_FOR_OUTPUT);
  // CLOSE_DELETE would remove a member open for input, but after the reopen there is no open host
  // file behind the object, and the member survives.
  EXPECT_EQ(close(file, CLOSE_DELETE), ST_OK);
  EXPECT_EQ(data_of("CLASS"), "new");
}

TEST_F(MemberFileTest, ReopenWithoutTheWriteOption) {
  create("CLASS", "abc");
  zuvhost_set_option(host(), "ZUV_V604_WRITE", nullptr);
  zuvhost_clear_messages(host());
  MemberFile* file = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_INPUT, &file), ST_OK);
  EXPECT_EQ(read(file, 2), "ab");
  // The direct open for update reports ST_UPDATE_NOT_ENABLED with a message. The reopen gives
  // ST_FILE_OP_FAILED and no message, and it falls back to the old mode.
  EXPECT_EQ(reopen(file, OPEN_UPDATE), ST_FILE_OP_FAILED);
  EXPECT_EQ(file->open_flags, OPEN_INPUT);
  EXPECT_EQ(read(file, 3), "abc") << "open again in its old mode at data offset 0";
  ASSERT_EQ(close(file), ST_OK);
  EXPECT_EQ(zuvhost_message_count(host()), 0);

  // A created member cannot fall back to output once it is in place.
  zuvhost_set_option(host(), "ZUV_V604_WRITE", "YES");
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &file), ST_OK);
  ASSERT_EQ(write(file, "xyz"), ST_OK);
  // The option is withdrawn only after the create has been allowed, so the refusal comes in the
  // middle of the reopen, once the member has been renamed into place.
  zuvhost_set_option(host(), "ZUV_V604_WRITE", nullptr);
  // ST_REOPEN_FAILED means that the file object has been released. It must not be closed or used
  // again, which is why no close follows.
  EXPECT_EQ(reopen(file, OPEN_UPDATE), ST_REOPEN_FAILED);
  EXPECT_EQ(instance()->open_files, nullptr) << "released";
  EXPECT_EQ(data_of("CLASS"), "xyz");
}

TEST_F(MemberFileTest, ReopenWhenTheHostRefusesTheNewOpen) {
  create("CLASS", "abc");
  MemberFile* file = nullptr;
  ASSERT_EQ(open("CLASS", OPEN_INPUT, &file), ST_OK);
  // Only the first open fails, so the new mode is refused but opening again in the old mode works.
  zuvhost_inject_fault(host(), ZUV_OP_OPEN, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(reopen(file, OPEN_UPDATE), ST_FILE_OP_FAILED);
  EXPECT_EQ(file->open_flags, OPEN_INPUT);
  // From here on all opens fail, the one that would restore the old mode included. Nothing is left
  // to fall back to and the object is released.
  zuvhost_inject_persistent_fault(host(), ZUV_OP_OPEN, 1);
  EXPECT_EQ(reopen(file, OPEN_UPDATE), ST_REOPEN_FAILED);
  EXPECT_EQ(instance()->open_files, nullptr);
  zuvhost_clear_faults(host());

  // A failed header rewrite keeps the file open in its old mode.
  ASSERT_EQ(open("CLASS", OPEN_UPDATE, &file), ST_OK);
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(reopen(file, OPEN_INPUT), ST_IO_ERROR);
  EXPECT_EQ(file->open_flags, OPEN_UPDATE);
  EXPECT_NE(file->handle, -1);
  // The single fault is used up, and the header can simply be written again, so this close
  // succeeds. Lost data bytes are different: they make the last close of this test fail.
  EXPECT_EQ(close(file), ST_OK);

  // So do waiting bytes that cannot be written.
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &file), ST_OK);
  ASSERT_EQ(write(file, "new"), ST_OK);
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(reopen(file, OPEN_INPUT), ST_IO_ERROR);
  EXPECT_EQ(file->open_flags, OPEN_OUTPUT);
  EXPECT_EQ(close(file), ST_IO_ERROR) << "the lost bytes keep the member from being replaced";
  EXPECT_EQ(data_of("CLASS"), "abc");
}

// ---- no write without a writable mode ---------------------------------------

// Flags whose mode is not exactly input, output or update are refused before
// anything changes: flags 9 once reopened the file for reading but recorded
// it as update, and later writes went through the reading handle.
TEST_F(MemberFileTest, ReopenRefusesFlagsThatNameNoSingleMode) {
  create("CLASS", "abc");
  WritableReadHandles counted(host());
  const uint32_t refused[] = {0,
                              OPEN_UNBUFFERED,
                              0x10,
                              OPEN_INPUT | OPEN_OUTPUT,
                              OPEN_INPUT | OPEN_UPDATE,
                              OPEN_OUTPUT | OPEN_UPDATE,
                              OPEN_MODE_MASK};
  for (uint32_t flags : refused) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
    MemberFile* file = nullptr;
    ASSERT_EQ(open("CLASS", OPEN_INPUT, &file), ST_OK);
    EXPECT_EQ(read(file, 1), "a");
    const int32_t handle = file->handle;
    const int64_t opens = count_of(ZUV_OP_OPEN);
    const int64_t closes = count_of(ZUV_OP_CLOSE);
    EXPECT_EQ(reopen(file, flags), ST_BAD_OPEN_MODE);
    // Equal open and close counts show that the flags are examined before the host file is
    // touched, not refused after a round trip that restores it.
    EXPECT_EQ(count_of(ZUV_OP_OPEN), opens);
    EXPECT_EQ(count_of(ZUV_OP_CLOSE), closes);
    EXPECT_EQ(file->open_flags, OPEN_INPUT);
    EXPECT_EQ(file->handle, handle);
    // Only one byte was read before, so bc means that the refused reopen did not reset the
    // position. A successful one would start again at offset 0.
    EXPECT_EQ(read(file, 2), "bc") << "the read goes on where it stood";
    // Still open for input: a change to update is a real one.
    EXPECT_EQ(reopen(file, OPEN_UPDATE), ST_OK);
    EXPECT_EQ(write(file, "X"), ST_OK);
    ASSERT_EQ(close(file), ST_OK);
    // The reopen for update starts at data offset 0 and does not cut the file, so one byte
    // replaces the a and bc stays.
    EXPECT_EQ(data_of("CLASS"), "Xbc");
    create("CLASS", "abc");
  }
  EXPECT_EQ(counted.writes_through_read_handles(), 0);
}

// A member that is not open for writing takes no bytes, not even into its
// buffer, whatever the count; on a host whose reading handles could write,
// they would otherwise change the member.
TEST_F(MemberFileTest, MemberNotOpenForWritingTakesNoBytes) {
  struct Case {
    const char* what;
    uint32_t open_flags;
    uint32_t reopen_flags;  // 0: none
    StatusCode reopened;
  } cases[] = {
      {"opened for input", OPEN_INPUT, 0, ST_OK},
      {"opened unbuffered for input", OPEN_INPUT | OPEN_UNBUFFERED, 0, ST_OK},
      {"reopened for input after update", OPEN_UPDATE, OPEN_INPUT, ST_OK},
      {"closed by a reopen for output", OPEN_INPUT, OPEN_OUTPUT, ST_REOPEN_FOR_OUTPUT},
  };
  const std::string original = pattern(1000);
  create("CLASS", original);
  const std::vector<uint8_t> before = bytes_of("CLASS");
  WritableReadHandles counted(host());
  for (const Case& c : cases) {
    // The counts fall on both sides of the 512-byte buffer, so an amount that would only be
    // buffered and one that would go straight to the host are both refused. Zero is included,
    // since on a writable file it cuts the member.
    for (int32_t wanted : {0, 1, 100, 511, 512, 32767, 70000}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << wanted << " bytes");
      MemberFile* file = nullptr;
      ASSERT_EQ(open("CLASS", c.open_flags, &file), ST_OK);
      if (c.reopen_flags != 0) {
        ASSERT_EQ(reopen(file, c.reopen_flags), c.reopened);
      }
      const int64_t writes = count_of(ZUV_OP_WRITE);
      const int64_t position = file->data_position;
      const std::string bytes = pattern(static_cast<size_t>(wanted));
      int32_t count = wanted;
      EXPECT_EQ(call<SLOT_MEMBER_FILE_WRITE>(file, bytes.data(), &count), ST_IO_ERROR);
      // The caller must be told that nothing was taken, so the count comes back as 0 even when
      // bytes were offered.
      EXPECT_EQ(count, 0);
      EXPECT_EQ(file->data_position, position);
      EXPECT_EQ(file->buffer_dirty, 0);
      EXPECT_EQ(count_of(ZUV_OP_WRITE), writes);
      // A flush after a refused write succeeds because nothing is waiting. The refusal is not
      // remembered as lost data, so the close succeeds too.
      EXPECT_EQ(flush(file), ST_OK);
      EXPECT_EQ(close(file), ST_OK);
      // In the row reopened after update the header is written again, but the clock still stands
      // at kNow and the libref is the same, so even those bytes do not change.
      EXPECT_EQ(bytes_of("CLASS"), before);
    }
  }
  EXPECT_EQ(counted.writes_through_read_handles(), 0);
}

// A zero-length write asks the host to cut the file where it stands; a host
// that fails it is heard.
TEST_F(MemberFileTest, ZeroLengthWriteReportsTheHostsFailure) {
  for (uint32_t flags : {OPEN_OUTPUT, OPEN_UPDATE}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    create("CLASS", "abcdef");
    MemberFile* file = nullptr;
    ASSERT_EQ(open("CLASS", flags, &file), ST_OK);
    ASSERT_EQ(write(file, "xyz"), ST_OK);
    // The flush sends xyz to the host first, so the fault set next can hit only the zero-length
    // write.
    ASSERT_EQ(flush(file), ST_OK);
    zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL);
    EXPECT_EQ(write(file, ""), ST_IO_ERROR);
    EXPECT_TRUE(zuvhost_fault_fired(host(), ZUV_OP_WRITE));
    EXPECT_EQ(write(file, ""), ST_OK) << "cut at data offset 3";
    // A failed cut is reported once and not held against the file, since no data was lost. The
    // repeated call did the cut, and the close succeeds.
    ASSERT_EQ(close(file), ST_OK);
    // For the update the cut is what makes the difference: abcdef overwritten by xyz would
    // otherwise read xyzdef.
    EXPECT_EQ(data_of("CLASS"), "xyz");
  }
}

// The host may write or sync the last bytes of a file only when it is
// closed.  A close that fails there is a failed write: a created member is
// not put in place (its temporary file goes), a member changed in place
// reports it; a file only read is not concerned.
TEST_F(MemberFileTest, FailedCloseOfAWrittenMemberIsAFailedWrite) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool persistent;
    StatusCode closed;
    // An update writes into the member itself, so its new bytes are there although the close
    // reports failure. A create still has the earlier version to fall back on.
    const char* data_after;
  } cases[] = {
      {"created, close fails once", OPEN_OUTPUT, false, ST_IO_ERROR, "old"},
      {"created, closes fail from then on", OPEN_OUTPUT, true, ST_IO_ERROR, "old"},
      {"updated, close fails once", OPEN_UPDATE, false, ST_IO_ERROR, "new"},
      {"updated, closes fail from then on", OPEN_UPDATE, true, ST_IO_ERROR, "new"},
      {"read, close fails once", OPEN_INPUT, false, ST_OK, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    create("CLASS", "old");
    MemberFile* file = nullptr;
    ASSERT_EQ(open("CLASS", c.flags, &file), ST_OK);
    if (c.flags != OPEN_INPUT) {
      ASSERT_EQ(write(file, "new"), ST_OK);
    }
    if (c.persistent) {
      zuvhost_inject_persistent_fault(host(), ZUV_OP_CLOSE, 1);
    } else {
      zuvhost_inject_fault(host(), ZUV_OP_CLOSE, 1, ZUV_FAULT_FAIL);
    }
    EXPECT_EQ(close(file), c.closed);
    EXPECT_TRUE(zuvhost_fault_fired(host(), ZUV_OP_CLOSE));
    zuvhost_clear_faults(host());
    // Holds for the persistent rows too: the temporary file has to be deleted even when every
    // further close is reported as failed.
    EXPECT_EQ(files_in(), std::vector<std::string>{"class.zsd"});
    EXPECT_EQ(data_of("CLASS"), c.data_after);
  }

  // A member created under a generated name is taken away again.
  MemberRequest r = request(member("LIB", " "), OPEN_OUTPUT);
  r.member_id.name_length = MEMBER_NAME_FIELD;
  MemberFile* file = nullptr;
  ASSERT_EQ(open(&r, &file), ST_OK);
  ASSERT_EQ(write(file, "new"), ST_OK);
  zuvhost_inject_fault(host(), ZUV_OP_CLOSE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(close(file), ST_IO_ERROR);
  EXPECT_EQ(files_in(), std::vector<std::string>{"class.zsd"});

  // A reopen puts a created member in place only after a close that worked.
  ASSERT_EQ(open("CLASS", OPEN_OUTPUT, &file), ST_OK);
  ASSERT_EQ(write(file, "new"), ST_OK);
  zuvhost_inject_fault(host(), ZUV_OP_CLOSE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(reopen(file, OPEN_INPUT), ST_REOPEN_FAILED);
  EXPECT_EQ(instance()->open_files, nullptr) << "released";
  EXPECT_EQ(files_in(), std::vector<std::string>{"class.zsd"});
  EXPECT_EQ(data_of("CLASS"), "old");
}

// ---- failure paths under injected faults -----------------------------------

// Replaces a member holding "old" by 1000 new bytes with the nth call of an
// operation failing: the member is replaced whole when everything reports
// success, and left as it was otherwise; nothing leaks.
TEST_F(MemberFileTest, CreateUnderFaultsReplacesWholeOrNotAtAll) {
  const std::string replacement = pattern(1000);
  const struct {
    ZuvOperation op;
    ZuvFault fault;
  } plans[] = {
      {ZUV_OP_ALLOCATE, ZUV_FAULT_FAIL},   {ZUV_OP_OPEN, ZUV_FAULT_FAIL},
      {ZUV_OP_WRITE, ZUV_FAULT_FAIL},      {ZUV_OP_WRITE, ZUV_FAULT_SHORT},
      {ZUV_OP_RENAME, ZUV_FAULT_FAIL},     {ZUV_OP_NAME_GENERATE, ZUV_FAULT_FAIL},
      {ZUV_OP_PATH_BUILD, ZUV_FAULT_FAIL}, {ZUV_OP_DELETE, ZUV_FAULT_FAIL},
  };
  const int64_t baseline_blocks = zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR);
  for (const auto& plan : plans) {
    // The loop has no fixed end. It moves the fault one call further each time and stops after the
    // first pass in which the fault did not fire, so it reaches every call of the operation
    // without knowing how many there are.
    for (int64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message()
                   << "operation " << plan.op << " fault " << plan.fault << " call " << nth);
      create("CLASS", "old");
      // A failed path build may leave the temporary file behind, which the check further down
      // allows for. It is removed here so that it cannot disturb the next pass.
      for (const std::string& stray : other_files({"class.zsd"})) {
        std::filesystem::remove(file_path(stray));
      }
      // Set only after the old member has been created, so that the count starts with the
      // replacement and the setup itself cannot fail.
      zuvhost_inject_fault(host(), plan.op, nth, plan.fault);
      MemberFile* file = nullptr;
      StatusCode status = open("CLASS", OPEN_OUTPUT, &file);
      if (status == ST_OK) {
        // The first part is larger than the 512-byte buffer and the second starts in the middle of
        // one, so the faults can hit writes made before the close as well as during it.
        status = write(file, replacement.substr(0, 600));
        if (status == ST_OK) status = write(file, replacement.substr(600));
        // After a failed write the caller abandons the member with CLOSE_DELETE. The first failure
        // stays the result, and the status of the close counts only when the writes worked.
        const StatusCode closed = close(file, status == ST_OK ? 0 : CLOSE_DELETE);
        if (status == ST_OK) status = closed;
      }
      const bool fired = zuvhost_fault_fired(host(), plan.op);
      zuvhost_clear_faults(host());
      EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR), baseline_blocks);
      EXPECT_EQ(zuvhost_open_files(host()), 0);
      // A fault that fired does not have to cause a failure, as with a buffer that could not be
      // allocated. Success then obliges the member to hold all 1000 new bytes.
      if (status == ST_OK) {
        EXPECT_EQ(data_of("CLASS"), replacement);
      } else {
        EXPECT_TRUE(is_failure(status)) << std::hex << status;
        EXPECT_EQ(data_of("CLASS"), "old");
      }
      if (plan.op != ZUV_OP_PATH_BUILD) {
        EXPECT_EQ(other_files({"class.zsd"}), std::vector<std::string>()) << "no stray file";
      }
      if (!fired) break;
    }
  }
}

// Opens for input, reads, reopens for update, writes and closes with the nth
// call of an operation failing; every failure is reported and nothing leaks.
TEST_F(MemberFileTest, OpenReopenCloseUnderFaultsLeakNothing) {
  const ZuvOperation ops[] = {ZUV_OP_ALLOCATE, ZUV_OP_OPEN, ZUV_OP_READ,
                              ZUV_OP_WRITE,    ZUV_OP_SEEK, ZUV_OP_PATH_BUILD};
  create("CLASS", pattern(100));
  const int64_t baseline_blocks = zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR);
  for (ZuvOperation op : ops) {
    for (int64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "operation " << op << " call " << nth);
      zuvhost_inject_fault(host(), op, nth, ZUV_FAULT_FAIL);
      MemberFile* file = nullptr;
      StatusCode status = open("CLASS", OPEN_INPUT, &file);
      bool open_now = status == ST_OK;
      if (open_now) {
        read(file, 10);
        status = reopen(file, OPEN_UPDATE);
        // ST_REOPEN_FAILED is the status after which the file is already released, and closing it
        // would use freed memory. After any other failure it is still open and has to be closed,
        // or it would count as a leak below.
        open_now = !same_status(status, ST_REOPEN_FAILED);
      }
      if (open_now) {
        const StatusCode closed = close(file);
        // A failed reopen keeps its status even if the close then succeeds, so the check below
        // sees the first failure.
        if (status == ST_OK) status = closed;
      }
      const bool fired = zuvhost_fault_fired(host(), op);
      zuvhost_clear_faults(host());
      EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR), baseline_blocks);
      EXPECT_EQ(zuvhost_open_files(host()), 0);
      EXPECT_EQ(instance()->open_files, nullptr);
      // A buffer that could not be allocated and a failed read are the only
      // faults that an open, reopen and close need not report.
      if (fired && op != ZUV_OP_ALLOCATE && op != ZUV_OP_READ) {
        EXPECT_TRUE(is_failure(status)) << std::hex << status;
      }
      if (!fired) break;
    }
  }
}

}  // namespace
