// The comm board's low level against a board the test plays: presence,
// the program load, the handshake and its bounded waits, the RAM and self
// tests, the word copies and the time-base delays.
#include "game/system/comm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/nvram.h"
#include "runtime/startup/romset.h"
#include "tests/support/link/fake_comm_board.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::fake_comm_board;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

// Plain guest RAM, clear of the board's window, where the copy tests plant their sources and
// destinations.
constexpr uint32_t k_ram_area = 0x200000;
// k_shared is a size in bytes; the shared RAM's 64 KB make 0x4000 words.
constexpr uint32_t k_words_in_shared = fake_comm_board::k_shared / 4;

// Joins both halves into one number, so that a wait across a carry still subtracts correctly: 1000
// ticks from 0xFFFFFF00 end at 0x1000002E8.
uint64_t timebase64() {
  return uint64_t{kt_timebase(k_spr_tbu_read)} << 32 | kt_timebase(k_spr_tbl_read);
}

// The number of non-overlapping times a text occurs in another.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after the last hit, so hits that overlap count as well: "aa"
  // in "aaa" gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class Comm : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::freeze_registry();
  }

  // Fits a board; set ROM images before, since they bring the board up again.
  fake_comm_board& fit() {
    // The new board is built before the assignment destroys an old one, so tests that loop over
    // boards call board.reset() first and never have two at once.
    board = std::make_unique<fake_comm_board>();
    return *board;
  }

  // A program image of 2 MB that ends at the top of the address space, so
  // that its first byte lies at the board image's guest address: the length,
  // then halfword k = k * 7 + 0x1234 for as many halfwords as the ROM holds.
  static void set_program_image(uint32_t length) {
    std::vector<uint8_t> image(0x200000);
    image[0] = uint8_t(length >> 24), image[1] = uint8_t(length >> 16);
    image[2] = uint8_t(length >> 8), image[3] = uint8_t(length);
    // The pattern runs on past the given length, so a copy that goes too far brings in pattern
    // values instead of zeros. As 7 is odd, the first 0x8000 halfwords all differ, and a skipped
    // or swapped one shows.
    for (uint32_t k = 0; 4 + 2 * k + 1 < image.size(); k++) {
      uint16_t h = uint16_t(k * 7 + 0x1234);
      image[4 + 2 * k] = uint8_t(h >> 8);
      image[4 + 2 * k + 1] = uint8_t(h);
    }
    kt_test::set_rom(k_rom_program, std::move(image));
  }

  // Runs a guest routine through its register form. Arguments go into kt_ctx.r beforehand; the
  // answer is what the routine leaves in r3.
  static uint32_t call(uint32_t routine) {
    kt_call(routine);
    return kt_ctx.r[3];
  }

  // Null while no board is fitted; tests without a board must not go through it.
  std::unique_ptr<fake_comm_board> board;
};

// ---- presence ------------------------------------------------------------------------------

TEST_F(Comm, DetectFindsOnlyABoardWhoseWordHoldsBothPatterns) {
  struct row {
    const char* what;
    bool fitted;
    // Index of the shared word that fails, or -1 for none.
    int bad_word;
    uint32_t present;
    uint32_t cr0;
  };
  const row rows[] = {
      {"no board: the window reads 0", false, -1, 0, k_cr_lt},
      {"a working board", true, -1, 1, k_cr_eq},
      {"the header word loses a bit", true, 0, 0, k_cr_lt},
      {"a bad word elsewhere is not seen", true, 1, 1, k_cr_eq},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    board.reset();
    if (r.fitted) {
      fit().write32(0, 0x12345678);
      // The fault is set only after the header word is written, so the cell holds the good value
      // when detection starts.
      board->bad_word = r.bad_word;
    }
    // The presence bit starts opposite to the expected result, so the routine must really set or
    // clear it. The bits of 0x81 have to survive either way.
    uint8_t before = r.present ? 0x81 : 0x81 | k_status_comm_present;
    plant8(k_board_status, before);
    int boots = kaltorrecomp_link_boots();

    EXPECT_EQ(call(k_fn_comm_detect), r.present);
    EXPECT_EQ(kt_crf(0), r.cr0);
    EXPECT_EQ(peek8(k_board_status), r.present ? 0x81 | k_status_comm_present : 0x81);
    EXPECT_EQ(kaltorrecomp_link_boots(), boots + 1) << "the link boot runs first";
    if (r.fitted) {
      // The word is saved as read, through a broken cell too.
      EXPECT_EQ(board->read32(0), 0x12345678u ^ (r.bad_word == 0)) << "the saved word is put back";
      EXPECT_EQ(board->cpu_run_writes, std::vector<uint32_t>{0}) << "the CPU is halted";
      EXPECT_TRUE(board->commands.empty());
    }
  }
}

