// The port's additions against synthetic guest memory: the telemetry
// columns from a planted car record, the video options and the widening of
// viewports and angles, and the gamma and scene copies seen through the
// scene model's recorder.
#include "game/system/port_additions.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drive/ffb/force_model.h"
#include "game/system/io.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/world_services.h"
#include "program/field_work.h"
#include "r3d/front/r3d.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/bits.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/port.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::car_record;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car_at = 0x200000;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

class PortAdditions : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kaltorrecomp_port_reset();
    io_reset();
    port_vp_scene_set(0);
  }
  void TearDown() override {
    r3d_api_set_recorder(nullptr);
    port_vp_scene_set(0);
  }

  static kaltorrecomp_ffb_telemetry published() {
    kaltorrecomp_ffb_telemetry out{};
    kaltorrecomp_port_ffb_telemetry_get(&out);
    return out;
  }
};

// ---- telemetry ---------------------------------------------------------------------------

enum class width { word, flt, half, uhalf, byte };

struct CarColumn {
  int column;
  const char* name;
  width kind;
  uint32_t offset;
};

// Every column read straight from a car field. Each gets a value of its own
// with the top bit of its width set, so that a sign-extension fault, a
// wrong width or a wrong offset shows.
constexpr CarColumn k_car_columns[] = {
    {5, "steer", width::half, 0x8C},
    {6, "steer_in", width::word, 0xC0},
    {7, "front_cornering", width::flt, 0x15C},
    {8, "front_side_force", width::flt, 0x2A8},
    {9, "front_lateral", width::flt, 0x220},
    {10, "front_grip", width::flt, 0x178},
    {11, "front_drive", width::flt, 0x240},
    {12, "front_yaw", width::half, 0x174},
    {13, "front_slip", width::flt, 0x24C},
    {14, "rear_cornering", width::flt, 0x160},
    {15, "rear_side_force", width::flt, 0x2AC},
    {16, "rear_lateral", width::flt, 0x224},
    {17, "rear_grip", width::flt, 0x17C},
    {18, "rear_yaw", width::half, 0x176},
    {19, "rear_yaw_rate", width::half, 0x1E8},
    {20, "rear_slip", width::flt, 0x250},
    {21, "speed_kmh", width::word, 0x18},
    {22, "speed", width::flt, 0x34},
    {23, "accel", width::flt, 0x3C},
    {24, "vel_x", width::flt, 0x78},
    {25, "vel_y", width::flt, 0x7C},
    {26, "vel_z", width::flt, 0x80},
    {27, "heading", width::half, 0x2A},
    {28, "pitch", width::half, 0x28},
    {29, "roll", width::half, 0x2C},
    {30, "track_heading", width::half, 0x1A6},
    {31, "surface_all", width::uhalf, 0x19C},
    {32, "surf0", width::uhalf, 0x19E},
    {33, "surf1", width::uhalf, 0x1A0},
    {34, "surf2", width::uhalf, 0x1A2},
    {35, "surf3", width::uhalf, 0x1A4},
    {41, "wp0x", width::flt, 0x10C},
    {42, "wp0y", width::flt, 0x110},
    {43, "wp0z", width::flt, 0x114},
    {44, "wp1x", width::flt, 0x118},
    {45, "wp1y", width::flt, 0x11C},
    {46, "wp1z", width::flt, 0x120},
    {47, "wp2x", width::flt, 0x124},
    {48, "wp2y", width::flt, 0x128},
    {49, "wp2z", width::flt, 0x12C},
    {50, "wp3x", width::flt, 0x130},
    {51, "wp3y", width::flt, 0x134},
    {52, "wp3z", width::flt, 0x138},
    {53, "shake_rough", width::word, 0x1EC},
    {54, "offroad_drag", width::flt, 0x150},
    {55, "hit_side", width::byte, 0xF6},
    {56, "hit_1f7", width::byte, 0x1F7},
    {57, "spark_life", width::byte, 0xA3},
    {58, "spin_hold", width::byte, 0xB7},
    {59, "spin_angle", width::half, 0xBA},
    {60, "level_count", width::byte, 0x14F},
    {61, "state", width::half, 0x8E},
    {62, "rpm", width::word, 0x144},
    {63, "engine_speed", width::flt, 0x234},
    {64, "front_wheel_speed", width::flt, 0x238},
    {65, "drive_speed", width::flt, 0x23C},
    {66, "front_brake", width::flt, 0x164},
    {67, "rear_brake", width::flt, 0x168},
    {68, "fx_locked", width::byte, 0xA0},
    {69, "fx_smoke", width::byte, 0xA1},
    {70, "gear", width::word, 0x13C},
};

