// The input filter on button words and a microsecond clock: the 150 ms
// debounce, START's owner in each phase and game state (the pause's tap
// rule), the neutral record, Escape beside the name entry and the
// captures, the mouse's rows and the press script.
#include <string>

#include "menus/ui.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "tests/menus/front_fixture.h"

namespace {

using kt_test::fake;
using kt_test::FrontEnd;

constexpr uint32_t k_a = 0x1, k_down = 0x20, k_start = 0x40, k_escape = 0x100;

TEST_F(FrontEnd, PressesSoonerThan150MsAreLostAndAHeldButtonNeverRepeats) {
  open_menu();
  const uint64_t t0 = fake().us;
  fake().buttons = k_down;
  field();
  EXPECT_EQ(g_fe.sel[k_pg_main], 1);
  fake().buttons = 0;
  field();
  fake().us = t0 + 100000;
  fake().buttons = k_down;
  field();
  EXPECT_EQ(g_fe.sel[k_pg_main], 1);  // 100 ms after the first: lost, not delayed
  fields(30);                          // held on: no repeat
  EXPECT_EQ(g_fe.sel[k_pg_main], 1);
  // The edge: 149,999 us after an accepted press is too soon, 150,000 is not.
  for (uint64_t after : {149999u, 150000u}) {
    fake().buttons = 0;
    field();
    fake().us += 200000;
    const int before = g_fe.sel[k_pg_main];
    const uint64_t t = fake().us;
    fake().buttons = k_down;
    field();
    fake().buttons = 0;
    field();
    fake().us = t + after;
    fake().buttons = k_down;
    field();
    EXPECT_EQ(g_fe.sel[k_pg_main], (before + (after == 150000u ? 2 : 1)) % 5) << after;
  }
}

class InARace : public FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    open_menu();
    set_phase(k_fe_game);
    fake().state = 20;
    fake().us += 200000;
  }
};

TEST_F(InARace, StartTappedAlonePausesOnReleaseStartWithAViewStaysTheGames) {
  fake().buttons = k_start;
  EXPECT_EQ(field().buttons & 0x10, 0x10u);
  EXPECT_EQ(field().buttons & 0x10, 0x10u);
  EXPECT_FALSE(g_fe.pause);
  fake().buttons = 0;
  field();
  EXPECT_TRUE(g_fe.pause);
  EXPECT_TRUE(ui_owns_input());
  fake().us += 200000;
  fake().buttons = k_start;  // START resumes; held on, it neither reaches the game nor pauses again
  field();
  EXPECT_FALSE(g_fe.pause);
  EXPECT_EQ(field().buttons & 0x10, 0u);
  fake().buttons = 0;
  field();
  EXPECT_FALSE(g_fe.pause);

  // START with VIEW 1 held: the game's throughout.
  fake().us += 200000;
  fake().buttons = k_start;
  for (int i = 0; i < 5; ++i) {
    kt_input_record rec = field(i >= 2 ? 0x400 : 0);
    EXPECT_EQ(rec.buttons & 0x10, 0x10u);
  }
  fake().buttons = 0;
  field(0x400);
  field();
  EXPECT_FALSE(g_fe.pause);
}

TEST_F(InARace, InStates24To28StartNeverReachesTheGameAndPausesAtOnce) {
  for (uint32_t state : {24u, 25u, 28u}) {
    SCOPED_TRACE(state);
    fake().state = state;
    fake().us += 200000;
    fake().buttons = k_start;
    kt_input_record rec = field(0x30);
    EXPECT_EQ(rec.buttons & 0x30, 0u);
    EXPECT_TRUE(g_fe.pause);
    pause_set(0, "test");
    fake().buttons = 0;
    EXPECT_EQ(field(0x30).buttons & 0x30, 0u);
  }
  // Without the pause art the overlay never opens.
  fake().have_pause = 0;
  fake().state = 20;
  fake().us += 200000;
  fake().buttons = k_start;
  field();
  fake().buttons = 0;
  field();
  EXPECT_FALSE(g_fe.pause);
}

TEST_F(FrontEnd, TheStartThatOpenedTheMenuNeverReachesTheGame) {
  boot_to_attract();
  fake().buttons = k_start;
  kt_input_record rec = field(0x10);
  EXPECT_EQ(g_fe.phase, k_fe_menu);
  EXPECT_EQ(rec.buttons, 0u);
  // Held on into a race the menu hands over to.
  set_phase(k_fe_game);
  fake().state = 20;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(field(0x10).buttons & 0x30, 0u);
  fake().buttons = 0;
  field();
  EXPECT_EQ(g_fe.start_held, 0);
  EXPECT_EQ(field(0x10).buttons & 0x10, 0x10u);
}

