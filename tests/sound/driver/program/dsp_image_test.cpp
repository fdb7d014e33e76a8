// The register-image decoder on byte strings of its own: the words each
// item writes from COEF 0 on, the value left in d2 and a0, the cycles, and
// the effect-parameter writer it goes on to.
#include "sound/driver/program/dsp_image.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sound/drv_later.h"
#include "tests/sound/driver/drv_an_rig.h"

namespace {

constexpr uint32_t k_table = 0x004000;  // in RAM, so each case writes its own
constexpr uint32_t k_offset = 0x10;
constexpr uint32_t k_code = k_table + k_offset + 2;
constexpr uint32_t k_coef_0 = k_window_1 + k_reg_dsp_first;
constexpr uint32_t k_mark = 0x5A5A;

class DriverDspImage : public kt_test::AnRig {
 protected:
  void image(kt_test::snd_program& p) override {
    for (uint32_t i = 0; i < 16; i++) p.u16(k_rom_frequent_words + 2 * i, 0x7000 + i);
  }
  // Decodes the bytes into chip 0 from COEF 0, the first 300 words marked
  // before: the cycles, up to and including the parameter writer's return.
  int32_t decode(const std::vector<uint8_t>& bytes) {
    for (uint32_t i = 0; i < bytes.size(); i++) snd_bus_wr8(k_code + i, bytes[i]);
    for (uint32_t i = 0; i < 300; i++) snd_reg_write(0, k_reg_dsp_first + 2 * i, k_mark, 0xFFFF);
    kt_test::snd_stand_in(k_pc_h_param_write, snd_later_noted);
    snd_later_forget();
    cpu_->a[0] = int32_t(k_coef_0);
    cpu_->a[2] = int32_t(k_table);
    cpu_->d[0] = int32_t(k_offset);
    cpu_->d[1] = 0;
    cpu_->d[2] = 0x0BAD;
    int32_t cycles = 0;
    EXPECT_EQ(call(k_pc_h_decode_entry, &cycles), k_return);
    return cycles;
  }
  static uint32_t word(uint32_t i) { return snd_reg_read(0, k_reg_dsp_first + 2 * i); }
};

TEST_F(DriverDspImage, EachItemWritesItsWords) {
  auto zeros = [](uint32_t n) { return std::vector<uint32_t>(n, 0); };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // the end code follows
    std::vector<uint32_t> words;
    uint32_t d2;
    int32_t cycles;  // 0: not checked
  } const cases[] = {
      {"a literal", {0x12, 0x34}, {0x1234}, 0x0BAD, 14 + 52 + 108 + 16},
      {"a long literal", {0xE0, 0x92, 0x34}, {0x9234}, 0x0BAD, 14 + 86 + 34 + 108 + 16},
      {"four zeros", {0x83}, zeros(4), 0x0BAD, 14 + 86 + 18 + 48 + 30 + 14 + 10 + 108 + 16},
      {"one zero, long form", {0x8F, 0x00}, zeros(1), 0x0BAD, 14 + 86 + 16 + 12 + 14 + 10 + 108 + 16},
      {"256 zeros", {0x8F, 0xFF}, zeros(256), 0x0BAD, 0},
      {"small, page and base words", {0x95, 0xA5, 0xB5}, {0x0005, 0x1500, 0x2005}, 0x0BAD, 0},
      {"a pair with its byte", {0xC2, 0x40}, {0x2000, 0x0011, 0x4000}, 0x11, 14 + 86 + 12 + 86 + 8 + 4 + 12 + 12 + 22 + 108 + 16},
      {"a pair alone", {0xCB}, {0x2000, 0x0012}, 0x12, 0},
      {"pairs of each s", {0xC8, 0xC9}, {0x2000, 0x0001, 0x2000, 0x0002}, 0x02, 0},
      {"a frequent word", {0xD3}, {0x7003}, 0x0BAD, 14 + 86 + 48 + 108 + 16},
      {"nothing", {}, {}, 0x0BAD, 14 + 108 + 16},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    bytes.push_back(0xF7);
    const int32_t cycles = decode(bytes);
    for (uint32_t i = 0; i < c.words.size(); i++) EXPECT_EQ(word(i), c.words[i]) << c.what << " word " << i;
    EXPECT_EQ(word(uint32_t(c.words.size())), k_mark) << c.what << ": nothing past its words";
    EXPECT_EQ(uint32_t(cpu_->a[0]), k_coef_0 + 2 * c.words.size()) << c.what;
    EXPECT_EQ(uint32_t(cpu_->d[2]), c.d2) << c.what;
    if (c.cycles) EXPECT_EQ(cycles, c.cycles) << c.what;
    // The end: the chip base in a2, d0 0, d1 14, a1 on the end code, and
    // the parameter writer run once.
    EXPECT_EQ(uint32_t(cpu_->a[2]), snd_bus_rd32(k_chip_base)) << c.what;
    EXPECT_EQ(uint32_t(cpu_->d[0]), 0u) << c.what;
    EXPECT_EQ(uint32_t(cpu_->d[1]), 14u) << c.what;
    EXPECT_EQ(uint32_t(cpu_->a[1]), k_pc_dec_end) << c.what;
    snd_later_call calls[2];
    ASSERT_EQ(snd_later_calls(calls, 2), 1u) << c.what;
    EXPECT_EQ(calls[0].pc, k_pc_h_param_write);
  }
}

}  // namespace