// Plants the column's value in the record; returns what the column must hold.
int32_t plant_column(car_record& car, const CarColumn& c) {
  uint32_t n = uint32_t(c.column);
  switch (c.kind) {
    case width::word:
      car.u32(c.offset, 0x80000000u | n << 8 | n);
      return int32_t(0x80000000u | n << 8 | n);
    case width::flt: {
      float v = -(float(n) + 0.25f);
      car.f32(c.offset, v);
      return int32_t(bits(v));
    }
    case width::half:
      car.u16(c.offset, uint16_t(0x8000 | n));
      return int32_t(int16_t(0x8000 | n));
    case width::uhalf:
      car.u16(c.offset, uint16_t(0x8000 | n));
      return int32_t(0x8000 | n);
    case width::byte:
      car.u8(c.offset, uint8_t(0x80 | n));
      return int32_t(0x80 | n);
  }
  return 0;
}

// The source table fills the model's columns: the same names in the same order.
TEST(PortTelemetryColumns, NameTheModelsColumnsInOrder) {
  for (int i = 0; i < k_ffb_tel_words; i++) EXPECT_STREQ(port_tel_cols[i].name, ffb2_tel_cols[i].name) << i;
}

TEST_F(PortAdditions, TelemetryColumnsCarryTheirCarFields) {
  car_record car;
  std::vector<int32_t> want(k_ffb_tel_words, 0);
  for (const CarColumn& c : k_car_columns) want[c.column] = plant_column(car, c);
  car.u32(0x4C, 0x0000000A);  // wheels 0 and 2 off the ground
  car.plant(k_car_at);
  plant32(k_player_car, k_car_at);
  plant8(k_state_running, 0x17);
  plant32(k_wheel_word, 0xFFFF8001);
  plant32(k_race_clock, 3000);
  while (kaltorrecomp_frame_count() < 3) kaltorrecomp_end_frame();

  EXPECT_EQ(port_ffb_telemetry(), 1);
  kaltorrecomp_ffb_telemetry got = published();
  for (const CarColumn& c : k_car_columns) {
    EXPECT_STREQ(port_tel_cols[c.column].name, c.name);
    EXPECT_EQ(got.words[c.column], want[c.column]) << c.name;
  }
  EXPECT_EQ(got.words[0], 3) << "field";
  EXPECT_EQ(got.words[2], 0) << "paused is not written";
  EXPECT_EQ(got.words[3], 0x17) << "game_state";
  EXPECT_EQ(got.words[4], int32_t(0xFFFF8001)) << "wheel";
  const int32_t ground[4] = {0, 1, 0, 1};
  for (int i = 0; i < 4; i++) EXPECT_EQ(got.words[36 + i], ground[i]) << "gnd" << i;
  EXPECT_EQ(got.words[40], 0xA) << "flags2";
  EXPECT_EQ(got.words[71], 3000) << "race_time_left";
  for (int i = 73; i < k_ffb_tel_words; i++) EXPECT_EQ(got.words[i], 0) << port_tel_cols[i].name;
}

