// The effect DSP's self-test and benchmarks at the board's first field
// (stage timing on, the benchmark programs' stage bench), and the two runs
// they time: every loop on a captured program, and the board model of both
// chips' voices and passes.
//
// Both runs build chips of their own, which no board bit tracks, so the
// census and the program log never see them; the board model sets the
// block size for its run and puts it back. The board is idle meanwhile: its
// first field has not been handed over yet.
#include "bench/support/dsp_diag_bench.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/coro.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "sound/ssp/chip.h"

// The benchmarks' input: SSP 1's and SSP 2's effect programs and state
// captured during a race. They come from the game's own sound program, so
// none ship; the benchmarks at start-up then run the self-test alone, and
// bench_dsp_diag measures the same runs on a synthetic capture.
const sn_dsp_fx* const kt_dsp_fx = nullptr;
// These three describe the capture. While the capture is null, snd_dsp_bench_run returns before it
// uses them.
const int32_t kt_dsp_fx_field = 4000;
const int32_t kt_dsp_fx_fields = 30;
const uint64_t kt_dsp_fx_hash = 0;

namespace {

constexpr uint32_t k_bench_ram = 0x80000;
constexpr uint32_t k_board_ram_min = 0x40000;
constexpr uint32_t k_noise_bytes = 0x10000;
constexpr uint32_t k_noise_low_window = 0x20000;
constexpr uint32_t k_noise_seed = 625341585;
constexpr uint32_t k_voice_bytes = 1024;
// Samples in one field. It sets the number of passes, the size of the output buffer and the
// divisor of the times per field.
constexpr int k_field_samples = 767;
constexpr int k_board_chips_max = 4;
constexpr int k_board_voices = 16;
constexpr int k_selftest_passes = 2000;
constexpr uint32_t k_selftest_seed = 96525006;
constexpr uint64_t k_fnv_start = 0xCBF29CE484222325ull;
constexpr uint64_t k_fnv_prime = 0x100000001B3ull;
// 0 stands for the DSP stopped, 1 for a pass on every sample, and the rest for blocks.
// board_report takes entry 0 as the baseline and entry 1 as the reference, so those two must stay
// in front.
constexpr int k_block_sizes[] = {0, 1, 4, 16, 64};
constexpr int k_block_count = 5;

// The stand-in's coroutine and what it touches.
constexpr uint64_t k_standin_stack = 64 * 1024;
constexpr uint32_t k_standin_bytes = 24 * 1024;
// One byte in every 64 is touched, 384 touches over the 24 KB.
constexpr uint32_t k_standin_stride = 64;
kt_coro* g_standin;
uint8_t g_standin_buffer[k_standin_bytes];

// Takes a whole 32-bit word at each step where the usual FNV-1a takes a byte, so its hashes
// compare only with others made here.
uint64_t fnv_add(uint64_t hash, uint32_t v) { return (hash ^ v) * k_fnv_prime; }

// The sum is made in 64 bits so that a large offset cannot wrap past the check. An empty window
// needs no data pointer.
bool window_fits(const sn_dsp_fx& fx, uint32_t length) {
  return uint64_t(fx.ram_offset) + fx.ram_length <= length && (fx.ram_length == 0 || fx.ram);
}

bool has_samples(const sn_dsp_fx& fx) { return fx.samples > 0 && fx.mixs; }

// A chip over buffer with the captured DSP state, its program to be
// decoded at the first pass; the window is the caller's to place.
sn_chip* chip_from(const sn_dsp_fx& fx, uint8_t* buffer, uint32_t length, bool dsp_on) {
  sn_chip* chip = sn_create(buffer, length, nullptr, nullptr);
  if (!chip) return nullptr;
  // Two bits of rbl go in at bit 7 above six bits of rbp: rbl 3 and rbp 0x10 make 0x190.
  w16(chip, 0x402, uint16_t((uint32_t(fx.rbl) & 3) << 7 | (uint32_t(fx.rbp) & 0x3F)));
  sn_state& s = chip->st;
  // A table missing from the capture is skipped and keeps what the new chip has in it.
  if (fx.coef) std::memcpy(s.coef, fx.coef, sizeof s.coef);
  if (fx.madrs) std::memcpy(s.madrs, fx.madrs, sizeof s.madrs);
  if (fx.mpro) std::memcpy(s.mpro, fx.mpro, sizeof s.mpro);
  if (fx.temp) std::memcpy(s.temp, fx.temp, sizeof s.temp);
  if (fx.mems) std::memcpy(s.mems, fx.mems, sizeof s.mems);
  // The two inputs are packed in one word, the first in the high half. 0x00018000 gives 1 and
  // -32768.
  s.exts[0] = int16_t(uint16_t(fx.exts >> 16));
  s.exts[1] = int16_t(uint16_t(fx.exts));
  s.dec = fx.dec;
  // The step count is held between 0 and k_sn_dsp_steps, whatever the capture says.
  s.last_step = fx.last_step < 0 ? 0 : fx.last_step > k_sn_dsp_steps ? k_sn_dsp_steps : fx.last_step;
  s.stopped = dsp_on ? 0 : 1;
  // The program was copied straight into the state, not written through the registers, so the chip
  // has to be told that its decoded form is out of date.
  chip->decoded = false;
  return chip;
}

void place_window(const sn_dsp_fx& fx, uint8_t* buffer) {
  // The caller must have checked the window with window_fits. An empty one is skipped because
  // memcpy may not be given a null pointer even for no bytes.
  if (fx.ram_length) std::memcpy(buffer + fx.ram_offset, fx.ram, fx.ram_length);
}

// Folds in the work registers and the window's RAM as the run left them, so two runs whose outputs
// agree but whose inner state differs still get different hashes.
uint64_t hash_state(uint64_t hash, const sn_chip* chip, const sn_dsp_fx& fx) {
  for (int32_t t : chip->st.temp) hash = fnv_add(hash, uint32_t(t));
  for (int32_t m : chip->st.mems) hash = fnv_add(hash, uint32_t(m));
  hash = fnv_add(hash, uint32_t(chip->st.dec));
  for (uint32_t i = 0; i < fx.ram_length; i++) hash = fnv_add(hash, chip->ram[fx.ram_offset + i]);
  return hash;
}

// ---- the board model ----

// The voices of one chip: slot k plays 1 KB of the noise at its own pitch,
// looping, and sends into MIXS k mod 16.
void board_voices(sn_chip* chip, uint32_t noise, int voices) {
  sn_word_put(chip, 0x400, 15, 0x000F);  // MVOL
  for (int k = 0; k < voices && k < k_sn_slots; k++) {
    const uint32_t base = uint32_t(k) * 32;
    const uint32_t sa = noise + k_voice_bytes * uint32_t(k);
    // The start address is split: bits 16 to 19 go in this register and the low 16 in the next.
    // Slot 1 with noise at 0x70000 starts at 0x70400, which gives 0x0027 here and 0x0400 there.
    w16(chip, base + 0x00, uint16_t(0x0020 | (sa >> 16 & 0xF)));  // forward loop
    w16(chip, base + 0x02, uint16_t(sa));
    w16(chip, base + 0x04, 0x0000);
    w16(chip, base + 0x06, uint16_t(k_voice_bytes - 1));
    w16(chip, base + 0x08, 0x001F);  // AR 31
    // The octave steps through 0 to 3 and the fraction grows by 41 a slot, so neighbours run at
    // different speeds. Slot 5 gets 1 << 11 | 305 = 0x0931.
    w16(chip, base + 0x10, uint16_t((k % 4) << 11 | ((41 * k + 100) & 0x3FF)));
    w16(chip, base + 0x14, uint16_t((k % 16) << 3 | 5));
    w16(chip, base + 0x16, uint16_t(0xE000 | (k & 0x1F) << 8 | 0x00E0 | ((3 * k) & 0x1F)));  // direct and return
    // The bit is added to the register as it stands, to keep the loop mode and address bits. It
    // only marks the slot: the single KYONEX write after the loop covers all the voices, so they
    // start together.
    w16(chip, base + 0x00, uint16_t(chip->st.slots[k].regs[0] | 0x0800));  // KYONB
  }
  if (voices > 0) w16(chip, 0x00, uint16_t(chip->st.slots[0].regs[0] | 0x1000));  // KYONEX
}

// The chips of the board model, each over its buffer: the window at its
// place and 64 KB of noise, carried on from one chip's to the next.
bool board_chips(const sn_dsp_fx* fx, int chips, bool dsp_on, int voices, uint8_t* const* buffers, uint32_t length,
                 sn_chip** made) {
  sn_xorshift32 noise{k_noise_seed};
  for (int c = 0; c < chips; c++) {
    uint8_t* buffer = buffers[c];
    std::memset(buffer, 0, length);
    place_window(fx[c], buffer);
    // The noise goes at the top of the RAM when the window starts low, and at the bottom
    // otherwise. With 512 KB and a window at 0 it lies from 0x70000. Only the window's start is
    // tested, so a low window must end before the noise begins.
    const uint32_t at = fx[c].ram_offset < k_noise_low_window ? length - k_noise_bytes : 0;
    for (uint32_t i = 0; i < k_noise_bytes; i++) buffer[at + i] = uint8_t(noise.next() >> 24);
    made[c] = chip_from(fx[c], buffer, length, dsp_on);
    // Chips made so far stay in the caller's array, and the caller destroys them on this path too.
    if (!made[c]) return false;
    board_voices(made[c], at, voices);
  }
  return true;
}

// Runs a field at a time, the last one short if need be: 1,000 samples go as 767 and 233. Both
// chips write to the same output entry, which is why it is zeroed before the first of them.
uint64_t board_samples(sn_chip* const* chip, int chips, int64_t samples, void (*per_sample)()) {
  int32_t out[k_field_samples][2];
  uint64_t hash = k_fnv_start;
  for (int64_t done = 0; done < samples;) {
    const int n = samples - done < k_field_samples ? int(samples - done) : k_field_samples;
    for (int i = 0; i < n; i++) {
      out[i][0] = out[i][1] = 0;
      if (per_sample) per_sample();
      for (int c = 0; c < chips; c++) sn_sample(chip[c], out, uint32_t(i));
    }
    // With blocks, passes may still be owed at the end of a field (767 is 11 * 64 + 63). They are
    // run here, before the output is hashed.
    for (int c = 0; c < chips; c++) sn_dsp_flush_r(chip[c], k_flush_other);
    for (int i = 0; i < n; i++) hash = fnv_add(fnv_add(hash, uint32_t(out[i][0])), uint32_t(out[i][1]));
    done += n;
  }
  return hash;
}

// ---- the report ----

struct bench_clock {
  uint64_t start_us;
  uint64_t start_ticks;
  // Ticks a microsecond since the start, 0 before any time has passed.
  double ticks_per_us() const {
    // The tick rate is not known beforehand. It is found by comparing the two clocks over the
    // whole run, so a longer run gives a steadier figure.
    const uint64_t us = kt_stage_now_us() - start_us;
    return us ? double(kt_fine_stamp() - start_ticks) / double(us) : 0.0;
  }
  double seconds() const { return double(kt_stage_now_us() - start_us) / 1e6; }
};

bench_clock clock_now() { return {kt_stage_now_us(), kt_fine_stamp()}; }

// Ticks over ticks a microsecond give microseconds, then milliseconds, then a field's share:
// 3,000,000 ticks at 100 a microsecond over 30 fields are 1 ms. An unknown rate or no fields gives
// 0.
double ms_of(uint64_t ticks, double ticks_per_us, int64_t fields) {
  return ticks_per_us > 0 && fields > 0 ? double(ticks) / ticks_per_us / 1000.0 / double(fields) : 0.0;
}

// Negative means faster: 8 against 10 is -20. A baseline of 0 gives 0 in place of a division by
// zero.
double percent(double now, double before) { return before > 0 ? (now - before) / before * 100.0 : 0.0; }

// Logs a line only when there is a result. No compiled programs, no memory or a negative answer
// from the test all end it without a word.
void selftest() {
  const int programs = sn_dsp_nprogs();
  if (programs < 1) return;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(k_bench_ram));
  if (!buffer) return;
  const uint64_t start = kt_stage_now_us();
  const int agree = sn_dsp_comp_selftest(k_selftest_passes, k_selftest_seed, buffer, k_bench_ram);
  const double ms = double(kt_stage_now_us() - start) / 1000.0;
  std::free(buffer);
  if (agree < 0) return;
  kt_log_write("[dsp] compiled DSP programs (dsp_progs): %d of %d = the general loop from pseudo-random states "
               "(2,000 passes each; %.0f ms)%s\n",
               agree, programs, ms,
               agree < programs
                   ? " -- A COMPILED PROGRAM DIFFERS: KT_DSP_LOOP=plain in vornrace.env runs them interpreted"
                   : "");
}

