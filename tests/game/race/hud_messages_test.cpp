#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/hud_test.h"

namespace {

using kt_test::blanked;
using kt_test::drawn;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

class HudMessages : public kt_test::HudTest {
 protected:
  // One mark a field: 'D' a draw, 'B' a blank, '.' neither.
  template <class Part>
  static std::string marks(int fields, Part part) {
    std::string out;
    for (int i = 0; i < fields; i++) {
      kt_test::command_list_reset();
      part();
      const ops_t ops = tiles();
      out += ops.empty() ? '.' : ops[0].kind;
    }
    return out;
  }
  static void flags(uint32_t bits) { plant32(k_car + k_car_flags, bits); }
};

// The blink rule: on for 4 fields, off for 4, from the banners' timers of
// 0x72 and the pit notice's restart while the car stays in the pit; a
// finished timer stays at 0.
TEST_F(HudMessages, BannersAndThePitNoticeBlinkFourOnFourOff) {
  plant32(k_checkpoint_timer, 0x72);
  EXPECT_EQ(marks(14, [] { hud_check_banner(); }), ".B...D...B...D");
  plant32(k_checkpoint_timer, 5);
  EXPECT_EQ(marks(8, [] { hud_check_banner(); }), "D...B...");
  EXPECT_EQ(peek32(k_checkpoint_timer), 0u);
  plant32(k_lap_timer, 0x72);
  EXPECT_EQ(marks(14, [] { hud_lap_time(k_car); }), ".B...D...B...D");
  flags(k_car_flag_in_pit);
  EXPECT_EQ(marks(16, [] { hud_pit_notice(k_record, k_car); }), "...D...B...D...B");
  // Out of the pit the notice ends with its blink.
  flags(0);
  plant32(k_record + k_hud_pit_timer, 6);
  EXPECT_EQ(marks(10, [] { hud_pit_notice(k_record, k_car); }), ".D...B....");
}

// The checkpoint banner's first field: the sound and the palette, the
// timer to 0x71 and nothing drawn.
TEST_F(HudMessages, TheCheckpointBannerStartsWithItsSound) {
  plant32(k_checkpoint_timer, 0x72);
  hud_check_banner();
  EXPECT_EQ(peek32(k_checkpoint_timer), 0x71u);
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xA0110F}));
  EXPECT_TRUE(tiles().empty());
}

// A checkpoint wipes the pit notice, the car in the pit or not, and the
// notice stays as it is while the banner runs.
TEST_F(HudMessages, ACheckpointWipesThePitNotice) {
  flags(k_car_flag_in_pit);
  plant32(k_record + k_hud_pit_timer, 3);
  plant32(k_checkpoint_timer, 0x72);
  hud_pit_notice(k_record, k_car);
  EXPECT_EQ(tiles(), (ops_t{blanked(at(26, 21))}));
  EXPECT_EQ(peek32(k_record + k_hud_pit_timer), 3u);
  kt_test::command_list_reset();
  plant32(k_checkpoint_timer, 0x40);
  hud_pit_notice(k_record, k_car);
  EXPECT_TRUE(tiles().empty());
  EXPECT_EQ(peek32(k_record + k_hud_pit_timer), 3u);
}

