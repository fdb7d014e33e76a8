#include "game/race/name_entry.h"

#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/race/best_times.h"
#include "game/race/race_map.h"
#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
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

constexpr uint32_t k_record = 0x190000;
constexpr uint32_t k_player = 0x180000;
// The player's entry is rank 2 of course 0's block with rivals.
constexpr uint32_t k_entry = k_best_times_rivals + 16;
constexpr uint32_t k_name = k_entry + 8;

// 27 letters, delete, end, and two characters the cursor cannot reach.
const std::string k_strip = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ.") + char(0x7D) + char(0x7B) + "#$";

class NameEntry : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    kt_test::program_window()
        .text(k_name_strip, k_strip)
        .text(k_name_strip_format, "%d")
        .text(k_name_shown_formats, "%d")
        .text(k_name_shown_formats + 4, "%d")
        .text(k_name_shown_formats + 8, "%d")
        .text(k_name_was_format, "%d")
        .text(k_name_under_format, "%d")
        .text(k_name_letter_formats, "%d")
        .text(k_name_letter_formats + 12, "%d")
        .text(k_name_letter_formats + 24, "%d")
        .text(k_name_seconds_format, "%d")
        .text(k_name_time_format, "%d:%02d.%02d")
        .text(k_name_lap_format, "%d:%02d.%02d")
        .text(k_name_rank_format, "%d")
        .install();
    flow_ready();
    // The texts end at their end code.
    plant32(k_advance_handlers, k_advance_end);
    plant32(k_player_car, k_player);
    plant8(k_course, 0);
    best_times_course_select();
    plant8(k_entry, 2);
    plant32(k_best_times_rank, 2);
    plant32(k_name, 0x58595A57);  // a name the start clears
  }

  static void start() { name_entry_start(k_record); }

  // One field of the task, with the steering, the accelerator's press and
  // the START button as given.
  static void field(int32_t steering = 0, bool press = false, bool start_button = false) {
    kt_test::command_list_reset();
    clear_sounds();
    plant32(k_wheel_word, uint32_t(steering));
    plant32(k_control_accelerator_edge, press ? 1 : 0);
    plant8(k_main_pressed_low, start_button ? 0x10 : 0);
    name_entry_step(k_record);
  }

  // Empties the sound ring: its offsets and its count.
  static void clear_sounds() {
    plant8(k_queue_write, 0);
    plant8(k_queue_read, 0);
    plant8(k_queue_count, 0);
  }

  static uint8_t state() { return peek8(k_record + k_name_state); }

  // Starts and runs the strip's fields, up to the first field of entering.
  static void to_entering() {
    start();
    while (state() != 2) field();
  }

  // The steering that puts the cursor on a letter of the strip.
  static int32_t steering_for(char c) { return int32_t(k_strip.find(c)) * 8 - 127; }
};

// The start takes the player's rank and name from the table, clears the
// name and the cursor, sets the clock and the first character, and hands
// over to the step.
TEST_F(NameEntry, TheStartPreparesTheRecordAndTheName) {
  plant32(k_record + k_name_cursor, 0xFFFFFFFF);
  plant32(k_name_letters, 2);
  start();
  EXPECT_EQ(peek32(k_record + 12), k_fn_name_entry_step);
  EXPECT_EQ(peek8(k_record + k_name_rank), 2u);
  EXPECT_EQ(peek32(k_record + k_name_address), k_name);
  EXPECT_EQ(peek32(k_record + k_name_cursor), 0u);
  EXPECT_EQ(peek16(k_record + k_name_clock), 1140u);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(peek32(k_name), 0u);
  EXPECT_EQ(peek32(k_name_letters), 0u);
  EXPECT_EQ(peek8(k_name_cursor_char), 0x41u);
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xAF6F07}));
}

