// A small host of the engine for the reliability tests and the fuzz targets,
// on the client's engine client and data sets (client/engine_client.h): a
// session with the linked-in engine, known tables (variables and
// observations whose bytes follow from a version number), and the scenarios
// that create and read data sets and raw members slot by slot.  Each step
// records the engine's status as it came in a StepLog, for the sweeps that
// tell a failure from a warning and name the step that refused; nothing here
// asserts.
#ifndef ZUVIO602_TESTING_TABLE_CLIENT_H
#define ZUVIO602_TESTING_TABLE_CLIENT_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/engine_client.h"
#include "zuvio602/zuvio602.h"

namespace table_client {

inline std::string hex(StatusCode status) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", status);
  return text;
}

// The statuses of one scenario run, in order, each with the step's name and
// whether it answered what the step needs (ST_OK unless said otherwise).
struct StepLog {
  struct Step {
    std::string name;
    StatusCode status;
    bool answered_as_needed;
  };
  std::vector<Step> steps;

  StatusCode record(const std::string& name, StatusCode status, StatusCode needed = ST_OK) {
    steps.push_back({name, status, status == needed});
    return status;
  }
  void append(const StepLog& other) {
    steps.insert(steps.end(), other.steps.begin(), other.steps.end());
  }
  bool all_as_needed() const {
    for (const Step& step : steps) {
      if (!step.answered_as_needed) return false;
    }
    return true;
  }
  bool any_failure() const {
    for (const Step& step : steps) {
      if (is_failure(step.status)) return true;
    }
    return false;
  }
  // Runs of equal steps are shown once with their number.
  std::string text() const {
    std::string out;
    for (size_t i = 0; i < steps.size();) {
      size_t j = i;
      while (j < steps.size() && steps[j].name == steps[i].name &&
             steps[j].status == steps[i].status) {
        ++j;
      }
      out += steps[i].name + "=" + hex(steps[i].status);
      if (j - i > 1) out += " x" + std::to_string(j - i);
      out += " ";
      i = j;
    }
    return out;
  }
};

// One host with the engine attached.  Only one Session may be alive at a time
// (the engine keeps the context of the last attach).
class Session : public zuvhost::EngineClient {
 public:
  Session() : EngineClient(zuvhost::HostSetup{.durable = false}), attached_(attach(mcn_main)) {}

  bool attached() const { return attached_; }

  // What the host kit still holds for the engine: blocks of both allocators
  // and file and directory handles.  Empty when nothing leaked.
  std::string leftovers() const {
    std::string out;
    auto note = [&out](const char* what, int64_t count) {
      if (count != 0) out += std::string(what) + "=" + std::to_string(count) + " ";
    };
    note("file_allocator_blocks", zuvhost_live_blocks(host(), ZUV_FILE_ALLOCATOR));
    note("data_allocator_blocks", zuvhost_live_blocks(host(), ZUV_DATA_ALLOCATOR));
    note("file_handles", zuvhost_open_files(host()));
    note("directory_handles", zuvhost_open_directories(host()));
    return out;
  }

 private:
  bool attached_ = false;
};

// ---- known tables -----------------------------------------------------------

struct Variable {
  std::string name;
  int16_t length;
  uint8_t type;  // 1 numeric, 2 character
};

// A table: variables, and one payload (record_length - 4 bytes) per
// observation with its deleted mark.
struct Table {
  std::vector<Variable> variables;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<bool> deleted;
  std::string label;

  int32_t payload_length() const {
    int32_t sum = 0;
    for (const Variable& v : variables) sum += v.length;
    return sum;
  }
  int32_t record_length() const { return payload_length() + 4; }
  bool operator==(const Table& other) const {
    return rows == other.rows && deleted == other.deleted;
  }
};

// The bytes of observation `row` (0-based) of a table of `version`.
inline std::vector<uint8_t> row_bytes(int version, int row, int32_t length) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  uint32_t x = static_cast<uint32_t>(version) * 2654435761u + static_cast<uint32_t>(row) * 40503u;
  for (size_t i = 0; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  if (length >= 8) {  // the row number and version readable at the start
    memcpy(bytes.data(), &row, 4);
    memcpy(bytes.data() + 4, &version, 4);
  }
  return bytes;
}

inline std::vector<Variable> standard_variables() {
  return {{"ID", 8, 1}, {"NAME", 20, 2}, {"VALUE", 8, 1}};
}

