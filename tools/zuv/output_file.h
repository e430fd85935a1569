// Where an export goes.  Standard output for "-" (or no path); a path that
// names something other than a regular file (a device, a named pipe) is
// written in place; a regular file, existing or new, is written as
// PATH.partial beside it and takes its name only when complete, so that a
// failed or interrupted export leaves the old file as it was.  A symbolic
// link is followed: its target is replaced and the link stays a link.  A
// path that cannot be written that way is refused at once, with the reason,
// before any work is done.
#ifndef ZUVIO602_TOOLS_ZUV_OUTPUT_FILE_H
#define ZUVIO602_TOOLS_ZUV_OUTPUT_FILE_H

#include <cstdio>
#include <string>
#include "tools/zuv/tool.h"

namespace zuvtool {

class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  // Deletes the partial file unless commit() put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() { return out_; }
  // Flushes and closes, and puts a partial file in place; a failure throws.
  void commit();

 private:
  void open_in_place();
  void open_partial();

  std::string shown_;    // the path as the user gave it
  std::string target_;   // the file written or replaced: the path, or where its links lead
  std::string partial_;  // empty when the target is written directly
  std::FILE* out_ = nullptr;
};

}  // namespace zuvtool

#endif
