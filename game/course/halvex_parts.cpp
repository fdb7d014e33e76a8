// The imported car's parts: when the player drives the imported car (car 7,
// latched and resident on an unlinked cabinet) its pack's parts stand in
// for the body, the shadow's placement and the wheels, and its seat moves
// the steering wheel. The parts are object nodes 0xE000 + part, placed by
// the program's own matrices, which are kept float for float.
#include "game/course/car_draw.h"

#include "game/course/cardraw_map.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"

const halvex_placement halvex_align = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.2586f}};
const halvex_placement halvex_seat = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0.362f, 0, -0.6607f}};
const halvex_placement halvex_shadow = {{1.0319f, 0, 0, 0, 1, 0, 0, 0, 1.19f, 0, 0, -0.04284501f}};
const halvex_placement halvex_bonnet = {
    {1, 0, 0, 0, 0.9772117f, -0.2122672f, 0, 0.2122672f, 0.9772117f, 0, 0.9033f, -0.9338f}};
const halvex_placement halvex_spoiler = {
    {1, 0, 0, 0, 0.9812685f, 0.1926449f, 0, -0.1926449f, 0.9812685f, 0, 0.9306f, 1.5986f}};
const float halvex_wheel_at[4][3] = {{-0.7783f, 0.3377f, -1.4232f},
                                     {0.7788f, 0.3377f, -1.4225f},
                                     {-0.7783f, 0.3206f, 1.3567f},
                                     {0.7788f, 0.3206f, 1.3567f}};

namespace {

constexpr uint32_t k_halvex_car = 7;
constexpr uint32_t k_part_object = 0xE000;
constexpr uint8_t k_part_attribute = 0xA0;
// The parts: 0..6 body pieces, 7 the left wheels, 8 the right ones.
constexpr uint32_t k_part_wheel_left = 7;
constexpr uint32_t k_part_wheel_right = 8;
constexpr uint32_t k_front_wheels = 2;

// The seat's offset of the steering wheel, its raise and the camera
// distance over which the raise fades.
constexpr float k_seat_x = 0.362f;
constexpr float k_seat_raise = 0.2182f;
constexpr float k_seat_z = 0.6607f;
constexpr float k_raise_fade = 1.5f;
constexpr float k_one = 1.0f;

// Latched, car 7 and not linked: what the residency is asked after.
bool chosen_unlinked() {
  return world_scene().halvex_latched() != 0 && kt_r8(k_chosen_car) == k_halvex_car &&
         kt_r8(k_link_setting) == 0;
}

}  // namespace

void concat_local(const halvex_placement& placement) {
  const float* v = placement.v;
  mtx_translate(v[9], v[10], v[11]);
  const double axes[9] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
  mtx_rotate_by_m(axes);
}

void halvex_part(uint32_t part, const halvex_placement* placement) {
  const mtx_saved saved = mtx_save();
  const uint32_t word = kt_r32(k_node_word2);
  if (placement) concat_local(*placement);
  kt_w8(k_node_word2_bits_15_8, k_part_attribute);
  static_cast<void>(node_add_object(k_part_object + part));
  kt_w32(k_node_word2, word);
  mtx_restore(saved);
}

bool halvex_active() { return chosen_unlinked() && world_scene().halvex_resident() != 0; }

void halvex_draw_shadow(uint32_t car, uint32_t base) {
  static_cast<void>(player_car_shadow_add(car, base, &halvex_shadow));
}

void halvex_draw_parts(uint32_t closeness) {
  const mtx_saved frame = mtx_save();
  concat_local(halvex_align);
  if (closeness < 2) {
    halvex_part(0, nullptr);
    halvex_part(1, nullptr);
    halvex_part(4, nullptr);
    halvex_part(3, nullptr);
    halvex_part(5, &halvex_bonnet);
    halvex_part(6, &halvex_spoiler);
    halvex_part(2, nullptr);
  } else {
    concat_local(halvex_seat);
    halvex_part(1, nullptr);
    halvex_part(5, &halvex_bonnet);
    halvex_part(2, nullptr);
  }
  mtx_restore(frame);
}

// Each wheel at the imported car's own centre: the model's row gives the
// place the suspension moves from, so the offset between the two is added
// to the live (or, with the task's flag, the row's) position.
void halvex_draw_wheels(uint32_t task, uint32_t car, uint32_t wheel_rows) {
  const mtx_saved frame = mtx_save();
  const bool rows = (kt_r32(task) & k_draw_task_one_wheel) != 0;
  const float lift = halvex_align.v[11];
  for (uint32_t k = 0; k < 4; k++) {
    mtx_restore(frame);
    const uint32_t row = wheel_rows + k_wheel_row_bytes * k;
    const uint32_t at = rows ? row : car + k_car_wheel_centres + k_wheel_centre_bytes * k;
    const double centre_z = kt_single(double(halvex_wheel_at[k][2]) + lift);
    const double ox = kt_single(halvex_wheel_at[k][0] - kt_rf32(row));
    const double oy = kt_single(halvex_wheel_at[k][1] - kt_rf32(row + 4));
    const double oz = kt_single(centre_z - kt_rf32(row + 8));
    mtx_translate(kt_single(kt_rf32(at) + ox), kt_single(kt_rf32(at + 4) + oy),
                  kt_single(kt_rf32(at + 8) + oz));
    if (!rows) {
      if (k < k_front_wheels) mtx_rotate_y_neg(kt_r16(car + k_car_steer_angle));
      mtx_rotate_x_neg(kt_r16(car + k_car_wheel_roll + 2 * k));
    }
    halvex_part((k & 1) ? k_part_wheel_right : k_part_wheel_left, nullptr);
  }
  mtx_restore(frame);
}

void halvex_steering_move(double x, double y, double z, bool race_over) {
  if (kt_r16(k_steering_wheel_id) == k_wheel_seat_a || race_over) {
    if (chosen_unlinked()) {
      static_cast<void>(world_scene().halvex_resident());
      mtx_translate(kt_single(x - k_seat_x), kt_single(y + k_seat_raise), kt_single(z + k_seat_z));
    } else {
      mtx_translate(x, y, z);
    }
    return;
  }
  double raise = 0;
  if (kt_r32(k_camera_script_word) != 1 && halvex_active()) {
    const double d = kt_rf32(kt_r32(k_camera_director_word) + k_camera_distance);
    double t = kt_single(kt_single(k_raise_fade - d) / k_raise_fade);
    if (!(t > 0)) t = 0;
    if (t > k_one) t = k_one;
    raise = kt_single(k_seat_raise * t);
  }
  mtx_translate(x, kt_single(y + raise), z);
}
