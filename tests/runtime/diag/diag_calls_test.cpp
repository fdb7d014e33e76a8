/*
 * Exercises the diagnostics around replaced guest routines: how switches and the routine table are
 * read, what poisoning, tracing, watching and probing do to a call, and what the reports print. A
 * typical call test registers small host functions at k_one and k_two, fills a kt_diag_config,
 * hands it to kt_decomp_init_with, makes calls through kt_call or kt_dcall and compares the
 * captured log or written files with exact text. The routines and the tests share the guest state
 * in kt_ctx, kt_cyc and kt_cret, and two run counters. Registration comes before the
 * initialisation, since the table and the address lists act on registered entries.
 */
#include "runtime/diag/diag_calls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/devices/bus.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

// Every switch goes off after each test too, so that the reports at the
// process's exit find nothing to write.
class DiagCalls : public kt_test::GuestTest {
 protected:
  void TearDown() override { kt_diag_calls_reset(); }
};

// Where the program has no routine, so that the tests' replace none.
constexpr uint32_t k_one = 0xF1000;
constexpr uint32_t k_two = 0xF1100;

// Leaves the guest state alone, so a changed register after a call comes from the diagnostics or
// from the test itself.
void nothing_abi() {}

// Changes two general registers and one floating-point register that a routine must hand back
// unchanged. A second call writes the same 2.5 to f14 but moves r1 and r31 again, so a report that
// still names f14 has gathered the changes over the calls.
void changes_kept_abi() {
  kt_ctx.r[31] += 1;
  kt_ctx.f[14] = 2.5;
  kt_ctx.r[1] -= 16;
  kt_cyc += 10;
}

// Uses 3 cycles and then names k_two as the place to go on, instead of returning to the caller.
// With a cost entry of 100 the remaining 97 are what the call is topped up by.
void branches_to_two_abi() {
  kt_cyc += 3;
  kt_cret = k_two;
}

// A registered routine takes no arguments, so its runs are counted in a global that the test sets
// to 0 first. two_abi leaves kt_cret alone, and a call that reaches it ends normally at its
// return.
int g_two_runs;
void two_abi() { g_two_runs++; }

// Replaces the file's former content, so one name can serve row after row. The ASSERT leaves this
// helper only; the calling test goes on after a failed opening.
void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Works in a folder of its own for the test's length.
class in_scratch {
 public:
  // If getcwd fails, old_ stays empty and the destructor leaves the working folder as it is.
  in_scratch() : dir_("diag") {
    char old[4096];
    if (getcwd(old, sizeof old)) old_ = old;
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // The body runs before the members are destroyed, so the process has left the folder by the time
  // dir_ goes. A failed return aborts: later tests that use relative names would otherwise work in
  // the wrong place.
  ~in_scratch() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) std::abort();
  }
  // Names come in the order readdir gives them, unsorted, so comparing the result with a fixed
  // list is sound for a single file. A folder that can't be opened gives an empty list.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(d);
    }
    return names;
  }

 private:
  kt_test::scratch_dir dir_;
  std::string old_;
};

// ---- switches ----------------------------------------------------------------------------

TEST(DiagSwitches, NumbersAreDecimalHexOrOctalAndWhole) {
  // The prefix picks the base: 0x1F is 16 + 15 = 31 and 017 is 8 + 7 = 15. 08 is refused because 8
  // is no octal digit, and 18446744073709551616 because it is 2 to the 64th, one more than a
  // uint64_t holds.
  struct row {
    const char* text;
    int ok;
    uint64_t value;
  } const rows[] = {
      {"50", 1, 50},
      {"0x1F", 1, 31},
      {"0X10", 1, 16},
      {"017", 1, 15},
      {"0", 1, 0},
      {"", 0, 0},
      {"abc", 0, 0},
      {"12x", 0, 0},
      {"0x", 0, 0},
      {"08", 0, 0},
      {"-3", 0, 0},
      {"18446744073709551616", 0, 0},
      {"18446744073709551615", 1, UINT64_MAX},
  };
  for (const row& r : rows) {
    // 7 is the expected value of no row, so finding it again shows that a refused text left the
    // output untouched.
    uint64_t value = 7;
    EXPECT_EQ(kt_diag_parse_number(r.text, &value), r.ok) << r.text;
    EXPECT_EQ(value, r.ok ? r.value : 7u) << r.text;
  }
  EXPECT_EQ(kt_diag_parse_number(nullptr, nullptr), 0);
}

