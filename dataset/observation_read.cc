// Reading and positioning of observations: the observation buffer, begin
// reading, position and read.  Deleted observations (nonzero prefix) are
// passed over as the request's kind and the data set's direction ask.  A
// target that cannot be reached is refused before anything is read or moved;
// a read that gets to the member file leaves direction at 'F'.
#include <string.h>

#include "dataset/dataset.h"
#include "dataset/observation_offsets.h"
#include "dataset/observations.h"
#include "host/services.h"

namespace zuv {
namespace {

// Moves the member file to `target`; only on success does the data set stand
// there (next_offset), so a failed seek leaves the position as it was.
// Inline, as the seek's common case is: every read by number takes it.
[[gnu::always_inline]] inline StatusCode move_to(DataSetState* state, int32_t target) {
  StatusCode status = member_file_seek_to(state->file, target);
  if (status != ST_OK) return status;
  state->next_offset = target;
  return ST_OK;
}

// Puts the member file at first_obs_offset unless it stands there already
// (after the variable entries were read it does, with read-ahead worth
// keeping), and marks the data set positioned there.
StatusCode enter_first_observation(DataSetState* state) {
  int32_t first = state->header.first_obs_offset;
  if (state->file->data_position != first) {
    StatusCode status = member_file_seek_to(state->file, first);
    if (status != ST_OK) return status;
  }
  state->next_offset = first;
  return ST_OK;
}

void set_direction(DataSetState* state, uint32_t flags, int32_t kind) {
  if ((flags & PASS_DELETED_BACKWARD) != 0 || kind == READ_LAST || kind == READ_PREVIOUS) {
    state->direction = 'B';
  } else if ((flags & PASS_DELETED_FORWARD) != 0) {
    state->direction = 'F';
  } else {
    state->direction = 0;
  }
}

// The data offset a locator designates.  Refused: an unknown kind or a target
// before observation 1 (ST_BAD_OBS_NUMBER); a target beyond the last
// observation of a data set open for input, or beyond any offset a data set
// can address (ST_EOF).
StatusCode resolve_locator(const DataSetState* state, const ObservationLocator& locator,
                           int64_t* target) {
  const DataSetHeader& header = state->header;
  int64_t cur = state->cur_offset;
  int64_t length = record_length_of(header);
  int64_t t = 0;
  switch (locator.kind) {
    case LOCATOR_OFFSET:
    case LOCATOR_OFFSET_2:
      t = locator.value;
      break;
    case LOCATOR_FIRST:
      t = header.first_obs_offset;
      break;
    case LOCATOR_LAST:
      t = last_observation_offset(header);
      break;
    case LOCATOR_PREVIOUS:
      t = cur - length;
      break;
    case LOCATOR_CURRENT:
      t = cur;
      break;
    case LOCATOR_NEXT:
      t = cur == 0 ? header.first_obs_offset : cur + length;
      break;
    default:
      return ST_BAD_OBS_NUMBER;
  }
  if (t < header.first_obs_offset) return ST_BAD_OBS_NUMBER;
  if (open_for_input(state) && t > last_observation_offset(header)) return ST_EOF;
  if (!fits_data_offset(t)) return ST_EOF;
  *target = t;
  return ST_OK;
}

// The target of a read or positioning by number.  Only the low 32 bits of
// the number count.
inline StatusCode number_target(DataSetState* state, const ObservationRequest* request,
                                int64_t* target) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(request->number));
  if (n < 0) return ST_BAD_OBS_NUMBER;
  const int64_t t = observation_offset(state->header, n);
  if (!fits_data_offset(t)) return ST_EOF;
  *target = t;
  // The read that follows needs no division for the number it gives back.
  state->numbered_offset = static_cast<int32_t>(t);
  state->number_there = n < 1 ? 1 : n;
  return ST_OK;
}

// The target of a positioning request kind, or the status that refuses it.
// `none` is set for the current observation when there is none: the data set
// is then left not positioned rather than moved to data offset 0.
StatusCode choose_target(DataSetState* state, ObservationRequest* request, int64_t* target,
                         bool* none) {
  const DataSetHeader& header = state->header;
  *none = false;
  switch (request->request_kind) {
    case READ_FIRST:
      *target = header.first_obs_offset;
      return ST_OK;
    case READ_LOCATOR:
    case READ_LOCATOR_102: {
      ObservationLocator* locator = request->locator_in;
      if (locator == nullptr) return ST_BAD_OBS_NUMBER;
      if (locator->value == 0) locator->value = header.first_obs_offset;
      return resolve_locator(state, *locator, target);
    }
    case READ_NUMBER:
      return number_target(state, request, target);
    default:
      *none = state->cur_offset == 0;
      *target = state->cur_offset;
      return ST_OK;
  }
}

