// The game field's synthetic course. See game_course.h.
#include "bench/support/game_course.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/chassis.h"
#include "game/cars/collide_pass.h"
#include "game/cars/gears.h"
#include "game/cars/suspension.h"
#include "game/cars/path.h"
#include "game/cars/rigid_body.h"
#include "game/cars/player_field.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/lod.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_game.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_static.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_rig.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/game/program_window.h"
#include "tests/support/runtime/transfers_ready.h"
#include "bench/collide_tables.h"

namespace {

// ---- the course and the cars ------------------------------------------------------------

constexpr uint32_t k_rows = k_bench_course_rows;
constexpr float k_radius = k_bench_course_radius;
constexpr float k_half_width = 12.0f;

constexpr uint32_t k_cars = 0x200000;  // 16 records, the player's first
constexpr uint32_t k_car_count = k_bench_course_cars;
constexpr uint32_t k_task = 0x2E0000;     // the race-order task's record
constexpr uint32_t k_corners = 0x2D0000;  // the collision box's corner table
constexpr uint32_t k_window_before = 8;
constexpr uint32_t k_stack = 0x1EFF00;
// The state being run once the race is under way: past the release (20),
// which would send the path cars back to their grid paths.
constexpr uint8_t k_state_race = 21;

// The player's chord: a straight line k_chord_inset inside the road's
// inner edge at row 0, its ends k_chord_inset inside the outer edge. From a
// rolling start at k_start_pace (units a field, along its heading) the car
// covers less than the chord between restarts.
constexpr float k_chord_inset = 3.0f;
constexpr float k_start_pace = 1.0f;

uint32_t car(uint32_t i) { return k_cars + k_car_record_bytes * i; }
void put_f(uint32_t a, float v) { kt_w32(a, kt_float_bits(v)); }
float get_f(uint32_t a) { return kt_bits_float(kt_r32(a)); }

// The ring's heading at row r in 16-bit angle units, and its point there.
double row_heading(double r) { return 65536.0 * r / k_rows; }
double radians(double angle) { return angle * (M_PI / 32768.0); }
void ring_point(double r, double offset, double* x, double* z) {
  const double h = radians(row_heading(r));
  // Along the heading the road runs toward -(sin, cos); offset is to the
  // right of that.
  *x = (k_radius + offset) * std::cos(h);
  *z = -(k_radius + offset) * std::sin(h);
}

// The start of the player's chord: where the line x = r_in (heading along
// -z, as at row 0) meets the circle k_chord_inset inside the outer edge,
// before row 0; and the row it lies in.
void chord_start(double* x, double* z, uint32_t* row) {
  const double r_in = k_radius - k_half_width + k_chord_inset;
  const double r_out = k_radius + k_half_width - k_chord_inset;
  *x = r_in;
  *z = std::sqrt(r_out * r_out - r_in * r_in);
  const double turns = std::atan2(-*z, *x) / (2 * M_PI);
  *row = uint32_t(std::floor(turns * k_rows + k_rows)) % k_rows;
}

// The player at the start of its chord; path car i on lane 1 + i % 3, two
// rows apart ahead of row 0, at paces a little apart.
void put_cars(const kt_test::course_builder& ring) {
  const uint32_t handling = kt_test::car_rig_spec();
  for (uint32_t i = 0; i < k_car_count; i++) {
    const uint32_t lane = i == 0 ? 0 : 1 + i % 3;
    uint32_t row = (2 * i) % k_rows;
    const double offset = kt_test::course_builder::k_ring_lane_offsets[lane] * k_half_width;
    double x, z;
    ring_point(row, -offset, &x, &z);
    if (i == 0) chord_start(&x, &z, &row);
    const uint32_t heading = i == 0 ? 0 : uint32_t(row_heading(row));
    kt_test::car_record()
        .u32(k_car_flags, k_car_flag_active)
        .u32(k_car_stride, k_car_record_bytes)
        .u8(k_car_grid_slot, uint8_t(i))
        .u32(k_car_spec, handling)
        .f32(k_car_x, float(x))
        .f32(k_car_z, float(z))
        .u16(k_car_yaw, uint16_t(-int32_t(heading)))
        .u16(k_car_travel_dir, uint16_t(heading))
        .u16(k_car_node_row, uint16_t(row * k_path_row_size))
        .u16(k_car_path_node, uint16_t(row))
        .u32(k_car_lane_table, ring.lane_rows(lane))
        .f32(k_car_pace, 0.8f + 0.02f * float(i))
        .f32(k_car_speed_factor, 1.0f)
        .f32(k_car_time_factor, 1.0f)
        .u8(k_car_follower_tests, 1)
        .u8(k_car_weight, uint8_t(100 + 5 * i))
        .u32(k_car_next, car((i + 1) % k_car_count))
        .u32(k_car_previous, car((i + k_car_count - 1) % k_car_count))
        .plant(car(i));
  }
  const uint32_t player = car(0);
  kt_w32(k_player_car, player);
  kt_w32(player + k_car_gear, 1);
  put_f(player + k_car_front_grip, 1.0f);
  put_f(player + k_car_rear_grip, 1.0f);
  kt_w8(player + k_car_engage_ramp, 255);
  put_f(player + k_car_vz, -k_start_pace);
  kt_w32(k_control_accelerator, 255);
  // An hour of race time left, so that the player's car is not stopped for
  // the time up.
  kt_w32(k_race_clock, 60 * 60 * 60);
  kt_w8(k_state_running, k_state_race);
  chassis_reset(k_player_body, player);
  chassis_set_ride_height(k_player_body, player);
  kt_w32(k_player_body + k_body_flags, k_body_awake | k_body_constants);
  car_gear_speeds(player);
  car_take_controls(player);
  kt_w32(k_race_cars, k_car_count);
  kt_w8(k_racer_index, 0);
  put_f(k_path_step_scale_word, 1.0f);
  put_f(k_slow_approach_k, 8.0f);
  bench_collide_tables_put(k_corners, k_window_before);
  collide_window_init(k_task);
}


void take_range(std::vector<uint32_t>* v, uint32_t from, uint32_t to) {
  for (uint32_t a = from; a < to; a += 4) v->push_back(kt_r32(a));
}
void put_range(const std::vector<uint32_t>& v, uint32_t from) {
  for (uint32_t i = 0; i < v.size(); i++) kt_w32(from + 4 * i, v[i]);
}
}  // namespace

