// The figures of one run, collected from Google Benchmark's reports: per case
// (operation, contender, record length) the observations per second and the
// engine's host calls per observation and memory per open data set.  From
// them the book prints the comparison table and writes the same as CSV.
#ifndef ZUVIO602_BENCH_RESULT_BOOK_H
#define ZUVIO602_BENCH_RESULT_BOOK_H

#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

// Case names are "<operation>/<contender>/<argument>", the argument being
// the record length (or the observation count of the flatness cases).
std::string case_name(const std::string& operation, const std::string& contender, int64_t argument);

struct CaseFigures {
  double observations_per_second = 0;
  std::map<std::string, double> counters;
};

class ResultBook {
 public:
  void add(const benchmark::BenchmarkReporter::Run& run);
  const CaseFigures* find(const std::string& operation, const std::string& contender,
                          int64_t argument) const;

  void print_table(FILE* out, const std::vector<int32_t>& record_lengths) const;
  void print_flatness(FILE* out, int32_t record_length, const std::vector<int64_t>& counts) const;
  bool write_csv(const std::string& path, const std::vector<int32_t>& record_lengths) const;
  // The same table as Markdown under a line of `heading`, with the memory
  // and flatness figures.
  bool write_markdown(const std::string& path, const std::string& heading,
                      const std::vector<int32_t>& record_lengths, int32_t flat_record_length,
                      const std::vector<int64_t>& counts) const;

 private:
  std::map<std::tuple<std::string, std::string, int64_t>, CaseFigures> cases_;
};

// Google Benchmark's console output, and every run into the book.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(ResultBook* book) : book_(book) {}
  void ReportRuns(const std::vector<Run>& runs) override;

 private:
  ResultBook* book_;
};

#endif
