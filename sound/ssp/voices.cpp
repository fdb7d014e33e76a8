// An SSP chip's voices: what each slot derives from its registers, the
// pitch step, the LFO set-up, key on and off, and the sample step that
// plays every active slot into the DSP's inputs and the direct sums and
// mixes the chip's output.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/ssp/chip.h"
#include "sound/ssp/snd_tables.h"

namespace {

constexpr uint16_t k_kyonb = 0x0800;
constexpr int32_t k_eg_full = 0x3FF << 16;
constexpr int32_t k_eg_key_on = 0x17F << 16;
constexpr uint32_t k_address_mask = 0xFFFFF;

// The slot's register fields.
uint32_t tl_of(const sn_slot& s) { return s.regs[6] & 0xFF; }
uint32_t oct_of(const sn_slot& s) { return (s.regs[8] >> 11) & 0xF; }

int32_t clamp_rate(int32_t r) { return r < 0 ? 0 : r > 63 ? 63 : r; }

void key_on(sn_slot& s, sn_voice& v) {
  s.active = 1;
  s.key_byte = 0;
  s.cur = 0;
  s.nxt = 0x1000;
  s.step = sn_pitch_step(s.regs[8]);
  const uint32_t krs = (s.regs[5] >> 10) & 0xF;
  const int32_t oct = int32_t(oct_of(s) ^ 8) - 8;
  const int32_t k = krs == 0xF ? 0 : int32_t(2 * krs) + oct + ((s.regs[8] >> 9) & 1);
  const int32_t ar = s.regs[4] & 0x1F;
  const int32_t d1r = (s.regs[4] >> 6) & 0x1F;
  const int32_t d2r = (s.regs[4] >> 11) & 0x1F;
  const int32_t rr = s.regs[5] & 0x1F;
  s.ar = ARTABLE[clamp_rate(k + 2 * ar)];
  s.d1r = DRTABLE[clamp_rate(k + 2 * d1r)];
  s.d2r = DRTABLE[clamp_rate(k + 2 * d2r)];
  s.rr = DRTABLE[clamp_rate(k + 2 * rr)];
  s.eg_level = k_eg_key_on;
  s.eg_state = k_eg_attack;
  s.eghold = uint8_t((s.regs[4] >> 5) & 1);
  s.decay_level = 31 - ((s.regs[5] >> 5) & 0x1F);
  s.key_word = 0;
  Compute_LFO(&s, &v);
}

// The envelope's gain for this sample, 4,096 full; moves the level. Decay 2
// is where a sounding slot spends nearly all its samples: it is tested
// first.
[[gnu::always_inline]] inline int32_t envelope(sn_slot& s, const sn_voice& v) {
  const int32_t state = s.eg_state;
  if (state == k_eg_decay2) {
    if (!v.d2_hold) {
      s.eg_level -= s.d2r;
      if (s.eg_level < 0) s.eg_level = 0;
    }
  } else if (state == k_eg_attack) {
    s.eg_level += s.ar;
    if (s.eg_level > 0x3FEFFFF) {
      s.eg_level = k_eg_full;
      s.eg_state = k_eg_decay1;
      return 4092;
    }
    return (s.eg_level >> 16) * 4;  // a linear attack
  } else if (state == k_eg_decay1) {
    s.eg_level -= s.d1r;
    if (s.eg_level < 0) s.eg_level = 0;
    if ((s.eg_level >> 21) <= s.decay_level) s.eg_state = k_eg_decay2;
  } else {
    s.eg_level -= s.rr;
    if (s.eg_level <= 0) {
      s.eg_level = 0;
      s.regs[0] &= uint16_t(~k_kyonb);
      s.active = 0;
    }
  }
  return EG_TABLE[s.eg_level >> 16];
}

// A wave byte as a signed 8-bit sample; silence past the RAM's end.
int32_t wave_byte(const sn_chip* c, uint32_t a) { return a < c->ram_size ? int32_t(int8_t(c->ram[a])) : 0; }

// The two bytes a slot reads for its sample: its start plus the whole
// parts of its two positions.
uint32_t first_byte(const sn_slot& s, const sn_voice& v) { return (v.sa + (s.cur >> 12)) & k_address_mask; }
uint32_t second_byte(const sn_slot& s, const sn_voice& v) { return (v.sa + (s.nxt >> 12)) & k_address_mask; }

// One slot's sample before its levels, its position moved on; a0 and a1
// are its two bytes.
int32_t play_slot(const sn_chip* c, sn_slot& s, sn_voice& v, uint32_t a0, uint32_t a1) {
  const int32_t frac = int32_t(s.cur & 0xFFF);
  int32_t step = s.step;
  if (v.plfo_on) {
    s.plfo_phase = uint16_t(s.plfo_phase + uint32_t(s.plfo_step));
    // Octaves +6 and +7 under the deepest LFO pass 32 bits here.
    step = int32_t((int64_t(step) * v.plfo_gain[s.plfo_phase >> 8]) >> 12);
  }
  const int32_t s0 = wave_byte(c, a0);
  const int32_t s1 = wave_byte(c, a1);
  // ((4096 - frac) * (s0 << 8) + frac * (s1 << 8)) >> 12, with one product:
  // that sum is 256 times the one shifted here.
  int32_t sample = ((s0 << 12) + frac * (s1 - s0)) >> 4;
  s.cur += uint32_t(step);
  s.nxt = s.cur + 0x1000;
  if (v.loop) {
    if ((s.cur >> 12) >= v.lea) s.cur += v.bound;
    if ((s.nxt >> 12) >= v.lea) s.nxt += v.bound;
  } else {
    const uint32_t reach = s.cur > s.nxt ? s.cur : s.nxt;
    if ((reach >> 12) >= v.bound) {
      s.regs[0] &= uint16_t(~k_kyonb);
      s.active = 0;
    }
  }
  if (v.alfo_on) {
    s.alfo_phase = uint16_t(s.alfo_phase + uint32_t(s.alfo_step));
    sample = (sample * v.alfo_gain[s.alfo_phase >> 8]) >> 12;
  }
  return (sample * envelope(s, v)) >> 12;
}

uint16_t monitor_word(const sn_slot& s) {
  return uint16_t(((s.cur >> 24) & 0xF) << 7 | uint32_t(s.eg_state & 3) << 5 | uint32_t(31 - (s.eg_level >> 21)));
}

}  // namespace