bench_course_cars_state bench_course_take_cars() {
  bench_course_cars_state s;
  take_range(&s.cars, car(0), car(k_car_count));
  take_range(&s.body, k_player_body, k_player_push_list_end);
  take_range(&s.task, k_task, k_task + 0x200);
  return s;
}
void bench_course_put_cars_back(const bench_course_cars_state& s) {
  put_range(s.cars, car(0));
  put_range(s.body, k_player_body);
  put_range(s.task, k_task);
}

// Not inlined, so that a profile of a field names its steps.
[[gnu::noinline]] void bench_course_cars_field() {
  (void)player_car_field(car(0));
  for (uint32_t i = 1; i < k_car_count; i++) (void)path_car_field_run(car(i));
  cars_collide_pass(k_task);
}

namespace {

// ---- the scene's models ---------------------------------------------------------------------

// The objects of the scene, each a static node of culling RAM lo naming
// its model in the polygon memory.
enum object_id : uint32_t { k_segment, k_tree, k_post, k_sign, k_body, k_object_count };
constexpr uint32_t k_model_at[k_object_count] = {0x1000, 0x2000, 0x2400, 0x2800, 0x3000};
constexpr uint32_t k_static_nodes = 0x30000;  // culling word address
constexpr uint32_t k_model_link = 0x01000000;

// A group holds four rows of the ring: its segment, then trees, posts and
// signs along both verges.
constexpr uint32_t k_group_rows = 4;
constexpr uint32_t k_groups = k_rows / k_group_rows;
constexpr uint32_t k_group_props = 29;

struct v3 {
  float x, y, z;
};

// One polygon of a model: a quad (or a triangle, three corners), direct
// colour, double-sided, textured with the sheet's 32 x 32 texture at whole
// texels (8 a unit), the normal given.
void add_polygon(kt_test::model_words* m, v3 n, uint32_t rgb, std::initializer_list<v3> corners) {
  using namespace kt_test;
  const uint32_t w0 = corners.size() == 4 ? k_quad : 0;
  const header_t h = {w0, k_direct_colour | k_double_sided | k_whole_texels | normal(n.x), normal(n.y),
                      normal(n.z), rgb << 8, 0, k_opaque | k_textured};
  std::vector<vertex_words> v;
  for (const v3& c : corners) {
    const auto texel = [](float units) { return uint32_t(std::lround(std::fabs(units) * 8)) & 0xFFFF; };
    v.push_back(vertex(c.x, c.y, c.z, texel(c.x + c.z), texel(c.y + c.z)));
  }
  m->add(h, v);
}

// A box over [x0, x1] x [y0, y1] x [z0, z1], its bottom left open.
void add_box(kt_test::model_words* m, uint32_t rgb, v3 a, v3 b) {
  add_polygon(m, {0, 1, 0}, rgb, {{a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}});
  add_polygon(m, {-1, 0, 0}, rgb, {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}});
  add_polygon(m, {1, 0, 0}, rgb, {{b.x, a.y, a.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}});
  add_polygon(m, {0, 0, -1}, rgb, {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}});
  add_polygon(m, {0, 0, 1}, rgb, {{a.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}});
}

