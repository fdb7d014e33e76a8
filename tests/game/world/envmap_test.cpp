// Environment-mapped models and reflecting props: the attract car's sphere
// map (hand-solved vertices, the threshold, copies, the model walk, the
// adapter's stores) and the props' world mapping, set-up and per-field
// update (parity, sight, the held player car, the zero-z divisor).
#include "game/world/envmap.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/world/world_map.h"
#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_copy = 0x150000;
constexpr uint32_t k_old_word = 0xDEADBEEF;

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
void plantf(uint32_t address, float f) { plant32(address, bits(f)); }
void plant3(uint32_t address, float x, float y, float z) {
  plantf(address, x);
  plantf(address + 4, y);
  plantf(address + 8, z);
}
// Model words are stored byte-reversed.
void plant_model(uint32_t address, uint32_t value) { plant32(address, __builtin_bswap32(value)); }
uint32_t peek_model(uint32_t address) { return __builtin_bswap32(peek32(address)); }
uint32_t uv(uint32_t u, uint32_t v) { return u << 16 | (v & 0xFFFF); }

envmap_matrix identity(float tx = 0, float ty = 0, float tz = 0) {
  return {{1, 0, 0, 0, 1, 0, 0, 0, 1, tx, ty, tz}};
}

class WorldEnvmap : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    envmap_reset();
    constants();
  }
  // The program image's constants: the threshold 0.0, no dot limit that
  // matters, the Newton term 3 (with the pool's 0.5 a true step), e = 64,
  // the zero-z divisor 2, C1 = 1, C2 = 2; vertex counts 1, 2, 3 for the
  // header indexes 0, 1, 16.
  static void constants() {
    plantf(k_envmap_min_z, 0.0f);
    plantf(k_envmap_dot_limit, 1.0f);
    plantf(k_envmap_newton_k3, 3.0f);
    plantf(k_props_map_size, 64.0f);
    plantf(k_props_zero_divisor, 2.0f);
    plantf(k_props_scale_1, 1.0f);
    plantf(k_props_scale_2, 2.0f);
    plant8(k_vertex_count_table + 0, 1);
    plant8(k_vertex_count_table + 1, 2);
    plant8(k_vertex_count_table + 16, 3);
  }
  // A reflection record.
  static void record(uint32_t index, float px, float py, float pz, float nx, float ny, float nz,
                     float s) {
    uint32_t at = k_reflect_normals + k_envmap_record_bytes * index;
    plant3(at + k_envmap_rec_position, px, py, pz);
    plant3(at + k_envmap_rec_normal, nx, ny, nz);
    plantf(at + k_envmap_rec_scale, s);
  }
  static void set_current(const envmap_matrix& m) {
    for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = m.v[i];
  }
};

// ---- the sphere map -----------------------------------------------------------------------

struct SphereCase {
  const char* what;
  envmap_matrix m;
  float p[3], n[3];
  float limit;
  uint32_t u, v;
};

TEST_F(WorldEnvmap, SphereMapHandSolvedVertices) {
  const envmap_matrix quarter = {{0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, -4}};
  // e = p'/|p'|; a frontal normal reflects the eye ray back along z, so
  // m = rx^2 + ry^2 + (rz + 1)^2 and F = s / sqrt(m).
  const SphereCase cases[] = {
      {"frontal, on axis", identity(), {0, 0, -10}, {0, 0, 1}, 1.0f, 128, 128},
      // e = (0.6, 0, -0.8): r = (0.6, 0, 0.8), m = 3.6, u = 128 + 0.6 x 67.46.
      {"eye off to the side", identity(), {3, 0, -4}, {0, 0, 1}, 1.0f, 168, 128},
      {"eye off upwards", identity(), {0, 3, -4}, {0, 0, 1}, 1.0f, 128, 88},
      // k = min(-0.8, -0.9): r = (0.6, 0, 1.0), m = 4.36.
      {"dot at its limit", identity(), {3, 0, -4}, {0, 0, 1}, -0.9f, 165, 128},
      // A quarter turn about z with T = (0, 0, -4) takes (0, -3, 0) to (3, 0, -4).
      {"turned matrix", quarter, {0, -3, 0}, {0, 0, 1}, 1.0f, 168, 128},
  };
  for (const SphereCase& c : cases) {
    SCOPED_TRACE(c.what);
    plantf(k_envmap_dot_limit, c.limit);
    record(0, c.p[0], c.p[1], c.p[2], c.n[0], c.n[1], c.n[2], 128.0f);
    uint32_t word = 0;
    int32_t v = 0;
    envmap_left left{};
    ASSERT_TRUE(env_map_uv_run(c.m, k_reflect_normals, &word, &v, &left));
    EXPECT_EQ(word, uv(c.u, c.v));
    EXPECT_EQ(v, int32_t(c.v));
    EXPECT_TRUE(left.set);
  }
}

