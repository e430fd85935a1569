// Listing, deletion, rename and preparation of a library's members, through
// the engine vector and the host kit over a temporary directory.  Every
// scenario ends with the fixture's check that no allocation and no host
// handle is left behind.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine_fixture.h"
#include "memberfile/header.h"

namespace {

using Listed = std::tuple<std::string, std::string, StatusCode>;  // name, type, status

// Each helper builds the request record that a slot takes and calls the slot through the engine
// vector, so the scenarios read as library operations. LIB is assigned before a scenario starts. A
// scenario that assigns a further libref has to raise librefs_ before it calls
// expect_nothing_left, because the number of live blocks expected there is worked out from that
// field.
class MemberDirectoryTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(assign("LIB"), ST_OK);
    librefs_ = 1;
  }

  int32_t librefs_ = 0;  // assigned: a node and a path block each

  // A listing that opens answers ST_LIST_OPENED, not ST_OK, so callers compare with that value.
  // The handle is written through the request only on success.
  StatusCode list_open(LibraryRecord* record, int32_t* handle) {
    ListRequest request{record, handle};
    return call<SLOT_MEMBER_LIST_OPEN>(nullptr, &request);
  }
  // The type comes as exactly 8 characters padded with blanks and no terminating null, so the
  // caller gives 8 bytes and builds strings with an explicit length. How much of the name counts
  // is told by name->length alone.
  StatusCode list_next(int32_t handle, NameRecord* name, char* type) {
    return call<SLOT_MEMBER_LIST_NEXT>(handle, name, type, nullptr);
  }
  // An open listing holds a host directory, so a scenario that leaves out this call fails the
  // count of open directories.
  void list_close(int32_t handle) {
    EXPECT_EQ(call<SLOT_MEMBER_LIST_CLOSE>(handle, nullptr), ST_OK);
  }

  // Everything a whole listing of LIB delivers.
  std::set<Listed> list_all() {
    LibraryRecord record = library("LIB");
    int32_t handle = -1;
    // The order in which a directory gives its entries is not fixed; a set makes the comparison
    // independent of it.
    std::set<Listed> listed;
    // A gtest ASSERT cannot be used in a function that returns a value, hence the recorded failure
    // and the early return. Without the return the loop would ask for entries with the handle
    // still at -1.
    if (list_open(&record, &handle) != ST_LIST_OPENED) {
      ADD_FAILURE() << "listing not opened";
      return listed;
    }
    EXPECT_EQ(record.list_handle, handle);
    NameRecord name;
    char type[8];
    for (;;) {
      StatusCode status = list_next(handle, &name, type);
      // Only ST_EOF ends the listing. Another status, such as ST_HASH_MEMBER, still comes with a
      // name and a type and is kept as part of the entry.
      if (status == ST_EOF) break;
      listed.emplace(std::string(name.name, static_cast<size_t>(name.length)), std::string(type, 8),
                     status);
    }
    list_close(handle);
    return listed;
  }

  // The identification is taken by value, so the request can point at a copy that lives until the
  // slot returns.
  StatusCode delete_member(MemberIdentification id) {
    DeleteRequest request{&id};
    return call<SLOT_MEMBER_DELETE>(nullptr, &request);
  }

  // With keep 0 an existing directory is emptied of its member files, with 1 it is left alone; an
  // absent directory is created in both cases.
  StatusCode prepare(const char* libref, int32_t keep) {
    LibraryRecord record = library(libref);
    return call<SLOT_LIBRARY_PREPARE>(nullptr, &record, keep);
  }

  // No block beyond the librefs' and no host handle is left.
  void expect_nothing_left() {
    // With only LIB assigned this expects 2 * 1 = 2 file blocks. The data allocator must be down
    // to 0, so listings and members have to be closed before the call.
    EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR), 2 * static_cast<int64_t>(librefs_));
    EXPECT_EQ(zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR), 0);
    EXPECT_EQ(zuvhost_open_files(host()), 0);
    EXPECT_EQ(zuvhost_open_directories(host()), 0);
  }

  // One byte of content is enough, because listing and emptying judge a file by its name and do
  // not need a member header in it.
  void touch(const std::string& file_name) { write_bytes(file_path(file_name), {'x'}); }
};

