// The vblank command list, the queueing routines, the text console and the
// big text on a clean board. The character class tables and the font table
// are synthetic, planted where the program image keeps them; the tilemaps
// are the tile generator's video memory, read back as the logical words
// (upper entry at the even position) that the routines store byte-reversed.
#include "game/system/console.h"

#include <string>
#include <vector>

#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_tilemap = k_vram_base + 0xF8000;
constexpr uint32_t k_text = 0x120000;
constexpr uint32_t k_untouched = 0xDEADBEEF;

// Control codes of the synthetic tables.
constexpr char k_end = 0x00;
constexpr char k_low_clear = 0x01, k_low_set = 0x02, k_low_toggle = 0x03;
constexpr char k_high_clear = 0x04, k_high_set = 0x05, k_high_toggle = 0x06;
constexpr char k_high_digit = 0x07;
constexpr char k_tab = 0x09;
constexpr char k_new_line = 0x0A;
constexpr char k_line_start_new_line = 0x0B;
constexpr char k_carriage_return = 0x0D;
constexpr uint32_t k_ignored = 0x4310;  // above 0x4300: ignored

uint32_t word_at(uint32_t address) { return __builtin_bswap32(bus_read32(address & ~3u)); }
void put_word(uint32_t address, uint32_t word) { bus_write32(address, __builtin_bswap32(word)); }
uint32_t entry_at(uint32_t position) {
  uint32_t w = word_at(position);
  return position & 2 ? w & 0xFFFF : w >> 16;
}

void plant_text(uint32_t address, const std::string& text, bool terminated = true) {
  kt_test::plant_bytes(address, text.data(), uint32_t(text.size()));
  if (terminated) plant8(address + uint32_t(text.size()), 0);
}

void plant_draw_class(int32_t k, uint32_t handler) {
  plant32(k_draw_handlers + uint32_t(4 * k), handler);
}

// The drawing's table: printable 32-127, the control codes above, the rest
// ignored. Without the end class, no code ends a text.
void plant_draw_table(bool with_end = true) {
  for (int32_t k = -97; k <= 32; k++) plant_draw_class(k, k_ignored);
  plant_draw_class(32, 0x432C);
  if (with_end) plant_draw_class(k_end, 0x41F8);
  const uint32_t attrs[] = {0x42D8, 0x42E0, 0x42E8, 0x42F0, 0x42F8, 0x4300};
  for (int i = 0; i < 6; i++) plant_draw_class(k_low_clear + i, attrs[i]);
  plant_draw_class(k_high_digit, 0x42B8);
  plant_draw_class(k_tab, 0x4230);
  plant_draw_class(k_new_line, 0x4240);
  plant_draw_class(k_line_start_new_line, 0x42A4);
  plant_draw_class(k_carriage_return, 0x4268);
}

void plant_advance_table() {
  for (uint32_t c = 0; c < 32; c++) plant32(k_advance_handlers + 4 * c, 0x4000);
  plant32(k_advance_handlers + 4 * k_end, 0x410C);
  plant32(k_advance_handlers + 4 * k_carriage_return, 0x40F8);
  plant32(k_advance_handlers + 4 * k_tab, 0x4100);
  plant32(k_advance_handlers + 4 * k_new_line, 0x40F4);
  plant32(k_advance_handlers + 4 * k_line_start_new_line, 0x40E4);
  plant32(k_advance_handlers + 4 * k_high_digit, 0x40C8);
}

// ---- the recording routines ----------------------------------------------------------------

struct call {
  char routine;
  uint32_t r5, r11, r3, r4, r16, r17;
};
std::vector<call> g_calls;

template <char Name>
void record_abi() {
  const uint32_t* r = kt_ctx.r;
  g_calls.push_back({Name, r[5], r[11], r[3], r[4], r[16], r[17]});
  // A routine may use the registers freely; the run gives r16 and r17 back.
  kt_ctx.r[16] = 0x11111111;
  kt_ctx.r[17] = 0x22222222;
}

constexpr uint32_t k_routine_a = 0x7000;
constexpr uint32_t k_routine_b = 0x7100;