// The entries are read as hexadecimal even without a prefix, and spaces around an entry are
// accepted.
TEST(DiagSwitches, AddressListsAreBoundedAndSkipMalformedEntriesWithOneMessage) {
  // Writes decimal digits that the parser reads as hexadecimal: 512 entries run from "1000" to
  // "1511", so the last address is 0x1511. The 513th would be "1512", and it is the one dropped.
  auto list_of = [](int n) {
    std::string text;
    for (int i = 0; i < n; i++) text += (i ? "," : "") + std::to_string(1000 + i);
    return text;
  };
  struct row {
    std::string text;
    int kept;
    uint32_t first, last;
    const char* log;
  } const rows[] = {
      {"1000,0x2000, 3000 ", 3, 0x1000, 0x3000, ""},
      {list_of(512), 512, 0x1000, 0x1511, ""},
      {list_of(513), 512, 0x1000, 0x1511,
       "[decomp] KT_DECOMP_ONLY: more than 512 addresses, the rest dropped\n"},
      {"1000,zz,2000,,123456789", 2, 0x1000, 0x2000,
       "[decomp] KT_DECOMP_ONLY: \"zz\" is not a hexadecimal address, skipped\n"},
  };
  // One list serves all rows, so each parse has to start again at slot 0. In the last row 2000
  // must land in slot 1, right after 1000: the malformed zz between them takes no slot. The empty
  // entry and the nine-digit one are skipped as well, without a line of their own.
  static kt_diag_list list;
  for (const row& r : rows) {
    kt_test::capture_log_begin();
    EXPECT_EQ(kt_diag_parse_list("KT_DECOMP_ONLY", r.text.c_str(), &list), r.kept) << r.text;
    EXPECT_EQ(kt_test::capture_log_end(), r.log) << r.text;
    EXPECT_EQ(list.address[0], r.first);
    EXPECT_EQ(list.address[r.kept - 1], r.last);
  }
}

// The environment reader fills the record; everything it does not see stays
// at the defaults.
TEST(DiagSwitches, EnvironmentReaderFillsTheRecord) {
  static kt_diag_config c;
  // No switch has been set here yet, so this first reading gives the defaults that the next lines
  // pin.
  kt_diag_config_from_env(&c);
  EXPECT_FALSE(c.replace_off || c.call_direct || c.stub_kept || c.poison_set || c.diff_set);
  EXPECT_EQ(c.trace_calls, 0);
  EXPECT_EQ(c.diff_n, 50u);
  // A count and a starting point: trace 5 calls, beginning at 0x10 = 16.
  kt_test::set_switch("KT_TRACE_CALLS", "5@0x10");
  kt_test::set_switch("KT_DCALL_POISON", "1");
  kt_test::set_switch("KT_DECOMP_ONLY", "1000,2000");
  kt_test::set_switch("KT_DIFF_N", "010");
  kt_test::set_switch("KT_CLAMP_REPORT", "clamp.txt");
  kt_diag_config_from_env(&c);
  // The switches are cleared before the checks, so a failing expectation can't leave them set for
  // the tests that follow.
  for (const char* name :
       {"KT_TRACE_CALLS", "KT_DCALL_POISON", "KT_DECOMP_ONLY", "KT_DIFF_N", "KT_CLAMP_REPORT"}) {
    kt_test::set_switch(name, nullptr);
  }
  EXPECT_EQ(c.trace_calls, 5);
  EXPECT_EQ(c.trace_from, 16u);
  EXPECT_TRUE(c.poison_set && c.poison.all);
  EXPECT_TRUE(c.only_set);
  EXPECT_EQ(c.only.count, 2);
  // KT_DIFF_N was "010", which the leading zero makes octal: 8, neither 10 nor the default 50.
  EXPECT_EQ(c.diff_n, 8u);
  EXPECT_EQ(c.clamp_report, 2);
  EXPECT_STREQ(c.clamp_out, "clamp.txt");
  // A name too long for the record is refused, not cut to another name.
  std::string long_name(k_diag_path_max, 'a');
  kt_test::set_switch("KT_ICALL_OUT", long_name.c_str());
  kt_test::capture_log_begin();
  kt_diag_config_from_env(&c);
  kt_test::set_switch("KT_ICALL_OUT", nullptr);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[decomp] KT_ICALL_OUT: longer than 255 characters, ignored\n");
  EXPECT_STREQ(c.icall_out, "");
}

// ---- the routine table -------------------------------------------------------------------------

