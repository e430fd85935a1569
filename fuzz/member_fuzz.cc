// Fuzz target: arbitrary bytes as a stored member file, driven through data-set
// opens for input (header validation on and off) and update with every read,
// point, update and information call, then through the member-file slots and
// a rename away and back.  Nothing may crash, touch memory outside a block, or
// stay allocated or open afterwards.
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_session.h"

namespace {

using namespace table_client;

constexpr const char* kLibref = "FUZZ";
constexpr const char* kName = "FUZZED";

// Lives for the whole process, so the session, its libref and the scratch directory are shared by
// successive inputs. Member order matters: strict is initialized from session and dir, so both
// must be declared before it, and it is in place before the constructor body runs.
struct Target {
  Session session;
  std::string dir;
  // Must stay the file of member kName: store() writes the input here and the engine then opens it
  // as FUZZED.
  std::string path;
  fuzz::Baseline baseline;
  fuzz::StrictCalls strict{session, dir};

  Target() : dir(fuzz::scratch_directory("member")), path(dir + "/fuzzed.zsd") {
    zuvhost_fix_clock(session.host(), fuzz::kSeedClock);
    if (is_failure(session.assign(kLibref, dir))) fuzz::wrong("assign");
    // Taken after the assign, so the blocks the libref holds count as normal. Taken earlier, they
    // would look like a leak after the first input.
    baseline = fuzz::Baseline::of(session.host());
  }
};

Target& target() {
  return fuzz::persistent_target<Target>();
}

// A failing status is an acceptable answer to arbitrary bytes and goes back to the caller; only
// ST_OK without a buffer is a finding.
StatusCode read_kind(Session& s, OpenDataSet& ds, int32_t kind, uint32_t flags = 0,
                     int64_t number = 0, ObservationLocator* locator = nullptr) {
  ObservationRequest request = ds.observation(kind, flags);
  request.number = number;
  request.locator_in = locator;
  const StatusCode status = s.call<SLOT_OBSERVATION_READ>(&request);
  if (status == ST_OK && request.buffer == nullptr) fuzz::wrong("a read without a buffer");
  return status;
}

// Every information code, into a buffer larger than any answer.
void ask_everything(Session& s, OpenDataSet& ds) {
  for (uint32_t code = 0; code <= 45; ++code) {
    // The union gives the byte buffer the alignment of AttributeRecord.
    union {
      AttributeRecord attributes;
      uint8_t bytes[1024];
    } buffer;
    memset(&buffer, 0, sizeof buffer);
    s.call<SLOT_DATASET_INFORMATION>(&ds.record, code, &buffer);
  }
}

// Reads forwards and backwards, bounded by what the file can hold.
void read_everything(Session& s, OpenDataSet& ds, size_t file_size) {
  int32_t record_length = 0;
  if (s.call<SLOT_OBSERVATIONS_BEGIN>(&ds.record, &record_length) != ST_OK) {
    return;
  }
  // Limits the loops even if a damaged file never reports its end. With 1000 bytes and records of
  // 100 the bound is 10 + 4 = 14. A record length of zero or less counts as 1, which avoids a
  // division by zero and a negative length turning into a huge size_t.
  const size_t bound = file_size / static_cast<size_t>(record_length > 0 ? record_length : 1) + 4;
  for (size_t i = 0; i < bound && read_kind(s, ds, READ_NEXT) == ST_OK; ++i) {
  }
  StatusCode status = read_kind(s, ds, READ_LAST, PASS_DELETED_BACKWARD);
  for (size_t i = 0; i < bound && status == ST_OK; ++i) {
    status = read_kind(s, ds, READ_PREVIOUS, PASS_DELETED_BACKWARD);
  }
}

// Reads, points and locators at numbers and offsets around every edge.
void probe_edges(Session& s, OpenDataSet& ds, const uint8_t* data, size_t size) {
  int32_t count = 0;
  s.call<SLOT_DATASET_INFORMATION>(&ds.record, INFO_OBSERVATION_COUNT, &count);
  // count stays 0 if the information call fails. It is widened before the addition, so INT32_MAX +
  // 1 does not overflow, and 1LL << 32 would become 0 if cut to 32 bits.
  const int64_t numbers[] = {
      0,         1,         -1,        count,     static_cast<int64_t>(count) + 1,
      INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, 1LL << 32};
  for (int64_t number : numbers) {
    read_kind(s, ds, READ_NUMBER, 0, number);
    ObservationRequest request = ds.observation(0);
    ObservationLocator out;
    memset(&out, 0, sizeof out);
    request.locator_out = &out;
    request.number = number;
    s.call<SLOT_OBSERVATION_POINT>(&request);
    s.call<SLOT_OBSERVATION_NOTE>(&request);
  }
  // The last value comes from the input, low byte first, so the fuzzer can steer it: bytes 5E 00
  // 00 00 give 94. The fourth byte is made unsigned before the shift, since shifting a set top bit
  // into an int's sign could overflow. Inputs under four bytes use 7.
  const int32_t values[] = {0,
                            94,
                            INT32_MAX,
                            INT32_MIN,
                            -1,
                            size >= 4
                                ? static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                                       static_cast<uint32_t>(data[3]) << 24)
                                : 7};
  for (int32_t value : values) {
    for (uint8_t kind : {0, 1, 2, 3, 5, 7, 9, 200}) {
      ObservationLocator locator;
      memset(&locator, 0, sizeof locator);
      locator.kind = kind;
      locator.value = value;
      read_kind(s, ds, READ_LOCATOR, 0, 0, &locator);
      ObservationRequest request = ds.observation(READ_LOCATOR_102);
      request.locator_in = &locator;
      s.call<SLOT_OBSERVATION_POSITION>(&request);
    }
  }
  for (int32_t kind : {1, 3, 5, 7, 9, 11, 0, -5, 1000})
    read_kind(s, ds, kind, PASS_DELETED_FORWARD);
}

