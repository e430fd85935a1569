// Buffered member I/O against the host kit's call log: which host reads,
// writes and seeks each request makes, what it delivers and where it leaves
// the file.  The MemberFile is built by hand over a host file that holds a
// 122-byte header followed by data bytes with a known pattern.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "host/services.h"
#include "memberfile/member_file.h"

namespace {

// Data offsets leave the header out, so data offset 0 is host offset 122. Seek positions in the
// call log include it; data_position and tell() do not.
constexpr int32_t kHeader = 122;
// The largest count expected in one host call. Longer requests are split into pieces of this size
// plus one remainder, which goes first.
constexpr int32_t kChunk = 32767;

// The period of 251 divides neither the 512-byte buffer nor a chunk, so bytes from the wrong block
// cannot pass for the right ones: shifting by one buffer changes the value by 10, by one chunk 137
// (both modulo 251).
uint8_t pattern_byte(int64_t data_offset) {
  return static_cast<uint8_t>(data_offset % 251);
}

// `from` is a data offset, so the result can be compared directly with what a read at that offset
// delivers. `count` must not be negative, because it is converted to an unsigned size.
std::vector<uint8_t> pattern(int64_t from, int32_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = pattern_byte(from + i);
  return bytes;
}

class BufferedIoTest : public EngineFixture {
 protected:
  // Closes what the test left open, then compares the allocation total with the one open_member
  // stored. This has to happen before the base TearDown, while the host can still be asked.
  void TearDown() override {
    if (file_.handle != -1) zuv::host_file_close(file_.handle);
    if (host() != nullptr) {
      EXPECT_EQ(zuvhost_total_allocations(host()), allocations_) << "buffered I/O allocated";
    }
    EngineFixture::TearDown();
  }

  // Opens (for update) a file of a header and `data_bytes` pattern bytes as
  // a MemberFile standing at data offset 0; buffered unless told otherwise.
  void open_member(int32_t data_bytes, bool buffered = true) {
    path_ = file_path("member.bin");
    std::vector<uint8_t> bytes(kHeader, 'H');
    std::vector<uint8_t> data = pattern(0, data_bytes);
    bytes.insert(bytes.end(), data.begin(), data.end());
    write_bytes(path_, bytes);

    memset(&file_, 0, sizeof file_);
    // After the memset the handle is 0, which TearDown would take for an open file. The value -1
    // marks that there is nothing to close.
    file_.handle = -1;
    int32_t one = 1;
    ASSERT_EQ(zuv::host_file_open(&file_.handle, path_.c_str(), static_cast<int32_t>(path_.size()),
                                  HOST_MODE_UPDATE, &one),
              0);
    if (buffered) {
      // The buffer belongs to the fixture, and MemberFile only points at it. Leaving pointer and
      // size zero is what makes a member unbuffered.
      file_.buffer = buffer_;
      file_.buffer_size = zuv::kMemberBufferSize;
    }
    // Must be set before the seek, which adds the header length to reach the first data byte. With
    // zero here, data offset 0 would land on the header.
    file_.header.header_length = kHeader;
    ASSERT_EQ(zuv::member_file_seek(&file_, 0), ST_OK);
    // The baseline is taken after opening and seeking, so only what the test itself does is
    // measured. The log starts here for the same reason: the seek above never shows up in it.
    allocations_ = zuvhost_total_allocations(host());
    zuvhost_log_enable(host(), 1);
    zuvhost_log_clear(host());
  }

  // The host calls of one kind (slot of vector 1) since the log was cleared.
  std::vector<ZuvCall> calls(int32_t slot) const {
    std::vector<ZuvCall> result;
    for (int32_t i = 0; i < zuvhost_log_count(host()); ++i) {
      const ZuvCall* call = zuvhost_log_entry(host(), i);
      // Both vector and slot must match, as a slot number identifies a call only within its
      // vector. Entries are copied, so a result stays usable after the log is cleared.
      if (call->vector == HOST_VECTOR_FILES && call->slot == slot) result.push_back(*call);
    }
    return result;
  }
  // Gives the sizes asked for, not the bytes moved: a refill that asks for 512 and gets 488
  // appears as 512. Tests that need the moved count look at calls() instead.
  std::vector<int32_t> requested(int32_t slot) const {
    std::vector<int32_t> sizes;
    for (const ZuvCall& call : calls(slot)) sizes.push_back(call.requested);
    return sizes;
  }
  std::vector<int32_t> reads() const { return requested(HOST_SLOT_FILE_READ); }
  std::vector<int32_t> writes() const { return requested(HOST_SLOT_FILE_WRITE); }