TEST_F(DiagCalls, RoutineTableRowsAreBoundedAndMalformedOnesIgnoredOnce) {
  int one = kt_decomp_register(k_one, nothing_abi, "one_abi", kt_kind::verified);
  kt_test::freeze_registry();
  // The address and 32 times r3 make 33 fields, one more than a row may have.
  std::string many_fields = "F1000";
  for (int i = 0; i < 32; i++) many_fields += ",r3";
  struct row {
    const char* name;
    std::string text;
    int applied;
    std::string log;
  } const rows[] = {
      {"header only", "addr,name,outputs\n", 0, ""},
      {"header without addr", "address,outputs\nF1000,r3\n", 0,
       "[decomp] t.csv: the first line names no addr column; the file is ignored\n"},
      {"too many fields", "addr,outputs\n" + many_fields + "\n" + many_fields + "\nF1000,r3\n", 1,
       "[decomp] t.csv:2: more than 32 fields, row ignored\n"},
      {"not a number", "addr,outputs\nzz12,r3\n0xq,r3\nF1000,r3\n", 1,
       "[decomp] t.csv:2: no hexadecimal address, row ignored\n"},
      {"line past the cap", "addr,outputs\nF1000," + std::string(1100, 'r') + "\nF1000,r3\n", 1,
       "[decomp] t.csv:2: line longer than 1024 characters ignored\n"},
      {"no routine there", "addr,outputs\nF3000,r3\n0xF1000,r3\n", 1,
       "[decomp] t.csv:2: no routine at 000F3000, row ignored\n"},
      {"CRLF and blank lines", "addr,outputs\r\n\r\nF1000,r3\r\n", 1, ""},
  };
  in_scratch here;
  for (const row& r : rows) {
    write_file("t.csv", r.text);
    kt_decomp_entry* e = kt_decomp_get(one);
    // Setting every bit beforehand makes the effect visible: an applied "r3" leaves bit 3 alone,
    // 0x8, while a table without an applied row must leave 0xFFFFFFFF.
    e->gpr_mask = 0xFFFFFFFF;
    kt_test::capture_log_begin();
    EXPECT_EQ(kt_decomp_read_table("t.csv", "outputs"), r.applied) << r.name;
    EXPECT_EQ(kt_test::capture_log_end(), r.log) << r.name;
    EXPECT_EQ(e->gpr_mask, r.applied ? 0x8u : 0xFFFFFFFFu) << r.name;
  }
  // A missing table returns -1, which tells it apart from a table that was read but had no row to
  // apply, which returns 0.
  kt_test::capture_log_begin();
  EXPECT_EQ(kt_decomp_read_table("absent.csv", "outputs"), -1);
  EXPECT_EQ(kt_test::capture_log_end(), "[decomp] no absent.csv: comparing every register\n");
}

// A routine table that is no regular file, or larger than any table, is
// refused unread with its path and the reason, and every register is
// compared as without one. A pipe of the table's name held the start for
// ever: it is refused at once, at the start too.
TEST_F(DiagCalls, RoutineTableThatIsNoRegularFileOrTooLargeIsRefusedUnread) {
  int one = kt_decomp_register(k_one, nothing_abi, "one_abi", kt_kind::verified);
  in_scratch here;
  for (kt_test::refused_file kind : kt_test::k_refused_files) {
    SCOPED_TRACE(kt_test::refused_file_name(kind));
    ASSERT_TRUE(kt_test::make_refused_file(kind, "t.csv", k_diag_table_bytes_max));
    // Set again for each kind, so that a mask changed in one round can't be mistaken for the
    // result of the next.
    kt_decomp_get(one)->gpr_mask = 0xFFFFFFFF;
    kt_test::capture_log_begin();
    EXPECT_EQ(kt_decomp_read_table("t.csv", "outputs"), -1);
    EXPECT_EQ(kt_test::capture_log_end(),
              "[decomp] t.csv: " + kt_test::refused_file_reason(kind, k_diag_table_bytes_max) +
                  " -- not read; comparing every register\n");
    EXPECT_EQ(kt_decomp_get(one)->gpr_mask, 0xFFFFFFFFu);
    // The name has to be free again before the next kind of file can be made under it.
    ASSERT_EQ(std::remove("t.csv"), 0);
  }
  // functions.csv is the name kt_decomp_init_with reads by itself. No writer ever opens this pipe,
  // so an ordinary blocking open for reading would wait; that the call comes back at all is part
  // of the check.
  ASSERT_EQ(mkfifo("functions.csv", 0600), 0);
  static kt_diag_config defaults;
  kt_test::capture_log_begin();
  kt_decomp_init_with(defaults);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[decomp] functions.csv: not a regular file -- not read"), std::string::npos)
      << log;
  EXPECT_EQ(kt_decomp_get(one)->gpr_mask, 0xFFFFFFFFu);
}

