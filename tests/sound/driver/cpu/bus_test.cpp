// The 68000's bus over the board's memories: the map by width, the bank
// register with and without a sample ROM, the address's ignored high byte,
// and the replay log's kinds and modes for sound-RAM reads and writes.
#include "sound/driver/cpu/bus.h"

#include <vector>

#include <gtest/gtest.h>

#include "sound/board/board_records.h"
#include "sound/board/replay.h"
#include "sound/board/sound.h"

namespace {

class SndBus : public ::testing::Test {
 protected:
  // A program of 0x1000 bytes (word i at 0x600000 + 2i holds 0x6000 + i)
  // and a sample ROM of samples_bytes (byte i is i's low byte ^ its bits
  // 23-16), so that each half of a 16 MB ROM is told apart.
  void up(uint64_t samples_bytes) {
    sound_board_reset();
    program_.assign(0x1000, 0);
    for (uint32_t i = 0; i < 0x800; i++) {
      program_[2 * i] = uint8_t((0x6000 + i) >> 8);
      program_[2 * i + 1] = uint8_t(0x6000 + i);
    }
    samples_.resize(samples_bytes);
    for (uint64_t i = 0; i < samples_bytes; i++) samples_[i] = uint8_t(i ^ (i >> 16));
    sound_init(program_.data(), program_.size(), samples_bytes ? samples_.data() : nullptr, samples_bytes);
    ASSERT_TRUE(sound_present());
  }
  void TearDown() override { sound_board_reset(); }
  uint32_t bank() { return sound_board_memory()->board->sample_bank; }

