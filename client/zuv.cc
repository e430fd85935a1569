// The C API of zuv.h over the client layer: sessions are shares of the
// client's one session of the process (client/shared_session.h: the engine
// keeps one host context and one list of library references per process),
// libraries assign its library reference when they are used, data sets are
// the client's readers and writers.  Every entry point validates its handles,
// takes the engine lock when it reaches the engine, and turns every
// exception into a status and a message.
#include "zuvio602/zuv.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "client/dataset.h"
#include "client/errors.h"
#include "client/handles.h"
#include "client/naming.h"
#include "client/session.h"
#include "client/shared_session.h"
#include "client/values.h"

namespace {

using zuvclient::ClientError;
using zuvclient::DataSetReader;
using zuvclient::DataSetWriter;
using zuvclient::EngineAccess;
using zuvclient::EngineSession;
using zuvclient::handle_add;
using zuvclient::handle_find;
using zuvclient::handle_remove;
using zuvclient::HandleKind;
using zuvclient::MemberRef;
using zuvclient::Variable;

// ---- objects behind the handles -------------------------------------------

struct Object {
  uintptr_t handle = 0;
  std::string message;
  void fail_with(const std::string& text) { message = text; }
  void succeed() {
    if (!message.empty()) message.clear();
  }
};

struct SessionObject;

struct LibraryObject : Object {
  SessionObject* session = nullptr;
  std::string directory;
  std::vector<std::string> names;  // of the last zuv_list
};

struct DataSetObject : Object {
  enum class Mode { kRead, kWrite, kUpdate };
  Mode mode = Mode::kRead;
  SessionObject* session = nullptr;
  EngineSession* engine = nullptr;  // the process's, held by a share until it closes
  MemberRef member;
  std::vector<Variable> variables;
  std::unique_ptr<DataSetReader> reader;  // kRead, kUpdate
  std::unique_ptr<DataSetWriter> writer;  // kWrite
  std::vector<uint8_t> empty_row;         // every value missing or blank
  std::vector<std::string> texts;         // zuv_get_text's, one per column
  bool has_row = false;                   // a row was read and is current

  // What the setters and getters need of each column, packed, so that a
  // value costs a bounds check and a copy, and a run of numbers one check.
  struct Slot {
    int32_t position;
    int32_t length;
    bool numeric;  // and decodable
    bool text;
    int32_t numbers;  // numeric columns from this one on, without a break
    int32_t doubles;  // of them, the ones stored back to back as doubles
  };
  std::vector<Slot> slots;

  // REQUIRES: variables final.
  void prepare_columns() {
    texts.resize(variables.size());
    slots.assign(variables.size(), Slot{});
    for (size_t i = variables.size(); i-- > 0;) {
      const Variable& variable = variables[i];
      const Slot* after = i + 1 < slots.size() ? &slots[i + 1] : nullptr;
      Slot& slot = slots[i];
      slot.position = variable.position;
      slot.length = variable.length;
      slot.numeric = variable.type == zuvclient::kTypeNumeric && zuvclient::is_decodable(variable);
      slot.text = variable.type == zuvclient::kTypeCharacter;
      slot.numbers = !slot.numeric ? 0 : 1 + (after != nullptr ? after->numbers : 0);
      // An 8-byte number is the double's bytes on a little-endian host.
      const bool a_double =
          slot.numeric && slot.length == 8 && std::endian::native == std::endian::little;
      const bool adjacent = after != nullptr && after->position == slot.position + 8;
      slot.doubles = !a_double ? 0 : 1 + (adjacent ? after->doubles : 0);
    }
  }
  const Slot* slot(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= slots.size()) return nullptr;
    return &slots[static_cast<size_t>(column)];
  }

  uint8_t* row() { return writer ? writer->observation() : reader->observation_to_change(); }
  // After an append: a writer's next row begins with every value missing
  // or blank (an updater's row is the one it read or appended).
  void empty_new_row() {
    if (writer) memcpy(writer->observation(), empty_row.data(), empty_row.size());
  }
  const uint8_t* current() const { return reader->observation(); }
};

struct SessionObject : Object {
  std::set<LibraryObject*> libraries;
  std::set<DataSetObject*> datasets;
};

// ---- statuses and messages ------------------------------------------------

zuv_status status_of_engine(StatusCode status) {
  if (same_status(status, ST_MEMBER_NOT_FOUND) || same_status(status, ST_MEMBER_ABSENT) ||
      same_status(status, ST_LIBRARY_DIR_ABSENT)) {
    return ZUV_NOT_FOUND;
  }
  if (same_status(status, ST_MEMBER_IN_USE)) return ZUV_IN_USE;
  if (same_status(status, ST_NO_MEMORY)) return ZUV_NO_MEMORY;
  if (same_status(status, ST_BAD_MEMBER_NAME)) return ZUV_INVALID;
  if (zuvclient::is_damage(status)) return ZUV_DAMAGED;
  return ZUV_FAILED;
}

zuv_status fail(Object* object, zuv_status status, const std::string& text) {
  object->fail_with(text);
  return status;
}
// The same for a fixed text; throws nothing (see keep_short_message).
zuv_status fail(Object* object, zuv_status status, const char* text) noexcept;

// Runs body, which returns a status; an exception becomes a status and the
// object's message.  Nothing leaves a C function by an exception.
template <typename Body>
zuv_status guarded(Object* object, Body&& body) {
  try {
    const zuv_status status = body();
    if (status == ZUV_OK || status == ZUV_END) object->succeed();
    return status;
  } catch (const ClientError& error) {
    const zuv_status status = error.engine_status() != ST_OK
                                  ? status_of_engine(error.engine_status())
                              : error.kind() == zuvclient::ErrorKind::kBadData ||
                                      error.kind() == zuvclient::ErrorKind::kBadRequest
                                  ? ZUV_INVALID
                                  : ZUV_FAILED;
    return fail(object, status, error.what());
  } catch (const zuvclient::Refusal& refusal) {
    return fail(object, refusal.status() == "MEMBER_EXISTS" ? ZUV_EXISTS : ZUV_INVALID,
                refusal.what());
  } catch (const std::bad_alloc&) {
    return fail(object, ZUV_NO_MEMORY, "out of memory");
  } catch (const std::exception& error) {
    return fail(object, ZUV_FAILED, error.what());
  } catch (...) {
    return fail(object, ZUV_FAILED, "an unknown failure");
  }
}

// The same for calls that reach the engine: body(EngineAccess&), under the
// engine's lock.
template <typename Body>
zuv_status locked(Object* object, Body&& body) {
  try {
    EngineAccess access{EngineAccess::Shares{}};
    return guarded(object, [&] { return body(access); });
  } catch (const std::system_error&) {
    return fail(object, ZUV_FAILED, "cannot take the engine lock");
  }
}

