// Variable descriptors: VariableEntries on disk become VariableRecords (tag
// "NAME") for the host, the host's records become entries of a new data set,
// one entry is rewritten in place from a HostVariableDescriptor.  The writer
// numbers the variables and tiles the observation with them from offset 4;
// records built by the reader belong to the data set until released.
#include <string.h>

#include "dataset/dataset.h"
#include "dataset/observations.h"
#include "host/services.h"
#include "names/names.h"

namespace zuv {
namespace {

constexpr char kRecordTag[4] = {'N', 'A', 'M', 'E'};

// The entry lies inside the observation, after the prefix.
bool entry_inside_observation(const VariableEntry& entry, int32_t record_length) {
  const int32_t position = entry.position;
  const int32_t length = entry.length;
  return position >= kObservationPrefix && length >= 0 && position + length <= record_length;
}

void decode_entry(const VariableEntry& entry, VariableRecord* record) {
  memcpy(record->tag, kRecordTag, sizeof kRecordTag);
  memcpy(record->name, entry.name, sizeof record->name);
  record->type = static_cast<uint8_t>(entry.type_code);
  record->name_code = static_cast<uint8_t>(entry.name_code);
  record->format_justify = static_cast<uint8_t>(entry.format_justify);
  memcpy(record->label, entry.label, sizeof record->label);
  record->position = entry.position;
  record->length = entry.length;
  record->number = entry.number;
  memcpy(record->format_name, entry.format_name, sizeof record->format_name);
  record->format_width = entry.format_width;
  record->format_decimals = entry.format_decimals;
  memcpy(record->input_format_name, entry.input_format_name, sizeof record->input_format_name);
  record->input_format_width = entry.input_format_width;
  record->input_format_decimals = entry.input_format_decimals;
}

void summarize_entry(const VariableEntry& entry, VariableSummary* summary) {
  memcpy(summary->name, entry.name, sizeof summary->name);
  summary->position = entry.position;
  summary->type = static_cast<uint8_t>(entry.type_code);
  summary->length_low = static_cast<uint8_t>(entry.length);
}

// The reserved bytes of a new entry are zero.
void encode_entry(const VariableRecord& record, VariableEntry* entry) {
  memset(entry, 0, sizeof *entry);
  entry->type_code = record.type;
  entry->name_code = record.name_code;
  entry->length = record.length;
  entry->number = record.number;
  memcpy(entry->name, record.name, sizeof entry->name);
  memcpy(entry->label, record.label, sizeof entry->label);
  memcpy(entry->format_name, record.format_name, sizeof entry->format_name);
  entry->format_width = record.format_width;
  entry->format_decimals = record.format_decimals;
  entry->format_justify = record.format_justify;
  memcpy(entry->input_format_name, record.input_format_name, sizeof entry->input_format_name);
  entry->input_format_width = record.input_format_width;
  entry->input_format_decimals = record.input_format_decimals;
  entry->position = static_cast<int16_t>(static_cast<uint16_t>(record.position));
}

// Replaces the fields that the host's descriptor governs; the type, codes,
// length, number and reserved bytes stay as they are on disk.
void apply_descriptor(const HostVariableDescriptor& descriptor, VariableEntry* entry) {
  pad_copy(descriptor.name, descriptor.name != nullptr ? descriptor.name_length : 0, entry->name,
           sizeof entry->name);
  pad_copy(descriptor.label, descriptor.label != nullptr ? descriptor.label_length : 0,
           entry->label, sizeof entry->label);
  memcpy(entry->format_name, descriptor.format_name, sizeof entry->format_name);
  memcpy(entry->input_format_name, descriptor.input_format_name, sizeof entry->input_format_name);
  entry->format_width = descriptor.format_width;
  entry->format_decimals = descriptor.format_decimals;
  entry->input_format_width = descriptor.input_format_width;
  entry->input_format_decimals = descriptor.input_format_decimals;
  entry->format_justify = descriptor.format_justify;
  entry->position = static_cast<int16_t>(static_cast<uint16_t>(descriptor.position));
}

// A read that ends before a whole entry or header means a truncated member:
// a failure, although the member-file layer reports it as a condition.
StatusCode truncation_is_failure(StatusCode status) {
  if (same_status(status, ST_EOF) || same_status(status, ST_SHORT_READ)) return ST_UNEXPECTED_EOF;
  return status;
}

// Moves the member file to `offset` unless it already stands there, so that
// calls made out of order still read and write the right bytes.
StatusCode stand_at(MemberFile* file, int32_t offset, bool* moved) {
  int32_t here = -1;
  *moved = false;
  if (member_file_tell(file, &here) == ST_OK && here == offset) return ST_OK;
  *moved = true;
  return member_file_seek_to(file, offset);
}

StatusCode read_entry(MemberFile* file, VariableEntry* entry) {
  int32_t count = kVariableEntrySize;
  return truncation_is_failure(member_file_read(file, entry, &count));
}

StatusCode write_entry(MemberFile* file, const VariableEntry& entry) {
  int32_t count = kVariableEntrySize;
  return member_file_write(file, &entry, &count);
}

StatusCode write_header_here(DataSetState* state) {
  int32_t count = kDataSetHeaderSize;
  return member_file_write(state->file, &state->header, &count);
}

StatusCode rewrite_entry(MemberFile* file, int32_t offset, const HostVariableDescriptor& source) {
  VariableEntry entry;
  StatusCode status = member_file_seek_to(file, offset);
  if (status == ST_OK) status = read_entry(file, &entry);
  if (status != ST_OK) return status;
  apply_descriptor(source, &entry);
  status = member_file_seek_to(file, offset);
  if (status == ST_OK) status = write_entry(file, entry);
  return status;
}

}  // namespace

void release_variable_records(DataSetState* state) {
  if (state->variables == nullptr) return;
  for (int32_t i = 0; i < state->header.variable_count; ++i) {
    data_release(state->variables[i]);
    state->variables[i] = nullptr;
  }
}

StatusCode descriptors_read(OpenMemberRecord* record, VariableSummary* summaries,
                            VariableRecord** records) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  // A new data set has no entries to read yet, and the host sizes its arrays
  // by the variable count that open reported for it: none.
  if ((state->open_mode & OPEN_MODE_MASK) == OPEN_OUTPUT) return ST_BAD_OPEN_MODE;
  const int32_t count = state->header.variable_count;
  if (count > 0 && (summaries == nullptr || records == nullptr)) return ST_NULL_ARGUMENT;
  // Records of an earlier read would be lost when the array is filled again.
  release_variable_records(state);
  // Cleared first, so that a read stopping part-way leaves release nothing
  // but the records it built.
  for (int32_t i = 0; i < count; ++i) records[i] = nullptr;
  state->variables = records;

