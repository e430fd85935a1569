// C++17 or later.  A C++ client of the engine vector over our host kit: the host set-up, the
// slots as typed calls checked against their prototypes, builders for the
// host records (library, member identification, open requests, variable
// records), and a data set whose records close it when they go.
//
// Header-only and built on the C interface of zuvhost.h alone, so that it
// works with the static and the shared host kit alike.  An EngineClient owns
// its host and engine; the librefs assigned through it are cleared when it
// goes.  Like the engine, it is not thread-safe.
#ifndef ZUVIO602_CLIENT_ENGINE_CLIENT_H
#define ZUVIO602_CLIENT_ENGINE_CLIENT_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostkit/zuvhost.h"
#include "zuvio602/slot_prototypes.h"
#include "zuvio602/zuvio602.h"

namespace zuvhost {

// ---- fixed-width fields -------------------------------------------------------

// Copies text into a field of `width` bytes, cut to the width and padded
// with blanks.
inline void put_blank_padded(char* field, size_t width, std::string_view text) {
  const size_t length = text.size() < width ? text.size() : width;
  if (length > 0) memcpy(field, text.data(), length);  // an empty view may hold null
  memset(field + length, ' ', width - length);
}

// The text of a blank-padded field without its trailing blanks (and zeros).
inline std::string trimmed_field(const char* field, size_t width) {
  size_t end = width;
  while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  return std::string(field, end);
}

// ---- record builders ------------------------------------------------------------

inline LibraryRecord library_record(std::string_view libref) {
  LibraryRecord record = {};
  put_blank_padded(record.libref, sizeof record.libref, libref);
  return record;
}

// The member `name` of type `member_type` in the library `libref`: libref
// and type blank-padded to 8, the name blank-padded to its field, with its
// own length (cut to the field) as name_length.
inline MemberIdentification member_identification(std::string_view libref, std::string_view name,
                                                  std::string_view member_type = "DATA") {
  MemberIdentification id = {};
  put_blank_padded(id.libref, sizeof id.libref, libref);
  put_blank_padded(id.name, sizeof id.name, name);
  id.name_length =
      static_cast<int16_t>(name.size() < sizeof id.name ? name.size() : sizeof id.name);
  put_blank_padded(id.member_type, sizeof id.member_type, member_type);
  return id;
}

inline MemberRequest member_request(const MemberIdentification& member, uint32_t open_flags) {
  MemberRequest request = {};
  request.member_id = member;
  request.open_flags = open_flags;
  return request;
}

// A data-set open request.  The label is cut to LABEL_WIDTH; the host
// attribute, when given, is blank-padded to HOST_ATTRIBUTE_WIDTH.
inline OpenRequest open_request(const MemberIdentification& member, uint32_t open_flags,
                                std::string_view label = {}, std::string_view host_attribute = {}) {
  OpenRequest request = {};
  request.member_id = member;
  request.open_flags = open_flags;
  const size_t length = label.size() < LABEL_WIDTH ? label.size() : LABEL_WIDTH;
  if (length > 0) memcpy(request.label, label.data(), length);
  request.label_length = static_cast<int16_t>(length);
  if (!host_attribute.empty()) {
    put_blank_padded(reinterpret_cast<char*>(request.host_attribute), HOST_ATTRIBUTE_WIDTH,
                     host_attribute);
  }
  return request;
}

// What a host says about a new variable; the engine fills in its number and
// position when the descriptors are written.
struct VariableSpec {
  std::string_view name;
  uint8_t type = 1;  // 1 numeric, 2 character
  int16_t length = 8;
  std::string_view label = {};
  std::string_view format_name = {};
  int16_t format_width = 0;
  int16_t format_decimals = 0;
  std::string_view input_format_name = {};
  int16_t input_format_width = 0;
  int16_t input_format_decimals = 0;
};

// A variable record (tag "NAME") for the descriptor writer; its texts are
// blank-padded to their fields.
inline VariableRecord variable_record(const VariableSpec& spec) {
  VariableRecord record = {};
  memcpy(record.tag, "NAME", 4);
  put_blank_padded(record.name, sizeof record.name, spec.name);
  record.type = spec.type;
  record.length = spec.length;
  put_blank_padded(record.label, sizeof record.label, spec.label);
  put_blank_padded(record.format_name, sizeof record.format_name, spec.format_name);
  record.format_width = spec.format_width;
  record.format_decimals = spec.format_decimals;
  put_blank_padded(record.input_format_name, sizeof record.input_format_name,
                   spec.input_format_name);
  record.input_format_width = spec.input_format_width;
  record.input_format_decimals = spec.input_format_decimals;
  return record;
}

// An observation request on the data set of `record`, with no locators.
inline ObservationRequest observation_request(OpenMemberRecord* record, int32_t kind,
                                              uint32_t flags = 0) {
  ObservationRequest request = {};
  request.open_member = record;
  request.request_kind = kind;
  request.flags = flags;
  return request;
}

// ---- the client ---------------------------------------------------------------------

// Sees every call made through EngineClient::call: before it, and after it
// with its status (the fuzz targets check the host's findings there).
class CallCheck {
 public:
  virtual void before(int slot) = 0;
  virtual void after(int slot, StatusCode status) = 0;

