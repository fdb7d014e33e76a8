#include "runtime/devices/board_regs.h"

#include "runtime/devices/bus.h"
#include "runtime/devices/input.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using namespace kt_test;

class BoardRegs : public GuestTest {};

constexpr uint32_t io(uint32_t reg) { return k_ioboard_base + reg; }
constexpr uint32_t sysctl(uint32_t reg) { return k_sysctl_base + reg; }

// ---- system control -------------------------------------------------------------

TEST_F(BoardRegs, SystemControlBankEnableAndStatus) {
  struct {
    uint32_t word;
    uint32_t offset;
  } banks[] = {{0x07000000, 0}, {0x06000000, 0x800000}, {0x00000000, 0x3800000}, {0x0F123456, 0}};
  for (const auto& b : banks) {
    device_write_word(sysctl(0x08), b.word);
    uint32_t record[2];
    bus_bank_state(record, 0);
    EXPECT_EQ(record[0], b.offset) << std::hex << b.word;
    EXPECT_EQ(device_read_word(sysctl(0x08), 1), b.word & 0xFF000000) << std::hex << b.word;
  }

  bus_write32(sysctl(0x14), 0x0F000000);
  EXPECT_EQ(irq_enable_read(), 0x0F000000u);
  EXPECT_EQ(bus_read32(sysctl(0x14)), 0x0F000000u);

  irq_raise(0x40000000);
  EXPECT_EQ(device_read_word(sysctl(0x18), 1), 0x40000000u);
  EXPECT_EQ(device_read_word(sysctl(0x18), 0), 0x40000000u);
  EXPECT_EQ(bus_read8(sysctl(0x18)), 0x40u);  // the guest's interrupt byte
  bus_write8(sysctl(0x18), 0);                // status takes no writes
  EXPECT_EQ(irq_pending(), 0x40000000u);

  EXPECT_EQ(bus_read32(sysctl(0x10)), 0u);  // JTAG data-out low
  EXPECT_EQ(bus_read32(sysctl(0x0C)), 0u);
  EXPECT_EQ(bus_read32(sysctl(0x3C)), 0u);
}

// ---- I/O board ---------------------------------------------------------------------

TEST_F(BoardRegs, SwitchesAreActiveLowInTheTopByte) {
  struct {
    uint32_t buttons;
    uint32_t word;
  } cases[] = {
      {0, 0xFFFFFFFF},
      {k_btn_coin1, 0xFEFFFFFF},
      {k_btn_start | k_btn_coin2, 0xEDFFFFFF},
      {0x3F, 0xC0FFFFFF},
      {k_btn_gun1_trigger | k_btn_view1, 0xFFFFFFFF},  // only bits 0-5 reach this register
  };
  for (const auto& c : cases) {
    kt_input()->buttons = c.buttons;
    EXPECT_EQ(bus_read32(io(0x04)), c.word) << std::hex << c.buttons;
  }
}

TEST_F(BoardRegs, ViewButtonsAndShifter) {
  struct {
    uint32_t buttons;
    uint8_t gear;
    uint32_t word;
  } cases[] = {
      {0, 0, 0xFFFFFFFF},      {0, 1, 0xAFFFFFFF},      {0, 2, 0x9FFFFFFF}, {0, 3, 0xEFFFFFFF},
      {0, 4, 0xDFFFFFFF},      {0, 5, 0xFFFFFFFF},      {k_btn_view1, 0, 0xFEFFFFFF},
      {0x3C00, 0, 0xF0FFFFFF}, {0x2000, 2, 0x97FFFFFF},
  };
  for (const auto& c : cases) {
    kt_input()->buttons = c.buttons;
    kt_input()->gear = c.gear;
    EXPECT_EQ(bus_read32(io(0x08)), c.word) << std::hex << c.buttons << " gear " << int(c.gear);
  }
}