// Bit n of a mask stands for register or field n: r3 and r31 give 0x8 + 0x80000000, f1 gives 0x2,
// cr0 and cr7 give 0x1 + 0x80. The result of load_masks is the number of tokens it could not use.
TEST_F(DiagCalls, OutputTokensSetTheMasks) {
  kt_decomp_entry* e =
      kt_decomp_get(kt_decomp_register(k_one, nothing_abi, "one_abi", kt_kind::verified));
  EXPECT_EQ(load_masks(e, " r3 r31 f1 cr0 cr7 lr fpscr "), 0);
  EXPECT_EQ(e->gpr_mask, 0x80000008u);
  EXPECT_EQ(e->fpr_mask, 0x2u);
  EXPECT_EQ(e->cr_mask, 0x81u);
  EXPECT_TRUE(e->sets_lr && e->sets_fpscr);
  EXPECT_FALSE(e->sets_ctr || e->sets_xer);
  // Out of range or unknown: counted and left out.
  EXPECT_EQ(load_masks(e, "cr8 r32 f99 sp r4"), 4);
  // r4 alone gives 0x10. The bits of r3 and r31 from the call before are gone, so load_masks
  // replaces the masks and does not add to them.
  EXPECT_EQ(e->gpr_mask, 0x10u);
  EXPECT_EQ(e->cr_mask, 0u);
  // The quotation marks a table field may carry are accepted around the word, and ALL also turns
  // on the flags that no register number reaches.
  EXPECT_EQ(load_masks(e, "\"ALL\""), 0);
  EXPECT_EQ(e->gpr_mask, 0xFFFFFFFFu);
  EXPECT_EQ(e->cr_mask, 0xFFu);
  EXPECT_TRUE(e->sets_ctr && e->sets_xer);
}

// With the defaults the run reads the routine table and writes nothing.
TEST_F(DiagCalls, DefaultRunWritesNoFile) {
  in_scratch here;
  write_file("functions.csv", "addr,outputs\nF1000,r3\n");
  int one = kt_decomp_register(k_one, changes_kept_abi, "one_abi", kt_kind::verified);
  static kt_diag_config defaults;
  // The table is looked up in the working folder, so the scratch folder and the file must both be
  // in place before this call.
  kt_decomp_init_with(defaults);
  EXPECT_EQ(kt_decomp_get(one)->gpr_mask, 0x8u);
  kt_call(k_one);
  kt_test::capture_log_begin();
  kt_decomp_report();
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(here.files(), std::vector<std::string>{"functions.csv"});
}

// ---- poisoning and kept registers ---------------------------------------------------------------

TEST_F(DiagCalls, PoisonFillsTheVolatileRegistersAndCountsCalls) {
  EXPECT_NE(kt_decomp_register(k_one, nothing_abi, "one_abi", kt_kind::verified), 0);
  static kt_diag_config c;
  // The record is static, so it is put back to its defaults before the switches of this test are
  // set.
  c = kt_diag_config{};
  c.poison_set = 1;
  c.poison.count = 1;
  c.poison.address[0] = k_one;
  kt_decomp_init_with(c);
  kt_ctx.r[1] = 0x7000;
  for (int i = 0; i < 2; i++) {
    // Set anew for each round, because both the poisoning and the routine below flip bits of it.
    kt_ctx.cr = 0x12345678;
    // The lambda stands in for the callee: it runs after the registers are poisoned, so its checks
    // see what a real routine would find on entry.
    kt_dcall(k_one, [] {
      // A marker carries its register's number, so a stray value tells which register was read: r3
      // holds k_poison_gpr + 3. r1 is the stack pointer and must come through unharmed, as the
      // next check shows.
      for (int n : {0, 2, 3, 12}) EXPECT_EQ(kt_ctx.r[n], k_poison_gpr + uint32_t(n)) << n;
      EXPECT_EQ(kt_ctx.r[1], 0x7000u);
      for (int n = 0; n <= 13; n++) EXPECT_EQ(kt_ctx.f[n], kt_poison_fpr(n)) << n;
      EXPECT_EQ(kt_ctx.ctr, k_poison_ctr);
      // The condition register is changed by an XOR, not overwritten, so the remaining bits still
      // hold the caller's values.
      EXPECT_EQ(kt_ctx.cr, 0x12345678u ^ k_poison_cr_bit);
      // r14 and condition field 2 must survive a call. Field 0 is the top four bits, so field 2
      // lies at 0x00F00000. The report names both as changed.
      kt_ctx.r[14] += 1;
      kt_ctx.cr ^= 0x00F00000;  // field 2
    });
  }
  // Not listed: untouched and uncounted.
  kt_ctx.r[5] = 5;
  kt_dcall(k_two, [] { EXPECT_EQ(kt_ctx.r[5], 5u); });
  // Every marker differs from every other.
  for (int a = 0; a <= 13; a++) {
    for (int b = a + 1; b <= 13; b++) EXPECT_NE(kt_poison_fpr(a), kt_poison_fpr(b));
    EXPECT_LT(kt_poison_fpr(a), 0.0);
  }
  kt_test::capture_log_begin();
  kt_decomp_report();
  EXPECT_EQ(kt_test::capture_log_end(),
            "[dcall] 0xF1000 calls 2\n[dcall] 0xF1000 changes r14 cr2\n");
}