// ---- the program ---------------------------------------------------------------------------

TEST_F(Comm, LoadCopiesTheImageOneHalfwordPerSlotUpToSixtyFourKilobytes) {
  struct row {
    uint32_t length;
    uint32_t halfwords;  // copied
    bool loaded;
  };
  // The limit is 0x10000 bytes, which is 0x8000 halfwords. One byte more refuses the whole image
  // instead of cutting it, and 0xFFFFFFFF shows that the length is compared unsigned: as -1 it
  // would pass.
  const row rows[] = {
      {0x10000, 0x8000, true},  // the whole program memory
      {0x10001, 0, false},      // refused
      {0xFFFFFFFF, 0, false},
      {5, 2, true},  // an odd byte is not copied
      {1, 0, true},  // accepted, though nothing is copied
      {0, 0, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.length);
    board.reset();
    set_program_image(r.length);
    fake_comm_board& b = fit();
    // No word is 0 beforehand, so each zero found after the load comes from its clear.
    for (uint32_t k = 0; k < k_words_in_shared; k++) b.write32(4 * k, 0xDEAD0000 | k);
    plant8(k_board_status, k_status_comm_present);

    call(k_fn_comm_load_program);
    EXPECT_EQ(peek8(k_board_status),
              r.loaded ? k_status_comm_present | k_status_comm_loaded : k_status_comm_present);
    EXPECT_EQ(b.cpu_run_writes, std::vector<uint32_t>{0});
    uint32_t nonzero = 0;
    // Counting the wrong words gives one failure with a number instead of up to 16384 messages.
    for (uint32_t k = 0; k < k_words_in_shared; k++) nonzero += b.read32(4 * k) != 0;
    EXPECT_EQ(nonzero, 0u) << "the shared RAM is cleared first, whatever the length";
    uint32_t wrong = 0;
    for (uint32_t k = 0; k < 0x8000; k++) {
      // Each halfword takes a 32-bit slot, and slots past the copied ones must be 0. Length 5
      // gives 5 / 2 = 2 halfwords: 0x1234, 0x123B, then zeros.
      uint32_t expected = k < r.halfwords ? uint16_t(k * 7 + 0x1234) : 0;
      wrong += b.board_word(fake_comm_board::k_program + 4 * k) != expected;
    }
    EXPECT_EQ(wrong, 0u) << "the board's words hold the halfwords in their low 16 bits";
  }
}

TEST_F(Comm, WithoutABoardDetectFailsAndTheLoadTouchesNothing) {
  set_program_image(0x100);
  // Both bits are set, so a failed detection is seen to clear the presence bit alone. The load
  // then has to go by that bit and return early, though an image is there.
  plant8(k_board_status, k_status_comm_present | k_status_comm_loaded);
  EXPECT_EQ(comm_detect(), 0u);
  EXPECT_EQ(peek8(k_board_status), k_status_comm_loaded);
  // Unchanged counts of dropped writes and of work show that the load returned before writing to
  // the absent board or spending time.
  uint64_t dropped = bus_dropped_writes(0xC0);
  uint64_t work = kt_work;
  comm_load_program();
  EXPECT_EQ(bus_dropped_writes(0xC0), dropped);
  EXPECT_EQ(kt_work, work);
}

// ---- commands and status -------------------------------------------------------------------

