// A scene slot's parameter blocks: where each word goes when blocks are
// filled, copied and sent into the render state, the explicit frustum, and
// the per-field adjustments (noise, ambient, glare, fog cut, sky fog).
// Expected values are hand-solved or built from the program window's
// tables in float arithmetic in the order the routines use.
#include "game/world/scene_params.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/world_map.h"
#include "game/world/world_services.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_slots = 0x130000;
constexpr uint32_t k_stride = 304;
constexpr uint32_t k_slot = k_slots + 2 * k_stride;  // slot 2
constexpr uint32_t k_block = 0x138000;
constexpr uint32_t k_car = 0x13C000;
constexpr uint32_t k_director = 0x13D000;

uint32_t bits(float v) { return kt_float_bits(v); }
float f_at(uint32_t a) { return kt_bits_float(peek32(a)); }
void plant_f(uint32_t a, float v) { plant32(a, bits(v)); }
uint32_t dirty_byte() { return peek32(k_render_flags) >> 24; }

class SceneParamsTest : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    scene_params_reset();
    port_vp_scene_set(0);
    plant32(k_scene_slot_table_word, k_slots);
    plant32(k_slots + k_params_stride, k_stride);
    for (uint32_t n = 0; n < 4; n++) {
      plant8(k_slots + n * k_stride + k_params_slot_number, uint8_t(n));
      plant32(k_slots + n * k_stride + k_params_stride, k_stride);
    }
    plant32(k_player_car, k_car);
    plant32(k_camera_director_word, k_director);
  }
  void TearDown() override {
    port_vp_scene_set(0);
    WorldTest::TearDown();
  }
};

// ---- filling and copying ---------------------------------------------------------------------

TEST_F(SceneParamsTest, BlocksFillTheirWords) {
  for (uint32_t i = 0; i < 16; i++) plant32(k_block + 16 + 4 * i, 0xB0000000 | i);
  for (uint32_t at = k_params_state; at < k_params_fog_cut; at += 4) plant32(k_slot + at, 0xEE);

  scene_set_lighting(k_slot, k_block);
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(peek32(k_slot + 148 + 4 * i), 0xB0000000 | i);
  scene_set_viewport(k_slot, k_block);
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(peek32(k_slot + 196 + 4 * i), 0xB0000000 | i);

  // The state block: +16..+28 into T0..T3, +40, +44 into T6, T7, +48 into
  // T8; T4 and T5 stay.
  scene_set_state(k_slot, k_block);
  const uint32_t expected[9] = {0xB0000000, 0xB0000001, 0xB0000002, 0xB0000003, 0xEE,
                                0xEE,       0xB0000006, 0xB0000007, 0xB0000008};
  for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(peek32(k_slot + 260 + 4 * i), expected[i]) << i;

  const uint32_t key = 0x139000;
  scene_get_lighting(k_slot, key);
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(peek32(key + 16 + 4 * i), 0xB0000000 | i);
  EXPECT_EQ(peek32(key + 12), 0u);
  EXPECT_EQ(peek32(key + 64), 0u);
}

TEST_F(SceneParamsTest, CopyParamsTakesWholeGroupsAndKeepsTheDrawWord) {
  const uint32_t source = k_slots + k_stride;
  const uint32_t destination = k_slots + 3 * k_stride;
  struct Case {
    uint32_t stride;
    uint32_t copied_to;  // exclusive
  };
  // 300 - 52 = 248 = 15 groups and 8 bytes: the last 8 bytes stay. A
  // stride past the slot's words (a save state's) copies no further than
  // the group that holds the fog cut.
  const Case cases[] = {{300, 292}, {308, 308}, {60, 52}, {40, 52},
                        {320, 308}, {0x7FFFFFFE, 308}, {0xFFFFFFFC, 308}};
  for (const Case& c : cases) {
    for (uint32_t at = 0; at < 320; at += 4) {
      plant32(source + at, 0x50000000 | at);
      if (at >= 12) plant32(destination + at, 0xD0000000 | at);
    }
    plant32(destination + k_params_stride, c.stride);
    scene_copy_params(destination, source);
    EXPECT_EQ(peek32(destination + k_params_draw), 0xD0000000 | k_params_draw) << c.stride;
    for (uint32_t at = 56; at < 320; at += 4) {
      const uint32_t want = at < c.copied_to ? (0x50000000 | at) : (0xD0000000 | at);
      EXPECT_EQ(peek32(destination + at), want) << c.stride << " +" << at;
    }
  }
}