// After the call only what the routine is not known to set is poisoned: its
// results reach the caller.
TEST_F(DiagCalls, PoisonLeaveKeepsTheRoutinesOutputs) {
  int one = kt_decomp_register(k_one, nothing_abi, "one_abi", kt_kind::verified);
  static kt_diag_config c;
  c = kt_diag_config{};
  c.poison_set = 1;
  c.poison.all = 1;
  c.poison_leave = 1;
  kt_decomp_init_with(c);
  // Loaded after the initialisation, which reads the routine table itself and so could set the
  // masks again.
  EXPECT_EQ(load_masks(kt_decomp_get(one), "r3 f1 ctr"), 0);
  kt_dcall(k_one, [] {
    kt_ctx.r[3] = 42;
    kt_ctx.f[1] = 1.5;
    kt_ctx.ctr = 9;
  });
  EXPECT_EQ(kt_ctx.r[3], 42u);
  EXPECT_EQ(kt_ctx.f[1], 1.5);
  EXPECT_EQ(kt_ctx.ctr, 9u);
  // r4 and f2 are not among the listed outputs, so after the return they hold markers. A caller
  // that wrongly relied on them would read an obviously odd value.
  EXPECT_EQ(kt_ctx.r[4], k_poison_gpr + 4);
  EXPECT_EQ(kt_ctx.f[2], kt_poison_fpr(2));
}

TEST_F(DiagCalls, StubKeptReportsTheNonVolatileRegistersACallChanged) {
  EXPECT_NE(kt_decomp_register(k_one, changes_kept_abi, "one_abi", kt_kind::verified), 0);
  EXPECT_NE(kt_decomp_register(k_two, nothing_abi, "two_abi", kt_kind::verified), 0);
  static kt_diag_config c;
  c = kt_diag_config{};
  c.stub_kept = 1;
  kt_decomp_init_with(c);
  kt_ctx.r[1] = 0x7000;
  kt_call(k_one);
  kt_call(k_one);
  kt_call(k_two);
  kt_test::capture_log_begin();
  kept_report();
  // Only addresses that changed any; each once.
  EXPECT_EQ(kt_test::capture_log_end(), "[stub] 0xF1000 changes r1 r31 f14\n");
  kt_test::capture_log_begin();
  // With the whole mask set, the names must jump from r1 to r13 and stop after cr4. A 64-bit mask
  // has more bits than there are names for, and the spare ones must print nothing.
  kept_print("stub", 0xABC, ~uint64_t{0});
  std::string all = kt_test::capture_log_end();
  EXPECT_EQ(all.rfind("[stub] 0xABC changes r1 r13 r14 ", 0), 0u) << all;
  EXPECT_NE(all.find(" r31 f14 "), std::string::npos);
  EXPECT_NE(all.find(" f31 cr2 cr3 cr4\n"), std::string::npos);
}

// ---- kt_call and the run loop ---------------------------------------------------------------