TEST_F(MemberDirectoryTest, ListingDeliversOnlyMemberFileNames) {
  struct Entry {
    const char* file_name;
    const char* name;  // null: passed over
    const char* type;
    StatusCode status;
  };
  // The first five rows have 1 to 8 characters, one full stop and a known three-letter extension
  // in either case; name and type come back in upper case. Each later row breaks one of these
  // conditions: no full stop, nothing before it, nine characters, an extension of two or four
  // letters, an unknown one, or a full stop in the wrong place.
  const Entry entries[] = {
      {"ab.zsd", "AB", "DATA    ", ST_OK},
      {"class.ZCT", "CLASS", "CATALOG ", ST_OK},
      {"abcdefgh.zsv", "ABCDEFGH", "VIEW    ", ST_OK},
      {"p.zfs", "P", "CAT602  ", ST_OK},
      {"#tmp.znx", "#TMP", "INDEX   ", ST_HASH_MEMBER},
      {"nostop", nullptr, nullptr, 0},
      {".zsd", nullptr, nullptr, 0},
      {"abcdefghi.zsd", nullptr, nullptr, 0},
      {"ab.zs", nullptr, nullptr, 0},
      {"ab.zsdx", nullptr, nullptr, 0},
      {"ab.xyz", nullptr, nullptr, 0},
      {"ab.z.d", nullptr, nullptr, 0},
      {"ab.zs.", nullptr, nullptr, 0},
      {"a.b.zsd", nullptr, nullptr, 0},
  };
  std::set<Listed> expected;
  for (const Entry& entry : entries) {
    touch(entry.file_name);
    // Files that should be passed over are created too but not expected, so delivering one of them
    // shows up as an extra element.
    if (entry.name != nullptr) expected.emplace(entry.name, entry.type, entry.status);
  }
  EXPECT_EQ(list_all(), expected);
}

TEST_F(MemberDirectoryTest, ShorterNameLeavesTheTailOfTheLongerOne) {
  touch("ab.zsd");
  LibraryRecord record = library("LIB");
  int32_t handle = -1;
  ASSERT_EQ(list_open(&record, &handle), ST_LIST_OPENED);
  NameRecord name;
  // The filler behind the eight characters of the older name shows whether a delivery pads or
  // clears the rest of the field.
  memset(name.name, 'Z', sizeof name.name);
  memcpy(name.name, "LONGNAME", 8);
  name.length = 8;
  char type[8];
  ASSERT_EQ(list_next(handle, &name, type), ST_OK);
  EXPECT_EQ(name.length, 2);
  // The two characters of AB replace only the LO of LONGNAME, which leaves ABNGNAME and then two
  // bytes of filler. A caller that ignored the length of 2 would read a name that does not exist.
  EXPECT_EQ(std::string(name.name, 10), "ABNGNAMEZZ");
  EXPECT_EQ(std::string(type, 8), "DATA    ");
  // At the end the record keeps what the last delivery left.
  EXPECT_EQ(list_next(handle, &name, type), ST_EOF);
  EXPECT_EQ(name.length, 2);
  list_close(handle);
}

