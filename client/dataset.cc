// The data-set reader and writer over the engine's data-set slots, in the
// calling order the engine expects: open; descriptors; then observations;
// close.  The engine's records are copied into the tool's own before close.
#include "client/dataset.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "client/errors.h"
#include "client/values.h"

namespace zuvclient {

namespace {

constexpr int32_t kKeepFile = 0;

std::string fixed_text(const char* field, size_t width) {
  return zuvhost::trimmed_field(field, width);
}

Variable variable_of(const VariableRecord& record) {
  Variable variable;
  variable.number = record.number;
  variable.name = fixed_text(record.name, sizeof record.name);
  variable.type = record.type;
  variable.length = record.length;
  variable.position = record.position;
  variable.label = fixed_text(record.label, sizeof record.label);
  variable.format_name = fixed_text(record.format_name, sizeof record.format_name);
  variable.format_width = record.format_width;
  variable.format_decimals = record.format_decimals;
  variable.informat_name = fixed_text(record.input_format_name, sizeof record.input_format_name);
  variable.informat_width = record.input_format_width;
  variable.informat_decimals = record.input_format_decimals;
  return variable;
}

VariableRecord record_of(const Variable& variable) {
  return zuvhost::variable_record(
      {.name = variable.name,
       .type = static_cast<uint8_t>(variable.type),
       .length = static_cast<int16_t>(variable.length),
       .label = variable.label,
       .format_name = variable.format_name,
       .format_width = static_cast<int16_t>(variable.format_width),
       .format_decimals = static_cast<int16_t>(variable.format_decimals),
       .input_format_name = variable.informat_name,
       .input_format_width = static_cast<int16_t>(variable.informat_width),
       .input_format_decimals = static_cast<int16_t>(variable.informat_decimals)});
}

}  // namespace

// ---- reader -----------------------------------------------------------------

bool is_decodable(const Variable& variable) {
  if (variable.type == kTypeNumeric) {
    return variable.length >= kMinNumericLength && variable.length <= kMaxNumericLength;
  }
  return variable.type == kTypeCharacter && variable.length >= 1;
}

int64_t max_observations(size_t variable_count, int32_t record_length) {
  constexpr int64_t kDataSetHeader = 94;
  constexpr int64_t kVariableEntry = 106;
  const int64_t first = kDataSetHeader + kVariableEntry * static_cast<int64_t>(variable_count);
  return first > kMaxDataOffset ? 0
                                : (kMaxDataOffset - first) / std::max<int32_t>(record_length, 1);
}

namespace {

constexpr size_t kWidestShown = 5;

// The indices of the widest columns (widest first, the earlier of equal
// ones first) whose removal would let the observation fit.
std::vector<size_t> widest_past_the_limit(const std::vector<PlannedColumn>& columns,
                                          size_t record_length) {
  std::vector<size_t> order(columns.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return columns[a].length > columns[b].length; });
  std::vector<size_t> widest;
  size_t remaining = record_length;
  for (size_t index : order) {
    if (remaining <= static_cast<size_t>(kMaxRecordLength)) break;
    remaining -= columns[index].length;
    widest.push_back(index);
  }
  return widest;
}

}  // namespace

size_t planned_record_length(const std::vector<PlannedColumn>& columns) {
  size_t length = kPrefixLength;
  for (const PlannedColumn& column : columns) length += column.length;
  return length;
}