struct loop_result {
  uint64_t ticks[k_dsp_loop_count];
  uint64_t hash[k_dsp_loop_count];
  bool differs[k_dsp_loop_count];
};

// Every loop twice over on both captures: the smallest times, and whether
// each loop's result held from the first round to the second.
void loop_rounds(const sn_dsp_fx* fx, int64_t passes, uint8_t* buffer, loop_result& r) {
  // Going through all the loops and then all of them again puts the two timings of a loop apart,
  // so a short disturbance is less likely to spoil both.
  for (int round = 0; round < 2; round++) {
    for (int loop = 0; loop < k_dsp_loop_count; loop++) {
      uint64_t t0 = 0;
      uint64_t t1 = 0;
      const uint64_t h0 = sn_dsp_bench(&fx[0], loop, passes, buffer, k_bench_ram, &t0);
      const uint64_t h1 = sn_dsp_bench(&fx[1], loop, passes, buffer, k_bench_ram, &t1);
      // One hash is rotated before the XOR so that the captures' order counts and two equal hashes
      // do not cancel to 0.
      const uint64_t hash = h1 ^ std::rotl(h0, 1);
      // The first round has to store its time outright, as the result starts at zero and no time
      // would be below that.
      if (round == 0 || t0 + t1 < r.ticks[loop]) r.ticks[loop] = t0 + t1;
      if (round == 0) {
        r.hash[loop] = hash;
        r.differs[loop] = false;
      } else if (hash != r.hash[loop]) {
        r.differs[loop] = true;
      }
    }
  }
}

