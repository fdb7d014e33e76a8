// Field counts as displayed time, the screen projection and the module's
// small services, called by guest address as the game calls them. The
// projection is checked against a reference of its single-precision steps;
// its tangents come from a synthetic tangent table in the ROM window.
#include "game/system/field_time.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "game/system/console.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/game/flow_readers.h"
#include "tests/game/system/hex_tables.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::plant32;

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

constexpr uint32_t k_scale_cell = 0x311B8;
constexpr uint32_t k_camera = 0x104900;
constexpr uint32_t k_view = 0x120000;

// The tangent table: the first quarter up from 0xFF818004, the second read
// down from 0xFF828004 with the sign set. The window's start shows the CROM
// image.
constexpr uint32_t k_window = 0xFF800000;
constexpr uint32_t k_tan_cell_45 = 0xFF820004;  // angles 0x2000 and 0xE000
constexpr uint32_t k_tan_cell_34 = 0xFF81E004;  // angles 0x1800 and 0xE800

// The frustum: tangents -1, 0.75 (horizontal), -0.75, 1 (vertical), so
// that neither width is a power of two. The angles lie off the integers: a
// truncation would read other entries.
const double k_angles[4] = {57344.4f, 6143.5f, 59392.0f, 8191.5f};
const double k_tangents[4] = {-1.0, 0.75, -0.75, 1.0};
const double k_rect[4] = {7.3f, 15.9f, 487.7f, 376.1f};

double R(double v) { return double(float(v)); }

uint64_t bits(double v) { return std::isnan(v) ? 0x7FF8000000000000 : std::bit_cast<uint64_t>(v); }

void plant_float(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

// The projection's steps, each rounded to single precision.
void ref_project(const double* p, const double* rect, double* sx, double* sy) {
  const double* t = k_tangents;
  double u = R(R(R(-p[0] / p[2]) - t[0]) / R(t[1] - t[0]));
  double v = R(R(R(p[1] / p[2]) - t[2]) / R(t[3] - t[2]));
  *sx = R(R(rect[2] - rect[0]) * u + rect[0]);
  *sy = R(R(rect[3] - rect[1]) * v + rect[1]);
}

class FieldTime : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
  }

  void plant_tangents() {
    std::vector<uint8_t> rom(0x28010, 0);
    auto put = [&rom](uint32_t address, float v) {
      uint32_t b = kt_float_bits(v);
      for (int i = 0; i < 4; i++) rom[address - k_window + i] = uint8_t(b >> (24 - 8 * i));
    };
    put(k_tan_cell_45, 1.0f);
    put(k_tan_cell_34, 0.75f);
    kt_test::set_rom(k_rom_crom, rom);
  }
};

// ---- field counts --------------------------------------------------------------------------

struct TimeCase {
  uint32_t fields;
  field_time want;
};

const TimeCase k_times[] = {
    {0, {0, 0, 0, 0}},
    {56, {0, 0, 0, 98}},
    {57, {0, 0, 1, 0}},
    {3419, {0, 0, 59, 98}},
    {3420, {0, 1, 0, 0}},
    {205199, {0, 59, 59, 98}},
    {205200, {1, 0, 0, 0}},
    {205200 * 3 + 3420 * 7 + 57 * 11 + 20, {3, 7, 11, 35}},
    {0xFFFFFFFF, {20930, 38, 23, 42}},
};

TEST_F(FieldTime, FieldCountsSplitIntoTheDisplayedTime) {
  for (uint32_t routine : {k_fn_fields_to_time, k_fn_fields_to_time_by_seconds}) {
    for (const TimeCase& c : k_times) {
      SCOPED_TRACE(c.fields);
      kt_ctx.r[2] = c.fields;
      kt_call(routine);
      EXPECT_EQ(kt_ctx.r[3], c.want.hours);
      EXPECT_EQ(kt_ctx.r[4], c.want.minutes);
      EXPECT_EQ(kt_ctx.r[5], c.want.seconds);
      EXPECT_EQ(kt_ctx.r[6], c.want.hundredths);
    }
  }
  field_time t;
  fields_to_time_by_seconds(205200, &t);
  EXPECT_EQ(t.hours, 1u);
  EXPECT_EQ(t.minutes, 0u);
  EXPECT_EQ(t.seconds, 0u);
}