TEST_F(WorldEnvmap, SphereMapThresholdOnViewSpaceZ) {
  // The normal's view-space z is 0.8: the threshold moves around it.
  record(0, 0, 0, -10, 0.6f, 0, 0.8f, 128.0f);
  uint32_t word = k_old_word;
  int32_t v = -1;
  plantf(k_envmap_min_z, 0.8f);  // equal: computed
  EXPECT_TRUE(env_map_uv_run(identity(), k_reflect_normals, &word, &v, nullptr));
  plantf(k_envmap_min_z, 0.81f);  // greater: left alone
  word = k_old_word;
  v = -1;
  EXPECT_FALSE(env_map_uv_run(identity(), k_reflect_normals, &word, &v, nullptr));
  EXPECT_EQ(word, k_old_word);
  EXPECT_EQ(v, -1);
}

TEST_F(WorldEnvmap, SphereMapLeavesTheFloatingCompareInCr0) {
  // CR0 is the threshold's floating compare with the normal's z (0.8):
  // XER's summary overflow has no place in it; a NaN gives the unordered bit.
  struct Case {
    float threshold;
    uint32_t cr0;
  } cases[] = {{0.5f, k_cr_lt}, {0.8f, k_cr_eq}, {std::nanf(""), k_cr_so}};
  record(0, 0, 0, -10, 0.6f, 0, 0.8f, 128.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cr0);
    plantf(k_envmap_min_z, c.threshold);
    uint32_t word = 0;
    int32_t v = 0;
    envmap_left left{};
    ASSERT_TRUE(env_map_uv_run(identity(), k_reflect_normals, &word, &v, &left));
    kt_ctx.xer = k_xer_so;
    kt_ctx.cr = 0;
    envmap_left_apply(left);
    EXPECT_EQ(kt_ctx.cr >> 28, c.cr0);
  }
}

// A register's value as the guest's would hold a single: its bits as a
// double.
uint64_t reg_bits(float f) { return std::bit_cast<uint64_t>(double(f)); }
uint64_t reg_bits(double d) { return std::bit_cast<uint64_t>(d); }
float from_bits(uint32_t b) { return std::bit_cast<float>(b); }
constexpr float k_inf = std::numeric_limits<float>::infinity();
constexpr uint32_t k_default_nan = 0x7FC00000;  // the guest's: positive

TEST_F(WorldEnvmap, SphereMapPassesTheGuestsNaNs) {
  // What the vertex leaves (the turned normal, the unit eye ray) holds the
  // guest's NaN: an invalid operation's is the positive default (the
  // host's is negative), an operand's keeps its sign and payload.
  const float a = from_bits(0xFFC54321), b = from_bits(0x7FC12345);
  struct Case {
    const char* what;
    float p[3], n[3];
    uint32_t normal[3], eye[3];
  } cases[] = {
      {"an infinite position: 0 x inf", {k_inf, 0, -10}, {0, 0, 1},
       {0, 0, bits(1.0f)}, {k_default_nan, k_default_nan, k_default_nan}},
      {"a NaN position", {a, 0, -10}, {0, 0, 1},
       {0, 0, bits(1.0f)}, {0xFFC54321, 0xFFC54321, 0xFFC54321}},
      {"a NaN normal and a NaN position", {b, 0, -10}, {a, 0, 1},
       {0xFFC54321, 0xFFC54321, 0xFFC54321}, {0x7FC12345, 0x7FC12345, 0x7FC12345}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record(0, c.p[0], c.p[1], c.p[2], c.n[0], c.n[1], c.n[2], 128.0f);
    uint32_t word = k_old_word;
    int32_t v = 0;
    envmap_left left{};
    ASSERT_TRUE(env_map_uv_run(identity(), k_reflect_normals, &word, &v, &left));
    EXPECT_EQ(word, 0u);  // u and v convert to 0x80000000
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(reg_bits(left.f[i]), reg_bits(from_bits(c.normal[i]))) << "normal " << i;
      EXPECT_EQ(reg_bits(left.f[3 + i]), reg_bits(from_bits(c.eye[i]))) << "eye " << i;
    }
  }
}

