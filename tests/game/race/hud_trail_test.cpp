// The needle trail's task: the sixteen quad models reserved and copied at
// its start, the vertex words' fixed point, and the quad it rewrites and
// uploads in a field the tachometer marked.
#include <vector>

#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/world/models.h"
#include "game/world/world_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/hud_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;
using kt_test::scene_call;

constexpr uint32_t k_work = 0x1A0000;      // the trail task's work record
constexpr uint32_t k_pair = 0x1A0100;      // its routine pair
constexpr uint32_t k_models = 0x1B0000;    // the model-copy area
constexpr uint32_t k_model_work_record = 0x1A0200;
constexpr uint32_t k_model_words = 24;

class HudTrail : public kt_test::HudTest {
 protected:
  void SetUp() override {
    kt_test::HudTest::SetUp();
    plant_f32(k_trail_vertex_scale_k, 16.0f);
  }
  // The CROM with the sixteen trail models, 24 words each, model m's word
  // i being m << 16 | i; then the model-copy area with room for rooms
  // models.
  void models_ready(uint32_t rooms) {
    std::vector<uint8_t> rom(k_model_rom - k_program_window_base + 4 * 16 * k_model_words + 64);
    auto put = [&](uint32_t address, uint32_t word) {
      for (int k = 0; k < 4; k++) rom[address - k_program_window_base + k] = uint8_t(word >> (24 - 8 * k));
    };
    for (uint32_t n = 0; n < 16; n++) {
      const uint32_t m = k_trail_first_object + n;
      put(k_model_directory + 8 * m, k_model_words);
      put(k_model_directory + 8 * m + 4, n * k_model_words);
      for (uint32_t i = 0; i < k_model_words; i++) put(k_model_rom + 4 * (n * k_model_words + i), m << 16 | i);
    }
    kt_test::set_rom(k_rom_crom, rom);
    flow_ready();
    hud_ready();
    plant_f32(k_trail_vertex_scale_k, 16.0f);
    plant32(k_model_work, k_model_work_record);
    plant32(k_model_work_record + 60, k_models);
    plant32(k_model_work_record + 48, k_models + 4 * k_model_words * rooms + 1);
  }
  static void triple(uint32_t at, float x, float y, float z) {
    plant_f32(at, x);
    plant_f32(at + 4, y);
    plant_f32(at + 8, z);
  }
};

// The models from 1171 down to 1156 each take the next room and a copy of
// their words; one without room keeps the no-room word and no copy. The
// pair's second word, then its per-field routine.
TEST_F(HudTrail, TheInitReservesAndCopiesTheModelsFromTheLast) {
  models_ready(15);
  kt_ctx.r[16] = k_work;
  kt_ctx.r[31] = k_pair;
  kt_call(k_fn_hud_trail_init);
  EXPECT_EQ(peek32(k_pair), k_fn_hud_trail_update);
  EXPECT_EQ(peek32(k_pair + 4), k_trail_second_word);
  for (uint32_t n = 1; n < 16; n++) {
    const uint32_t m = k_trail_first_object + n;
    const uint32_t copy = k_models + 4 * k_model_words * (15 - n);
    ASSERT_EQ(peek32(k_work + k_trail_copies + 4 * n), copy) << m;
    EXPECT_EQ(peek32(copy), m << 16);
    EXPECT_EQ(peek32(copy + 4 * (k_model_words - 1)), m << 16 | (k_model_words - 1));
  }
  EXPECT_EQ(peek32(k_work + k_trail_copies), k_models_no_room);
}

// The fixed point: round to nearest (ties to even) of the float times the
// scale, its low 24 bits after the first byte, whose low nibble stays.
TEST_F(HudTrail, VertexWordsKeepTheFirstNibble) {
  const uint32_t to = 0x1A0400, from = 0x1A0500;
  plant32(to, 0xABCDEF01);
  plant32(to + 4, 0x5A000000);
  plant32(to + 8, 0xFFFFFFFF);
  triple(from, 1.5f, -1.0f, 0.53125f);
  vertex_set(to, from);
  EXPECT_EQ(peek32(to), 0x0B180000u);      // 24
  EXPECT_EQ(peek32(to + 4), 0x0AF0FFFFu);  // -16
  EXPECT_EQ(peek32(to + 8), 0x0F080000u);  // 8.5 to 8
}

// A marked field rewrites the slot's model from the previous tip and base
// to the current base and tip, makes the current the previous, uploads and
// clears the mark; an unmarked field touches nothing; a model without room
// is never written or uploaded, though the mark still clears.
TEST_F(HudTrail, AMarkedQuadIsRewrittenAndUploaded) {
  const uint32_t copy = 0x1A1000;
  for (uint32_t n = 0; n < 16; n++) plant32(k_work + k_trail_copies + 4 * n, k_models_no_room);
  plant32(k_work + k_trail_copies + 4 * 3, copy);
  plant32(k_record + k_hud_trail_index, 3);
  triple(k_record + k_hud_trail_tip, 1, 2, 3);
  triple(k_record + k_hud_trail_base, 4, 5, 6);
  triple(k_record + k_hud_needle_base, 7, 8, 9);
  triple(k_record + k_hud_needle_tip, 10, 11, 12);
  auto update = [] {
    kt_ctx.r[12] = k_work;
    kt_call(k_fn_hud_trail_update);
    return kt_ctx.r[3];
  };

  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(peek32(copy + k_trail_vertex_0), 0u);
  EXPECT_EQ(peek32(k_record + k_hud_trail_tip), kt_float_bits(1.0f));
  EXPECT_EQ(rec->count(scene_call::model_field), 0u);

  plant32(k_record + k_hud_trail_pending, 1);
  EXPECT_EQ(update(), 1u);
  const uint32_t at[] = {k_trail_vertex_0, k_trail_vertex_1, k_trail_vertex_2, k_trail_vertex_3};
  for (uint32_t v = 0; v < 4; v++) {
    for (uint32_t i = 0; i < 3; i++) {
      EXPECT_EQ(peek32(copy + at[v] + 4 * i), (16 * (3 * v + i + 1)) << 16) << v << " " << i;
    }
  }
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(peek32(k_record + k_hud_trail_tip + 4 * i), kt_float_bits(float(10 + i)));
    EXPECT_EQ(peek32(k_record + k_hud_trail_base + 4 * i), kt_float_bits(float(7 + i)));
  }
  EXPECT_EQ(peek32(k_record + k_hud_trail_pending), 0u);
  ASSERT_EQ(rec->count(scene_call::model_field), 1u);
  EXPECT_EQ(rec->last(scene_call::model_field).a, k_trail_cause);

  plant32(k_record + k_hud_trail_index, 4);
  plant32(k_record + k_hud_trail_pending, 1);
  EXPECT_EQ(update(), 1u);
  EXPECT_EQ(peek32(k_record + k_hud_trail_pending), 0u);
  EXPECT_EQ(rec->count(scene_call::model_field), 1u);
}

}  // namespace
