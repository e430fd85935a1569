// The caption is read from the running system, not from the build machine:
// the same binary may be measured elsewhere.
#include "bench/run_caption.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace {

// The value of the first "model name" line of /proc/cpuinfo.
std::string processor_model() {
  FILE* info = fopen("/proc/cpuinfo", "r");
  if (info == nullptr) return "an unknown processor";
  std::string model = "an unknown processor";
  char line[512];
  while (fgets(line, sizeof line, info) != nullptr) {
    // A line longer than the buffer arrives in pieces, each tested like a line of its own.
    if (strncmp(line, "model name", 10) != 0) continue;
    const char* value = strchr(line, ':');
    if (value == nullptr) break;
    // Steps over the colon and the blanks after it: for ": AMD" strspn gives 1, so value moves 2
    // and lands on the A.
    value += strspn(value + 1, " \t") + 1;
    model.assign(value, strcspn(value, "\n"));
    break;
  }
  fclose(info);
  return model;
}

std::string processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // The affinity mask counts what this process may run on, such as 2 of 15 under a restricted
  // mask; if it cannot be read, the online count stands in.
  const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                         : static_cast<int>(online);
  return std::to_string(usable) + " of " + std::to_string(online) + " processors";
}

std::string memory() {
  // Converted before multiplying, because the byte count can exceed a 32-bit long. 6160384 pages
  // of 4096 bytes print as 23.5 GiB.
  const double bytes =
      static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  char text[32];
  snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  return text;
}

std::string kernel() {
  utsname name;
  if (uname(&name) != 0) return "an unknown kernel";
  return std::string(name.sysname) + " " + name.release;
}

std::string now_utc() {
  const time_t now = time(nullptr);
  tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

// Clang defines __GNUC__ too, so it has to be tested first.
std::string compiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "an unknown compiler";
#endif
}

}  // namespace

std::string run_caption() {
  // The build name and type must be string literals, as they are joined to their neighbours by
  // literal concatenation.
  return std::to_string(sizeof(void*) * 8) + "-bit build " ZUV_BENCH_BUILD_NAME " (" +
         ZUV_BENCH_BUILD_TYPE ", " + compiler() + ") on " + processor_model() + ", " +
         processors() + ", " + memory() + ", " + kernel() + ", " + now_utc();
}
