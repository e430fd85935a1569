// Changes to observations (append, rewrite, delete) and the conversions
// between observations and locators (note, point).  The counts change only in
// the in-memory header and its 64-bit copies, and only after the member file
// took the bytes; no observation ever ends beyond data offset 2147483647.
#include <string.h>

#include "dataset/dataset.h"
#include "dataset/observation_offsets.h"
#include "dataset/observations.h"

namespace zuv {
namespace {

const uint8_t kDeletedPrefix[kObservationPrefix] = {1, 0, 0, 0};  // little-endian 1

// Whether a write would land at `target` without a seek: the data set and the
// member file stand there and the member file holds no read-ahead (after
// buffered reads the host file stands at the end of the block read ahead, not
// at data_position, so a write must be preceded by a seek).
bool write_lands_at(const DataSetState* state, int32_t target) {
  const MemberFile* file = state->file;
  bool no_read_ahead = file->buffer_dirty != 0 || file->buffer_fill == 0;
  return state->next_offset == target && file->data_position == target && no_read_ahead;
}

// Common refusals of the operations that write an observation.
StatusCode check_writable(const DataSetState* state) {
  if (!has_observation_buffer(state)) return kNoObservationBuffer;
  if (open_for_input(state)) return kNotWritable;
  return ST_OK;
}

// Rewrite and delete act on the current observation, which must be stored.
// Inline, as count_flag_change and the known case of current_is_deleted are:
// every rewrite runs through the three.
[[gnu::always_inline]] inline StatusCode check_current(const DataSetState* state) {
  if (state->cur_offset == 0) return ST_NO_CURRENT;
  if (!is_stored_observation(state->header, state->cur_offset)) return ST_EOF;
  return ST_OK;
}

// Writes bytes where the member file stands.  A new data set keeps its
// observations in the member file's buffer: should they fail to reach the
// file later, its close abandons the new version whole.  A data set changed
// in place has each change reach the host at once, so that a failure is the
// failing call's own: unbuffered (opened for update) it does already, with
// the buffer kept from an input open it is flushed.
bool changes_in_place(const DataSetState* state) {
  return (state->open_mode & OPEN_MODE_MASK) != OPEN_OUTPUT;
}

StatusCode write_through(DataSetState* state, const void* bytes, int32_t* count) {
  StatusCode status = member_file_write(state->file, bytes, count);
  if (status == ST_OK && changes_in_place(state) && state->file->buffer_size > 0) {
    status = member_file_flush(state->file);
  }
  return status;
}

StatusCode write_observation(DataSetState* state, int32_t* written) {
  *written = state->header.record_length;
  return write_through(state, state->obs_buffer, written);
}

// The prefix of the current observation, read from the file: whether it is
// marked deleted there.
StatusCode read_current_prefix(DataSetState* state, bool* deleted) {
  StatusCode status = member_file_seek_to(state->file, state->cur_offset);
  if (status != ST_OK) return status;
  uint8_t prefix[kObservationPrefix];
  int32_t count = kObservationPrefix;
  status = member_file_read(state->file, prefix, &count);
  if (status != ST_OK) return is_failure(status) ? status : ST_IO_ERROR;
  *deleted = marked_deleted(prefix);
  return ST_OK;
}

// Whether the current observation is marked deleted in the file.  What the
// last read, append, rewrite or delete left there is known; otherwise the
// prefix is read from the file, since the buffer may hold whatever the host
// put there since.
inline StatusCode current_is_deleted(DataSetState* state, bool* deleted) {
  if (state->current_flag != CurrentFlag::kUnknown) {
    *deleted = state->current_flag == CurrentFlag::kDeleted;
    return ST_OK;
  }
  return read_current_prefix(state, deleted);
}

// Keeps deleted_count equal to the deleted flags in the file when the flag
// of the current observation (there is one) went from `was` to `now`.
[[gnu::always_inline]] inline void count_flag_change(DataSetState* state, bool was, bool now) {
  DataSetHeader& header = state->header;
  if (now != was) {
    if (now && header.deleted_count < INT32_MAX) header.deleted_count += 1;
    if (was && header.deleted_count > 0) header.deleted_count -= 1;
    state->deleted_count_64 = header.deleted_count;
  }
  state->current_flag = now ? CurrentFlag::kDeleted : CurrentFlag::kLive;
}

// After a write over the current observation that failed, perhaps halfway
// through its prefix: deleted_count follows what the file holds now, when
// that can be read back.
void recount_after_failed_write(DataSetState* state, bool was_deleted) {
  set_current(state, state->cur_offset, CurrentFlag::kUnknown);
  bool deleted = false;
  if (current_is_deleted(state, &deleted) == ST_OK) count_flag_change(state, was_deleted, deleted);
}

// Cuts the member file at `offset` with a zero-length write (our host cuts
// the file there), so that the part of an observation whose write failed
// does not stay behind the last observation.  The data set's position is
// kept; reads seek when the member file is not where they expect it.
void cut_back_to(DataSetState* state, int32_t offset) {
  if (member_file_seek_to(state->file, offset) != ST_OK) return;
  int32_t nothing = 0;
  member_file_write(state->file, state->obs_buffer, &nothing);
}

// The observation just written at `target` counts and becomes the current
// one; the end of the observations, where the next one goes, is kept beside
// the count it belongs to.
void count_appended(DataSetState* state, int32_t target, int32_t written) {
  const int32_t count = state->header.observation_count + 1;
  state->header.observation_count = count;
  state->observation_count_64 = count;
  set_current(state, target, CurrentFlag::kLive);
  state->next_offset = target + written;
  state->appended_count = count;
  state->append_offset = target + written;
}

// Starts a run of in-order appends, when the data set and its member file
// stand at the end of the observations and the buffer holds waiting bytes
// with room behind them for at least one observation (ending a run that has
// filled what it may, so that the member file knows).
bool start_append_run(DataSetState* state) {
  end_in_order_run(state);
  MemberFile* file = state->file;
  const int32_t at = state->next_offset;
  if (state->appended_count != state->header.observation_count || state->append_offset != at) {
    return false;
  }
  if (file->data_position != at || at <= 0) return false;
  // The run may fill the room in the buffer, up to the last data offset.
  int32_t left = member_file_room(file);
  if (left > INT32_MAX - at) left = INT32_MAX - at;
  if (left < state->in_order_append_length) return false;
  state->run = InOrderRun{member_file_cursor(file), 0, left, false};
  return true;
}

// The in-order append of a new data set: the observation joins those waiting
// in the member file's buffer, in the append run.  Does what the full path
// does then, with none of its checks that cannot fail here.  REQUIRES: the
// run has room for it (append_left >= in_order_append_length).
[[gnu::always_inline]] inline void append_in_run(DataSetState* state) {
  const int32_t length = state->in_order_append_length;
  uint8_t* room = state->run.cursor;
  state->run.cursor += length;
  state->run.append_left -= length;
  count_appended(state, state->next_offset, length);
  memset(state->obs_buffer, 0, kObservationPrefix);
  copy_bytes(room, state->obs_buffer, length);
}

// Every append but the in-order one.
StatusCode append_at_end(DataSetState* state) {
  StatusCode status = check_writable(state);
  if (status != ST_OK) return status;
  DataSetHeader& header = state->header;
  int64_t end = end_of_observations(header);
  if (!observation_fits_at(header, end)) return ST_IO_ERROR;  // the data set is full
  int32_t target = static_cast<int32_t>(end);

  memset(state->obs_buffer, 0, kObservationPrefix);
  const bool lands = write_lands_at(state, target);
  if (!lands) {
    status = member_file_seek_to(state->file, target);
    if (status != ST_OK) return status;
  }
  int32_t written = 0;
  status = write_observation(state, &written);
  if (status != ST_OK) {
    cut_back_to(state, target);
    return status;
  }
  count_appended(state, target, written);
  return ST_OK;
}

// An append that the append run in progress has no room for: one that starts
// a new run where the last one ended, or any other.
[[gnu::noinline]] StatusCode append_past_run(DataSetState* state) {
  if (start_append_run(state)) {
    append_in_run(state);
    return ST_OK;
  }
  end_in_order_run(state);
  return append_at_end(state);
}

}  // namespace

StatusCode observation_append(ObservationRequest* request) {
  DataSetState* state = request == nullptr ? nullptr : attached_dataset(request->open_member);
  if (state == nullptr) [[unlikely]]
    return kNoDataSet;
  if (state->run.append_left >= state->in_order_append_length) [[likely]] {
    append_in_run(state);
    return ST_OK;
  }
  return append_past_run(state);
}

StatusCode observation_rewrite(ObservationRequest* request) {
  DataSetState* state = dataset_of_request(request);
  if (state == nullptr) return kNoDataSet;
  StatusCode status = check_writable(state);
  if (status == ST_OK) status = check_current(state);
  bool was_deleted = false;
  if (status == ST_OK) status = current_is_deleted(state, &was_deleted);
  if (status != ST_OK) return status;

  status = member_file_seek_to(state->file, state->cur_offset);
  if (status != ST_OK) return status;
  int32_t written = 0;
  status = write_observation(state, &written);
  if (status != ST_OK) {
    recount_after_failed_write(state, was_deleted);
    return status;
  }
  count_flag_change(state, was_deleted, marked_deleted(state->obs_buffer));
  state->next_offset = state->cur_offset + written;
  return ST_OK;
}

// Marks the current observation deleted.  One already marked stays as it is,
// so that deleted_count counts deleted observations, not calls.  Either way
// the member file goes back to next_offset, where a following read without
// positioning continues.
StatusCode observation_delete(OpenMemberRecord* record) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  if (open_for_input(state)) return kNotWritable;
  StatusCode status = check_current(state);
  if (status != ST_OK) return status;

