// The R3D board transfers on the runtime's SCSI controller model and the
// emulated board memories: each send's one-move script, where its words
// arrive and in which byte order, the guest stack and the buffers as they
// were, the settle's 64-bit deadline, the per-word timing points of the
// reversal, the reads, the PCI configuration words and the registers the
// guest entries leave.
#include "game/world/transfer.h"

#include <vector>

#include "game/world/scsidma.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/timing_probe.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;

constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_caller_lr = 0x00044440;
constexpr uint32_t k_words = 0x110000;
constexpr uint32_t k_word_count = 4;

uint32_t word_at(uint32_t i) { return 0x11223344 + 0x01010101 * i; }

// The one-move script a transfer left, as the controller reads it.
std::vector<uint32_t> script() {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 5; i++) words.push_back(__builtin_bswap32(peek32(k_scsi_copy_script + 4 * i)));
  return words;
}

class WorldTransfer : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    kt_test::transfers_ready();
    kt_ctx.r[1] = k_stack;
    kt_ctx.lr = k_caller_lr;
    for (uint32_t i = 0; i < k_word_count; i++) {
      plant32(k_words + 4 * i, word_at(i));
      plant32(k_r3d_staging + 4 * i, word_at(8 + i));
    }
  }
  void TearDown() override {
    irq_set_tick_for_test(nullptr);
    kt_test::WorldTest::TearDown();
  }
  static void call(uint32_t address, std::vector<uint32_t> args) {
    for (size_t i = 0; i < args.size(); i++) kt_ctx.r[3 + i] = args[i];
    kt_call(address);
  }
};

// ---- sends --------------------------------------------------------------------------------

enum class Arrival { memory, flush_port, command_port, unseen };