  std::vector<uint8_t> program_;
  std::vector<uint8_t> samples_;
};

TEST_F(SndBus, TheMapAnswersEachRangeAtEveryWidth) {
  up(0x10000);
  for (uint32_t a = 0x07FFF0; a < 0x080000; a++) snd_bus_wr8(a, a & 0xFF);
  snd_bus_wr32(0x200100, 0x11223344);
  struct read_case {
    uint32_t address;
    int width;
    uint32_t want;
  };
  const read_case cases[] = {
      {0x07FFFE, 32, 0xFEFFFFFF},  // the last two bytes of RAM 1, then open bus
      {0x07FFFE, 16, 0xFEFF},
      {0x200100, 32, 0x11223344},
      {0x200101, 16, 0x2233},  // odd: byte by byte
      {0x100000, 8, 0xFF},     // the chips' windows are not on the bus
      {0x300000, 16, 0xFFFF},
      {0x400001, 8, 0xFF},      // the bank register reads open bus
      {0x600002, 16, 0x6001},   // program ROM
      {0x600FFE, 32, 0x67FFFFFF},  // and 0xFF past the image's end
      {0x67FFFE, 16, 0xFFFF},
      {0x800003, 8, 0x03},       // sample ROM
      {0x810001, 8, 0x01},       // wraps at the ROM's size
      {0x500000, 32, 0xFFFFFFFF},  // unmapped
      {0x01200100, 32, 0x11223344},  // the high byte is ignored
      {0xFF07FFFE, 16, 0xFEFF},
  };
  for (const read_case& c : cases) {
    const uint32_t got = c.width == 8 ? snd_bus_rd8(c.address) : c.width == 16 ? snd_bus_rd16(c.address)
                                                                                : snd_bus_rd32(c.address);
    EXPECT_EQ(got, c.want) << std::hex << c.address << " width " << std::dec << c.width;
  }
}

TEST_F(SndBus, WritesOutsideTheRamsChangeNothing) {
  up(0x10000);
  for (uint32_t a : {0x100000u, 0x300000u, 0x600000u, 0x800000u, 0x500000u, 0x080000u}) snd_bus_wr32(a, 0x12345678);
  EXPECT_EQ(snd_bus_rd16(0x600000), 0x6000u);
  EXPECT_EQ(snd_bus_rd8(0x800000), 0x00u);
  EXPECT_EQ(snd_bus_rd32(0x100000), 0xFFFFFFFFu);
  EXPECT_EQ(bank(), 0u);
}

TEST_F(SndBus, TheBankRegisterTakesBitFourOfItsByteReducedByTheSampleRom) {
  struct bank_case {
    uint64_t samples;  // bytes of sample ROM
    uint32_t address;  // of a word write
    uint32_t value;
    uint32_t want;
  };
  const bank_case cases[] = {
      {0x1000000, 0x400000, 0x0010, 0x800000},  // the low byte reaches 0x400001
      {0x1000000, 0x400000, 0x1000, 0},         // the high byte goes to 0x400000, unmapped
      {0x1000000, 0x400001, 0x1000, 0x800000},  // the high byte is 0x400001's, the low one is lost
      {0x1000000, 0x400001, 0x0010, 0},
      {0x800000, 0x400000, 0x0010, 0},  // an 8 MB ROM: both halves are the same bytes
      {0x300000, 0x400000, 0x0010, 0x200000},
      {0, 0x400000, 0x0010, 0x800000},  // no sample ROM: no reduction
  };
  for (const bank_case& c : cases) {
    up(c.samples);
    snd_bus_wr16(0x400000, 0);
    snd_bus_wr16(c.address, c.value);
    EXPECT_EQ(bank(), c.want) << std::hex << c.samples << " " << c.address << " " << c.value;
  }
  up(0x1000000);
  snd_bank_select(0x10);
  EXPECT_EQ(snd_bus_rd8(0x800000), 0x80u) << "the upper half's first byte";
  snd_bank_select(0xEF);
  EXPECT_EQ(bank(), 0u);
  up(0);
  EXPECT_EQ(snd_bus_rd8(0x800000), 0xFFu) << "no sample ROM";
}

TEST_F(SndBus, RamReadsAreLoggedOnceByWidthAndReplayedWithoutTheMemory) {
  up(0x300000);
  snd_bus_wr32(0x000010, 0xA1B2C3D4);
  snd_rl_open_for_test();
  snd_rl_set_mode(k_rl_logging);
  EXPECT_EQ(snd_bus_rd8(0x000010), 0xA1u);
  EXPECT_EQ(snd_bus_rd16(0x000012), 0xC3D4u);
  EXPECT_EQ(snd_bus_rd32(0x000010), 0xA1B2C3D4u);
  (void)snd_bus_rd32(0x600000);  // ROM, sample and open-bus reads are never logged
  (void)snd_bus_rd8(0x800000);
  (void)snd_bus_rd16(0x500000);
  const snd_rl_entry want[] = {{0xA1, k_rl_byte}, {0xC3D4, k_rl_word}, {int32_t(0xA1B2C3D4), k_rl_long}};
  ASSERT_EQ(snd_rl_count_for_test(), 3u);
  for (uint64_t i = 0; i < 3; i++) {
    EXPECT_EQ(snd_rl_entry_for_test(i).value, want[i].value) << i;
    EXPECT_EQ(snd_rl_entry_for_test(i).kind, want[i].kind) << i;
  }

  // Replaying: the log's values, not the memory's; writes dropped except
  // the bank's.
  snd_bus_wr32(0x000010, 0);
  snd_rl_rewind_for_test();
  snd_rl_set_mode(k_rl_replaying);
  EXPECT_EQ(snd_bus_rd8(0x000010), 0xA1u);
  EXPECT_EQ(snd_bus_rd16(0x000012), 0xC3D4u);
  EXPECT_EQ(snd_bus_rd32(0x000010), 0xA1B2C3D4u);
  EXPECT_EQ(snd_rl_missed(), 0);
  snd_bus_wr8(0x000020, 0x55);
  snd_bus_wr8(0x400001, 0x10);
  snd_rl_set_mode(k_rl_live);
  EXPECT_EQ(snd_bus_rd8(0x000020), 0u);
  EXPECT_EQ(bank(), 0x200000u);
}

}  // namespace
