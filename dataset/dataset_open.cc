// Data-set open, close, change of mode and header rewrite.  A DataSetState
// lives from a successful open to close or to a change of mode that loses
// its member file; whenever it goes, every block it owns goes with it and the
// OpenMemberRecord no longer refers to it.  The in-memory header is the only
// copy of the counts between rewrites.
#include <string.h>

#include "dataset/dataset.h"
#include "dataset/observations.h"
#include "host/services.h"
#include "names/names.h"
#include "zuvio602/engine_vector.h"

namespace zuv {
namespace {

constexpr char kStateTag[4] = {'O', '6', '0', '2'};

// The data sets open now (up to kTrackedDataSets of them), so that an open
// can tell a record that still holds one from a record that holds whatever
// a host left in it.  Only addresses are compared, never followed: a host
// destroyed with data sets open leaves its entries behind until the next
// registration empties the table.
constexpr int kTrackedDataSets = 256;
const DataSetState* g_open_datasets[kTrackedDataSets] = {};

bool is_open_dataset(const DataSetState* candidate) {
  if (candidate == nullptr) return false;
  for (const DataSetState* state : g_open_datasets) {
    if (state == candidate) return true;
  }
  return false;
}

void remember_open_dataset(const DataSetState* state) {
  for (const DataSetState*& entry : g_open_datasets) {
    if (entry == nullptr) {
      entry = state;
      return;
    }
  }
}

void forget_open_dataset(const DataSetState* gone) {
  for (const DataSetState*& entry : g_open_datasets) {
    if (entry == gone) entry = nullptr;
  }
}

bool input_only(const DataSetState* state) {
  return (state->open_mode & OPEN_INPUT) != 0;
}

// Label length of a request: the text, at most one field wide, without its
// trailing blanks.  Clamping first keeps the strip inside the field.
int32_t request_label_length(const OpenRequest* request) {
  int32_t length = request->label_length;
  if (length < 0) length = 0;
  if (length > LABEL_WIDTH) length = LABEL_WIDTH;
  return static_cast<int32_t>(WZSTRIP_(request->label, length));
}

// Label length of a stored field: 0 when its first byte is zero (no label),
// else the field without trailing blanks and trailing zero bytes, since the
// engine zero-fills a label field after its text.
int32_t stored_label_length(const char* field) {
  if (field[0] == 0) return 0;
  int32_t length = LABEL_WIDTH;
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) --length;
  return length;
}

// `text` may be the request's own label field.
void set_label(OpenRequest* request, OpenMemberRecord* record, const char* text, int32_t length) {
  memmove(request->label, text, static_cast<size_t>(length));
  memmove(record->label, text, static_cast<size_t>(length));
  request->label_length = static_cast<int16_t>(length);
  record->label_length = static_cast<int16_t>(length);
}

void set_attribute(OpenRequest* request, OpenMemberRecord* record, const uint8_t* attribute) {
  memmove(request->host_attribute, attribute, HOST_ATTRIBUTE_WIDTH);
  memmove(record->host_attribute, attribute, HOST_ATTRIBUTE_WIDTH);
}

// Steps of open that do not depend on the mode: the record's references, the
// attribute and label a new data set will carry, the identity.
void prepare_state(DataSetState* state, EngineInstance* instance, OpenMemberRecord* record,
                   OpenRequest* request) {
  memcpy(state->tag, kStateTag, sizeof kStateTag);
  state->member = instance;
  state->direction = 'F';
  record->deleted_count = &state->deleted_count_64;
  record->constant_8 = 8;
  record->observation_count = &state->observation_count_64;

  memcpy(state->header.host_attribute, request->host_attribute, HOST_ATTRIBUTE_WIDTH);
  const int32_t label_length = request_label_length(request);
  memcpy(state->header.label, request->label, static_cast<size_t>(label_length));
  set_attribute(request, record, request->host_attribute);
  set_label(request, record, request->label, label_length);

  state->open_mode = request->open_flags;
  state->member_id = request->member_id;
  prepare_in_order(state);
}

// Reads and checks the header of an existing data set.  A member too short
// for the header fails: the read's ST_EOF and ST_SHORT_READ are not failures.
StatusCode read_header(DataSetState* state) {
  int32_t count = kDataSetHeaderSize;
  const StatusCode status = member_file_read(state->file, &state->header, &count);
  if (same_status(status, ST_EOF) || same_status(status, ST_SHORT_READ)) return ST_UNEXPECTED_EOF;
  if (status != ST_OK) return status;
  if (!header_layout_valid(state->header)) return ST_BAD_VARIABLE_LAYOUT;
  return ST_OK;
}

StatusCode open_existing(DataSetState* state, OpenMemberRecord* record, OpenRequest* request) {
  const StatusCode status = read_header(state);
  if (status != ST_OK) return status;
  state->deleted_count_64 = state->header.deleted_count;
  state->observation_count_64 = state->header.observation_count;
  state->obs_buffer = static_cast<uint8_t*>(
      data_allocate(static_cast<uint32_t>(state->header.record_length), DATA_ALLOC_BUFFER));
  if (state->obs_buffer == nullptr) return ST_NO_MEMORY;
  prepare_in_order(state);
  record->variable_count = state->header.variable_count;
  set_attribute(request, record, state->header.host_attribute);
  set_label(request, record, state->header.label, stored_label_length(state->header.label));
  return ST_OK;
}

// A new data set has no variables until they are written; its header already
// places observation 1 after zero entries, so that a data set closed before
// its variables are written stays readable.  (Nothing can be appended before
// then: its observation buffer is refused until the record length is known.)
void open_new(DataSetState* state) {
  state->header.record_length = kObservationPrefix;
  state->header.first_obs_offset = first_observation_offset(0);
}

// Releases what the data set owns besides its member file and detaches it
// from the host's record.
void release_state(OpenMemberRecord* record, DataSetState* state) {
  forget_open_dataset(state);
  if (record->obs_buffer == state->obs_buffer) record->obs_buffer = nullptr;
  data_release(state->obs_buffer);
  data_release(state);
  record->dataset = nullptr;
  record->observation_count = nullptr;
  record->deleted_count = nullptr;
}

// Writes the in-memory header at data offset 0 and flushes it, so that the
// status is that of the write that really carries its bytes (in a buffered
// member file they would otherwise reach the host only with a later seek,
// whose status nobody hears).  The data set is not positioned afterwards,
// whatever the outcome.
StatusCode write_header(DataSetState* state) {
  StatusCode status = member_file_seek_to(state->file, 0);
  if (status == ST_OK) {
    int32_t count = kDataSetHeaderSize;
    status = member_file_write(state->file, &state->header, &count);
  }
  if (status == ST_OK) status = member_file_flush(state->file);
  set_current(state, 0, CurrentFlag::kUnknown);
  state->next_offset = 0;
  return status;
}

// After a successful change of mode the data set starts again at its first
// observation, reading forward as after an open.
void position_at_first_observation(DataSetState* state) {
  const int32_t first = state->header.first_obs_offset;
  state->next_offset = member_file_seek_to(state->file, first) == ST_OK ? first : 0;
  state->direction = 'F';
}

struct Position {
  int32_t cur_offset;
  int32_t next_offset;
  CurrentFlag current_flag;
};

Position position_of(const DataSetState* state) {
  return Position{state->cur_offset, state->next_offset, state->current_flag};
}

// Puts the data set back where it stood, the member file included (a reopen
// that fell back to the old mode leaves it at data offset 0); a data set
// whose member file cannot go back is not positioned.
void restore_position(DataSetState* state, const Position& position) {
  set_current(state, position.cur_offset, position.current_flag);
  state->next_offset = position.next_offset;
  if (state->next_offset != 0 && member_file_seek_to(state->file, state->next_offset) != ST_OK) {
    state->next_offset = 0;
  }
}

}  // namespace