// The same for a library's calls: body(EngineSession&) with the library
// assigned.
template <typename Body>
zuv_status on_library(LibraryObject* library, Body&& body) {
  return locked(library,
                [&](EngineAccess& access) { return body(access.library(library->directory)); });
}

// A failing engine status of a data-set call as a status and a sentence.
zuv_status engine_failure(DataSetObject* dataset, StatusCode status, const std::string& doing) {
  return fail(
      dataset, status_of_engine(status),
      dataset->engine->failure_sentence(status, doing + " of data set " + dataset->member.name));
}

template <typename T>
T* find(const void* handle, HandleKind kind) {
  return static_cast<T*>(handle_find(reinterpret_cast<uintptr_t>(handle), kind));
}

template <typename T>
bool publish(T* object, HandleKind kind) {
  object->handle = handle_add(kind, object);
  return object->handle != 0;
}

// Why the last zuv_open of this thread failed: it has no handle to ask.
thread_local std::string t_open_failure;

// The message of a failure that left no memory for its own words: kept in
// the room that the message has already (never too little for these short
// texts), so that this throws nothing.
void keep_short_message(std::string* message, const char* text) noexcept {
  const size_t length = strlen(text);
  if (length <= message->capacity()) {
    message->assign(text, length);
  } else {
    message->clear();
  }
}

zuv_status fail(Object* object, zuv_status status, const char* text) noexcept {
  try {
    object->fail_with(text);
  } catch (...) {
    keep_short_message(&object->message, "out of memory");
  }
  return status;
}

// The boundary of the C functions of zuv.h (those that set and get numbers,
// which allocate nothing, have it in their refusals): what body answers, or, should
// an exception get past its own handling (no memory even for the message
// of a failure), ZUV_NO_MEMORY or ZUV_FAILED with a short message on the
// handle's object (for zuv_open, the thread's open failure).
template <typename Body>
zuv_status c_function(const void* handle, Body&& body) noexcept {
  zuv_status status = ZUV_FAILED;
  const char* text = "unknown failure";
  try {
    return body();
  } catch (const std::bad_alloc&) {
    status = ZUV_NO_MEMORY;
    text = "out of memory";
  } catch (...) {
  }
  if (handle == nullptr) {
    keep_short_message(&t_open_failure, text);
  } else if (Object* object = find<Object>(handle, HandleKind::kNone)) {
    keep_short_message(&object->message, text);
  }
  return status;
}

// ---- names and columns ----------------------------------------------------

// The member for a C name, or a message why there is none.
bool member_of(const char* name, MemberRef* member, std::string* problem) {
  if (name == nullptr) {
    *problem = "no member name (NULL)";
    return false;
  }
  const std::string text(name);
  const std::string why = zuvclient::name_problem(text);
  if (!why.empty()) {
    *problem = "'" + text + "' is not a member name: " + why;
    return false;
  }
  *member = {zuvclient::upper_case(text), zuvclient::kDataType};
  return true;
}

// Splits "BEST12.2" into name, width and decimals; false when it is no
// format name of that shape.
bool parse_format(const std::string& text, Variable* variable) {
  size_t at = 0;
  while (at < text.size() && (std::isalpha(static_cast<unsigned char>(text[at])) ||
                              text[at] == '_' || text[at] == '$')) {
    ++at;
  }
  if (at == 0 || at > zuvclient::kMaxNameLength) return false;
  variable->format_name = zuvclient::upper_case(text.substr(0, at));
  int width = 0;
  int decimals = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    width = width * 10 + (text[at] - '0');
    if (width > 32767) return false;
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
      decimals = decimals * 10 + (text[at] - '0');
      if (decimals > 32767) return false;
    }
  }
  variable->format_width = width;
  variable->format_decimals = decimals;
  return at == text.size();
}

// The variables for the columns, or a sentence that says which column is
// wrong and why.
bool variables_of(const zuv_column* columns, int count, std::vector<Variable>* variables,
                  std::string* problem) {
  if (count < 1 || static_cast<size_t>(count) > zuvclient::kMaxVariables) {
    *problem = "a data set has 1 to " + std::to_string(zuvclient::kMaxVariables) +
               " columns, not " + std::to_string(count);
    return false;
  }
  std::set<std::string> names;
  std::vector<zuvclient::PlannedColumn> planned;
  for (int i = 0; i < count; ++i) {
    const zuv_column& column = columns[i];
    const std::string where = "column " + std::to_string(i);
    Variable variable;
    if (column.name == nullptr) {
      *problem = where + " has no name (NULL)";
      return false;
    }
    variable.name = column.name;
    const std::string why = zuvclient::name_problem(variable.name);
    if (!why.empty()) {
      *problem = where + ": '" + variable.name + "' is not a column name: " + why;
      return false;
    }
    if (!names.insert(zuvclient::upper_case(variable.name)).second) {
      *problem = where + ": the name " + variable.name + " is taken by an earlier column";
      return false;
    }
    variable.type = column.type;
    variable.length = column.length;
    if (column.type == ZUV_NUMERIC && column.length == 0) variable.length = 8;
    const bool numeric_ok = column.type == ZUV_NUMERIC &&
                            variable.length >= zuvclient::kMinNumericLength &&
                            variable.length <= zuvclient::kMaxNumericLength;
    const bool text_ok = column.type == ZUV_TEXT && column.length >= 1 &&
                         column.length <= zuvclient::kMaxRecordLength - zuvclient::kPrefixLength;
    if (!numeric_ok && !text_ok) {
      *problem = where + " (" + variable.name + "): " +
                 (column.type == ZUV_NUMERIC ? "a numeric column is 3 to 8 bytes long"
                  : column.type == ZUV_TEXT  ? "a text column is 1 to 32763 bytes long"
                                             : "the type is ZUV_NUMERIC or ZUV_TEXT");
      return false;
    }
    if (column.label != nullptr) {
      variable.label = column.label;
      if (variable.label.size() > zuvclient::kMaxLabelLength) {
        *problem = where + " (" + variable.name + "): a label holds at most 40 bytes";
        return false;
      }
    }
    if (column.format != nullptr && column.format[0] != '\0' &&
        !parse_format(column.format, &variable)) {
      *problem = where + " (" + variable.name + "): '" + column.format +
                 "' is not a format (a name and a width, such as BEST12 or F8.2)";
      return false;
    }
    planned.push_back({variable.name, static_cast<size_t>(variable.length),
                       variable.type == zuvclient::kTypeCharacter});
    variables->push_back(std::move(variable));
  }
  if (zuvclient::planned_record_length(planned) >
      static_cast<size_t>(zuvclient::kMaxRecordLength)) {
    *problem = zuvclient::too_wide_message(planned, "");
    return false;
  }
  return true;
}

