#include "game/race/attract_link.h"

#include <vector>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/course/course_map.h"
#include "game/race/race_map.h"
#include "game/system/backup.h"
#include "game/system/car_record_map.h"
#include "game/system/coins.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_camera_record = 0x180000;
constexpr uint32_t k_rival = 0x181000;
// Unit record fields of the watch.
constexpr uint32_t k_peer_course_at = 0x14;
constexpr uint32_t k_camera_at = 0x38;

// A linked cabinet, unit 2 of three (cabinet number 1), that may watch its
// neighbours; the watched record is slot 0's.
class AttractLink : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    plant_link();
  }
  static void again() {
    kt_test::reset_board();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    flow_ready();
    plant_link();
  }
  static void plant_link() {
    plant_state_table();
    plant8(k_link_setting, 2);
    plant8(k_link_count, 3);
    plant8(k_link_own, 2);
    plant8(k_car_number, 1);
    plant8(k_watch_cabinet_a, 1);
    plant8(k_watch_cabinet_b, 1);
    plant8(k_setting_prices, 1);
    plant32(k_camera_task_slot, k_camera_record);
    plant32(k_camera_record + 8, 0x80);
    for (uint32_t n = 0; n < 4; n++) plant32(k_camera_script_routines + 4 * n, 0x2AB00 + n);
    plant32(k_other_cars, k_rival);
    plant32(k_rival + k_car_stride, 0x400);
    plant32(k_rival_count, 1);
  }
  static uint32_t peer(uint32_t slot) { return link_record(slot); }
  // A unit in a linked game: its cabinet number, its state before and
  // after its last field, its course.
  static void racing_peer(uint32_t slot, uint8_t cabinet, uint8_t ran, uint8_t state,
                          uint8_t course) {
    plant8(peer(slot) + k_rec_chosen_host, 1);
    plant8(peer(slot) + k_rec_lineup_count, 1);
    plant8(peer(slot) + k_rec_game_mode, cabinet);
    plant8(peer(slot) + k_rec_running, ran);
    plant8(peer(slot) + k_rec_game_state, state);
    plant8(peer(slot) + k_peer_course_at, course);
  }
};

