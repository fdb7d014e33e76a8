// An SSP chip's effect DSP: the decoding of its microprogram into one
// record per step, and the general pass that runs the decoded program once
// per output sample over MIXS, EXTS, TEMP, MEMS and the ring in sound RAM.
// The general pass defines every result bit; all arithmetic is 32-bit and
// wraps, products are taken in 64 bits, and right shifts are arithmetic.
#include <atomic>
#include <bit>
#include <cstdint>

#include "sound/ssp/chip.h"
#include "sound/ssp/dsp_mem.h"

namespace {

void no_select(sn_chip*, const sn_dsp_key_row*, int) {}
void no_pass(sn_chip*) {}

constexpr int k_stop_input = k_dsp_inputs;  // an IRA this high ends the pass
constexpr uint32_t k_table_words = 0x10000;
constexpr int32_t k_max24 = 0x7FFFFF;
constexpr int32_t k_min24 = -0x800000;

// A 13-bit field as a signed number.
constexpr int32_t sext13(int32_t x) { return int32_t(uint32_t(x) << 19) >> 19; }
constexpr int32_t mask_of(bool on) { return on ? -1 : 0; }

sn_dsp_step decode_step(const sn_state& s, int k) {
  const uint16_t* w = &s.mpro[4 * k];
  const uint32_t shift = (w[2] >> 4) & 3;
  const bool bsel = w[2] & 1;
  const bool zero = (w[2] >> 1) & 1;
  const bool iwt = (w[1] >> 5) & 1;
  sn_dsp_step d{};
  d.coef = int32_t(int16_t(s.coef[(w[3] >> 9) & 0x3F])) >> 3;
  d.offset = s.madrs[(w[3] >> 2) & 0x1F];
  d.xsel_mask = mask_of((w[1] >> 15) & 1);
  d.b_acc_mask = mask_of(bsel && !zero);
  d.b_temp_mask = mask_of(!bsel && !zero);
  d.shift1_mask = mask_of(shift == 1 || shift == 2);
  d.tra = uint8_t((w[0] >> 8) & 0x7F);
  d.twa = uint8_t(w[0] & 0x7F);
  d.ira = uint8_t((w[1] >> 6) & 0x3F);
  d.iwa = uint8_t(w[1] & 0x1F);
  d.ewa = uint8_t((w[2] >> 8) & 0xF);
  d.ysel = uint8_t((w[1] >> 13) & 3);
  uint32_t f = 0;
  if (shift <= 1) f |= k_ds_saturate;
  if (shift == 3) f |= k_ds_shift3;
  if (iwt) f |= k_ds_iwt;
  if (iwt && d.iwa == d.ira) f |= k_ds_iwt_ira;
  if (w[0] & 0x80) f |= k_ds_twt;
  if (w[2] & 0x1000) f |= k_ds_ewt;
  if (w[2] & 0x0004) f |= k_ds_negb;
  if (w[2] & 0x0040) f |= k_ds_frcl;
  if (w[2] & 0x0008) f |= k_ds_yrl;
  if (w[2] & 0x0080) f |= k_ds_adrl;
  if (f & (k_ds_negb | k_ds_frcl | k_ds_yrl | k_ds_adrl)) f |= k_ds_extended;
  if (w[2] & 0x2000) f |= k_ds_mrd;
  if (w[2] & 0x4000) f |= k_ds_mwt;
  // The chip reaches its memory on odd steps only.
  if ((f & (k_ds_mrd | k_ds_mwt)) && (k & 1)) f |= k_ds_memory;
  if (w[2] & 0x8000) f |= k_ds_table;
  if (w[3] & 0x0002) f |= k_ds_adreb;
  if (w[3] & 0x0001) f |= k_ds_nxadr;
  if (w[3] & 0x8000) f |= k_ds_nofl;
  if (d.ira >= k_stop_input) f |= k_ds_stop;
  d.flags = f;
  return d;
}

// The sound RAM the memory steps can reach: the table steps' words, and
// whether any step addresses the ring.
void decode_window(sn_dsp_code& p) {
  uint32_t low = k_table_words;
  uint32_t high = 0;
  bool any_table = false;
  bool whole = false;
  p.ring_access = false;
  for (const sn_dsp_step& d : p.step) {
    if (!(d.flags & k_ds_memory)) continue;
    if (!(d.flags & k_ds_table)) {
      p.ring_access = true;
      continue;
    }
    const uint32_t first = uint32_t(d.offset) + ((d.flags & k_ds_nxadr) ? 1 : 0);
    const uint32_t last = first + ((d.flags & k_ds_adreb) ? 0xFFF : 0);
    any_table = true;
    if (first < low) low = first;
    if (last + 1 > high) high = last + 1;
    // A range past the table's end wraps to its start: the whole table.
    if (last >= k_table_words) whole = true;
  }
  if (!any_table) {
    p.window_start = p.window_length = 0;
  } else if (whole) {
    p.window_start = 0;
    p.window_length = 2 * k_table_words;
  } else {
    p.window_start = 2 * low;
    p.window_length = 2 * (high - low);
  }
}

void decode_summary(sn_dsp_code& p) {
  p.plain = true;
  p.first_stop = k_sn_dsp_steps;
  p.ewt_count = 0;
  for (int k = 0; k < k_sn_dsp_steps; k++) {
    const sn_dsp_step& d = p.step[k];
    if (d.flags & k_ds_extended) p.plain = false;
    if ((d.flags & k_ds_stop) && p.first_stop == k_sn_dsp_steps) p.first_stop = k;
    if (d.flags & k_ds_ewt) {
      p.ewt_step[p.ewt_count] = uint8_t(k);
      p.ewt_index[p.ewt_count] = d.ewa;
      p.ewt_count++;
    }
  }
}

// ---- the general pass ----

// The registers of one pass; none of them outlives it.
struct pass_regs {
  int32_t in[k_dsp_inputs];
  int32_t acc;
  int32_t memval;
  int32_t y_reg;
  int32_t frc_reg;
  int32_t adrs_reg;
};

int32_t shifted_of(const sn_dsp_step& d, int32_t acc) {
  const int32_t s = (d.shift1_mask & int32_t(uint32_t(acc) << 1)) | (~d.shift1_mask & acc);
  if (d.flags & k_ds_saturate) return s < k_min24 ? k_min24 : s > k_max24 ? k_max24 : s;
  return sext24(s);
}

int32_t y_of(const sn_dsp_step& d, const pass_regs& r) {
  switch (d.ysel) {
    case 0: return sext13(r.frc_reg);
    case 1: return d.coef;
    case 2: return sext13((r.y_reg >> 11) & 0x1FFF);
    default: return sext13((r.y_reg >> 4) & 0xFFF);
  }
}

void memory_access(sn_chip* c, const sn_dsp_step& d, pass_regs& r, int32_t shifted) {
  const sn_state& s = c->st;
  uint32_t a = uint32_t(d.offset);
  if (!(d.flags & k_ds_table)) a += uint32_t(s.dec);
  if (d.flags & k_ds_adreb) a += uint32_t(r.adrs_reg) & 0xFFF;
  if (d.flags & k_ds_nxadr) a += 1;
  a &= (d.flags & k_ds_table) ? k_table_words - 1 : uint32_t(s.ring_words) - 1;
  dsp_mem_access(c, dsp_byte_of(c, a), d.flags & k_ds_mrd, d.flags & k_ds_mwt, d.flags & k_ds_nofl, shifted, r.memval);
}

// One step of the general pass, its sub-steps in the chip's order.
void run_step(sn_chip* c, const sn_dsp_step& d, pass_regs& r) {
  sn_state& s = c->st;
  const int32_t read = r.in[d.ira];
  if (d.flags & k_ds_iwt) r.in[d.iwa] = r.memval;
  const int32_t inputs = (d.flags & k_ds_iwt_ira) ? r.memval : sext24(read);
  const int32_t t = sext24(s.temp[(uint32_t(d.tra) + uint32_t(s.dec)) & 127]);
  const int32_t y = y_of(d, r);
  int32_t b = (d.b_acc_mask & r.acc) | (d.b_temp_mask & t);
  if (d.flags & k_ds_negb) b = int32_t(0u - uint32_t(b));
  if (d.flags & k_ds_yrl) r.y_reg = inputs;
  const int32_t shifted = shifted_of(d, r.acc);
  const int32_t x = (d.xsel_mask & inputs) | (~d.xsel_mask & t);
  const int32_t acc = int32_t(uint32_t(b) + uint32_t(int32_t((int64_t(x) * int64_t(y)) >> 12)));
  if (d.flags & k_ds_twt) s.temp[(uint32_t(d.twa) + uint32_t(s.dec)) & 127] = shifted;
  if (d.flags & k_ds_frcl) r.frc_reg = (d.flags & k_ds_shift3) ? shifted & 0xFFF : (shifted >> 11) & 0x1FFF;
  if (d.flags & k_ds_memory) memory_access(c, d, r, shifted);
  if (d.flags & k_ds_adrl) r.adrs_reg = (d.flags & k_ds_shift3) ? (shifted >> 12) & 0xFFF : inputs >> 16;
  if (d.flags & k_ds_ewt) s.efreg[d.ewa] = int16_t(uint16_t(s.efreg[d.ewa]) + uint16_t(shifted >> 8));
  r.acc = acc;
}

void run_general(sn_chip* c) {
  sn_state& s = c->st;
  pass_regs r{};
  for (int i = 0; i < 32; i++) r.in[i] = s.mems[i];
  for (int i = 0; i < 16; i++) r.in[32 + i] = int32_t(uint32_t(s.mixs[i]) << 4);
  r.in[48] = int32_t(s.exts[0]) * 256;
  r.in[49] = int32_t(s.exts[1]) * 256;
  const int steps = s.last_step < k_sn_dsp_steps ? s.last_step : k_sn_dsp_steps;
  for (int k = 0; k < steps; k++) {
    const sn_dsp_step& d = c->prog.step[k];
    if (d.flags & k_ds_stop) {
      // The pass ends here: MEMS keeps what it wrote, DEC and MIXS stay.
      for (int i = 0; i < 32; i++) s.mems[i] = r.in[i];
      return;
    }
    run_step(c, d, r);
  }
  for (int i = 0; i < 32; i++) s.mems[i] = r.in[i];
  s.dec = int32_t(uint32_t(s.dec) - 1);
  for (int32_t& m : s.mixs) m = 0;
}

}  // namespace

