// The read and write loops over the engine's observations.
#include "client/columns.h"

#include <algorithm>
#include <cstring>

#include "client/dataset.h"
#include "client/errors.h"
#include "client/naming.h"
#include "client/quoting.h"
#include "client/values.h"

namespace zuvclient {

namespace {

// The result follows the order of the request, so a column asked for twice comes back twice. An
// absent list selects every variable, while an empty one selects none.
std::vector<Variable> select_variables(const std::vector<Variable>& variables,
                                       const std::optional<std::vector<std::string>>& columns,
                                       const std::string& member) {
  if (!columns) return variables;
  std::vector<Variable> selected;
  for (const std::string& column : *columns) {
    const Variable* found = find_variable(variables, column);
    if (found == nullptr) {
      throw Refusal(
          "COLUMN_NOT_FOUND",
          "data set " + member + " has no variable named or labelled " + in_quotes(column));
    }
    selected.push_back(*found);
  }
  return selected;
}

}  // namespace

// Decodability is tested first, so a numeric variable of a length outside the decodable range
// becomes kHex and never reaches decode_numeric.
ValueKind value_kind(const Variable& variable) {
  if (!is_decodable(variable)) return ValueKind::kHex;
  return variable.type == kTypeNumeric ? ValueKind::kNumber : ValueKind::kText;
}

ChunkReader::ChunkReader(EngineSession& session, const MemberRef& member,
                         const std::optional<std::vector<std::string>>& columns,
                         bool include_deleted, int64_t first, int64_t last)
    : session_(session),
      member_(member),
      reader_(session, member),
      include_deleted_(include_deleted),
      first_(std::max<int64_t>(first, 1)),
      last_(last) {
  // Any status but ST_OK stops here, not only failures. If this constructor throws, reader_ is
  // already built and its destructor closes the data set.
  const StatusCode status = reader_.open();
  if (status != ST_OK) session_.fail(status, "read data set " + member_.name);
  selected_ = select_variables(reader_.variables(), columns, member_.name);
  // Must come before the first read. For first_ of 1 it does nothing, so the reader can still
  // check the live count against the header at the end of the file.
  reader_.start_at(first_);
}

// Only sizes the buffers; read() decides where to stop. With 100 observations, first 11 and last
// 20, the reader starts at number 10, so 20 - 10 leaves room for 10.
int64_t ChunkReader::capacity_for(int64_t rows) const {
  const int64_t end = last_ > 0 ? std::min(last_, info().observations) : info().observations;
  int64_t remaining = end - reader_.observation_number();
  // A whole read of live observations needs room for the live ones only.
  if (!include_deleted_ && first_ == 1 && last_ == 0 && delivered_ == 0) {
    remaining -= info().deleted;
  }
  // Starting at 50 in a data set of 10 gives 10 - 49 = -39, which would turn into a huge size_t in
  // read().
  remaining = std::max<int64_t>(remaining, 0);
  return rows < 0 ? remaining : std::min(rows, remaining);
}

std::unique_ptr<Chunk> ChunkReader::read(int64_t rows) {
  auto chunk = std::make_unique<Chunk>();
  const auto capacity = static_cast<size_t>(capacity_for(rows));
  for (const Variable& variable : selected_) {
    ColumnBuffer column;
    column.variable = variable;
    column.kind = value_kind(variable);
    if (column.kind == ValueKind::kNumber) {
      column.numbers.reserve(capacity);
    } else {
      column.bytes.reserve(capacity * static_cast<size_t>(variable.length));
    }
    chunk->columns.push_back(std::move(column));
  }
  chunk->marks_deleted = include_deleted_;
  if (include_deleted_) chunk->deleted.reserve(capacity);

  // at_end_ outlasts the call, so a read after the end returns a chunk with its columns set up but
  // no rows.
  while (!at_end_ && (rows < 0 || chunk->rows < rows)) {
    DataSetReader::Next what;
    reader_.read_next_or_fail(include_deleted_, &what);
    // Passing over deleted observations can overshoot the range: with last_ 20 and 19 to 21
    // deleted, the read after 18 lands on 22, which is dropped.
    if (what == DataSetReader::Next::kEnd || (last_ > 0 && reader_.observation_number() > last_)) {
      at_end_ = true;
      break;
    }
    const uint8_t* observation = reader_.observation();
    for (ColumnBuffer& column : chunk->columns) {
      // Positions count from the start of the observation, its 4-byte prefix included; open() has
      // checked that each value lies within the record.
      const uint8_t* value = observation + column.variable.position;
      if (column.kind == ValueKind::kNumber) {
        column.numbers.push_back(decode_numeric(value, column.variable.length));
      } else {
        column.bytes.insert(column.bytes.end(), value, value + column.variable.length);
      }
    }
    if (include_deleted_) chunk->deleted.push_back(what == DataSetReader::Next::kDeleted);
    ++chunk->rows;
  }
  delivered_ += chunk->rows;
  // Reports the end together with the last row of a bounded range. Without a bound, the end shows
  // only once a read runs into it.
  if (last_ > 0 && reader_.observation_number() >= last_) at_end_ = true;
  return chunk;
}

// Closing again does nothing. The reader's destructor discards the close status, so a failure to
// close is reported only through this call.
void ChunkReader::close() {
  const StatusCode status = reader_.close();
  if (is_failure(status)) session_.fail(status, "close data set " + member_.name);
}

std::vector<uint8_t> padded_text(const std::vector<std::string_view>& cells, size_t width) {
  // Blanks go in first, so each copy needs only the cell's own bytes: "a" and "bcd" at width 3
  // give "a  bcd".
  std::vector<uint8_t> bytes(cells.size() * width, ' ');
  uint8_t* row = bytes.data();
  for (std::string_view cell : cells) {
    std::memcpy(row, cell.data(), cell.size());
    row += width;
  }
  return bytes;
}

void write_data_set(EngineSession& session, const MemberRef& member, const std::string& label,
                    std::vector<ColumnSource>* columns, int64_t rows,
                    const WriteProgress& progress) {
  std::vector<Variable> variables;
  for (const ColumnSource& column : *columns) variables.push_back(column.variable);
  DataSetWriter writer(session, member, label, &variables);
  // The writer's constructor has filled in the positions, which the loop below needs to place each
  // value.
  for (size_t i = 0; i < variables.size(); ++i) (*columns)[i].variable = variables[i];
  for (int64_t row = 0; row < rows; ++row) {
    uint8_t* observation = writer.observation();
    for (const ColumnSource& column : *columns) {
      const int length = column.variable.length;
      uint8_t* value = observation + column.variable.position;
      if (column.variable.type == kTypeNumeric) {
        encode_numeric(column.numbers[row], value, length);
      } else {
        std::memcpy(value, column.bytes + row * length, static_cast<size_t>(length));
      }
    }
    writer.append();
    // Runs after the append, so the count includes this row: 100000 rows give one call, with
    // 65536. If it throws, the writer's destructor abandons the new data set.
    if (progress && (row + 1) % kProgressRows == 0) progress(row + 1);
  }
  writer.commit();
}

}  // namespace zuvclient
