// The register front end over the two SSP chips: their creation and
// samples for the board, and the register operations of the driver
// program, each a masked write or a read of the chip's map through the
// board's register log and the trace hook.
#include "sound/ssp/front.h"

#include <cstring>

#include "sound/ssp/chip.h"

// The zero fill in snd_chip_state_save is sized by the first constant, so the build stops if the
// two sizes drift apart.
static_assert(k_chip_state_bytes == k_sn_state_bytes);

namespace {

int live_read(uint32_t*) { return 0; }
void kept_nowhere(uint32_t) {}
int never_replaying() { return 0; }

}  // namespace

// The row used when no log is set: replayed answers 0, so reg_get goes on to the chip, read drops
// the value, and replaying answers 0, so writes pass. g_log points here rather than at null, which
// is why its calls need no check.
const snd_reg_log_row snd_reg_log_null = {live_read, kept_nowhere, never_replaying};

namespace {

sn_chip* g_n[2];
// Set only once both chips exist. Until then chip_of returns null for either number, and the
// operations built on it do nothing or return 0.
int g_ready;
snd_trace_fn g_trace;
const snd_reg_log_row* g_log = &snd_reg_log_null;
// How many of the next MIDI bytes snd_midi_in turns away before it offers one to the chip again.
int g_refusals;
int g_drain;

constexpr uint32_t k_word_mask = 0xFFFF;
constexpr uint32_t k_ram2_base = 0x200000;
constexpr uint32_t k_ram_window_end = 0x400000;

sn_chip* chip_of(int chip) { return g_ready && (chip == 0 || chip == 1) ? g_n[chip] : nullptr; }

void reg_put(int chip, uint32_t address, uint32_t value, uint32_t mask) {
  sn_chip* c = chip_of(chip);
  // During a replay a write is dropped whole: neither the trace hook nor the chip sees it.
  if (!c || g_log->replaying()) return;
  if (g_trace) g_trace(chip, address, value & k_word_mask, mask & k_word_mask);
  sn_word_put(c, address, uint16_t(value), uint16_t(mask));
}

uint32_t reg_get(int chip, uint32_t address) {
  sn_chip* c = chip_of(chip);
  if (!c) return 0;
  uint32_t value = 0;
  // A replayed value stands in for the chip's, so the chip is not read at all and any effect of
  // reading it does not happen. A live value is handed to the log before it is returned.
  if (g_log->replayed(&value)) return value & k_word_mask;
  value = sn_word_get(c, address);
  g_log->read(value);
  return value;
}

// A byte at an odd address is the low byte of its word, at an even one the
// high byte.
void byte_put(int chip, uint32_t address, uint32_t byte) {
  if (address & 1) {
    reg_put(chip, address, byte & 0xFF, 0x00FF);
  } else {
    // The mask keeps the word's other half: 0x18 at an even address goes out as 0x1800 under mask
    // 0xFF00.
    reg_put(chip, address, (byte & 0xFF) << 8, 0xFF00);
  }
}

uint32_t byte_get(int chip, uint32_t address) {
  // A byte read is a read of its whole word, and the log sees the word, not the byte.
  const uint32_t word = reg_get(chip, address & 0xFFE);
  return (address & 1) ? word & 0xFF : word >> 8;
}

// reg >> 8 of 1 names a byte, anything else the whole word.
void sized_put(int chip, uint32_t address, uint32_t reg, uint32_t value) {
  // For slot 2, reg 0x10D gives address 0x4D and writes one byte, the low half of word 0x4C; reg
  // 0x00D gives the same address but writes all of word 0x4C.
  if ((reg >> 8) == 1) {
    byte_put(chip, address & 0xFFF, value);
  } else {
    reg_put(chip, address & 0xFFE, value, k_word_mask);
  }
}

uint32_t sized_get(int chip, uint32_t address, uint32_t reg) {
  if ((reg >> 8) == 1) return byte_get(chip, address & 0xFFF);
  return reg_get(chip, address & 0xFFE);
}

// Each slot has 32 bytes of registers, so slot 3 with w 0x10 is 0x70. Slots 0 to 31 fill 0x000 to
// 0x3FF, just below the common registers at 0x400.
uint32_t slot_address(int slot, uint32_t w) { return uint32_t(slot) * 32 + w; }

void destroy_chips() {
  for (sn_chip*& c : g_n) {
    sn_destroy(c);
    c = nullptr;
  }
  g_ready = 0;
}

}  // namespace

