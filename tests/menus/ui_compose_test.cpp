// The front end's pictures against a fake game and art made here: the pages,
// the lists and the dialogs as goldens, the rows' geometry, the tip's
// scroll, the record times' rounding and when a picture is composed again.
#include "menus/ui_compose.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "menus/art/ui_gfx.h"
#include "menus/ui.h"
#include "menus/ui_front.h"
#include "menus/ui_setup.h"
#include "menus/ui_pages.h"
#include "tests/menus/front_fixture.h"
#include "tests/support/menus/ui_art.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/files.h"

namespace {

using kt_test::fake;

// Runs the real compositor over the fake game, with art drawn for these tests. The art files are
// written once for the suite, but each SetUp resets the loader and loads them again, so no test
// inherits another's pieces. A test arranges g_fe, g_setup or the fake by hand, then asks ui_frame
// for the full-screen picture or ui_overlay for the one laid over the game.
class UiCompose : public kt_test::FrontEnd {
 protected:
  static kt_test::scratch_dir* art;
  static void SetUpTestSuite() {
    art = new kt_test::scratch_dir("ui_compose_art");
    ASSERT_TRUE(kt_test::write_ui_art_all_glyphs(art->path()));
  }
  static void TearDownTestSuite() {
    delete art;
    art = nullptr;
  }
  void SetUp() override {
    FrontEnd::SetUp();
    ui_gfx_reset();
    ASSERT_EQ(ui_gfx_load(art->path().c_str()), 1);
    // The pause panel where the art places it.
    const kt_test::ui_art_piece& pause = kt_test::ui_art_pieces()[k_pause_piece];
    // The fake must report the same rectangle as the loaded art, since both describe the one
    // panel.
    fake().pause_x = pause.x, fake().pause_y = pause.y, fake().pause_w = pause.w, fake().pause_h = pause.h;
  }
  void TearDown() override {
    FrontEnd::TearDown();
    ui_gfx_reset();
    // Takes away the table the records case installs, which would otherwise carry over into later
    // tests.
    records_car_names_install(nullptr);
  }

  static std::string golden(const char* name) { return kt_test::golden_dir(__FILE__) + "/" + name + ".ppm.gz"; }

