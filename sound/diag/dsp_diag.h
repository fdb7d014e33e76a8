// The effect DSP's settings at start-up and its diagnostics: the block size
// and the loop from their switches, the census of the programs the chips
// run (a file written at exit), the program log (a line for each program
// once it has run for 767 passes) and the capture of a chip's passes into a
// file. All are off unless a diagnostic switch asks for them, but the
// program log, which writes to the log.
//
// The chips reach these diagnostics through their row (sn_dsp_diag_row in
// sound/ssp/chip.h), which snd_dsp_diag_install puts in place: the board's
// start-up does it (snd_dsp_loop_from_env), since the program log writes
// without a switch, and so do a census and a capture when they are asked
// for. The row's calls run inside each pass (dsp_run) and at each
// selection of a program (dsp_comp_select); a pass may run on the DSP's
// own thread, so what they share between chips sits under a lock or is an
// atomic.
#pragma once
#include <cstdint>

struct sn_chip;
struct sn_dsp_key_row;

// ---- start-up ----

// The diagnostics' row installed into the chips (again: nothing changes).
void snd_dsp_diag_install();
// The diagnostics' row installed, then the block size ("KT_DSP_BLOCK"), the
// census ("KT_DSP_CENSUS") and the loop plain programs run on
// ("KT_DSP_LOOP"), each with its log line; called by the board's start-up
// once the chips exist.
void snd_dsp_loop_from_env();

// ---- the capture ----

// Arms a capture of the chip's next n DSP passes into the file at path
// (the diagnostics' row installed): 0 when armed, -1 when a capture of the
// chip is still open, n is not positive or the file cannot be created.
int sn_dsp_capture(sn_chip* chip, const char* path, int n);
// Arms a capture of count passes of each of the board's chips into
// "<prefix>0.bin" and "<prefix>1.bin": the OR of the two results, -1 when
// the chips are not ready.
int sn_dsp_capture_chips(const char* prefix, int count);
// Before each pass of a chip with a capture open: the header on the first
// call, then the pass's 16 MIXS; the file is closed after the last.
void dsp_capture_sample(sn_chip* chip);
// Closes an open capture where it stands (the chip is being freed).
void sn_dsp_capture_close(sn_chip* chip);

// ---- the census ----

constexpr int k_dsp_census_max = 1024;

// Turns the census on, once (the diagnostics' row installed): every
// distinct program the chips run is kept with its pass count, and written
// to path at exit. An empty path, and every call after the first, does
// nothing.
void sn_dsp_census(const char* path);
// Appends one line per program that ran a pass to the census file; nothing
// when the census is off or the file cannot be opened.
void dsp_census_write();
// Records kept, and the passes counted for the record at index.
int sn_dsp_census_records();
uint64_t sn_dsp_census_passes(int index);

// ---- the row's calls ----

// At the selection of a program of n steps (1 or more) with its key rows:
// the chip's census record, and the program log's countdown.
void dsp_diag_select(sn_chip* chip, const sn_dsp_key_row* key, int n);
// After each pass that ran: the census counts it.
void dsp_census_pass(sn_chip* chip);
// When the countdown runs out: the program's log line, once per program.
void dsp_comp_log(sn_chip* chip);

// Passes a selected program runs before the program log writes it.
constexpr int32_t k_dsp_log_passes = 767;
// Programs the program log remembers; later new ones are not logged.
constexpr int k_dsp_log_keys = 24;

// ---- tests ----

// Tests only: the census off and empty, and the program log forgetting
// every program it logged.
void sn_dsp_diag_reset_for_test();