// ---- the chips' life and samples ----

int snd_api_init(uint8_t* ram1, uint8_t* ram2, uint32_t ram_size, snd_irq_fn irq,
                 snd_midi_out_fn midi_out) {
  // The old chips go before the arguments are checked, so a refused call also leaves no chip
  // ready.
  destroy_chips();
  if (!ram1 || !ram2 || ram_size == 0) return 0;
  // Only chip 0 gets the interrupt and MIDI output callbacks; snd_midi_in likewise feeds chip 0
  // alone.
  g_n[0] = sn_create(ram1, ram_size, irq, midi_out);
  g_n[1] = sn_create(ram2, ram_size, nullptr, nullptr);
  if (!g_n[0] || !g_n[1]) return 0;
  g_ready = 1;
  // 1 and 2 are the values of 1u << chip, the bit snd_chip_ram_touch tests in sn_dsp_pend.
  sn_dsp_track(g_n[0], 1);
  sn_dsp_track(g_n[1], 2);
  return g_ready;
}

int snd_api_ready() { return g_ready; }
void snd_api_set_trace(snd_trace_fn trace) { g_trace = trace; }
void snd_api_set_reg_log(const snd_reg_log_row* row) { g_log = row ? row : &snd_reg_log_null; }

void snd_chip_sample(int chip, int32_t (*out)[2], uint32_t row) {
  if (sn_chip* c = chip_of(chip)) sn_sample(c, out, row);
}

void snd_chip_flush(int chip) {
  if (sn_chip* c = chip_of(chip)) sn_dsp_flush(c);
}

// Maps an address in the joint window to a chip and an offset in its RAM: 0x1FFFFF is still chip
// 0, 0x200010 is chip 1 at 0x10. The cheap tests come first, so a chip whose pending bit is clear
// costs no further call.
void snd_chip_ram_touch(uint32_t address) {
  if (!g_ready || address >= k_ram_window_end) return;
  const int chip = address < k_ram2_base ? 0 : 1;
  if (!(sn_dsp_pend & (1u << chip))) return;
  const uint32_t offset = chip == 0 ? address : address - k_ram2_base;
  if (sn_dsp_touch_outside(g_n[chip], offset)) return;
  sn_dsp_ram_touch(g_n[chip], offset);
}

void snd_dsp_block_set(int n) { sn_dsp_block_set(n); }
int snd_dsp_block_get() { return sn_dsp_block_get(); }
int snd_dsp_thread_start() { return sn_dsp_async_start(); }
void snd_dsp_thread_stop() { sn_dsp_async_stop(); }

// Switching either way zeroes both chips' counts, so read them before turning the profile off.
void snd_chip_prof_on(int on) {
  sn_prof_on = on != 0;
  for (int chip = 0; chip < 2; chip++) {
    if (sn_chip* c = chip_of(chip)) c->prof = {};
  }
}

const sn_prof_counts* snd_chip_prof(int chip) {
  const sn_chip* c = chip_of(chip);
  return c ? &c->prof : nullptr;
}

int snd_chip_active(int chip) {
  sn_chip* c = chip_of(chip);
  if (!c) return 0;
  // The voices are brought up to date first, so that the answer is not taken from a state that
  // lags behind.
  sn_voices_catch_up(c);
  return sn_active(c);
}

int snd_timer_left(int chip, int timer) {
  sn_chip* c = chip_of(chip);
  return c ? sn_timer_left(c, timer) : 0;
}

