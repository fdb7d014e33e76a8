/*
 * Runs the results screen, the staff roll and the link caption on planted guest memory and
 * compares what they queue. SetUp builds one set of tables, times and format strings; a test
 * overrides single cells, calls a routine and reads back screen operations, sounds, printed texts
 * and the state timer. The task record at k_task carries the roll's position and indices from one
 * call to the next, so the tests run the init routine before repeated frame calls. Queued commands
 * gather in one list, which is reset wherever the output of a single call is wanted.
 */
#include "game/race/results_screen.h"

#include <string>
#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek8;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::blanked;
using kt_test::closed;
using kt_test::drawn;
using kt_test::opened;
using kt_test::screen_op;

constexpr uint32_t k_task = 0x180000;
constexpr uint32_t k_player = 0x1A0000;
constexpr uint32_t k_scale = 0x1B0000;
constexpr uint32_t k_time_left_sound = 0xA01300;  // + s, the table's rows

// The drawing routine is part of the operation, so text at the right cell in the wrong size still
// fails the comparison.
screen_op text(uint32_t cell, uint32_t routine) { return {'T', cell, routine}; }
screen_op cleared(uint32_t page) { return {'K', page, 0}; }

class ResultsScreen : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    // The texts expected below, such as 1:01.50, depend on these strings being in place before a
    // routine prints.
    kt_test::program_window()
        .text(k_results_place_format, "%d")
        .text(k_results_time_format, "%d:%02d.%02d")
        .text(k_results_lap_format, "%d:%02d.%02d")
        .text(k_caption_count_format, "%d")
        .install();
    flow_ready();
    // A field of 1/64 second, hundredths scaled by 100.
    plant32(k_time_scale, 0x3C800000);
    plant32(k_results_time_scale, 0x42C80000);
    plant32(k_results_lap_scale, 0x42C80000);
    plant32(k_task, 1);
    plant32(k_player_car, k_player);
    plant32(k_race_over, 0xFFFFFFFF);
    // 61.5 s of race after the finish's fraction, a best lap of 30.25 s.
    plant32(k_race_fields, 64 * 61 + 48);
    // The race time has this fraction taken off: (3952 - 16) / 64 = 61.5, printed as 1:01.50.
    plant32(k_player + k_car_race_fraction, 0x41800000);  // 16.0
    plant16(k_player + k_car_best_lap, 64 * 30);
    // The lap goes the other way, with 16 added: (1920 + 16) / 64 = 30.25, printed as 0:30.25.
    plant32(k_player + k_car_line_fraction, 0x41800000);
    // Each row holds a different command, so the sound heard tells which of the rows 0 to 5 was
    // picked.
    for (uint32_t s = 0; s < 6; s++) plant32(k_time_left_sounds + 4 * s, k_time_left_sound + s);
    for (uint32_t p = 1; p <= 8; p++) plant16(k_place_tilesets + 2 * p, uint16_t(400 + p));
    // The roll's init turns this length into a state timer of 8 * 3 + 400 = 424.
    plant32(k_staff_roll_length, 3);
    // The roll: an entry at 0 (tileset 500, column 4, line 6), one at 10.
    const uint16_t roll[] = {500, 0x0406, 0, 0, 501, 0x0107, 10, 0, 0, 0, 0xFFFF, 0};
    // An entry takes four halfwords: tileset, column and line bytes, position, and one left at 0
    // here. The end mark is 0xFFFF in the position, not in the tileset.
    for (uint32_t i = 0; i < 12; i++) plant16(k_staff_roll_entries + 2 * i, roll[i]);
    // The caption's rows of region 0: two tilesets, the column masked.
    const uint16_t caption[] = {600, 0x0502, 601, 0x4103, 0xFFFF, 0};
    // Rows here are only two halfwords, and 0xFFFF in the tileset's place ends them. The column
    // byte 0x41 must come out as column 1, giving the cell offset 2 | 3 << 7.
    for (uint32_t i = 0; i < 6; i++) plant16(k_caption_rows_region_0 + 2 * i, caption[i]);
    plant8(k_link_count, 3);
    plant8(k_link_setting, 1);
  }
};

// The sound commands after the results' own sound reset.
std::vector<uint32_t> after_reset(std::vector<uint32_t> sounds) {
  // The reset accounts for nine commands. A shorter list is returned whole, because begin() + 9
  // would pass its end.
  const size_t reset = 9;
  if (sounds.size() < reset) return sounds;
  return std::vector<uint32_t>(sounds.begin() + reset, sounds.end());
}

