// The effect DSP's fast loops for plain programs (no NEGB, FRCL, YRL or
// ADRL) and the selection of compiled programs. A plain program never
// loads FRC_REG, Y_REG or ADRS_REG, which start at 0 in every pass, so YSEL
// 0, 2 and 3 multiply by 0 and ADREB adds 0; the loops run its steps over
// fused records whose choices are masks, and give the general pass's
// results bit for bit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sound/ssp/chip.h"
#include "sound/ssp/snd_tables.h"

uint64_t sn_dsp_comp_selects[2];

namespace {

// Input file entries past the 50 the program names: the target of a step
// without IWT, and the read of a step whose input is forwarded.
constexpr uint8_t k_no_iwt = 52;
constexpr uint8_t k_no_read = 53;
constexpr int k_in_entries = 56;
constexpr int k_temp_entries = 128;
constexpr int k_efreg_entries = 16;
constexpr int32_t k_max24 = 0x7FFFFF;
constexpr int32_t k_min24 = -0x800000;
constexpr uint64_t k_fnv_start = 0xCBF29CE484222325ull;
constexpr uint64_t k_fnv_prime = 0x100000001B3ull;

int g_dsp_loop = k_loop_compiled;
int g_dsp_general;

sn_dsp_prog g_dsp_progs[k_sn_dsp_progs_max];
int g_dsp_nprogs;

constexpr const char* g_dsp_loop_names[k_dsp_loop_count] = {"general", "plain",   "fwd",      "pair",
                                                          "mul32",   "pairm32", "compiled", "translated"};

constexpr int32_t mask_of(bool on) { return on ? -1 : 0; }

// ---- the fused records ----

// The most recent of steps k-1..k-3 for which hit(j) holds: its distance,
// or 0 for none.
template <typename F>
int recent(int k, F hit) {
  for (int d = 1; d <= 3 && k - d >= 0; d++) {
    if (hit(k - d)) return d;
  }
  return 0;
}

void build_op(const sn_dsp_code& p, int k, sn_dsp_op& o) {
  const sn_dsp_step& d = p.step[k];
  const uint32_t f = d.flags;
  o = sn_dsp_op{};
  o.y = d.ysel == 1 ? d.coef : 0;
  o.xsel_mask = d.xsel_mask;
  o.b_acc_mask = d.b_acc_mask;
  o.b_temp_mask = d.b_temp_mask;
  o.iwt_ira_mask = mask_of(f & k_ds_iwt_ira);
  o.shift1_mask = d.shift1_mask;
  o.low = (f & k_ds_saturate) ? k_min24 : INT32_MIN;
  o.high = (f & k_ds_saturate) ? k_max24 : INT32_MAX;
  o.offset = d.offset + ((f & k_ds_nxadr) ? 1 : 0);
  o.ring = (f & k_ds_table) ? 0 : 1;
  o.tra = d.tra;
  o.ira = d.ira;
  o.temp_target = uint8_t((f & k_ds_twt) ? d.twa : k_temp_entries + d.twa);
  // Steps without EWT take turns over the scratch sums, so that no run of
  // them waits on one sum's last store.
  o.ewt_target = uint8_t((f & k_ds_ewt) ? d.ewa : k_efreg_entries + (k & (k_efreg_entries - 1)));
  o.iwt_target = (f & k_ds_iwt) ? d.iwa : k_no_iwt;
  o.mem = uint8_t(((f & k_ds_memory) ? k_dm_memory : 0) | ((f & k_ds_mrd) ? k_dm_mrd : 0) |
                  ((f & k_ds_mwt) ? k_dm_mwt : 0) | ((f & k_ds_nofl) ? k_dm_nofl : 0));
  // TEMP written by a recent step with TWT at the entry this step reads.
  const int t = recent(k, [&](int j) { return (p.step[j].flags & k_ds_twt) && p.step[j].twa == d.tra; });
  o.temp_src[t] = -1;
  o.fwd_tra = d.tra;
  if (t != 0) {
    // The discarded read goes to an entry that no neighbour writes.
    for (int e = 0; e < 128; e++) {
      bool written = false;
      for (int j = k - 3; j <= k + 3; j++) {
        if (j >= 0 && j < k_sn_dsp_steps && (p.step[j].flags & k_ds_twt) && p.step[j].twa == e) written = true;
      }
      if (!written) {
        o.fwd_tra = uint8_t(e);
        break;
      }
    }
  }
  const int m = recent(k, [&](int j) { return (p.step[j].flags & k_ds_iwt) && p.step[j].iwa == d.ira; });
  o.in_src[m] = -1;
  o.fwd_ira = m != 0 ? k_no_read : d.ira;
}

// ---- the loops ----

// What a pass reads of the chip, in locals: no store of the pass can
// change it, and the compiler need not load it again after each.
struct pass_ctx {
  uint8_t* ram;
  uint32_t ram_size;
  uint32_t base_words;  // RBP x 4,096
  // A memory step's added offset and its wrap, by sn_dsp_op::ring: none
  // and the table's 65,536 words, or DEC and the ring's RBL words.
  uint32_t added[2];
  uint32_t wrap[2];
};

// The registers of one pass of a loop; the EWT sums, added into EFREG at
// its end (a 16-bit sum wraps the same in any order), with scratch sums
// past the 16 for the steps without EWT; and TEMP as the pass addresses
// it: entry i is the chip's (i + DEC) & 127, so that a step indexes it by
// TRA or TWA alone, with scratch entries past 127 for the steps without
// TWT.
struct loop_regs {
  int32_t in[k_in_entries];
  uint32_t ewt_sum[2 * k_efreg_entries];
  int32_t temp[2 * k_temp_entries];
};

template <bool Mul32>
inline int32_t product(int32_t y, int32_t x) {
  if constexpr (Mul32) {
    return y * (x >> 12) + ((y * (x & 0xFFF)) >> 12);
  } else {
    return int32_t((int64_t(x) * int64_t(y)) >> 12);
  }
}

// A saturated value already lies in 24 bits, so the sign extension that
// wraps an unsaturated one leaves it as it is.
inline int32_t shifted_of(const sn_dsp_op& o, int32_t acc) {
  const int32_t s = int32_t(uint32_t(acc) + (uint32_t(acc) & uint32_t(o.shift1_mask)));
  return sext24(std::min(std::max(s, o.low), o.high));
}

// The sound RAM's big-endian word at p, in one load.
inline uint16_t big_endian_word(const uint8_t* p) {
  uint16_t bytes;
  std::memcpy(&bytes, p, 2);
  return __builtin_bswap16(bytes);
}

// Inline in the step: a call would cost a fifth of the access.
[[gnu::always_inline]] inline int32_t memory_step(const pass_ctx& x, const sn_dsp_op& o, int32_t shifted,
                                                  int32_t memval) {
  const uint32_t a = (uint32_t(o.offset) + x.added[o.ring]) & x.wrap[o.ring];
  const uint32_t b = ((x.base_words + a) * 2) & 0xFFFFF;
  const bool there = b + 1 < x.ram_size;
  const bool nofl = o.mem & k_dm_nofl;
  if (o.mem & k_dm_mrd) {
    const uint16_t word = there ? big_endian_word(x.ram + b) : 0;
    memval = nofl ? int32_t(uint32_t(word) << 8) : dsp_unpack(word);
  }
  if ((o.mem & k_dm_mwt) && there) {
    const uint16_t word = nofl ? uint16_t((shifted >> 8) & 0xFFFF) : dsp_pack(shifted);
    const uint16_t bytes = __builtin_bswap16(word);
    std::memcpy(x.ram + b, &bytes, 2);
  }
  return memval;
}

// SHIFTED into the step's TEMP entry and EWT sum, or their scratch.
inline void store_shifted(const sn_dsp_op& o, loop_regs& r, int32_t shifted) {
  r.temp[o.temp_target] = shifted;
  r.ewt_sum[o.ewt_target] += uint32_t(shifted >> 8);
}

// One step of the plain loop; Memory says whether the step may access
// memory (even steps never do).
template <bool Mul32, bool Memory>
[[gnu::always_inline]] inline void plain_step(const pass_ctx& x, const sn_dsp_op& o, loop_regs& r, int32_t& acc,
                                              int32_t& memval) {
  const int32_t e = r.in[o.ira];
  r.in[o.iwt_target] = memval;
  const int32_t t = sext24(r.temp[o.tra]);
  const int32_t shifted = shifted_of(o, acc);
  store_shifted(o, r, shifted);
  const int32_t inputs = o.iwt_ira_mask ? memval : sext24(e);
  const int32_t xv = o.xsel_mask ? inputs : t;
  acc = int32_t(uint32_t((acc & o.b_acc_mask) | (t & o.b_temp_mask)) + uint32_t(product<Mul32>(o.y, xv)));
  if constexpr (Memory) {
    if (o.mem & k_dm_memory) memval = memory_step(x, o, shifted, memval);
  }
}

// The last step of an odd count: only what outlives the pass.
inline void last_even_step(const sn_dsp_op& o, loop_regs& r, int32_t acc, int32_t memval) {
  r.in[o.iwt_target] = memval;
  store_shifted(o, r, shifted_of(o, acc));
}

// The steps a pass runs: up to the first stop step or LastStep.
int steps_of(const sn_chip* c) {
  const int last = c->st.last_step < k_sn_dsp_steps ? c->st.last_step : k_sn_dsp_steps;
  return c->prog.first_stop < last ? c->prog.first_stop : last;
}

// TEMP is copied in and out only for a pass that runs a step.
pass_ctx begin(sn_chip* c, loop_regs& r, int w) {
  sn_state& s = c->st;
  for (int i = 0; i < 32; i++) r.in[i] = s.mems[i];
  for (int i = 0; i < 16; i++) r.in[32 + i] = int32_t(uint32_t(s.mixs[i]) << 4);
  r.in[48] = int32_t(s.exts[0]) * 256;
  r.in[49] = int32_t(s.exts[1]) * 256;
  for (int i = 50; i < k_in_entries; i++) r.in[i] = 0;
  for (uint32_t& sum : r.ewt_sum) sum = 0;
  if (w > 0) {
    const uint32_t first = uint32_t(s.dec) & 127;
    std::memcpy(r.temp, s.temp + first, sizeof(int32_t) * (k_temp_entries - first));
    std::memcpy(r.temp + (k_temp_entries - first), s.temp, sizeof(int32_t) * first);
  }
  return {c->ram, c->ram_size, uint32_t(s.rbp) * 4096, {0, uint32_t(s.dec)}, {0xFFFF, uint32_t(s.ring_words - 1)}};
}

void finish(sn_chip* c, const loop_regs& r, int w) {
  sn_state& s = c->st;
  for (int i = 0; i < k_efreg_entries; i++) s.efreg[i] = int16_t(uint16_t(s.efreg[i]) + uint16_t(r.ewt_sum[i]));
  for (int i = 0; i < 32; i++) s.mems[i] = r.in[i];
  if (w > 0) {
    const uint32_t first = uint32_t(s.dec) & 127;
    std::memcpy(s.temp + first, r.temp, sizeof(int32_t) * (k_temp_entries - first));
    std::memcpy(s.temp, r.temp + (k_temp_entries - first), sizeof(int32_t) * first);
  }
  if (w >= s.last_step) {
    s.dec = int32_t(uint32_t(s.dec) - 1);
    for (int32_t& m : s.mixs) m = 0;
  }
}

// The steps of the fwd loop: the plain loop with TEMP and the inputs taken
// from the registers that hold the last three steps' SHIFTED and the last
// four MEMVALs, where the step reads what one of them stored.
inline void fwd_steps(const pass_ctx& x, const sn_dsp_op* op, int w, loop_regs& r, int32_t& acc, int32_t& memval) {
  int32_t sh1 = 0, sh2 = 0, sh3 = 0;
  int32_t m2 = 0, m3 = 0, m4 = 0;
  for (int k = 0; k < w; k++) {
    const sn_dsp_op& o = op[k];
    const int32_t e = (r.in[o.fwd_ira] & o.in_src[0]) | (m2 & o.in_src[1]) | (m3 & o.in_src[2]) | (m4 & o.in_src[3]);
    r.in[o.iwt_target] = memval;
    const int32_t stored = r.temp[o.fwd_tra];
    const int32_t t =
        sext24((stored & o.temp_src[0]) | (sh1 & o.temp_src[1]) | (sh2 & o.temp_src[2]) | (sh3 & o.temp_src[3]));
    const int32_t shifted = shifted_of(o, acc);
    store_shifted(o, r, shifted);
    const int32_t inputs = o.iwt_ira_mask ? memval : sext24(e);
    const int32_t xv = o.xsel_mask ? inputs : t;
    acc = int32_t(uint32_t((acc & o.b_acc_mask) | (t & o.b_temp_mask)) + uint32_t(product<false>(o.y, xv)));
    m4 = m3;
    m3 = m2;
    m2 = memval;  // MEMVAL as step k-1 left it, which an IWT of step k stores
    if (o.mem & k_dm_memory) memval = memory_step(x, o, shifted, memval);
    sh3 = sh2;
    sh2 = sh1;
    sh1 = shifted;
  }
}

enum loop_kind { k_kind_plain, k_kind_pair, k_kind_fwd };

// The plain loop; the pair loop, two steps an iteration (an even step,
// which never accesses memory, and the odd one after it); or the fwd loop.
template <bool Mul32, loop_kind Kind>
int loop_run(sn_chip* c) {
  loop_regs r;
  const int w = steps_of(c);
  const pass_ctx x = begin(c, r, w);
  const sn_dsp_op* op = c->prog.op;
  int32_t acc = 0;
  int32_t memval = 0;
  if constexpr (Kind == k_kind_fwd) {
    fwd_steps(x, op, w, r, acc, memval);
  } else if constexpr (Kind == k_kind_pair) {
    int k = 0;
    for (; k + 1 < w; k += 2) {
      plain_step<Mul32, false>(x, op[k], r, acc, memval);
      plain_step<Mul32, true>(x, op[k + 1], r, acc, memval);
    }
    if (k < w) last_even_step(op[k], r, acc, memval);
  } else {
    for (int k = 0; k < w; k++) plain_step<Mul32, true>(x, op[k], r, acc, memval);
  }
  finish(c, r, w);
  return 0;
}

}  // namespace

