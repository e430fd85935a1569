// The engine as a host drives it: our host kit loads the shared library, and
// every data-set operation goes through a slot of the engine vector.  One
// EngineDriver holds the host, the loaded engine and the libref BENCH of the
// work directory; an OpenDataSet holds the host records of one open data set.
#ifndef ZUVIO602_BENCH_ENGINE_DRIVER_H
#define ZUVIO602_BENCH_ENGINE_DRIVER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/row_image.h"
#include "client/engine_client.h"

constexpr int32_t kBenchVariables = 2;  // a number and a character payload

struct OpenDataSet {
  OpenMemberRecord record;
  OpenRequest request;
  ObservationRequest observation;
  ObservationLocator locator;
  VariableRecord written[kBenchVariables];  // output: the host's descriptions
  VariableRecord* references[kBenchVariables];
  VariableSummary summaries[kBenchVariables];
  int32_t record_length;
};

// The slots the benchmark calls, typed once at start.
struct EngineSlots {
  DatasetOpenFn open;
  DatasetCloseFn close;
  DescriptorsWriteFn descriptors_write;
  DescriptorsReadFn descriptors_read;
  ObservationsBeginFn begin;
  ObservationBufferAllocateFn buffer_allocate;
  ObservationAppendFn append;
  ObservationReadFn read;
  ObservationRewriteFn rewrite;
  ObservationDeleteFn remove;
  ObservationPointFn point;
  ObservationPositionFn position;
};

class EngineDriver {
 public:
  EngineDriver() = default;
  EngineDriver(const EngineDriver&) = delete;
  EngineDriver& operator=(const EngineDriver&) = delete;
  ~EngineDriver() { stop(); }

  // Creates the host (write option on, durability off for these temporary
  // files), loads the engine library and assigns BENCH to the directory.
  bool start(const std::string& engine_library, const std::string& directory, std::string* error);
  void stop();

  ZuvHost* host() const { return client_ != nullptr ? client_->host() : nullptr; }
  // Path of the member file of a data set named `name` in the directory.
  std::string member_path(const std::string& name) const;

  // Output: open, write the two variables, allocate the observation buffer.
  StatusCode create(const std::string& name, int32_t record_length, OpenDataSet* set);
  // Input or update: open, read the variables, begin reading.
  StatusCode open(const std::string& name, uint32_t open_flags, OpenDataSet* set);
  StatusCode close(OpenDataSet* set);
  // Positions at the first observation (position, kind 1).
  StatusCode rewind(OpenDataSet* set);

  StatusCode append_rows(OpenDataSet* set, const RowImage& rows);
  // Reads kind 9 to the end; `flags` 1 passes deleted observations over.
  // The count of observations delivered, or -1 if the end is not ST_EOF.
  int64_t scan(OpenDataSet* set, uint32_t flags, uint64_t* checksum);
  StatusCode read_numbers(OpenDataSet* set, const std::vector<int32_t>& numbers,
                          uint64_t* checksum);
  StatusCode read_locators(OpenDataSet* set, const std::vector<int32_t>& offsets,
                           uint64_t* checksum);
  // Update mode: each number is read (kind 4), changed and rewritten.
  StatusCode rewrite_numbers(OpenDataSet* set, const std::vector<int32_t>& numbers);
  // Update mode: deletes observations step, 2 step, ... up to count.
  StatusCode delete_every(OpenDataSet* set, int64_t step, int64_t count);
  // The data offsets (locator values) of the numbers, through point.
  StatusCode offsets_of(OpenDataSet* set, const std::vector<int32_t>& numbers,
                        std::vector<int32_t>* offsets);

  // Bytes the engine holds now in both host allocators.
  int64_t engine_live_bytes() const;
  // File service calls (open, close, read, write, seek, commit) so far.
  int64_t host_file_calls() const;

 private:
  StatusCode open_request(const std::string& name, uint32_t open_flags, OpenDataSet* set);

  std::unique_ptr<zuvhost::EngineClient> client_;
  EngineSlots slots_ = {};
  std::string directory_;
};

#endif
