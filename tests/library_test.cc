// Library references and member paths: assign, check and clear through the
// engine vector, the member-type table, path building with generated names,
// refused names and lengths, and the existence test.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "library/libref.h"
#include "library/member_path.h"

namespace {

// Calls the engine's libref slots with chosen arguments, then looks up the engine's own node for
// the libref, so that each status can be compared with the state it left. The helpers build a
// fresh record from the libref text for each call and keep no engine pointers between calls.
// Assigns made through assign_raw() that are not failures go into cleanup_, which TearDown clears
// before the base fixture finishes. The tests of member types and paths call the zuv functions
// directly and need the vector only to assign a library first.
class LibraryTest : public EngineFixture {
 protected:
  // Path, length and flags start as the caller's arguments and are handed to the engine as in-out
  // values, so a test can tell an output left alone from one written.
  struct AssignResult {
    StatusCode status;
    const char* path;
    int32_t length;
    uint32_t flags;
  };

  AssignResult assign_raw(const char* libref, const char* text, int32_t length,
                          uint32_t flags = 0) {
    LibraryRecord record = library(libref);
    AssignResult result{0, text, length, flags};
    result.status = call<SLOT_LIBREF_ASSIGN>(nullptr, &record, nullptr, &result.path,
                                             &result.length, nullptr, &result.flags);
    // A warning counts as assigned: ST_LIBRARY_DIR_ABSENT still leaves a node that has to be
    // cleared.
    if (!is_failure(result.status)) remember(libref);
    return result;
  }
  // Assigns made outside assign() are cleared at TearDown as well.
  void remember(const char* libref) {
    LibraryRecord record = library(libref);
    cleanup_.push_back(record);
  }
  void TearDown() override {
    // The status is ignored because a test may have cleared the libref itself, or assigned it
    // twice and so be listed twice.
    for (LibraryRecord& record : cleanup_) call<SLOT_LIBREF_CLEAR>(nullptr, &record);
    EngineFixture::TearDown();
  }

  StatusCode check(const char* libref) {
    LibraryRecord record = library(libref);
    return call<SLOT_LIBREF_CHECK>(nullptr, &record);
  }
  StatusCode clear(const char* libref) {
    LibraryRecord record = library(libref);
    return call<SLOT_LIBREF_CLEAR>(nullptr, &record);
  }
  StatusCode exists(MemberIdentification id) { return call<SLOT_MEMBER_EXISTS>(nullptr, &id); }
  static const zuv::LibrefNode* node(const char* libref) {
    return zuv::libref_find(padded(libref, 8).c_str());
  }
  static std::string node_path(const char* libref) {
    const zuv::LibrefNode* found = node(libref);
    return found == nullptr ? "<none>" : std::string(found->path, found->path_length);
  }