TEST_F(MemberDirectoryTest, ListOpenFailures) {
  LibraryRecord unassigned = library("NOPE");
  // A value that no listing gave out. It has to survive the failed opens, and the check after the
  // last of them covers the one on GONE as well.
  int32_t handle = 123;
  EXPECT_EQ(list_open(&unassigned, &handle), ST_LIBREF_NOT_FOUND);
  EXPECT_EQ(handle, 123);

  // The assign reports the absent directory but still registers the libref, which is why the
  // listing below fails with ST_DIRECTORY_FAILED and not with ST_LIBREF_NOT_FOUND.
  ASSERT_EQ(assign("GONE", file_path("absent")), ST_LIBRARY_DIR_ABSENT);
  LibraryRecord gone = library("GONE");
  EXPECT_EQ(list_open(&gone, &handle), ST_DIRECTORY_FAILED);

  LibraryRecord lib = library("LIB");
  // Faults count calls from the moment of injection, so 1 makes the next directory open fail, and
  // only that one.
  zuvhost_inject_fault(host(), ZUV_OP_DIR_OPEN, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(list_open(&lib, &handle), ST_DIRECTORY_FAILED);
  EXPECT_EQ(handle, 123);
  EXPECT_EQ(zuvhost_open_directories(host()), 0);
}

TEST_F(MemberDirectoryTest, DeleteRemovesTheMemberFileOnly) {
  create_member(member("LIB", "DOOMED"), "data");
  create_member(member("LIB", "KEPT"), "data");
  EXPECT_EQ(delete_member(member("LIB", "DOOMED")), ST_OK);
  EXPECT_EQ(sorted_files(), std::vector<std::string>({"kept.zsd"}));
  // The libref is known but the file is gone, so the failure is that of the file operation; an
  // unassigned libref has a status of its own.
  EXPECT_EQ(delete_member(member("LIB", "DOOMED")), ST_FILE_OP_FAILED);
  EXPECT_EQ(delete_member(member("NOPE", "KEPT")), ST_LIBREF_NOT_FOUND);
  EXPECT_EQ(sorted_files(), std::vector<std::string>({"kept.zsd"}));
}

TEST_F(MemberDirectoryTest, DeleteOfAnUnbuildablePathDeletesNothing) {
  // The library sits inside another directory that holds a file the unsafe
  // names would reach.
  const std::string outer = make_temporary_directory();
  const std::string inner = file_path(outer, "lib");
  ASSERT_TRUE(std::filesystem::create_directory(inner));
  ASSERT_EQ(assign("INNER", inner), ST_OK);
  write_bytes(file_path(outer, "victim.zsd"), {'v'});
  write_bytes(file_path(inner, "victim.zsd"), {'v'});

  // Joined to the inner directory, ../victim would name the victim.zsd of the outer one, which is
  // why a file of that name lies there.
  for (const char* name : {"../victim", "..", "a/b", "x\\y"}) {
    EXPECT_TRUE(is_failure(delete_member(member("INNER", name)))) << name;
  }
  // VICTIM is a proper name with a file behind it, so here only the failed path building stands
  // between the request and the delete.
  zuvhost_inject_fault(host(), ZUV_OP_PATH_BUILD, 1, ZUV_FAULT_FAIL);
  EXPECT_TRUE(is_failure(delete_member(member("INNER", "VICTIM"))));
  // The count shows that the refusals came before the host was asked to delete. Files that still
  // exist would not prove that, as a host delete might have been tried and failed.
  EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_DELETE), 0);
  EXPECT_TRUE(file_exists(file_path(outer, "victim.zsd")));
  EXPECT_TRUE(file_exists(file_path(inner, "victim.zsd")));
}

// The header of a renamed member carries the new libref, name and type and a
// check value sealed for the new name, so it opens under its new identity.
TEST_F(MemberDirectoryTest, RenameRewritesTheHeaderAndRenamesTheFile) {
  ASSERT_EQ(assign("OTHER"), ST_OK);  // a second libref of the same directory
  zuvhost_fix_clock(host(), 1.0e9);
  create_member(member("LIB", "OLD"), "payload");
  const std::vector<uint8_t> before = read_bytes(file_path("old.zsd"));
  // The rename runs 500 seconds after the creation, so a creation date that stayed and a
  // modification date that moved can be told apart below.
  zuvhost_fix_clock(host(), 1.0e9 + 500);

  // The type changes along with the name, which turns the extension zsd into zct; both parts of
  // the file name must follow the new identity.
  MemberIdentification renamed = member("OTHER", "NEW", "CATALOG");
  EXPECT_EQ(rename_member(member("LIB", "OLD"), renamed), ST_OK);
  EXPECT_EQ(sorted_files(), std::vector<std::string>({"new.zct"}));

  const std::vector<uint8_t> after = read_bytes(file_path("new.zct"));
  // The comparison at the end walks both files over the length of the new one, so the sizes must
  // agree first.
  ASSERT_EQ(after.size(), before.size());
  zuv::MemberFileHeader old_header;
  zuv::MemberFileHeader new_header;
  memcpy(&old_header, before.data(), sizeof old_header);
  memcpy(&new_header, after.data(), sizeof new_header);
  EXPECT_EQ(std::string(new_header.libref, 8), "OTHER   ");
  EXPECT_EQ(std::string(new_header.member_name, 8), "NEW     ");
  EXPECT_EQ(std::string(new_header.member_type, 8), "CATALOG ");
  // Copied out of the packed record before gtest binds references to them.
  const int32_t created_before = old_header.created;
  const int32_t created_after = new_header.created;
  const int32_t modified_after = new_header.modified;
  EXPECT_EQ(created_after, created_before);
  EXPECT_EQ(modified_after, created_before + 500) << "refreshed by the update open";
  // The member header takes the first 122 bytes; the contents behind it must come through the
  // rename unchanged.
  EXPECT_TRUE(std::equal(after.begin() + 122, after.end(), before.begin() + 122));

  std::string data;
  EXPECT_EQ(read_member(member("OTHER", "NEW", "CATALOG"), &data), ST_OK);
  EXPECT_EQ(data, "payload");
}

