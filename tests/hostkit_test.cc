// The host kit's services, called through the HostContext as the engine
// calls them: buffered files against a model of their bytes, fault
// injection, Windows semantics, paths, listing, sealing, memory, names, the
// clock and format, options, messages, the call log and engine attachment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <errno.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "entry/module.h"
#include "host/services.h"
#include "hostkit/zuvhost.h"
#include "testing/scratch_directory.h"
#include "testing/strict_host.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// PathBuilding and PathResolve join their expected paths with this character, so one table of
// cases serves both platforms. It has to be the separator that the host's path builder and
// resolver write themselves.
constexpr char kSep = '\\';
// The Windows runtime removes a variable that is given an empty value, so null and "" both end
// with the variable gone. A case that sets "" therefore tests an absent variable here, and an
// empty but present one elsewhere.
void set_env(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");
}
#else
constexpr char kSep = '/';
void set_env(const char* name, const char* value) {
  // The last argument of setenv lets a new value replace an old one. A loop that sets the same
  // variable case after case depends on it: without it the first value would stay for all of them.
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}
#endif

// Reads through a stream of its own, not through the host, so it shows what the operating system
// has and not the bytes still waiting in a handle's window or in the block cache. A file that
// cannot be opened gives an empty string, just as an empty file does. Binary mode keeps line-end
// bytes as they are on Windows.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the file or replaces its whole content, past the host: no handle is used, no operation
// is counted, and the host does not take the file for one it created. The stream closes when the
// function returns, so the bytes are in the file before the next host call.
void put_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Gives each test a fresh host and an empty scratch directory. The zuv::host_ functions take no
// host argument and go to the context attached last, so a test that attaches a second host must
// attach host_ again before it goes on. The helpers below turn lengths and out-parameters into
// plain results; they still go through the engine's own wrappers.
class HostKit : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = zuvhost_create();
    zuv::host_attach(zuvhost_context(host_));
    dir_ = zuvtest::make_scratch_directory("zuvhost");
  }
  // The host goes before its directory. A handle that is still open belongs to the host, and
  // Windows removes no file that is open.
  void TearDown() override {
    zuvhost_destroy(host_);
    zuvtest::remove_scratch_directory(dir_.string());
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The handle, or -1 when the open failed.
  int32_t open(const std::string& file, int32_t mode) {
    // Handles are positive, so -1 cannot be taken for one. The tests check this with
    // ASSERT_GT(handle, 0) rather than by comparing with -1.
    int32_t handle = -1;
    int32_t one = 1;
    const int32_t result =
        zuv::host_file_open(&handle, file.c_str(), static_cast<int32_t>(file.size()), mode, &one);
    // The result decides, not the handle: whatever a failing open left in the variable is dropped.
    return result == 0 ? handle : -1;
  }
  int32_t read(int32_t handle, void* dest, int32_t count, int32_t* result = nullptr) {
    // A good read gives a count from 0 up and a failed one gives -1, so a -2 that comes back means
    // the host never stored a count.
    int32_t got = -2;
    void* where = dest;
    const int32_t r = zuv::host_file_read(handle, &where, count, &got);
    EXPECT_EQ(where, dest) << "the destination pointer is left as it was";
    // The result code is wanted by few callers. Without it a failed read still shows, as the count
    // -1, while the end of the file gives 0.
    if (result != nullptr) *result = r;
    return got;
  }
  // The length goes with the bytes, so a string with zero bytes in it is written whole. An empty
  // string is no idle call: a write of length zero sets the end of the file at the handle's
  // position. A refused write gives the count 0, so a caller who must tell it from that cut asks
  // for the result too.
  int32_t write(int32_t handle, const std::string& bytes, int32_t* result = nullptr) {
    int32_t put = -2;
    const int32_t r =
        zuv::host_file_write(handle, bytes.data(), static_cast<int32_t>(bytes.size()), &put);
    if (result != nullptr) *result = r;
    return put;
  }
  int64_t seek(int32_t handle, int64_t offset, int32_t whence = HOST_SEEK_START) {
    // A failing seek stores -1, so -7 stands for a position that the host did not store at all.
    // The result code is dropped, since the position alone tells success from failure.
    int64_t position = -7;
    zuv::host_file_seek(handle, &offset, whence, &position);
    return position;
  }
  int32_t delete_file(const std::string& file) {
    return zuv::host_file_delete(file.c_str(), static_cast<int32_t>(file.size()));
  }
  int32_t rename_file(const std::string& from, const std::string& to) {
    return zuv::host_file_rename(from.c_str(), static_cast<int32_t>(from.size()), to.c_str(),
                                 static_cast<int32_t>(to.size()));
  }

  // Owned by the fixture. A test that creates further hosts destroys them itself and leaves this
  // one to TearDown.
  ZuvHost* host_ = nullptr;
  fs::path dir_;
};

// ---- files --------------------------------------------------------------------

// Random writes, reads, seeks and cuts on one handle, checked at every read
// against a model of the file, across many windows of the host's buffer;
// then the file on disk, and a backward scan through a fresh handle.  Run on
// a new file and on one updated in place, with the block cache of the
// default size, of three blocks (evictions all the time) and off.
TEST_F(HostKit, FileStaysCoherentAcrossReadsWritesAndSeeks) {
  struct Case {
    const char* name;
    int32_t mode;
    int64_t cache_bytes;
  };
  const Case cases[] = {
      {"create", HOST_MODE_CREATE, ZUVHOST_DEFAULT_BLOCK_CACHE},
      {"create, three cached blocks", HOST_MODE_CREATE, 3 * 4096},
      {"create, no cache", HOST_MODE_CREATE, 0},
      {"update", HOST_MODE_UPDATE, ZUVHOST_DEFAULT_BLOCK_CACHE},
      {"update, three cached blocks", HOST_MODE_UPDATE, 3 * 4096},
      {"update, no cache", HOST_MODE_UPDATE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is shared by the cases, so the bound of the case before would still hold without
    // this call. It is set before the open, so the handle works under one bound from its first
    // read to its close.
    zuvhost_set_block_cache(host_, c.cache_bytes);
    // A fixed seed gives the same walk in every run, so the step named by a failure can be reached
    // again. The code takes remainders of the raw numbers and uses no library distribution, whose
    // results may differ between standard libraries.
    std::mt19937 random(602);
    const std::string file = path("model.bin");
    // The case before left its file here, and a create refuses a name that is taken.
    fs::remove(file);
    std::string model;
    if (c.mode == HOST_MODE_UPDATE) {
      // 1.5 MiB, which is six windows of 256 KiB, so that an update starts with blocks to cache
      // and evict from the first steps on.
      model.resize(1536 * 1024);
      for (char& byte : model) byte = static_cast<char>(random());
      put_file(file, model);
    }
    int32_t handle = open(file, c.mode);
    ASSERT_GT(handle, 0);
    // Where the handle stands according to the model. Each branch below must move it exactly as
    // the host moves the handle, because reads and writes carry no offset and one missed step
    // would shift all that follow.
    int64_t position = 0;
    // A number from 0 to the limit, both included. The limit must not be negative; the callers
    // pass sizes, or constants above zero.
    auto pick = [&random](int64_t limit) { return static_cast<int64_t>(random() % (limit + 1)); };

    for (int step = 0; step < 12000; ++step) {
      // The shares out of 100: below 40 a write, 40 to 74 a read, 75 to 86 a near seek, 87 to 92 a
      // seek anywhere, 93 to 99 a seek from the end. The cuts come on top of these, at steps 3999,
      // 7999 and 11999.
      const int kind = static_cast<int>(random() % 100);
      const int64_t size = static_cast<int64_t>(model.size());
      if (step % 4000 == 3999) {  // a zero-length write cuts the file here
        ASSERT_EQ(write(handle, ""), 0);
        // The end moves to the position in either direction. With 5000 bytes and the position at
        // 3000 the file shrinks to 3000; with the position at 6000, after a seek past the end, it
        // grows by 1000 zero bytes.
        model.resize(position, '\0');
      } else if (kind < 40) {
        // Short writes mostly, as rewrites of observations are.
        const size_t length = kind < 20 ? 1 + random() % 100 : 1 + random() % 8000;
        std::string bytes(length, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        ASSERT_EQ(write(handle, bytes), static_cast<int32_t>(bytes.size()));
        // Half of the writes, short and long alike, are committed and the others are left waiting.
        // The model does not change with a commit, since a commit must not change what the handle
        // reads.
        if (kind % 2 == 0) {
          ASSERT_EQ(zuv::host_file_commit(handle), 0);
        }
        // A write past the end leaves a gap of zeros, and the model needs it first because replace
        // throws for a start beyond the size. With 100 bytes and the position at 150, a write of
        // 10 makes the size 150 and then 160. A write across the end needs no gap: at 95 it
        // replaces 5 bytes and adds 5.
        if (size < position) model.resize(position, '\0');
        model.replace(position, bytes.size(), bytes);
        position += static_cast<int64_t>(bytes.size());
      } else if (kind < 75) {
        std::vector<char> got(4096);
        // From 0 to 4095 bytes, so a read of nothing is among them and must give 0 without moving
        // the position.
        const int32_t count = static_cast<int32_t>(random() % 4096);
        const int32_t moved = read(handle, got.data(), count);
        // A position past the end is possible after a seek or a cut, and substr would throw for
        // it. Inside the file substr clips at the end exactly as the read must: with 100 bytes
        // left, a request for 4000 expects 100.
        const std::string expected = position < size ? model.substr(position, count) : "";
        ASSERT_EQ(moved, static_cast<int32_t>(expected.size())) << "step " << step;
        // Compared inside ASSERT_TRUE, so that a failure prints the step and not thousands of
        // binary bytes.
        ASSERT_TRUE(std::string(got.data(), moved) == expected) << "step " << step;
        position += moved;
      } else if (kind < 87) {  // near: mostly inside the window
        // Between 3000 bytes back and 3000 forward, held at 0. Against a window of 256 KiB such a
        // move seldom leaves it, so this is the branch where the window has to be kept and not
        // read anew.
        position = std::max<int64_t>(0, position - 3000 + pick(6000));
        ASSERT_EQ(seek(handle, position), position);
      } else if (kind < 93) {  // anywhere, also past the end
        // Up to 5000 bytes past the end. The seek itself must succeed there; the next read then
        // gives 0, and the next write leaves the gap that the write branch models.
        position = pick(size + 5000);
        ASSERT_EQ(seek(handle, position), position);
      } else {  // near the end, from the end
        // Bounded by the size, so the seek never goes before the start of a short file. The end it
        // counts from has to include bytes that still wait in the handle, because the model's size
        // already does.
        const int64_t back = pick(std::min<int64_t>(size, 2000));
        ASSERT_EQ(seek(handle, -back, HOST_SEEK_END), size - back) << "step " << step;
        position = size - back;
      }
      // Checked after each step, since a bound that is passed for a moment only would not show at
      // the end. With the bound 0 this says that nothing is cached at all.
      ASSERT_LE(zuvhost_block_cache_held(host_), c.cache_bytes);
    }
    ASSERT_GT(model.size(), 1u << 20) << "the walk should span several 256 KiB windows";
    ASSERT_EQ(zuv::host_file_close(handle), 0);
    EXPECT_EQ(zuvhost_block_cache_held(host_), 0) << "the last close forgets the file's blocks";
    EXPECT_TRUE(file_bytes(file) == model);

    handle = open(file, HOST_MODE_READ);
    ASSERT_GT(handle, 0);
    std::vector<char> got(512);
    // Each read starts 700 bytes before the last and takes 512, so the scan always goes back,
    // leaves 188 bytes unread between two reads, and crosses each window from its far end. The
    // handle is new, so it has nothing of what the writer held.
    for (int64_t at = static_cast<int64_t>(model.size()) - 512; at >= 0; at -= 700) {
      ASSERT_EQ(seek(handle, at), at);
      ASSERT_EQ(read(handle, got.data(), 512), 512);
      ASSERT_TRUE(std::string(got.data(), 512) == model.substr(at, 512)) << "at " << at;
    }
    EXPECT_EQ(zuv::host_file_close(handle), 0);
    EXPECT_EQ(zuvhost_open_files(host_), 0);
  }
}

// Traces the one position that reads and writes share. After "abcdefghij" and a seek to 2, reading
// "cde" leaves it at 5; "XY" goes there without a seek between and leaves it at 7; the next read
// gives "hij" and stops at 10.
TEST_F(HostKit, WriteSeekBackReadAndReadWriteRead) {
  const std::string file = path("small.bin");
  const int32_t handle = open(file, HOST_MODE_CREATE);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(write(handle, "abcdefghij"), 10);
  EXPECT_EQ(seek(handle, 2), 2);
  char got[16] = {};
  ASSERT_EQ(read(handle, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "cde");
  ASSERT_EQ(write(handle, "XY"), 2);  // at 5, right after the read
  ASSERT_EQ(read(handle, got, 16), 3);
  EXPECT_EQ(std::string(got, 3), "hij");
  ASSERT_EQ(read(handle, got, 16), 0) << "end of file: count 0";
  EXPECT_EQ(seek(handle, 0, HOST_SEEK_END), 10);
  ASSERT_EQ(zuv::host_file_commit(handle), 0);
  EXPECT_EQ(file_bytes(file), "abcdeXYhij") << "the refill at the end pushed the waiting bytes";
  // The cut at 4 has to show at once through the same handle, which reports the end at 4 before
  // anything is closed, and then in the file after the close.
  EXPECT_EQ(seek(handle, 4), 4);
  ASSERT_EQ(write(handle, ""), 0);
  EXPECT_EQ(seek(handle, 0, HOST_SEEK_END), 4);
  ASSERT_EQ(zuv::host_file_close(handle), 0);
  EXPECT_EQ(file_bytes(file), "abcd");
}

// Create needs a free name, while update and read need a file that exists. A refused create must
// also leave the old bytes, so the file is read again after it.
TEST_F(HostKit, OpenModes) {
  const std::string file = path("there.zsd");
  put_file(file, "old");
  EXPECT_EQ(open(file, HOST_MODE_CREATE), -1) << "create never overwrites";
  EXPECT_EQ(file_bytes(file), "old");
  EXPECT_EQ(open(path("absent.zsd"), HOST_MODE_UPDATE), -1);
  EXPECT_EQ(open(path("absent.zsd"), HOST_MODE_READ), -1);
  EXPECT_EQ(open(file, 3), -1) << "unknown mode";
  EXPECT_EQ(open(dir_.string(), HOST_MODE_READ), -1) << "a directory is no file";

  // A handle opened with no mode reads just as one opened to read, and neither may write. The
  // refusal shows in two places, the count 0 and a result that is not 0; the count alone would
  // look like a write of nothing.
  for (int32_t mode : {HOST_MODE_NONE, HOST_MODE_READ}) {
    const int32_t handle = open(file, mode);
    ASSERT_GT(handle, 0);
    int32_t result = 0;
    EXPECT_EQ(write(handle, "x", &result), 0);
    EXPECT_NE(result, 0) << "mode " << mode << " is read-only";
    EXPECT_EQ(zuv::host_file_close(handle), 0);
  }
  const int32_t handle = open(file, HOST_MODE_UPDATE);
  ASSERT_GT(handle, 0);
  // An update writes over the old bytes in place and does not empty the file first: "old" becomes
  // "Nld".
  EXPECT_EQ(write(handle, "N"), 1);
  EXPECT_EQ(zuv::host_file_close(handle), 0);
  EXPECT_EQ(file_bytes(file), "Nld");
  EXPECT_NE(zuv::host_file_close(handle), 0) << "a closed handle is gone";
  char byte;
  int32_t result = 0;
  // A closed handle must be refused by the read too, not only by a second close, with the count -1
  // of a failed read.
  EXPECT_EQ(read(handle, &byte, 1, &result), -1);
  EXPECT_NE(result, 0);
}

TEST_F(HostKit, ProbeDeleteRenameAndDirectories) {
  const std::string file = path("a.zsd");
  put_file(file, "1");
  // The probe answers 0 for a file that is there, and something else both for a missing one and
  // for a directory.
  EXPECT_EQ(zuv::host_file_probe(file.c_str(), static_cast<int32_t>(file.size()), 1), 0);
  const std::string absent = path("b.zsd");
  EXPECT_NE(zuv::host_file_probe(absent.c_str(), static_cast<int32_t>(absent.size()), 1), 0);
  const std::string dir = dir_.string();
  EXPECT_NE(zuv::host_file_probe(dir.c_str(), static_cast<int32_t>(dir.size()), 1), 0);

  put_file(absent, "2");
  EXPECT_EQ(rename_file(absent, file), 0) << "rename replaces the target";
  EXPECT_EQ(file_bytes(file), "2");
  EXPECT_FALSE(fs::exists(absent));
  EXPECT_EQ(delete_file(file), 0);
  EXPECT_NE(delete_file(file), 0);

  const std::string sub = path("sub");
  // The answer is 0 when the directory is there and not 0 when it is absent, so the two checks
  // around the create expect opposite results.
  EXPECT_NE(zuv::host_dir_absent(sub.c_str(), static_cast<int32_t>(sub.size())), 0);
  EXPECT_EQ(zuv::host_dir_create(sub.c_str(), static_cast<int32_t>(sub.size())), 0);
  EXPECT_EQ(zuv::host_dir_absent(sub.c_str(), static_cast<int32_t>(sub.size())), 0);
  EXPECT_NE(zuv::host_dir_create(sub.c_str(), static_cast<int32_t>(sub.size())), 0);
}

// A failed file operation leaves the system's reason for the caller, with
// the operation and its path, until the caller takes it.
TEST_F(HostKit, FailedFileOperationsKeepTheSystemsReason) {
  const std::string there = path("there.zsd");
  const std::string absent = path("absent.zsd");
  put_file(there, "1");
  // One failing call with what it must leave behind. The function answers true when the call
  // failed as planned; `doing` is the start of the message, the operation with its path or paths;
  // the code is the errno value and is compared on POSIX systems only.
  struct Case {
    const char* name;
    std::function<bool()> fails;
    std::string doing;
    int posix_code;
  };
  const std::string sub = path("sub");
  const std::vector<Case> cases = {
      {"open a missing file", [&] { return open(absent, HOST_MODE_READ) < 0; }, "open " + absent,
       ENOENT},
      {"create over a file", [&] { return open(there, HOST_MODE_CREATE) < 0; }, "create " + there,
       EEXIST},
      {"open a directory", [&] { return open(dir_.string(), HOST_MODE_READ) < 0; },
       "open " + dir_.string(), EISDIR},
      {"delete a missing file", [&] { return delete_file(absent) != 0; }, "delete " + absent,
       ENOENT},
      {"rename a missing file", [&] { return rename_file(absent, there) != 0; },
       "rename " + absent + " to " + there, ENOENT},
      {"create a directory twice",
       [&] {
         // The first call makes the directory and its result does not matter; the second one meets
         // it and fails. Both stand in one function so that the case does not depend on the cases
         // before it.
         zuv::host_dir_create(sub.c_str(), static_cast<int32_t>(sub.size()));
         return zuv::host_dir_create(sub.c_str(), static_cast<int32_t>(sub.size())) != 0;
       },
       "create directory " + sub, EEXIST},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.fails()) << c.name;
    const char* text = nullptr;
    const int32_t code = zuvhost_take_system_error(host_, &text);
    EXPECT_NE(code, 0) << c.name;
    // rfind with the start 0 looks at the very beginning only, so this asks for a prefix. The
    // system's own words follow it, and they differ between platforms.
    EXPECT_EQ(std::string(text).rfind(c.doing + ": ", 0), 0u) << c.name << ": " << text;
#ifndef _WIN32
    EXPECT_EQ(code, c.posix_code) << c.name;
    EXPECT_EQ(std::string(text), c.doing + ": " + std::strerror(c.posix_code)) << c.name;
#endif
    // Taking the reason clears it. Otherwise an operation that recorded nothing could pass here on
    // the reason of the case before.
    EXPECT_EQ(zuvhost_take_system_error(host_, &text), 0) << c.name << ": taken once";
    EXPECT_STREQ(text, "");
  }
  // A caller who wants the code alone may pass no place for the text.
  EXPECT_EQ(zuvhost_take_system_error(host_, nullptr), 0);
}

// A new version replaces a file that a handle is reading, as a commit does
// while another process reads the member: the reader goes on with the old
// bytes, everyone who opens the name gets the new ones, and once the reader
// has closed nothing but the new file is left.
TEST_F(HostKit, RenameReplacesAFileThatIsBeingRead) {
  const std::string file = path("a.zsd");
  const std::string fresh = path("t.zsd");
  put_file(file, "old");
  put_file(fresh, "new");
  const int32_t reader = open(file, HOST_MODE_READ);
  ASSERT_GT(reader, 0);
  // The handle stays open across the rename. What it reads afterwards must come from the file it
  // opened, although the name now leads to another one.
  EXPECT_EQ(rename_file(fresh, file), 0);
  EXPECT_EQ(file_bytes(file), "new");
  char got[3];
  EXPECT_EQ(read(reader, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "old");
  // The reader closes before the directory is listed, since the old file may stay in it under some
  // name for as long as the reader needs it.
  zuv::host_file_close(reader);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"a.zsd"});
#ifdef _WIN32
  // Moving a busy file aside must not get round a read-only target.
  put_file(fresh, "newer");
  // Taking away the owner's write permission sets the read-only attribute on Windows. The handle
  // opened next makes the target busy as well, so both conditions hold when the rename is tried.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);
  const int32_t second = open(file, HOST_MODE_READ);
  EXPECT_NE(rename_file(fresh, file), 0);
  EXPECT_EQ(file_bytes(file), "new");
  zuv::host_file_close(second);
  // A read-only file cannot be deleted on Windows, so the attribute has to go again before
  // TearDown removes the directory.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
#endif
}

TEST_F(HostKit, ListingSkipsDotEntries) {
  for (const char* name : {"class.zsd", "notes.txt", "UPPER.ZCT"}) put_file(path(name), "x");
  fs::create_directory(dir_ / "inner");
  const std::string dir = dir_.string();
  int32_t handle = -1;
  ASSERT_EQ(zuv::host_dir_open(&handle, dir.c_str(), static_cast<int32_t>(dir.size())), 0);
  EXPECT_EQ(zuvhost_open_directories(host_), 1);
  // A listing comes in no fixed order, which a sorted container evens out. It keeps duplicates, so
  // a name that is listed twice would show.
  std::multiset<std::string> names;
  char area[HOST_PATH_CAPACITY];
  int32_t length = HOST_PATH_CAPACITY;
  while (zuv::host_dir_next(handle, area, &length, 0) == 0) {
    EXPECT_EQ(strlen(area), static_cast<size_t>(length));
    names.insert(std::string(area, length));
    // The length goes in as the room of the area and comes out as the length of the name. If it
    // were not set again, the room would shrink to the name just read: after "inner" the next call
    // would have 5 bytes, and the longer names would be passed over.
    length = HOST_PATH_CAPACITY;
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"class.zsd", "inner", "notes.txt", "UPPER.ZCT"}));
  EXPECT_NE(zuv::host_dir_next(handle, area, &length, 0), 0) << "stays at the end";
  EXPECT_EQ(zuv::host_dir_close(handle), 0);
  EXPECT_EQ(zuvhost_open_directories(host_), 0);

  // A name that does not fit the area with its NUL is passed over.
  ASSERT_EQ(zuv::host_dir_open(&handle, dir.c_str(), static_cast<int32_t>(dir.size())), 0);
  length = 9;  // room for "class.zsd" only without its NUL
  int32_t stored = 0;
  // The names of 9 characters need 10 bytes with their NUL and are passed over, while "inner"
  // needs 6. Passing over a name must not end the listing, or the result would depend on the order
  // in which the names come.
  while (zuv::host_dir_next(handle, area, &length, 0) == 0) {
    EXPECT_LE(length, 8);
    ++stored;
    length = 9;
  }
  EXPECT_EQ(stored, 1) << "only \"inner\" fits";
  zuv::host_dir_close(handle);

  const std::string absent = path("none");
  EXPECT_NE(zuv::host_dir_open(&handle, absent.c_str(), static_cast<int32_t>(absent.size())), 0);
  // The variable still held the number of the closed listing, so -1 shows that the failing open
  // stored it.
  EXPECT_EQ(handle, -1);
}

