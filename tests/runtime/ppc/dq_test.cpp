/*
 * Tests how a guest handler address becomes a native call. dq_handler looks the address up in a
 * sorted table and answers with a thunk, keeping restricted rows from callers that pass 0; the
 * thunk hands the argument on in the form its routine takes. Addresses that get no thunk can go
 * through dq_dispatch_fallback, which runs them as guest calls through the registry. The recording
 * routines leave what they saw in g_seen, and the dispatch log counts answered lookups and
 * fallbacks.
 */
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/dq.h"

#include <span>
#include <string>

#include "game/race/race_routines.h"
#include "game/system/system_routines.h"
#include "game/world/world_routines.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// The lowest and highest addresses in the table; the lookups just outside it are derived from
// them.
constexpr uint32_t k_first_row = k_fn_power_on;
constexpr uint32_t k_last_row = k_fn_link_task;
constexpr uint32_t k_vblank_row = k_fn_vblank_routine;  // unrestricted
constexpr uint32_t k_link_row = k_fn_link_task;         // restricted: a task routine
constexpr uint32_t k_power_on_wait_row = k_fn_power_on_wait;
constexpr uint32_t k_camera_demo_script_row = k_fn_camera_demo_script;  // a task routine
constexpr uint32_t k_task_park_row = k_fn_task_park;                    // pointer kind
constexpr uint32_t k_task_idle = k_fn_task_idle;
constexpr uint32_t k_record = 0x180000;
// Has no row in the table, so it can be reached only by address, once a test registers a routine
// there.
constexpr uint32_t k_no_row = 0x7000;

// What the recording routines saw.
struct Seen {
  // Every recorder raises this count, but the other fields change only in the recorders that
  // receive them.
  int calls;
  uint32_t argument;
  uint8_t* record;
  uint32_t r1;
  uint32_t lr;
};
Seen g_seen;

void record_argument(uint32_t argument) {
  g_seen.calls++;
  g_seen.argument = argument;
  // Taken during the call, because the code under test restores r1 and lr before it returns.
  g_seen.r1 = kt_ctx.r[1];
  g_seen.lr = kt_ctx.lr;
}
void record_no_argument() { g_seen.calls++; }
void record_pointer(uint8_t* record) {
  g_seen.calls++;
  g_seen.record = record;
}
// A registry routine has no parameters, so the argument is read from guest register r3.
void record_abi() { record_argument(kt_ctx.r[3]); }

class Resolver : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    // Runs inside the base fixture's lifetime, after its set-up here and before its tear-down
    // below. The zeroed g_seen is what lets tests compare call counts exactly.
    dq_reset();
    g_seen = {};
  }
  void TearDown() override {
    dq_reset();
    kt_test::GuestTest::TearDown();
  }
};

// ---- the table and the lookup ----------------------------------------------------------

TEST(HandlerTable, SortedByAddressOnceEachWithTheRestrictedSplit) {
  std::span<const dq_handler_entry> handlers = dq_handler_rows();
  ASSERT_EQ(handlers.size(), size_t(k_dq_handler_count));
  int restricted = 0;
  for (int i = 0; i < k_dq_handler_count; i++) {
    if (i > 0) {
      // The strict comparison rules out duplicates as well as wrong order.
      EXPECT_LT(handlers[i - 1].address, handlers[i].address) << "row " << i;
    }
    EXPECT_NE(handlers[i].thunk, nullptr) << "row " << i;
    EXPECT_NE(dq_handler_routine(i), nullptr) << "row " << i;
    restricted += (handlers[i].restricted & 0xFF) != 0;
  }
  EXPECT_EQ(handlers[0].address, k_first_row);
  EXPECT_EQ(handlers[k_dq_handler_count - 1].address, k_last_row);
  // The split adds up to 187 rows; adding a row or changing its restriction means changing these
  // numbers.
  EXPECT_EQ(restricted, 145);
  EXPECT_EQ(k_dq_handler_count - restricted, 42);
  // One past the last row answers null.
  EXPECT_EQ(dq_handler_routine(k_dq_handler_count), nullptr);
}