TEST_F(MemberDirectoryTest, RenameOntoItsOwnFileRefreshesTheHeader) {
  create_member(member("LIB", "SAME"), "payload");
  // The target file exists, yet this is not the taken name that a rename refuses with
  // ST_FILE_OP_FAILED, because it is the member's own file.
  EXPECT_EQ(rename_member(member("LIB", "SAME"), member("LIB", "SAME")), ST_OK);
  std::string data;
  EXPECT_EQ(read_member(member("LIB", "SAME"), &data), ST_OK);
  EXPECT_EQ(data, "payload");
}

// Failures before the header is rewritten change nothing at all.
TEST_F(MemberDirectoryTest, RenameFailuresLeaveTheMemberAsItWas) {
  struct Case {
    const char* name;
    // Runs after OLD exists and before the files are recorded, so a NEW that it creates belongs to
    // the state expected afterwards. It may be empty, and is tested before the call because
    // calling an empty std::function throws.
    std::function<void()> arrange;
    MemberIdentification current;
    MemberIdentification renamed;
    StatusCode status;
  };
  const MemberIdentification old_id = member("LIB", "OLD");
  const MemberIdentification new_id = member("LIB", "NEW");
  // The injected faults use 1 because they are set after OLD was created: the first allocation and
  // the first write counted are then those of the rename itself.
  const Case cases[] = {
      {"NoWriteOption", [this] { zuvhost_set_option(host(), "ZUV_V604_WRITE", nullptr); }, old_id,
       new_id, ST_UPDATE_NOT_ENABLED},
      {"MemberAbsent", nullptr, member("LIB", "GHOST"), new_id, ST_MEMBER_NOT_FOUND},
      {"NewLibrefUnassigned", nullptr, old_id, member("NOPE", "NEW"), ST_LIBREF_NOT_FOUND},
      {"UnsafeNewName", nullptr, old_id, member("LIB", "../NEW"), ST_FILE_OP_FAILED},
      {"NewNameTaken", [this] { create_member(member("LIB", "NEW"), "other"); }, old_id, new_id,
       ST_FILE_OP_FAILED},
      {"NoMemoryForThePathCopy",
       [this] { zuvhost_inject_fault(host(), ZUV_OP_ALLOCATE, 1, ZUV_FAULT_FAIL); }, old_id, new_id,
       ST_NO_MEMORY},
      {"HeaderRewriteFails",
       [this] { zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL); }, old_id, new_id,
       ST_IO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes back what an earlier row arranged: the NEW of NewNameTaken and the option that
    // NoWriteOption removed. With the option still missing, later rows would end in
    // ST_UPDATE_NOT_ENABLED before they reached their own failure.
    std::filesystem::remove(file_path("new.zsd"));
    zuvhost_set_option(host(), "ZUV_V604_WRITE", "YES");
    zuvhost_fix_clock(host(), 1.0e9);
    create_member(member("LIB", "OLD"), "payload");
    zuvhost_fix_clock(host(), 1.0e9 + 500);  // a date of modification rewritten would show
    if (c.arrange) c.arrange();
    const std::vector<std::string> files = sorted_files();
    const std::vector<uint8_t> old_bytes = read_bytes(file_path("old.zsd"));

    EXPECT_EQ(rename_member(c.current, c.renamed), c.status);
    // A fault that the rename did not reach would otherwise strike a later host call that has
    // nothing to do with it.
    zuvhost_clear_faults(host());
    EXPECT_EQ(sorted_files(), files);
    EXPECT_EQ(read_bytes(file_path("old.zsd")), old_bytes);
    expect_nothing_left();
  }
}

