// zuvio602._core: the Python side of the engine session.  Every call that
// reaches the engine releases the GIL first and holds the engine for its
// duration; columns cross into Python as numpy arrays that own the buffers
// the read loop filled, so no value is copied on the way.  Failures become
// the package's exceptions (zuvio602.errors) with the status name.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "client/columns.h"
#include "client/dataset.h"
#include "client/encoding.h"
#include "client/errors.h"
#include "client/formats.h"
#include "client/leftovers.h"
#include "client/library_check.h"
#include "client/naming.h"
#include "client/quoting.h"
#include "client/shared_session.h"
#include "client/status_text.h"
#include "client/values.h"

namespace py = pybind11;

namespace zuvpy {

namespace {

using zuvclient::Chunk;
using zuvclient::ChunkReader;
using zuvclient::ColumnBuffer;
using zuvclient::ColumnSource;
using zuvclient::EngineAccess;
using zuvclient::MemberRef;
using zuvclient::Refusal;
using zuvclient::ValueKind;
using zuvclient::Variable;
using zuvclient::write_data_set;

using zuvclient::kMaxRecordLength;
using zuvclient::kMaxVariables;

MemberRef data_set(const std::string& name) {
  return {name, zuvclient::kDataType};
}

// Text from a member file as str: bytes that are not UTF-8 become surrogate
// escapes, which the write side turns back into the same bytes.
py::str decoded(const char* bytes, size_t size) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes, static_cast<py::ssize_t>(size), "surrogateescape");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::str decoded(const std::string& text) {
  return decoded(text.data(), text.size());
}

// kind names the exception class when the status alone does not choose it;
// reason is the system's reason for a failed file operation, if any.
[[noreturn]] void raise_error(const std::string& status, StatusCode code,
                              const std::string& message, const char* kind = nullptr,
                              const zuvclient::SystemReason& reason = {}) {
  py::object kind_name = kind == nullptr ? py::object(py::none()) : py::object(py::str(kind));
  py::object system_code = reason.code == 0 ? py::object(py::none()) : py::int_(reason.code);
  py::object system_text = reason.code == 0 ? py::object(py::none()) : decoded(reason.text);
  py::module_::import("zuvio602.errors")
      .attr("raise_error")(status, code, message, kind_name, system_code, system_text);
  throw py::error_already_set();  // raise_error always raises
}

// Runs work with the GIL released and the engine held; the tool's and the
// package's errors become Python exceptions once the GIL is back.
template <typename Work>
auto with_engine(Work&& work) -> decltype(work(std::declval<EngineAccess&>())) {
  try {
    py::gil_scoped_release release;
    EngineAccess access;
    return work(access);
  } catch (const zuvclient::ClientError& error) {
    const StatusCode code = error.engine_status();
    const zuvclient::StatusText* known = code == ST_OK ? nullptr : zuvclient::find_status(code);
    // The statuses that zuv reports as a damaged member are DamagedMember.
    raise_error(known != nullptr ? known->name : (code == ST_OK ? "TOOL_ERROR" : "ST_UNKNOWN"),
                code, error.what(), zuvclient::is_damage(code) ? "DamagedMember" : nullptr,
                error.system_reason());
  } catch (const Refusal& error) {
    raise_error(error.status(), ST_OK, error.what());
  }
}

py::dict format_dict(const std::string& name, int width, int decimals) {
  py::dict format;
  format["name"] = decoded(name);
  format["width"] = width;
  format["decimals"] = decimals;
  return format;
}

py::dict variable_dict(const Variable& v) {
  py::dict d;
  d["number"] = v.number;
  d["name"] = decoded(v.name);
  d["type"] = zuvclient::type_name(v.type);
  d["length"] = v.length;
  d["position"] = v.position;
  d["label"] = decoded(v.label);
  d["format"] = format_dict(v.format_name, v.format_width, v.format_decimals);
  d["informat"] = format_dict(v.informat_name, v.informat_width, v.informat_decimals);
  // The format as our tools understand it, and the variable's index level.
  const zuvclient::ValueFormat format = zuvclient::value_format_of(v);
  d["kind"] = zuvclient::kind_word(format.kind);
  d["decimals"] = format.decimals;
  d["ordered"] = format.ordered;
  d["index_level"] = zuvclient::index_level_of(v);
  d["unnamed_index"] = zuvclient::is_unnamed_index(v);
  return d;
}

py::dict info_dict(const zuvclient::DataSetInfo& info, const std::vector<Variable>& variables) {
  py::dict d;
  d["label"] = decoded(info.label);
  d["observations"] = info.observations;
  d["deleted"] = info.deleted;
  d["record_length"] = info.record_length;
  d["created"] = info.created;
  d["modified"] = info.modified;
  py::list list;
  for (const Variable& v : variables) list.append(variable_dict(v));
  d["variables"] = list;
  return d;
}

// A numpy array over the vector's storage, which it then owns.
template <typename T>
py::array owning_array(std::vector<T>&& values) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

// One str per row: the value without its trailing blanks (or, for a value
// this host cannot decode, its bytes in hexadecimal).  Bytes that are not
// UTF-8 survive as surrogate escapes, which write() turns back into them.
py::array text_array(const ColumnBuffer& column, int64_t rows) {
  py::array cells(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
  auto** slots = reinterpret_cast<PyObject**>(cells.mutable_data());
  const size_t length = static_cast<size_t>(column.variable.length);
  for (int64_t row = 0; row < rows; ++row) {
    const uint8_t* value = column.bytes.data() + static_cast<size_t>(row) * length;
    py::str text;
    if (column.kind == ValueKind::kHex) {
      text = py::str(zuvclient::hex_bytes(value, static_cast<int>(length)));
    } else {
      size_t end = length;
      while (end > 0 && value[end - 1] == ' ') --end;
      text = decoded(reinterpret_cast<const char*>(value), end);
    }
    Py_XDECREF(slots[row]);
    slots[row] = text.release().ptr();
  }
  return cells;
}

// The chunk as (names, arrays, rows, deleted flags or None).
py::tuple chunk_tuple(std::unique_ptr<Chunk> chunk) {
  py::list names;
  py::list arrays;
  for (ColumnBuffer& column : chunk->columns) {
    names.append(decoded(column.variable.name));
    if (column.kind == ValueKind::kNumber) {
      arrays.append(owning_array(std::move(column.numbers)));
    } else {
      arrays.append(text_array(column, chunk->rows));
      std::vector<uint8_t>().swap(column.bytes);
    }
  }
  py::object deleted = py::none();
  if (chunk->marks_deleted) {
    deleted = owning_array(std::move(chunk->deleted)).attr("astype")("bool");
  }
  return py::make_tuple(names, arrays, chunk->rows, deleted);
}

// A data set open between calls: the reader of iter_chunks and of a dask
// partition.  Opened, read and closed with the engine held.
class Reader {
 public:
  Reader(const std::string& directory, const std::string& name,
         const std::optional<std::vector<std::string>>& columns, bool include_deleted,
         int64_t first, int64_t last) {
    with_engine([&](EngineAccess& access) {
      reader_ = std::make_unique<ChunkReader>(access.library(directory), data_set(name), columns,
                                              include_deleted, first, last);
      return 0;
    });
  }
  ~Reader() {
    // An interpreter that is shutting down cannot release the GIL.
    if (reader_ == nullptr || _Py_IsFinalizing()) return;
    try {
      close();
    } catch (const py::error_already_set&) {
      // A destructor cannot report: the data set was only read.
    }
  }

  bool at_end() const { return reader_ == nullptr || reader_->at_end(); }

  py::list variables() const {
    py::list list;
    if (reader_ != nullptr) {
      for (const Variable& v : reader_->selected()) list.append(variable_dict(v));
    }
    return list;
  }

  py::tuple read(int64_t rows) {
    auto chunk = with_engine([&](EngineAccess&) {
      if (reader_ == nullptr) throw Refusal("READER_CLOSED", "the reader is closed");
      return reader_->read(rows);
    });
    return chunk_tuple(std::move(chunk));
  }

  void close() {
    if (reader_ == nullptr) return;
    with_engine([&](EngineAccess&) {
      std::unique_ptr<ChunkReader> reader = std::move(reader_);
      reader->close();
      return 0;
    });
  }

 private:
  std::unique_ptr<ChunkReader> reader_;
};

// ---- writing ----------------------------------------------------------------

// A text column: the UTF-8 bytes of each cell, then width bytes per row,
// blank-padded, where width is that of the longest value (at least 1).  The
// cells are str or bytes (missing ones were replaced by "" on the Python
// side).  Measured first, so that a column too wide is refused before its
// padded copy is made.
struct TextColumn {
  std::vector<std::string_view> cells;
  std::vector<py::object> keep;  // encodings made for the cells, alive until padded
  size_t width = 1;
  int64_t cut = 0;  // cells cut to the maximum width
  std::vector<uint8_t> bytes;
};

std::string_view cell_bytes(PyObject* cell, std::vector<py::object>* keep,
                            const std::string& column) {
  if (PyBytes_Check(cell)) {
    return {PyBytes_AS_STRING(cell), static_cast<size_t>(PyBytes_GET_SIZE(cell))};
  }
  if (!PyUnicode_Check(cell)) {
    throw py::type_error("column " + zuvclient::in_quotes(column) +
                         " holds a value that is neither text nor missing");
  }
  py::ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(cell, &size);
  if (utf8 != nullptr) return {utf8, static_cast<size_t>(size)};
  PyErr_Clear();  // lone surrogates: bytes that a read could not decode
  PyObject* encoded = PyUnicode_AsEncodedString(cell, "utf-8", "surrogateescape");
  if (encoded == nullptr) throw py::error_already_set();
  keep->push_back(py::reinterpret_steal<py::object>(encoded));
  return {PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded))};
}