// ---- write-back ------------------------------------------------------------------

// Bytes that a handle wrote (and committed, as the engine does after every
// buffer it hands over) reach everyone who looks at the file: another
// handle of the host that opens it, a rename, and the host asked to push.
// Written through create and update handles, short and across many windows.
TEST_F(HostKit, WaitingBytesReachEveryOtherViewOfTheFile) {
  enum class View { kSecondHandle, kRename, kPush };
  struct Case {
    const char* name;
    int32_t mode;
    size_t bytes;
    View view;
  };
  const Case cases[] = {
      {"create, short, second handle", HOST_MODE_CREATE, 100, View::kSecondHandle},
      {"create, many windows, second handle", HOST_MODE_CREATE, 700 * 1024 + 7,
       View::kSecondHandle},
      {"update, short, second handle", HOST_MODE_UPDATE, 300, View::kSecondHandle},
      {"update, many windows, second handle", HOST_MODE_UPDATE, 600 * 1024, View::kSecondHandle},
      {"create, many windows, push", HOST_MODE_CREATE, 300 * 1024 + 1, View::kPush},
      {"update, short, push", HOST_MODE_UPDATE, 50, View::kPush},
#ifndef _WIN32  // Windows renames no open file
      {"create, short, rename", HOST_MODE_CREATE, 100, View::kRename},
      {"update, many windows, rename", HOST_MODE_UPDATE, 500 * 1024, View::kRename},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("view.bin");
    const std::string moved = path("moved.bin");
    fs::remove(file);
    fs::remove(moved);
    // Longer than what is written by 5000 bytes, so an updated file keeps a tail of old bytes. A
    // view that lost them, or that ended where the writing ended, would differ from the expected
    // bytes.
    const std::string old_bytes(c.bytes + 5000, 'o');
    if (c.mode == HOST_MODE_UPDATE) put_file(file, old_bytes);
    std::string expected = c.mode == HOST_MODE_UPDATE ? old_bytes : std::string();
    const int32_t writer = open(file, c.mode);
    ASSERT_GT(writer, 0);
    std::mt19937 random(static_cast<uint32_t>(c.bytes));
    // Pieces of 1 to 9000 bytes, a commit after each. The short cases are done in a piece or a few
    // and stay within one window; the long ones move the window while earlier bytes wait.
    for (size_t done = 0; done < c.bytes;) {
      const size_t n = std::min<size_t>(c.bytes - done, 1 + random() % 9000);
      std::string chunk(n, 'a');
      for (char& byte : chunk) byte = static_cast<char>('a' + random() % 26);
      ASSERT_EQ(write(writer, chunk), static_cast<int32_t>(n));
      ASSERT_EQ(zuv::host_file_commit(writer), 0);
      // In a new file `done` is the present size, so the piece is appended. In an updated file it
      // takes the place of the same number of old bytes.
      expected.replace(done, n, chunk);
      done += n;
    }
    std::string seen;
    if (c.view == View::kSecondHandle) {
      // Opening the second handle is the event that must make the writer's bytes visible; no push
      // or close comes before it.
      const int32_t reader = open(file, HOST_MODE_READ);
      ASSERT_GT(reader, 0);
      std::string got(expected.size() + 10, '\0');
      // The read asks for 10 bytes more than there are, so a short file must stop at its true end:
      // 100 bytes written, 110 asked for, 100 read. Longer files are compared over their first
      // 32767 bytes only, and `expected` is cut down to match.
      ASSERT_EQ(read(reader, got.data(), static_cast<int32_t>(std::min<size_t>(got.size(), 32767))),
                static_cast<int32_t>(std::min<size_t>(expected.size(), 32767)));
      seen = got.substr(0, std::min<size_t>(expected.size(), 32767));
      expected.resize(seen.size());
      // The file is shared now: what the writer commits next, the reader reads.
      const int64_t end_of_file = seek(writer, 0, HOST_SEEK_END);
      ASSERT_EQ(write(writer, "tail"), 4);
      ASSERT_EQ(zuv::host_file_commit(writer), 0);
      char tail[8] = {};
      ASSERT_EQ(seek(reader, end_of_file), end_of_file);
      ASSERT_EQ(read(reader, tail, 8), 4);
      EXPECT_EQ(std::string(tail, 4), "tail");
      EXPECT_EQ(zuv::host_file_close(reader), 0);
    } else if (c.view == View::kRename) {
      // The writer is still open while its file is renamed, so the bytes it holds have to arrive
      // under the new name.
      ASSERT_EQ(rename_file(file, moved), 0);
      seen = file_bytes(moved);
    } else {
      ASSERT_EQ(zuvhost_push_waiting_bytes(host_, file.c_str()), 0);
      seen = file_bytes(file);
    }
    EXPECT_TRUE(seen == expected) << "the view holds " << seen.size() << " bytes, "
                                  << expected.size() << " expected";
    EXPECT_EQ(zuv::host_file_close(writer), 0);
  }
}

