// Host clock and stage timing.
//
// kt_stage_now_us is the host's monotonic microsecond clock, always live.
// Around it sits a diagnostic that splits each field's host work into named
// stages, optionally splits guest time further with the time-stamp counter
// (the fine level), records fields that took too long and reports every 500
// fields. The diagnostic is off unless its environment switches are set; off,
// every entry point below returns at once.
#pragma once
#include <atomic>
#include <cstdint>

// ---- clock -----------------------------------------------------------------

// count / frequency in microseconds, exact and free of intermediate overflow
// for any counter value; 0 when the frequency is 0.
uint64_t kt_stage_counts_to_us(uint64_t count, uint64_t frequency);
// The performance counter in microseconds; 0 when it has no frequency.
uint64_t kt_stage_now_us();

// ---- switches --------------------------------------------------------------

// Read once by kt_stage_init. Stage timing is on when "KT_STAGE" is set and
// does not start with '0'; fine timing comes with it unless "KT_STAGE_FINE"
// starts with '0'. "KT_STAGE_SPIKE_MS" moves the spike threshold; with
// "KT_STAGE_SPIKE_GUEST" (not starting with '0') a field's guest time, not
// its wall time, is held against it.
int kt_stage_on();
// Fine timing's switch, read inline on the device path and in the run loop.
extern std::atomic<int> kt_fine_switch;
inline int kt_fine_on() { return kt_fine_switch.load(std::memory_order_relaxed); }

constexpr int k_stage_report_every = 500;   // fields between reports
constexpr double k_stage_spike_ms = 24.0;   // default spike threshold
constexpr int k_stage_spikes_kept = 48;     // spike records per report window
constexpr int k_gsub_depth = 16;            // guest sub-stage stack entries

// ---- stages (main thread) --------------------------------------------------

enum kt_stage_id : int {
  k_stage_guest,
  k_stage_render,
  k_stage_hash_build,
  k_stage_hash,
  k_stage_hook,
  k_stage_sound,
  k_stage_poll,
  k_stage_draw,
  k_stage_count,
};

const char* kt_stage_name(int stage);
// Adds host microseconds to a stage.
void kt_stage_add(int stage, uint64_t us);
// A stage's total since kt_stage_init.
uint64_t kt_stage_us(int stage);

// ---- fine level: time-stamp ticks ------------------------------------------

// The first five split guest time; the rest split the sound board's work.
enum kt_fine_id : int {
  k_fine_code,
  k_fine_dev,
  k_fine_r3d,
  k_fine_isr,
  k_fine_vwait,
  k_fine_drv,
  k_fine_voices,
  k_fine_dsp,
  k_fine_efx,
  k_fine_dmb,
  k_fine_mix,
  k_fine_count,
};
constexpr int k_fine_guest_count = k_fine_vwait + 1;

// Device sub-stages that the scene model times.
enum kt_dsub_id : int {
  k_dsub_commit,
  k_dsub_records,
  k_dsub_hi_snap,
  k_dsub_tex,
  k_dsub_handover,
  k_dsub_los,
  k_dsub_count,
};

const char* kt_fine_name(int slot);
// The time-stamp counter.
uint64_t kt_fine_stamp();
// Adds ticks to a fine slot; safe from any thread.
void kt_fine_add(int slot, uint64_t ticks);
uint64_t kt_fine_ticks(int slot);
// Adds ticks and bytes to a device sub-stage; safe from any thread.
void kt_dsub_add(int slot, uint64_t ticks, uint64_t bytes);
uint64_t kt_dsub_ticks(int slot);
uint64_t kt_dsub_bytes(int slot);

// Guest sub-stages form a stack (main thread): time since the last switch is
// charged to the entry on top, or to "code" when the stack is empty. A push
// onto a full stack is dropped and counted; its pop is then absorbed.
void kt_gsub_push(int sub);
void kt_gsub_pop();
// Around the host's per-field work: guest sub-stage time stops meanwhile.
void kt_gsub_pause();
void kt_gsub_resume();
uint32_t kt_gsub_lost();

// ---- the sound module's figures --------------------------------------------

// Hands out a thread's running totals: microseconds busy and fields made.
using kt_stage_snap_fn = void (*)(uint64_t* busy_us, uint64_t* fields);
// The board thread's and the mixer's; null removes the figures.
void kt_stage_set_sound_snap(kt_stage_snap_fn snap);
void kt_stage_set_mx_snap(kt_stage_snap_fn snap);

// ---- per field -------------------------------------------------------------

// Reads the switches, clears every total and takes the first readings.
void kt_stage_init();
// Once a field from the host's per-field work: the spike check.
void kt_stage_field(uint64_t field);
// The report for the fields since the previous one.
void kt_stage_report(uint64_t field);

// Tests only: replaces the microsecond clock and the time-stamp counter the
// diagnostic reads; null restores the real one.
using kt_stage_clock_fn = uint64_t (*)();
void kt_stage_test_clocks(kt_stage_clock_fn now_us, kt_stage_clock_fn stamp);
