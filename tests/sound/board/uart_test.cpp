// The sound UART, with and without a sound board: the transmit interrupt's
// enable, its once-a-millisecond raise from the sound tick's mark, what
// acknowledges it, what the guest reads and what its status says of the
// rings, and the two extension blocks that keep the mark and the enable in
// a state file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/startup/savestate.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/sound_board.h"

namespace {

class SoundUart : public kt_test::GuestTest {
 protected:
  void TearDown() override { kt_test::sound_board_down(); }
};

// The two boards a UART case runs against.
struct board_case {
  const char* name;
  bool present;
};
constexpr board_case k_boards[] = {{"no board", false}, {"a board", true}};

void bring_up(const board_case& board) {
  kt_test::reset_board();
  if (board.present) {
    ASSERT_TRUE(kt_test::sound_board_up(kt_test::sound_threads::inline_board));
  }
}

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
  for (const board_case& board : k_boards) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(board.name) + ": " + c.what);
    bring_up(board);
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
}

// The controller may leave the tick out until the mark's next move.
TEST_F(SoundUart, TheTickIsDueAMillisecondAfterTheMark) {
  for (const board_case& board : k_boards) {
    SCOPED_TRACE(board.name);
    bring_up(board);
    EXPECT_EQ(sound_tick_due(), 1000u);
    sound_tick(1700);
    EXPECT_EQ(sound_tick_due(), 2700u);
    sound_tick(1200);  // before the mark
    EXPECT_EQ(sound_tick_due(), 2200u);
  }
}

// With a board the status says what the rings hold: bit 2 the transmit
// ring empty, bit 1 a received byte waiting, bit 0 room to write. The
// transmit ring holds 255 bytes; a byte that finds it full is lost. The
// field's end moves the written bytes to the board and the board's replies
// to the guest.
TEST_F(SoundUart, TheStatusFollowsTheRings) {
  struct Step {
    enum { write, field, reply, read } kind;
    int n;              // bytes written, or the reply byte
    uint32_t status;    // after the step
    int byte_read = -1;  // for a read: the byte read
  };
  struct Case {
    const char* what;
    bool present;
    std::vector<Step> steps;
  } cases[] = {
      {"no board: an idle ready port", false,
       {{Step::write, 3, 5}, {Step::field, 0, 5}, {Step::reply, 0x42, 5}, {Step::read, 0, 5, 0}}},
      {"a board: written, moved at the field", true,
       {{Step::write, 0, 5}, {Step::write, 1, 1}, {Step::field, 0, 5}}},
      {"a board: full at 255, the 256th lost", true,
       {{Step::write, 254, 1}, {Step::write, 1, 0}, {Step::write, 1, 0}, {Step::field, 0, 5}}},
      {"a board: a reply read once", true,
       {{Step::reply, 0x42, 5},
        {Step::field, 0, 7},
        {Step::read, 0, 5, 0x42},
        {Step::read, 0, 5, 0},
        {Step::write, 2, 1},
        {Step::read, 0, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bring_up({c.what, c.present});
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::write:
          for (int b = 0; b < s.n; b++) bus_write8(k_uart_data, uint8_t(0x30 + b));
          break;
        case Step::field:
          sound_run_field();
          break;
        case Step::reply:
          if (c.present) ssp1_midi_out(uint8_t(s.n));
          break;
        case Step::read:
          EXPECT_EQ(int(bus_read8(k_uart_data)), s.byte_read) << "step " << i;
          break;
      }
      EXPECT_EQ(bus_read8(k_uart_control), s.status) << "step " << i;
      EXPECT_EQ(sound_uart_read(1), s.status) << "step " << i;
    }
  }
}

// The bytes that found room reach SSP 1 in order; the lost one never does.
TEST_F(SoundUart, ALostByteNeverReachesTheBoard) {
  ASSERT_TRUE(kt_test::sound_board_up(kt_test::sound_threads::inline_board));
  kt_test::keep_field_records();
  for (int b = 0; b < 256; b++) bus_write8(k_uart_data, uint8_t(b));
  kt_test::sound_fields(6);
  std::vector<std::string> events = kt_test::kept_event_texts();
  ASSERT_EQ(events.size(), 255u);
  EXPECT_EQ(events.front(), "byte 13 00");
  EXPECT_EQ(events.back(), "byte " + std::to_string(13 + 14 * 254) + " FE");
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
