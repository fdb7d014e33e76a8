// One SSP sound chip: its 4 KB register map, its 32 voices (slots) and
// their output mix, its timers, interrupt lines and MIDI FIFO, the register
// areas of its effect DSP, and its saved block. The register front end
// (front.h) is the only caller outside the chip's own files and the tests.
//
// The chip's state block is its first 7,008 bytes, laid out byte for byte as
// save states carry it (little-endian, padding explicit). What the chip
// derives from its registers (levels from the tables, loop and LFO flags,
// the LFO tables each slot reads) sits after it and is rebuilt on a load.
#pragma once
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sound/ssp/dsp_translate.h"

static_assert(std::endian::native == std::endian::little, "the chip's block is saved as host bytes");

// (level 1-7, on 1) asks for a 68000 interrupt at that level; (level, 0)
// withdraws it; (0, 0) says no enabled source is pending.
using sn_irq_fn = void (*)(int level, int on);
// One byte out of the MIDI output.
using sn_midi_out_fn = void (*)(uint8_t byte);

constexpr int k_sn_slots = 32;
constexpr uint32_t k_sn_state_bytes = 7008;
constexpr uint32_t k_sn_reserved_word = 0x01234567;
constexpr uint32_t k_sn_fifo_bytes = 32;
constexpr int k_sn_dsp_steps = 128;
// Queued DSP passes a half holds, and the rows of the output a sample
// index may name (a field record's).
constexpr int k_sn_dsp_block_max = 64;
constexpr uint32_t k_sn_out_rows = 1024;
constexpr int k_sn_flush_reasons = 6;

// Why a chip's queued DSP passes are run before their time.
enum sn_flush_reason : int {
  k_flush_field_end = 0,
  k_flush_full = 1,
  k_flush_voice = 2,
  k_flush_68000 = 3,
  k_flush_register = 4,
  k_flush_other = 5,
};

// Envelope states; release doubles as the free state a key on starts from.
enum sn_eg_state : int32_t {
  k_eg_attack = 0,
  k_eg_decay1 = 1,
  k_eg_decay2 = 2,
  k_eg_release = 3,
};

// One slot (voice) as it is saved: 144 bytes.
struct sn_slot {
  uint16_t regs[16];   // slot words 0x00-0x1E
  uint8_t key_byte;    // reserved, cleared at key on
  uint8_t active;
  uint8_t pad0[2];
  uint32_t cur;        // play position: sample index in bits 31-12, 12-bit fraction
  uint32_t nxt;        // the position of the second sample interpolated
  int32_t step;        // position step a sample, same format
  int32_t eg_level;    // the 10-bit level in bits 25-16
  int32_t eg_state;    // sn_eg_state
  int32_t unused56;
  int32_t ar, d1r, d2r, rr;  // envelope steps
  int32_t decay_level;       // 31 - DL
  uint8_t eghold;
  uint8_t pad1[7];
  uint16_t plfo_phase;
  uint8_t pad2[2];
  int32_t plfo_step;
  uint64_t plfo_wave_ref;   // saved as zero: the tables a slot reads are rebuilt
  uint64_t plfo_depth_ref;
  uint16_t alfo_phase;
  uint8_t pad3[2];
  int32_t alfo_step;
  uint64_t alfo_wave_ref;
  uint64_t alfo_depth_ref;
  int32_t number;           // the slot's own number
  uint16_t key_word;        // reserved, cleared at key on
  uint8_t pad4[2];
};
static_assert(sizeof(sn_slot) == 144);
static_assert(offsetof(sn_slot, key_byte) == 32);
static_assert(offsetof(sn_slot, active) == 33);
static_assert(offsetof(sn_slot, cur) == 36);
static_assert(offsetof(sn_slot, nxt) == 40);
static_assert(offsetof(sn_slot, step) == 44);
static_assert(offsetof(sn_slot, eg_level) == 48);
static_assert(offsetof(sn_slot, eg_state) == 52);
static_assert(offsetof(sn_slot, unused56) == 56);
static_assert(offsetof(sn_slot, ar) == 60);
static_assert(offsetof(sn_slot, d1r) == 64);
static_assert(offsetof(sn_slot, d2r) == 68);
static_assert(offsetof(sn_slot, rr) == 72);
static_assert(offsetof(sn_slot, decay_level) == 76);
static_assert(offsetof(sn_slot, eghold) == 80);
static_assert(offsetof(sn_slot, plfo_phase) == 88);
static_assert(offsetof(sn_slot, plfo_step) == 92);
static_assert(offsetof(sn_slot, plfo_wave_ref) == 96);
static_assert(offsetof(sn_slot, plfo_depth_ref) == 104);
static_assert(offsetof(sn_slot, alfo_phase) == 112);
static_assert(offsetof(sn_slot, alfo_step) == 116);
static_assert(offsetof(sn_slot, alfo_wave_ref) == 120);
static_assert(offsetof(sn_slot, alfo_depth_ref) == 128);
static_assert(offsetof(sn_slot, number) == 136);
static_assert(offsetof(sn_slot, key_word) == 140);

