// The tweak windows on synthetic descriptors: the table's limit, the focus
// and cursor steps with their wraps, the lever's edit of each type, the
// open's drawing and the value base of a saved register.
#include "game/testmode/screens/tweak.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/system/console.h"
#include "game/testmode/testmode_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// Each kind of data has its own 4 KB block of guest memory, so that items, records, values and
// texts cannot overlap.
constexpr uint32_t k_descriptor = 0x140000;
constexpr uint32_t k_records = 0x141000;
constexpr uint32_t k_values = 0x142000;
constexpr uint32_t k_cursor = 0x143000;
constexpr uint32_t k_texts = 0x144000;
constexpr uint32_t k_format = 0x145000;
constexpr uint32_t k_sp = 0x1F0000;

// A record is eight words: label, format, type, value address, least, most, step and default.
uint32_t record_of(uint32_t i) { return k_records + 32 * i; }
// A row is 128 bytes and a column 2: column 4 of row 6 is 0x300 + 8 bytes into the layer.
uint32_t cell(uint32_t column, uint32_t row) { return 0xF10F8000 + 128 * row + 2 * column; }

// An item: its flags, and for a value its type, limits, step and default.
struct item {
  // Bit 0x01 is a caption, 0x02 a value, 0x04 a line where the cursor may begin and 0x08 a line it
  // can stop on. An editable value is thus 0x0A, and 0x0E also claims the cursor at opening.
  uint32_t flags;
  // 0 is a byte, 1 a halfword, 2 a float and 3 a signed word. The bits above these two give a
  // register number when the value's address is relative to a saved register.
  uint32_t type = 3;
  uint32_t least = 0, most = 0, step = 0, initial = 0;
};

class Tweak : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    kt_ctx.r[1] = k_sp;
    plant_text(k_format, "%d");
    plant_text(k_tweak_caption_format, "%s");
    plant_text(k_tweak_mark_format, "%s");
    plant_text(k_tweak_cursor_format, "%s");
    plant_text(k_tweak_erase_format, " ");
    plant_text(k_cursor_glyph, ">");
    // The measure: a zero ends a text, every other character is one column.
    plant32(k_measure_handlers, k_measure_printable);
    // Handler 1 ends the measuring and handler 0 counts a column; the class table below sends only
    // the zero byte to handler 1.
    plant32(k_measure_handlers + 4, k_measure_end);
    for (uint32_t c = 0; c < 256; c++) plant8(k_measure_classes + c, c == 0 ? 1 : 0);
    tweak_reset();
  }
  // The items at k_descriptor, item i's value at k_values + 4i, its label
  // "Li".
  static void plant_items(const std::vector<item>& items) {
    // The items begin after the descriptor's first word, as pairs of flags and record address.
    uint32_t at = k_descriptor + 4;
    for (uint32_t i = 0; i < items.size(); i++, at += 8) {
      const item& it = items[i];
      const uint32_t r = record_of(i);
      plant32(at, it.flags);
      plant32(at + 4, r);
      plant_text(k_texts + 16 * i, "L" + std::to_string(i));
      plant32(r, k_texts + 16 * i);
      plant32(r + 4, k_format);
      plant32(r + 8, it.type);
      plant32(r + 12, k_values + 4 * i);
      plant32(r + 16, it.least);
      plant32(r + 20, it.most);
      plant32(r + 24, it.step);
      plant32(r + 28, it.initial);
    }
    plant32(at, 0);
    // The first word points at the zero that ends the list. With no items that is k_descriptor +
    // 4, so an empty list is still well formed.
    plant32(k_descriptor, at);
  }
  // Writes a table slot directly, passing by the open: nothing is drawn and the window count does
  // not change.
  static void window(uint32_t k, uint32_t descriptor, uint32_t record) {
    plant32(k_tweak_windows + 8 * k, descriptor);
    plant32(k_tweak_windows + 8 * k + 4, record);
  }
  static std::string text_at(uint32_t at) {
    std::string found = "(none)";
    // The search does not stop at the first match, so a cell printed twice gives its latest text,
    // which is what stays on the screen.
    for (const kt_test::printed_text& p : kt_test::printed()) {
      if (p.cell == at) found = p.text;
    }
    return found;
  }
  static uint32_t edit(uint32_t held, uint32_t edges) {
    plant32(k_switch_record, held);
    plant32(k_switch_pressed, edges);
    // The saved words and the frame address matter only for a value based on a saved register; the
    // values edited here have absolute addresses.
    const uint32_t saved[4] = {};
    return tweak_edit_value(saved, k_sp - 80);
  }
};

// ---- the table --------------------------------------------------------------------------------