TEST_F(BoardRegs, AnalogueChannelsStepFromTheSelectedOne) {
  kt_input_record* in = kt_input();
  in->steer = 0x80;
  in->accel = 0x11;
  in->brake = 0x22;
  in->spare = 0x33;
  bus_write32(io(0x3C), 0x00000000);
  const uint32_t from_zero[] = {0x80FFFFFF, 0x11FFFFFF, 0x22FFFFFF, 0x33FFFFFF, 0x00FFFFFF,
                                0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x80FFFFFF};
  for (uint32_t expected : from_zero) EXPECT_EQ(bus_read32(io(0x3C)), expected);

  bus_write32(io(0x3C), 0x0A000000);  // the counter takes the low three bits
  EXPECT_EQ(bus_read32(io(0x3C)), 0x22FFFFFFu);
  // A merge read does not step the channel.
  EXPECT_EQ(device_read_word(io(0x3C), 0), 0x33FFFFFFu);
  EXPECT_EQ(bus_read32(io(0x3C)), 0x33FFFFFFu);
}

TEST_F(BoardRegs, LightGunRegistersReadBackThroughTheDataByte) {
  kt_input_record* in = kt_input();
  in->gun1_y = 0x2AB;
  in->gun1_x = 0x1CD;
  in->gun2_y = 0x3EF;
  in->gun2_x = 0x012;
  in->buttons = 0x300;
  const uint32_t expected[] = {0xAB, 0x2, 0xCD, 0x1, 0xEF, 0x3, 0x12, 0x0, 0x3, 0x0, 0x0};
  for (uint32_t reg = 0; reg < 11; reg++) {
    bus_write32(io(0x28), reg << 24);
    bus_write32(io(0x24), 0x00000000);  // select the register named by the data byte
    bus_write32(io(0x24), 0x87000000);  // fetch it into the data byte
    EXPECT_EQ(bus_read32(io(0x30)), expected[reg] << 24) << reg;
    EXPECT_EQ(bus_read32(io(0x2C)), 0u) << reg;
  }
  bus_write32(io(0x24), 0x55000000);  // other commands change nothing
  EXPECT_EQ(bus_read32(io(0x30)), 0u);
}

TEST_F(BoardRegs, OtherIoRegistersAndTheMissingDriveBoard) {
  const uint32_t all_ones[] = {0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x38};
  for (uint32_t reg : all_ones) EXPECT_EQ(bus_read32(io(reg)), 0xFFFFFFFFu) << std::hex << reg;
  EXPECT_EQ(bus_read32(io(0x34)), 0u);
  bus_write32(io(0x10), 0x12000000);  // no drive board: ignored, not discarded
  EXPECT_EQ(bus_dropped_writes(0xF0), 0u);
}

// The drive board is reached through its port: registers 0x0C and 0x10
// answer what the fitted port answers and pass it the command's top byte.
// The null port (no board) and the drive board's own port while no board
// is fitted both read all ones and take no command.
uint8_t g_port_commands[4];
int g_port_command_count;

TEST_F(BoardRegs, TheDrivePortAnswersTheStatusAndTakesTheCommands) {
  struct port_case {
    const char* name;
    bool recording;      // a port of the test's own
    bool null_port;
    uint32_t status;     // the status register's word
  } cases[] = {
      {"the drive board's port, no board fitted", false, false, 0xFFFFFFFF},
      {"the null port", false, true, 0xFFFFFFFF},
      {"a recording port", true, false, 0x5AFFFFFF},
  };
  static constexpr kt_drive_port k_recording = {
      [] { return 0x5AFFFFFFu; },
      [](uint8_t command) { g_port_commands[g_port_command_count++ & 3] = command; }};
  const kt_drive_port* board_port = kt_drive_port_fitted();
  for (const port_case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_drive_port_fit(c.recording ? &k_recording : c.null_port ? nullptr : board_port);
    g_port_command_count = 0;
    EXPECT_EQ(bus_read32(io(0x0C)), c.status);
    bus_write32(io(0x10), 0x12345678);
    EXPECT_EQ(g_port_command_count, c.recording ? 1 : 0);
    if (c.recording) EXPECT_EQ(g_port_commands[0], 0x12);
    EXPECT_EQ(bus_dropped_writes(0xF0), 0u) << "a command without a board is ignored, not discarded";
  }
  kt_drive_port_fit(nullptr);
  EXPECT_NE(kt_drive_port_fitted(), nullptr) << "the null port stands in";
  EXPECT_NE(kt_drive_port_fitted(), board_port);
}