TEST_F(Comm, RegistersAreWrittenInTheBoardsByteOrder) {
  fake_comm_board& b = fit();
  comm_cpu_run();
  comm_cpu_halt();
  comm_command(0x1234ABCD);
  EXPECT_EQ(b.cpu_run_writes, (std::vector<uint32_t>{0xFFFFFFFF, 0}));
  // Each command is cut to its low 16 bits and written twice.
  EXPECT_EQ(b.commands, (std::vector<uint16_t>{0xABCD, 0xABCD}));
  b.control = 0x00000301;
  comm_command_taken();
  EXPECT_EQ(b.control, 0x00000300u) << "only the taken bit is cleared";
}

TEST_F(Comm, StatusWaitsEndWhenTheBoardAnswers) {
  fake_comm_board& b = fit();
  uint32_t reads = 0;
  // Four busy reads with bit 31 set, then the answer. 0x7FFF1234 has every other upper bit set, so
  // bit 31 alone means busy, and only the low half is returned.
  b.status_read = [&] { return ++reads < 5 ? 0x80000000u : 0x7FFF1234u; };
  b.status2 = 0x0000ABCD;
  EXPECT_EQ(comm_status(), 0x1234u);
  EXPECT_EQ(reads, 5u);
  EXPECT_EQ(comm_status2(), 0xABCDu);

  // A command's status: busy, then still running, then done.
  reads = 0;
  // Reads 1 and 2 are busy (bit 31), reads 3 to 5 still running (bit 15), and read 6 brings the
  // result. comm_do has to wait out both bits.
  b.status_read = [&] { return ++reads < 3 ? 0x80000000u : reads < 6 ? 0x00008000u : 0x0042u; };
  EXPECT_EQ(comm_do(0x9000), 0x42u);
  EXPECT_EQ(reads, 6u);
  EXPECT_EQ(b.control & k_comm_taken, 0u);
}

// The board model goes on while a wait idles: a board that answers at its
// next field ends the wait there.
TEST_F(Comm, ABoardAnsweringAtItsFieldEndsTheWait) {
  fake_comm_board& b = fit();
  b.status = 0x80000000;
  // The hook is set before the fields start, so the very first field already brings the answer;
  // b.fields must then be 1.
  b.on_field = [&] { b.status = 0x0007; };
  kaltorrecomp_start_fields();
  EXPECT_EQ(comm_status(), 0x7u);
  EXPECT_EQ(b.fields, 1u);
}

TEST_F(Comm, ABoardThatNeverAnswersIsGivenUpWithOneLogLine) {
  struct row {
    const char* what;
    // Lambdas without captures convert to this pointer, so waits with other signatures fit the
    // same table.
    uint32_t (*wait)();
    uint32_t status, status2, control;
    bool takes;
    uint32_t result;
  };
  // Each row holds the one bit a wait hangs on in its unfinished state. On giving up, the status
  // waits still return the low half as last read, so 0x00008055 comes back as 0x8055 with its
  // running bit.
  const row rows[] = {
      {"comm_status", comm_status, 0x80001234, 0, 0, true, 0x1234},
      {"comm_status2", comm_status2, 0, 0x8000ABCD, 0, true, 0xABCD},
      {"comm_command_taken",
       [] {
         comm_command_taken();
         return 0u;
       },
       0, 0, 0x100, false, 0},
      {"comm_do", [] { return comm_do(0x9000); }, 0x80000011, 0, 0, true, 0x11},
      {"comm_do", [] { return comm_do(0x9000); }, 0x00008055, 0, 0, true, 0x8055},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    board.reset();
    fake_comm_board& b = fit();
    b.status = r.status, b.status2 = r.status2, b.control = r.control;
    b.takes_commands = r.takes;
    uint64_t start = kt_work;
    kt_test::capture_log_begin();
    EXPECT_EQ(r.wait(), r.result);
    std::string log = kt_test::capture_log_end();
    EXPECT_GE(kt_work - start, k_comm_wait_limit_us);
    // The narrow margin also shows that comm_do, which waits in several stages, spends one limit
    // in total and not one per stage.
    EXPECT_LT(kt_work - start, k_comm_wait_limit_us + 100);
    EXPECT_EQ(occurrences(log, "[comm] "), 1) << log;
    // The line must name the routine that was called, and name it once.
    EXPECT_EQ(occurrences(log, r.what), 1) << log;
    if (!r.takes) {
      EXPECT_EQ(b.control, r.control) << "nothing was taken, nothing is cleared";
    }
  }
}

