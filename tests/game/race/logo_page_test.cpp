/*
 * Calls the logo page and credit line routines directly and compares what they queue: tileset
 * draws, printed texts and sounds, along with the start lamp's byte. The fixture installs short
 * format strings, so a result such as C1/2 shows both which format was chosen and which bytes
 * filled it. It also plants a cameo record in its slot, whose bit 0 shifts the frame and the
 * credit texts. Cases that share a board empty the command list before the call, and those that
 * reset the board plant their inputs again.
 */
#include "game/race/logo_page.h"

#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek8;
using kt_test::plant8;
using kt_test::plant32;
using kt_test::printed_text;
using kt_test::vblank_command;

constexpr uint32_t k_page_a = 0xF10F8000;
constexpr uint32_t k_page_c = 0xF10FC000;
constexpr uint32_t k_cameo = 0x190000;

// A row is 128 bytes and a column 2, so column 1 of row 1 lies 130 bytes in, which is the
// 0xF10F8082 expected for the optional text.
uint32_t cell(uint32_t page, uint32_t column, uint32_t row) {
  return page + 128 * row + 2 * column;
}

class LogoPage : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    // The prompt words are 100 to 103, so the printed P number names the word that was picked.
    program()
        .text(k_credit_frame_format, "FRAME")
        .text(k_credit_coins_format, "C%d")
        .text(k_credit_coins_of_format, "C%d/%d")
        .text(k_free_play_format, "FREE")
        .text(k_prompt_format, "P%d")
        .table(k_prompt_words, {100, 101, 102, 103})
        .install();
    plant32(k_slot_cameo, k_cameo);
  }

  static kt_test::program_window program() { return kt_test::program_window(); }

  // The tileset draws queued, as (tileset, cell).
  static std::vector<std::pair<uint32_t, uint32_t>> tilesets() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const vblank_command& c : kt_test::vblank_commands()) {
      if (c.routine == k_fn_tileset_draw) out.push_back({c.r3, c.r11});
    }
    return out;
  }
};

// The frame: the left tileset and the text move one column left with the
// cameo's bit, the right tileset stays.
TEST_F(LogoPage, TheFrameMovesLeftWithTheCameoBit) {
  for (uint32_t s : {0u, 1u}) {
    SCOPED_TRACE(s);
    kt_test::command_list_reset();
    // The other 31 bits are set in both passes, so a routine that used more than bit 0 would miss
    // the expected columns, 27 and then 26 for the left tileset.
    plant32(k_cameo + 76, 0xFFFFFFFE | s);
    credit_line_clear();
    EXPECT_EQ(tilesets(), (std::vector<std::pair<uint32_t, uint32_t>>{
                              {109, cell(k_page_a, 27 - s, 45)}, {108, cell(k_page_a, 44, 41)}}));
    EXPECT_EQ(kt_test::printed(), (std::vector<printed_text>{
                                      {k_fn_big_text_draw_1x2, cell(k_page_a, 41 - s, 45), "FRAME", 1}}));
  }
}