// The strip appears one character a field for 31 fields, characters 0 to
// 30 at cells 2 to 62 of its line; the next field enters state 2.
TEST_F(NameEntry, TheStripAppearsInThirtyOneFields) {
  start();
  field();
  EXPECT_EQ(state(), 1u);
  std::vector<uint32_t> cells;
  std::string shown;
  int fields = 0;
  while (state() == 1 && fields < 100) {
    field();
    fields++;
    for (const kt_test::printed_text& t : kt_test::printed()) {
      if (t.attribute == 18) {
        cells.push_back(t.cell);
        shown += char(std::stoi(t.text));
      }
    }
  }
  EXPECT_EQ(fields, 32);
  EXPECT_EQ(state(), 2u);
  ASSERT_EQ(cells.size(), 31u);
  EXPECT_EQ(cells.front(), 0xF10F9480u + 4);
  EXPECT_EQ(cells.back(), 0xF10F9480u + 124);
  EXPECT_EQ(shown, k_strip);
}

// The cursor from the steering word, held to -127..127 first: the letters
// by (s + 127) >> 3 up to 104, the end from 105; with three letters, delete
// below -15 and the end otherwise. A move queues the cursor's sound.
TEST_F(NameEntry, TheCursorFollowsTheSteering) {
  struct Case {
    int32_t steering;
    uint32_t letters;
    uint32_t cursor;
  } cases[] = {
      {-127, 0, 0},   {0, 0, 15},        {96, 1, 27},  {104, 2, 28},
      {105, 0, 28},   {127, 0, 28},      {-128, 0, 0}, {int32_t(0x80000000), 0, 0},
      {100000, 0, 28}, {-16, 3, 27},     {-15, 3, 28}, {-100000, 3, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.steering) + " with " + std::to_string(c.letters));
    kt_test::command_list_reset();
    clear_sounds();
    plant16(k_record + k_name_cursor, 5);
    plant32(k_name_letters, c.letters);
    plant32(k_wheel_word, uint32_t(c.steering));
    name_entry_cursor_move(k_record);
    EXPECT_EQ(peek16(k_record + k_name_cursor), c.cursor);
    EXPECT_EQ(peek16(k_record + k_name_cursor_before), 5u);
    EXPECT_EQ(peek8(k_name_cursor_char), uint8_t(k_strip[c.cursor]));
    EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xA0115A}));
  }
  kt_test::command_list_reset();
  clear_sounds();
  plant16(k_record + k_name_cursor, 0);
  plant32(k_name_letters, 0);
  plant32(k_wheel_word, uint32_t(-127));
  name_entry_cursor_move(k_record);
  EXPECT_TRUE(kt_test::sound_commands().empty());
}

// Three letters taken with the accelerator: the third jumps the cursor to
// the end, and one more press ends the entry; a delete takes the last
// letter back, and a delete with no letters clears all four name bytes.
TEST_F(NameEntry, LettersDeleteAndEnd) {
  to_entering();
  field(steering_for('K'), true);
  field(steering_for('A'), true);
  EXPECT_EQ(peek32(k_name_letters), 2u);
  field(steering_for('}'), true);
  EXPECT_EQ(peek32(k_name_letters), 1u);
  EXPECT_EQ(peek32(k_name), 0x4B000000u);
  field(steering_for('A'), true);
  field(steering_for('L'), true);
  EXPECT_EQ(peek32(k_name), 0x4B414C00u);
  EXPECT_EQ(peek16(k_record + k_name_cursor), 28u);
  EXPECT_EQ(state(), 2u);
  // With three letters only delete and end remain; the steering at 0 is end.
  field(0, true);
  EXPECT_EQ(state(), 3u);
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xA0115B, 0xA0115C}));
  field();
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(int32_t(peek32(k_state_timer)), 171);
  EXPECT_EQ(peek32(k_name), 0x4B414C00u);

  // A delete with no letters clears the whole name, its fourth byte too.
  plant32(k_name, 0x11223344);
  plant32(k_name_letters, 0);
  plant8(k_name_cursor_char, 0x7D);
  name_entry_accept(k_record, k_name);
  EXPECT_EQ(peek32(k_name), 0u);
  EXPECT_EQ(peek32(k_name_letters), 0u);
}

// The clock runs out after 1,141 fields of entering, the field in which it
// read 0 counting; START ends the entry at once.
TEST_F(NameEntry, TheClockAndStartEndTheEntry) {
  to_entering();
  int fields = 0;
  while (state() == 2 && fields < 2000) {
    field(steering_for('A'));
    fields++;
  }
  EXPECT_EQ(fields, 1141);
  EXPECT_EQ(peek32(k_name_letters), 0u);

  to_entering();
  field(0, false, true);
  EXPECT_EQ(state(), 3u);
}

