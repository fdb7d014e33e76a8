// The tachometer: the car's dial, the needle turned by the engine speed
// and a fading trail of up to eight quads between the needle's last
// positions, in scene slot 4; then, unless the race has no rivals, one
// object in scene slot 5. The trail's sixteen quad models are rewritten by
// the trail task (hud_trail.cpp) in the fields this part marks.
#include "game/race/hud.h"

#include "game/race/hud_map.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

// The trail's most quads and the fade past which a quad is dropped.
constexpr int32_t k_trail_most = 8;
constexpr int32_t k_fade_last = 15;
constexpr uint32_t k_fade_step = 2;
constexpr uint32_t k_ring_mask = k_needle_trail_models - 1;

// The node attribute word's fade: the upper half kept, bit 15 set, the
// fade's low three bits at 7-9 and the rest at 0-6.
constexpr uint32_t k_attribute_kept = 0xFFFFu << 16;
constexpr uint32_t k_attribute_fade_on = 0x00008000;

uint32_t trail_object(uint32_t slot) { return k_trail_first_object + (slot & k_ring_mask); }

// The quads to draw: the count, which never passes the ring; a larger one
// in guest memory draws the ring once.
int32_t trail_drawn(int32_t quads) {
  if (quads <= int32_t(k_needle_trail_models)) return quads;
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("[hud] a needle trail count of %d passes the ring of %u; only the ring is drawn\n",
                 quads, k_needle_trail_models);
  }
  return int32_t(k_needle_trail_models);
}

// The old quads, newest first, each a step more faded than the one before;
// a quad faded past the last step leaves the count.
void trail_fade(uint32_t record) {
  const int32_t quads = static_cast<int32_t>(kt_r32(record + k_hud_trail_quads));
  if (quads == 0) return;
  const uint32_t age = kt_r32(record + k_hud_trail_age);
  kt_w32(record + k_hud_trail_age, age + k_fade_step);
  const int32_t drawn = trail_drawn(quads);
  const uint32_t newest = kt_r32(record + k_hud_trail_index);
  for (int32_t j = 0; j < drawn; j++) {
    const uint32_t fade = age + k_fade_step * uint32_t(j);
    if (static_cast<int32_t>(fade) > k_fade_last) {
      kt_w32(record + k_hud_trail_quads, kt_r32(record + k_hud_trail_quads) - 1);
    }
    node_set_fade(fade);
    static_cast<void>(node_add_object_at(trail_object(newest - uint32_t(j))));
  }
}

// A new quad in the next ring slot when the tip moved, marked for the
// trail task.
void trail_advance(uint32_t record, const double tip[3], const double base[3]) {
  bool moved = false;
  for (int i = 0; i < 3; i++) moved |= tip[i] != kt_rf32(record + k_hud_trail_tip + 4 * i);
  if (!moved) return;
  for (int i = 0; i < 3; i++) {
    kt_wf32(record + k_hud_needle_tip + 4 * i, tip[i]);
    kt_wf32(record + k_hud_needle_base + 4 * i, base[i]);
  }
  kt_w32(record + k_hud_trail_pending, 1);
  kt_w32(record + k_hud_trail_age, 0);
  const int32_t quads = static_cast<int32_t>(kt_r32(record + k_hud_trail_quads)) + 1;
  kt_w32(record + k_hud_trail_quads, uint32_t(quads < k_trail_most ? quads : k_trail_most));
  const uint32_t slot = (kt_r32(record + k_hud_trail_index) + 1) & k_ring_mask;
  kt_w32(record + k_hud_trail_index, slot);
  node_set_fade(0);
  static_cast<void>(node_add_object_at(trail_object(slot)));
}

}  // namespace

void node_set_fade(uint32_t fade) {
  const uint32_t word = kt_r32(k_node_word2) & k_attribute_kept;
  kt_w32(k_node_word2, word | k_attribute_fade_on | (fade & 7) << 7 | ((fade >> 3) & 0x7F));
}

void hud_tacho_dial(uint32_t record, uint32_t car) {
  const double zero = kt_rf32(k_image_zero);
  mtx_translate(zero, kt_rf32(k_dial_offset_y_k), kt_rf32(k_dial_offset_z_k));
  static_cast<void>(node_add_object(kt_r16(k_tacho_dial_objects + 2 * kt_r8(k_chosen_car))));

  mtx_rotate_z_neg(tacho_needle_turn(car));
  const double pivot = kt_rf32(k_needle_pivot_k);
  constexpr int y_axis = k_mtx_first_reg + 3;
  constexpr int translation = k_mtx_first_reg + 9;
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[translation + i] = guest_single::madd(pivot, kt_ctx.f[y_axis + i], kt_ctx.f[translation + i]);
  }
  static_cast<void>(node_add_object(k_needle_object));

  const double tip_at[3] = {zero, kt_rf32(k_needle_tip_y_k), zero};
  const double base_at[3] = {zero, kt_rf32(k_needle_base_y_k), zero};
  double tip[3], base[3];
  mtx_apply_point(tip_at, tip);
  mtx_apply_point(base_at, base);
  mtx_identity();

  trail_fade(record);
  trail_advance(record, tip, base);
}

void hud_tacho(uint32_t record, uint32_t car) {
  scene_draw(k_tacho_scene);
  hud_tacho_dial(record, car);
  if (hud_alone_race()) return;
  scene_draw(k_tacho_after_scene);
  const double zero = kt_rf32(k_image_zero);
  mtx_translate(zero, zero, kt_rf32(k_tacho_after_z_k));
  static_cast<void>(node_add_object(k_tacho_after_object));
}