  bool moved = false;
  StatusCode status = stand_at(state->file, variable_entry_offset(1), &moved);
  if (status != ST_OK) return status;
  // Out of order: the member file was elsewhere, and the position with it.
  if (moved) state->next_offset = 0;

  for (int32_t i = 0; i < count; ++i) {
    VariableEntry entry;
    status = read_entry(state->file, &entry);
    if (status != ST_OK) return status;
    if (!entry_inside_observation(entry, state->header.record_length)) {
      return ST_BAD_VARIABLE_LAYOUT;
    }
    auto* built =
        static_cast<VariableRecord*>(data_allocate(sizeof(VariableRecord), DATA_ALLOC_RECORD));
    if (built == nullptr) return ST_NO_MEMORY;
    records[i] = built;
    decode_entry(entry, built);
    summarize_entry(entry, &summaries[i]);
  }
  return ST_OK;
}

StatusCode descriptors_write(OpenMemberRecord* record, VariableRecord** records, int32_t count,
                             int32_t* length_sum_inout) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  // A new layout over existing observations would corrupt them: only a new
  // data set that holds none yet takes its variables.
  if ((state->open_mode & OPEN_MODE_MASK) != OPEN_OUTPUT) return ST_BAD_OPEN_MODE;
  // Once the observation buffer is made (and so before any append) the
  // record length is fixed: the buffer holds one record of that length.
  if (has_observation_buffer(state)) return ST_BAD_VARIABLE_LAYOUT;
  if (count < 0 || count > kMaxVariables) return ST_BAD_VARIABLE_LAYOUT;
  if ((count > 0 && records == nullptr) || length_sum_inout == nullptr) return ST_NULL_ARGUMENT;
  state->header.variable_count = static_cast<int16_t>(count);

  // From here on the caller's value is the record length.
  const int64_t record_length = static_cast<int64_t>(*length_sum_inout) + kObservationPrefix;
  *length_sum_inout = record_length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(record_length);
  if (record_length < kObservationPrefix || record_length > kMaxRecordLength) {
    return ST_BAD_VARIABLE_LAYOUT;
  }
  state->header.record_length = static_cast<int16_t>(record_length);
  state->layout_written = true;
  state->header.first_obs_offset = first_observation_offset(count);
  state->next_offset = state->header.first_obs_offset;

  bool moved = false;
  StatusCode status = stand_at(state->file, 0, &moved);
  if (status == ST_OK) status = write_header_here(state);
  if (status != ST_OK) return status;

  // Lengths are at most 32767 each, so the running position cannot overflow.
  int32_t position = kObservationPrefix;
  bool lengths_valid = true;
  for (int32_t i = 0; i < count; ++i) {
    VariableRecord* variable = records[i];
    variable->number = static_cast<int16_t>(i + 1);
    variable->position = position;
    if (variable->length < 0) lengths_valid = false;
    position += variable->length;
    VariableEntry entry;
    encode_entry(*variable, &entry);
    status = write_entry(state->file, entry);
    if (status != ST_OK) return status;
  }
  return lengths_valid && position == record_length ? ST_OK : ST_BAD_VARIABLE_LAYOUT;
}

StatusCode descriptor_update(OpenMemberRecord* record, int32_t index) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  if (open_for_input(state)) return kNotWritable;
  const int32_t variable_count = state->header.variable_count;
  if (record->descriptors == nullptr || index < 1 || index > variable_count) {
    return ST_BAD_VARIABLE_LAYOUT;
  }
  const HostVariableDescriptor* descriptor = record->descriptors[index - 1];
  // Any other number would rewrite the header or an observation.
  if (descriptor == nullptr || descriptor->number < 1 || descriptor->number > variable_count) {
    return ST_BAD_VARIABLE_LAYOUT;
  }

  int32_t noted = 0;
  const StatusCode tell_status = member_file_tell(state->file, &noted);
  if (tell_status != ST_OK) return tell_status;
  const StatusCode update_status =
      rewrite_entry(state->file, variable_entry_offset(descriptor->number), *descriptor);
  // Whatever happened, the member file goes back to where the observation
  // operations left it.
  const StatusCode restore_status = member_file_seek_to(state->file, noted);
  return restore_status != ST_OK ? restore_status : update_status;
}

StatusCode descriptors_release(OpenMemberRecord* record) {
  DataSetState* state = dataset_of(record);
  if (state != nullptr) release_variable_records(state);
  return ST_OK;
}

}  // namespace zuv