// The chip's saved block: 7,008 bytes.
struct sn_state {
  uint16_t common[24];  // 0x400-0x42E
  sn_slot slots[k_sn_slots];
  uint16_t area600[128];
  uint8_t slot_cursor;  // where the sample's slot loop stands: 0 before it, 32 after
  uint8_t pad0[3];
  int32_t levels[5];    // interrupt levels: timer A, timers B and C, MIDI in, CPU request, bit 4
  uint8_t mslc;         // the monitored slot
  uint8_t pad1;
  uint16_t monitor;     // the monitor word of the monitored slot
  uint8_t fifo[k_sn_fifo_bytes];  // MIDI input
  uint8_t fifo_write;
  uint8_t fifo_read;
  uint8_t pad2[2];
  int32_t prescale[3];  // timers A, B, C: 1 << TxCTL
  int32_t counter[3];   // (register word << 8) & 0xFFFF, or 0xFFFF once overflowed
  int32_t left[3];      // samples left until overflow; 0 stopped
  uint8_t unused5012[12];
  uint16_t mcieb;       // main-CPU interrupt enable and pending words
  uint16_t mcipd;
  int32_t rbp;          // ring start, in units of 0x2000 bytes
  int32_t ring_words;   // 0x2000 << RBL
  uint16_t coef[64];
  uint16_t madrs[32];
  uint16_t mpro[4 * k_sn_dsp_steps];
  int32_t temp[128];
  int32_t mems[32];
  int32_t dec;
  int32_t mixs[16];
  int16_t exts[2];
  int16_t efreg[16];
  int32_t stopped;      // 1: the DSP does not run
  int32_t last_step;    // program steps to run
  int32_t reserved;     // k_sn_reserved_word after reset
};
static_assert(sizeof(sn_state) == k_sn_state_bytes);
static_assert(offsetof(sn_state, slots) == 48);
static_assert(offsetof(sn_state, area600) == 4656);
static_assert(offsetof(sn_state, slot_cursor) == 4912);
static_assert(offsetof(sn_state, levels) == 4916);
static_assert(offsetof(sn_state, mslc) == 4936);
static_assert(offsetof(sn_state, monitor) == 4938);
static_assert(offsetof(sn_state, fifo) == 4940);
static_assert(offsetof(sn_state, fifo_write) == 4972);
static_assert(offsetof(sn_state, fifo_read) == 4973);
static_assert(offsetof(sn_state, prescale) == 4976);
static_assert(offsetof(sn_state, counter) == 4988);
static_assert(offsetof(sn_state, left) == 5000);
static_assert(offsetof(sn_state, unused5012) == 5012);
static_assert(offsetof(sn_state, mcieb) == 5024);
static_assert(offsetof(sn_state, mcipd) == 5026);
static_assert(offsetof(sn_state, rbp) == 5028);
static_assert(offsetof(sn_state, ring_words) == 5032);
static_assert(offsetof(sn_state, coef) == 5036);
static_assert(offsetof(sn_state, madrs) == 5164);
static_assert(offsetof(sn_state, mpro) == 5228);
static_assert(offsetof(sn_state, temp) == 6252);
static_assert(offsetof(sn_state, mems) == 6764);
static_assert(offsetof(sn_state, dec) == 6892);
static_assert(offsetof(sn_state, mixs) == 6896);
static_assert(offsetof(sn_state, exts) == 6960);
static_assert(offsetof(sn_state, efreg) == 6964);
static_assert(offsetof(sn_state, stopped) == 6996);
static_assert(offsetof(sn_state, last_step) == 7000);
static_assert(offsetof(sn_state, reserved) == 7004);

