// The capture of a chip's DSP passes: a file holding the DSP's state before
// the first captured pass, with the sound RAM the ring starts in, then each
// pass's sixteen MIXS inputs. It is what a benchmark or a compiler of the
// program needs to replay the passes away from the board.
//
// Layout, little-endian: "DSPF" as a u32 (0x46505344), version 1, RBP, the
// ring's length in words, DEC, LastStep and the stopped flag (u32 each);
// COEF (64 u16), MADRS (32 u16), MPRO (512 u16), TEMP (128 i32), MEMS
// (32 i32), EXTS (2 u16); the RAM window's byte offset (RBP << 13) and
// length (0x20000, cut at the RAM's end; both 0 when the offset lies past
// it), its bytes; the number of passes N (u32); then N records of 16 i32.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sound/diag/dsp_diag.h"
#include "sound/ssp/chip.h"
#include "sound/ssp/front.h"

namespace {

constexpr uint32_t k_capture_magic = 0x46505344;
constexpr uint32_t k_capture_version = 1;
constexpr uint32_t k_window_bytes = 0x20000;
constexpr uint32_t k_ring_base_shift = 13;  // RBP's unit is 8 KB

struct le_bytes {
  std::vector<uint8_t> b;
  void u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
};

void capture_header(const sn_chip* chip, uint32_t passes, le_bytes& out) {
  const sn_state& s = chip->st;
  for (uint32_t v : {k_capture_magic, k_capture_version, uint32_t(s.rbp), uint32_t(s.ring_words), uint32_t(s.dec),
                     uint32_t(s.last_step), uint32_t(s.stopped)}) {
    out.u32(v);
  }
  for (uint16_t w : s.coef) out.u16(w);
  for (uint16_t w : s.madrs) out.u16(w);
  for (uint16_t w : s.mpro) out.u16(w);
  for (int32_t v : s.temp) out.u32(uint32_t(v));
  for (int32_t v : s.mems) out.u32(uint32_t(v));
  for (int16_t v : s.exts) out.u16(uint16_t(v));
  uint32_t offset = uint32_t(s.rbp) << k_ring_base_shift;
  uint32_t length = 0;
  if (chip->ram && offset < chip->ram_size) {
    length = chip->ram_size - offset < k_window_bytes ? chip->ram_size - offset : k_window_bytes;
  } else {
    offset = 0;
  }
  out.u32(offset);
  out.u32(length);
  if (length) out.b.insert(out.b.end(), chip->ram + offset, chip->ram + offset + length);
  out.u32(passes);
}

}  // namespace

int sn_dsp_capture(sn_chip* chip, const char* path, int n) {
  if (!chip || !path || chip->capture_file || n <= 0) return -1;
  // What is queued belongs to samples made before the capture was asked
  // for; and a pass on the DSP's thread must not meet the file half set.
  sn_dsp_flush_r(chip, k_flush_other);
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  snd_dsp_diag_install();
  chip->capture_left = -n;
  chip->capture_file = f;
  return 0;
}

int sn_dsp_capture_chips(const char* prefix, int count) {
  if (!snd_api_ready()) return -1;
  int result = 0;
  for (int chip = 0; chip < 2; chip++) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s%d.bin", prefix, chip);
    result |= sn_dsp_capture(snd_api_chip(chip), path, count);
  }
  return result;
}

void dsp_capture_sample(sn_chip* chip) {
  le_bytes out;
  if (chip->capture_left < 0) {
    chip->capture_left = -chip->capture_left;
    capture_header(chip, uint32_t(chip->capture_left), out);
  }
  for (int32_t v : chip->st.mixs) out.u32(uint32_t(v));
  const bool written = std::fwrite(out.b.data(), 1, out.b.size(), chip->capture_file) == out.b.size();
  chip->capture_left--;
  if (!written || chip->capture_left <= 0) sn_dsp_capture_close(chip);
}

void sn_dsp_capture_close(sn_chip* chip) {
  if (!chip->capture_file) return;
  std::fclose(chip->capture_file);
  chip->capture_file = nullptr;
  chip->capture_left = 0;
}
