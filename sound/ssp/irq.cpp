// An SSP chip's timers, interrupt lines and MIDI port. Only the chip with
// an interrupt callback (SSP 1) counts its timers and drives its lines;
// the other stores those registers and nothing more.
#include <cstdint>

#include "sound/ssp/chip.h"

namespace {

// Interrupt sources, as bits of SCIEB, SCIPD and SCIRE.
constexpr uint16_t k_src_midi = 0x08;
constexpr uint16_t k_src_cpu = 0x20;
constexpr uint16_t k_src_timer_a = 0x40;
constexpr uint16_t k_src_timer_b = 0x80;
constexpr uint16_t k_src_timer_c = 0x100;
constexpr uint16_t k_timer_bits[3] = {k_src_timer_a, k_src_timer_b, k_src_timer_c};

// The five levels, by index into sn_state::levels, and their source bits.
enum { k_lv_timer_a, k_lv_timer_bc, k_lv_midi, k_lv_cpu, k_lv_bit4 };
constexpr int k_level_bits[5] = {6, 7, 3, 5, 4};

// The common words, by index from 0x400.
constexpr int k_w_timer_a = 0x0C;
constexpr int k_w_scieb = 0x0F;
constexpr int k_w_scipd = 0x10;
constexpr int k_w_scilv0 = 0x12;

constexpr int32_t k_overflowed = 0xFFFF;

uint16_t& scieb(sn_chip* c) { return c->st.common[k_w_scieb]; }
uint16_t& scipd(sn_chip* c) { return c->st.common[k_w_scipd]; }

bool fifo_empty(const sn_state& s) { return s.fifo_write == s.fifo_read; }
uint8_t fifo_next(uint8_t i) { return uint8_t((i + 1) & (k_sn_fifo_bytes - 1)); }

void withdraw(sn_chip* c, int level_index) {
  if (c->irq) c->irq(c->st.levels[level_index], 0);
}

// Steps 2 and 3 of the evaluation: the first enabled pending source, in
// priority order, asks for its level; none says so.
void assert_line(sn_chip* c) {
  if (!c->irq) return;
  const uint16_t pend = scipd(c) & scieb(c);
  const int32_t* lv = c->st.levels;
  if (pend & k_src_cpu) {
    c->irq(lv[k_lv_cpu], 1);
  } else if (pend & k_src_timer_a) {
    c->irq(lv[k_lv_timer_a], 1);
  } else if (pend & (k_src_timer_b | k_src_timer_c)) {
    c->irq(lv[k_lv_timer_bc], 1);
  } else if (pend & k_src_midi) {
    c->irq(lv[k_lv_midi], 1);
  } else {
    c->irq(0, 0);
  }
}

void timer_setup(sn_chip* c, int t, uint16_t word) {
  sn_state& s = c->st;
  const int ctl = (word >> 8) & 7;
  const uint32_t count = word & 0xFF;
  s.prescale[t] = 1 << ctl;
  s.counter[t] = (word << 8) & 0xFFFF;
  // 255 - count samples, prescaled; a count of 0xFF leaves a running timer.
  if (count != 0xFF) s.left[t] = int32_t((0xFF - count) << ctl);
}

void overflow(sn_chip* c, int t) {
  sn_state& s = c->st;
  scipd(c) |= k_timer_bits[t];
  s.common[k_w_timer_a + t] |= 0xFF;
  s.counter[t] = k_overflowed;
  CheckPendingIRQ(c);
  if (t == 0) s.mcipd |= 0x40;
}

void set_levels(sn_chip* c) {
  const uint16_t* lv = &c->st.common[k_w_scilv0];
  for (int i = 0; i < 5; i++) {
    const int n = k_level_bits[i];
    c->st.levels[i] = ((lv[0] >> n) & 1) | ((lv[1] >> n) & 1) << 1 | ((lv[2] >> n) & 1) << 2;
  }
}

void scire(sn_chip* c, uint16_t w) {
  scipd(c) &= uint16_t(~w);
  if (w & k_src_timer_a) withdraw(c, k_lv_timer_a);
  if (w & (k_src_timer_b | k_src_timer_c)) withdraw(c, k_lv_timer_bc);
  if (w & k_src_cpu) withdraw(c, k_lv_cpu);
  if (w & k_src_midi) withdraw(c, k_lv_midi);
  CheckPendingIRQ(c);
  // A timer that overflowed and was not written since is pending again at
  // once; the next evaluation asserts it.
  for (int t = 0; t < 3; t++) {
    if (c->st.counter[t] == k_overflowed) scipd(c) |= k_timer_bits[t];
  }
}

}  // namespace

void CheckPendingIRQ(sn_chip* chip) {
  if (!fifo_empty(chip->st)) {
    scipd(chip) |= k_src_midi;
  } else if (scipd(chip) == 0) {
    return;
  }
  assert_line(chip);
}

int sn_timer_left(const sn_chip* chip, int timer) {
  return timer >= 0 && timer < 3 ? chip->st.left[timer] : 0;
}

void sn_timers_step(sn_chip* chip) {
  int32_t* left = chip->st.left;
  for (int t = 0; t < 3; t++) {
    if (left[t] > 0 && --left[t] == 0) overflow(chip, t);
  }
}

// 0x418-0x42E, after the word is stored.
void sn_irq_register_write(sn_chip* chip, uint32_t address, uint16_t word) {
  sn_state& s = chip->st;
  switch (address) {
    case 0x42A:
      s.mcieb = word;
      return;
    case 0x42C:
      if (word & 0x20) s.mcipd |= 0x20;
      return;
    case 0x42E:
      s.mcipd &= uint16_t(~word);
      return;
    default:
      break;
  }
  if (!chip->irq) return;
  switch (address) {
    case 0x418:
    case 0x41A:
    case 0x41C:
      timer_setup(chip, int(address - 0x418) >> 1, word);
      break;
    case 0x41E:
      CheckPendingIRQ(chip);
      break;
    case 0x420:
      if (scieb(chip) & scipd(chip) & k_src_cpu) CheckPendingIRQ(chip);
      break;
    case 0x422:
      scire(chip, word);
      break;
    case 0x424:
    case 0x426:
    case 0x428:
      set_levels(chip);
      break;
    default:
      break;
  }
}

// ---- MIDI ----

int sn_midi_in(sn_chip* chip, uint8_t byte) {
  sn_state& s = chip->st;
  if (fifo_next(s.fifo_write) == s.fifo_read) return 0;
  s.fifo[s.fifo_write] = byte;
  s.fifo_write = fifo_next(s.fifo_write);
  scipd(chip) |= k_src_midi;
  assert_line(chip);
  return 1;
}

// MIBUF: the byte at the read index, which an empty FIFO leaves where it
// is, so the old byte there reads again.
uint8_t sn_mibuf_take(sn_chip* chip) {
  sn_state& s = chip->st;
  const uint8_t b = s.fifo[s.fifo_read];
  if (!fifo_empty(s)) s.fifo_read = fifo_next(s.fifo_read);
  if (fifo_empty(s)) {
    withdraw(chip, k_lv_midi);
    scipd(chip) &= uint16_t(~k_src_midi);
  }
  return b;
}
