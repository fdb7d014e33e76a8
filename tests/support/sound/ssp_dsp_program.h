// Random effect DSP programs for the tests that hold the DSP's passes
// against each other: program words with an input below 50 on nearly every
// step, plain or not, and when asked heavy in steps that read back what
// they or the three steps before them wrote.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/runtime/rng.h"

namespace kt_test {

// forwarding: each step reads the TEMP entry it writes and writes the MEMS
// register it reads; neighbours (plain): each step reads the TEMP entry
// and the MEMS register one of the three steps before it writes.
enum dsp_program_kind { k_dsp_extended, k_dsp_plain, k_dsp_forwarding, k_dsp_neighbours };

// An odd number of steps (1 to 127), with a rare stop step.
std::vector<std::array<uint16_t, 4>> random_dsp_program(rng_t& rng, dsp_program_kind kind);

}  // namespace kt_test