class Console : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    console_reset();
    g_calls.clear();
    kt_test::add_routine(k_routine_a, record_abi<'A'>);
    kt_test::add_routine(k_routine_b, record_abi<'B'>);
    plant32(k_command_list_pointer, k_command_list);
    plant32(k_text_buffer_pointer, k_text_buffer);
  }

  void queue(uint32_t routine, uint32_t r11, uint32_t r3, uint32_t r4) {
    uint32_t entry = peek32(k_command_list_pointer);
    plant32(entry, routine);
    plant32(entry + 4, r11);
    plant32(entry + 8, r3);
    plant32(entry + 12, r4);
    plant32(k_command_list_pointer, entry + 16);
  }

  void expect_reset() {
    EXPECT_EQ(peek32(k_command_list_pointer), k_command_list);
    EXPECT_EQ(peek32(k_text_buffer_pointer), k_text_buffer);
  }
};

// ---- the command list ----------------------------------------------------------------------

TEST_F(Console, AnEmptyListRunsNothingAndStillResetsBothPointers) {
  plant32(k_text_buffer_pointer, k_text_buffer + 0x123);
  cmd_list_run();
  EXPECT_TRUE(g_calls.empty());
  expect_reset();
}

TEST_F(Console, EntriesRunInOrderWithTheirRegisters) {
  queue(k_routine_b, k_tilemap + 0x100, 1, 2);
  queue(k_routine_a, k_tilemap + 0x200, 3, 4);
  queue(k_routine_b | 1, k_tilemap + 0x300, 5, 6);  // the low bits do not choose the routine
  kt_ctx.r[16] = 0xAAAA0016;
  kt_ctx.r[17] = 0xAAAA0017;
  kt_call(k_fn_cmd_list_run);
  ASSERT_EQ(g_calls.size(), 3u);
  const uint32_t last = k_command_list + 3 * 16 - 4;
  const call expected[] = {
      {'B', k_routine_b, k_tilemap + 0x100, 1, 2, k_command_list + 12, last},
      {'A', k_routine_a, k_tilemap + 0x200, 3, 4, k_command_list + 28, last},
      {'B', k_routine_b | 1, k_tilemap + 0x300, 5, 6, k_command_list + 44, last},
  };
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_calls[i].routine, expected[i].routine);
    EXPECT_EQ(g_calls[i].r5, expected[i].r5);
    EXPECT_EQ(g_calls[i].r11, expected[i].r11);
    EXPECT_EQ(g_calls[i].r3, expected[i].r3);
    EXPECT_EQ(g_calls[i].r4, expected[i].r4);
    EXPECT_EQ(g_calls[i].r16, expected[i].r16);
    EXPECT_EQ(g_calls[i].r17, expected[i].r17);
  }
  EXPECT_EQ(kt_ctx.r[16], 0xAAAA0016u);
  EXPECT_EQ(kt_ctx.r[17], 0xAAAA0017u);
  expect_reset();
}

// The write pointer is guest data: past the room the walk stops after 160
// entries (logged once for the program's run); below the list or off an
// entry's boundary it runs nothing.
TEST_F(Console, TheWalkStaysInsideTheListsRoom) {
  struct bound_case {
    const char* name;
    uint32_t write_pointer;
    size_t runs;
  };
  const bound_case cases[] = {
      {"full room", k_command_list + 160 * 16, 160},
      {"past the room", k_command_list + 200 * 16, 160},
      {"far past", 0x7FFFF0, 160},
      {"below the list", k_command_list - 16, 0},
      {"misaligned", k_command_list + 2 * 16 + 4, 0},
  };
  for (uint32_t e = k_command_list; e < k_command_list + 210 * 16; e += 16) plant32(e, k_routine_a);
  kt_test::capture_log_begin();
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    plant32(k_command_list_pointer, c.write_pointer);
    cmd_list_run();
    EXPECT_EQ(g_calls.size(), c.runs);
    expect_reset();
  }
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log, "[console] command list write pointer 00102280 lies outside its room; ran up to "
                 "00102000\n");
}

// ---- the queueing routines -----------------------------------------------------------------

