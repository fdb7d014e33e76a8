// The fixture of the race flow's tests: the 3D world's (a clean board, the
// program window, the registry frozen, the scene recorder in place), with
// the guest stack pointer at the program's start stack (the prints put
// their values below it), the vblank command list empty, and the port and
// link hooks scripted (`port`); plant_state_table puts every game state's
// routine into the program image's state table.
#pragma once
#include <memory>

#include "game/race/race_routines.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/flow_readers.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/port_script.h"
#include "tests/support/world_test.h"

namespace kt_test {

class FlowTest : public WorldTest {
 protected:
  std::unique_ptr<port_script> port;

  void SetUp() override {
    WorldTest::SetUp();
    flow_ready();
    port = std::make_unique<port_script>();
  }
  void TearDown() override {
    port.reset();
    WorldTest::TearDown();
  }

  // The stack and the command list as a field's routines find them; again
  // after a test brings the board up anew.
  static void flow_ready() {
    kt_ctx.r[1] = k_initial_stack;
    command_list_reset();
  }

  // The state table with every state's routine, as the program image holds
  // it.
  static void plant_state_table() {
    const uint32_t routines[32] = {
        k_fn_power_on,           k_fn_power_on_wait,         k_fn_attract_reset,
        k_fn_attract_opening,    k_fn_demo_init,             k_fn_demo_run,
        k_fn_demo_after_init,    k_fn_demo_after_wait,       k_fn_attract_scene_init,
        k_fn_attract_scene_wait, k_fn_attract_title_init,    k_fn_attract_title_wait,
        k_fn_attract_demo_init,  k_fn_attract_demo_run,      k_fn_attract_link_join_init,
        k_fn_attract_link_join_run, k_fn_course_select_init, k_fn_course_select_run,
        k_fn_race_start_init,    k_fn_race_start_run,        k_fn_race_begin,
        k_fn_race_run,           k_fn_race_finish_init,      k_fn_race_finish_wait,
        k_fn_ending_init,        k_fn_ending_run,            k_fn_game_over_init,
        k_fn_game_over_wait,     k_fn_race_teardown,         k_fn_teardown_wait,
        k_fn_link_finish_init,   k_fn_link_finish_wait,
    };
    for (uint32_t s = 0; s < 32; s++) plant32(k_state_table + 4 * s, routines[s]);
  }
};

}  // namespace kt_test
