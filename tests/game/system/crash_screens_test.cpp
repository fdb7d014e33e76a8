// The game's fatal-error screens: the crash report's three lines straight
// into the cells, its return or halt by the message's flag, the exception
// vectors' form of it, and the journal's fatal message queued to the
// console and drawn while the guest idles.
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/system/backup.h"
#include "game/system/console.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/game/system/hex_tables.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::plant32;

constexpr uint32_t k_stack = 0x1E0000;
constexpr uint32_t k_texts = 0x60000;

void plant_text(uint32_t address, const char* text) {
  kt_test::plant_bytes(address, text, uint32_t(std::strlen(text) + 1));
}

// Messages 0 and 5 halt, 7 lets the game go on; the formats print the code
// and the text, then each value in hexadecimal.
void plant_report_tables() {
  plant_text(0x8BED8, "CRASH %d %s");
  plant_text(0x8BEEC, "A=%x");
  plant_text(0x8BEFC, "B=%x");
  for (uint32_t c = 0; c < 27; c++) plant32(0x5F0AC + 4 * c, k_texts);
  kt_test::plant_bytes(k_texts, "\0HALTS", 7);
  plant32(0x5F0AC + 4 * 5, k_texts + 0x10);
  kt_test::plant_bytes(k_texts + 0x10, "\0STOPPED", 9);
  plant32(0x5F0AC + 4 * 7, k_texts + 0x20);
  kt_test::plant_bytes(k_texts + 0x20, "\1GOES ON", 9);
  kt_test::plant_hex_tables();
}

// The characters the cells from a cell on hold, up to the first empty one.
std::string cells_text(uint32_t cell) {
  std::string s;
  for (uint32_t a = cell; s.size() < 64; a += 2) {
    uint32_t code = bus_read8(a ^ 2);
    if (code == 0) break;
    s += char(code);
  }
  return s;
}

class CrashScreens : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    plant_report_tables();
    kt_ctx.r[1] = k_stack;
  }
};

TEST_F(CrashScreens, AMessageThatGoesOnPrintsTheReportAndReturns) {
  kt_ctx.r[3] = 7;
  kt_ctx.lr = 0x12340;
  kt_ctx.r[29] = 0xBEEF;
  kt_ctx.cr = 0xF0000000;
  crash_report_abi();
  EXPECT_EQ(cells_text(k_crash_cell_message), "CRASH 7 GOES ON");
  EXPECT_EQ(cells_text(k_crash_cell_first), "A=12340");
  EXPECT_EQ(cells_text(k_crash_cell_second), "B=BEEF");
  EXPECT_EQ(kt_ctx.cr >> 28, 0x2u);  // equal
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  // Nothing at or above the caller's frame is touched.
  for (uint32_t a = k_stack; a < k_stack + 64; a += 4) EXPECT_EQ(kt_r32(a), 0u);
}

TEST_F(CrashScreens, TheExceptionFormShowsWhereTheExceptionWasTaken) {
  kt_ctx.r[3] = 7;
  kt_ctx.lr = 0x500;
  kt_ctx.spr[k_spr_srr0] = 0x4ABC;
  kt_ctx.msr = 0;
  exception_report_abi();
  EXPECT_EQ(cells_text(k_crash_cell_first), "A=500");
  EXPECT_EQ(cells_text(k_crash_cell_second), "B=4ABC");
  EXPECT_EQ(kt_ctx.msr & 0x30, 0x30u);
}

// A message that does not go on halts: translation on, and the LED port
// keeps being written as guest time goes on, with the fields running.
uint64_t g_first_writes;
uint32_t g_fields;

[[noreturn]] void run_into_halt(uint32_t code) {
  kaltorrecomp_start_fields();
  kaltorrecomp_set_frame_hook([] {
    if (g_fields++ == 0) g_first_writes = bus_devlog_count();
    // A blink takes 2^23 time-base ticks, about 30 fields.
    if (g_fields == 100) {
      bool relocated = (kt_ctx.msr & 0x30) == 0x30;
      std::exit(relocated && bus_devlog_count() >= g_first_writes + 4 ? 0 : 5);
    }
  });
  kt_ctx.r[3] = code;
  crash_report_abi();
  std::exit(9);
}

TEST_F(CrashScreens, OtherMessagesHaltBlinkingTheCode) {
  for (uint32_t code : {5u, 40u}) {
    SCOPED_TRACE(code);
    EXPECT_EXIT(run_into_halt(code), ::testing::ExitedWithCode(0), "");
  }
}

// A code past the table reports as code 0 with message 0.
TEST_F(CrashScreens, ACodePastTheTableShowsAsZero) {
  plant32(0x5F0AC, k_texts + 0x20);
  kt_ctx.r[3] = 27;
  crash_report_abi();
  EXPECT_EQ(cells_text(k_crash_cell_message), "CRASH 0 GOES ON");
}

// The journal's fatal message goes through the console: queued at once,
// drawn when the list runs while the guest idles.
[[noreturn]] void run_into_fatal() {
  plant_text(0x8C26C, "FATAL: %s");
  plant32(0x5F118, k_texts + 0x40);
  plant_text(k_texts + 0x40, "TOO MANY LEVELS");
  // Drawing classes: the end for code 0, printable for 32-127.
  plant32(0x5DBB8, 0x41F8);
  plant32(0x5DBB8 + 4 * 32, 0x432C);
  plant32(k_command_list_pointer, k_command_list);
  plant32(k_text_buffer_pointer, k_text_buffer);
  kaltorrecomp_start_fields();
  kaltorrecomp_set_frame_hook([] {
    if (++g_fields < 3) return;
    cmd_list_run();
    std::exit(cells_text(k_backup_fatal_cell) == "FATAL: TOO MANY LEVELS" ? 0 : 5);
  });
  kt_ctx.r[1] = k_stack;
  bkup_fatal(k_fatal_fifth_level);
}

TEST_F(CrashScreens, TheJournalsFatalMessageIsQueuedToTheConsole) {
  EXPECT_EXIT(run_into_fatal(), ::testing::ExitedWithCode(0), "fatal error 0");
}

}  // namespace
