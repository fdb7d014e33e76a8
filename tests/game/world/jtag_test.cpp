// The JTAG chain routines against a bit-level model of both chain
// configurations and against the runtime's own chain: identification and
// chip placement, the ID check's errors, the loaded-instruction cache, the
// read and write masks, the boundary-scan error list and its cap, and the
// timed copies' charges.
#include "game/world/jtag.h"

#include <string>
#include <vector>

#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/jtag_chain.h"
#include "tests/support/runtime/stop_recorder.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::jtag_chain;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;

constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_mask_words = 81;
constexpr uint32_t k_out = 0x110000;
constexpr uint32_t k_in = 0x111000;
constexpr uint32_t k_expected = 0x112000;
constexpr uint32_t k_care = 0x113000;
constexpr uint32_t k_errors = 0x120000;

class WorldJtagTest : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    for (uint32_t i = 0; i < k_mask_words; i++) {
      plant32(k_jtag_read_mask + 4 * i, 0);
      plant32(k_jtag_write_mask + 4 * i, 0xFFFFFFFF);
      plant32(k_jtag_zero_data + 4 * i, 0);
    }
    jtag_tap_forget_insn();
  }

  // The model's chip whose record is the head chip at this index.
  static int head_chip(const jtag_chain& chain, int index) {
    return int(chain.chips.size()) - 10 + index;
  }

  static uint32_t total_for_modeword() { return 32 + peek32(k_jtag_bypass_bits); }
};

constexpr jtag_insn k_modeword = {8, 0, 0, 5};

// ---- identification ---------------------------------------------------------------------

struct chain_case {
  int configuration;
  uint32_t changed_code;  // written to the chip of ID bit 97 of the short chain; 0 keeps it
  uint32_t config, ir_total, bypass, reset_lo, reset_mid, reset_hi;
  uint32_t j_position, j_offset;
};

TEST_F(WorldJtagTest, IdentifiesTheConfigurationAndPlacesTheChips) {
  const chain_case cases[] = {
      {1, 0, 1, 46, 9, 0x8FC63FFF, 0x00000631, 0, 9, 41},
      {2, 0, 2, 77, 16, 0x8FC63FFF, 0xC7E31FFF, 0x318, 16, 72},
      // No marker code at bit 97 of either read: the ten-chip values.
      {1, 0x216C4058, 0, 46, 9, 0x8FC63FFF, 0x00000631, 0, 9, 41},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(c.configuration * 16 + int(c.config));
    jtag_chain chain(c.configuration);
    if (c.changed_code != 0) chain.chips[size_t(chain.chip_at_id_bit(97))].idcode = c.changed_code;
    chain.install();
    gfx_jtag_identify_chain(k_stack);
    EXPECT_EQ(peek8(k_jtag_config), c.config);
    EXPECT_EQ(peek32(k_jtag_ir_total), c.ir_total);
    EXPECT_EQ(peek32(k_jtag_bypass_bits), c.bypass);
    EXPECT_EQ(peek32(k_jtag_reset_lo), c.reset_lo);
    EXPECT_EQ(peek32(k_jtag_reset_mid), c.reset_mid);
    EXPECT_EQ(peek32(k_jtag_reset_hi), c.reset_hi);
    EXPECT_EQ(peek32(k_jtag_reset_length), c.ir_total);
    EXPECT_EQ(peek32(k_jtag_reset_offset), 0u);
    EXPECT_EQ(peek32(k_jtag_chip_j), c.j_position);
    EXPECT_EQ(peek32(k_jtag_chip_j + 4), c.j_offset);
    // The tail chips from position 0, offset 0 whatever the configuration.
    EXPECT_EQ(peek32(k_jtag_chip_q), 6u);
    EXPECT_EQ(peek32(k_jtag_chip_q + 4), 26u);
    EXPECT_EQ(chain.tap, 1);  // Run-Test/Idle after the last reset
    if (c.config != 0) {
      kt_test::stop_result r = kt_test::run_to_stop([] { gfx_jtag_check_chip_ids(k_stack); });
      EXPECT_FALSE(r.stopped());
    }
  }
}

