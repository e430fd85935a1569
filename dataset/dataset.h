// Operations of the data-set layer outside observation access: open, close,
// change of mode and header rewrite; the variable descriptors; the
// information queries.  Each takes the host's OpenMemberRecord and finds its
// DataSetState there; with none attached every operation fails cleanly.
#ifndef ZUVIO602_DATASET_DATASET_H
#define ZUVIO602_DATASET_DATASET_H

#include <stdint.h>

#include "dataset/dataset_state.h"
#include "zuvio602/dataset_records.h"
#include "zuvio602/status.h"

namespace zuv {

// Returned by every data-set operation called on an OpenMemberRecord that has
// no data set attached (never opened, closed, or released by a failure).
constexpr StatusCode kNoDataSet = ST_NO_CURRENT;

// Open, close, change of mode, header rewrite.
StatusCode dataset_open(EngineInstance* instance, OpenMemberRecord* record, OpenRequest* request);
// Forgets every data set open (a new registration starts afresh).
void open_datasets_reset();
StatusCode dataset_close(OpenMemberRecord* record, int32_t disposition);
StatusCode dataset_change_mode(OpenMemberRecord* record, uint32_t open_flags);
StatusCode dataset_rewrite_header(OpenMemberRecord* record);

// Variable descriptors.
// REQUIRES: read right after an open for input or update; write right after
// an open for output.  Both rely on where open left the member file.
StatusCode descriptors_read(OpenMemberRecord* record, VariableSummary* summaries,
                            VariableRecord** records);
StatusCode descriptors_write(OpenMemberRecord* record, VariableRecord** records, int32_t count,
                             int32_t* length_sum_inout);
StatusCode descriptor_update(OpenMemberRecord* record, int32_t index);
StatusCode descriptors_release(OpenMemberRecord* record);

// Releases the VariableRecords that read descriptors built and clears their
// entries; shared by release, close and a failed change of mode.
void release_variable_records(DataSetState* state);

// Information queries and header changes.
StatusCode dataset_information(OpenMemberRecord* record, uint32_t code, void* buffer);

}  // namespace zuv

#endif
