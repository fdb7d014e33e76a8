// The fixed sound commands, seen in the sound-command ring (nothing drains
// it here: interrupts stay off), and the big text in fixed sizes, seen in
// the block the console composes and in the registers the entries leave.
#include "game/system/sound_cues.h"

#include <cstdint>
#include <vector>

#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

class SoundCues : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    sound_queue_reset();
  }

  // The commands waiting in the ring, oldest first.
  static std::vector<uint32_t> queued() {
    std::vector<uint32_t> commands;
    uint32_t read = peek8(k_queue_read);
    for (uint32_t i = 0; i < peek8(k_queue_count); i++) {
      commands.push_back(peek32(k_queue_ring + (read + 4 * i) % k_queue_ring_bytes));
    }
    return commands;
  }
};

// ---- sound commands ----------------------------------------------------------------------

// The eight channels in their order, then the reset cue; the race sounds'
// flags, tallies and hold are cleared and their neighbours kept; CR0 is the
// last queueing's (nine queued: greater than 1).
TEST_F(SoundCues, SoundResetSilencesTheChannelsInOrderThenClearsTheCueState) {
  plant8(k_race_cue_flags, 0x3F);
  plant32(k_commentary_tallies, 0x01020304);
  plant32(k_commentary_hold, 228);
  plant32(0x1044C8, 0x11111111);
  plant32(0x1044D0, 0x22222222);
  plant8(0x1044D6, 0x33);
  plant8(0x1044D8, 0x44);
  kt_call(k_fn_sound_reset);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0xA07000, 0xA67000, 0xA47000, 0xA77000, 0xA37000,
                                             0xA17000, 0xA27000, 0xA57000, 0xA0110A}));
  EXPECT_EQ(peek8(k_race_cue_flags), 0);
  EXPECT_EQ(peek32(k_commentary_tallies), 0u);
  EXPECT_EQ(peek32(k_commentary_hold), 0u);
  EXPECT_EQ(peek32(0x1044C8), 0x11111111u);
  EXPECT_EQ(peek32(0x1044D0), 0x22222222u);
  EXPECT_EQ(peek8(0x1044D6), 0x33);
  EXPECT_EQ(peek8(0x1044D8), 0x44);
  EXPECT_EQ(kt_crf(0) & ~k_cr_so, k_cr_gt);
}

TEST_F(SoundCues, CreditSoundOnlyWithTheCreditAddedFlag) {
  for (uint8_t flag : {0, 1, 0x80}) {
    SCOPED_TRACE(int(flag));
    kt_test::reset_board();
    kt_test::freeze_registry();
    plant8(k_credit_added, flag);
    kt_call(k_fn_credit_sound_update);
    EXPECT_EQ(queued(), flag ? std::vector<uint32_t>{0xA01144} : std::vector<uint32_t>{});
    EXPECT_EQ(peek8(k_credit_added), 0);
  }
}

// Above 191 fields the clock ticks at 7 mod 64, at or below at 7 mod 32;
// never while the player car's flags have 0x00010000.
TEST_F(SoundCues, RaceClockTicksAtItsMarksUnlessThePlayerCarIsSilenced) {
  constexpr uint32_t k_car = 0x120000;
  struct Case {
    int32_t clock;
    uint32_t car_flags;
    bool ticks;
  } cases[] = {
      {199, 0, true},
      {167, 0, true},
      {231, 0, false},
      {263, 0, true},
      {191, 0, false},
      {135, 0, true},
      {7, 0, true},
      {200, 0, false},
      {199, 0x00010000, false},
      {167, 0x00010000, false},
      {167, 0xFFFEFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clock << " flags " << std::hex << c.car_flags);
    kt_test::reset_board();
    kt_test::freeze_registry();
    plant32(k_player_car, k_car);
    plant32(k_car, c.car_flags);
    plant32(k_race_clock, uint32_t(c.clock));
    kt_call(k_fn_race_clock_tick_sound);
    EXPECT_EQ(queued(), c.ticks ? std::vector<uint32_t>{0xA01146} : std::vector<uint32_t>{});
  }
}

TEST_F(SoundCues, CourseMusicComesFromTheProgramImagesTable) {
  for (uint32_t course = 0; course < 5; course++)
    plant32(k_course_music + 4 * course, 0xA30000 + course);
  plant8(k_course, 3);
  kt_call(k_fn_course_music_start);
  EXPECT_EQ(queued(), std::vector<uint32_t>{0xA30003});
}