// Every send writes the one-move script whole, starts it and waits for its
// end, so the controller is free after it; the words it sent are where they
// were in guest memory, as they were, and the guest stack is as it was.
TEST_F(WorldTransfer, SendsMoveTheirWordsToTheirBoardAddress) {
  kt_test::emulated_memories memories;
  struct Case {
    const char* name;
    void (*send)();
    uint32_t destination, bytes, source;
    bool reversed;  // the board gets each guest word byte-reversed
    Arrival arrival;
    bool charged_call;  // the caller's lr is kept at r1 + 4
  };
  const Case cases[] = {
      {"words as they lie", [] { r3d_send_words_raw(k_poly_base + 0x100, k_words, 4); },
       k_poly_base + 0x100, 16, k_words, false, Arrival::memory, false},
      {"words reversed", [] { r3d_send_words(k_cull_lo_base + 0x40, k_words, 4); },
       k_cull_lo_base + 0x40, 16, k_words, true, Arrival::memory, false},
      {"no words: the script all the same", [] { r3d_send_words(k_poly_base + 0x300, k_words, 0); },
       k_poly_base + 0x300, 0, k_words, true, Arrival::unseen, false},
      {"a region of unit 2", [] { r3d_write_region(2, 6, 0x40, k_words, 3); },
       0x98000100, 12, k_words, true, Arrival::memory, false},
      {"three command words", [] { r3d_command3(2, word_at(0), word_at(1), word_at(2)); },
       0x9C000000, 12, k_stack - 64 + 40, true, Arrival::command_port, false},
      {"the flush word", [] { r3d_flush_port(2); },
       0x88000000, 4, k_stack - 32 + 24, true, Arrival::flush_port, false},
      {"the flush, charged", [] { r3d_flush_call(); },
       0x88000000, 4, k_stack - 32 + 24, true, Arrival::flush_port, true},
      {"staged words as they lie, charged", [] { r3d_send_raw_call(k_poly_base + 0x200, 2); },
       k_poly_base + 0x200, 8, k_r3d_staging, false, Arrival::memory, true},
      {"staged words to the block port, charged", [] { r3d_send_call(2); },
       0x94000000, 8, k_r3d_staging, true, Arrival::unseen, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t count = c.bytes / 4;
    std::vector<uint32_t> before;
    for (uint32_t i = 0; i < count; i++) before.push_back(peek32(c.source + 4 * i));
    uint64_t triggers = bus_r3d_trigger_count();
    uint64_t commands = bus_dropped_writes(0x9C);
    plant32(k_scsi_copy_script, 0xEEEEEEEE);

    c.send();

    EXPECT_EQ(script(),
              (std::vector<uint32_t>{0xC0000000 | c.bytes, c.source, c.destination, 0x98080000, 1}));
    EXPECT_EQ(peek8(k_scsi_running), 0);
    EXPECT_EQ(peek8(k_scsi_flags), 0);
    EXPECT_EQ(peek32(k_scsi_shadow_pc), k_scsi_copy_script + 12);
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    if (c.charged_call) {
      EXPECT_EQ(peek32(k_stack + 4), k_caller_lr);
    }
    for (uint32_t i = 0; i < count; i++) {
      uint32_t word = peek32(c.source + 4 * i);
      if (c.source == k_words || c.source == k_r3d_staging) {
        EXPECT_EQ(word, before[i]) << i;
      }
      uint32_t expected = c.reversed ? __builtin_bswap32(word) : word;
      if (c.arrival == Arrival::memory) {
        EXPECT_EQ(bus_read32(c.destination + 4 * i), expected) << i;
      }
    }
    switch (c.arrival) {
      case Arrival::flush_port:
        EXPECT_EQ(peek32(c.source), k_flush_word);
        EXPECT_EQ(bus_r3d_trigger_count(), triggers + 1);
        break;
      case Arrival::command_port:
        for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(peek32(c.source + 4 * i), word_at(i)) << i;
        EXPECT_EQ(bus_dropped_writes(0x9C), commands + 3);
        break;
      default: break;
    }
  }
}

// A program started and not waited for is claimed: the next transfer waits
// for its end before it takes the controller and the script. Had it not,
// the program's later moves would never run. (The program is long enough to
// outlast the timing points before the transfer's start, each of which
// steps it.)
TEST_F(WorldTransfer, TransferBegunWhileAProgramIsClaimedWaitsForItFirst) {
  constexpr uint32_t program = 0x110100, sources = 0x111000, targets = 0x112000;
  constexpr uint32_t moves = 12;
  uint32_t at = program;
  auto put = [&](uint32_t word) {
    plant32(at, __builtin_bswap32(word));
    at += 4;
  };
  for (uint32_t m = 0; m < moves; m++) {
    plant32(sources + 4 * m, 0xA0A00000 + m);
    put(k_scripts_move | 4), put(sources + 4 * m), put(targets + 4 * m);
  }
  put(k_scripts_end), put(k_scripts_end_operand);
  scsidma_run(program);
  ASSERT_EQ(peek8(k_scsi_running), 0xFF);

  r3d_send_words_raw(targets + 0x100, k_words, 2);
  for (uint32_t m = 0; m < moves; m++) EXPECT_EQ(peek32(targets + 4 * m), 0xA0A00000 + m) << m;
  EXPECT_EQ(peek32(targets + 0x100), word_at(0));
  EXPECT_EQ(peek32(targets + 0x104), word_at(1));
  EXPECT_EQ(peek8(k_scsi_mismatches), 0);
  EXPECT_EQ(peek8(k_scsi_flags), 0);
}

// ---- the settle -----------------------------------------------------------------------------

// A test tick that dispatches as the real one would and, once the start has
// been stepped, sets the time base where the settle is to begin.
struct SettleStart {
  bool armed;
  uint32_t high, low;
};
SettleStart g_settle;

void settle_tick() {
  kt_test::dispatch_interrupts();
  if (!g_settle.armed || irq_in_dispatch()) return;
  if (!(kt_r8(k_scsi_flags) & k_scsi_starting) || kt_r8(k_scsi_running) != 0) return;
  g_settle.armed = false;
  kt_timebase_set(k_spr_tbu_write, g_settle.high);
  kt_timebase_set(k_spr_tbl_write, g_settle.low);
}

// The deadline is 33 ticks on from a consistent 64-bit reading; a deadline
// past 2^64 carries and is reached at the first poll. While the high word
// is below the deadline's the idle passes are of 3 instructions, else of 4
// (the transfer's only idle passes: its move has ended by the settle).
TEST_F(WorldTransfer, SettleDeadlineIs33TicksOnTheWhole64BitTimeBase) {
  struct Case {
    const char* name;
    uint32_t high, low;
    uint32_t deadline_low, carry;
    uint32_t pass_insns;  // 0: no idle pass
  };
  const Case cases[] = {
      {"low word only", 0, 0x1000, 0x1021, 0, 4},
      {"across the high word", 0, 0xFFFFFFF0, 0x11, 0, 3},
      {"past 2^64", 0xFFFFFFFF, 0xFFFFFFF0, 0x11, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_settle = {true, c.high, c.low};
    irq_set_tick_for_test(settle_tick);
    kt_ctx.xer = k_xer_so;
    uint64_t passes = kt_idle_calls, idle_insns = kt_idle_charged;
    call(k_fn_r3d_send_raw, {k_poly_base, k_words, 1});
    passes = kt_idle_calls - passes, idle_insns = kt_idle_charged - idle_insns;
    irq_set_tick_for_test(nullptr);
    ASSERT_FALSE(g_settle.armed);
    EXPECT_EQ(passes != 0, c.pass_insns != 0);
    EXPECT_EQ(idle_insns, c.pass_insns * passes);
    const dma_regs& left = dma_regs_left();
    EXPECT_EQ(left.deadline_low, c.deadline_low);
    EXPECT_EQ(left.carry, c.carry);
    if (c.carry) {
      EXPECT_EQ(left.last_low, c.low);  // the first poll found it reached
    } else {
      EXPECT_GE(int32_t(left.last_low - left.deadline_low), 0);
    }
    EXPECT_EQ(kt_ctx.r[6], left.last_low);
    EXPECT_EQ((kt_ctx.xer & k_xer_ca) != 0, c.carry != 0);
    EXPECT_EQ(kt_crf(0), k_cr_eq | k_cr_so);
    uint32_t cr1 = c.carry ? k_cr_lt : left.deadline_low == left.last_low ? k_cr_eq : k_cr_lt;
    EXPECT_EQ(kt_crf(1), cr1 | k_cr_so);
  }
}

// ---- byte order ------------------------------------------------------------------------------

// Each word is reversed between two timing points of its own, and the walk
// counts a loop back-edge a word.
TEST_F(WorldTransfer, SwapReversesEachWordBetweenTwoTimingPoints) {
  std::vector<std::vector<uint32_t>> seen;
  auto look = [&] { seen.push_back({peek32(k_words), peek32(k_words + 4), peek32(k_words + 8)}); };
  kt_test::timing_probe probe;
  for (uint32_t n = 1; n <= 6; n++) probe.at(n, look);
  uint32_t edges = kt_loop_n;
  probe.run([] { swap_words(k_words, 3); });
  EXPECT_EQ(probe.count(), 6u);
  EXPECT_EQ(kt_loop_n - edges, 3u);
  const uint32_t a = word_at(0), b = word_at(1), c = word_at(2);
  const uint32_t ra = __builtin_bswap32(a), rb = __builtin_bswap32(b), rc = __builtin_bswap32(c);
  EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{
                      {a, b, c}, {ra, b, c}, {ra, b, c}, {ra, rb, c}, {ra, rb, c}, {ra, rb, rc}}));
  EXPECT_EQ(peek32(k_words + 12), word_at(3));
}

