#include "game/system/tasks.h"

#include <vector>

#include "game/system/system_routines.h"
#include "game/course/course_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

struct Ran {
  uint32_t routine, record;
};
std::vector<Ran> g_ran;
uint32_t g_redirect_to;  // a record the next task moves the walk to

template <uint32_t A>
void task_abi() {
  g_ran.push_back({A, kt_ctx.r[12]});
  if (g_redirect_to) {
    kt_ctx.r[12] = g_redirect_to;
    g_redirect_to = 0;
  }
}

// Descriptor rows: flags, type, size, first routine, slot.
void plant_descriptors(const std::vector<std::array<uint32_t, 5>>& rows) {
  kt_test::plant32(k_task_count, uint32_t(rows.size()));
  for (size_t i = 0; i < rows.size(); i++) {
    for (int w = 0; w < 5; w++) kt_test::plant32(k_task_descriptors + 20 * i + 4 * w, rows[i][w]);
  }
}

class Tasks : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    EXPECT_NE(kt_decomp_register(0x70000, task_abi<0x70000>, "task_a", kt_kind::verified), 0);
    EXPECT_NE(kt_decomp_register(0x70100, task_abi<0x70100>, "task_b", kt_kind::verified), 0);
    EXPECT_NE(kt_decomp_register(0x70200, task_abi<0x70200>, "task_c", kt_kind::verified), 0);
    kt_test::freeze_registry();
    g_ran.clear();
    g_redirect_to = 0;
  }
};

TEST_F(Tasks, InitBuildsConsecutiveRecordsAndFillsTheSlots) {
  plant_descriptors({{1, 0x1207, 0x40, 0x70000, 0x106000},
                     {0, 0x3, 0x20, 0x70100, 0x106004},
                     {1, 0x4, 0x30, 0x70200, 0x106008}});
  EXPECT_EQ(tasks_init(), 0x180000u + 0x40 + 0x20 + 0x30);
  EXPECT_EQ(kt_test::peek32(0x106000), 0x180000u);
  EXPECT_EQ(kt_test::peek32(0x106004), 0x180040u);
  EXPECT_EQ(kt_test::peek32(0x106008), 0x180060u);
  EXPECT_EQ(kt_test::peek8(0x180004), 0x07);  // only the type's low byte
  EXPECT_EQ(kt_test::peek32(0x18004C), 0x70100u);
}

TEST_F(Tasks, OnlyActiveTasksRunAndEveryRecordCounts) {
  plant_descriptors({{1, 0, 0x40, 0x70000, 0x106000},
                     {0, 0, 0x20, 0x70100, 0x106004},
                     {1, 0, 0x30, 0x70200, 0x106008}});
  tasks_init();
  EXPECT_EQ(tasks_run_all(), 0x180090u);
  ASSERT_EQ(g_ran.size(), 2u);
  EXPECT_EQ(g_ran[0].routine, 0x70000u);
  EXPECT_EQ(g_ran[0].record, 0x180000u);
  EXPECT_EQ(g_ran[1].routine, 0x70200u);
  // Starting and stopping switch the active bit; the routine's top byte is 0.
  g_ran.clear();
  task_start(0x106004, 0xAA070000);
  task_stop(0x106000);
  tasks_run_all();
  ASSERT_EQ(g_ran.size(), 2u);
  EXPECT_EQ(g_ran[0].routine, 0x70000u);  // record 2 now runs 0x070000
  EXPECT_EQ(g_ran[0].record, 0x180040u);
  task_group_stop(0x106000, 3);
  g_ran.clear();
  tasks_run_all();
  EXPECT_TRUE(g_ran.empty());
}

