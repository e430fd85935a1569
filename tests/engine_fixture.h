// The shared fixture of the engine tests: an engine client with the linked-in
// engine attached, the write option set, and a temporary library directory
// that is removed at the end.  TearDown clears the librefs assigned through
// assign() and then checks that the host kit's accounting shows no live
// allocation and no open file or directory handle.
#ifndef ZUVIO602_TESTS_ENGINE_FIXTURE_H
#define ZUVIO602_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "client/engine_client.h"
#include "testing/scratch_directory.h"
#include "zuvio602/zuvio602.h"

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = std::make_unique<zuvhost::EngineClient>(zuvhost::HostSetup{.durable = false});
    host_ = client_->host();
    ASSERT_NE(host_, nullptr);
    ASSERT_TRUE(client_->attach(mcn_main)) << client_->last_error();
    library_dir_ = make_temporary_directory();
  }

  void TearDown() override {
    if (host_ != nullptr) {
      client_->clear_librefs();
      EXPECT_EQ(zuvhost_live_blocks(host_, ZUV_FILE_ALLOCATOR), 0) << "file_allocator blocks";
      EXPECT_EQ(zuvhost_live_blocks(host_, ZUV_DATA_ALLOCATOR), 0) << "data_allocator blocks";
      EXPECT_EQ(zuvhost_open_files(host_), 0) << "host file handles";
      EXPECT_EQ(zuvhost_open_directories(host_), 0) << "host directory handles";
      host_ = nullptr;
    }
    client_.reset();
    for (const std::string& dir : directories_) zuvtest::remove_scratch_directory(dir);
  }

  // A slot of the engine vector as its typed function, and a call of it.
  template <int Slot>
  zuvio602::slot_prototype<Slot> slot() const {
    return client_->slot<Slot>();
  }
  template <int Slot, typename... Args>
  StatusCode call(Args&&... args) const {
    return client_->call<Slot>(std::forward<Args>(args)...);
  }

  zuvhost::EngineClient& client() const { return *client_; }
  ZuvHost* host() const { return host_; }
  EngineInstance* instance() const { return client_->instance(); }
  const std::string& library_dir() const { return library_dir_; }

  // A fresh empty directory, removed at TearDown.
  std::string make_temporary_directory() {
    directories_.push_back(zuvtest::make_scratch_directory("zuvtest"));
    return directories_.back();
  }

  static std::string padded(const std::string& text, size_t width) {
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
  }

  static LibraryRecord library(const char* libref) { return zuvhost::library_record(libref); }

  // Assigns the libref to the directory (the fixture's library by default);
  // it is cleared again at TearDown.
  StatusCode assign(const char* libref, const std::string& dir) {
    return client_->assign(libref, dir);
  }
  StatusCode assign(const char* libref) { return assign(libref, library_dir_); }

  // A member identification: libref and type blank-padded to 8, the name
  // blank-padded to its 32-byte field with name_length its own length.
  static MemberIdentification member(const char* libref, const char* name,
                                     const char* member_type = "DATA") {
    return zuvhost::member_identification(libref, name, member_type);
  }

  static MemberRequest request(const MemberIdentification& id, uint32_t open_flags) {
    return zuvhost::member_request(id, open_flags);
  }

  // Creates (or replaces) the member through the member-file slots, holding
  // `data` after its header.
  void create_member(const MemberIdentification& id, const std::string& data) {
    MemberRequest open = request(id, OPEN_OUTPUT);
    MemberFile* file = nullptr;
    ASSERT_EQ(call<SLOT_MEMBER_FILE_OPEN>(instance(), &file, &open), ST_OK);
    if (!data.empty()) {
      int32_t count = static_cast<int32_t>(data.size());
      EXPECT_EQ(call<SLOT_MEMBER_FILE_WRITE>(file, data.data(), &count), ST_OK);
    }
    ASSERT_EQ(call<SLOT_MEMBER_FILE_CLOSE>(file, 0), ST_OK);
  }

  // Opens the member for input and reads its data bytes; the open's status,
  // and the bytes in *data when it succeeded.
  StatusCode read_member(const MemberIdentification& id, std::string* data) {
    MemberRequest open = request(id, OPEN_INPUT);
    MemberFile* file = nullptr;
    const StatusCode status = call<SLOT_MEMBER_FILE_OPEN>(instance(), &file, &open);
    if (status != ST_OK) return status;
    data->clear();
    char bytes[512];
    int32_t count = sizeof bytes;
    while (count == static_cast<int32_t>(sizeof bytes)) {
      call<SLOT_MEMBER_FILE_READ>(file, bytes, &count);
      if (count > 0) data->append(bytes, static_cast<size_t>(count));
    }
    EXPECT_EQ(call<SLOT_MEMBER_FILE_CLOSE>(file, 0), ST_OK);
    return status;
  }

  // Renames the member through slot 20.
  StatusCode rename_member(MemberIdentification current, MemberIdentification renamed) {
    RenameRequest request{&current, &renamed};
    return call<SLOT_MEMBER_RENAME>(instance(), &request);
  }

  // Path of a file in a directory (the fixture's library by default).
  std::string file_path(const std::string& file_name) const {
    return file_path(library_dir_, file_name);
  }
  static std::string file_path(const std::string& dir, const std::string& file_name) {
    return (std::filesystem::path(dir) / file_name).string();
  }

  static bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

  // The file's bytes as any reader sees them: first the host pushes what its
  // handles of the file still hold, as it does before another handle opens it.
  std::vector<uint8_t> read_bytes(const std::string& path) const {
    zuvhost_push_waiting_bytes(host_, path.c_str());
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }

  static void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // Names of the regular files of a directory (the fixture's library by default).
  std::vector<std::string> files_in(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::vector<std::string> files_in() const { return files_in(library_dir_); }
  // The fixture library's files in name order.
  std::vector<std::string> sorted_files() const {
    std::vector<std::string> names = files_in();
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string last_message() const {
    const int32_t count = zuvhost_message_count(host_);
    return count == 0 ? std::string() : std::string(zuvhost_message_text(host_, count - 1));
  }

 private:
  std::unique_ptr<zuvhost::EngineClient> client_;
  ZuvHost* host_ = nullptr;
  std::string library_dir_;
  std::vector<std::string> directories_;
};

#endif