// ---- the RAM test and the self test --------------------------------------------------------

TEST_F(Comm, RamTestStopsAtTheFirstBadWord) {
  fake_comm_board& b = fit();
  for (uint32_t k = 0; k < k_words_in_shared; k++) b.write32(4 * k, 0x11111111);
  EXPECT_EQ(call(k_fn_comm_ram_test), 0u) << "passed";
  uint32_t nonzero = 0;
  for (uint32_t k = 0; k < k_words_in_shared; k++) nonzero += b.read32(4 * k) != 0;
  EXPECT_EQ(nonzero, 0u);

  // A fresh nonzero fill tells the three states apart afterwards: tested words are 0, the failing
  // word keeps its pattern, and later words keep 0x11111111.
  for (uint32_t k = 0; k < k_words_in_shared; k++) b.write32(4 * k, 0x11111111);
  b.bad_word = 100;
  EXPECT_EQ(call(k_fn_comm_ram_test), 0xFFFFFFFFu) << "failed";
  // Word 99 is already cleared while word 101 is untouched, so the test finishes each word before
  // it goes to the next.
  EXPECT_EQ(b.read32(4 * 99), 0u);
  EXPECT_EQ(b.read32(4 * 100), 0x55555555u) << "the first pattern did not read back";
  uint32_t touched = 0;
  for (uint32_t k = 101; k < k_words_in_shared; k++) touched += b.read32(4 * k) != 0x11111111;
  EXPECT_EQ(touched, 0u);
}