// The side poll follows a neighbour that has just begun a race on our
// course; two units on the ring, a unit that is no neighbour, another
// course or another state never lead to 12; on the title states the
// poll takes a selecting neighbour's course.
TEST_F(AttractLink, TheSidePollFollowsANeighboursStart) {
  struct Case {
    const char* name;
    uint8_t units, cabinet, ran, state, course, our_state;
    uint8_t next_state, next_course;
    int8_t side;
  } cases[] = {
      {"the neighbour above starts", 3, 2, 18, 19, 1, 5, 12, 1, -1},
      {"the neighbour below starts", 3, 0, 18, 19, 1, 5, 12, 1, 1},
      {"two units on the ring", 2, 2, 18, 19, 1, 5, 5, 1, 0},
      {"no neighbour", 3, 3, 18, 19, 1, 5, 5, 1, 0},
      {"another course", 3, 2, 18, 19, 2, 5, 5, 1, 0},
      {"a later field of the start", 3, 2, 19, 19, 1, 5, 5, 1, 0},
      {"on the title a selecting neighbour's course", 3, 2, 17, 17, 3, 11, 11, 3, 0},
      {"on the title a racing neighbour is not followed", 3, 2, 18, 19, 1, 11, 11, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    plant8(k_link_count, c.units);
    plant8(k_course, 1);
    racing_peer(0, c.cabinet, c.ran, c.state, c.course);
    plant8(k_link_group, 1);
    plant8(k_game_state, c.our_state);
    plant32(k_state_mask, 0x80000000u >> c.our_state);
    link_side_poll_abi();
    EXPECT_EQ(peek8(k_game_state), c.next_state);
    EXPECT_EQ(peek8(k_course), c.next_course);
    EXPECT_EQ(int8_t(peek8(k_view_shift_steps)), c.side);
    EXPECT_EQ(peek32(k_link_lineup), c.next_state == 12 ? peer(0) : 0u);
  }
}

// link_poll sends the cabinet to the title only on the field the count of
// linked games drops to 0, with the course the last game kept.
TEST_F(AttractLink, TheLinkPollActsOnlyOnTheDrop) {
  struct Case {
    const char* name;
    uint8_t linked, before, games;
    uint8_t next_state, next_group, next_course;
  } cases[] = {
      {"a drop to 0", 2, 1, 0, 10, 0, 4},
      {"0 stays 0", 2, 0, 0, 5, 0, 1},
      {"a game on", 2, 1, 1, 5, 1, 1},
      {"no link", 0, 1, 0, 5, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    plant8(k_link_setting, c.linked);
    plant8(k_link_group, c.before);
    plant8(k_course, 1);
    plant8(k_course_seen, 4);
    plant8(k_game_state, 5);
    if (c.games) {
      plant8(peer(1) + k_rec_chosen_host, 1);
      plant8(peer(1) + k_rec_course, 1);
    }
    link_poll_abi();
    EXPECT_EQ(peek8(k_game_state), c.next_state);
    EXPECT_EQ(peek8(k_link_group), c.next_group);
    EXPECT_EQ(peek8(k_course), c.next_course);
  }
}

// Idle units in step: every idle record ran our state and sub-state.
TEST_F(AttractLink, IdleUnitsInStep) {
  plant8(k_state_running, 3);
  plant8(k_sub_state, 4);
  for (uint32_t slot = 0; slot < 3; slot++) {
    plant8(peer(slot) + k_rec_running, 3);
    plant8(peer(slot) + k_rec_sub_state, 4);
  }
  link_all_in_step_abi();
  EXPECT_EQ(kt_ctx.r[3], 0u);
  plant8(peer(2) + k_rec_sub_state, 3);
  link_all_in_step_abi();
  EXPECT_EQ(int32_t(kt_ctx.r[3]), -1);
  plant8(peer(2) + k_rec_chosen_host, 1);  // in a game: not idle
  link_all_in_step_abi();
  EXPECT_EQ(kt_ctx.r[3], 0u);
}

// State 13 a field: a countdown beats a start; the camera takes the
// watched unit's script 0 to 3 only; the neighbour's racing counts the
// race fields, its results park our rivals and its title ends the watch.
TEST_F(AttractLink, TheWatchFollowsTheNeighbour) {
  struct Case {
    const char* name;
    uint8_t credits, camera, peer_state;
    int16_t countdown;
    uint8_t next_state;
    uint32_t camera_routine, race_fields, rival_routine;
  } cases[] = {
      {"a countdown beats a start", 1, 2, 21, 5, 14, 0, 0, 0},
      {"a start", 1, 2, 21, 0, 16, 0, 0, 0},
      {"script 2 while it races", 0, 2, 21, 0, 13, 0x2AB02, 1, 0},
      {"script 0xFF keeps the camera", 0, 0xFF, 21, 0, 13, 0, 1, 0},
      {"script 4 is none", 0, 4, 21, 0, 13, 0, 1, 0},
      {"script 0xFE is none", 0, 0xFE, 21, 0, 13, 0, 1, 0},
      {"its results park the rivals", 0, 0xFF, 26, 0, 13, 0, 0, k_fn_car_parked_field},
      {"its title ends the watch", 0, 0xFF, 11, 0, 10, 0, 0, 0},
      {"its ending does too", 0, 0xFF, 25, 0, 10, 0, 0, 0},
      {"its finish does not", 0, 0xFF, 22, 0, 13, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    bkup_write8(bkup_logical(k_backup_credits), c.credits);
    racing_peer(0, 2, c.peer_state, c.peer_state, 1);
    plant8(peer(0) + k_camera_at, c.camera);
    plant16(peer(1) + k_rec_countdown, uint16_t(c.countdown));
    plant32(k_link_lineup, peer(0));
    plant8(k_game_state, 13);
    plant32(k_state_timer, 1);
    game_state_run();
    EXPECT_EQ(peek8(k_game_state), c.next_state);
    EXPECT_EQ(peek32(k_camera_record + 12), c.camera_routine);
    EXPECT_EQ(peek32(k_race_fields), c.race_fields);
    EXPECT_EQ(peek32(k_rival + k_car_state_routine), c.rival_routine);
    if (c.next_state == 13) {
      EXPECT_EQ(int32_t(peek32(k_state_timer)), 1995);
    }
  }
}

// State 12 builds the watched race: the select word from the record's
// +30, the car from its +22; state 13 with 1,710 fields. State 14 sets the
// link entry up: state 15, sub-state 0.
TEST_F(AttractLink, TheSetUpStates) {
  plant32(k_link_lineup, peer(0));
  plant8(peer(0) + k_rec_byte_1e, 1);
  plant8(peer(0) + k_rec_car, 5);
  plant32(k_player_car, 0x182000);
  plant8(k_game_state, 12);
  game_state_run();
  EXPECT_EQ(peek8(k_game_state), 13);
  EXPECT_EQ(peek8(k_sub_state), 0);
  EXPECT_EQ(int32_t(peek32(k_state_timer)), 1710);
  EXPECT_EQ(peek32(k_word_1051A0), 1u);
  EXPECT_EQ(peek8(k_chosen_car), 5);
  EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{193}));
  EXPECT_EQ(kt_test::sound_commands().at(0), 0xAF6F00u);
  EXPECT_EQ(kt_test::sound_commands().back(), 0xA0110Au);
  EXPECT_EQ(peek32(k_camera_record + 12), k_fn_camera_demo_script);
  plant8(k_game_state, 14);
  plant8(k_sub_state, 3);
  game_state_run();
  EXPECT_EQ(peek8(k_game_state), 15);
  EXPECT_EQ(peek8(k_sub_state), 0);
}

}  // namespace