// ---- the fused records ----

void dsp_build_ops(sn_dsp_code& p) {
  for (int k = 0; k < k_sn_dsp_steps; k++) build_op(p, k, p.op[k]);
}

// ---- the loops ----

int dsp_loop_plain(sn_chip* chip) { return loop_run<false, k_kind_plain>(chip); }
int dsp_loop_mul32(sn_chip* chip) { return loop_run<true, k_kind_plain>(chip); }
int dsp_loop_pair(sn_chip* chip) { return loop_run<false, k_kind_pair>(chip); }
int dsp_loop_pairm32(sn_chip* chip) { return loop_run<true, k_kind_pair>(chip); }
int dsp_loop_fwd(sn_chip* chip) { return loop_run<false, k_kind_fwd>(chip); }

int dsp_loop_comp(sn_chip* chip) { return chip->comp_pass ? chip->comp_pass(chip) : dsp_loop_translated(chip); }

sn_dsp_pass_fn dsp_loop_at(int loop) {
  static constexpr sn_dsp_pass_fn k_loops[k_dsp_loop_count] = {
      nullptr,          dsp_loop_plain, dsp_loop_fwd,  dsp_loop_pair,
      dsp_loop_mul32,   dsp_loop_pairm32, dsp_loop_comp, dsp_loop_translated};
  return loop > k_loop_general && loop < k_dsp_loop_count ? k_loops[loop] : dsp_loop_plain;
}