TEST_F(DiagCalls, CallDirectRunsTheRoutineAndTheRunLoopOnlyWhereItGoesOn) {
  int one = kt_decomp_register(k_one, branches_to_two_abi, "one_abi", kt_kind::verified);
  EXPECT_NE(kt_decomp_register(k_two, two_abi, "two_abi", kt_kind::verified), 0);
  // Gives the routine a minimum cost of 100, against the 3 cycles it uses itself.
  kt_decomp_cost(k_one, 100);
  static kt_diag_config c;
  c = kt_diag_config{};
  c.call_direct = 1;
  kt_decomp_init_with(c);
  g_two_runs = 0;
  // The call needs lr for its own return address, so the caller's value has to be back in place
  // afterwards.
  kt_ctx.lr = 0x4444;
  kt_test::capture_log_begin();
  kt_call(k_one);
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(g_two_runs, 1);
  EXPECT_EQ(kt_ctx.lr, 0x4444u);
  kt_decomp_entry* e = kt_decomp_get(one);
  EXPECT_EQ(e->calls, 1u);
  EXPECT_EQ(e->charged, 1u);
  // 100 from the cost entry less the 3 used cycles.
  EXPECT_EQ(e->topup, 97u);
}

int g_ended_runs;
// Sends the run to k_end_of_interrupt, which the log shows as FFFFFFF0. That is not the return
// address of the call, so kt_call counts it as having ended elsewhere.
void ends_the_interrupt_abi() {
  g_ended_runs++;
  kt_cret = k_end_of_interrupt;
}

// The direct path's calls that end elsewhere share kt_call's cap on lines.
TEST_F(DiagCalls, CallDirectThatEndsElsewhereIsLoggedUnderTheCallsCap) {
  EXPECT_NE(kt_decomp_register(k_one, branches_to_two_abi, "one_abi", kt_kind::verified), 0);
  EXPECT_NE(kt_decomp_register(k_two, ends_the_interrupt_abi, "two_abi", kt_kind::verified), 0);
  static kt_diag_config c;
  c = kt_diag_config{};
  c.call_direct = 1;
  kt_decomp_init_with(c);
  g_ended_runs = 0;
  kt_test::capture_log_begin();
  // Calls 1 to 16 get a line each, call 17 gets the line about the cap, and 18 to 20 are silent.
  // The cap concerns the log alone: the routine still runs 20 times.
  for (int i = 0; i < 20; i++) kt_call(k_one);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(g_ended_runs, 20);
  std::string want;
  for (int i = 0; i < 16; i++) want += "[decomp] kt_call(000F1000) ended at FFFFFFF0\n";
  want += "[decomp] kt_call ended away from its return: more than 16, the rest only counted\n";
  EXPECT_EQ(log, want);
}

TEST_F(DiagCalls, TraceAndProfileAndCallPairsRecordTheSteps) {
  in_scratch here;
  EXPECT_NE(kt_decomp_register(k_one, branches_to_two_abi, "one_abi", kt_kind::verified), 0);
  EXPECT_NE(kt_decomp_register(k_two, two_abi, "two_abi", kt_kind::verified), 0);
  static kt_diag_config c;
  c = kt_diag_config{};
  // The two calls below make four steps, k_one and k_two twice over, but the trace ends after its
  // first line.
  c.trace_calls = 1;
  std::snprintf(c.call_profile, sizeof c.call_profile, "profile.txt");
  std::snprintf(c.icall_out, sizeof c.icall_out, "icalls.txt");
  kt_decomp_init_with(c);
  // Becomes the caller's address in the pairs file, whose lines hold caller, callee and count.
  // k_two is missing there because a branch reaches it, not a call; the profile counts it all the
  // same.
  kt_ctx.lr = 0x2468;
  kt_test::capture_log_begin();
  kt_call(k_one);
  kt_call(k_one);
  EXPECT_EQ(kt_test::capture_log_end(), "[call 0] 000F1000\n");
  // The profile and the pairs are read after this call, which writes them out.
  kt_decomp_report();
  EXPECT_EQ(kt_test::file_bytes("profile.txt"), "0F1000 2\n0F1100 2\n");
  EXPECT_EQ(kt_test::file_bytes("icalls.txt"), "002468 0F1000 2\n");
}

// Only the listed routines run; the also list only marks.
TEST_F(DiagCalls, OnlyListDisablesTheOthersAndAlsoMarks) {
  // Registered as a draft, yet being on the only list is enough to keep it enabled.
  int one = kt_decomp_register(k_one, nothing_abi, "one_abi", kt_kind::draft);
  int two = kt_decomp_register(k_two, two_abi, "two_abi", kt_kind::verified);
  static kt_diag_config c;
  c = kt_diag_config{};
  c.only_set = 1;
  c.only.count = 1;
  c.only.address[0] = k_one;
  c.also.count = 1;
  c.also.address[0] = k_one;
  kt_decomp_init_with(c);
  EXPECT_FALSE(kt_decomp_get(one)->disabled);
  EXPECT_TRUE(kt_decomp_get(one)->also);
  EXPECT_TRUE(kt_decomp_get(two)->disabled);
  EXPECT_FALSE(kt_decomp_get(two)->also);
  // A disabled routine stays registered, but the hook answers that it did not run.
  EXPECT_EQ(kt_hook(k_two), k_not_run);
}

