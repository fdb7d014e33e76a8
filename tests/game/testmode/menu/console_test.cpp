// The diagnostic console: the cells its routines print at, the printing
// routine's argument frames in its four copies, the registers its guest
// routines leave, the text copies at the end of guest RAM, the scripted
// choices, the button wait, the report screen and the time-base delay.
#include "game/testmode/menu/console.h"

#include <cstdint>
#include <string>
#include <vector>

#include "game/system/system_routines.h"
#include "game/testmode/testmode_map.h"
#include "runtime/ppc/dcall.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant_bytes;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::printed_text;
using kt_test::screen_op;

// A cell of the layer stands at this base + 128 * row + 2 * column. Column 20 of row 3 is 0x180 +
// 0x28, hence 0xF10F81A8.
constexpr uint32_t k_layer0 = 0xF10F8000;
constexpr uint32_t k_text = 0x130000;    // texts the tests print
constexpr uint32_t k_buffer = 0x131000;  // a copy's destination
// Planted where a routine may or may not write, so an untouched word can be told from a zeroed
// one. None of its four bytes is zero.
constexpr uint32_t k_guard = 0xA5A5A5A5;

// The routines take their format strings from guest memory, so each test starts with these
// planted. A test that needs other texts plants them itself.
class DiagConsole : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    for (uint32_t format : {k_diag_putc_format, k_diag_puts_alt_format, k_diag_puts_format,
                            k_diag_hex_format, k_diag_dec_format}) {
      // Both number formats become %x, which prints capital digits here: 0x1A2B comes out as
      // "1A2B". The put_dec case prints 7, which reads the same in either base.
      plant_text(format, format == k_diag_hex_format || format == k_diag_dec_format ? "%x" : "%s");
    }
  }
};

// ---- cells ----------------------------------------------------------------------------------

TEST_F(DiagConsole, EachRoutinePrintsAtItsColumnAndRowOfLayerZero) {
  plant_text(k_text, "HI");
  struct Case {
    const char* what;
    uint32_t (*print)(uint32_t, uint32_t, uint32_t);
    // The argument is the value itself for putc, put_hex and put_dec, but the guest address of a
    // text for puts and puts_alt.
    uint32_t x, y, argument;
    uint32_t cell;
    std::string text;
  } cases[] = {
      {"putc", diag_putc, 0, 0, 0x41, 0xF10F8000, "A"},
      {"put_hex", diag_put_hex, 63, 63, 0x1A2B, 0xF10F9FFE, "1A2B"},
      {"puts", diag_puts, 20, 3, k_text, 0xF10F81A8, "HI"},
      {"puts_alt", diag_puts_alt, 1, 2, k_text, 0xF10F8102, "HI"},
      // A column past 63 wraps within its row.
      {"put_dec", diag_put_dec, 64 + 5, 1, 7, 0xF10F808A, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case compares the whole list of prints, so the print of the case before has to be gone.
    kt_test::command_list_reset();
    c.print(c.x, c.y, c.argument);
    EXPECT_EQ(kt_test::printed(),
              (std::vector<printed_text>{{k_fn_text_draw, c.cell, c.text, 0}}));
  }
}

TEST_F(DiagConsole, PutcLeavesItsCharacterAndAZeroAtItsOneCharacterText) {
  // A non-zero byte after the character's place proves that the terminator read below was written
  // by the call. The returned address is one cell on, two bytes past the cell printed at.
  plant8(k_diag_char_text + 1, 0x77);
  EXPECT_EQ(diag_putc(0, 0, 0x41), k_layer0 + 2);
  EXPECT_EQ(peek8(0x100068), 0x41);
  EXPECT_EQ(peek8(0x100069), 0x00);
}

TEST_F(DiagConsole, ClearQueuesTheClearingOfLayerZero) {
  diag_clear();
  EXPECT_EQ(kt_test::screen_ops(), (std::vector<screen_op>{{'K', k_layer0, 0}}));
}

TEST_F(DiagConsole, PutsNothingPrintsNothing) {
  diag_puts_nothing(1, 1, k_text);
  EXPECT_TRUE(kt_test::vblank_commands().empty());
}

// ---- the printing routine's frames ----------------------------------------------------------

TEST_F(DiagConsole, TheFourCopiesLayTheirValuesOutBelowTheStackPointer) {
  // The argument pointer p is sp - args. Value i lies at p - 4 - 4 * i, and p + 8 holds the
  // caller's sp. In the table, args is the smallest distance of at least 12 that puts the lowest
  // value on a 16-byte boundary. Two values give 24: they lie at sp - 28 and sp - 32, and the
  // saved sp at sp - 16.
  constexpr uint32_t sp = 0x1EFFC0;
  struct Case {
    print_copy copy;
    uint32_t count;
    uint32_t args;  // sp - the argument pointer
    // Whether this copy clears the two words at p and p + 4; the other copies leave them as they
    // were.
    bool zeros;
  } cases[] = {
      {print_copy::test, 0, 16, true},     {print_copy::test, 1, 12, true},
      {print_copy::test, 2, 24, true},     {print_copy::console, 1, 12, true},
      {print_copy::console, 2, 24, true},  {print_copy::console, 3, 20, true},
      {print_copy::console, 4, 16, true},  {print_copy::guest, 1, 12, false},
      {print_copy::guest, 2, 24, false},   {print_copy::frame, 0, 16, false},
      {print_copy::frame, 1, 12, false},   {print_copy::frame, 3, 20, false},
  };
  const uint32_t values[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  plant_text(k_text, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.copy) << " with " << c.count);
    // The frames reach down to sp - 32 at most, so these 64 bytes cover each one. Refilling them
    // per case keeps the values of the previous frame from passing for new ones.
    for (uint32_t a = sp - 64; a < sp; a += 4) plant32(a, k_guard);
    kt_ctx.r[1] = sp;
    print_values(c.copy, k_layer0, k_text, values, c.count);
    EXPECT_EQ(kt_ctx.r[1], sp);
    const uint32_t p = sp - c.args;
    for (uint32_t i = 0; i < c.count; i++) EXPECT_EQ(peek32(p - 4 - 4 * i), values[i]) << i;
    EXPECT_EQ(peek32(p + 8), sp);
    // With the zeros flag off the guard must survive, so a copy that clears these words without
    // being expected to also fails.
    EXPECT_EQ(peek32(p), c.zeros ? 0 : k_guard);
    EXPECT_EQ(peek32(p + 4), c.zeros ? 0 : k_guard);
  }
}