TEST_F(WorldJtagTest, IdentificationAndIdCheckPassOnTheRuntimesChain) {
  kt_jtag_init(25);
  gfx_jtag_identify_chain(k_stack);
  EXPECT_EQ(peek8(k_jtag_config), 1u);
  EXPECT_EQ(peek32(k_jtag_ir_total), 46u);
  kt_test::stop_result r = kt_test::run_to_stop([] { gfx_jtag_check_chip_ids(k_stack); });
  EXPECT_FALSE(r.stopped());

  // An older board's chips: same codes but their versions, found by row.
  kt_jtag_init(20);
  jtag_tap_forget_insn();
  gfx_jtag_identify_chain(k_stack);
  EXPECT_EQ(peek8(k_jtag_config), 1u);
  r = kt_test::run_to_stop([] { gfx_jtag_check_chip_ids(k_stack); });
  EXPECT_EQ(r.by, kt_test::stop_kind::exception_report);
  EXPECT_EQ(r.error, 25u);
}

// ---- chip ID check ----------------------------------------------------------------------

TEST_F(WorldJtagTest, ABadCodeReportsItsRowsErrorAndOnlyALowBitsChangeReports26) {
  struct id_case {
    int configuration, position;
    uint32_t code, error;
  };
  const id_case cases[] = {
      {1, 97, 0x316C4057, 22},   // version nibble only
      {1, 161, 0x416C7057, 25},  // version nibble only
      {1, 0, 0x216C6047, 26},    // low bits: the any-code error first
      {2, 65, 0x416C5057, 23},   // a tail chip's version
      {2, 229, 0x116C3057, 21},
      {2, 132, 0x216D6057, 26},
  };
  for (const id_case& c : cases) {
    SCOPED_TRACE(c.position);
    jtag_chain chain(c.configuration);
    chain.install();
    jtag_tap_forget_insn();
    gfx_jtag_identify_chain(k_stack);
    ASSERT_EQ(peek8(k_jtag_config), uint32_t(c.configuration));
    chain.chips[size_t(chain.chip_at_id_bit(c.position))].idcode = c.code;
    kt_test::stop_result r = kt_test::run_to_stop([] { gfx_jtag_check_chip_ids(k_stack); });
    EXPECT_EQ(r.by, kt_test::stop_kind::exception_report);
    EXPECT_EQ(r.error, c.error);
    if (c.error == 26) {
      EXPECT_EQ(kt_ctx.r[28], k_jtag_reset_length);
    }
  }
}

// ---- scans ------------------------------------------------------------------------------

TEST_F(WorldJtagTest, ACachedInstructionClocksTmsOneZeroZeroAndTheDataOnly) {
  jtag_chain chain(1);
  chain.install();
  gfx_jtag_identify_chain(k_stack);
  uint32_t total = total_for_modeword();
  chain.edges.clear();
  jtag_tap_scan(k_out, k_jtag_zero_data, k_jtag_read_mask, total, k_modeword, k_jtag_chip_g, k_stack);
  // Unknown instruction: reset, the instruction shift of all 46 bits, the
  // data shift from Select-DR-Scan.
  EXPECT_EQ(chain.edges.size(), 7u + 4 + 46 + 2 + 2 + (total + 1) + 2);
  EXPECT_TRUE(jtag_insn_is_loaded(k_modeword, 26));

  chain.edges.clear();
  jtag_tap_scan(k_out, k_jtag_zero_data, k_jtag_read_mask, total, k_modeword, k_jtag_chip_g, k_stack);
  ASSERT_EQ(chain.edges.size(), 3 + (total + 1) + 2);
  std::vector<int> tms;
  for (const kt_test::jtag_edge& e : chain.edges) tms.push_back(e.tms);
  std::vector<int> want = {1, 0, 0};
  want.insert(want.end(), total, 0);
  want.push_back(1);
  want.push_back(1);
  want.push_back(0);
  EXPECT_EQ(tms, want);
}

