// The cost of the task API: creating and scanning a data set of N rows of
// eight numbers (64 bytes of values) through zuv.h (a value per call, a
// row's numbers per call, blocks of rows per call) and the same through the
// raw slot calls of the engine vector, side by side.  Each pass creates a
// member that is not there and removes it afterwards, untimed, so that every
// create finds the file system in the same state.  Prints nanoseconds per
// row (the best of the passes) and the ratios to the raw calls; nothing is
// checked.
//   zuvapibench [--rows=N] [--passes=P] [--block=ROWS] [--dir=DIRECTORY]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/run_caption.h"
#include "client/engine_client.h"
#include "zuvio602/zuv.h"

namespace {

constexpr int kColumns = 8;
constexpr char kLibref[] = "BENCH";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void fail(const std::string& what) {
  std::fprintf(stderr, "zuvapibench: %s\n", what.c_str());
  std::exit(1);
}

// ---- raw slot calls ---------------------------------------------------------

// What a scan does with the values it reads: a sum for each column.  The
// values are whole numbers, so that the sums are exact in any order; and
// each column has its own, so that the additions do not wait for each other
// and cost the same whether a row is summed as it is read or a block of rows
// after it is read.
struct Sums {
  double column[kColumns] = {};
  void add(int i, double value) { column[i] += value; }
  double total() const {
    double sum = 0;
    for (double value : column) sum += value;
    return sum;
  }
};

struct RawTimes {
  double create = 0;
  double scan = 0;
  double sum = 0;
};

RawTimes raw_pass(const std::string& directory, int64_t rows) {
  RawTimes times;
  // The host as zuv.h sets it up: durable, so that a new member is flushed
  // to stable storage when it is put in place.
  zuvhost::EngineClient client(zuvhost::HostSetup{.writes = true, .durable = true});
  if (!client.load(ZUV_ENGINE_LIBRARY)) fail(client.last_error());
  if (is_failure(client.assign(kLibref, directory))) fail("assign");
  const MemberIdentification member = zuvhost::member_identification(kLibref, "RAW");

  Clock::time_point start = Clock::now();
  {
    zuvhost::DataSet dataset(client);
    if (dataset.open(member, OPEN_OUTPUT) != ST_OK) fail("open for output");
    std::vector<VariableRecord> records;
    for (int i = 0; i < kColumns; ++i) {
      const std::string name = "X" + std::to_string(i);
      records.push_back(zuvhost::variable_record({.name = name}));
    }
    std::vector<VariableRecord*> pointers;
    for (VariableRecord& record : records) pointers.push_back(&record);
    int32_t length_sum = 8 * kColumns;
    if (client.call<SLOT_DESCRIPTORS_WRITE>(&dataset.record, pointers.data(), kColumns,
                                            &length_sum) != ST_OK ||
        client.call<SLOT_OBSERVATION_BUFFER_ALLOCATE>(&dataset.record) != ST_OK) {
      fail("descriptors");
    }
    auto* buffer = static_cast<uint8_t*>(dataset.record.obs_buffer);
    for (int64_t row = 0; row < rows; ++row) {
      const double first = static_cast<double>(row);
      for (int i = 0; i < kColumns; ++i) {
        const double value = first + i;
        memcpy(buffer + records[static_cast<size_t>(i)].position, &value, 8);
      }
      ObservationRequest append = zuvhost::observation_request(&dataset.record, 0);
      if (client.call<SLOT_OBSERVATION_APPEND>(&append) != ST_OK) fail("append");
    }
    if (dataset.close() != ST_OK) fail("close");
  }
  times.create = seconds_since(start);

  start = Clock::now();
  {
    zuvhost::DataSet dataset(client);
    if (dataset.open(member, OPEN_INPUT) != ST_OK) fail("open for input");
    Sums sums;
    std::vector<VariableSummary> summaries(kColumns);
    std::vector<VariableRecord*> records(kColumns);
    int32_t record_length = 0;
    if (client.call<SLOT_DESCRIPTORS_READ>(&dataset.record, summaries.data(), records.data()) !=
            ST_OK ||
        client.call<SLOT_OBSERVATIONS_BEGIN>(&dataset.record, &record_length) != ST_OK) {
      fail("descriptors");
    }
    for (;;) {
      ObservationRequest read =
          zuvhost::observation_request(&dataset.record, READ_NEXT, PASS_DELETED_FORWARD);
      const StatusCode status = client.call<SLOT_OBSERVATION_READ>(&read);
      if (same_status(status, ST_EOF)) break;
      if (status != ST_OK) fail("read");
      const auto* row = static_cast<const uint8_t*>(read.buffer);
      for (int i = 0; i < kColumns; ++i) {
        double value;
        memcpy(&value, row + records[static_cast<size_t>(i)]->position, 8);
        sums.add(i, value);
      }
    }
    dataset.close();
    times.sum = sums.total();
  }
  times.scan = seconds_since(start);
  MemberIdentification removed = member;
  DeleteRequest request = {&removed};
  if (client.call<SLOT_MEMBER_DELETE>(nullptr, &request) != ST_OK) fail("delete");
  return times;
}

// ---- the task API -----------------------------------------------------------

void check(zuv_status status, const void* handle, const char* what) {
  if (status != ZUV_OK) fail(std::string(what) + ": " + zuv_errmsg(handle));
}

// Values one cell at a time (zuv_set_double, zuv_get_double), the row's
// numbers in one call (zuv_set_doubles, zuv_get_doubles), or blocks of
// rows in one call (zuv_append_doubles, zuv_next_doubles).
enum class Cells { kOneByOne, kWholeRow, kBlock };
int64_t block_rows = 1024;  // --block=

// The values of row r: r, r + 1, ... r + 7 (one conversion a row, which
// costs a 32-bit build little).
void fill_row(int64_t row, double* values) {
  const double first = static_cast<double>(row);
  for (int i = 0; i < kColumns; ++i) values[i] = first + i;
}

void append_rows(zuv_dataset* dataset, int64_t rows, Cells cells) {
  std::vector<double> block(block_rows * kColumns);
  if (cells == Cells::kBlock) {
    for (int64_t row = 0; row < rows; row += block_rows) {
      const int64_t count = std::min(block_rows, rows - row);
      for (int64_t i = 0; i < count; ++i)
        fill_row(row + i, &block[static_cast<size_t>(i * kColumns)]);
      check(zuv_append_doubles(dataset, 0, kColumns, block.data(), count), dataset, "append");
    }
    return;
  }
  for (int64_t row = 0; row < rows; ++row) {
    fill_row(row, block.data());
    if (cells == Cells::kWholeRow) {
      check(zuv_set_doubles(dataset, 0, kColumns, block.data()), dataset, "set");
    } else {
      for (int i = 0; i < kColumns; ++i) {
        check(zuv_set_double(dataset, i, block[static_cast<size_t>(i)]), dataset, "set");
      }
    }
    check(zuv_append(dataset), dataset, "append");
  }
}

// The sum of every value.
double scan_rows(zuv_dataset* dataset, Cells cells) {
  std::vector<double> block(block_rows * kColumns);
  Sums sums;
  zuv_status status;
  if (cells == Cells::kBlock) {
    int64_t read = 0;
    while ((status = zuv_next_doubles(dataset, 0, kColumns, block.data(), block_rows, &read)) ==
           ZUV_OK) {
      for (const double* row = block.data(); row < block.data() + read * kColumns;
           row += kColumns) {
        for (int i = 0; i < kColumns; ++i) sums.add(i, row[i]);
      }
    }
  } else {
    while ((status = zuv_next(dataset)) == ZUV_OK) {
      if (cells == Cells::kWholeRow) {
        check(zuv_get_doubles(dataset, 0, kColumns, block.data()), dataset, "get");
      } else {
        for (int i = 0; i < kColumns; ++i) {
          check(zuv_get_double(dataset, i, &block[static_cast<size_t>(i)]), dataset, "get");
        }
      }
      for (int i = 0; i < kColumns; ++i) sums.add(i, block[static_cast<size_t>(i)]);
    }
  }
  if (status != ZUV_END) fail("next");
  return sums.total();
}

RawTimes api_pass(const std::string& directory, int64_t rows, Cells cells) {
  RawTimes times;
  zuv_session* session = nullptr;
  zuv_library* library = nullptr;
  check(zuv_open(ZUV_ENGINE_LIBRARY, &session), nullptr, "open");
  check(zuv_library_open(session, directory.c_str(), 0, &library), session, "library");
  std::vector<std::string> names;
  std::vector<zuv_column> columns;
  for (int i = 0; i < kColumns; ++i) names.push_back("X" + std::to_string(i));
  for (const std::string& name : names) {
    columns.push_back({name.c_str(), ZUV_NUMERIC, 8, nullptr, nullptr});
  }

  Clock::time_point start = Clock::now();
  zuv_dataset* dataset = nullptr;
  check(zuv_create(library, "API", nullptr, columns.data(), kColumns, &dataset), library, "create");
  append_rows(dataset, rows, cells);
  check(zuv_commit(dataset), session, "commit");
  times.create = seconds_since(start);

  start = Clock::now();
  check(zuv_read(library, "API", &dataset), library, "read");
  times.sum = scan_rows(dataset, cells);
  check(zuv_close_dataset(dataset), session, "close");
  times.scan = seconds_since(start);
  check(zuv_remove(library, "API"), library, "remove");
  check(zuv_close(session), nullptr, "close the session");
  return times;
}

int64_t option(int argc, char** argv, const char* name, int64_t fallback) {
  const size_t length = strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], name, length) == 0) return std::atoll(argv[i] + length);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t rows = option(argc, argv, "--rows=", 1000000);
  const int64_t passes = option(argc, argv, "--passes=", 5);
  block_rows = option(argc, argv, "--block=", 1024);
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--dir=", 6) == 0) directory = argv[i] + 6;
  }
  const bool own_directory = directory.empty();
  if (own_directory) {
    // A directory of its own, so that runs at the same time keep apart.
    directory = make_work_dir("zuvapibench");
    if (directory.empty()) fail("cannot make a work directory");
  }
  RawTimes raw_best = {1e30, 1e30, 0};
  RawTimes cell_best = raw_best;
  RawTimes row_best = raw_best;
  RawTimes block_best = raw_best;
  auto keep_best = [](const RawTimes& times, RawTimes* best) {
    best->create = std::min(best->create, times.create);
    best->scan = std::min(best->scan, times.scan);
  };
  for (int64_t pass = 0; pass < passes; ++pass) {
    const RawTimes raw = raw_pass(directory, rows);
    const RawTimes cell = api_pass(directory, rows, Cells::kOneByOne);
    const RawTimes row = api_pass(directory, rows, Cells::kWholeRow);
    const RawTimes block = api_pass(directory, rows, Cells::kBlock);
    if (raw.sum != cell.sum || raw.sum != row.sum || raw.sum != block.sum) {
      fail("the scans summed different values");
    }
    keep_best(raw, &raw_best);
    keep_best(cell, &cell_best);
    keep_best(row, &row_best);
    keep_best(block, &block_best);
  }
  if (own_directory) std::filesystem::remove_all(directory);
  const double per_row = 1e9 / static_cast<double>(rows);
  std::printf(
      "`zuvapibench`, %s; %lld rows of %d numbers (64 bytes), best of %lld passes, ns per "
      "row\n\n",
      run_caption().c_str(), static_cast<long long>(rows), kColumns,
      static_cast<long long>(passes));
  std::printf(
      "| case | raw slots | zuv.h by cell | by row | by block of %lld | by cell / raw | by row / "
      "raw | by block / raw |\n|---|--:|--:|--:|--:|--:|--:|--:|\n",
      static_cast<long long>(block_rows));
  auto line = [&](const char* name, double raw, double cell, double row, double block) {
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.3f | %.3f | %.3f |\n", name, raw * per_row,
                cell * per_row, row * per_row, block * per_row, cell / raw, row / raw, block / raw);
  };
  line("create", raw_best.create, cell_best.create, row_best.create, block_best.create);
  line("scan", raw_best.scan, cell_best.scan, row_best.scan, block_best.scan);
  return 0;
}