// The watch reads the word before lr only where memory lies, never from a
// device: the host-return address shows 0.
TEST_F(DiagCalls, EntryWatchPrintsItsFirstEightVisits) {
  EXPECT_NE(kt_decomp_register(k_one, nothing_abi, "one_abi", kt_kind::verified), 0);
  static kt_diag_config c;
  c = kt_diag_config{};
  c.entry_watch_set = 1;
  c.entry_watch = k_one;
  kt_decomp_init_with(c);
  kt_ctx.r[12] = 0x12;
  kt_ctx.ctr = 0xC;
  kt_test::capture_log_begin();
  // Nine calls against eight expected lines: the ninth must be silent.
  for (int i = 0; i < 9; i++) kt_call(k_one);
  std::string expected;
  for (int i = 0; i < 8; i++) {
    expected += "[watch] 000F1000 via_call 1 lr FFFFFFE0 insn 00000000 r12 00000012 ctr 0000000C\n";
  }
  EXPECT_EQ(kt_test::capture_log_end(), expected);
}

// ---- device traffic --------------------------------------------------------------------------

TEST_F(DiagCalls, ReplayReportsTheFirstDifferentDeviceAccess) {
  struct access {
    int kind, width;
    uint32_t address, value;
  };
  const std::vector<access> recorded = {{kt_io_read, 4, 0xF0040010, 0x55},
                                        {kt_io_write, 1, 0xF0080000, 0x7}};
  struct row {
    const char* name;
    std::vector<access> replayed;
    const char* mismatch;
  } const rows[] = {
      {"same", {{kt_io_read, 4, 0xF0040010, 0}, {kt_io_write, 1, 0xF0080000, 0x7}}, ""},
      {"other value written",
       {{kt_io_read, 4, 0xF0040010, 0}, {kt_io_write, 1, 0xF0080000, 0x8}},
       "device access #1: expected write F0080000=00000007 (1), got write F0080000=00000008 (1)"},
      {"other kind",
       {{kt_io_write, 4, 0xF0040010, 0x55}},
       "device access #0: expected read F0040010=00000055 (4), got write F0040010=00000055 (4)"},
      {"extra",
       {{kt_io_read, 4, 0xF0040010, 0},
        {kt_io_write, 1, 0xF0080000, 0x7},
        {kt_io_read, 2, 0xF0040000, 0}},
       "extra device read F0040000 (2)"},
      {"fewer", {{kt_io_read, 4, 0xF0040010, 0}}, "made 1 of the original's 2 device accesses"},
  };
  // kt_io_start takes the mode: 1 records, 2 replays against the record, 0 turns it off. Going
  // from 1 straight to 2 keeps the record.
  for (const row& r : rows) {
    kt_io_start(1);
    for (const access& a : recorded) kt_io_record(a.kind, a.width, a.address, a.value, 0);
    kt_io_start(2);
    // The value works both ways: a write hands it over for comparison, a read gets the recorded
    // answer put into it. The replayed read starts with 0, so 0x55 can only have come from the
    // record.
    for (const access& a : r.replayed) {
      uint32_t value = a.value;
      (void)kt_io_replay(a.kind, a.width, a.address, &value);
      if (a.kind == kt_io_read && a.address == 0xF0040010 && a.width == 4) {
        EXPECT_EQ(value, 0x55u) << r.name;  // the recorded answer
      }
    }
    // Too few accesses show up only here, since no single one of them differs. In the "other kind"
    // row one access is missing too, but the mismatch found first stands.
    kt_io_finish_replay();
    EXPECT_STREQ(kt_io_mismatch(), r.mismatch) << r.name;
    kt_io_start(0);
  }
}

// The bus records what reaches a device, and only that.
TEST_F(DiagCalls, BusRecordsDeviceAccessesOnly) {
  kt_io_start(1);
  // Address 0x100 is plain memory and must not be recorded; the two accesses at 0xF0040010 make
  // the expected count of 2, which can still be read after recording has stopped.
  bus_write32(0x100, 1);
  bus_write8(0xF0040010, 3);
  (void)bus_read32(0xF0040010);
  kt_io_start(0);
  EXPECT_EQ(kt_io_count(), 2u);
}