// max_width > 0: cells longer than that many bytes are cut to it, at a
// character boundary, and counted in cut.
TextColumn measure_text(const py::array& values, const std::string& column, size_t max_width) {
  const auto rows = static_cast<size_t>(values.size());
  auto* const* objects = static_cast<PyObject* const*>(values.data());
  TextColumn text;
  text.cells.resize(rows);
  for (size_t row = 0; row < rows; ++row) {
    std::string_view cell = cell_bytes(objects[row], &text.keep, column);
    if (max_width > 0 && cell.size() > max_width) {
      cell = cell.substr(0, zuvclient::utf8_prefix_length(cell, max_width));
      ++text.cut;
    }
    text.cells[row] = cell;
    text.width = std::max(text.width, cell.size());
  }
  return text;
}

void pad_text(TextColumn* text) {
  text->bytes = zuvclient::padded_text(text->cells, text->width);
  std::vector<std::string_view>().swap(text->cells);
  text->keep.clear();
}

// columns: (variable name, label, values, kind, decimals, ordered, index
// level, unnamed index, 'T' form, 'Z' form), values a float64 array for a
// numeric variable or an object array of str/bytes for a character one;
// kind a word of zuvclient::kind_word, which with decimals, ordered and the
// forms makes the format.
// max_width > 0 cuts longer text cells to that many bytes.  Gives the number
// of cells cut in each column, by variable name.
std::vector<std::pair<std::string, int64_t>> write_frame(const std::string& directory,
                                                         const std::string& name,
                                                         const std::string& label, bool replace,
                                                         const py::list& columns, int64_t rows,
                                                         size_t max_width) {
  std::vector<ColumnSource> sources;
  std::vector<py::array> numbers;
  std::vector<TextColumn> texts(columns.size());
  std::vector<zuvclient::PlannedColumn> planned;
  std::vector<std::pair<std::string, int64_t>> cut;
  for (const py::handle item : columns) {
    const auto column = item.cast<py::tuple>();
    ColumnSource source;
    source.variable.name = column[0].cast<std::string>();
    source.variable.label = column[1].cast<std::string>();
    const py::array values = column[2].cast<py::array>();
    zuvclient::ValueFormat format;
    format.kind = zuvclient::kind_of_word(column[3].cast<std::string>());
    format.decimals = column[4].cast<int>();
    format.ordered = column[5].cast<bool>();
    format.iso_t = column[8].cast<bool>();
    format.zone_z = column[9].cast<bool>();
    const int index_level = column[6].cast<int>();
    if (values.ndim() != 1 || values.size() != rows) {
      throw py::value_error("every column is a 1-dimensional array of the frame's length");
    }
    if (values.dtype().kind() == 'O') {
      if (rows > 0 && values.strides(0) != sizeof(PyObject*)) {
        throw py::value_error("a text column is a contiguous object array");
      }
      TextColumn& text = texts[sources.size()];
      text = measure_text(values, source.variable.name, max_width);
      if (text.cut > 0) cut.emplace_back(source.variable.name, text.cut);
      planned.push_back({zuvclient::in_quotes(source.variable.name), text.width, true});
      source.variable.type = zuvclient::kTypeCharacter;
      // A width beyond any record stands as one byte more than a record
      // holds: the check below refuses it, with the real width.
      source.variable.length = static_cast<int>(std::min<size_t>(text.width, kMaxRecordLength + 1));
    } else {
      numbers.push_back(py::array_t<double, py::array::c_style | py::array::forcecast>(values));
      source.variable.type = zuvclient::kTypeNumeric;
      source.variable.length = zuvclient::kMaxNumericLength;
      source.numbers = static_cast<const double*>(numbers.back().data());
      planned.push_back(
          {zuvclient::in_quotes(source.variable.name), zuvclient::kMaxNumericLength, false});
    }
    zuvclient::set_value_format(&source.variable, format);
    if (index_level > 0) {
      zuvclient::set_index_level(&source.variable, index_level, column[7].cast<bool>());
    }
    sources.push_back(std::move(source));
  }
  if (sources.size() > kMaxVariables) {
    raise_error("ST_BAD_VARIABLE_LAYOUT", ST_BAD_VARIABLE_LAYOUT,
                "the frame has " + std::to_string(sources.size()) +
                    " columns; a data set holds at most 32767 variables",
                "TooWide");
  }
  const size_t record_length = zuvclient::planned_record_length(planned);
  if (record_length > kMaxRecordLength) {
    raise_error("ST_BAD_VARIABLE_LAYOUT", ST_BAD_VARIABLE_LAYOUT,
                zuvclient::too_wide_message(planned, "max_width="), "TooWide");
  }
  const int64_t fit =
      zuvclient::max_observations(sources.size(), static_cast<int32_t>(record_length));
  if (rows > fit) {
    raise_error("TOO_LONG", ST_OK,
                "the frame has " + std::to_string(rows) + " rows, but a data set of its " +
                    std::to_string(sources.size()) + " columns holds at most " +
                    std::to_string(fit) + " observations of " + std::to_string(record_length) +
                    " bytes (they must end within its signed 32-bit data offsets)",
                "TooLong");
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].variable.type == zuvclient::kTypeNumeric) continue;
    pad_text(&texts[i]);
    sources[i].bytes = texts[i].bytes.data();
  }
  with_engine([&](EngineAccess& access) {
    zuvclient::EngineSession& session = access.library(directory);
    const MemberRef member = data_set(name);
    const zuvclient::WritingPermit permit(session, member, replace,
                                          "pass replace=True to replace it");
    write_data_set(session, member, label, &sources, rows);
    return 0;
  });
  return cut;
}

