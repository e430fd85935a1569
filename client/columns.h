// Observations to columns and back, for the language packages: the
// per-observation loops, run without the language's objects (Python's with
// the GIL released).  A read fills one
// growing buffer per column (doubles for numeric variables, the raw value
// bytes for the others); a write takes one buffer per column and appends an
// observation per row.
#ifndef ZUVIO602_CLIENT_COLUMNS_H
#define ZUVIO602_CLIENT_COLUMNS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/dataset.h"

namespace zuvclient {

// How a variable's values reach a language package.
enum class ValueKind {
  kNumber,  // numeric of length 3 to 8: a double
  kText,    // character: the bytes, trailing blanks removed later
  kHex      // a type or length this host cannot decode: the bytes as hexadecimal
};

ValueKind value_kind(const Variable& variable);

// One column of a chunk being read.
struct ColumnBuffer {
  Variable variable;
  ValueKind kind = ValueKind::kNumber;
  std::vector<double> numbers;  // kNumber: one per row
  std::vector<uint8_t> bytes;   // kText, kHex: variable.length per row
};

// The rows of one chunk: the columns asked for and, when deleted
// observations are delivered, whether each row is one.
struct Chunk {
  std::vector<ColumnBuffer> columns;
  bool marks_deleted = false;    // include_deleted: deleted is filled
  std::vector<uint8_t> deleted;  // 1 for a deleted observation
  int64_t rows = 0;
};

// A data set open for reading between calls, over the process's session.
// Every member function must be called with the engine held (EngineAccess).
class ChunkReader {
 public:
  // Opens the data set.  first and last bound the observation numbers read
  // (1-based, both included; last 0 means to the end).  columns are variable
  // names compared without case, or labels; none means all.  Throws ClientError.
  ChunkReader(EngineSession& session, const MemberRef& member,
              const std::optional<std::vector<std::string>>& columns, bool include_deleted,
              int64_t first, int64_t last);

  const DataSetInfo& info() const { return reader_.info(); }
  // The variables read, in the order of the columns of each chunk.
  const std::vector<Variable>& selected() const { return selected_; }
  bool at_end() const { return at_end_; }

  // Reads up to rows observations (rows < 0: all that remain).
  std::unique_ptr<Chunk> read(int64_t rows);
  void close();

 private:
  int64_t capacity_for(int64_t rows) const;

  EngineSession& session_;
  MemberRef member_;
  DataSetReader reader_;
  std::vector<Variable> selected_;
  bool include_deleted_;
  int64_t first_;
  int64_t last_;
  int64_t delivered_ = 0;  // rows delivered so far
  bool at_end_ = false;
};

// One column of a frame being written: doubles for a numeric variable, or
// width bytes per row for a character one.
struct ColumnSource {
  Variable variable;  // name, label, type and length set
  const double* numbers = nullptr;
  const uint8_t* bytes = nullptr;
};

// Text cells blank-padded to width bytes each, one after another: the values
// of a character variable of that length.
// REQUIRES: no cell is longer than width.
std::vector<uint8_t> padded_text(const std::vector<std::string_view>& cells, size_t width);

// Called after every kProgressRows observations written, with the number
// written so far; it may throw to abandon the write.
using WriteProgress = std::function<void(int64_t written)>;
constexpr int64_t kProgressRows = 1 << 16;

// Writes a new data set of rows observations from the columns and puts it in
// place of any earlier one (which stays as it was if anything fails).
// Must be called with the engine held.  Throws ClientError.
void write_data_set(EngineSession& session, const MemberRef& member, const std::string& label,
                    std::vector<ColumnSource>* columns, int64_t rows,
                    const WriteProgress& progress = nullptr);

}  // namespace zuvclient

#endif