// The point of the ring at row r and offset to the right, in the frame of
// the group that starts at row 0: the road runs along -z, x to its right.
v3 segment_point(double r, double offset) {
  const double h = radians(row_heading(r));
  const double across = (k_radius + offset) * std::cos(h) - k_radius;
  const double along = -(k_radius + offset) * std::sin(h);
  return {float(across), 0.0f, float(along)};
}

kt_test::model_words segment_model() {
  kt_test::model_words m;
  const struct {
    double from, to;
    uint32_t rgb;
  } bands[] = {{-k_half_width, k_half_width, 0x707078}, {k_half_width, 60, 0x3C8C30}, {-60, -k_half_width, 0x3C8C30}};
  for (const auto& b : bands) {
    for (uint32_t r = 0; r < k_group_rows; r++) {
      add_polygon(&m, {0, 1, 0}, b.rgb,
                  {segment_point(r, b.from), segment_point(r + 1, b.from), segment_point(r + 1, b.to),
                   segment_point(r, b.to)});
    }
  }
  return m;
}

kt_test::model_words tree_model() {
  kt_test::model_words m;
  add_box(&m, 0x6A4A2A, {-0.3f, 0, -0.3f}, {0.3f, 2.5f, 0.3f});
  add_polygon(&m, {0, 0, 1}, 0x2A7A2A, {{-2.5f, 2, 0}, {2.5f, 2, 0}, {0, 9, 0}});
  add_polygon(&m, {1, 0, 0}, 0x2A7A2A, {{0, 2, -2.5f}, {0, 2, 2.5f}, {0, 9, 0}});
  return m;
}

kt_test::model_words post_model() {
  kt_test::model_words m;
  add_box(&m, 0xE0E0E0, {-0.2f, 0, -0.2f}, {0.2f, 1.4f, 0.2f});
  return m;
}

kt_test::model_words sign_model() {
  kt_test::model_words m;
  add_box(&m, 0x808080, {-0.15f, 0, -0.15f}, {0.15f, 3, 0.15f});
  add_box(&m, 0xD03020, {-3, 3, -0.1f}, {3, 5, 0.1f});
  return m;
}

kt_test::model_words body_model() {
  kt_test::model_words m;
  add_box(&m, 0xC02030, {-0.9f, 0.2f, -2.2f}, {0.9f, 1.0f, 2.2f});
  add_box(&m, 0x202840, {-0.75f, 1.0f, -0.6f}, {0.75f, 1.5f, 1.2f});
  return m;
}