TEST_F(SceneParamsTest, CopyViewportAndLightingTakeOnlyTheirBlocks) {
  const uint32_t source = k_slots + k_stride;
  for (uint32_t at = 144; at < 232; at += 4) {
    plant32(source + at, 0x50000000 | at);
    plant32(k_slot + at, 0xD0000000 | at);
  }
  kt_ctx.f[20] = 1.0 / 3.0;
  scene_copy_viewport(k_slot, source);
  EXPECT_EQ(peek32(k_slot + 192), 0xD0000000 | 192);
  EXPECT_EQ(peek32(k_slot + 196), 0x50000000 | 196);
  EXPECT_EQ(peek32(k_slot + 224), 0x50000000 | 224);
  EXPECT_EQ(peek32(k_slot + 228), 0xD0000000 | 228);

  kt_ctx.r[3] = k_slot, kt_ctx.r[4] = source;
  scene_copy_lighting_abi();
  EXPECT_EQ(peek32(k_slot + 144), 0xD0000000 | 144);
  EXPECT_EQ(peek32(k_slot + 148), 0x50000000 | 148);
  EXPECT_EQ(peek32(k_slot + 192), 0x50000000 | 192);
  EXPECT_EQ(kt_ctx.f[20], double(float(1.0 / 3.0)));
}

// ---- sending ---------------------------------------------------------------------------------------

TEST_F(SceneParamsTest, SendLightingRoundsTheFogColourTiesToEven) {
  plant32(k_render_flags, 0x00ABCDEF);
  for (uint32_t i = 0; i < 12; i++) plant_f(k_slot + 148 + 4 * i, float(i) + 0.125f);
  plant_f(k_slot + k_params_fog_colour, 2.5f);
  plant_f(k_slot + k_params_fog_colour + 4, 3.5f);
  plant_f(k_slot + k_params_fog_colour + 8, -0.5f);
  scene_send_lighting(k_slot);
  EXPECT_EQ(peek32(k_render_flags), 0x07ABCDEFu);
  const uint32_t copied[][2] = {{0x10039C, 0},  {0x1003C0, 1},  {0x100364, 2}, {0x100368, 3},
                                {0x10036C, 4},  {0x100370, 5},  {0x1003B4, 9}, {0x1003B8, 10},
                                {0x1003BC, 11}};
  for (const auto& c : copied) EXPECT_EQ(f_at(c[0]), float(c[1]) + 0.125f) << c[1];
  EXPECT_EQ(peek32(0x1003A8), 2u);
  EXPECT_EQ(peek32(0x1003AC), 4u);
  EXPECT_EQ(peek32(0x1003B0), 0u);
}

TEST_F(SceneParamsTest, SymmetricViewportSendsOnlyTheViewAngle) {
  plant32(k_render_flags, 0x40000000);
  for (uint32_t at = 0x100340; at <= 0x100350; at += 4) plant32(at, 0x77);
  const float v[8] = {8, 16, 488, 368, 8192.5f, 0, 0, 0};
  for (uint32_t i = 0; i < 8; i++) plant_f(k_slot + 196 + 4 * i, v[i]);
  plant32(k_slot + k_params_angle_pos_x, 0xFFFFFFFF);
  scene_send_viewport(k_slot);
  EXPECT_EQ(dirty_byte(), 0x10u);
  EXPECT_EQ(peek32(0x100340), 8192u);  // 8192.5 to even
  for (uint32_t at = 0x100344; at <= 0x100350; at += 4) EXPECT_EQ(peek32(at), 0x77u);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(f_at(0x100354 + 4 * i), v[i]);
  EXPECT_EQ(port_vp_scene(), 2);
}