// Rewrites of an update handle as the engine makes them (seek, read a
// buffer's worth, seek back, write a record, commit), at random places, so
// that they wait in the block cache as dirty blocks across the moves of the
// window; then each way of looking at the file sees all of them: another
// handle, a rename, a push, a cut through a rewritten block, and the file
// after close, with the cache large and with a cache of two blocks.
TEST_F(HostKit, RewritesKeptInTheCacheReachEveryViewOfTheFile) {
  enum class View { kSecondHandle, kRename, kPush, kCut, kClose };
  struct Case {
    const char* name;
    int64_t cache_bytes;
    View view;
  };
  const Case cases[] = {
      {"second handle", ZUVHOST_DEFAULT_BLOCK_CACHE, View::kSecondHandle},
      {"second handle, two blocks", 2 * 4096, View::kSecondHandle},
      {"push", ZUVHOST_DEFAULT_BLOCK_CACHE, View::kPush},
      {"cut through a rewritten block", ZUVHOST_DEFAULT_BLOCK_CACHE, View::kCut},
      {"cut, two blocks", 2 * 4096, View::kCut},
      {"close", ZUVHOST_DEFAULT_BLOCK_CACHE, View::kClose},
      {"close, two blocks", 2 * 4096, View::kClose},
#ifndef _WIN32  // Windows renames no open file
      {"rename", ZUVHOST_DEFAULT_BLOCK_CACHE, View::kRename},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zuvhost_set_block_cache(host_, c.cache_bytes);
    const std::string file = path("rewritten.bin");
    const std::string moved = path("moved.bin");
    fs::remove(moved);
    std::mt19937 random(14);
    std::string expected(3 << 20, '\0');  // 12 windows
    for (char& byte : expected) byte = static_cast<char>('a' + random() % 26);
    put_file(file, expected);
    const int32_t handle = open(file, HOST_MODE_UPDATE);
    ASSERT_GT(handle, 0);
    char buffer[512];
    int64_t last = 0;
    for (int i = 0; i < 2000; ++i) {
      // At least 601 bytes before the end, so that neither the read of 512 nor the record of up to
      // 64 bytes reaches it. The file keeps its length through all the rewrites, and each read
      // must come back full.
      last = static_cast<int64_t>(random() % (expected.size() - 600));
      // Capital letters over a background of small ones, one letter for each record, so a rewrite
      // that is lost or lands in the wrong place cannot pass for old text.
      const std::string record(1 + random() % 64, static_cast<char>('A' + i % 26));
      ASSERT_EQ(seek(handle, last), last);
      ASSERT_EQ(read(handle, buffer, 512), 512);
      // The read has to show every earlier rewrite of these bytes, whether it lies in the window,
      // in a dirty block of the cache or already in the file.
      ASSERT_TRUE(std::string(buffer, 512) == expected.substr(last, 512)) << "rewrite " << i;
      // The read moved the position on by 512, so the handle goes back before the record is
      // written over the start of what was read.
      ASSERT_EQ(seek(handle, last), last);
      ASSERT_EQ(write(handle, record), static_cast<int32_t>(record.size()));
      ASSERT_EQ(zuv::host_file_commit(handle), 0);
      expected.replace(last, record.size(), record);
      ASSERT_LE(zuvhost_block_cache_held(host_), c.cache_bytes);
    }
    std::string seen;
    if (c.view == View::kSecondHandle) {
      const int32_t reader = open(file, HOST_MODE_READ);
      ASSERT_GT(reader, 0);
      seen.resize(expected.size());
      // The whole file this time, in pieces of 32767 bytes and a shorter last one. The size of a
      // piece is no multiple of a block, so the reads cross block borders at changing places.
      for (size_t at = 0; at < seen.size(); at += 32767) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(32767, seen.size() - at));
        ASSERT_EQ(read(reader, seen.data() + at, n), n);
      }
      EXPECT_EQ(zuv::host_file_close(reader), 0);
    } else if (c.view == View::kRename) {
      ASSERT_EQ(rename_file(file, moved), 0);
      seen = file_bytes(moved);
    } else if (c.view == View::kPush) {
      ASSERT_EQ(zuvhost_push_waiting_bytes(host_, file.c_str()), 0);
      seen = file_bytes(file);
    } else if (c.view == View::kCut) {
      // In the middle of the block that the last rewrite went into.
      const int64_t cut = last + 3;
      // The dirty block now lies on both sides of the new end. The part before the cut must still
      // reach the file, and the part after it must not come back when the block is written out.
      ASSERT_EQ(seek(handle, cut), cut);
      ASSERT_EQ(write(handle, ""), 0);
      expected.resize(static_cast<size_t>(cut));
      ASSERT_EQ(seek(handle, 0, HOST_SEEK_END), cut);
    }
    EXPECT_EQ(zuv::host_file_close(handle), 0);
    // These two views are taken after the close, which is where the waiting blocks have to arrive.
    // The other views were taken while the handle was still open.
    if (c.view == View::kCut || c.view == View::kClose) seen = file_bytes(file);
    EXPECT_TRUE(seen == expected) << "the view holds " << seen.size() << " bytes, "
                                  << expected.size() << " expected";
    EXPECT_EQ(zuvhost_block_cache_held(host_), 0);
    fs::remove(file);
  }
}

// A rewrite goes straight into the cached block that the read before it
// came from.  A new bound of the cache moves its blocks: a block cached
// again in the same slot lies elsewhere, and the rewrite after it still
// lands in the block and in the file.
TEST_F(HostKit, ARewriteAfterANewCacheBoundLandsInTheBlock) {
  const std::string file = path("rebound.bin");
  std::string expected(5 * 4096, 'o');
  // Five blocks of 4096 bytes. Offset 16400 is 16 bytes into the last one, which starts at 16384,
  // and offset 100 lies in the first.
  put_file(file, expected);
  zuvhost_set_block_cache(host_, 8 * 4096);
  const int32_t handle = open(file, HOST_MODE_UPDATE);
  ASSERT_GT(handle, 0);
  char got[16];
  // An ASSERT that fails in here leaves the lambda only. The test is marked as failed and goes on
  // with the next line.
  const auto read_at = [&](int64_t at) {
    ASSERT_EQ(seek(handle, at), at);
    ASSERT_EQ(read(handle, got, 16), 16);
  };
  read_at(16400);  // the last block, cached in the first slot
  read_at(100);    // the first block, in the second slot
  read_at(16400);  // from the cached block: the rewrite's read
  // Changed while the handle is open and has just read from a cached block. Whatever it remembers
  // about the place of that block must not be used after this.
  zuvhost_set_block_cache(host_, ZUVHOST_DEFAULT_BLOCK_CACHE);
  read_at(16500);  // the last block again, in the first slot
  read_at(100);
  ASSERT_EQ(seek(handle, 16400), 16400);
  ASSERT_EQ(write(handle, "rewritten"), 9);
  expected.replace(16400, 9, "rewritten");
  // Starts 4 bytes before the rewrite and ends 3 after it, so the 16 bytes are "oooorewrittenooo".
  // That shows the 9 new bytes and also that nothing beside them was touched.
  read_at(16396);
  EXPECT_EQ(std::string(got, 16), expected.substr(16396, 16));
  EXPECT_EQ(zuv::host_file_close(handle), 0);
  EXPECT_TRUE(file_bytes(file) == expected);
}

// The short paths of read, write, seek and commit, taken while no fault is
// planned and no call is logged, leave what the full paths leave.  The same
// appends, then random reads and rewrites (some across blocks, some past a
// cache that holds a quarter of the file) run unwatched and with the call
// log on, which sends every call the full path: the bytes read, the file,
// the operations counted and the cache's size agree, and the bytes match a
// model of the file.
TEST_F(HostKit, ShortPathsLeaveWhatTheFullPathsLeave) {
  // What one run leaves to be compared: all bytes read in order, the final file, how often each
  // operation was counted, and the bytes cached just before the last close.
  struct Run {
    std::string reads;
    std::string file;
    std::vector<int64_t> counts;
    int64_t held = 0;
  };
  const ZuvOperation counted[] = {ZUV_OP_READ,   ZUV_OP_WRITE,      ZUV_OP_SEEK,
                                  ZUV_OP_COMMIT, ZUV_OP_WRITE_BACK, ZUV_OP_SYNC};
  // Each in a host of its own, whose cache starts empty.
  auto run = [&](bool logged) {
    // The new host becomes the attached one, so the helpers of the fixture, which go to whatever
    // host is attached, work on it for the length of the run.
    ZuvHost* const host = zuvhost_create();
    zuv::host_attach(zuvhost_context(host));
    zuvhost_set_block_cache(host, 64 * 4096);
    const std::string file = path(logged ? "logged.bin" : "unwatched.bin");
    // Both runs start from the same seed and draw the same numbers, whether logged or not. A draw
    // that depended on `logged` would give them different offsets and records, and comparing them
    // would say nothing.
    std::mt19937 random(22);
    std::string expected(1 << 20, '\0');
    for (char& byte : expected) byte = static_cast<char>('a' + random() % 26);
    Run out;
    // Stored as a negative number, so that adding the final count gives the operations of this
    // run: a counter that goes from 5 to 105 is kept as -5 and ends as 100.
    for (const ZuvOperation op : counted) out.counts.push_back(-zuvhost_operation_count(host, op));
    zuvhost_log_enable(host, logged ? 1 : 0);
    // Written new in appends of up to 40 KiB, some beyond the window's room.
    const int32_t writer = open(file, HOST_MODE_CREATE);
    // EXPECT and not ASSERT from here on: an ASSERT returns without a value, which a lambda that
    // returns a Run cannot do.
    EXPECT_GT(writer, 0);
    for (size_t at = 0; at < expected.size();) {
      const size_t n = std::min<size_t>(1 + random() % (40 << 10), expected.size() - at);
      EXPECT_EQ(write(writer, expected.substr(at, n)), static_cast<int32_t>(n));
      at += n;
    }
    EXPECT_EQ(zuv::host_file_close(writer), 0);
    const int32_t handle = open(file, HOST_MODE_UPDATE);
    EXPECT_GT(handle, 0);
    char buffer[512];
    for (int i = 0; i < 3000; ++i) {
      const int64_t at = static_cast<int64_t>(random() % (expected.size() - 512));
      EXPECT_EQ(seek(handle, at), at);
      EXPECT_EQ(read(handle, buffer, 512), 512);
      out.reads.append(buffer, 512);
      EXPECT_TRUE(std::string(buffer, 512) == expected.substr(at, 512)) << "read " << i;
      // The record starts at most 447 bytes into the 512 just read and is at most 64 long, so it
      // ends within them. The rewrite therefore falls into blocks that the read has just touched,
      // and never past the end of the file.
      const int64_t to = at + static_cast<int64_t>(random() % 448);
      const std::string record(1 + random() % 64, static_cast<char>('A' + i % 26));
      EXPECT_EQ(seek(handle, to), to);
      EXPECT_EQ(write(handle, record), static_cast<int32_t>(record.size()));
      EXPECT_EQ(zuv::host_file_commit(handle), 0);
      expected.replace(to, record.size(), record);
    }
    // Taken before the close, because the last close of a file forgets its blocks and both runs
    // would then show 0.
    out.held = zuvhost_block_cache_held(host);
    EXPECT_EQ(zuv::host_file_close(handle), 0);
    zuvhost_log_enable(host, 0);
    for (size_t i = 0; i < std::size(counted); ++i) {
      out.counts[i] += zuvhost_operation_count(host, counted[i]);
    }
    zuvhost_destroy(host);
    // The context attached until now went with the host just destroyed. The fixture's own host has
    // to be back before the next run or the rest of the test makes a call.
    zuv::host_attach(zuvhost_context(host_));
    out.file = file_bytes(file);
    EXPECT_TRUE(out.file == expected) << (logged ? "logged" : "unwatched");
    return out;
  };
  const Run unwatched = run(false);
  const Run logged = run(true);
  EXPECT_TRUE(unwatched.reads == logged.reads);
  EXPECT_TRUE(unwatched.file == logged.file);
  EXPECT_EQ(unwatched.counts, logged.counts);
  EXPECT_EQ(unwatched.held, logged.held);
}

// The cache knows a file by what it is, not by its name: a file deleted or
// replaced while a handle has it open, and a new file under the same name,
// are different files, and a handle opened on the new one reads its bytes.
// The same with the reading handles' mappings in place of cached blocks.
TEST_F(HostKit, CachedBlocksBelongToTheFileNotToItsName) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows deletes and replaces no open file";
#else
  enum class Change { kDeleteAndCreate, kRenameOver };
  // A bound of 0 for the mappings sends the reads of a reading handle through the block cache; the
  // default bound lets the handle map its file. Each way has to tell two files of one name apart.
  for (const int64_t mapping : {int64_t{0}, int64_t{ZUVHOST_DEFAULT_READ_MAPPING}})
    for (const Change change : {Change::kDeleteAndCreate, Change::kRenameOver}) {
      SCOPED_TRACE(change == Change::kDeleteAndCreate ? "delete and create" : "rename over");
      SCOPED_TRACE(mapping == 0 ? "cached" : "mapped");
      zuvhost_set_read_mapping(host_, mapping);
      const std::string file = path("named.bin");
      const std::string other = path("other.bin");
      // Two blocks of the letter o. The new file has the same length and the letter n, so only the
      // bytes can tell which file a read came from.
      put_file(file, std::string(8192, 'o'));
      const int32_t first = open(file, HOST_MODE_READ);
      ASSERT_GT(first, 0);
      char got[600];
      for (int64_t at : {0, 1000, 5000, 1000}) {  // the blocks are cached now
        ASSERT_EQ(seek(first, at), at);
        ASSERT_EQ(read(first, got, 600), 600);
      }
      // Without this the rest could pass for the wrong reason: if nothing was cached or mapped,
      // there would be nothing stale to serve.
      ASSERT_GT(mapping == 0 ? zuvhost_block_cache_held(host_) : zuvhost_read_mapping_held(host_),
                0);
      // In both ways the first handle still has the old file open, and on POSIX systems such a
      // file lives on without its name until it is closed. Two files therefore exist at once, one
      // of them without a name.
      if (change == Change::kDeleteAndCreate) {
        ASSERT_EQ(delete_file(file), 0);
        put_file(file, std::string(8192, 'n'));
      } else {
        put_file(other, std::string(8192, 'n'));
        ASSERT_EQ(rename_file(other, file), 0);
      }
      const int32_t second = open(file, HOST_MODE_READ);
      ASSERT_GT(second, 0);
      // The two handles take turns at the same offsets. A cache that went by the name and the
      // offset would give one of them the other's block.
      for (int64_t at : {1000, 0, 5000}) {
        ASSERT_EQ(seek(second, at), at);
        ASSERT_EQ(read(second, got, 600), 600);
        EXPECT_EQ(std::string(got, 600), std::string(600, 'n')) << "at " << at;
        ASSERT_EQ(seek(first, at), at);
        ASSERT_EQ(read(first, got, 600), 600);
        EXPECT_EQ(std::string(got, 600), std::string(600, 'o')) << "the first keeps its file";
      }
      EXPECT_EQ(zuv::host_file_close(first), 0);
      EXPECT_EQ(zuv::host_file_close(second), 0);
      fs::remove(file);
    }
#endif
}

// A dirty block that the cache evicts reaches the OS then; when that write
// fails, nothing was lost silently: the handle's next commit and its close
// fail.  A write that fails at close fails the close likewise.
TEST_F(HostKit, FailedWriteBackOfCachedBlocksFailsCommitAndClose) {
  struct Case {
    const char* name;
    int64_t fail_at;  // the nth write-back from the start of the rewrites
    bool commit_fails;
  };
  const Case cases[] = {
      {"at the first eviction", 1, true},
      {"at a later eviction", 3, true},
      {"at close", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two blocks force a dirty block out at nearly every new one. With the default size nothing
    // has to leave during the loop, so the first write-back comes at the close, which is what the
    // third case needs.
    zuvhost_set_block_cache(host_, c.fail_at > 0 ? 2 * 4096 : ZUVHOST_DEFAULT_BLOCK_CACHE);
    const std::string file = path("evicted.bin");
    put_file(file, std::string(256 * 1024, 'o'));
    const int32_t handle = open(file, HOST_MODE_UPDATE);
    ASSERT_GT(handle, 0);
    // The nth write-back is counted from this call. The case at close has 0 in the table and arms
    // the fault for the first one.
    zuvhost_inject_fault(host_, ZUV_OP_WRITE_BACK, c.fail_at > 0 ? c.fail_at : 1, ZUV_FAULT_FAIL);
    char buffer[512];
    bool commits_failed = false;
    // A block apart, each read until the cache takes it in, evicting a dirty
    // one: once the cache is full, one in 64 of the reads of blocks read
    // before comes in, so the first read and 64 more are enough.
    for (int64_t at = 0; at < 160 * 1024; at += 5000) {
      for (int reads = 0; reads < 1 + 64; ++reads) {
        ASSERT_EQ(seek(handle, at), at);
        ASSERT_EQ(read(handle, buffer, 512), 512);
      }
      ASSERT_EQ(seek(handle, at), at);
      ASSERT_EQ(write(handle, "new"), 3);
      // The commit stands on the left of the `||`, so it is called in each round. The other way
      // round, the first failure would end the commits, and later rounds would no longer be like
      // the engine's.
      commits_failed = zuv::host_file_commit(handle) != 0 || commits_failed;
    }
    EXPECT_EQ(commits_failed, c.commit_fails);
    EXPECT_EQ(zuvhost_fault_fired(host_, ZUV_OP_WRITE_BACK), c.commit_fails ? 1 : 0);
    // The close fails in all three cases, also where a commit has already reported the loss. A
    // caller who looks only at the close learns of it too.
    EXPECT_NE(zuv::host_file_close(handle), 0);
    EXPECT_EQ(zuvhost_fault_fired(host_, ZUV_OP_WRITE_BACK), 1);
    zuvhost_clear_faults(host_);
    EXPECT_EQ(zuvhost_open_files(host_), 0);
    fs::remove(file);
  }
}

// The bounds come from the environment when the host is created, in bytes
// or with a unit; anything else leaves the default.
TEST(BlockCacheSetting, BoundsFromTheEnvironment) {
  struct Case {
    const char* text;
    int64_t bound;
  };
  // The function that reads the bound is passed in, so the same loop serves the block cache and
  // the read mappings.
  const auto expect_bounds = [](const char* variable, int64_t (*bound_of)(ZuvHost*),
                                std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(variable) + "=" + c.text);
      // Set before the host is created, because a host takes the bound from the environment at
      // that moment and not later.
      set_env(variable, c.text);
      ZuvHost* host = zuvhost_create();
      EXPECT_EQ(bound_of(host), c.bound);
      zuvhost_destroy(host);
    }
    // A value left behind would become the bound of the hosts that later tests create in this
    // process.
    set_env(variable, nullptr);
  };
  // A plain number is in bytes and is rounded down to whole blocks: 5000 gives one block of 4096.
  // The units K, M and G count in powers of two in either case, so 3m is 3145728. A blank before
  // the unit, a sign or an unknown unit makes the whole text invalid, and no part of it is used.
  expect_bounds(ZUVHOST_BLOCK_CACHE_ENV, zuvhost_block_cache_bound,
                {
                    {"0", 0},
                    {"4096", 4096},
                    {"5000", 4096},  // whole blocks
                    {"64K", 64 << 10},
                    {"3m", 3 << 20},
                    {"1G", int64_t{1} << 30},
                    {"", ZUVHOST_DEFAULT_BLOCK_CACHE},
                    {"12 M", ZUVHOST_DEFAULT_BLOCK_CACHE},
                    {"-5", ZUVHOST_DEFAULT_BLOCK_CACHE},
                    {"5T", ZUVHOST_DEFAULT_BLOCK_CACHE},
                });
  expect_bounds(ZUVHOST_READ_MAPPING_ENV, zuvhost_read_mapping_bound,
                {{"0", 0}, {"64M", 64 << 20}, {"lots", ZUVHOST_DEFAULT_READ_MAPPING}});
}