TEST_F(Tweak, TheSixteenthWindowIsRefusedAndDrawsNothing) {
  plant_items({{0x0B, 3, 0, 9, 1, 4}});
  for (uint32_t k = 0; k < 15; k++) {
    // Each window gets its own cursor word, so that the loop can see which record went into which
    // slot.
    EXPECT_EQ(tweak_open_window(k_descriptor, k_cursor + 4 * k, 2, 1, 0), 1u);
    EXPECT_EQ(peek32(k_tweak_windows + 8 * k + 4), k_cursor + 4 * k);
  }
  kt_test::command_list_reset();
  plant32(k_switch_record, 0);
  // A marker in r3: the registered routine must leave it as it is when the table is full.
  kt_ctx.r[3] = 0x1234;
  kt_ctx.r[4] = k_cursor + 60;
  kt_call(k_fn_tweak_add_window);
  EXPECT_EQ(kt_ctx.r[3], 0x1234u) << "a full table leaves r3";
  EXPECT_EQ(tweak_open_window(k_descriptor, k_cursor + 60, 2, 1, 0), 0u);
  EXPECT_TRUE(kt_test::printed().empty());
  EXPECT_EQ(peek8(k_tweak_count), 15);
  EXPECT_EQ(peek32(k_cursor + 60), 0u);
}

// A table that says it has room but holds no free window (never reset).
TEST_F(Tweak, ATableWithNoFreeWindowRefusesRatherThanRunOn) {
  // A zeroed slot is not a free one; free slots are what tweak_reset leaves. The count of 3 claims
  // room, so the search itself has to stop after 15 slots, and the word behind the table must stay
  // 0.
  for (uint32_t k = 0; k < 15; k++) window(k, 0, 0);
  plant8(k_tweak_count, 3);
  EXPECT_EQ(tweak_add_window(k_descriptor, k_cursor), -1);
  EXPECT_EQ(peek8(k_tweak_count), 3);
  EXPECT_EQ(peek32(k_tweak_windows + 8 * 15), 0u);
}

TEST_F(Tweak, TheFocusCyclesToTheNextOpenWindow) {
  window(0, k_descriptor, k_cursor);
  window(3, k_descriptor, k_cursor + 4);
  // From slot 3 the search passes the free slots to the end of the table and goes on from slot 0.
  // The next call, with the same edge, skips slots 1 and 2 and returns to 3.
  plant8(k_tweak_focus, 3);
  plant32(k_switch_pressed, 0x400);
  kt_ctx.cr = 0;
  kt_call(k_fn_tweak_next_window);
  EXPECT_EQ(peek8(k_tweak_focus), 0);
  EXPECT_EQ(kt_ctx.r[5], 0u);
  EXPECT_EQ(kt_crf(0), k_cr_gt);
  EXPECT_EQ(tweak_focus_next_window(), 1u);
  EXPECT_EQ(peek8(k_tweak_focus), 3);
  // A second switch bit with the same effect as 0x400.
  plant32(k_switch_pressed, 0x40000);
  EXPECT_EQ(tweak_focus_next_window(), 1u);
  EXPECT_EQ(peek8(k_tweak_focus), 0);
  plant32(k_switch_pressed, 0x200);
  EXPECT_EQ(tweak_focus_next_window(), 0u);
  // With no window open nothing is found: the focus stays.
  tweak_reset();
  plant8(k_tweak_focus, 6);
  plant32(k_switch_pressed, 0x400);
  EXPECT_EQ(tweak_focus_next_window(), 0u);
  EXPECT_EQ(peek8(k_tweak_focus), 6);
}

// ---- the cursor -------------------------------------------------------------------------------

TEST_F(Tweak, TheCursorStopsOnStopLinesAndWrapsBothWays) {
  plant_items({{0x01}, {0x0A}, {0x02}, {0x0A}, {0x01}});
  window(0, k_descriptor, k_cursor);
  plant32(k_cursor, 0x04060000);  // column 4, first row 6, line 0
  // 0x200 and 0x100000 move down, 0x100 and 0x200000 move up. The start of 200 lies far past the
  // list, and must still come back to the first stop line.
  struct Case {
    uint8_t from;
    uint32_t edges;
    uint8_t to;
  } cases[] = {{0, 0x200, 1}, {1, 0x200, 3}, {3, 0x200, 1}, {3, 0x100000, 1},
               {1, 0x100, 3}, {3, 0x200000, 1}, {4, 0x100, 3}, {200, 0x200, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.edges));
    plant8(k_cursor + 2, c.from);
    kt_test::command_list_reset();
    plant32(k_switch_pressed, c.edges);
    EXPECT_EQ(tweak_move_cursor(), 1u);
    EXPECT_EQ(peek8(k_cursor + 2), c.to);
    // A move prints twice: a blank over the old row, then the glyph at the new one.
    ASSERT_EQ(kt_test::printed().size(), 2u);
    EXPECT_EQ(kt_test::printed()[0].cell, cell(4, 6 + c.from));  // erased
    EXPECT_EQ(kt_test::printed()[1], (kt_test::printed_text{k_fn_text_draw, cell(4, 6 + c.to), ">", 0}));
  }
  plant32(k_switch_pressed, 0x800);
  EXPECT_EQ(tweak_move_cursor(), 0u);
}