// The row with every value missing (numbers) or blank (texts).
std::vector<uint8_t> empty_row(const std::vector<Variable>& variables, int32_t record_length) {
  std::vector<uint8_t> row(static_cast<size_t>(record_length), 0);
  for (const Variable& variable : variables) {
    uint8_t* value = row.data() + variable.position;
    if (variable.type == zuvclient::kTypeNumeric && zuvclient::is_decodable(variable)) {
      zuvclient::encode_numeric(zuvclient::missing_number(), value, variable.length);
    } else {
      memset(value, ' ', static_cast<size_t>(variable.length));
    }
  }
  return row;
}

// ---- data sets ------------------------------------------------------------

void end_dataset(DataSetObject* dataset) {
  handle_remove(dataset->handle);
  if (dataset->session != nullptr) dataset->session->datasets.erase(dataset);
  delete dataset;
}

// A data set just opened becomes a handle of its library's session.
zuv_status hand_out(LibraryObject* library, std::unique_ptr<DataSetObject> dataset,
                    zuv_dataset** out) {
  // Into the session's set first: the insertion may throw, the handle is published last.
  library->session->datasets.insert(dataset.get());
  if (!publish(dataset.get(), HandleKind::kDataSet)) {
    library->session->datasets.erase(dataset.get());
    return fail(library, ZUV_NO_MEMORY, "too many open handles");
  }
  dataset->session = library->session;
  *out = reinterpret_cast<zuv_dataset*>(dataset->handle);
  dataset.release();
  return ZUV_OK;
}

zuv_status open_existing(zuv_library* handle, const char* name, DataSetObject::Mode mode,
                         zuv_dataset** out) {
  if (out != nullptr) *out = nullptr;
  auto* library = find<LibraryObject>(handle, HandleKind::kLibrary);
  if (library == nullptr) return ZUV_MISUSE;
  if (out == nullptr) return fail(library, ZUV_MISUSE, "no place for the data set (NULL)");
  MemberRef member;
  std::string problem;
  if (!member_of(name, &member, &problem)) return fail(library, ZUV_INVALID, problem);
  return on_library(library, [&](EngineSession& engine) {
    auto dataset = std::make_unique<DataSetObject>();
    dataset->mode = mode;
    dataset->engine = &engine;
    dataset->member = member;
    dataset->reader = std::make_unique<DataSetReader>(
        engine, member, mode == DataSetObject::Mode::kUpdate ? OPEN_UPDATE : OPEN_INPUT);
    const char* doing = mode == DataSetObject::Mode::kUpdate ? "update" : "read";
    if (!engine.member_exists(member)) {
      return fail(library, ZUV_NOT_FOUND,
                  "there is no data set " + member.name + " in " + library->directory);
    }
    const StatusCode status = dataset->reader->open();
    if (status != ST_OK) {
      const std::string sentence =
          engine.failure_sentence(status, std::string(doing) + " data set " + member.name);
      dataset->reader.reset();
      return fail(library, status_of_engine(status), sentence);
    }
    dataset->variables = dataset->reader->variables();
    dataset->prepare_columns();
    return hand_out(library, std::move(dataset), out);
  });
}

DataSetObject* dataset_of(zuv_dataset* handle) {
  return find<DataSetObject>(handle, HandleKind::kDataSet);
}

// The column of a data set, or null with the message set.
const Variable* column_of(DataSetObject* dataset, int column) {
  if (column < 0 || static_cast<size_t>(column) >= dataset->variables.size()) {
    fail(dataset, ZUV_NOT_FOUND,
         "no column " + std::to_string(column) + " (the data set has " +
             std::to_string(dataset->variables.size()) + ", from 0)");
    return nullptr;
  }
  return &dataset->variables[static_cast<size_t>(column)];
}

// The row the setters change: the writer's, or an updater's current one.
uint8_t* settable_row(DataSetObject* dataset) {
  if (dataset->mode == DataSetObject::Mode::kRead) {
    fail(dataset, ZUV_MISUSE, "the data set is open for reading: no value can be set");
    return nullptr;
  }
  return dataset->row();
}

// What a call does with numbers: sets them in the row being built or the
// current row, gets them from the current row, or reads rows for them.
enum class Use { kSet, kGet, kReadRows };

// Why a number cannot be used so in the column, as a status and a message;
// ZUV_OK when it can.
zuv_status number_problem(DataSetObject* dataset, int column, Use use) {
  const Variable* variable = column_of(dataset, column);
  if (variable == nullptr) return ZUV_NOT_FOUND;
  if (use == Use::kSet && settable_row(dataset) == nullptr) return ZUV_MISUSE;
  if (use == Use::kGet && (!dataset->reader || !dataset->has_row)) {
    return fail(dataset, ZUV_MISUSE, "no current row: read one first");
  }
  if (use == Use::kReadRows && !dataset->reader) {
    return fail(dataset, ZUV_MISUSE, "a data set being written is not read");
  }
  if (!dataset->slot(column)->numeric) {
    return fail(dataset, ZUV_INVALID, "column " + variable->name + " is not numeric");
  }
  return ZUV_OK;
}

// The same for a number that was refused; off the path of the calls that
// succeed, and their C boundary: those calls allocate nothing else, so that
// they need no try block of their own (it would cost them their tail call).
[[gnu::noinline]] zuv_status refuse_number(DataSetObject* dataset, int column, Use use,
                                           bool no_place = false) {
  return c_function(reinterpret_cast<const void*>(dataset->handle), [&] {
    if (no_place) return fail(dataset, ZUV_MISUSE, "no place for the value (NULL)");
    return number_problem(dataset, column, use);
  });
}

// The same for a run of count numbers from column first.
[[gnu::noinline]] zuv_status refuse_numbers(DataSetObject* dataset, int first, int count, Use use,
                                            bool no_values) {
  return c_function(reinterpret_cast<const void*>(dataset->handle), [&] {
    if (count < 1) return fail(dataset, ZUV_INVALID, "no columns: count " + std::to_string(count));
    if (no_values) return fail(dataset, ZUV_MISUSE, "no values (NULL)");
    // The first column to blame ends the run: a column past the last does.
    zuv_status status = ZUV_OK;
    for (int i = 0; i < count && status == ZUV_OK; ++i) {
      status = number_problem(dataset, first + i, use);
    }
    return status;
  });
}