// ---- the cost report ----------------------------------------------------------------------------

TEST_F(DiagCalls, CostReportSumsAndListsChargedRoutinesByNameDescending) {
  int a = kt_decomp_register(0xF2000, nothing_abi, "alpha_abi", kt_kind::verified);
  int b = kt_decomp_register(0xF2004, nothing_abi, "beta_abi", kt_kind::verified);
  EXPECT_NE(kt_decomp_register(0xF2008, nothing_abi, "never_called_abi", kt_kind::verified), 0);
  kt_decomp_entry* ea = kt_decomp_get(a);
  // The counters are filled in by hand, so the totals can be checked: 3 + 2 = 5 calls and 1650 +
  // 20 = 1670 used. The routine that was never charged gets no row.
  ea->min_cost = 400;
  ea->charged = 3;
  ea->clamped = 1;
  ea->excess = 100;
  ea->topup = 250;
  ea->used = 1650;
  ea->waited = 1000;
  ea->idle = 1;
  // With min_cost left at 0, both calls of this routine count as having no cost entry.
  kt_decomp_entry* eb = kt_decomp_get(b);
  eb->charged = 2;
  eb->used = 20;
  kt_test::capture_log_begin();
  EXPECT_EQ(kt_clamp_report(nullptr), 0);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[clamp] replaced calls 5: clamped (cost <= used) 1, excess 100 insns; topped up 250 "
            "insns; C used 1670; waited 1000; no cost entry 2\n"
            "[clamp] addr   name                          cost      calls    clamped   excess      "
            "topup       used        waited       idle\n"
            "[clamp] 0F2004 beta_abi                            0          2          0          0 "
            "         0         20        0          0\n"
            "[clamp] 0F2000 alpha_abi                         400          3          1        100 "
            "       250       1650     1000          1\n");
}

// ---- probing ----------------------------------------------------------------------------------

TEST(DiagProbe, ScheduleStepsByTwoThenByATenth) {
  // Up to 15 calls the next probe is 2 later; from 16 on it is a tenth later in whole numbers: 16
  // + 1 = 17, 100 + 10 = 110.
  struct row {
    uint64_t calls, next;
  } const rows[] = {{1, 3}, {15, 17}, {16, 17}, {100, 110}, {1000, 1100}};
  for (const row& r : rows) EXPECT_EQ(kt_probe_next(r.calls), r.next) << r.calls;
}

// Without translated blocks the guest's run stops at once: the probe says
// so once, the native run goes on as if unprobed, and the report counts it.
TEST_F(DiagCalls, ProbeReportsTheDifferenceOnceAndWritesItsReport) {
  in_scratch here;
  int one = kt_decomp_register(k_one, nothing_abi, "one_abi", kt_kind::verified);
  static kt_diag_config c;
  c = kt_diag_config{};
  c.diff_set = 1;
  c.diff.count = 1;
  c.diff.address[0] = k_one;
  std::snprintf(c.diff_out, sizeof c.diff_out, "diff.csv");
  kt_test::capture_log_begin();
  kt_decomp_init_with(c);
  kt_ctx.r[3] = 77;
  // The schedule picks calls 1 and 3, and the next would be 5, so four calls give two probes. Both
  // fail, but only the first failure is logged.
  for (int i = 0; i < 4; i++) kt_call(k_one);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("probing listed\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[diff] one_abi (000F1000) FAIL at probe 1: returns to FFFFFFE0, original "
                     "FFFFFFF4\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("FAIL at probe 2"), std::string::npos) << log;
  // The probe runs the guest's code on the same registers first, so their values must be put back
  // for the native run.
  EXPECT_EQ(kt_ctx.r[3], 77u);
  EXPECT_EQ(kt_decomp_get(one)->calls, 4u);
  EXPECT_EQ(kt_decomp_tooling(), 0);
  kt_decomp_report();
  // One line per routine; calls 1 and 3 of the probed one were probed.
  std::string report = kt_test::file_bytes("diff.csv");
  EXPECT_EQ(
      report.rfind(
          "addr,name,status,calls,probes,pass,fail,aborted,with_io,avg_insns,first_failure\n", 0),
      0u);
  EXPECT_NE(
      report.find(
          "\n0F1000,one_abi,verified,4,2,0,2,0,0,0,\"returns to FFFFFFE0, original FFFFFFF4\"\n"),
      std::string::npos);
  // The header and one line for each registered routine, whether or not it was probed.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), kt_decomp_count() + 1);
}

}  // namespace