// ---- decode and pass ----

void dsp_decode(sn_chip* chip) {
  sn_dsp_code& p = chip->prog;
  for (int k = 0; k < k_sn_dsp_steps; k++) p.step[k] = decode_step(chip->st, k);
  decode_window(p);
  decode_summary(p);
  dsp_build_ops(p);
  dsp_translate(chip);
  chip->pages_built = false;
  chip->decoded = true;
  dsp_comp_select(chip);
}

void dsp_run(sn_chip* chip, int loop) {
  sn_state& s = chip->st;
  // A capture takes every sample's pass, the DSP stopped or not.
  if (chip->capture_file) sn_dsp_diag()->capture_pass(chip);
  if (s.stopped) return;
  for (int16_t& e : s.efreg) e = 0;
  if (!chip->decoded) dsp_decode(chip);
  // The countdown a selection started counts this pass too.
  if (chip->log_countdown != 0 && --chip->log_countdown == 0) sn_dsp_diag()->program_log(chip);
  // Every loop gives the general pass's results; the fast ones take plain
  // programs only.
  if (chip->prog.plain && loop > k_loop_general && loop < k_dsp_loop_count) {
    dsp_loop_at(loop)(chip);
  } else {
    run_general(chip);
  }
  if (chip->census_index >= 0) sn_dsp_diag()->census_pass(chip);
}

// ---- the diagnostics' row ----

const sn_dsp_diag_row sn_dsp_diag_null = {no_select, no_pass, no_pass, no_pass, no_pass};

namespace {

std::atomic<const sn_dsp_diag_row*> g_dsp_diag{&sn_dsp_diag_null};

}  // namespace

void sn_dsp_diag_set(const sn_dsp_diag_row* row) {
  g_dsp_diag.store(row ? row : &sn_dsp_diag_null, std::memory_order_release);
}

const sn_dsp_diag_row* sn_dsp_diag() { return g_dsp_diag.load(std::memory_order_acquire); }
