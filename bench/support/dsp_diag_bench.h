// The effect DSP's self-test and benchmarks, which the benchmark programs
// install as the board's stage bench (sound_set_stage_bench), run at its
// first field when stage timing is on: the compiled programs against the
// general loop,
// every loop on a captured program of each chip, and the board model (both
// chips' voices and passes by block size, with a coroutine standing in for
// the 68000 driver). They print their figures to the log and change
// nothing of the running board.
#pragma once
#include <cstdint>

// A chip's DSP captured for the benchmarks: its registers, the part of the
// sound RAM its program reaches, and a run of samples' MIXS inputs.
struct sn_dsp_fx {
  int32_t rbp;  // ring start, in units of 8 KB
  int32_t rbl;  // ring length: 0x2000 << rbl words
  int32_t dec;
  int32_t last_step;
  const uint16_t* coef;   // 64
  const uint16_t* madrs;  // 32
  const uint16_t* mpro;   // 512
  const int32_t* temp;    // 128
  const int32_t* mems;    // 32
  uint32_t exts;          // EXTS 0 in the high half, EXTS 1 in the low
  uint32_t ram_offset;    // the window's place in the sound RAM, bytes
  uint32_t ram_length;
  const uint8_t* ram;     // the window's bytes
  int32_t samples;
  const int32_t* mixs;    // 16 a sample
};

// The benchmarks' input: SSP 1's and SSP 2's captures (null when none
// ships), the field they were taken at, and the loop benchmark's result
// over kt_dsp_fx_fields fields as the reference machine gave it.
extern const sn_dsp_fx* const kt_dsp_fx;
extern const int32_t kt_dsp_fx_field;
extern const int32_t kt_dsp_fx_fields;
extern const uint64_t kt_dsp_fx_hash;

// Fields of the benchmarks when "KT_DSP_BENCH" does not say.
constexpr int32_t k_dsp_bench_fields = 30;

// The self-test, then the benchmarks over "KT_DSP_BENCH" fields (0: the
// self-test alone), on kt_dsp_fx: the board's stage bench.
void snd_dsp_bench_boot();
// The same on the given captures (two, or null for none) with their
// reference: what snd_dsp_bench_boot runs.
void snd_dsp_bench_run(const sn_dsp_fx* fx, int32_t fx_field, int32_t ref_fields, uint64_t ref_hash,
                       int32_t fields);

// passes passes of the captured program on a fresh chip over buffer (the
// window at its place, the rest zero), with the captured MIXS in turn:
// the hash of the effect outputs and of the DSP's state and window after,
// and the time-stamp ticks inside the passes. 0 for a loop above 6, a
// buffer shorter than the window's end or a capture without samples.
uint64_t sn_dsp_bench(const sn_dsp_fx* fx, int loop, int64_t passes, uint8_t* buffer, uint32_t length,
                      uint64_t* ticks);

// The board model: one chip per capture (1 to 4) over its own buffer of
// length bytes (at least 256 KB), voices voices each on noise, the DSP at
// the block size or stopped, samples samples in fields of 767, per_sample
// called before the chips make each sample: the hash of the outputs and the
// chips' DSP state and windows, and the time-stamp ticks of the run. 0 for
// arguments it refuses. The block size is restored after.
uint64_t sn_dsp_bench_board(const sn_dsp_fx* fx, int chips, int block, bool dsp_on, int voices, int64_t samples,
                            uint8_t* const* buffers, uint32_t length, void (*per_sample)(), uint64_t* ticks);

// The 68000 driver's stand-in: each call resumes a coroutine that adds 1
// to every 64th byte of its 24 KB and yields back.
void standin();
void standin_end();
