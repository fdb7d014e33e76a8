/*
 * Drives the board's front end through its calls and through the emulated bus, then checks return
 * values, guest memory, log text and the counters the board keeps. Decisions taken from
 * environment switches hold until a reset, so a test sets its switches, restarts the board, makes
 * its accesses and then reads the counters. Guest time comes from the global kt_work and the ping
 * from the global irq_ping_state, which tests set directly before an access. The expected
 * signature is computed here by a separate step function, so the board's running hash is compared
 * with an independent one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/workers/r3d_los.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::scoped_switch;

// Four different bytes, so a byte reversal shows: the guest has to read this as 0x44332211.
constexpr uint32_t k_los_answer = 0x11223344;
// The signature's value after a reset, before any step is folded in.
constexpr uint64_t k_basis = 0xCBF29CE484222325ull;

// SetUp already prepares the board under the switches of that moment, so a test that changes one
// afterwards has to call restart() for it to count.
class R3dBoard : public kt_test::GuestTest {
 protected:
  // The board brought up again, so the switches set since are the ones its
  // decisions see, and the native copies made for that mode.
  static void restart() {
    kt_test::reset_board();
    r3d_api_prealloc();
  }

  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_api_prealloc();
  }
  // Closes a record or replay file before its scratch folder goes.
  void TearDown() override { r3d_board_reset(); }

  // A reference to the board's own counters, not a copy: values needed after a reset have to be
  // saved first.
  static const r3d_board_stats_t& stats() { return *r3d_board_stats(); }
};

// A provider that answers k_los_answer and notes the words asked for.
std::vector<uint32_t> g_asked;
// Here reg is the line-of-sight register's index, 0 to 3, not its offset in the status window. The
// fixture does not empty g_asked, so a test that checks the list clears it first.
uint32_t fixed_answer(void*, uint32_t reg) {
  g_asked.push_back(reg);
  return k_los_answer;
}

// A failed ASSERT returns from this helper alone; the calling test goes on, with the failure
// recorded.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// ---- modes ------------------------------------------------------------------------------

struct mode_case {
  const char* emu;    // KT_R3D_EMU, or null for unset
  const char* board;  // KT_R3D_BOARD, or null for unset
  int memory_mode;
  int board_null;
};

TEST_F(R3dBoard, MemoryAndBoardModesFollowTheirSwitches) {
  // KT_R3D_EMU is read as a number, so "0x1" gives mode 1. KT_R3D_BOARD is matched as text: with
  // memory mode 1, "1" makes the board null but "01" does not. In mode 0 the board is null even
  // with KT_R3D_BOARD at "0".
  const mode_case cases[] = {
      {nullptr, nullptr, 0, 1}, {"", nullptr, 0, 1},   {"0", nullptr, 0, 1}, {"1", nullptr, 1, 0},
      {"0x1", nullptr, 1, 0},   {"2", nullptr, 2, 0},  {"1", "1", 1, 1},     {"2", "yes", 2, 0},
      {"1", "01", 1, 0},        {"0", "0", 0, 1},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(std::string("KT_R3D_EMU=") + (c.emu ? c.emu : "(unset)") +
                 " KT_R3D_BOARD=" + (c.board ? c.board : "(unset)"));
    scoped_switch emu("KT_R3D_EMU", c.emu);
    scoped_switch board("KT_R3D_BOARD", c.board);
    // Has to follow both switches, which stay set until the end of this pass and so cover the two
    // checks below.
    restart();
    EXPECT_EQ(r3d_emu_mem(), c.memory_mode);
    EXPECT_EQ(r3d_board_null(), c.board_null);
  }
}

TEST_F(R3dBoard, ModesAndCountersHoldUntilTheReset) {
  EXPECT_EQ(r3d_emu_mem(), 0);
  EXPECT_EQ(r3d_board_null(), 1);
  r3d_board_status_read(0, 1);
  r3d_board_trigger();
  // A copy to culling RAM lo, which returns 1 because the native mode takes it away from the bus.
  EXPECT_EQ(r3d_board_dma(0x8C000000, 0, 16), 1);

  // A switch changed later is not seen by decisions already made.
  scoped_switch emu("KT_R3D_EMU", "1");
  EXPECT_EQ(r3d_emu_mem(), 0);
  EXPECT_EQ(r3d_board_null(), 1);
  EXPECT_EQ(r3d_board_dma(0x8C000000, 0, 16), 1);

  // Clears the counters and the held decisions together. The switch is still "1" here, so the next
  // questions get the emulated answers.
  r3d_board_reset();
  // Comparing the whole struct covers every counter at once; the signature is the one field that
  // does not restart at zero.
  r3d_board_stats_t zero{};
  zero.signature = k_basis;
  EXPECT_EQ(std::memcmp(r3d_board_stats(), &zero, sizeof zero), 0);
  EXPECT_EQ(r3d_emu_mem(), 1);
  EXPECT_EQ(r3d_board_null(), 0);
}

// ---- DMA --------------------------------------------------------------------------------

struct dma_case {
  // The class depends on this address. By the table, 0x8C3FFFFC is still culling RAM lo and
  // 0x8C400000 is already the port class, which also takes 0x80000000 and 0x9FFFFFFC; 0x7FFFFFFC
  // and 0xA0000000 fall outside as the other class.
  uint32_t dst;
  uint32_t len;
  r3d_dma_class dma_class;
};

// Each window's first and last word and the word past it.
constexpr dma_case k_dma_cases[] = {
    {0x8E000100, 64, k_dma_cull_hi}, {0x8C000000, 64, k_dma_cull_lo}, {0x8C3FFFFC, 4, k_dma_cull_lo},
    {0x8C400000, 4, k_dma_port},     {0x8E000000, 8, k_dma_cull_hi},  {0x8E0FFFFC, 4, k_dma_cull_hi},
    {0x8E100000, 4, k_dma_port},     {0x98000000, 32, k_dma_poly},    {0x983FFFFC, 4, k_dma_poly},
    {0x98400000, 4, k_dma_port},     {0x80000000, 4, k_dma_port},     {0x94000000, 12, k_dma_port},
    {0x9FFFFFFC, 4, k_dma_port},     {0xA0000000, 4, k_dma_other},    {0x7FFFFFFC, 4, k_dma_other},
    {0x00100000, 256, k_dma_other},  {0xF1000000, 4, k_dma_other},
};

// The port class is left out on purpose: its copies are counted, but the board does not take them
// in either mode.
bool board_memory(r3d_dma_class c) { return c == k_dma_cull_lo || c == k_dma_cull_hi || c == k_dma_poly; }

TEST_F(R3dBoard, DmaDestinationsAreClassedAndBoardMemoriesTakenOnlyInNativeMode) {
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would not let the list's type be deduced.
  for (const char* emu : {static_cast<const char*>(nullptr), "1"}) {
    scoped_switch mode("KT_R3D_EMU", emu);
    restart();
    int taken = emu ? 0 : 1;
    for (const dma_case& c : k_dma_cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.dst << " KT_R3D_EMU=" << (emu ? emu : "(unset)"));
      // Starts the counters afresh for this one copy. The switch is still in scope, so the mode is
      // decided the same way again.
      r3d_board_reset();
      int expected = board_memory(c.dma_class) ? taken : 0;
      EXPECT_EQ(r3d_board_dma(c.dst, 0x1000, c.len), expected);
      // Goes through every class, so a copy counted under a second class fails as well as one
      // counted under the wrong class.
      for (int k = 0; k < k_dma_classes; k++) {
        EXPECT_EQ(stats().dma_moves[k], k == c.dma_class ? 1u : 0u) << k;
        EXPECT_EQ(stats().dma_bytes[k], k == c.dma_class ? c.len : 0u) << k;
      }
      // Bytes are sunk when the board takes the copy: the 64 bytes to 0x8E000100 count in native
      // mode and give 0 in emulated mode.
      EXPECT_EQ(stats().sunk_bytes, expected ? c.len : 0u);
    }
  }
}

TEST_F(R3dBoard, BusCopiesOnlyWhatTheBoardLeaves) {
  constexpr uint32_t k_source = 0x200000;
  constexpr uint32_t k_ram_target = 0x300000;
  uint8_t bytes[64];
  // The values run from 0xA0 to 0xDF, none of them zero, so memory that was never written cannot
  // pass for a copy.
  for (int i = 0; i < 64; i++) bytes[i] = uint8_t(0xA0 + i);

  for (const char* emu : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(emu ? "emulated memories" : "native scene");
    scoped_switch mode("KT_R3D_EMU", emu);
    restart();
    // Planted after the restart in each pass, so the source holds the pattern whatever the restart
    // did to guest memory.
    kt_test::plant_bytes(k_source, bytes, sizeof bytes);
    bus_dma_copy(k_cull_lo_base, k_source, sizeof bytes);
    bus_dma_copy(k_poly_base, k_source, sizeof bytes);
    bus_dma_copy(k_ram_target, k_source, sizeof bytes);
    bool copied = emu != nullptr;
    EXPECT_EQ(std::memcmp(bus_cull_lo(nullptr), bytes, sizeof bytes) == 0, copied);
    EXPECT_EQ(std::memcmp(bus_poly(nullptr), bytes, sizeof bytes) == 0, copied);
    // The copy to RAM belongs to the bus in both modes; the last byte, 0xDF, shows it ran its full
    // length.
    EXPECT_EQ(kt_test::peek8(k_ram_target + 63), bytes[63]);
    // In native mode the two board copies give 2 * 64 = 128 sunk bytes. The RAM copy adds nothing.
    EXPECT_EQ(stats().sunk_bytes, copied ? 0u : 2 * sizeof bytes);
  }
}

TEST_F(R3dBoard, CullingHiDmaMirrorsTheRecordedWordsNotTheSource) {
  // Words 0x3F-0x50 of culling RAM hi recorded; the DMA covers 0x40-0x4F
  // (bytes 0x100-0x13F).
  for (uint32_t w = 0x3F; w <= 0x50; w++) r3d_rec_put(k_cull_hi_word_base + w, 0xC0DE0000 + w);
  kt_test::plant32(0x1000, 0xFFFFFFFF);  // what the source holds is not taken
  EXPECT_EQ(r3d_board_dma(0x8E000100, 0x1000, 64), 1);

  size_t size = 0;
  const uint8_t* board = r3d_api_native_hi_live(&size);
  ASSERT_NE(board, nullptr);
  ASSERT_EQ(size, k_cull_hi_bytes);
  // Takes a word index, not a byte offset: word 0x40 lies at byte 0x100.
  auto word_at = [&](uint32_t w) {
    uint32_t v;
    std::memcpy(&v, board + 4 * w, 4);
    return v;
  };
  for (uint32_t w = 0x40; w <= 0x4F; w++) EXPECT_EQ(word_at(w), 0xC0DE0000 + w) << std::hex << w;
  // The words on either side were recorded too, yet stay zero: recording alone does not fill the
  // native copy, and the DMA brings over exactly its own range.
  EXPECT_EQ(word_at(0x3F), 0u);
  EXPECT_EQ(word_at(0x50), 0u);
}

TEST_F(R3dBoard, CullingHiDmaInEmulatedModeLeavesItToTheBus) {
  scoped_switch mode("KT_R3D_EMU", "1");
  // SetUp prepared the board for native mode; without this restart the native copy would still be
  // there.
  restart();
  EXPECT_EQ(r3d_board_dma(0x8E000100, 0x1000, 64), 0);
  EXPECT_EQ(r3d_api_native_hi_live(nullptr), nullptr);
  // The move is counted even though the board declines it.
  EXPECT_EQ(stats().dma_moves[k_dma_cull_hi], 1u);
}

TEST_F(R3dBoard, DmaTraceLogsOnlyBoardMemoryCopies) {
  scoped_switch trace("KT_R3D_DMA_TRACE", "1");
  restart();
  kt_test::capture_log_begin();
  // One copy each to polygon RAM, the port class and plain RAM; the first is the one that should
  // be logged.
  r3d_board_dma(0x98000040, 0x1000, 32);
  r3d_board_dma(0x80000000, 0x1000, 32);
  r3d_board_dma(0x00100000, 0x1000, 32);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[r3d-board]"), std::string::npos) << log;
  EXPECT_NE(log.find("98000040"), std::string::npos) << log;
  EXPECT_NE(log.find("polygon"), std::string::npos) << log;
  // The first newline has to be the last character. An empty log would also satisfy this, since
  // npos equals 0 - 1, so the searches above are needed with it.
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;  // one line
}

// ---- the status window ------------------------------------------------------------------

TEST_F(R3dBoard, StatusWordShowsThePingAndCountsItsChanges) {
  // The first read never counts a change; any non-zero ping is set.
  const int pings[] = {1, 5, 0, 0, 1, 0};
  // A set ping shows as the value 2. Going from 1 to 5 is no change, as both are set; the changes
  // are 5 to 0, 0 to 1 and 1 to 0, which makes three.
  const uint32_t words[] = {2, 2, 0, 0, 2, 0};
  for (size_t i = 0; i < std::size(pings); i++) EXPECT_EQ(r3d_board_status_read(0, pings[i]), words[i]) << i;
  EXPECT_EQ(stats().status_reads[0], 6u);
  EXPECT_EQ(stats().ping_reads, 3u);
  EXPECT_EQ(stats().ping_changes, 3u);
}

// The window's row as the device map calls it, with the interrupt
// controller's ping: the status word at the window's start, whatever the
// first read and the ping before, and nothing at the words that hold none.
TEST_F(R3dBoard, StatusRowAnswersWithTheControllersPing) {
  // Needed for the row at offset 20, which reads a line-of-sight word.
  r3d_api_set_los(fixed_answer, nullptr);
  struct row_case {
    uint32_t offset;
    int ping;
    uint32_t word;
  };
  const row_case cases[] = {
      {0, 0, 0},      {0, 1, 2}, {4, 1, 0},       {0, 1, 2}, {0x1000, 1, 0}, {0, 0, 0},
      {20, 0, 0x44332211}, {16, 0, 0}, {0, 1, 2}, {0xFFFFFC, 0, 0},
  };
  for (const row_case& c : cases) {
    irq_ping_state = c.ping;
    EXPECT_EQ(kt_test::device_read_word(k_r3d_status_base + c.offset, 1), c.word) << c.offset;
  }
  // The ping is a global that outlives this test, so it is put back.
  irq_ping_state = 0;
  // Five rows read offset 0, with pings 0, 1, 1, 0, 1: three set and three changes. The rows in
  // between carry pings too, but do not enter the count.
  EXPECT_EQ(stats().status_reads[0], 5u);
  EXPECT_EQ(stats().ping_reads, 3u);
  EXPECT_EQ(stats().ping_changes, 3u);
}

TEST_F(R3dBoard, LineOfSightWordsReachTheGuestByteReversed) {
  g_asked.clear();
  r3d_api_set_los(fixed_answer, nullptr);
  for (uint32_t offset : {20u, 24u, 28u, 32u}) {
    EXPECT_EQ(r3d_board_status_read(offset, 1), 0x44332211u) << offset;
  }
  // The register index is (offset - 20) / 4, so offset 24 asks for register 1.
  EXPECT_EQ(g_asked, (std::vector<uint32_t>{0, 1, 2, 3}));
  // The counters are indexed by offset / 4, so offsets 20 to 32 land in words 5 to 8.
  for (int w = 5; w < k_status_words; w++) EXPECT_EQ(stats().status_reads[w], 1u) << w;
  EXPECT_EQ(stats().status_reads[0], 0u);
}

TEST_F(R3dBoard, WithoutAProviderTheSceneModelAnswers) {
  for (uint32_t offset : {20u, 24u, 28u, 32u}) {
    EXPECT_EQ(r3d_board_status_read(offset, 0), __builtin_bswap32(r3d_los_reg((offset - 20) / 4)));
  }
  // An index beyond the four registers in the window answers zero.
  EXPECT_EQ(r3d_api_los(7), 0u);
}

TEST_F(R3dBoard, OtherOffsetsReadZeroAndOnlyWordsOneToFourCount) {
  g_asked.clear();
  r3d_api_set_los(fixed_answer, nullptr);
  // Offsets inside a word, just past the last word at 32, and far up the window. Even 21, within a
  // line-of-sight word, neither reads it nor counts.
  for (uint32_t offset : {1u, 2u, 3u, 21u, 22u, 23u, 31u, 33u, 36u, 0x40u, 0x1000u, 0xFFFFFCu, 0xFFFFFFu}) {
    EXPECT_EQ(r3d_board_status_read(offset, 1), 0u) << offset;
  }
  for (uint32_t offset : {4u, 8u, 12u, 16u}) EXPECT_EQ(r3d_board_status_read(offset, 1), 0u) << offset;
  EXPECT_TRUE(g_asked.empty());
  for (int w = 0; w < k_status_words; w++) {
    EXPECT_EQ(stats().status_reads[w], w >= 1 && w <= 4 ? 1u : 0u) << w;
  }
  EXPECT_EQ(stats().ping_reads, 0u);
  EXPECT_EQ(stats().signature, k_basis);  // none of them is a signed step
}

// ---- the timing signature ----------------------------------------------------------------

// One step as the signature takes it, written out apart from the code.
uint64_t step(uint64_t h, uint64_t tag, uint64_t v) {
  // The tag goes in first with its own multiplier, then the value's eight bytes from the lowest
  // up. Order matters, so the same touches in another order give another signature.
  h = (h ^ tag) * 0x1EFAC7090AEF4A21ull;
  for (int b = 0; b < 8; b++) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  return h;
}

TEST_F(R3dBoard, SignatureRecordsEachTouchWithItsGuestTime) {
  r3d_api_set_los(fixed_answer, nullptr);
  uint64_t h = k_basis;
  kt_work = 1000;
  r3d_board_status_read(0, 1);
  // The status word signs with tag 0 and its guest time, with the top bit flipped when the ping is
  // set.
  h = step(h, 0, 1000 ^ 0x8000000000000000ull);
  kt_work = 1001;
  r3d_board_status_read(0, 0);
  h = step(h, 0, 1001);
  kt_work = 1234;
  r3d_board_status_read(24, 0);
  // A line-of-sight read is tagged with its word index, 24 / 4 = 6, and its value is the guest
  // time alone.
  h = step(h, 6, 1234);
  r3d_board_trigger();  // not signed
  kt_work = 0x123456789;
  r3d_board_dma(0x8E000100, 0x1000, 64);
  // A DMA folds length, destination and guest time into one value, with the length moved up 40
  // bits.
  h = step(h, 12, (uint64_t(64) << 40) ^ 0x8E000100 ^ 0x123456789);
  r3d_board_dma(0xA0000000, 0x1000, 0x10000);
  // A copy the board leaves to the bus is signed as well, under a different tag for its class.
  h = step(h, 14, (uint64_t(0x10000) << 40) ^ 0xA0000000 ^ 0x123456789);
  EXPECT_EQ(stats().signature, h);
  EXPECT_EQ(stats().triggers, 1u);
}

// The status word's step keeps work between reads whose guest times share
// their high bits: reads that go back to an earlier span of guest time, jump
// far ahead, or meet the same low byte of the running hash in another span
// must still sign as the byte-wise step does.
TEST_F(R3dBoard, StatusSignatureHoldsAcrossSpansOfGuestTime) {
  // 0xFFF0 is 16 units short of 0x10000, so its run crosses that boundary early, and its second
  // use goes back in time. 0x7FFFFFFFFFFFFF00 is 256 units short of the top bit, which 600 reads
  // must pass; from there a set ping clears that bit instead of setting it.
  const uint64_t starts[] = {0, 0xFFF0, 0x10000, 0xFFF0, 0x123456789ABCull, 0x7FFFFFFFFFFFFF00ull, 0x20000};
  uint64_t h = k_basis;
  uint64_t reads = 0;
  uint32_t seed = 12345;
  for (uint64_t start : starts) {
    kt_work = start;
    for (int i = 0; i < 600; i++) {
      // A fixed seed and wrapping unsigned arithmetic give the same sequence in every run; bit 20
      // picks the ping and the top four bits pick the time step.
      seed = seed * 1103515245u + 12345u;
      int ping = (seed >> 20) & 1;
      r3d_board_status_read(0, ping);
      h = step(h, 0, kt_work ^ (ping ? 0x8000000000000000ull : 0));
      reads++;
      kt_work += 1 + (seed >> 28);  // 1-16 units, so some reads cross a span's end
    }
    // Checked after each run of reads, so a failure names the start value where the two hashes
    // parted.
    ASSERT_EQ(stats().signature, h) << std::hex << start;
  }
  EXPECT_EQ(stats().status_reads[0], reads);
}

TEST_F(R3dBoard, TriggerWriteIsCounted) {
  kt_test::device_write_word(k_r3d_trigger_base, 0);
  // A write further into the trigger window counts the same as one at its base.
  kt_test::device_write_word(k_r3d_trigger_base + 0x10, 0);
  EXPECT_EQ(stats().triggers, 2u);
}

// ---- line-of-sight record and replay -----------------------------------------------------

TEST_F(R3dBoard, RecordedAnswersReplayInReadOrder) {
  kt_test::scratch_dir dir("r3d-board");
  std::string path = dir / "los.bin";
  r3d_board_los_stats_t recorded;
  {
    // Kept in an inner scope, so the record switch is gone before the replay starts.
    scoped_switch rec("KT_R3D_LOSREC", path.c_str());
    restart();
    // No provider is set, so the scene model answers, here with zeros. Offset 20 comes twice
    // because the file follows the order of reads, not the registers.
    for (uint32_t offset : {20u, 24u, 28u, 32u, 20u}) EXPECT_EQ(r3d_board_status_read(offset, 0), 0u);
    r3d_board_report();  // flushes the record
    recorded = r3d_board_los_stats();
    EXPECT_EQ(recorded.words, 5u);
    // Five words of four bytes each.
    EXPECT_EQ(kt_test::file_bytes(path), std::string(20, '\0'));
  }
  scoped_switch replay("KT_R3D_LOSREPLAY", path.c_str());
  restart();
  for (uint32_t offset : {20u, 24u, 28u, 32u, 20u}) EXPECT_EQ(r3d_board_status_read(offset, 0), 0u);
  EXPECT_EQ(r3d_board_los_stats().words, 5u);
  EXPECT_EQ(r3d_board_los_stats().missing, 0u);
  EXPECT_EQ(r3d_board_los_stats().signature, recorded.signature);
  // A sixth read, one more than was recorded, counts as missing.
  r3d_board_status_read(24, 0);
  EXPECT_EQ(r3d_board_los_stats().missing, 1u);
}

TEST_F(R3dBoard, ReplayReadsLittleEndianWordsThenAnswersZero) {
  kt_test::scratch_dir dir("r3d-board");
  std::string path = dir / "los.bin";
  // Two whole words and a partial one.
  write_file(path, {0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0, 0x01, 0x02});
  // A replay file wins over a record file, which is not even made.
  scoped_switch replay("KT_R3D_LOSREPLAY", path.c_str());
  scoped_switch rec("KT_R3D_LOSREC", (dir / "rec.bin").c_str());
  restart();
  // The bytes 44 33 22 11 form the word 0x11223344, which the guest sees reversed as 0x44332211.
  // Offset 28 gets the file's first word because replay ignores which register is asked for.
  EXPECT_EQ(r3d_board_status_read(28, 0), 0x44332211u);
  EXPECT_EQ(r3d_board_status_read(20, 0), 0xD0C0B0A0u);
  // The two bytes left over do not make a word, so this read already counts as missing.
  EXPECT_EQ(r3d_board_status_read(24, 0), 0u);
  EXPECT_EQ(r3d_board_status_read(32, 0), 0u);
  // Missing answers are included: two from the file and two zeros.
  EXPECT_EQ(r3d_board_los_stats().words, 4u);
  EXPECT_EQ(r3d_board_los_stats().missing, 2u);
  FILE* rec_file = std::fopen((dir / "rec.bin").c_str(), "rb");
  EXPECT_EQ(rec_file, nullptr);
  if (rec_file) std::fclose(rec_file);
}

TEST_F(R3dBoard, AFileThatDoesNotOpenLeavesTheAnswersLive) {
  kt_test::scratch_dir dir("r3d-board");
  const std::pair<const char*, std::string> cases[] = {
      {"KT_R3D_LOSREPLAY", dir / "absent.bin"},
      {"KT_R3D_LOSREC", dir / "no-such-folder/rec.bin"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    scoped_switch file(name, path.c_str());
    restart();
    r3d_api_set_los(fixed_answer, nullptr);  // stands for the live answer
    // Capture begins after the restart, so the message has to come from the read below: that is
    // when the file is tried.
    kt_test::capture_log_begin();
    EXPECT_EQ(r3d_board_status_read(20, 0), 0x44332211u);
    std::string log = kt_test::capture_log_end();
    EXPECT_NE(log.find("[r3d-board]"), std::string::npos) << log;
    // Answers given without a working file are not counted as recorded or replayed.
    EXPECT_EQ(r3d_board_los_stats().words, 0u);
  }
}

// ---- the report ---------------------------------------------------------------------------

TEST_F(R3dBoard, ReportIsWrittenOnlyWithItsSwitch) {
  {
    // Null removes the switch, in case the environment running the tests has it set.
    scoped_switch unset("KT_R3D_BOARD_STAT", nullptr);
    restart();
  }
  kt_test::capture_log_begin();
  r3d_board_report();
  EXPECT_EQ(kt_test::capture_log_end(), "");

  kt_test::scratch_dir dir("r3d-board");
  std::string path = dir / "los.bin";
  // A single word, so the first read uses up the replay and the second runs past it.
  write_file(path, {1, 0, 0, 0});
  scoped_switch stat("KT_R3D_BOARD_STAT", "");
  scoped_switch replay("KT_R3D_LOSREPLAY", path.c_str());
  restart();
  r3d_board_status_read(20, 0);
  kt_test::capture_log_begin();
  r3d_board_report();
  std::string first = kt_test::capture_log_end();
  EXPECT_NE(first.find("[r3d-board]"), std::string::npos) << first;
  // Using the last word is not yet running out; the notice needs a read beyond it.
  EXPECT_EQ(first.find("ran out"), std::string::npos) << first;

  r3d_board_status_read(20, 0);  // past the end of the replay
  kt_test::capture_log_begin();
  r3d_board_report();
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("null"), std::string::npos) << log;
  EXPECT_NE(log.find("ran out"), std::string::npos) << log;
  size_t start = 0;
  while (start < log.size()) {
    // 11 is the length of the prefix, which every line of the report has to carry.
    EXPECT_EQ(log.compare(start, 11, "[r3d-board]"), 0) << log.substr(start);
    // With no newline left, find gives npos and adding 1 wraps to 0, which ends the loop below.
    start = log.find('\n', start) + 1;
    if (start == 0) break;
  }
}

}  // namespace