// The data set of a handle and the slot of column first, when the count
// columns from it are numbers that can be used so now, with a place for
// their values; else slot is null and refused says why.
struct RunOfNumbers {
  DataSetObject* dataset = nullptr;
  const DataSetObject::Slot* slot = nullptr;
  zuv_status refused = ZUV_MISUSE;
};

RunOfNumbers run_of_numbers(zuv_dataset* handle, int first, int count, const void* values,
                            Use use) {
  RunOfNumbers run;
  run.dataset = dataset_of(handle);
  DataSetObject* dataset = run.dataset;
  if (dataset == nullptr) return run;
  const DataSetObject::Slot* slot = dataset->slot(first);
  const bool ready = use == Use::kSet   ? dataset->mode != DataSetObject::Mode::kRead
                     : use == Use::kGet ? dataset->has_row
                                        : dataset->reader != nullptr;
  if (slot != nullptr && count >= 1 && count <= slot->numbers && values != nullptr && ready) {
    run.slot = slot;
  } else {
    run.refused = refuse_numbers(dataset, first, count, use, values == nullptr);
  }
  return run;
}

// The bytes of count numbers of 8 bytes, stored back to back, in copies of
// fixed sizes that the compiler makes moves: a call of memcpy for a row's
// few numbers costs a 32-bit build more than the copy itself.
[[gnu::always_inline]] inline void copy_doubles(void* to, const void* from, int count) {
  auto* dest = static_cast<uint8_t*>(to);
  const auto* src = static_cast<const uint8_t*>(from);
  for (; count >= 8; count -= 8, dest += 64, src += 64) memcpy(dest, src, 64);
  for (; count > 0; --count, dest += 8, src += 8) memcpy(dest, src, 8);
}

// The values of a run of numeric columns into a row, and out of one: a run
// stored as doubles is one copy, inline; other lengths go through the codec
// out of line.
[[gnu::noinline]] void encode_numbers(const DataSetObject::Slot* slot, int count,
                                      const double* values, uint8_t* row) {
  for (int i = 0; i < count; ++i)
    zuvclient::encode_numeric(values[i], row + slot[i].position, slot[i].length);
}

[[gnu::noinline]] void decode_numbers(const DataSetObject::Slot* slot, int count,
                                      const uint8_t* row, double* values) {
  for (int i = 0; i < count; ++i)
    values[i] = zuvclient::decode_numeric(row + slot[i].position, slot[i].length);
}

[[gnu::always_inline]] inline void put_numbers(const DataSetObject::Slot* slot, int count,
                                               const double* values, uint8_t* row) {
  if (count <= slot->doubles) {
    copy_doubles(row + slot->position, values, count);
  } else {
    encode_numbers(slot, count, values, row);
  }
}

[[gnu::always_inline]] inline void get_numbers(const DataSetObject::Slot* slot, int count,
                                               const uint8_t* row, double* values) {
  if (count <= slot->doubles) {
    copy_doubles(values, row + slot->position, count);
  } else {
    decode_numbers(slot, count, row, values);
  }
}

// What a block read did: the status and *what of the read that ended it (ST_OK
// and kLive when it read all it was asked), and the rows it read.
struct RowsRead {
  StatusCode status = ST_OK;
  int64_t rows = 0;
  DataSetReader::Next what = DataSetReader::Next::kLive;
};

// The 32-bit build's baseline has no SSE2, so that its copies move 4 bytes at
// a time: a row of eight numbers takes sixteen loads and sixteen stores, the
// most of what a block of rows adds to the engine's own calls.  On a
// processor with SSE2 (all but the oldest) a block's loop runs in a copy
// compiled for it.  The loop must be inline down to its copies (every lambda
// and function of it always_inline), or they stay 4-byte moves.
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE2__)
#define ZUV_BLOCK_LOOPS_FOR_SSE2 1
template <typename Loop>
[[gnu::target("sse2")]] auto run_compiled_for_sse2(const Loop& loop) {
  return loop();
}
#endif

template <typename Loop>
auto run_block_loop(const Loop& loop) {
#ifdef ZUV_BLOCK_LOOPS_FOR_SSE2
  static const bool has_sse2 = __builtin_cpu_supports("sse2");
  if (has_sse2) return run_compiled_for_sse2(loop);
#endif
  return loop();
}

// Reads up to `rows` live rows on, the numbers of columns slot ... slot +
// count - 1 of each into values, row after row.
[[gnu::always_inline]] inline RowsRead read_rows_into(DataSetReader& reader,
                                                      const DataSetObject::Slot* slot, int count,
                                                      double* values, int64_t rows) {
  RowsRead done;
  done.status = reader.read_next_run(
      rows, &done.rows, &done.what, [&](const uint8_t* row) __attribute__((always_inline)) {
        get_numbers(slot, count, row, values);
        values += count;
      });
  return done;
}

zuv_status after_read(DataSetObject* dataset, StatusCode status, const std::string& doing) {
  dataset->has_row = false;
  if (status == ST_OK) {
    dataset->has_row = true;
    return ZUV_OK;
  }
  if (same_status(status, ST_OBS_DELETED)) {
    dataset->has_row = true;
    return fail(dataset, ZUV_DELETED, doing + ": the row is deleted");
  }
  if (same_status(status, ST_EOF)) return ZUV_END;
  if (same_status(status, ST_BAD_OBS_NUMBER)) {
    return fail(dataset, ZUV_INVALID, doing + ": no such row");
  }
  return engine_failure(dataset, status, doing);
}

// Appends the row being built, or an updater's current row.
// REQUIRES: the engine lock; a writer or an updater.
// Inline: a block of rows makes this call once a row.
[[gnu::always_inline]] inline zuv_status append_row(DataSetObject* dataset) {
  if (dataset->writer) {
    dataset->writer->append();
    return ZUV_OK;
  }
  const StatusCode status = dataset->reader->append();
  if (status != ST_OK) return engine_failure(dataset, status, "append a row");
  dataset->has_row = true;
  return ZUV_OK;
}

// Appends `rows` rows, the numbers of columns slot ... slot + count - 1 of
// each from values, row after row; the other columns as they are.
[[gnu::always_inline]] inline zuv_status append_rows_from(DataSetObject* dataset,
                                                          const DataSetObject::Slot* slot,
                                                          int count, const double* values,
                                                          int64_t rows) {
  uint8_t* const built = dataset->row();  // every append leaves it in place
  zuv_status status = ZUV_OK;
  for (int64_t row = 0; row < rows && status == ZUV_OK; ++row, values += count) {
    put_numbers(slot, count, values, built);
    status = append_row(dataset);
  }
  return status;
}

