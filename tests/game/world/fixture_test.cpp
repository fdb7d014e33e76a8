// The shared fixture of the 3D world's and the car routines' tests, held to
// the routines it stands in for: the program window's tables and templates
// as the game's maths and accessors read them, the timing-point probe over
// routines of this file, and the stop recorder over hang and the error
// screen reached through the run loop.
#include <gtest/gtest-spi.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "game/system/trig.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/state_points.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/runtime/stop_recorder.h"
#include "tests/support/runtime/timing_probe.h"

namespace {

using kt_test::peek32;
using kt_test::program_window;
using kt_test::stop_kind;
namespace at = kt_test::window_at;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
double round_single(double v) { return static_cast<float>(v); }
int32_t nearest(double v) { return kt_sat_i32(std::nearbyint(v)); }

class WorldFixture : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    program_window().install();
    kt_test::freeze_registry();
  }
};

// ---- the program window -----------------------------------------------------------------

TEST_F(WorldFixture, TablesGiveTheTrueValuesFromTheirExactEntries) {
  const kt_test::window_tables& t = kt_test::program_tables();
  for (uint32_t angle = 0; angle < 0x4000; angle += 0x1F3) {
    float s, c;
    vorn_sincos(angle, &s, &c);
    EXPECT_EQ(bits(s), bits(t.sine[angle])) << angle;
    EXPECT_EQ(bits(c), bits(t.sine[0x4000 - angle])) << angle;
    EXPECT_EQ(bits(vorn_tan(angle)), bits(t.tangent[angle])) << angle;
    EXPECT_NEAR(s, std::sin(angle * kt_test::k_window_pi / 0x8000), 1e-7) << angle;
    EXPECT_NEAR(c, std::cos(angle * kt_test::k_window_pi / 0x8000), 1e-7) << angle;
  }
  // A vector (4096, r) has the ratio r / 4096 exactly: row r alone.
  for (uint32_t r = 0; r < 4096; r += 97) {
    double ratio = r / 4096.0;
    int32_t angle = vorn_atan2(r, 4096.0, 0);
    EXPECT_EQ(angle,
              nearest(round_single(double(t.atan[r].slope) * ratio + double(t.atan[r].offset))))
        << r;
    EXPECT_NEAR(angle, std::atan(ratio) * kt_test::k_window_units_per_radian, 1.0) << r;
  }
  // Round the circle; and the arctangent past one, which takes the image's quarter turn.
  for (int i = 0; i < 32; i++) {
    double turn = (i + 0.4) * 2 * kt_test::k_window_pi / 32;
    double x = 3 * std::cos(turn), y = 3 * std::sin(turn);
    double truth =
        std::atan2(double(float(y)), double(float(x))) * kt_test::k_window_units_per_radian;
    EXPECT_NEAR(vorn_atan2(y, x, 0), truth, 1.0) << i;
  }
  EXPECT_NEAR(vorn_atan(2.5), std::atan(2.5) * kt_test::k_window_units_per_radian, 1.0);
}

TEST_F(WorldFixture, DefaultsTellEveryTemplateWordApart) {
  std::set<uint32_t> words;
  for (uint32_t a = at::render_state; a < at::templates_end; a += 4) words.insert(peek32(a));
  EXPECT_EQ(words.size(), (at::templates_end - at::render_state) / 4);

  EXPECT_EQ(kt_rf32(k_image_zero), 0.0);
  EXPECT_EQ(kt_rf32(k_image_one), 1.0);
  EXPECT_EQ(kt_rf32(k_image_half), 0.5);
  EXPECT_EQ(kt_rf32(k_default_rect_x1), 496.0);
  EXPECT_EQ(kt_rf32(k_default_rect_y1 + k_default_rect_other), 336.0);
  EXPECT_EQ(peek32(k_viewport_template + 4 * 47), kt_test::k_window_marker_viewport | 47);
  EXPECT_EQ(peek32(k_root_template + 4 * 3), kt_test::k_window_marker_root | 3);
  // The node words the scene model writes itself, big-endian.
  EXPECT_EQ(kt_test::peek8(k_node_template + 3), 6u);
  EXPECT_EQ(peek32(k_node_template), kt_test::k_window_node_word0);
  EXPECT_EQ(peek32(k_node_template + 4 * 8), 0x01000000u);
  EXPECT_EQ(peek32(k_node_template + 4 * 9), 0x7FFF7FFFu);
  EXPECT_EQ(peek32(k_node_template + 4 * 1), kt_test::k_window_marker_node | 1);

  // Slot 0's matrix turns x into y and moves by (1, 2, 3).
  mtx_load(k_slot0_matrix);
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  double out[3];
  mtx_apply_point(x, out);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 3.0);
  EXPECT_EQ(out[2], 3.0);
  mtx_apply_point(y, out);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 2.0);
  EXPECT_EQ(out[2], 3.0);
}