TEST_F(Tweak, ACursorWithNowhereToStopStaysAndDrawsNothing) {
  // Neither line has the stop bit, so a search for one has to end after going round once.
  plant_items({{0x01}, {0x02}});
  window(0, k_descriptor, k_cursor);
  plant8(k_cursor + 2, 1);
  for (uint32_t edges : {0x200u, 0x100u}) {
    kt_test::command_list_reset();
    plant32(k_switch_pressed, edges);
    EXPECT_EQ(tweak_move_cursor(), 0u);
    EXPECT_EQ(peek8(k_cursor + 2), 1);
    EXPECT_TRUE(kt_test::printed().empty());
  }
  // An empty descriptor likewise.
  plant_items({});
  EXPECT_EQ(tweak_move_cursor(), 0u);
}

// ---- the edit ---------------------------------------------------------------------------------

TEST_F(Tweak, TheLeverStepsAValueWithinItsLimits) {
  const uint32_t one = kt_float_bits(1.0f), two = kt_float_bits(2.0f), half = kt_float_bits(0.5f);
  struct Case {
    const char* name;
    uint32_t type, least, most, step, value, edges, after;
  } cases[] = {
      {"float up", 2, 0, two, half, one, 0x2000, kt_float_bits(1.5f)},
      {"float at its maximum stays", 2, 0, two, half, two, 0x2000, two},
      {"float down to its minimum", 2, one, two, half, kt_float_bits(1.25f), 0x1000, one},
      {"byte below 0 is the minimum", 0, 0, 10, 1, 0, 0x1000, 0},
      {"byte up", 0, 0, 10, 1, 4, 0x2000, 5},
      {"halfword up to the maximum", 1, 0, 300, 100, 250, 0x2000, 300},
      {"up wins over down", 3, 0, 100, 5, 50, 0x3000, 55},
      {"a signed compare: past the top is below the minimum", 3, 0xFFFFFFF0, 0x7FFFFFFF, 1,
       0x7FFFFFFF, 0x2000, 0xFFFFFFF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is stepped first and then held to its limits: the halfword 250 + 100 = 350 becomes
    // 300, and the float 1.25 - 0.5 = 0.75 becomes 1. For the signed word, 0x7FFFFFFF + 1 turns
    // negative, falls below the least value -16 and is set to that.
    plant_items({{0x0A, c.type, c.least, c.most, c.step, 0}});
    window(0, k_descriptor, k_cursor);
    plant8(k_cursor + 2, 0);
    // Guest memory is big-endian, so a byte or halfword at this address is the top part of the
    // word: a byte of 4 is planted as 0x04000000.
    plant32(k_values, c.type == 0 ? c.value << 24 : c.type == 1 ? c.value << 16 : c.value);
    EXPECT_EQ(edit(0, c.edges), 1u);
    const uint32_t after = c.type == 0 ? peek8(k_values) : c.type == 1 ? peek16(k_values) : peek32(k_values);
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(Tweak, HeldViewFourMovesTheValueEveryFrame) {
  plant_items({{0x0A, 3, 0, 100, 1, 0}, {0x08}});
  window(0, k_descriptor, k_cursor);
  plant32(k_values, 10);
  // 0x2800 is the lever up, 0x2000, with VIEW 4, 0x800. No edge is given, yet each of the three
  // frames adds 1 to the starting 10.
  for (int frame = 0; frame < 3; frame++) EXPECT_EQ(edit(0x2800, 0), 1u);
  EXPECT_EQ(peek32(k_values), 13u);
  EXPECT_EQ(edit(0x2000, 0), 0u) << "without VIEW 4 a held lever is no edge";
  EXPECT_EQ(edit(0x2000, 0x2000), 1u);
  EXPECT_EQ(peek32(k_values), 14u);
  plant8(k_cursor + 2, 1);
  EXPECT_EQ(edit(0x2800, 0x2000), 0u) << "a line without a value";
}

// ---- drawing ----------------------------------------------------------------------------------

TEST_F(Tweak, OpeningDrawsCaptionsTheMarkAndEveryDefault) {
  // Items 1 and 3 both have the bit 0x04, and the later one gets the cursor. Items 1 and 2 carry
  // the two values, a word and a byte, with defaults 5 and 7.
  plant_items({{0x01}, {0x0E, 3, 0, 99, 1, 5}, {0x0A, 0, 0, 99, 1, 7}, {0x04}});
  plant32(k_values + 4, 77);
  plant32(k_values + 8, 0xAA000000);
  plant32(k_cursor, 0xFFFFFFFF);
  EXPECT_EQ(tweak_open_window(k_descriptor, k_cursor, 3, 2, 0x5C), 1u);
  EXPECT_EQ(peek32(k_cursor), 0x0302035Cu) << "the last first-line item has the cursor";
  EXPECT_EQ(peek32(k_values + 4), 5u);
  EXPECT_EQ(peek8(k_values + 8), 7);
  EXPECT_EQ(text_at(cell(5, 2)), "L0");
  EXPECT_EQ(text_at(cell(3, 3)), ">");
  EXPECT_EQ(text_at(cell(3 + 2 + 3, 3)), "5") << "three columns after the label";
  EXPECT_EQ(text_at(cell(8, 4)), "7");
  EXPECT_EQ(text_at(cell(3, 5)), ">");
  // The walk over every window prints the values again at their rows.
  kt_test::command_list_reset();
  // Changed behind the window's back, so the walk can print 42 only by reading the value from
  // memory again.
  plant32(k_values + 4, 42);
  tweak_print_values();
  ASSERT_EQ(kt_test::printed().size(), 2u);
  EXPECT_EQ(text_at(cell(8, 3)), "42");
  // The past-the-prologue entry answers word 0 for a window of stop lines only.
  tweak_reset();
  plant_items({{0x08}});
  // Sixteen words stand for the r16 to r31 a prologue would have saved. The entry reloads them on
  // its way out and moves r1 up by their 64 bytes, which leaves the last word, 0x10F, in r31.
  for (uint32_t i = 0; i < 16; i++) plant32(k_sp + 4 * i, 0x100 + i);
  kt_ctx.r[3] = k_descriptor;
  kt_ctx.r[4] = k_cursor;
  kt_call(k_fn_tweak_open_window_frame);
  EXPECT_EQ(kt_ctx.r[3], peek32(k_descriptor));
  EXPECT_EQ(kt_ctx.r[1], k_sp + 64);
  EXPECT_EQ(kt_ctx.r[31], 0x10Fu);
}

// ---- the value base ---------------------------------------------------------------------------

// Register 3's value lies at the word the caller saved 68 bytes below F;
// the caller's r16-r19 land at guest addresses 3 to 18 on the way.
TEST_F(Tweak, ARegisterValueLiesAtTheSavedWord) {
  // The type is register 3 in the upper bits and a word, 3, in the lower two.
  plant_items({{0x0A, 3u << 2 | 3, 0, 99, 1, 9}});
  // With a register base the record's address word is only an offset: the default lands at
  // k_values + 0x100 + 0x10.
  plant32(record_of(0) + 12, 0x10);
  const uint32_t frame = k_sp - 16;
  plant32(frame - 68, k_values + 0x100);
  // Distinct values, so that the words found at the low addresses can be matched to their
  // registers.
  for (int i = 0; i < 4; i++) kt_ctx.r[16 + i] = 0x16161600 + i;
  kt_ctx.r[31] = record_of(0);
  kt_call(k_fn_tweak_set_default);
  EXPECT_EQ(peek32(k_values + 0x110), 9u);
  for (uint32_t i = 0; i < 4; i++) {
    // The words begin at address 3, which is not aligned, so they are put together byte by byte
    // with the highest byte first.
    EXPECT_EQ(uint32_t(peek8(3 + 4 * i)) << 24 | peek8(4 + 4 * i) << 16 | peek8(5 + 4 * i) << 8 |
                  peek8(6 + 4 * i),
              0x16161600 + i);
  }
  // The registered base takes F at r1 itself.
  kt_ctx.r[3] = 5;
  // Register n is saved at F - 80 + 4n: register 5 lies at F - 60, as register 3 lay at F - 68
  // above.
  plant32(k_sp - 60, 0x5000);
  kt_call(k_fn_tweak_value_base);
  EXPECT_EQ(kt_ctx.r[20], 0x5000u);
  // Register 0 gives a base of 0, so the record's address word is then used as a plain address.
  kt_ctx.r[3] = 0;
  kt_call(k_fn_tweak_value_base);
  EXPECT_EQ(kt_ctx.r[20], 0u);
}

}  // namespace