// The wrong-way warning by its count N and the field counter: cell A up to
// 454, gone in the field of 454, then cell B, the count held at 456; the
// flag cleared wipes both cells once; a checkpoint wipes them too.
TEST_F(HudMessages, TheWrongWayWarningMovesAfter454Fields) {
  struct Case {
    const char* name;
    uint8_t region;
    bool wrong_way;
    uint32_t count, fields, checkpoint;
    ops_t ops;
    uint32_t count_after;
  };
  const uint32_t a1 = at(22, 21), b1 = at(42, 44), a0 = at(26, 21), b0 = at(50, 42);
  const Case cases[] = {
      {"first field, on phase", 1, true, 0, 8, 0, {drawn(48, a1)}, 1},
      {"cell A, off phase", 1, true, 453, 16, 0, {blanked(a1)}, 454},
      {"between steps", 1, true, 100, 9, 0, {}, 101},
      {"gone for one field", 1, true, 454, 8, 0, {blanked(a1), blanked(b1)}, 455},
      {"cell B", 1, true, 455, 8, 0, {drawn(48, b1)}, 456},
      {"held at 456", 1, true, 456, 16, 0, {blanked(b1)}, 456},
      {"region 0, cell A", 0, true, 453, 16, 0, {blanked(a0)}, 454},
      {"region 0, cell B", 0, true, 460, 16, 0, {blanked(b0)}, 456},
      {"flag cleared", 1, false, 30, 8, 0, {blanked(a1), blanked(b1)}, 0},
      {"flag clear, nothing shown", 1, false, 0, 8, 0, {}, 0},
      {"checkpoint wipes", 0, true, 30, 8, 0x72, {blanked(a0), blanked(b0)}, 30},
      {"banner running", 0, true, 30, 8, 0x60, {}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::command_list_reset();
    plant8(k_region, c.region);
    flags(c.wrong_way ? k_car_flag_wrong_way : 0);
    plant32(k_record + k_hud_wrong_way_count, c.count);
    plant32(k_race_fields, c.fields);
    plant32(k_checkpoint_timer, c.checkpoint);
    hud_wrong_way(k_record, k_car);
    EXPECT_EQ(tiles(), c.ops);
    EXPECT_EQ(peek32(k_record + k_hud_wrong_way_count), c.count_after);
  }
  // The cell by the late flag in r3 and the region in r17, left in r11.
  struct At {
    uint32_t late, region, cell;
  } cells[] = {{0, 1, a1}, {1, 1, b1}, {0, 0, a0}, {1, 0, b0}};
  for (const At& c : cells) {
    kt_ctx.r[3] = c.late;
    kt_ctx.r[17] = c.region;
    kt_call(k_fn_hud_wrong_way_at);
    EXPECT_EQ(kt_ctx.r[11], c.cell);
  }
}

// The lap banner: label 104 only when both the whole fields and the
// fraction equal the best lap's (a NaN never does); the time split with
// the hundredths.
TEST_F(HudMessages, TheLapBannerLabelAndTime) {
  struct Case {
    const char* name;
    uint16_t last, best;
    float last_fraction, best_fraction;
    uint32_t label;
    const char* time;
  } cases[] = {
      {"the best lap", 250, 250, 0.5f, 0.5f, 104, "2:05.25"},
      {"fractions differ", 250, 250, 0.5f, 0.25f, 105, "2:05.25"},
      {"whole fields differ", 250, 251, 0.5f, 0.5f, 105, "2:05.25"},
      {"a NaN best fraction", 250, 250, 0.5f, NAN, 105, "2:05.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::command_list_reset();
    plant16(k_car + k_car_last_lap, c.last);
    plant16(k_car + k_car_best_lap, c.best);
    plant_f32(k_car + k_car_line_difference, c.last_fraction);
    plant_f32(k_car + k_car_line_fraction, c.best_fraction);
    plant32(k_lap_timer, 0x6D);
    hud_lap_time(k_car);
    EXPECT_EQ(tiles(), (ops_t{drawn(c.label, at(25, 15))}));
    EXPECT_EQ(texts(), (texts_t{{at(24, 17), c.time}}));
  }
  kt_test::command_list_reset();
  plant32(k_lap_timer, 0x71);
  hud_lap_time(k_car);
  EXPECT_EQ(tiles(), (ops_t{blanked(at(25, 15))}));
  EXPECT_EQ(texts(), (texts_t{{at(24, 17), "--"}}));
}

// ---- sector times ------------------------------------------------------------------------------

class HudSectors : public HudMessages {
 protected:
  static constexpr int32_t k_defaults[6] = {1000, 2000, 3000, 4000, 5000, 6000};

  void SetUp() override {
    kt_test::HudTest::SetUp();
    kt_test::program_window w = hud_image();
    std::vector<uint32_t> words;
    for (int32_t t : k_defaults) words.push_back(uint32_t(t));
    w.table(k_sect_default_times, words);
    w.install();
    flow_ready();
    hud_ready();
    sect_best_reset();
    plant32(k_word_1051A0, 1);
    plant8(k_course, 1);
    hud_sect_setup(k_record);
  }
  // Fields of driving, then a checkpoint; the texts of the checkpoint's
  // field.
  static texts_t drive_to_checkpoint(int fields) {
    plant32(k_checkpoint_timer, 0);
    for (int i = 0; i < fields; i++) {
      kt_test::command_list_reset();
      hud_sect_times(k_record, k_car);
    }
    kt_test::command_list_reset();
    plant32(k_checkpoint_timer, 0x71);
    hud_sect_times(k_record, k_car);
    plant32(k_checkpoint_timer, 0);
    return texts();
  }
  static texts_t lines(const std::string& numbers, const std::string& best_text,
                       const std::string& best, const std::string& last) {
    return {{at(49, 19), numbers}, {at(49, 21), best_text}, {at(49, 23), best},
            {at(49, 27), "LAST"},  {at(49, 29), last}};
  }
  static texts_t blank_lines() {
    return {{at(49, 19), "-1"}, {at(49, 21), "-2"}, {at(49, 23), "-3"},
            {at(49, 27), "-4"}, {at(49, 29), "-5"}};
  }
};

// The first sector starts 285 fields before the HUD's start; the lines
// show for 227 fields after the checkpoint; the sectors count 1, 2, 0; the
// new best goes into backup RAM in its two-word form, byte for byte.
TEST_F(HudSectors, TheFirstSectorIs285FieldsShort) {
  EXPECT_EQ(drive_to_checkpoint(969), lines("S1/2", "NEW", "B0:12.00", "T0:12.00"));
  const uint8_t bytes[8] = {0x00, 0x00, 0xAC, 0x02, 0xAC, 0x02, 0x00, 0x00};  // 684 = 0x2AC
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(kt_r8(k_sect_best_slots + 8 + i), bytes[i]) << i;
  EXPECT_EQ(sect_best_read(1), 684);
  int shown = 1;
  for (;; shown++) {
    kt_test::command_list_reset();
    hud_sect_times(k_record, k_car);
    if (texts() != lines("S1/2", "NEW", "B0:12.00", "T0:12.00")) break;
  }
  EXPECT_EQ(shown, 227);
  EXPECT_EQ(texts(), blank_lines());
  EXPECT_EQ(drive_to_checkpoint(5000 - 228), lines("S2/3", "OLD", "B0:52.63", "T1:27.71"));
  EXPECT_EQ(drive_to_checkpoint(0), lines("S3/1", "NEW", "B0:00.01", "T0:00.01"));
  EXPECT_EQ(sect_best_read(0), 1);
  EXPECT_EQ(sect_best_read(2), 3000);
}

// A time equal to the best counts as a new best and is written again.
TEST_F(HudSectors, ATimeEqualToTheBestIsANewBest) {
  struct Case {
    int32_t best;
    const char* text;
    int32_t stored;
  } cases[] = {{685, "NEW", 684}, {684, "NEW", 684}, {683, "OLD", 683}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.best);
    hud_sect_setup(k_record);
    sect_best_write(1, c.best);
    const texts_t t = drive_to_checkpoint(969);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[1].second, c.text);
    EXPECT_EQ(sect_best_read(1), c.stored);
  }
}