  // `delivered` carries the wanted count into the engine and the delivered count out. The 0xEE
  // fill makes bytes that were counted but never stored differ from most of the pattern.
  StatusCode read(int32_t wanted, int32_t* delivered, std::vector<uint8_t>* into = nullptr) {
    std::vector<uint8_t> local;
    std::vector<uint8_t>& bytes = into != nullptr ? *into : local;
    // Never empty, so that even a zero-count read passes a real address.
    bytes.assign(static_cast<size_t>(wanted > 0 ? wanted : 1), 0xEE);
    *delivered = wanted;
    StatusCode status = zuv::member_file_read(&file_, bytes.data(), delivered);
    // Cuts the result to the delivered bytes, or to none if the count is out of range. When the
    // end-of-file mark was already set, the count comes back unchanged, so the bytes here would be
    // plain filler.
    bytes.resize(static_cast<size_t>(*delivered >= 0 && *delivered <= wanted ? *delivered : 0));
    return status;
  }

  // `taken` is overwritten with the full size before the call, so whatever the caller had in it
  // does not matter. Afterwards it holds how many bytes were accepted, whether into the buffer or
  // by the host.
  StatusCode write(const std::vector<uint8_t>& bytes, int32_t* taken) {
    *taken = static_cast<int32_t>(bytes.size());
    return zuv::member_file_write(&file_, bytes.data(), taken);
  }

  int32_t tell() {
    // An impossible offset, so a tell that succeeds without storing a result cannot look like a
    // real position.
    int32_t offset = -7;
    EXPECT_EQ(zuv::member_file_tell(&file_, &offset), ST_OK);
    return offset;
  }

  // The data bytes on disk, after the header.
  std::vector<uint8_t> data_on_disk() const {
    // Reads the file by its path, past the MemberFile, so bytes still waiting in the buffer are
    // not seen. Tests flush first when they expect the whole data.
    std::vector<uint8_t> bytes = read_bytes(path_);
    if (bytes.size() < static_cast<size_t>(kHeader)) return {};
    return std::vector<uint8_t>(bytes.begin() + kHeader, bytes.end());
  }

  MemberFile file_{};
  uint8_t buffer_[zuv::kMemberBufferSize] = {};
  std::string path_;
  int64_t allocations_ = 0;
};

using Sizes = std::vector<int32_t>;

TEST_F(BufferedIoTest, ShortSequentialReadsCostOneHostReadPer512Bytes) {
  open_member(1000);
  std::vector<uint8_t> got;
  int32_t count = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(read(100, &count, &got), ST_OK) << "read " << i;
    ASSERT_EQ(count, 100);
    EXPECT_EQ(got, pattern(100 * i, 100)) << "read " << i;
    // Five reads take 500 of the 512 buffered bytes, so after the fifth there must still have been
    // just one host read.
    if (i == 0 || i == 4) {
      EXPECT_EQ(reads(), Sizes({512})) << "after read " << i;
    }
  }
  // The sixth read delivered the 12 bytes left in the buffer, refilled (488
  // came) and delivered 88 more.
  std::vector<ZuvCall> host_reads = calls(HOST_SLOT_FILE_READ);
  ASSERT_EQ(host_reads.size(), 2u);
  EXPECT_EQ(host_reads[1].requested, 512);
  EXPECT_EQ(host_reads[1].moved, 488);
  EXPECT_EQ(tell(), 1000);

  // Everything was delivered; the next refill brings nothing.
  EXPECT_EQ(read(100, &count), ST_EOF);
  EXPECT_EQ(count, 0);
  // A fill of -1 is the end-of-file mark. It is distinct from 0, which says only that the buffer
  // holds nothing to read.
  EXPECT_EQ(file_.buffer_fill, -1);
}