// A loop agrees only if it and the general loop each repeated their own hash and the two hashes
// match.
bool loop_agrees(const loop_result& r, int loop) {
  return !r.differs[loop] && !r.differs[k_loop_general] && r.hash[loop] == r.hash[k_loop_general];
}

void loop_report(const sn_dsp_fx* fx, int32_t fx_field, int32_t ref_fields, uint64_t ref_hash, int32_t fields,
                 const loop_result& r, const bench_clock& clock) {
  const double tpu = clock.ticks_per_us();
  const int running = sn_dsp_loop_now();
  // Steps run by both chips in one round: with programs of 126 and 112 steps, 30 fields make 30 *
  // 767 * 238 = 5,476,380. Dividing the time by this gives nanoseconds a step.
  const double steps = double(fields) * k_field_samples * double(fx[0].last_step + fx[1].last_step);
  kt_log_write("[dsp-bench] the SSP DSP loops on the race's two programs (captured at field %d: LastStep %d + %d), "
               "%d fields x %d samples, both chips, best of 2 rounds:\n",
               fx_field, fx[0].last_step, fx[1].last_step, fields, k_field_samples);
  int fastest = k_loop_general;
  for (int loop = 0; loop < k_dsp_loop_count; loop++) {
    const double ns = tpu > 0 && steps > 0 ? double(r.ticks[loop]) / tpu * 1000.0 / steps : 0.0;
    const char* against = loop == k_loop_general ? "(the reference)"
                          : loop_agrees(r, loop) ? "= general"
                                                 : "DIFFERS from general: do not use";
    // The hash depends on how many passes were run, so the stored one is compared only when the
    // number of fields is the same.
    const char* reference = fields != ref_fields ? ""
                            : r.hash[loop] == ref_hash ? ", = the PC's"
                                                       : ", DIFFERS from the PC's";
    kt_log_write("[dsp-bench] %-10s %6.2f ms/field  %5.1f ns/step  hash %016llx  %s%s%s\n", sn_dsp_loop_name(loop),
                 ms_of(r.ticks[loop], tpu, fields), ns, (unsigned long long)r.hash[loop], against, reference,
                 loop == running ? "  <- running" : "");
    // The search starts from the general loop, and only a loop that agrees with it can take its
    // place, so a fast loop with wrong results is never recommended.
    if (loop_agrees(r, loop) && r.ticks[loop] < r.ticks[fastest]) fastest = loop;
  }
  const double best = ms_of(r.ticks[fastest], tpu, fields);
  kt_log_write("[dsp-bench] fastest: %s, %.2f ms/field (%+.1f %% against %s, the loop running); KT_DSP_LOOP=%s in "
               "vornrace.env runs it. (%.1f s, %.1f ticks/us)\n",
               sn_dsp_loop_name(fastest), best, percent(best, ms_of(r.ticks[running], tpu, fields)),
               sn_dsp_loop_name(running), sn_dsp_loop_name(fastest), clock.seconds(), tpu);
}

