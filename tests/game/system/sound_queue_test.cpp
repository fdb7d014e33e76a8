// The sound board's start-up and the sound-command queue: what goes out of
// the UART (seen in the device log's digest, replayed on a fresh board),
// what reaches the host (through the queue's test seam), the ring's
// offsets, the wait of a full ring while the UART's interrupt drains it, and
// the start-up's long wait in guest time.
#include "game/system/sound_queue.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/system/system_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

// What reached the host, in order: {'s', flag} for the soundtrack option,
// {'c', command} for a command.
std::vector<std::pair<char, uint32_t>> g_host;
void record_soundtrack(int flag) { g_host.push_back({'s', uint32_t(flag)}); }
void record_command(uint32_t command) { g_host.push_back({'c', command}); }

std::vector<uint32_t> host_commands() {
  std::vector<uint32_t> commands;
  for (const auto& [kind, value] : g_host) {
    if (kind == 'c') commands.push_back(value);
  }
  return commands;
}

struct UartWrite {
  uint32_t address;
  uint8_t byte;
};
UartWrite control(uint8_t byte) { return {k_uart_control, byte}; }
UartWrite data(uint8_t byte) { return {k_uart_data, byte}; }

class SoundQueue : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    sound_queue_reset();
    sound_queue_set_host_for_test(record_soundtrack, record_command);
    g_host.clear();
    kt_ctx.msr &= ~k_msr_ee;
  }
  void TearDown() override { sound_queue_reset(); }

  // The transmit interrupt taken for real: the mask byte, the controller's
  // enable and MSR[EE] let the program's external vector serve the UART's
  // bit. The decrementer is set far off, since no program serves it here.
  static void interrupts_on() {
    kt_ctx.spr[k_spr_dec] = 0x7FFFFFFF;
    plant8(k_irq_mask, k_irq_sound >> 24);
    irq_enable_write(k_irq_sound);
    kt_ctx.msr = (kt_ctx.msr & ~k_msr_ip) | k_msr_ee;
  }

  // The device log after a step of the test.
  void mark_step() { steps_.push_back({bus_devlog_count(), bus_devlog_hash()}); }

  // Replays the writes step by step on a fresh board: each step's log must
  // be the one the test saw. Ends the test's board.
  void expect_uart_steps(const std::vector<std::vector<UartWrite>>& expected) {
    ASSERT_EQ(steps_.size(), expected.size());
    kt_test::reset_board();
    for (size_t i = 0; i < expected.size(); i++) {
      for (const UartWrite& w : expected[i]) bus_write8(w.address, w.byte);
      EXPECT_EQ(bus_devlog_count(), steps_[i].first) << "step " << i;
      EXPECT_EQ(bus_devlog_hash(), steps_[i].second) << "step " << i;
    }
  }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> steps_;
};

// ---- queueing and sending ----------------------------------------------------------------

// The command goes into the empty ring and switches the transmitter on; the
// interrupts send its three low bytes, high first; only after the last does
// the host get the soundtrack option and the command, and the transmitter
// goes off.
TEST_F(SoundQueue, ACommandIntoAnEmptyRingLeavesByteByByteThenReachesTheHost) {
  plant8(k_queue_control, 0x5A);  // not the queue's: it stays
  EXPECT_EQ(sound_queue_command(0xFF123456), 1u);
  EXPECT_EQ(peek32(k_queue_ring), 0xFF123456u);
  EXPECT_EQ(peek32(k_queue_control), 0x5A040001u);
  mark_step();
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(host_commands().empty()) << "interrupt " << i;
    sound_tx_irq();
    mark_step();
  }
  EXPECT_EQ(g_host, (std::vector<std::pair<char, uint32_t>>{{'s', 0}, {'c', 0x123456}}));
  EXPECT_EQ(peek32(k_queue_control), 0x5A040400u);
  expect_uart_steps({{control(0x27)}, {data(0x12)}, {data(0x34)}, {data(0x56), control(0x06)}});
}