TEST_F(Console, QueueingRoutinesWriteTheirEntryAndLeaveEmptySlots) {
  constexpr uint32_t k_dir = 0x130000;
  constexpr uint32_t k_block = 0x131000;
  plant32(k_tileset_dir, k_dir);
  plant32(k_dir + 8 * 5 + 4, k_block);
  plant16(k_block, 12);
  plant16(k_block + 2, 7);
  plant16(k_tile_bases + 2 * 5, 0x0340);
  struct queue_case {
    const char* name;
    uint32_t routine;
    uint32_t r3, r4, r5, r6, r7, r11;
    uint32_t entry[4];
  };
  const uint32_t u = k_untouched;
  const queue_case cases[] = {
      {"cmd_queue", k_fn_cmd_queue, 0xAB0010, 0x18, 0x1234F8, 0x1, k_routine_a, 0,
       {k_routine_a, u, 0x00180010, 0x000134F8}},
      {"cmd_tilemap_clear", k_fn_cmd_tilemap_clear, 0, 0, 0, 0, 0, k_tilemap,
       {0x36B4, k_tilemap, u, u}},
      {"cmd_tileset_draw", k_fn_cmd_tileset_draw, 5, 0, 0, 0, 0, k_tilemap + 0x84,
       {k_fn_tileset_draw, k_tilemap + 0x84, 5, 0x0340}},
      {"cmd_tileset_blank", k_fn_cmd_tileset_blank, 5, 0, 0, 0, 0, k_tilemap + 0x86,
       {k_fn_tilemap_fill_blank, k_tilemap + 0x86, 12, 7}},
      {"cmd_blank_fill", k_fn_cmd_blank_fill, 3, 2, 0, 0, 0, k_tilemap + 0x102,
       {k_fn_tilemap_fill_blank, k_tilemap + 0x102, 3, 2}},
  };
  for (const queue_case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t entry = k_command_list + 0x40;
    plant32(k_command_list_pointer, entry);
    for (uint32_t i = 0; i < 4; i++) plant32(entry + 4 * i, k_untouched);
    kt_ctx.r[3] = c.r3;
    kt_ctx.r[4] = c.r4;
    kt_ctx.r[5] = c.r5;
    kt_ctx.r[6] = c.r6;
    kt_ctx.r[7] = c.r7;
    kt_ctx.r[11] = c.r11;
    kt_call(c.routine);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek32(entry + 4 * i), c.entry[i]) << "slot " << i;
    EXPECT_EQ(peek32(k_command_list_pointer), entry + 16);
  }
  // The tilemap clear's registers: the new write pointer and its routine.
  plant32(k_command_list_pointer, k_command_list);
  kt_ctx.r[11] = k_tilemap;
  kt_call(k_fn_cmd_tilemap_clear);
  EXPECT_EQ(kt_ctx.r[3], k_command_list + 16);
  EXPECT_EQ(kt_ctx.r[4], 0x36B4u);
}

// The extra directory's tilesets are numbered after the main ones: with 40
// main tilesets, extra tileset 43 is row 3 of the extra directory. The main
// directory is selected afterwards.
TEST_F(Console, TheExtraTilesetBlankReadsTheExtraDirectory) {
  // The board's identity word (0 here) matches its copy in RAM, so bank 4
  // is wired as bank 1 and shows the CROM image from 8 MB; without a program
  // image the program window shows the image from its start.
  std::vector<uint8_t> crom(0x800010, 0);
  auto put32 = [&crom](uint32_t offset, uint32_t v) {
    for (int i = 0; i < 4; i++) crom[offset + i] = uint8_t(v >> (24 - 8 * i));
  };
  put32(0x800000, 40);
  constexpr uint32_t k_block = 0x131000;
  put32(k_extra_dir - k_program_window_base + 8 * 3 + 4, k_block);
  kt_test::set_rom(k_rom_crom, crom);
  plant32(k_command_list_pointer, k_command_list);
  plant16(k_block, 9);
  plant16(k_block + 2, 4);
  kt_ctx.r[3] = 43;
  kt_ctx.r[11] = k_tilemap + 2;
  kt_call(k_fn_cmd_extra_tileset_blank);
  EXPECT_EQ(peek32(k_command_list), k_fn_extra_blank_fill);
  EXPECT_EQ(peek32(k_command_list + 4), k_tilemap + 2);
  EXPECT_EQ(peek32(k_command_list + 8), 9u);
  EXPECT_EQ(peek32(k_command_list + 12), 4u);
  EXPECT_EQ(peek32(k_tileset_count), 40u);
  EXPECT_EQ(peek32(k_tileset_dir), k_main_dir);
}

// ---- con_printf and the advance -------------------------------------------------------------