// What the sample step reads of a slot, derived from its registers at
// write time.
struct sn_voice {
  uint32_t sa;        // start byte address, 20 bits
  uint32_t lea;       // loop end, in samples from SA
  // Looping: (LSA - LEA) << 12, the position's step back at the loop's
  // end; one-shot: the larger of LSA and LEA, where the wave ends.
  uint32_t bound;
  int32_t dsp_level;  // effect send into MIXS[isel]
  int32_t left_level, right_level;
  uint32_t isel;
  bool loop;
  bool plfo_on, alfo_on;
  bool d2_hold;
  // The LFO gains by phase >> 8 Compute_LFO chose (a waveform through a
  // depth row, PLFO_GAIN and ALFO_GAIN); an LFO of depth 0 keeps its last.
  const int32_t* plfo_gain;
  const int32_t* alfo_gain;
};

// One program step decoded: every field the pass reads, taken out of the
// step's four words with the coefficient and the memory offset looked up.
// The masks are all ones or 0 so that a loop can select without branching.
struct sn_dsp_step {
  int32_t coef;         // COEF[COEF field] as a signed 13-bit value
  int32_t offset;       // MADRS[MASA], 0..65,535
  int32_t xsel_mask;    // X from INPUTS
  int32_t b_acc_mask;   // B from ACC
  int32_t b_temp_mask;  // B from the TEMP value read
  int32_t shift1_mask;  // the shifter doubles ACC first
  uint8_t tra, twa, ira, iwa, ewa, ysel;
  uint8_t pad[2];
  uint32_t flags;       // sn_dsp_flag bits
};

enum sn_dsp_flag : uint32_t {
  k_ds_saturate = 1u << 0,  // SHIFT 0 or 1
  k_ds_shift3 = 1u << 1,
  k_ds_iwt = 1u << 2,
  k_ds_iwt_ira = 1u << 3,   // IWT into the input the step reads
  k_ds_twt = 1u << 4,
  k_ds_ewt = 1u << 5,
  k_ds_extended = 1u << 6,  // NEGB, FRCL, YRL or ADRL
  k_ds_negb = 1u << 7,
  k_ds_frcl = 1u << 8,
  k_ds_yrl = 1u << 9,
  k_ds_adrl = 1u << 10,
  k_ds_memory = 1u << 11,   // MRD or MWT on an odd step
  k_ds_mrd = 1u << 12,
  k_ds_mwt = 1u << 13,
  k_ds_table = 1u << 14,
  k_ds_adreb = 1u << 15,
  k_ds_nxadr = 1u << 16,
  k_ds_nofl = 1u << 17,
  k_ds_stop = 1u << 18,     // IRA of 50 or more ends the pass
};

// A plain program's step for the fast loops: every choice a mask, so that
// a step runs without a branch but for its memory access.
struct sn_dsp_op {
  int32_t y;            // the coefficient when YSEL is 1, else 0
  int32_t xsel_mask;
  int32_t b_acc_mask;
  int32_t b_temp_mask;
  int32_t iwt_ira_mask;  // IWT into the input the step reads
  int32_t shift1_mask;   // SHIFT 1 or 2: ACC doubled
  // The shifter's bounds: 24-bit saturation under SHIFT 0 or 1, else the
  // whole range, which sign-extending from bit 23 then wraps.
  int32_t low, high;
  int32_t offset;        // MADRS[MASA] plus NXADR
  // The fwd loop's sources: TEMP from the array or the SHIFTED of step k-1,
  // k-2 or k-3; INPUTS from the input file or the MEMVAL an IWT of step
  // k-1, k-2 or k-3 stored.
  int32_t temp_src[4];
  int32_t in_src[4];
  uint8_t tra, ira;
  uint8_t temp_target;  // TWA under TWT, else a scratch entry past TEMP's 128
  uint8_t iwt_target;   // IWA under IWT, else a spare input no step reads
  uint8_t fwd_tra;      // TRA, or an entry no neighbour writes when forwarded
  uint8_t fwd_ira;      // IRA, or a spare input when forwarded
  uint8_t ewt_target;   // EWA under EWT, else a scratch sum past EFREG's 16
  uint8_t mem;          // sn_dsp_mem bits
  uint8_t ring;         // 1 when TABLE is clear: the step addresses the ring
};

