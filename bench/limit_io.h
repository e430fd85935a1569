// The physical limit of the same work, by plain system calls on the same
// files: write() and read() in 1 MiB chunks for sequential work, and one
// pread() or pwrite() of a record at a time for random work.  Reads touch
// every record they bring in, as a scan's consumer would.
#ifndef ZUVIO602_BENCH_LIMIT_IO_H
#define ZUVIO602_BENCH_LIMIT_IO_H

#include <stdint.h>

#include <string>
#include <vector>

constexpr int64_t kLimitChunk = 1 << 20;

// Writes `size` bytes to a new file (replacing one there) in 1 MiB chunks.
bool limit_write(const std::string& path, const uint8_t* bytes, int64_t size);
// Reads the file in 1 MiB chunks and touches each record: one record of
// `record_length` bytes starts at `first_record` and every record_length after.
// Returns a checksum of the touched bytes; false when the file cannot be read.
bool limit_read(const std::string& path, int64_t first_record, int32_t record_length,
                uint64_t* checksum);
// One pread() of record_length bytes at each file offset.
bool limit_random_reads(const std::string& path, const std::vector<int64_t>& offsets,
                        int32_t record_length, uint64_t* checksum);
// One pwrite() of the record_length bytes at `record` to each file offset.
bool limit_random_writes(const std::string& path, const std::vector<int64_t>& offsets,
                         const uint8_t* record, int32_t record_length);

#endif