TEST_F(Console, ConPrintfQueuesItsTextAndAnswersTheEndPosition) {
  plant_advance_table();
  constexpr uint32_t k_format = 0x121000;
  plant_text(k_format, "SCORE");
  plant32(k_text_buffer_pointer, k_text_buffer + 0x10);
  kt_ctx.r[11] = k_tilemap + 0x202;
  kt_ctx.r[4] = 0x1E0000;
  kt_ctx.r[5] = k_format;
  kt_ctx.r[6] = k_routine_b;
  kt_ctx.r[7] = 0x77;
  kt_call(k_fn_con_printf);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap + 0x202 + 5 * 2);
  EXPECT_EQ(peek32(k_command_list), k_routine_b);
  EXPECT_EQ(peek32(k_command_list + 4), k_tilemap + 0x202);
  EXPECT_EQ(peek32(k_command_list + 8), k_text_buffer + 0x10);
  EXPECT_EQ(peek32(k_command_list + 12), 0x77u);
  EXPECT_EQ(peek32(k_command_list_pointer), k_command_list + 16);
  EXPECT_EQ(peek32(k_text_buffer_pointer), k_text_buffer + 0x10 + 6);
  EXPECT_EQ(peek32(k_text_buffer + 0x10), 0x53434F52u);  // "SCOR"

  // The native default: the text draw with no extra word.
  EXPECT_EQ(con_printf(k_tilemap, 0, k_format), k_tilemap + 10);
  EXPECT_EQ(peek32(k_command_list + 16), k_fn_text_draw);
  EXPECT_EQ(peek32(k_command_list + 28), 0u);
  EXPECT_EQ(peek32(k_command_list + 24), k_text_buffer + 0x16);
}

TEST_F(Console, TheAdvanceFollowsItsClasses) {
  plant_advance_table();
  struct advance_case {
    const char* name;
    std::string text;
    bool wide;
    uint32_t start, end;
  };
  const uint32_t t = k_tilemap;
  const advance_case cases[] = {
      {"printables", "AB~\x80\x9F", false, t + 0x102, t + 0x10C},
      {"upper codes take none", "A\xA0\xFF" "B", false, t, t + 4},
      {"carriage return", "ABC\rD", false, t + 0x190, t + 0x182},
      {"carriage return, wide", "ABC\rD", true, t + 0x190, t + 0x102},
      {"tab", "A\tB", false, t + 0x104, t + 0x112},
      {"next row", "AB\nC", false, t + 0x10A, t + 0x182},
      {"line start row", "AB\x0B" "C\x0B", false, t + 0x10A, t + 0x20A},
      {"digit skipped", "\x07" "1A\x07" "3", false, t, t + 4},
      {"ignored codes", "\x01\x1F" "A", false, t, t + 2},
  };
  for (const advance_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant16(k_display_mode, c.wide ? k_display_wide : 0);
    plant_text(k_text, c.text);
    EXPECT_EQ(text_advance(k_text, c.start), c.end);
  }
  // Without an end class the walk stops at the end of RAM.
  plant32(k_advance_handlers, 0x4000);
  plant_text(0x7FFFF0, std::string(16, 'A'), false);
  EXPECT_EQ(text_advance(0x7FFFF0, t), t + 32);
}

// ---- drawing -------------------------------------------------------------------------------

class ConsoleDraw : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    plant_draw_table();
    for (uint32_t a = k_tilemap; a < k_tilemap + 0x400; a += 4) put_word(a, 0x07070707);
  }
};

// Each case draws from the start of a row; the entries expected after it
// (0x0707 is the tilemap's old content).
TEST_F(ConsoleDraw, TextDrawByHandlerClass) {
  struct draw_case {
    const char* name;
    std::string text;
    uint32_t start;
    uint32_t end;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // {position, entry}
  };
  const uint32_t t = k_tilemap;
  const draw_case cases[] = {
      {"printables", "AB", t, t + 4, {{t, 0x41}, {t + 2, 0x42}, {t + 4, 0x0707}}},
      {"attribute 0x4000 set, clear",
       "\x02" "A\x01" "B",
       t,
       t + 4,
       {{t, 0x4041}, {t + 2, 0x42}}},
      {"attribute 0x4000 toggled twice", "\x03" "A\x03" "B", t, t + 4,
       {{t, 0x4041}, {t + 2, 0x42}}},
      {"attribute 0x8000 set, clear", "\x05" "A\x04" "B", t, t + 4, {{t, 0x8041}, {t + 2, 0x42}}},
      {"attribute 0x8000 toggled twice", "\x06" "A\x06" "B", t, t + 4,
       {{t, 0x8041}, {t + 2, 0x42}}},
      {"both attributes", "\x02\x05" "A", t, t + 2, {{t, 0xC041}, {t + 2, 0x0707}}},
      {"digit code 1, 0, 2",
       "\x07" "1A\x07" "0B\x07" "2C\x07" "2D",
       t,
       t + 8,
       {{t, 0x8041}, {t + 2, 0x42}, {t + 4, 0x8043}, {t + 6, 0x44}}},
      {"digit code with another character", "\x07" "3", t, t + 2, {{t, 0x33}}},
      {"carriage return", "ABC\rD", t + 0x10, t + 2,
       {{t, 0x44}, {t + 2, 0x0707}, {t + 0x14, 0x43}, {t + 0x16, 0x0707}}},
      {"tab", "A\tB", t + 4, t + 0x12, {{t + 4, 0x41}, {t + 6, 0x0707}, {t + 0x10, 0x42}}},
      {"new line", "AB\nC", t + 8, t + 0x82, {{t + 8, 0x41}, {t + 0x80, 0x43}, {t + 0x82, 0x0707}}},
      {"new line at the start column",
       "AB\x0B" "C",
       t + 8,
       t + 0x8A,
       {{t + 0x88, 0x43}, {t + 0x8A, 0x0707}, {t + 0x80, 0x0707}}},
      {"ignored codes", "\x1F\xA0" "A\x80", t, t + 2, {{t, 0x41}, {t + 2, 0x0707}}},
      {"end stops the text", std::string("A\0B", 3), t, t + 2, {{t, 0x41}, {t + 2, 0x0707}}},
  };
  for (const draw_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t a = k_tilemap; a < k_tilemap + 0x400; a += 4) put_word(a, 0x07070707);
    plant_text(k_text, c.text);
    EXPECT_EQ(text_draw(k_text, c.start), c.end);
    for (auto [position, entry] : c.entries) {
      EXPECT_EQ(entry_at(position), entry) << std::hex << position;
    }
  }
}