TEST_F(WorldJtagTest, AReadMaskScanChangesNothingAndAWriteReachesOnlyItsChip) {
  for (int configuration : {1, 2}) {
    SCOPED_TRACE(configuration);
    jtag_chain chain(configuration);
    chain.install();
    jtag_tap_forget_insn();
    gfx_jtag_identify_chain(k_stack);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < chain.chips.size(); i++) {
      chain.chips[i].mode_word = 0x1000 * uint32_t(i) + 0xA5;
      words.push_back(chain.chips[i].mode_word);
    }
    uint32_t total = total_for_modeword();
    int h = head_chip(chain, 7);
    jtag_tap_scan(k_out, k_jtag_zero_data, k_jtag_read_mask, total, k_modeword, k_jtag_chip_h, k_stack);
    EXPECT_EQ(peek32(k_out), words[size_t(h)]);
    for (size_t i = 0; i < chain.chips.size(); i++) EXPECT_EQ(chain.chips[i].mode_word, words[i]);

    plant32(k_in, 0xC0DE1234);
    jtag_tap_scan(k_out, k_in, k_jtag_write_mask, total, k_modeword, k_jtag_chip_h, k_stack);
    EXPECT_EQ(peek32(k_out), words[size_t(h)]);  // the word before the write
    words[size_t(h)] = 0xC0DE1234;
    for (size_t i = 0; i < chain.chips.size(); i++) EXPECT_EQ(chain.chips[i].mode_word, words[i]);
    plant32(k_expected, 0xC0DE1234);
    EXPECT_EQ(jtag_tap_scan_verify(k_out, k_jtag_zero_data, k_jtag_read_mask, total, k_modeword,
                                   k_jtag_chip_h, k_expected, k_stack),
              0);
    plant32(k_expected, 0xC0DE1235);
    EXPECT_EQ(jtag_tap_scan_verify(k_out, k_jtag_zero_data, k_jtag_read_mask, total, k_modeword,
                                   k_jtag_chip_h, k_expected, k_stack),
              1);
  }
}

// ---- boundary-scan errors -----------------------------------------------------------------

TEST_F(WorldJtagTest, BoundaryScanMismatchesBecomeRecordsUpToTheCap) {
  jtag_chain chain(1);
  chain.install();
  gfx_jtag_identify_chain(k_stack);
  constexpr uint32_t bits = 1546;
  for (uint32_t i = 0; i < 49; i++) {
    plant32(k_in + 4 * i, 0xFFFFFFFF);
    plant32(k_expected + 4 * i, 0);
    plant32(k_care + 4 * i, 0xFFFFFFFF);
  }
  plant32(k_jtag_error_list, k_errors);
  plant32(k_jtag_error_count, 0);
  plant32(k_jtag_check_number, 4);
  plant32(k_stack - 64 - 40, 0);  // the data shift's last-TDO slot
  const jtag_insn extest = {0, 0, 0, 46};
  jtag_boundary_scan_check(k_out, k_in, k_jtag_write_mask, bits, extest, k_jtag_chip_a, k_expected,
                           k_care, k_stack);
  // All ten chips are in bypass: ten zeros captured, the zero of the first
  // clock, then the ones shifted in.
  uint32_t ones = 0;
  for (uint32_t i = 0; i < bits; i++) ones += peek32(k_out + 4 * (i / 32)) >> (i & 31) & 1;
  ASSERT_GT(ones, 6u);
  EXPECT_EQ(peek32(k_jtag_error_count), ones);
  EXPECT_EQ(peek32(k_jtag_check_number), 5u);
  EXPECT_EQ(peek32(k_errors), 5u);
  EXPECT_EQ(peek32(k_errors + 4), 11u);  // after the zero the first data clock shifts in
  EXPECT_EQ(peek32(k_errors + 8), 1u);

  // Near the cap: the records stop at it, with one log line.
  plant32(k_jtag_error_count, k_jtag_error_cap - 6);
  uint32_t past = k_errors + 12 * k_jtag_error_cap;
  plant32(past, 0x5EE5EE00);
  kt_test::capture_log_begin();
  jtag_boundary_scan_check(k_out, k_in, k_jtag_write_mask, bits, extest, k_jtag_chip_a, k_expected,
                           k_care, k_stack);
  jtag_boundary_scan_check(k_out, k_in, k_jtag_write_mask, bits, extest, k_jtag_chip_a, k_expected,
                           k_care, k_stack);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(peek32(k_jtag_error_count), k_jtag_error_cap);
  EXPECT_EQ(peek32(k_errors + 12 * (k_jtag_error_cap - 1)), 6u);
  EXPECT_EQ(peek32(past), 0x5EE5EE00u);
  size_t first = log.find("boundary scan");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("boundary scan", first + 1), std::string::npos);
}

// ---- timed copies -----------------------------------------------------------------------

