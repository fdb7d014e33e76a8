// The scenery task: the start's choice of path, the table path's node
// flag, zone and layers, the whole-sky cache, and the live path's fan
// through the cell grid.
#include "game/course/scenery.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/course/course_map.h"
#include "runtime/devices/bus.h"
#include "game/course/scenery_grid.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/savestate.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::car_record;
using kt_test::course_builder;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::scene_call;

constexpr uint32_t k_record = 0x2F0000;  // the scenery task's record
constexpr uint32_t k_camera = 0x2F1000;
constexpr uint32_t k_player = 0x200000;
constexpr uint32_t k_sight = 0x2F2000;   // the sight table
constexpr uint32_t k_base = 0x100;       // the model id base
constexpr uint8_t k_course_number = 2;

// The ids put into the current list, in order.
std::vector<uint32_t> put_ids(const kt_test::scene_recorder& rec) {
  std::vector<uint32_t> ids;
  for (const auto& e : rec.of(scene_call::static_ref)) ids.push_back(e.a);
  return ids;
}

std::vector<uint32_t> ids_of(const std::vector<int16_t>& offsets) {
  std::vector<uint32_t> ids;
  for (int16_t o : offsets) ids.push_back(uint32_t(o) + k_base);
  return ids;
}

std::vector<int16_t> run(int16_t first, uint32_t n) {
  std::vector<int16_t> offsets;
  for (uint32_t i = 0; i < n; i++) offsets.push_back(int16_t(first + i));
  return offsets;
}

class Scenery : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    scenery_sky_reset();
    plant8(k_course, k_course_number);
    plant8(k_record + k_scenery_course, k_course_number);
    plant32(k_word_104030, k_base);
    plant32(k_camera_director_word, k_camera);
    plant32(k_player_car, k_player);
    plant32(k_sight_table_word, k_sight);
    r3d_lists_init();
    r3d_frame_begin();
    rec->clear();
  }
  void TearDown() override {
    scenery_sky_reset();
    kt_test::WorldTest::TearDown();
  }
  // The course's program-image words.
  static void course_words(uint32_t layers, uint32_t live_object, uint32_t course_node,
                           uint32_t flag_rule) {
    const uint32_t c = 4 * k_course_number;
    plant32(k_scenery_layer_counts + c, layers);
    plant32(k_scenery_live_objects + c, live_object);
    plant32(k_scenery_course_nodes + c, course_node);
    plant32(k_scenery_flag_rules + c, flag_rule);
  }
  // The sight table: N zones, zone z in class classes[z].
  static void sight_classes(uint32_t zones, const std::vector<uint16_t>& classes) {
    plant32(k_sight, zones);
    for (uint32_t z = 0; z < classes.size(); z++) plant16(k_sight + 4 + 2 * z, classes[z]);
  }
  // A course of one layer under the current slot whose scenery table (the
  // cell-table word) holds these sight classes, `zones` zones in classes
  // 0, 1 ..., the record in zone 1. Answers the table.
  static uint32_t one_layer_course(const std::vector<std::vector<std::vector<int16_t>>>& classes,
                                   uint32_t zones) {
    const uint32_t table = kt_test::plant_scenery_table(classes);
    plant32(k_scenery_cells_word, table);
    sight_classes(zones, {0, 1});
    course_words(1, k_course_none, k_course_none, k_course_none);
    plant32(k_scenery_layer_slots, k_course_none);
    plant16(k_record + k_scenery_zone, 1);
    return table;
  }
  static void crom_table(uint32_t table) {
    kt_test::program_window()
        .bank_word(k_scenery_crom_bank, k_scenery_crom_tables - k_crom_window_base + 4 * k_course_number,
                   table)
        .install();
    plant32(k_course_objects_word, k_record);
  }
};

// ---- the start and the two paths ---------------------------------------------------------

// A course without a CROM table runs the live path every field; one with a
// table draws its lists and never casts.
TEST_F(Scenery, TheCromEntryChoosesThePath) {
  const struct {
    bool table;
    uint32_t routine;
  } cases[] = {{false, k_fn_scenery_draw_live}, {true, k_fn_scenery_draw_table}};
  for (const auto& c : cases) {
    // The table's address is known before it is planted: the board comes up
    // again with the CROM image, so guest memory is planted after it.
    crom_table(c.table ? kt_test::course_map::k_scenery_area + 0x880 : k_course_none);
    const uint32_t table = kt_test::plant_scenery_table({{{5, 6}}});
    plant8(k_course, k_course_number);
    plant32(k_word_104030, k_base);
    plant32(k_camera_director_word, k_camera);
    plant32(k_sight_table_word, k_sight);
    r3d_lists_init();
    r3d_frame_begin();
    kt_test::plant_scenery_grid({.scenery = {{16 + 32 * 2, 9}}});
    sight_classes(1, {0});
    course_words(1, k_course_none, k_course_none, k_course_none);
    plant32(k_scenery_layer_slots, k_course_none);
    mtx_identity();
    kt_ctx.r[12] = k_record;
    kt_call(k_fn_scenery_init);
    ASSERT_EQ(peek32(k_record + 12), c.routine) << c.table;
    EXPECT_EQ(peek32(k_scenery_cells_word), c.table ? table : peek32(k_scenery_cells_word));
    EXPECT_EQ(kt_bits_float(peek32(k_grid_cell)), 128.0f);
    rec->clear();
    kt_ctx.r[12] = k_record;
    kt_call(c.routine);
    if (c.table) {
      EXPECT_EQ(peek32(k_grid_seen), 0u);
      EXPECT_EQ(put_ids(*rec), ids_of({5, 6}));
    } else {
      EXPECT_NE(peek32(k_grid_seen), 0u);
      EXPECT_EQ(put_ids(*rec), (std::vector<uint32_t>{9 + k_base}));
    }
  }
}

