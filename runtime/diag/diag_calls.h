// Run diagnostics of the routine registry and the call path: the routine
// table file and its output masks, the switches that change what the run
// loop and kt_call do, register poisoning of charged calls, the records of
// calls and device traffic, the probe's report and the exit reports.
//
// Everything here is off unless a switch of the environment turns it on;
// start-up removes those switches, so in normal play only the routine table
// file is read. The hot paths (run loop, kt_call, charged thunks, device
// access) each test one flag of this module and call out of line when it
// is set. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/ppc/dcall.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/diag_hooks.h"

// ---- configuration -------------------------------------------------------------------

constexpr int k_diag_list_max = 512;         // addresses of one switch's list
constexpr int k_diag_path_max = 256;         // characters of a file name, terminator included
constexpr int k_diag_table_line_max = 1024;  // characters of a routine table line
constexpr int k_diag_table_fields = 32;
// Bytes of the routine table file: a line as long as a line may be for every
// routine the registry can hold. A real table is a small part of that; a
// larger file is no table of ours and is refused before it is read.
constexpr uint64_t k_diag_table_bytes_max = uint64_t(k_decomp_max) * (k_diag_table_line_max + 2);

// A list of guest addresses given in hexadecimal; all = 1 means every routine.
struct kt_diag_list {
  int32_t all;
  int32_t count;
  uint32_t address[k_diag_list_max];
};

// Every switch of these diagnostics. A value-initialised record is the
// program's defaults (diagnostics off, replace on).
struct kt_diag_config {
  char table_path[k_diag_path_max];   // the routine table file; empty: "functions.csv"
  char mask_column[k_diag_path_max];  // its outputs column; empty: "outputs"
  int32_t replace_off;                // "KT_DECOMP" = "0"
  int32_t irq_nested;
  int32_t only_set;  // "KT_DECOMP_ONLY" named a list (even one that kept no address)
  kt_diag_list only;
  kt_diag_list also;
  int32_t call_direct;
  int32_t stub_kept;
  int32_t poison_set;
  kt_diag_list poison;
  int32_t poison_leave;
  int64_t trace_calls;  // run-loop steps to print; 0 none
  uint64_t trace_from;  // the first field they are printed in
  int32_t entry_watch_set;
  uint32_t entry_watch;
  char icall_out[k_diag_path_max];
  char call_profile[k_diag_path_max];
  int32_t diff_set;
  kt_diag_list diff;
  uint32_t diff_n;                 // probes of a routine at most; 0: the default of 50
  uint32_t diff_every;             // probe every N-th call instead of the schedule; 0 off
  char diff_out[k_diag_path_max];  // empty: "diff_results.txt"
  int32_t clamp_report;            // 1: to standard error, 2: to clamp_out
  char clamp_out[k_diag_path_max];
};

// Decimal, 0x hexadecimal or leading-0 octal, the whole text; 1 with the
// value, 0 for an empty text, no digits, trailing characters or a value
// above 64 bits.
[[nodiscard]] int kt_diag_parse_number(const char* text, uint64_t* value);
[[nodiscard]] int kt_diag_parse_number(std::string_view text, uint64_t* value);
// Comma-separated hexadecimal guest addresses (with or without 0x), at most
// k_diag_list_max; a malformed entry is skipped and entries past the limit
// are dropped, each kind with one log line naming the switch. Answers the
// addresses kept.
int kt_diag_parse_list(const char* name, const char* text, kt_diag_list* list);

// The one reader of the environment: each switch's text into the record.
void kt_diag_config_from_env(kt_diag_config* config);

// ---- start-up and the routine table -----------------------------------------------------

// Reads the diagnostic switches from the environment and freezes the
// registry with them; the _with form takes them as given (tests). Only the
// first call of either does anything.
void kt_decomp_init();
void kt_decomp_init_with(const kt_diag_config& config);
// Called by kt_decomp_init after the index and the cost rows: takes the
// switches, reads the routine table file and marks the listed routines. The
// exit report is registered to run at exit once, whatever the switches.
void kt_diag_calls_init(const kt_diag_config& config);
// What the start-up line says is probed: "none", "all" or "listed".
const char* kt_diag_probing_text();

// Reads the routine table file: each row's outputs cell gives the masks of
// the entry registered at its address. Answers the rows applied, -1 when
// the file is absent or refused (then every mask stays all set). Only a
// regular file of at most k_diag_table_bytes_max bytes is read, so a pipe
// or a device of that name can neither hold up the start nor flood it; a
// refusal is logged with the path and the reason.
[[nodiscard]] int kt_decomp_read_table(const char* path, const char* mask_column);
// Sets the entry's output masks from the outputs cell: "ALL" keeps them all
// set, anything else clears them and sets what its tokens name (rN, fN,
// crN below 8, lr, ctr, xer, fpscr). Answers the tokens not understood.
[[nodiscard]] int load_masks(kt_decomp_entry* entry, const char* cell);