// A file rename that fails after the header took the new identity (a
// directory the process may not write) puts the old identity back, so the
// member opens as before; only when that write fails too does the header keep
// the new name, which a message and ST_IO_ERROR report.
TEST_F(MemberDirectoryTest, RenameWhoseFileRenameFailsWritesTheOldIdentityBack) {
  struct Fault {
    ZuvOperation operation;
    int64_t nth;
  };
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    StatusCode status;
    const char* header_name;
  };
  // The first open and write of a rename store the new identity, the second ones put the old
  // identity back. A fault on number 2 therefore lets NEW into the header and blocks its removal.
  // HeaderCloseFails injects no rename fault, yet it too expects the old name back in the header.
  const Case cases[] = {
      {"FileRenameFails", {{ZUV_OP_RENAME, 1}}, ST_FILE_OP_FAILED, "OLD     "},
      {"HeaderCloseFails", {{ZUV_OP_CLOSE, 1}}, ST_IO_ERROR, "OLD     "},
      {"WriteBackCannotOpen", {{ZUV_OP_RENAME, 1}, {ZUV_OP_OPEN, 2}}, ST_IO_ERROR, "NEW     "},
      {"WriteBackCannotWrite", {{ZUV_OP_RENAME, 1}, {ZUV_OP_WRITE, 2}}, ST_IO_ERROR, "NEW     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file_path("old.zsd"));
    create_member(member("LIB", "OLD"), "payload");
    // Makes message 0 below one that this rename produced, not one left from an earlier row.
    zuvhost_clear_messages(host());
    for (const Fault& fault : c.faults) {
      zuvhost_inject_fault(host(), fault.operation, fault.nth, ZUV_FAULT_FAIL);
    }
    EXPECT_EQ(rename_member(member("LIB", "OLD"), member("LIB", "NEW")), c.status);
    zuvhost_clear_faults(host());
    EXPECT_EQ(sorted_files(), std::vector<std::string>({"old.zsd"}));
    expect_nothing_left();

    zuv::MemberFileHeader header;
    const std::vector<uint8_t> bytes = read_bytes(file_path("old.zsd"));
    memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(std::string(header.member_name, 8), c.header_name);
    const bool restored = std::string(c.header_name) == "OLD     ";
    std::string data;
    // When the write-back failed, the file is still old.zsd but its header says NEW, so opening it
    // as OLD is refused for the mismatch.
    EXPECT_EQ(read_member(member("LIB", "OLD"), &data), restored ? ST_OK : ST_MEMBER_NAME_MISMATCH);
    if (restored) {
      EXPECT_EQ(data, "payload");
    }
    const bool reported =
        zuvhost_message_count(host()) > 0 &&
        std::string(zuvhost_message_text(host(), 0)).find("could not be given back its old name") !=
            std::string::npos;
    // The message has to appear exactly in the rows where the header kept the new name; a member
    // that was restored is reported by the status alone.
    EXPECT_EQ(reported, !restored);
  }
}