size_t fitting_max_width(const std::vector<PlannedColumn>& columns) {
  size_t fixed = kPrefixLength;
  std::vector<size_t> widths;
  for (const PlannedColumn& column : columns) {
    if (column.is_text) {
      widths.push_back(std::max<size_t>(column.length, 1));
    } else {
      fixed += column.length;
    }
  }
  if (widths.empty() || fixed + widths.size() > kMaxRecordLength) return 0;
  size_t low = 1;
  size_t high = *std::max_element(widths.begin(), widths.end());
  while (low < high) {  // the largest width w whose record still fits
    const size_t middle = (low + high + 1) / 2;
    size_t length = fixed;
    for (size_t width : widths) length += std::min(width, middle);
    if (length <= kMaxRecordLength) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

std::string too_wide_message(const std::vector<PlannedColumn>& columns,
                             const std::string& max_width_option) {
  const size_t record_length = planned_record_length(columns);
  const std::vector<size_t> widest = widest_past_the_limit(columns, record_length);
  std::string named;
  for (size_t i = 0; i < std::min(widest.size(), kWidestShown); ++i) {
    const PlannedColumn& column = columns[widest[i]];
    named +=
        (named.empty() ? "" : ", ") + column.shown + " " + std::to_string(column.length) + " bytes";
  }
  if (widest.size() > kWidestShown) {
    named += " and " + std::to_string(widest.size() - kWidestShown) + " more";
  }
  std::string sentence = "the observations would be " + std::to_string(record_length) +
                         " bytes long, more than the " + std::to_string(kMaxRecordLength) +
                         " a data set allows, in " + std::to_string(columns.size()) +
                         " columns; the columns too wide are: " + named;
  const size_t width = fitting_max_width(columns);
  if (width > 0 && !max_width_option.empty()) {
    sentence += "; give " + max_width_option + std::to_string(width) +
                " (or less) to cut longer text cells to that many bytes";
  }
  return sentence;
}

DataSetReader::DataSetReader(EngineSession& session, const MemberRef& member, uint32_t open_mode)
    : session_(session), member_(member), open_mode_(open_mode) {}

DataSetReader::~DataSetReader() {
  close();
}

StatusCode DataSetReader::open() {
  const StatusCode opened = data_set_.open(session_.identification(member_), open_mode_);
  if (is_failure(opened)) return opened;
  open_ = true;
  StatusCode status = read_variables();
  if (status == ST_OK) status = read_information();
  if (status == ST_OK && !layout_fits()) status = ST_BAD_VARIABLE_LAYOUT;
  if (status == ST_OK) {
    int32_t record_length = 0;
    status = data_set_.begin(&record_length);
  }
  // The buffer in the record from the start, so that an update can change
  // the observation that a read leaves there.
  if (status == ST_OK) status = data_set_.allocate_buffer();
  return status;
}

void DataSetReader::open_or_fail() {
  if (!session_.member_exists(member_)) {
    failure("there is no data set " + member_.name + " in " + session_.directory());
  }
  const StatusCode status = open();
  if (status != ST_OK) session_.fail(status, "read data set " + member_.shown());
}

// REQUIRES: the data set was just opened; the engine reads the entries from
// where the open left the member file.
StatusCode DataSetReader::read_variables() {
  if (data_set_.record.variable_count < 0) return ST_BAD_VARIABLE_LAYOUT;
  const StatusCode status = data_set_.read_variables();
  if (status != ST_OK) return is_failure(status) ? status : ST_UNEXPECTED_EOF;
  variables_.clear();
  for (const VariableRecord* record : data_set_.variable_records()) {
    variables_.push_back(variable_of(*record));
  }
  return ST_OK;
}

// Every value lies inside the observation, after its 4-byte prefix, so that
// decoding never reads outside the observation buffer.
bool DataSetReader::layout_fits() const {
  for (const Variable& variable : variables_) {
    if (variable.position < 4 || variable.length < 0 ||
        variable.position + variable.length > info_.record_length) {
      return false;
    }
  }
  return true;
}

StatusCode DataSetReader::read_information() {
  AttributeRecord attributes = {};
  const StatusCode status = data_set_.information(INFO_ATTRIBUTES, &attributes);
  if (status != ST_OK) return status;
  const OpenMemberRecord& record = data_set_.record;
  const size_t label_length = std::clamp<int>(record.label_length, 0, LABEL_WIDTH);
  info_.label = fixed_text(record.label, label_length);
  info_.observations = attributes.observation_count;
  info_.deleted = attributes.deleted_count;
  info_.variables = attributes.variable_count;
  info_.record_length = attributes.record_length;
  info_.created = attributes.created;
  info_.modified = attributes.modified;
  return ST_OK;
}

StatusCode DataSetReader::read_next_by_number(bool include_deleted, Next* what) {
  *what = Next::kEnd;
  if (include_deleted && number_ >= info_.observations) return ST_OK;
  ObservationRequest request = include_deleted
                                   ? data_set_.observation(READ_NUMBER)
                                   : data_set_.observation(READ_NUMBER, PASS_DELETED_FORWARD);
  if (include_deleted) {
    request.number = number_ + 1;  // deleted ones answer ST_OBS_DELETED, data in the buffer
  } else {
    request.number = start_number_;
    start_number_ = 0;
  }
  const StatusCode status = read_observation(&request);
  if (status == ST_OK || (include_deleted && same_status(status, ST_OBS_DELETED))) {
    number_ = include_deleted ? number_ + 1 : request.number;
    *what = status == ST_OK ? Next::kLive : Next::kDeleted;
    if (status == ST_OK) ++live_;
    return ST_OK;
  }
  return read_next_failed(status, include_deleted, what);
}

StatusCode DataSetReader::read_next_failed(StatusCode status, bool include_deleted, Next* what) {
  *what = Next::kEnd;
  if (!same_status(status, ST_EOF)) return status;
  // The file ended before the observations that its header counts (the
  // live ones are counted only by a reader that began at the first).
  if (include_deleted || (from_first_ && live_ < info_.observations - info_.deleted)) {
    return ST_UNEXPECTED_EOF;
  }
  return ST_OK;
}

// Forward reads pass over deleted observations; the engine numbers each
// observation it reads, the ones it passes over included, so the numbers of
// the live ones it delivers (or, when a read fails, of the last deleted one it
// passed) say how many were marked in between.  This costs one forward read
// per live observation instead of one positioned read per observation.
StatusCode DataSetReader::count_deleted(int64_t* marked) {
  *marked = 0;
  const int64_t count = info_.observations;
  while (number_ < count) {
    ObservationRequest request = data_set_.observation(READ_NEXT, PASS_DELETED_FORWARD);
    const StatusCode status = read_observation(&request);
    // Observations past the header's count are no part of the data set.
    const int64_t reached = std::min(request.number, count);
    if (status == ST_OK) {
      if (request.number <= number_) return ST_BAD_OBS_NUMBER;  // not forwards: give up
      *marked += reached - number_ - (request.number <= count ? 1 : 0);
      number_ = reached;
      continue;
    }
    if (reached > number_) {
      *marked += reached - number_;
      number_ = reached;
    }
    if (!same_status(status, ST_EOF)) return status;
    return number_ < count ? ST_UNEXPECTED_EOF : ST_OK;
  }
  return ST_OK;
}

void DataSetReader::start_at(int64_t number) {
  if (number <= 1) return;
  number_ = number - 1;
  start_number_ = number;
  from_first_ = false;
}

void DataSetReader::read_next_or_fail(bool include_deleted, Next* what) {
  const StatusCode status = read_next(include_deleted, what);
  if (status != ST_OK) {
    session_.fail(status, "read observation " + std::to_string(number_ + 1) + " of data set " +
                              member_.shown());
  }
}

// Reads by number and by locator leave the in-order count behind: a reader
// that moved about cannot tell a file cut short from the observations it
// passed over.
StatusCode DataSetReader::read_positioned(ObservationRequest* request) {
  from_first_ = false;
  start_number_ = 0;
  const StatusCode status = read_observation(request);
  if (status == ST_OK || same_status(status, ST_OBS_DELETED)) number_ = request->number;
  return status;
}

StatusCode DataSetReader::read_number(int64_t number) {
  if (number < 1 || number > INT32_MAX) return ST_BAD_OBS_NUMBER;  // read takes 32 bits
  ObservationRequest request = data_set_.observation(READ_NUMBER);
  request.number = number;
  const StatusCode status = read_positioned(&request);
  // The number is that of the observation read, deleted or not.
  if (same_status(status, ST_OBS_DELETED)) number_ = number;
  return status;
}

StatusCode DataSetReader::read_locator(int32_t locator) {
  ObservationLocator where = {};
  where.kind = LOCATOR_OFFSET;
  where.value = locator;
  ObservationRequest request = data_set_.observation(READ_LOCATOR);
  request.locator_in = &where;
  const StatusCode status = read_positioned(&request);
  if (status != ST_OK && !same_status(status, ST_OBS_DELETED)) return status;
  // The engine numbers a read by locator too; note says which it was.
  ObservationLocator noted = {};
  ObservationRequest note = data_set_.observation(0);
  note.locator_out = &noted;
  if (session_.call<SLOT_OBSERVATION_NOTE>(&note) == ST_OK) number_ = note.number;
  return status;
}

StatusCode DataSetReader::locate(int32_t* locator) {
  ObservationLocator noted = {};
  ObservationRequest note = data_set_.observation(0);
  note.locator_out = &noted;
  const StatusCode status = session_.call<SLOT_OBSERVATION_NOTE>(&note);
  if (status == ST_OK) *locator = noted.value;
  return status;
}

StatusCode DataSetReader::rewrite() {
  return data_set_.rewrite();
}

StatusCode DataSetReader::delete_current() {
  return data_set_.delete_current();
}

StatusCode DataSetReader::append() {
  const StatusCode status = data_set_.append();
  if (status == ST_OK) {
    ++info_.observations;
    number_ = info_.observations;
  }
  return status;
}

StatusCode DataSetReader::close() {
  if (!open_) return ST_OK;
  open_ = false;
  return data_set_.close(kKeepFile);
}

// ---- writer -----------------------------------------------------------------

DataSetWriter::DataSetWriter(EngineSession& session, const MemberRef& member,
                             const std::string& label, std::vector<Variable>* variables)
    : session_(session), member_(member) {
  const StatusCode opened = data_set_.open(session_.identification(member_), OPEN_OUTPUT, label);
  if (is_failure(opened)) session_.fail(opened, "create data set " + member_.shown());
  open_ = true;
  // A constructor that throws runs no destructor: whatever fails from here
  // on (running out of memory included) abandons the data set itself.
  try {
    write_descriptors(variables);
  } catch (...) {
    abandon();
    throw;
  }
}

void DataSetWriter::write_descriptors(std::vector<Variable>* variables) {
  std::vector<VariableRecord> records;
  for (const Variable& variable : *variables) records.push_back(record_of(variable));
  int32_t length_sum = 0;
  const StatusCode written = data_set_.write_variables(&records, &length_sum);
  if (written != ST_OK) abandon_and_fail(written, "write the variables of " + member_.shown());
  record_length_ = length_sum;
  for (size_t i = 0; i < records.size(); ++i) {
    (*variables)[i].number = records[i].number;
    (*variables)[i].position = records[i].position;
  }
  const StatusCode allocated = data_set_.allocate_buffer();
  if (allocated != ST_OK || data_set_.record.obs_buffer == nullptr) {
    abandon_and_fail(allocated == ST_OK ? ST_NO_MEMORY : allocated,
                     "prepare the observations of " + member_.shown());
  }
}

DataSetWriter::~DataSetWriter() {
  abandon();
}

void DataSetWriter::abandon() {
  if (!open_) return;
  open_ = false;
  // Disposition 1 deletes the temporary file: an earlier version of the
  // member stays exactly as it was.
  data_set_.close(CLOSE_DELETE);
}

void DataSetWriter::abandon_and_fail(StatusCode status, const std::string& doing) {
  const std::string sentence = session_.failure_sentence(status, doing);
  const SystemReason reason = session_.last_failure_reason();
  abandon();
  throw ClientError(ErrorKind::kFailure,
                    sentence + " Nothing was written: " + member_.name + " is as it was before.",
                    status, reason);
}

void DataSetWriter::append_failed(StatusCode status) {
  abandon_and_fail(status,
                   "write observation " + std::to_string(appended_ + 1) + " of " + member_.shown());
}

void DataSetWriter::commit() {
  open_ = false;
  const StatusCode status = data_set_.close(kKeepFile);
  if (status != ST_OK) session_.fail(status, "put data set " + member_.shown() + " in place");
}

}  // namespace zuvclient
