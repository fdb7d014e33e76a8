// The effect DSP's translated form of a plain program (no NEGB, FRCL, YRL or
// ADRL), built once at each decode, and the block runner over it.
//
// A plain program never loads FRC_REG, Y_REG or ADRS_REG, which start at 0
// in every pass: YSEL 0, 2 and 3 multiply by 0 and ADREB adds 0. Each step
// becomes at most two operations, a core (inputs, TEMP, the shifter, the
// new ACC and the stores) and a memory access, each chosen from a table of
// routines specialised by shape, so that a step does only what it does. A
// walk backwards over the program finds what nothing reads: the ACC a step
// makes that the next step neither adds nor shifts, a memory read whose
// MEMVAL no step takes before the next read. Such work is left out, and a
// step left with nothing to do makes no operation at all.
//
// The block runner keeps the pass's registers between the passes of a
// block: the input file with MEMS in it, and TEMP as a window whose entry i
// is the chip's (i + DEC) & 127. The window slides down one entry a pass as
// DEC counts down, the entry leaving its top coming in at its bottom, so a
// step addresses TEMP by its offset alone; the chip's TEMP, MEMS and EFREG
// are written back once, at the block's end. Every result equals the
// general pass's, bit for bit.
#include "sound/ssp/dsp_translate.h"

#include <array>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/ssp/chip.h"

namespace {

constexpr int k_in_entries = 64;
constexpr int k_temp_entries = 128;
// A block has at most this many passes, each sliding the window down one.
constexpr int k_window_slide = k_sn_dsp_block_max;
constexpr uint32_t k_table_words = 0x10000;
constexpr uint32_t k_window_bytes = 0x100000;
constexpr uint32_t k_ring_base_words = 4096;  // RBP's unit
constexpr int32_t k_max24 = 0x7FFFFF;
constexpr int32_t k_min24 = -0x800000;

}  // namespace

// What the operations read and write of the pass besides their arguments.
struct sn_dsp_tctx {
  int32_t in[k_in_entries];  // MEMS 0-31, MIXS << 4 at 32-47, EXTS at 48-49
  int16_t ef[16];            // EFREG
  uint8_t* ram;
  uint8_t* ring;  // the ring's first byte when the ring lies inside the RAM
  uint32_t ram_size;
  uint32_t base_words;  // RBP x 4,096
  uint32_t ring_mask;   // RBL - 1
  uint32_t dec;
  int32_t window[k_window_slide + k_temp_entries];
};