enum sn_dsp_mem : uint8_t {
  k_dm_memory = 1u << 0,
  k_dm_mrd = 1u << 1,
  k_dm_mwt = 1u << 2,
  k_dm_nofl = 1u << 3,
};

// The program as the pass runs it, rebuilt from COEF, MADRS and MPRO.
struct sn_dsp_code {
  sn_dsp_step step[k_sn_dsp_steps];
  bool plain;               // no extended step among the 128
  int32_t first_stop;       // lowest stop step, 128 when none
  int32_t ewt_count;        // the EWT steps in ascending order
  uint8_t ewt_step[k_sn_dsp_steps];
  uint8_t ewt_index[k_sn_dsp_steps];
  // The sound RAM table steps can reach, in bytes from the ring base; both
  // 0 with no table access.
  uint32_t window_start;
  uint32_t window_length;
  bool ring_access;         // some memory step addresses the ring
  sn_dsp_op op[k_sn_dsp_steps];
};

// What a decoded program reads or writes of the chip's 1 MB window, in bytes
// from the ring base: the ring when some step addresses it (else an empty
// ring), and the table window (sn_dsp_reach_of).
struct sn_dsp_reach {
  uint32_t ring_base;
  uint32_t ring_bytes;
  uint32_t window_start;
  uint32_t window_length;
};

struct sn_chip;
// One whole pass of a plain program (the fast loops, the compiled passes).
using sn_dsp_pass_fn = int (*)(sn_chip* chip);

// A compiled program's key: per step its four words, the coefficient it
// uses (signed 13-bit under YSEL 1, else 0) and the memory offset it uses
// (MADRS[MASA] on a memory step, else 0).
struct sn_dsp_key_row {
  uint32_t word[4];
  uint32_t coef;
  uint32_t offset;
};
static_assert(sizeof(sn_dsp_key_row) == 24);

// A compiled program: the pass that runs exactly the program of its key,
// and the COEF and MADRS images it was compiled with.
struct sn_dsp_prog {
  int32_t last_step;
  const sn_dsp_key_row* key;
  sn_dsp_pass_fn pass;
  const char* name;
  const uint16_t* coef;   // 64 words
  const uint16_t* madrs;  // 32 words
};
constexpr int k_sn_dsp_progs_max = 4;

// One queued sample: what its slots sent into the DSP's sixteen inputs, its
// direct sums already weighted, and the row of the output it goes to.
struct sn_dsp_pos {
  int32_t send[16];
  int32_t direct[2];
  uint32_t row;
};

// Half of a chip's queue: the board fills one while the DSP's thread may run
// the other. Every queued row is an index into out.
struct sn_dsp_half {
  sn_dsp_pos pos[k_sn_dsp_block_max];
  int32_t (*out)[2];
};

// While sn_prof_on (the board's per-part profiling): the chip's samples,
// the slots playing in them summed, and the nanoseconds of its voices
// (each sample less the DSP passes run inside it) and of its DSP passes on
// the board's thread and on the DSP's own.
struct sn_prof_counts {
  uint64_t samples;
  uint64_t slots;
  uint64_t voices_ns;
  uint64_t dsp_passes;
  uint64_t dsp_ns;
  uint64_t thread_passes;  // the DSP's thread's own
  uint64_t thread_ns;
};
extern bool sn_prof_on;
// The clock the profiling reads.
uint64_t sn_prof_ns();

