// The engine driven through its vector: host-kit set-up, the libref, and the
// data-set calls of the benchmark cases, each checked against the status it
// must give.  Nothing here is timed; the cases time the calls.
#include "bench/engine_driver.h"

#include <string.h>
#include <strings.h>

#include <filesystem>

namespace {

// Turns the benchmark's operations into calls through the engine's slots. After start has loaded
// the library, fetched the slots and assigned the libref, a data set is opened with create or
// open, worked on, and closed. All state of an open data set sits in the caller's OpenDataSet,
// whose one observation request is shared by the reading, rewriting and positioning methods; each
// sets the fields it relies on. The first unexpected status ends a method and goes back to the
// caller, except in scan, which turns it into -1.
const char kLibref[] = "BENCH";
constexpr uint8_t kNumericType = 1;
constexpr uint8_t kCharacterType = 2;

// Collected once in start, after the library is loaded, so the calls inside timed loops need no
// lookup.
EngineSlots slots_of(const zuvhost::EngineClient& client) {
  EngineSlots slots;
  slots.open = client.slot<SLOT_DATASET_OPEN>();
  slots.close = client.slot<SLOT_DATASET_CLOSE>();
  slots.descriptors_write = client.slot<SLOT_DESCRIPTORS_WRITE>();
  slots.descriptors_read = client.slot<SLOT_DESCRIPTORS_READ>();
  slots.begin = client.slot<SLOT_OBSERVATIONS_BEGIN>();
  slots.buffer_allocate = client.slot<SLOT_OBSERVATION_BUFFER_ALLOCATE>();
  slots.append = client.slot<SLOT_OBSERVATION_APPEND>();
  slots.read = client.slot<SLOT_OBSERVATION_READ>();
  slots.rewrite = client.slot<SLOT_OBSERVATION_REWRITE>();
  slots.remove = client.slot<SLOT_OBSERVATION_DELETE>();
  slots.point = client.slot<SLOT_OBSERVATION_POINT>();
  slots.position = client.slot<SLOT_OBSERVATION_POSITION>();
  return slots;
}

// The observation just read, folded into the checksum: its number field.
uint64_t fold(uint64_t checksum, const void* observation) {
  uint64_t word;
  // Copying the bytes avoids reading a 64-bit value through a pointer that may not be aligned for
  // it.
  memcpy(&word, static_cast<const uint8_t*>(observation) + kPrefixBytes, sizeof word);
  // The factor makes the sum depend on order: from 0, the words 1 and 2 give 33, while 2 and 1
  // give 63. Overflow just wraps, as the type is unsigned.
  return checksum * 31 + word;
}

}  // namespace

bool EngineDriver::start(const std::string& engine_library, const std::string& directory,
                         std::string* error) {
  client_ = std::make_unique<zuvhost::EngineClient>(zuvhost::HostSetup{.durable = false});
  if (!client_->load(engine_library.c_str())) {
    *error = "cannot load " + engine_library + ": " + client_->last_error();
    return false;
  }
  slots_ = slots_of(*client_);
  directory_ = directory;
  const StatusCode status = client_->assign(kLibref, directory_);
  // Tests for failure instead of comparing with ST_OK, so a status that is_failure does not class
  // as one lets the start go on.
  if (is_failure(status)) {
    *error = "libref_assign failed: status " + std::to_string(status);
    return false;
  }
  return true;
}

// The client clears the libref, unloads the engine and destroys the host.
void EngineDriver::stop() {
  // The slots keep their old values, so no data-set call may follow until start has run again.
  client_.reset();
}

std::string EngineDriver::member_path(const std::string& name) const {
  const std::string prefix = name + ".";
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
    const std::string file = entry.path().filename().string();
    // For "R64" this takes a 7-character name such as "r64.abc" in either case. The length check
    // matters because the SQLite file "R64.sqlite" shares the directory and the prefix.
    if (file.size() == prefix.size() + 3 &&
        strncasecmp(file.c_str(), prefix.c_str(), prefix.size()) == 0) {
      return entry.path().string();
    }
  }
  // Empty means that there is no such member, which is normal before its first creation.
  return std::string();
}

