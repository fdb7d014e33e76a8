// The run loop's and the bus's way into the run diagnostics. The core tests
// the flags inline and, only when one is set, calls through the record; the
// diagnostics set the flags and install their record. Until they do, every
// flag is 0 and the record does nothing, so the core runs without them.
#pragma once
#include <cstdint>

struct kt_decomp_entry;

// Run-loop steps are watched (trace, entry watch, call profile).
extern int32_t kt_diag_steps;
// kt_call takes the diagnostic path (direct calls, kept registers, calls
// by register).
extern int32_t kt_diag_call;
// Routines are probed.
extern int32_t kt_diag_probe;
// Device accesses are recorded (1) or replayed against the record (2).
extern int32_t kt_io_mode;
// Every charged call poisons the volatile registers around its callee.
extern int32_t kt_dcall_poison;

struct kt_diag_hooks {
  // One watched run-loop step at pc (kt_diag_steps).
  void (*step)(uint32_t pc, int via_call);
  // kt_call on the diagnostic path (kt_diag_call).
  void (*call)(uint32_t pc);
  // Whether the entry's call is probed now, and the probe around its native
  // run (kt_diag_probe).
  int (*probe_due)(kt_decomp_entry* entry);
  void (*probe_begin)(kt_decomp_entry* entry);
  void (*probe_end)(kt_decomp_entry* entry, uint32_t next);
  // 1 while a probe runs the guest's own code.
  int (*tooling)();
  // The bus's out-of-line path for one access (kt_io_mode); a read answers
  // the value to use.
  uint32_t (*io_read)(int width, uint32_t address, uint32_t value);
  void (*io_write)(int width, uint32_t address, uint32_t value);
  // Before and after a charged call's callee (kt_dcall_poison).
  void (*poison_enter)(uint32_t address);
  void (*poison_leave)(uint32_t address);
  // The registry's reset: every switch off, every table empty.
  void (*reset)();
};

// The record in use: never null.
extern const kt_diag_hooks* kt_diag;
// Installs a record whose every entry is filled; null puts back the one
// that does nothing.
void kt_diag_hooks_install(const kt_diag_hooks* hooks);
