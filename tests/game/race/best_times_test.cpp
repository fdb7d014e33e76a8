#include "game/race/best_times.h"

#include <array>
#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/backup.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek8;
using kt_test::peek32;
using kt_test::plant8;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_player = 0x180000;

void plant_f32(uint32_t address, float value) { plant32(address, kt_float_bits(value)); }
float peek_f32(uint32_t address) { return kt_bits_float(peek32(address)); }

// A block's entries as {rank, spare, car, mark, time, name, correction}.
struct entry {
  uint8_t rank, spare, car, mark;
  uint32_t time, name;
  float correction;
  bool operator==(const entry&) const = default;
};

void plant_entry(uint32_t at, const entry& e) {
  plant8(at, e.rank);
  plant8(at + 1, e.spare);
  plant8(at + 2, e.car);
  plant8(at + 3, e.mark);
  plant32(at + 4, e.time);
  plant32(at + 8, e.name);
  plant_f32(at + 12, e.correction);
}

entry peek_entry(uint32_t at) {
  return {peek8(at),       peek8(at + 1),      peek8(at + 2),      peek8(at + 3),
          peek32(at + 4),  peek32(at + 8),     peek_f32(at + 12)};
}

std::vector<entry> block_of(uint32_t block) {
  std::vector<entry> out;
  for (uint32_t i = 0; i < 5; i++) out.push_back(peek_entry(block + 16 * i));
  return out;
}

// Five entries 100 to 500 fields with a correction of 0.5, named AAA to
// AAE, ranks 1 to 5 and a spare byte 0xA0 + rank that no sort may move.
std::vector<entry> standard_block() {
  std::vector<entry> out;
  for (uint8_t i = 0; i < 5; i++) {
    out.push_back({uint8_t(i + 1), uint8_t(0xA1 + i), uint8_t(i), 0, 100u * (i + 1),
                   0x41410000u | uint32_t(0x41 + i) << 8, 0.5f});
  }
  return out;
}

class BestTimes : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    plant32(k_player_car, k_player);
  }

  static void plant_block(uint32_t block, const std::vector<entry>& entries) {
    for (uint32_t i = 0; i < entries.size(); i++) plant_entry(block + 16 * i, entries[i]);
  }

  // Course 2 selected in both RAM tables, each holding the standard block.
  static void plant_tables() {
    plant8(k_course, 2);
    best_times_course_select();
    plant_block(peek32(k_best_block_rivals), standard_block());
    plant_block(peek32(k_best_block_alone), standard_block());
  }

  // A finished single-cabinet race of t fields whose shown correction is x.
  static void plant_race(uint32_t t, float x) {
    plant32(k_race_over, 0xC0000000);
    plant8(k_linked_finish, 0);
    plant32(k_race_fields, t);
    plant_f32(k_player + k_car_race_fraction, -x);
    plant8(k_chosen_car, 6);
    plant32(k_race_start_cleared, 0x00000101);
    plant32(k_best_times_name, 0x4E4E4E00);
  }

  // The three table keys of a bank's list in the program image.
  static void plant_key_lists() {
    for (uint32_t s = 0; s < 3; s++) {
      plant32(k_best_key_list_rivals + 4 * s, k_best_keys_rivals + 400 * s);
      plant32(k_best_key_list_alone + 4 * s, k_best_keys_alone + 400 * s);
    }
  }
};

// ---- the backup keys -------------------------------------------------------------------------

// A value's halves lie in the low halves of two words read byte-reversed:
// what the backup journal writes by logical address comes back, and what
// the words' other halves hold does not count.
TEST_F(BestTimes, AValueRoundTripsThroughTwoByteReversedWords) {
  const uint32_t key = k_best_keys_alone + 400 * 2 + 80 * 4 + 12;
  const uint32_t word = k_backup_base + ((2 * key) & 0x1FFFC);
  for (uint32_t value : {0x12345678u, 0u, 0xFFFFFFFFu, 0x80000001u}) {
    SCOPED_TRACE(value);
    bkup_write32(key, value);
    EXPECT_EQ(bk_get32(key), value);
    EXPECT_EQ(__builtin_bswap32(kt_r32(word)) & 0xFFFF, value >> 16);
    EXPECT_EQ(__builtin_bswap32(kt_r32(word + 4)) & 0xFFFF, value & 0xFFFF);
  }
  // The words' other halves are what the reader ignores.
  kt_w32(word, __builtin_bswap32(0xBEEF0000u | 0x1234));
  kt_w32(word + 4, __builtin_bswap32(0xCAFE0000u | 0x5678));
  EXPECT_EQ(bk_get32(key), 0x12345678u);
}