TEST_F(ConsoleDraw, WideModeRowsAre256Bytes) {
  plant16(k_display_mode, k_display_wide);
  plant_text(k_text, "AB\rC\nD");
  EXPECT_EQ(text_draw(k_text, k_tilemap + 0x190), k_tilemap + 0x202);
  EXPECT_EQ(entry_at(k_tilemap + 0x100), 0x43u);
  EXPECT_EQ(entry_at(k_tilemap + 0x200), 0x44u);
}

// A text at an odd entry keeps the upper entry of its first word; a text of
// odd length ends with a flush that keeps the lower entry of its last word
// (with bit 0x80 of the flushed entry cleared).
TEST_F(ConsoleDraw, OddStartsAndOddEndsKeepTheOtherEntry) {
  put_word(k_tilemap, 0x12345678);
  put_word(k_tilemap + 4, 0x9ABCDEF0);
  plant_text(k_text, "ABC");
  EXPECT_EQ(text_draw(k_text, k_tilemap + 2), k_tilemap + 8);
  EXPECT_EQ(word_at(k_tilemap), 0x12340041u);
  EXPECT_EQ(word_at(k_tilemap + 4), 0x00420043u);

  put_word(k_tilemap + 0x80, 0x11112222);
  put_word(k_tilemap + 0x84, 0x33334444);
  plant_text(k_text, "ABC");
  EXPECT_EQ(text_draw(k_text, k_tilemap + 0x80), k_tilemap + 0x86);
  EXPECT_EQ(word_at(k_tilemap + 0x80), 0x00410042u);
  EXPECT_EQ(word_at(k_tilemap + 0x84), 0x00434444u);

  // An odd start that draws nothing writes its kept entry back.
  put_word(k_tilemap + 0x100, 0x89AB5555);
  plant_text(k_text, "");
  EXPECT_EQ(text_draw(k_text, k_tilemap + 0x102), k_tilemap + 0x102);
  EXPECT_EQ(word_at(k_tilemap + 0x100), 0x892B5555u);
}

TEST_F(ConsoleDraw, ATextWithoutAnEndClassStopsAtTheEndOfRam) {
  plant_draw_table(false);
  plant_text(0x7FFFFC, "WXYZ", false);
  EXPECT_EQ(text_draw(0x7FFFFC, k_tilemap), k_tilemap + 8);
  EXPECT_EQ(word_at(k_tilemap), 0x00570058u);
  EXPECT_EQ(word_at(k_tilemap + 4), 0x0059005Au);
}

