/*
 * Tests the registry that ties native routines to guest addresses. A registration appends an entry
 * to a bounded array and answers with its index, counted from 1, with 0 for a refusal;
 * kt_hook_find leads from an address back to that index. Low addresses are found through an index
 * that must first be built, by kt_decomp_init or the fixture's freeze, while high ones have a
 * smaller list of their own. Start-up entries are already present, so the tests allow for them,
 * and they read refusals and replacements from the captured log.
 */
#include "runtime/ppc/decomp.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using Registry = kt_test::GuestTest;

// The tests register these two without calling them; having two lets a replacement bring a
// different routine.
void nothing_abi() {}
void other_abi() {}

TEST_F(Registry, RoutineRegisteredInALibraryFileIsFoundByAddress) {
  kt_test::freeze_registry();
  kt_decomp_entry* e = kt_decomp_get(kt_hook_find(0x0000A000));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "linked_probe_abi");
  // Cleared first, so that a value left in r3 cannot pass for the routine's answer.
  kt_ctx.r[3] = 0;
  kt_call(0x0000A000);
  EXPECT_EQ(kt_ctx.r[3], 0x4C494E4Bu);
}

// The fill lies where the program has no routine, so that it replaces none.
TEST_F(Registry, FullRegistryRefusesWithAMessage) {
  kt_test::capture_log_begin();
  // The count grows with each success, so every round gets a new address. The check must be an
  // ASSERT: a refusal would leave the count as it was and the loop would not end.
  while (kt_decomp_count() < k_decomp_max) {
    ASSERT_NE(kt_decomp_register(0xF0000 + 4 * kt_decomp_count(), nothing_abi, "fill_abi",
                                 kt_kind::verified),
              0);
  }
  EXPECT_EQ(kt_decomp_register(0x00050000, other_abi, "one_too_many_abi", kt_kind::verified), 0);
  std::string log = kt_test::capture_log_end();
  // The whole log is compared, so the fill must not have logged a replacement either.
  EXPECT_EQ(log, "[decomp] cannot register one_too_many_abi at 00050000\n");
  EXPECT_EQ(kt_decomp_count(), k_decomp_max);
}

TEST_F(Registry, SixtyFifthHighRegistrationIsRefusedWhileLowOnesGoOn) {
  int high_before = 0;
  // Indices start at 1, so the count itself is the last valid one.
  for (int i = 1; i <= kt_decomp_count(); i++) {
    if (kt_decomp_get(i)->address >= k_hook_limit) high_before++;
  }
  // Starts at the number of high entries already there, so that the two together just reach the
  // limit. Slot 5, for example, registers 0xFFF00500.
  for (int i = high_before; i < k_decomp_max_high; i++) {
    ASSERT_NE(kt_decomp_register(0xFFF00000 + 0x100 * i, nothing_abi, "high_abi", kt_kind::verified), 0);
  }
  kt_test::capture_log_begin();
  EXPECT_EQ(kt_decomp_register(0xFFF80000, other_abi, "high_extra_abi", kt_kind::draft), 0);
  EXPECT_EQ(kt_test::capture_log_end(), "[decomp] cannot register high_extra_abi at FFF80000\n");
  // The refusal above came from the high list alone; the array still has room for a low address.
  EXPECT_NE(kt_decomp_register(0x00002000, other_abi, "low_abi", kt_kind::draft), 0);
}

// The high entries are found by address whatever their order and however
// full the list, a high address without one finds nothing, and the reset
// forgets what a test registered while the start-up's entries stay.
TEST_F(Registry, EveryHighEntryIsFoundAndTheResetKeepsOnlyTheStartUps) {
  std::vector<std::pair<uint32_t, int>> startup, added;
  for (int i = 1; i <= kt_decomp_count(); i++) {
    uint32_t address = kt_decomp_get(i)->address;
    // Looked up without a freeze: high addresses do not wait for the index to be built.
    if (address >= k_hook_limit) startup.push_back({address, kt_hook_find(address)});
  }
  for (int i = int(startup.size()); i < k_decomp_max_high; i++) {
    uint32_t address = 0xF8000000 + 0x100 * uint32_t(i);  // where the program has none
    added.push_back({address, kt_decomp_register(address, nothing_abi, "high_abi", kt_kind::verified)});
    ASSERT_NE(added.back().second, 0);
  }
  for (const auto& [address, index] : startup) EXPECT_EQ(kt_hook_find(address), index) << std::hex << address;
  for (const auto& [address, index] : added) EXPECT_EQ(kt_hook_find(address), index) << std::hex << address;
  // 0xF8000004 falls between two slots, which lie 0x100 apart, and 0xF800FF00 would be slot 255,
  // past the end of the fill.
  for (uint32_t missing : {0x00100000u, 0xF8000004u, 0xF800FF00u, 0xFFFFFFFCu}) {
    EXPECT_EQ(kt_hook_find(missing), 0) << std::hex << missing;
  }

  kt_decomp_reset();
  for (const auto& [address, index] : startup) EXPECT_EQ(kt_hook_find(address), index) << std::hex << address;
  for (const auto& [address, index] : added) EXPECT_EQ(kt_hook_find(address), 0) << std::hex << address;
}