// Reads of at least the buffer's size bypass it: first what the buffer still
// holds, then the remainder (even a zero-length one), then whole chunks.
struct DirectReadCase {
  const char* name;
  int32_t data_bytes;
  bool buffered;
  int32_t read_first;  // a buffered read made before the one observed
  int32_t wanted;
  Sizes host_reads;  // of the observed read
  StatusCode status;
  int32_t delivered;
};

class DirectReadTest : public BufferedIoTest,
                       public ::testing::WithParamInterface<DirectReadCase> {};

TEST_P(DirectReadTest, HostReadsAndBytes) {
  const DirectReadCase& c = GetParam();
  open_member(c.data_bytes, c.buffered);
  int32_t count = 0;
  if (c.read_first > 0) {
    ASSERT_EQ(read(c.read_first, &count), ST_OK);
  }
  // The preparatory read refills the buffer through the host; clearing the log keeps that 512-byte
  // read out of the expected list.
  zuvhost_log_clear(host());

  std::vector<uint8_t> got;
  EXPECT_EQ(read(c.wanted, &count, &got), c.status);
  EXPECT_EQ(reads(), c.host_reads);
  EXPECT_EQ(count, c.delivered);
  EXPECT_EQ(got, pattern(c.read_first, c.delivered));
  // The position counts delivered bytes only, so it is also right when the read came up short.
  EXPECT_EQ(file_.data_position, c.read_first + c.delivered);
  EXPECT_EQ(file_.buffer_fill, 0) << "a direct read leaves the buffer empty";
}

// BufferedBytesFirst: reading 100 leaves 412 of 512 bytes buffered, so a request for 600 asks the
// host for 188. ShortRemainderStops: 37767 splits into 5000 and one chunk; only 1000 bytes come
// for the remainder, and the chunk is never requested. ShortChunkStops: three whole chunks give a
// zero-length remainder, a full chunk and one of 10 bytes, and the third chunk is not tried. A
// request of exactly 512 already goes direct.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectReadTest,
    ::testing::Values(
        DirectReadCase{"TwoChunksAndARemainder",
                       2 * kChunk + 100,
                       true,
                       0,
                       2 * kChunk + 100,
                       {100, kChunk, kChunk},
                       ST_OK,
                       2 * kChunk + 100},
        DirectReadCase{"OneChunkAfterAZeroLengthRemainder",
                       kChunk,
                       true,
                       0,
                       kChunk,
                       {0, kChunk},
                       ST_OK,
                       kChunk},
        DirectReadCase{"BufferedBytesFirst", 1000, true, 100, 600, {188}, ST_OK, 600},
        DirectReadCase{"BufferSizeGoesDirect", 1000, true, 0, 512, {512}, ST_OK, 512},
        DirectReadCase{
            "ShortRemainderStops", 1000, true, 0, kChunk + 5000, {5000}, ST_SHORT_READ, 1000},
        DirectReadCase{"ShortChunkStops",
                       kChunk + 10,
                       true,
                       0,
                       3 * kChunk,
                       {0, kChunk, kChunk},
                       ST_SHORT_READ,
                       kChunk + 10},
        DirectReadCase{"UnbufferedSmallRead", 1000, false, 0, 10, {10}, ST_OK, 10},
        DirectReadCase{"UnbufferedZeroRead", 1000, false, 0, 0, {0}, ST_OK, 0}),
    [](const ::testing::TestParamInfo<DirectReadCase>& info) { return info.param.name; });

TEST_F(BufferedIoTest, EndOfFileMarkStaysUntilASeek) {
  open_member(1000);
  // Only 40 bytes lie beyond offset 960. The call that delivers them also sets the mark, so the
  // next read needs no host call to report the end.
  ASSERT_EQ(zuv::member_file_seek(&file_, 960), ST_OK);
  std::vector<uint8_t> got;
  int32_t count = 0;
  EXPECT_EQ(read(100, &count, &got), ST_SHORT_READ);
  EXPECT_EQ(count, 40);
  EXPECT_EQ(got, pattern(960, 40));
  EXPECT_EQ(file_.buffer_fill, -1);
  EXPECT_EQ(tell(), 1000);

  zuvhost_log_clear(host());
  // Calls the engine directly because the read() helper would hide the point: with the mark set,
  // the count is left exactly as the caller passed it, not zeroed.
  int32_t untouched = 77;
  uint8_t sink[77];
  EXPECT_EQ(zuv::member_file_read(&file_, sink, &untouched), ST_EOF);
  EXPECT_EQ(untouched, 77);
  untouched = 5000;
  std::vector<uint8_t> big(5000);
  EXPECT_EQ(zuv::member_file_read(&file_, big.data(), &untouched), ST_EOF) << "direct path too";
  EXPECT_EQ(untouched, 5000);
  EXPECT_TRUE(reads().empty()) << "the mark answers without the host";

  // A seek clears the mark, even though the file itself has not changed; reading then works as
  // usual.
  ASSERT_EQ(zuv::member_file_seek(&file_, 0), ST_OK);
  EXPECT_EQ(read(100, &count, &got), ST_OK);
  EXPECT_EQ(got, pattern(0, 100));
}