 protected:
  ~CallCheck() = default;
};

struct HostSetup {
  bool writes = true;   // sets the write option; otherwise it is unset
  bool durable = true;  // flush written files to stable storage
};

class EngineClient {
 public:
  // Creates the host; the engine comes with attach() or load().
  // Without memory for the host or its settings, host() is null.
  explicit EngineClient(const HostSetup& setup = HostSetup()) : host_(zuvhost_create()) {
    if (host_ == nullptr) return;
    if (zuvhost_set_option(host_, ZUV_WRITE_OPTION, setup.writes ? "1" : nullptr) != 0) {
      zuvhost_destroy(host_);
      host_ = nullptr;
      return;
    }
    zuvhost_set_durable(host_, setup.durable ? 1 : 0);
  }
  ~EngineClient() {
    if (host_ == nullptr) return;
    if (engine_.vector != nullptr) {
      clear_librefs();
      zuvhost_unload_engine(&engine_);
    }
    zuvhost_destroy(host_);
  }
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  // The engine linked into the program, or the engine library at `path`.
  // False when it could not be started; last_error() says why.
  bool attach(McnMainFn mcn_main) {
    return host_ != nullptr && zuvhost_attach_engine(host_, mcn_main, &engine_) == 0;
  }
  bool load(const char* path) {
    return host_ != nullptr && zuvhost_load_engine(host_, path, &engine_) == 0;
  }
  bool started() const { return engine_.vector != nullptr; }
  std::string last_error() const {
    return host_ == nullptr ? "no host" : std::string(zuvhost_last_error(host_));
  }

  ZuvHost* host() const { return host_; }
  const ZuvEngine& engine() const { return engine_; }
  EngineInstance* instance() const { return zuvhost_instance(host_); }

  // A slot as its typed function (null when the engine left it empty).
  template <int Slot>
  zuvio602::slot_prototype<Slot> slot() const {
    return reinterpret_cast<zuvio602::slot_prototype<Slot>>(engine_.vector[Slot]);
  }
  template <int Slot, typename... Args>
  StatusCode call(Args&&... args) const {
    if (check_ == nullptr) return slot<Slot>()(std::forward<Args>(args)...);
    check_->before(Slot);
    const StatusCode status = slot<Slot>()(std::forward<Args>(args)...);
    check_->after(Slot, status);
    return status;
  }
  // From now on every call() is seen by `check` (none: null).
  void set_call_check(CallCheck* check) { check_ = check; }

  // Assigns the libref to the directory; unless the assign failed, the
  // libref is cleared again when the client goes.
  StatusCode assign(std::string_view libref, const std::string& directory) {
    LibraryRecord library = library_record(libref);
    const char* path = directory.c_str();
    int32_t length = static_cast<int32_t>(directory.size());
    uint32_t flags = 0;
    const StatusCode status =
        call<SLOT_LIBREF_ASSIGN>(nullptr, &library, nullptr, &path, &length, nullptr, &flags);
    if (!is_failure(status)) assigned_.emplace_back(libref);
    return status;
  }
  // Clears the librefs assigned so far (an engine without the slot has
  // nothing to clear).
  void clear_librefs() {
    if (slot<SLOT_LIBREF_CLEAR>() == nullptr) assigned_.clear();
    for (const std::string& libref : assigned_) {
      LibraryRecord library = library_record(libref);
      call<SLOT_LIBREF_CLEAR>(nullptr, &library);
    }
    assigned_.clear();
  }

 private:
  ZuvHost* host_ = nullptr;
  ZuvEngine engine_ = {};
  std::vector<std::string> assigned_;
  CallCheck* check_ = nullptr;
};

// ---- an open data set -----------------------------------------------------------------

// The host's records of one data set and the slot calls on them, each
// answering the engine's status as it came.  `Caller` makes the calls: the
// EngineClient, or a client over it with instance() and call<Slot>() (the
// client's EngineSession, whose calls refuse a slot that the engine lacks).
// The records lie in heap blocks of exactly their size, so that a sanitizer
// sees the engine reach past one, and stay where they are for the engine (it
// keeps their address): a BasicDataSet is neither copied nor moved.  It
// leaves closing to its owner.
template <typename Caller>
class BasicDataSet {
 public:
  explicit BasicDataSet(const Caller& caller) : caller_(caller) {}
  BasicDataSet(const BasicDataSet&) = delete;
  BasicDataSet& operator=(const BasicDataSet&) = delete;