TEST_F(Resolver, EveryRowIsFoundAndNoAddressBesideIt) {
  for (const dq_handler_entry& row : dq_handler_rows()) {
    EXPECT_EQ(dq_handler(row.address, 1), row.thunk) << std::hex << row.address;
    // Guest instructions are 4 bytes long and aligned, so an address one byte off can never be
    // another row's.
    EXPECT_EQ(dq_handler(row.address - 1, 1), nullptr) << std::hex << row.address;
    EXPECT_EQ(dq_handler(row.address + 1, 1), nullptr) << std::hex << row.address;
  }
  // The nearest aligned addresses on either side, then extremes; the last two would be negative if
  // compared as signed numbers.
  for (uint32_t outside : {0u, k_first_row - 4, k_last_row + 4, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(dq_handler(outside, 1), nullptr) << std::hex << outside;
  }
}

TEST_F(Resolver, CallersWithoutATaskRecordSeeOnlyUnrestrictedRows) {
  for (const dq_handler_entry& row : dq_handler_rows()) {
    dq_thunk_fn expected = row.restricted ? nullptr : row.thunk;
    EXPECT_EQ(dq_handler(row.address, 0), expected) << std::hex << row.address;
  }
  // Named rows pin the rule down, since the loop above takes its expectation from the table
  // itself.
  EXPECT_NE(dq_handler(k_vblank_row, 0), nullptr);
  EXPECT_EQ(dq_handler(k_link_row, 0), nullptr);
  EXPECT_NE(dq_handler(k_link_row, 1), nullptr);
}

// The table and the registry agree: every row's routine is registered at the
// row's address under its adapter's name.
TEST_F(Resolver, EveryRowsRoutineIsRegisteredAtItsAddress) {
  // Builds the address index, without which the low addresses would not be found.
  kt_decomp_init();
  std::span<const dq_handler_entry> handlers = dq_handler_rows();
  for (int i = 0; i < k_dq_handler_count; i++) {
    uint32_t address = handlers[i].address;
    std::string routine = dq_handler_routine(i);
    int index = kt_hook_find(address);
    ASSERT_NE(index, 0) << routine << " at " << std::hex << address;
    EXPECT_EQ(std::string(kt_decomp_get(index)->name), routine + "_abi") << std::hex << address;
    EXPECT_EQ(kt_decomp_get(index)->kind, kt_kind::verified) << routine;
  }
}

// ---- the thunk kinds ---------------------------------------------------------------------

TEST_F(Resolver, PlainThunkPassesTheArgumentOrNoneToAGameState) {
  dq_thunk_plain(record_argument, 0x180040);
  EXPECT_EQ(g_seen.argument, 0x180040u);
  // The same thunk accepts a routine without parameters and drops the argument.
  dq_thunk_plain(record_no_argument, 0x180040);
  EXPECT_EQ(g_seen.calls, 2);
}

TEST_F(Resolver, TaskRowMakesOneChargedCallWithTheRecordInR12) {
  kt_decomp_init();
  kt_decomp_entry* entry = kt_decomp_get(kt_hook_find(k_camera_demo_script_row));
  ASSERT_NE(entry, nullptr);
  dq_handler(k_camera_demo_script_row, 1)(0x180040);
  EXPECT_EQ(kt_ctx.r[12], 0x180040u);  // where the guest routine takes its record
  EXPECT_EQ(entry->charged, 1u);
}

TEST_F(Resolver, PointerThunkPassesTheRecordInGuestRam) {
  // The word at offset 8 is the record's size, which the thunk checks against the end of guest
  // RAM.
  kt_test::plant32(k_record + 8, 0x40);
  dq_thunk_pointer(record_pointer, k_record);
  EXPECT_EQ(g_seen.record, kt_ram_base + k_record);

  // The task-park row writes through the pointer it was given.
  dq_handler(k_task_park_row, 1)(k_record);
  // Reading the word back by guest address shows that the host pointer led to the same memory.
  EXPECT_EQ(kt_test::peek32(k_record + 12), k_task_idle);
}

TEST_F(Resolver, PointerThunkRefusesARecordThatLeavesGuestRam) {
  struct Case {
    uint32_t record, size;
  };
  const Case cases[] = {
      {k_ram_size, 0},              // past the end
      {k_ram_size - 8, 0},          // the header straddles the end
      {k_ram_size - 0x100, 0x200},  // the record's extent does
      {0xFFFFFFF0, 0},              // the header would wrap
  };
  for (const Case& c : cases) {
    // Only the third case plants a size; the other headers do not fit in RAM. With 0x800000 bytes
    // of RAM that record starts at 0x7FFF00 and would end at 0x800100.
    if (c.size) kt_test::plant32(c.record + 8, c.size);
    kt_test::capture_log_begin();
    dq_thunk_pointer(record_pointer, c.record);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(g_seen.calls, 0) << std::hex << c.record;
    EXPECT_NE(log.find("[dq] task record"), std::string::npos) << std::hex << c.record;
  }
  // The last record that fits whole is run.
  kt_test::plant32(k_ram_size - 0x100 + 8, 0x100);
  // 0x7FFF00 plus 0x100 is exactly the end of RAM, which still counts as inside.
  dq_thunk_pointer(record_pointer, k_ram_size - 0x100);
  EXPECT_EQ(g_seen.calls, 1);
}

TEST_F(Resolver, FrameThunkLowersTheStackBy16AroundTheCall) {
  kt_ctx.r[1] = 0x1EFFC0;
  dq_thunk_frame([] { record_argument(0); });
  EXPECT_EQ(g_seen.r1, 0x1EFFB0u);
  EXPECT_EQ(kt_ctx.r[1], 0x1EFFC0u);
}

TEST_F(Resolver, ByAddressThunkRunsItsAddressThroughTheRegistry) {
  kt_test::add_routine(k_no_row, record_abi);
  kt_ctx.r[3] = 0x55;
  kt_ctx.lr = 0x1234;
  dq_by_address_thunk<k_no_row>(k_record);
  EXPECT_EQ(g_seen.calls, 1);
  // The thunk's own argument, k_record, is not loaded into r3.
  EXPECT_EQ(g_seen.argument, 0x55u);  // registers as the caller left them
  EXPECT_EQ(kt_ctx.lr, 0x1234u);
}

// ---- fallback, call_handler and the charged protocol ----------------------------------------

TEST_F(Resolver, FallbackRunsTheAddressAsAGuestCall) {
  kt_test::add_routine(k_no_row, record_abi);
  kt_ctx.lr = 0x1234;
  dq_dispatch_fallback(k_no_row);
  EXPECT_EQ(g_seen.calls, 1);
  // During the call lr holds the host's return marker; the caller's value is back afterwards.
  EXPECT_EQ(g_seen.lr, k_host_return);
  EXPECT_EQ(kt_ctx.lr, 0x1234u);
}

TEST_F(Resolver, CallHandlerChargesARowAndFallsBackForTheRest) {
  kt_decomp_init();
  kt_decomp_get(kt_hook_find(k_power_on_wait_row))->min_cost = 400;
  kt_ctx.lr = 0x5678;
  uint64_t before = kt_guest_insns();
  call_handler(k_power_on_wait_row);
  // The entry's minimum makes the call cost 400 in all, whatever smaller amount the routine
  // charges itself.
  EXPECT_EQ(kt_guest_insns() - before, 400u);
  EXPECT_EQ(kt_ctx.lr, 0x5678u);

  // A restricted row and an address without a row both run by address.
  kt_test::add_routine(k_camera_demo_script_row, record_abi);
  kt_test::add_routine(k_no_row, record_abi);
  call_handler(k_camera_demo_script_row);
  call_handler(k_no_row);
  // The recorder was registered over the restricted row's own routine, and the later registration
  // wins, so both calls are counted.
  EXPECT_EQ(g_seen.calls, 2);
}

uint32_t g_thunk_charge;
void charging_thunk(uint32_t argument) {
  record_argument(argument);
  kt_cyc += g_thunk_charge;
}
void nothing_abi() {}

TEST_F(Resolver, ChargedCallTopsUpToTheMinimumAndRestoresLr) {
  struct Case {
    uint32_t charge, expected;
  };
  // A charge of 150 is topped up by 250 and a charge of 0 by 400, while 500 is already above the
  // minimum and stays.
  const Case cases[] = {{150, 400}, {500, 500}, {0, 400}};
  // The entry supplies only the minimum cost here; the thunk passed to dq_call_charged is what
  // runs.
  kt_decomp_get(kt_test::add_routine(0x7100, nothing_abi))->min_cost = 400;
  for (const Case& c : cases) {
    g_thunk_charge = c.charge;
    kt_ctx.lr = 0x4444;
    uint64_t before = kt_guest_insns();
    dq_call_charged(0x7100, charging_thunk, 7);
    EXPECT_EQ(kt_guest_insns() - before, c.expected) << c.charge;
    EXPECT_EQ(g_seen.lr, k_host_return);
    EXPECT_EQ(g_seen.argument, 7u);
    EXPECT_EQ(kt_ctx.lr, 0x4444u);
  }
}

// ---- the dispatch log ---------------------------------------------------------------------

TEST_F(Resolver, DispatchLogCountsAnsweredLookupsAndFallbacks) {
  dq_log_enable(1);
  kt_test::add_routine(k_no_row, nothing_abi);
  dq_handler(k_power_on_wait_row, 0);
  dq_handler(k_link_row, 1);
  dq_handler(k_link_row, 0);  // refused: not answered
  dq_handler(k_no_row, 1);    // no row
  for (int i = 0; i < 3; i++) dq_dispatch_fallback(k_no_row);
  kt_test::capture_log_begin();
  dq_dispatch_fallback(k_no_row + 4);  // no routine either: still recorded
  kt_test::capture_log_end();

  // A fresh capture, so that the message about the missing routine stays out of the compared
  // report.
  kt_test::capture_log_begin();
  fell_report();
  EXPECT_EQ(kt_test::capture_log_end(),
            "[dispatch] 0x007000 fallback 3\n"
            "[dispatch] 0x007004 fallback 1\n"
            "[dispatch] table 2 fallback 4\n");
}

TEST_F(Resolver, DispatchLogHoldsAt256Addresses) {
  dq_log_enable(1);
  kt_test::capture_log_begin();
  // The last address is 0x8000 + 4 * 256 = 0x8400, one more than the log holds; 0x83FC is the last
  // that fits.
  for (uint32_t i = 0; i < 257; i++) dq_dispatch_fallback(0x8000 + 4 * i);
  // A full log still counts an address it already has.
  dq_dispatch_fallback(0x8000);
  kt_test::capture_log_end();

  kt_test::capture_log_begin();
  fell_report();
  std::string report = kt_test::capture_log_end();
  EXPECT_NE(report.find("[dispatch] 0x008000 fallback 2\n"), std::string::npos);
  EXPECT_NE(report.find("[dispatch] 0x0083FC fallback 1\n"), std::string::npos);
  EXPECT_EQ(report.find("0x008400"), std::string::npos);  // the 257th address
  // 256 first calls and one repeat make 257; the address that found no room is left out of the
  // total too.
  EXPECT_NE(report.find("[dispatch] table 0 fallback 257\n"), std::string::npos);
}

TEST_F(Resolver, DispatchLogOffOnlyRunsTheAddress) {
  dq_log_enable(0);
  kt_test::add_routine(k_no_row, record_abi);
  dq_handler(k_power_on_wait_row, 0);
  dq_dispatch_fallback(k_no_row);
  EXPECT_EQ(g_seen.calls, 1);
  kt_test::capture_log_begin();
  fell_report();
  // The report still prints its total line, but neither the lookup nor the fallback was counted.
  EXPECT_EQ(kt_test::capture_log_end(), "[dispatch] table 0 fallback 0\n");
}

}  // namespace