// ---- derived values ----

int32_t sn_pitch_step(uint16_t word) {
  const int32_t e = int32_t(((word >> 11) & 0xF) ^ 8) - 6;
  const int32_t m = (word & 0x3FF) | 0x400;
  return e >= 0 ? m << e : m >> -e;
}

void sn_slot_derive(sn_chip* chip, int n) {
  const sn_slot& s = chip->st.slots[n];
  sn_voice& v = chip->voice[n];
  const uint32_t tl = tl_of(s);
  v.sa = uint32_t(s.regs[0] & 0xF) << 16 | s.regs[1];
  const uint32_t lsa = s.regs[2];
  v.lea = s.regs[3];
  v.dsp_level = LPANTABLE[(s.regs[10] & 7) << 13 | tl];
  v.isel = (s.regs[10] >> 3) & 0xF;
  const uint32_t direct = uint32_t((s.regs[11] >> 13) & 7) << 13 | uint32_t((s.regs[11] >> 8) & 0x1F) << 8 | tl;
  v.left_level = LPANTABLE[direct];
  v.right_level = RPANTABLE[direct];
  v.loop = ((s.regs[0] >> 5) & 3) != 0;
  v.bound = v.loop ? (lsa - v.lea) << 12 : lsa > v.lea ? lsa : v.lea;
  v.plfo_on = ((s.regs[9] >> 5) & 7) != 0;
  v.alfo_on = (s.regs[9] & 7) != 0;
  v.d2_hold = ((s.regs[4] >> 11) & 0x1F) == 0;
  if (n < 16) {
    // Stored only when they change: the DSP's thread may be reading them,
    // and every write that changes them waits for it first.
    const uint32_t ret = uint32_t((s.regs[11] >> 5) & 7) << 13 | uint32_t(s.regs[11] & 0x1F) << 8;
    if (chip->return_left[n] != LPANTABLE[ret]) chip->return_left[n] = LPANTABLE[ret];
    if (chip->return_right[n] != RPANTABLE[ret]) chip->return_right[n] = RPANTABLE[ret];
  }
}

void Compute_LFO(sn_slot* slot, sn_voice* voice) {
  const uint16_t word = slot->regs[9];
  const int32_t phase_step = int32_t(LFO_FREQ[(word >> 10) & 0x1F] * 256.0f / 44100.0f * 256.0f);
  const uint32_t plfos = (word >> 5) & 7;
  const uint32_t alfos = word & 7;
  if (plfos != 0) {
    slot->plfo_step = phase_step;
    voice->plfo_gain = PLFO_GAIN[(word >> 8) & 3][plfos];
  }
  if (alfos != 0) {
    slot->alfo_step = phase_step;
    voice->alfo_gain = ALFO_GAIN[(word >> 3) & 3][alfos];
  }
}

void sn_key_execute(sn_chip* chip) {
  for (int n = 0; n < k_sn_slots; n++) {
    sn_slot& s = chip->st.slots[n];
    if (!(s.regs[0] & k_kyonb)) {
      s.eg_state = k_eg_release;
    } else if (s.eg_state == k_eg_release) {
      key_on(s, chip->voice[n]);
      chip->active_mask |= 1u << n;
    }
  }
}

// ---- the sample ----