// ---- entering a time -------------------------------------------------------------------------

// One table: the race time t with the shown correction x against entries of
// 100 to 500 fields, each corrected by 0.5; the rank and the block after.
TEST_F(BestTimes, EnteringATimeByTimeAndCorrection) {
  struct Case {
    const char* name;
    uint32_t time;
    float correction;
    uint32_t rank;
  } cases[] = {
      {"equal to entry 3, a smaller correction goes above it", 300, 0.25f, 3},
      {"equal to entry 3, an equal correction stays below", 300, 0.5f, 4},
      {"equal to entry 3, a larger correction stays below", 300, 0.75f, 4},
      {"the best time of all", 50, 0.0f, 1},
      {"equal to entry 5 with a smaller correction", 500, 0.25f, 5},
      {"equal to entry 5 with an equal correction", 500, 0.5f, 0},
      {"above entry 5", 501, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_tables();
    plant_race(c.time, c.correction);
    best_times_enter();
    EXPECT_EQ(peek32(k_best_times_rank), c.rank);
    // The times from the rank's slot down move one down; the rank bytes stay
    // with their slots.
    const std::vector<entry> before = standard_block();
    std::vector<entry> want = before;
    if (c.rank != 0) {
      const entry added = {0, 0, 6, 1, c.time, 0x4E4E4E00, c.correction};
      for (uint32_t i = c.rank - 1; i < 5; i++) {
        const entry& from = i == c.rank - 1 ? added : before[i - 1];
        want[i] = {before[i].rank, before[i].spare, from.car,          from.mark,
                   from.time,      from.name,       from.correction};
      }
    }
    EXPECT_EQ(block_of(peek32(k_best_block_rivals)), want);
    EXPECT_EQ(block_of(peek32(k_best_block_alone)), standard_block());
  }
}

// An unfinished race or a linked one enters nothing and leaves rank 0; a
// race without rivals enters into the bank without them only.
TEST_F(BestTimes, OnlyAFinishedSingleRaceEntersInItsBank) {
  plant_tables();
  plant_race(50, 0.0f);
  plant32(k_best_times_rank, 9);
  plant32(k_race_over, 0xBFFFFFFF);
  best_times_enter();
  EXPECT_EQ(peek32(k_best_times_rank), 0u);

  plant_race(50, 0.0f);
  plant8(k_linked_finish, 1);
  best_times_enter();
  EXPECT_EQ(peek32(k_best_times_rank), 0u);
  EXPECT_EQ(block_of(peek32(k_best_block_rivals)), standard_block());

  plant_race(50, 0.0f);
  plant32(k_word_1051A0, 1);
  best_times_enter();
  EXPECT_EQ(peek32(k_best_times_rank), 1u);
  EXPECT_EQ(block_of(peek32(k_best_block_rivals)), standard_block());
  EXPECT_EQ(peek32(peek32(k_best_block_alone) + 4), 50u);
}

// The registered sort leaves the rank in r10, the player's record its rank
// number in r3 and the name's address in r4.
TEST_F(BestTimes, TheAdaptersLeaveTheirRegisters) {
  plant_tables();
  const uint32_t block = peek32(k_best_block_rivals);
  plant32(block + 64 + 4, 150);
  kt_call(k_fn_best_times_sort);
  EXPECT_EQ(kt_ctx.r[10], 2u);
  EXPECT_EQ(peek32(block + 16 + 4), 150u);
  EXPECT_EQ(peek8(block + 16), 2u);

  plant32(k_best_times_rank, 2);
  kt_call(k_fn_best_times_player_record);
  EXPECT_EQ(kt_ctx.r[3], 2u);
  EXPECT_EQ(kt_ctx.r[4], block + 16 + 8);
}

// ---- defaults, load and save -----------------------------------------------------------------

// The defaults go into every mode's table of both banks, the times scaled
// by the course's multiplier for the mode, the other words as they stand.
TEST_F(BestTimes, TheDefaultsScaleTheTimesByTheCoursesMultiplier) {
  constexpr uint32_t k_multipliers = 0x70000;
  for (uint32_t c = 0; c < 5; c++) {
    plant32(k_course_rows + 128 * c + 4, k_multipliers + 4 * c);
    for (uint32_t s = 0; s < 3; s++) plant8(k_multipliers + 4 * c + s, uint8_t(1 + c + 5 * s));
  }
  for (uint32_t w = 0; w < 100; w++) {
    plant32(k_best_defaults_rivals + 4 * w, 0x01000000 + w);
    plant32(k_best_defaults_alone + 4 * w, 0x02000000 + w);
  }
  best_times_defaults_write();
  for (uint32_t bank = 0; bank < 2; bank++) {
    for (uint32_t s = 0; s < 3; s++) {
      for (uint32_t c = 0; c < 5; c++) {
        SCOPED_TRACE(std::to_string(bank) + " " + std::to_string(s) + " " + std::to_string(c));
        const uint32_t key = (bank ? k_best_keys_alone : k_best_keys_rivals) + 400 * s + 80 * c;
        const uint32_t base = (bank ? 0x02000000u : 0x01000000u) + 20 * c;
        const uint32_t m = 1 + c + 5 * s;
        for (uint32_t e = 0; e < 5; e++) {
          EXPECT_EQ(bk_get32(key + 16 * e), base + 4 * e);
          EXPECT_EQ(bk_get32(key + 16 * e + 4), (base + 4 * e + 1) * m);
          EXPECT_EQ(bk_get32(key + 16 * e + 8), base + 4 * e + 2);
          EXPECT_EQ(bk_get32(key + 16 * e + 12), base + 4 * e + 3);
        }
      }
    }
  }
  EXPECT_EQ(bkup_nesting(), 0u);
}

// The load reads the current mode's table of each bank; another mode reads
// another table of the same bank.
TEST_F(BestTimes, TheGameModeChoosesTheTableLoaded) {
  plant_key_lists();
  for (uint32_t bank = 0; bank < 2; bank++) {
    for (uint32_t s = 0; s < 3; s++) {
      const uint32_t key = (bank ? k_best_keys_alone : k_best_keys_rivals) + 400 * s;
      for (uint32_t w = 0; w < 100; w++) bkup_write32(key + 4 * w, bank << 24 | s << 16 | w);
    }
  }
  for (uint32_t s = 0; s < 3; s++) {
    SCOPED_TRACE(s);
    plant8(k_game_mode, uint8_t(s));
    best_times_load();
    for (uint32_t w : {0u, 1u, 57u, 99u}) {
      EXPECT_EQ(peek32(k_best_times_rivals + 4 * w), s << 16 | w);
      EXPECT_EQ(peek32(k_best_times_alone + 4 * w), 1u << 24 | s << 16 | w);
    }
  }
}

// The save writes the current block's 20 words to the course's keys of the
// race's bank and mode, through the journal (no level left open), and no
// other key.
TEST_F(BestTimes, TheSaveWritesTheCoursesBlockToItsKeys) {
  plant_key_lists();
  for (uint32_t alone = 0; alone < 2; alone++) {
    SCOPED_TRACE(alone);
    kt_test::reset_board();
    plant_key_lists();
    plant8(k_game_mode, 1);
    plant32(k_word_1051A0, alone);
    plant8(k_course, 3);
    best_times_course_select();
    const uint32_t block = peek32(alone ? k_best_block_alone : k_best_block_rivals);
    for (uint32_t w = 0; w < 20; w++) plant32(block + 4 * w, 0x5A000000 + w);
    best_times_save();
    EXPECT_EQ(bkup_nesting(), 0u);
    const uint32_t key = (alone ? k_best_keys_alone : k_best_keys_rivals) + 400 + 80 * 3;
    for (uint32_t w = 0; w < 20; w++) EXPECT_EQ(bk_get32(key + 4 * w), 0x5A000000 + w);
    EXPECT_EQ(bk_get32(key - 4), 0u);
    EXPECT_EQ(bk_get32(key + 80), 0u);
    const uint32_t other = (alone ? k_best_keys_rivals : k_best_keys_alone) + 400 + 80 * 3;
    EXPECT_EQ(bk_get32(other), 0u);
  }
}

// A game mode with no key in the lists loads and saves nothing: the RAM
// tables and the stored ones stay, and one line says why.
TEST_F(BestTimes, AModeWithoutAKeyLoadsAndSavesNothing) {
  plant_key_lists();
  plant32(k_best_key_list_alone + 12, k_best_keys_alone);  // past the list: another table
  plant8(k_game_mode, 3);
  plant32(k_best_times_rivals, 0x11111111);
  plant32(k_best_times_alone, 0x22222222);
  plant8(k_course, 0);
  best_times_course_select();
  kt_test::capture_log_begin();
  best_times_load();
  plant32(k_word_1051A0, 1);
  best_times_save();
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(peek32(k_best_times_rivals), 0x11111111u);
  EXPECT_EQ(peek32(k_best_times_alone), 0x22222222u);
  EXPECT_EQ(bk_get32(k_best_keys_alone), 0u);
  EXPECT_EQ(bkup_nesting(), 0u);
  EXPECT_EQ(log,
            "[race] game mode 3 has no best-times table: the tables are left as they are\n"
            "[race] game mode 3 has no best-times table: the tables are left as they are\n");
}

// ---- the shown time --------------------------------------------------------------------------

// With a field of 1/64 second and a scale of 100, hundredths that round to
// 100 carry into the second, a 60th second into the minute and a 60th
// minute into the hour.
TEST_F(BestTimes, TheShownTimeCarriesRoundedHundredths) {
  constexpr uint32_t k_scale = 0x70000;
  plant_f32(k_time_scale, 1.0f / 64);
  plant_f32(k_scale, 100.0f);
  struct Case {
    const char* name;
    uint32_t fields;
    float correction;
    shown_time want;
  } cases[] = {
      {"99.2 hundredths stay", 0, 63.5f, {0, 0, 0, 99}},
      {"99.6 hundredths carry a second", 0, 63.75f, {0, 0, 1, 0}},
      {"a carried 60th second carries a minute", 59 * 64 + 63, 0.75f, {0, 1, 0, 0}},
      {"a carried 60th minute carries an hour", 3599 * 64 + 63, 0.75f, {1, 0, 0, 0}},
      {"the correction adds to the fields", 64 * 61 + 32, 16.0f, {0, 1, 1, 75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const shown_time got = time_for_display(c.fields, c.correction, k_scale);
    EXPECT_EQ(got.hours, c.want.hours);
    EXPECT_EQ(got.minutes, c.want.minutes);
    EXPECT_EQ(got.seconds, c.want.seconds);
    EXPECT_EQ(got.hundredths, c.want.hundredths);
  }
}

// ---- the screen ------------------------------------------------------------------------------

class BestTimesScreen : public BestTimes {
 protected:
  void SetUp() override {
    BestTimes::SetUp();
    kt_test::program_window()
        .text(k_best_row_format, "%s %d:%02d.%02d")
        .text(k_best_wipe_text, "WIPE")
        .install();
    flow_ready();
    // The texts end at their end code.
    plant32(k_advance_handlers, k_advance_end);
    plant32(k_player_car, k_player);
    plant_f32(k_time_scale, 1.0f / 64);
    plant_f32(k_best_fraction_scale, 100.0f);
    for (uint32_t i = 0; i < 8; i++) {
      plant16(k_best_rank_tilesets + 2 * i, uint16_t(200 + i));
      plant16(k_best_car_tilesets + 2 * i, uint16_t(300 + i));
      plant16(k_best_title_tilesets + 2 * i, uint16_t(400 + i));
    }
    plant8(k_region, 1);
    plant_tables();
  }

  static std::vector<std::pair<uint32_t, uint32_t>> tilesets() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const kt_test::vblank_command& c : kt_test::vblank_commands()) {
      if (c.routine == k_fn_tileset_draw) out.push_back({c.r3, c.r11});
    }
    return out;
  }

  static uint32_t cell(uint32_t column, uint32_t line) {
    return 0xF10F8000 + 128 * line + ((2 * column) & 0x7F);
  }

  // The texts printed by one field of the step at timer t.
  static std::vector<kt_test::printed_text> step_at(int32_t t) {
    kt_test::command_list_reset();
    plant32(k_state_timer, uint32_t(t));
    best_times_screen_step(0x190000);
    return kt_test::printed();
  }
};

// The start opens the window, draws the titles and hands over to the step.
TEST_F(BestTimesScreen, TheStartDrawsTheTitlesAndMovesToTheStep) {
  constexpr uint32_t k_record = 0x190000;
  best_times_screen_start(k_record);
  EXPECT_EQ(peek32(k_record + 12), k_fn_best_times_screen_step);
  const std::vector<kt_test::vblank_command> commands = kt_test::vblank_commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].routine, k_fn_tilegen_line_mask_clear);
  EXPECT_EQ(commands[0].r3, 0u);
  EXPECT_EQ(commands[0].r4, 104u << 16 | 504);
  EXPECT_EQ(tilesets(), (std::vector<std::pair<uint32_t, uint32_t>>{{79, 0xF10FA096},
                                                                     {402, 0xF10FA426}}));
}