// ---- formats ----------------------------------------------------------------

// The heads of columns from (name, label) pairs in variable order, as zuv
// export --header writes them.
std::vector<std::string> column_headers(
    const std::vector<std::pair<std::string, std::string>>& variables, bool labels) {
  std::vector<Variable> list(variables.size());
  for (size_t i = 0; i < variables.size(); ++i) {
    list[i].number = static_cast<int>(i + 1);
    list[i].name = variables[i].first;
    list[i].label = variables[i].second;
  }
  return zuvclient::column_headers(list, labels);
}

// datetime64[ns] or timedelta64[ns] values (as int64) on our scale of
// seconds; NaT (the smallest int64) is a missing value.
py::array_t<double> seconds_of_nanoseconds(
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> nanoseconds) {
  const auto count = static_cast<size_t>(nanoseconds.size());
  std::vector<double> seconds(count);
  const int64_t* in = nanoseconds.data();
  for (size_t i = 0; i < count; ++i) {
    seconds[i] =
        in[i] == INT64_MIN ? zuvclient::missing_number() : zuvclient::seconds_of_nanoseconds(in[i]);
  }
  return owning_array(std::move(seconds));
}

// The way back, to `decimals` digits of a second; NaN and values beyond
// 64 bits of nanoseconds become NaT.
py::array_t<int64_t> nanoseconds_of_seconds(
    py::array_t<double, py::array::c_style | py::array::forcecast> seconds, int decimals) {
  const auto count = static_cast<size_t>(seconds.size());
  std::vector<int64_t> nanoseconds(count);
  const double* in = seconds.data();
  for (size_t i = 0; i < count; ++i) {
    nanoseconds[i] = zuvclient::nanoseconds_of_seconds(in[i], decimals, INT64_MIN);
  }
  return owning_array(std::move(nanoseconds));
}