// in_race: the state mask against the racing states; time_up: the car's
// flag or at most 56 fields of race time left.
TEST_F(PortAdditions, RaceAndTimeUpFlagsBothWays) {
  struct Case {
    uint32_t state_mask, race_states, car_flags;
    int32_t clock;
    int in_race, time_up;
  } cases[] = {
      {0x10, 0x30, 0x1, 1000, 1, 0}, {0x10, 0x20, 0x1, 1000, 0, 0}, {0x10, 0x10, 0x101, 1000, 1, 1},
      {0, 0, 0x0, 57, 0, 0},         {0, 0, 0x0, 56, 0, 1},         {0, 0, 0x0, -5, 0, 1},
  };
  for (const Case& c : cases) {
    car_record().u32(0, c.car_flags).plant(k_car_at);
    plant32(k_player_car, k_car_at);
    plant32(k_state_mask, c.state_mask);
    plant32(k_race_states, c.race_states);
    plant32(k_race_clock, uint32_t(c.clock));
    port_ffb_telemetry();
    kaltorrecomp_ffb_telemetry got = published();
    EXPECT_EQ(got.words[1], c.in_race) << c.state_mask << " " << c.race_states;
    EXPECT_EQ(got.words[72], c.time_up) << c.car_flags << " " << c.clock;
  }
}

// A car address outside 1-0x7FFCFF is no car: only the field, the game
// state and the wheel word are filled. The last address that fits is read.
TEST_F(PortAdditions, WithoutACarOnlyFieldStateAndWheel) {
  plant8(k_state_running, 9);
  plant32(k_wheel_word, 0x80);
  plant32(k_state_mask, 1);
  plant32(k_race_states, 1);
  plant32(k_race_clock, 10);
  kaltorrecomp_end_frame();
  for (uint32_t address : {0u, 0x7FFD00u, 0x800000u, 0xFFFFFFFFu}) {
    plant32(k_player_car, address);
    EXPECT_EQ(port_ffb_telemetry(), 0) << address;
    kaltorrecomp_ffb_telemetry got = published();
    for (int i = 0; i < k_ffb_tel_words; i++) {
      int32_t want = i == 0 ? 1 : i == 3 ? 9 : i == 4 ? 0x80 : 0;
      EXPECT_EQ(got.words[i], want) << address << " " << port_tel_cols[i].name;
    }
  }
  constexpr uint32_t k_last = 0x7FFCFF;
  car_record().u32(0x18, 77).plant(k_last);
  plant32(k_player_car, k_last);
  EXPECT_EQ(port_ffb_telemetry(), 1);
  EXPECT_EQ(published().words[21], 77);
  EXPECT_EQ(published().words[1], 1);
}

// ---- video options and widening -----------------------------------------------------------

constexpr uint32_t k_hud_at = 0x106000;

void set_hud(bool shown) {
  plant32(k_hud_record, k_hud_at);
  plant32(k_hud_at, shown ? 1 : 0);
}

// For every aspect: the declared canvas and aspect, and how a viewport
// moves: full width stretches, a part-width one moves by half the extra
// width, or by all of it while the HUD shows in scenes 5, 7 and 8.
TEST_F(PortAdditions, ViewportsWidenByTheAspect) {
  struct Case {
    uint8_t aspect;
    double x, width;
    bool hud;
    int scene;
    double want_x, want_width;
    int result;
    int32_t canvas, num, den;
  } cases[] = {
      {0, 100, 200, true, 5, 100, 200, 0, 496, 4, 3},
      {0, 0, 496, false, 0, 0, 496, 0, 496, 4, 3},
      {6, 0, 496, false, 0, 0, 496, 0, 496, 4, 3},
      {255, 100, 200, true, 7, 100, 200, 0, 496, 4, 3},
      {1, 0, 496, false, 0, 0, 682, 1, 682, 16, 9},
      {1, -3, 500, false, 0, 0, 682, 1, 682, 16, 9},
      {1, 0, 495.5, false, 0, 0, 682, 1, 682, 16, 9},
      {1, 0, 495.25, false, 0, 93, 495.25, 0, 682, 16, 9},
      {1, 0.5, 496, false, 0, 93.5, 496, 0, 682, 16, 9},
      {1, 100, 200, false, 5, 193, 200, 0, 682, 16, 9},
      {1, 100, 200, true, 5, 286, 200, 0, 682, 16, 9},
      {1, 100, 200, true, 7, 286, 200, 0, 682, 16, 9},
      {1, 100, 200, true, 8, 286, 200, 0, 682, 16, 9},
      {1, 100, 200, true, 6, 193, 200, 0, 682, 16, 9},
      {1, 0.1, 200, false, 0, double(93.1f), 200, 0, 682, 16, 9},
      {2, 100, 200, false, 0, 159, 200, 0, 614, 16, 10},
      {3, 100, 200, false, 0, 307, 200, 0, 910, 64, 27},
      {4, 100, 200, true, 8, 970, 200, 0, 1366, 32, 9},
      {5, 100, 200, false, 0, 92, 200, 0, 480, 5, 4},
      {5, 100, 200, true, 7, 84, 200, 0, 480, 5, 4},
      {5, 0, 496, false, 0, 0, 480, 1, 480, 5, 4},
  };
  for (const Case& c : cases) {
    plant8(k_setting_aspect, c.aspect);
    set_hud(c.hud);
    port_vp_scene_set(c.scene);
    double x = c.x, w = c.width;
    EXPECT_EQ(port_viewport_rect(&x, &w), c.result) << int(c.aspect) << " " << c.x;
    EXPECT_EQ(x, c.want_x) << int(c.aspect) << " " << c.x << " " << c.width;
    EXPECT_EQ(w, c.want_width) << int(c.aspect) << " " << c.x << " " << c.width;
    int32_t canvas = 0, num = 0, den = 0;
    ASSERT_TRUE(kaltorrecomp_port_video_get(&canvas, &num, &den, nullptr));
    EXPECT_EQ(canvas, c.canvas);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
  }
}

