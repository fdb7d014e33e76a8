// The crash handler: one handler called for the process's fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), and the lookup of which
// loaded module holds an address.
#pragma once
#include <cstdint>

enum os_access : int32_t {
  k_os_access_read = 0,
  k_os_access_write = 1,
  k_os_access_execute = 2,
};

// What a fatal signal tells about the fault.
struct os_fault {
  int32_t signal;      // the signal number
  int32_t has_access;  // 1 when the kernel raised it for a memory access
  int32_t access;      // os_access, when has_access
  const void* pc;      // the faulting instruction; null when unknown
  const void* address; // the address accessed, when has_access
};

// Called on the faulting thread, on an alternate stack for the thread that
// installed it: it must use only async-signal-safe calls (no allocation, no
// stdio). When it returns, the action that was in place before the install
// is restored and the signal goes on to it, so the process still ends as it
// would have.
using os_fault_handler = void (*)(const os_fault* fault);

// Installs handler for the fatal signals, and an alternate signal stack for
// the calling thread unless it has one already. Installing again only
// replaces the handler. Returns 0, or -1 when a signal could not be taken.
[[nodiscard]] int os_crash_install(os_fault_handler handler);

// The file name (without directory) of the loaded module that holds address
// and the address's offset from the module's base. Returns 1, or 0 with
// *name null when no module holds it. Safe enough for the crash handler:
// dladdr takes the loader's recursive lock and does not allocate, though
// POSIX does not promise it is async-signal-safe.
[[nodiscard]] int os_module_at(const void* address, const char** name, uint64_t* offset);

// Where the executable is loaded.
const void* os_exe_base();