TEST_F(BufferedIoTest, DirectReadThatGetsNothingSetsTheMark) {
  open_member(1000);
  ASSERT_EQ(zuv::member_file_seek(&file_, 1000), ST_OK);
  int32_t count = 0;
  // 600 is at least the buffer's size, so this takes the direct path. Here the end is discovered
  // by the host read, and the count becomes 0, unlike a read that finds the mark already set.
  EXPECT_EQ(read(600, &count), ST_EOF);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(file_.buffer_fill, -1);
}

// A request for nothing must not be mistaken for a read that got nothing, or the mark would block
// later reads. An unbuffered member does pass the zero-length read to the host.
TEST_F(BufferedIoTest, ZeroCountBufferedReadChangesNothing) {
  open_member(1000);
  int32_t count = 0;
  EXPECT_EQ(read(0, &count), ST_OK);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(reads().empty());
  EXPECT_EQ(file_.buffer_fill, 0) << "no end-of-file mark";
}

// Writes: short ones gather in the buffer; long ones go straight to the host
// after the waiting bytes, the remainder first when there is one.
struct WriteCase {
  const char* name;
  bool buffered;
  int32_t write_first;  // a buffered write made before the one observed
  int32_t count;
  Sizes host_writes;  // of the observed write
  int32_t waiting;    // bytes left in the buffer afterwards
};

class WriteTest : public BufferedIoTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTest, HostWritesAndBytesOnDisk) {
  const WriteCase& c = GetParam();
  open_member(0, c.buffered);
  std::vector<uint8_t> first = pattern(0, c.write_first);
  int32_t taken = 0;
  if (c.write_first > 0) {
    ASSERT_EQ(write(first, &taken), ST_OK);
  }
  zuvhost_log_clear(host());

  std::vector<uint8_t> bytes = pattern(c.write_first, c.count);
  EXPECT_EQ(write(bytes, &taken), ST_OK);
  EXPECT_EQ(taken, c.count);
  EXPECT_EQ(writes(), c.host_writes);
  EXPECT_EQ(file_.buffer_pos, c.waiting);
  // Bytes waiting in the buffer already count in the position, before the host has seen them.
  EXPECT_EQ(file_.data_position, c.write_first + c.count);

  ASSERT_EQ(zuv::member_file_flush(&file_), ST_OK);
  EXPECT_EQ(data_on_disk(), pattern(0, c.write_first + c.count));
}

// FullBufferWrittenWhenMoreArrives: 500 bytes wait, 12 of the 20 new ones fill the buffer, all 512
// are written and 8 remain. RemainderThenChunks: 65539 is 5 plus two chunks. ExactlyOneChunk shows
// a difference from reading: a zero remainder causes no host write.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTest,
    ::testing::Values(WriteCase{"WaitingBytesGoFirst", true, 100, 600, {100, 600}, 0},
                      WriteCase{"ExactlyOneChunk", true, 0, kChunk, {kChunk}, 0},
                      WriteCase{
                          "RemainderThenChunks", true, 0, 2 * kChunk + 5, {5, kChunk, kChunk}, 0},
                      WriteCase{"ShortWriteIsBuffered", true, 0, 100, {}, 100},
                      WriteCase{"FullBufferWrittenWhenMoreArrives", true, 500, 20, {512}, 8},
                      WriteCase{"UnbufferedSmallWrite", false, 0, 10, {10}, 0}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST_F(BufferedIoTest, ShortSequentialWritesCostOneHostWritePer512Bytes) {
  open_member(0);
  int32_t taken = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(write(pattern(100 * i, 100), &taken), ST_OK);
    ASSERT_EQ(taken, 100);
  }
  // The sixth write fills the buffer with 12 of its bytes and forces it out; the other 88 and the
  // last four writes make the 488 that wait for the flush.
  EXPECT_EQ(writes(), Sizes({512}));
  ASSERT_EQ(zuv::member_file_flush(&file_), ST_OK);
  EXPECT_EQ(writes(), Sizes({512, 488}));
  EXPECT_EQ(data_on_disk(), pattern(0, 1000));
}