struct sn_chip {
  sn_state st;
  uint8_t* ram;
  uint32_t ram_size;
  sn_irq_fn irq;           // SSP 1 only: it alone runs timers and interrupts
  sn_midi_out_fn midi_out;
  sn_voice voice[k_sn_slots];
  uint32_t active_mask;     // bit n while slot n's active flag is set
  int32_t return_left[16];  // the return levels of DSP outputs 0-15
  int32_t return_right[16];
  // The DSP's side: its decoded program is stale after a COEF, MADRS or
  // MPRO write; the chip's bit among the chips with passes pending.
  bool decoded;
  sn_dsp_code prog;
  sn_dsp_tr tr;
  uint32_t dsp_bit;
  sn_prof_counts prof;
  // The map of the reach's pages is the decoded program's (sn_dsp_pages_of).
  bool pages_built;
  uint8_t reach_page[256];
  // Voice runs: the samples whose voices wait to be worked out slot by slot
  // (sn_voices_catch_up), their queue places from run_first on, the room
  // the queue has for them, their output and first row; the samples each
  // slot has done; the sample count at which the monitor word was last
  // brought up; and the 4 KB pages of sound RAM the slots can read before
  // the queue is full, which a 68000 access tests first.
  int32_t run_lag;
  int32_t run_first;
  int32_t run_room;
  uint32_t run_row;
  int32_t (*run_out)[2];
  int32_t run_monitor_at;
  int32_t run_wait;  // samples before a run may be tried again
  uint8_t run_done[k_sn_slots];
  // The run's sums by sample: the sixteen sends, then the direct left and
  // right; a bus's bit in run_buses once a slot added into it.
  int32_t run_bus[18][k_sn_dsp_block_max];
  uint32_t run_buses;
  uint32_t run_inside;  // bit n: slot n's bytes lie inside the RAM for the run
  uint8_t run_page[256];
  // The queue: passes waiting in the active half; the half, and its count,
  // handed to the DSP's thread. in_flight is guarded by the thread's lock;
  // handed is the board's own note that a block went out and was not
  // waited for since.
  int32_t pending;
  int32_t active_half;
  int32_t thread_half;
  int32_t handed_count;
  int32_t in_flight;
  bool handed;
  sn_dsp_half half[2];
  // The compiled program the decode selected (none: -1), the program's hash,
  // and the census and program-log hooks' state.
  sn_dsp_pass_fn comp_pass;
  int32_t comp_index;
  uint64_t dsp_hash;
  int32_t census_index;
  int32_t log_countdown;
  // An open capture of the chip's passes: the file, and the passes still
  // to write (minus the passes asked for while the header is to come).
  std::FILE* capture_file;
  int32_t capture_left;
};

// ---- life and registers ----

// A zeroed chip over the sound RAM, reset; null when it cannot be had.
sn_chip* sn_create(uint8_t* ram, uint32_t ram_size, sn_irq_fn irq, sn_midi_out_fn midi_out);
// Tests and start-up only: frees a chip made by sn_create.
void sn_destroy(sn_chip* chip);
void sn_reset(sn_chip* chip);
// The word at address & 0xFFFE, with its read effects.
uint16_t sn_word_get(sn_chip* chip, uint32_t address);
// Writes (old & ~mask) | (value & mask), the old word read with its effects.
void sn_word_put(sn_chip* chip, uint32_t address, uint16_t value, uint16_t mask);
// Stores one whole word with its write effects.
void w16(sn_chip* chip, uint32_t address, uint16_t word);

// ---- voices ----

// One output sample added into out[row] (no clamping; a row of 1,024 or
// more takes nothing). With DSP blocks the sample arrives when its voices'
// run and its queued pass have run, at the latest at the flush; its timers
// count at once.
void sn_sample(sn_chip* chip, int32_t (*out)[2], uint32_t row);
int sn_active(const sn_chip* chip);
// The active mask again from the slots' flags (after a load).
void sn_active_rebuild(sn_chip* chip);
// The LFOs' set-up from slot word 0x12; an LFO of depth 0 keeps its last.
void Compute_LFO(sn_slot* slot, sn_voice* voice);
// The position step from word 0x10's OCT and FNS: 4,096 is one sample of
// wave per output sample.
int32_t sn_pitch_step(uint16_t word);
// Key on and key off for all 32 slots, by each slot's KYONB.
void sn_key_execute(sn_chip* chip);
// The slot's derived values (and, below 16, its DSP output's return levels).
void sn_slot_derive(sn_chip* chip, int n);
// Voice runs. With DSP blocks a sample's voices wait, and each slot plays
// its waiting samples in one run when something could see or change it:
// every slot and its queued passes with the catch-up, one slot alone for a
// read of its registers, the monitored one for the monitor word. Each
// does nothing while no sample waits.
void sn_voices_catch_up(sn_chip* chip);
void sn_voice_slot_up(sn_chip* chip, int n);
void sn_voice_monitor_up(sn_chip* chip);
// Tests only: 0 works every sample's voices in it, as they were before the
// runs (the form the runs are held to); 1 the runs, the default.
void sn_voice_runs_set(int on);