TEST_F(SceneParamsTest, FrustumBecomesExplicitAtTheNextSend) {
  const float rect[4] = {0, 0, 496, 384};
  for (uint32_t i = 0; i < 4; i++) plant_f(k_slot + 196 + 4 * i, rect[i]);
  plant32(k_slot + k_params_angle_pos_x, 0xFFFFFFFF);
  const uint32_t angle = 0x2AAA;
  const float b = 0.25f, c = -0.125f;
  scene_set_frustum(2, angle, b, c);

  float s, co;
  vorn_sincos(angle >> 1, &s, &co);
  const float u = co / s;
  const float a = 384.0f / 496.0f;
  const float y[4] = {float(-double(b) - 1.0), float(1.0 - double(b)),
                      float((double(c) - 1.0) * a), float((1.0 + double(c)) * a)};
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(f_at(k_slot + 212 + 4 * i), float(vorn_atan2(y[i], u, 0))) << i;
  }
  // Two edges on each side of the axis.
  EXPECT_LT(f_at(k_slot + 212), 0.0f);
  EXPECT_GT(f_at(k_slot + 216), 0.0f);

  scene_send_viewport(k_slot);
  EXPECT_EQ(dirty_byte(), 0x50u);
  EXPECT_EQ(peek32(0x100348), uint32_t(int32_t(f_at(k_slot + 212))));
  EXPECT_EQ(peek32(0x100344), uint32_t(int32_t(f_at(k_slot + 216))));
  EXPECT_EQ(peek32(0x100350), uint32_t(int32_t(f_at(k_slot + 220))));
  EXPECT_EQ(peek32(0x10034C), uint32_t(int32_t(f_at(k_slot + 224))));
}

TEST_F(SceneParamsTest, SpotAndStateGoToTheirCells) {
  for (uint32_t i = 0; i < 8; i++) plant_f(k_slot + 228 + 4 * i, float(i) + 0.5f);
  scene_send_spot(k_slot);
  EXPECT_EQ(dirty_byte(), 0x01u);
  EXPECT_EQ(f_at(0x100390), 0.5f);
  EXPECT_EQ(f_at(0x100394), 1.5f);
  EXPECT_EQ(peek32(0x100388), 2u);  // 2.5 to even
  EXPECT_EQ(peek32(0x100384), 4u);  // 3.5 to even
  EXPECT_EQ(f_at(0x100380), 4.5f);
  EXPECT_EQ(f_at(0x10037C), 5.5f);
  EXPECT_EQ(f_at(0x100398), 6.5f);
  EXPECT_EQ(f_at(0x10038C), 7.5f);

  plant32(k_render_flags, 0);
  for (uint32_t i = 0; i < 9; i++) plant32(k_slot + 260 + 4 * i, 0x70 + i);
  scene_send_state(k_slot);
  EXPECT_EQ(dirty_byte(), 0x21u);
  EXPECT_EQ(peek32(0x100330), 0x70u);
  EXPECT_EQ(peek32(0x10032C), 0x71u);
  EXPECT_EQ(peek32(0x100334), 0x73u);
  EXPECT_EQ(peek32(0x1003A0), 0x76u);
  EXPECT_EQ(peek32(0x1003A4), 0x77u);
  EXPECT_EQ(peek32(0x1003C4), 0x78u);
}

// ---- glare -----------------------------------------------------------------------------------------

TEST_F(SceneParamsTest, GlareFollowsTheSunsHorizontalDirection) {
  plant_f(k_glare_gain, 0.5f);
  struct Case {
    float x, z;
    uint16_t heading;
    bool glares;
  };
  const Case cases[] = {
      {3, 4, 0, true},        // facing the sun's side
      {3, -4, 0, false},      // facing away
      {3, -4, 0x8000, true},  // turned round toward it
      {-4, 3, 0xC000, true},  // a quarter turn
  };
  for (const Case& c : cases) {
    plant_f(k_slot + k_params_ambient, 0.375f);
    plant_f(k_slot + k_params_sun_dir, c.x);
    plant_f(k_slot + k_params_sun_dir + 4, -9.0f);
    plant_f(k_slot + k_params_sun_dir + 8, c.z);
    plant16(k_director + 84, c.heading);
    scene_sun_glare(k_slot);
    // The camera's forward direction from the matrix library.
    mtx_identity();
    mtx_rotate_y_neg(c.heading);
    const double ahead[3] = {0, 0, 1};
    double fw[3];
    mtx_apply_point(ahead, fw);
    const float r = vorn_rsqrtf_keep(c.x * c.x + c.z * c.z);
    const float g = (c.x * r) * float(fw[0]) + (c.z * r) * float(fw[2]);
    ASSERT_EQ(g >= 0, c.glares) << c.x << " " << c.z;
    const float want = c.glares ? 0.375f + g * 0.5f : 0.375f;
    EXPECT_EQ(f_at(k_slot + k_params_ambient), want) << c.x << " " << c.z;
    EXPECT_GT(want, c.glares ? 0.6f : 0.0f);
  }
}