// The HUD record must be present for its bit to count.
TEST_F(PortAdditions, NoHudRecordMovesByHalf) {
  plant8(k_setting_aspect, 1);
  plant32(k_hud_record, 0);
  port_vp_scene_set(5);
  double x = 100, w = 200;
  port_viewport_rect(&x, &w);
  EXPECT_EQ(x, 193);
}

TEST_F(PortAdditions, DeclaredRenderLinesFrameRateAndVsync) {
  struct Case {
    uint8_t byte;
    int32_t lines;
    int framerate, vsync;
  } cases[] = {
      {0, 0, 1, 1},   {1, 720, 0, 0}, {2, 1080, 1, 1}, {3, 1440, 1, 1}, {4, 2160, 1, 1},
      {5, 384, 1, 1}, {6, 480, 1, 1}, {7, 4320, 1, 1}, {8, 0, 1, 1},    {255, 0, 1, 1},
  };
  for (const Case& c : cases) {
    plant8(k_setting_render_lines, c.byte);
    plant8(k_setting_framerate, c.byte);
    plant8(k_setting_vsync, c.byte);
    // The opposite first, so that each declaration shows.
    kaltorrecomp_port_framerate(!c.framerate);
    kaltorrecomp_port_vsync(!c.vsync);
    double x = 0, w = 496;
    port_viewport_rect(&x, &w);
    int32_t lines = -1;
    ASSERT_TRUE(kaltorrecomp_port_video_get(nullptr, nullptr, nullptr, &lines));
    EXPECT_EQ(lines, c.lines) << int(c.byte);
    EXPECT_EQ(kaltorrecomp_port_framerate_get(), c.framerate) << int(c.byte);
    EXPECT_EQ(kaltorrecomp_port_vsync_get(), c.vsync) << int(c.byte);
  }
}

// The per-field hook and the viewport hook hand the host the same settings
// through one set of steps; only the per-field hook declares the HUD.
TEST_F(PortAdditions, BothHooksHandOverTheSettings) {
  struct Caller {
    const char* name;
    void (*run)();
    int hud_rows;
  } callers[] = {
      {"per-field hook", [] { io_port_hook(); }, 4},
      {"viewport hook",
       [] {
         double x = 0, w = 496;
         port_viewport_rect(&x, &w);
       },
       0},
  };
  for (const Caller& c : callers) {
    kaltorrecomp_port_reset();
    plant8(k_transmission, 1);
    plant8(k_input_options + 9, 1);  // FFB CENTRE 150
    set_hud(true);
    c.run();
    kaltorrecomp_input_settings in;
    kaltorrecomp_port_input_get(&in);
    EXPECT_EQ(in.ffb_centre, 150) << c.name;
    kaltorrecomp_ffb2_settings ffb;
    kaltorrecomp_port_ffb2_get(&ffb);
    EXPECT_EQ(ffb.load, 150) << c.name;
    EXPECT_EQ(kaltorrecomp_port_trans_get(), 1) << c.name;
    EXPECT_EQ(kaltorrecomp_port_hud_get(nullptr), c.hud_rows) << c.name;
  }
}