// Returns false when the open is refused, an ordinary result for arbitrary bytes. The variable
// count is range-checked before the descriptors are read.
bool open_with_descriptors(OpenDataSet& ds, uint32_t flags) {
  StepLog log;
  if (open_dataset(log, ds, member(kLibref, kName), flags) != ST_OK) return false;
  const int32_t count = ds.record.variable_count;
  if (count < 0 || count > 32767) fuzz::wrong("an open handed back a bad variable count");
  ds.read_variables();
  return true;
}

void drive_input(Session& s, const uint8_t* data, size_t size) {
  OpenDataSet ds(s);
  if (!open_with_descriptors(ds, OPEN_INPUT)) return;
  ask_everything(s, ds);
  read_everything(s, ds, size);
  probe_edges(s, ds, data, size);
  StepLog log;
  close_dataset(log, ds, 0);
}

// Changes the stored file, so later steps that need the input's own bytes must store it again.
void drive_update(Session& s, const uint8_t* data, size_t size) {
  OpenDataSet ds(s);
  if (!open_with_descriptors(ds, OPEN_UPDATE)) return;
  read_everything(s, ds, size);
  if (read_kind(s, ds, READ_FIRST) == ST_OK) {
    ObservationRequest request = ds.observation(0);
    s.call<SLOT_OBSERVATION_REWRITE>(&request);
    s.call<SLOT_OBSERVATION_DELETE>(&ds.record);
    // Repeats the delete on the same current observation, to reach the case where it is already
    // deleted.
    s.call<SLOT_OBSERVATION_DELETE>(&ds.record);
  }
  const std::vector<VariableRecord*>& records = ds.variable_records();
  if (!records.empty() && records[0] != nullptr) {
    s.call<SLOT_DESCRIPTORS_RELEASE>(&ds.record);
  }
  ObservationRequest append = ds.observation(0);
  s.call<SLOT_OBSERVATION_APPEND>(&append);
  s.call<SLOT_DATASET_REWRITE_HEADER>(&ds.record);
  probe_edges(s, ds, data, size);
  s.call<SLOT_DATASET_CHANGE_MODE>(&ds.record, OPEN_INPUT);
  read_everything(s, ds, size);
  s.call<SLOT_DATASET_CHANGE_MODE>(&ds.record, OPEN_UPDATE);
  StepLog log;
  close_dataset(log, ds, 0);
}