TEST_F(Tasks, ATaskMayMoveTheWalkToAnotherRecord) {
  plant_descriptors({{1, 0, 0x40, 0x70000, 0x106000},
                     {1, 0, 0x20, 0x70100, 0x106004},
                     {1, 0, 0x30, 0x70200, 0x106008}});
  tasks_init();
  g_redirect_to = 0x180040;  // the first task moves the walk to record 2
  // The walk goes on from record 2 by its size, so record 2 itself does not
  // run; the third visit lands past the table and ends the countdown.
  EXPECT_EQ(tasks_run_all(), 0x180090u);
  ASSERT_EQ(g_ran.size(), 2u);
  EXPECT_EQ(g_ran[0].record, 0x180000u);
  EXPECT_EQ(g_ran[1].routine, 0x70200u);
  EXPECT_EQ(g_ran[1].record, 0x180060u);
}

TEST_F(Tasks, CorruptTablesStayInsideGuestRam) {
  // A huge count and a record size that leaves RAM.
  plant_descriptors({{1, 0, 0x7FFFFFF0, 0x70000, 0x106000}});
  kt_test::plant32(k_task_count, 0xFFFFFFFF);
  kt_test::capture_log_begin();
  tasks_init();
  tasks_run_all();
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[tasks]"), std::string::npos);
  EXPECT_LE(g_ran.size(), 1u);
}

TEST_F(Tasks, AGroupStopEndsOnARecordOfSizeZero) {
  plant_descriptors({{1, 0, 0x20, 0x70000, 0x106000}, {1, 0, 0x20, 0x70100, 0x106004}});
  tasks_init();
  // The first record claims size 0: a walk by size would stay on it for
  // the whole count, here four billion steps.
  kt_w32(0x180008, 0);
  task_group_stop(0x106000, 0xFFFFFFFF);
  EXPECT_EQ(kt_r32(0x180000) & 1, 0u);
  // The record after it is not reached by that walk.
  kt_w32(0x180008, 0x20);
  g_ran.clear();
  tasks_run_all();
  ASSERT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(g_ran[0].routine, 0x70100u);
}

// A start writes the routine as a 24-bit address (byte +12 cleared); a group
// start sets the routine word 0x0001xxxx in each of n records, stepping by
// their sizes, and does nothing for n = 0.
TEST_F(Tasks, StartsWriteTheRoutineWordAndGroupStartsStepBySize) {
  plant_descriptors({{0, 0, 0x20, 0xAB070000, 0x106000},
                     {0, 0, 0x30, 0x70100, 0x106004},
                     {0, 0, 0x20, 0x70200, 0x106008}});
  tasks_init();
  task_start(0x106000, 0xFF070100);
  EXPECT_EQ(kt_r32(0x180000) & 1, 1u);
  EXPECT_EQ(kt_r32(0x18000C), 0x00070100u);

  task_group_start(0x106004, 0, 0x1234);
  EXPECT_EQ(kt_r32(0x180020), 0u);
  EXPECT_EQ(kt_r32(0x18002C), 0x70100u);

  task_group_start(0x106004, 2, 0xFFFF5678);
  for (uint32_t record : {0x180020u, 0x180050u}) {
    EXPECT_EQ(kt_r32(record) & 1, 1u) << std::hex << record;
    EXPECT_EQ(kt_r32(record + 12), 0x00015678u) << std::hex << record;
  }
  // The first record is not part of that group.
  EXPECT_EQ(kt_r32(0x18000C), 0x00070100u);
}

// A group start's count is guest data: a record of size 0 ends it as it
// ends a group stop.
TEST_F(Tasks, AGroupStartEndsOnARecordOfSizeZero) {
  plant_descriptors({{0, 0, 0x20, 0x70000, 0x106000}, {0, 0, 0x20, 0x70100, 0x106004}});
  tasks_init();
  kt_w32(0x180008, 0);
  task_group_start(0x106000, 0xFFFFFFFF, 0x0100);
  EXPECT_EQ(kt_r32(0x18000C), 0x00010100u);
  EXPECT_EQ(kt_r32(0x180020) & 1, 0u);
  EXPECT_EQ(kt_r32(0x18002C), 0x70100u);
}