// A checkpoint passed with the wrong-way flag changed since the last one
// shows the blank lines, but the time is kept and the best stored (the
// sectors count the other way round: the first one is sector 0); the next
// checkpoint with the flag unchanged shows its lines again.
TEST_F(HudSectors, AFlagChangeShowsBlankLinesButStores) {
  flags(k_car_flag_wrong_way);
  EXPECT_EQ(drive_to_checkpoint(969), blank_lines());
  EXPECT_EQ(sect_best_read(0), 684);
  EXPECT_EQ(sect_best_read(1), 2000);
  EXPECT_EQ(int32_t(peek32(k_record + k_hud_sect_last)), 684);
  EXPECT_EQ(drive_to_checkpoint(10), lines("S2/3", "NEW", "B0:00.19", "T0:00.19"));
}

// Races with rivals and courses 0 and 2 have no sector times at all.
TEST_F(HudSectors, NoSectorTimesWithRivalsOrOnCourses0And2) {
  struct Case {
    uint32_t alone;
    uint8_t course;
  } cases[] = {{0, 1}, {0, 3}, {1, 0}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.course));
    plant32(k_word_1051A0, c.alone);
    plant8(k_course, c.course);
    hud_sect_setup(k_record);
    EXPECT_TRUE(drive_to_checkpoint(969).empty());
    EXPECT_EQ(int32_t(peek32(k_record + k_hud_sect_fields)), -285);
  }
  EXPECT_EQ(sect_best_read(1), 2000);
}

// The two-word form round-trips, and course 3's sectors take slots 3 to 5.
TEST_F(HudSectors, TheBestTimesRoundTripThroughBackupRam) {
  for (int32_t t : {0, 1, 0x12345678, -1, 200000}) {
    SCOPED_TRACE(t);
    sect_best_write(4, t);
    EXPECT_EQ(sect_best_read(4), t);
  }
  for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(sect_best_read(k), k_defaults[k]) << k;
  plant8(k_course, 3);
  drive_to_checkpoint(969);
  EXPECT_EQ(sect_best_read(4), 684);
}

}  // namespace