TEST_F(WorldEnvmap, ModelWalkComputesCopiesAndKeeps) {
  // Polygon 0 (two vertices): computed, then a copy of vertex 0 made this
  // pass. Polygon 1 (three): facing away (keeps last field's word, still
  // uses up its record), computed off-axis, then a copy of vertex 1.
  const uint32_t p0 = k_copy, p1 = k_copy + 28 + 2 * 16;
  plant_model(p0, 1);
  plant_model(p1, 0x40);
  for (uint32_t j = 0; j < 2; j++) plant_model(p0 + 28 + 16 * j + 12, k_old_word);
  for (uint32_t j = 0; j < 3; j++) plant_model(p1 + 28 + 16 * j + 12, k_old_word);
  const int32_t codes[] = {12, 12 - 16, 12, 12, 12 - 16};
  for (uint32_t i = 0; i < 5; i++) plant32(k_reflect_codes + 4 * i, uint32_t(codes[i]));
  record(0, 0, 0, -10, 0, 0, 1, 128.0f);
  record(1, 0, 0, -10, 0, 0, -1, 128.0f);
  record(2, 3, 0, -4, 0, 0, 1, 128.0f);
  // A word after the model is not a vertex of it.
  plant_model(p1 + 28 + 48, 0x12345678);
  plant_model(p1 + 28 + 48 + 12, k_old_word);

  envmap_left left{};
  env_map_model_run(k_copy, (28 + 32 + 28 + 48) / 4, identity(), &left);
  EXPECT_EQ(peek_model(p0 + 28 + 12), uv(128, 128));
  EXPECT_EQ(peek_model(p0 + 44 + 12), uv(128, 128));
  EXPECT_EQ(peek_model(p1 + 28 + 12), k_old_word);
  EXPECT_EQ(peek_model(p1 + 44 + 12), uv(168, 128));
  EXPECT_EQ(peek_model(p1 + 60 + 12), uv(168, 128));
  EXPECT_EQ(peek_model(p1 + 28 + 48 + 12), k_old_word);
  // The positions are not touched.
  EXPECT_EQ(peek32(p1), __builtin_bswap32(0x40u));
}

TEST_F(WorldEnvmap, VertexAdapterStoresWordAndStackV) {
  record(0, 0, 3, -4, 0, 0, 1, 128.0f);
  set_current(identity());
  const uint32_t texture = k_copy + 0x40;
  plant_model(texture, k_old_word);
  plant32(k_stack, 0x5555);
  kt_ctx.r[1] = k_stack;
  kt_ctx.r[21] = k_reflect_normals - 4;
  kt_ctx.r[25] = texture - 8;
  kt_ctx.r[16] = 8;
  env_map_uv_abi();
  EXPECT_EQ(peek32(texture), __builtin_bswap32(uv(128, 88)));  // byte-reversed
  EXPECT_EQ(peek32(k_stack), 88u);                                // big-endian

  // Below the threshold nothing is stored.
  record(0, 0, 3, -4, 0, 0, -1, 128.0f);
  plant_model(texture, k_old_word);
  plant32(k_stack, 0x5555);
  env_map_uv_abi();
  EXPECT_EQ(peek_model(texture), k_old_word);
  EXPECT_EQ(peek32(k_stack), 0x5555u);
}

// ---- the props ------------------------------------------------------------------------------