// ---- the loop's choice ----

void sn_dsp_loop_set(int index) {
  if (index >= 0 && index < k_dsp_loop_count) g_dsp_loop = index;
}

int sn_dsp_loop_get() { return g_dsp_loop; }

const char* sn_dsp_loop_name(int index) {
  return index >= 0 && index < k_dsp_loop_count ? g_dsp_loop_names[index] : "?";
}

int sn_dsp_loop_find(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < k_dsp_loop_count; i++) {
    if (std::strcmp(name, g_dsp_loop_names[i]) == 0) return i;
  }
  return -1;
}

void sn_dsp_general(int value) { g_dsp_general = value; }
int sn_dsp_loop_now() { return g_dsp_general ? k_loop_general : g_dsp_loop; }

// ---- the compiled programs ----

int sn_dsp_nprogs() { return g_dsp_nprogs; }
const sn_dsp_prog* sn_dsp_prog_at(int index) {
  return index >= 0 && index < g_dsp_nprogs ? &g_dsp_progs[index] : nullptr;
}

void sn_dsp_progs_set_for_test(const sn_dsp_prog* rows, int n) {
  g_dsp_nprogs = n < 0 ? 0 : n > k_sn_dsp_progs_max ? k_sn_dsp_progs_max : n;
  for (int i = 0; i < g_dsp_nprogs; i++) g_dsp_progs[i] = rows[i];
}