// A row: the rank's tileset, the name and time in big characters six
// columns on, the car's tileset at fifteen, and the mark's tileset 74 at
// forty for a mark of 1 only.
TEST_F(BestTimesScreen, ARowShowsRankTimeNameCarAndMark) {
  const uint32_t block = peek32(k_best_block_rivals);
  plant_entry(block, {1, 0, 3, 1, 64 * 75 + 32, 0x4B414C00, 16.0f});
  for (uint8_t mark : {1, 0, 2}) {
    SCOPED_TRACE(int(mark));
    kt_test::command_list_reset();
    plant8(block + 3, mark);
    best_time_row_draw(block, 11, 14);
    std::vector<std::pair<uint32_t, uint32_t>> want = {{201, cell(11, 14)}, {303, cell(26, 14)}};
    if (mark == 1) want.push_back({74, cell(51, 14)});
    EXPECT_EQ(tilesets(), want);
    EXPECT_EQ(kt_test::printed(), (std::vector<kt_test::printed_text>{
                                      {k_fn_big_text_draw_2x3, cell(17, 14), "KAL 1:15.75", 2}}));
  }
}

// The rows of the first table come at 626 to 610, the wipe at 284 to 268,
// the second table's title from 227 on and its rows at 227 to 211; any
// other value draws nothing, so a timer set straight below 610 draws no
// row of the first table.
TEST_F(BestTimesScreen, RowsAppearAtTheirTimerValues) {
  plant_entry(peek32(k_best_block_alone) + 32, {3, 0, 2, 0, 64 * 10, 0x41424300, 0.0f});
  struct Case {
    int32_t timer;
    std::vector<kt_test::printed_text> texts;
    bool second_title;
  } cases[] = {
      {627, {}, false},
      {626, {{k_fn_big_text_draw_2x3, cell(17, 14), "AAA 0:01.57", 2}}, false},
      {622, {{k_fn_big_text_draw_2x3, cell(17, 18), "AAB 0:03.13", 2}}, false},
      {610, {{k_fn_big_text_draw_2x3, cell(17, 30), "AAE 0:07.82", 2}}, false},
      {609, {}, false},
      {624, {}, false},
      {284, {{k_fn_big_text_draw_2x3, cell(11, 14), "WIPE", 2}}, false},
      {268, {{k_fn_big_text_draw_2x3, cell(11, 30), "WIPE", 2}}, false},
      {264, {}, false},
      {228, {}, false},
      {219, {{k_fn_big_text_draw_2x3, cell(17, 22), "ABC 0:10.00", 2}}, true},
      {218, {}, true},
      {-5, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timer);
    EXPECT_EQ(step_at(c.timer), c.texts);
    bool title = false;
    for (const auto& [tileset, at] : tilesets()) title |= at == 0xF10FA45A && tileset == 148;
    EXPECT_EQ(title, c.second_title);
  }
  // Region 0 has its own title.
  plant8(k_region, 0);
  step_at(200);
  EXPECT_EQ(tilesets().at(0), (std::pair<uint32_t, uint32_t>{103, 0xF10FA45A}));
}

}  // namespace