// ---- the table path's steps --------------------------------------------------------------

TEST_F(Scenery, TheNodeFlagIsOnOffThePathNodes88To196) {
  const struct {
    uint32_t rule;
    uint16_t node;
    uint32_t flag;
  } cases[] = {{1, 87, 1},  {1, 88, 0}, {1, 196, 0}, {1, 197, 1},
               {0, 87, 0},  {0, 197, 0}, {k_course_none, 87, 0xAAAAAAAA}};
  for (const auto& c : cases) {
    course_words(1, k_course_none, k_course_none, c.rule);
    car_record().u16(k_car_path_node, c.node).plant(k_player);
    plant32(k_vp_flag_bit2, 0xAAAAAAAA);
    plant32(k_render_flags, 0);
    kt_ctx.r[12] = k_record;
    kt_call(k_fn_scenery_node_flag);
    EXPECT_EQ(peek32(k_vp_flag_bit2), c.flag) << c.rule << " " << c.node;
    EXPECT_EQ(peek32(k_render_flags), c.rule == k_course_none ? 0 : k_dirty_vp_flags)
        << c.rule << " " << c.node;
  }
}

// The camera's zone: the polygon under it, except where there is none,
// and in the race proper over a wall (0x020) or a surface of kind 8 (0x100).
TEST_F(Scenery, TheZoneFollowsTheGroundUnderTheCamera) {
  kt_test::plant_ground_constants(-1000.0f, 1.0e6f);
  course_builder b;
  b.polygon(kt_test::flat_quad(0, 0, 16, 16, 0));
  b.polygon(kt_test::with_attribute(kt_test::flat_quad(16, 0, 32, 16, 0), 5));
  b.polygon(kt_test::with_attribute(kt_test::flat_quad(32, 0, 48, 16, 0), 8));
  ASSERT_TRUE(b.plant());
  const struct {
    uint8_t state;
    float x;
    uint32_t answer, zone;
  } cases[] = {
      {21, 8, 1, 0},  {21, 24, 1, 77}, {21, 40, 1, 77}, {21, 200, 0, 77},
      {20, 24, 1, 1}, {20, 40, 1, 2},
  };
  for (const auto& c : cases) {
    plant16(k_record + k_scenery_zone, 77);
    plant8(k_state_running, c.state);
    plant32(k_camera + k_director_position, kt_float_bits(c.x));
    plant32(k_camera + k_director_position + 4, 0);
    plant32(k_camera + k_director_position + 8, kt_float_bits(8));
    kt_ctx.r[12] = k_record;
    kt_call(k_fn_scenery_track_camera);
    EXPECT_EQ(kt_ctx.r[3], c.answer) << int(c.state) << " " << c.x;
    EXPECT_EQ(peek16(k_record + k_scenery_zone), c.zone) << int(c.state) << " " << c.x;
  }
}

// Each layer under its own slot (all ones keeps the current one), word
// 0x100064 all ones while the lists go in and restored after.
std::vector<std::pair<uint32_t, size_t>> g_slots;  // slot, ids put before it
const kt_test::scene_recorder* g_rec;
void note_slot(uint32_t slot) {
  g_slots.push_back({slot, g_rec->count(scene_call::static_ref)});
  EXPECT_EQ(kt_r32(k_word_100064), 0xFFFFFFFFu);
}

TEST_F(Scenery, LayersGoUnderTheirSlots) {
  scenery_sky_reset();
  const uint32_t table =
      kt_test::plant_scenery_table({{{1, 2}, {3}, {}}, {{7}, {8, 9}, {10}}});
  plant32(k_scenery_cells_word, table);
  sight_classes(2, {0, 1});
  plant16(k_record + k_scenery_zone, 1);
  course_words(3, k_course_none, k_course_none, k_course_none);
  plant32(k_scenery_layer_slots, 4);
  plant32(k_scenery_layer_slots + 4, k_course_none);
  plant32(k_scenery_layer_slots + 8, 6);
  plant32(k_word_100064, 0x1234);
  g_slots.clear();
  g_rec = rec.get();
  scenery_draw_layers(k_record, note_slot);
  EXPECT_EQ(g_slots, (std::vector<std::pair<uint32_t, size_t>>{{4, 0}, {6, 5}}));
  // Layer 0 with the whole sky: zone 0's 1 and 2 after its own 7.
  EXPECT_EQ(put_ids(*rec), ids_of({7, 1, 2, 8, 9, 10}));
  EXPECT_EQ(peek32(k_word_100064), 0x1234u);
}