// A filtered name takes the replacement the frame counter's low bits
// choose; another name stays, and a table without its end mark ends at the
// program image's end.
TEST_F(NameEntry, TheFilterReplacesANameByTheFrameCounter) {
  constexpr uint32_t k_replacements = 0x70000;
  plant32(k_name_filter, 0x42414400);
  plant32(k_name_filter + 4, k_replacements);
  plant32(k_name_filter + 8, 0xFFFFFFFF);
  for (uint32_t i = 0; i < 4; i++) plant32(k_replacements + 4 * i, 0x52300000 + i);
  for (uint32_t frame : {0u, 1u, 2u, 3u, 6u}) {
    SCOPED_TRACE(frame);
    plant32(k_frame_counter, frame);
    plant32(k_name, 0x42414400);
    name_entry_filter(k_name);
    EXPECT_EQ(peek32(k_name), 0x52300000 + (frame & 3));
  }
  plant32(k_name, 0x4B414C00);
  name_entry_filter(k_name);
  EXPECT_EQ(peek32(k_name), 0x4B414C00u);

  // Through the registry, the name's address in r25.
  plant32(k_name, 0x42414400);
  plant32(k_frame_counter, 2);
  kt_ctx.r[25] = k_name;
  kt_call(k_fn_name_entry_filter);
  EXPECT_EQ(peek32(k_name), 0x52300002u);

  plant32(k_name_filter + 8, 0);
  plant32(k_name, 0x4B414C00);
  name_entry_filter(k_name);
  EXPECT_EQ(peek32(k_name), 0x4B414C00u);
}

// Every field of every state reports the letters and the cursor to the
// host, from the first field on, before the strip has appeared.
TEST_F(NameEntry, EveryFieldReportsToTheHost) {
  start();
  int fields = 0;
  std::vector<uint8_t> states;
  for (; fields < 40; fields++) {
    states.push_back(state());
    field(fields < 34 ? 0 : steering_for('B'), fields == 36);
  }
  field(0, false, true);
  fields++;
  field();
  fields++;
  field();
  fields++;
  ASSERT_EQ(port->name_entries.size(), size_t(fields));
  EXPECT_EQ(port->name_entries[0].letters, 0);
  EXPECT_EQ(port->name_entries[0].cursor, 0);
  // Each field reports what the field before left: the cursor moved in the
  // first field of entering, to B in field 34, the letter taken in field 36.
  EXPECT_EQ(port->name_entries[33].cursor, 0);
  EXPECT_EQ(port->name_entries[34].cursor, 15);
  EXPECT_EQ(port->name_entries[35].cursor, 1);
  EXPECT_EQ(port->name_entries[36].letters, 0);
  EXPECT_EQ(port->name_entries[37].letters, 1);
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(states.front(), 0u);
}

// The name shown, and at the state timer's 1 the screen's end: the pages
// cleared, the layers normal, the window closed, text flags 0x05 cleared.
TEST_F(NameEntry, TheShowEndsTheScreenAtTheTimersOne) {
  plant32(k_record + k_name_address, k_name);
  plant32(k_name, 0x4B414C00);
  plant8(k_scroll_flags, 0xFF);
  for (int32_t t : {2, 1}) {
    SCOPED_TRACE(t);
    kt_test::command_list_reset();
    plant32(k_state_timer, uint32_t(t));
    name_entry_show(k_record);
    uint32_t letters = 0;
    for (const kt_test::printed_text& p : kt_test::printed()) letters += p.attribute == 2;
    EXPECT_EQ(letters, 3u);
    bool mask_set = false;
    for (const kt_test::vblank_command& c : kt_test::vblank_commands()) {
      mask_set |= c.routine == k_fn_tilegen_line_mask_set && c.r3 == (136u << 16 | 72) &&
                  c.r4 == (176u << 16 | 184);
    }
    EXPECT_EQ(mask_set, t == 1);
    EXPECT_EQ(peek8(k_scroll_flags), t == 1 ? 0xFAu : 0xFFu);
  }
  EXPECT_EQ(peek16(k_record + k_name_shown_fields), 2u);
}

}  // namespace