TEST_F(BufferedIoTest, ZeroCountWriteWritesWaitingBytesThenPassesZeroLength) {
  open_member(0);
  int32_t taken = 0;
  ASSERT_EQ(write(pattern(0, 100), &taken), ST_OK);
  taken = 0;
  // The buffer's address merely serves as a valid pointer, since no byte is taken from it. A zero
  // count does not go through the buffer: the waiting 100 bytes go out, then a write of length 0.
  EXPECT_EQ(zuv::member_file_write(&file_, buffer_, &taken), ST_OK);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(writes(), Sizes({100, 0}));
  EXPECT_EQ(data_on_disk(), pattern(0, 100));
}

TEST_F(BufferedIoTest, WriteAfterReadsDropsTheReadAhead) {
  open_member(1000);
  int32_t count = 0;
  ASSERT_EQ(read(100, &count), ST_OK);
  // The read of 100 fetched 512 bytes, so the host file stands well past offset 100. The seek
  // brings it back, so that the new bytes replace those at 100 to 149.
  ASSERT_EQ(zuv::member_file_seek(&file_, 100), ST_OK);
  int32_t taken = 0;
  std::vector<uint8_t> bytes(50, 0xAB);
  ASSERT_EQ(write(bytes, &taken), ST_OK);
  EXPECT_EQ(file_.buffer_fill, 0);
  EXPECT_EQ(file_.buffer_dirty, 1);
  EXPECT_EQ(file_.buffer_pos, 50);
  // Reading again first writes the waiting bytes.
  ASSERT_EQ(read(10, &count), ST_OK);
  std::vector<uint8_t> expected = pattern(0, 1000);
  memset(expected.data() + 100, 0xAB, 50);
  EXPECT_EQ(data_on_disk(), expected);
}

TEST_F(BufferedIoTest, SeekAndTellArithmetic) {
  open_member(2000);
  // The member already stands at 0, yet the seek still reaches the host. It is the single logged
  // seek, as the one in open_member came before logging.
  ASSERT_EQ(zuv::member_file_seek(&file_, 0), ST_OK);
  std::vector<ZuvCall> seeks = calls(HOST_SLOT_FILE_SEEK);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].position, kHeader);
  // In a seek's log entry, `requested` holds the origin of the move and not a size.
  EXPECT_EQ(seeks[0].requested, HOST_SEEK_START);

  ASSERT_EQ(zuv::member_file_seek(&file_, 1000), ST_OK);
  EXPECT_EQ(tell(), 1000);
  int32_t count = 0;
  std::vector<uint8_t> got;
  ASSERT_EQ(read(20, &count, &got), ST_OK);
  // The refill may have moved the host file far beyond this point; tell() reports what the caller
  // has consumed, 1000 + 20.
  EXPECT_EQ(tell(), 1020);
  EXPECT_EQ(got, pattern(1000, 20));

  // Fractions truncate toward zero.
  ASSERT_EQ(zuv::member_file_seek(&file_, 10.9), ST_OK);
  EXPECT_EQ(tell(), 10);
  // Truncation comes before the sign matters: -0.5 becomes 0 and goes to the start, whereas -1.0
  // goes to the end.
  ASSERT_EQ(zuv::member_file_seek(&file_, -0.5), ST_OK);
  EXPECT_EQ(tell(), 0);
}