// ---- timers, interrupts and MIDI ----

// 1 when the FIFO took the byte, 0 when it is full.
int sn_midi_in(sn_chip* chip, uint8_t byte);
void CheckPendingIRQ(sn_chip* chip);
int sn_timer_left(const sn_chip* chip, int timer);
// Counts the three timers down by one sample (the sample step's last act).
void sn_timers_step(sn_chip* chip);
// Register effects of 0x404 (read) and 0x418-0x42E (write).
uint8_t sn_mibuf_take(sn_chip* chip);
void sn_irq_register_write(sn_chip* chip, uint32_t address, uint16_t word);

// ---- saved state ----

uint32_t sn_state_size();
void sn_state_save(sn_chip* chip, uint8_t* out);
void sn_state_load(sn_chip* chip, const uint8_t* in);

// ---- the DSP's side ----

// Bit n-1 of chip n while it has passes queued or in flight; the 68000's
// sound RAM accesses test it first.
extern uint32_t sn_dsp_pend;
// Flushes by reason, the passes they and the hand-overs ran, and the time
// inside flushes (while fine timing is on). Never reset; for reports.
extern uint64_t sn_dsp_fl[k_sn_flush_reasons];
extern uint64_t sn_dsp_fl_passes;
extern uint64_t sn_dsp_fl_ticks;
// The DSP thread's work, and the board's waits for it.
extern std::atomic<uint64_t> sn_dsp_async_blocks;
extern std::atomic<uint64_t> sn_dsp_async_passes;
extern std::atomic<uint64_t> sn_dsp_async_ticks;
extern uint64_t sn_dsp_async_waits;
extern uint64_t sn_dsp_async_wait_ticks;

// The samples whose passes are queued before they run, 1..64 (1: every
// pass in its own sample). Set at start-up only: 1 returned.
int sn_dsp_block_set(int n);
extern int g_sn_dsp_block;
inline int sn_dsp_block_get() { return g_sn_dsp_block; }
// Sets the chip's bit in sn_dsp_pend.
void sn_dsp_track(sn_chip* chip, uint32_t bit);
// Passes queued, or a block handed to the DSP's thread not waited for.
// Samples whose voices wait count: their passes are to come.
inline bool sn_dsp_pending(const sn_chip* chip) { return chip->pending != 0 || chip->handed || chip->run_lag != 0; }
// Runs the chip's queued DSP passes before anything observes their effects,
// counted under the reason (sn_flush_reason).
void sn_dsp_flush_r(sn_chip* chip, int reason);
inline void sn_dsp_flush(sn_chip* chip) { sn_dsp_flush_r(chip, k_flush_field_end); }
// A 68000 access to the chip's sound RAM at the byte offset: its queued
// passes run first when the DSP program can reach the offset.
void sn_dsp_ram_touch(sn_chip* chip, uint32_t offset);
// True when such an access can be left alone for sure, without the call:
// its page is marked neither by the waiting voices (a stale mark only
// costs the call) nor by the reach of a program decoded as it stands.
inline bool sn_dsp_touch_outside(const sn_chip* chip, uint32_t offset) {
  const uint32_t page = (offset >> 12) & 0xFF;
  return chip->decoded && chip->pages_built && !chip->run_page[page] && !chip->reach_page[page];
}
// Starts the DSP's thread once: 0 (also when it runs), -1 when it cannot be
// created. Blocks then run there while the board fills the next.
int sn_dsp_async_start();
int sn_dsp_async_on();
// Lets the thread finish what it was handed, then joins it.
void sn_dsp_async_stop();
// The sample routine's side of the queue: where this sample's sends go
// (MIXS when passes run per sample); what the program reaches, which a
// slot's two byte addresses are tested against (inside: the queue runs
// first); the flush that does it, which
// moves the sends gathered so far and returns their new place; and the
// sample's end, which queues or runs its pass and mixes its output.
int32_t* sn_dsp_sample_begin(sn_chip* chip, int32_t (*out)[2]);
// The decoded program's reach. Taken once a sample: every playing slot of
// a sample with passes queued asks.
inline sn_dsp_reach sn_dsp_reach_of(const sn_chip* chip) {
  constexpr uint32_t k_ring_base_bytes = 8192;  // RBP's unit
  const sn_dsp_code& p = chip->prog;
  return {uint32_t(chip->st.rbp) * k_ring_base_bytes, p.ring_access ? uint32_t(chip->st.ring_words) * 2 : 0,
          p.window_start, p.window_length};
}
// Whether a byte of the window lies inside the reach.
inline bool sn_dsp_reach_has(const sn_dsp_reach& reach, uint32_t byte) {
  constexpr uint32_t k_window_bytes = 0x100000;
  const uint32_t offset = (byte - reach.ring_base) % k_window_bytes;
  return offset < reach.ring_bytes || offset - reach.window_start < reach.window_length;
}
// The reach's 4 KB pages of the window, for a quick first test: a byte on a
// page without its mark lies outside. The reach moves only with a decode
// or a write of the ring's register, which both clear pages_built.
void sn_dsp_pages_build(sn_chip* chip, const sn_dsp_reach& reach);
inline const uint8_t* sn_dsp_pages_of(sn_chip* chip) {
  if (!chip->pages_built) sn_dsp_pages_build(chip, sn_dsp_reach_of(chip));
  return chip->reach_page;
}
int32_t* sn_dsp_voice_flush(sn_chip* chip, int32_t* sends);
// A voice run's side of the queue: its opening (the queue position of its
// first sample, after the check sn_dsp_sample_begin makes of the output)
// and the n samples it filled from there, queued as n sample ends queue.
int sn_dsp_run_open(sn_chip* chip, int32_t (*out)[2]);
void sn_dsp_run_queued(sn_chip* chip, int n);
void sn_dsp_sample_end(sn_chip* chip, int32_t (*out)[2], uint32_t row, int32_t left, int32_t right);
// The last stage of a chip's output for a sample: its sums (EFREG at the
// return levels plus the direct sums) at MVOL into out[row], when the row
// is one of the output's.
inline void sn_dsp_out_add(int32_t (*out)[2], uint32_t row, int32_t left, int32_t right, int32_t mvol) {
  if (!out || row >= k_sn_out_rows) return;
  out[row][0] += ((left >> 2) * mvol) / 15;
  out[row][1] += ((right >> 2) * mvol) / 15;
}
// Waits until no block of the chip is in flight, without running or
// dropping what is queued (before the chip is freed).
void sn_dsp_quiesce(sn_chip* chip);

