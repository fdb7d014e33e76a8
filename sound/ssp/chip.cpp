// An SSP chip's life and register map: creation and reset, the reads and
// writes of the 4 KB register space with their effects, the saved block
// and its rebuild, and the DSP's side of the chip as far as the registers
// reach it. The voices are in voices.cpp, the timers, interrupt
// lines and MIDI in irq.cpp.
#include "sound/ssp/chip.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "sound/ssp/snd_tables.h"

namespace {

// Register addresses the map decodes.
constexpr uint32_t k_common_base = 0x400;
constexpr uint32_t k_common_end = 0x430;
constexpr uint32_t k_area600 = 0x600;
constexpr uint32_t k_coef = 0x700;
constexpr uint32_t k_madrs = 0x780;
constexpr uint32_t k_madrs_mirror = 0x7C0;
constexpr uint32_t k_mpro = 0x800;
constexpr uint32_t k_temp = 0xC00;
constexpr uint32_t k_mems = 0xE00;
constexpr uint32_t k_mixs = 0xE80;
constexpr uint32_t k_efreg = 0xEC0;
constexpr uint32_t k_exts = 0xEE0;
constexpr uint32_t k_map_end = 0xEE4;
// The first word of program step 126: writing it starts the DSP.
constexpr uint32_t k_mpro_start = 0xBF0;

constexpr uint32_t k_reg_mibuf = 0x404;
constexpr uint32_t k_reg_mslc = 0x408;
constexpr uint32_t k_reg_mcieb = 0x42A;
constexpr uint32_t k_reg_mcipd = 0x42C;

constexpr uint32_t k_ring_words = 0x2000;
constexpr uint16_t k_kyonex = 0x1000;

uint16_t& common_word(sn_chip* c, uint32_t a) { return c->st.common[(a - k_common_base) >> 1]; }

// A 32-bit cell read in halves: the high half at the cell's address.
uint16_t cell_half(const int32_t* cells, uint32_t offset) {
  const uint32_t value = uint32_t(cells[offset >> 2]);
  return uint16_t((offset & 2) ? value : value >> 16);
}

// The read path without the DSP's guard: the word at the even address a,
// with its read effects.
uint16_t read_word(sn_chip* c, uint32_t a) {
  sn_state& s = c->st;
  // Waiting voices: a slot's word 0x00 loses KYONB when it stops, and the
  // monitor word follows its slot.
  if (c->run_lag) {
    if (a < k_common_base) sn_voice_slot_up(c, int(a >> 5));
    if (a == k_reg_mslc) sn_voice_monitor_up(c);
  }
  if (a < k_common_base) return s.slots[a >> 5].regs[(a & 0x1E) >> 1];
  if (a < k_common_end) {
    uint16_t& word = common_word(c, a);
    if (a == k_reg_mibuf) word = uint16_t((word & 0xFF00) | sn_mibuf_take(c));
    if (a == k_reg_mslc) word = s.monitor;
    if (a == k_reg_mcieb) word = s.mcieb;
    if (a == k_reg_mcipd) word = s.mcipd;
    return word;
  }
  if (a < k_area600) return 0;
  if (a < k_coef) return s.area600[(a - k_area600) >> 1];
  if (a < k_madrs) return s.coef[(a - k_coef) >> 1];
  if (a < k_madrs_mirror) return s.madrs[(a - k_madrs) >> 1];
  if (a < k_mpro) return s.madrs[(a - k_madrs_mirror) >> 1];
  if (a < k_temp) return s.mpro[(a - k_mpro) >> 1];
  if (a < k_mems) return cell_half(s.temp, a - k_temp);
  if (a < k_mixs) return cell_half(s.mems, a - k_mems);
  if (a < k_efreg) return cell_half(s.mixs, a - k_mixs);
  if (a < k_exts) return uint16_t(s.efreg[(a - k_efreg) >> 1]);
  if (a < k_map_end) return uint16_t(s.exts[(a - k_exts) >> 1]);
  return 0;
}

// The writes a queued DSP pass could observe: the return levels (word 0x16
// of slots 0-15), MVOL and the ring, and the program.
bool dsp_sees_write(uint32_t a) {
  if (a < k_common_base) return (a & 0x1E) == 0x16 && (a >> 5) < 16;
  if (a < k_common_base + 4) return true;
  return a >= k_coef && a < k_temp;
}

// From step 127 down, the first step with a word set gives the count.
void rescan_last_step(sn_state& s) {
  s.last_step = 0;
  for (int step = k_sn_dsp_steps - 1; step >= 0; step--) {
    const uint16_t* w = &s.mpro[4 * step];
    if (w[0] | w[1] | w[2] | w[3]) {
      s.last_step = step + 1;
      return;
    }
  }
}

void slot_write(sn_chip* c, uint32_t a, uint16_t word);

void common_write(sn_chip* c, uint32_t a, uint16_t word) {
  sn_state& s = c->st;
  uint16_t& stored = common_word(c, a);
  if (a == 0x420) {
    stored = uint16_t(stored | (word & 0x20));  // only the CPU request can be set
  } else {
    stored = word;
  }
  switch (a) {
    case 0x402:
      s.rbp = word & 0x3F;
      s.ring_words = int32_t(k_ring_words << ((word >> 7) & 3));
      c->pages_built = false;  // the reach moves with the ring
      break;
    case 0x406:
      if (c->midi_out) c->midi_out(uint8_t(word));
      break;
    case k_reg_mslc:
      s.mslc = uint8_t((word >> 11) & 0x1F);
      break;
    default:
      if (a >= 0x418) sn_irq_register_write(c, a, word);
      break;
  }
}

void dsp_area_write(sn_chip* c, uint32_t a, uint16_t word) {
  sn_state& s = c->st;
  if (a < k_madrs) {
    s.coef[(a - k_coef) >> 1] = word;
  } else if (a < k_madrs_mirror) {
    s.madrs[(a - k_madrs) >> 1] = word;
  } else if (a < k_mpro) {
    s.madrs[(a - k_madrs_mirror) >> 1] = word;
  } else {
    s.mpro[(a - k_mpro) >> 1] = word;
  }
  c->decoded = false;
  if (a == k_mpro_start) {
    s.stopped = 0;
    rescan_last_step(s);
  }
}

// The four steps clamped to what the tables can give: the envelope level
// then stays an EG_TABLE index.
int32_t clamp_step(int32_t step) { return step < 0 ? 0 : step > 0x4000000 ? 0x4000000 : step; }

// A loaded block is guest data: every index and count it holds is brought
// back within its table, and the references it carries are zeroed.
void mask_loaded(sn_state& s) {
  s.fifo_write &= k_sn_fifo_bytes - 1;
  s.fifo_read &= k_sn_fifo_bytes - 1;
  s.mslc &= 0x1F;
  if (s.last_step < 0) s.last_step = 0;
  if (s.last_step > k_sn_dsp_steps) s.last_step = k_sn_dsp_steps;
  s.rbp &= 0x3F;
  const int32_t w = s.ring_words;
  if (w != 0x2000 && w != 0x4000 && w != 0x8000 && w != 0x10000) {
    s.ring_words = int32_t(k_ring_words << ((s.common[1] >> 7) & 3));
  }
  for (int n = 0; n < k_sn_slots; n++) {
    sn_slot& slot = s.slots[n];
    slot.number &= k_sn_slots - 1;
    slot.eg_state &= 3;
    if (slot.eg_level < 0) slot.eg_level = 0;
    if (slot.eg_level > 0x3FF << 16) slot.eg_level = 0x3FF << 16;
    slot.ar = clamp_step(slot.ar);
    slot.d1r = clamp_step(slot.d1r);
    slot.d2r = clamp_step(slot.d2r);
    slot.rr = clamp_step(slot.rr);
    slot.plfo_wave_ref = slot.plfo_depth_ref = slot.alfo_wave_ref = slot.alfo_depth_ref = 0;
  }
}

}  // namespace