// Close is where waiting bytes reach the file: after a close that answered
// success they are all there, synced when the host is durable; a failed
// write-back or sync fails the close, which still releases the handle.
TEST_F(HostKit, CloseWritesBackAndSyncsOrFails) {
  struct Case {
    const char* name;
    bool durable;
    // The value after the last operation serves as "no fault", because a real operation would arm
    // one.
    ZuvOperation fault;  // ZUV_OP_COUNT: none
    int32_t close_result;
  };
  const Case cases[] = {
      {"not durable", false, ZUV_OP_COUNT, 0},
      {"durable", true, ZUV_OP_COUNT, 0},
      {"write-back fails", true, ZUV_OP_WRITE_BACK, 1},
      {"write-back fails, not durable", false, ZUV_OP_WRITE_BACK, 1},
      {"sync fails", true, ZUV_OP_SYNC, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("closed.bin");
    fs::remove(file);
    zuvhost_set_durable(host_, c.durable ? 1 : 0);
    // The counter runs on over the cases of the loop, so only the difference across one case says
    // anything.
    const int64_t syncs = zuvhost_operation_count(host_, ZUV_OP_SYNC);
    const int32_t handle = open(file, HOST_MODE_CREATE);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(write(handle, std::string(1000, 'x')), 1000);  // waits in the window
    // Armed after the write, which only fills the window and succeeds. The failure can then come
    // from the close alone.
    if (c.fault != ZUV_OP_COUNT) zuvhost_inject_fault(host_, c.fault, 1, ZUV_FAULT_FAIL);
    EXPECT_EQ(zuv::host_file_close(handle), c.close_result);
    zuvhost_clear_faults(host_);
    EXPECT_EQ(zuvhost_open_files(host_), 0);
    // A sync that fails is counted as well, so "sync fails" expects 1. After a failed write-back
    // no sync is tried, so both of those cases expect 0, and so does a host that is not durable.
    EXPECT_EQ(zuvhost_operation_count(host_, ZUV_OP_SYNC) - syncs,
              c.durable && c.fault != ZUV_OP_WRITE_BACK ? 1 : 0);
    // Only a close that answered success promises the content. After a failed one nothing is
    // claimed about the file.
    if (c.close_result == 0) {
      EXPECT_EQ(file_bytes(file), std::string(1000, 'x'));
    }
  }
}

// ---- why the system refused -------------------------------------------------------

// The failures a user can act on have words that say so; a file that is not
// there has none.
TEST_F(HostKit, FailuresAUserCanActOnAreNamed) {
  EXPECT_STREQ(zuvhost_errno_reason(ENOSPC), "no space is left on the device");
  EXPECT_STREQ(zuvhost_errno_reason(EACCES), "permission denied");
  EXPECT_STREQ(zuvhost_errno_reason(ENOENT), "");
  EXPECT_STREQ(zuvhost_system_error_reason(0), "");
  // The same rule through a real failure: the open records the code for a missing file, and that
  // code has no words of advice.
  EXPECT_EQ(open(path("absent.bin"), HOST_MODE_READ), -1);
  EXPECT_STREQ(zuvhost_system_error_reason(zuvhost_take_system_error(host_, nullptr)), "");
#ifndef _WIN32
  // A real write past the file-size limit, in a child process: the bytes
  // reach the system at close, which fails and names the limit.
  const auto write_past_a_file_size_limit = [this] {
    // The default action of SIGXFSZ ends the process at the first write past the limit. When it is
    // ignored, the write fails with an error instead, and that error is what the host has to
    // report.
    signal(SIGXFSZ, SIG_IGN);
    // The soft and the hard limit are both lowered, which an ordinary process cannot undo. The
    // function therefore runs only in the child of EXPECT_EXIT, and the limit ends with that
    // child.
    const struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int32_t handle = open(path("big.bin"), HOST_MODE_CREATE);
    // 64 KiB against a limit of 4096 bytes. The write is not checked here, since its bytes may
    // wait in the window; the close is the call that has to fail.
    write(handle, std::string(64 * 1024, 'x'));
    const bool closed = zuv::host_file_close(handle) == 0;
    // EXPECT_EXIT matches its pattern against what the child writes to stderr, so the outcome is
    // printed there and the child itself exits with 0 either way. "closed 0" stands for a close
    // that failed.
    fprintf(stderr, "closed %d: %s\n", closed,
            zuvhost_system_error_reason(zuvhost_take_system_error(host_, nullptr)));
    exit(0);
  };
  EXPECT_EXIT(write_past_a_file_size_limit(), ::testing::ExitedWithCode(0),
              "closed 0: a file reached the size limit that ulimit -f sets for this process");
#endif
}

// ---- fault injection ------------------------------------------------------------

TEST_F(HostKit, InjectedFaultsHitTheNthCallOnly) {
  const std::string file = path("f.bin");
  int32_t handle = open(file, HOST_MODE_CREATE);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(write(handle, std::string(1000, 'w')), 1000);
  seek(handle, 0);
  char buffer[1000];
  int32_t result = 0;

  // Counting starts at this call, so of the next three reads the first succeeds, the second fails
  // and the third succeeds. The fault is used up once it has fired.
  zuvhost_inject_fault(host_, ZUV_OP_READ, 2, ZUV_FAULT_FAIL);
  EXPECT_EQ(read(handle, buffer, 10, &result), 10);
  EXPECT_FALSE(zuvhost_fault_fired(host_, ZUV_OP_READ));
  EXPECT_EQ(read(handle, buffer, 10, &result), -1);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(zuvhost_fault_fired(host_, ZUV_OP_READ));
  EXPECT_EQ(read(handle, buffer, 10, &result), 10) << "later calls succeed again";
  EXPECT_EQ(result, 0);

  // A short transfer moves half of what was asked for, rounded down, and still answers success:
  // 100 bytes become 50, and the 9 bytes written below become 4. The caller can notice it only by
  // comparing the count.
  zuvhost_inject_fault(host_, ZUV_OP_READ, 1, ZUV_FAULT_SHORT);
  EXPECT_EQ(read(handle, buffer, 100, &result), 50);
  EXPECT_EQ(result, 0);
  zuvhost_inject_fault(host_, ZUV_OP_WRITE, 1, ZUV_FAULT_SHORT);
  EXPECT_EQ(write(handle, std::string(9, 's'), &result), 4);
  EXPECT_EQ(result, 0);
  zuvhost_inject_fault(host_, ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(write(handle, "x", &result), 0);
  EXPECT_NE(result, 0);
  zuvhost_inject_fault(host_, ZUV_OP_SEEK, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(seek(handle, 5), -1);
  EXPECT_EQ(seek(handle, 5), 5);
  EXPECT_EQ(zuv::host_file_close(handle), 0);

  zuvhost_inject_fault(host_, ZUV_OP_OPEN, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(open(file, HOST_MODE_READ), -1);
  handle = open(file, HOST_MODE_READ);
  EXPECT_GT(handle, 0);
  zuvhost_inject_fault(host_, ZUV_OP_CLOSE, 1, ZUV_FAULT_FAIL);
  EXPECT_NE(zuv::host_file_close(handle), 0);
  EXPECT_EQ(zuvhost_open_files(host_), 0) << "a failing close still releases the handle";

  // An injected failure stands in place of the operation, not after it: the file is still there
  // after the failed delete, and again after the failed rename.
  zuvhost_inject_fault(host_, ZUV_OP_DELETE, 1, ZUV_FAULT_FAIL);
  EXPECT_NE(delete_file(file), 0);
  EXPECT_TRUE(fs::exists(file));
  zuvhost_inject_fault(host_, ZUV_OP_RENAME, 1, ZUV_FAULT_FAIL);
  EXPECT_NE(rename_file(file, path("g.bin")), 0);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(rename_file(file, path("g.bin")), 0);
  EXPECT_EQ(delete_file(path("g.bin")), 0);

  // Both allocators count towards the same fault. The block from the file allocator is the first
  // allocation and succeeds, and the one from the data allocator is the second and gets null.
  zuvhost_inject_fault(host_, ZUV_OP_ALLOCATE, 2, ZUV_FAULT_FAIL);
  void* first = zuv::file_allocate(8, FILE_ALLOC_TEXT);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(zuv::data_allocate(8, DATA_ALLOC_RECORD), nullptr);
  zuv::file_release(first);
}

TEST_F(HostKit, PersistentFaultsAndCounters) {
  const int64_t opens_before = zuvhost_operation_count(host_, ZUV_OP_OPEN);
  const std::string file = path("p.bin");
  put_file(file, "p");
  // From the second open on each one fails, until the faults are cleared; a plain fault would have
  // fired once and let the rest through.
  zuvhost_inject_persistent_fault(host_, ZUV_OP_OPEN, 2);
  const int32_t handle = open(file, HOST_MODE_READ);
  EXPECT_GT(handle, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(open(file, HOST_MODE_READ), -1);
  // Six opens were asked for, one that worked and five that failed, and failed ones count too.
  // Writing the file with put_file did not go through the host and adds nothing.
  EXPECT_EQ(zuvhost_operation_count(host_, ZUV_OP_OPEN), opens_before + 6);
  zuvhost_clear_faults(host_);
  const int32_t again = open(file, HOST_MODE_READ);
  EXPECT_GT(again, 0);
  EXPECT_NE(again, handle) << "handles are not reused";
  zuv::host_file_close(handle);
  zuv::host_file_close(again);

  char name[8];
  int32_t length = 8;
  zuvhost_inject_fault(host_, ZUV_OP_NAME_GENERATE, 1, ZUV_FAULT_FAIL);
  EXPECT_NE(zuv::host_name_generate(name, &length), 0);
  zuvhost_inject_fault(host_, ZUV_OP_DIR_CREATE, 1, ZUV_FAULT_FAIL);
  const std::string sub = path("sub");
  EXPECT_NE(zuv::host_dir_create(sub.c_str(), static_cast<int32_t>(sub.size())), 0);
  // A create that was made to fail must not have made the directory.
  EXPECT_FALSE(fs::exists(sub));
  int32_t dir_handle = 0;
  zuvhost_inject_fault(host_, ZUV_OP_DIR_OPEN, 1, ZUV_FAULT_FAIL);
  const std::string dir = dir_.string();
  EXPECT_NE(zuv::host_dir_open(&dir_handle, dir.c_str(), static_cast<int32_t>(dir.size())), 0);
  char area[HOST_PATH_CAPACITY];
  char* out = area;
  int32_t capacity = HOST_PATH_CAPACITY;
  zuvhost_inject_fault(host_, ZUV_OP_PATH_BUILD, 1, ZUV_FAULT_FAIL);
  EXPECT_NE(zuv::host_path_build("d", 1, "A", 1, "ZSD", 3, &out, &capacity, 0), 0);
  // The same call with the same variables works once the fault is spent, so the refused one left
  // the area pointer and the capacity fit to use again.
  EXPECT_EQ(zuv::host_path_build("d", 1, "A", 1, "ZSD", 3, &out, &capacity, 0), 0);
}

TEST_F(HostKit, WindowsSemanticsEmulation) {
  const std::string a = path("a.zsd");
  const std::string b = path("b.zsd");
  const std::string c = path("c.zsd");
  put_file(a, "a");
  put_file(b, "b");
  const int32_t handle = open(a, HOST_MODE_READ);
  ASSERT_GT(handle, 0);
  // Switched on with the file already open, so the rules have to cover handles that were opened
  // before the switch.
  zuvhost_set_windows_semantics(host_, 1);
  EXPECT_NE(delete_file(a), 0) << "an open file cannot be deleted";
  // The same file under another spelling of its path is still the open file.
  EXPECT_NE(delete_file((dir_ / "." / "a.zsd").string()), 0);
  EXPECT_NE(rename_file(a, c), 0) << "nor renamed away";
  EXPECT_NE(rename_file(b, a), 0) << "nor replaced";
  EXPECT_EQ(rename_file(b, c), 0) << "a closed file to a free name works";
  EXPECT_EQ(file_bytes(c), "b");
  // The name b is free after the rename above and gets a new file, so that a closed file now meets
  // a target that exists.
  put_file(b, "b2");
  EXPECT_NE(rename_file(b, c), 0) << "rename does not replace an existing file";
  EXPECT_EQ(file_bytes(c), "b");
  // With its last handle closed the same file can be deleted, so it was the open handle and
  // nothing else that stood in the way.
  zuv::host_file_close(handle);
  EXPECT_EQ(delete_file(a), 0);

  zuvhost_set_windows_semantics(host_, 0);
  EXPECT_EQ(rename_file(b, c), 0);
  EXPECT_EQ(file_bytes(c), "b2");
}

// ---- paths and names ------------------------------------------------------------

struct PathCase {
  // One call of the path builder. The capacity is the room in the area including the NUL: after
  // the directory come a separator, the six characters of "ab.zsd" and the NUL, so the size of the
  // directory plus 8 just fits and plus 7 is refused.
  const char* what;
  std::string dir;
  std::string name;
  std::string ext;
  int32_t capacity;
  const char* expected;  // file name after the directory; null: refused
};

TEST_F(HostKit, PathBuilding) {
  // No such directory is created by the test. Building a path under it must still succeed.
  const std::string dir = std::string("lib") + kSep + "one";
  // Built with an explicit length so that the zeros after the extension belong to the string. The
  // builder has to stop at the first of them, or at the trailing blanks of a type that is padded
  // with blanks.
  const std::string zsd("ZSD\0\0\0\0\0", 8);
  const PathCase cases[] = {
      {"plain", dir, "CLASS", zsd, 260, "class.zsd"},
      {"trailing blanks", dir, "CLASS   ", zsd, 260, "class.zsd"},
      {"mixed case", dir, "MiXeD", zsd, 260, "mixed.zsd"},
      {"zero-ended extension", dir, "A", std::string("ZCT\0", 4), 260, "a.zct"},
      {"8-character type", dir, "A", "MYTYPE  ", 260, "a.mytype"},
      {"directory ends in a separator", dir + kSep, "A", zsd, 260, "a.zsd"},
      {"exactly fits", dir, "AB", zsd, static_cast<int32_t>(dir.size() + 8), "ab.zsd"},
      {"one too long", dir, "AB", zsd, static_cast<int32_t>(dir.size() + 7), nullptr},
      {"slash", dir, "a/b", zsd, 260, nullptr},
      {"backslash", dir, "a\\b", zsd, 260, nullptr},
      {"dot dot", dir, "..", zsd, 260, nullptr},
      {"dot", dir, ".", zsd, 260, nullptr},
      {"dot dot with blanks", dir, "..      ", zsd, 260, nullptr},
      {"control byte", dir,
       "a\x01"
       "b",
       zsd, 260, nullptr},
      {"zero byte", dir, std::string("a\0b", 3), zsd, 260, nullptr},
      {"blank name", dir, "        ", zsd, 260, nullptr},
      {"separator in the type", dir, "A", "A/B     ", 260, nullptr},
      {"blank type", dir, "A", "        ", 260, nullptr},
      {"no directory", "", "A", zsd, 260, nullptr},
      // Windows takes these for devices, whatever the case and extension.
      {"CON", dir, "CON", zsd, 260, nullptr},
      {"nul in lower case", dir, "nul", zsd, 260, nullptr},
      {"Prn in mixed case", dir, "Prn", zsd, 260, nullptr},
      {"AUX with an extension of its own", dir, "AUX.TXT", zsd, 260, nullptr},
      {"CON with a blank before its extension", dir, "CON .X", zsd, 260, nullptr},
      {"COM1", dir, "COM1", zsd, 260, nullptr},
      {"lpt9", dir, "lpt9", zsd, 260, nullptr},
      {"COM with a superscript one", dir, "COM\xC2\xB9", zsd, 260, nullptr},
      {"CON as the 8-character type", dir, "A", "CON     ", 260, "a.con"},
      {"CONS", dir, "CONS", zsd, 260, "cons.zsd"},
      {"XCON", dir, "XCON", zsd, 260, "xcon.zsd"},
      {"COM0", dir, "COM0", zsd, 260, "com0.zsd"},
      {"COM10", dir, "COM10", zsd, 260, "com10.zsd"},
      {"LPT alone", dir, "LPT", zsd, 260, "lpt.zsd"},
      {"NUL after a full stop", dir, "A.NUL", zsd, 260, "a.nul.zsd"},
      // Windows reads these characters as a stream, a wildcard or nothing it
      // allows, wherever they stand; no file is stored under them here.
      {"colon inside", dir, "A:B", zsd, 260, nullptr},
      {"colon first", dir, ":A", zsd, 260, nullptr},
      {"colon last", dir, "A:", zsd, 260, nullptr},
      {"less than", dir, "<A", zsd, 260, nullptr},
      {"greater than", dir, "A>", zsd, 260, nullptr},
      {"double quote", dir, "A\"B", zsd, 260, nullptr},
      {"bar", dir, "A|B", zsd, 260, nullptr},
      {"question mark", dir, "A?", zsd, 260, nullptr},
      {"star alone", dir, "*", zsd, 260, nullptr},
      {"colon in the type", dir, "A", "A:B     ", 260, nullptr},
      {"star in the type", dir, "A", "*       ", 260, nullptr},
      // Windows drops trailing full stops and blanks from the file name, so
      // these would open a.my or a.
      {"type ending in a full stop", dir, "A", "MY.     ", 260, nullptr},
      {"type ending in a blank and a full stop", dir, "A", "MY .    ", 260, nullptr},
      {"zero-ended extension ending in a blank", dir, "A", std::string("MY \0", 4), 260, nullptr},
      {"type of full stops only", dir, "A", "...     ", 260, nullptr},
      // Inside the file name they stay.
      {"full stop inside the type", dir, "A", "MY.TYPE ", 260, "a.my.type"},
      {"blank inside the type", dir, "A", "MY TYPE ", 260, "a.my type"},
      {"name ending in a full stop", dir, "A.", zsd, 260, "a..zsd"},
      {"blank inside the name", dir, "A B", zsd, 260, "a b.zsd"},
  };
  for (const PathCase& c : cases) {
    char area[HOST_PATH_CAPACITY];
    // The filler shows whether a refused build wrote anything: the first byte must still be '#'. A
    // build that writes first and checks afterwards would fail here.
    memset(area, '#', sizeof area);
    char* out = area;
    int32_t capacity = c.capacity;
    const int32_t result =
        zuv::host_path_build(c.dir.data(), static_cast<int32_t>(c.dir.size()), c.name.data(),
                             static_cast<int32_t>(c.name.size()), c.ext.data(),
                             static_cast<int32_t>(c.ext.size()), &out, &capacity, 0);
    if (c.expected == nullptr) {
      EXPECT_NE(result, 0) << c.what;
      EXPECT_EQ(area[0], '#') << c.what << ": nothing written";
      EXPECT_EQ(capacity, c.capacity) << c.what;
    } else {
      // Joined from the plain directory and one separator, also in the case whose directory
      // already ends in one. The builder must not double it.
      const std::string expected = dir + kSep + c.expected;
      EXPECT_EQ(result, 0) << c.what;
      EXPECT_EQ(std::string(area), expected) << c.what;
      // The capacity comes back as the length of the path, without the NUL. After a refusal it
      // keeps the value that went in.
      EXPECT_EQ(capacity, static_cast<int32_t>(expected.size())) << c.what;
    }
  }
}

// The file name of member `name` in `dir`, for the extension (by default
// that of type DATA), or "refused".
std::string member_file_name(const fs::path& dir, const std::string& name,
                             const std::string& extension = std::string("ZSD\0\0\0\0\0", 8)) {
  const std::string directory = dir.string();
  char area[HOST_PATH_CAPACITY];
  char* out = area;
  int32_t capacity = HOST_PATH_CAPACITY;
  if (zuv::host_path_build(directory.data(), static_cast<int32_t>(directory.size()), name.data(),
                           static_cast<int32_t>(name.size()), extension.data(),
                           static_cast<int32_t>(extension.size()), &out, &capacity, 0) != 0) {
    // No name that is built can be mistaken for this word, because a built name has a full stop
    // before its extension.
    return "refused";
  }
  return fs::path(area).filename().string();
}

TEST_F(HostKit, PathBuildingRefusalsSayWhy) {
  const std::string zsd("ZSD\0\0\0\0\0", 8);
  const struct {
    std::string name;
    std::string extension;
    std::string reason;
  } cases[] = {
      {"con", zsd, "the member name con is a device name on Windows, where no file can have it"},
      {"A:B", zsd,
       "the member name A:B holds ':', which on Windows names a data stream of another file"},
      {"A*", zsd, "the member name A* holds '*', which Windows reads as a wildcard"},
      {"A|B", zsd, "the member name A|B holds '|', which Windows allows in no file name"},
      {"A", "MY.     ",
       "the file name a.my. ends in a full stop, which Windows drops, so it would open the file "
       "a.my"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(member_file_name(dir_, c.name, c.extension), "refused") << c.name;
    // Only the beginning is compared. On systems other than Windows the reason goes on after it,
    // to say that a member already stored under such a name may keep it.
    EXPECT_EQ(std::string(zuvhost_path_refusal(host_)).rfind(c.reason, 0), 0u)
        << zuvhost_path_refusal(host_);
  }
  // The built path and the refusal belong to the last build, and one of them is empty: the refusal
  // after a success, the path after a refusal.
  EXPECT_STREQ(zuvhost_built_path(host_), "") << "a refused build gives no path";
  EXPECT_EQ(member_file_name(dir_, "cities"), "cities.zsd");
  EXPECT_STREQ(zuvhost_path_refusal(host_), "") << "a build that succeeds clears the reason";
  EXPECT_EQ(fs::path(zuvhost_built_path(host_)).filename(), "cities.zsd");
}

// Elsewhere than on Windows a member file already stored under a name that
// Windows misreads is an ordinary file, and its member still opens; no new
// file gets such a name.  On Windows none is ever built: "a:b.zsd" would be
// a stream of the file "a".
TEST_F(HostKit, NamesThatWindowsMisreadsOpenOnlyAsStoredMembersElsewhere) {
#ifdef _WIN32
  // The file that a path ending in "a:b.zsd" would open a stream of. It must be there for the
  // check to mean something, and its bytes must be unchanged afterwards.
  put_file(dir_ / "a", "another file");
  EXPECT_EQ(member_file_name(dir_, "A:B"), "refused");
  EXPECT_EQ(file_bytes(dir_ / "a"), "another file");
#else
  // These two are written past the host, since the host would not create them. One has a character
  // that Windows reserves, the other ends in a full stop.
  put_file(dir_ / "a:b.zsd", "data");
  put_file(dir_ / "x.my.", "data");
  EXPECT_EQ(member_file_name(dir_, "A:B"), "a:b.zsd");
  EXPECT_EQ(member_file_name(dir_, "a:b"), "a:b.zsd");
  // Differs from the name above only in having no stored file, and that alone decides that it is
  // refused.
  EXPECT_EQ(member_file_name(dir_, "A:C"), "refused");
  EXPECT_EQ(std::string(zuvhost_path_refusal(host_)),
            "the member name A:C holds ':', which on Windows names a data stream of another "
            "file; only a member stored under it before may keep it, so that every library can "
            "be read on every system");
  EXPECT_EQ(member_file_name(dir_, "X", "MY.     "), "x.my.");
  EXPECT_EQ(member_file_name(dir_, "Y", "MY.     "), "refused");
#endif
}

// Member names through the engine's create, open and rename, which get
// every path from the host's path builder.
class MemberNames : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // An ASSERT that fails in the SetUp of the base returns from that function only. Without this
    // check the library would be assigned on a fixture that was not set up.
    if (HasFatalFailure()) return;
    ASSERT_EQ(assign("LIB"), ST_OK);
  }

  // Asks whether a member may be created and leaves nothing behind: an open that succeeds is
  // closed again with the disposition that deletes the new file.
  StatusCode create_status(const MemberIdentification& id) {
    MemberRequest open = request(id, OPEN_OUTPUT);
    MemberFile* file = nullptr;
    const StatusCode status = call<SLOT_MEMBER_FILE_OPEN>(instance(), &file, &open);
    // Starts as null and is looked at in place of the status, so there is a close exactly when
    // there is an open file to close.
    if (file != nullptr) {
      EXPECT_EQ(call<SLOT_MEMBER_FILE_CLOSE>(file, CLOSE_DELETE), ST_OK);
    }
    return status;
  }
  std::string refusal() const { return zuvhost_path_refusal(host()); }
};

// A name that Windows reads as another file or a device is refused at
// create, at open, and at a rename from it or to it, with the reason;
// nothing is created, written or moved.  On Windows the member "A:B" would
// be the stream b.zsd of the file "a": that file keeps its bytes.
TEST_F(MemberNames, NamesThatWindowsMisreadsAreRefusedAtCreateOpenAndRename) {
  // The reason is a fragment that the refusal must contain. The full sentence also has the
  // member's name or the file name in it and is checked in PathBuildingRefusalsSayWhy.
  const struct {
    const char* name;
    const char* type;
    const char* reason;
  } cases[] = {
      {"A:B", "DATA", "holds ':'"},    {":A", "DATA", "holds ':'"},
      {"A:", "DATA", "holds ':'"},     {"<A", "DATA", "holds '<'"},
      {"A>", "DATA", "holds '>'"},     {"A\"B", "DATA", "holds '\"'"},
      {"A|B", "DATA", "holds '|'"},    {"A?", "DATA", "holds '?'"},
      {"*", "DATA", "holds '*'"},      {"A*B", "DATA", "holds '*'"},
      {"A", "MY:T", "holds ':'"},      {"A", "MY.", "a full stop"},
      {"A", "MY .", "a full stop"},    {"CON", "DATA", "device name"},
      {"NUL", "DATA", "device name"},  {"COM1", "DATA", "device name"},
      {"LPT9", "DATA", "device name"},
  };
  write_bytes(file_path("a"), {'k', 'e', 'e', 'p'});
  create_member(member("LIB", "SOURCE"), "payload");
  // The names after the setup. Each round must end with the same list, so a temporary file left by
  // a refused create shows, and so does a source that a refused rename moved.
  const std::vector<std::string> files = sorted_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of type " + c.type);
    const MemberIdentification id = member("LIB", c.name, c.type);
    EXPECT_EQ(create_status(id), ST_FILE_OP_FAILED);
    EXPECT_NE(refusal().find(c.reason), std::string::npos) << refusal();
    std::string data;
    EXPECT_EQ(read_member(id, &data), ST_FILE_OP_FAILED);
    // The bad name is the target here and the source two lines further down. Both ends of a rename
    // need a path, and either one alone must be enough to refuse it.
    EXPECT_EQ(rename_member(member("LIB", "SOURCE"), id), ST_FILE_OP_FAILED);
    EXPECT_NE(refusal().find(c.reason), std::string::npos) << refusal();
    EXPECT_EQ(rename_member(id, member("LIB", "OTHER")), ST_FILE_OP_FAILED);
    EXPECT_EQ(sorted_files(), files);
  }
  EXPECT_EQ(read_bytes(file_path("a")), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  std::string data;
  // The source took part in a refused rename in each round. It has to open still, and with its own
  // bytes.
  EXPECT_EQ(read_member(member("LIB", "SOURCE"), &data), ST_OK);
  EXPECT_EQ(data, "payload");
}

// Elsewhere a member stored under such a name before (copied in, or written
// by an earlier host kit) still opens, is replaced, and is renamed away;
// only a new file is refused the name.
TEST_F(MemberNames, AMemberStoredUnderANameThatWindowsMisreadsStillOpensElsewhere) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows stores no file under such a name";
#endif
  // Puts the name in the directory past the host, with bytes that are no member. The create that
  // follows is allowed because the name is taken, and it replaces them.
  write_bytes(file_path("a:b.zsd"), {'o', 'l', 'd'});
  create_member(member("LIB", "A:B"), "payload");
  std::string data;
  EXPECT_EQ(read_member(member("LIB", "A:B"), &data), ST_OK);
  EXPECT_EQ(data, "payload");
  // The source is fine, since it is stored, but no file has the target's name yet, so the rename
  // would make a new file under a name that Windows misreads.
  EXPECT_EQ(rename_member(member("LIB", "A:B"), member("LIB", "C:D")), ST_FILE_OP_FAILED);
  EXPECT_NE(refusal().find("only a member stored under it before may keep it"), std::string::npos)
      << refusal();
  EXPECT_EQ(sorted_files(), std::vector<std::string>({"a:b.zsd"}));
  // Moving to an ordinary name works, so a member stored under such a name can be brought to one
  // that opens on every system.
  ASSERT_EQ(rename_member(member("LIB", "A:B"), member("LIB", "AB")), ST_OK);
  EXPECT_EQ(sorted_files(), std::vector<std::string>({"ab.zsd"}));
  EXPECT_EQ(read_member(member("LIB", "AB"), &data), ST_OK);
  EXPECT_EQ(data, "payload");
}

#ifdef _WIN32
// The short name that Windows gives a long one ("cities~1.zsd" for
// "cities_2024.zsd") opens that file, but the listing never shows it: a
// member of that name would read it, and its create would replace it.
TEST_F(MemberNames, AShortNameOfAnotherFileIsRefused) {
  const std::string long_path = file_path("cities_2024.zsd");
  write_bytes(long_path, {'k', 'e', 'e', 'p'});
  wchar_t short_path[MAX_PATH];
  // The call gives 0 when it fails, and the size it needs when the buffer is too small. Only a
  // length between the two means that the buffer holds the name.
  const DWORD length =
      GetShortPathNameW(fs::path(long_path).wstring().c_str(), short_path, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  const fs::path short_file = fs::path(short_path).filename();
  // Short names can be turned off for a volume, and then the call gives the long name back. There
  // is no second name to test in that case.
  if (short_file == "cities_2024.zsd") GTEST_SKIP() << "this file system keeps no short names";
  std::string name = short_file.stem().string();
  // Member names are in capitals by custom, and the builder makes them small again. The stem of a
  // short name has at most 8 characters, which the check below confirms.
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  ASSERT_LE(name.size(), 8u) << name;

  EXPECT_EQ(create_status(member("LIB", name.c_str())), ST_FILE_OP_FAILED);
  EXPECT_NE(refusal().find("is listed under another name"), std::string::npos) << refusal();
  std::string data;
  EXPECT_EQ(read_member(member("LIB", name.c_str()), &data), ST_FILE_OP_FAILED);
  EXPECT_EQ(sorted_files(), std::vector<std::string>({"cities_2024.zsd"}));
  EXPECT_EQ(read_bytes(long_path), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
}
#endif

TEST_F(HostKit, PathBuildingFindsAFileWhateverTheCaseOfItsName) {
  // The stored spelling is what comes back, not the lower-case form, since on a case-sensitive
  // file system the lower-case path would lead to no file.
  put_file(dir_ / "Cities.ZSD", "data");
  put_file(dir_ / "TOWNS.zct", "catalog");
  EXPECT_EQ(member_file_name(dir_, "CITIES"), "Cities.ZSD");
  EXPECT_EQ(member_file_name(dir_, "cities"), "Cities.ZSD");
  EXPECT_EQ(member_file_name(dir_, "TOWNS"), "towns.zsd") << "another type is another file";
  EXPECT_EQ(member_file_name(dir_, "VILLAGES"), "villages.zsd") << "a new file is lower case";
#ifndef _WIN32
  // Only a case-sensitive file system can hold both.
  put_file(dir_ / "cities.zsd", "other data");
  // With two candidates neither is chosen: to guess could read one file and replace the other. The
  // lookup of TOWNS below shows that the refusal concerns this one name and not the directory.
  EXPECT_EQ(member_file_name(dir_, "CITIES"), "refused");
  EXPECT_NE(
      std::string(zuvhost_path_refusal(host_))
          .find("the files Cities.ZSD and cities.zsd of " + dir_.string() + " differ only in case"),
      std::string::npos)
      << zuvhost_path_refusal(host_);
  EXPECT_EQ(member_file_name(dir_, "TOWNS"), "towns.zsd");
#endif
}

TEST_F(HostKit, PathResolve) {
  char area[HOST_PATH_CAPACITY];
  const std::string cwd = fs::current_path().string();
  // A relative name is taken from the current directory of the process. "lib" need not exist for
  // that.
  ASSERT_EQ(zuv::host_path_resolve("lib", area), 0);
  EXPECT_EQ(std::string(area), cwd + kSep + "lib");
  const std::string trailing = dir_.string() + kSep + kSep;
  ASSERT_EQ(zuv::host_path_resolve(trailing.c_str(), area), 0);
  EXPECT_EQ(std::string(area), dir_.string()) << "trailing separators dropped";
  const std::string dotted = dir_.string() + kSep + "." + kSep + "x";
  ASSERT_EQ(zuv::host_path_resolve(dotted.c_str(), area), 0);
  EXPECT_EQ(std::string(area), dir_.string() + kSep + "x");
  ASSERT_EQ(zuv::host_path_resolve("", area), 0);
  EXPECT_EQ(std::string(area), cwd);

  const std::string long_path = dir_.string() + kSep + std::string(300, 'd');
  // The filler shows that the refusal wrote its empty string. This differs from the path builder,
  // which leaves the area as it was.
  memset(area, '#', sizeof area);
  EXPECT_NE(zuv::host_path_resolve(long_path.c_str(), area), 0);
  EXPECT_EQ(area[0], '\0') << "refused, never cut to another directory";
}

TEST_F(HostKit, GeneratedNamesAreFreshAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    char name[12];
    // A character that no generated name contains, so the byte after the eighth shows whether the
    // host wrote too far, although it was told that there is room for 12.
    memset(name, '-', sizeof name);
    int32_t length = 12;
    ASSERT_EQ(zuv::host_name_generate(name, &length), 0);
    ASSERT_EQ(length, 8);
    const std::string text(name, 8);
    ASSERT_TRUE(text[0] >= 'A' && text[0] <= 'Z') << text;
    for (char c : text) ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << text;
    ASSERT_EQ(name[8], '-') << "nothing written past the 8 characters";
    // insert tells whether the text was new, so each name is compared with all the earlier ones of
    // this host.
    ASSERT_TRUE(seen.insert(text).second) << "duplicate " << text;
  }
  char name[8];
  // One character too few. The call is refused and the length left alone; a shortened name would
  // no longer be sure to be new.
  int32_t length = 7;
  EXPECT_NE(zuv::host_name_generate(name, &length), 0);
  EXPECT_EQ(length, 7);

  // Another host starts elsewhere.
  ZuvHost* other = zuvhost_create();
  zuv::host_attach(zuvhost_context(other));
  length = 8;
  ASSERT_EQ(zuv::host_name_generate(name, &length), 0);
  // The first name of the second host is looked up among the 10000 of the first. Hosts that began
  // at the same point would collide right here.
  EXPECT_EQ(seen.count(std::string(name, 8)), 0u);
  zuvhost_destroy(other);
  zuv::host_attach(zuvhost_context(host_));
}

TEST_F(HostKit, Upcase) {
  char text[] = "abz-AZ09\xe9q";
  // Nine bytes take in the byte \xe9 but not the q after it. The first stays because it is no
  // ASCII letter, the second because it lies outside the length.
  EXPECT_EQ(zuv::host_upcase(text, 9), 0);
  EXPECT_EQ(std::string(text), "ABZ-AZ09\xe9q") << "ASCII only, within the length";
}

// ---- sealing ----------------------------------------------------------------------

TEST_F(HostKit, SealRoundTripAndDamageDetection) {
  // Includes 0 and the value with all bits set, which a weak transformation is the likeliest to
  // leave as they are.
  for (uint32_t value : {0u, 1u, 0x12345678u, 0xffffffffu, 0x80000000u}) {
    uint8_t area[12] = {};
    memcpy(area, &value, 4);
    // The value takes the first 4 bytes and its sealed form all 12, in the same area. The unseal
    // goes the other way, from 12 bytes to 4, and also works in place.
    ASSERT_EQ(zuv::host_value_seal(area, 4, 12), 0);
    uint32_t shown;
    memcpy(&shown, area, 4);
    EXPECT_NE(shown, value) << "the sealed form does not show the value";

    uint8_t copy[12];
    memcpy(copy, area, 12);
    ASSERT_EQ(zuv::host_value_unseal(copy, 12, 4), 0);
    uint32_t back;
    memcpy(&back, copy, 4);
    EXPECT_EQ(back, value);

    // Each of the 12 bytes is damaged in three ways, the lowest bit, the highest bit and all bits,
    // which makes 36 damaged copies for each value.
    for (int byte = 0; byte < 12; ++byte) {
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
        // A fresh copy each time, because the unseal writes into the area it is given. Damage and
        // output of the round before would otherwise pile up.
        memcpy(copy, area, 12);
        copy[byte] ^= flip;
        EXPECT_NE(zuv::host_value_unseal(copy, 12, 4), 0);
        // The true value must not be left in the area either, so that a caller who overlooks the
        // result cannot go on with it.
        memcpy(&back, copy, 4);
        EXPECT_NE(back, value) << "byte " << byte << " flip " << int(flip);
      }
    }
    memcpy(copy, area, 12);
    zuvhost_set_seal_key(host_, 0x1234);
    EXPECT_NE(zuv::host_value_unseal(copy, 12, 4), 0) << "another key";
    memcpy(&back, copy, 4);
    EXPECT_NE(back, value);
    // The next value is sealed at the top of the loop and must be opened with the same key, so the
    // default comes back here.
    zuvhost_set_seal_key(host_, ZUVHOST_DEFAULT_SEAL_KEY);
  }
  uint8_t area[12] = {};
  // The sizes are fixed at 4 and 12. Room for 8 bytes is too little for the sealed form, and 2
  // bytes are no value; both calls are refused.
  EXPECT_NE(zuv::host_value_seal(area, 4, 8), 0);
  EXPECT_NE(zuv::host_value_unseal(area, 12, 2), 0);
}

// ---- memory ------------------------------------------------------------------------

TEST_F(HostKit, AllocatorAccountingAndZeroFill) {
  // The total counts from the creation of the host, and setting up may have allocated already. So
  // the check further down looks at the difference.
  const int64_t total = zuvhost_total_allocations(host_);
  auto* zeroed = static_cast<uint8_t*>(zuv::file_allocate(100, FILE_ALLOC_RECORD));
  auto* text = static_cast<uint8_t*>(zuv::file_allocate(30, FILE_ALLOC_TEXT));
  auto* record = static_cast<uint8_t*>(zuv::data_allocate(50, DATA_ALLOC_RECORD));
  ASSERT_TRUE(zeroed != nullptr && text != nullptr && record != nullptr);
  EXPECT_TRUE(std::all_of(zeroed, zeroed + 100, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(record, record + 50, [](uint8_t b) { return b == 0; }));
  // It is enough that one byte is not zero. A caller who relied on zeros in a text block would
  // work by luck, and this makes sure that fresh memory does not help him.
  EXPECT_FALSE(std::all_of(text, text + 30, [](uint8_t b) { return b == 0; }))
      << "without flag 2 fresh memory is not zero";
  EXPECT_EQ(zuvhost_live_blocks(host_, ZUV_FILE_ALLOCATOR), 2);
  // The sizes asked for, 100 and 30, with nothing added for bookkeeping, and kept apart from the
  // 50 bytes of the other allocator.
  EXPECT_EQ(zuvhost_live_bytes(host_, ZUV_FILE_ALLOCATOR), 130);
  EXPECT_EQ(zuvhost_live_blocks(host_, ZUV_DATA_ALLOCATOR), 1);
  EXPECT_EQ(zuvhost_live_bytes(host_, ZUV_DATA_ALLOCATOR), 50);
  EXPECT_EQ(zuvhost_total_allocations(host_), total + 3);

  zuv::file_release(zeroed);  // through host_pool
  zuv::file_release(text);
  zuv::data_release(record);
  EXPECT_EQ(zuvhost_live_blocks(host_, ZUV_FILE_ALLOCATOR), 0);
  EXPECT_EQ(zuvhost_live_bytes(host_, ZUV_FILE_ALLOCATOR), 0);
  EXPECT_EQ(zuvhost_live_blocks(host_, ZUV_DATA_ALLOCATOR), 0);
}

// Without a library directory: the child that a threadsafe death test runs
// dies before any TearDown could remove one.
class HostKitDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = zuvhost_create();
    zuv::host_attach(zuvhost_context(host_));
  }
  void TearDown() override { zuvhost_destroy(host_); }

  ZuvHost* host_ = nullptr;
};

TEST_F(HostKitDeathTest, BadReleasesAbort) {
  // In this style the child starts the test program anew and runs this test from its beginning up
  // to the statement that should die. What comes before that statement runs in the child too,
  // including SetUp.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HostAllocator* data =
      static_cast<HostAllocator*>(zuvhost_context(host_)->words[HOST_CONTEXT_DATA_ALLOCATOR]);
  EXPECT_DEATH(data->release(data, nullptr, 0, 4), "null pointer");
  // A live block of the file allocator, handed to the data allocator next. The allocators must
  // know their own blocks, since the address alone looks valid to both.
  void* block = zuv::file_allocate(16, FILE_ALLOC_TEXT);
  EXPECT_DEATH(data->release(data, block, 0, 4), "other allocator");
  HostAllocator* pool = zuv::host_pool();
  int local = 0;
  EXPECT_DEATH(pool->release(pool, &local, 0, 4), "not a live block");
  // This release is the proper one and happens in the test itself. Only after it is the same
  // pointer no longer a live block, which the last check needs.
  pool->release(pool, block, 0, 4);
  EXPECT_DEATH(pool->release(pool, block, 0, 4), "not a live block");
}

// ---- the strict host -------------------------------------------------------------

TEST_F(HostKit, StrictHostCountsWritesWithoutAWritableModeAndRefusesThem) {
  const std::string file = path("f.bin");
  put_file(file, "0123456789");
  // Works on top of the fixture's host: it watches the calls that go through the attached context
  // and counts what it objects to. The directory is the one its paths must stay in.
  zuvhost::StrictHost strict(host_, dir_.string());
  struct ModeCase {
    const char* what;
    int32_t mode;
    bool counted;
  };
  const ModeCase cases[] = {
      {"read", HOST_MODE_READ, true},
      {"no mode", HOST_MODE_NONE, true},
      {"update", HOST_MODE_UPDATE, false},
  };
  // The running total that the findings should show, since they are never reset in the loop: 1
  // after "read", 2 after "no mode", and still 2 after "update".
  int64_t counted = 0;
  for (const ModeCase& c : cases) {
    const int32_t handle = open(file, c.mode);
    ASSERT_GT(handle, 0) << c.what;
    int32_t result = 0;
    const int32_t put = write(handle, "ab", &result);
    counted += c.counted ? 1 : 0;
    EXPECT_EQ(strict.findings().writes_without_write_mode, counted) << c.what;
    EXPECT_EQ(result != 0, c.counted) << c.what << ": refused exactly when counted";
    EXPECT_EQ(put, c.counted ? 0 : 2) << c.what;
    EXPECT_EQ(zuv::host_file_close(handle), 0) << c.what;
  }
  EXPECT_EQ(strict.findings().failed_transfers, 0) << "a refused write counts once";
  // Only the write of the update arrived, over the first two digits. The two refused ones left no
  // trace.
  EXPECT_EQ(file_bytes(file), "ab23456789");
  const int32_t created = open(path("new.bin"), HOST_MODE_CREATE);
  EXPECT_EQ(write(created, "new"), 3);
  EXPECT_EQ(strict.findings().writes_without_write_mode, counted);
  EXPECT_EQ(zuv::host_file_close(created), 0);
}

TEST_F(HostKit, StrictHostCountsFailedReadsAndWrites) {
  const std::string file = path("f.bin");
  put_file(file, "0123456789");
  zuvhost::StrictHost strict(host_, dir_.string());
  const int32_t handle = open(file, HOST_MODE_UPDATE);
  ASSERT_GT(handle, 0);
  char buffer[16];
  // Fewer bytes than asked for, as the file has only 10. A read may end early at the end of a
  // file, so this must not count as a failure.
  EXPECT_EQ(read(handle, buffer, 16), 10);
  EXPECT_EQ(read(handle, buffer, 16), 0) << "the end of the file is no failure";
  EXPECT_EQ(strict.findings().failed_transfers, 0);
  zuvhost_inject_fault(host_, ZUV_OP_READ, 1, ZUV_FAULT_FAIL);
  EXPECT_EQ(read(handle, buffer, 4), -1);
  EXPECT_EQ(strict.findings().failed_transfers, 1);
  zuvhost_inject_fault(host_, ZUV_OP_WRITE, 1, ZUV_FAULT_SHORT);
  // The call answers success and moves 2 of 4 bytes. For a write that is already a finding, while
  // a short read above was not.
  EXPECT_EQ(write(handle, "abcd"), 2);
  EXPECT_EQ(strict.findings().failed_transfers, 2) << "a short write failed too";
  strict.clear_failed_transfers();
  EXPECT_EQ(strict.findings().failed_transfers, 0);
  EXPECT_EQ(zuv::host_file_close(handle), 0);
}

TEST_F(HostKit, StrictHostRefusesFilesOutsideItsDirectory) {
  const fs::path inner = dir_ / "lib";
  fs::create_directories(inner);
  put_file(inner / "in.zsd", "in");
  put_file(dir_ / "out.zsd", "out");
  // The name of this directory begins with that of the permitted one. A check that compares the
  // text of the paths without looking for a separator would let its files in.
  fs::create_directories(dir_ / "libx");
  put_file(dir_ / "libx" / "a.zsd", "beside");
  {
    // Lives in an inner block, because its end is part of the test: the open after the block must
    // reach a file that was refused inside it.
    zuvhost::StrictHost strict(host_, inner.string());
    struct PathCase {
      const char* what;
      std::string file;
      bool inside;
    };
    const PathCase cases[] = {
        {"a file of the directory", (inner / "in.zsd").string(), true},
        {"the directory itself", inner.string(), true},
        {"its parent", dir_.string(), false},
        {"a file of its parent", (dir_ / "out.zsd").string(), false},
        {"up and out again", (inner / ".." / "out.zsd").string(), false},
        {"a directory whose name begins with its name", (dir_ / "libx" / "a.zsd").string(), false},
        {"a relative name", "in.zsd", false},
    };
    // Each outside case makes three calls, the probe, the open and the delete, and each call
    // counts once. The five outside cases bring the total to 15.
    int64_t outside = 0;
    for (const PathCase& c : cases) {
      const int32_t length = static_cast<int32_t>(c.file.size());
      const int32_t probed = zuv::host_file_probe(c.file.c_str(), length, 1);
      if (!c.inside) {
        // The answer of the probe is checked for outside paths only. A path inside may still be no
        // file, as the directory itself is, and what matters there is that the count stands still.
        EXPECT_NE(probed, 0) << c.what;
        EXPECT_EQ(open(c.file, HOST_MODE_READ), -1) << c.what;
        EXPECT_NE(delete_file(c.file), 0) << c.what;
        outside += 3;
      }
      EXPECT_EQ(strict.findings().outside_paths, outside) << c.what;
    }
    // One path is inside and the other is not, which is enough for a refusal. The call counts
    // once, not once for each path.
    EXPECT_NE(rename_file((inner / "in.zsd").string(), (dir_ / "moved.zsd").string()), 0);
    EXPECT_EQ(strict.findings().outside_paths, outside + 1);
    EXPECT_EQ(file_bytes(dir_ / "out.zsd"), "out") << "nothing outside was touched";
    EXPECT_EQ(file_bytes(inner / "in.zsd"), "in");
  }
  EXPECT_GT(open((dir_ / "out.zsd").string(), HOST_MODE_READ), 0)
      << "the kit's own services are back";
}

// ---- clock, format, options, messages -------------------------------------------------

TEST_F(HostKit, ClockAndDatetimeFormat) {
  // The fraction shows the difference between the two clocks: one keeps the .75, the other gives
  // whole seconds and cuts it off.
  zuvhost_fix_clock(host_, 1000000000.75);
  EXPECT_EQ(zuv::host_datetime_now(), 1000000000.75);
  EXPECT_EQ(zuv::host_now_seconds(), 1000000000);
  zuvhost_use_real_clock(host_);
  const double now = zuv::host_datetime_now();
  const double wall = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  // The wall time is in whole seconds and is read a moment later, so the two cannot be equal. Five
  // seconds leave room for both and are still far less than any error of a time zone.
  EXPECT_NEAR(now, wall, 5.0) << "seconds since 1970 UTC";
  zuvhost_set_clock_offset(host_, 3600);
  EXPECT_NEAR(zuv::host_datetime_now(), wall + 3600, 5.0);

  void* context = zuv::host_format_context();
  void* format = nullptr;
  ASSERT_EQ(zuv::host_format_open(context, "DATETIME", 8, 70, 0, &format), 0);
  // The text goes down to the minute and is cut, not rounded: 951782459.9 is 59.9 seconds into the
  // leap day and still gives 00:00. Before 1970 it goes down as well, so -1 is the last minute of
  // 1969. A date that does not fit the width fills it with stars.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00"},
      {1000000000, "2001-09-09 01:46"},
      {951782459.9, "2000-02-29 00:00"},
      {-1, "1969-12-31 23:59"},
      {4102444800.0, "2100-01-01 00:00"},
      {1e15, "****************"},
  };
  for (const auto& c : cases) {
    // Two bytes more than the format may write. No NUL is expected after the 16 characters, and
    // the text is taken by its length.
    char area[18];
    memset(area, '#', sizeof area);
    ASSERT_EQ(zuv::host_format_value(c.value, 16, format, area), 0);
    EXPECT_EQ(std::string(area, 16), c.text) << c.value;
    EXPECT_EQ(area[16], '#') << "exactly 16 characters";
  }
  EXPECT_EQ(zuvhost_open_formats(host_), 1);
  EXPECT_EQ(zuv::host_format_close(context, format), 0);
  EXPECT_EQ(zuvhost_open_formats(host_), 0);
  EXPECT_NE(zuv::host_format_open(context, "DATE", 4, 70, 0, &format), 0);

  // Unlike the format above, this function ends its text with a NUL, hence 17 bytes. The year 1970
  // has 365 days, so that many days of 86400 seconds lead to the first minute of 1971.
  char text[17];
  zuvhost_format_datetime(86400 * 365, text);
  EXPECT_STREQ(text, "1971-01-01 00:00");
}

TEST_F(HostKit, OptionsAndFlags) {
  char value[HOST_PATH_CAPACITY];
  int32_t length = -1;
  // Null takes the option away, whatever the environment held when the host was created, so the
  // first query starts from a known state.
  zuvhost_set_option(host_, "ZUV_V604_WRITE", nullptr);
  EXPECT_EQ(static_cast<uint32_t>(zuv::host_option_get("ZUV_V604_WRITE", 14, value, 260, &length)),
            0x80002009u);
  zuvhost_set_option(host_, "ZUV_V604_WRITE", "yes");
  EXPECT_EQ(zuv::host_option_get("ZUV_V604_WRITE", 14, value, 260, &length), 0);
  EXPECT_EQ(std::string(value, length), "yes");
  // The result is 0 although the value did not fit. The length says how many characters were
  // stored, 2 here, and not how long the value is.
  EXPECT_EQ(zuv::host_option_get("ZUV_V604_WRITE", 14, value, 2, &length), 0);
  EXPECT_EQ(std::string(value, length), "ye") << "truncated to the capacity";

  set_env("ZUV_V604_WRITE", "1");
  // The host reads this variable when it is created, so a new one is needed to see it; host_ was
  // created before the variable was set.
  ZuvHost* with_env = zuvhost_create();
  zuv::host_attach(zuvhost_context(with_env));
  EXPECT_EQ(zuv::host_option_get("ZUV_V604_WRITE", 14, value, 260, &length), 0);
  EXPECT_EQ(std::string(value, length), "1");
  EXPECT_NE(zuv::host_option_flag(7), 0) << "flag 7 on by default";
  zuvhost_set_flag(with_env, 7, 0);
  EXPECT_EQ(zuv::host_option_flag(7), 0);
  zuvhost_destroy(with_env);
  // Removed before the next host is created, which has to find no value. It would otherwise also
  // reach the hosts of later tests.
  set_env("ZUV_V604_WRITE", nullptr);

  ZuvHost* without_env = zuvhost_create();
  zuv::host_attach(zuvhost_context(without_env));
  EXPECT_NE(zuv::host_option_get("ZUV_V604_WRITE", 14, value, 260, &length), 0);
  zuvhost_destroy(without_env);
  zuv::host_attach(zuvhost_context(host_));
}

// A record of 64 bytes that is zero where nothing is placed: the libref at 0, the length of the
// name in one byte at 20, the name at 22 and the type at 54. The libref and the type come padded
// to 8 with blanks; the name does not, and is found by its length.
std::string identification(const char* libref, const char* name, const char* type) {
  std::string id(64, '\0');
  memcpy(&id[0], libref, strlen(libref));
  id[20] = static_cast<char>(strlen(name));
  memcpy(&id[22], name, strlen(name));
  memcpy(&id[54], type, strlen(type));
  return id;
}

TEST_F(HostKit, MessagesOfEachKind) {
  // After the kind come pairs of an insert and its length. Nothing marks the end of an insert but
  // that length, so a wrong one would take in bytes that do not belong to it.
  zuv::host_message(1, "V604    ", 8);
  const std::string id = identification("MYLIB   ", "CLASS", "DATA    ");
  zuv::host_message(3, "2031-05-01 10:00", 16, "2024-01-01 12:00", 16, id.data(), 64);
  // Another layout than that of the record above: libref, member and type stand one after the
  // other, 8 characters each, in the first 24 bytes.
  std::string header(64, ' ');
  memcpy(&header[0], "MYLIB   CLASS   DATA    ", 24);
  header[30] = '\x01';
  // Passed with the length 15, which is 14 characters and the NUL, and the other path likewise
  // with 18. The finished texts must not contain that NUL, which the loop further down checks.
  const char member[] = "/lib/class.zsd";
  const char temp[] = "/lib/ab12cd34.zsd";
  // The same kind as two calls before, but with a header and two paths in place of dates. The text
  // has to be chosen by the inserts and not by the kind alone.
  zuv::host_message(3, header.data(), 64, member, 15, temp, 18);
  zuv::host_message(9, "CLASS", 5, "ZSD", 3, "OTHER   ", 8, "ZSD", 3, "DOS REN\0", 8, "MYLIB   ", 8,
                    "OTHER   ", 8, "CLASS", 5, "DATA    ", 8);
  zuv::host_message(2, header.data(), 64, member, 15);
  // Inserts that fit no known form of the kind. They come out as a plain list, with the tab
  // written as \x09, so that nothing is lost and no control byte reaches the output.
  zuv::host_message(2, "a\tb", 3, "c", 1);
  // The temporary file of an unfinished write of CLASS.
  zuv::host_message(9, "IK3P0A9Q", 8, "ZSD", 3, "CLASS   ", 8, "ZSD", 3, "DOS REN\0", 8, "MYLIB   ",
                    8, "CLASS   ", 8, "IK3P0A9Q", 8, "DATA    ", 8);

  ASSERT_EQ(zuvhost_message_count(host_), 7);
  std::vector<std::string> texts;
  for (int32_t i = 0; i < 7; ++i) texts.emplace_back(zuvhost_message_text(host_, i));
  EXPECT_NE(texts[0].find("V604 may not create or update"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("ZUV_V604_WRITE"), std::string::npos);
  EXPECT_NE(texts[1].find("MYLIB.CLASS (type DATA)"), std::string::npos) << texts[1];
  EXPECT_NE(texts[1].find("2031-05-01 10:00"), std::string::npos);
  EXPECT_NE(texts[1].find("2024-01-01 12:00"), std::string::npos);
  EXPECT_NE(texts[2].find("MYLIB.CLASS (type DATA)"), std::string::npos) << texts[2];
  EXPECT_NE(texts[2].find("/lib/ab12cd34.zsd was not renamed to /lib/class.zsd"), std::string::npos)
      << texts[2];
  EXPECT_NE(texts[3].find("class.zsd in library MYLIB holds member OTHER, not CLASS"),
            std::string::npos)
      << texts[3];
  EXPECT_NE(texts[3].find("rename it back to other.zsd"), std::string::npos) << texts[3];
  EXPECT_NE(texts[4].find("/lib/class.zsd could not be renamed for member MYLIB.CLASS (type DATA)"),
            std::string::npos)
      << texts[4];
  EXPECT_NE(texts[4].find("could not be given back its old name"), std::string::npos) << texts[4];
  EXPECT_EQ(texts[5], "Message with 2 inserts: [a\\x09b] [c]");
  EXPECT_NE(
      texts[6].find("ik3p0a9q.zsd in library MYLIB holds member CLASS under a temporary name"),
      std::string::npos)
      << texts[6];
  EXPECT_NE(texts[6].find("do not rename it over class.zsd"), std::string::npos) << texts[6];
  // Here the name in the file is the right one and the file name is temporary. The advice of the
  // fourth message would be wrong for it, so it must not appear.
  EXPECT_EQ(texts[6].find("rename it back"), std::string::npos) << texts[6];
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find("  "), std::string::npos) << "trailing blanks trimmed: " << text;
  }

  const char* bytes = nullptr;
  // Messages and inserts count from 0: number 3 is the fourth message, and its insert 4 is the
  // text with the NUL at its end. Nine inserts end at 8, so 9 gives -1.
  ASSERT_EQ(zuvhost_message_insert_count(host_, 3), 9);
  ASSERT_EQ(zuvhost_message_insert(host_, 3, 4, &bytes), 8);
  EXPECT_EQ(std::string(bytes, 8), std::string("DOS REN\0", 8)) << "raw inserts kept";
  EXPECT_EQ(zuvhost_message_insert(host_, 3, 9, &bytes), -1);
  zuvhost_clear_messages(host_);
  EXPECT_EQ(zuvhost_message_count(host_), 0);
}

