// Data sets through the engine vector: a reader (open for input, variable
// descriptors, header information, observations one by one) and a writer
// (open for output, variables, appends, and a close that puts the new member
// in place, or abandons it so that an earlier version stays as it was).
#ifndef ZUVIO602_CLIENT_DATASET_H
#define ZUVIO602_CLIENT_DATASET_H

#include <cstdint>
#include <string>
#include <vector>

#include "client/session.h"

namespace zuvclient {

struct Variable {
  int number = 0;
  std::string name;  // without trailing blanks
  int type = 0;
  int length = 0;
  int position = 0;
  std::string label;
  std::string format_name;
  int format_width = 0;
  int format_decimals = 0;
  std::string informat_name;
  int informat_width = 0;
  int informat_decimals = 0;
};

// Whether this host can decode the variable's values.
bool is_decodable(const Variable& variable);

struct DataSetInfo {
  std::string label;
  int64_t observations = 0;  // deleted ones included
  int64_t deleted = 0;
  int32_t variables = 0;
  int32_t record_length = 0;
  double created = 0;
  double modified = 0;
};

// The limits of a data set's layout: an observation holds a 4-byte deleted
// mark and the values, at most 32767 bytes in all, of at most 32767
// variables.
constexpr int32_t kMaxRecordLength = 32767;
constexpr int32_t kPrefixLength = 4;
constexpr size_t kMaxVariables = 32767;

// Data offsets are signed 32-bit, and every observation must end within
// them.  Observation 1 follows the 94-byte data-set header and one 106-byte
// entry per variable.
constexpr int64_t kMaxDataOffset = INT32_MAX;
// The most observations of record_length bytes (at least 1) that a data set
// of variable_count variables holds.
int64_t max_observations(size_t variable_count, int32_t record_length);

// One column of a layout being planned, for the rule on observations too
// wide: the column as a message shows it, its length as it would be stored
// (for text, the longest value, however long), and whether it is text (which
// a maximum width would cut).
struct PlannedColumn {
  std::string shown;
  size_t length = 0;
  bool is_text = false;
};

// The length of an observation of these columns, the deleted mark included.
size_t planned_record_length(const std::vector<PlannedColumn>& columns);

// The largest text width at which the columns fit an observation, or 0 when
// none does.
size_t fitting_max_width(const std::vector<PlannedColumn>& columns);

// Why the columns do not fit an observation: its length against the limit,
// the widest columns whose removal would let it fit (at most five, widest
// first, with their lengths, and how many more), and the width that would,
// offered as max_width_option followed by the number ("--max-width ",
// "max_width="; none when it is empty).
// REQUIRES: planned_record_length(columns) > kMaxRecordLength.
std::string too_wide_message(const std::vector<PlannedColumn>& columns,
                             const std::string& max_width_option);

class DataSetReader {
 public:
  enum class Next { kLive, kDeleted, kEnd };

  // open_mode OPEN_UPDATE opens for update: the reads, and rewrite,
  // delete_current and append.
  DataSetReader(EngineSession& session, const MemberRef& member, uint32_t open_mode = OPEN_INPUT);
  ~DataSetReader();
  DataSetReader(const DataSetReader&) = delete;
  DataSetReader& operator=(const DataSetReader&) = delete;

  // Opens the data set, reads its variables and header information and
  // prepares to read observations.  Returns the first failing status
  // (messages stay with the session); ST_OK when ready.
  StatusCode open();
  // open(), and a member that is not there or a failure throws a sentence
  // that names the member.
  void open_or_fail();

  const DataSetInfo& info() const { return info_; }
  // Reads the header information again (the counts change with appends and
  // deletes of an update).
  StatusCode read_information();
  const std::vector<Variable>& variables() const { return variables_; }