// Reads the next live row, which becomes current: ZUV_END after the last.
// REQUIRES: the engine lock; a reader or an updater.
zuv_status next_row(DataSetObject* dataset) {
  DataSetReader::Next what;
  const StatusCode status = dataset->reader->read_next(false, &what);
  if (status != ST_OK) {
    dataset->has_row = false;
    return engine_failure(dataset, status, "read the next row");
  }
  dataset->has_row = what == DataSetReader::Next::kLive;
  return dataset->has_row ? ZUV_OK : ZUV_END;
}

// Ends the data set's handle whatever the close answered; a failure's
// message goes to the session, since the handle is gone.
zuv_status finish_dataset(DataSetObject* dataset, bool commit) {
  SessionObject* session = dataset->session;
  return locked(session, [&](EngineAccess&) {
    const zuv_status status = guarded(dataset, [&] {
      if (dataset->writer) {
        if (commit) {
          dataset->writer->commit();
        } else {
          dataset->writer.reset();  // abandons: an earlier version stays
        }
        return ZUV_OK;
      }
      const StatusCode closed = dataset->reader->close();
      return closed == ST_OK ? ZUV_OK : engine_failure(dataset, closed, "close");
    });
    if (status != ZUV_OK) session->message = dataset->message;
    end_dataset(dataset);
    return status;
  });
}

const char* kNoHandle = "not an open zuv handle";

// A rewrite or a deletion of the current row of a data set open for update.
template <typename Change>
zuv_status change_current_row(zuv_dataset* handle, Change change, const char* what) {
  DataSetObject* dataset = dataset_of(handle);
  if (dataset == nullptr) return ZUV_MISUSE;
  if (dataset->mode != DataSetObject::Mode::kUpdate || !dataset->has_row) {
    return fail(dataset, ZUV_MISUSE, "no current row of a data set open for update");
  }
  return locked(dataset, [&](EngineAccess&) {
    const StatusCode status = change(*dataset->reader);
    return status == ST_OK ? ZUV_OK : engine_failure(dataset, status, what);
  });
}

}  // namespace

// ---- the C functions ------------------------------------------------------