int snd_midi_in(uint8_t byte) {
  sn_chip* c = chip_of(0);
  if (!c) return 0;
  // A refused byte never reaches the chip, and the caller gets the same 0 as when there is no
  // chip.
  if (g_refusals > 0) {
    g_refusals--;
    return 0;
  }
  const int taken = sn_midi_in(c, byte);
  // This read goes straight to the chip, past reg_get, so it neither enters the register log nor
  // takes a value from it.
  if (taken && g_drain) sn_word_get(c, 0x404);
  return taken;
}

uint32_t snd_chip_state_size(int) { return sn_state_size(); }

void snd_chip_state_save(int chip, uint8_t* out) {
  if (sn_chip* c = chip_of(chip)) {
    sn_state_save(c, out);
  } else {
    // Without a chip the buffer is still filled, so the caller never keeps stale bytes.
    std::memset(out, 0, k_chip_state_bytes);
  }
}

void snd_chip_state_load(int chip, const uint8_t* in) {
  if (sn_chip* c = chip_of(chip)) sn_state_load(c, in);
}

sn_chip* snd_api_chip(int chip) { return chip_of(chip); }

// ---- register operations ----

void snd_reg_write(int chip, uint32_t address, uint32_t value, uint32_t mask) {
  reg_put(chip, address & 0xFFE, value, mask);
}

uint32_t snd_reg_read(int chip, uint32_t address) { return reg_get(chip, address & 0xFFF); }

void snd_voice_put(int chip, int slot, uint32_t reg, uint32_t value) {
  sized_put(chip, slot_address(slot, reg & 0xFF), reg, value);
}

uint32_t snd_voice_get(int chip, int slot, uint32_t reg) {
  return sized_get(chip, slot_address(slot, reg & 0xFF), reg);
}

void snd_common_put(int chip, uint32_t reg, uint32_t value) { sized_put(chip, 0x400 + (reg & 0xFF), reg, value); }
uint32_t snd_common_get(int chip, uint32_t reg) { return sized_get(chip, 0x400 + (reg & 0xFF), reg); }

// Replaces the whole high byte of the slot's first word, clearing its other bits; snd_voice_on
// sets 0x08 and keeps them.
void snd_voice_key(int chip, int slot, int on) { byte_put(chip, slot_address(slot, 0x00) & 0xFFF, on ? 0x08 : 0x00); }

void snd_voice_key_exec(int chip, int slot, int on) {
  byte_put(chip, slot_address(slot, 0x00) & 0xFFF, on ? 0x18 : 0x10);
}

void snd_voice_exec(int chip, int slot) {
  const uint32_t a = slot_address(slot, 0x00) & 0xFFF;
  const uint32_t old = reg_get(chip, a);
  // The old high byte is written back with 0x10 added: a word of 0x0A34 gives 0x1A, and the low
  // byte 0x34 is not touched.
  byte_put(chip, a, (old >> 8) | 0x10);
}

void snd_voice_on(int chip, int slot) {
  const uint32_t a = slot_address(slot, 0x00) & 0xFFF;
  const uint32_t old = reg_get(chip, a);
  byte_put(chip, a, (old >> 8) | 0x08);
}

void snd_voice_tl(int chip, int slot, uint32_t tl) { byte_put(chip, slot_address(slot, 0x0D) & 0xFFF, tl); }

void snd_voice_pitch(int chip, int slot, uint32_t oct, uint32_t fns) {
  // oct lands in bits 11 to 14 and fns in bits 0 to 9, with excess bits cut off: oct 1 and fns
  // 0x100 make 0x0900.
  snd_voice_pitch_word(chip, slot, ((oct << 11) & 0x7800) | (fns & 0x3FF));
}

void snd_voice_pitch_word(int chip, int slot, uint32_t word) {
  reg_put(chip, slot_address(slot, 0x10) & 0xFFE, word, k_word_mask);
}

void snd_voice_release(int chip, int slot, uint32_t byte) { byte_put(chip, slot_address(slot, 0x0B) & 0xFFF, byte); }