// ---- life ----

sn_chip* sn_create(uint8_t* ram, uint32_t ram_size, sn_irq_fn irq, sn_midi_out_fn midi_out) {
  void* memory = std::calloc(1, sizeof(sn_chip));
  if (!memory) return nullptr;
  sn_chip* chip = new (memory) sn_chip;
  build_tables();
  chip->ram = ram;
  chip->ram_size = ram_size;
  chip->irq = irq;
  chip->midi_out = midi_out;
  sn_reset(chip);
  return chip;
}

void sn_destroy(sn_chip* chip) {
  if (!chip) return;
  sn_dsp_quiesce(chip);
  sn_dsp_diag()->chip_freed(chip);
  sn_dsp_pend &= ~chip->dsp_bit;
  std::free(chip);
}

void sn_reset(sn_chip* chip) {
  sn_dsp_flush_r(chip, k_flush_other);
  sn_state& s = chip->st;
  std::memset(&s, 0, sizeof s);
  chip->decoded = false;
  chip->pages_built = false;
  chip->active_mask = 0;
  s.ring_words = int32_t(k_ring_words);
  s.stopped = 1;
  s.reserved = int32_t(k_sn_reserved_word);
  for (int n = 0; n < k_sn_slots; n++) {
    s.slots[n].number = n;
    s.slots[n].eg_state = k_eg_release;
    sn_voice& v = chip->voice[n];
    v.plfo_gain = PLFO_GAIN[0][0];
    v.alfo_gain = ALFO_GAIN[0][0];
  }
  for (int t = 0; t < 3; t++) s.counter[t] = 0xFFFF;
  for (int n = 0; n < k_sn_slots; n++) sn_slot_derive(chip, n);
}