StatusCode EngineDriver::open_request(const std::string& name, uint32_t open_flags,
                                      OpenDataSet* set) {
  memset(set, 0, sizeof *set);
  set->request = zuvhost::open_request(zuvhost::member_identification(kLibref, name), open_flags);
  // The request points at the record and the locator inside the same OpenDataSet, so the structure
  // must stay where it is while the data set is open; a copy would still point into the original.
  set->observation.open_member = &set->record;
  set->observation.locator_in = &set->locator;
  return slots_.open(client_->instance(), &set->record, &set->request);
}

StatusCode EngineDriver::create(const std::string& name, int32_t record_length, OpenDataSet* set) {
  StatusCode status = open_request(name, OPEN_OUTPUT, set);
  if (status != ST_OK) return status;
  // The record length counts the whole observation, so the prefix and the number field come off
  // before the payload gets the rest.
  const int32_t payload = record_length - kPrefixBytes - kNumberBytes;
  set->written[0] = zuvhost::variable_record(
      {.name = "NUMBER", .type = kNumericType, .length = static_cast<int16_t>(kNumberBytes)});
  set->written[1] = zuvhost::variable_record(
      {.name = "PAYLOAD", .type = kCharacterType, .length = static_cast<int16_t>(payload)});
  for (int32_t i = 0; i < kBenchVariables; ++i) set->references[i] = &set->written[i];
  // Passed by address, without the prefix. The value found there after the call is kept as the
  // record length.
  int32_t length = kNumberBytes + payload;
  status = slots_.descriptors_write(&set->record, set->references, kBenchVariables, &length);
  if (status != ST_OK) return status;
  set->record_length = length;
  // append_rows copies into this buffer, so it works on a data set from create.
  return slots_.buffer_allocate(&set->record);
}

StatusCode EngineDriver::open(const std::string& name, uint32_t open_flags, OpenDataSet* set) {
  StatusCode status = open_request(name, open_flags, set);
  if (status != ST_OK) return status;
  // Refuses a data set of another layout before its descriptors are read into the arrays of the
  // set.
  if (set->record.variable_count != kBenchVariables) return ST_BAD_VARIABLE_LAYOUT;
  status = slots_.descriptors_read(&set->record, set->summaries, set->references);
  if (status != ST_OK) return status;
  // Also fills in the record length, from which rewrite_numbers finds the last byte.
  return slots_.begin(&set->record, &set->record_length);
}

StatusCode EngineDriver::close(OpenDataSet* set) {
  return slots_.close(&set->record, 0);
}

StatusCode EngineDriver::rewind(OpenDataSet* set) {
  set->observation.request_kind = READ_FIRST;
  set->observation.flags = 0;
  return slots_.position(&set->observation);
}

StatusCode EngineDriver::append_rows(OpenDataSet* set, const RowImage& rows) {
  uint8_t* buffer = static_cast<uint8_t*>(set->record.obs_buffer);
  const size_t length = static_cast<size_t>(rows.record_length());
  const uint8_t* row = rows.bytes();
  for (int64_t n = 0; n < rows.count(); ++n, row += length) {
    // The engine appends what stands in its own buffer, so each row is copied there first; this
    // copy is part of the measured time.
    memcpy(buffer, row, length);
    const StatusCode status = slots_.append(&set->observation);
    if (status != ST_OK) return status;
  }
  return ST_OK;
}

int64_t EngineDriver::scan(OpenDataSet* set, uint32_t flags, uint64_t* checksum) {
  ObservationRequest* request = &set->observation;
  request->request_kind = READ_NEXT;
  request->flags = flags;
  int64_t delivered = 0;
  uint64_t sum = *checksum;
  StatusCode status;
  while ((status = slots_.read(request)) == ST_OK) {
    sum = fold(sum, request->buffer);
    ++delivered;
  }
  *checksum = sum;
  // Reading ends at the first status other than ST_OK. Only the end of the data counts as success,
  // so an empty data set gives 0 and an error gives -1.
  return same_status(status, ST_EOF) ? delivered : -1;
}