namespace {

// ---- the operations ----

template <int Shifter>
[[gnu::always_inline]] inline int32_t shifted_of(int32_t acc) {
  if constexpr (Shifter == k_ts_0) {
    return acc < k_min24 ? k_min24 : acc > k_max24 ? k_max24 : acc;
  } else if constexpr (Shifter == k_ts_1) {
    const int32_t s = int32_t(uint32_t(acc) << 1);
    return s < k_min24 ? k_min24 : s > k_max24 ? k_max24 : s;
  } else if constexpr (Shifter == k_ts_2) {
    return sext24(int32_t(uint32_t(acc) << 1));
  } else if constexpr (Shifter == k_ts_3) {
    return sext24(acc);
  } else {
    return 0;
  }
}

// A step's core, in the general pass's order: the input read before the
// IWT store, TEMP read before the TWT store, SHIFTED from the ACC the step
// found. The window holds TEMP already sign-extended.
template <int Shape>
int32_t core(sn_dsp_tctx* c, const sn_dsp_top* o, int32_t acc, int32_t memval, int32_t, int32_t* temp) {
  constexpr int writes = Shape % k_tw_count;
  constexpr int shifter = Shape / k_tw_count % k_ts_count;
  constexpr int addend = Shape / (k_tw_count * k_ts_count) % k_tb_count;
  constexpr int product = Shape / (k_tw_count * k_ts_count * k_tb_count);
  int32_t x = 0;
  if constexpr (product == k_tp_inputs) x = sext24(c->in[o->ira]);
  if constexpr ((writes & k_tw_iwt) != 0) c->in[o->iwa] = memval;
  int32_t t = 0;
  if constexpr (product == k_tp_temp || addend == k_tb_temp) t = temp[o->tra];
  if constexpr (product == k_tp_temp) x = t;
  if constexpr (product == k_tp_memval) x = memval;
  const int32_t shifted = shifted_of<shifter>(acc);
  int32_t next = addend == k_tb_acc ? acc : addend == k_tb_temp ? t : 0;
  if constexpr (product != k_tp_none) {
    next = int32_t(uint32_t(next) + uint32_t(int32_t((int64_t(x) * int64_t(o->k)) >> 12)));
  }
  if constexpr ((writes & k_tw_twt) != 0) temp[o->twa] = shifted;
  if constexpr ((writes & k_tw_ewt) != 0) {
    c->ef[o->ewa] = int16_t(uint16_t(c->ef[o->ewa]) + uint16_t(shifted >> 8));
  }
  ++o;
  return o->fn(c, o, next, memval, shifted, temp);
}

// The floating format of a memory word for SHIFTED, which is always a
// sign-extended 24-bit value: the general pass's packing and unpacking, in
// fewer steps. Unpacking sign-extends m << 11 with its hidden and sign bits
// from bit 23 and shifts by the exponent: one shift of the word placed at
// bit 31, by 8 more, with the bits above the mantissa and the shift looked
// up by the word's top five bits.
struct unpack_row {
  uint32_t high;
  uint8_t shift;
};
constexpr std::array<unpack_row, 32> k_unpack = [] {
  std::array<unpack_row, 32> t{};
  for (uint32_t i = 0; i < 32; i++) {
    const uint32_t sign = i >> 4, e = i & 15;
    const bool normal = e <= 11;
    t[i] = {(sign ^ (normal ? 1u : 0u)) << 30 | sign << 31, uint8_t(8 + (normal ? e : 11))};
  }
  return t;
}();

[[gnu::always_inline]] inline int32_t unpack(uint16_t w) {
  const unpack_row& r = k_unpack[w >> 11];
  return int32_t(uint32_t(w & 0x7FF) << 19 | r.high) >> r.shift;
}

// Packing counts the bits below the sign that equal it, v ^ (v >> 31)
// having as many leading zeros past its first nine; ORing in bit 0 keeps
// the count defined for 0 and -1, which both give the most.
// The exponent's bits and the mantissa's shift by that count, 0..22, are
// looked up.
struct pack_row {
  uint16_t exponent;
  uint8_t shift;
};
constexpr std::array<pack_row, 23> k_pack = [] {
  std::array<pack_row, 23> t{};
  for (uint32_t same = 0; same < 23; same++) {
    t[same] = {uint16_t((same < 12 ? same : 12) << 11), uint8_t(same < 11 ? same : 11)};
  }
  return t;
}();

[[gnu::always_inline]] inline uint16_t pack(int32_t v) {
  const uint32_t u = uint32_t(v);
  const pack_row& r = k_pack[uint32_t(__builtin_clz((u ^ uint32_t(v >> 31)) | 1)) - 9];
  return uint16_t((u >> 16 & 0x8000) | r.exponent | ((u << r.shift) >> 11 & 0x7FF));
}

// The sound RAM's big-endian word at p, in one load.
[[gnu::always_inline]] inline uint16_t word_at(const uint8_t* p) {
  uint16_t bytes;
  std::memcpy(&bytes, p, 2);
  return __builtin_bswap16(bytes);
}

[[gnu::always_inline]] inline void word_put(uint8_t* p, uint16_t word) {
  const uint16_t bytes = __builtin_bswap16(word);
  std::memcpy(p, &bytes, 2);
}

// A step's memory access, after its core: the read into MEMVAL, then the
// write of the SHIFTED the core made.
template <int Shape>
int32_t memory(sn_dsp_tctx* c, const sn_dsp_top* o, int32_t acc, int32_t memval, int32_t shifted, int32_t* temp) {
  constexpr int m = Shape - k_sn_dsp_core_shapes;
  constexpr bool nofl = (m & 1) != 0;
  constexpr int access = m / 2 % k_tm_access_count;
  constexpr int where = m / (2 * k_tm_access_count);
  constexpr bool reads = access != k_tm_write;
  constexpr bool writes = access != k_tm_read;
  uint8_t* p = nullptr;
  if constexpr (where == k_tm_ring) {
    p = c->ring + 2 * ((uint32_t(o->k) + c->dec) & c->ring_mask);
  } else if constexpr (where == k_tm_ring_checked) {
    const uint32_t a = (uint32_t(o->k) + c->dec) & c->ring_mask;
    const uint32_t b = ((c->base_words + a) * 2) % k_window_bytes;
    if (b + 1 < c->ram_size) p = c->ram + b;
  } else if constexpr (where == k_tm_table) {
    p = c->ram + o->k;
  }
  if constexpr (reads) {
    // Only a checked ring word or a table word past the RAM can be missing.
    const uint16_t word = (where == k_tm_ring || where == k_tm_table || p) ? word_at(p) : 0;
    memval = nofl ? int32_t(uint32_t(word) << 8) : unpack(word);
  }
  if constexpr (writes) {
    if (where == k_tm_ring || where == k_tm_table || p) {
      word_put(p, nofl ? uint16_t((shifted >> 8) & 0xFFFF) : pack(shifted));
    }
  }
  ++o;
  return o->fn(c, o, acc, memval, shifted, temp);
}

int32_t end(sn_dsp_tctx*, const sn_dsp_top*, int32_t, int32_t, int32_t, int32_t*) { return 0; }

template <int... Shape>
constexpr std::array<sn_dsp_top_fn, sizeof...(Shape)> core_table(std::integer_sequence<int, Shape...>) {
  return {core<Shape>...};
}
template <int... M>
constexpr std::array<sn_dsp_top_fn, sizeof...(M)> memory_table(std::integer_sequence<int, M...>) {
  return {memory<k_sn_dsp_core_shapes + M>...};
}
constexpr auto k_core = core_table(std::make_integer_sequence<int, k_sn_dsp_core_shapes>{});
constexpr auto k_memory = memory_table(std::make_integer_sequence<int, k_sn_dsp_memory_shapes>{});

sn_dsp_top_fn routine_of(int shape) {
  if (shape < k_sn_dsp_core_shapes) return k_core[size_t(shape)];
  if (shape < k_sn_dsp_end_shape) return k_memory[size_t(shape - k_sn_dsp_core_shapes)];
  return end;
}

// ---- the translation ----

// What a step does, as the translation sees it.
struct step_use {
  int32_t y;           // the coefficient when YSEL is 1, else 0
  bool shifted;        // SHIFTED is stored somewhere: TWT, EWT or a memory write
  bool reads_acc;      // ACC as the step finds it matters
  bool acc_live;       // the ACC the step makes matters
  bool memval_used;    // the step takes MEMVAL: its IWT, or its product
  bool read_live;      // its memory read's MEMVAL matters
  bool mrd, mwt;
};

constexpr int addend_of(const sn_dsp_step& d) {
  return d.b_acc_mask ? k_tb_acc : d.b_temp_mask ? k_tb_temp : k_tb_zero;
}

// Backwards: a step's ACC matters when the next step shifts it or adds it
// to an ACC that matters; a memory read matters when a step up to the next
// read (that one included, whose IWT stores the MEMVAL it found) takes it.
void find_uses(const sn_dsp_code& p, int w, step_use* use) {
  bool acc_read = false;
  bool memval_read = false;
  for (int k = w - 1; k >= 0; k--) {
    const sn_dsp_step& d = p.step[k];
    step_use& u = use[k];
    const bool memory = (d.flags & k_ds_memory) != 0;
    u.mrd = memory && (d.flags & k_ds_mrd);
    u.mwt = memory && (d.flags & k_ds_mwt);
    u.y = d.ysel == 1 ? d.coef : 0;
    u.shifted = (d.flags & (k_ds_twt | k_ds_ewt)) || u.mwt;
    u.acc_live = acc_read;
    const bool multiplies = u.acc_live && u.y != 0;
    u.memval_used = (d.flags & k_ds_iwt) || (multiplies && d.xsel_mask && (d.flags & k_ds_iwt_ira));
    u.reads_acc = u.shifted || (u.acc_live && addend_of(d) == k_tb_acc);
    acc_read = u.reads_acc;
    u.read_live = u.mrd && memval_read;
    memval_read = u.mrd ? u.memval_used : (memval_read || u.memval_used);
  }
}

void put_op(sn_dsp_tr& tr, int shape, int k, int32_t value, const sn_dsp_step& d) {
  sn_dsp_top& o = tr.op[tr.ops++];
  o.fn = routine_of(shape);
  o.k = value;
  o.shape = uint16_t(shape);
  o.ira = d.ira;
  o.iwa = d.iwa;
  o.tra = d.tra;
  o.twa = d.twa;
  o.ewa = d.ewa;
  o.step = uint8_t(k);
}

// The step's core, or nothing when it has no effect: no store, and an ACC
// that nothing reads or that it leaves as it was.
void put_core(sn_dsp_tr& tr, const sn_dsp_step& d, const step_use& u, int k) {
  int product = k_tp_none;
  int addend = k_tb_zero;
  if (u.acc_live) {
    addend = addend_of(d);
    if (u.y != 0) product = !d.xsel_mask ? k_tp_temp : (d.flags & k_ds_iwt_ira) ? k_tp_memval : k_tp_inputs;
  }
  int shifter = k_ts_none;
  if (u.shifted) {
    const bool shift1 = d.shift1_mask != 0;
    const bool saturate = d.flags & k_ds_saturate;
    shifter = saturate ? (shift1 ? k_ts_1 : k_ts_0) : (shift1 ? k_ts_2 : k_ts_3);
  }
  const int writes = ((d.flags & k_ds_iwt) ? k_tw_iwt : 0) | ((d.flags & k_ds_ewt) ? k_tw_ewt : 0) |
                     ((d.flags & k_ds_twt) ? k_tw_twt : 0);
  const bool changes_acc = u.acc_live && !(addend == k_tb_acc && product == k_tp_none);
  if (!changes_acc && writes == 0 && !u.mwt) return;
  // An ACC left as it was keeps flowing: "add ACC" with nothing more.
  if (!changes_acc && u.acc_live) addend = k_tb_acc;
  put_op(tr, core_shape(product, addend, shifter, writes), k, product != k_tp_none ? u.y : 0, d);
}

void put_memory(sn_dsp_tr& tr, const sn_dsp_step& d, const step_use& u, int k, bool ring_inside) {
  if (!u.read_live && !u.mwt) return;
  const int access = u.read_live && u.mwt ? k_tm_read_write : u.mwt ? k_tm_write : k_tm_read;
  const bool nofl = d.flags & k_ds_nofl;
  const uint32_t offset = uint32_t(d.offset) + ((d.flags & k_ds_nxadr) ? 1 : 0);
  if (!(d.flags & k_ds_table)) {
    const int32_t in_ring = int32_t(offset & (uint32_t(tr.ring_words) - 1));
    put_op(tr, memory_shape(ring_inside ? k_tm_ring : k_tm_ring_checked, access, nofl), k, in_ring, d);
    return;
  }
  const uint32_t b = ((uint32_t(tr.rbp) * k_ring_base_words + (offset & (k_table_words - 1))) * 2) % k_window_bytes;
  if (b + 1 < tr.ram_size) {
    put_op(tr, memory_shape(k_tm_table, access, nofl), k, int32_t(b), d);
  } else if (u.read_live) {
    // A word past the RAM's end: the read sees it missing, the write is lost.
    put_op(tr, memory_shape(k_tm_table_missing, k_tm_read, nofl), k, 0, d);
  }
}

void note_stores(sn_dsp_tr& tr) {
  uint32_t ewt = 0;
  bool twt[k_temp_entries] = {};
  for (int i = 0; i < tr.ops; i++) {
    const sn_dsp_top& o = tr.op[i];
    if (o.shape >= k_sn_dsp_core_shapes) continue;
    if (o.shape % k_tw_count & k_tw_ewt) ewt |= 1u << o.ewa;
    if (o.shape % k_tw_count & k_tw_twt) twt[o.twa] = true;
  }
  tr.ewt_count = 0;
  for (int e = 0; e < 16; e++) {
    if (ewt & (1u << e)) tr.ewt_index[tr.ewt_count++] = uint8_t(e);
  }
  tr.twt_count = 0;
  for (int e = 0; e < k_temp_entries; e++) {
    if (twt[e]) tr.twt_offset[tr.twt_count++] = uint8_t(e);
  }
}

bool ring_inside(const sn_chip* chip) {
  const uint64_t end = (uint64_t(chip->st.rbp) * k_ring_base_words + uint64_t(chip->st.ring_words)) * 2;
  return end <= chip->ram_size && end <= k_window_bytes;
}

bool translation_current(const sn_chip* chip) {
  const sn_dsp_tr& tr = chip->tr;
  return tr.built && tr.rbp == chip->st.rbp && tr.ring_words == chip->st.ring_words &&
         tr.ram_size == chip->ram_size;
}

// ---- the block ----

// Four lanes of 32 bits, for MIXS into the input file and TEMP into the
// window.
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

inline u32x4 load_u32x4(const void* p) {
  u32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_u32x4(void* p, u32x4 v) { std::memcpy(p, &v, sizeof v); }

// The return levels in 16-bit lanes, packed once a block: every level is
// a pan table's, at most 16,384.
struct levels16 {
  int16_t left[16];
  int16_t right[16];
};

levels16 levels_of(const sn_chip* c) {
  levels16 l;
  for (int i = 0; i < 16; i++) {
    l.left[i] = int16_t(c->return_left[i]);
    l.right[i] = int16_t(c->return_right[i]);
  }
  return l;
}

// The sum of (EFREG[i] x level[i]) >> 12 over the sixteen, each product
// the 32-bit one the general pass takes: both factors fit 16 bits, so the
// products come eight at a time from their 16-bit halves.
inline int32_t levelled_sum(const int16_t* ef, const int16_t* level) {
#if defined(__SSE2__)
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 16; i += 8) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ef + i));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + i));
    const __m128i lo = _mm_mullo_epi16(e, l);
    const __m128i hi = _mm_mulhi_epi16(e, l);
    sum = _mm_add_epi32(sum, _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 12));
    sum = _mm_add_epi32(sum, _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 12));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