extern "C" {

const char* zuv_libversion(void) {
  return ZUV_VERSION;
}
int zuv_libversion_number(void) {
  return ZUV_VERSION_NUMBER;
}

const char* zuv_errmsg(const void* handle) {
  if (handle == nullptr) return t_open_failure.c_str();
  auto* object = find<Object>(handle, HandleKind::kNone);
  return object == nullptr ? kNoHandle : object->message.c_str();
}

const char* zuv_status_name(zuv_status status) {
  static const char* const kNames[] = {
      "ZUV_OK",     "ZUV_END",    "ZUV_MISUSE",  "ZUV_NOT_FOUND", "ZUV_INVALID", "ZUV_DELETED",
      "ZUV_EXISTS", "ZUV_IN_USE", "ZUV_DAMAGED", "ZUV_NO_MEMORY", "ZUV_FAILED",  "ZUV_CLOSED_OPEN"};
  if (status < 0 || status >= static_cast<int>(sizeof kNames / sizeof kNames[0])) {
    return "an unknown zuv status";
  }
  return kNames[status];
}

zuv_status zuv_open(const char* engine_path, zuv_session** out) {
  return c_function(nullptr, [&]() -> zuv_status {
    if (out == nullptr) return ZUV_MISUSE;
    *out = nullptr;
    std::unique_ptr<SessionObject> owned(new (std::nothrow) SessionObject());
    SessionObject* const session = owned.get();
    if (session == nullptr) {
      keep_short_message(&t_open_failure, "out of memory");
      return ZUV_NO_MEMORY;
    }
    const zuv_status status = locked(session, [&](EngineAccess& access) {
      if (!access.add_share(engine_path != nullptr ? engine_path : "")) {
        return fail(session, ZUV_MISUSE,
                    "this process runs the engine " + access.session().engine_path() +
                        "; every session of a process runs the same engine library");
      }
      if (!publish(session, HandleKind::kSession)) {
        access.drop_share();
        return fail(session, ZUV_NO_MEMORY, "too many open handles");
      }
      return ZUV_OK;
    });
    if (status != ZUV_OK) {
      t_open_failure = std::move(session->message);
      return status;
    }
    *out = reinterpret_cast<zuv_session*>(owned.release()->handle);
    return ZUV_OK;
  });
}

zuv_status zuv_close(zuv_session* handle) {
  return c_function(handle, [&]() -> zuv_status {
    auto* session = find<SessionObject>(handle, HandleKind::kSession);
    if (session == nullptr) return ZUV_MISUSE;
    bool left_open = false;
    const zuv_status status = locked(session, [&](EngineAccess& access) {
      // Writers abandon their new member and readers and updaters close, as
      // their destructors do; then the libraries go.
      left_open = !session->datasets.empty();
      while (!session->datasets.empty()) {
        DataSetObject* dataset = *session->datasets.begin();
        dataset->session = nullptr;
        session->datasets.erase(session->datasets.begin());
        handle_remove(dataset->handle);
        delete dataset;
      }
      for (LibraryObject* library : session->libraries) {
        handle_remove(library->handle);
        delete library;
      }
      session->libraries.clear();
      access.drop_share();
      return ZUV_OK;
    });
    handle_remove(session->handle);
    delete session;
    if (status != ZUV_OK) return status;
    return left_open ? ZUV_CLOSED_OPEN : ZUV_OK;
  });
}

zuv_status zuv_library_open(zuv_session* handle, const char* directory, int create,
                            zuv_library** out) {
  return c_function(handle, [&]() -> zuv_status {
    if (out != nullptr) *out = nullptr;
    auto* session = find<SessionObject>(handle, HandleKind::kSession);
    if (session == nullptr) return ZUV_MISUSE;
    if (out == nullptr || directory == nullptr) {
      return fail(session, ZUV_MISUSE, "no directory or no place for the library (NULL)");
    }
    return locked(session, [&](EngineAccess& access) {
      auto library = std::make_unique<LibraryObject>();
      library->directory = directory;
      // A directory that is not there: ST_LIBRARY_DIR_ABSENT, ZUV_NOT_FOUND.
      if (create != 0) {
        access.session().create_library(library->directory);
      } else {
        access.library(library->directory);
      }
      session->libraries.insert(library.get());  // may throw: published last
      if (!publish(library.get(), HandleKind::kLibrary)) {
        session->libraries.erase(library.get());
        return fail(session, ZUV_NO_MEMORY, "too many open handles");
      }
      library->session = session;
      *out = reinterpret_cast<zuv_library*>(library->handle);
      library.release();
      return ZUV_OK;
    });
  });
}

zuv_status zuv_library_close(zuv_library* handle) {
  return c_function(handle, [&]() -> zuv_status {
    auto* library = find<LibraryObject>(handle, HandleKind::kLibrary);
    if (library == nullptr) return ZUV_MISUSE;
    SessionObject* session = library->session;
    return locked(session, [&](EngineAccess&) {
      handle_remove(library->handle);
      session->libraries.erase(library);
      delete library;
      return ZUV_OK;
    });
  });
}

zuv_status zuv_list(zuv_library* handle, int* count) {
  return c_function(handle, [&]() -> zuv_status {
    auto* library = find<LibraryObject>(handle, HandleKind::kLibrary);
    if (library == nullptr) return ZUV_MISUSE;
    if (count == nullptr) return fail(library, ZUV_MISUSE, "no place for the count (NULL)");
    return on_library(library, [&](EngineSession& engine) {
      std::vector<std::string> names;
      for (const MemberRef& member : engine.list_members()) {
        if (member.type == zuvclient::kDataType) names.push_back(member.name);
      }
      library->names = std::move(names);
      *count = static_cast<int>(library->names.size());
      return ZUV_OK;
    });
  });
}

zuv_status zuv_list_name(zuv_library* handle, int index, const char** name) {
  return c_function(handle, [&]() -> zuv_status {
    auto* library = find<LibraryObject>(handle, HandleKind::kLibrary);
    if (library == nullptr) return ZUV_MISUSE;
    if (name == nullptr) return fail(library, ZUV_MISUSE, "no place for the name (NULL)");
    if (index < 0 || static_cast<size_t>(index) >= library->names.size()) {
      *name = nullptr;
      return fail(library, ZUV_NOT_FOUND,
                  "no member " + std::to_string(index) + " in the last list (of " +
                      std::to_string(library->names.size()) + ")");
    }
    *name = library->names[static_cast<size_t>(index)].c_str();
    return ZUV_OK;
  });
}

zuv_status zuv_exists(zuv_library* handle, const char* name, int* exists) {
  return c_function(handle, [&]() -> zuv_status {
    auto* library = find<LibraryObject>(handle, HandleKind::kLibrary);
    if (library == nullptr) return ZUV_MISUSE;
    if (exists == nullptr) return fail(library, ZUV_MISUSE, "no place for the answer (NULL)");
    MemberRef member;
    std::string problem;
    if (!member_of(name, &member, &problem)) return fail(library, ZUV_INVALID, problem);
    return on_library(library, [&](EngineSession& engine) {
      *exists = engine.member_exists(member) ? 1 : 0;
      return ZUV_OK;
    });
  });
}

zuv_status zuv_remove(zuv_library* handle, const char* name) {
  return c_function(handle, [&]() -> zuv_status {
    auto* library = find<LibraryObject>(handle, HandleKind::kLibrary);
    if (library == nullptr) return ZUV_MISUSE;
    MemberRef member;
    std::string problem;
    if (!member_of(name, &member, &problem)) return fail(library, ZUV_INVALID, problem);
    return on_library(library, [&](EngineSession& engine) {
      zuvclient::remove_data_set(engine, member);
      return ZUV_OK;
    });
  });
}

zuv_status zuv_rename(zuv_library* handle, const char* from, const char* to) {
  return c_function(handle, [&]() -> zuv_status {
    auto* library = find<LibraryObject>(handle, HandleKind::kLibrary);
    if (library == nullptr) return ZUV_MISUSE;
    MemberRef old_member;
    MemberRef new_member;
    std::string problem;
    if (!member_of(from, &old_member, &problem) || !member_of(to, &new_member, &problem)) {
      return fail(library, ZUV_INVALID, problem);
    }
    return on_library(library, [&](EngineSession& engine) {
      zuvclient::rename_data_set(engine, old_member, new_member);
      return ZUV_OK;
    });
  });
}

zuv_status zuv_create(zuv_library* handle, const char* name, const char* label,
                      const zuv_column* columns, int count, zuv_dataset** out) {
  return c_function(handle, [&]() -> zuv_status {
    if (out != nullptr) *out = nullptr;
    auto* library = find<LibraryObject>(handle, HandleKind::kLibrary);
    if (library == nullptr) return ZUV_MISUSE;
    if (out == nullptr || columns == nullptr) {
      return fail(library, ZUV_MISUSE, "no columns or no place for the data set (NULL)");
    }
    MemberRef member;
    std::string problem;
    if (!member_of(name, &member, &problem)) return fail(library, ZUV_INVALID, problem);
    const std::string label_text = label != nullptr ? label : "";
    if (label_text.size() > zuvclient::kMaxLabelLength) {
      return fail(library, ZUV_INVALID, "a data set's label holds at most 40 bytes");
    }
    std::unique_ptr<DataSetObject> dataset;
    const zuv_status planned = guarded(library, [&] {
      dataset = std::make_unique<DataSetObject>();
      return variables_of(columns, count, &dataset->variables, &problem)
                 ? ZUV_OK
                 : fail(library, ZUV_INVALID, problem);
    });
    if (planned != ZUV_OK) return planned;
    return on_library(library, [&](EngineSession& engine) {
      // Refused while another handle has the member open, a new one of that
      // name being written included: one of the two commits would be lost,
      // and a reader would go on reading (on Windows, keep) the old version.
      zuvclient::require_not_in_use(engine, member);
      dataset->mode = DataSetObject::Mode::kWrite;
      dataset->engine = &engine;
      dataset->member = member;
      dataset->writer =
          std::make_unique<DataSetWriter>(engine, member, label_text, &dataset->variables);
      dataset->empty_row = empty_row(dataset->variables, dataset->writer->record_length());
      dataset->empty_new_row();
      dataset->prepare_columns();
      return hand_out(library, std::move(dataset), out);
    });
  });
}

zuv_status zuv_read(zuv_library* library, const char* name, zuv_dataset** out) {
  return c_function(library, [&]() -> zuv_status {
    return open_existing(library, name, DataSetObject::Mode::kRead, out);
  });
}

zuv_status zuv_update(zuv_library* library, const char* name, zuv_dataset** out) {
  return c_function(library, [&]() -> zuv_status {
    return open_existing(library, name, DataSetObject::Mode::kUpdate, out);
  });
}

zuv_status zuv_info_of(zuv_dataset* handle, zuv_info* info) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (info == nullptr) return fail(dataset, ZUV_MISUSE, "no place for the information (NULL)");
    if (dataset->mode == DataSetObject::Mode::kWrite) {
      return fail(dataset, ZUV_MISUSE, "a data set being written has no information yet");
    }
    return locked(dataset, [&](EngineAccess&) {
      const StatusCode status = dataset->reader->read_information();
      if (status != ST_OK) return engine_failure(dataset, status, "read the information");
      const zuvclient::DataSetInfo& from = dataset->reader->info();
      *info = zuv_info{};
      info->rows = from.observations;
      info->deleted = from.deleted;
      info->columns = from.variables;
      info->row_length = from.record_length;
      info->created = from.created;
      info->modified = from.modified;
      snprintf(info->label, sizeof info->label, "%s", from.label.c_str());
      return ZUV_OK;
    });
  });
}

