// The tachometer's needle trail as sequences of fields: which quads each
// field draws, with which fade, and when the trail task is asked for a new
// one.
#include <utility>
#include <vector>

#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/system/matrix.h"
#include "game/world/models.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/hud_test.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;

// A trail quad drawn: its ring slot and its fade.
using quad = std::pair<uint32_t, uint32_t>;

class HudTacho : public kt_test::HudTest {
 protected:
  void SetUp() override {
    kt_test::HudTest::SetUp();
    kt_test::program_window w = hud_image();
    w.table(k_needle_factors, {kt_float_bits(1.0f)});
    w.table(k_needle_tip_y_k, {kt_float_bits(10.0f), kt_float_bits(1.0f)});
    w.table(k_tacho_dial_objects, {0x04D20000});
    w.install();
    flow_ready();
    hud_ready();
    plant8(k_chosen_car, 0);
    scenes_ready();
    for (uint32_t n = 0; n < 16; n++) plant32(k_work + k_trail_copies + 4 * n, k_models_no_room);
  }
  static constexpr uint32_t k_work = 0x1A0000;
  // Whether the last field asked the trail task for a new quad.
  uint32_t asked = 0;

  // One field of the tachometer with the engine speed given; the trail
  // quads it drew, in order.
  std::vector<quad> field(uint32_t revs) {
    plant32(k_car + k_car_shown_revs, revs);
    mtx_identity();
    frame_start();
    rec->clear();
    kt_ctx.r[12] = k_record;
    kt_ctx.r[16] = k_car;
    kt_call(k_fn_hud_tacho);
    // The trail task's field, its models without room.
    asked = peek32(k_record + k_hud_trail_pending);
    kt_ctx.r[12] = k_work;
    kt_call(k_fn_hud_trail_update);
    std::vector<quad> out;
    const kt_test::node_log log(*rec);
    for (const kt_test::node_row& row : log.rows()) {
      if (row.object < k_trail_first_object || row.object >= k_trail_first_object + 16) continue;
      const uint32_t a = row.attribute_template;
      EXPECT_NE(a & 0x8000, 0u);
      out.push_back({row.object - k_trail_first_object, ((a >> 7) & 7) | (a & 0x7F) << 3});
    }
    return out;
  }
  // What a field with n quads, the newest in slot s, draws when the needle
  // moved the field before (all faded from 0), then its new quad.
  static std::vector<quad> moving(uint32_t n, uint32_t s) {
    std::vector<quad> out;
    for (uint32_t j = 0; j < n; j++) out.push_back({(s - j) & 15, 2 * j});
    out.push_back({(s + 1) & 15, 0});
    return out;
  }
  static uint32_t quads() { return peek32(k_record + k_hud_trail_quads); }
};

// A needle that moves every field: the counted quads, newest first, with
// fades 0, 2 ... 14, then the new quad in the next slot; the count stays 8
// and the ring wraps after 15. Each move asks the trail task for its quad.
TEST_F(HudTacho, AMovingNeedleTrailsEightQuadsRoundTheRing) {
  for (uint32_t f = 0; f < 20; f++) {
    EXPECT_EQ(field(0x100 * (f + 1)), moving(f < 8 ? f : 8, f & 15)) << "field " << f;
    EXPECT_EQ(quads(), f < 7 ? f + 1 : 8u);
    EXPECT_EQ(peek32(k_record + k_hud_trail_index), (f + 1) & 15);
    EXPECT_EQ(asked, 1u);
  }
}

// A resting needle: the first field draws the eight again with fades 0 to
// 14, each later one two steps more faded, each quad past 15 leaving the
// count; the trail is gone after nine resting fields, and no new quad is
// asked for.
TEST_F(HudTacho, ARestingNeedleLosesItsTrail) {
  for (uint32_t f = 0; f < 9; f++) field(0x100 * (f + 1));
  const uint32_t newest = peek32(k_record + k_hud_trail_index);
  const std::vector<uint32_t> drawn = {8, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  const std::vector<uint32_t> left = {8, 7, 6, 5, 4, 3, 2, 1, 0, 0};
  for (uint32_t r = 0; r < drawn.size(); r++) {
    const std::vector<quad> q = field(0x900);
    ASSERT_EQ(q.size(), drawn[r]) << "resting field " << r;
    for (uint32_t j = 0; j < q.size(); j++) {
      EXPECT_EQ(q[j], quad((newest - j) & 15, 2 * r + 2 * j));
    }
    EXPECT_EQ(quads(), left[r]);
    EXPECT_EQ(asked, 0u);
  }
  EXPECT_EQ(peek32(k_record + k_hud_trail_index), newest);
}

// The dial of the car, the needle, and scene 5's object unless the race
// runs without rivals.
TEST_F(HudTacho, TheObjectsAfterTheDialOnlyWithRivals) {
  for (uint32_t alone : {0u, 1u}) {
    plant32(k_word_1051A0, alone);
    field(0x100 * (alone + 1));
    std::vector<uint32_t> expect = {0x4D2, k_needle_object};
    if (alone) expect.push_back(k_trail_first_object + 1);
    expect.push_back(k_trail_first_object + 1 + alone);
    if (!alone) expect.push_back(k_tacho_after_object);
    EXPECT_EQ(kt_test::node_log(*rec).objects(), expect) << "alone " << alone;
  }
}

// The fade's bits in the node attribute word: the upper half kept, bit 15
// set, the low three bits of the fade at 7-9 and the rest at 0-6.
TEST_F(HudTacho, TheFadeBitsOfTheAttributeWord) {
  plant32(k_node_word2, 0x12347FFF);
  node_set_fade(0x2D);
  EXPECT_EQ(peek32(k_node_word2), 0x12348000u | 5u << 7 | 5u);
}

}  // namespace