TEST_F(SceneParamsTest, GlareOfASunStraightAboveIsNothingAndRaisesNoException) {
  plant_f(k_glare_gain, 0.5f);
  plant_f(k_slot + k_params_ambient, 0.375f);
  plant_f(k_slot + k_params_sun_dir, 0.0f);
  plant_f(k_slot + k_params_sun_dir + 4, -1.0f);
  plant_f(k_slot + k_params_sun_dir + 8, -0.0f);
  plant16(k_director + 84, 0x1234);
  std::feclearexcept(FE_ALL_EXCEPT);
  scene_sun_glare(k_slot);
  EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO));
  EXPECT_EQ(peek32(k_slot + k_params_ambient), bits(0.375f));
}

// ---- fog -------------------------------------------------------------------------------------------

class FogZoneTest : public SceneParamsTest {
 protected:
  static constexpr uint32_t k_list = 0x7F000;  // inside the program image
  void SetUp() override {
    SceneParamsTest::SetUp();
    plant8(k_course, 2);
    plant32(k_course_fog_zones + 8, k_list);
    // Nodes up to 10 no cut, up to 20 against the road, up to 30 along it,
    // the rest none.
    const uint16_t entries[][2] = {{10, 0}, {20, 1}, {30, 0xFFFF}, {0xFFFF, 0}};
    for (uint32_t i = 0; i < 4; i++) {
      plant16(k_list + 4 * i, entries[i][0]);
      plant16(k_list + 4 * i + 2, entries[i][1]);
    }
    limits(-10.0f, 10.0f);
  }
  void limits(float low, float high) {
    plant_f(k_fog_cut_step_min, low);
    plant_f(k_fog_cut_step_max, high);
  }
  void place(uint16_t node, uint16_t camera, uint16_t road) {
    plant16(k_car + k_car_path_node, node);
    plant16(k_car + k_car_road_dir, road);
    plant16(k_director + 84, camera);
  }
};

TEST_F(FogZoneTest, TargetFollowsTheCameraAgainstTheRoad) {
  const float sine_2000 = kt_test::program_tables().sine[0x2000];
  struct Case {
    uint16_t node, camera, road;
    float cut;  // after one field from 0 with a density of 0.75
  };
  const Case cases[] = {
      {15, 0x5000, 0x1000, 0.0f},              // a quarter turn off the road: no cut
      {15, 0x9000, 0x1000, 0.75f},             // a half turn: all of it
      {20, 0x1000, 0x9000, 0.75f},             // the entry's own node, the other way round
      {15, 0x7000, 0x1000, sine_2000 * 0.75f}, // three eighths of a turn
      {15, 0x1000, 0x1000, 0.0f},              // along the road
      {25, 0x1000, 0x1000, kt_test::program_tables().sine[0x3FFF] * 0.75f},  // along: flipped
      {25, 0x9000, 0x1000, 0.0f},
      {5, 0x9000, 0x1000, 0.0f},               // kind 0
      {31, 0x9000, 0x1000, 0.0f},              // past the last zone
  };
  for (const Case& c : cases) {
    place(c.node, c.camera, c.road);
    plant_f(k_slot + k_params_fog_cut, 0.0f);
    plant_f(k_slot + k_params_fog_density, 0.75f);
    scene_fog_zone_cut(k_slot);
    EXPECT_EQ(f_at(k_slot + k_params_fog_cut), c.cut) << c.node << " " << c.camera;
    EXPECT_EQ(f_at(k_slot + k_params_fog_density), 0.75f - c.cut) << c.node << " " << c.camera;
  }
}

TEST_F(FogZoneTest, CutMovesAtTheLimitedRate) {
  limits(-0.125f, 0.25f);
  place(15, 0x9000, 0x1000);
  plant_f(k_slot + k_params_fog_cut, 0.0f);
  const float cuts[] = {0.25f, 0.5f, 0.75f, 0.75f};
  for (float want : cuts) {
    plant_f(k_slot + k_params_fog_density, 0.75f);  // the blend gives it afresh each field
    scene_fog_zone_cut(k_slot);
    EXPECT_EQ(f_at(k_slot + k_params_fog_cut), want);
    EXPECT_EQ(f_at(k_slot + k_params_fog_density), 0.75f - want);
  }
  // Out of the zone it comes back down at the lower limit.
  place(5, 0x9000, 0x1000);
  plant_f(k_slot + k_params_fog_density, 0.75f);
  scene_fog_zone_cut(k_slot);
  EXPECT_EQ(f_at(k_slot + k_params_fog_cut), 0.625f);
  scene_fog_cut_clear(k_slot);
  EXPECT_EQ(f_at(k_slot + k_params_fog_cut), 0.0f);
}