TEST_F(DiagConsole, APrintHandsConPrintfItsValues) {
  plant_text(k_text, "%x-%x");
  // The result is the cell after the last character: "AB-CD" has five characters of two bytes
  // each, hence + 10.
  EXPECT_EQ(con_printf_frame(k_layer0 + 128, k_text, 0xAB, 0xCD), k_layer0 + 128 + 10);
  EXPECT_EQ(kt_test::printed(),
            (std::vector<printed_text>{{k_fn_text_draw, k_layer0 + 128, "AB-CD", 0}}));
}

// ---- the registers left behind ---------------------------------------------------------------

TEST_F(DiagConsole, APrintByGuestAddressLeavesItsPrintsRegisters) {
  plant_text(k_text, "HI");
  // Taken before the call, because the expected r4 is counted from the stack pointer at entry, and
  // r1 must come back to it.
  const uint32_t sp = kt_ctx.r[1];
  kt_ctx.r[3] = 4;
  kt_ctx.r[4] = 2;
  kt_ctx.r[5] = k_text;
  kt_call(k_fn_diag_puts);
  // Row 2 gives 2 * 128, column 4 gives 8, and the two characters of "HI" add 4. Both r3 and r11
  // must hold this next cell.
  const uint32_t next = k_layer0 + 2 * 128 + 8 + 4;
  EXPECT_EQ(kt_ctx.r[3], next);
  EXPECT_EQ(kt_ctx.r[4], sp - 12);  // the argument pointer of one value
  EXPECT_EQ(kt_ctx.r[5], k_diag_puts_format);
  EXPECT_EQ(kt_ctx.r[6], k_fn_text_draw);
  EXPECT_EQ(kt_ctx.r[7], 0u);
  EXPECT_EQ(kt_ctx.r[11], next);
  EXPECT_EQ(kt_ctx.r[1], sp);
}

TEST_F(DiagConsole, AClearByGuestAddressLeavesTheClearsRegisters) {
  // Read before the call, since the clear queues a command and r3 is expected 16 bytes past the
  // place where the list stood.
  const uint32_t list = kt_r32(k_command_list_pointer);
  kt_call(k_fn_diag_clear);
  EXPECT_EQ(kt_ctx.r[3], list + 16);
  EXPECT_EQ(kt_ctx.r[4], k_fn_tilemap_clear);
  EXPECT_EQ(kt_ctx.r[11], k_layer0);
}