// The offsets wrap from 124 to 0; the transmitter stays on between two
// queued commands; the soundtrack option reaches the host as 1 only when it
// is 1.
TEST_F(SoundQueue, OffsetsWrapAtTheRingsEndAndTheTransmitterStaysOnBetweenCommands) {
  struct Case {
    uint8_t option;
    uint32_t flag;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {0xFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    kt_test::reset_board();
    g_host.clear();
    plant8(k_soundtrack_option, c.option);
    plant8(k_queue_write, 124);
    plant8(k_queue_read, 124);
    EXPECT_EQ(sound_queue_command(0xAABBCC), 1u);
    EXPECT_EQ(peek8(k_queue_write), 0);
    EXPECT_EQ(sound_queue_command(0x112233), 2u);
    EXPECT_EQ(peek8(k_queue_write), 4);
    EXPECT_EQ(peek32(k_queue_ring + 124), 0xAABBCCu);
    EXPECT_EQ(peek32(k_queue_ring), 0x112233u);
    for (int i = 0; i < 3; i++) sound_tx_irq();
    EXPECT_EQ(peek8(k_queue_read), 0);
    EXPECT_EQ(peek8(k_queue_count), 1);
    for (int i = 0; i < 3; i++) sound_tx_irq();
    EXPECT_EQ(peek8(k_queue_read), 4);
    EXPECT_EQ(peek8(k_queue_count), 0);
    EXPECT_EQ(g_host, (std::vector<std::pair<char, uint32_t>>{
                          {'s', c.flag}, {'c', 0xAABBCC}, {'s', c.flag}, {'c', 0x112233}}));
  }
}

// The same two commands' bytes as the device log sees them: one 0x27, six
// data bytes and one 0x06.
TEST_F(SoundQueue, TwoQueuedCommandsSwitchTheTransmitterOnAndOffOnce) {
  sound_queue_command(0xAABBCC);
  sound_queue_command(0x112233);
  mark_step();
  for (int i = 0; i < 6; i++) sound_tx_irq();
  mark_step();
  expect_uart_steps(
      {{control(0x27)},
       {data(0xAA), data(0xBB), data(0xCC), data(0x11), data(0x22), data(0x33), control(0x06)}});
}

// The adapter leaves what the guest routine leaves: the UART and 0x27 for
// the first command of an empty ring, else the control word's address and
// its new value; the count, the write offset, the ring; CR0 the count
// against 1.
TEST_F(SoundQueue, TheAdapterLeavesTheGuestRoutinesRegisters) {
  plant8(k_queue_control, 0x5A);
  struct Case {
    uint32_t r4, r5, r6, r7;
    uint32_t cr0;
  } cases[] = {
      {k_uart_base, 0x27, 1, 4, k_cr_eq},
      {k_queue_control, 0x5A080002, 2, 8, k_cr_gt},
      {k_queue_control, 0x5A0C0003, 3, 12, k_cr_gt},
  };
  uint32_t command = 0x010203;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r6);
    kt_ctx.r[3] = command;
    kt_call(k_fn_sound_queue_command);
    EXPECT_EQ(kt_ctx.r[3], command);
    EXPECT_EQ(kt_ctx.r[4], c.r4);
    EXPECT_EQ(kt_ctx.r[5], c.r5);
    EXPECT_EQ(kt_ctx.r[6], c.r6);
    EXPECT_EQ(kt_ctx.r[7], c.r7);
    EXPECT_EQ(kt_ctx.r[8], k_queue_ring);
    EXPECT_EQ(kt_crf(0) & ~k_cr_so, c.cr0);
    command += 0x010101;
  }
}

// ---- a full ring -------------------------------------------------------------------------

// Thirty-two commands fill the ring without a wait; the 33rd waits, in
// guest time, until the UART's interrupt has sent a whole command, and then
// takes that command's place.
TEST_F(SoundQueue, The33rdCommandWaitsUntilTheInterruptHasSentOne) {
  for (uint32_t i = 0; i < k_sound_queue_depth; i++) {
    EXPECT_EQ(sound_queue_command(0x100000 + i), i + 1);
  }
  EXPECT_EQ(peek8(k_queue_write), 0);
  EXPECT_TRUE(host_commands().empty());
  interrupts_on();
  EXPECT_EQ(sound_queue_command(0xABCDEF), 32u);
  EXPECT_EQ(host_commands(), std::vector<uint32_t>{0x100000});
  EXPECT_EQ(peek32(k_queue_ring), 0xABCDEFu);
  EXPECT_EQ(peek8(k_queue_read), 4);
  EXPECT_EQ(peek8(k_queue_write), 4);
  // Three interrupts, a guest millisecond apart, the first a millisecond in.
  EXPECT_GE(kt_work, 3000u);
}

