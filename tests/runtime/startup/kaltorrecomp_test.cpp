#include "runtime/startup/kaltorrecomp.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "drive/board/drive_board.h"
#include "program/bringup.h"
#include "program/field_hook.h"
#include "program/field_work.h"
#include "r3d/base/r3d_alloc.h"
#include "r3d/front/r3d_board.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/workers/r3d_bt.h"
#include "runtime/core/fatal.h"
#include "runtime/core/host_services.h"
#include "runtime/guest/game_entry.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/boards.h"
#include "runtime/startup/crash.h"
#include "runtime/startup/nvram.h"
#include "runtime/startup/startup.h"
#include "tests/support/drive/drive_fake.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using FieldWork = kt_test::GuestTest;

// The log lines between begin and end, one entry each.
std::vector<std::string> lines_of(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t nl = log.find('\n', at);
    if (nl == std::string::npos) nl = log.size();
    out.push_back(log.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Runs fields up to `to` and returns the [stall] lines with the field each
// appeared at.
std::vector<std::pair<uint64_t, std::string>> stall_lines_until(uint64_t to) {
  std::vector<std::pair<uint64_t, std::string>> out;
  while (kaltorrecomp_frame_count() < to) {
    kt_test::capture_log_begin();
    kaltorrecomp_end_frame();
    for (const std::string& line : lines_of(kt_test::capture_log_end())) {
      if (line.rfind("[stall]", 0) == 0) out.push_back({kaltorrecomp_frame_count(), line});
    }
  }
  return out;
}

TEST_F(FieldWork, StallReportsComeAt180And600ThenEvery1800Fields) {
  while (kaltorrecomp_frame_count() < 10) kaltorrecomp_end_frame();
  EXPECT_EQ(kaltorrecomp_game_frame(), 10u);
  auto lines = stall_lines_until(10 + 3600);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].first, 190u);
  EXPECT_EQ(lines[0].second,
            "[stall] f190: the game's main loop has finished no frame for 180 fields (the last at "
            "field 10); the fields run on (interrupts, sound, the link); link: off; UI covering 0");
  EXPECT_EQ(lines[1].first, 190u);
  EXPECT_EQ(lines[1].second.rfind("[stall] host stack at 3 s (innermost first; exe base ", 0), 0u);
  EXPECT_EQ(lines[2].first, 610u);
  EXPECT_EQ(lines[2].second.rfind("[stall] host stack at 10 s", 0), 0u);
  EXPECT_EQ(lines[3].second, "[stall] f1810: still no frame from the game's main loop (1800 fields)");
  EXPECT_EQ(lines[4].first, 3610u);

  kaltorrecomp_game_frame();
  kt_test::capture_log_begin();
  kaltorrecomp_end_frame();
  kaltorrecomp_end_frame();
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log,
            "[stall] f3611: the game's main loop is back: a frame finished after 3600 fields "
            "without one\n");
}

TEST_F(FieldWork, NoStallBeforeTheGamesFirstFrame) {
  EXPECT_TRUE(stall_lines_until(2000).empty());
}

int g_hook_calls;
std::vector<uint64_t> g_filter_asked;

TEST_F(FieldWork, HookRunsEveryFieldAndTheFilterChoosesRenderedFields) {
  g_hook_calls = 0;
  g_filter_asked.clear();
  ASSERT_TRUE(kt_host()->init(496, 384, "test"));
  kaltorrecomp_set_frame_hook([] { g_hook_calls++; });
  kaltorrecomp_set_render_filter([](uint64_t field) {
    g_filter_asked.push_back(field);
    return int(field % 2 == 0);
  });
  int w = 0, h = 0;
  uint32_t* canvas = kt_host()->framebuffer(&w, &h);
  canvas[0] = 0x123456;
  kaltorrecomp_end_frame();  // field 1: not rendered, canvas untouched
  EXPECT_EQ(kt_host()->framebuffer(nullptr, nullptr)[0], 0x123456u);
  kaltorrecomp_end_frame();  // field 2: rendered, canvas cleared first
  EXPECT_EQ(kt_host()->framebuffer(nullptr, nullptr)[0], 0u);
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_EQ(g_filter_asked, (std::vector<uint64_t>{1, 2}));
  kt_host()->shutdown();
}

int never_render(uint64_t) { return 0; }

