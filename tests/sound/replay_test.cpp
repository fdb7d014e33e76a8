// The replay log and checkpoints: the log's kinds and its limit, the
// checkpoints the foreground loop gives, and replays that come out where
// the program is, or miss.
#include "sound/replay.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/driver.h"
#include "sound/driver/driver_fg2.h"
#include "sound/driver/driver_map.h"
#include "sound/driver/snd_bus.h"
#include "sound/driver_ops.h"
#include "sound/sound.h"
#include "tests/support/snd_program.h"
#include "tests/support/state_file.h"
#include "tests/support/switch_env.h"

namespace {

constexpr uint32_t k_source = 0x040000;
constexpr uint32_t k_ring = 0x010000;

uint32_t blob_pc(const snd_checkpoint_blob* b) {
  return uint32_t(b->bytes[72]) | uint32_t(b->bytes[73]) << 8 | uint32_t(b->bytes[74]) << 16 |
         uint32_t(b->bytes[75]) << 24;
}

// The driver's foreground loop over chip 0's records with record 0
// streaming and a few commands queued, run slice by slice as the board
// runs it: logging around each run, the count after it.
class DriverReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.own_routines().reset(k_ram_stack_top, k_pc_fg_entry);
    p_.up();
    for (uint32_t i = 0; i < k_voices; i++) {
      snd_bus_wr8(k_ram_streams + k_record_bytes * i + k_stream_monitor, ((i + 1) & 31) * 8);
      snd_bus_wr8(k_bus_ram2_base + k_ram_streams + k_record_bytes * i + k_stream_monitor, ((i + 1) & 31) * 8);
    }
    for (uint32_t o = 0; o < 0x8000; o++) snd_bus_wr8(k_source + o, o * 13 + 5);
    const uint32_t r = k_ram_streams;
    snd_bus_wr8(r + k_stream_flags, 0x80);
    snd_bus_wr8(r + k_stream_phase, 0x10);
    snd_bus_wr32(r + k_stream_source, k_source);
    snd_bus_wr32(r + k_stream_write, k_ring);
    snd_bus_wr32(r + k_stream_remaining, 0x300);  // then silence: its zero fill ends no checkpoint
    snd_bus_wr32(r + k_stream_ring, k_ring);
    snd_bus_wr32(r + k_stream_loop_count, 0x80000000);
    for (uint32_t i = 0; i < 6; i++) snd_bus_wr8(k_ram_queue + 4 * i, 0x90 | i);
    snd_bus_wr8(k_ram_queue_count, 6);
    int32_t registers[16] = {};
    registers[14] = int32_t(k_ram_streams);
    registers[15] = int32_t(k_ram_stack_top);
    snd_driver_c()->set_cpu(registers, 0x2000, k_pc_fg_entry);
  }
  void TearDown() override { kt_test::snd_program::down(); }
  void slices(int n) {
    for (int i = 0; i < n; i++) {
      snd_rl_set_mode(k_rl_logging);
      snd_driver_c()->run();
      snd_rl_set_mode(k_rl_live);
      snd_rl_slice_done();
    }
  }
  kt_test::snd_program p_;
};

// The loop gives checkpoints at its resumable points; a replay from the
// last one reruns the slices since and ends with the live registers, the
// whole log used. Right after a checkpoint nothing is replayed.
TEST_F(DriverReplay, AReplayFromTheLoopsCheckpointEndsWhereTheProgramIs) {
  bool replayed_some = false, replayed_none = false;
  for (int round = 0; round < 60 && !(replayed_some && replayed_none); round++) {
    slices(7);
    const snd_checkpoint_blob* blob = snd_rl_blob();
    ASSERT_NE(blob, nullptr);
    EXPECT_TRUE(snd2_fg_can_resume(blob_pc(blob))) << std::hex << blob_pc(blob);
    EXPECT_EQ(blob->bytes[68] & 0x40, 0x40) << "resumed, not started";
    const uint64_t k = snd_rl_slices_since_checkpoint();
    (k ? replayed_some : replayed_none) = true;
    ASSERT_TRUE(replay68(1)) << "k " << k << " log " << snd_rl_log_count();
  }
  EXPECT_TRUE(replayed_some);
  EXPECT_TRUE(replayed_none);
  EXPECT_EQ(snd_bus_rd8(k_ram_queue_count), 0u) << "the commands were taken";
}