TEST_F(BufferedIoTest, NegativeOffsetsMoveToTheEnd) {
  open_member(700);
  for (double offset : {-1.0, -1e12}) {
    ASSERT_EQ(zuv::member_file_seek(&file_, 0), ST_OK);
    zuvhost_log_clear(host());
    EXPECT_EQ(zuv::member_file_seek(&file_, offset), ST_OK) << offset;
    std::vector<ZuvCall> seeks = calls(HOST_SLOT_FILE_SEEK);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].requested, HOST_SEEK_END);
    EXPECT_EQ(seeks[0].position, 0);
    // The host file is 822 bytes long; taking off the 122-byte header gives 700.
    EXPECT_EQ(tell(), 700) << offset;
  }
}

TEST_F(BufferedIoTest, OffsetsBeyond32BitsUse64BitArithmetic) {
  open_member(10);
  const double far = 3000000000.0;
  ASSERT_EQ(zuv::member_file_seek(&file_, far), ST_OK);
  std::vector<ZuvCall> seeks = calls(HOST_SLOT_FILE_SEEK);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].position, 3000000000LL + kHeader);
  EXPECT_EQ(file_.data_position, 3000000000LL);
  // tell() reports through 32 bits, so 3000000000 wraps to -1294967296, while data_position above
  // keeps the full value.
  EXPECT_EQ(tell(), static_cast<int32_t>(static_cast<uint32_t>(3000000000LL)));
  // Converting a double this large to a 64-bit integer is undefined in C++, so the range has to be
  // tested on the double itself.
  EXPECT_EQ(zuv::member_file_seek(&file_, 1e300), ST_IO_ERROR) << "past any file offset";
}

TEST_F(BufferedIoTest, NegativeCountsMoveNothing) {
  open_member(1000);
  uint8_t bytes[16] = {};
  int32_t count = -5;
  EXPECT_EQ(zuv::member_file_read(&file_, bytes, &count), ST_IO_ERROR);
  // The count is reset to 0, so a caller who adds it up without looking at the status does not
  // move backwards.
  EXPECT_EQ(count, 0);
  count = -5;
  EXPECT_EQ(zuv::member_file_write(&file_, bytes, &count), ST_IO_ERROR);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(zuvhost_log_count(host()), 0) << "no host call at all";
  EXPECT_EQ(file_.data_position, 0);
}

// Failed and short host reads: the bytes delivered so far are kept and
// counted; a negative host count is an I/O error.
struct ReadFaultCase {
  const char* name;
  int32_t wanted;
  int64_t nth_read;  // which host read of the request fails
  ZuvFault fault;
  StatusCode status;
  int32_t delivered;
};

class ReadFaultTest : public BufferedIoTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ReadFaultTest, KeepsWhatCame) {
  const ReadFaultCase& c = GetParam();
  open_member(3 * kChunk);
  zuvhost_inject_fault(host(), ZUV_OP_READ, c.nth_read, c.fault);
  int32_t count = 0;
  std::vector<uint8_t> got;
  EXPECT_EQ(read(c.wanted, &count, &got), c.status);
  // Shows that the request really got as far as its nth host read, so that the status and count
  // come from the injected fault.
  EXPECT_TRUE(zuvhost_fault_fired(host(), ZUV_OP_READ));
  EXPECT_EQ(count, c.delivered);
  EXPECT_EQ(got, pattern(0, c.delivered));
  EXPECT_EQ(file_.data_position, c.delivered);
}

// SecondChunkFails: the reads are 100, 32767 and 32767; the third fails, leaving 32867 delivered.
// A short fault halves the transfer: 1000 becomes 500, and in ShortChunk the remainder of 2 is
// followed by 16383 bytes, 16385 in all. Short gives ST_SHORT_READ, failure ST_IO_ERROR, and both
// keep the count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFaultTest,
    ::testing::Values(ReadFaultCase{"RefillFails", 100, 1, ZUV_FAULT_FAIL, ST_IO_ERROR, 0},
                      ReadFaultCase{"RemainderFails", 1000, 1, ZUV_FAULT_FAIL, ST_IO_ERROR, 0},
                      ReadFaultCase{"SecondChunkFails", 2 * kChunk + 100, 3, ZUV_FAULT_FAIL,
                                    ST_IO_ERROR, kChunk + 100},
                      ReadFaultCase{"ShortRemainder", 1000, 1, ZUV_FAULT_SHORT, ST_SHORT_READ, 500},
                      ReadFaultCase{"ShortChunk", kChunk + 2, 2, ZUV_FAULT_SHORT, ST_SHORT_READ,
                                    2 + kChunk / 2}),
    [](const ::testing::TestParamInfo<ReadFaultCase>& info) { return info.param.name; });