// The board and the host up as start-up leaves them, with the host's
// record of calls emptied.
void board_and_host_up() {
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  ASSERT_TRUE(kaltorrecomp_init(&cfg));
  kt_test::fake_host().calls.clear();
}

TEST_F(FieldWork, AFieldAsksTheHostInOrder) {
  struct Case {
    const char* what;
    int gpu3d, covering;
    kt_render_filter_fn filter;
    std::vector<std::string> calls;
  } cases[] = {
      {"software presenter", 0, 0, nullptr,
       {"ui_field", "asset_dump_field", "set_canvas 496x384", "present", "poll", "sample"}},
      {"GPU presenter", 1, 0, nullptr,
       {"ui_field", "asset_dump_field", "set_canvas 496x384", "present_3d", "poll", "sample"}},
      // No scene, no canvas, no 3D presenter; the poll and the latch still run.
      {"menus covering the picture", 1, 1, nullptr, {"ui_field", "present_ui", "poll", "sample"}},
      {"a field the filter skips", 0, 0, never_render, {"ui_field", "poll", "sample"}},
  };
  board_and_host_up();
  for (const Case& c : cases) {
    kt_test::fake_host().calls.clear();
    kt_test::fake_host().gpu3d = c.gpu3d;
    kt_test::fake_host().ui_covering = c.covering;
    kaltorrecomp_set_render_filter(c.filter);
    kaltorrecomp_end_frame();
    EXPECT_EQ(kt_test::fake_host().calls, c.calls) << c.what;
  }
}

// The field clock's hand-over is the program's field work, installed before
// main: a field handed over asks the host in the field's order, with the
// frame hook between the picture and the poll.
TEST_F(FieldWork, TheFieldClocksHandOverRunsTheFieldWorkInOrder) {
  board_and_host_up();
  kt_test::fake_host().calls.clear();
  kaltorrecomp_set_frame_hook([] { kt_test::note_call("frame_hook"); });
  const uint64_t before = kaltorrecomp_frame_count();
  kt_field_handover();
  EXPECT_EQ(kaltorrecomp_frame_count(), before + 1);
  EXPECT_EQ(kt_test::fake_host().calls,
            (std::vector<std::string>{"ui_field", "asset_dump_field", "set_canvas 496x384", "present",
                                      "frame_hook", "poll", "sample"}));
}

// The builds the worker handed to the sink slot: the last field and how many.
std::atomic<uint64_t> g_sunk_field, g_sunk_builds;

void count_sunk(const r3d_frame_t*, uint64_t field) {
  g_sunk_field.store(field);
  g_sunk_builds.fetch_add(1);
}

// KT_R3D_THREAD moves the field's build to the worker, which hands every
// build to the sink slot: its waited builds are drawn, its free-running
// ones only reach the sink.
TEST_F(FieldWork, TheBuildThreadSwitchTakesTheFieldsBuildFromTheWorker) {
  struct Case {
    const char* mode;
    bool drawn;
  } cases[] = {{"1", true}, {"2", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    kt_test::reset_board();
    kt_test::scoped_switch thread("KT_R3D_THREAD", c.mode);
    g_sunk_field.store(0);
    g_sunk_builds.store(0);
    kt_pc_bt_sink.store(count_sunk);
    board_and_host_up();
    EXPECT_EQ(r3d_bt_mode(), std::atoi(c.mode));
    kt_test::fake_host().gpu3d = 1;
    r3d_flush();  // the game's trigger: the field has a scene to build
    kaltorrecomp_end_frame();
    r3d_bt_quiesce();
    EXPECT_EQ(kt_test::fake_host().presented_build != nullptr, c.drawn);
    EXPECT_EQ(g_sunk_builds.load(), 1u);
    EXPECT_EQ(g_sunk_field.load(), 1u);
    r3d_bt_reset();
  }
}

TEST_F(FieldWork, PauseHoldsTheFieldAndShowsTheLastPictureAgain) {
  board_and_host_up();
  kt_test::fake_host().paused_passes = 2;
  kt_test::capture_log_begin();
  kaltorrecomp_end_frame();
  EXPECT_EQ(kt_test::capture_log_end(),
            "[pause] field 1: the game paused (the pause overlay, single player)\n"
            "[pause] field 1: the game resumed after 2 paused fields\n");
  const std::vector<std::string> field = {"ui_field", "asset_dump_field", "set_canvas 496x384",
                                          "present",  "poll",             "sample"};
  const std::vector<std::string> paused = {"ui_sim_paused_field", "poll", "sample", "ui_field",
                                           "present"};
  std::vector<std::string> expected = field;
  for (int pass = 0; pass < 2; pass++) expected.insert(expected.end(), paused.begin(), paused.end());
  EXPECT_EQ(kt_test::fake_host().calls, expected);
  EXPECT_EQ(kaltorrecomp_frame_count(), 1u);  // paused passes are no fields
}

TEST_F(FieldWork, AClosedWindowQuitsWithZero) {
  struct Case {
    const char* what;
    int paused_passes, close_at_poll;
    const char* line;
  } cases[] = {
      {"in the field", 0, 1,
       "\\[vorn\\] quit: the window was closed \\(its close button, Alt\\+F4 or Windows\\) at "
       "field 1\n"},
      {"while paused", 3, 3, "\\[vorn\\] quit: the window was closed while paused at field 1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          kt_test::fake_host().paused_passes = c.paused_passes;
          kt_test::fake_host().close_at_poll = c.close_at_poll;
          kaltorrecomp_end_frame();
          std::exit(8);  // not reached
        },
        ::testing::ExitedWithCode(0), c.line)
        << c.what;
  }
}

