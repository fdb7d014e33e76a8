// The command queue's dispatch: the entry it takes, the registers it
// leaves, the handler it continues at and what each path costs.
#include "sound/driver/program/queue.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/program/controls.h"
#include "tests/support/sound/drv_later.h"
#include "sound/driver/program/notes.h"
#include "sound/driver/program/system.h"
#include "sound/driver/cpu/bus.h"
#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "tests/support/sound/snd_program.h"

namespace {

uint32_t rd8(uint32_t a) { return snd_bus_rd8(a); }
uint32_t rd16(uint32_t a) { return snd_bus_rd16(a); }

// The dispatch's instructions' base costs, as the program's code has them.
void dispatch_costs(kt_test::snd_program& p) {
  p.cost(0x6007DE, 12).cost(0x6007E2, 12).cost(0x6007E8, 12).cost(0x6007EC, 16).cost(0x6007F0, 12);
  p.cost(0x6007F4, 8).cost(0x6007F8, 12).cost(0x6007FE, 8).cost(0x600800, 16).cost(0x600804, 4);
  p.cost(0x600806, 8).cost(0x600808, 4).cost(0x60080A, 8).cost(0x60080E, 6).cost(0x600810, 8);
  p.cost(0x600814, 12).cost(0x600818, 8);
}

void queue(uint32_t offset, std::vector<uint8_t> entry) {
  for (uint32_t i = 0; i < entry.size(); i++) snd_bus_wr8(midi_queue::ring + ((offset + i) & k_queue_mask), entry[i]);
}

class DriverQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.own_routines().reset(k_ram_stack_top, k_pc_fg_entry);
    dispatch_costs(p_);
    cpu_ = p_.up();
    kt_test::snd_stand_in(k_pc_h_control_change, snd_later_noted);
    cpu_->a[7] = int32_t(k_ram_stack_top);
    // The note and system-command handlers only noted, as the other
    // kinds' least forms are.
    kt_test::snd_stand_in(k_pc_h_midi_8n, snd_later_noted);
    kt_test::snd_stand_in(k_pc_h_midi_9n, snd_later_noted);
    kt_test::snd_stand_in(k_pc_h_midi_An, snd_later_noted);
  }
  void TearDown() override { kt_test::snd_program::down(); }
  kt_test::snd_program p_;
  snd_cpu* cpu_ = nullptr;
};

// One entry taken per call: the handler reached with a3 at data byte 1
// and d5 the channel; Dn and Fn only consumed. The cost counts the
// handler's rts (16); raising the peak costs 4 more than passing it, Fn's
// slot no branch. The program change and the bend run whole: the change
// finds program 0x3C past the (empty) table's end (its branch 10 more),
// the bend scans the 20 unused parts (10 a part and 10 a dbra, the last
// 14).
TEST_F(DriverQueue, EachEntryReachesTheHandlerOfItsKind) {
  struct Case {
    uint8_t status;
    uint32_t read, count, peak;
    uint32_t target;  // 0: none noted
    uint32_t peak_after;
    int32_t cycles;
  } const cases[] = {
      {0x90, 0x0000, 1, 0, k_pc_h_midi_9n, 1, 204},
      {0x80, 0x0004, 1, 3, k_pc_h_midi_8n, 3, 194},
      {0xA7, 0x0008, 2, 2, k_pc_h_midi_An, 2, 204},
      {0xBF, 0x000C, 5, 4, k_pc_h_control_change, 5, 204},
      {0xC5, 0x0010, 1, 0, 0, 1, 214},
      {0xD2, 0x0014, 1, 0, 0, 1, 204},
      {0xE1, 0x0018, 1, 0, 0, 1, 608},
      {0xF0, 0x001C, 1, 0, 0, 1, 194},
      {0x93, 0x03FC, 1, 0, k_pc_h_midi_9n, 1, 204},
  };
  for (const Case& c : cases) {
    snd_later_forget();
    queue(c.read, {c.status, 0x3C, 0x7F, 0x00});
    snd_bus_wr16(midi_queue::rd, c.read);
    snd_bus_wr8(midi_queue::count, c.count);
    snd_bus_wr8(midi_queue::peak, c.peak);
    const uint32_t a7 = uint32_t(cpu_->a[7]);
    const int32_t cycles = kt_test::snd_run_routine(cpu_, k_pc_h_queue_dispatch);
    const uint32_t entry = midi_queue::ring + (c.read & k_queue_mask);
    EXPECT_EQ(cycles, c.cycles) << std::hex << int(c.status);
    EXPECT_EQ(uint32_t(cpu_->a[7]), a7);
    EXPECT_EQ(rd8(midi_queue::count), c.count - 1);
    EXPECT_EQ(rd8(midi_queue::peak), c.peak_after);
    EXPECT_EQ(rd16(midi_queue::rd), c.read + 4) << "0x03FC goes on to 0x0400, entry 0";
    EXPECT_EQ(uint32_t(cpu_->a[3]), entry + 1);
    EXPECT_EQ(uint32_t(cpu_->d[5]), c.status & 0x0Fu);
    if ((c.status & 0xF0) == 0xC0) {
      EXPECT_EQ(uint32_t(cpu_->d[1]), 0x3Cu) << "the program change read its program";
    } else {
      EXPECT_EQ(uint32_t(cpu_->d[0]), (c.status >> 2) & 0x1Cu);
      EXPECT_EQ(uint32_t(cpu_->a[1]), k_pc_queue_slots + ((c.status >> 2) & 0x1Cu));
    }
    if ((c.status & 0xF0) == 0xE0) EXPECT_EQ(uint32_t(cpu_->a[0]), k_ram_parts_end) << "the bend scanned the parts";
    snd_later_call calls[4];
    const uint32_t n = snd_later_calls(calls, 4);
    ASSERT_EQ(n, c.target ? 1u : 0u) << std::hex << int(c.status);
    if (n) {
      EXPECT_EQ(calls[0].pc, c.target);
      EXPECT_EQ(calls[0].d5, c.status & 0x0Fu);
      EXPECT_EQ(calls[0].a3, entry + 1);
    }
  }
}

// A burst of 12 entries worked off one a call leaves the peak at 12 and
// the queue empty.
TEST_F(DriverQueue, ABurstRaisesThePeakToItsLength) {
  for (uint32_t i = 0; i < 12; i++) queue(4 * i, {0xD0, 0, 0, 0});
  snd_bus_wr8(midi_queue::count, 12);
  while (rd8(midi_queue::count)) (void)kt_test::snd_run_routine(cpu_, k_pc_h_queue_dispatch);
  EXPECT_EQ(rd8(midi_queue::peak), 12u);
  EXPECT_EQ(rd16(midi_queue::rd), 48u);
}

}  // namespace