namespace {

// Inlined into both of sn_sample's paths, so the plain one costs only the
// profiling flag's test.
[[gnu::always_inline]] inline void sample_body(sn_chip* chip, int32_t (*out)[2], uint32_t row) {
  sn_state& st = chip->st;
  // The sends add into MIXS when each pass runs in its own sample, else
  // into the sample's place in the queue; the pass consumes and clears
  // MIXS, and a stopped DSP leaves the sends adding up there.
  int32_t* sends = sn_dsp_sample_begin(chip, out);
  int32_t l = 0;
  int32_t r = 0;
  st.slot_cursor = 0;
  // Queued passes run before a slot reads sound RAM their program can
  // reach: the first such slot runs them, and no later slot of the sample
  // needs the test.
  const bool test = sn_dsp_pending(chip) && !st.stopped;
  if (test && !chip->decoded) dsp_decode(chip);
  auto play = [&](int n, uint32_t a0, uint32_t a1) {
    sn_slot& s = st.slots[n];
    const sn_voice& v = chip->voice[n];
    const int32_t sample = play_slot(chip, s, chip->voice[n], a0, a1);
    if (!s.active) chip->active_mask &= ~(1u << n);
    sends[v.isel] += (v.dsp_level * sample) >> 10;
    l += (v.left_level * sample) >> 12;
    r += (v.right_level * sample) >> 12;
  };
  uint32_t playing = chip->active_mask;
  if (test) {
    // The reach's pages first: a byte on a page without its mark lies
    // outside.
    const sn_dsp_reach reach = sn_dsp_reach_of(chip);
    const uint8_t* pages = sn_dsp_pages_of(chip);
    for (; playing; playing &= playing - 1) {
      const int n = std::countr_zero(playing);
      const sn_slot& s = st.slots[n];
      const sn_voice& v = chip->voice[n];
      const uint32_t a0 = first_byte(s, v);
      const uint32_t a1 = second_byte(s, v);
      const bool reads = (pages[a0 >> 12] | pages[a1 >> 12]) &&
                         (sn_dsp_reach_has(reach, a0) || sn_dsp_reach_has(reach, a1));
      if (reads) {
        sends = sn_dsp_voice_flush(chip, sends);
        break;
      }
      play(n, a0, a1);
    }
  }
  for (; playing; playing &= playing - 1) {
    const int n = std::countr_zero(playing);
    play(n, first_byte(st.slots[n], chip->voice[n]), second_byte(st.slots[n], chip->voice[n]));
  }
  st.slot_cursor = k_sn_slots;
  sn_dsp_sample_end(chip, out, row, l, r);
  st.monitor = monitor_word(st.slots[st.mslc & 0x1F]);
  sn_timers_step(chip);
}

}  // namespace

// ---- voice runs ----