// The words of guest memory in and around the window's regions, RAM and
// ROM, by address.
using word_map = std::map<uint32_t, uint32_t>;
word_map window_snapshot() {
  word_map words;
  auto take = [&words](uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; a += 4) words[a] = kt_r32(a);
  };
  take(0x1480, 0x1580);
  take(0x6280, 0x6400);
  take(k_rad_to_quarters - 0x40, k_rad_to_quarters + 0x40);
  take(k_atan_quarter_turn - 0x40, at::templates_end + 0x40);
  take(k_sine_table - 0x40, k_sine_table + 0x40);
  take(at::rom_tables_end - 0x40, at::rom_tables_end + 0x40);
  return words;
}

// Slot 0's matrix words, in register order.
word_map matrix_words(const kt_test::window_matrix& m) {
  word_map words;
  for (uint32_t i = 0; i < m.size(); i++) words[k_slot0_matrix + 4 * i] = bits(m[i]);
  return words;
}

TEST_F(WorldFixture, SettersChangeOnlyTheWordsTheyName) {
  const word_map defaults = window_snapshot();
  const kt_test::window_matrix moved = {1, 0, 0, 0, 1, 0, 0, 0, 1, 7.5f, -8, 9};
  struct Case {
    const char* what;
    std::function<void(program_window&)> set;
    word_map words;  // what the guest reads where the setter wrote
  } cases[] = {
      {"a node template word",
       [](program_window& w) { w.word(k_node_template + 4, 0x12345678); },
       {{k_node_template + 4, 0x12345678}}},
      {"the float k1", [](program_window& w) { w.f32(0x5EF48, 2.0f); }, {{0x5EF48, bits(2.0f)}}},
      {"the word before the viewport template",
       [](program_window& w) { w.word(0x5EF68, 0xCAFE); },
       {{0x5EF68, 0xCAFE}}},
      {"a double, high word first",
       [](program_window& w) { w.f64(k_rad_to_quarters, 1.5); },
       {{k_rad_to_quarters, 0x3FF80000}, {k_rad_to_quarters + 4, 0}}},
      {"slot 0's matrix", [&moved](program_window& w) { w.matrix(moved); }, matrix_words(moved)},
      {"a sine entry",
       [](program_window& w) { w.rom_f32(k_sine_table + 4 * 7, 0.5f); },
       {{k_sine_table + 4 * 7, bits(0.5f)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    program_window w;
    c.set(w);
    w.install();
    word_map expected = defaults;
    for (auto [address, word] : c.words) {
      expected[address] = word;
      EXPECT_EQ(w.word_at(address), word) << std::hex << address;
    }
    EXPECT_EQ(window_snapshot(), expected);
  }
  // The game's routines read what was set.
  program_window().rom_f32(k_sine_table + 4 * 7, 0.5f).install();
  EXPECT_EQ(vorn_sin(7), 0.5f);
  EXPECT_EQ(vorn_cos(0x4000 - 7), 0.5f);
  program_window().f32(k_image_one, 2.0f).install();
  mtx_identity();
  EXPECT_EQ(kt_ctx.f[k_mtx_first_reg], 2.0);
}

TEST_F(WorldFixture, SettersRefuseAddressesOutsideTheWindow) {
  const word_map defaults = window_snapshot();
  struct Case {
    const char* what;
    std::function<void(program_window&)> set;
  } cases[] = {
      {"past the node template", [](program_window& w) { w.word(at::templates_end, 1); }},
      {"a word not aligned", [](program_window& w) { w.word(k_node_template + 2, 1); }},
      {"between the arctangent constants",
       [](program_window& w) { w.f32(k_atan_quarter_turn + 4, 1); }},
      {"past the constant pool", [](program_window& w) { w.word(k_image_tenth + 4, 1); }},
      {"before slot 0's matrix", [](program_window& w) { w.word(k_slot0_matrix - 4, 1); }},
      {"a double across the template's end",
       [](program_window& w) { w.f64(at::templates_end - 4, 1); }},
      {"a double across the radian factor's end",
       [](program_window& w) { w.f64(k_rad_to_quarters + 4, 1); }},
      {"a ROM address as RAM", [](program_window& w) { w.word(k_sine_table, 1); }},
      {"a RAM address as ROM", [](program_window& w) { w.rom_word(k_node_template, 1); }},
      {"before the sine table", [](program_window& w) { w.rom_word(k_sine_table - 4, 1); }},
      {"past the arcsine rows", [](program_window& w) { w.rom_f32(at::rom_tables_end, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    program_window w;
    EXPECT_NONFATAL_FAILURE(c.set(w), "of the program window");
    w.install();
    EXPECT_EQ(window_snapshot(), defaults);
  }
}

// ---- the timing-point probe ---------------------------------------------------------------

// RAM words this file's routines write, and their guest addresses.
constexpr uint32_t k_count_cell = 0x7000;
constexpr uint32_t k_after_cell = 0x7004;
constexpr uint32_t k_records_at = 0x7100;
constexpr uint32_t k_outer_at = 0x7110;
constexpr uint32_t k_inner_at = 0x7120;
constexpr uint32_t k_hangs_at = 0x7130;
constexpr uint32_t k_counts_at = 0x7140;
constexpr uint32_t k_counts_nested_at = 0x7150;
constexpr uint32_t k_calls_jumper_at = 0x7160;
constexpr uint32_t k_jumps_at = 0x7170;
constexpr uint32_t k_resume_at = 0x7180;
constexpr uint32_t k_stops_inside_at = 0x7190;

// Three records, each written before a timing point: a charged
// point, a charge and a point apart, and another charged point.
void three_records() {
  kt_w32(k_count_cell, 1);
  kt_charge_tp(10);
  kt_w32(k_count_cell, 2);
  kt_cyc += 25;
  kt_timing_point();
  kt_w32(k_count_cell, 3);
  kt_charge_tp(7);
}

TEST_F(WorldFixture, ProbeCountsTimingPointsAndShowsTheRecordsAtEach) {
  for (uint32_t n = 1; n <= 3; n++) {
    SCOPED_TRACE(n);
    kt_test::timing_probe probe;
    uint32_t seen = 0;
    uint64_t seen_at = 0;
    probe.at(n, [&] {
      seen = peek32(k_count_cell);
      seen_at = kt_guest_insns();
    });
    probe.run([] { three_records(); });
    ASSERT_EQ(probe.count(), 3u);
    EXPECT_EQ(seen, n);
    const uint64_t s = probe.start_insns();
    EXPECT_EQ(probe.insns(), (std::vector<uint64_t>{s + 10, s + 35, s + 42}));
    EXPECT_EQ(seen_at, probe.insns()[n - 1]);
  }
  // Through the run loop, whose turn before the routine is a timing point.
  kt_test::add_routine(k_records_at, three_records);
  kt_test::timing_probe probe;
  probe.run([] { kt_call(k_records_at); });
  const uint64_t s = probe.start_insns();
  EXPECT_EQ(probe.insns(), (std::vector<uint64_t>{s, s + 10, s + 35, s + 42}));
  // A callback whose point the call never reaches is a failure, not silence.
  EXPECT_NONFATAL_FAILURE(
      {
        kt_test::timing_probe short_probe;
        short_probe.at(4, [] {});
        short_probe.run([] { three_records(); });
      },
      "not timing point 4");
}

TEST_F(WorldFixture, ProbeHoldsTheRealTickBackUnlessACallbackRunsIt) {
  const uint32_t dec = 0x40000000;
  kt_ctx.spr[k_spr_dec] = dec;
  const uint64_t start = kt_work;
  uint64_t real_at = 0;
  uint32_t dec_before_real = 0;
  kt_test::timing_probe probe;
  probe.at(2, [&] {
    dec_before_real = kt_ctx.spr[k_spr_dec];
    real_at = kt_work;
    kt_test::timing_probe::real_tick();
  });
  probe.run([] {
    for (int i = 0; i < 3; i++) kt_charge_tp(10 * k_insns_per_us);
  });
  ASSERT_GT(real_at, start);
  // The decrementer counts down only at the real tick: not at the probe's first
  // point, at the second by the time since the board came up, not at the third.
  EXPECT_EQ(dec_before_real, dec);
  const uint32_t counted_down = dec - uint32_t((real_at - start) * k_tb_per_us);
  EXPECT_EQ(kt_ctx.spr[k_spr_dec], counted_down);
  // Once the run is over the real tick is back.
  kt_charge_tp(10 * k_insns_per_us);
  EXPECT_EQ(kt_ctx.spr[k_spr_dec], counted_down - uint32_t((kt_work - real_at) * k_tb_per_us));
}

// ---- the stop recorder ------------------------------------------------------------------

// exception_report by guest address from native code; the word after it is
// written only if the report came back.
void reports_from_native() {
  kt_cyc += 50;
  kt_ctx.r[3] = 0x21;
  kt_call(k_fn_exception_report);
  kt_w32(k_after_cell, 1);
}

// Two levels down: a routine run by kt_call makes a charged call of one that
// calls exception_report by guest address.
void inner_reports() {
  kt_cyc += 5;
  kt_ctx.r[3] = 0x33;
  kt_call(k_fn_exception_report);
  kt_w32(k_after_cell, 2);
}

void outer_calls_inner() {
  kt_cyc += 15;
  kt_dcall(k_inner_at, [] { inner_reports(); });
  kt_w32(k_after_cell, 3);
}

void hangs() {
  kt_cyc += 30;
  hang();
}

void counts_once() {
  kt_w32(k_count_cell, kt_r32(k_count_cell) + 1);
  kt_cyc += 4;
}

void counts_nested() { kt_call(k_counts_at); }

// A nested run that jumps to a resume point, which unwinds the host stack
// to the outermost run's re-entry point: the caller's word is never written.
uint32_t g_resumed;
void jumps_to_resume_point() { kt_cret = k_resume_at; }
void resume_point() {
  g_resumed++;
  kt_cret = k_end_of_interrupt;
}
void calls_jumper() {
  kt_call(k_jumps_at);
  kt_w32(k_after_cell, 4);
}

// A routine that runs a body to its stop itself and goes on after it, to
// continue at the counting routine rather than return.
kt_test::stop_result g_inside;
void stops_inside() {
  kt_cret = k_counts_at;
  g_inside = kt_test::run_to_stop([] { kt_call(k_outer_at); });
  kt_w32(k_after_cell, 5);
}

TEST_F(WorldFixture, RunToStopTellsWhichStopTheBodyReachedAndRunsAgainAfterIt) {
  kt_test::add_routine(k_outer_at, outer_calls_inner);
  kt_test::add_routine(k_inner_at, inner_reports);
  kt_test::add_routine(k_hangs_at, hangs);
  kt_test::add_routine(k_counts_at, counts_once);
  kt_test::add_routine(k_counts_nested_at, counts_nested);
  kt_test::add_routine(k_calls_jumper_at, calls_jumper);
  kt_test::add_routine(k_jumps_at, jumps_to_resume_point);
  kt_test::add_routine(k_resume_at, resume_point);
  kt_state_resume_point(k_resume_at);
  g_resumed = 0;
  kt_decomp_get(kt_hook_find(k_fn_exception_report))->min_cost = 123;
  struct Case {
    const char* what;
    void (*body)();
    stop_kind by;
    uint32_t error;
    uint64_t charged;  // before the stop, or by the whole body
  } cases[] = {
      {"exception_report by kt_call from native code", reports_from_native,
       stop_kind::exception_report, 0x21, 50},
      {"exception_report in a charged call of a routine run by kt_call",
       [] { kt_call(k_outer_at); }, stop_kind::exception_report, 0x33, 20},
      {"hang in native code", hangs, stop_kind::hang, 0, 30},
      {"hang in a routine run by kt_call", [] { kt_call(k_hangs_at); }, stop_kind::hang, 0, 30},
      {"no stop", [] { kt_call(k_counts_nested_at); }, stop_kind::none, 0, 4},
  };
  // One after another in one test: each leaves the run loop and the
  // registry as the first found them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::plant32(k_after_cell, 0);
    const uint32_t counted = peek32(k_count_cell);
    const uint64_t start = kt_guest_insns();
    kt_test::stop_result r = kt_test::run_to_stop(c.body);
    EXPECT_EQ(r.by, c.by);
    EXPECT_EQ(r.stopped(), c.by != stop_kind::none);
    EXPECT_EQ(r.error, c.error);
    if (r.stopped()) {
      EXPECT_EQ(r.guest_insns, start + c.charged);
      EXPECT_EQ(r.work, kt_work);
      EXPECT_EQ(peek32(k_after_cell), 0u);
    } else {
      EXPECT_EQ(kt_guest_insns(), start + c.charged);
      EXPECT_EQ(peek32(k_count_cell), counted + 1);
    }
    if (c.by == stop_kind::exception_report) {
      EXPECT_EQ(r.return_address, k_host_return);
    }
    EXPECT_EQ(kt_run_depth_get(), 0);
    EXPECT_EQ(kt_decomp_depth, 0);
    const kt_decomp_entry* report = kt_decomp_get(kt_hook_find(k_fn_exception_report));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->routine, exception_report_abi);
    EXPECT_EQ(report->min_cost, 123u);
    // The run loop takes a nested call again and comes back from it, and a
    // new outermost run is the one a resume point unwinds to.
    kt_call(k_counts_nested_at);
    EXPECT_EQ(peek32(k_count_cell), counted + (r.stopped() ? 1 : 2));
    const uint32_t resumed = g_resumed;
    kt_test::plant32(k_after_cell, 0);
    kt_test::capture_log_begin();
    EXPECT_TRUE(func_table_call(k_calls_jumper_at));
    kt_test::capture_log_end();
    EXPECT_EQ(g_resumed, resumed + 1);
    EXPECT_EQ(peek32(k_after_cell), 0u);
    EXPECT_EQ(kt_run_depth_get(), 0);
    EXPECT_EQ(kt_decomp_depth, 0);
  }

  // Inside a run the depths and the continuation go back to the routine's,
  // which then goes on through the run loop as any does.
  kt_test::add_routine(k_stops_inside_at, stops_inside);
  kt_test::plant32(k_after_cell, 0);
  const uint32_t counted = peek32(k_count_cell);
  g_inside = {};
  kt_call(k_stops_inside_at);
  EXPECT_EQ(g_inside.by, stop_kind::exception_report);
  EXPECT_EQ(g_inside.error, 0x33u);
  EXPECT_EQ(peek32(k_after_cell), 5u);
  EXPECT_EQ(peek32(k_count_cell), counted + 1);
  EXPECT_EQ(kt_run_depth_get(), 0);
  EXPECT_EQ(kt_decomp_depth, 0);
}

}  // namespace