TEST_F(BufferedIoTest, ShortDirectWriteReportsTheBytesTaken) {
  open_member(0);
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_SHORT);
  int32_t taken = 0;
  // A short write is an I/O error, whereas a short read has its own status. The 300 bytes the host
  // took are still counted, and the position follows them.
  EXPECT_EQ(write(pattern(0, 600), &taken), ST_IO_ERROR);
  EXPECT_EQ(taken, 300);
  EXPECT_EQ(file_.data_position, 300);
  ASSERT_EQ(zuv::member_file_flush(&file_), ST_OK);
  EXPECT_EQ(data_on_disk(), pattern(0, 300));
}

TEST_F(BufferedIoTest, ShortChunkWriteStopsTheChunks) {
  open_member(0);
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 2, ZUV_FAULT_SHORT);
  int32_t taken = 0;
  EXPECT_EQ(write(pattern(0, 2 * kChunk + 5), &taken), ST_IO_ERROR);
  // The pieces are 5, 32767 and 32767. The second one is cut to 16383, so the third is never
  // tried; writing it would leave a gap in the data.
  EXPECT_EQ(writes(), Sizes({5, kChunk}));
  EXPECT_EQ(taken, 5 + kChunk / 2);
}

TEST_F(BufferedIoTest, FullBufferNotTakenWholeEndsTheWrite) {
  open_member(0);
  int32_t taken = 0;
  ASSERT_EQ(write(pattern(0, 500), &taken), ST_OK);
  // 500 + 12 fills the buffer exactly, and still nothing is written: a full buffer waits until
  // another byte arrives. The fault is therefore met by the next write.
  ASSERT_EQ(write(pattern(500, 12), &taken), ST_OK);
  zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_SHORT);
  EXPECT_EQ(write(pattern(512, 10), &taken), ST_IO_ERROR);
  // None of the 10 new bytes is accepted, as the old buffer had to go out first. The position
  // stays at 512, which counts the bytes accepted earlier.
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(file_.data_position, 512);
  EXPECT_EQ(file_.buffer_pos, 0) << "the buffer that was not taken whole is dropped";
}

// Waiting bytes that cannot be written are reported by the operation that
// flushed them, not lost silently.
TEST_F(BufferedIoTest, FailedFlushOfWaitingBytesIsPassedOn) {
  struct Step {
    const char* name;
    // The lambdas below capture nothing, so they convert to plain function pointers; the file has
    // to be passed in as an argument.
    StatusCode (*run)(MemberFile* file);
  };
  const Step steps[] = {
      {"seek", [](MemberFile* f) { return zuv::member_file_seek(f, 0); }},
      {"long write",
       [](MemberFile* f) {
         static uint8_t bytes[600];
         int32_t count = 600;
         return zuv::member_file_write(f, bytes, &count);
       }},
      {"zero write",
       [](MemberFile* f) {
         int32_t count = 0;
         return zuv::member_file_write(f, f->buffer, &count);
       }},
      {"read",
       [](MemberFile* f) {
         uint8_t bytes[10];
         int32_t count = 10;
         return zuv::member_file_read(f, bytes, &count);
       }},
  };
  // Each step starts from a fresh file with 100 waiting bytes, and the injected fault hits the
  // first host write, which is the flush of those bytes.
  for (const Step& step : steps) {
    open_member(0);
    int32_t taken = 0;
    ASSERT_EQ(write(pattern(0, 100), &taken), ST_OK);
    zuvhost_inject_fault(host(), ZUV_OP_WRITE, 1, ZUV_FAULT_FAIL);
    EXPECT_EQ(step.run(&file_), ST_IO_ERROR) << step.name;
    EXPECT_TRUE(zuvhost_fault_fired(host(), ZUV_OP_WRITE)) << step.name;
    zuvhost_clear_faults(host());
    // The next open_member zeroes the MemberFile and would lose this handle, so it is closed here.
    // Setting -1 keeps TearDown from closing it a second time after the last step.
    zuv::host_file_close(file_.handle);
    file_.handle = -1;
  }
}

}  // namespace