// Every way out of a running program takes the one shut-down: the host is
// shut down and every thread the runtime started (the build worker, the
// hang watch) is joined before the process ends, with the exit table's
// status. The check runs at exit, before the static destructors.
TEST_F(FieldWork, EveryExitJoinsTheThreadsBeforeTheProcessEnds) {
  struct Case {
    const char* what;
    void (*leave)();
    int status;
  } cases[] = {
      {"a closed window",
       [] {
         kt_test::fake_host().close_at_poll = 1;
         kaltorrecomp_end_frame();
       },
       0},
      {"the numbered run",
       [] {
         kt_set_stop_after(1);
         kaltorrecomp_set_frame_hook(on_field);
         kaltorrecomp_end_frame();
       },
       0},
      {"a quit with the guest stopped", [] { kaltorrecomp_quit(3); }, 3},
      {"a working list that cannot grow",
       [] {
         kt_fatal_set_exit(kaltorrecomp_exit);
         r3d_alloc_install({.modules = k_r3d_alloc_cache, .succeed = 0});
         gfree_add(gm_free_vertices(), 0, 4);
       },
       1},
  };
  // The child starts afresh: threads earlier tests left in this process
  // (and the locks they hold) are not forked into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    kt_test::scratch_dir scratch("vorn_exit");
    const std::string dir = scratch.path();
    EXPECT_EXIT(
        {
          if (chdir(dir.c_str()) != 0) std::_Exit(9);
          kt_test::scoped_switch thread("KT_R3D_THREAD", "1");
          kaltorrecomp_cfg cfg{};
          cfg.board_step = 21;
          if (!kaltorrecomp_init(&cfg) || r3d_bt_threads() != 1 || hang_watch_start() != 0) {
            std::_Exit(9);
          }
          std::atexit([] {
            const std::vector<std::string>& calls = kt_test::fake_host().calls;
            bool host_down = std::find(calls.begin(), calls.end(), "shutdown") != calls.end();
            if (r3d_bt_threads() != 0 || hang_watch_running() || !host_down) std::_Exit(10);
          });
          c.leave();
          std::exit(8);  // not reached
        },
        ::testing::ExitedWithCode(c.status), "")
        << c.what;
  }
}

TEST_F(FieldWork, RunWithoutAResetRoutineSaysSoAndReturns) {
  kt_test::capture_log_begin();
  kaltorrecomp_run();
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[kaltorrecomp] reset vector 0xFFF00100 was not lifted -- nothing to run\n"),
            std::string::npos);
  EXPECT_EQ(kaltorrecomp_frame_count(), 0u);
}

// A reset routine that ends at once: the host then keeps the fields going
// until shut-down.
void reset_ends_abi() { kt_cret = k_end_of_interrupt; }

