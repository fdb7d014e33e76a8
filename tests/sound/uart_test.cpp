// The sound UART without a sound board: the transmit interrupt's enable,
// its once-a-millisecond raise from the sound tick's mark, what
// acknowledges it, what the guest reads, and the two extension blocks that
// keep the mark and the enable in a state file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/startup/savestate.h"
#include "sound/sound.h"
#include "tests/support/files.h"
#include "tests/support/guest_fixture.h"

namespace {

using SoundUart = kt_test::GuestTest;

bool raised() { return irq_pending() & k_irq_sound; }

// One step of a run: a tick at a guest time, or a byte to a port; then
// whether the interrupt is pending.
struct Step {
  enum { tick, control, data } kind;
  uint64_t value;
  bool pending;
};

// Each run starts from power-on (mark 0, transmitter off).
TEST_F(SoundUart, TheTransmitInterruptComesOnceAMillisecondWhileEnabled) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"off: the mark moves, nothing is raised",
       {{Step::tick, 1000, false},
        {Step::control, 0x27, false},
        {Step::tick, 1999, false},
        {Step::tick, 2000, true}}},
      {"on: a millisecond after the mark, then a millisecond after that",
       {{Step::control, 0x27, false},
        {Step::tick, 999, false},
        {Step::tick, 1000, true},
        {Step::data, 0x12, false},
        {Step::tick, 1999, false},
        {Step::tick, 2000, true}}},
      {"a late tick moves the mark to its own time",
       {{Step::control, 0x27, false},
        {Step::tick, 1500, true},
        {Step::data, 0, false},
        {Step::tick, 2499, false},
        {Step::tick, 2500, true}}},
      {"bit 5 enables whatever the other bits",
       {{Step::control, 0x37, false},
        {Step::tick, 1000, true},
        {Step::control, 0x4E, false},
        {Step::tick, 2000, false},
        {Step::control, 0x20, false},
        {Step::tick, 3000, true}}},
      {"a control byte with bit 5 clear acknowledges and switches off",
       {{Step::control, 0x27, false},
        {Step::tick, 1000, true},
        {Step::control, 0x06, false},
        {Step::tick, 2000, false},
        {Step::tick, 5000, false}}},
      {"a control byte with bit 5 set does not acknowledge",
       {{Step::control, 0x27, false}, {Step::tick, 1000, true}, {Step::control, 0x27, true}}},
      {"a time before the mark resets it without a raise",
       {{Step::control, 0x27, false},
        {Step::tick, 5000, true},
        {Step::data, 0, false},
        {Step::tick, 4500, false},
        {Step::tick, 5499, false},
        {Step::tick, 5500, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::reset_board();
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      if (s.kind == Step::tick) {
        sound_tick(s.value);
      } else {
        bus_write8(s.kind == Step::control ? k_uart_control : k_uart_data, uint8_t(s.value));
      }
      EXPECT_EQ(raised(), s.pending) << "step " << i;
    }
  }
}

// The controller may leave the tick out until the mark's next move.
TEST_F(SoundUart, TheTickIsDueAMillisecondAfterTheMark) {
  EXPECT_EQ(sound_tick_due(), 1000u);
  sound_tick(1700);
  EXPECT_EQ(sound_tick_due(), 2700u);
  sound_tick(1200);  // before the mark
  EXPECT_EQ(sound_tick_due(), 2200u);
}

// With no board every data byte goes nowhere: the status stays "empty, not
// full", no byte waits, and data reads answer 0.
TEST_F(SoundUart, DataBytesAreDroppedWithNoBoard) {
  bus_write8(k_uart_control, 0x27);
  for (uint32_t byte = 0; byte < 300; byte++) bus_write8(k_uart_data, uint8_t(byte));
  EXPECT_EQ(bus_read8(k_uart_control), 5u);
  EXPECT_EQ(bus_read8(k_uart_data), 0u);
  EXPECT_EQ(sound_uart_read(1), 5u);
  EXPECT_EQ(sound_uart_read(0), 0u);
}

// The extension's first two blocks are the mark (8 bytes) and the enable (4
// bytes); a load brings back both, so the next interrupt comes a
// millisecond after the saved mark.
TEST_F(SoundUart, TheMarkAndTheEnableTravelInTheExtensionBlocks) {
  kt_test::scratch_dir dir("sound_uart");
  ASSERT_FALSE(dir.path().empty());
  FILE* f = std::fopen((dir / "state").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  bus_write8(k_uart_control, 0x27);
  sound_tick(123456);
  irq_ack(k_irq_sound);
  kt_state_stream save{f, kt_state_save, 1};
  sound_state_ext(&save);
  ASSERT_TRUE(save.ok);

  std::rewind(f);
  kt_state_stream read{f, kt_state_load, 1};
  uint64_t mark = 0;
  uint32_t enable = 0;
  kt_state_io(&read, &mark, sizeof mark);
  kt_state_io(&read, &enable, sizeof enable);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(mark, 123456u);
  EXPECT_EQ(enable, 1u);

  kt_test::reset_board();
  EXPECT_EQ(sound_tick_due(), 1000u);
  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  sound_state_ext(&load);
  EXPECT_TRUE(load.ok);
  std::fclose(f);
  EXPECT_EQ(sound_tick_due(), 124456u);
  sound_tick(124455);
  EXPECT_FALSE(raised());
  sound_tick(124456);
  EXPECT_TRUE(raised());
}

}  // namespace