zuv_status zuv_describe(zuv_library* library, const char* name, zuv_info* info) {
  return c_function(library, [&]() -> zuv_status {
    if (find<LibraryObject>(library, HandleKind::kLibrary) == nullptr) return ZUV_MISUSE;
    zuv_dataset* dataset = nullptr;
    const zuv_status opened = zuv_read(library, name, &dataset);
    if (opened != ZUV_OK) return opened;
    zuv_status status = zuv_info_of(dataset, info);
    if (status != ZUV_OK) {  // the data set's message becomes the library's
      find<LibraryObject>(library, HandleKind::kLibrary)
          ->message.swap(dataset_of(dataset)->message);
    }
    const zuv_status closed = zuv_close_dataset(dataset);
    return status != ZUV_OK ? status : closed;
  });
}

zuv_status zuv_column_at(zuv_dataset* handle, int index, zuv_column* column) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (column == nullptr) return fail(dataset, ZUV_MISUSE, "no place for the column (NULL)");
    const Variable* variable = column_of(dataset, index);
    if (variable == nullptr) return ZUV_NOT_FOUND;
    column->name = variable->name.c_str();
    column->type = variable->type;
    column->length = variable->length;
    column->label = variable->label.c_str();
    column->format = variable->format_name.c_str();
    dataset->succeed();
    return ZUV_OK;
  });
}

zuv_status zuv_column_index(zuv_dataset* handle, const char* name, int* index) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (name == nullptr || index == nullptr) {
      return fail(dataset, ZUV_MISUSE, "no name or no place for the index (NULL)");
    }
    return guarded(dataset, [&] {
      const std::string wanted = zuvclient::upper_case(name);
      for (size_t i = 0; i < dataset->variables.size(); ++i) {
        if (zuvclient::upper_case(dataset->variables[i].name) == wanted) {
          *index = static_cast<int>(i);
          return ZUV_OK;
        }
      }
      return fail(dataset, ZUV_NOT_FOUND, std::string("no column ") + name);
    });
  });
}

// Allocates nothing: no try block but its refusal's (refuse_number).
zuv_status zuv_set_double(zuv_dataset* handle, int column, double value) {
  DataSetObject* dataset = dataset_of(handle);
  if (dataset == nullptr) return ZUV_MISUSE;
  const DataSetObject::Slot* slot = dataset->slot(column);
  if (slot == nullptr || !slot->numeric || dataset->mode == DataSetObject::Mode::kRead) {
    return refuse_number(dataset, column, Use::kSet);
  }
  zuvclient::encode_numeric(value, dataset->row() + slot->position, slot->length);
  dataset->succeed();
  return ZUV_OK;
}

// Allocates nothing: no try block but its refusal's (refuse_numbers).
zuv_status zuv_set_doubles(zuv_dataset* handle, int first, int count, const double* values) {
  const RunOfNumbers run = run_of_numbers(handle, first, count, values, Use::kSet);
  if (run.slot == nullptr) return run.refused;
  DataSetObject* dataset = run.dataset;
  const DataSetObject::Slot* slot = run.slot;
  put_numbers(slot, count, values, dataset->row());
  dataset->succeed();
  return ZUV_OK;
}

zuv_status zuv_set_missing(zuv_dataset* handle, int column) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    const Variable* variable = column_of(dataset, column);
    if (variable == nullptr) return ZUV_NOT_FOUND;
    uint8_t* row = settable_row(dataset);
    if (row == nullptr) return ZUV_MISUSE;
    if (variable->type == zuvclient::kTypeNumeric) return zuv_set_double(handle, column, NAN);
    memset(row + variable->position, ' ', static_cast<size_t>(variable->length));
    dataset->succeed();
    return ZUV_OK;
  });
}

zuv_status zuv_set_text(zuv_dataset* handle, int column, const char* text, ptrdiff_t length) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (text == nullptr) return fail(dataset, ZUV_MISUSE, "no text (NULL)");
    const Variable* variable = column_of(dataset, column);
    if (variable == nullptr) return ZUV_NOT_FOUND;
    uint8_t* row = settable_row(dataset);
    if (row == nullptr) return ZUV_MISUSE;
    if (variable->type != zuvclient::kTypeCharacter) {
      return fail(dataset, ZUV_INVALID, "column " + variable->name + " is not text");
    }
    const size_t size = length < 0 ? strlen(text) : static_cast<size_t>(length);
    if (size > static_cast<size_t>(variable->length)) {
      return fail(dataset, ZUV_INVALID,
                  "the text is " + std::to_string(size) + " bytes long; column " + variable->name +
                      " holds " + std::to_string(variable->length));
    }
    zuvclient::encode_text(std::string_view(text, size), row + variable->position,
                           variable->length);
    dataset->succeed();
    return ZUV_OK;
  });
}

// No try block of its own: its refusal and locked() answer every failure.
zuv_status zuv_append(zuv_dataset* handle) {
  DataSetObject* dataset = dataset_of(handle);
  if (dataset == nullptr) return ZUV_MISUSE;
  if (dataset->mode == DataSetObject::Mode::kRead) {
    return fail(dataset, ZUV_MISUSE, "the data set is open for reading: no row can be appended");
  }
  return locked(dataset, [&](EngineAccess&) {
    const zuv_status status = append_row(dataset);
    dataset->empty_new_row();
    return status;
  });
}

zuv_status zuv_append_doubles(zuv_dataset* handle, int first, int count, const double* values,
                              int64_t rows) {
  return c_function(handle, [&]() -> zuv_status {
    const RunOfNumbers run = run_of_numbers(handle, first, count, values, Use::kSet);
    if (run.slot == nullptr) return run.refused;
    DataSetObject* dataset = run.dataset;
    const DataSetObject::Slot* slot = run.slot;
    if (rows < 1) return fail(dataset, ZUV_INVALID, "no rows: " + std::to_string(rows));
    return locked(dataset, [&](EngineAccess&) {
      const zuv_status status = run_block_loop([&]() __attribute__((always_inline)) {
        return append_rows_from(dataset, slot, count, values, rows);
      });
      dataset->empty_new_row();
      return status;
    });
  });
}