namespace {

bool g_voice_runs = true;
// Samples a chip works at once after a run could not open (a slot could
// read what the DSP reaches) before it tries again.
constexpr int32_t k_run_retry = 64;
constexpr uint32_t k_pages = 256;
constexpr uint32_t k_window_bytes = 0x100000;
constexpr uint32_t k_bus_left = 16;
constexpr uint32_t k_bus_right = 17;
constexpr uint32_t k_buses = 18;

// The bytes a slot can read in its next count samples, as its start address
// plus the whole parts of its positions before the 20-bit wrap: first to
// last, or any byte at all. Positions only grow between loop ends; a loop
// end goes back at most to LSA or forward by the loop's bound, once a sample
// for each position; a pitch LFO's gain stays below twice unity.
struct slot_span {
  uint64_t first;
  uint64_t last;
  bool all;
};

slot_span span_of(const sn_slot& s, const sn_voice& v, int count) {
  constexpr uint64_t k_position_end = uint64_t(1) << 32;
  if (s.step < 0) return {0, 0, true};
  const uint64_t step = uint64_t(s.step) << (v.plfo_on ? 1 : 0);
  uint64_t low = s.cur < s.nxt ? s.cur : s.nxt;
  uint64_t high = s.cur < s.nxt ? s.nxt : s.cur;
  uint64_t forward = 0;
  if (v.loop) {
    const int64_t back = int32_t(v.bound);
    if (back <= 0) {
      const uint64_t loop_start = uint64_t(int64_t(v.lea) * 4096 + back);
      low = low < loop_start ? low : loop_start;
    } else {
      forward = uint64_t(back);
    }
  }
  high += uint64_t(count) * (step + forward) + 0x1000 + forward;
  if (high >= k_position_end) return {0, 0, true};
  const uint64_t first = v.sa + (low >> 12);
  const uint64_t last = v.sa + (high >> 12);
  if (last - first >= k_window_bytes) return {0, 0, true};
  return {first, last, false};
}

void mark_span(uint8_t* pages, const slot_span& span) {
  if (span.all) {
    std::memset(pages, 1, k_pages);
    return;
  }
  for (uint64_t p = span.first >> 12; p <= span.last >> 12; p++) pages[p % k_pages] = 1;
}

// How a run's envelope moves: held in decay 2 (one gain for the run),
// falling in decay 2, or in any state by the sample step's own envelope.
// Decay 2 is left only by a key execute, which ends the run first.
enum run_envelope : int { k_env_held = 0, k_env_falling = 1, k_env_any = 2, k_env_count = 3 };

constexpr uint64_t k_unbounded = ~uint64_t(0);

// The samples from the next on whose LFO gain index stays that of the
// next one: its phase moves by the step (mod 65,536) and the index is the
// phase's high byte.
uint64_t lfo_same(uint16_t phase, uint32_t step) {
  const uint32_t t = step & 0xFFFF;
  if (t == 0) return k_unbounded;
  if (t >= 256) return 1;
  const uint32_t low = (phase + t) & 0xFF;
  return (255 - low) / t + 1;
}

// The plain samples a slot can play from here with one step, one gain of
// each kind and no loop end or wave end: its second position one sample on
// from the first, and both stay below where the loop or the wave ends (and
// inside 32 bits). 0 when the next sample is not one.
struct plain_run {
  uint64_t samples;
  int32_t step;
  int32_t alfo_gain;
  int32_t eg_gain;
};

template <bool Loop, bool Plfo, bool Alfo, int Envelope>
plain_run plain_from(const sn_slot& s, const sn_voice& v, uint32_t cur, uint32_t nxt, uint16_t plfo_phase,
                     uint16_t alfo_phase, int32_t level, uint64_t most) {
  plain_run r{0, s.step, 0, 0};
  if (nxt != cur + 0x1000 || cur >= 0xFFFFF000u) return r;
  uint64_t n = most;
  if constexpr (Plfo) {
    const uint32_t t = uint32_t(s.plfo_step);
    n = std::min(n, lfo_same(plfo_phase, t));
    r.step = int32_t((int64_t(s.step) * v.plfo_gain[uint16_t(plfo_phase + t) >> 8]) >> 12);
  }
  if (r.step < 0) return r;
  // Loop: the end at LEA; one-shot: the stop at the larger of LSA and LEA.
  const uint64_t end = Loop ? uint64_t(v.lea) << 12 : std::min(uint64_t(v.bound) << 12, uint64_t(1) << 32);
  const uint64_t second = uint64_t(cur) + 0x1000;
  if (second >= end) return r;
  if (r.step > 0) n = std::min(n, (end - second - 1) / uint64_t(r.step));
  if constexpr (Alfo) {
    const uint32_t t = uint32_t(s.alfo_step);
    n = std::min(n, lfo_same(alfo_phase, t));
    r.alfo_gain = v.alfo_gain[uint16_t(alfo_phase + t) >> 8];
  }
  if constexpr (Envelope == k_env_held) {
    r.eg_gain = EG_TABLE[level >> 16];
  } else {
    const int32_t d = s.d2r;
    const int32_t next = level - d < 0 ? 0 : level - d;
    const int32_t index = next >> 16;
    r.eg_gain = EG_TABLE[index];
    if (d > 0 && index > 0) n = std::min(n, uint64_t(level - (index << 16)) / uint64_t(d));
  }
  r.samples = n;
  return r;
}

// n plain samples from position cur of the wave at `wave` into g (which
// has room for n rounded up to 8), at one step and gains: the two bytes of
// each as one 16-bit load, the rest eight samples at a time. Every value
// fits 16 bits (a sample at most 32,768 either way, a gain at most 4,096),
// so the 32-bit products come from their 16-bit halves. Returns the
// position after them.
template <bool Alfo>
uint32_t plain_samples(const uint8_t* wave, uint32_t cur, uint32_t step, int32_t alfo_gain, int32_t eg_gain,
                       int16_t* g, int n) {
#if defined(__SSE2__)
  const __m128i ag = _mm_set1_epi16(int16_t(alfo_gain));
  const __m128i eg = _mm_set1_epi16(int16_t(eg_gain));
  // (a x b) >> 12 of 16-bit lanes, packed back: the result fits.
  auto scaled = [](__m128i a, __m128i b) {
    const __m128i lo = _mm_mullo_epi16(a, b);
    const __m128i hi = _mm_mulhi_epi16(a, b);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 12),
                           _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 12));
  };
  // Eight samples from their byte pairs (the first byte low) and the
  // positions' fractions.
  auto eight = [&](__m128i w, __m128i f) {
    const __m128i s0 = _mm_srai_epi16(_mm_slli_epi16(w, 8), 8);
    const __m128i s1 = _mm_srai_epi16(w, 8);
    const __m128i d = _mm_sub_epi16(s1, s0);
    const __m128i lo = _mm_mullo_epi16(f, d);
    const __m128i hi = _mm_mulhi_epi16(f, d);
    const __m128i zero = _mm_setzero_si128();
    // ((s0 << 12) + frac x (s1 - s0)) >> 4, s0 << 12 as (s0 << 16) >> 4.
    const __m128i low = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(zero, s0), 4), _mm_unpacklo_epi16(lo, hi));
    const __m128i high = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(zero, s0), 4), _mm_unpackhi_epi16(lo, hi));
    __m128i sample = _mm_packs_epi32(_mm_srai_epi32(low, 4), _mm_srai_epi32(high, 4));
    if constexpr (Alfo) sample = scaled(sample, ag);
    return scaled(sample, eg);
  };
  auto pair_at = [wave](uint32_t position) {
    uint16_t bytes;
    std::memcpy(&bytes, wave + (position >> 12), 2);
    return int(bytes);
  };
  const __m128i fraction = _mm_set1_epi32(0xFFF);
  const __m128i ahead = _mm_set1_epi32(int32_t(8 * step));
  __m128i first = _mm_setr_epi32(int32_t(cur), int32_t(cur + step), int32_t(cur + 2 * step), int32_t(cur + 3 * step));
  __m128i second = _mm_add_epi32(first, _mm_set1_epi32(int32_t(4 * step)));
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m128i w = _mm_setzero_si128();
    w = _mm_insert_epi16(w, pair_at(cur), 0);
    w = _mm_insert_epi16(w, pair_at(cur + step), 1);
    w = _mm_insert_epi16(w, pair_at(cur + 2 * step), 2);
    w = _mm_insert_epi16(w, pair_at(cur + 3 * step), 3);
    w = _mm_insert_epi16(w, pair_at(cur + 4 * step), 4);
    w = _mm_insert_epi16(w, pair_at(cur + 5 * step), 5);
    w = _mm_insert_epi16(w, pair_at(cur + 6 * step), 6);
    w = _mm_insert_epi16(w, pair_at(cur + 7 * step), 7);
    cur += 8 * step;
    const __m128i f = _mm_packs_epi32(_mm_and_si128(first, fraction), _mm_and_si128(second, fraction));
    first = _mm_add_epi32(first, ahead);
    second = _mm_add_epi32(second, ahead);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + k), eight(w, f));
  }
  if (k < n) {
    // The last few: lanes past them are zeros, read from nowhere.
    alignas(16) uint16_t pair[8] = {};
    alignas(16) int16_t frac[8] = {};
    for (int i = 0; k + i < n; i++) {
      pair[i] = uint16_t(pair_at(cur));
      frac[i] = int16_t(cur & 0xFFF);
      cur += step;
    }
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(pair));
    const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(frac));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + k), eight(w, f));
  }
  return cur;