#else
  int32_t sum = 0;
  for (int i = 0; i < 16; i++) sum += (int32_t(ef[i]) * int32_t(level[i])) >> 12;
  return sum;
#endif
}

// The chip's output for a sample: EFREG at its return levels (only the
// entries an operation adds into can be other than 0) and the direct sums.
void output(const sn_chip* c, const sn_dsp_tctx& x, const levels16& levels, const sn_dsp_pos& q,
            int32_t (*out)[2], int32_t mvol) {
  const sn_dsp_tr& tr = c->tr;
  int32_t left = q.direct[0];
  int32_t right = q.direct[1];
  if (tr.ewt_count > 2) {
    left += levelled_sum(x.ef, levels.left);
    right += levelled_sum(x.ef, levels.right);
  } else {
    for (int i = 0; i < tr.ewt_count; i++) {
      const int e = tr.ewt_index[i];
      left += (x.ef[e] * c->return_left[e]) >> 12;
      right += (x.ef[e] * c->return_right[e]) >> 12;
    }
  }
  sn_dsp_out_add(out, q.row, left, right, mvol);
}

// A stopped DSP runs no pass: the sends add up in MIXS and EFREG stays, so
// its part of every sample is the same.
void stopped_block(sn_chip* c, const sn_dsp_pos* pos, int n, int32_t (*out)[2]) {
  sn_state& s = c->st;
  int32_t left = 0;
  int32_t right = 0;
  for (int i = 0; i < 16; i++) {
    left += (s.efreg[i] * c->return_left[i]) >> 12;
    right += (s.efreg[i] * c->return_right[i]) >> 12;
  }
  const int32_t mvol = s.common[0] & 0xF;
  for (int p = 0; p < n; p++) {
    const sn_dsp_pos& q = pos[p];
    for (int i = 0; i < 16; i++) s.mixs[i] = int32_t(uint32_t(s.mixs[i]) + uint32_t(q.send[i]));
    sn_dsp_out_add(out, q.row, left + q.direct[0], right + q.direct[1], mvol);
  }
}

