// The effect DSP's access to sound RAM, shared by the general pass and the
// fast loops: a step's word offset, already masked to the table or the
// ring, becomes a byte address in the chip's 1 MB window, and the word
// there is read into MEMVAL and written from SHIFTED.
#pragma once
#include <cstdint>

#include "sound/ssp/chip.h"

namespace sn_dsp_mem_detail {
constexpr uint32_t k_window = 0x100000;
constexpr uint32_t k_ring_base_words = 4096;  // RBP's unit
}  // namespace sn_dsp_mem_detail

// The byte address of the masked word offset a, or -1 past the sound RAM's
// end (a missing word).
inline int64_t dsp_byte_of(const sn_chip* c, uint32_t a) {
  using namespace sn_dsp_mem_detail;
  const uint32_t b = ((uint32_t(c->st.rbp) * k_ring_base_words + a) * 2) % k_window;
  return uint64_t(b) + 1 < c->ram_size ? int64_t(b) : -1;
}

// The read (MRD) and then the write (MWT) of the word at byte b: big-endian,
// the floating format unless NOFL. A missing word reads as 0 and takes no
// write.
inline void dsp_mem_access(sn_chip* c, int64_t b, bool mrd, bool mwt, bool nofl, int32_t shifted, int32_t& memval) {
  if (mrd) {
    const uint16_t word = b < 0 ? 0 : uint16_t(c->ram[b] << 8 | c->ram[b + 1]);
    memval = nofl ? int32_t(uint32_t(word) << 8) : dsp_unpack(word);
  }
  if (mwt && b >= 0) {
    const uint16_t word = nofl ? uint16_t((shifted >> 8) & 0xFFFF) : dsp_pack(shifted);
    c->ram[b] = uint8_t(word >> 8);
    c->ram[b + 1] = uint8_t(word);
  }
}