#else
  for (int k = 0; k < n; k++) {
    const uint32_t at = cur >> 12;
    const int32_t s0 = int32_t(int8_t(wave[at]));
    const int32_t s1 = int32_t(int8_t(wave[at + 1]));
    int32_t sample = ((s0 << 12) + int32_t(cur & 0xFFF) * (s1 - s0)) >> 4;
    if constexpr (Alfo) sample = (sample * alfo_gain) >> 12;
    g[k] = int16_t((sample * eg_gain) >> 12);
    cur += step;
  }
  return cur;
#endif
}

// One slot's samples from here, count of them or until it stops, into g:
// the sample step's own arithmetic with what the run does not change held
// in locals. Runs of plain samples go without the tests and lookups the
// others take; the rest go one by one. Checked reads test each byte
// against the RAM's end and wrap the address; unchecked ones are only made
// where the run's bytes all lie inside. Returns the samples played.
template <bool Loop, bool Plfo, bool Alfo, int Envelope, bool Checked>
int play_run(const sn_chip* c, sn_slot& s, const sn_voice& v, int16_t* g, int count) {
  uint32_t cur = s.cur;
  uint32_t nxt = s.nxt;
  uint16_t plfo_phase = s.plfo_phase;
  uint16_t alfo_phase = s.alfo_phase;
  int32_t level = s.eg_level;
  const int32_t base_step = s.step;
  const uint32_t plfo_step = uint32_t(s.plfo_step);
  const uint32_t alfo_step = uint32_t(s.alfo_step);
  const int32_t d2r = s.d2r;
  const int32_t* const plfo_gain = v.plfo_gain;
  const int32_t* const alfo_gain = v.alfo_gain;
  const uint32_t sa = v.sa;
  const uint32_t lea = v.lea;
  const uint32_t bound = v.bound;
  const uint8_t* const ram = c->ram;
  int played = 0;
  while (played < count) {
    if constexpr (!Checked && Envelope != k_env_any) {
      const plain_run r = plain_from<Loop, Plfo, Alfo, Envelope>(s, v, cur, nxt, plfo_phase, alfo_phase, level,
                                                                 uint64_t(count - played));
      if (r.samples > 0) {
        const int n = int(r.samples);
        cur = plain_samples<Alfo>(ram + sa, cur, uint32_t(r.step), r.alfo_gain, r.eg_gain, g + played, n);
        nxt = cur + 0x1000;
        if constexpr (Plfo) plfo_phase = uint16_t(plfo_phase + uint32_t(n) * plfo_step);
        if constexpr (Alfo) alfo_phase = uint16_t(alfo_phase + uint32_t(n) * alfo_step);
        if constexpr (Envelope == k_env_falling) {
          const int64_t fallen = int64_t(level) - int64_t(n) * d2r;
          level = fallen < 0 ? 0 : int32_t(fallen);
        }
        played += n;
        continue;
      }
    }
    const int32_t frac = int32_t(cur & 0xFFF);
    int32_t step = base_step;
    if constexpr (Plfo) {
      plfo_phase = uint16_t(plfo_phase + plfo_step);
      step = int32_t((int64_t(step) * plfo_gain[plfo_phase >> 8]) >> 12);
    }
    int32_t s0;
    int32_t s1;
    if constexpr (Checked) {
      s0 = wave_byte(c, (sa + (cur >> 12)) & k_address_mask);
      s1 = wave_byte(c, (sa + (nxt >> 12)) & k_address_mask);
    } else {
      s0 = int32_t(int8_t(ram[sa + (cur >> 12)]));
      s1 = int32_t(int8_t(ram[sa + (nxt >> 12)]));
    }
    int32_t sample = ((s0 << 12) + frac * (s1 - s0)) >> 4;
    cur += uint32_t(step);
    nxt = cur + 0x1000;
    bool stops = false;
    if constexpr (Loop) {
      if ((cur >> 12) >= lea) cur += bound;
      if ((nxt >> 12) >= lea) nxt += bound;
    } else {
      const uint32_t reach = cur > nxt ? cur : nxt;
      if ((reach >> 12) >= bound) {
        s.regs[0] &= uint16_t(~k_kyonb);
        s.active = 0;
        stops = true;
      }
    }
    if constexpr (Alfo) {
      alfo_phase = uint16_t(alfo_phase + alfo_step);
      sample = (sample * alfo_gain[alfo_phase >> 8]) >> 12;
    }
    int32_t gain;
    if constexpr (Envelope == k_env_held) {
      gain = EG_TABLE[level >> 16];
    } else if constexpr (Envelope == k_env_falling) {
      level -= d2r;
      if (level < 0) level = 0;
      gain = EG_TABLE[level >> 16];
    } else {
      gain = envelope(s, v);
      if (!s.active) stops = true;
    }
    g[played++] = int16_t((sample * gain) >> 12);
    if (stops) break;
  }
  s.cur = cur;
  s.nxt = nxt;
  s.plfo_phase = plfo_phase;
  s.alfo_phase = alfo_phase;
  if constexpr (Envelope != k_env_any) s.eg_level = level;
  return played;
}