// A 32 x 32 texture of 16-bit texels at the sheet's origin with its mip
// chain, in the upload's 8 x 8 tiles: a checker of two greys, so that the
// models' own colours show through.
void send_texture() {
  constexpr uint32_t k_header = 1u << 23;
  std::vector<uint8_t> bytes;
  const auto units = [&](uint32_t count, uint16_t texel) {
    for (uint32_t k = 0; k < count; k++) bytes.insert(bytes.end(), {uint8_t(texel), uint8_t(texel >> 8)});
  };
  for (uint32_t tile = 0; tile < 16; tile++) units(64, ((tile >> 2) ^ tile) & 1 ? 0x6318 : 0x7BDE);
  units(4 * 64 + 64 + 16 + 4, 0x6F7B);
  r3d_api_tex_send(k_header, bytes.data(), uint32_t(bytes.size()), 0);
}

bool put_models() {
  const kt_test::model_words models[k_object_count] = {segment_model(), tree_model(), post_model(), sign_model(),
                                                       body_model()};
  for (uint32_t o = 0; o < k_object_count; o++) {
    const std::vector<uint32_t>& w = models[o].words;
    if (!r3d_api_model_write(k_model_kind_upload, k_cause_other, k_model_at[o], w.data(), uint32_t(w.size()))) {
      return false;
    }
    // Enabled without a sibling, no matrix of its own, LOD slot 0, the
    // model, and the largest LOD size.
    const uint32_t at = k_static_nodes + k_cull_node_words * o;
    const uint32_t words[k_cull_node_words] = {6, 0, 0, 0, 0, 0, 0, k_model_link | k_model_at[o], 0x01000000,
                                               0x7FFF7FFF};
    r3d_api_scene_block(k_static_lo, 4 * at, words, k_cull_node_words);
    kt_w32(k_object_models + 4 * o, at);
  }
  send_texture();
  return true;
}

// ---- the world's frame --------------------------------------------------------------------

// The game's rotations about the vertical: whether mtx_rotate_y turns
// -z toward -x for a positive angle, as the road's heading does.
bool g_rotate_y_along_heading;

void rotate_along(uint32_t angle) {
  if (g_rotate_y_along_heading) {
    mtx_rotate_y(angle);
  } else {
    mtx_rotate_y_neg(angle);
  }
}

void learn_rotation() {
  mtx_identity();
  mtx_rotate_y(0x4000);
  const double ahead[3] = {0, 0, -1};
  double turned[3];
  mtx_apply_dir(ahead, turned);
  g_rotate_y_along_heading = turned[0] < -0.5;
}

// The camera 9 behind the player's car and 3.5 above the road, looking
// along its heading: the board looks along its x with y to the right and z
// down. The matrix goes where the game keeps its camera and view; the
// viewport's view matrix takes the nodes' world matrices into the view.
void camera_up() {
  const uint32_t player = car(0);
  const double heading = radians(double(uint16_t(-kt_r16(player + k_car_yaw))));
  const double fx = -std::sin(heading), fz = -std::cos(heading);  // ahead
  const double rx = -fz, rz = fx;                                   // to the right
  const double ex = get_f(player + k_car_x) - 9 * fx, ey = 3.5, ez = get_f(player + k_car_z) - 9 * fz;
  // Columns: the images of world x, y and z, then the translation.
  const double m[12] = {fx, rx, 0, 0, 0, -1, fz, rz, 0, -(fx * ex + fz * ez), -(rx * ex + rz * ez), ey};
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = m[i];
  mtx_round_single();
  mtx_store(k_camera_matrix);
  mtx_store(k_view_matrix);
  render_dirty(k_dirty_view_matrix);
}

// The scene's light, sent into the render state every field as a scene
// slot's lighting is: a sun high above (its direction the one its light
// travels) at three quarters of its full level, and an ambient term. The
// sun's image in the view follows the camera, so it goes up after the view
// matrix each field; the ambient goes up with the fog and spot words.
constexpr float k_sun_travel[3] = {-0.35f, -0.85f, 0.4f};
constexpr float k_sun_level = 0.75f;
constexpr float k_ambient = 0.35f;
// The render state's levels go up as bytes: the level times this scale.
constexpr float k_level_byte_scale = 255.0f;

