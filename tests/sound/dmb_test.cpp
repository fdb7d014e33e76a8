// The music board's record: the board holds the null row until a record is
// installed (and again when null is), the null row fills every entry and is
// an absent board, and an installed record's calls reach it in order with
// their arguments.
#include "sound/dmb/dmb.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/sound.h"
#include "tests/support/dmb_fake.h"
#include "tests/support/records.h"

namespace {

class DmbOps : public ::testing::Test {
 protected:
  void TearDown() override { sound_set_dmb_ops(nullptr); }
};

TEST_F(DmbOps, EveryRowFillsEveryEntry) {
  EXPECT_TRUE(kt_test::every_entry_filled(*dmb_null()));
  EXPECT_TRUE(kt_test::every_entry_filled(*kt_test::fresh_fake_dmb()));
}

TEST_F(DmbOps, TheBoardHoldsTheNullRowUntilARecordIsInstalled) {
  EXPECT_EQ(sound_dmb_ops(), dmb_null());
  sound_set_dmb_ops(kt_test::fresh_fake_dmb());
  EXPECT_NE(sound_dmb_ops(), dmb_null());
  sound_set_dmb_ops(nullptr);
  ASSERT_EQ(sound_dmb_ops(), dmb_null());

  // The null row is an absent board: it attaches to nothing, answers 0
  // and adds nothing to the accumulators.
  const dmb_ops* dmb = sound_dmb_ops();
  EXPECT_EQ(std::string(dmb->name), "no music board");
  const uint8_t program[256] = {};
  dmb->init(program, sizeof program, program, sizeof program);
  dmb->midi(0x90);
  int32_t left = 5, right = -5;
  dmb->sample(&left, &right);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(right, -5);
  EXPECT_EQ(dmb->present(), 0);
  EXPECT_EQ(dmb->volume(), 0);
  EXPECT_EQ(dmb->pan(), 0);
}

TEST_F(DmbOps, TheBoardCallsThroughTheInstalledRecordInOrder) {
  sound_set_dmb_ops(kt_test::fresh_fake_dmb());
  kt_test::dmb_fake& fake = kt_test::fake_dmb();
  fake.volume = 100;
  fake.pan = 2;
  fake.left = 300;
  fake.right = -20;

  const dmb_ops* dmb = sound_dmb_ops();
  const uint8_t program[256] = {}, mpeg[4096] = {};
  dmb->init(program, sizeof program, mpeg, sizeof mpeg);
  EXPECT_EQ(fake.program, program);
  EXPECT_EQ(fake.mpeg, mpeg);
  EXPECT_EQ(dmb->present(), 1);
  EXPECT_EQ(dmb->volume(), 100);
  EXPECT_EQ(dmb->pan(), 2);
  dmb->midi(0x9A);
  int32_t left = 1000, right = 1000;
  dmb->sample(&left, &right);
  dmb->sample(&left, &right);
  EXPECT_EQ(left, 1600) << "each sample adds to what the accumulator holds";
  EXPECT_EQ(right, 960);
  dmb->state(nullptr);
  dmb->reset();
  dmb->replay_state(nullptr);

  const std::vector<std::string> want = {"init 256 4096", "midi 9A", "sample", "sample",
                                         "state",         "reset",   "replay_state"};
  EXPECT_EQ(fake.calls, want);
}

}  // namespace