void loop_bench(const sn_dsp_fx* fx, int32_t fx_field, int32_t ref_fields, uint64_t ref_hash, int32_t fields) {
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(k_bench_ram));
  if (!buffer) return;
  // Started before the rounds and read after them, as the report takes its tick rate from this
  // span.
  const bench_clock clock = clock_now();
  loop_result r{};
  loop_rounds(fx, int64_t(fields) * k_field_samples, buffer, r);
  std::free(buffer);
  loop_report(fx, fx_field, ref_fields, ref_hash, fields, r, clock);
}

struct board_result {
  uint64_t ticks[k_block_count];
  uint64_t hash[k_block_count];
  bool differs[k_block_count];
};

void board_rounds(const sn_dsp_fx* fx, int64_t samples, uint8_t* const* buffers, board_result& r) {
  for (int round = 0; round < 2; round++) {
    for (int b = 0; b < k_block_count; b++) {
      const int size = k_block_sizes[b];
      uint64_t ticks = 0;
      const uint64_t hash = sn_dsp_bench_board(fx, 2, size ? size : 1, size != 0, k_board_voices, samples, buffers,
                                               k_bench_ram, standin, &ticks);
      if (round == 0 || ticks < r.ticks[b]) r.ticks[b] = ticks;
      if (round == 0) {
        r.hash[b] = hash;
        r.differs[b] = false;
      } else if (hash != r.hash[b]) {
        r.differs[b] = true;
      }
    }
  }
}

