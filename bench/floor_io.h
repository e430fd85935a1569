// The floors: the least any store of the same rows can do with plain system
// calls on this machine.  Sequential work moves the bytes in 1 MiB chunks of a
// file written in 1 MiB chunks, with one indirect call per record that copies
// it (the least that an engine called once per observation does); random
// reads are one pread() of one record, rewrites one pread() and one pwrite()
// of one record, both in the engine's own data set.  For a store that keeps
// the file's blocks in memory, the random floors in memory take the place
// of the system calls: one indirect call copying the record out of a copy
// of the data set (and, for a rewrite, one copying it back).
#ifndef ZUVIO602_BENCH_FLOOR_IO_H
#define ZUVIO602_BENCH_FLOOR_IO_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bench/row_image.h"

constexpr int64_t kFloorChunk = 1 << 20;

// Allocates and touches the floors' buffers, once, before anything is timed.
void floor_warm_up();

// Writes the rows to a new file (replacing one there) in 1 MiB chunks, each
// record copied into the chunk by one indirect call.
bool floor_write(const std::string& path, const RowImage& rows);
// Reads the file in 1 MiB chunks and copies each record out by one indirect
// call; a checksum of the copies.  The file holds records of `record_length`
// bytes from offset 0.
bool floor_read(const std::string& path, int32_t record_length, uint64_t* checksum);
// One pread() of record_length bytes at each file offset.
bool floor_random_reads(const std::string& path, const std::vector<int64_t>& offsets,
                        int32_t record_length, uint64_t* checksum);
// One pread() and one pwrite() of the record at each file offset, its last
// byte changed, as a rewrite that reads the record first does.
bool floor_random_rewrites(const std::string& path, const std::vector<int64_t>& offsets,
                           int32_t record_length);

// The whole file in memory, every page touched: what the floors in memory
// work on.  False when it cannot be read.
bool floor_load_image(const std::string& path, std::vector<uint8_t>* image);
// One indirect call copying the record at each offset of the image out.
void floor_memory_reads(const std::vector<uint8_t>& image, const std::vector<int64_t>& offsets,
                        int32_t record_length, uint64_t* checksum);
// The record at each offset copied out, its last byte changed and copied
// back, each copy one indirect call.
void floor_memory_rewrites(std::vector<uint8_t>* image, const std::vector<int64_t>& offsets,
                           int32_t record_length);

#endif