TEST_F(FieldTime, FieldsToSecondsLeavesTheRestAndItsHundredths) {
  struct Case {
    uint32_t fields, seconds, rest, hundredths, seconds_fields;
  } cases[] = {
      {0, 0, 0, 0, 0},
      {56, 0, 56, 98, 0},
      {57, 1, 0, 0, 57},
      {1000, 17, 31, 54, 969},
      {0xFFFFFFFF, 75350303, 24, 42, 4294967271},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    kt_ctx.r[2] = c.fields;
    kt_call(k_fn_fields_to_seconds);
    EXPECT_EQ(kt_ctx.r[5], c.seconds);
    EXPECT_EQ(kt_ctx.r[2], c.rest);
    EXPECT_EQ(kt_ctx.r[6], c.hundredths);
    EXPECT_EQ(kt_ctx.r[8], c.seconds_fields);
  }
}

// Saturated and negative seconds are split as unsigned counts.
TEST_F(FieldTime, FloatTimeSplitsItsWholeSeconds) {
  struct Case {
    double t;
    float scale;
    double whole;
    field_time want;
  } cases[] = {
      {0.0, 1.0f, 0, {0, 0, 0, 0}},
      {3661.25, 1.0f, 3661, {1, 1, 1, 0}},
      {59.999, 1.0f, 59, {0, 0, 59, 0}},
      {205.0, 1.0f / 57, 3, {0, 0, 3, 0}},
      {-1.5, 1.0f, -1, {1193046, 28, 15, 0}},
      {k_nan, 1.0f, -2147483648.0, {596523, 14, 8, 0}},
      {1e20, 1.0f, 2147483647.0, {596523, 14, 7, 0}},
      {-1e20, 1.0f, -2147483648.0, {596523, 14, 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    plant_float(k_scale_cell, c.scale);
    double want_fraction = R(R(c.t * double(c.scale)) - c.whole);
    kt_ctx.f[1] = c.t;
    kt_call(k_fn_fields_float_to_time);
    EXPECT_EQ(kt_ctx.r[3], c.want.hours);
    EXPECT_EQ(kt_ctx.r[4], c.want.minutes);
    EXPECT_EQ(kt_ctx.r[5], c.want.seconds);
    EXPECT_EQ(bits(kt_ctx.f[2]), bits(want_fraction));
    EXPECT_EQ(bits(kt_ctx.f[3]), bits(c.whole));

    field_time t = {9, 9, 9, 9};
    float fraction = fields_float_to_time(c.t, &t);
    EXPECT_EQ(t.seconds, c.want.seconds);
    EXPECT_EQ(t.hundredths, 0u);
    EXPECT_EQ(bits(fraction), bits(want_fraction));
  }
}

// ---- screen projection ---------------------------------------------------------------------

TEST_F(FieldTime, ViewProjectCodesAndScreenPositions) {
  plant_tangents();
  struct Case {
    double p[3];
    uint32_t code;
  } cases[] = {
      {{0.5, 0.25, 0.0}, 64},  // in the view plane
      {{0.5, 0.25, -0.0}, 64},
      {{0.5, 0.25, 3.0}, 64},  // behind the viewer
      {{0.5, 0.25, k_nan}, 16},
      {{k_nan, 0.25, -4.0}, 16},  // no position
      {{1.0, 0.5, -4.0}, 32},
      {{0.3, -0.2, -1.7}, 32},
      {{-4.0, 0.5, -4.0}, 32},  // u = 0, the frustum's edges
      {{3.0, 0.5, -4.0}, 32},   // u = 1
      {{1.0, 3.0, -4.0}, 32},   // v = 0
      {{1.0, -4.0, -4.0}, 32},  // v = 1
      {{8.0, 0.5, -4.0}, 128},
      {{-8.0, 0.5, -4.0}, 128},
      {{1.0, -8.0, -4.0}, 128},
      {{1e30, 0.5, -1e-30}, 128},  // an infinite u is outside, kept as computed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p[0] << " " << c.p[1] << " " << c.p[2]);
    for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = c.p[i];
    for (int k = 0; k < 4; k++) kt_ctx.f[4 + k] = k_angles[k];
    for (int k = 0; k < 4; k++) kt_ctx.f[8 + k] = k_rect[k];
    kt_ctx.f[20] = 0.1;
    kt_call(k_fn_view_project);
    EXPECT_EQ(kt_ctx.r[3], c.code);
    EXPECT_EQ(bits(kt_ctx.f[20]), bits(R(0.1)));  // the current matrix rounded
    double sx = 0, sy = 0;
    if (c.code == 32 || c.code == 128) ref_project(c.p, k_rect, &sx, &sy);
    EXPECT_EQ(bits(kt_ctx.f[1]), bits(sx));
    EXPECT_EQ(bits(kt_ctx.f[2]), bits(sy));
  }
  // The edges land on the rectangle's sides exactly.
  const double left[3] = {-4.0, 3.0, -4.0};
  double sx, sy;
  EXPECT_EQ(view_project(left, k_angles, k_rect, &sx, &sy), 32u);
  EXPECT_EQ(sx, double(7.3f));
  EXPECT_EQ(sy, double(15.9f));
}

TEST_F(FieldTime, ViewProjectWithAnInfinitePositionIsInvalid) {
  plant_tangents();
  const double rect[4] = {0.0, 0.0, k_inf, 384.0};
  const double p[3] = {1.0, 0.5, -4.0};
  double sx = 7, sy = 7;
  EXPECT_EQ(view_project(p, k_angles, rect, &sx, &sy), 16u);
  EXPECT_EQ(sx, 0.0);
  EXPECT_EQ(sy, 0.0);
}

// The camera's matrix comes from guest memory and the caller's matrix is
// kept (rounded, as the projection leaves it).
TEST_F(FieldTime, ScenePointGoesThroughTheCameraAndTheViewRecord) {
  plant_tangents();
  const float camera[12] = {0.8f, 0.0f, -0.6f, 0.0f, 1.0f, 0.0f, 0.6f, 0.0f, 0.8f, 0.5f, 0.25f, -10.0f};
  for (int k = 0; k < 12; k++) plant_float(k_camera + 4 * k, camera[k]);
  for (uint32_t k = 0; k < 4; k++) {
    plant_float(k_view + 0xC4 + 4 * k, float(k_rect[k]));
    plant_float(k_view + 0xD4 + 4 * k, float(k_angles[k]));
  }
  double kept[12];
  for (int k = 0; k < 12; k++) kt_ctx.f[20 + k] = kept[k] = 1.0 + k / 3.0;

  const double p[3] = {-2.0, 0.5, 6.0};
  double q[3];
  for (int i = 0; i < 3; i++) {
    q[i] = R(R(R(double(camera[i]) * p[0] + camera[9 + i]) + camera[3 + i] * p[1]) +
             camera[6 + i] * p[2]);
  }
  double want_x, want_y;
  ref_project(q, k_rect, &want_x, &want_y);

  kt_ctx.r[3] = k_view;
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = p[i];
  kt_call(k_fn_scene_project_point);
  EXPECT_EQ(kt_ctx.r[3], 32u);
  EXPECT_EQ(bits(kt_ctx.f[1]), bits(want_x));
  EXPECT_EQ(bits(kt_ctx.f[2]), bits(want_y));
  for (int k = 0; k < 12; k++) EXPECT_EQ(bits(kt_ctx.f[20 + k]), bits(R(kept[k]))) << k;
}

// ---- small services ------------------------------------------------------------------------

// The call is charged as a call of the routine at its guest address, and
// the caller's link register survives it.
void vblank_vector_abi() {
  kt_w8(0x100034, uint8_t(kt_r8(0x100034) + 1));
  irq_ack(k_irq_vblank);
  kt_cret = kt_rfi();
}

TEST_F(FieldTime, WaitVblankAsmIsAChargedCall) {
  kt_test::add_routine(k_fn_external_interrupt, vblank_vector_abi);
  kaltorrecomp_start_fields();
  irq_enable_write(k_irq_vblank);
  kt_ctx.msr = 0x9000;
  kt_ctx.lr = 0x4444;
  const kt_decomp_entry* entry = kt_decomp_get(kt_hook_find(k_fn_wait_vblank));
  ASSERT_NE(entry, nullptr);
  uint64_t charged = entry->charged;
  wait_vblank_asm();
  EXPECT_EQ(entry->charged, charged + 1);
  EXPECT_EQ(kt_ctx.lr, 0x4444u);
  EXPECT_EQ(kt_r8(0x100034), 0u);
  EXPECT_GE(kt_work, 17344u);
}

TEST_F(FieldTime, DebugCourseReadsItsSwitchOnce) {
  struct Case {
    const char* value;  // null = unset
    int32_t course;
  } cases[] = {
      {nullptr, -1}, {"", -1},    {"7", 7},     {"-3", -3},
      {"12x", -1},   {" 5", -1},  {"+", -1},    {"99999999999", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      kt_test::set_switch("KT_DEBUG_COURSE", c.value);
    } else {
      kt_test::set_switch("KT_DEBUG_COURSE", nullptr);
    }
    field_time_reset();
    EXPECT_EQ(debug_course(), c.course);
  }
  kt_test::set_switch("KT_DEBUG_COURSE", "4");
  field_time_reset();
  EXPECT_EQ(debug_course(), 4);
  kt_test::set_switch("KT_DEBUG_COURSE", "9");
  EXPECT_EQ(debug_course(), 4);  // cached
  kt_test::set_switch("KT_DEBUG_COURSE", nullptr);
  field_time_reset();
}

// ---- the console shorthands ----------------------------------------------------------------

void plant_text(uint32_t address, const char* text) {
  kt_test::plant_bytes(address, text, uint32_t(std::strlen(text) + 1));
}

using kt_test::queued_texts;
using queued = kt_test::queued_text;

// An empty console whose advance classes end a text at code 0 (32-159 take
// a cell each), and the printf's hexadecimal tables.
void empty_console() {
  plant32(0x5D9B4, 0x410C);
  plant32(k_command_list_pointer, k_command_list);
  plant32(k_text_buffer_pointer, k_text_buffer);
  kt_ctx.r[1] = 0x1E0000;
  kt_test::plant_hex_tables();
}

// Three texts at their cells, nine each where the one before ended, the
// last at its own cell.
TEST_F(FieldTime, LoadMeterEraseQueuesItsTextsOverTheMeter) {
  empty_console();
  plant_text(0x8CFEC, "AB");
  plant_text(0x8D000, "C");
  plant_text(0x8D014, "DEF");
  for (uint32_t k = 0; k < 9; k++) plant_text(0x8D028 + 4 * k, k % 2 ? "x" : "yy");
  plant_text(0x8D04C, "Z");
  kt_call(k_fn_load_meter_erase);
  std::vector<queued> want = {{k_fn_text_draw, 0xF10F8BDC, "AB"},
                              {k_fn_text_draw, 0xF10F8B5C, "C"},
                              {k_fn_text_draw, 0xF10F865C, "DEF"}};
  uint32_t cell = 0xF10F865C + 6;
  for (uint32_t k = 0; k < 9; k++) {
    want.push_back({k_fn_text_draw, cell, k % 2 ? "x" : "yy"});
    cell += k % 2 ? 2 : 4;
  }
  want.push_back({k_fn_text_draw, 0xF10F8C5C, "Z"});
  EXPECT_EQ(queued_texts(), want);
}

// r2 and r4 are the two arguments; con_print1 passes a fixed third.
TEST_F(FieldTime, ConPrintTakesItsArgumentsFromTheRegisters) {
  empty_console();
  plant_text(0x60000, "%d-%d");
  plant_text(0x60010, "%d %d %x");
  kt_ctx.r[11] = 0xF10F9000;
  kt_ctx.r[2] = 3;
  kt_ctx.r[4] = 45;
  con_print(0x60000);
  EXPECT_EQ(kt_ctx.r[11], 0xF10F9000u + 2 * 4);
  con_print1(0x60010);
  EXPECT_EQ(kt_ctx.r[11], 0xF10F9008u + 2 * 10);
  EXPECT_EQ(queued_texts(), (std::vector<queued>{{k_fn_text_draw, 0xF10F9000, "3-45"},
                                                 {k_fn_text_draw, 0xF10F9008, "3 45 6B624"}}));
}

}  // namespace
