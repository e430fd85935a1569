// The shared fixture of the engine tests: a host-kit host with the linked-in
// engine attached, the write option set, and a temporary library directory
// that is removed at the end.  TearDown clears the librefs assigned through
// assign() and then checks that the host kit's accounting shows no live
// allocation and no open file or directory handle.
#ifndef ZUVIO602_TESTS_ENGINE_FIXTURE_H
#define ZUVIO602_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "entry/module.h"
#include "hostkit/engine_calls.h"
#include "hostkit/zuvhost.h"
#include "zuvio602/engine_vector.h"

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = zuvhost_create();
    ASSERT_NE(host_, nullptr);
    zuvhost_set_option(host_, "ZUV_V604_WRITE", "YES");
    zuvhost_set_durable(host_, 0);
    ASSERT_EQ(zuvhost_attach_engine(host_, mcn_main, &engine_), 0) << zuvhost_last_error(host_);
    library_dir_ = make_temporary_directory();
  }

  void TearDown() override {
    if (host_ != nullptr) {
      for (const std::string& libref : assigned_) {
        LibraryRecord record = library(libref.c_str());
        slot<LibrefClearFn>(SLOT_LIBREF_CLEAR)(nullptr, &record);
      }
      EXPECT_EQ(zuvhost_live_blocks(host_, ZUV_FILE_ALLOCATOR), 0) << "file_allocator blocks";
      EXPECT_EQ(zuvhost_live_blocks(host_, ZUV_DATA_ALLOCATOR), 0) << "data_allocator blocks";
      EXPECT_EQ(zuvhost_open_files(host_), 0) << "host file handles";
      EXPECT_EQ(zuvhost_open_directories(host_), 0) << "host directory handles";
      zuvhost_unload_engine(&engine_);
      zuvhost_destroy(host_);
      host_ = nullptr;
    }
    std::error_code ignored;
    for (const std::string& dir : directories_) std::filesystem::remove_all(dir, ignored);
  }

  // A slot of the engine vector as its typed function.
  template <typename Fn>
  Fn slot(int number) const {
    return engine_slot<Fn>(engine_, number);
  }

  ZuvHost* host() const { return host_; }
  EngineInstance* instance() const { return zuvhost_instance(host_); }
  const std::string& library_dir() const { return library_dir_; }

  // A fresh empty directory, removed at TearDown.
  std::string make_temporary_directory() {
    std::random_device random;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
      std::filesystem::path dir = base / ("zuvtest-" + std::to_string(random()));
      if (std::filesystem::create_directory(dir)) {
        directories_.push_back(dir.string());
        return dir.string();
      }
    }
  }

  static std::string padded(const std::string& text, size_t width) {
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
  }

  static LibraryRecord library(const char* libref) {
    LibraryRecord record;
    memset(&record, 0, sizeof record);
    memcpy(record.libref, padded(libref, 8).data(), 8);
    return record;
  }

  // Assigns the libref to the directory (the fixture's library by default);
  // it is cleared again at TearDown.
  StatusCode assign(const char* libref, const std::string& dir) {
    LibraryRecord record = library(libref);
    const char* text = dir.c_str();
    int32_t length = static_cast<int32_t>(dir.size());
    uint32_t flags = 0;
    assigned_.push_back(padded(libref, 8));
    return slot<LibrefAssignFn>(SLOT_LIBREF_ASSIGN)(nullptr, &record, nullptr, &text, &length,
                                                    nullptr, &flags);
  }
  StatusCode assign(const char* libref) { return assign(libref, library_dir_); }

  // A member identification: libref and type blank-padded to 8, the name
  // blank-padded to its 32-byte field with name_length its own length.
  static MemberIdentification member(const char* libref, const char* name,
                                     const char* member_type = "DATA") {
    MemberIdentification id;
    memset(&id, 0, sizeof id);
    memcpy(id.libref, padded(libref, 8).data(), 8);
    const std::string name_text(name);
    memcpy(id.name, padded(name_text, MEMBER_NAME_FIELD).data(), MEMBER_NAME_FIELD);
    id.name_length = static_cast<int16_t>(name_text.size());
    memcpy(id.member_type, padded(member_type, 8).data(), 8);
    return id;
  }

  static MemberRequest request(const MemberIdentification& id, uint32_t open_flags) {
    MemberRequest result;
    memset(&result, 0, sizeof result);
    result.member_id = id;
    result.open_flags = open_flags;
    return result;
  }

  // Path of a file in a directory (the fixture's library by default).
  std::string file_path(const std::string& file_name) const {
    return file_path(library_dir_, file_name);
  }
  static std::string file_path(const std::string& dir, const std::string& file_name) {
    return (std::filesystem::path(dir) / file_name).string();
  }

  static bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

  static std::vector<uint8_t> read_bytes(const std::string& path) {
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

  std::string last_message() const {
    const int32_t count = zuvhost_message_count(host_);
    return count == 0 ? std::string() : std::string(zuvhost_message_text(host_, count - 1));
  }

 private:
  ZuvHost* host_ = nullptr;
  ZuvEngine engine_{};
  std::string library_dir_;
  std::vector<std::string> directories_;
  std::vector<std::string> assigned_;
};

#endif