int sn_dsp_key_of(const sn_chip* chip, sn_dsp_key_row* key) {
  const int n = chip->st.last_step < k_sn_dsp_steps ? chip->st.last_step : k_sn_dsp_steps;
  for (int k = 0; k < n; k++) {
    const sn_dsp_step& d = chip->prog.step[k];
    for (int i = 0; i < 4; i++) key[k].word[i] = chip->st.mpro[4 * k + i];
    key[k].coef = uint32_t(d.ysel == 1 ? d.coef : 0);
    key[k].offset = uint32_t((d.flags & k_ds_memory) ? d.offset : 0);
  }
  return n > 0 ? n : 0;
}

void dsp_comp_select(sn_chip* chip) {
  chip->comp_pass = nullptr;
  chip->comp_index = -1;
  chip->log_countdown = 0;
  chip->census_index = -1;
  const sn_dsp_code& p = chip->prog;
  sn_dsp_key_row key[k_sn_dsp_steps];
  const int n = sn_dsp_key_of(chip, key);
  if (n <= 0) return;
  if (p.plain && p.first_stop >= n && (n == 126 || n == 112)) {
    for (int i = 0; i < g_dsp_nprogs; i++) {
      const sn_dsp_prog& row = g_dsp_progs[i];
      if (row.last_step == n && row.key && std::memcmp(key, row.key, sizeof(sn_dsp_key_row) * size_t(n)) == 0) {
        chip->comp_index = i;
        chip->comp_pass = row.pass;
        break;
      }
    }
  }
  if (!chip->dsp_bit) return;
  sn_dsp_comp_selects[chip->comp_index >= 0 ? 0 : 1]++;
  uint64_t hash = k_fnv_start;
  for (int k = 0; k < n; k++) {
    const uint32_t values[6] = {key[k].word[0], key[k].word[1], key[k].word[2],
                                key[k].word[3], key[k].coef,    key[k].offset};
    for (uint32_t v : values) hash = (hash ^ v) * k_fnv_prime;
  }
  chip->dsp_hash = hash;
  sn_dsp_diag()->select(chip, key, n);
}