StatusCode position(DataSetState* state, ObservationRequest* request) {
  int64_t target = 0;
  bool none = false;
  StatusCode status = choose_target(state, request, &target, &none);
  if (status != ST_OK) return status;
  if (none) {
    state->next_offset = 0;
  } else {
    status = move_to(state, static_cast<int32_t>(target));
    if (status != ST_OK) return status;
  }
  set_direction(state, request->flags, request->request_kind);
  return ST_OK;
}

// Read kinds 3 and 5 go to an observation counted from the end or from the
// current one, and read backwards from there.
StatusCode position_relative(DataSetState* state, ObservationRequest* request, int64_t target) {
  if (target < state->header.first_obs_offset) return ST_BAD_OBS_NUMBER;
  if (!fits_data_offset(target)) return ST_EOF;
  StatusCode status = move_to(state, static_cast<int32_t>(target));
  if (status != ST_OK) return status;
  set_current(state, static_cast<int32_t>(target), CurrentFlag::kUnknown);
  set_direction(state, request->flags, request->request_kind);
  return ST_OK;
}

// Step of a read before the member file is touched: position for the kinds
// that name their observation; the others read where the data set stands.
StatusCode position_for_read(DataSetState* state, ObservationRequest* request) {
  const DataSetHeader& header = state->header;
  switch (request->request_kind) {
    case READ_FIRST:
    case READ_LOCATOR:
    case READ_NUMBER:
    case READ_CURRENT:
    case READ_LOCATOR_102:
      return position(state, request);
    case READ_LAST:
      return position_relative(state, request, last_observation_offset(header));
    case READ_PREVIOUS:
      if (state->cur_offset == header.first_obs_offset) return ST_BOF;
      return position_relative(state, request,
                               int64_t{state->cur_offset} - record_length_of(header));
    default:
      return ST_OK;
  }
}

// Reads one observation into the buffer.
inline StatusCode read_observation_bytes(DataSetState* state) {
  return member_file_read_whole(state->file, state->obs_buffer, state->header.record_length);
}

// The number of the observation at `at` (the one being read), while
// observations are read in order one more than the number of the one before,
// so that a scan divides only where it starts.
int64_t number_of_observation_at(DataSetState* state, int32_t at, int32_t length) {
  int32_t number = state->number_there;
  if (state->numbered_offset != at) [[unlikely]] {
    // Before observation 1 the truncating division does not count by one.
    if (at < state->header.first_obs_offset) {
      state->numbered_offset = 0;
      return observation_number_at(state->header, at);
    }
    // At or after observation 1 the number is at most INT32_MAX / 4 + 1.
    number = static_cast<int32_t>(observation_number_at(state->header, at));
  }
  state->numbered_offset = at + length;
  state->number_there = number + 1;
  return number;
}

// The observation of `length` bytes just read at next_offset becomes the
// current one, with its stored flag.
inline void make_current(DataSetState* state, ObservationRequest* request, int32_t length,
                         CurrentFlag flag) {
  const int32_t at = state->next_offset;
  state->locator.kind = LOCATOR_OFFSET;
  state->locator.value = at;
  state->cur_offset = at;  // an observation was read there: not 0
  state->current_flag = flag;
  state->next_offset = at + length;
  request->number = number_of_observation_at(state, at, length);
}

[[gnu::always_inline]] inline void make_current(DataSetState* state, ObservationRequest* request) {
  make_current(state, request, state->header.record_length,
               marked_deleted(state->obs_buffer) ? CurrentFlag::kDeleted : CurrentFlag::kLive);
}

// Reads the observation at next_offset into the buffer and makes it current.
// The member file stands there after every operation that succeeded; after a
// failed seek or write it may not, and is moved first.
[[gnu::always_inline]] inline StatusCode read_next(DataSetState* state,
                                                   ObservationRequest* request) {
  const DataSetHeader& header = state->header;
  if (!observation_fits_at(header, state->next_offset)) return ST_EOF;
  StatusCode status = ST_OK;
  if (state->file->data_position != state->next_offset) {
    status = member_file_seek_to(state->file, state->next_offset);
    if (status != ST_OK) return status;
  }
  status = read_observation_bytes(state);
  if (status == ST_OK) {
    make_current(state, request);
  } else if (same_status(status, ST_EOF)) {
    int32_t after_last = narrow_offset(end_of_observations(header));
    set_current(state, after_last, CurrentFlag::kUnknown);
    state->next_offset = after_last;
  }
  return status;
}

bool passes_backward(const DataSetState* state, int32_t kind) {
  return state->direction == 'B' || kind == READ_PREVIOUS;
}

bool passes_forward(const DataSetState* state, int32_t kind) {
  return state->direction == 'F' || kind == READ_NEXT || kind == READ_NEXT_11;
}