TEST_F(DiagConsole, DroppedRegistersAreNotWrittenByTheNextAdapter) {
  plant_text(k_text, "HI");
  (void)diag_puts(0, 0, k_text);
  // Discards what the print above left pending. Without this call the flush below would overwrite
  // the two markers with that print's registers.
  diag_left_drop();
  kt_ctx.r[4] = 0x4444;
  kt_ctx.r[11] = 0x1111;
  left_flush();
  EXPECT_EQ(kt_ctx.r[4], 0x4444u);
  EXPECT_EQ(kt_ctx.r[11], 0x1111u);
  // A native print's registers are pending until an adapter writes them.
  (void)diag_puts(0, 0, k_text);
  left_flush();
  EXPECT_EQ(kt_ctx.r[5], k_diag_puts_format);
}

// ---- texts ----------------------------------------------------------------------------------

TEST_F(DiagConsole, StrcatAppendsAfterTheDestinationsZero) {
  plant_text(k_buffer, "AB");
  plant_text(k_text, "CD");
  // The result is the address of the new terminator, not of the text's start: two characters kept
  // and two appended give + 4.
  EXPECT_EQ(diag_strcat(k_buffer, k_text), k_buffer + 4);
  EXPECT_EQ(text_at(k_buffer), "ABCD");
  EXPECT_EQ(peek8(k_buffer + 4), 0);
}

TEST_F(DiagConsole, StrcpyReturnsTheCopiedZero) {
  // Fills the four bytes that "XYZ" and its terminator will take, so the text can only end after
  // the Z if the zero was copied too.
  plant32(k_buffer, k_guard);
  plant_text(k_text, "XYZ");
  EXPECT_EQ(diag_strcpy(k_buffer, k_text), k_buffer + 3);
  EXPECT_EQ(text_at(k_buffer), "XYZ");
  plant_text(k_text, "");
  EXPECT_EQ(diag_strcpy(k_buffer, k_text), k_buffer);
}

TEST_F(DiagConsole, ACopyStopsAtTheEndOfGuestRam) {
  // A source without its zero in the last three bytes of RAM.
  plant_bytes(k_ram_size - 3, "XYZ", 3);
  kt_test::capture_log_begin();
  // The three bytes go to 00131000 to 00131002 and the result is the next address, where the log
  // also says the copy stopped. No zero was read, so only the first three characters of the
  // destination are compared below.
  EXPECT_EQ(diag_strcpy(k_buffer, k_ram_size - 3), k_buffer + 3);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[diag] text copy from 007FFFFD to 00131000 reached the end of guest RAM: stopped at "
            "00131003\n");
  EXPECT_EQ(text_at(k_buffer).substr(0, 3), "XYZ");
  // A destination whose room ends with RAM.
  plant_text(k_text, "ABCD");
  kt_test::capture_log_begin();
  // Only two bytes are left: A lands at 007FFFFE and B at 007FFFFF. The result is the end of RAM
  // itself.
  EXPECT_EQ(diag_strcpy(k_ram_size - 2, k_text), k_ram_size);
  EXPECT_NE(kt_test::capture_log_end(), "");
  EXPECT_EQ(peek8(k_ram_size - 1), 'B');
  // A destination text that runs to the end of RAM has nothing appended.
  kt_test::capture_log_begin();
  // This relies on the copies above. The X planted at 007FFFFD is followed by the A and B just
  // written, so the search for a terminator runs to the end of RAM. Reordering these steps would
  // change what it finds.
  EXPECT_EQ(diag_strcat(k_ram_size - 3, k_text), k_ram_size);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[diag] text at 007FFFFD has no zero before the end of guest RAM: nothing appended\n");
}

TEST_F(DiagConsole, SprintHexFormatsIntoTheGuestBuffer) {
  plant_text(k_diag_sprint_format, "<%x>");
  // The result points past the six characters of "<BEEF>", so a further text can be appended
  // there.
  EXPECT_EQ(diag_sprint_hex(k_buffer, 0xBEEF), k_buffer + 6);
  EXPECT_EQ(text_at(k_buffer), "<BEEF>");
}

// ---- scripted choices -----------------------------------------------------------------------

TEST_F(DiagConsole, MenuChoicesComeFromTheScriptInTurn) {
  // Eight distinct words make the answer show which entry was read. Entry 2 stands at 0x5F5A8 + 4
  // * 2 = 0x5F5B0.
  for (uint32_t i = 0; i < 8; i++) plant32(0x5F5A8 + 4 * i, 0xC0DE0000 + i);
  plant32(k_diag_choice_index, 2);
  EXPECT_EQ(diag_menu_choice(k_text, k_text), 0xC0DE0002u);  // 0x5F5B0
  // Zeros in place of the text addresses still get the next word, so the answer depends on the
  // index alone. Each call moves it on by one, from 2 to 5 after three.
  EXPECT_EQ(diag_menu_choice(0, 0), 0xC0DE0003u);
  EXPECT_EQ(diag_menu_choice(0, 0), 0xC0DE0004u);            // 0x5F5B8
  EXPECT_EQ(peek32(k_diag_choice_index), 5u);
}