// ---- the self-test ----

namespace {

uint64_t fnv_add(uint64_t hash, uint32_t v) { return (hash ^ v) * k_fnv_prime; }

// One run of a registry row on a fresh chip from the generator's state:
// the hash of its outputs and its state, or nothing when the decode does
// not select the row (or no chip can be made).
bool selftest_run(int row, int loop, int passes, uint32_t seed, uint8_t* buffer, uint32_t length, uint64_t* out,
                  bool* made) {
  const sn_dsp_prog& prog = g_dsp_progs[row];
  void* memory = std::calloc(1, sizeof(sn_chip));
  *made = memory != nullptr;
  if (!memory) return false;
  sn_chip* chip = new (memory) sn_chip;
  chip->ram = buffer;
  chip->ram_size = length;
  build_tables();
  sn_reset(chip);
  sn_xorshift32 g{seed ^ uint32_t(uint32_t(row) * 0x9E3779B9u)};
  for (uint32_t a = 0; a < length; a++) buffer[a] = uint8_t(g.next() >> 7);
  const uint32_t x = g.next();
  const uint32_t rbl = (x >> 9) & 3;
  sn_state& s = chip->st;
  uint32_t rbp = (x >> 3) & 0x3F;
  if (uint64_t(rbp) * 8192 + 0x20000 > length) rbp = 0;
  w16(chip, 0x402, uint16_t(rbl << 7 | rbp));
  for (uint32_t i = 0; i < 64; i++) w16(chip, 0x700 + 2 * i, prog.coef[i]);
  for (uint32_t i = 0; i < 32; i++) w16(chip, 0x780 + 2 * i, prog.madrs[i]);
  for (int k = 0; k < prog.last_step; k++) {
    for (int i = 0; i < 4; i++) w16(chip, 0x800 + 8 * uint32_t(k) + 2 * uint32_t(i), uint16_t(prog.key[k].word[i]));
  }
  w16(chip, 0xBF0, s.mpro[(0xBF0 - 0x800) >> 1]);
  s.last_step = prog.last_step;
  s.dec = int32_t(x >> 11);
  for (int32_t& t : s.temp) t = sext24(int32_t(g.next()));
  for (int32_t& m : s.mems) m = sext24(int32_t(g.next()));
  s.exts[0] = int16_t(g.next());
  s.exts[1] = int16_t(g.next());
  dsp_decode(chip);
  const bool selected = chip->comp_index == row;
  uint64_t hash = k_fnv_start;
  for (int pass = 0; selected && pass < passes; pass++) {
    for (int i = 0; i < 16; i++) s.mixs[i] = int32_t(g.next()) >> (8 + i % 8);
    dsp_run(chip, loop);
    for (int16_t e : s.efreg) hash = fnv_add(hash, uint16_t(e));
  }
  for (int32_t t : s.temp) hash = fnv_add(hash, uint32_t(t));
  for (int32_t m : s.mems) hash = fnv_add(hash, uint32_t(m));
  hash = fnv_add(hash, uint32_t(s.dec));
  for (uint32_t a = 0; a < length; a++) hash = fnv_add(hash, buffer[a]);
  std::free(chip);
  *out = hash;
  return selected;
}

}  // namespace

int sn_dsp_comp_selftest(int passes, uint32_t seed, uint8_t* buffer, uint32_t length) {
  int agree = 0;
  for (int row = 0; row < g_dsp_nprogs; row++) {
    uint64_t general = 0;
    uint64_t compiled = 0;
    bool made = false;
    const bool a = selftest_run(row, k_loop_general, passes, seed, buffer, length, &general, &made);
    if (!made) return -1;
    const bool b = selftest_run(row, k_loop_compiled, passes, seed, buffer, length, &compiled, &made);
    if (!made) return -1;
    if (a && b && general == compiled) agree++;
  }
  return agree;
}