constexpr uint32_t k_sub = 0x1A0000;
constexpr uint32_t k_slot = 0x1A1000;
constexpr uint32_t k_props = 0x1B0000;
constexpr uint32_t k_base = 0x1B1000;
constexpr uint32_t k_sight = 0x1B2000;
constexpr uint32_t k_car = 0x1B3000;
constexpr uint32_t k_director = 0x1B4000;
constexpr uint32_t k_base_word = 0x1B5000;
constexpr uint32_t k_normals_word = 0x1B5004;
constexpr uint32_t k_normal_source = 0x1C0000;
constexpr uint32_t k_work = 0x1B6000;
constexpr uint32_t k_area = 0x300000;
constexpr uint32_t k_model = 5;
constexpr uint32_t k_model_words = 11;  // one polygon of one vertex
constexpr uint32_t k_model_offset = 0x20;
constexpr uint32_t k_prop_k = 3;  // parity 1, sight row 3
static_assert(k_car_flag_in_pit == 0x00010000);

class WorldProps : public WorldEnvmap {
 protected:
  void SetUp() override {
    WorldEnvmap::SetUp();
    install_model_rom();
    constants();
    world();
  }
  // The CROM image: the program window's tables, the model directory and
  // the model's words. Setting it clears the memories: RAM is kept across.
  static void install_model_rom() {
    std::vector<uint8_t> rom = kt_test::program_tables().rom;
    rom.resize(k_model_rom - k_program_window_base + 4 * (k_model_offset + k_model_words) + 64);
    auto put = [&](uint32_t address, uint32_t word) {
      uint32_t at = address - k_program_window_base;
      for (int k = 0; k < 4; k++) rom[at + k] = uint8_t(word >> (24 - 8 * k));
    };
    put(k_model_directory + 8 * k_model, k_model_words);
    put(k_model_directory + 8 * k_model + 4, k_model_offset);
    for (uint32_t i = 0; i < k_model_words; i++) {
      put(k_model_rom + 4 * (k_model_offset + i), 0xA0000000 + i);
    }
    std::vector<uint8_t> ram(kt_ram_base, kt_ram_base + k_ram_size);
    kt_test::set_rom(k_rom_crom, rom);
    std::memcpy(kt_ram_base, ram.data(), ram.size());
  }
  // Course 0 with one prop (number 3 at (0, 0, -10), yaw 0) in sight, the
  // eye at the origin, the player car free, field counter 0.
  static void world() {
    plant8(k_course, 0);
    plant32(k_props_rows + k_props_row_first, k_props);
    plant32(k_props_rows + k_props_row_end, k_props + k_prop_record_bytes);
    plant32(k_props_rows + k_props_row_sight, k_base_word + k_props_row_bias);
    plant32(k_props_rows + k_props_row_normals, k_normals_word + k_props_row_bias);
    plant32(k_base_word, k_base);
    plant32(k_normals_word, k_normal_source);
    prop(0, k_prop_k);
    plant32(k_sight_table_word, k_sight);
    plant32(k_sight, 0);
    plant32(k_sight + 4, 0);
    plant32(k_base + 4 * k_prop_k, 1);  // in sight
    plant32(k_player_car, k_car);
    plant32(k_car, 0);
    plant32(k_car + k_car_ground_polygon, 0);
    plant32(k_camera_director_word, k_director);
    plant3(k_director + 88, 0, 0, 0);
    plant8(k_frame_counter_low, 0);
    plant32(k_model_dma_list, 0);
    // The sub-record as the set-up leaves it.
    plant8(k_sub + k_props_course, 0);
    plant32(k_sub + k_props_sight_base, k_base);
    plant32(k_sub + k_props_copies, k_copy);
    plant_model(k_copy, 0);  // one vertex
    plant_model(k_copy + 28 + 12, k_old_word);
    normals(0, 0, 1);
  }
  static void prop(uint32_t i, uint32_t number) {
    uint32_t at = k_props + k_prop_record_bytes * i;
    plant32(at + k_prop_number, number);
    plant3(at + k_prop_position, 0, 0, -10);
    plant32(at + k_prop_model, k_model);
    plant32(at + 20, 0);  // the yaw 0 in the low half
  }
  // Prop k_prop_k's one polygon: its normal and its vertex at the origin.
  static void normals(float nx, float ny, float nz) {
    plant32(k_props_normals + 4 * k_prop_k, 0x100);
    plant3(k_props_normals + 0x100, nx, ny, nz);
    plant3(k_props_normals + 0x10C, 0, 0, 0);
  }
  static uint32_t moves() { return peek32(k_model_dma_list); }
};