// The guest forms: the drawing's state in the registers, the cr form
// keeping r5, r6 and r10, and a drawing continued by one character.
TEST_F(ConsoleDraw, TheGuestFormsLeaveAndTakeTheDrawingState) {
  plant_text(k_text, "\x02" "ABC");
  kt_ctx.r[3] = k_text;
  kt_ctx.r[11] = k_tilemap;
  kt_call(k_fn_text_draw);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap + 6);
  EXPECT_EQ(kt_ctx.r[6], 0x4000u);
  EXPECT_EQ(kt_ctx.r[10], 0x40430707u);
  EXPECT_EQ(kt_ctx.r[3], k_text + 4);

  kt_ctx.r[3] = k_text;
  kt_ctx.r[11] = k_tilemap + 0x80;
  kt_ctx.r[5] = 5;
  kt_ctx.r[6] = 6;
  kt_ctx.r[10] = 10;
  kt_call(k_fn_text_draw_cr);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap + 0x86);
  EXPECT_EQ(kt_ctx.r[5], 5u);
  EXPECT_EQ(kt_ctx.r[6], 6u);
  EXPECT_EQ(kt_ctx.r[10], 10u);
  EXPECT_EQ(entry_at(k_tilemap + 0x84), 0x4043u);

  // A drawing with its first entry pending takes 'X', then the text's "Y".
  plant_text(k_text, "-Y");
  text_draw_state s;
  text_draw_begin(&s, k_text, k_tilemap + 0x100);
  s.text = k_text;
  s.pending = 0x41;
  s.paired = 1;
  EXPECT_EQ(text_draw_char(&s, 'X'), k_tilemap + 0x106);
  EXPECT_EQ(word_at(k_tilemap + 0x100), 0x00410058u);
  EXPECT_EQ(entry_at(k_tilemap + 0x104), 0x59u);

  kt_ctx.r[11] = k_tilemap + 0x180;
  kt_ctx.r[5] = 0x00C1;
  kt_call(k_fn_text_flush);
  EXPECT_EQ(word_at(k_tilemap + 0x180), 0x00410707u);
}

// ---- measuring -----------------------------------------------------------------------------

TEST_F(Console, TheMeasureCountsColumnsAndLines) {
  const uint32_t handlers[] = {0x4000, 0x43C0, 0x43AC, 0x43A0, 0x4388,
                               0x438C, 0x4394, 0x4398, 0x436C};
  for (uint32_t i = 0; i < 9; i++) plant32(k_measure_handlers + 4 * i, handlers[i]);
  for (uint32_t c = 0; c < 256; c++) plant8(k_measure_classes + c, 0);
  plant8(k_measure_classes + 0, 1);
  for (uint32_t c = 32; c < 127; c++) plant8(k_measure_classes + c, 2);
  plant8(k_measure_classes + '\t', 3);
  plant8(k_measure_classes + 0x0B, 4);
  plant8(k_measure_classes + '\n', 5);
  plant8(k_measure_classes + 0x0C, 6);
  plant8(k_measure_classes + '\r', 7);
  plant8(k_measure_classes + 0x07, 8);
  struct measure_case {
    const char* name;
    std::string text;
    uint32_t column, lines, width;
    uint32_t end_column, end_lines;
  };
  const measure_case cases[] = {
      {"25 printables at width 10", std::string(25, 'A'), 0, 0, 10, 5, 2},
      {"from the caller's values", "ABC", 8, 3, 10, 1, 4},
      {"tab", "A\t", 0, 0, 20, 8, 0},
      {"tab wrapping", "\t\t", 9, 0, 20, 4, 1},
      {"new line at the start column", "AB\x0B" "C", 3, 0, 20, 4, 1},
      {"new line keeping the column", "AB\nC", 3, 0, 20, 6, 1},
      {"new line at column 0", "AB\x0C" "C", 3, 0, 20, 1, 1},
      {"column 0", "AB\rC", 3, 0, 20, 1, 0},
      {"digit skipped", "\x07" "2A\x07" "3", 0, 0, 20, 2, 0},
      {"ignored codes", "\x01\xA0" "A", 0, 0, 20, 1, 0},
  };
  for (const measure_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant_text(k_text, c.text);
    kt_ctx.r[3] = c.column;
    kt_ctx.r[4] = c.lines;
    kt_ctx.r[5] = c.width;
    kt_ctx.r[6] = k_text;
    kt_call(k_fn_text_measure);
    EXPECT_EQ(kt_ctx.r[3], c.end_column);
    EXPECT_EQ(kt_ctx.r[4], c.end_lines);
    EXPECT_EQ(kt_ctx.r[6], k_text + c.text.size());
  }
  // Without an end class the walk stops at the end of RAM.
  plant8(k_measure_classes + 0, 2);
  plant_text(0x7FFFFD, "AB", true);
  uint32_t column = 0, lines = 0;
  EXPECT_EQ(text_measure(&column, &lines, 40, 0x7FFFFD), k_ram_size);
  EXPECT_EQ(column, 3u);
}