// TEMP back from the window, where the block started with an entry that
// was not a sign-extended 24-bit value: the entries no pass wrote keep
// their bits.
void temp_back_kept(sn_chip* c, const int32_t* window, int32_t dec_first, int passes) {
  sn_state& s = c->st;
  const sn_dsp_tr& tr = c->tr;
  bool written[k_temp_entries] = {};
  int32_t dec = dec_first;
  for (int p = 0; p < passes; p++) {
    for (int i = 0; i < tr.twt_count; i++) written[(uint32_t(tr.twt_offset[i]) + uint32_t(dec)) & 127] = true;
    if (tr.completes) dec = int32_t(uint32_t(dec) - 1);
  }
  const uint32_t last = uint32_t(s.dec) & 127;
  for (uint32_t i = 0; i < k_temp_entries; i++) {
    const uint32_t e = (i + last) & 127;
    if (written[e]) s.temp[e] = window[i];
  }
}

// The passes of n positions. MIXS as the block found it carries into the
// first pass, and a pass that stops before LastStep carries its MIXS on.
void run_block(sn_chip* c, const sn_dsp_pos* pos, int n, int32_t (*out)[2]) {
  sn_state& s = c->st;
  const sn_dsp_tr& tr = c->tr;
  sn_dsp_tctx x;
  for (int i = 0; i < 32; i++) x.in[i] = s.mems[i];
  x.in[48] = int32_t(s.exts[0]) * 256;
  x.in[49] = int32_t(s.exts[1]) * 256;
  for (int i = 50; i < k_in_entries; i++) x.in[i] = 0;
  x.ram = c->ram;
  x.ram_size = c->ram_size;
  x.base_words = uint32_t(s.rbp) * k_ring_base_words;
  x.ring_mask = uint32_t(s.ring_words) - 1;
  x.ring = ring_inside(c) ? c->ram + 2 * x.base_words : nullptr;
  int32_t* temp = x.window + k_window_slide;
  const uint32_t first = uint32_t(s.dec) & 127;
  // The chip's TEMP from entry DEC on, round its end, sign-extended.
  std::memcpy(temp, s.temp + first, sizeof(int32_t) * (k_temp_entries - first));
  std::memcpy(temp + (k_temp_entries - first), s.temp, sizeof(int32_t) * first);
  u32x4 changed = {0, 0, 0, 0};
  for (uint32_t i = 0; i < k_temp_entries; i += 4) {
    const u32x4 v = load_u32x4(temp + i);
    const u32x4 extended = u32x4(i32x4(v << 8) >> 8);
    changed |= v ^ extended;
    store_u32x4(temp + i, extended);
  }
  const bool normal = (changed[0] | changed[1] | changed[2] | changed[3]) == 0;
  const int32_t dec_first = s.dec;
  // MIXS, as it carries from pass to pass.
  u32x4 carry[4];
  for (int i = 0; i < 4; i++) carry[i] = load_u32x4(s.mixs + 4 * i);
  const int32_t mvol = s.common[0] & 0xF;
  const levels16 levels = levels_of(c);
  const sn_dsp_top* ops = tr.op;
  for (int p = 0; p < n; p++) {
    const sn_dsp_pos& q = pos[p];
    for (int i = 0; i < 4; i++) {
      carry[i] += load_u32x4(q.send + 4 * i);
      store_u32x4(x.in + 32 + 4 * i, carry[i] << 4);
    }
    std::memset(x.ef, 0, sizeof x.ef);
    x.dec = uint32_t(s.dec);
    ops->fn(&x, ops, 0, 0, 0, temp);
    if (tr.completes) {
      s.dec = int32_t(uint32_t(s.dec) - 1);
      temp[-1] = temp[k_temp_entries - 1];
      temp--;
      for (u32x4& m : carry) m = u32x4{0, 0, 0, 0};
    }
    output(c, x, levels, q, out, mvol);
  }
  for (int i = 0; i < 32; i++) s.mems[i] = x.in[i];
  for (int i = 0; i < 4; i++) store_u32x4(s.mixs + 4 * i, carry[i]);
  if (n > 0) std::memcpy(s.efreg, x.ef, sizeof s.efreg);
  if (!normal) {
    temp_back_kept(c, temp, dec_first, n);
    return;
  }
  const uint32_t last = uint32_t(s.dec) & 127;
  std::memcpy(s.temp + last, temp, sizeof(int32_t) * (k_temp_entries - last));
  std::memcpy(s.temp, temp + (k_temp_entries - last), sizeof(int32_t) * last);
}

}  // namespace