// ---- the effect DSP ----

constexpr int k_dsp_inputs = 50;  // MEMS 0-31, MIXS 0-15, EXTS 0-1

// The low 24 bits of x as a signed number.
constexpr int32_t sext24(int32_t x) { return int32_t(uint32_t(x) << 8) >> 8; }
// A 24-bit value in the sound RAM's floating format (sign, 4-bit exponent,
// 11-bit mantissa), and back.
inline uint16_t dsp_pack(int32_t v) {
  const uint32_t sign = (uint32_t(v) >> 23) & 1;
  const uint32_t t = (uint32_t(v) ^ (uint32_t(v) << 1)) & 0xFFFFFF;
  // The zero bits above t's highest set bit, from bit 23 down.
  // Past 11 of them the exponent is 12 and the mantissa v's low 11 bits,
  // which a shift by 11 gives too. Selects, not branches: the values are
  // the program's data.
  const uint32_t zeros = uint32_t(std::countl_zero(t << 8));
  const bool denormal = zeros > 11;
  const uint32_t e = denormal ? 12 : zeros;
  const uint32_t m = ((uint32_t(v) << (denormal ? 11 : zeros)) >> 11) & 0x7FF;
  return uint16_t(sign << 15 | e << 11 | m);
}

inline int32_t dsp_unpack(uint16_t w) {
  const uint32_t s = (w >> 15) & 1;
  const uint32_t e = (w >> 11) & 0xF;
  const uint32_t m = w & 0x7FF;
  // Up to 11 the exponent shifts the value with its hidden bit (the sign's
  // opposite) at bit 22; above, bit 22 is the sign and the shift 11.
  const bool normal = e <= 11;
  return sext24(int32_t(m << 11 | (s ^ uint32_t(normal)) << 22 | s << 23)) >> (normal ? e : 11);
}
// Rebuilds the decoded program from the DSP registers.
void dsp_decode(sn_chip* chip);
// One pass of the DSP program over the sample's MIXS; loop 0 is the
// general interpreter, 1-7 the fast loops a plain program runs on.
void dsp_run(sn_chip* chip, int loop);