// ---- angle widening -----------------------------------------------------------------------

constexpr uint32_t k_rom_window = 0xFF800000;
constexpr double k_pi = 3.14159265358979323846;
constexpr double k_units_per_radian = 0x8000 / k_pi;

// The tangent's quarter table and the arctangent's rows over [0, 1], each
// row through the ends of its interval, in a CROM image.
std::vector<uint8_t> trig_rom() {
  std::vector<uint8_t> rom(k_atan_table + 4096 * 8 - k_rom_window);
  auto put = [&](uint32_t address, float v) {
    uint32_t w = bits(v);
    for (int i = 0; i < 4; i++) rom[address - k_rom_window + i] = uint8_t(w >> (24 - 8 * i));
  };
  for (int i = 0; i <= 0x4000; i++) {
    put(k_tangent_table + 4 * i, float(std::tan(i * (k_pi / 2) / 0x4000)));
  }
  for (int r = 0; r < 4096; r++) {
    double lo = r / 4096.0, hi = (r + 1) / 4096.0;
    double a = std::atan(lo) * k_units_per_radian, b = std::atan(hi) * k_units_per_radian;
    double slope = (b - a) / (hi - lo);
    put(k_atan_table + 8 * r, float(slope));
    put(k_atan_table + 8 * r + 4, float(a - slope * lo));
  }
  return rom;
}

// The widened angle is the arctangent of the tangent scaled by the canvas
// width over 496 and rounded to single precision; an aspect above the
// table leaves the tangent as it is. Each is also held to the true
// function within two units, so the reference and the routine cannot share
// a mistake unseen.
TEST_F(PortAdditions, AnglesWidenByTheCanvasWidth) {
  kt_test::set_rom(k_rom_crom, trig_rom());
  plant32(k_image_one, bits(1.0f));
  plant32(k_atan_quarter_turn, bits(16384.0f));
  kt_test::freeze_registry();
  const double widths[] = {496, 682, 614, 910, 1366, 480, 496};
  for (uint8_t aspect = 0; aspect <= 6; aspect++) {
    plant8(k_setting_aspect, aspect);
    double scale = widths[aspect] / 496;
    for (uint32_t angle : {0x0400u, 0x1800u, 0x2A00u, 0xF000u}) {
      double t = vorn_tan(angle);
      double want_t = aspect <= 5 ? kt_single(scale * t) : t;
      int32_t got = port_widen_angle(angle);
      EXPECT_EQ(got, vorn_atan(want_t)) << int(aspect) << " " << angle;
      double radians = int16_t(angle) / k_units_per_radian;
      double truth = std::atan(scale * std::tan(radians)) * k_units_per_radian;
      EXPECT_NEAR(got, truth, 2.0) << int(aspect) << " " << angle;
    }
  }
}

// ---- gamma and scene copies -----------------------------------------------------------------

struct Recorded {
  int calls = 0;
  uint32_t table = 0, kind = 0, position = 0;
  std::vector<uint32_t> words;
};
Recorded g_recorded;

void record_gamma(uint32_t table, const uint32_t* words, uint32_t count) {
  g_recorded.calls++;
  g_recorded.table = table;
  g_recorded.words.assign(words, words + count);
}

void record_block(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count) {
  g_recorded.calls++;
  g_recorded.kind = kind;
  g_recorded.position = position;
  g_recorded.words.assign(words, words + count);
}

const r3d_api_recorder k_recorder = {record_gamma, nullptr, record_block, nullptr};

class NativeCopies : public PortAdditions {
 protected:
  void SetUp() override {
    PortAdditions::SetUp();
    g_recorded = Recorded{};
    r3d_api_set_recorder(&k_recorder);
  }
};

uint32_t pattern(uint32_t i) { return 0xA1000000u | i * 0x10101u; }