// Starts a run of in-order reads where the data set stands, when its member
// file stands there too with read-ahead for at least one observation (ending
// a run that has used up what it may take, so that the member file knows).
bool start_read_run(DataSetState* state) {
  end_in_order_run(state);
  MemberFile* file = state->file;
  const int32_t at = state->next_offset;
  if (file->data_position != at || at < state->header.first_obs_offset) return false;
  // The run may take what the read-ahead holds, up to the last data offset.
  int32_t left = member_file_read_ahead(file);
  if (left > INT32_MAX - at) left = INT32_MAX - at;
  if (left < state->in_order_read_length || marked_deleted(member_file_cursor(file))) return false;
  if (state->numbered_offset != at) {
    state->number_there = static_cast<int32_t>(observation_number_at(state->header, at));
  }
  state->run = InOrderRun{member_file_cursor(file), left, 0, true};
  // What every read of the run leaves; the first one follows at once.
  state->current_flag = CurrentFlag::kLive;
  state->direction = 'F';
  return true;
}

// The in-order read, the common case of a scan: the next observation of the
// read run, live.  Does what the full path does then, with none of its checks
// that cannot fail here (the run began with them, and set what every read of
// it leaves alike); false, with nothing done, for a deleted observation
// (passing it over is the full path's).  REQUIRES: the run holds the
// observation (read_left >= in_order_read_length).
inline bool read_on_in_run(DataSetState* state, ObservationRequest* request) {
  const int32_t length = state->in_order_read_length;
  const uint8_t* held = state->run.cursor;
  if (marked_deleted(held)) return false;
  state->run.cursor += length;
  state->run.read_left -= length;

  const int32_t at = state->next_offset;
  state->next_offset = at + length;
  state->cur_offset = at;
  state->locator.kind = LOCATOR_OFFSET;
  state->locator.value = at;
  const int32_t number = state->number_there;
  state->number_there = number + 1;
  request->number = number;
  request->buffer = state->obs_buffer;
  request->locator_out = &state->locator;
  copy_bytes(state->obs_buffer, held, length);
  return true;
}

bool reads_on(const ObservationRequest* request) {
  return (request->request_kind | 2) == READ_NEXT_11;  // kinds 9 and 11
}

// After a read that found the observation deleted: ST_OK once the data set
// stands where the next read goes (the observation before, when deleted
// observations are passed backwards), or the status that ends the read.
StatusCode step_past_deleted(DataSetState* state, int32_t kind) {
  if (passes_backward(state, kind)) {
    int64_t previous = int64_t{state->cur_offset} - record_length_of(state->header);
    if (previous < state->header.first_obs_offset) return ST_BOF_DELETED;
    // Reading on after a failed seek would hand back the wrong observation.
    return move_to(state, static_cast<int32_t>(previous));
  }
  return passes_forward(state, kind) ? ST_OK : ST_OBS_DELETED;
}

// Goes on from a read that answered `status` until a live observation, the
// end, a failure, or a deleted one that the request does not pass over.
[[gnu::noinline]] StatusCode pass_deleted_from(DataSetState* state, ObservationRequest* request,
                                               StatusCode status) {
  for (;;) {
    if (status != ST_OK || !marked_deleted(state->obs_buffer)) return status;
    status = step_past_deleted(state, request->request_kind);
    if (status != ST_OK) return status;
    status = read_next(state, request);
  }
}

// The read once positioned, its first observation inline: the common case
// is a live one.  Only passing deleted observations needs the direction, so
// a positioning that leaves it to the request's flags (`direction_due`) sets
// it only then.  Afterwards deleted observations are passed forwards.
[[gnu::always_inline]] inline StatusCode read_and_leave_forward(DataSetState* state,
                                                                ObservationRequest* request,
                                                                bool direction_due) {
  StatusCode status = read_next(state, request);
  if (status != ST_OK || marked_deleted(state->obs_buffer)) [[unlikely]] {
    if (direction_due) set_direction(state, request->flags, request->request_kind);
    status = pass_deleted_from(state, request, status);
  }
  state->direction = 'F';
  return status;
}

// Every read but the in-order one.
StatusCode read_as_requested(DataSetState* state, ObservationRequest* request) {
  if (!has_observation_buffer(state)) return kNoObservationBuffer;
  request->buffer = state->obs_buffer;
  request->locator_out = &state->locator;

  // Not positioned (just opened, or the header was rewritten): move to
  // observation 1 and read nothing, so that the next read returns it.
  if (state->next_offset == 0) {
    StatusCode status = enter_first_observation(state);
    return status == ST_OK ? ST_BOF : status;
  }
  StatusCode status = position_for_read(state, request);
  if (status != ST_OK) return status;
  if (state->next_offset == 0) {  // the current observation, and there is none
    status = enter_first_observation(state);
    return status == ST_OK ? ST_BOF : status;
  }
  return read_and_leave_forward(state, request, false);
}