// No try block of its own: its refusal and locked() answer every failure.
zuv_status zuv_next(zuv_dataset* handle) {
  DataSetObject* dataset = dataset_of(handle);
  if (dataset == nullptr) return ZUV_MISUSE;
  if (!dataset->reader) return fail(dataset, ZUV_MISUSE, "a data set being written is not read");
  return locked(dataset, [&](EngineAccess&) { return next_row(dataset); });
}

zuv_status zuv_next_doubles(zuv_dataset* handle, int first, int count, double* values, int64_t rows,
                            int64_t* read) {
  return c_function(handle, [&]() -> zuv_status {
    if (read != nullptr) *read = 0;
    const RunOfNumbers run = run_of_numbers(handle, first, count, values, Use::kReadRows);
    if (run.slot == nullptr) return run.refused;
    DataSetObject* dataset = run.dataset;
    const DataSetObject::Slot* slot = run.slot;
    if (read == nullptr) return fail(dataset, ZUV_MISUSE, "no place for the count of rows (NULL)");
    if (rows < 1) return fail(dataset, ZUV_INVALID, "no rows: " + std::to_string(rows));
    return locked(dataset, [&](EngineAccess&) {
      const RowsRead done = run_block_loop([&]() __attribute__((always_inline)) {
        return read_rows_into(*dataset->reader, slot, count, values, rows);
      });
      *read = done.rows;
      dataset->has_row =
          done.rows > 0 && done.status == ST_OK && done.what == DataSetReader::Next::kLive;
      if (done.status != ST_OK) return engine_failure(dataset, done.status, "read the next row");
      return done.rows > 0 ? ZUV_OK : ZUV_END;
    });
  });
}

zuv_status zuv_read_number(zuv_dataset* handle, int64_t number) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (!dataset->reader) return fail(dataset, ZUV_MISUSE, "a data set being written is not read");
    return locked(dataset, [&](EngineAccess&) {
      if (number < 1) return fail(dataset, ZUV_INVALID, "rows are numbered from 1");
      return after_read(dataset, dataset->reader->read_number(number),
                        "read row " + std::to_string(number));
    });
  });
}

zuv_status zuv_read_locator(zuv_dataset* handle, zuv_locator locator) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (!dataset->reader) return fail(dataset, ZUV_MISUSE, "a data set being written is not read");
    return locked(dataset, [&](EngineAccess&) {
      if (locator < 1 || locator > INT32_MAX) {
        return fail(dataset, ZUV_INVALID, "not a locator that zuv_locate gave");
      }
      return after_read(dataset, dataset->reader->read_locator(static_cast<int32_t>(locator)),
                        "read a row by its locator");
    });
  });
}

zuv_status zuv_locate(zuv_dataset* handle, zuv_locator* locator) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (locator == nullptr) return fail(dataset, ZUV_MISUSE, "no place for the locator (NULL)");
    if (!dataset->reader || !dataset->has_row) {
      return fail(dataset, ZUV_MISUSE, "no current row: read one first");
    }
    return locked(dataset, [&](EngineAccess&) {
      int32_t value = 0;
      const StatusCode status = dataset->reader->locate(&value);
      if (status != ST_OK) return engine_failure(dataset, status, "note the current row");
      *locator = value;
      return ZUV_OK;
    });
  });
}

zuv_status zuv_row_number(zuv_dataset* handle, int64_t* number) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (number == nullptr) return fail(dataset, ZUV_MISUSE, "no place for the number (NULL)");
    if (!dataset->reader || !dataset->has_row) {
      return fail(dataset, ZUV_MISUSE, "no current row: read one first");
    }
    *number = dataset->reader->observation_number();
    dataset->succeed();
    return ZUV_OK;
  });
}

// Allocates nothing: no try block but its refusal's (refuse_number).
zuv_status zuv_get_double(zuv_dataset* handle, int column, double* value) {
  DataSetObject* dataset = dataset_of(handle);
  if (dataset == nullptr) return ZUV_MISUSE;
  const DataSetObject::Slot* slot = dataset->slot(column);
  if (slot == nullptr || !slot->numeric || !dataset->has_row || value == nullptr) {
    return refuse_number(dataset, column, Use::kGet, value == nullptr);
  }
  *value = zuvclient::decode_numeric(dataset->current() + slot->position, slot->length);
  dataset->succeed();
  return ZUV_OK;
}

// Allocates nothing: no try block but its refusal's (refuse_numbers).
zuv_status zuv_get_doubles(zuv_dataset* handle, int first, int count, double* values) {
  const RunOfNumbers run = run_of_numbers(handle, first, count, values, Use::kGet);
  if (run.slot == nullptr) return run.refused;
  DataSetObject* dataset = run.dataset;
  const DataSetObject::Slot* slot = run.slot;
  get_numbers(slot, count, dataset->current(), values);
  dataset->succeed();
  return ZUV_OK;
}

zuv_status zuv_get_text(zuv_dataset* handle, int column, const char** text) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (text == nullptr) return fail(dataset, ZUV_MISUSE, "no place for the text (NULL)");
    const Variable* variable = column_of(dataset, column);
    if (variable == nullptr) return ZUV_NOT_FOUND;
    if (!dataset->reader || !dataset->has_row) {
      return fail(dataset, ZUV_MISUSE, "no current row: read one first");
    }
    if (variable->type != zuvclient::kTypeCharacter) {
      return fail(dataset, ZUV_INVALID, "column " + variable->name + " is not text");
    }
    return guarded(dataset, [&] {
      std::string& kept = dataset->texts[static_cast<size_t>(column)];
      kept.assign(
          zuvclient::trimmed_text(dataset->current() + variable->position, variable->length));
      *text = kept.c_str();
      return ZUV_OK;
    });
  });
}

zuv_status zuv_rewrite(zuv_dataset* handle) {
  return c_function(handle, [&]() -> zuv_status {
    return change_current_row(
        handle, [](auto& reader) { return reader.rewrite(); }, "rewrite the current row");
  });
}

zuv_status zuv_delete(zuv_dataset* handle) {
  return c_function(handle, [&]() -> zuv_status {
    return change_current_row(
        handle, [](auto& reader) { return reader.delete_current(); }, "delete the current row");
  });
}

zuv_status zuv_commit(zuv_dataset* handle) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    if (dataset->mode != DataSetObject::Mode::kWrite) {
      return fail(dataset, ZUV_MISUSE, "only a data set being written is committed");
    }
    return finish_dataset(dataset, true);
  });
}

zuv_status zuv_close_dataset(zuv_dataset* handle) {
  return c_function(handle, [&]() -> zuv_status {
    DataSetObject* dataset = dataset_of(handle);
    if (dataset == nullptr) return ZUV_MISUSE;
    return finish_dataset(dataset, false);
  });
}

}  // extern "C"