  bool deleted = false;
  status = current_is_deleted(state, &deleted);
  if (status != ST_OK) return status;
  if (!deleted) {
    // The prefix may just have been read: seek again, a write after a read
    // must.
    status = member_file_seek_to(state->file, state->cur_offset);
    if (status != ST_OK) return status;
    int32_t count = kObservationPrefix;
    status = write_through(state, kDeletedPrefix, &count);
    if (status != ST_OK) {
      recount_after_failed_write(state, false);
      return status;
    }
    count_flag_change(state, false, true);
  }
  return member_file_seek_to(state->file, state->next_offset);
}

StatusCode observation_note(ObservationRequest* request) {
  DataSetState* state = dataset_of_request(request);
  if (state == nullptr) return kNoDataSet;
  if (state->cur_offset == 0) return ST_NO_CURRENT;
  if (request->locator_out == nullptr) return ST_BAD_OBS_NUMBER;
  request->number = observation_number_at(state->header, state->cur_offset);
  request->locator_out->kind = LOCATOR_OFFSET;
  request->locator_out->value = state->cur_offset;
  return ST_OK;
}

// The locator's kind stays as the host set it; nothing moves.
StatusCode observation_point(ObservationRequest* request) {
  DataSetState* state = dataset_of_request(request);
  if (state == nullptr) return kNoDataSet;
  const DataSetHeader& header = state->header;
  int64_t n = request->number;
  if (n < 1 || n > header.observation_count) return ST_BAD_OBS_NUMBER;
  int64_t offset = observation_offset(header, n);
  if (!fits_data_offset(offset) || request->locator_out == nullptr) return ST_BAD_OBS_NUMBER;
  request->locator_out->value = static_cast<int32_t>(offset);
  return ST_OK;
}

}  // namespace zuv