// The results, the staff roll and the caption, one routine a row: what it
// queues, the sounds, the state timer and the texts it prints.
TEST_F(ResultsScreen, ResultsRollAndCaption) {
  using cells = std::vector<std::pair<uint32_t, uint32_t>>;
  const std::vector<screen_op> pages = {cleared(0xF10F8000), cleared(0xF10FA000),
                                        cleared(0xF10FC000), cleared(0xF10FE000)};
  // Operations are compared in order, so the four page clears have to stand in front of everything
  // else.
  auto with_pages = [&](std::vector<screen_op> ops) {
    ops.insert(ops.begin(), pages.begin(), pages.end());
    return ops;
  };
  const std::vector<screen_op> times = {text(0xF10F901A, k_fn_big_text_draw_2x3),
                                        text(0xF10F921E, k_fn_big_text_draw_2x3)};
  // This place counts from 1, while k_final_place counts from 0: the row that plants 2 there
  // expects the text 3 and tileset 403.
  auto with_place = [&](uint32_t place) {
    std::vector<screen_op> ops = with_pages({opened(128, 64, 376, 112), opened(112, 136, 392, 224),
                                             drawn(98, 0xF10FA420),
                                             text(0xF10FA89C, k_fn_big_text_draw_11x11),
                                             drawn(400 + place, 0xF10FAA4C)});
    ops.insert(ops.end(), times.begin(), times.end());
    return ops;
  };
  // With k_word_1051A0 at 1 a single window opens and no place is printed, but the times keep
  // their cells.
  std::vector<screen_op> goal =
      with_pages({opened(32, 152, 464, 208), drawn(197, 0xF10FA988)});
  goal.insert(goal.end(), times.begin(), times.end());
  // The time-left sound counts 57 fields to a second: 5 * 57 picks row 5, 30 * 57 is held to row
  // 5, and 28 falls in row 0. The link count blinks on the timer modulo 64: 1407 leaves 63 and
  // draws, 1344 leaves 0 and blanks.
  struct Row {
    const char* name;
    uint32_t routine;
    cells bytes, words;
    int32_t timer;
    std::vector<screen_op> ops;
    std::vector<uint32_t> sounds;  // after the sound reset of the results
    int32_t next_timer;
    std::vector<std::string> texts;
  } rows[] = {
      {"no rivals, not finished: the timer cut to 171, nothing drawn", k_fn_results_screen_init,
       {}, {{k_word_1051A0, 1}, {k_race_over, 0}}, 399, pages, {}, 171, {}},
      {"no rivals, finished: the goal banner and the times", k_fn_results_screen_init, {},
       {{k_word_1051A0, 1}}, 399, goal, {0xA01200}, 399, {"1:01.50", "0:30.25"}},
      {"first place with 5 s left", k_fn_results_screen_init, {}, {{k_race_clock, 5 * 57}}, 399,
       with_place(1), {k_time_left_sound + 5}, 399, {"1", "1:01.50", "0:30.25"}},
      {"first place with 30 s left takes the last row", k_fn_results_screen_init, {},
       {{k_race_clock, 30 * 57}}, 399, with_place(1), {k_time_left_sound + 5}, 399,
       {"1", "1:01.50", "0:30.25"}},
      {"first place with 0.5 s left", k_fn_results_screen_init, {}, {{k_race_clock, 28}}, 399,
       with_place(1), {k_time_left_sound}, 399, {"1", "1:01.50", "0:30.25"}},
      {"first place with the lap-watch word 1", k_fn_results_screen_init, {},
       {{k_race_clock, 5 * 57}, {k_race_start_cleared, 1}}, 399, with_place(1), {0xA01207}, 399,
       {"1", "1:01.50", "0:30.25"}},
      {"third place: no sound", k_fn_results_screen_init, {{k_final_place, 2}},
       {{k_race_clock, 5 * 57}}, 399, with_place(3), {}, 399, {"3", "1:01.50", "0:30.25"}},
      {"the roll's length replaces the ending's timer", k_fn_staff_roll_init, {}, {}, 5088, {},
       {}, 8 * 3 + 400, {}},
      {"a roll entry at position 0 is drawn at n = 1", k_fn_staff_roll_frame, {}, {}, 50,
       {drawn(500, 0xF10F8000 + (8 | 6 << 7))}, {}, 50, {}},
      {"a roll table that begins with -1 draws nothing", k_fn_staff_roll_frame, {},
       {{k_staff_roll_entries + 4, 0xFFFF0000}}, 50, {}, {}, 50, {}},
      {"the caption's rows at 1408, the column masked", k_fn_link_caption_draw, {}, {}, 1408,
       {drawn(600, 0xF10F8000 + (10 | 2 << 7)), drawn(601, 0xF10F8000 + (2 | 3 << 7))}, {}, 1408,
       {}},
      {"the caption blanked at 128", k_fn_link_caption_draw, {}, {}, 128,
       {blanked(0xF10F8000 + (10 | 2 << 7)), blanked(0xF10F8000 + (2 | 3 << 7))}, {}, 128, {}},
      {"a demo from 1407: the count without the caption", k_fn_attract_link_caption, {}, {}, 1407,
       {text(0xF10F8686, k_fn_big_text_draw_5x7)}, {}, 1407, {"3"}},
      {"the count blank 8 fields of 64", k_fn_attract_link_caption, {}, {}, 1344,
       {blanked(0xF10F8686)}, {}, 1344, {}},
      {"no caption without the link", k_fn_attract_link_caption, {{k_link_setting, 0}}, {}, 1408,
       {}, {}, 1408, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto& [cell, value] : r.bytes) plant8(cell, uint8_t(value));
    // These go in after SetUp, so a row's own values replace the shared ones.
    for (const auto& [cell, value] : r.words) plant32(cell, value);
    plant32(k_state_timer, uint32_t(r.timer));
    kt_ctx.r[12] = k_task;
    kt_call(r.routine);
    EXPECT_EQ(kt_test::screen_ops(), r.ops);
    const std::vector<uint32_t> sounds = kt_test::sound_commands();
    // Only the results' init begins with the sound reset; for the other routines the whole list
    // counts.
    EXPECT_EQ(r.routine == k_fn_results_screen_init ? after_reset(sounds) : sounds, r.sounds);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), r.next_timer);
    std::vector<std::string> texts;
    for (const auto& t : kt_test::printed()) texts.push_back(t.text);
    EXPECT_EQ(texts, r.texts);
    // A fresh fixture for each row keeps planted words and queued commands from reaching the next
    // one. Ending on SetUp also leaves a live fixture for the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