using play_run_fn = int (*)(const sn_chip*, sn_slot&, const sn_voice&, int16_t*, int);

// The runs by shape: index ((((loop * 2 + plfo) * 2 + alfo) * 3 + envelope) * 2 + checked).
template <int Shape>
constexpr play_run_fn run_of() {
  constexpr int checked = Shape % 2;
  constexpr int envelope = Shape / 2 % k_env_count;
  constexpr int alfo = Shape / (2 * k_env_count) % 2;
  constexpr int plfo = Shape / (4 * k_env_count) % 2;
  constexpr int loop = Shape / (8 * k_env_count);
  return play_run<loop != 0, plfo != 0, alfo != 0, envelope, checked != 0>;
}
template <int... Shape>
constexpr std::array<play_run_fn, sizeof...(Shape)> run_table(std::integer_sequence<int, Shape...>) {
  return {run_of<Shape>()...};
}
constexpr auto k_runs = run_table(std::make_integer_sequence<int, 16 * k_env_count>{});

// A slot's samples g into its three buses for n samples: send[j] +=
// (send level x g[j]) >> 10, left and right likewise >> 12. The samples
// and the levels both fit 16 bits (a sample at most 32,768 either way, a
// level at most 16,384), so the 32-bit products come eight at a time from
// their 16-bit halves.
void accumulate(int32_t* send, int32_t* left, int32_t* right, const int16_t* g, int n, const sn_voice& v) {
  int j = 0;
#if defined(__SSE2__)
  const __m128i sl = _mm_set1_epi16(int16_t(v.dsp_level));
  const __m128i ll = _mm_set1_epi16(int16_t(v.left_level));
  const __m128i rl = _mm_set1_epi16(int16_t(v.right_level));
  auto add = [](int32_t* bus, __m128i x, __m128i level, auto shift) {
    const __m128i lo = _mm_mullo_epi16(x, level);
    const __m128i hi = _mm_mulhi_epi16(x, level);
    __m128i* at = reinterpret_cast<__m128i*>(bus);
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), shift())));
    _mm_storeu_si128(at + 1,
                     _mm_add_epi32(_mm_loadu_si128(at + 1), _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), shift())));
  };
  for (; j + 8 <= n; j += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + j));
    add(send + j, x, sl, std::integral_constant<int, 10>{});
    add(left + j, x, ll, std::integral_constant<int, 12>{});
    add(right + j, x, rl, std::integral_constant<int, 12>{});
  }
