// The settings EEPROM, driven as the game drives it: every pin change is a
// 32-bit write of the I/O control word, every data-out sample a read of the
// switch register, with control bit 24 set throughout.
#include "runtime/devices/eeprom.h"

#include <cstring>

#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using namespace kt_test;

constexpr uint32_t k_control = k_ioboard_base;
constexpr uint32_t k_switches = k_ioboard_base + 0x04;
constexpr uint32_t k_eeprom_side = 0x01000000;  // control bit 24: the switch register shows data-out
constexpr uint32_t k_busy = 0xDFFFFFFF;
constexpr uint32_t k_ready = 0xFFFFFFFF;

void pins(uint32_t lines) { bus_write32(k_control, lines | k_eeprom_side); }

void deselect() { pins(0); }

// One bit on data-in, latched by a rising clock with chip select high.
void clock_bit(int bit) {
  uint32_t data = bit ? k_ee_data_in : 0;
  pins(k_ee_select | data);
  pins(k_ee_select | data | k_ee_clock);
}

void send(uint32_t bits, int count) {
  for (int i = count - 1; i >= 0; i--) clock_bit((bits >> i) & 1);
}

int data_out() { return (bus_read32(k_switches) >> 29) & 1; }

// Chip select, a few idle zero clocks, the start bit, opcode and address.
void command(uint32_t opcode, uint32_t address) {
  deselect();
  send(0, 3);
  send(1, 1);
  send(opcode, 2);
  send(address, 6);
}

void enable() {
  command(0, 0x30);
  deselect();
}
void disable() {
  command(0, 0x00);
  deselect();
}
void write_word(uint32_t address, uint16_t data) {
  command(1, address);
  send(data, 16);
  deselect();
}
void erase(uint32_t address) {
  command(3, address);
  deselect();
}
void erase_all() {
  command(0, 0x20);
  deselect();
}
void write_all(uint16_t data) {
  command(0, 0x10);
  send(data, 16);
  deselect();
}

// A read command, then 16 clocks a word with data-out sampled after each.
std::vector<uint16_t> read_words(uint32_t address, int count) {
  command(2, address);
  EXPECT_EQ(data_out(), 0) << "the dummy bit";
  std::vector<uint16_t> words;
  for (int w = 0; w < count; w++) {
    uint16_t word = 0;
    for (int b = 0; b < 16; b++) {
      clock_bit(0);
      word = uint16_t(word << 1 | data_out());
    }
    words.push_back(word);
  }
  deselect();
  return words;
}

std::vector<uint16_t> all_words() {
  const eeprom_record* ee = bus_eeprom();
  return std::vector<uint16_t>(ee->words, ee->words + k_eeprom_words);
}

// Plants distinct contents: word i = 0x0100 + i.
void plant_words() {
  for (int i = 0; i < k_eeprom_words; i++) bus_eeprom()->words[i] = uint16_t(0x0100 + i);
}

class Eeprom : public GuestTest {};

TEST_F(Eeprom, PowersOnErased) {
  EXPECT_EQ(all_words(), std::vector<uint16_t>(k_eeprom_words, 0xFFFF));
  EXPECT_EQ(read_words(0, 2), (std::vector<uint16_t>{0xFFFF, 0xFFFF}));
}

TEST_F(Eeprom, WriteThenReadBack) {
  enable();
  write_word(5, 0x1234);
  write_word(6, 0xA5C3);
  EXPECT_EQ(bus_eeprom()->words[5], 0x1234);
  EXPECT_EQ(read_words(5, 2), (std::vector<uint16_t>{0x1234, 0xA5C3}));
}

TEST_F(Eeprom, SequentialReadWrapsFromTheLastWordToTheFirst) {
  plant_words();
  EXPECT_EQ(read_words(63, 2), (std::vector<uint16_t>{0x013F, 0x0100}));
}

TEST_F(Eeprom, ProgrammingNeedsWritesEnabled) {
  struct {
    const char* what;
    void (*program)();
  } commands[] = {
      {"write", [] { write_word(3, 0); }},
      {"erase", [] { erase(3); }},
      {"erase all", [] { erase_all(); }},
      {"write all", [] { write_all(0); }},
  };
  plant_words();
  const std::vector<uint16_t> planted = all_words();
  for (const auto& c : commands) {
    c.program();
    EXPECT_EQ(all_words(), planted) << c.what << " before enable";
    EXPECT_EQ(bus_read32(k_switches), k_ready) << c.what << " starts no program cycle";
  }
  enable();
  disable();
  for (const auto& c : commands) {
    c.program();
    EXPECT_EQ(all_words(), planted) << c.what << " after disable";
  }
}