// The results' per-field routine closes both windows at a timer of 0.
TEST_F(ResultsScreen, TheResultsCloseAtTimerZero) {
  kt_ctx.r[12] = k_task;
  results_screen_init(k_task);
  EXPECT_EQ(peek32(k_task + 12), k_fn_results_screen_frame);
  for (int32_t timer : {3, 0}) {
    // Without this the windows opened by the init, or the previous pass, would still be in the
    // list.
    kt_test::command_list_reset();
    plant32(k_state_timer, uint32_t(timer));
    results_screen_frame(k_task);
    // The rectangles match those opened for a place, as this test leaves k_word_1051A0 unplanted.
    const std::vector<screen_op> windows = {closed(128, 64, 376, 112), closed(112, 136, 392, 224)};
    EXPECT_EQ(kt_test::screen_ops(), timer == 0 ? windows : std::vector<screen_op>{});
  }
}

// Both walks of the roll only move on: each entry is drawn once and
// blanked 448 lines later, layer A following the position.
TEST_F(ResultsScreen, TheRollDrawsAndBlanksEachEntryOnce) {
  staff_roll_init(k_task);
  std::vector<std::pair<uint16_t, screen_op>> seen;
  // The last blank falls at 10 + 448 = 458, so 470 fields leave a dozen more in which a repeated
  // draw or blank would show up.
  for (int f = 0; f < 470; f++) {
    kt_test::command_list_reset();
    staff_roll_frame(k_task);
    // The position is read after the frame has advanced it, which is why the entry at 0 is
    // recorded at 1.
    for (const screen_op& op : kt_test::screen_ops()) seen.push_back({peek16(k_task + 6), op});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, screen_op>>{
                      {1, drawn(500, 0xF10F8000 + (8 | 6 << 7))},
                      {10, drawn(501, 0xF10F8000 + (2 | 7 << 7))},
                      {448, blanked(0xF10F8000 + (8 | 6 << 7))},
                      {458, blanked(0xF10F8000 + (2 | 7 << 7))}}));
  EXPECT_EQ(peek16(k_layer_a_scroll_y), 470u);
  // Both indices rest at 2, the entry that holds the end mark.
  EXPECT_EQ(peek8(k_task + k_roll_draw_index), 2u);
  EXPECT_EQ(peek8(k_task + k_roll_blank_index), 2u);
}

// A roll without its end mark stops before its byte index wraps; the bank
// the roll selects stays, the caption gives the caller's back.
TEST_F(ResultsScreen, AnEndlessRollStopsAndTheBanksAreLeftAsTheySay) {
  // Position 0 in every entry makes them all due in the first frame and overwrites the end mark.
  // The 300 entries reach beyond the 256 that a byte can index.
  for (uint32_t i = 0; i < 300; i++) plant32(k_staff_roll_entries + 8 * i + 4, 0x00000000);
  uint32_t old = 0, word = 0;
  // Selecting a bank also hands back the one selected before, so later calls both read the current
  // bank and put 2 back.
  ASSERT_EQ(crom_set_bank(2, &old, &word), 0);
  staff_roll_init(k_task);
  kt_test::command_list_reset();
  staff_roll_frame(k_task);
  // One step further would turn the index to 0 and start the walk over.
  EXPECT_EQ(peek8(k_task + k_roll_draw_index), 255u);
  uint32_t bank = 0;
  ASSERT_EQ(crom_set_bank(2, &bank, &word), 0);
  EXPECT_EQ(bank, 4u);
  // At 1408 the caption draws its rows, so the bank check below follows a call that did its work.
  plant32(k_state_timer, 1408);
  link_caption_draw();
  ASSERT_EQ(crom_set_bank(2, &bank, &word), 0);
  EXPECT_EQ(bank, 2u);
}

}  // namespace
