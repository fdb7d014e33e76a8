// The animated models, sliders and camera-facing sets: the frames each
// list shows field by field, the blank frames, the slider's speeds and
// their seeds, the lap animation's texture switch and the facers' list.
#include <gtest/gtest.h>

#include <vector>

#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/course/objects_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_list = 0x244000;
constexpr uint32_t k_camera = 0x243000;

class AnimatedObjects : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    plant32(k_camera_director_word, k_camera);
  }
  // The objects of the nodes one field's routine word draws.
  std::vector<uint32_t> field(uint32_t counter) {
    plant32(k_frame_counter, counter);
    std::vector<uint32_t> out;
    for (const auto& e : rig_draw([] { run(peek32(k_object + k_cobj_routine), k_object); })) {
      if (e.size() > 2) out.push_back(e[2]);
    }
    return out;
  }
  using ids = std::vector<uint32_t>;
};

// The film object's ids begin a word past its list; entry 1 is blank.
TEST_F(AnimatedObjects, FilmObjectCyclesItsKindByteAndSkipsBlankEntries) {
  plant_object(3, k_list, 0, 0, 0, 0);
  plant32(k_object + k_cobj_routine, k_fn_cobj3_film_object_draw);
  const uint32_t list[] = {0xDEAD, 0x700, k_course_none, 0x702, 0x703};
  for (uint32_t i = 0; i < 5; i++) plant32(k_list + 4 * i, list[i]);
  std::vector<ids> seen;
  for (uint32_t f = 0; f < 4; f++) seen.push_back(field(f));
  EXPECT_EQ(seen, (std::vector<ids>{{}, {0x702}, {0x700}, {}}));
}

// The plain film counts its list by the word before it; the animations
// follow the field counter from their phase, 64 frames round.
TEST_F(AnimatedObjects, FilmsAndAnimationsShowTheirFrames) {
  plant32(k_list - 4, 3);
  for (uint32_t i = 0; i < 64; i++) plant32(k_list + 4 * i, 0x800 + i);
  plant_object(0, k_list, 0, 0, 0, 0);
  run(k_fn_cobj3_film_start, k_object);
  std::vector<ids> film;
  for (uint32_t f = 0; f < 4; f++) film.push_back(field(f));
  EXPECT_EQ(film, (std::vector<ids>{{0x801}, {0x802}, {0x800}, {0x801}}));

  run(k_fn_cobj3_anim_start, k_object);
  plant16(k_object + k_cobj_counter, 60);
  EXPECT_EQ(field(0), ids{0x800 + 60});
  EXPECT_EQ(field(7), ids{0x800 + 3});
  plant32(k_object + k_object_sight_row, k_unseen_row);
  EXPECT_EQ(field(8), ids{});
}

TEST_F(AnimatedObjects, SliderTakesANewSpeedFromTheSerialAndTheFieldEachCycle) {
  plant_float(k_slider_range_first, 0.5f);
  plant_float(k_slider_range_later, 0.25f);
  plant32(k_list, 2);  // two frames
  plant32(k_list + 4, 0x900);
  plant32(k_list + 8, 0x901);
  plant_object(0, k_list, 0, 0, 0, 0);
  plant32(k_object + k_object_sight_row, 0x00050001);  // the first frame: 1
  run(k_fn_cobj3_slider_start, k_object);
  const uint32_t serial = peek32(k_object + k_slider_serial);
  EXPECT_EQ(peek16(k_object + k_cobj_counter), 1u);
  EXPECT_EQ(peek32(k_object + k_slider_frames), 2u);
  const float first = kt_single(ran4(serial, 0) - 0.5);
  EXPECT_EQ(kt_bits_float(peek32(k_object + k_slider_speed)), first);

  // Frame 1 + 1 ends the cycle in field 37: drawn at the offset reached.
  plant32(k_frame_counter, 37);
  EXPECT_EQ(rig_draw([] { run(k_fn_cobj3_slider_draw, k_object); }), rig_draw([first] {
              object_place(k_object);
              object_move_along(0, first);
              static_cast<void>(node_add_object(0x900));
            }));
  EXPECT_EQ(kt_bits_float(peek32(k_object + k_slider_offset)), 0.0f);
  EXPECT_EQ(kt_bits_float(peek32(k_object + k_slider_speed)),
            kt_single(kt_single(0.5 * ran4(serial, 37)) - 0.25));
}

TEST_F(AnimatedObjects, BillboardStartsAtItsKindsFrameAndSkipsNegativeIds) {
  plant16(k_billboard_first_frames + 2 * 2, 0);
  plant_float(k_billboard_scales + 4 * 2, 3.0f);
  plant16(k_list - 2, 3);
  const uint16_t list[] = {0x40, 0xFFFF, 0x42};
  for (uint32_t i = 0; i < 3; i++) plant16(k_list + 2 * i, list[i]);
  plant_object(2, k_list, 0, 0, 0, 0);
  run(k_fn_cobj3_billboard_start, k_object);
  EXPECT_EQ(peek32(k_object + k_billboard_frames), 3u);
  std::vector<ids> seen;
  for (uint32_t f = 0; f < 3; f++) seen.push_back(field(f));
  EXPECT_EQ(seen, (std::vector<ids>{{}, {0x42}, {0x40}}));
}

// The texture entries: {phase, y cell, x cell, page}.
TEST_F(AnimatedObjects, LapAnimationSwitchesItsTextureOnTheFinalLapAndKeepsIt) {
  for (uint32_t i = 0; i < 64; i++) plant32(k_list + 4 * i, 0x800 + i);
  plant32(k_lap_anim_textures, 0x00010200);
  plant32(k_lap_anim_final_texture, 0x00030401);
  plant_object(0, k_list, 0, 0, 0, 0);
  run(k_fn_cobj3_lap_anim_start, k_object);
  const auto cell = [this](uint8_t lap) {
    plant_laps(lap, 3);
    plant32(k_node_word2, 0);
    static_cast<void>(field(0));
    return peek32(k_node_word2) & 0x7FFF;  // the node takes the one-node mark
  };
  EXPECT_EQ(cell(0), (1u << 7) | 2u);
  EXPECT_EQ(cell(2), 0x4000u | (3u << 7) | 4u);
  EXPECT_EQ(peek32(k_object + k_lap_anim_texture), 1u);
  EXPECT_EQ(cell(0), 0x4000u | (3u << 7) | 4u);
}

TEST_F(AnimatedObjects, FacersDrawTheirListUpToItsEndAndTestSightOnlyWithABase) {
  const auto entry = [](uint32_t i, uint32_t id) {
    plant32(k_list + k_facer_entry_bytes * i + k_facer_entry_object, id);
  };
  plant_object(0, k_list, 0, 0, 0, 0);
  plant32(k_object + k_cobj_routine, k_fn_cobj3_facers_draw);
  entry(0, k_course_none);
  entry(1, 0x600);
  EXPECT_EQ(field(0), ids{});
  entry(0, 0x600);
  entry(1, 0x601);
  entry(2, k_course_none);
  plant32(k_object + k_object_sight_row, 0);
  EXPECT_EQ(field(0), (ids{0x600, 0x601}));
  plant32(k_object + k_object_sight_row, k_unseen_row);
  EXPECT_EQ(field(0), ids{});
  EXPECT_EQ(peek32(k_object + k_object_sight_row), k_unseen_row);
}

}  // namespace