inline Table make_table(int version, int rows, std::vector<Variable> variables) {
  Table table;
  table.variables = std::move(variables);
  table.label = "Table version " + std::to_string(version);
  for (int i = 0; i < rows; ++i) {
    table.rows.push_back(row_bytes(version, i, table.payload_length()));
    table.deleted.push_back(false);
  }
  return table;
}

inline Table make_table(int version, int rows) {
  return make_table(version, rows, standard_variables());
}

// ---- data sets ----------------------------------------------------------------

inline MemberIdentification member(const std::string& libref, const std::string& name,
                                   const std::string& member_type = "DATA") {
  return zuvhost::member_identification(libref, name, member_type);
}

inline std::vector<VariableRecord> variable_records(const std::vector<Variable>& variables) {
  std::vector<VariableRecord> records;
  for (const Variable& v : variables) {
    const std::string label = "Label of " + v.name;
    records.push_back(zuvhost::variable_record({.name = v.name,
                                                .type = v.type,
                                                .length = v.length,
                                                .label = label,
                                                .format_name = "BEST",
                                                .format_width = 12}));
  }
  return records;
}

// A data set of the session, each of its records in a block of exactly its
// size.  Only close_dataset closes it, and only after an open that answered
// ST_OK, so that a data set that an open answered otherwise but left open
// shows in the session's leftovers.
class OpenDataSet : public zuvhost::BasicDataSet<zuvhost::EngineClient> {
 public:
  using BasicDataSet::BasicDataSet;
  bool opened = false;
};

// Opens the data set with a host attribute.
inline StatusCode open_dataset(StepLog& log, OpenDataSet& ds, const MemberIdentification& id,
                               uint32_t flags, const std::string& label = "") {
  const StatusCode status = log.record("open", ds.open(id, flags, label, "ATTRIBUT"));
  ds.opened = status == ST_OK;
  return status;
}

inline StatusCode close_dataset(StepLog& log, OpenDataSet& ds, int32_t disposition) {
  if (!ds.opened) return ST_OK;
  ds.opened = false;
  return log.record("close", ds.close(disposition));
}

inline StatusCode append_row(StepLog& log, OpenDataSet& ds, const std::vector<uint8_t>& payload) {
  uint8_t* buffer = ds.observation_buffer();
  if (buffer == nullptr) return log.record("append(no buffer)", ST_NO_CURRENT);
  if (!payload.empty()) memcpy(buffer + 4, payload.data(), payload.size());
  return log.record("append", ds.append());
}

// Creates member `name` holding `table` (its deleted marks are not applied):
// open for output, write descriptors, allocate the buffer, append, close.  A
// failing step makes the host abandon the new member (disposition 1).
inline StepLog create_dataset(Session& s, const std::string& libref, const std::string& name,
                              const Table& table) {
  StepLog log;
  OpenDataSet ds(s);
  if (is_failure(open_dataset(log, ds, member(libref, name), OPEN_OUTPUT, table.label))) {
    return log;
  }
  std::vector<VariableRecord> records = variable_records(table.variables);
  int32_t record_length = 0;
  bool ok = log.record("write_descriptors", ds.write_variables(&records, &record_length)) == ST_OK;
  ok = ok && log.record("allocate_buffer", ds.allocate_buffer()) == ST_OK;
  for (size_t i = 0; ok && i < table.rows.size(); ++i) {
    ok = append_row(log, ds, table.rows[i]) == ST_OK;
  }
  close_dataset(log, ds, ok ? 0 : CLOSE_DELETE);
  return log;
}

// What a complete read of a data set delivered.
struct ReadResult {
  bool complete = false;  // every step answered as a whole read expects
  std::string problem;
  Table table;  // rows as numbered by the engine, deleted ones empty
  // Observations that sequential reading found after the last one the stored
  // count covers (an update whose header rewrite did not happen).
  std::vector<std::vector<uint8_t>> beyond_count;
  int32_t observation_count = -1;
  int32_t deleted_count = -1;
};

inline void fail_read(ReadResult& result, const std::string& problem) {
  if (result.problem.empty()) result.problem = problem;
  result.complete = false;
}

// Reads the descriptors into `table.variables`.
inline StatusCode read_descriptors(StepLog& log, OpenDataSet& ds, Table& table) {
  const StatusCode status = log.record("read_descriptors", ds.read_variables());
  if (status != ST_OK) return status;
  table.variables.clear();
  for (const VariableRecord* r : ds.variable_records()) {
    table.variables.push_back({zuvhost::trimmed_field(r->name, 8), r->length, r->type});
  }
  return status;
}