  StatusCode open(const MemberIdentification& member, uint32_t open_flags,
                  std::string_view label = {}, std::string_view host_attribute = {}) {
    return open(open_request(member, open_flags, label, host_attribute));
  }
  // Opens with a request the host built itself.
  StatusCode open(const OpenRequest& prepared) {
    request = prepared;
    return call<SLOT_DATASET_OPEN>(caller_.instance(), &record, &request);
  }
  // The engine detaches its state from the record at close and at a failed
  // open, so the record itself says whether the data set is open.
  bool is_open() const { return record.dataset != nullptr; }
  // The mode it was opened in (OPEN_INPUT, OPEN_OUTPUT, OPEN_UPDATE).
  uint32_t open_mode() const { return request.open_flags & OPEN_MODE_MASK; }
  StatusCode close(int32_t disposition = 0) {
    return call<SLOT_DATASET_CLOSE>(&record, disposition);
  }

  // Writes the descriptors of `records` (see variable_record) with the sum
  // of their lengths; the engine fills in each one's number and position and
  // sets *length_sum to the observation's length.
  StatusCode write_variables(std::vector<VariableRecord>* records, int32_t* length_sum) {
    std::vector<VariableRecord*> pointers;
    *length_sum = 0;
    for (VariableRecord& variable : *records) {
      pointers.push_back(&variable);
      *length_sum += variable.length;
    }
    return call<SLOT_DESCRIPTORS_WRITE>(&record, pointers.data(),
                                        static_cast<int32_t>(pointers.size()), length_sum);
  }
  // Reads the descriptors of the variable_count variables that the open
  // gave.  The engine keeps the array of references until the close, so it
  // lives as long as the data set; read once an open.
  StatusCode read_variables() {
    const size_t count = static_cast<size_t>(record.variable_count > 0 ? record.variable_count : 0);
    summaries_.assign(count, VariableSummary{});
    references_.assign(count, nullptr);
    return call<SLOT_DESCRIPTORS_READ>(&record, summaries_.data(), references_.data());
  }
  // The engine's records of the variables that read_variables delivered.
  const std::vector<VariableRecord*>& variable_records() const { return references_; }

  StatusCode allocate_buffer() { return call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&record); }
  StatusCode begin(int32_t* record_length) {
    return call<SLOT_OBSERVATIONS_BEGIN>(&record, record_length);
  }
  template <typename Answer>
  StatusCode information(uint32_t code, Answer* answer) {
    return call<SLOT_DATASET_INFORMATION>(&record, code, answer);
  }
  // The observation buffer: stored in the record by allocate_buffer, and
  // handed out by INFO_OBSERVATION_BUFFER for data sets open for input or
  // update (null when there is none).
  uint8_t* observation_buffer() {
    if (record.obs_buffer != nullptr) return static_cast<uint8_t*>(record.obs_buffer);
    void* buffer = nullptr;
    information(INFO_OBSERVATION_BUFFER, &buffer);
    return static_cast<uint8_t*>(buffer);
  }

  // An observation request on this data set, with no locators.
  ObservationRequest observation(int32_t kind, uint32_t flags = 0) {
    return observation_request(&record, kind, flags);
  }
  StatusCode read(ObservationRequest* request) { return call<SLOT_OBSERVATION_READ>(request); }
  // Appends the observation buffer as the last observation.
  StatusCode append() {
    ObservationRequest request = observation(0);
    return call<SLOT_OBSERVATION_APPEND>(&request);
  }
  // Writes the observation buffer over the current observation.
  StatusCode rewrite() {
    ObservationRequest request = observation(0);
    return call<SLOT_OBSERVATION_REWRITE>(&request);
  }
  StatusCode delete_current() { return call<SLOT_OBSERVATION_DELETE>(&record); }
  StatusCode change_mode(uint32_t open_flags) {
    return call<SLOT_DATASET_CHANGE_MODE>(&record, open_flags);
  }

 private:
  template <int Slot, typename... Args>
  StatusCode call(Args&&... args) const {
    return caller_.template call<Slot>(std::forward<Args>(args)...);
  }

  std::unique_ptr<OpenMemberRecord> record_block_ = std::make_unique<OpenMemberRecord>();
  std::unique_ptr<OpenRequest> request_block_ = std::make_unique<OpenRequest>();

 public:
  OpenMemberRecord& record = *record_block_;
  OpenRequest& request = *request_block_;

 private:
  const Caller& caller_;
  std::vector<VariableSummary> summaries_;
  std::vector<VariableRecord*> references_;
};

// A data set of an EngineClient that is closed when it goes, if still open:
// a new one (open for output) abandoned, any other kept.
class DataSet : public BasicDataSet<EngineClient> {
 public:
  using BasicDataSet::BasicDataSet;
  ~DataSet() {
    if (is_open()) close(open_mode() == OPEN_OUTPUT ? CLOSE_DELETE : 0);
  }
};

}  // namespace zuvhost

#endif