TEST_F(FogZoneTest, NoListKeepsDensityAndCut) {
  plant32(k_course_fog_zones + 8, 0xFFFFFFFF);
  place(15, 0x9000, 0x1000);
  plant_f(k_slot + k_params_fog_cut, 0.5f);
  plant_f(k_slot + k_params_fog_density, 0.75f);
  scene_fog_zone_cut(k_slot);
  EXPECT_EQ(f_at(k_slot + k_params_fog_cut), 0.5f);
  EXPECT_EQ(f_at(k_slot + k_params_fog_density), 0.75f);
}

TEST_F(FogZoneTest, WalkStopsAtTheImageEndWithoutATerminator) {
  const uint32_t list = k_program_bytes - 8;
  plant32(k_course_fog_zones + 8, list);
  plant32(list, 0x00050001);
  plant32(list + 4, 0x00060001);
  plant32(k_program_bytes, 0x7FFF0001);  // beyond the image: never read as an entry
  limits(-0.25f, 0.25f);
  place(100, 0x9000, 0x1000);
  plant_f(k_slot + k_params_fog_cut, 0.5f);
  plant_f(k_slot + k_params_fog_density, 0.75f);
  kt_test::capture_log_begin();
  scene_fog_zone_cut(k_slot);
  scene_fog_zone_cut(k_slot);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(f_at(k_slot + k_params_fog_cut), 0.0f);  // no cut: back toward zero
  EXPECT_NE(log.find("fog-zone"), std::string::npos);
  EXPECT_EQ(log.find("fog-zone"), log.rfind("fog-zone"));  // once
}

TEST_F(SceneParamsTest, SkyFogIsFormedInDoubleAndClamped) {
  const float k = 1.0f + 0x1p-23f;
  struct Case {
    float gain, density, start, want;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 0.25f, 0.5f},
      {0.5f, 1.0f, 0.5f, 1.0f},     // exactly one
      {2.0f, 1.0f, 0.5f, 1.0f},     // above one
      {0.5f, 1.0f, -1.0f, 0.0f},    // below zero
      {k, k, -(1.0f + 0x1p-22f), 0x1p-46f},  // a single-precision product would give 0
  };
  for (const Case& c : cases) {
    plant_f(k_sky_fog_gain, c.gain);
    plant_f(k_slot + k_params_fog_density, c.density);
    plant_f(k_slot + k_params_fog_start, c.start);
    scene_sky_fog(k_slot);
    EXPECT_EQ(f_at(k_slot + k_params_sky_fog), c.want) << c.gain << " " << c.start;
  }
}

TEST_F(SceneParamsTest, AmbientAddsTheCoursesTerm) {
  plant8(k_course, 3);
  plant_f(k_course_ambient + 12, 0.25f);
  plant_f(k_course_ambient + 8, 100.0f);
  plant_f(k_slot + k_params_ambient, 0.5f);
  kt_ctx.r[12] = k_slot;
  kt_ctx.lr = 0x1234;
  scene_ambient_add_course_abi();
  EXPECT_EQ(f_at(k_slot + k_params_ambient), 0.75f);
  EXPECT_EQ(kt_ctx.f[1], 0.25);
  EXPECT_EQ(kt_ctx.f[2], 0.75);
  EXPECT_EQ(kt_ctx.r[3], k_course_ambient);
  EXPECT_EQ(kt_ctx.r[4], 12u);
  EXPECT_EQ(kt_ctx.r[0], 0x1234u);
  EXPECT_EQ(kt_ctx.fpscr & 0x1F000, 0x04000u);  // a positive normal
}

// ---- noise from the CROM ------------------------------------------------------------------------

// A CROM image with the program window's tables at its start and noise
// words in the bank that bank 6 selects.
class SceneNoiseTest : public kt_test::GuestTest {
 protected:
  std::vector<uint8_t> crom;
  uint32_t bank_offset = 0;

  void SetUp() override {
    GuestTest::SetUp();
    const std::vector<uint8_t>& tables = kt_test::program_tables().rom;
    crom.assign(0x3000000, 0);
    std::copy(tables.begin(), tables.end(), crom.begin());
    // Find where bank 6 shows, with this image's identity word.
    kt_test::set_rom(k_rom_crom, crom);
    static_cast<void>(crom_set_bank(k_noise_crom_bank, nullptr, nullptr));
    bank_offset = (~bus_crom_bank_reg() & 7) * 0x800000 + (k_noise_window - k_crom_window_base);
  }
  void noise(uint32_t offset, uint16_t v) {
    crom.at(bank_offset + offset) = uint8_t(v >> 8);
    crom.at(bank_offset + offset + 1) = uint8_t(v);
  }
  void install() {
    kt_test::set_rom(k_rom_crom, crom);
    plant_f(k_image_zero, 0.0f);
    plant_f(k_image_one, 1.0f);
    plant_f(k_image_half, 0.5f);
    plant8(k_crom_bank, 0);
  }
};