void open_datasets_reset() {
  for (const DataSetState*& entry : g_open_datasets) entry = nullptr;
}

// REQUIRES: record and request are not null (the slot table refuses them).
StatusCode dataset_open(EngineInstance* instance, OpenMemberRecord* record, OpenRequest* request) {
  // Opening over an open data set would lose it with its file and buffer.
  if (is_open_dataset(record->dataset)) return ST_RECORD_OPEN;
  auto* state = static_cast<DataSetState*>(data_allocate(sizeof(DataSetState), DATA_ALLOC_RECORD));
  record->dataset = state;
  if (state == nullptr) return ST_NO_MEMORY;
  prepare_state(state, instance, record, request);

  MemberRequest member_request;
  member_request.member_id = request->member_id;
  member_request.open_flags = request->open_flags;
  StatusCode status = member_file_open(instance, &state->file, &member_request);
  if (status == ST_OK) {
    // Path building may have replaced a blank name by a generated one.
    state->member_id = member_request.member_id;
    switch (state->open_mode & OPEN_MODE_MASK) {
      case OPEN_INPUT:
      case OPEN_UPDATE:
        status = open_existing(state, record, request);
        break;
      case OPEN_OUTPUT:
        open_new(state);
        break;
      default:
        status = ST_BAD_OPEN_MODE;
        break;
    }
  }
  if (status != ST_OK) {
    if (state->file != nullptr) member_file_close(state->file, CLOSE_ABANDON);
    release_state(record, state);
    return status;
  }
  remember_open_dataset(state);
  request->completion = OPEN_COMPLETED;
  return ST_OK;
}

StatusCode dataset_rewrite_header(OpenMemberRecord* record) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  if (input_only(state)) return ST_OK;
  const StatusCode status = write_header(state);
  // The write leaves the member file amid the variable entries; a sequential
  // read after the coming ST_BOF must find observation 1 instead.
  member_file_seek_to(state->file, state->header.first_obs_offset);
  return status;
}

StatusCode dataset_close(OpenMemberRecord* record, int32_t disposition) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  release_variable_records(state);
  const StatusCode header_status = input_only(state) ? ST_OK : write_header(state);
  // A new data set whose header could not be written has stale counts; it
  // must not replace the member's previous version.
  if (header_status != ST_OK && (state->open_mode & OPEN_MODE_MASK) == OPEN_OUTPUT) {
    disposition = CLOSE_DELETE;
  }
  const StatusCode close_status = member_file_close(state->file, disposition);
  release_state(record, state);
  return header_status != ST_OK ? header_status : close_status;
}

StatusCode dataset_change_mode(OpenMemberRecord* record, uint32_t open_flags) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  if (!names_one_mode(open_flags)) return ST_BAD_OPEN_MODE;
  const Position before = position_of(state);
  // The counts live only in memory; they must reach the file before the
  // member file is closed and opened again.
  StatusCode status = input_only(state) ? ST_OK : write_header(state);
  if (status == ST_OK) status = member_file_reopen(state->file, open_flags);
  if (same_status(status, ST_REOPEN_FAILED)) {
    // The member file is gone, and the data set with it.
    release_variable_records(state);
    release_state(record, state);
    return status;
  }
  if (is_failure(status)) {
    // Still open in its old mode: the data set goes on as if the change had
    // not been asked.
    restore_position(state, before);
    return status;
  }
  state->open_mode = open_flags;
  prepare_in_order(state);
  position_at_first_observation(state);
  return status;
}

}  // namespace zuv