void scene_light() {
  render_dirty(k_dirty_sun_level | k_dirty_sun_dir | k_dirty_fog_spot);
  put_f(k_ambient_level, k_ambient);
  put_f(::k_sun_level, k_sun_level);
  for (uint32_t i = 0; i < 3; i++) put_f(k_sun_dir + 4 * i, k_sun_travel[i]);
}

void car_nodes() {
  for (uint32_t i = 0; i < k_car_count; i++) {
    const uint32_t c = car(i);
    mtx_load_translation(get_f(c + k_car_x), get_f(c + k_car_y), get_f(c + k_car_z));
    rotate_along(uint16_t(-kt_r16(c + k_car_yaw)));
    node_add_object(k_body);
  }
}

// Group g in the frame of its first row: the segment, then props
// alternating verge by verge, a tree, two posts and a sign in turn.
void scenery_group(uint32_t g) {
  const uint32_t row = g * k_group_rows;
  double x, z;
  ring_point(row, 0, &x, &z);
  mtx_load_translation(x, 0, z);
  rotate_along(uint32_t(row_heading(row)) & 0xFFFF);
  node_group_begin();
  mtx_load_translation(0, 0, 0);
  node_add_object_at(k_segment);
  static const object_id k_props[4] = {k_tree, k_post, k_sign, k_post};
  for (uint32_t p = 0; p < k_group_props; p++) {
    const double side = p % 2 ? 1 : -1;
    const double offset = side * (k_half_width + 2 + 6 * (p % 3));
    const v3 at = segment_point(k_group_rows * double(p) / k_group_props, offset);
    mtx_load_translation(at.x, at.y, at.z);
    node_add_object_at(k_props[(p / 2) % 4]);
  }
  (void)node_group_end();
}

}  // namespace

[[gnu::noinline]] void bench_course_world_field() {
  r3d_frame_begin();
  camera_up();
  scene_light();
  r3d_render_state_flush();
  car_nodes();
  for (uint32_t g = 0; g < k_groups; g++) scenery_group(g);
  (void)r3d_frame_end();
}

namespace {

static_assert(k_bench_course_nodes == k_car_count + k_groups * (2 + k_group_props));

// ---- the board ----------------------------------------------------------------------------

// The program image's window: the viewport rectangle's scales, the least
// LOD fade span, templates without markers, slot 0 the identity.
}  // namespace

bool bench_course_up(const bench_tile_field& tiles, std::string* why) {
  kt_test::reset_board();
  kt_test::program_window image;
  image.f32(k_vp_rect_k1, 16).f32(k_vp_rect_k2, 4).f32(k_lod_min_span, 1e-9f);
  image.f32(k_level_scale, k_level_byte_scale);
  for (uint32_t w = 0; w < k_vp_words; w++) image.word(k_viewport_template + 4 * w, 0);
  for (uint32_t w = 0; w < k_cull_node_words; w++) image.word(k_root_template + 4 * w, 0);
  image.word(k_root_template + 4 * 7, k_list_child);
  image.matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  image.install();
  kt_w16(k_display_mode, kt_r16(k_display_mode) | k_display_wide);
  kt_test::freeze_registry();
  kt_test::car_rig_constants();
  const kt_test::course_builder ring = kt_test::course_builder::ring(k_rows, k_radius, k_half_width, 0);
  if (!ring.plant()) return *why = "the ring course did not fit", false;
  path_steer_history_reset();
  put_cars(ring);
  r3d_api_prealloc();
  r3d_scene_reset();
  if (!put_models()) return *why = "a model did not fit the polygon memory", false;
  kt_ctx.r[1] = k_stack;
  r3d_lists_init();
  // Every object at full opacity from the least of sizes on: a fade too
  // short to see.
  const double near_and_far[8] = {0, 1e-9, 0, 1e-9, 0, 1e-9, 0, 1e-9};
  r3d_lod_set(0, near_and_far);
  kt_test::transfers_ready();
  learn_rotation();
  bench_tile_field_put(tiles);
  return true;
}

uint32_t bench_course_car(uint32_t i) { return car(i); }