  std::vector<LibraryRecord> cleanup_;
};

TEST_F(LibraryTest, AssignHandsBackTheEnginesResolvedCopy) {
  const AssignResult result =
      assign_raw("LIB", library_dir().c_str(), static_cast<int32_t>(library_dir().size()), 0x4001);
  ASSERT_EQ(result.status, ST_OK);
  // 0x4001 | 0x20 = 0x4021: the engine adds its bit to the flags and must not replace them.
  EXPECT_EQ(result.flags, 0x4001u | LIBREF_VISITED) << "0x20 set, the host's bits kept";
  EXPECT_NE(result.path, library_dir().c_str()) << "the engine's own copy";
  EXPECT_EQ(std::string(result.path, result.length), node_path("LIB"));
  // Compared as directories on disk, since resolving may spell the same path differently.
  EXPECT_TRUE(std::filesystem::equivalent(std::string(result.path, result.length), library_dir()));
  EXPECT_EQ(check("LIB"), ST_OK);
}

TEST_F(LibraryTest, AssignAgainReusesTheNodeInPlace) {
  const std::string second = make_temporary_directory();
  ASSERT_EQ(assign("A"), ST_OK);
  ASSERT_EQ(assign("B"), ST_OK);
  const zuv::LibrefNode* a = node("A");
  // After the two assigns the list runs B, A, end. Removing and re-inserting A on the third assign
  // would turn it into A, B.
  ASSERT_EQ(node("B")->next, a) << "newest first";
  ASSERT_EQ(assign("A", second), ST_OK);
  EXPECT_EQ(node("A"), a);
  EXPECT_EQ(node("B")->next, a) << "still in its old place";
  EXPECT_EQ(a->next, nullptr) << "one node per libref";
  EXPECT_TRUE(std::filesystem::equivalent(node_path("A"), second));
}

TEST_F(LibraryTest, StatusesOfAssignCheckAndClear) {
  const std::string absent = library_dir() + "/absent";
  // The rows run in order and build on each other: COPY takes its path from ZERO and COPY2 from
  // GONE, so those two rows must come first. COPY2 also gets the absent-directory warning of the
  // path it takes over.
  struct Case {
    const char* what;
    const char* libref;
    const char* text;
    int32_t length;
    uint32_t flags;
    StatusCode expected;
  } cases[] = {
      {"length -1 stops at the zero byte", "ZERO", library_dir().c_str(), -1, 0, ST_OK},
      {"absent directory: warning, assigned all the same", "GONE", absent.c_str(), -1, 0,
       ST_LIBRARY_DIR_ABSENT},
      {"flag 0x100 names an assigned libref", "COPY", "ZERO", 4, LIBREF_NAMES_LIBREF, ST_OK},
      {"flag 0x100 with length -1", "COPY2", "GONE", -1, LIBREF_NAMES_LIBREF,
       ST_LIBRARY_DIR_ABSENT},
      {"flag 0x100 names an unassigned libref", "NONE", "Q", 1, LIBREF_NAMES_LIBREF,
       ST_LIBREF_NOT_FOUND},
      {"negative length other than -1", "NEG", library_dir().c_str(), -2, 0, ST_DIRECTORY_FAILED},
  };
  for (const Case& c : cases) {
    const AssignResult result = assign_raw(c.libref, c.text, c.length, c.flags);
    EXPECT_EQ(result.status, c.expected) << c.what;
    // Masked because some rows pass LIBREF_NAMES_LIBREF as well. The bit is expected of refused
    // calls too.
    EXPECT_EQ(result.flags & LIBREF_VISITED, LIBREF_VISITED) << c.what;
    if (is_failure(c.expected)) {
      EXPECT_EQ(result.path, c.text) << c.what << ": out path untouched";
      EXPECT_EQ(result.length, c.length) << c.what << ": out length untouched";
      EXPECT_EQ(node(c.libref), nullptr) << c.what << ": nothing assigned";
    }
  }
  EXPECT_EQ(node_path("COPY"), node_path("ZERO"));
  EXPECT_EQ(node_path("COPY2"), node_path("GONE"));
  EXPECT_EQ(check("GONE"), ST_LIBRARY_DIR_ABSENT);
  // No new assign follows, so check has to look at the directory when it is called and cannot
  // repeat the status the assign gave.
  std::filesystem::create_directory(absent);
  EXPECT_EQ(check("GONE"), ST_OK);

  // The two calls answer an unassigned libref differently: check with ST_LIBREF_NOT_ASSIGNED,
  // clear with ST_LIBREF_NOT_FOUND. A cleared libref must behave like one that was never assigned.
  EXPECT_EQ(check("NEVER"), ST_LIBREF_NOT_ASSIGNED);
  EXPECT_EQ(clear("NEVER"), ST_LIBREF_NOT_FOUND);
  EXPECT_EQ(clear("ZERO"), ST_OK);
  EXPECT_EQ(check("ZERO"), ST_LIBREF_NOT_ASSIGNED);
  EXPECT_EQ(clear("ZERO"), ST_LIBREF_NOT_FOUND);
}

TEST_F(LibraryTest, NullTextWithLengthMinusOneIsAnEmptyPath) {
  const AssignResult result = assign_raw("EMPTY", nullptr, -1);
  // Either success or a warning will do here; what counts is that a null text is not refused and a
  // node exists.
  EXPECT_FALSE(is_failure(result.status));
  EXPECT_EQ(result.flags, LIBREF_VISITED);
  EXPECT_NE(node("EMPTY"), nullptr);
}

TEST_F(LibraryTest, DirectoryTextMustFitTheWorkingArea) {
  ASSERT_EQ(assign("LIB"), ST_OK);
  const std::string before = node_path("LIB");
  // Absolute texts, so that resolving does not lengthen them.
  std::string fits = library_dir() + static_cast<char>(std::filesystem::path::preferred_separator);
  // Pads the text with 'd' to exactly 259 bytes, the longest accepted; one more makes the refused
  // 260. This needs a library directory shorter than 259 bytes, or resize would cut it instead.
  fits.resize(259, 'd');
  std::string too_long = fits + "d";

  const AssignResult refused =
      assign_raw("LIB", too_long.c_str(), static_cast<int32_t>(too_long.size()));
  EXPECT_TRUE(is_failure(refused.status));
  EXPECT_EQ(refused.flags, LIBREF_VISITED);
  // The length therefore has to be judged before the existing node or its path is touched.
  EXPECT_EQ(node_path("LIB"), before) << "a refused assign changes nothing";

  const AssignResult accepted = assign_raw("LIB", fits.c_str(), -1);
  // The padded directory does not exist, so acceptance shows as the warning and not as ST_OK.
  EXPECT_EQ(accepted.status, ST_LIBRARY_DIR_ABSENT);
  EXPECT_EQ(accepted.length, 259);
  EXPECT_EQ(node_path("LIB"), fits);
}

TEST_F(LibraryTest, AssignWithoutMemoryLeavesTheLibrefUnassigned) {
  // 1: no node for a new libref.
  zuvhost_inject_fault(host(), ZUV_OP_ALLOCATE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(assign("LIB"), ST_NO_MEMORY);
  EXPECT_EQ(node("LIB"), nullptr);
  // 2: no block for the path of a new libref.
  zuvhost_inject_fault(host(), ZUV_OP_ALLOCATE, 2, ZUV_FAULT_FAIL);
  EXPECT_EQ(assign("LIB"), ST_NO_MEMORY);
  // The node was allocated before the path block failed, so it has to be taken back out of the
  // list.
  EXPECT_EQ(node("LIB"), nullptr);
  // 1 on a second assign: no block for the new path; the node goes.
  ASSERT_EQ(assign("LIB"), ST_OK);
  // The count starts at the injection: the earlier assigns have already allocated, yet 1 means the
  // next allocation.
  zuvhost_inject_fault(host(), ZUV_OP_ALLOCATE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(assign("LIB"), ST_NO_MEMORY);
  EXPECT_EQ(check("LIB"), ST_LIBREF_NOT_ASSIGNED);
  // Neither the node nor its old path block may survive the failed second assign.
  EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR), 0);
}

TEST_F(LibraryTest, MemberTypeTable) {
  const struct {
    const char* type;
    const char* extension;
  } rows[] = {
      {"DATA    ", "ZSD"}, {"UTILITY ", "ZUT"}, {"PUTILITY", "ZPU"},
      {"CATALOG ", "ZCT"}, {"CAT602  ", "ZFS"}, {"FMT602  ", "ZFL"},
      {"PROGRAM ", "ZSP"}, {"INDEX   ", "ZNX"}, {"VIEW    ", "ZSV"},
  };
  for (const auto& row : rows) {
    const char* extension = zuv::member_type_extension(row.type);
    // The extension is read as an 8-byte field: 3 letters and 5 zero bytes.
    EXPECT_EQ(std::string(extension, 8), std::string(row.extension, 3) + std::string(5, '\0'))
        << row.type;
    char lower[3];
    // Adds 32 to each capital, so 'Z' (90) becomes 'z' (122). The array has no terminator and must
    // be writable, because the lookup upper-cases it.
    for (int i = 0; i < 3; ++i) lower[i] = static_cast<char>(row.extension[i] + ('a' - 'A'));
    char type[8] = {};
    EXPECT_EQ(zuv::extension_member_type(lower, type), ST_OK) << row.extension;
    EXPECT_EQ(std::string(lower, 3), row.extension) << "upper-cased in place";
    EXPECT_EQ(std::string(type, 8), row.type);
  }
  const char other[] = "MYTYPE  ";
  // Compares pointers: an unknown type comes back as the argument itself, so the result lives no
  // longer than the argument.
  EXPECT_EQ(zuv::member_type_extension(other), other) << "the type stands in for itself";
  char unknown[] = "zzz";
  // Filled beforehand so that a write on the failing path would show.
  char type[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(zuv::extension_member_type(unknown, type), ST_UNKNOWN_EXTENSION);
  EXPECT_EQ(std::string(type, 8), "xxxxxxxx");
}

TEST_F(LibraryTest, PathsShareOneArea) {
  ASSERT_EQ(assign("LIB"), ST_OK);
  MemberIdentification data = member("LIB", "CLASS", "DATA");
  MemberIdentification index = member("LIB", "CLASS", "INDEX");
  MemberIdentification other = member("LIB", "CLASS", "MYTYPE");
  const char* first = nullptr;
  const char* second = nullptr;
  ASSERT_EQ(
      zuv::member_path_build(data.libref, zuv::name_record_of(&data), data.member_type, &first),
      ST_OK);
  EXPECT_EQ(std::string(first), file_path(node_path("LIB"), "class.zsd"));
  ASSERT_EQ(
      zuv::member_path_build(index.libref, zuv::name_record_of(&index), index.member_type, &second),
      ST_OK);
  // Each build overwrites the same area, so the first pointer now reads "class.znx". A caller that
  // needs a path beyond the next build must copy it.
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::string(first), file_path(node_path("LIB"), "class.znx"));
  ASSERT_EQ(
      zuv::member_path_build(other.libref, zuv::name_record_of(&other), other.member_type, &first),
      ST_OK);
  EXPECT_EQ(std::string(first), file_path(node_path("LIB"), "class.mytype"));
}

TEST_F(LibraryTest, BlankNamesAreGeneratedIntoTheCallersRecord) {
  ASSERT_EQ(assign("LIB"), ST_OK);
  for (const char first_byte : {' ', '\0'}) {
    MemberIdentification id = member("LIB", "");
    id.name[0] = first_byte;
    // A length of 8 makes the first byte, space or zero, mark the name as blank, and not a length
    // of zero.
    id.name_length = 8;
    const char* path = nullptr;
    ASSERT_EQ(zuv::member_path_build(id.libref, zuv::name_record_of(&id), id.member_type, &path),
              ST_OK);
    ASSERT_GT(id.name_length, 0);
    ASSERT_LE(id.name_length, MEMBER_NAME_FIELD);
    const std::string generated(id.name, id.name_length);
    EXPECT_NE(generated[0], ' ');
    std::string lower = generated;
    // The cast matters because tolower is undefined for negative values other than EOF.
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(path), file_path(node_path("LIB"), lower + ".zsd"));
  }
  MemberIdentification id = member("LIB", " ");
  zuvhost_inject_fault(host(), ZUV_OP_NAME_GENERATE, 1, ZUV_FAULT_FAIL);
  const char* path = nullptr;
  EXPECT_EQ(zuv::member_path_build(id.libref, zuv::name_record_of(&id), id.member_type, &path),
            ST_NAME_GENERATION_FAILED);
  EXPECT_EQ(path, nullptr);
}