#endif
  for (; j < n; j++) {
    send[j] += (v.dsp_level * int32_t(g[j])) >> 10;
    left[j] += (v.left_level * int32_t(g[j])) >> 12;
    right[j] += (v.right_level * int32_t(g[j])) >> 12;
  }
}

// The run's sums of a bus (the sixteen sends, then left and right), zeroed
// when a slot first adds into it.
int32_t* run_bus(sn_chip* c, uint32_t bus) {
  int32_t* sums = c->run_bus[bus];
  if (!(c->run_buses & (1u << bus))) {
    c->run_buses |= 1u << bus;
    std::memset(sums, 0, sizeof(int32_t) * size_t(c->run_room));
  }
  return sums;
}

// A slot's sample by the sample step's own arithmetic, kept out of line
// here so that the sample step keeps it inline.
[[gnu::noinline]] int32_t play_slot_alone(const sn_chip* c, sn_slot& s, sn_voice& v) {
  return play_slot(c, s, v, first_byte(s, v), second_byte(s, v));
}

// Runs this short go sample by sample: the set-up of a run costs more.
constexpr int k_run_short = 4;

// Slot n's waiting samples up to the run's sample `to`.
void slot_run(sn_chip* c, int n, int to) {
  const int from = c->run_done[n];
  if (from >= to) return;
  c->run_done[n] = uint8_t(to);
  sn_slot& s = c->st.slots[n];
  if (!s.active) return;
  const sn_voice& v = c->voice[n];
  const int count = to - from;
  if (count < k_run_short) {
    // A sample or two (the monitored slot, a slot read): the sample step's own.
    int32_t* send = run_bus(c, v.isel) + from;
    int32_t* left = run_bus(c, k_bus_left) + from;
    int32_t* right = run_bus(c, k_bus_right) + from;
    for (int j = 0; j < count && s.active; j++) {
      const int32_t sample = play_slot_alone(c, s, c->voice[n]);
      send[j] += (v.dsp_level * sample) >> 10;
      left[j] += (v.left_level * sample) >> 12;
      right[j] += (v.right_level * sample) >> 12;
    }
    if (!s.active) c->active_mask &= ~(1u << n);
    return;
  }
  const bool checked = !(c->run_inside & (1u << n));
  const int envelope = s.eg_state != k_eg_decay2 ? k_env_any : v.d2_hold ? k_env_held : k_env_falling;
  const int shape = (((int(v.loop) * 2 + int(v.plfo_on)) * 2 + int(v.alfo_on)) * k_env_count + envelope) * 2 +
                    int(checked);
  int16_t g[k_sn_dsp_block_max + 8];
  const int played = k_runs[size_t(shape)](c, s, v, g, count);
  accumulate(run_bus(c, v.isel) + from, run_bus(c, k_bus_left) + from, run_bus(c, k_bus_right) + from, g, played, v);
  if (!s.active) c->active_mask &= ~(1u << n);
}

// A run opens at a sample with none waiting, unless a slot could read, before
// the queue fills, bytes the DSP's program reaches: its reads then wait for
// the passes before them, sample by sample.
bool open_run(sn_chip* c, int32_t (*out)[2], uint32_t row) {
  if (c->run_wait > 0) {
    c->run_wait--;
    return false;
  }
  const int first = sn_dsp_run_open(c, out);
  const int room = sn_dsp_block_get() - first;
  if (room < 1) return false;
  std::memset(c->run_page, 0, sizeof c->run_page);
  // A slot whose bytes for the whole run lie inside the RAM reads them
  // unchecked in every part of the run.
  c->run_inside = 0;
  for (uint32_t playing = c->active_mask; playing; playing &= playing - 1) {
    const int n = std::countr_zero(playing);
    const slot_span span = span_of(c->st.slots[n], c->voice[n], room);
    mark_span(c->run_page, span);
    if (!span.all && span.last < c->ram_size) c->run_inside |= 1u << n;
  }
  if (!c->st.stopped) {
    if (!c->decoded) dsp_decode(c);
    const uint8_t* reach = sn_dsp_pages_of(c);
    for (uint32_t i = 0; i < k_pages; i += 8) {
      uint64_t voices;
      uint64_t dsp;
      std::memcpy(&voices, c->run_page + i, 8);
      std::memcpy(&dsp, reach + i, 8);
      if (voices & dsp) {
        c->run_wait = k_run_retry;
        return false;
      }
    }
  }
  c->run_first = first;
  c->run_room = room;
  c->run_out = out;
  c->run_row = row;
  c->run_monitor_at = 0;
  c->run_buses = 0;
  std::memset(c->run_done, 0, sizeof c->run_done);
  sn_dsp_pend |= c->dsp_bit;
  return true;
}