// Under every single injected fault a rename either completes or fails with
// a failure status; the member is never lost and nothing is left behind.
TEST_F(MemberDirectoryTest, RenameUnderInjectedFaults) {
  const ZuvOperation operations[] = {ZUV_OP_ALLOCATE, ZUV_OP_READ,   ZUV_OP_WRITE,
                                     ZUV_OP_SEEK,     ZUV_OP_OPEN,   ZUV_OP_CLOSE,
                                     ZUV_OP_RENAME,   ZUV_OP_COMMIT, ZUV_OP_PATH_BUILD};
  for (ZuvOperation operation : operations) {
    // The number of calls a rename makes is not assumed: nth grows until the fault no longer
    // fires, which means that each call was hit once. If a rename made two such calls, rounds 1
    // and 2 would fire and round 3 would end the loop. The limit of 50 keeps a fault that always
    // fires from looping forever.
    for (int64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "operation " << operation << " call " << nth);
      for (const std::string& name : files_in()) std::filesystem::remove(file_path(name));
      create_member(member("LIB", "OLD"), "payload");
      zuvhost_inject_fault(host(), operation, nth, ZUV_FAULT_FAIL);
      const StatusCode status = rename_member(member("LIB", "OLD"), member("LIB", "NEW"));
      const bool fired = zuvhost_fault_fired(host(), operation);
      zuvhost_clear_faults(host());
      EXPECT_TRUE(status == ST_OK || is_failure(status)) << std::hex << status;
      // A rename that met no fault has no reason to fail, so here only success will do.
      if (!fired) {
        EXPECT_EQ(status, ST_OK);
      }
      const std::vector<std::string> files = files_in();
      EXPECT_EQ(files.size(), 1u) << "the member is in exactly one file";
      // Under its file's name it opens, its header checked, as before.
      const bool renamed = !files.empty() && files[0] == "new.zsd";
      std::string data;
      EXPECT_EQ(read_member(member("LIB", renamed ? "NEW" : "OLD"), &data), ST_OK);
      EXPECT_EQ(data, "payload");
      expect_nothing_left();
      if (!fired || nth > 50) break;
    }
  }
}

