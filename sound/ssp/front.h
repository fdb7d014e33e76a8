// The register front end: the one way into the two SSP chips. The board
// creates them here, runs them once a sample, feeds SSP 1's MIDI input and
// saves and loads them; the driver program reads and writes every chip
// register through the register operations below. Chip 0 is SSP 1, chip 1
// SSP 2; any other number touches no chip (reads give 0).
//
// Every register read goes through the board's register log (its replay
// log, sound/board/replay.h), which the board installs as a row: the log
// keeps what the chip answered while it logs and answers itself while it
// replays (the chip is then not read, so no read effect happens); every
// write is dropped while the log replays and otherwise shown to the trace
// hook as it is applied.
#pragma once
#include <cstdint>

// SSP 1 raises (raised nonzero) or drops an interrupt level.
using snd_irq_fn = void (*)(int level, int raised);
// SSP 1 sends a byte out of its MIDI output.
using snd_midi_out_fn = void (*)(uint8_t byte);
// Sees every register write as it is applied.
using snd_trace_fn = void (*)(int chip, uint32_t address, uint32_t value, uint32_t mask);

constexpr uint32_t k_chip_state_bytes = 7008;

// The board's register log, as the register operations see it. Until the
// board installs its row, the null row: every read goes to the chip and is
// kept nowhere, and every write is applied.
struct snd_reg_log_row {
  // 1 with the logged word in *value while the log replays (the chip must
  // not be read), else 0.
  int (*replayed)(uint32_t* value);
  // The word a read took from the chip (the log keeps it while it logs).
  void (*read)(uint32_t value);
  // Nonzero while the log replays: writes are dropped.
  int (*replaying)();
};
extern const snd_reg_log_row snd_reg_log_null;
// Installs the row (null: the null row); the row is the caller's and lives
// as long as the chips. snd_api_reset puts the null row back.
void snd_api_set_reg_log(const snd_reg_log_row* row);

// ---- the chips' life and samples (no log, no trace) ----

// Creates SSP 1 over RAM 1 with both callbacks and SSP 2 over RAM 2 with
// none: 1 when both exist (ready), else 0.
int snd_api_init(uint8_t* ram1, uint8_t* ram2, uint32_t ram_size, snd_irq_fn irq,
                 snd_midi_out_fn midi_out);
int snd_api_ready();
void snd_api_set_trace(snd_trace_fn trace);
// Adds the chip's output for one sample into out[row] (left, right), the
// rows of the field record being filled; with DSP blocks its effect part
// arrives by the field's flush at the latest.
void snd_chip_sample(int chip, int32_t (*out)[2], uint32_t row);
// Runs the chip's pending effect passes at the field's end.
void snd_chip_flush(int chip);
// A 68000 access to sound RAM 1 (0x000000-0x1FFFFF) or 2 (0x200000-
// 0x3FFFFF): the chip's pending effect passes run first when they can
// reach it.
void snd_chip_ram_touch(uint32_t address);
int snd_chip_active(int chip);
// The board's per-part profiling: while on, the chips count their samples
// and time their voices and DSP passes (sound/ssp/chip.h), from zero at
// each turn; a chip's counts, null for no chip.
struct sn_prof_counts;
void snd_chip_prof_on(int on);
const sn_prof_counts* snd_chip_prof(int chip);
// The DSP block size (start-up only) and the DSP's own thread: start gives
// 0 or -1 when the thread cannot be created; stop joins it.
void snd_dsp_block_set(int n);
int snd_dsp_block_get();
int snd_dsp_thread_start();
void snd_dsp_thread_stop();
int snd_timer_left(int chip, int timer);
// Offers a byte to SSP 1's MIDI input: 1 taken, 0 its FIFO full.
int snd_midi_in(uint8_t byte);
// The chip's saved form: k_chip_state_bytes, into or out of the buffer.
uint32_t snd_chip_state_size(int chip);
void snd_chip_state_save(int chip, uint8_t* out);
void snd_chip_state_load(int chip, const uint8_t* in);
struct sn_chip;
// The chip object behind a number while the chips are ready (null
// otherwise), for the diagnostics that work on the chip itself.
sn_chip* snd_api_chip(int chip);

