#include "tests/support/sound/ssp_dsp_program.h"

namespace kt_test {

std::vector<std::array<uint16_t, 4>> random_dsp_program(rng_t& rng, dsp_program_kind kind) {
  const int steps = 1 + 2 * int(rng.bits(6));
  std::vector<std::array<uint16_t, 4>> out{size_t(steps)};
  for (auto& w : out) {
    for (auto& word : w) word = uint16_t(rng.bits(16));
    // Inputs below 50 but for one step in about 64.
    const uint32_t ira = rng.bits(6) == 0 ? 50 + rng.bits(3) : rng.bits(16) % 50;
    w[1] = uint16_t((w[1] & ~0x0FC0) | ira << 6);
    if (kind != k_dsp_extended) w[2] &= uint16_t(~0x00CC);  // no NEGB, FRCL, YRL or ADRL
    if (kind == k_dsp_forwarding) {
      w[0] = uint16_t((w[0] & 0x80FF) | (w[0] & 0x7F) << 8);  // TRA = TWA
      if (ira < 32) w[1] = uint16_t((w[1] & ~0x1F) | 0x20 | ira);  // IWT into IRA
      w[2] &= uint16_t(~0x0002);  // B from ACC or TEMP
    }
  }
  if (kind == k_dsp_neighbours) {
    for (size_t k = 1; k < out.size(); k++) {
      std::array<uint16_t, 4>& w = out[k];
      const std::array<uint16_t, 4>& before = out[k - 1 - rng.bits(16) % (k < 3 ? k : 3)];
      w[0] = uint16_t((w[0] & 0x80FF) | (before[0] & 0x7F) << 8);  // TRA = that step's TWA
      const uint32_t ira = (w[1] >> 6) & 0x3F;
      if (ira < 32 && (before[1] & 0x20)) w[1] = uint16_t((w[1] & ~0x0FC0) | (before[1] & 0x1F) << 6);
    }
  }
  return out;
}

}  // namespace kt_test