TEST_F(WorldJtagTest, TimedScansChargePerAccessAndPerBit) {
  jtag_chain chain(1);
  chain.install();
  gfx_jtag_identify_chain(k_stack);
  const uint64_t clock = 47 + 10 + 7 + 19 + 10;
  const uint64_t reset = 6 * (7 + 5) + 7 * clock;
  uint32_t total = total_for_modeword();
  uint32_t skip = 6, offset = 26, ir = 46;  // head chip g
  uint64_t bits = total - skip;
  // Data bits with the write-all mask: the first of a word 63, others 79.
  uint64_t data = 0;
  for (uint64_t i = 0; i < bits; i++) data += 6 + ((i & 31) == 0 ? 63 : 79) + 2 + 7 + 7;
  uint64_t skips = skip * (8 + 7);
  uint64_t insn = 4 * clock + 2 * clock + 1;
  for (uint32_t j = 0; j < ir; j++) {
    insn += clock + 8 + (j < offset ? 22 : j < offset + 5 ? 42 : 27) + 5;
  }
  uint64_t from_idle = 3 * clock + (skip + 1 + bits) * clock + 2 * clock + skips + data;
  uint64_t from_select = from_idle - clock;

  uint64_t before = kt_guest_insns();
  jtag_timed_scan(k_out, k_in, total, k_jtag_chip_g, k_stack);
  EXPECT_EQ(kt_guest_insns() - before, reset + insn + from_select);

  before = kt_guest_insns();
  jtag_timed_scan(k_out, k_in, total, k_jtag_chip_g, k_stack);
  EXPECT_EQ(kt_guest_insns() - before, from_idle);

  // The plain routines charge nothing.
  before = kt_guest_insns();
  jtag_tap_scan(k_out, k_in, k_jtag_write_mask, total, k_modeword, k_jtag_chip_g, k_stack);
  EXPECT_EQ(kt_guest_insns() - before, 0u);
}

// ---- mode words and the boundary-scan test ----------------------------------------------------

// The vertical blank as the game's entry takes it: the byte the waits watch.
void vblank_vector_abi() {
  kt_w8(0x100034, uint8_t(kt_r8(0x100034) + 1));
  irq_ack(k_irq_vblank);
  kt_cret = kt_rfi();
}

TEST_F(WorldJtagTest, ModeWordsAreReadWrittenAndVerified) {
  kt_test::add_routine(k_fn_external_interrupt, vblank_vector_abi);
  kaltorrecomp_start_fields();
  irq_enable_write(k_irq_vblank);
  kt_ctx.msr = 0x9000;
  jtag_chain chain(2);
  chain.install();
  gfx_jtag_identify_chain(k_stack);
  size_t g = size_t(head_chip(chain, 6));
  chain.chips[g].mode_word = 0x11112222;
  uint64_t work = kt_work;
  EXPECT_EQ(jtag_asic_modeword('r', 0x99999999, k_jtag_chip_g, k_stack), 0x11112222u);
  EXPECT_EQ(chain.chips[g].mode_word, 0x11112222u);
  EXPECT_GT(kt_work, work);  // the waits let fields pass

  EXPECT_EQ(jtag_asic_modeword('w', 0x33334444, k_jtag_chip_g, k_stack), 0x11112222u);
  EXPECT_EQ(chain.chips[g].mode_word, 0x33334444u);
  uint32_t frame = k_stack - 64;
  EXPECT_EQ(peek32(frame + 16), k_jtag_verify_note);
  EXPECT_EQ(peek32(frame + 48), 0u);  // the verify matched

  EXPECT_EQ(jtag_asic_modeword('x', 0x55556666, k_jtag_chip_g, k_stack), 0x33334444u);
  EXPECT_EQ(chain.chips[g].mode_word, 0x55556666u);
  for (size_t i = 0; i < chain.chips.size(); i++) {
    if (i != g) {
      EXPECT_EQ(chain.chips[i].mode_word, 0u) << i;
    }
  }
}

int g_board_resets = 0;
void board_reset_abi() { g_board_resets++; }