struct PropCase {
  const char* what;
  float n[3];
  uint32_t u, v;
  float zero;  // the pool's zero the rotated z is compared with
};

TEST_F(WorldProps, MappingOfHandSolvedPolygons) {
  // The vertex is seen straight ahead (e = (0, 0, -1)); u = ((t - d) / (d t
  // + 1) C1 e + e) C2 with t = rx / rz, v = e - (ry / |r|) e.
  const PropCase cases[] = {
      {"frontal: d = 0, r = (0, 0, 1)", {0, 0, 1}, 128, 64, 0.0f},
      // r = (0.96, 0, 0.28): t = 24/7, d = 0.75, the turn's tangent 0.75.
      {"tilted: d = 0.75", {0.6f, 0, 0.8f}, 224, 64, 0.0f},
      // Rotated z exactly 0: d = 1 / 2 from the constant, t = -0.
      {"edge-on: the zero-z divisor", {1, 0, 0}, 64, 64, 0.0f},
      // The zero is the pool's word: planted as 0.8 it sends z = 0.8 to the
      // divisor, d = 0.3, the turn's tangent 219 / 142.
      {"z equal to the pool's zero", {0.6f, 0, 0.8f}, 325, 64, 0.8f},
  };
  for (const PropCase& c : cases) {
    SCOPED_TRACE(c.what);
    normals(c.n[0], c.n[1], c.n[2]);
    plantf(k_image_zero, c.zero);
    plant_model(k_copy + 28 + 12, k_old_word);
    plant32(k_model_dma_list, 0);
    reflect_props_draw(k_sub);
    EXPECT_EQ(peek_model(k_copy + 28 + 12), uv(c.u, c.v));
    EXPECT_EQ(moves(), 12u);  // one model move queued
  }
}

TEST_F(WorldProps, ParityAlternatesFields) {
  // Prop 3 has parity 1: left alone in odd fields, mapped in even ones.
  plant8(k_frame_counter_low, 1);
  reflect_props_draw(k_sub);
  EXPECT_EQ(peek_model(k_copy + 28 + 12), k_old_word);
  EXPECT_EQ(moves(), 0u);
  plant8(k_frame_counter_low, 2);
  reflect_props_draw(k_sub);
  EXPECT_EQ(peek_model(k_copy + 28 + 12), uv(128, 64));
  EXPECT_EQ(moves(), 12u);
}

TEST_F(WorldProps, HeldCarOrOutOfSightTouchesNothing) {
  struct Case {
    const char* what;
    uint32_t flags, sight_row;
  } cases[] = {{"player car in the pits", k_car_flag_in_pit, 1}, {"out of sight", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plant32(k_car, c.flags);
    plant32(k_base + 4 * k_prop_k, c.sight_row);
    const envmap_matrix before = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    set_current(before);
    reflect_props_draw(k_sub);
    EXPECT_EQ(peek_model(k_copy + 28 + 12), k_old_word);
    EXPECT_EQ(moves(), 0u);
    for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + i], before.v[i]);
    EXPECT_EQ(peek32(k_sub + k_props_sight_base), k_base);
  }
}

TEST_F(WorldProps, DrawRestoresSightBaseAndLeavesDirectoryEntry) {
  // object_sight_row moves +16 to the prop's row; the base comes back.
  plant32(k_sight, 0x20);  // two words a row: the row pointer moves by 8 k
  plant32(k_base + 8 * k_prop_k, 1);
  kt_ctx.lr = 0x00012340;
  kt_ctx.r[12] = k_sub;
  reflect_props_draw_abi();
  EXPECT_EQ(peek_model(k_copy + 28 + 12), uv(128, 64));
  EXPECT_EQ(peek32(k_sub + k_props_sight_base), k_base);
  EXPECT_EQ(peek8(k_sub + k_props_sight_number), k_prop_k);
  EXPECT_EQ(kt_ctx.r[6], k_model_directory + 8 * k_model);
  EXPECT_EQ(kt_ctx.r[0], 0x00012340u);
}