// The sample joins the run (opened here when none waits): its queue place
// cleared for the slots to add into. False when no run can take it.
bool run_sample(sn_chip* c, int32_t (*out)[2], uint32_t row) {
  if (c->run_lag && (out != c->run_out || row != c->run_row + uint32_t(c->run_lag))) sn_voices_catch_up(c);
  if (!c->run_lag && !open_run(c, out, row)) return false;
  c->half[c->active_half].pos[c->run_first + c->run_lag].row = row;
  c->run_lag++;
  if (c->run_lag >= c->run_room) sn_voices_catch_up(c);
  return true;
}

}  // namespace

void sn_voices_catch_up(sn_chip* chip) {
  const int lag = chip->run_lag;
  if (!lag) return;
  for (uint32_t playing = chip->active_mask; playing; playing &= playing - 1) {
    slot_run(chip, std::countr_zero(playing), lag);
  }
  chip->run_lag = 0;
  // The buses' sums into the samples' queue places, a bus no slot added
  // into as zeros.
  for (uint32_t bus = 0; bus < k_buses; bus++) (void)run_bus(chip, bus);
  sn_dsp_pos* pos = chip->half[chip->active_half].pos + chip->run_first;
  int j = 0;
#if defined(__SSE2__)
  // Four samples by four sends at a time, turned from bus order to sample
  // order.
  for (; j + 4 <= lag; j += 4) {
    for (uint32_t bus = 0; bus < 16; bus += 4) {
      auto row = [&](uint32_t b) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(chip->run_bus[b] + j)); };
      const __m128i r0 = row(bus), r1 = row(bus + 1), r2 = row(bus + 2), r3 = row(bus + 3);
      const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
      const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
      auto put = [&](int k, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(pos[j + k].send + bus), v); };
      put(0, _mm_unpacklo_epi64(t0, t1));
      put(1, _mm_unpackhi_epi64(t0, t1));
      put(2, _mm_unpacklo_epi64(t2, t3));
      put(3, _mm_unpackhi_epi64(t2, t3));
    }
    for (int k = 0; k < 4; k++) {
      pos[j + k].direct[0] = chip->run_bus[k_bus_left][j + k];
      pos[j + k].direct[1] = chip->run_bus[k_bus_right][j + k];
    }
  }
#endif
  for (; j < lag; j++) {
    sn_dsp_pos& q = pos[j];
    for (uint32_t bus = 0; bus < 16; bus++) q.send[bus] = chip->run_bus[bus][j];
    q.direct[0] = chip->run_bus[k_bus_left][j];
    q.direct[1] = chip->run_bus[k_bus_right][j];
  }
  sn_state& st = chip->st;
  st.slot_cursor = k_sn_slots;
  // Brought up since the last sample, the monitor word is that sample's
  // already: MSLC may have moved after it.
  if (chip->run_monitor_at != lag) st.monitor = monitor_word(st.slots[st.mslc & 0x1F]);
  sn_dsp_run_queued(chip, lag);
}

void sn_voice_slot_up(sn_chip* chip, int n) {
  if (chip->run_lag) slot_run(chip, n & (k_sn_slots - 1), chip->run_lag);
}

void sn_voice_monitor_up(sn_chip* chip) {
  if (!chip->run_lag || chip->run_monitor_at == chip->run_lag) return;
  sn_state& st = chip->st;
  const int n = st.mslc & 0x1F;
  slot_run(chip, n, chip->run_lag);
  st.monitor = monitor_word(st.slots[n]);
  chip->run_monitor_at = chip->run_lag;
}

void sn_voice_runs_set(int on) { g_voice_runs = on != 0; }

// With DSP blocks (and no profiling) a sample joins a voice run where one
// can take it; its timers count at once. With profiling on, the sample is
// timed and the DSP passes it ran are taken out of the voices' time.
void sn_sample(sn_chip* chip, int32_t (*out)[2], uint32_t row) {
  if (!sn_prof_on) [[likely]] {
    if (g_voice_runs && sn_dsp_block_get() > 1 && run_sample(chip, out, row)) {
      sn_timers_step(chip);
      return;
    }
    if (chip->run_lag) sn_voices_catch_up(chip);
    sample_body(chip, out, row);
    return;
  }
  if (chip->run_lag) sn_voices_catch_up(chip);
  sn_prof_counts& p = chip->prof;
  p.samples++;
  p.slots += uint64_t(std::popcount(chip->active_mask));
  const uint64_t dsp_before = p.dsp_ns;
  const uint64_t start = sn_prof_ns();
  sample_body(chip, out, row);
  const uint64_t took = sn_prof_ns() - start;
  const uint64_t dsp = p.dsp_ns - dsp_before;
  p.voices_ns += took > dsp ? took - dsp : 0;
}

int sn_active(const sn_chip* chip) { return std::popcount(chip->active_mask); }

void sn_active_rebuild(sn_chip* chip) {
  chip->active_mask = 0;
  for (int n = 0; n < k_sn_slots; n++) {
    if (chip->st.slots[n].active) chip->active_mask |= 1u << n;
  }
}