TEST_F(Comm, SelfTestRunsBothBanksAndFailsOnAFaultOrABadRam) {
  using commands = std::vector<uint16_t>;
  // Commands appear in pairs because each is written twice. The lists build on each other: bank1
  // is bank0 plus the second bank's commands, and whole adds the closing ones, sent only when both
  // banks pass.
  const commands bank0 = {0x8000, 0x8000, 0xB000, 0xB000, 0x9000, 0x9000};
  commands bank1 = bank0;
  for (uint16_t c : {0xA000, 0xA000, 0xB001, 0xB001, 0x9000, 0x9000}) bank1.push_back(c);
  commands whole = bank1;
  for (uint16_t c : {0xA000, 0xA000, 0xB000, 0xB000, 0x8000, 0x8000}) whole.push_back(c);
  struct row {
    const char* what;
    uint32_t first_report, second_report;
    int bad_word;
    uint32_t stuck_status;  // 0: the board answers
    commands sent;
    uint32_t passed;
  };
  // A fault ends the run after the bank that shows it. A bad RAM word is found after the first
  // bank's commands, and a busy board already fails at the first command.
  const row rows[] = {
      {"a healthy board", 0, 0, -1, 0, whole, 1},
      {"the first bank reports a fault", 0x0001, 0, -1, 0, bank0, 0},
      {"the second bank reports a fault", 0, 0x4000, -1, 0, bank1, 0},
      {"the status's top half is no fault", 0x7FFF0000, 0x00FF0000, -1, 0, whole, 1},
      {"a RAM word loses a bit", 0, 0, 7, 0, bank0, 0},
      {"a board that stays busy", 0, 0, -1, 0x80000000, {0x8000, 0x8000}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    board.reset();
    fake_comm_board& b = fit();
    b.bad_word = r.bad_word;
    b.status = r.stuck_status;
    int reports = 0;
    b.on_command = [&](uint16_t command) {
      // Leaves the stuck status in place; otherwise the next line would answer for the board.
      if (r.stuck_status) return;
      // The odd count picks one write of each pair, so a doubled 0x9000 counts as one report. Both
      // writes then get the same status.
      if (command == 0x9000 && b.commands.size() % 2 == 1) reports++;
      b.status = command != 0x9000 ? 0 : reports == 1 ? r.first_report : r.second_report;
    };
    kt_test::capture_log_begin();
    uint32_t result = call(k_fn_comm_selftest);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(result, r.passed ? 0u : 0xFFFFFFFFu);
    // The condition field reflects the result compared with 0: equal for 0, less for 0xFFFFFFFF as
    // -1. The other bits are masked out.
    EXPECT_EQ(kt_crf(0) & (k_cr_lt | k_cr_eq), r.passed ? k_cr_eq : k_cr_lt);
    EXPECT_EQ(b.commands, r.sent);
    // The CPU is halted first and set running again at the end, after a failure too.
    EXPECT_EQ(b.cpu_run_writes, (std::vector<uint32_t>{0, 0xFFFFFFFF}));
    EXPECT_EQ(occurrences(log, "[comm] "), r.stuck_status ? 1 : 0) << log;
  }
}

// ---- shared memory -------------------------------------------------------------------------

TEST_F(Comm, CopiesAndFillsWriteAtLeastOneWord) {
  struct row {
    int32_t count;
    uint32_t words;
    // The count register after the fill. The loop writes, counts down and then tests, so 3 ends at
    // 0, 0 at -1, -5 at -6, and INT32_MIN wraps to 0x7FFFFFFF.
    uint32_t fill_r5;
  };
  const row rows[] = {
      {3, 3, 0}, {1, 1, 0}, {0, 1, 0xFFFFFFFF}, {-5, 1, 0xFFFFFFFA}, {INT32_MIN, 1, 0x7FFFFFFF}};
  const uint32_t source = k_ram_area, destination = k_ram_area + 0x100;
  for (const row& r : rows) {
    SCOPED_TRACE(r.count);
    for (uint32_t k = 0; k < 4; k++) {
      plant32(source + 4 * k, 0x01010101 * (k + 1));
      plant32(destination + 4 * k, 0xEEEEEEEE);
    }
    kt_ctx.r[3] = destination, kt_ctx.r[4] = source, kt_ctx.r[5] = uint32_t(r.count);
    kt_call(k_fn_words_copy_sum);
    // The source words are 1, 2, 3 times 0x01010101, so n words sum to n(n + 1) / 2 times that:
    // 0x06060606 for three.
    EXPECT_EQ(kt_ctx.r[6], 0x01010101u * (r.words * (r.words + 1) / 2));
    for (uint32_t k = 0; k < 4; k++) {
      EXPECT_EQ(peek32(destination + 4 * k), k < r.words ? 0x01010101 * (k + 1) : 0xEEEEEEEE);
    }

    kt_ctx.r[3] = destination, kt_ctx.r[4] = 0x5A5A5A5A, kt_ctx.r[5] = uint32_t(r.count);
    kt_call(k_fn_words_fill);
    EXPECT_EQ(kt_ctx.r[5], r.fill_r5);
    for (uint32_t k = 0; k < 4; k++) {
      EXPECT_EQ(peek32(destination + 4 * k), k < r.words ? 0x5A5A5A5A : 0xEEEEEEEE);
    }
  }
}

TEST_F(Comm, TheSumWrapsAndTheHeaderComesWithItsSum) {
  plant32(k_ram_area, 0xFFFFFFFF);
  plant32(k_ram_area + 4, 2);
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits.
  EXPECT_EQ(words_copy_sum(k_ram_area + 0x100, k_ram_area, 2), 1u);

  fake_comm_board& b = fit();
  uint32_t sum = 0;
  // A ninth word lies behind the header, so reading one too many would change the sum. Eight times
  // 0x80000000 wraps to 0, leaving 0 + 1 + ... + 7 = 28.
  for (uint32_t k = 0; k < 9; k++) b.write32(4 * k, 0x80000000u + k);
  for (uint32_t k = 0; k < 8; k++) sum += 0x80000000u + k;
  plant32(k_ram_area + 32, 0xEEEEEEEE);
  kt_ctx.r[3] = k_ram_area;
  EXPECT_EQ(call(k_fn_comm_header_read), sum);
  for (uint32_t k = 0; k < 8; k++) EXPECT_EQ(peek32(k_ram_area + 4 * k), 0x80000000u + k);
  EXPECT_EQ(peek32(k_ram_area + 32), 0xEEEEEEEEu) << "only the header's 8 words";
}

TEST_F(Comm, ClearsZeroTheirAreasOnly) {
  fake_comm_board& b = fit();
  // One word more than the shared RAM is filled, to show where the full clear stops.
  for (uint32_t k = 0; k < k_words_in_shared + 1; k++) b.write32(4 * k, 0x33333333);
  call(k_fn_comm_work_clear);
  uint32_t zero = 0;
  for (uint32_t k = 0; k < k_words_in_shared; k++) zero += b.read32(4 * k) == 0;
  // The work area is 256 words from 0xFC: 0xFC + 0x400 = 0x4FC is the first byte after it. The
  // four reads below check both edges.
  EXPECT_EQ(zero, 256u);
  EXPECT_EQ(b.read32(0xF8), 0x33333333u);
  EXPECT_EQ(b.read32(0xFC), 0u);
  EXPECT_EQ(b.read32(0x4F8), 0u);
  EXPECT_EQ(b.read32(0x4FC), 0x33333333u);

  call(k_fn_comm_ram_clear);
  zero = 0;
  for (uint32_t k = 0; k < k_words_in_shared; k++) zero += b.read32(4 * k) == 0;
  EXPECT_EQ(zero, k_words_in_shared);
  EXPECT_EQ(b.read32(fake_comm_board::k_shared), 0x33333333u) << "the clear ends at 64 KB";
}

// A count that no window holds is cut to guest RAM's words, aloud.
TEST_F(Comm, AHugeCountIsCutToGuestRamsWords) {
  kt_test::capture_log_begin();
  words_fill(0, 0x77777777, 0x7FFFFFFF);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(occurrences(log, "[comm] words_fill"), 1) << log;
  EXPECT_EQ(peek32(0), 0x77777777u);
  EXPECT_EQ(peek32(k_ram_size - 4), 0x77777777u);

  // Makes the first word differ from the rest. Copying RAM onto itself changes nothing, so the sum
  // must be 1 plus the fill value for each of the remaining k_comm_words_most - 1 words.
  plant32(0, 1);
  kt_test::capture_log_begin();
  uint32_t sum = words_copy_sum(0, 0, 0x7FFFFFFF);
  log = kt_test::capture_log_end();
  EXPECT_EQ(occurrences(log, "[comm] words_copy_sum"), 1) << log;
  EXPECT_EQ(sum, 1u + 0x77777777u * (k_comm_words_most - 1));
}

// ---- delays --------------------------------------------------------------------------------

TEST_F(Comm, DelaysLastAtLeastTheirTicks) {
  struct row {
    uint64_t start;  // the time base before
    uint32_t ticks;
    // The delay polls the time base, so it may overshoot; this bounds by how much.
    uint64_t late;  // ticks past the deadline at most
  };
  const row rows[] = {
      {0, 0, 32},
      {0, 1, 32},
      {0, k_delay_1ms_ticks, 32},
      {0xFFFFFF00, 1000, 32},           // across a carry into the upper word
      {0x1FFFFF000ull, 1000000, 1024},  // a tick's worth of passes at a time
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.ticks);
    // The start is split into its halves: 0x1FFFFF000 becomes 1 and 0xFFFFF000, and a million
    // ticks from there carry into the upper word.
    kt_timebase_set(k_spr_tbu_write, uint32_t(r.start >> 32));
    kt_timebase_set(k_spr_tbl_write, uint32_t(r.start));
    uint64_t before = timebase64();
    kt_ctx.r[3] = r.ticks;
    kt_call(k_fn_delay_ticks);
    uint64_t waited = timebase64() - before;
    EXPECT_GE(waited, r.ticks);
    EXPECT_LE(waited, r.ticks + r.late);
  }
  // This form takes no tick count, and only its lower bound is checked.
  uint64_t before = timebase64();
  kt_call(k_fn_delay_1ms);
  EXPECT_GE(timebase64() - before, k_delay_1ms_ticks);
}

}  // namespace