// The credit state and the prompt over free play, the coin byte c, the coin
// setting u, the cameo bit and the frame copy's phase bits; the start lamp
// after the call.
TEST_F(LogoPage, TheCreditLineByCreditStateAndPhase) {
  // The phase lies in bits 0x18 of the frame: 0x27 has neither and is idle like 0, giving P100
  // whatever the credit state. Outside it free play gives P101, one coin of two P103 and the other
  // coin cases P102. A setting of 1 prints the coins alone; 2 and even 0 print them over the
  // setting.
  struct Case {
    const char* name;
    uint8_t free_play, coins, setting;
    uint32_t shift, frame;
    const char* state;
    const char* prompt;
    bool lamp;
  } cases[] = {
      {"free play, prompt phase", 1, 0, 0, 0, 0x08, "FREE", "P101", true},
      {"free play, idle phase", 1, 0, 0, 0, 0x00, "FREE", "P100", false},
      {"one coin a credit", 0, 3, 1, 0, 0x10, "C3", "P102", false},
      {"coins towards a credit", 0, 1, 2, 0, 0x18, "C1/2", "P103", false},
      {"no coin yet", 0, 0, 2, 0, 0x18, "C0/2", "P102", false},
      {"a setting of 0", 0, 2, 0, 0, 0x08, "C2/0", "P102", false},
      {"coins, idle phase", 0, 1, 2, 0, 0x27, "C1/2", "P100", false},
      {"the cameo's bit", 1, 0, 0, 1, 0x08, "FREE", "P101", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::command_list_reset();
    plant8(k_free_play, c.free_play);
    plant8(k_coin_fractions, c.coins);
    plant8(k_coins_per_credit, c.setting);
    plant32(k_cameo + 76, c.shift);
    plant32(k_link_master_frame, c.frame);
    // Bit 0x80 is planted to show that the lamp's bit 0x04 changes without disturbing the rest of
    // the byte.
    plant8(k_lamp_shadow, 0x80);
    credit_line_draw();
    // The cameo bit moves the two texts differently: the state goes one column left, from 8 to 7,
    // but the prompt goes one row up, from 36 to 35.
    EXPECT_EQ(kt_test::printed(),
              (std::vector<printed_text>{
                  {k_fn_big_text_draw_1x2, cell(k_page_a, 8 - c.shift, 45), c.state, 1},
                  {k_fn_big_text_draw_2x3, cell(k_page_a, 14, 36 - c.shift), c.prompt, 2}}));
    EXPECT_EQ(peek8(k_lamp_shadow), c.lamp ? 0x84u : 0x80u);
  }
}

// The logo page: the four pages cleared, the next step, the layers, the
// region's logo, the frame, and the optional text only when its first byte
// is not 0.
TEST_F(LogoPage, TheLogoPageByRegionAndText) {
  // Region 2 expects the same logo as region 0; only region 1 has its own.
  struct Case {
    uint8_t region;
    const char* text;
    uint32_t logo;
  } cases[] = {{0, "", 184}, {1, "", 341}, {2, "HELLO", 184}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.region));
    kt_test::reset_board();
    program().text(k_credit_frame_format, "FRAME").text(k_logo_page_text, c.text).install();
    flow_ready();
    plant8(k_region, c.region);
    constexpr uint32_t k_record = 0x180000;
    logo_page_init(k_record);
    EXPECT_EQ(kt_test::peek32(k_record + 12), k_fn_logo_page_frame);
    EXPECT_EQ(kt_test::peek16(0x100004), 0x3300u);
    std::vector<vblank_command> list = kt_test::vblank_commands();
    // Stops the case here if the list is short, since entries 0 to 4 are read by index.
    ASSERT_GE(list.size(), 5u);
    // Position matters: the third clear covers 0xF10FC000, the page the logo is drawn on, so a
    // clear queued after the logo would wipe it.
    for (uint32_t page = 0; page < 4; page++) {
      EXPECT_EQ(list[page].routine, k_fn_tilemap_clear);
      EXPECT_EQ(list[page].r11, k_page_a + 0x2000 * page);
    }
    EXPECT_EQ(list[4].routine, k_fn_tileset_draw);
    EXPECT_EQ(list[4].r3, c.logo);
    EXPECT_EQ(list[4].r11, k_page_c);
    std::vector<printed_text> texts = kt_test::printed();
    // The frame's text is printed first, which puts the optional text at index 1.
    ASSERT_EQ(texts.size(), std::string(c.text).empty() ? 1u : 2u);
    if (texts.size() == 2) {
      EXPECT_EQ(texts[1], (printed_text{k_fn_big_text_draw_1x2, 0xF10F8082, c.text, 1}));
    }
  }
}

// The jingle plays once on the region's timer value, only with attract
// sound on and no linked game seen.
TEST_F(LogoPage, TheJingleByRegionTimerAndSound) {
  // Regions 0 and 2 sound at 57 and region 1 at 171, and neither answers to the other's value. The
  // sound byte counts as on at 2 as well as 1.
  struct Case {
    const char* name;
    uint8_t region, sound, linked;
    int32_t timer;
    std::vector<uint32_t> queued;
  } cases[] = {
      {"region 0 at 57", 0, 1, 0, 57, {0xA01212}},
      {"region 0 at 171", 0, 1, 0, 171, {}},
      {"region 1 at 171", 1, 1, 0, 171, {0xA01213}},
      {"region 1 at 57", 1, 1, 0, 57, {}},
      {"region 2 at 57", 2, 1, 0, 57, {0xA01212}},
      {"attract sound off", 0, 0, 0, 57, {}},
      {"a linked game seen", 1, 1, 1, 171, {}},
      {"an attract sound byte of 2", 0, 2, 0, 57, {0xA01212}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::reset_board();
    plant8(k_region, c.region);
    plant8(k_attract_sound, c.sound);
    // The linked case differs from the sounding region 1 case in this byte alone, so the silence
    // comes from it.
    plant8(k_link_group, c.linked);
    plant32(k_state_timer, uint32_t(c.timer));
    logo_page_frame(0x180000);
    EXPECT_EQ(kt_test::sound_commands(), c.queued);
  }
}

}  // namespace