// ---- context, log, engine ---------------------------------------------------------------

TEST_F(HostKit, ContextLayoutAndBusyByte) {
  HostContext* context = zuvhost_context(host_);
  void** vectors = static_cast<void**>(context->words[HOST_CONTEXT_VECTORS]);
  // Four vectors are filled in and the others must be null, so a call through a vector that the
  // kit does not offer stops at once instead of running something else.
  for (int v = 0; v < HOST_VECTOR_COUNT; ++v) {
    const bool used = v == 0 || v == 1 || v == 30 || v == 428;
    EXPECT_EQ(vectors[v] != nullptr, used) << "vector " << v;
  }
  void** record = static_cast<void**>(context->words[HOST_CONTEXT_RECORD]);
  EXPECT_EQ(record[HOST_RECORD_FORMAT_CONTEXT], zuv::host_format_context());
  // Two separate allocators, as the release checks and the separate accounts of live blocks need
  // them.
  EXPECT_NE(context->words[HOST_CONTEXT_DATA_ALLOCATOR],
            context->words[HOST_CONTEXT_FILE_ALLOCATOR]);

  // Clears what earlier calls left, so that the upcase is the one call that can mark a vector. The
  // mark stays after the call has returned, and only on the vector that was used.
  zuvhost_clear_busy(host_);
  char text[] = "x";
  zuv::host_upcase(text, 1);
  EXPECT_EQ(zuvhost_busy(host_, HOST_VECTOR_GENERAL), 1);
  EXPECT_EQ(zuvhost_busy(host_, HOST_VECTOR_FILES), 0);
  // The same byte as seen by the engine, through the context, and not through the kit's own
  // function.
  EXPECT_EQ(static_cast<uint8_t*>(context->words[HOST_CONTEXT_BUSY])[HOST_VECTOR_GENERAL], 1);
}

