// Information queries on an open data set, and the changes of its label and
// attribute.  Answers come from the in-memory header and the member-file
// header image; nothing here moves or touches the member file, and changes
// reach it with the next header rewrite.  Labels travel as the raw field.
#include <string.h>

#include "dataset/dataset.h"
#include "memberfile/member_file.h"

namespace zuv {
namespace {

// Eight characters, blank-padded and without a terminating zero, so it is copied by size and must
// not be handed to string functions.
constexpr char kEngineIdentifier[8] = {'Z', 'U', 'V', 'E', '7', ' ', ' ', ' '};
constexpr int32_t kCreatedSelector = 3;
constexpr int32_t kModifiedSelector = 4;

// The host's buffer has no alignment promise.
template <typename T>
void put(void* buffer, T value) {
  // The width written is that of T, which is why callers name T: put<int32_t> of a 16-bit header
  // field stores four bytes, and the host's buffer must have room for them.
  memcpy(buffer, &value, sizeof value);
}

// Must list the same codes as answer_constant: one listed only here would return ST_OK with the
// buffer untouched.
bool is_constant_code(uint32_t code) {
  switch (code) {
    case INFO_CONSTANT_8:
    case INFO_ENGINE_IDENTIFIER:
    case INFO_CONSTANT_1:
    case INFO_CONSTANT_2:
    case INFO_CONSTANT_2B:
    case INFO_CONSTANT_0:
      return true;
    default:
      return false;
  }
}

// Must keep step with the cases of answer in the same way; a code in neither list is refused as
// unsupported.
bool needs_data_set(uint32_t code) {
  switch (code) {
    case INFO_ATTRIBUTES:
    case INFO_OBSERVATION_COUNT:
    case INFO_DELETED_COUNT:
    case INFO_CREATED:
    case INFO_MODIFIED:
    case INFO_RECORD_LENGTH:
    case INFO_HOST_ATTRIBUTE:
    case INFO_LABEL:
    case INFO_SET_ATTRIBUTES:
    case INFO_SET_HOST_ATTRIBUTE:
    case INFO_SET_LABEL:
    case INFO_OBSERVATION_BUFFER:
      return true;
    default:
      return false;
  }
}

void answer_constant(uint32_t code, void* buffer) {
  switch (code) {
    case INFO_CONSTANT_8:
      put<int32_t>(buffer, 8);
      break;
    case INFO_ENGINE_IDENTIFIER:
      memcpy(buffer, kEngineIdentifier, sizeof kEngineIdentifier);
      break;
    case INFO_CONSTANT_1:
      put<int32_t>(buffer, 1);
      break;
    case INFO_CONSTANT_2:
    case INFO_CONSTANT_2B:
      // Two bytes for both codes, where the other numeric constants take four; the bytes behind
      // them keep what the host had there.
      put<int16_t>(buffer, 2);
      break;
    case INFO_CONSTANT_0:
      put<int32_t>(buffer, 0);
      break;
    default:
      break;
  }
}

void fill_attributes(const DataSetState& state, AttributeRecord* out) {
  memcpy(out->libref, state.member_id.libref, sizeof out->libref);
  out->member_name.length = state.member_id.name_length;
  memcpy(out->member_name.name, state.member_id.name, sizeof out->member_name.name);
  out->open_flags = state.open_mode;
  memcpy(out->identifier, kEngineIdentifier, sizeof out->identifier);
  // The dates come from the member file's header image, since DataSetHeader holds none.
  out->created = state.file->header.created;
  out->modified = state.file->header.modified;
  out->variable_count = state.header.variable_count;
  out->constant_8 = 8;
  out->constant_1 = 1;
  memcpy(out->host_attribute, state.header.host_attribute, sizeof out->host_attribute);
  // The width of the field, not the length of the text in it.
  out->label_length = LABEL_WIDTH;
  memcpy(out->label, state.header.label, sizeof out->label);
  out->record_length = state.header.record_length;
  out->observation_count = state.header.observation_count;
  out->deleted_count = state.header.deleted_count;
  out->completion = OPEN_COMPLETED;
}

// The buffer is output for the queries and input for the INFO_SET_ codes; INFO_SET_ATTRIBUTES uses
// it both ways.
void answer(DataSetState* state, uint32_t code, void* buffer) {
  DataSetHeader& header = state->header;
  switch (code) {
    case INFO_ATTRIBUTES:
      fill_attributes(*state, static_cast<AttributeRecord*>(buffer));
      break;
    case INFO_OBSERVATION_COUNT:
      put<int32_t>(buffer, header.observation_count);
      break;
    case INFO_DELETED_COUNT:
      put<int32_t>(buffer, header.deleted_count);
      break;
    case INFO_CREATED:
      member_file_info(state->file, kCreatedSelector, buffer);
      // Stored last, so the first eight bytes hold the header image's date whatever the call
      // before left there.
      put<double>(buffer, state->file->header.created);
      break;
    case INFO_MODIFIED:
      member_file_info(state->file, kModifiedSelector, buffer);
      put<double>(buffer, state->file->header.modified);
      break;
    case INFO_RECORD_LENGTH:
      // Includes the 4-byte prefix: two variables of 8 bytes each give 20.
      put<int32_t>(buffer, header.record_length);
      break;
    case INFO_HOST_ATTRIBUTE:
      memcpy(buffer, header.host_attribute, sizeof header.host_attribute);
      break;
    case INFO_LABEL:
      memcpy(buffer, header.label, sizeof header.label);
      break;
    case INFO_SET_ATTRIBUTES: {
      auto* source = static_cast<AttributeRecord*>(buffer);
      // Only the host attribute and the label are taken from the record; its counts, dates and
      // lengths are ignored.
      memcpy(header.host_attribute, source->host_attribute, sizeof header.host_attribute);
      memcpy(header.label, source->label, sizeof header.label);
      source->completion = OPEN_COMPLETED;
      break;
    }
    case INFO_SET_HOST_ATTRIBUTE:
      memcpy(header.host_attribute, buffer, sizeof header.host_attribute);
      break;
    case INFO_SET_LABEL:
      // Copies all 40 bytes without looking for an end, so a shorter label must come already
      // padded.
      memcpy(header.label, buffer, sizeof header.label);
      break;
    case INFO_OBSERVATION_BUFFER:
      // Hands out the address, not the bytes; the buffer still belongs to the data set.
      put<void*>(buffer, state->obs_buffer);
      break;
    default:
      break;
  }
}

}  // namespace

StatusCode dataset_information(OpenMemberRecord* record, uint32_t code, void* buffer) {
  if (is_constant_code(code)) {
    if (buffer == nullptr) return ST_NULL_ARGUMENT;
    answer_constant(code, buffer);
    return ST_OK;
  }
  if (!needs_data_set(code)) return ST_UNSUPPORTED_REQUEST;
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  if (buffer == nullptr) return ST_NULL_ARGUMENT;
  answer(state, code, buffer);
  return ST_OK;
}

}  // namespace zuv