// ---- big text ------------------------------------------------------------------------------

uint32_t block_entry(uint32_t block_width, uint32_t row, uint32_t column) {
  return peek16(k_big_text_block + 2 * (row * block_width + column));
}

TEST_F(Console, BigTextComposesByKind) {
  plant_text(k_text, "B A");
  // Other kinds: g + base + running offset, bit 7 copied into bit 14.
  EXPECT_EQ(big_text_compose(k_text, 'A', 0, 2, 3, 0x7C, false), 6u);
  const uint32_t g_b = 1 * 2 * 3;
  for (uint32_t r = 0; r < 3; r++) {
    for (uint32_t x = 0; x < 2; x++) {
      SCOPED_TRACE(r * 2 + x);
      uint32_t m_b = g_b + 0x7C + r * 2 + x;
      EXPECT_EQ(block_entry(6, r, x), m_b | ((m_b << 7) & 0x4000));
      EXPECT_EQ(block_entry(6, r, 2 + x), 0x0020u);
      uint32_t m_a = 0x7C + r * 2 + x;
      EXPECT_EQ(block_entry(6, r, 4 + x), m_a | ((m_a << 7) & 0x4000));
    }
  }
  // Kind 16: g ORed with the high bits, then the packed numbering.
  plant_text(k_text, "C");
  EXPECT_EQ(big_text_compose(k_text, 'A', 0x8000, 2, 2, 0x100, true), 2u);
  for (uint32_t k = 0; k < 4; k++) {
    uint32_t m = ((2 * 2 * 2) | 0x8000) + k;
    EXPECT_EQ(block_entry(2, k / 2, k % 2), (0x100 + ((m << 15) | (m >> 1))) & 0xFFFF) << k;
  }
  // The guest form takes kind 16 from condition field 0.
  kt_ctx.r[3] = k_text;
  kt_ctx.r[4] = 'A';
  kt_ctx.r[5] = 0;
  kt_ctx.r[6] = 1;
  kt_ctx.r[7] = 1;
  kt_ctx.r[8] = 0;
  kt_set_cr0(0);
  kt_call(k_fn_big_text_compose);
  EXPECT_EQ(kt_ctx.r[6], 1u);
  EXPECT_EQ(block_entry(1, 0, 0), 1u);  // m = 2: (m << 15) taken to 16 bits is 0
}

TEST_F(Console, BigTextDrawComposesAndBlits) {
  constexpr uint32_t k_fonts = 0x6BE9C;
  plant32(k_big_text_fonts, k_fonts);
  plant32(k_fonts + 4 * 2, 0x30000003);  // '0', kind 0, high 0, slot 3
  plant16(k_tile_bases + 2 * 3, 0x200);
  plant_text(k_text, "10");
  put_word(k_tilemap + 0x100, 0x77777777);
  put_word(k_tilemap + 0x104, 0x77777777);
  kt_ctx.r[3] = k_text;
  kt_ctx.r[4] = 2;
  kt_ctx.r[6] = 1;
  kt_ctx.r[7] = 2;
  kt_ctx.r[11] = k_tilemap + 0x102;
  kt_call(k_fn_big_text_draw);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap + 0x100 + 2 * 128);
  // '1' is tiles 0x202 and 0x203, '0' tiles 0x200 and 0x201, row after row.
  EXPECT_EQ(word_at(k_tilemap + 0x100), 0x77770202u);
  EXPECT_EQ(word_at(k_tilemap + 0x104), 0x02007777u);
  EXPECT_EQ(word_at(k_tilemap + 0x180), 0x00000203u);
  EXPECT_EQ(word_at(k_tilemap + 0x184), 0x02010000u);
}

// ---- the blit ------------------------------------------------------------------------------

class Blit : public kt_test::GuestTest {
 protected:
  static constexpr uint32_t k_source = 0x140000;
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    for (uint32_t a = k_tilemap; a < k_tilemap + 0x400; a += 4) put_word(a, 0xAAAABBBB);
  }
  void plant_source(const std::vector<uint16_t>& entries) {
    for (size_t i = 0; i < entries.size(); i++) plant16(k_source + 4 + 2 * uint32_t(i), entries[i]);
  }
};

