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
#include "tests/support/game/flow_readers.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/port_script.h"
#include "tests/support/game/program_window.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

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

  // What a course set-up needs to end: the board transfers ready and
  // every course's extra model block with two count words that differ, so
  // that its load sends nothing (an extension's send waits for the
  // vblanks). The window is installed here.
  static constexpr uint32_t k_model_block = 0x7F000;
  static void course_load_ready(program_window& window) {
    for (uint32_t c = 0; c < 5; c++) window.bank_word(0, 0x600000 + 4 * c, k_model_block + 0xA00000);
    window.install();
    flow_ready();
    transfers_ready();
    plant32(k_model_block, 1);
    plant32(k_model_block + 4, 2);
  }
  // A tick of the interrupt controller that is a field, the decrementer
  // reloaded as the vblank does, so that the set-ups' vblank and field
  // waits end at the next tick (for irq_set_tick_for_test).
  static void every_tick_a_field() {
    kt_ctx.spr[k_spr_dec] = 0;
    tick_a_field();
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