// The member as raw bytes through the member-file slots: reads of several
// sizes, seeks to the middle, the end and beyond, and reopens.
void drive_raw(Session& s) {
  MemberRequest request = zuvhost::member_request(member(kLibref, kName), OPEN_INPUT);
  MemberFile* file = nullptr;
  if (s.call<SLOT_MEMBER_FILE_OPEN>(s.instance(), &file, &request) != ST_OK) {
    return;
  }
  // Sized for the largest piece read below, and kept between inputs.
  static std::vector<uint8_t> buffer(40000);
  for (int32_t piece : {100, 512, 600, 32767, 40000}) {
    s.call<SLOT_MEMBER_FILE_SEEK>(file, 0);
    for (int i = 0; i < 4; ++i) {
      // Reset on each pass because the slot takes the count by address and may change it.
      int32_t count = piece;
      if (s.call<SLOT_MEMBER_FILE_READ>(file, buffer.data(), &count) != ST_OK) {
        break;
      }
    }
  }
  for (double offset : {-1.0, 1e12, 3.0, 2147483647.0}) {
    s.call<SLOT_MEMBER_FILE_SEEK>(file, offset);
    int32_t count = 700;
    s.call<SLOT_MEMBER_FILE_READ>(file, buffer.data(), &count);
  }
  if (s.call<SLOT_MEMBER_FILE_REOPEN>(file, OPEN_UPDATE) == ST_OK) {
    int32_t count = 10;
    s.call<SLOT_MEMBER_FILE_WRITE>(file, buffer.data(), &count);
    // With this status the file is already released, so going on to the close would use a dead
    // pointer.
    if (same_status(s.call<SLOT_MEMBER_FILE_REOPEN>(file, OPEN_INPUT), ST_REOPEN_FAILED)) {
      return;  // released by the reopen
    }
  }
  s.call<SLOT_MEMBER_FILE_CLOSE>(file, 0);
}

// Renames the member away and back: each rewrites its header.
void drive_rename(Session& s) {
  MemberIdentification current = member(kLibref, kName);
  MemberIdentification renamed = member(kLibref, "RENAMED");
  RenameRequest away = {&current, &renamed};
  if (s.call<SLOT_MEMBER_RENAME>(s.instance(), &away) != ST_OK) return;
  RenameRequest back = {&renamed, &current};
  if (s.call<SLOT_MEMBER_RENAME>(s.instance(), &back) != ST_OK) {
    // Drops the member under its other name, so that it does not stay in the library for the next
    // input.
    DeleteRequest drop = {&renamed};
    s.call<SLOT_MEMBER_DELETE>(nullptr, &drop);
  }
}

void store(const std::string& path, const uint8_t* data, size_t size) {
  // The stream closes on return, so the bytes are written out before the engine opens the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

// Checks for leftovers after each stage, so an abort names the stage that kept something. Flag 7
// is set again for each input because the previous one ended with it at 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = target();
  Session& s = t.session;
  store(t.path, data, size);
  zuvhost_set_flag(s.host(), 7, 1);
  drive_input(s, data, size);
  fuzz::require_nothing_left(s.host(), t.baseline, "input, header validated");
  zuvhost_set_flag(s.host(), 7, 0);
  drive_input(s, data, size);
  fuzz::require_nothing_left(s.host(), t.baseline, "input");
  drive_update(s, data, size);
  fuzz::require_nothing_left(s.host(), t.baseline, "update");
  // The update pass may have rewritten the member; the raw reads should meet the input as given.
  store(t.path, data, size);
  drive_raw(s);
  fuzz::require_nothing_left(s.host(), t.baseline, "the member-file slots");
  drive_rename(s);
  fuzz::require_nothing_left(s.host(), t.baseline, "rename");
  // The session outlives the input, so its messages are cleared here rather than carried into the
  // next one.
  zuvhost_clear_messages(s.host());
  return 0;
}
