// The DSP benchmarks' input: SSP 1's and SSP 2's effect programs and state
// captured during a race. They come from the game's own sound program, so
// none ship; the benchmarks at start-up then run the self-test alone, and
// bench/ measures the same runs on a synthetic capture.
#include "sound/diag/dsp_diag_bench.h"

const sn_dsp_fx* const kt_dsp_fx = nullptr;
const int32_t kt_dsp_fx_field = 4000;
const int32_t kt_dsp_fx_fields = 30;
const uint64_t kt_dsp_fx_hash = 0;
