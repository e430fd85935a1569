// The signal handlers and the flag they set.
#include "tools/zuv/interrupts.h"

#include <csignal>

#include "client/errors.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace zuvtool {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int number) {
  g_signal = number;
}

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
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
#endif
}

bool interrupted() {
  return g_signal != 0;
}

void stop_if_interrupted() {
  if (interrupted()) throw ClientError(ErrorKind::kInterrupted, "interrupted: nothing changed");
}

}  // namespace zuvtool