StatusCode EngineDriver::read_numbers(OpenDataSet* set, const std::vector<int32_t>& numbers,
                                      uint64_t* checksum) {
  ObservationRequest* request = &set->observation;
  request->request_kind = READ_NUMBER;
  request->flags = 0;
  uint64_t sum = *checksum;
  for (int32_t number : numbers) {
    request->number = number;
    const StatusCode status = slots_.read(request);
    // Returns before the sum is stored, so the caller's checksum stays as it was after a failed
    // read.
    if (status != ST_OK) return status;
    sum = fold(sum, request->buffer);
  }
  *checksum = sum;
  return ST_OK;
}

StatusCode EngineDriver::read_locators(OpenDataSet* set, const std::vector<int32_t>& offsets,
                                       uint64_t* checksum) {
  ObservationRequest* request = &set->observation;
  request->request_kind = READ_LOCATOR;
  request->flags = 0;
  uint64_t sum = *checksum;
  for (int32_t offset : offsets) {
    set->locator.kind = LOCATOR_OFFSET;
    // The request's locator_in was aimed at this locator when the data set was opened, so setting
    // it here is enough.
    set->locator.value = offset;
    const StatusCode status = slots_.read(request);
    if (status != ST_OK) return status;
    sum = fold(sum, request->buffer);
  }
  *checksum = sum;
  return ST_OK;
}

StatusCode EngineDriver::rewrite_numbers(OpenDataSet* set, const std::vector<int32_t>& numbers) {
  ObservationRequest* request = &set->observation;
  const size_t last = static_cast<size_t>(set->record_length) - 1;
  for (int32_t number : numbers) {
    request->request_kind = READ_NUMBER;
    request->flags = 0;
    request->number = number;
    StatusCode status = slots_.read(request);
    if (status != ST_OK) return status;
    // Changes the last byte of the payload, so the rewrite carries new content while the number
    // field that fold sums stays the same. Rewriting an observation twice restores the byte.
    static_cast<uint8_t*>(request->buffer)[last] ^= 0x5a;
    status = slots_.rewrite(request);
    if (status != ST_OK) return status;
  }
  return ST_OK;
}

StatusCode EngineDriver::delete_every(OpenDataSet* set, int64_t step, int64_t count) {
  ObservationRequest* request = &set->observation;
  for (int64_t number = step; number <= count; number += step) {
    request->request_kind = READ_NUMBER;
    request->flags = 0;
    request->number = number;
    // The delete call takes no number; the read before it selects the observation. With step 10
    // and count 25, numbers 10 and 20 are deleted.
    StatusCode status = slots_.read(request);
    if (status != ST_OK) return status;
    status = slots_.remove(&set->record);
    if (status != ST_OK) return status;
  }
  return ST_OK;
}

StatusCode EngineDriver::offsets_of(OpenDataSet* set, const std::vector<int32_t>& numbers,
                                    std::vector<int32_t>* offsets) {
  ObservationRequest* request = &set->observation;
  ObservationLocator locator = {};
  request->locator_out = &locator;
  offsets->clear();
  offsets->reserve(numbers.size());
  for (int32_t number : numbers) {
    request->number = number;
    const StatusCode status = slots_.point(request);
    if (status != ST_OK) return status;
    // Only the value is kept; read_locators supplies the kind again when it uses it.
    offsets->push_back(locator.value);
  }
  request->locator_out = nullptr;
  return ST_OK;
}

// The sum over both of the engine's allocators at this moment; the cost of an open data set comes
// from the difference of two readings.
int64_t EngineDriver::engine_live_bytes() const {
  return zuvhost_live_bytes(host(), ZUV_FILE_ALLOCATOR) +
         zuvhost_live_bytes(host(), ZUV_DATA_ALLOCATOR);
}

int64_t EngineDriver::host_file_calls() const {
  int64_t calls = 0;
  // Other kinds of operation are left out of the sum. The cases subtract an earlier reading to get
  // the calls of one run.
  for (ZuvOperation op :
       {ZUV_OP_OPEN, ZUV_OP_CLOSE, ZUV_OP_READ, ZUV_OP_WRITE, ZUV_OP_SEEK, ZUV_OP_COMMIT}) {
    calls += zuvhost_operation_count(host(), op);
  }
  return calls;
}