// The exit reports; silent with every switch off.
void kt_decomp_report();

// ---- the switches the call path tests: runtime/ppc/diag_hooks.h --------------------------

// One watched run-loop step at pc.
void kt_diag_step(uint32_t pc, int via_call);
// kt_call on the diagnostic path.
void kt_call_diag(uint32_t pc);
// Counts one call made by a guest register branch-and-link.
void kt_icall_note(uint32_t caller, uint32_t callee);
// Writes the counted calls to the file; 0 when written.
[[nodiscard]] int kt_icall_dump(const char* path);

// ---- register poisoning and kept registers --------------------------------------------

constexpr uint32_t k_poison_gpr = 0xDEAD0000;  // plus the register number
constexpr uint32_t k_poison_ctr = 0xDEADC7C7;
constexpr uint32_t k_poison_cr_bit = 0x80000000;  // cr0's "less than", flipped
constexpr int k_kept_max = 1024;                  // addresses of one kept table
constexpr int k_poison_count_max = 512;

// The marker of a poisoned floating-point register n (0 to 13).
double kt_poison_fpr(int n);
// kt_dcall_poison_regs (runtime/ppc/dcall.h) fills the volatile registers with
// the markers. kt_dcall_poison_enter and _leave, before and after a charged
// call of the routine at address, count the call, poison when the routine
// is listed, and record which non-volatile registers it changed; leave
// poisons the volatile registers the routine is not known to set (outside
// its output masks, so that its results reach the caller) when
// "KT_DCALL_POISON_LEAVE" is on.
void dcall_count_report();

// The non-volatile registers a routine must keep, as one mask: bits 0-18
// r13-r31, bit 19 r1, bits 20-37 f14-f31, bits 38-40 cr2-cr4.
struct kt_kept_regs {
  uint32_t r[32];
  uint64_t f[32];  // bit patterns, so that a NaN compares as itself
  uint32_t cr;
};
void kt_kept_take(kt_kept_regs* regs);
uint64_t kept_mask(const kt_kept_regs& before, const kt_kept_regs& after);
// "[tag] 0x%X changes" and the names of the mask's registers, one line.
void kept_print(const char* tag, uint32_t address, uint64_t mask);
// Every address of the "stub" and "dcall" tables that changed any.
void kept_report();
// Ors a mask into a table (0 stub, 1 dcall) under the address.
void kt_kept_note(int table, uint32_t address, uint64_t mask);

// ---- device traffic -------------------------------------------------------------------

enum kt_io_kind : int32_t { kt_io_read = 0, kt_io_write = 1 };

// Appends one access to the record (growing from 1,024 rows by doubling).
void kt_io_record(int kind, int width, uint32_t address, uint32_t value, int in_isr);
// Compares one access with the next row of the record. 1 when it matches
// (a read then answers the recorded value through value); 0 otherwise, the
// first difference kept as text.
[[nodiscard]] int kt_io_replay(int kind, int width, uint32_t address, uint32_t* value);
// Starts recording (the record emptied), starts replaying from its first
// row, or stops; the accesses recorded, and the first mismatch or "".
void kt_io_start(int mode);
uint32_t kt_io_count();
const char* kt_io_mismatch();
// The count check of a replay: when fewer accesses were replayed than
// recorded, "made %u of the original's %u device accesses" becomes the
// mismatch unless one is already kept.
void kt_io_finish_replay();

// The bus's out-of-line path while kt_io_mode is set.
uint32_t kt_io_on_read(int width, uint32_t address, uint32_t value);
void kt_io_on_write(int width, uint32_t address, uint32_t value);

// ---- probing ----------------------------------------------------------------------------

// Whether the entry's call (already counted) is probed now; advances the
// schedule when it is.
int kt_probe_due(kt_decomp_entry* entry);
// The schedule's next threshold after a probe at the call count.
uint64_t kt_probe_next(uint64_t calls);
// Around the native run of a probed call: begin takes the snapshot, runs
// the guest's own code and restores; end compares the native continuation
// and device traffic with the guest's and reports the first difference.
void kt_probe_begin(kt_decomp_entry* entry);
void kt_probe_end(kt_decomp_entry* entry, uint32_t next);
// The probe report as CSV; 0 when written.
[[nodiscard]] int kt_probe_report(const char* path);
// 1 while a probe runs the guest's code.
int kt_diag_tooling();

// ---- the cost report ---------------------------------------------------------------------

// The summary, the header and a line per charged routine, sorted by name
// in descending order; to the log with path null, else to the file.
[[nodiscard]] int kt_clamp_report(const char* path);

// Tests and start-up only: every switch off, every table empty.
void kt_diag_calls_reset();