TEST_F(FieldWork, HostRunsFieldsAfterTheGuestProgramEnds) {
  kt_test::add_routine(k_fn_rom_reset, reset_ends_abi);
  kaltorrecomp_start_fields();
  kaltorrecomp_set_frame_hook([] {
    if (kaltorrecomp_frame_count() == 25) kaltorrecomp_shutdown();
  });
  kaltorrecomp_run();
  EXPECT_EQ(kaltorrecomp_frame_count(), 25u);
  EXPECT_FALSE(kaltorrecomp_running());
}

TEST_F(FieldWork, InitFillsInTheDefaultCanvas) {
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  ASSERT_TRUE(kaltorrecomp_init(&cfg));
  EXPECT_EQ(kaltorrecomp_config()->canvas_width, 496);
  EXPECT_EQ(kaltorrecomp_config()->canvas_height, 384);
  int w = 0, h = 0;
  EXPECT_NE(kt_host()->framebuffer(&w, &h), nullptr);
  EXPECT_EQ(w, 496);
  EXPECT_EQ(h, 384);
  EXPECT_TRUE(kaltorrecomp_running());
  EXPECT_EQ(kt_safepoint_pc, -1);
  kaltorrecomp_shutdown();
  // The host comes up with the default title and its menus last, and the
  // asset dump finishes before the host goes.
  EXPECT_EQ(kt_test::fake_host().calls,
            (std::vector<std::string>{"init 496x384 kaltorrecomp", "ui_init", "asset_dump_shutdown",
                                      "shutdown"}));
}

// The drive board gets the configuration's image at start-up, and a
// fitted board one tick a field with the latched steering.
TEST_F(FieldWork, TheDriveBoardGetsItsImageAndATickAField) {
  std::vector<uint8_t> image(65536, 0);
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  cfg.roms[k_rom_drive] = {image.data(), image.size()};
  drive_board_set_backend(kt_test::fresh_fake_drive());
  ASSERT_TRUE(kaltorrecomp_init(&cfg));
  uint64_t size = 0;
  EXPECT_EQ(drive_rom_get(&size), image.data());
  EXPECT_EQ(size, 65536u);
  kaltorrecomp_end_frame();
  EXPECT_TRUE(kt_test::fake_drive().calls.empty()) << "no device fitted the board";
  drive_board_fit(1);
  kt_input()->steer = 0x9A;  // the record the field's work ticks with, then latches anew
  kaltorrecomp_end_frame();
  kaltorrecomp_end_frame();
  EXPECT_EQ(kt_test::fake_drive().calls,
            (std::vector<std::string>{"reset EF FF", "field 9A", "field 80"}));
  kaltorrecomp_shutdown();
}

TEST_F(FieldWork, InitFailsWhenTheHostCannotStart) {
  kt_test::fake_host().init_result = 0;
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  cfg.title = "Vorn Race";
  EXPECT_FALSE(kaltorrecomp_init(&cfg));
  EXPECT_FALSE(kaltorrecomp_running());
  EXPECT_EQ(kt_test::fake_host().calls, (std::vector<std::string>{"init 496x384 Vorn Race"}));
}


// The boards' record: the program's is in place before main; the null row
// takes nothing down and opens no lobby, and quitting with it saves the nv
// file as a machine playing alone does.
using Boards = kt_test::GuestTest;

TEST_F(Boards, TheProgramsRecordStandsAndTheNullRowBringsNothingDown) {
  const kt_board_services* program = kt_boards_install(nullptr);
  EXPECT_NE(program, &k_boards_null);
  EXPECT_EQ(kt_boards(), &k_boards_null);
  kt_test::fake_host().calls.clear();
  EXPECT_EQ(kaltorrecomp_finish(6), 6);
  EXPECT_EQ(kt_test::fake_host().count("shutdown"), 0);
  EXPECT_EQ(kaltorrecomp_link_lobby_switch(), -1);
  EXPECT_EQ(kt_boards()->netplay_role(), 0);
  EXPECT_EQ(kt_boards()->netplay_active(), 0);
  kt_boards_install(program);
  // The program's take-down stops the host even when nothing came up.
  kt_test::fake_host().calls.clear();
  EXPECT_EQ(kaltorrecomp_finish(7), 7);
  EXPECT_EQ(kt_test::fake_host().count("shutdown"), 1);
  EXPECT_EQ(kt_test::fake_host().count("update_shutdown"), 1);
}

}  // namespace
