// The race flow's fixture pieces held to the services they read or stand in
// for: the readers of the sound and drive rings, the node log, the scripted
// port hooks, the program window's banked CROM and the car chain.
#include <array>
#include <cstring>
#include <vector>

#include "game/race/race_map.h"
#include "game/system/drive.h"
#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/startup/port.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/node_log.h"
#include "tests/support/runtime/port_script.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;

using RaceFixture = kt_test::WorldTest;

// Every entry of a record of function pointers is filled.
template <class Record>
bool filled(const Record& record) {
  static_assert(sizeof(Record) % sizeof(void (*)()) == 0);
  std::array<void (*)(), sizeof(Record) / sizeof(void (*)())> entries;
  std::memcpy(entries.data(), &record, sizeof record);
  for (auto* entry : entries) {
    if (!entry) return false;
  }
  return true;
}

TEST_F(RaceFixture, TheStandInRecordsFillEveryEntry) {
  EXPECT_TRUE(filled(kt_test::scene_recorder_calls()));
  EXPECT_TRUE(filled(k_world_scene_model));
  EXPECT_TRUE(filled(kt_test::port_script_hooks()));
  EXPECT_TRUE(filled(k_port_game_hooks));
}

// The ring readers give what the queues hold, oldest first, across the
// rings' wrap.
TEST_F(RaceFixture, TheRingReadersFollowTheQueues) {
  kt_test::plant8(k_queue_read, 120);
  kt_test::plant8(k_queue_write, 120);
  for (uint32_t c : {0xA01213u, 0x1AF6F00u, 0xA00340u}) sound_queue_command(c);
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xA01213, 0xAF6F00, 0xA00340}));

  drive_queue_reset();
  kt_test::plant8(k_drive_read, 254);
  kt_test::plant8(k_drive_write, 254);
  for (uint32_t b : {193u, 193u, 201u, 200u}) drive_cmd(b);
  EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{193, 201, 200}));
}

// The node log reads each node's object, matrix and the render-state words
// it began under.
TEST_F(RaceFixture, TheNodeLogKeepsTheRenderStateOfEachNode) {
  kt_test::plant32(k_node_word2, 0x00008123);
  kt_test::plant32(k_node_word3_flags, 0x20280000);
  node_add_object(0xE000);
  kt_test::plant32(k_node_word3_flags, 0x00200000);
  node_add_object(0x0042);
  kt_test::node_log log(*rec);
  ASSERT_EQ(log.objects(), (std::vector<uint32_t>{0xE000, 0x0042}));
  EXPECT_EQ(log.rows()[0].attribute_template, 0x00008123u);
  EXPECT_EQ(log.rows()[0].or_word, 0x20280000u);
  EXPECT_EQ(log.rows()[1].or_word, 0x00200000u);
}

// The scripted hooks answer what the test sets and keep what the game
// hands over; the runtime's own come back after it.
TEST_F(RaceFixture, ThePortScriptAnswersAndRecords) {
  {
    kt_test::port_script port;
    port.online_race = 2;
    port.parked[3] = 1;
    EXPECT_EQ(kaltorrecomp_hooks().link_online_race(), 2);
    EXPECT_EQ(kaltorrecomp_hooks().link_unit_parked(3), 1);
    EXPECT_EQ(kaltorrecomp_hooks().link_unit_parked(9), 0);
    const int8_t table[16] = {1, 2, 3};
    kaltorrecomp_hooks().port_select(2, 5, 1, table);
    kaltorrecomp_hooks().port_hud(nullptr, 0);
    ASSERT_EQ(port.selects.size(), 1u);
    EXPECT_EQ(port.selects[0].table[2], 3);
    ASSERT_EQ(port.huds.size(), 1u);
    EXPECT_TRUE(port.huds[0].empty());
  }
  EXPECT_EQ(&kaltorrecomp_hooks(), &k_port_game_hooks);
}

// A bank word shows in the window when the game selects the bank.
TEST_F(RaceFixture, TheBankedWindowShowsEachBank) {
  kt_test::program_window()
      .bank_word(2, 0x100, 0x22222222)
      .bank_word(4, 0x100, 0x44444444)
      .bank_word(6, 0x7FFFFC, 0x66666666)
      .install();
  uint32_t old = 0, word = 0;
  ASSERT_EQ(crom_set_bank(2, &old, &word), 0);
  EXPECT_EQ(bus_read32(k_crom_window_base + 0x100), 0x22222222u);
  ASSERT_EQ(crom_set_bank(4, &old, &word), 0);
  EXPECT_EQ(bus_read32(k_crom_window_base + 0x100), 0x44444444u);
  ASSERT_EQ(crom_set_bank(6, &old, &word), 0);
  EXPECT_EQ(bus_read32(k_crom_window_base + 0x7FFFFC), 0x66666666u);
}

// The car chain: records linked by their size words from the player car,
// the counts and slots set, each car on its path node.
TEST_F(RaceFixture, TheCarChainStandsOnTheRing) {
  ASSERT_TRUE(kt_test::course_builder::ring(32, 300, 12, 0).plant());
  std::vector<uint32_t> cars =
      kt_test::plant_car_chain(4, kt_test::car_record().u32(0, 1), 30, 3);
  ASSERT_EQ(cars.size(), 4u);
  EXPECT_EQ(peek32(k_player_car), cars[0]);
  EXPECT_EQ(peek32(k_other_cars), cars[1]);
  EXPECT_EQ(peek32(k_race_cars), 4u);
  EXPECT_EQ(peek32(k_rival_count), 3u);
  uint32_t car = peek32(k_player_car);
  const uint32_t nodes[4] = {30, 1, 4, 7};
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(car, cars[i]);
    EXPECT_EQ(kt_test::peek8(car + k_car_grid_slot), i);
    EXPECT_EQ(kt_test::peek16(car + k_car_path_node), nodes[i]);
    EXPECT_EQ(kt_test::peek16(car + k_car_node_row), 28 * nodes[i]);
    EXPECT_EQ(peek32(car), 1u);
    car += peek32(car + 8);
  }
}

}  // namespace
