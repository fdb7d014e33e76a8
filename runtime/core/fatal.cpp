// Fatal errors: the message to the console (and the log), then the installed
// exit once, else the end at once.
#include "runtime/core/fatal.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <thread>

#include "runtime/core/log.h"

namespace {

std::atomic<kt_fatal_exit_fn> g_exit{nullptr};
// The thread that installed the exit: the shut-down joins the others, so
// only this one may run it.
std::atomic<std::thread::id> g_exit_thread{};
// Set by the first fatal error; every later one ends the process at once.
std::atomic<bool> g_taken{false};

}  // namespace

void kt_fatal_set_exit(kt_fatal_exit_fn exit_fn) {
  g_exit_thread.store(std::this_thread::get_id());
  g_exit.store(exit_fn);
}

// The log goes to the null device at run time: the user reads why the
// program stopped on the console it was started from.
void kt_fatal(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  kt_console_vwrite(format, args);
  va_end(args);
  kt_log_drain();
  const kt_fatal_exit_fn exit_fn = g_exit.load();
  const bool first = !g_taken.exchange(true);
  if (first && exit_fn && g_exit_thread.load() == std::this_thread::get_id()) exit_fn(status);
  std::_Exit(status);
}
