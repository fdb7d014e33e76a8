/*
 * Steps the host's field loop by hand and checks its stall log, its hooks and the ways a run
 * starts and ends. kaltorrecomp_end_frame advances the field count, while kaltorrecomp_game_frame
 * marks that the game finished a frame; the distance between the two is what the stall reports
 * measure. Log text is captured around the calls and compared as lines.
 */
#include "runtime/kaltorrecomp.h"

#include <string>
#include <vector>

#include "host/platform.h"
#include "runtime/func_table.h"
#include "runtime/ppc.h"
#include "tests/support/guest_fixture.h"

namespace {

using FieldWork = kt_test::GuestTest;

// The log lines between begin and end, one entry each.
std::vector<std::string> lines_of(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t nl = log.find('\n', at);
    // A last line without a newline runs to the end of the text, and the next start then lies past
    // the end, which stops the loop. A final newline adds no empty entry.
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
    // Capturing one field at a time lets each line be paired with the count that field reached.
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
  // The game's last frame is at field 10, so reports are due at 190, 610, 1810 and 3610. The one
  // at 190 comes with a host stack line, which makes five.
  auto lines = stall_lines_until(10 + 3600);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].first, 190u);
  EXPECT_EQ(lines[0].second,
            "[stall] f190: the game's main loop has finished no frame for 180 fields (the last at "
            "field 10); the fields run on (interrupts, sound, the link); link: off; UI covering 0");
  EXPECT_EQ(lines[1].first, 190u);
  // Only the start is compared, because the addresses after it depend on the host.
  EXPECT_EQ(lines[1].second.rfind("[stall] host stack at 3 s (innermost first; exe base ", 0), 0u);
  EXPECT_EQ(lines[2].first, 610u);
  EXPECT_EQ(lines[2].second.rfind("[stall] host stack at 10 s", 0), 0u);
  EXPECT_EQ(lines[3].second, "[stall] f1810: still no frame from the game's main loop (1800 fields)");
  EXPECT_EQ(lines[4].first, 3610u);

  // The game's frame itself logs nothing here; the next field reports the return, with 3610 - 10 =
  // 3600 fields missed. The second field shows that it is said only once.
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
  // Without a first game frame there is nothing to measure from, so passing 180, 600 and 1800
  // fields stays silent.
  EXPECT_TRUE(stall_lines_until(2000).empty());
}

// The hooks are lambdas without captures, so what they record has to live in globals.
int g_hook_calls;
std::vector<uint64_t> g_filter_asked;

TEST_F(FieldWork, HookRunsEveryFieldAndTheFilterChoosesRenderedFields) {
  g_hook_calls = 0;
  g_filter_asked.clear();
  ASSERT_TRUE(platform_init(496, 384, "test"));
  kaltorrecomp_set_frame_hook([] { g_hook_calls++; });
  kaltorrecomp_set_render_filter([](uint64_t field) {
    g_filter_asked.push_back(field);
    return int(field % 2 == 0);
  });
  int w = 0, h = 0;
  uint32_t* canvas = platform_framebuffer(&w, &h);
  // A marked pixel tells a skipped field, which leaves it, from a rendered one, which clears it.
  canvas[0] = 0x123456;
  kaltorrecomp_end_frame();  // field 1: not rendered, canvas untouched
  EXPECT_EQ(platform_framebuffer(nullptr, nullptr)[0], 0x123456u);
  kaltorrecomp_end_frame();  // field 2: rendered, canvas cleared first
  EXPECT_EQ(platform_framebuffer(nullptr, nullptr)[0], 0u);
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_EQ(g_filter_asked, (std::vector<uint64_t>{1, 2}));
  platform_shutdown();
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
  kt_test::add_routine(k_reset_vector, reset_ends_abi);
  kaltorrecomp_start_fields();
  kaltorrecomp_set_frame_hook([] {
    // The guest has already ended, so this shutdown is what lets kaltorrecomp_run return.
    if (kaltorrecomp_frame_count() == 25) kaltorrecomp_shutdown();
  });
  kaltorrecomp_run();
  EXPECT_EQ(kaltorrecomp_frame_count(), 25u);
  EXPECT_FALSE(kaltorrecomp_running());
}

TEST_F(FieldWork, InitFillsInTheDefaultCanvas) {
  // The canvas size is left at zero, which init replaces with 496 by 384.
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  ASSERT_TRUE(kaltorrecomp_init(&cfg));
  EXPECT_EQ(kaltorrecomp_config()->canvas_width, 496);
  EXPECT_EQ(kaltorrecomp_config()->canvas_height, 384);
  int w = 0, h = 0;
  EXPECT_NE(platform_framebuffer(&w, &h), nullptr);
  EXPECT_EQ(w, 496);
  EXPECT_EQ(h, 384);
  EXPECT_TRUE(kaltorrecomp_running());
  EXPECT_EQ(kt_safepoint_pc, -1);
  kaltorrecomp_shutdown();
}

}  // namespace