// The counted form copies what its caller asks up to 258 words; the slot
// form copies 64 while textures go to the native renderer.
TEST_F(NativeCopies, GammaWordsInHostOrderUpToTheCap) {
  for (uint32_t i = 0; i < 300; i++) plant32(k_gamma_entries + 4 * i, pattern(i));
  struct Case {
    uint32_t asked, copied;
  } cases[] = {{256, 256}, {258, 258}, {259, 258}, {0xFFFFFFFF, 258}, {0, 0}};
  for (const Case& c : cases) {
    g_recorded = Recorded{};
    gamma_native(0x80000000, c.asked);
    ASSERT_EQ(g_recorded.calls, 1) << c.asked;
    EXPECT_EQ(g_recorded.table, 0x80000000u);
    ASSERT_EQ(g_recorded.words.size(), c.copied) << c.asked;
    for (uint32_t i = 0; i < c.copied; i++) ASSERT_EQ(g_recorded.words[i], pattern(i)) << i;
  }
  g_recorded = Recorded{};
  ASSERT_NE(r3d_api_tex_active(), 0);
  EXPECT_EQ(gamma_native(0x80000040), 1);
  EXPECT_EQ(g_recorded.table, 0x80000040u);
  ASSERT_EQ(g_recorded.words.size(), 64u);
  EXPECT_EQ(g_recorded.words[63], pattern(63));

  // With textures kept from the native sheet the 64-word copy hands nothing
  // over.
  const r3d_api_recorder off = {record_gamma, nullptr, record_block, [] { return 0; }};
  r3d_api_set_recorder(&off);
  g_recorded = Recorded{};
  EXPECT_EQ(gamma_native(0x80000040), 0);
  EXPECT_EQ(g_recorded.calls, 0);
}

// From RAM, across the end of RAM (beyond it the device map answers 0),
// and from a device window: the words as the guest reads them.
TEST_F(NativeCopies, SceneBlocksCopyGuestWords) {
  for (uint32_t i = 0; i < 8; i++) plant32(k_car_at + 4 * i, pattern(i));
  EXPECT_EQ(scene_native_block(1, 0x1234, k_car_at, 8), 1);
  EXPECT_EQ(g_recorded.kind, 1u);
  EXPECT_EQ(g_recorded.position, 0x1234u);
  ASSERT_EQ(g_recorded.words.size(), 8u);
  // Each word as the board reads it: byte-reversed.
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(g_recorded.words[i], __builtin_bswap32(pattern(i)));

  plant32(0x7FFFF8, 0x11223344);
  plant32(0x7FFFFC, 0x55667788);
  EXPECT_EQ(scene_native_block(0, 7, 0x7FFFF8, 4), 1);
  EXPECT_EQ(g_recorded.words, (std::vector<uint32_t>{0x44332211, 0x88776655, 0, 0}));

  bus_write32(k_cull_lo_base + 0x40, 0xCAFEF00D);
  bus_write32(k_cull_lo_base + 0x44, 0x01020304);
  EXPECT_EQ(scene_native_block(0, 0x40, k_cull_lo_base + 0x40, 2), 1);
  EXPECT_EQ(g_recorded.kind, 0u);
  EXPECT_EQ(g_recorded.words, (std::vector<uint32_t>{0x0DF0FECA, 0x04030201}));
}

// A count above a culling RAM's worth of words is refused aloud before
// anything is allocated; the largest allowed is handed over whole.
TEST_F(NativeCopies, SceneBlockCountIsCapped) {
  for (uint32_t n : {k_scene_block_words_max + 1, 0x40000000u, 0xFFFFFFFFu}) {
    kt_test::capture_log_begin();
    EXPECT_EQ(scene_native_block(1, 0, 0, n), 0) << n;
    std::string log = kt_test::capture_log_end();
    EXPECT_NE(log.find("[port] scene block of"), std::string::npos) << log;
  }
  EXPECT_EQ(g_recorded.calls, 0);
  plant32(4 * (k_scene_block_words_max - 1), 0x5A5A5A5A);
  EXPECT_EQ(scene_native_block(1, 0, 0, k_scene_block_words_max), 1);
  ASSERT_EQ(g_recorded.words.size(), k_scene_block_words_max);
  EXPECT_EQ(g_recorded.words.back(), 0x5A5A5A5Au);
}

}  // namespace
