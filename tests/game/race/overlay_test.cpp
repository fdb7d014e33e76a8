#include "game/race/overlay.h"

#include <vector>

#include "game/race/race_map.h"
#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "game/system/tasks.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;

constexpr uint32_t k_record = 0x180000;

class OverlayTasks : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    // A task list of one record.
    plant32(k_task_count, 1);
    plant32(k_record, 1);
    plant32(k_record + 8, 0x40);
  }

  // One field of the task list, the command list emptied first as the
  // vblank does.
  static void field() {
    kt_test::command_list_reset();
    tasks_run_all();
  }
};

// The attract overlay takes three fields to its per-field step: the screen
// cleared, then the normal picture with the credit line's frame, then the
// credit line every field.
TEST_F(OverlayTasks, TheAttractOverlayReachesItsStepInThreeFields) {
  plant32(k_record + 12, k_fn_overlay_attract_task_0);
  field();
  EXPECT_EQ(peek32(k_record + 12), k_fn_overlay_attract_task_1);
  EXPECT_EQ(kt_test::printed().size(), 0u);
  field();
  EXPECT_EQ(peek32(k_record + 12), k_fn_overlay_attract_task_run);
  EXPECT_EQ(kt_test::peek16(0x100004), 0x3300u);
  ASSERT_EQ(kt_test::printed().size(), 1u);  // the frame text
  for (int i = 0; i < 3; i++) {
    field();
    EXPECT_EQ(peek32(k_record + 12), k_fn_overlay_attract_task_run);
    std::vector<kt_test::printed_text> texts = kt_test::printed();
    ASSERT_EQ(texts.size(), 2u);  // the credit state and the prompt
    EXPECT_EQ(texts[1].routine, k_fn_big_text_draw_2x3);
  }
}

// The overlays' per-field steps answer callers without a task record too,
// while their first steps stay the task list's own.
TEST_F(OverlayTasks, ThePerFieldStepsAnswerEveryCaller) {
  for (uint32_t open : {k_fn_overlay_attract_task_run, k_fn_overlay_race_task_run}) {
    EXPECT_NE(dq_handler(open, 0), nullptr) << std::hex << open;
  }
  for (uint32_t restricted : {k_fn_overlay_attract_task_0, k_fn_overlay_attract_task_1, k_fn_overlay_race_task_0}) {
    EXPECT_EQ(dq_handler(restricted, 0), nullptr) << std::hex << restricted;
    EXPECT_NE(dq_handler(restricted, 1), nullptr) << std::hex << restricted;
  }
}

// The race overlay moves to its step after one field and stays there.
TEST_F(OverlayTasks, TheRaceOverlayStaysOnItsStep) {
  plant32(k_record + 12, k_fn_overlay_race_task_0);
  field();
  EXPECT_EQ(peek32(k_record + 12), k_fn_overlay_race_task_run);
  field();
  field();
  EXPECT_EQ(peek32(k_record + 12), k_fn_overlay_race_task_run);
}

// A parked task runs task_park once, then task_idle every field, which
// changes nothing, until its slot is stopped.
TEST_F(OverlayTasks, AParkedTaskIdlesUntilStopped) {
  plant32(k_slot_parked, k_record);
  task_start(k_slot_parked, k_fn_task_park);
  field();
  EXPECT_EQ(peek32(k_record + 12), k_fn_task_idle);
  for (int i = 0; i < 3; i++) {
    field();
    EXPECT_EQ(peek32(k_record + 12), k_fn_task_idle);
    EXPECT_EQ(peek32(k_record), 1u);
  }
  task_stop(k_slot_parked);
  EXPECT_EQ(peek32(k_record), 0u);
  // task_idle's row answers every caller; task_park's only the task list.
  EXPECT_NE(dq_handler(k_fn_task_idle, 0), nullptr);
  EXPECT_EQ(dq_handler(k_fn_task_park, 0), nullptr);
  EXPECT_NE(dq_handler(k_fn_task_park, 1), nullptr);
}

// The pedal calibration reset leaves the brake's bytes' address in r7 for
// its guest callers.
TEST_F(OverlayTasks, FadeQuadsResetLeavesTheBrakeBytesInR7) {
  kt_ctx.r[7] = 0;
  kt_call(k_fn_fade_quads_reset);
  EXPECT_EQ(kt_ctx.r[7], 0x1044A4u);
  EXPECT_EQ(peek32(0x1044A0), 0x48700F18u);
  EXPECT_EQ(peek32(0x1044A4), 0x48700F18u);
}

}  // namespace