// ---- library requests -------------------------------------------------------

std::string type_text(const std::string& type) {
  return type.substr(0, type.find_last_not_of(' ') + 1);
}

// The members but the temporary files that interrupted writes left behind.
std::vector<std::pair<std::string, std::string>> members(const std::string& directory) {
  return with_engine([&](EngineAccess& access) {
    std::vector<std::pair<std::string, std::string>> listed;
    zuvclient::EngineSession& session = access.library(directory);
    for (const MemberRef& member : session.list_members()) {
      if (zuvclient::is_leftover_file(session, member)) continue;
      listed.emplace_back(member.name, type_text(member.type));
    }
    return listed;
  });
}

// What zuv check finds (and with clean, deletes), as (member, type, kind,
// sentence) with kind "problem", "leftover" or "deleted".
std::vector<std::tuple<std::string, std::string, std::string, std::string>> check(
    const std::string& directory, const std::optional<std::string>& name, bool clean) {
  return with_engine([&](EngineAccess& access) {
    zuvclient::EngineSession& session = access.library(directory);
    std::vector<MemberRef> members;
    if (name) {
      zuvclient::require_data_set(session, data_set(*name));
      members.push_back(data_set(*name));
    } else {
      members = session.list_members();
    }
    static const char* const kKinds[] = {"problem", "leftover", "deleted"};
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> findings;
    for (const zuvclient::CheckFinding& finding :
         zuvclient::check_members(session, members, clean).findings) {
      findings.emplace_back(finding.member.name, type_text(finding.member.type),
                            kKinds[static_cast<int>(finding.kind)], finding.sentence);
    }
    return findings;
  });
}

