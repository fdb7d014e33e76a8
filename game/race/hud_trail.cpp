// The needle trail's task: a model user of the polygon animation that owns
// the sixteen quad models of the tachometer's trail. Its init reserves and
// copies them; its per-field routine rewrites the quad the tachometer
// marked from the needle's previous and current tip and base, and queues
// the model's upload.
#include "game/race/hud.h"

#include "game/race/hud_map.h"
#include "game/world/models.h"
#include "game/world/scene_calls.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

uint32_t copy_word(uint32_t work, uint32_t model) {
  return work + k_trail_copies + 4 * (model - k_trail_first_object);
}

// Three words of the record copied as they stand.
void triple_copy(uint32_t record, uint32_t to, uint32_t from) {
  for (uint32_t i = 0; i < 3; i++) kt_w32(record + to + 4 * i, kt_r32(record + from + 4 * i));
}

}  // namespace

void vertex_set(uint32_t destination, uint32_t source) {
  const double scale = kt_rf32(k_trail_vertex_scale_k);
  for (uint32_t i = 0; i < 3; i++) {
    const uint32_t word = destination + 4 * i;
    const uint32_t fixed = uint32_t(kt_round_i32(guest_single::mul(kt_rf32(source + 4 * i), scale)));
    kt_w8(word, kt_r8(word) & 0x0F);
    kt_w8(word + 1, fixed & 0xFF);
    kt_w8(word + 2, (fixed >> 8) & 0xFF);
    kt_w8(word + 3, (fixed >> 16) & 0xFF);
  }
}

void hud_trail_init(uint32_t work, uint32_t pair) {
  kt_w32(pair + 4, k_trail_second_word);
  for (uint32_t m = k_trail_first_object + k_needle_trail_models - 1; m >= k_trail_first_object; m--) {
    const uint32_t copy = demo_model_alloc(m);
    kt_w32(copy_word(work, m), copy);
    if (copy == k_models_no_room) {
      kt_log_write("[hud] no room for needle trail model %u; its quad stays as it is\n", m);
      continue;
    }
    static_cast<void>(model_copy(m, copy));
  }
  kt_w32(pair, k_fn_hud_trail_update);
}

uint32_t hud_trail_update(uint32_t work) {
  const uint32_t record = kt_r32(k_hud_record);
  if (kt_r32(record + k_hud_trail_pending) == 0) return 0;
  const uint32_t slot = kt_r32(record + k_hud_trail_index) & (k_needle_trail_models - 1);
  const uint32_t model = k_trail_first_object + slot;
  const uint32_t copy = kt_r32(copy_word(work, model));
  const bool has_room = copy != k_models_no_room;
  if (has_room) {
    vertex_set(copy + k_trail_vertex_0, record + k_hud_trail_tip);
    vertex_set(copy + k_trail_vertex_1, record + k_hud_trail_base);
    vertex_set(copy + k_trail_vertex_2, record + k_hud_needle_base);
    vertex_set(copy + k_trail_vertex_3, record + k_hud_needle_tip);
  }
  triple_copy(record, k_hud_trail_tip, k_hud_needle_tip);
  triple_copy(record, k_hud_trail_base, k_hud_needle_base);
  if (has_room) {
    world_scene().model_field(k_trail_cause);
    demo_model_upload(model, copy);
  }
  kt_w32(record + k_hud_trail_pending, 0);
  return 1;
}
