// The signal handlers and the flag they set.
#include "tools/zuv/interrupts.h"

#include <csignal>

#include "client/errors.h"

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zuvtool {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int number) {
  g_signal = number;
}

#if !defined(_WIN32)
// The signals that interrupt a command that writes.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

bool can_wait(int fd) {
  struct stat about;
  return fstat(fd, &about) == 0 && !S_ISREG(about.st_mode) && !S_ISBLK(about.st_mode);
}

// Waits until fd has bytes (or its end) to read.  The interrupts stay blocked
// from the check of the flag until ppoll() lets them in atomically: a signal
// that comes after the check is then pending and ends the wait at once, where
// with a plain blocking read it would be noted and the read would go on
// waiting.
int wait_for_input(int fd) {
  sigset_t interrupts;
  sigset_t before;
  sigemptyset(&interrupts);
  for (int number : kInterrupts) sigaddset(&interrupts, number);
  pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  int ready = 0;
  if (g_signal == 0) {
    struct pollfd wanted = {fd, POLLIN, 0};
    ready = ppoll(&wanted, 1, nullptr, &before);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ready;
}
#endif

}  // namespace

void catch_interrupts() {
#if defined(_WIN32)
  std::signal(SIGINT, note_signal);
  std::signal(SIGTERM, note_signal);
  std::signal(SIGBREAK, note_signal);
#else
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns
  for (int number : kInterrupts) sigaction(number, &action, nullptr);
#endif
}

bool interrupted() {
  return g_signal != 0;
}

void stop_if_interrupted() {
  if (interrupted()) throw ClientError(ErrorKind::kInterrupted, "interrupted: nothing changed");
}

ptrdiff_t read_or_stop(std::FILE* in, char* to, size_t size) {
  stop_if_interrupted();
#if !defined(_WIN32)
  const int fd = fileno(in);
  if (can_wait(fd)) {
    for (;;) {
      const int ready = wait_for_input(fd);
      stop_if_interrupted();
      if (ready < 0 && errno != EINTR) return -1;
      if (ready <= 0) continue;  // another signal, such as a resized terminal's
      const ssize_t got = read(fd, to, size);
      if (got >= 0 || errno != EINTR) return got;
    }
  }
#endif
  const size_t got = std::fread(to, 1, size, in);
  if (got == 0) stop_if_interrupted();  // a blocked read ended by a signal
  return got == 0 && std::ferror(in) != 0 ? -1 : static_cast<ptrdiff_t>(got);
}

}  // namespace zuvtool