TEST_F(WorldJtagTest, TheBoundaryScanTestRunsItsChecksAndEndsInTheResets) {
  jtag_chain chain(1);
  chain.install();
  gfx_jtag_identify_chain(k_stack);
  for (uint32_t a = k_bscan_care; a < k_bscan_expected + 27 * 196; a += 4) plant32(a, 0);
  // One cared-for bit that the fourth check expects set and reads clear.
  plant32(k_bscan_care, 1);
  plant32(k_bscan_expected + 3 * 196, 1);
  g_board_resets = 0;
  kt_test::add_routine(k_fn_gfx_reset_board, board_reset_abi, "board_reset");
  plant32(k_jtag_error_list, k_errors);
  plant32(k_jtag_error_count, 77);
  chain.edges.clear();
  gfx_boundary_scan_test(k_stack);
  EXPECT_EQ(peek32(k_jtag_check_number), 27u);
  ASSERT_EQ(peek32(k_jtag_error_count), 1u);
  EXPECT_EQ(peek32(k_errors), 5u);
  EXPECT_EQ(peek32(k_errors + 4), 0u);
  EXPECT_EQ(peek32(k_errors + 8), 0u);
  EXPECT_EQ(g_board_resets, 1);
  // Clocks: reset, the preload's instruction and data; the external test's
  // instruction once and 26 data scans; the chain reset and its ID read.
  const size_t ir = 4 + 46 + 2, dr_select = 2 + 1 + 1546 + 2, dr_idle = dr_select + 1;
  const size_t id_read = 7 + ir + 2 + 3 + 1 + 193 + 2;
  EXPECT_EQ(chain.edges.size(), 7 + ir + dr_select + ir + dr_select + 25 * dr_idle + id_read);
  // The chain reset's ID read loads the after-reset instruction again.
  const jtag_insn after_reset = {0x8FC63FFF, 0x00000631, 0, 46};
  EXPECT_TRUE(jtag_insn_is_loaded(after_reset, 0));
}

// ---- guest entries ------------------------------------------------------------------------

// The entries take their arguments from the registers and the caller's
// stack slots and leave their results in r3.
TEST_F(WorldJtagTest, TheGuestEntriesTakeRegistersAndStackSlots) {
  jtag_chain chain(2);
  chain.install();
  kt_ctx.r[1] = k_stack;
  kt_call(k_fn_jtag_identify_chain);
  EXPECT_EQ(peek8(k_jtag_config), 2u);
  size_t h = size_t(head_chip(chain, 7));
  chain.chips[h].mode_word = 0x0BADCAFE;

  // r3-r6 buffers and length, r7-r9 the instruction high to low, r10 its
  // length, the chip record at r1 + 8.
  auto scan_regs = [](uint32_t mask) {
    const uint32_t regs[] = {k_out, k_in, mask, 48, 0, 0, 8, 5};
    for (int i = 0; i < 8; i++) kt_ctx.r[3 + i] = regs[i];
    kt_ctx.r[1] = k_stack;
  };
  plant32(k_stack + 8, k_jtag_chip_h);
  plant32(k_in, 0x600DF00D);
  scan_regs(k_jtag_write_mask);
  kt_call(k_fn_jtag_scan);
  EXPECT_EQ(peek32(k_out), 0x0BADCAFEu);
  EXPECT_EQ(chain.chips[h].mode_word, 0x600DF00Du);

  plant32(k_stack + 12, k_expected);
  plant32(k_expected, 0x600DF00D);
  scan_regs(k_jtag_read_mask);
  kt_call(k_fn_jtag_scan_verify);
  EXPECT_EQ(kt_ctx.r[3], 0u);
  plant32(k_expected, 0x600DF00C);
  scan_regs(k_jtag_read_mask);
  kt_call(k_fn_jtag_scan_verify);
  EXPECT_EQ(kt_ctx.r[3], 1u);

  // One clock: r3 TDI, r4 TMS, TDO back in r3 (Shift-DR is not entered, so
  // the model's TDO holds its last value).
  chain.edges.clear();
  kt_ctx.r[3] = 1;
  kt_ctx.r[4] = 0;
  kt_ctx.r[1] = k_stack;
  kt_call(k_fn_jtag_clock);
  ASSERT_EQ(chain.edges.size(), 1u);
  EXPECT_EQ(chain.edges[0].tdi, 1);
  EXPECT_EQ(chain.edges[0].tms, 0);
  EXPECT_EQ(kt_ctx.r[3], uint32_t(chain.tdo()));
  EXPECT_EQ(peek32(k_stack - 48 + 8), 0x01000040u);

  kt_ctx.r[1] = k_stack;
  kt_call(k_fn_jtag_forget_insn);
  EXPECT_EQ(peek32(k_jtag_loaded + 20), 0xFFFFFFFFu);
}

}  // namespace