// The later one wins, and the second registration is logged with both names.
TEST_F(Registry, LaterRegistrationAtAnAddressWinsAndIsLogged) {
  for (uint32_t address : {0x00003000u, 0xFFF19D20u}) {
    int first = kt_decomp_register(address, nothing_abi, "first_abi", kt_kind::verified);
    kt_test::capture_log_begin();
    int second = kt_decomp_register(address, other_abi, "second_abi", kt_kind::draft);
    std::string log = kt_test::capture_log_end();
    // The low address needs the index built before it can be looked up.
    kt_test::freeze_registry();
    // The replacement gets an entry of its own; the first one is not overwritten.
    EXPECT_NE(first, second);
    EXPECT_EQ(kt_hook_find(address), second) << std::hex << address;
    char line[80];
    std::snprintf(line, sizeof line, "[decomp] second_abi registered at %08X over first_abi\n", address);
    EXPECT_EQ(log, line);
  }
}

TEST_F(Registry, AFirstRegistrationAtAnAddressLogsNothing) {
  kt_test::capture_log_begin();
  EXPECT_NE(kt_decomp_register(0x00003100, nothing_abi, "alone_abi", kt_kind::verified), 0);
  EXPECT_EQ(kt_test::capture_log_end(), "");
}

TEST_F(Registry, IndexIsBuiltOnlyByInitAndCostsLandOnTheirEntries) {
  int e = kt_decomp_register(0x00004000, nothing_abi, "costed_abi", kt_kind::verified);
  // The cost is matched to its entry by address, and this works before the index exists.
  kt_decomp_cost(0x00004000, 321);
  kt_decomp_cost(0x00004100, 999);  // no routine there: ignored
  EXPECT_EQ(kt_hook_find(0x00004000), 0);  // not yet frozen
  kt_test::capture_log_begin();
  kt_decomp_init();
  kt_decomp_init();  // once only
  std::string log = kt_test::capture_log_end();
  // The test's folder holds no routine table.
  EXPECT_EQ(log, "[decomp] no functions.csv: comparing every register\n[decomp] " +
                     std::to_string(kt_decomp_count()) +
                     " routine(s) registered, replace=on+drafts, probing none\n");
  EXPECT_EQ(kt_hook_find(0x00004000), e);
  EXPECT_EQ(kt_decomp_get(e)->min_cost, 321u);
  EXPECT_EQ(kt_hook_find(0x00004100), 0);
  // A registration after init reaches the array but not the index.
  EXPECT_NE(kt_decomp_register(0x00004200, other_abi, "late_abi", kt_kind::verified), 0);
  EXPECT_EQ(kt_hook_find(0x00004200), 0);
}

TEST_F(Registry, NewEntriesHaveAllOutputsAndNoCost) {
  kt_decomp_entry* e = kt_decomp_get(kt_decomp_register(0x4400, nothing_abi, "fresh_abi", kt_kind::draft));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, kt_kind::draft);
  // With all bits set every register counts as an output. The widths match the processor's 32
  // general registers, 32 floating-point registers and 8 condition fields.
  EXPECT_EQ(e->gpr_mask, 0xFFFFFFFFu);
  EXPECT_EQ(e->fpr_mask, 0xFFFFFFFFu);
  EXPECT_EQ(e->cr_mask, 0xFF);
  EXPECT_EQ(e->min_cost, 0u);
  EXPECT_EQ(e->calls, 0u);
}

}  // namespace