// ---- the fast loops and the compiled programs ----

enum sn_dsp_loop_index : int {
  k_loop_general = 0,
  k_loop_plain = 1,
  k_loop_fwd = 2,
  k_loop_pair = 3,
  k_loop_mul32 = 4,
  k_loop_pairm32 = 5,
  k_loop_compiled = 6,
  k_loop_translated = 7,
  k_dsp_loop_count = 8,
};

// The fused records of a decoded program's steps.
void dsp_build_ops(sn_dsp_code& p);
// The routine of loop 1..7.
sn_dsp_pass_fn dsp_loop_at(int loop);
// Each a whole pass of a plain, decoded program, EFREG already cleared.
int dsp_loop_plain(sn_chip* chip);
int dsp_loop_fwd(sn_chip* chip);
int dsp_loop_pair(sn_chip* chip);
int dsp_loop_mul32(sn_chip* chip);
int dsp_loop_pairm32(sn_chip* chip);
int dsp_loop_comp(sn_chip* chip);

// The loop plain programs run on ("compiled" unless chosen otherwise: a
// program with a compiled pass runs it, any other its translation); an
// index outside 0..7 is ignored.
void sn_dsp_loop_set(int index);
int sn_dsp_loop_get();
// The loop's name, "?" above 7; the index of a name, -1 for none.
const char* sn_dsp_loop_name(int index);
int sn_dsp_loop_find(const char* name);
// Non-zero: every pass runs the general interpreter.
void sn_dsp_general(int value);
// The loop every caller of dsp_run passes.
int sn_dsp_loop_now();

// The compiled programs: none ship (they are the game's own programs).
int sn_dsp_nprogs();
const sn_dsp_prog* sn_dsp_prog_at(int index);
// Tests only: the registry becomes the n rows (at most 4); 0 empties it.
void sn_dsp_progs_set_for_test(const sn_dsp_prog* rows, int n);
// Selections counted by outcome: [0] a compiled program found, [1] none.
extern uint64_t sn_dsp_comp_selects[2];
// The key rows of the chip's decoded program, LastStep of them (at most
// 128): their count.
int sn_dsp_key_of(const sn_chip* chip, sn_dsp_key_row* key);
// Rebuilds the chip's key and hash and selects its compiled program; the
// census and the program log see the selection.
void dsp_comp_select(sn_chip* chip);
// The generator the self-test and the benchmarks draw their states and
// noise from.
struct sn_xorshift32 {
  uint32_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};
// Every compiled program against the general loop over random state: how
// many agree (0..4), -1 when a chip cannot be made.
int sn_dsp_comp_selftest(int passes, uint32_t seed, uint8_t* buffer, uint32_t length);

// ---- the DSP's diagnostics ----

// The calls the DSP makes into its diagnostics (the census, the program log
// and the capture, which sound/diag keeps). Only the diagnostics set a
// chip's census_index, log_countdown and capture_file, and the pass calls
// the row only while one of them says so, so that with the null row a pass
// costs the same three untaken branches on the chip's own fields. Every
// entry is filled; the null row's do nothing. A pass may run on the DSP's
// thread: the row is installed before the chips run.
struct sn_dsp_diag_row {
  // At the selection of a program of n steps (1 or more) with its key
  // rows, on a tracked chip: may set the chip's census record and start its
  // program log's countdown.
  void (*select)(sn_chip* chip, const sn_dsp_key_row* key, int n);
  // Before each pass of a chip with a capture open.
  void (*capture_pass)(sn_chip* chip);
  // The pass at which the chip's countdown runs out.
  void (*program_log)(sn_chip* chip);
  // After each pass of a chip with a census record.
  void (*census_pass)(sn_chip* chip);
  // The chip is being freed: an open capture is closed.
  void (*chip_freed)(sn_chip* chip);
};
// No census, no program log, no capture: what the chips run with until the
// diagnostics install theirs.
extern const sn_dsp_diag_row sn_dsp_diag_null;
// Installs the row (null: the null row); the row is the caller's and lives
// as long as the chips.
void sn_dsp_diag_set(const sn_dsp_diag_row* row);
const sn_dsp_diag_row* sn_dsp_diag();