 public:
  // The menu open at the page.
  void menu_at(int page) {
    open_menu();
    // open_menu already leaves the main page at the bottom of the stack; pushing it again would
    // stack it twice.
    if (page != k_pg_main) page_push(page);
    // The cases go on to write g_fe directly, which marks nothing as changed, so the next ui_frame
    // is made to compose here.
    g_fe.dirty = 1;
  }
  // The game running after the attract.
  void in_game() {
    boot_to_attract();
    set_phase(k_fe_game);
  }
};
kt_test::scratch_dir* UiCompose::art = nullptr;

// Builds one browser row. Fields not passed in stay zero, so the hub label is empty until a case
// fills it; a name too long for the row is cut by snprintf.
link_ui_row session(const char* name, int members, int size, int in_game, int version_ok, int ping) {
  link_ui_row r{};
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.members = members, r.size = size, r.in_game = in_game, r.version_ok = version_ok, r.ping = ping;
  r.game_mode = 1, r.difficulty = 2;
  return r;
}

// ---- the pages as goldens ----------------------------------------------------------------

struct golden_case {
  // Also the stem of the golden's file name and the trace shown when the case fails.
  const char* name;
  int width, height;
  // 1 takes the picture from ui_overlay, 0 from ui_frame.
  int overlay;
  // A plain function pointer, so the lambdas cannot capture and reach the fixture through t. That
  // is why menu_at and in_game are public.
  void (*arrange)(UiCompose* t);
};

TEST_F(UiCompose, EveryPictureIsItsGolden) {
  static const golden_case cases[] = {
      {"main_640x480", 640, 480, 0, [](UiCompose* t) { t->menu_at(k_pg_main); }},
      {"main_1920x1080", 1920, 1080, 0,
       [](UiCompose* t) {
         t->menu_at(k_pg_main);
         g_fe.sel[k_pg_main] = 2;
       }},
      {"pad_640x480", 640, 480, 0,
       [](UiCompose* t) {
         t->menu_at(k_pg_pad);
         g_fe.sel[k_pg_pad] = 1;
         // With the dead zone at 3,000 below, the second axis rests inside it and the other three
         // lie outside.
         const int32_t raw[4] = {-12000, 0, 30000, 5000};
         std::memcpy(fake().raw, raw, sizeof raw);
         fake().declared_input[0] = 3000;  // stick dead zone
         fake().declared_input[2] = 12;    // trigger dead zone
         g_fe.live[0] = 0x40, g_fe.live[1] = 0xFF, g_fe.live[2] = 0x20, g_fe.live[3] = 2;
         g_fe.live_ui = 0x1 | 0x40;  // A and START held
       }},
      {"browser_640x480", 640, 480, 0,
       [](UiCompose* t) {
         t->menu_at(k_pg_browser);
         g_fe.mi.kind = 4;
         g_fe.mi.state = 2;
         g_fe.mi.sessions_count = 4;
         // The four rows differ in what they must show: a joinable session, one without a name
         // that is already in a game with a four-digit ping, one of another version with ping -1,
         // and a full one at 8 of 8.
         g_fe.mi.sessions[0] = session("ALPHA", 2, 4, 0, 1, 35);
         g_fe.mi.sessions[1] = session("", 3, 4, 1, 1, 1200);
         g_fe.mi.sessions[2] = session("OLD ONE", 1, 2, 0, 0, -1);
         g_fe.mi.sessions[3] = session("FULL HOUSE", 8, 8, 0, 1, 80);
         std::snprintf(g_fe.mi.sessions[0].hub_label, 5, "EU");
         g_fe.mp_sel = 1;
       }},
      {"lobby_640x480", 640, 480, 0,
       [](UiCompose* t) {
         t->menu_at(k_pg_lobby);
         link_ui_info& mi = g_fe.mi;
         mi.kind = 3, mi.state = 1, mi.count = 3, mi.size = 6;
         std::snprintf(mi.name, sizeof mi.name, "FRIDAY");
         std::snprintf(mi.hub_label, sizeof mi.hub_label, "US-E");
         mi.ping_ms = 1500;
         mi.names_count = 3;
         std::snprintf(mi.names[0], 17, "HOSTER");
         std::snprintf(mi.names[1], 17, "BEE");
         std::snprintf(mi.names[2], 17, "CEE");
         mi.name_flags[2] = 1;
         std::snprintf(mi.message, sizeof mi.message, "A PLAYER LEFT");
       }},
      {"update_progress_640x480", 640, 480, 0,
       [](UiCompose* t) {
         t->menu_at(k_pg_main);
         upd_install();
         fake().update.state = UPDATE_INSTALLING;
         fake().update.file_index = 2, fake().update.file_count = 3, fake().update.percent = 40;
         std::snprintf(fake().update.file, sizeof fake().update.file, "data/a_rather_long_file_name_for_the_bar.bin");
       }},
      {"qs_step_640x480", 640, 480, 0,
       [](UiCompose* t) {
         t->menu_at(k_pg_qs);
         ui_setup& q = g_setup;
         // Set relative to the fake's clock, so the step is 100 fields old whatever field the boot
         // ended on.
         q.qs_step = 1, q.qs_state = 3, q.qs_at = fake().field - 100;
         std::snprintf(q.qs_now, sizeof q.qs_now, "PAD 1 BUTTON 0");
         std::snprintf(q.qs_det, sizeof q.qs_det, "WHEEL: BUTTON 7");
         std::snprintf(q.qs_note, sizeof q.qs_note, "SAVED");
       }},
      {"qs_results_640x480", 640, 480, 0,
       [](UiCompose* t) {
         t->menu_at(k_pg_qs);
         ui_setup& q = g_setup;
         q.qs_done = 1, q.qs_saved = 2, q.qs_scroll = 1;
         std::snprintf(q.qs_res[0], sizeof q.qs_res[0], "SKIPPED");
         std::snprintf(q.qs_res[1], sizeof q.qs_res[1], "NOT SET");
         std::snprintf(q.qs_res[2], sizeof q.qs_res[2], "A VERY LONG DEVICE NAME OF A WHEEL: AXIS 0");
         std::snprintf(q.qs_res[11], sizeof q.qs_res[11], "KEPT: BUTTON 9");
       }},
      {"records_640x480", 640, 480, 0,
       [](UiCompose* t) {
         t->menu_at(k_pg_records);
         ui_setup& r = g_setup;
         r.rec_state = 1, r.rec_ci = 1, r.rec_mode = 2, r.rec_board = 2, r.rec_nboards = 2;
         std::snprintf(r.rec_boards[1], 5, "ASIA");
         r.rec.rows_filled = 9;  // one more than is shown
         for (int i = 0; i < 9; ++i) {
           link_records_row& row = r.rec.rows[i];
           row.place = i + 1;
           // The first row is 3,451.2 fields and shows 1'00"00; the second, 500 fields more, is
           // about 68.688 s and shows 1'08"69.
           row.race_fields = 3451 + 500 * uint32_t(i);
           row.fraction = 13107;
           std::snprintf(row.name, sizeof row.name, "DRIVER %c", 'A' + i);
           row.car = 3 + i;  // named from car 4 to car 7 only
         }
         // Static because the picture is composed after this lambda has returned.
         static const char* const names[k_rec_cars_named] = {"CAR FOUR", "CAR FIVE", "CAR SIX", "CAR SEVEN"};
         records_car_names_install(names);
       }},
      {"pause_640x480", 640, 480, 1,
       [](UiCompose* t) {
         t->in_game();
         pause_set(1, "test");
         g_fe.pause_sel = 1;
       }},
  };
  for (const golden_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh front end. The first pass tears down what the framework set
    // up, and the framework's own TearDown closes the last SetUp, so the calls stay paired.
    TearDown();
    SetUp();
    c.arrange(this);
    const uint32_t* pixels = c.overlay ? ui_overlay(c.width, c.height) : ui_frame(c.width, c.height);
    ASSERT_NE(pixels, nullptr);
    // EXPECT rather than ASSERT: one wrong picture does not keep the remaining cases from being
    // compared.
    EXPECT_TRUE(kt_test::golden_picture_matches(golden(c.name), pixels, c.width, c.height));
  }
}

// ---- the rows and the tip ------------------------------------------------------------------

TEST(UiRows, RowsCentreOnTheContentWindowAndLivePagesStartHigh) {
  struct rows_case {
    int count, live, first, pitch;
  };
  // Without live, first is 541 - count * pitch / 2: five rows at 64 give 541 - 160 = 381. Eleven
  // rows fill 704 at full pitch, so twelve shrink to 704 / 12 = 58. On live pages the first row
  // never rises above 189 in these cases, and nine or twelve rows share a height of 432.
  const rows_case cases[] = {
      {12, 0, 193, 58}, {11, 0, 189, 64}, {5, 0, 381, 64}, {1, 0, 509, 64},
      {6, 1, 205, 64},  {7, 1, 189, 64},  {9, 1, 189, 48}, {12, 1, 189, 36},
  };
  for (const rows_case& c : cases) {
    // Count and live in one number: 121 is twelve rows on a live page.
    SCOPED_TRACE(c.count * 10 + c.live);
    int first = 0, pitch = 0;
    row_geometry(c.count, c.live, &first, &pitch);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(pitch, c.pitch);
  }
}

TEST(UiTip, AWideTipStandsScrollsStandsAndRepeats) {
  // 1,900 wide: 115 fields at 40, 20 scrolling 3 a field, 115 at -20.
  const struct {
    // One pass lasts 115 + 20 + 115 = 250 fields, so 366 is field 116 of the second pass and gives
    // 37 again. The 20 comes from the 60 by which 1,900 exceeds the 1,840 that fits, at 3 a field.
    uint64_t t;
    int x;
  } cases[] = {{0, 40}, {114, 40}, {115, 40}, {116, 37}, {134, -17}, {135, -20}, {249, -20}, {250, 40}, {366, 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(tip_x(1900, c.t), c.x);
  }
  // Exactly 1,840 still fits: it is centred on 960 and does not scroll.
  EXPECT_EQ(tip_x(1840, 500), 960 - 920);
}

TEST(UiRecords, TimesRoundToHundredthsBeforeTheMinute) {
  const struct {
    // The fraction counts 65,536ths of a field: 13107 is a fifth, 0x8000 a half. 59.9957 s has to
    // become 60.00 before minutes are split off, or it would read 0'60"00.
    uint32_t fields, fraction;
    const char* text;
  } cases[] = {
      {0, 0, "0'00\"00"},
      {3451, 0, "0'59\"99"},
      {3451, 13107, "1'00\"00"},  // 59.9957 s
      {3452, 0, "1'00\"01"},
      {10355, 0x8000, "3'00\"02"},
  };
  for (const auto& c : cases) {
    char text[32];
    record_time_text(c.fields, c.fraction, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

// ---- caching and the two pictures ---------------------------------------------------------

TEST_F(UiCompose, APictureIsComposedOnlyWhenItChangedOrItsSizeDid) {
  menu_at(k_pg_main);
  const uint32_t* first = ui_frame(640, 480);
  ASSERT_NE(first, nullptr);
  const int gen = ui_frame_gen();
  // Composing clears the flag, so the second call hands back the same picture and leaves the
  // generation alone.
  EXPECT_EQ(g_fe.dirty, 0);
  EXPECT_EQ(ui_frame(640, 480), first);
  EXPECT_EQ(ui_frame_gen(), gen);
  press(0x20);  // DOWN
  EXPECT_NE(ui_frame(640, 480), nullptr);
  EXPECT_EQ(ui_frame_gen(), gen + 1);
  // Nothing changed in the menu here; the new size alone forces a composition.
  EXPECT_NE(ui_frame(320, 240), nullptr);
  EXPECT_EQ(ui_frame_gen(), gen + 2);
  // A size of zero or less yields no picture.
  EXPECT_EQ(ui_frame(0, 240), nullptr);
  EXPECT_EQ(ui_frame(-4, -4), nullptr);
}

TEST_F(UiCompose, AScrollingTipRedrawsEverySecondField) {
  menu_at(k_pg_video);
  g_fe.sel[k_pg_video] = 2;  // RESOLUTION: a tip wider than the bar
  ASSERT_NE(ui_frame(640, 480), nullptr);
  const int gen = ui_frame_gen();
  // No button is pressed in these fields, so the redraw can come only from the tip.
  field();
  (void)ui_frame(640, 480);
  EXPECT_EQ(ui_frame_gen(), gen);
  field();
  (void)ui_frame(640, 480);
  EXPECT_EQ(ui_frame_gen(), gen + 1);
  // A tip that fits stands still.
  g_fe.sel[k_pg_video] = 0;
  // The selection was written directly, so the new tip needs the flag to be drawn. The generation
  // is read again afterwards, leaving that composition out of the count.
  g_fe.dirty = 1;
  (void)ui_frame(640, 480);
  const int still = ui_frame_gen();
  // Twice the interval at which a scrolling tip would have redrawn.
  fields(4);
  (void)ui_frame(640, 480);
  EXPECT_EQ(ui_frame_gen(), still);
}

TEST_F(UiCompose, TheOverlayIsNoneWhileTheFrontEndCovers) {
  menu_at(k_pg_main);
  quit_set(1);
  EXPECT_EQ(ui_overlay(640, 480), nullptr);
  // The quit dialog is drawn in the full-screen picture instead.
  std::vector<uint32_t> with_quit(640 * 480);
  const uint32_t* full = ui_frame(640, 480);
  ASSERT_NE(full, nullptr);
  // Copied because the next composition may reuse the memory behind the pointer, and the
  // comparison would then set a picture against itself.
  std::memcpy(with_quit.data(), full, with_quit.size() * 4);
  quit_set(0);
  const uint32_t* main = ui_frame(640, 480);
  ASSERT_NE(main, nullptr);
  // Also shows that closing the dialog composes again; a cached picture would still be equal.
  EXPECT_NE(std::memcmp(with_quit.data(), main, with_quit.size() * 4), 0);

  // Over the game: no full picture, the overlay only while a dialog is open.
  set_phase(k_fe_game);
  EXPECT_EQ(ui_frame(640, 480), nullptr);
  EXPECT_EQ(ui_overlay(640, 480), nullptr);
  quit_set(1);
  const uint32_t* overlay = ui_overlay(640, 480);
  ASSERT_NE(overlay, nullptr);
  // Alpha is the top byte, and pixel 0 is a corner the dialog does not reach.
  EXPECT_EQ(overlay[0] >> 24, 0u);  // transparent where nothing is drawn
}

}  // namespace