TEST_F(MemberDirectoryTest, PrepareCreatesAnAbsentDirectoryWhateverTheKeepFlag) {
  for (int32_t keep : {0, 1}) {
    // Each round gets its own directory, since the first prepare leaves its directory behind and
    // the second would no longer find an absent one.
    const std::string dir = file_path("new" + std::to_string(keep));
    const std::string libref = "NEW" + std::to_string(keep);
    ASSERT_EQ(assign(libref.c_str(), dir), ST_LIBRARY_DIR_ABSENT);
    EXPECT_EQ(prepare(libref.c_str(), keep), ST_OK);
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << keep;
  }
  ASSERT_EQ(assign("DEEP", file_path("missing/deeper")), ST_LIBRARY_DIR_ABSENT);
  // The loop shows that an absent directory is no failure of a prepare; a creation that fails is
  // one.
  zuvhost_inject_fault(host(), ZUV_OP_DIR_CREATE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(prepare("DEEP", 1), ST_DIRECTORY_FAILED);
  EXPECT_EQ(prepare("NOPE", 0), ST_LIBREF_NOT_FOUND);
}

TEST_F(MemberDirectoryTest, PrepareEmptiesTheLibraryOfMemberFilesOnlyWhenAsked) {
  const char* members[] = {"a.zsd", "b.zut", "c.zpu", "d.zct", "e.zfs",
                           "f.zfl", "g.zsp", "h.znx", "i.zsv", "#hash.zsd"};
  // The same kinds of name that a listing passes over: nine characters, an unknown extension, no
  // extension. A #hash member, in contrast, is removed with the others.
  const std::vector<std::string> others = {"abcdefghi.zsd", "notes.txt", "nostop"};
  for (const char* name : members) touch(name);
  for (const std::string& name : others) touch(name);
  const std::vector<std::string> everything = sorted_files();

  // The keeping call has to come first, as the emptying one leaves no member files to compare.
  EXPECT_EQ(prepare("LIB", 1), ST_OK);
  EXPECT_EQ(sorted_files(), everything);

  EXPECT_EQ(prepare("LIB", 0), ST_OK);
  std::vector<std::string> left = others;
  // The names above are not in sorted order: nostop comes before notes.txt.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(sorted_files(), left);
}

TEST_F(MemberDirectoryTest, PrepareStopsWhereAPathCannotBeBuilt) {
  for (const char* name : {"a.zsd", "b.zsd", "c.zsd"}) touch(name);
  // The first file's path is built and the file deleted, the second path fails, so 3 - 1 = 2 files
  // stay. Which one went depends on the order of the directory, hence a count and no names.
  zuvhost_inject_fault(host(), ZUV_OP_PATH_BUILD, 2, ZUV_FAULT_FAIL);
  EXPECT_TRUE(is_failure(prepare("LIB", 0)));
  EXPECT_EQ(files_in().size(), 2u) << "one deleted, then stopped";

  zuvhost_inject_fault(host(), ZUV_OP_DIR_OPEN, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(prepare("LIB", 0), ST_DIRECTORY_FAILED);
  EXPECT_EQ(files_in().size(), 2u);

  // Unlike a path that cannot be built, a refused delete does not end the loop: of the two files
  // left the first stays, the second is deleted, and the status still tells of the refusal.
  zuvhost_inject_fault(host(), ZUV_OP_DELETE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(prepare("LIB", 0), ST_FILE_OP_FAILED) << "a refused delete is reported";
  EXPECT_EQ(files_in().size(), 1u) << "and does not stop the emptying";
}

}  // namespace

// A member is always found and opened under the name the listing gives: a
// name that the listing would give back otherwise (lower or mixed case) or
// not at all (longer than 8 characters, a full stop in it) is refused when
// the member is created or renamed, with nothing created or changed.
TEST_F(MemberDirectoryTest, MembersGetOnlyNamesTheListingGivesBack) {
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {
      {"UPPER", true},      {"A_1", true},    {"#HASH", true},
      {"EIGHTCHR", true},   {"lower", false}, {"Mixed", false},
      {"NINECHARS", false}, {"A.B", false},   {"LONGERTHAN8", false},
  };
  zuvhost_set_flag(host(), 7, 1);  // opens check the header's member name
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = sorted_files();
    // An unchanged count shows that the name was refused before the host opened anything; the list
    // of files alone would not reveal a file created and removed again.
    const int64_t opens = zuvhost_operation_count(host(), ZUV_OP_OPEN);
    MemberRequest open = request(member("LIB", c.name), OPEN_OUTPUT);
    MemberFile* file = nullptr;
    const StatusCode created = call<SLOT_MEMBER_FILE_OPEN>(instance(), &file, &open);
    if (!c.accepted) {
      EXPECT_EQ(created, ST_BAD_MEMBER_NAME);
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(zuvhost_operation_count(host(), ZUV_OP_OPEN), opens);
      EXPECT_EQ(sorted_files(), before);

      // Nor can an existing member take that name.
      create_member(member("LIB", "SOURCE"), "payload");
      const std::vector<std::string> with_source = sorted_files();
      EXPECT_EQ(rename_member(member("LIB", "SOURCE"), member("LIB", c.name)), ST_BAD_MEMBER_NAME);
      EXPECT_EQ(sorted_files(), with_source);
      std::string data;
      EXPECT_EQ(read_member(member("LIB", "SOURCE"), &data), ST_OK);
      EXPECT_EQ(data, "payload");
      // LIB must be empty again after each row, because an accepted name expects to be the only
      // member listed.
      ASSERT_EQ(delete_member(member("LIB", "SOURCE")), ST_OK);
      continue;
    }
    ASSERT_EQ(created, ST_OK);
    ASSERT_EQ(call<SLOT_MEMBER_FILE_CLOSE>(file, 0), ST_OK);
    const std::set<Listed> listed = list_all();
    ASSERT_EQ(listed.size(), 1u);
    // Only the name is compared, since a member such as #HASH is listed with a status other than
    // ST_OK.
    const std::string listed_name = std::get<0>(*listed.begin());
    EXPECT_EQ(listed_name, c.name);
    std::string data;
    // Opens the member by the name that the listing gave, not by the one in the table, which
    // closes the circle from creation through listing to opening.
    EXPECT_EQ(read_member(member("LIB", listed_name.c_str()), &data), ST_OK);
    ASSERT_EQ(delete_member(member("LIB", c.name)), ST_OK);
  }
  expect_nothing_left();
}