  // The next observation in order.  With include_deleted, deleted ones are
  // delivered as kDeleted, else passed over.  A failing or short read is
  // returned as its status with *what set to kEnd.
  // Inline: a scan makes this call once an observation.
  StatusCode read_next(bool include_deleted, Next* what) {
    if (include_deleted) return read_next_by_number(true, what);
    int64_t delivered = 0;
    return read_next_run(1, &delivered, what, [](const uint8_t*) {});
  }
  // read_next(false, ...) up to `rows` times, handing each live observation
  // to use(const uint8_t* observation) as it comes; *delivered counts them.
  // Stops early where read_next would answer kEnd or a failure, with its
  // status and *what.  One request serves the run: a forward read takes
  // nothing from it but the data set, the kind and the flags.  Inline with
  // use, so that a block read is one loop.
  template <typename Use>
  [[gnu::always_inline]] StatusCode read_next_run(int64_t rows, int64_t* delivered, Next* what,
                                                  Use&& use) {
    *delivered = 0;
    *what = Next::kLive;
    if (start_number_ > 0 && rows > 0) {
      const StatusCode status = read_next_by_number(false, what);
      if (status != ST_OK || *what != Next::kLive) return status;
      use(observation());
      *delivered = 1;
    }
    ObservationRequest request = data_set_.observation(READ_NEXT, PASS_DELETED_FORWARD);
    StatusCode status = ST_OK;
    int64_t done = *delivered;
    int64_t last_number = number_;
    for (; done < rows; ++done) {
      status = data_set_.read(&request);
      if (status != ST_OK) break;
      last_number = request.number;
      use(static_cast<const uint8_t*>(request.buffer));
    }
    if (request.buffer != nullptr) data_set_.record.obs_buffer = request.buffer;
    live_ += done - *delivered;
    number_ = last_number;
    *delivered = done;
    return status == ST_OK ? ST_OK : read_next_failed(status, false, what);
  }
  // Makes reading begin at observation `number` (1-based) instead of the
  // first: the first read_next reads that observation by its number (passing
  // over deleted ones unless they are delivered), the later ones go forwards.
  // Call before the first read_next.
  void start_at(int64_t number);
  void read_next_or_fail(bool include_deleted, Next* what);
  // Reads every observation the header counts, in order, and sets *marked to
  // the number of them marked deleted.  A file that ends before the last of
  // them answers ST_UNEXPECTED_EOF (ST_SHORT_READ inside an observation);
  // observation_number() is then the last one read whole.
  // REQUIRES: nothing read yet.
  StatusCode count_deleted(int64_t* marked);
  const uint8_t* observation() const {
    return static_cast<const uint8_t*>(data_set_.record.obs_buffer);
  }
  int64_t observation_number() const { return number_; }

  // Reads observation `number` (1-based), which becomes current: ST_OK, or
  // ST_OBS_DELETED with its bytes, ST_EOF past the last, or a failure.
  // Later read_next calls go on after it.
  StatusCode read_number(int64_t number);
  // The same for the observation at a locator that locate() gave.
  StatusCode read_locator(int32_t locator);
  // The locator of the current observation.
  StatusCode locate(int32_t* locator);

  // Update: the current observation as the next rewrite writes it (its
  // first 4 bytes, the deleted mark, as the read left them).
  uint8_t* observation_to_change() { return static_cast<uint8_t*>(data_set_.record.obs_buffer); }
  StatusCode rewrite();
  StatusCode delete_current();
  // Appends the buffer as a new last observation (prefix set to live).
  StatusCode append();

  StatusCode close();

 private:
  StatusCode read_variables();
  bool layout_fits() const;
  // The buffer of each read goes into the record, so that a rewrite writes
  // the observation that the read left there.
  StatusCode read_observation(ObservationRequest* request) {
    const StatusCode status = data_set_.read(request);
    if (request->buffer != nullptr) data_set_.record.obs_buffer = request->buffer;
    return status;
  }
  // read_next with deleted ones delivered, or the first after start_at.
  StatusCode read_next_by_number(bool include_deleted, Next* what);
  // What read_next answers when the read answered status.
  StatusCode read_next_failed(StatusCode status, bool include_deleted, Next* what);
  StatusCode read_positioned(ObservationRequest* request);

  EngineSession& session_;
  MemberRef member_;
  uint32_t open_mode_;
  zuvhost::BasicDataSet<EngineSession> data_set_{session_};
  std::vector<Variable> variables_;
  DataSetInfo info_;
  bool open_ = false;
  int64_t number_ = 0;        // of the observation last delivered
  int64_t live_ = 0;          // live observations delivered
  int64_t start_number_ = 0;  // observation the next read takes by number; 0: none
  bool from_first_ = true;    // reading began at observation 1
};

class DataSetWriter {
 public:
  // Opens the new data set for output, writes its variables (their numbers
  // and positions are filled in) and allocates the observation buffer.
  DataSetWriter(EngineSession& session, const MemberRef& member, const std::string& label,
                std::vector<Variable>* variables);
  // Abandons the data set unless commit() succeeded.
  ~DataSetWriter();
  DataSetWriter(const DataSetWriter&) = delete;
  DataSetWriter& operator=(const DataSetWriter&) = delete;

  // The observation being built: record_length bytes, values at their
  // positions (the first 4 bytes are the engine's).
  uint8_t* observation() { return static_cast<uint8_t*>(data_set_.record.obs_buffer); }
  int32_t record_length() const { return record_length_; }
  void append() {
    const StatusCode status = data_set_.append();
    if (status != ST_OK) append_failed(status);
    ++appended_;
  }
  // Closes the data set and puts it in place of any earlier version.
  void commit();

 private:
  // Writes the variables' descriptors (filling in their numbers and
  // positions) and allocates the observation buffer; a failure throws.
  void write_descriptors(std::vector<Variable>* variables);
  [[noreturn]] void abandon_and_fail(StatusCode status, const std::string& doing);
  [[noreturn]] void append_failed(StatusCode status);
  void abandon();

  EngineSession& session_;
  MemberRef member_;
  zuvhost::BasicDataSet<EngineSession> data_set_{session_};
  int32_t record_length_ = 0;
  int64_t appended_ = 0;
  bool open_ = false;
};

}  // namespace zuvclient

#endif