uint16_t dsp_tr_pack(int32_t v) { return pack(v); }
int32_t dsp_tr_unpack(uint16_t w) { return unpack(w); }

void dsp_translate(sn_chip* chip) {
  sn_dsp_tr& tr = chip->tr;
  const sn_dsp_code& p = chip->prog;
  const sn_state& s = chip->st;
  tr.built = true;
  tr.plain = p.plain;
  tr.rbp = s.rbp;
  tr.ring_words = s.ring_words;
  tr.ram_size = chip->ram_size;
  tr.ops = 0;
  const int last = s.last_step < k_sn_dsp_steps ? s.last_step : k_sn_dsp_steps;
  const int w = p.first_stop < last ? p.first_stop : last;
  tr.steps = w;
  tr.completes = w >= last;
  if (tr.plain) {
    step_use use[k_sn_dsp_steps];
    find_uses(p, w, use);
    const bool inside = ring_inside(chip);
    for (int k = 0; k < w; k++) {
      put_core(tr, p.step[k], use[k], k);
      put_memory(tr, p.step[k], use[k], k, inside);
    }
  }
  sn_dsp_top& end_op = tr.op[tr.ops];
  end_op = sn_dsp_top{};
  end_op.fn = end;
  end_op.shape = uint16_t(k_sn_dsp_end_shape);
  note_stores(tr);
}