TEST_F(SceneNoiseTest, SunLevelReadsTwoBytesAField) {
  ASSERT_LE(bank_offset + k_noise_window_bytes, crom.size());
  // Field 0x10003: 2f wraps to offset 6.
  noise(6, 0x0400);
  noise(4, 0x0100);
  install();
  plant32(k_frame_counter, 0x10003);
  const float level = scene_sun_level_noise(k_slot);
  EXPECT_EQ(level, vorn_sin(8 * 0x0400));
  EXPECT_EQ(f_at(k_slot + k_params_sun_level), level);
  EXPECT_EQ(kt_test::peek8(k_crom_bank), k_noise_crom_bank);
}

TEST_F(SceneNoiseTest, SunTurnWalksBothPositions) {
  // Field 0x1001: the first word at 0x20 (32 f wrapped), the second at
  // 0x1FFFE - 0x8008.
  const uint32_t f = 0x1001;
  noise((f * 32) & 0x1FFFE, 0x1000);          // 4 p = a quarter turn about y
  noise(0x1FFFE - ((f * 8) & 0x1FFFE), 0x2000);  // an eighth about z
  install();
  plant32(k_frame_counter, f);
  plant_f(k_slot + k_params_sun_dir, 1.0f);
  plant_f(k_slot + k_params_sun_dir + 4, 0.0f);
  plant_f(k_slot + k_params_sun_dir + 8, 0.0f);
  kt_ctx.f[20] = 7.0;
  scene_sun_turn(k_slot);
  EXPECT_EQ(kt_ctx.f[20], 7.0);  // the current matrix is kept

  mtx_identity();
  mtx_rotate_y_neg(0x4000);
  mtx_rotate_z_neg(0x2000);
  double d[3] = {1, 0, 0};
  mtx_apply_dir(d, d);
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(f_at(k_slot + k_params_sun_dir + 4 * i), float(d[i])) << i;
  }
  // A quarter turn about y takes x out of the horizontal x axis entirely.
  EXPECT_NEAR(std::fabs(f_at(k_slot + k_params_sun_dir)), 0.0f, 1e-6f);
}

// ---- upload leftovers ---------------------------------------------------------------------------

TEST_F(SceneParamsTest, UploadLeftoversFromTheDirtyWord) {
  // A view matrix with an identity rotation at (1, 2, 3): the inverse's
  // translation terms are -1, -2, -3.
  const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
  for (uint32_t i = 0; i < 12; i++) plant_f(k_view_matrix + 4 * i, m[i]);
  for (int i = 9; i <= 19; i++) kt_ctx.f[i] = 1.0 / 3.0;
  upload_live(k_dirty_view_matrix, 0x800000);
  EXPECT_EQ(kt_ctx.f[9], -1.0);
  EXPECT_EQ(kt_ctx.f[10], -2.0);
  EXPECT_EQ(kt_ctx.f[11], -3.0);
  EXPECT_EQ(kt_ctx.f[12], 1.0 / 3.0);  // neither rectangle nor fog dirty
  for (int i = 14; i <= 19; i++) EXPECT_EQ(kt_ctx.f[i], double(float(1.0 / 3.0))) << i;

  kt_ctx.r[1] = 0x7F000;
  // The fog start's conversion truncates, as the fog upload's does: 3.75 is 3.
  plant_f(k_fog_offset, 1.25f);
  plant_f(k_fog_offset_scale, 3.0f);
  upload_regs(k_dirty_fog_spot, 0x800000);
  EXPECT_EQ(std::bit_cast<uint64_t>(kt_ctx.f[0]), 0xFFF8000000000003u);
  EXPECT_EQ(kt_ctx.f[12], double(float(1.0 / 3.0)));
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.r[5], 0x7F000u - 64);
  EXPECT_EQ(kt_ctx.r[6], 0x800000u + 58);
  EXPECT_EQ(kt_ctx.r[10], 0x7F000u - 24);
  EXPECT_EQ(kt_ctx.r[9], 0u);
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);
}

}  // namespace