// A read that neither the read run nor the two paths below serve: a read on
// with no run in progress, which may start one, or a read of another kind.
[[gnu::noinline]] StatusCode read_past_run(DataSetState* state, ObservationRequest* request) {
  if (reads_on(request) && start_read_run(state) && read_on_in_run(state, request)) return ST_OK;
  end_in_order_run(state);
  return read_as_requested(state, request);
}

// A read on that the read run in progress cannot serve (with none in
// progress, read_past_run's): the run has used up the read-ahead (the next
// observation lies across the end of the buffer, or beyond it) or meets a
// deleted observation, so no new run can start where it stands.  The read
// is read_as_requested's for kinds 9 and 11, without the checks that the
// run began with (the observation buffer, a data set positioned); a new run
// starts behind a live observation, so that the reads on that follow take it
// at once.
[[gnu::noinline]] StatusCode read_on_past_run(DataSetState* state, ObservationRequest* request) {
  if (state->run.cursor == nullptr || !state->run.reading) return read_past_run(state, request);
  end_in_order_run(state);
  request->buffer = state->obs_buffer;
  request->locator_out = &state->locator;
  const StatusCode status = read_and_leave_forward(state, request, false);
  if (status == ST_OK && state->current_flag == CurrentFlag::kLive) start_read_run(state);
  return status;
}

// A read by number, the common case of random reads, with no read run in
// progress: read_as_requested's steps for that kind, without its dispatch on
// the kind; anything else that read_as_requested would answer (no buffer,
// not positioned, a number refused) goes there.
[[gnu::noinline]] StatusCode read_by_number(DataSetState* state, ObservationRequest* request) {
  int64_t target = 0;
  if (state->run.cursor != nullptr || !has_observation_buffer(state) || state->next_offset == 0 ||
      number_target(state, request, &target) != ST_OK) {
    return read_past_run(state, request);
  }
  request->buffer = state->obs_buffer;
  request->locator_out = &state->locator;
  const StatusCode status = move_to(state, static_cast<int32_t>(target));
  if (status != ST_OK) return status;
  return read_and_leave_forward(state, request, true);
}

}  // namespace

void prepare_in_order(DataSetState* state) {
  const int32_t length = state->header.record_length;
  const bool buffered = has_observation_buffer(state) && state->file != nullptr && length > 0 &&
                        length < state->file->buffer_size;
  const bool output = (state->open_mode & OPEN_MODE_MASK) == OPEN_OUTPUT;
  state->in_order_read_length = buffered ? length : kNoInOrder;
  state->in_order_append_length = buffered && output ? length : kNoInOrder;
}

// Input and update opens allocate the buffer; a later allocation hands back
// the one there is.  A new data set gets its buffer only once its variables
// fixed the record length: a buffer made before would be too short for the
// observations that the host puts in it.
StatusCode observation_buffer_allocate(OpenMemberRecord* record) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  if (!has_observation_buffer(state)) {
    if (!state->layout_written) return ST_BAD_VARIABLE_LAYOUT;
    const int32_t size = state->header.record_length;
    state->obs_buffer =
        static_cast<uint8_t*>(data_allocate(static_cast<uint32_t>(size), DATA_ALLOC_BUFFER));
    if (state->obs_buffer == nullptr) return ST_NO_MEMORY;
    prepare_in_order(state);
  }
  record->obs_buffer = state->obs_buffer;
  return ST_OK;
}

// The member file normally stands at first_obs_offset already, once all
// variable entries have been read; it is moved there when it does not.
StatusCode observations_begin(OpenMemberRecord* record, int32_t* record_length) {
  DataSetState* state = dataset_of(record);
  if (state == nullptr) return kNoDataSet;
  if (record_length != nullptr) *record_length = state->header.record_length;
  return enter_first_observation(state);
}

StatusCode observation_position(ObservationRequest* request) {
  DataSetState* state = dataset_of_request(request);
  if (state == nullptr) return kNoDataSet;
  return position(state, request);
}

StatusCode observation_read(ObservationRequest* request) {
  DataSetState* state = request == nullptr ? nullptr : attached_dataset(request->open_member);
  if (state == nullptr) [[unlikely]]
    return kNoDataSet;
  if (reads_on(request)) {
    if (state->run.read_left >= state->in_order_read_length && read_on_in_run(state, request))
        [[likely]] {
      return ST_OK;
    }
    return read_on_past_run(state, request);
  }
  if (request->request_kind == READ_NUMBER) return read_by_number(state, request);
  return read_past_run(state, request);
}

}  // namespace zuv