void dsp_tr_refresh(sn_chip* chip) {
  if (!translation_current(chip)) dsp_translate(chip);
}

int dsp_loop_translated(sn_chip* chip) {
  dsp_tr_refresh(chip);
  // The sends are in MIXS already, and the pass's output goes nowhere.
  sn_dsp_pos pos{};
  pos.row = k_sn_out_rows;
  run_block(chip, &pos, 1, nullptr);
  return 0;
}

bool dsp_tr_block(sn_chip* chip, const sn_dsp_pos* pos, int n, int32_t (*out)[2]) {
  // A diagnostic watching the passes sees them one by one: a capture every
  // sample's, the program log and the census the passes that run.
  if (chip->capture_file) return false;
  const int loop = sn_dsp_loop_now();
  if (loop != k_loop_translated && loop != k_loop_compiled) return false;
  if (chip->st.stopped) {
    stopped_block(chip, pos, n, out);
    return true;
  }
  if (!chip->decoded) dsp_decode(chip);
  if (chip->log_countdown != 0 || chip->census_index >= 0) return false;
  if (!chip->prog.plain || (loop == k_loop_compiled && chip->comp_pass)) return false;
  dsp_tr_refresh(chip);
  for (int done = 0; done < n; done += k_window_slide) {
    run_block(chip, pos + done, n - done < k_window_slide ? n - done : k_window_slide, out);
  }
  return true;
}
