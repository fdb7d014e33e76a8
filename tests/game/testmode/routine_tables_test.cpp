// Every routine table (the list of game/testmode/routine_tables.h) against
// the registry: a row is registered at its address, under its adapter's
// name, with its kind and its cost, once; a row with no native form is not
// registered; nothing is registered outside the tables; the resolver holds
// exactly the rows the game calls through a function pointer; and every
// routine still in a least form returns to its caller.
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "game/testmode/routine_tables.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/func_table.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

constexpr kt_routine_row k_rows[] = {GAME_ROUTINE_TABLES(KT_ROUTINE_ROW)};

// The registry's own probe, registered from a table of the test support.
constexpr uint32_t k_linked_probe = 0x0A000;

class RoutineTables : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_decomp_init();
  }
};

TEST_F(RoutineTables, OneRowPerAddressAndPerName) {
  std::set<uint32_t> addresses;
  std::set<std::string> names;
  for (const kt_routine_row& row : k_rows) {
    EXPECT_TRUE(addresses.insert(row.address).second) << row.name << std::hex << " " << row.address;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
}

TEST_F(RoutineTables, EveryRowIsRegisteredAtItsAddressUnderItsNameOnce) {
  for (const kt_routine_row& row : k_rows) {
    SCOPED_TRACE(row.name);
    int registrations = 0;
    for (int i = 1; i <= kt_decomp_count(); i++) {
      registrations += kt_decomp_get(i)->address == row.address;
    }
    if (!kt_form_registers(row.form)) {
      EXPECT_EQ(registrations, 0) << "a row with no native form is registered";
      continue;
    }
    ASSERT_EQ(registrations, 1);
    const kt_decomp_entry* entry = kt_decomp_get(kt_hook_find(row.address));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->address, row.address);
    EXPECT_EQ(std::string(entry->name), std::string(row.name) + "_abi");
    EXPECT_EQ(entry->kind, row.kind);
    EXPECT_EQ(entry->min_cost, row.cost);
  }
}

TEST_F(RoutineTables, NothingIsRegisteredOutsideTheTables) {
  std::set<uint32_t> addresses;
  for (const kt_routine_row& row : k_rows) addresses.insert(row.address);
  for (int i = 1; i <= kt_decomp_count(); i++) {
    const kt_decomp_entry* entry = kt_decomp_get(i);
    if (entry->address == k_linked_probe) continue;
    EXPECT_TRUE(addresses.count(entry->address)) << entry->name;
  }
}

// The resolver's rows are the rows of every table whose form the game calls
// through a function pointer, a game state's open to every caller and the
// others only to the task list's; a table left out of the resolver's list
// shows here.
TEST_F(RoutineTables, TheResolverHoldsEveryRowCalledThroughAPointer) {
  std::map<uint32_t, uint32_t> expected;  // address -> restricted
  for (const kt_routine_row& row : k_rows) {
    switch (row.form) {
      case kt_form::state:
      case kt_form::state_empty:
      case kt_form::task_open:
        expected[row.address] = 0;
        break;
      case kt_form::task:
      case kt_form::task_empty:
      case kt_form::record:
      case kt_form::record_empty:
      case kt_form::task_by_address:
        expected[row.address] = 1;
        break;
      case kt_form::standard:
      case kt_form::regs:
      case kt_form::custom:
      case kt_form::empty:
      case kt_form::absent:
        break;
    }
  }
  std::map<uint32_t, uint32_t> held;
  for (const dq_handler_entry& entry : dq_handler_rows()) held[entry.address] = entry.restricted;
  EXPECT_EQ(held, expected);
}

// A row's cost is its one cost row; a minimum of 0 makes none. A cost row
// stays where nothing is registered yet.
TEST_F(RoutineTables, EveryCostIsOneCostRow) {
  int count = 0;
  const kt_cost_entry* costs = kt_decomp_costs(&count);
  for (const kt_routine_row& row : k_rows) {
    int found = 0;
    for (int i = 0; i < count; i++) {
      if (costs[i].address != row.address) continue;
      found++;
      EXPECT_EQ(costs[i].cost, row.cost) << row.name;
    }
    EXPECT_EQ(found, row.cost ? 1 : 0) << row.name;
  }
}

// The list routines lie 16 and 52 bytes apart: the object put, the word
// put (which the runtime once held) and the close are three routines, each
// at its own address under its own name, with no other row between them.
TEST_F(RoutineTables, TheListRoutinesDoNotCollide) {
  const std::map<uint32_t, std::string> expected = {
      {0x0788C, "list_put_object_abi"}, {0x0789C, "queue_put_abi"}, {0x078D0, "list_close_abi"}};
  std::map<uint32_t, std::string> rows;
  for (const kt_routine_row& row : k_rows) {
    if (row.address >= 0x0788C && row.address <= 0x078D0) rows[row.address] = std::string(row.name) + "_abi";
  }
  EXPECT_EQ(rows, expected);
  std::set<kt_routine_fn> adapters;
  for (const auto& [address, name] : expected) {
    const kt_decomp_entry* entry = kt_decomp_get(kt_hook_find(address));
    ASSERT_NE(entry, nullptr) << std::hex << address;
    EXPECT_EQ(entry->address, address);
    EXPECT_EQ(std::string(entry->name), name);
    adapters.insert(entry->routine);
  }
  EXPECT_EQ(adapters.size(), expected.size());
}

// Called by guest address as their callers call them, the least forms come
// back at once and say nothing. A task's record is a valid one.
TEST_F(RoutineTables, EveryLeastFormReturnsToItsCaller) {
  constexpr uint32_t k_record = 0x180000;
  int least = 0;
  for (const kt_routine_row& row : k_rows) {
    if (!kt_form_is_least(row.form)) continue;
    SCOPED_TRACE(row.name);
    least++;
    kt_test::plant32(k_record + 8, 0x40);
    kt_ctx.r[12] = k_record;
    kt_ctx.lr = 0x4444;
    kt_test::capture_log_begin();
    kt_call(row.address);
    EXPECT_EQ(kt_test::capture_log_end(), "");
    EXPECT_EQ(kt_ctx.lr, 0x4444u);
    EXPECT_EQ(kt_decomp_get(kt_hook_find(row.address))->calls, 1u);
  }
  EXPECT_GT(least, 0);
}

}  // namespace