// ---- register operations ----

// The word at address & 0xFFE, masked.
void snd_reg_write(int chip, uint32_t address, uint32_t value, uint32_t mask);
uint32_t snd_reg_read(int chip, uint32_t address);
// Slot word or byte at slot * 32 + (reg & 0xFF): reg >> 8 of 1 names a
// byte (odd: the low byte; even: the high byte), else the whole word.
void snd_voice_put(int chip, int slot, uint32_t reg, uint32_t value);
uint32_t snd_voice_get(int chip, int slot, uint32_t reg);
// The same at 0x400 + (reg & 0xFF).
void snd_common_put(int chip, uint32_t reg, uint32_t value);
uint32_t snd_common_get(int chip, uint32_t reg);
// Word 0x00's high byte: KYONB alone, or with KYONEX (a key execute).
void snd_voice_key(int chip, int slot, int on);
void snd_voice_key_exec(int chip, int slot, int on);
// A key execute keeping the slot's KYONB; KYONB set keeping the rest.
void snd_voice_exec(int chip, int slot);
void snd_voice_on(int chip, int slot);
void snd_voice_tl(int chip, int slot, uint32_t tl);
void snd_voice_pitch(int chip, int slot, uint32_t oct, uint32_t fns);
void snd_voice_pitch_word(int chip, int slot, uint32_t word);
// Word 0x0A's low byte: DL bits 2-0 and RR.
void snd_voice_release(int chip, int slot, uint32_t byte);
void snd_voice_effect(int chip, int slot, uint32_t isel, uint32_t imxl);
// Word 0x16's high byte: DISDL and DIPAN.
void snd_voice_pan(int chip, int slot, uint32_t byte);
void snd_voice_lfo(int chip, int slot, uint32_t word);
void snd_monitor_select(int chip, int slot);
uint32_t snd_monitor_read(int chip);
uint32_t snd_monitor_read8(int chip);
// Selects the slot, then the low byte of the monitor word (made at the
// last sample's end, so it is still the previous selection's).
uint32_t snd_voice_position(int chip, int slot);
void snd_timer_a(int chip, uint32_t word);
void snd_timer_b(int chip, uint32_t word);
void snd_irq_clear(int chip, uint32_t word);
// MIBUF: takes a byte from the MIDI FIFO.
uint32_t snd_midi_in_byte(int chip);
void snd_midi_out_byte(int chip, uint32_t byte);
// 0x404's high byte (the read takes a FIFO byte too).
uint32_t snd_midi_flags(int chip);
void snd_dsp_coef(int chip, int i, uint32_t word);
void snd_dsp_madrs(int chip, int i, uint32_t word);
void snd_dsp_ring(int chip, int i, uint32_t word);
void snd_dsp_mpro(int chip, int i, uint32_t word);
uint32_t snd_dsp_mpro_get(int chip, int i);
// The 512 program words to 0x800-0xBFE in order (0xBF0 among them starts
// the DSP).
void snd_dsp_program(int chip, const uint16_t words[512]);

// Tests and start-up only: no chips, no callbacks, no trace, the null
// register log, and DSP passes one per sample until the next start-up.
void snd_api_reset();
// Tests only: SSP 1's MIDI input refuses the next count bytes offered.
void snd_midi_refuse_for_test(int count);
// Tests only: with on, every byte SSP 1 takes is read out of its FIFO at
// once, as a driver would read it, so a board without a driver never fills
// the FIFO (off again at snd_api_reset).
void snd_midi_drain_for_test(int on);
// Tests only: the chip object behind a number (null when none).
sn_chip* snd_api_chip_for_test(int chip);
