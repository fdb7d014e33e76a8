// The crash handler over sigaction, and module lookup over dladdr.
//
// The handler runs on an alternate stack, so that a stack overflow on the
// installing thread (the main thread, which runs the deep guest call chains)
// still gets reported. It builds the fault record from the signal's
// information and context, calls the installed handler, then restores the
// action that was there before and lets the signal reach it.
#include "os/os_crash.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "os/os_process.h"

#if !defined(__x86_64__)
#error "the crash handler reads the x86-64 instruction pointer and page-fault code"
#endif

namespace {

constexpr int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t k_alt_stack_bytes = 64 * 1024;
// Bits of the x86-64 page-fault error code the kernel leaves in REG_ERR.
constexpr unsigned long long k_fault_write = 1u << 1;
constexpr unsigned long long k_fault_fetch = 1u << 4;

std::atomic<os_fault_handler> g_handler;
struct sigaction g_previous[NSIG];
int g_installed;
int g_alt_stack_given;
alignas(16) unsigned char g_alt_stack[k_alt_stack_bytes];

// The executable's base and file name, found once outside any handler.
pthread_once_t g_exe_once = PTHREAD_ONCE_INIT;
const void* g_exe_base;
char g_exe_path[4096];
const char* g_exe_name;

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void find_exe() {
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(&os_exe_base), &info) != 0) g_exe_base = info.dli_fbase;
  // The loader names the executable by argv[0], which may be anything; the
  // file itself is what the report should name.
  if (os_exe_path(g_exe_path, sizeof g_exe_path) > 0) g_exe_name = base_name(g_exe_path);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  int saved_errno = errno;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  os_fault fault = {};
  fault.signal = signal;
  if (uc) fault.pc = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
  // Only a fault the kernel raised (si_code > 0) carries an access; the same
  // signal sent by kill or raise does not.
  if (info && info->si_code > 0 && (signal == SIGSEGV || signal == SIGBUS)) {
    unsigned long long error = uc ? (unsigned long long)uc->uc_mcontext.gregs[REG_ERR] : 0;
    fault.has_access = 1;
    fault.address = info->si_addr;
    fault.access = (error & k_fault_fetch)   ? k_os_access_execute
                   : (error & k_fault_write) ? k_os_access_write
                                             : k_os_access_read;
  }
  if (os_fault_handler handler = g_handler.load()) handler(&fault);

  sigaction(signal, &g_previous[signal], nullptr);
  // A fault the kernel raised comes again when the instruction is retried on
  // return, now reaching the previous action with its own information. A
  // sent signal must be sent again; it waits until this handler returns.
  if (!info || info->si_code <= 0) raise(signal);
  errno = saved_errno;
}

// Gives the calling thread an alternate signal stack unless it has one (a
// sanitizer runtime may have set its own). The one static stack can serve
// only one thread.
void give_alt_stack() {
  if (g_alt_stack_given) return;
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ours = {};
  ours.ss_sp = g_alt_stack;
  ours.ss_size = sizeof g_alt_stack;
  if (sigaltstack(&ours, nullptr) == 0) g_alt_stack_given = 1;
}

}  // namespace

int os_crash_install(os_fault_handler handler) {
  pthread_once(&g_exe_once, find_exe);
  g_handler.store(handler);
  give_alt_stack();
  if (g_installed) return 0;

  struct sigaction action = {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // A second fatal signal during the report waits; a fault raised while it
  // is blocked ends the process at once.
  for (int signal : k_fatal_signals) sigaddset(&action.sa_mask, signal);

  int result = 0;
  for (int signal : k_fatal_signals) {
    // The previous action is read first, so the handler never meets an
    // unset one.
    if (sigaction(signal, nullptr, &g_previous[signal]) != 0 ||
        sigaction(signal, &action, nullptr) != 0) {
      result = -1;
    }
  }
  g_installed = 1;
  return result;
}

int os_module_at(const void* address, const char** name, uint64_t* offset) {
  // Done before any handler is installed; here it is only a check.
  pthread_once(&g_exe_once, find_exe);
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) {
    *name = nullptr;
    *offset = 0;
    return 0;
  }
  const char* file = info.dli_fname;
  if (info.dli_fbase == g_exe_base && g_exe_name) file = g_exe_name;
  *name = file && file[0] ? base_name(file) : "?";
  *offset = uint64_t(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
  return 1;
}

const void* os_exe_base() {
  pthread_once(&g_exe_once, find_exe);
  return g_exe_base;
}