// ---- reads -----------------------------------------------------------------------------------

// Words read back are stored byte-reversed; the status registers come from
// the unit's status region, register numbers kept to 16. The board's ping
// (bit 1 of register 0 as the bus reads it) shows the order.
TEST_F(WorldTransfer, ReadsStoreEachWordByteReversed) {
  for (int i = 0; i < 100000 && irq_ping() == 0; i++) {
    kt_work += 10;
    irq_tick();
  }
  ASSERT_EQ(irq_ping(), 1);
  constexpr uint32_t dest = 0x120000;
  struct Case {
    const char* name;
    uint32_t entry;
    std::vector<uint32_t> args;
    std::vector<uint32_t> stored;
    uint32_t r3;  // the last word stored, or r3 kept
  };
  const Case cases[] = {
      {"words of guest RAM", k_fn_r3d_read_words, {k_words, dest, 3},
       {__builtin_bswap32(word_at(0)), __builtin_bswap32(word_at(1)), __builtin_bswap32(word_at(2))},
       __builtin_bswap32(word_at(2))},
      {"no words", k_fn_r3d_read_words, {k_words, dest, 0}, {}, k_words},
      {"nine status registers", k_fn_r3d_read_regs, {2, 0, 0x100600, 9},
       {0x02000000, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"register 16 is register 0", k_fn_r3d_read_regs, {2, 16, dest, 1}, {0x02000000}, 0x02000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t to = c.entry == k_fn_r3d_read_words ? c.args[1] : c.args[2];
    for (uint32_t i = 0; i < 10; i++) plant32(to + 4 * i, 0xDEADBEEF);
    kt_ctx.r[10] = 0x10101010;
    kt_ctx.xer = 0;
    call(c.entry, c.args);
    for (uint32_t i = 0; i < c.stored.size(); i++) EXPECT_EQ(peek32(to + 4 * i), c.stored[i]) << i;
    EXPECT_EQ(peek32(to + 4 * uint32_t(c.stored.size())), 0xDEADBEEFu);
    EXPECT_EQ(kt_ctx.r[3], c.r3);
    EXPECT_EQ(kt_ctx.r[9], uint32_t(c.stored.size()));
    EXPECT_EQ(kt_ctx.r[10], c.stored.empty() ? 0x10101010u : to);
    EXPECT_EQ(kt_crf(1), k_cr_eq);
  }
}

// ---- PCI configuration -------------------------------------------------------------------------

// The device traffic of a configuration write is exactly the address word
// and then the data word, both byte-reversed.
TEST_F(WorldTransfer, ConfigurationWritesSendBothWordsByteReversed) {
  struct Case {
    const char* name;
    void (*routine)();
    std::vector<std::pair<uint32_t, uint32_t>> words;  // port, word as written
  };
  const Case cases[] = {
      {"one write", [] { pci_config_write(13, 0x10, 0x12345678); },
       {{k_pci_address_port, 0x10680080}, {k_pci_data_port, 0x78563412}}},
      {"a pair, first pair first", [] { pci_config_write_pair(13, 0x04, 0x00000006, 0x40, 0xAABBCCDD); },
       {{k_pci_address_port, 0x04680080}, {k_pci_data_port, 0x06000000},
        {k_pci_address_port, 0x40680080}, {k_pci_data_port, 0xDDCCBBAA}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::reset_board();
    c.routine();
    uint64_t routine = bus_devlog_hash();
    kt_test::reset_board();
    for (const auto& [port, word] : c.words) bus_write32(port, word);
    EXPECT_EQ(bus_devlog_hash(), routine);
  }
}

TEST_F(WorldTransfer, ConfigurationReadsAnswerTheDevicesWordByteReversed) {
  EXPECT_EQ(pci_config_read(13, 0), __builtin_bswap32(k_pci_id_r3d));
  EXPECT_EQ(pci_config_read(14, 0), k_scsi_pci_identity);
  EXPECT_EQ(pci_config_read(13, 4), 0u);
}

// ---- what the guest entries leave -----------------------------------------------------------------

TEST_F(WorldTransfer, EntriesLeaveTheirRegisters) {
  kt_test::device_write_word(k_scsi_istat, 0x05000000);  // read before the next start
  kt_ctx.xer = k_xer_so;
  call(k_fn_r3d_flush, {2});
  EXPECT_EQ(kt_ctx.r[2], 0x01u);
  EXPECT_EQ(kt_ctx.r[5], 1u);
  EXPECT_EQ(kt_ctx.r[9], 1u);
  EXPECT_EQ(kt_ctx.r[10], k_stack - 8);
  EXPECT_EQ(kt_ctx.r[6], dma_regs_left().last_low);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, 0u);
  EXPECT_EQ(kt_crf(0), k_cr_eq | k_cr_so);
  EXPECT_EQ(kt_crf(1), k_cr_eq | k_cr_so);

  kt_test::device_write_word(k_scsi_istat, 0x04000000);
  call(k_fn_r3d_command3, {2, 1, 2, 3});
  EXPECT_EQ(kt_ctx.r[2], 0x00u);
  EXPECT_EQ(kt_crf(1), k_cr_eq | k_cr_so);
  EXPECT_EQ(kt_ctx.r[1], k_stack);

  call(k_fn_r3d_send, {k_poly_base, k_words, 3});
  EXPECT_EQ(kt_ctx.r[3], k_words + 8);
  EXPECT_EQ(kt_ctx.r[4], __builtin_bswap32(word_at(2)));
  EXPECT_EQ(kt_ctx.r[9], 3u);
  EXPECT_EQ(kt_ctx.r[10], k_words);
  call(k_fn_r3d_send, {k_poly_base, k_words, 0});
  EXPECT_EQ(kt_ctx.r[3], k_poly_base);
  EXPECT_EQ(kt_ctx.r[4], k_words);
  EXPECT_EQ(kt_ctx.r[5], 0u);
  EXPECT_EQ(kt_ctx.r[9], 0u);

  call(k_fn_swap32, {0x11223344});
  EXPECT_EQ(kt_ctx.r[3], 0x44332211u);
  EXPECT_EQ(kt_ctx.r[10], 0x44000000u);

  kt_ctx.r[31] = 0x31313131;
  plant32(0x110040, 0xAABBCCDD);
  call(k_fn_read_le32, {0x110040});
  EXPECT_EQ(kt_ctx.r[3], 0xDDCCBBAAu);
  EXPECT_EQ(peek32(k_stack - 4), 0x31313131u);
  kt_ctx.r[31] = 0x13131313;
  call(k_fn_write_le32, {0x110044, 0x01020304});
  EXPECT_EQ(peek32(0x110044), 0x04030201u);
  EXPECT_EQ(peek32(k_stack - 4), 0x13131313u);

  call(k_fn_r3d_pci_config_write, {13, 0x10, 0x12345678});
  EXPECT_EQ(kt_ctx.r[3], k_pci_data_port);
  EXPECT_EQ(kt_ctx.r[4], 0x12345678u);
  EXPECT_EQ(kt_ctx.r[9], 0x12345678u);
  EXPECT_EQ(kt_ctx.r[10], 0x10u);
  EXPECT_EQ(kt_ctx.r[0], k_host_return);
  kt_ctx.r[0] = 0;
  call(k_fn_pci_config_write_pair, {13, 0x04, 6, 0x10, 0});
  EXPECT_EQ(kt_ctx.r[0], k_host_return);
}

}  // namespace