TEST_F(FrontEnd, TheQuitDialogMakesTheRecordNeutralAndEscapeClosesIt) {
  boot_to_attract();
  set_phase(k_fe_game);
  fake().state = 20;
  fake().buttons = k_escape;
  kt_input_record in = kt_input_defaults();
  in.buttons = 0x410;
  in.steer = 10, in.accel = 200, in.brake = 30, in.gear = 3, in.gun1_x = 5, in.cheats = 9;
  ui_filter_input(&in, fake().field);
  ui_field();
  EXPECT_TRUE(g_fe.quit);
  EXPECT_EQ(in.buttons, 0u);
  EXPECT_EQ(in.steer, 128);
  EXPECT_EQ(in.accel, 0);
  EXPECT_EQ(in.brake, 0);
  EXPECT_EQ(in.gear, 3);
  EXPECT_EQ(in.gun1_x, 399);
  EXPECT_EQ(in.gun2_x, 399);
  EXPECT_EQ(in.gun1_y, 271);
  EXPECT_EQ(in.gun2_y, 271);
  EXPECT_EQ(in.cheats, 0u);
  fake().buttons = 0;
  field();
  fake().us += 200000;
  press(k_escape);
  EXPECT_FALSE(g_fe.quit);
  // QUIT ends the program.
  press(k_escape);
  press(k_down);
  press(k_a);
  EXPECT_EQ(fake().quits, std::vector<int>{0});
}

TEST_F(FrontEnd, EscapeTogglesTheQuitDialogDuringAPadCaptureButNotAKeyCapture) {
  open_menu();
  g_fe.padcap_index = 2;
  press(k_escape);
  EXPECT_TRUE(g_fe.quit);
  press(k_escape);
  EXPECT_FALSE(g_fe.quit);
  g_fe.padcap_index = -1;
  g_fe.kbcap_index = 4;
  press(k_escape);
  EXPECT_FALSE(g_fe.quit);
  g_fe.kbcap_index = -1;
  name_begin();
  press(k_escape);
  EXPECT_FALSE(g_fe.quit);
  EXPECT_TRUE(g_fe.editing);
}

TEST_F(FrontEnd, AClickOnAValueRowsHalvesStepsItAndTheWheelMovesRows) {
  open_menu();
  page_push(k_pg_sound);
  values_read();
  ASSERT_EQ(g_fe.val[27], 10u);
  int first = 0, pitch = 0;
  page_row_geometry(k_pg_sound, &first, &pitch);
  EXPECT_EQ(first, 381);  // five rows centred on 541
  EXPECT_EQ(pitch, 64);
  fake().mouse = 0x100;
  fake().mouse_x = 500, fake().mouse_y = first + 10;  // MUSIC, left half
  field();
  fake().mouse = 0x104;
  field();
  EXPECT_EQ(g_fe.val[27], 9u);
  fake().mouse = 0x100;
  fake().mouse_x = 1400;
  field();
  fake().mouse = 0x104;
  field();
  EXPECT_EQ(g_fe.val[27], 10u);
  // Moving onto the third row selects it; the wheel turned back moves down.
  fake().mouse = 0x100;
  fake().mouse_y = first + 2 * pitch + 5;
  field();
  EXPECT_EQ(g_fe.sel[k_pg_sound], 2);
  fake().wheel = -1;
  field();
  EXPECT_EQ(g_fe.sel[k_pg_sound], 3);
  // A right click goes back.
  fake().mouse = 0x108;
  field();
  EXPECT_EQ(page_top(), k_pg_main);
}

TEST_F(FrontEnd, ThePressScriptPressesByFieldAndByState) {
  script_read("START@?ATTRACT+5,D@40,A@3,BOGUS@1");
  ASSERT_EQ(g_fe.nscript, 4);
  EXPECT_EQ(g_fe.script[3].buttons, 0u);
  boot_to_attract();
  const uint64_t attract_at = fake().field;
  ASSERT_TRUE(run_to_phase(k_fe_menu, 20));
  EXPECT_EQ(fake().field - attract_at, 6u);  // the state held, then 5 fields
  const uint64_t menu_at = fake().field;
  while (g_fe.sel[k_pg_main] == 0 && fake().field < menu_at + 100) field();
  EXPECT_EQ(fake().field - menu_at, 40u);
  EXPECT_TRUE(run_to_phase(k_fe_menu, 1));
  fields(3);
  EXPECT_EQ(page_top(), k_pg_multi);
}

}  // namespace