// A log whose kinds are not the program's reads misses, and the replay
// fails.
TEST_F(DriverReplay, ALogOfOtherKindsMisses) {
  int tried = 0;
  for (int round = 0; round < 60 && !tried; round++) {
    slices(5);
    const size_t n = snd_rl_log_count();
    if (snd_rl_slices_since_checkpoint() == 0 || n == 0) continue;
    std::vector<int32_t> values(snd_rl_log_values(), snd_rl_log_values() + n);
    std::vector<uint8_t> kinds(n, k_rl_register);
    const snd_checkpoint_blob blob = *snd_rl_blob();
    ASSERT_TRUE(snd_rl_restore(&blob, snd_rl_checkpoint_bank(), snd_rl_slices_since_checkpoint(), values.data(),
                               kinds.data(), n));
    EXPECT_FALSE(replay68(0));
    tried = 1;
  }
  EXPECT_TRUE(tried);
}

// A state saved some slices past the checkpoint loads by replay: the
// driver then runs on exactly as the unsaved one did, registers and sound
// RAM alike.
TEST_F(DriverReplay, AStateSavedPastTheCheckpointRunsOnAsTheUnsavedOne) {
  int tries = 0;
  do slices(3);
  while (snd_rl_slices_since_checkpoint() == 0 && ++tries < 100);
  ASSERT_GT(snd_rl_slices_since_checkpoint(), 0u);
  kt_test::state_file file;
  ASSERT_TRUE(file.save({sound_state, sound_state_ext, sound_state_tail}).ok);
  const auto snapshot = [&] {
    std::vector<uint32_t> out;
    for (uint32_t a = 0; a < 0x20000; a += 4) out.push_back(snd_bus_rd32(a));
    int32_t registers[16];
    uint16_t sr = 0;
    uint32_t pc = 0;
    snd_driver_c()->get_cpu(registers, &sr, &pc);
    out.insert(out.end(), registers, registers + 16);
    out.push_back(sr);
    out.push_back(pc);
    return out;
  };
  slices(600);
  const std::vector<uint32_t> unsaved = snapshot();
  ASSERT_TRUE(file.load({sound_state, sound_state_ext, sound_state_tail}).ok);
  slices(600);
  EXPECT_TRUE(snapshot() == unsaved);
}

TEST(ReplayLog, LevelsAndRegistersAreLoggedAndServedByKind) {
  snd_rl_reset();
  snd_rl_open_for_test();
  snd_rl_set_mode(k_rl_logging);
  EXPECT_EQ(snd_rl_level(3), 3);
  snd_rl_reg_log(0x12345);
  snd_rl_set_mode(k_rl_replaying);
  uint32_t value = 0;
  EXPECT_EQ(snd_rl_level(0), 3);
  ASSERT_TRUE(snd_rl_reg_read(&value));
  EXPECT_EQ(value, 0x2345u) << "a register word";
  EXPECT_FALSE(snd_rl_missed());
  EXPECT_EQ(snd_rl_level(0), 0) << "past the log's end";
  EXPECT_TRUE(snd_rl_missed());
  snd_rl_reset();
}

// At 16,777,216 entries the next read overflows the log: no save can carry
// the checkpoint until the next one.
TEST(ReplayLog, TheLogOverflowsPastItsLimitUntilTheNextCheckpoint) {
  snd_rl_reset();
  const snd_checkpoint_blob blob{};
  snd_rl_checkpoint(&blob);
  for (size_t i = 0; i < k_rl_max_entries; i++) snd_rl_push_for_test(k_rl_byte, 1);
  EXPECT_FALSE(snd_rl_overflowed());
  EXPECT_TRUE(snd_rl_checkpoint_usable());
  snd_rl_push_for_test(k_rl_byte, 1);
  EXPECT_TRUE(snd_rl_overflowed());
  EXPECT_FALSE(snd_rl_checkpoint_usable());
  EXPECT_EQ(snd_rl_log_count(), k_rl_max_entries);
  snd_rl_checkpoint(&blob);
  EXPECT_TRUE(snd_rl_checkpoint_usable());
  EXPECT_EQ(snd_rl_log_count(), 0u);
  snd_rl_reset();
}

TEST(DriverReplayDeathTest, TheSelfTestEndsTheProcessWith3WhenAReplayDiverges) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kt_test::snd_program p;
        p.own_routines().reset(k_ram_stack_top, k_pc_fg_entry);
        p.up();
        int32_t registers[16] = {};
        registers[14] = int32_t(k_ram_streams);
        registers[15] = int32_t(k_ram_stack_top);
        snd_driver_c()->set_cpu(registers, 0x2000, k_pc_fg_entry);
        const snd_checkpoint_blob blob = *snd_rl_blob();
        const int32_t values[1] = {0};
        const uint8_t kinds[1] = {k_rl_long};
        (void)snd_rl_restore(&blob, 0, 1, values, kinds, 1);
        kt_test::scoped_switch on("KT_SND_REPLAY", "1");
        replay_selftest();
      },
      ::testing::ExitedWithCode(3), "the 68000's replay diverged at field 0");
}

}  // namespace