TEST_F(LibraryTest, RefusedPathsAreNeverHandedOut) {
  ASSERT_EQ(assign("LIB"), ST_OK);
  struct Case {
    const char* what;
    MemberIdentification id;
    StatusCode expected;
  };
  MemberIdentification too_long = member("LIB", "CLASS");
  too_long.name_length = MEMBER_NAME_FIELD + 1;
  MemberIdentification negative = member("LIB", "CLASS");
  negative.name_length = -1;
  const Case cases[] = {
      {"unassigned libref", member("NOLIB", "CLASS"), ST_LIBREF_NOT_FOUND},
      {"separator in the name", member("LIB", "../up"), ST_FILE_OP_FAILED},
      {"control byte in the name", member("LIB", "A\tB"), ST_FILE_OP_FAILED},
      {"name length beyond its field", too_long, ST_FILE_OP_FAILED},
      {"negative name length", negative, ST_FILE_OP_FAILED},
  };
  // Taken by value because the table is const and building a path needs a record it may write a
  // generated name into.
  for (Case c : cases) {
    // Reset for each row, so that a path handed out with a failure status cannot go unnoticed.
    const char* path = nullptr;
    EXPECT_EQ(
        zuv::member_path_build(c.id.libref, zuv::name_record_of(&c.id), c.id.member_type, &path),
        c.expected)
        << c.what;
    EXPECT_EQ(path, nullptr) << c.what;
    EXPECT_EQ(exists(c.id), c.expected) << c.what << ": exists passes the status on";
  }
  zuvhost_inject_fault(host(), ZUV_OP_PATH_BUILD, 1, ZUV_FAULT_FAIL);
  EXPECT_TRUE(is_failure(exists(member("LIB", "CLASS"))));
}

TEST_F(LibraryTest, ExistsProbesTheMemberFile) {
  ASSERT_EQ(assign("LIB"), ST_OK);
  EXPECT_EQ(exists(member("LIB", "CLASS")), ST_MEMBER_ABSENT);
  // Three bytes are no valid member header, yet the member exists: the test is for the file, not
  // its content.
  write_bytes(file_path("class.zsd"), {1, 2, 3});
  EXPECT_EQ(exists(member("LIB", "CLASS")), ST_OK);
  EXPECT_EQ(exists(member("LIB", "class")), ST_OK) << "file names are in lower case";
  EXPECT_EQ(exists(member("LIB", "CLASS", "INDEX")), ST_MEMBER_ABSENT);
}

}  // namespace