TEST_F(Blit, PiecesAtOddAndEvenEdges) {
  struct blit_case {
    const char* name;
    uint32_t target_offset, width;
    std::vector<uint32_t> row0;  // the words of each row after the blit
    std::vector<uint32_t> row1;
  };
  const blit_case cases[] = {
      {"width 1, even", 0, 1, {0x0011BBBB, 0xAAAABBBB}, {0x0021BBBB, 0xAAAABBBB}},
      {"width 1, odd", 2, 1, {0xAAAA0011, 0xAAAABBBB}, {0xAAAA0021, 0xAAAABBBB}},
      {"even start, odd end", 0, 3, {0x00110012, 0x0013BBBB}, {0x00210022, 0x0023BBBB}},
      {"odd start, odd width", 2, 3, {0xAAAA0011, 0x00120013}, {0xAAAA0021, 0x00220023}},
      {"odd start, odd end", 2, 4, {0xAAAA0011, 0x00120013, 0x0014BBBB},
       {0xAAAA0021, 0x00220023, 0x0024BBBB}},
      {"even pairs", 0, 4, {0x00110012, 0x00130014, 0xAAAABBBB},
       {0x00210022, 0x00230024, 0xAAAABBBB}},
  };
  for (const blit_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t a = k_tilemap; a < k_tilemap + 0x400; a += 4) put_word(a, 0xAAAABBBB);
    std::vector<uint16_t> entries;
    for (uint32_t r = 0; r < 2; r++) {
      for (uint32_t x = 0; x < c.width; x++) entries.push_back(uint16_t(0x10 * (r + 1) + x));
    }
    plant_source(entries);
    uint32_t target = k_tilemap + 0x80 + c.target_offset;
    EXPECT_EQ(tilemap_blit(k_source, c.width, 2, 1, target), k_tilemap + 0x80 + 2 * 128);
    for (size_t i = 0; i < c.row0.size(); i++) {
      EXPECT_EQ(word_at(k_tilemap + 0x80 + 4 * uint32_t(i)), c.row0[i]) << i;
      // The second row continues the source, 128 bytes further.
      EXPECT_EQ(word_at(k_tilemap + 0x100 + 4 * uint32_t(i)), c.row1[i]) << i;
    }
    EXPECT_EQ(word_at(k_tilemap + 0x7C), 0xAAAABBBBu);
  }
}

// A pair is the base in both halves added as one number: a carry out of
// the lower entry reaches the upper one. The pieces at the edges are 16-bit
// sums.
TEST_F(Blit, TheBaseIsAddedWithTheCarry) {
  plant_source({0x0001, 0xFFFF, 0xFFFF});
  EXPECT_EQ(tilemap_blit(k_source, 2, 1, 0x0001, k_tilemap), k_tilemap + 128);
  EXPECT_EQ(word_at(k_tilemap), 0x00030000u);
  EXPECT_EQ(tilemap_blit(k_source, 1, 1, 0x0001, k_tilemap + 6), k_tilemap + 4 + 128);
  EXPECT_EQ(word_at(k_tilemap + 4), 0xAAAA0002u);
  plant_source({0xFFFF});
  EXPECT_EQ(tilemap_blit(k_source, 1, 1, 0x0001, k_tilemap + 8), k_tilemap + 8 + 128);
  EXPECT_EQ(word_at(k_tilemap + 8), 0x0000BBBBu);
}

TEST_F(Blit, TheGuestFormLeavesTheBlitsRegisters) {
  plant_source({1, 2, 3, 4, 5, 6});
  kt_ctx.r[8] = k_source;
  kt_ctx.r[6] = 3;
  kt_ctx.r[7] = 2;
  kt_ctx.r[4] = 0x10;
  kt_ctx.r[11] = k_tilemap + 2;
  kt_ctx.r[3] = 0x3333;
  kt_call(k_fn_tilemap_blit);
  EXPECT_EQ(word_at(k_tilemap + 0x80), 0xAAAA0014u);
  EXPECT_EQ(word_at(k_tilemap + 0x84), 0x00150016u);
  EXPECT_EQ(kt_ctx.r[3], 0x3333u);
  EXPECT_EQ(kt_ctx.r[5], k_tilemap + 128);
  EXPECT_EQ(kt_ctx.r[6], 2u);
  EXPECT_EQ(kt_ctx.r[7], 0u);
  EXPECT_EQ(kt_ctx.r[8], k_source + 4 + 12);
  EXPECT_EQ(kt_ctx.r[9], 0x00100010u);
  EXPECT_EQ(kt_ctx.r[10], k_tilemap + 128 + 4);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap + 256);
  EXPECT_EQ(kt_crf(0) & ~k_cr_so, k_cr_eq);
}

}  // namespace