// A hundred commands queued in a row drain with no sound board: the UART
// raises its interrupt once a guest millisecond while the transmitter is
// on, and every command reaches the host in order.
TEST_F(SoundQueue, AHundredCommandsDrainWithNoSoundBoard) {
  interrupts_on();
  std::vector<uint32_t> queued;
  for (uint32_t i = 0; i < 100; i++) {
    sound_queue_command(0xA00000 + 3 * i);
    queued.push_back(0xA00000 + 3 * i);
  }
  constexpr uint64_t k_deadline_us = 2000000;
  while (peek8(k_queue_count) != 0 && kt_work < k_deadline_us) kt_idle_to_tick(7);
  EXPECT_EQ(host_commands(), queued);
  EXPECT_EQ(peek8(k_queue_read), peek8(k_queue_write));
  // A byte a millisecond: 300 bytes take at least 300 guest milliseconds.
  EXPECT_GE(kt_work, 300000u);
  // The transmitter is off now: no further interrupt comes.
  uint64_t until = kt_work + 10000;
  while (kt_work < until) kt_idle_to_tick(7);
  EXPECT_EQ(host_commands().size(), 100u);
  EXPECT_EQ(irq_pending() & k_irq_sound, 0u);
}

// Where the transmit interrupt cannot come, a full ring would never empty:
// the command is dropped at once, the ring left as it was, and only the
// first drop is logged.
TEST_F(SoundQueue, AFullRingWhereNoInterruptCanComeDropsTheCommand) {
  struct Case {
    const char* what;
    void (*block)();
  } cases[] = {
      {"interrupts off", [] { kt_ctx.msr &= ~k_msr_ee; }},
      {"not in the mask", [] { plant8(k_irq_mask, 0); }},
      {"not enabled at the controller", [] { irq_enable_write(0); }},
      {"inside an interrupt routine", [] { *irq_regs_for_test().in_dispatch = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::reset_board();
    kt_test::freeze_registry();
    sound_queue_reset();
    sound_queue_set_host_for_test(record_soundtrack, record_command);
    for (uint32_t i = 0; i < k_sound_queue_depth; i++) sound_queue_command(0x200000 + i);
    interrupts_on();
    c.block();
    uint32_t control_word = peek32(k_queue_control);
    uint64_t work = kt_work;
    kt_test::capture_log_begin();
    EXPECT_EQ(sound_queue_command(0x123456), 32u);
    EXPECT_EQ(sound_queue_command(0x654321), 32u);
    std::string log = kt_test::capture_log_end();
    *irq_regs_for_test().in_dispatch = 0;
    EXPECT_EQ(log,
              "[sound] the sound-command queue is full where no transmit interrupt can come: "
              "command 123456 dropped\n");
    EXPECT_EQ(peek32(k_queue_control), control_word);
    EXPECT_EQ(peek32(k_queue_ring), 0x200000u);
    EXPECT_EQ(kt_work, work);
  }
}

// ---- start-up ----------------------------------------------------------------------------

// The six set-up bytes, each with its short wait, then the wait for the
// board, charged as guest time (about 1.68 guest seconds) and leaving the
// queue empty. With interrupts off the UART's interrupt stays pending.
TEST_F(SoundQueue, StartUpWritesTheSetUpBytesAndWaitsInGuestTime) {
  uint64_t before = kt_guest_insns();
  uint64_t idle_before = kt_idle_charged;
  kt_call(k_fn_sound_board_init);
  uint64_t waited = kt_idle_charged - idle_before;
  constexpr uint64_t k_wait_insns = 2 * (6 * 95 + 0x4FFFFFFull);
  EXPECT_EQ(waited, k_wait_insns);
  EXPECT_GE(kt_guest_insns() - before, k_wait_insns);
  EXPECT_LT(kt_guest_insns() - before, k_wait_insns + 100);
  EXPECT_EQ(peek32(k_queue_control), 0u);
  EXPECT_EQ(peek32(k_queue_ring_last), 0xFFu);
  EXPECT_TRUE(g_host.empty());
  EXPECT_NE(irq_pending() & k_irq_sound, 0u);
  mark_step();
  expect_uart_steps(
      {{control(0x00), control(0x00), control(0x00), control(0x40), control(0x4E), control(0x37)}});
}

// An interrupt taken during the wait sends the single byte the start-up
// left in the ring, hands the host the command 0x0000FF and switches the
// transmitter off.
TEST_F(SoundQueue, AnInterruptDuringTheStartUpWaitSendsOneByteAndStops) {
  interrupts_on();
  sound_board_init();
  EXPECT_EQ(g_host, (std::vector<std::pair<char, uint32_t>>{{'s', 0}, {'c', 0x0000FF}}));
  EXPECT_EQ(peek32(k_queue_control), 0u);
  EXPECT_EQ(irq_pending() & k_irq_sound, 0u);
  mark_step();
  expect_uart_steps({{control(0x00), control(0x00), control(0x00), control(0x40), control(0x4E),
                      control(0x37), data(0xFF), control(0x06)}});
}

}  // namespace