TEST_F(WorldProps, MappingPassesTheGuestsNaNs) {
  // A vertex at infinity: the turned position's y is 0 x inf, the guest's
  // positive default NaN (the host's is negative), and so is everything
  // after it: the eye ray, the reflection and u.
  plant3(k_props_normals + 0x10C, k_inf, 0, 0);
  kt_ctx.r[12] = k_sub;
  reflect_props_draw_abi();
  EXPECT_EQ(peek_model(k_copy + 28 + 12), 0u);  // u and v convert to 0x80000000
  for (int r : {0, 4, 5, 6, 8, 9, 10}) {
    EXPECT_EQ(reg_bits(kt_ctx.f[r]), reg_bits(from_bits(k_default_nan))) << "f" << r;
  }

  // A polygon normal with a NaN: its sign and payload in the turned normal
  // and d.
  normals(from_bits(0xFFC54321), 0, 1);
  reflect_props_draw_abi();
  EXPECT_EQ(reg_bits(kt_ctx.f[13]), reg_bits(from_bits(0xFFC54321)));
  EXPECT_EQ(reg_bits(kt_ctx.f[7]), reg_bits(from_bits(0xFFC54321)));
}

TEST_F(WorldProps, InitCopiesModelsAndNormals) {
  plant32(k_model_work, k_work);
  plant32(k_work + 60, k_area);
  plant32(k_work + 48, k_area + 0x10000);
  prop(1, 4);
  plant32(k_props_rows + k_props_row_end, k_props + 2 * k_prop_record_bytes);
  plant8(k_course, 0);
  plant32(k_normal_source, 0x11223344);
  plant32(k_normal_source + 12288 - 4, 0x55667788);
  plant32(k_sub + k_props_sight_base, 0);
  reflect_props_init(k_sub, k_slot);
  EXPECT_EQ(peek8(k_sub + k_props_course), 0u);
  EXPECT_EQ(peek32(k_sub + k_props_sight_base), k_base);
  const uint32_t first = peek32(k_sub + k_props_copies);
  const uint32_t second = peek32(k_sub + k_props_copies + 4);
  EXPECT_EQ(first, k_area);
  EXPECT_EQ(second, k_area + 4 * k_model_words);
  for (uint32_t i = 0; i < k_model_words; i++) {
    EXPECT_EQ(peek32(first + 4 * i), 0xA0000000 + i);
  }
  EXPECT_EQ(peek32(k_props_normals), 0x11223344u);
  EXPECT_EQ(peek32(k_props_normals + 12288 - 4), 0x55667788u);
  EXPECT_EQ(peek32(k_slot), k_fn_reflect_props_draw);
  EXPECT_EQ(peek32(k_slot + 4), k_demo_slot_word);
}

TEST_F(WorldProps, InitKeepsPropsWithinTheSubRecord) {
  // 60 props would write 20 bytes past the 256-byte sub-record.
  plant32(k_model_work, k_work);
  plant32(k_work + 60, k_area);
  plant32(k_work + 48, k_area + 0x10000);
  for (uint32_t i = 0; i < 60; i++) prop(i, 2 * i);
  plant32(k_props_rows + k_props_row_end, k_props + 60 * k_prop_record_bytes);
  plant32(k_sub + 256, 0x77777777);
  kt_test::capture_log_begin();
  reflect_props_init(k_sub, k_slot);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(peek32(k_sub + 256), 0x77777777u);
  EXPECT_NE(peek32(k_sub + 252), 0u);
  EXPECT_NE(log.find("[envmap]"), std::string::npos);
  // The draw walks no further either.
  plant32(k_sub + 256, k_old_word);
  reflect_props_draw(k_sub);
  EXPECT_EQ(peek32(k_sub + 256), k_old_word);
}

}  // namespace