// A task routine reached through the resolver is charged once a call: its
// row's thunk is the charged call, and the task list adds none.
TEST_F(Tasks, ADispatchedTaskIsChargedOnceACall) {
  for (uint32_t routine : {k_fn_cobj4_seen_object_a_wait, k_fn_link_task}) {
    SCOPED_TRACE(routine);
    plant_descriptors({{1, 0, 0x40, routine, 0x106000}});
    tasks_init();
    kt_decomp_entry* entry = kt_decomp_get(kt_hook_find(routine));
    ASSERT_NE(entry, nullptr);
    entry->min_cost = 400;
    uint64_t before = kt_guest_insns();
    tasks_run_all();
    EXPECT_EQ(entry->charged, 1u);
    EXPECT_EQ(entry->topup, 400u);
    EXPECT_EQ(kt_guest_insns() - before, 400u);
  }
}

TEST_F(Tasks, StateDispatchRunsTheStatesRoutineWithItsMask) {
  struct Case {
    uint8_t state;
    uint32_t mask;
  } cases[] = {{0, 0x80000000}, {5, 0x04000000}, {0x25, 0}};
  for (const Case& c : cases) {
    g_ran.clear();
    kt_w8(k_game_state, c.state);
    kt_w32(k_state_table + 4 * c.state, 0x70100);
    game_state_run();
    EXPECT_EQ(kt_r32(0x104000), c.mask) << int(c.state);
    EXPECT_EQ(kt_r8(0x104004), c.state);
    ASSERT_EQ(g_ran.size(), 1u) << int(c.state);
    EXPECT_EQ(g_ran[0].routine, 0x70100u);
  }
}

TEST_F(Tasks, FrameDividersCountToTheirModulus) {
  for (uint32_t field = 1; field <= 30; field++) {
    kt_w32(0x100000, field);
    frame_dividers_tick();
    for (uint32_t n : {3u, 5u, 6u, 7u, 9u, 10u}) {
      EXPECT_EQ(kt_r8(0x105269 + n), field % n) << n << " at " << field;
    }
    for (uint32_t n : {2u, 4u, 8u}) EXPECT_EQ(kt_r8(0x105269 + n), field & (n - 1));
  }
}

TEST_F(Tasks, StartCheckInFreePlayLooksAtTheStartSwitches) {
  struct Case {
    uint8_t free_play;
    uint32_t switches;
    int32_t result;
  } cases[] = {{1, 0x00000010, -1}, {1, 0x40000000, -1}, {1, 0x00000001, 0}, {0, 0x40000010, 0}};
  kt_w8(0x10010F, 1);  // a start costs one credit, and none is there
  for (const Case& c : cases) {
    kt_w8(0x1000F8, c.free_play);
    kt_w32(0x100090, c.switches);
    EXPECT_EQ(game_can_start(), c.result) << std::hex << c.switches;
  }
}

TEST_F(Tasks, VblankInstallSetsTheHookAndTheListPointers) {
  kt_w32(0x100018, 5);
  vblank_install();
  EXPECT_EQ(kt_r32(0x100014), 0x18144u);
  EXPECT_EQ(kt_r32(0x100018), 0u);
  EXPECT_EQ(kt_r32(0x10004C), 0x101600u);
  EXPECT_EQ(kt_r32(0x100050), 0x102000u);
}

// A decrementer routine: counts the field byte as the game's does.
void count_field_abi() {
  kt_w8(0x100037, uint8_t(kt_r8(0x100037) + 1));
  kt_cret = kt_rfi();
}

TEST_F(Tasks, FieldWaitEndsAtTheNextDecrementerInterrupt) {
  kt_test::add_routine(k_fn_decrementer, count_field_abi);
  kt_ctx.msr = 0x9000;
  kt_ctx.spr[k_spr_dec] = 1000;  // crosses zero after 63 us
  kt_w8(0x100009, 0);
  EXPECT_EQ(frame_end_wait(), 1u);
  EXPECT_GE(kt_work, 63u);
  EXPECT_EQ(kt_r8(0x100037), 0);
  EXPECT_EQ(kt_r8(0x100009), 0);
}

}  // namespace