TEST_F(HostKit, CallLog) {
  const std::string file = path("log.bin");
  const int32_t handle = open(file, HOST_MODE_CREATE);
  EXPECT_EQ(zuvhost_log_count(host_), 0) << "off by default";
  // Switched on after the open, so the log starts with the write and has four entries.
  zuvhost_log_enable(host_, 1);
  write(handle, std::string(600, 'l'));
  seek(handle, 100);
  char buffer[1000];
  read(handle, buffer, 1000);
  zuv::host_file_close(handle);
  zuvhost_log_enable(host_, 0);

  ASSERT_EQ(zuvhost_log_count(host_), 4);
  // In the order vector, slot, handle, requested, moved, position, result. The seek has the
  // starting point of the offset in the place of the request and the new position behind it. The
  // read asks for 1000 bytes and moves 500, since the file has 600 and the handle stood at 100.
  const ZuvCall expected[] = {
      {HOST_VECTOR_FILES, HOST_SLOT_FILE_WRITE, handle, 600, 600, 0, 0},
      {HOST_VECTOR_FILES, HOST_SLOT_FILE_SEEK, handle, HOST_SEEK_START, 0, 100, 0},
      {HOST_VECTOR_FILES, HOST_SLOT_FILE_READ, handle, 1000, 500, 0, 0},
      {HOST_VECTOR_FILES, HOST_SLOT_FILE_CLOSE, handle, 0, 0, 0, 0},
  };
  for (int i = 0; i < 4; ++i) {
    const ZuvCall* call = zuvhost_log_entry(host_, i);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->vector, expected[i].vector) << i;
    EXPECT_EQ(call->slot, expected[i].slot) << i;
    EXPECT_EQ(call->handle, expected[i].handle) << i;
    EXPECT_EQ(call->requested, expected[i].requested) << i;
    EXPECT_EQ(call->moved, expected[i].moved) << i;
    EXPECT_EQ(call->position, expected[i].position) << i;
    EXPECT_EQ(call->result, expected[i].result) << i;
  }
  // The entries go from 0 to 3, and an index after the last one gives null.
  EXPECT_EQ(zuvhost_log_entry(host_, 4), nullptr);
  zuvhost_log_clear(host_);
  EXPECT_EQ(zuvhost_log_count(host_), 0);
}