TEST_F(Eeprom, EachProgrammingCommandReadsBusyFiveTimes) {
  struct {
    const char* what;
    void (*program)();
    uint16_t word3, word4;
  } commands[] = {
      {"write", [] { write_word(3, 0xBEEF); }, 0xBEEF, 0x0104},
      {"erase", [] { erase(3); }, 0xFFFF, 0x0104},
      {"erase all", [] { erase_all(); }, 0xFFFF, 0xFFFF},
      {"write all", [] { write_all(0x5A5A); }, 0x5A5A, 0x5A5A},
  };
  for (const auto& c : commands) {
    plant_words();
    enable();
    c.program();
    for (int i = 0; i < 5; i++) EXPECT_EQ(bus_read32(k_switches), k_busy) << c.what << " read " << i;
    EXPECT_EQ(bus_read32(k_switches), k_ready) << c.what;
    EXPECT_EQ(bus_eeprom()->words[3], c.word3) << c.what;
    EXPECT_EQ(bus_eeprom()->words[4], c.word4) << c.what;
    EXPECT_EQ(bus_eeprom()->words[62], c.word4 == 0x0104 ? 0x013E : c.word4) << c.what;
  }
}

TEST_F(Eeprom, OnlyRealReadsCountTheBusyReadsDown) {
  enable();
  write_word(1, 0x1111);
  EXPECT_EQ(bus_read32(k_switches), k_busy);
  bus_write8(k_switches + 3, 0);  // merges through a read of the switch register
  EXPECT_EQ(device_read_word(k_switches, 0), k_busy);
  for (int i = 0; i < 4; i++) EXPECT_EQ(bus_read32(k_switches), k_busy) << i;
  EXPECT_EQ(bus_read32(k_switches), k_ready);
}

TEST_F(Eeprom, OnlyRisingClockEdgesWithChipSelectCount) {
  enable();
  command(1, 7);
  // Holding the clock high, or clocking with chip select low, adds no bit.
  pins(k_ee_select | k_ee_data_in | k_ee_clock);
  pins(k_ee_select | k_ee_clock);
  send(0xC0DE, 16);
  deselect();
  EXPECT_EQ(bus_eeprom()->words[7], 0xC0DE);

  // A command cut short by dropping chip select is forgotten.
  command(1, 8);
  send(0x3, 5);
  deselect();
  pins(k_ee_clock);
  pins(0);
  write_word(9, 0x9999);
  EXPECT_EQ(bus_eeprom()->words[8], 0xFFFF);
  EXPECT_EQ(bus_eeprom()->words[9], 0x9999);
}

TEST_F(Eeprom, SwitchesReturnWhenBit24IsClear) {
  plant_words();
  command(2, 0);
  clock_bit(0);  // data-out now 0, bit 15 of 0x0100
  EXPECT_EQ(bus_read32(k_switches), k_busy);
  bus_write32(k_control, k_ee_select);  // bit 24 clear, clock low: no edge
  EXPECT_EQ(bus_read32(k_switches), 0xFFFFFFFFu);
}

// The serial state comes back from save states as it was saved; indices out
// of range must not reach outside the words.
TEST_F(Eeprom, LoadedSerialStateIsMaskedWhereUsed) {
  plant_words();
  eeprom_record* ee = bus_eeprom();
  ee->read_mode = 1;
  ee->read_word = 1000;   // 1000 & 63 = 40
  ee->read_bit = -16;     // & 15 = 0
  ee->clock_last = 0;
  uint16_t word = 0;
  for (int b = 0; b < 16; b++) {
    clock_bit(0);
    word = uint16_t(word << 1 | data_out());
  }
  EXPECT_EQ(word, 0x0100 + 40);
  deselect();

  ee->busy = -3;  // no program cycle pending
  EXPECT_EQ(bus_read32(k_switches), k_ready);
  ee->bit_count = 1000;
  ee->shift = int32_t(0x80000000);
  clock_bit(1);
  deselect();
  EXPECT_EQ(ee->bit_count, 0);
}

}  // namespace