// A layer count past the nine slots (a damaged image or state) draws the
// nine, with one log line however many fields it lasts.
TEST_F(Scenery, ALayerCountPastTheSlotTableIsCut) {
  one_layer_course({{{1}, {2}}, {{3}, {4}}}, 2);
  for (uint32_t j = 0; j < k_scenery_layers_most; j++) plant32(k_scenery_layer_slots + 4 * j, 20 + j);
  plant32(k_scenery_layer_counts + 4 * k_course_number, 0x7FFFFFFF);
  g_slots.clear();
  g_rec = rec.get();
  kt_test::capture_log_begin();
  scenery_draw_layers(k_record, note_slot);
  scenery_draw_layers(k_record, note_slot);
  const std::string log = kt_test::capture_log_end();
  const std::string cut = "[scenery] course 2 has 2147483647 layers, more than the 9 of the slot table: 9 drawn\n";
  EXPECT_NE(log.find(cut), std::string::npos) << log;
  EXPECT_EQ(log.find(cut), log.rfind(cut)) << log;
  ASSERT_EQ(g_slots.size(), 2 * size_t(k_scenery_layers_most));
  EXPECT_EQ(g_slots[k_scenery_layers_most - 1].first, 28u);
}

// ---- the whole sky -------------------------------------------------------------------------

// Ten cached offsets, four of them in the zone's own five: the zone's five,
// then the six others in cache order. A zone of more than 2,047 ids draws
// only its own (the list holding 2,048 at most).
TEST_F(Scenery, TheWholeSkyAddsWhatTheZoneLacks) {
  const std::vector<int16_t> cached = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  const std::vector<int16_t> own = {13, 50, 11, 19, 16};
  const struct {
    const char* what;
    std::vector<int16_t> zone;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"the zone's own, then the rest", own, ids_of({13, 50, 11, 19, 16, 10, 12, 14, 15, 17, 18})},
      {"a zone of 2,100 ids keeps its own", run(1000, 2100), ids_of(run(1000, 2048))},
      {"a zone of 2,047 fills the list's last id", run(1000, 2047),
       [] {
         std::vector<uint32_t> ids = ids_of(run(1000, 2047));
         ids.push_back(10 + k_base);
         return ids;
       }()},
  };
  for (const auto& c : cases) {
    scenery_sky_reset();
    one_layer_course({{cached}, {c.zone}}, 1);  // the cache sees zone 0 only
    rec->clear();
    scenery_draw_layers(k_record, note_slot);
    EXPECT_EQ(scenery_sky_count(), 10u) << c.what;
    EXPECT_EQ(put_ids(*rec), c.ids) << c.what;
  }
}

// The cache is built once for its sight table, rebuilt for another, and
// holds 1,024 offsets at most.
TEST_F(Scenery, TheWholeSkyIsBuiltForItsSightTable) {
  one_layer_course({{run(0, 1500)}, {{3}}}, 2);
  testing::internal::CaptureStderr();
  scenery_draw_layers(k_record, note_slot);
  scenery_draw_layers(k_record, note_slot);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[port] the whole sky: 2 ground polygons, 1024 sky tiles in layer 0 of their lists "
            "(drawn every field)\n");
  EXPECT_EQ(scenery_sky_built_for(), k_sight);
  // The same zones under another sight table: built again.
  constexpr uint32_t k_other = 0x2F3000;
  plant32(k_other, 2);
  plant16(k_other + 4, 1);
  plant16(k_other + 6, 1);
  plant32(k_sight_table_word, k_other);
  scenery_draw_layers(k_record, note_slot);
  EXPECT_EQ(scenery_sky_built_for(), k_other);
  EXPECT_EQ(scenery_sky_count(), 1u);
}

// A loaded state brings other tables under the same sight table: the cache
// is made again from them.
TEST_F(Scenery, TheWholeSkyIsMadeAgainAfterAStateLoad) {
  const uint32_t table = one_layer_course({{run(0, 30)}, {{3}}}, 2);
  uint32_t size = 0;
  uint8_t* saved = kt_state_mem_save(&size);
  ASSERT_NE(saved, nullptr);
  plant16(peek32(table), 2);  // zone 0's layer 0 now holds 2 offsets
  scenery_draw_layers(k_record, note_slot);
  EXPECT_EQ(scenery_sky_count(), 3u);  // 0, 1 and zone 1's 3
  ASSERT_TRUE(kt_state_mem_load(saved, size));
  std::free(saved);
  scenery_draw_layers(k_record, note_slot);
  EXPECT_EQ(scenery_sky_count(), 30u);
}

}  // namespace