// Whether a read checks its forward pass against a backward one: not when
// another process changes the data set meanwhile.
enum class Directions { kBoth, kForwardOnly };

// Reads every observation forwards (kind 9), then backwards (kind 3, then
// kind 5 until the start), and checks that both directions agree.  Live
// observations land at their numbers; deleted ones are marked.
inline void read_observations(StepLog& log, OpenDataSet& ds, ReadResult& result,
                              Directions directions = Directions::kBoth) {
  Table& table = result.table;
  const int32_t payload = table.payload_length();
  int32_t count = 0;
  ds.information(INFO_OBSERVATION_COUNT, &count);
  int32_t deleted = 0;
  ds.information(INFO_DELETED_COUNT, &deleted);
  result.observation_count = count;
  result.deleted_count = deleted;
  if (count < 0 || count > 10000000)
    return fail_read(result, "observation count " + std::to_string(count));
  table.rows.assign(static_cast<size_t>(count), std::vector<uint8_t>());
  table.deleted.assign(static_cast<size_t>(count), true);
  int32_t record_length = 0;
  if (log.record("begin", ds.begin(&record_length)) != ST_OK) return fail_read(result, "begin");
  if (record_length != payload + 4) return fail_read(result, "record length");
  int64_t last = 0;
  for (;;) {
    ObservationRequest request = ds.observation(READ_NEXT);
    StatusCode status = ds.read(&request);
    if (status == ST_EOF) break;
    if (status != ST_OK) {
      log.record("read_forward", status);
      return fail_read(result, "forward read " + hex(status) + " after " + std::to_string(last));
    }
    if (request.number <= last || request.number > count + int64_t{1000000}) {
      return fail_read(result, "forward number " + std::to_string(request.number));
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(request.buffer);
    last = request.number;
    if (request.number > count) {
      result.beyond_count.emplace_back(bytes + 4, bytes + 4 + payload);
      continue;
    }
    table.rows[static_cast<size_t>(request.number - 1)].assign(bytes + 4, bytes + 4 + payload);
    table.deleted[static_cast<size_t>(request.number - 1)] = false;
  }
  if (directions == Directions::kForwardOnly) {
    result.complete = true;
    return;
  }
  std::vector<int64_t> backward;
  for (int32_t kind = READ_LAST;; kind = READ_PREVIOUS) {
    ObservationRequest request = ds.observation(kind, PASS_DELETED_BACKWARD);
    StatusCode status = ds.read(&request);
    if (status == ST_BOF || status == ST_BOF_DELETED || (status == ST_EOF && count == 0)) break;
    if (status != ST_OK) {
      log.record("read_backward", status);
      return fail_read(result, "backward read " + hex(status));
    }
    const int64_t above = backward.empty() ? int64_t{count} + 1 : backward.back();
    if (request.number < 1 || request.number >= above ||
        table.deleted[static_cast<size_t>(request.number - 1)]) {
      return fail_read(result, "backward number " + std::to_string(request.number));
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(request.buffer);
    if (table.rows[static_cast<size_t>(request.number - 1)] !=
        std::vector<uint8_t>(bytes + 4, bytes + 4 + payload)) {
      return fail_read(result, "backward bytes differ at " + std::to_string(request.number));
    }
    backward.push_back(request.number);
  }
  size_t live = 0;
  for (bool d : table.deleted) live += d ? 0 : 1;
  if (backward.size() != live) return fail_read(result, "backward saw another set");
  result.complete = true;
}

// Opens the member for input and reads it completely.
inline ReadResult read_dataset(Session& s, const std::string& libref, const std::string& name,
                               StepLog* log_out = nullptr,
                               Directions directions = Directions::kBoth) {
  ReadResult result;
  StepLog local;
  StepLog& log = log_out != nullptr ? *log_out : local;
  OpenDataSet ds(s);
  StatusCode status = open_dataset(log, ds, member(libref, name), OPEN_INPUT);
  if (status != ST_OK) {
    fail_read(result, "open " + hex(status));
    return result;
  }
  result.table.label = std::string(ds.record.label, static_cast<size_t>(ds.record.label_length));
  if (read_descriptors(log, ds, result.table) != ST_OK) {
    fail_read(result, "descriptors " + log.text());
  } else {
    read_observations(log, ds, result, directions);
  }
  StatusCode closed = close_dataset(log, ds, 0);
  if (closed != ST_OK) fail_read(result, "close " + hex(closed));
  return result;
}

// ---- raw members ----------------------------------------------------------------

inline std::vector<uint8_t> raw_bytes(int version, int32_t length) {
  return row_bytes(version + 1000, 7, length);
}

// Writes `bytes` as member `name` of type CATALOG through slots 75, 80, 72,
// in pieces of the given sizes (cycled); abandons on failure.
inline StepLog write_raw(Session& s, const std::string& libref, const std::string& name,
                         const std::vector<uint8_t>& bytes, const std::vector<int32_t>& pieces) {
  StepLog log;
  MemberRequest request = zuvhost::member_request(member(libref, name, "CATALOG"), OPEN_OUTPUT);
  MemberFile* file = nullptr;
  if (log.record("open", s.call<SLOT_MEMBER_FILE_OPEN>(s.instance(), &file, &request)) != ST_OK) {
    return log;
  }
  bool ok = true;
  size_t done = 0;
  for (size_t i = 0; ok && done < bytes.size(); ++i) {
    int32_t n = pieces[i % pieces.size()];
    if (static_cast<size_t>(n) > bytes.size() - done) n = static_cast<int32_t>(bytes.size() - done);
    int32_t count = n;
    ok = log.record("write", s.call<SLOT_MEMBER_FILE_WRITE>(file, bytes.data() + done, &count)) ==
             ST_OK &&
         count == n;
    done += static_cast<size_t>(n);
  }
  log.record("close", s.call<SLOT_MEMBER_FILE_CLOSE>(file, ok ? 0 : 1));
  return log;
}

// Reads from where the member file stands to its end, `piece` bytes a call.
// ST_SHORT_READ only says that fewer bytes came than were asked: reading goes
// on until ST_EOF.  Returns ST_OK at the end, or the first failure.
inline StatusCode read_to_end(Session& s, StepLog& log, MemberFile* file, int32_t piece,
                              std::vector<uint8_t>* bytes) {
  std::vector<uint8_t> chunk(static_cast<size_t>(piece));
  for (int guard = 0; guard < 1000000; ++guard) {
    int32_t count = piece;
    const StatusCode status = s.call<SLOT_MEMBER_FILE_READ>(file, chunk.data(), &count);
    if (status == ST_EOF) return ST_OK;
    log.record("read", status, status == ST_SHORT_READ ? status : ST_OK);
    if (status != ST_OK && status != ST_SHORT_READ) return status;
    bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + count);
  }
  return ST_IO_ERROR;
}

// Reads member `name` of type CATALOG whole through slots 75, 82, 77, 72:
// from data offset 0 in pieces of `piece` bytes, then the second half again
// after a seek.  Returns false (and a problem) unless every step answered as a
// complete read expects.
inline bool read_raw(Session& s, const std::string& libref, const std::string& name, int32_t piece,
                     std::vector<uint8_t>* bytes, std::string* problem,
                     StepLog* log_out = nullptr) {
  StepLog local;
  StepLog& log = log_out != nullptr ? *log_out : local;
  MemberRequest request = zuvhost::member_request(member(libref, name, "CATALOG"), OPEN_INPUT);
  MemberFile* file = nullptr;
  StatusCode status =
      log.record("open", s.call<SLOT_MEMBER_FILE_OPEN>(s.instance(), &file, &request));
  if (status != ST_OK) {
    *problem = "open " + hex(status);
    return false;
  }
  bytes->clear();
  status = read_to_end(s, log, file, piece, bytes);
  bool ok = status == ST_OK;
  if (!ok) *problem = "read " + hex(status);
  if (ok) {
    // The second half again after a seek, in one request.
    const size_t half = bytes->size() / 2;
    std::vector<uint8_t> again;
    status = log.record("seek", s.call<SLOT_MEMBER_FILE_SEEK>(file, static_cast<double>(half)));
    if (status == ST_OK) {
      status = read_to_end(s, log, file, static_cast<int32_t>(bytes->size() - half + 1), &again);
    }
    if (status != ST_OK ||
        !std::equal(again.begin(), again.end(), bytes->begin() + half, bytes->end())) {
      *problem = "seek and read again " + hex(status);
      ok = false;
    }
  }
  status = log.record("close", s.call<SLOT_MEMBER_FILE_CLOSE>(file, 0));
  if (status != ST_OK && ok) {
    *problem = "close " + hex(status);
    ok = false;
  }
  return ok;
}

}  // namespace table_client

#endif