py::dict describe(const std::string& directory, const std::string& name) {
  auto reader = with_engine([&](EngineAccess& access) {
    zuvclient::EngineSession& session = access.library(directory);
    zuvclient::require_data_set(session, data_set(name));
    auto opened = std::make_unique<zuvclient::DataSetReader>(session, data_set(name));
    const StatusCode status = opened->open();
    if (status != ST_OK) session.fail(status, "read data set " + name);
    opened->close();
    return opened;
  });
  return info_dict(reader->info(), reader->variables());
}

void remove_member(const std::string& directory, const std::string& name) {
  with_engine([&](EngineAccess& access) {
    zuvclient::EngineSession& session = access.library(directory);
    zuvclient::remove_data_set(session, data_set(name));
    return 0;
  });
}

void rename_member(const std::string& directory, const std::string& from, const std::string& to) {
  with_engine([&](EngineAccess& access) {
    zuvclient::EngineSession& session = access.library(directory);
    zuvclient::rename_data_set(session, data_set(from), data_set(to));
    return 0;
  });
}

void check_library(const std::string& directory) {
  with_engine([&](EngineAccess& access) {
    access.library(directory);
    return 0;
  });
}

}  // namespace

}  // namespace zuvpy

PYBIND11_MODULE(_core, m) {
  using namespace zuvpy;
  m.doc() = "The engine session of the zuvio602 package (internal; use zuvio602.Library).";
  m.def("set_engine_path", &zuvclient::set_engine_path);
  m.def("check_library", &check_library);
  m.def("members", &members);
  m.def("check", &check);
  m.def("describe", &describe);
  m.def("write", &write_frame);
  m.def("remove", &remove_member);
  m.def("rename", &rename_member);
  m.def("name_problem", &zuvclient::name_problem);
  m.def("strict_names_problem", &zuvclient::strict_names_problem);
  m.def("quoted", [](std::string_view text) { return zuvclient::in_quotes(text); });
  m.def("auto_names", [](const std::vector<std::string>& headers) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const zuvclient::ColumnName& column : zuvclient::names_from_header(headers)) {
      names.emplace_back(column.name, column.label);
    }
    return names;
  });
  m.def("lost_headers_note", [](const std::vector<std::string>& headers) {
    return zuvclient::lost_headers_note(zuvclient::names_from_header(headers), headers);
  });
  m.def("column_headers", &column_headers);
  m.def("format_of", [](const std::string& name, int width, int decimals, bool numeric) {
    Variable variable;
    variable.type = numeric ? zuvclient::kTypeNumeric : zuvclient::kTypeCharacter;
    variable.format_name = name;
    variable.format_width = width;
    variable.format_decimals = decimals;
    const zuvclient::ValueFormat format = zuvclient::value_format_of(variable);
    py::dict d;
    d["kind"] = zuvclient::kind_word(format.kind);
    d["decimals"] = format.decimals;
    d["iso_t"] = format.iso_t;
    d["zone_z"] = format.zone_z;
    return d;
  });
  m.def("seconds_of_nanoseconds", &seconds_of_nanoseconds);
  m.def("nanoseconds_of_seconds", &nanoseconds_of_seconds);
  m.attr("MAX_EXACT_INTEGER") = zuvclient::kMaxExactInteger;
  m.def("status_name", [](uint32_t code) -> py::object {
    const zuvclient::StatusText* known = zuvclient::find_status(code);
    if (known == nullptr) return py::none();
    return py::str(known->name);
  });
  py::class_<Reader>(m, "Reader")
      .def(py::init<const std::string&, const std::string&,
                    const std::optional<std::vector<std::string>>&, bool, int64_t, int64_t>())
      .def_property_readonly("at_end", &Reader::at_end)
      .def_property_readonly("variables", &Reader::variables)
      .def("read", &Reader::read)
      .def("close", &Reader::close);
}