void board_report(int32_t fields, const board_result& r, const bench_clock& clock) {
  const double tpu = clock.ticks_per_us();
  const int running = sn_dsp_block_get();
  kt_log_write("[dsp-bench] the board model: both chips, %d voices each, per sample a coroutine round trip + %d KB "
               "touched standing in for the 68000 driver, then each chip's voices and DSP pass; %d fields, best of "
               "2 rounds:\n",
               k_board_voices, int(k_standin_bytes / 1024), fields);
  const double stopped = ms_of(r.ticks[0], tpu, fields);
  kt_log_write("[dsp-bench]   DSP stopped     %6.2f ms/field (voices, effect sends, the stand-in)\n", stopped);
  // The DSP's share is what a run takes beyond the one with the DSP stopped. It is a difference of
  // two measurements, so noise can push a small share below zero.
  const double share1 = ms_of(r.ticks[1], tpu, fields) - stopped;
  int best = -1;
  for (int b = 1; b < k_block_count; b++) {
    const int size = k_block_sizes[b];
    const double ms = ms_of(r.ticks[b], tpu, fields);
    const bool agrees = !r.differs[b] && !r.differs[1] && r.hash[b] == r.hash[1];
    char name[24] = "interleaved";
    if (size != 1) std::snprintf(name, sizeof name, "blocks of %d", size);
    kt_log_write("[dsp-bench]   %-15s %6.2f ms/field  DSP share %6.2f ms  hash %016llx  %s%s\n", name, ms,
                 ms - stopped, (unsigned long long)r.hash[b],
                 size == 1 ? "(the reference)" : agrees ? "= interleaved" : "DIFFERS from interleaved: do not use",
                 size == running ? "  <- running" : "");
    // Only true blocks that match the interleaved run compete. If none does, best stays -1 and the
    // closing line is left out.
    if (size > 1 && agrees && (best < 0 || r.ticks[b] < r.ticks[best])) best = b;
  }
  if (best < 0) return;
  const double share = ms_of(r.ticks[best], tpu, fields) - stopped;
  kt_log_write("[dsp-bench] blocked: the DSP share %.2f -> %.2f ms/field with blocks of %d (%+.1f %%); "
               "KT_DSP_BLOCK=%d in vornrace.env runs it (%.1f s)\n",
               share1, share, k_block_sizes[best], percent(share, share1), k_block_sizes[best], clock.seconds());
}