TEST_F(BoardRegs, SubWordWritesMergeIntoTheControlWord) {
  bus_write32(io(0x00), 0x00123456);
  bus_write8(io(0x00), 0xAB);
  EXPECT_EQ(bus_read32(io(0x00)), 0xAB123456u);
  bus_write16(io(0x02), 0xCDEF);
  EXPECT_EQ(bus_read32(io(0x00)), 0xAB12CDEFu);
  bus_write8(io(0x01), 0x77);
  EXPECT_EQ(bus_read32(io(0x00)), 0xAB77CDEFu);
  EXPECT_EQ(bus_read16(io(0x01)), 0x77CDu);
}

// ---- sound UART, PCI ------------------------------------------------------------------

TEST_F(BoardRegs, SoundUartDataAndStatusInTheTopByte) {
  // Without a sound board: no byte waiting, status "empty, not full".
  EXPECT_EQ(bus_read32(k_uart_base), 0u);
  EXPECT_EQ(bus_read32(k_uart_base + 4), 0x05000000u);
  EXPECT_EQ(bus_read8(k_uart_base + 4), 0x05u);
  EXPECT_EQ(bus_read32(k_uart_base + 0xFFFC), 0x05000000u);  // the pair repeats
  EXPECT_EQ(device_read_word(k_uart_base, 0), 0x05000000u);    // a merge read answers the status
}

TEST_F(BoardRegs, PciConfigurationIdentifiesTwoDevices) {
  struct {
    uint32_t written;
    uint32_t answer;
  } cases[] = {
      {0x00680080, k_pci_id_r3d},   // device 13, register 0, enabled
      {0x00700080, k_pci_id_scsi},  // device 14
      {0x00600080, 0},              // device 12
      {0x00680000, 0},              // not enabled
      {0x04680080, 0},              // another register
  };
  for (const auto& c : cases) {
    bus_write32(k_pci_address_port, c.written);
    EXPECT_EQ(bus_read32(k_pci_data_port), c.answer) << std::hex << c.written;
  }
  EXPECT_EQ(bus_read32(k_pci_address_port), 0u);
}

// ---- tile generator and R3D windows ----------------------------------------------------------

TEST_F(BoardRegs, TileGeneratorRegistersStoreAndAcknowledge) {
  bus_write32(k_tilegen_regs_base + 0x08, 0x00EE0000);
  bus_write32(k_tilegen_regs_base + 0x1FC, 0x12345678);  // register 63, in the repeated block
  EXPECT_EQ(bus_tilegen_regs()[2], 0x00EE0000u);
  EXPECT_EQ(bus_tilegen_regs()[63], 0x12345678u);
  EXPECT_EQ(bus_read32(k_tilegen_regs_base + 0x08), 0u);

  irq_raise(0x0B000000);
  bus_write32(k_tilegen_regs_base + 0x110, 0x09000000);  // register 4 again
  EXPECT_EQ(irq_pending(), 0x02000000u);
  EXPECT_EQ(bus_tilegen_regs()[4], 0x09000000u);
}

TEST_F(BoardRegs, R3dWindows) {
  bus_write32(k_r3d_trigger_base, 1);
  bus_write32(k_r3d_trigger_base + 0x100, 1);
  EXPECT_EQ(bus_r3d_trigger_count(), 2u);
  EXPECT_EQ(bus_read32(k_r3d_trigger_base), 0u);

  bus_write32(k_vrom_port_base + 0x08, 0x11223344);
  EXPECT_EQ(bus_read32(k_vrom_port_base + 0x08), 0x11223344u);
  EXPECT_EQ(bus_read32(k_vrom_port_base + 0x18), 0x11223344u);  // four registers repeat
  EXPECT_EQ(bus_read32(k_vrom_port_base), 0u);

  bus_write32(k_tex_port_base + 0x40, 1);
  bus_write32(k_r3d_status_base, 1);  // the status window takes writes silently
  EXPECT_EQ(bus_dropped_writes(0x9C), 1u);
  EXPECT_EQ(bus_dropped_writes(0x84), 0u);
  EXPECT_EQ(bus_read32(k_tex_port_base), 0u);
}

}  // namespace