TEST_F(SoundCues, PreRaceQueuesItsThreeCommandsInOrder) {
  kt_call(k_fn_sound_pre_race);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0xAF6F00, 0xA00002, 0xA00003}));
}

// ---- big text ----------------------------------------------------------------------------

constexpr uint32_t k_fonts = 0x60000;
constexpr uint32_t k_text = 0x61000;
constexpr uint32_t k_position = 0xF10F8000;
constexpr uint16_t k_sentinel = 0xBEEF;

// Each entry composes "AB" in a font whose first character is 'A' with its
// own size: character i's block of wide x rows entries, numbered row after
// row from i x wide x rows (bit 7 copied into bit 14), in a block whose
// rows are 2 x wide entries. The 3x2 and 17x11 entries leave r3 at the
// text's NUL, r4 = 0, XER's carry and CR1 from the font's kind against 16;
// the others leave the registers as they were.
TEST_F(SoundCues, EachBigTextEntryDrawsWithItsOwnSize) {
  struct Case {
    uint32_t entry;
    uint32_t wide, rows;
    bool full;
  } cases[] = {
      {k_fn_big_text_draw_1x2, 1, 2, false},    {k_fn_big_text_draw_2x2, 2, 2, false},
      {k_fn_big_text_draw_2x3, 2, 3, false},    {k_fn_big_text_draw_3x2, 3, 2, true},
      {k_fn_big_text_draw_3x5, 3, 5, false},    {k_fn_big_text_draw_4x4, 4, 4, false},
      {k_fn_big_text_draw_5x7, 5, 7, false},    {k_fn_big_text_draw_11x11, 11, 11, false},
      {k_fn_big_text_draw_17x11, 17, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wide << "x" << c.rows);
    kt_test::reset_board();
    kt_test::freeze_registry();
    plant32(k_big_text_fonts, k_fonts);
    plant32(k_fonts, uint32_t('A') << 24);  // font 0: kind 0, no high bits, slot 0
    plant8(k_text, 'A');
    plant8(k_text + 1, 'B');
    uint32_t block_entries = 2 * c.wide * c.rows;
    kt_test::plant16(k_big_text_block + 2 * block_entries, k_sentinel);

    kt_ctx.r[3] = k_text;
    kt_ctx.r[4] = 0;
    kt_ctx.r[11] = k_position;
    kt_ctx.xer = 0;
    kt_ctx.cr = 0;
    kt_call(c.entry);

    bool all_numbered = true;
    for (uint32_t i = 0; i < 2 && all_numbered; i++) {
      for (uint32_t r = 0; r < c.rows; r++) {
        for (uint32_t x = 0; x < c.wide; x++) {
          uint32_t m = i * c.wide * c.rows + r * c.wide + x;
          uint32_t entry = (m | (m << 7 & 0x4000)) & 0xFFFF;
          uint32_t at = k_big_text_block + 2 * (r * 2 * c.wide + i * c.wide + x);
          if (peek16(at) != entry) all_numbered = false;
        }
      }
    }
    EXPECT_TRUE(all_numbered);
    EXPECT_EQ(peek16(k_big_text_block + 2 * block_entries), k_sentinel);
    if (c.full) {
      EXPECT_EQ(kt_ctx.r[3], k_text + 2);
      EXPECT_EQ(kt_ctx.r[4], 0u);
      EXPECT_EQ(kt_ctx.xer & k_xer_ca, k_xer_ca);
      EXPECT_EQ(kt_crf(1), k_cr_lt);  // kind 0 against 16
    } else {
      EXPECT_EQ(kt_ctx.r[3], k_text);
      EXPECT_EQ(kt_ctx.xer, 0u);
      EXPECT_EQ(kt_crf(1), 0u);
    }
  }
}

// Condition field 1 compares the font's kind with 16, whatever the font.
TEST_F(SoundCues, TheFullEntriesCompareTheFontsKindWith16) {
  struct Case {
    uint8_t kind;
    uint32_t crf1;
  } cases[] = {{0, k_cr_lt}, {15, k_cr_lt}, {16, k_cr_eq}, {17, k_cr_gt}, {255, k_cr_gt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    kt_test::reset_board();
    plant32(k_big_text_fonts, k_fonts);
    plant32(k_fonts + 4 * 2, uint32_t('A') << 24 | uint32_t(c.kind) << 16);
    plant8(k_text, 'A');
    big_text_shim_full(k_text, 2);
    EXPECT_EQ(kt_ctx.r[3], k_text + 1);
    EXPECT_EQ(kt_crf(1) & ~k_cr_so, c.crf1);
  }
}

}  // namespace