void snd_voice_effect(int chip, int slot, uint32_t isel, uint32_t imxl) {
  // isel takes bits 3 to 6 and imxl bits 0 to 2, so 5 and 7 make 0x2F.
  byte_put(chip, slot_address(slot, 0x15) & 0xFFF, ((isel << 3) & 0x78) | (imxl & 7));
}

void snd_voice_pan(int chip, int slot, uint32_t byte) { byte_put(chip, slot_address(slot, 0x16) & 0xFFF, byte); }

void snd_voice_lfo(int chip, int slot, uint32_t word) {
  reg_put(chip, slot_address(slot, 0x12) & 0xFFE, word, k_word_mask);
}

// 0x408 is even, so the slot number goes into the high byte: slot 5 is written as 0x2800.
void snd_monitor_select(int chip, int slot) { byte_put(chip, 0x408, uint32_t(slot) << 3); }
uint32_t snd_monitor_read(int chip) { return reg_get(chip, 0x408); }
uint32_t snd_monitor_read8(int chip) { return reg_get(chip, 0x408) & 0xFF; }

uint32_t snd_voice_position(int chip, int slot) {
  // The selection must come before the read, and no other selection on this chip may fall between
  // them.
  snd_monitor_select(chip, slot);
  return snd_monitor_read8(chip);
}

void snd_timer_a(int chip, uint32_t word) { reg_put(chip, 0x418, word, k_word_mask); }
void snd_timer_b(int chip, uint32_t word) { reg_put(chip, 0x41A, word, k_word_mask); }
void snd_irq_clear(int chip, uint32_t word) { reg_put(chip, 0x422, word, k_word_mask); }
uint32_t snd_midi_in_byte(int chip) { return reg_get(chip, 0x404) & 0xFF; }
void snd_midi_out_byte(int chip, uint32_t byte) { byte_put(chip, 0x407, byte); }
// The same word as snd_midi_in_byte reads, but its high half; each call makes a read of its own.
uint32_t snd_midi_flags(int chip) { return reg_get(chip, 0x404) >> 8; }

// i counts words, not bytes: entry 3 is at 0x706. The three below step the same way from their own
// bases.
void snd_dsp_coef(int chip, int i, uint32_t word) { reg_put(chip, (0x700 + 2 * uint32_t(i)) & 0xFFE, word, k_word_mask); }
void snd_dsp_madrs(int chip, int i, uint32_t word) { reg_put(chip, (0x780 + 2 * uint32_t(i)) & 0xFFE, word, k_word_mask); }
void snd_dsp_ring(int chip, int i, uint32_t word) { reg_put(chip, (0x600 + 2 * uint32_t(i)) & 0xFFE, word, k_word_mask); }
void snd_dsp_mpro(int chip, int i, uint32_t word) { reg_put(chip, (0x800 + 2 * uint32_t(i)) & 0xFFE, word, k_word_mask); }
uint32_t snd_dsp_mpro_get(int chip, int i) { return reg_get(chip, (0x800 + 2 * uint32_t(i)) & 0xFFF); }

void snd_dsp_program(int chip, const uint16_t words[512]) {
  // reg_put would drop each word anyway; this saves the 512 calls.
  if (g_log->replaying()) return;
  for (int i = 0; i < 512; i++) snd_dsp_mpro(chip, i, words[i]);
}

// ---- tests and start-up ----

void snd_api_reset() {
  destroy_chips();
  sn_dsp_block_set(1);
  g_trace = nullptr;
  g_log = &snd_reg_log_null;
  g_refusals = 0;
  g_drain = 0;
}

void snd_midi_refuse_for_test(int count) { g_refusals = count; }
void snd_midi_drain_for_test(int on) { g_drain = on; }
// Does not ask g_ready, so it also shows a chip left over from an init that failed halfway.
sn_chip* snd_api_chip_for_test(int chip) { return chip == 0 || chip == 1 ? g_n[chip] : nullptr; }