// ---- registers ----

uint16_t sn_word_get(sn_chip* chip, uint32_t address) {
  const uint32_t a = address & 0xFFFE;
  if (a > 0xBFF && sn_dsp_pending(chip)) sn_dsp_flush_r(chip, k_flush_register);
  return read_word(chip, a);
}

void sn_word_put(sn_chip* chip, uint32_t address, uint16_t value, uint16_t mask) {
  const uint32_t a = address & 0xFFFE;
  if (a > 0xBFF && sn_dsp_pending(chip)) sn_dsp_flush_r(chip, k_flush_register);
  const uint16_t old = read_word(chip, a);
  w16(chip, a, uint16_t((old & ~mask) | (value & mask)));
}

void w16(sn_chip* chip, uint32_t address, uint16_t word) {
  const uint32_t a = address & 0xFFFE;
  // Waiting voices play with the slots' registers as they were; the
  // monitor word they leave is the slot's MSLC named before the write.
  if (chip->run_lag) {
    if (a < k_common_base) sn_voices_catch_up(chip);
    if (a == k_reg_mslc) sn_voice_monitor_up(chip);
  }
  if (sn_dsp_pending(chip) && dsp_sees_write(a)) sn_dsp_flush_r(chip, k_flush_register);
  if (a < k_common_base) {
    slot_write(chip, a, word);
  } else if (a < k_common_end) {
    common_write(chip, a, word);
  } else if (a >= k_area600 && a < k_coef) {
    chip->st.area600[(a - k_area600) >> 1] = word;
  } else if (a >= k_coef && a < k_temp) {
    dsp_area_write(chip, a, word);
  }
}

namespace {

void slot_write(sn_chip* c, uint32_t a, uint16_t word) {
  const int n = int(a >> 5);
  const uint32_t w = a & 0x1E;
  sn_slot& slot = c->st.slots[n];
  slot.regs[w >> 1] = word;
  switch (w) {
    case 0x00:
      if (word & k_kyonex) {
        sn_key_execute(c);
        slot.regs[0] &= uint16_t(~k_kyonex);
      }
      break;
    case 0x0A:
      slot.rr = DRTABLE[2 * (word & 0x1F)];
      slot.decay_level = 31 - ((word >> 5) & 0x1F);
      break;
    case 0x10:
      slot.step = sn_pitch_step(word);
      break;
    case 0x12:
      Compute_LFO(&slot, &c->voice[n]);
      break;
    default:
      break;
  }
  sn_slot_derive(c, n);
}

}  // namespace

// ---- saved state ----

uint32_t sn_state_size() { return k_sn_state_bytes; }

void sn_state_save(sn_chip* chip, uint8_t* out) {
  sn_dsp_flush_r(chip, k_flush_other);
  std::memcpy(out, &chip->st, k_sn_state_bytes);
}

void sn_state_load(sn_chip* chip, const uint8_t* in) {
  sn_dsp_flush_r(chip, k_flush_other);
  std::memcpy(&chip->st, in, k_sn_state_bytes);
  mask_loaded(chip->st);
  chip->decoded = false;
  chip->pages_built = false;
  sn_active_rebuild(chip);
  for (int n = 0; n < k_sn_slots; n++) {
    Compute_LFO(&chip->st.slots[n], &chip->voice[n]);
    sn_slot_derive(chip, n);
  }
}