void board_bench(const sn_dsp_fx* fx, int32_t fields) {
  uint8_t* buffers[2] = {static_cast<uint8_t*>(std::malloc(k_bench_ram)),
                         static_cast<uint8_t*>(std::malloc(k_bench_ram))};
  if (buffers[0] && buffers[1]) {
    const bench_clock clock = clock_now();
    board_result r{};
    board_rounds(fx, int64_t(fields) * k_field_samples, buffers, r);
    board_report(fields, r, clock);
  }
  // Reached whether or not both allocations worked, since free accepts a null pointer. standin_end
  // likewise does nothing when no coroutine was made.
  std::free(buffers[0]);
  std::free(buffers[1]);
  standin_end();
}

// Never returns: each resume does one round of touches and yields back, which gives one round trip
// a sample.
void standin_body(kt_coro* coro) {
  for (;;) {
    for (uint32_t i = 0; i < k_standin_bytes; i += k_standin_stride) g_standin_buffer[i]++;
    kt_coro_yield(coro);
  }
}

}  // namespace

// ---- the runs ----

uint64_t sn_dsp_bench(const sn_dsp_fx* fx, int loop, int64_t passes, uint8_t* buffer, uint32_t length,
                      uint64_t* ticks) {
  // Cleared before the checks, so a refused call reports 0 ticks along with a hash of 0.
  if (ticks) *ticks = 0;
  if (!fx || !buffer || loop < 0 || loop >= k_dsp_loop_count || passes < 0 || !window_fits(*fx, length) ||
      !has_samples(*fx)) {
    return 0;
  }
  // The RAM starts from zero on every run; what an earlier loop left there would otherwise reach
  // this one's hash.
  std::memset(buffer, 0, length);
  place_window(*fx, buffer);
  sn_chip* chip = chip_from(*fx, buffer, length, true);
  if (!chip) return 0;
  uint64_t hash = k_fnv_start;
  uint64_t spent = 0;
  for (int64_t pass = 0; pass < passes; pass++) {
    // The captured sends, 16 to a sample, are replayed in a circle: with 30 samples, pass 31 uses
    // row 1 again.
    std::memcpy(chip->st.mixs, fx->mixs + 16 * (pass % fx->samples), sizeof chip->st.mixs);
    // The stamps enclose the pass alone, leaving out the copying of the sends and the hashing.
    const uint64_t start = kt_fine_stamp();
    dsp_run(chip, loop);
    spent += kt_fine_stamp() - start;
    const int16_t* e = chip->st.efreg;
    // Two outputs go into one word. The casts to uint16_t stop a negative one from spreading its
    // sign over its neighbour: 1 and -1 make 0x0001FFFF.
    for (int i = 0; i < 16; i += 2) hash = fnv_add(hash, uint32_t(uint16_t(e[i])) << 16 | uint16_t(e[i + 1]));
  }
  hash = hash_state(hash, chip, *fx);
  sn_destroy(chip);
  if (ticks) *ticks = spent;
  return hash;
}