// ---- waits ----------------------------------------------------------------------------------

TEST_F(DiagConsole, TheButtonWaitAnswersWhichButtonsWentDown) {
  vblanks_on();
  // Either of the bits 0x40000000 and 0x00000008 gives 1, even when 0x80000000 or 0x00000004 comes
  // with it. These last two end the wait with 0 when none of the first pair is set.
  struct Case {
    uint32_t edges;
    uint32_t answer;
  } cases[] = {
      {0x80000000, 0}, {0x00000004, 0}, {0x80000004, 0},
      {0xC000000C, 1}, {0x40000000, 1}, {0x00000008, 1},
  };
  for (const Case& c : cases) {
    plant32(k_switch_pressed, c.edges);
    const uint32_t seen = g_vblanks;
    EXPECT_EQ(diag_wait_button(), c.answer) << std::hex << c.edges;
    EXPECT_EQ(g_vblanks, seen + 1) << "a vertical blank first";
  }
}

TEST_F(DiagConsole, AReportOfKindZeroShowsNothingAndDoesNotWait) {
  plant32(k_switch_pressed, 0);  // a wait would never end
  diag_report(0, k_text);
  EXPECT_TRUE(kt_test::vblank_commands().empty());
}

TEST_F(DiagConsole, AReportShowsTheNameAndVerdictAndWaitsForAButton) {
  vblanks_on();
  plant_text(k_text, "WORK RAM");
  plant_text(k_report_name_format, "%s");
  plant_text(k_report_kind1_text, "GOOD");
  plant_text(k_report_other_text, "BAD");
  plant_text(k_report_press_text, "PRESS");
  plant_text(k_report_after_text, "AFTER");
  for (uint32_t kind : {1u, 2u}) {
    SCOPED_TRACE(kind);
    kt_test::command_list_reset();
    // The edge is already there when the report starts waiting, so the call returns instead of
    // hanging.
    plant32(k_switch_pressed, 0x40000000);
    diag_report(kind, k_text);
    // The name goes to row 3, column 20, the verdict to row 7, column 22, and the prompt to row 9,
    // column 20. The second clear marks the end of the wait, and the closing text takes the name's
    // cell.
    EXPECT_EQ(kt_test::screen_ops(),
              (std::vector<screen_op>{{'K', k_layer0, 0},
                                      {'T', 0xF10F81A8, k_fn_text_draw},
                                      {'T', 0xF10F83AC, k_fn_text_draw},
                                      {'T', 0xF10F84A8, k_fn_text_draw},
                                      {'K', k_layer0, 0},
                                      {'T', 0xF10F81A8, k_fn_text_draw}}));
    std::vector<std::string> texts;
    for (const printed_text& p : kt_test::printed()) texts.push_back(p.text);
    // Kind 1 selects its own text, and kind 2 stands for the other kinds, which share one.
    EXPECT_EQ(texts, (std::vector<std::string>{"WORK RAM", kind == 1 ? "GOOD" : "BAD", "PRESS",
                                               "AFTER"}));
  }
}

TEST_F(DiagConsole, ADelayOfZeroReturnsAfterTheFirstPoll) {
  // The instruction count must not move at all, so a zero delay may charge nothing for its poll.
  const uint64_t before = kt_guest_insns();
  diag_delay(0, 0);
  EXPECT_EQ(kt_guest_insns(), before);
}

TEST_F(DiagConsole, ADelayWaitsUntilTheTimeBaseHasAdvancedByItsCount) {
  const uint32_t start = kt_timebase(k_spr_tbl_read);
  diag_delay(0, 20000);
  // The unsigned subtraction stays right even if the lower time-base word wraps during the wait.
  const uint32_t waited = kt_timebase(k_spr_tbl_read) - start;
  // The upper bound below works out to 20000 + 1474 + 16 = 21490, with the division rounding down.
  EXPECT_GE(waited, 20000u);
  // The polls charge 7 instructions a pass while the upper words differ and
  // 9 once they agree: at most a tick's worth of passes beyond the count.
  EXPECT_LT(waited, 20000u + 16 * 9 * 1024 / 100 + 16);
}

}  // namespace