// ---- writers in other processes -------------------------------------------------

// The writer's lock belongs to the open file: a second open for writing is
// refused even within one process, while reads go on.
TEST_F(HostKit, OneWriterPerFile) {
  const std::string a = path("a.zsd");
  const int32_t created = open(a, HOST_MODE_CREATE);
  ASSERT_GT(created, 0);
  write(created, "abc");
  // The refusal comes from the lock that the first handle has held since its create, not from the
  // missing commit: the file exists already and would open to read.
  EXPECT_EQ(open(a, HOST_MODE_UPDATE), -1) << "a file being created has its writer";
  EXPECT_EQ(zuvhost_take_refusal(host_), ZUV_REFUSED_IN_USE);
  EXPECT_EQ(zuvhost_take_refusal(host_), ZUV_REFUSED_NONE) << "taking it clears it";
  zuv::host_file_commit(created);
  // A reader takes no lock, and by its open it also sees the three bytes that the writer has
  // committed but not closed.
  const int32_t reader = open(a, HOST_MODE_READ);
  ASSERT_GT(reader, 0) << "readers are never stopped";
  char got[3];
  EXPECT_EQ(read(reader, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  // The writer closes while the reader stays open, so the update that follows shows that it is the
  // writer alone who holds the lock.
  zuv::host_file_close(created);
  const int32_t updater = open(a, HOST_MODE_UPDATE);
  EXPECT_GT(updater, 0) << "the lock went with its file";
#ifndef _WIN32  // Windows itself keeps an open file from being deleted
  EXPECT_EQ(delete_file(a), 0) << "this host's own writers do not stop its deletes";
#endif
  zuv::host_file_close(updater);
  zuv::host_file_close(reader);
}

TEST_F(HostKit, NoReplaceCommits) {
  const std::string member = path("m.zsd");
  const std::string fresh = path("n.zsd");
  put_file(member, "old");
  zuvhost_set_no_replace(host_, 1);
  // Makes the file through the host, so that the host knows it as its own. A file from put_file
  // would be treated as a stranger's when its rename is refused.
  const auto create = [&](const std::string& name, const std::string& bytes) {
    const int32_t handle = open(path(name), HOST_MODE_CREATE);
    write(handle, bytes);
    zuv::host_file_close(handle);
    return path(name);
  };
  const std::string loser = create("t1.zsd", "new");
  // The target exists, so the rename is refused and the new file is removed with it. The old
  // member keeps its bytes and cannot be deleted to make way.
  EXPECT_NE(rename_file(loser, member), 0);
  EXPECT_EQ(zuvhost_take_refusal(host_), ZUV_REFUSED_EXISTS);
  EXPECT_FALSE(fs::exists(loser)) << "the refused new file has nowhere to go";
  EXPECT_NE(delete_file(member), 0) << "nor may the commit delete what is there";
  EXPECT_EQ(file_bytes(member), "old");

  const std::string winner = create("t2.zsd", "new");
  EXPECT_EQ(rename_file(winner, fresh), 0) << "a free name takes the file";
  EXPECT_EQ(file_bytes(fresh), "new");
  // Written past the host, with a name that the host has not created. Its rename is refused in the
  // same way, but removing it would destroy something that is not the host's.
  put_file(path("outside.zsd"), "x");
  EXPECT_NE(rename_file(path("outside.zsd"), member), 0);
  EXPECT_TRUE(fs::exists(path("outside.zsd"))) << "a file this host did not create stays";

  zuvhost_set_no_replace(host_, 0);
  EXPECT_EQ(rename_file(path("outside.zsd"), member), 0) << "replacing is the default";
  EXPECT_EQ(file_bytes(member), "x");
}

// A host that holds a file keeps writers in other processes from it, while
// it may still put a new version in its place itself.
TEST_F(HostKit, AHeldFileIsReplacedOnlyByItsHolder) {
  const std::string member = path("m.zsd");
  put_file(member, "old");
  // The three answers are 0 for a file that is held, 1 for one that does not exist, and -1, in the
  // test with two processes, for one that another process has.
  EXPECT_EQ(zuvhost_hold_file(host_, path("absent.zsd").c_str()), 1);
  EXPECT_EQ(zuvhost_hold_file(host_, member.c_str()), 0);
  EXPECT_EQ(zuvhost_hold_file(host_, member.c_str()), 0) << "held already";
  const int32_t temporary = open(path("t.zsd"), HOST_MODE_CREATE);
  write(temporary, "new");
  zuv::host_file_close(temporary);
  // The hold keeps others out but must not stop the holder's own commit, which puts a new file
  // under the name.
  EXPECT_EQ(rename_file(path("t.zsd"), member), 0) << "its holder replaces it";
  EXPECT_EQ(file_bytes(member), "new");
  EXPECT_EQ(zuvhost_take_refusal(host_), ZUV_REFUSED_NONE);
  // After this the update can take the writer's lock itself, now on the new file.
  zuvhost_release_held(host_);
  const int32_t updater = open(member, HOST_MODE_UPDATE);
  EXPECT_GT(updater, 0);
  zuv::host_file_close(updater);
}

#ifndef _WIN32
// A child process holds a file open for update, or holds it without writing
// it; this process is refused every change of that file until the child has
// let it go.
TEST_F(HostKit, FileWrittenOrHeldByAnotherProcess) {
  const std::string member = path("m.zsd");
  // The two ways in which the child takes the file. The function is called in the child only; in
  // this process it would make the parent the holder.
  const struct {
    const char* name;
    std::function<bool()> claim;
  } ways[] = {
      {"open for update", [&] { return open(member, HOST_MODE_UPDATE) > 0; }},
      {"held", [&] { return zuvhost_hold_file(host_, member.c_str()) == 0; }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    put_file(member, "old");
    // The first pipe tells the parent that the child has the file, the second tells the child that
    // it may go. Without them the parent could try too early, or the child could be gone before
    // the checks are done.
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const char held = way.claim() ? 'y' : 'n';
      char go;
      // The read waits for the parent's byte, and as long as it waits the child holds the file.
      // The prefix :: is needed, because the fixture has members called read and write. _exit
      // skips TearDown and the destructors, so the child does not remove the directory that the
      // parent still uses.
      if (::write(ready[1], &held, 1) != 1 || ::read(done[0], &go, 1) != 1) _exit(2);
      _exit(0);
    }
    char held = 0;
    // Nothing is tried before this byte arrives. It says y only when the child really got the
    // file, so a failed claim ends the test here and not in a misleading check below.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    EXPECT_EQ(open(member, HOST_MODE_UPDATE), -1);
    EXPECT_EQ(zuvhost_take_refusal(host_), ZUV_REFUSED_IN_USE);
    EXPECT_EQ(zuvhost_hold_file(host_, member.c_str()), -1);
    EXPECT_EQ(zuvhost_take_refusal(host_), ZUV_REFUSED_IN_USE);
    // A reader is let in under either claim, as only changes to the file are refused.
    const int32_t reader = open(member, HOST_MODE_READ);
    EXPECT_GT(reader, 0);
    zuv::host_file_close(reader);
    EXPECT_NE(delete_file(member), 0);
    EXPECT_EQ(zuvhost_take_refusal(host_), ZUV_REFUSED_IN_USE);
    EXPECT_NE(rename_file(member, path("other.zsd")), 0);
    const int32_t temporary = open(path("t.zsd"), HOST_MODE_CREATE);
    write(temporary, "new");
    zuv::host_file_close(temporary);
    // The refused rename also takes the new file away, as it does for a host that replaces
    // nothing, although that setting is off here.
    EXPECT_NE(rename_file(path("t.zsd"), member), 0) << "a replace would cut off its writer";
    EXPECT_EQ(zuvhost_take_refusal(host_), ZUV_REFUSED_IN_USE);
    EXPECT_FALSE(fs::exists(path("t.zsd")));
    EXPECT_EQ(file_bytes(member), "old");

    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = -1;
    // The lock goes when the process ends, so the parent waits for that end and does not just send
    // the byte. The update below would otherwise race with the exit.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Both ends of both pipes, so the next round starts with none of them open.
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    const int32_t updater = open(member, HOST_MODE_UPDATE);
    EXPECT_GT(updater, 0) << "the child's exit released the file";
    zuv::host_file_close(updater);
  }
}
#endif

#ifndef _WIN32  // Windows maps no file
// Reading handles map their files while the host's bound has room for them
// whole; handles that write never map.
TEST_F(HostKit, ReadingHandlesMapTheirFilesWithinTheBound) {
  const std::string bytes(40000, 'x');
  put_file(path("a.zsd"), bytes);
  put_file(path("b.zsd"), bytes);
  // Room for one file of 40000 bytes but not for two. A file is mapped whole or not at all: the
  // second would need 80000, so none of the remaining 20000 is used for it.
  zuvhost_set_read_mapping(host_, 60000);
  const int32_t updater = open(path("b.zsd"), HOST_MODE_UPDATE);
  EXPECT_EQ(zuvhost_read_mapping_held(host_), 0);
  zuv::host_file_close(updater);
  const int32_t first = open(path("a.zsd"), HOST_MODE_READ);
  EXPECT_EQ(zuvhost_read_mapping_held(host_), 40000);
  const int32_t second = open(path("b.zsd"), HOST_MODE_READ);
  EXPECT_EQ(zuvhost_read_mapping_held(host_), 40000) << "no room for the second";
  char got[100];
  // One handle is mapped and the other is not, and a caller must not be able to tell. From 39950
  // both have 50 bytes left of the 100 asked for.
  for (int32_t handle : {first, second}) {
    EXPECT_EQ(seek(handle, 39950), 39950);
    EXPECT_EQ(read(handle, got, 100), 50) << "short at the end of the file";
  }
  zuv::host_file_close(first);
  EXPECT_EQ(zuvhost_read_mapping_held(host_), 0);
  zuv::host_file_close(second);
  zuvhost_set_read_mapping(host_, 0);
  const int32_t unmapped = open(path("a.zsd"), HOST_MODE_READ);
  EXPECT_EQ(zuvhost_read_mapping_held(host_), 0);
  zuv::host_file_close(unmapped);
}

// Another process cuts a file that a reading handle maps.  A read past the
// new end touches pages the file no longer backs: it gets what the OS says
// (nothing: the end of the file), and this process lives, where the fault
// would have killed it; reads before the new end get their bytes, and
// another handle's mapping, which nothing cut, keeps serving its reads.  A
// SIGBUS that no mapping of the host kit caused still ends the process: one
// sent, and the fault of a mapping of the program's own.
TEST_F(HostKit, AMappedFileCutByAnotherProcessIsReadAsTheOSSees) {
  const std::string file = path("m.zsd");
  const std::string untouched = path("u.zsd");
  std::string bytes(64 * 1024, 0);
  // The multiple of 7 alone would repeat every 256 bytes; the second term shifts it as the offset
  // grows. Bytes read from a wrong place then differ from those expected.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  put_file(file, bytes);
  put_file(untouched, bytes);
  const int32_t reader = open(file, HOST_MODE_READ);
  const int32_t other = open(untouched, HOST_MODE_READ);
  ASSERT_GT(reader, 0);
  ASSERT_GT(other, 0);
  // Both files have to be mapped, or the cut would meet ordinary reads and show nothing. Each has
  // 64 KiB, so 131072 bytes are held.
  ASSERT_EQ(zuvhost_read_mapping_held(host_), 2 * static_cast<int64_t>(bytes.size()));
  char got[512];
  EXPECT_EQ(seek(reader, 40000), 40000);
  ASSERT_EQ(read(reader, got, 512), 512);
  EXPECT_EQ(std::string(got, 512), bytes.substr(40000, 512));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Cut to two pages of 4096 bytes where pages have that size. The reader's mapping still spans 64
  // KiB, but nothing stands behind most of it any more.
  if (child == 0) _exit(::truncate(file.c_str(), 8192) == 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Far behind the new end at 8192 and inside the old mapping. The read has to give 0 bytes with
  // the result of a success, as at the end of any file.
  EXPECT_EQ(seek(reader, 50000), 50000);
  int32_t result = -1;
  EXPECT_EQ(read(reader, got, 512, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(zuvhost_read_mapping_held(host_), static_cast<int64_t>(bytes.size()))
      << "the cut file's mapping is dropped, the other's kept";
  // From 4000 to 4511 the bytes survived the cut. The mapping is gone by now, so they have to come
  // from the file itself, and the handle must still be usable.
  EXPECT_EQ(seek(reader, 4000), 4000);
  ASSERT_EQ(read(reader, got, 512), 512);
  EXPECT_EQ(std::string(got, 512), bytes.substr(4000, 512));
  EXPECT_EQ(seek(other, 50000), 50000);
  ASSERT_EQ(read(other, got, 512), 512);
  EXPECT_EQ(std::string(got, 512), bytes.substr(50000, 512));
  zuv::host_file_close(reader);
  zuv::host_file_close(other);

  // Ended by the default action, or by the handler found before (a
  // sanitizer's).
  const auto ended = [](int status) { return WIFSIGNALED(status) || WEXITSTATUS(status) != 0; };
  EXPECT_EXIT(raise(SIGBUS), ended, "");
  const std::string own = path("own.bin");
  put_file(own, bytes);
  // Each way past the fault leaves with 0, which does not count as ended: a mapping that fails, a
  // cut that fails, and a read that comes back. Only the fault itself can satisfy the check. The
  // read is volatile, so the compiler may not drop it although its value is not used.
  EXPECT_EXIT(
      {
        const int fd = ::open(own.c_str(), O_RDONLY);
        void* mapped = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED || ::truncate(own.c_str(), 0) != 0) _exit(0);
        const volatile char touched = static_cast<const volatile char*>(mapped)[50000];
        static_cast<void>(touched);
        _exit(0);
      },
      ended, "");
}
#endif

TEST_F(HostKit, AttachLinkedInEngine) {
  ZuvEngine engine;
  // The entry point is linked into this program and passed as a function. No library is loaded,
  // which is why the library handle is null afterwards.
  ASSERT_EQ(zuvhost_attach_engine(host_, mcn_main, &engine), 0) << zuvhost_last_error(host_);
  EXPECT_EQ(engine.library, nullptr);
  ASSERT_NE(engine.vector, nullptr);
  EXPECT_EQ(std::string(engine.vector_tag, 4), "E602");
  // The tag and the vector are one piece of memory: the 4 characters end exactly where slot 0
  // begins. Two copies that merely hold the right values would not pass.
  EXPECT_EQ(engine.vector_tag + 4, reinterpret_cast<const char*>(engine.vector))
      << "the tag stands right before slot 0";
  EXPECT_NE(engine.characteristics, nullptr);
  EXPECT_EQ(engine.module, engine.image->module_list[0]);
  EXPECT_NE(engine.vector[SLOT_NOOP], nullptr);
  EXPECT_EQ(zuv::host_context(), zuvhost_context(host_)) << "mcn_main stored our context";
  zuvhost_unload_engine(&engine);

  // A file that is not there gives -1 and leaves words for the caller. An entry point that is null
  // gives -1 as well and is not called.
  EXPECT_EQ(zuvhost_load_engine(host_, path("no-such-engine").c_str(), &engine), -1);
  EXPECT_NE(std::string(zuvhost_last_error(host_)), "");
  EXPECT_EQ(zuvhost_attach_engine(host_, nullptr, &engine), -1);
}

}  // namespace