uint64_t sn_dsp_bench_board(const sn_dsp_fx* fx, int chips, int block, bool dsp_on, int voices, int64_t samples,
                            uint8_t* const* buffers, uint32_t length, void (*per_sample)(), uint64_t* ticks) {
  if (ticks) *ticks = 0;
  if (!fx || !buffers || chips < 1 || chips > k_board_chips_max || length < k_board_ram_min || samples < 0) return 0;
  for (int c = 0; c < chips; c++) {
    if (!buffers[c] || !window_fits(fx[c], length) || !has_samples(fx[c])) return 0;
  }
  // Starts as all nulls, so that after a failed setup the clean-up can tell the chips that were
  // made from the places left empty.
  sn_chip* made[k_board_chips_max] = {};
  uint64_t hash = 0;
  if (board_chips(fx, chips, dsp_on, voices, buffers, length, made)) {
    const int before = sn_dsp_block_get();
    sn_dsp_block_set(block);
    const uint64_t start = kt_fine_stamp();
    hash = board_samples(made, chips, samples, per_sample);
    // The time covers the voices, the passes and the per-sample call together, but not the making
    // of the chips or the hashing of their state.
    if (ticks) *ticks = kt_fine_stamp() - start;
    sn_dsp_block_set(before);
    for (int c = 0; c < chips; c++) hash = hash_state(hash, made[c], fx[c]);
  }
  for (sn_chip* chip : made) sn_destroy(chip);
  return hash;
}

// ---- the stand-in ----

void standin() {
  // Made on first use and kept for later samples. If it cannot be made, the samples go on without
  // it.
  if (!g_standin) g_standin = kt_coro_create(nullptr, k_standin_stack, standin_body);
  if (g_standin) kt_coro_resume(g_standin);
}

void standin_end() {
  if (!g_standin) return;
  // The memory is freed and the pointer cleared only once the coroutine is reported destroyed.
  // Otherwise the pointer is kept and a later call can try again.
  if (kt_coro_destroy(g_standin) == 0) {
    std::free(g_standin);
    g_standin = nullptr;
  }
}

// ---- at the first field ----

void snd_dsp_bench_run(const sn_dsp_fx* fx, int32_t fx_field, int32_t ref_fields, uint64_t ref_hash,
                       int32_t fields) {
  // Runs before the arguments are looked at, so it also takes place with no capture or with fields
  // set to 0.
  selftest();
  if (fields < 1 || !fx) return;
  loop_bench(fx, fx_field, ref_fields, ref_hash, fields);
  // The board model gets a third of the fields, 10 for 30. Fewer than three would leave it none,
  // hence the test.
  if (fields > 2) board_bench(fx, fields / 3);
}

void snd_dsp_bench_boot() {
  int32_t fields = k_dsp_bench_fields;
  // The default is set again on failure, so that nothing the call may have left in fields is used.
  if (!kt_switch_number(kt_sw::KT_DSP_BENCH, &fields)) fields = k_dsp_bench_fields;
  snd_dsp_bench_run(kt_dsp_fx, kt_dsp_fx_field, kt_dsp_fx_fields, kt_dsp_fx_hash, fields);
}
