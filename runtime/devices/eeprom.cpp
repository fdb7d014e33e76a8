// Settings EEPROM: the serial protocol of a 64 x 16-bit EEPROM and its
// contents. The record's serial state may come from a save state, so every
// index taken from it is masked where it is used.
#include "runtime/devices/eeprom.h"

#include <cstring>

#include "runtime/core/state_stream.h"
#include "runtime/devices/device.h"

namespace {

eeprom_record g_ee;

constexpr uint16_t k_erased = 0xFFFF;
constexpr int32_t k_busy_reads = 5;
constexpr int32_t k_command_bits = 9;   // start bit, 2-bit opcode, 6-bit address
constexpr int32_t k_data_bits_end = 25; // the command and 16 data bits

enum ee_opcode : uint32_t {
  k_op_extended = 0,  // the address's top two bits choose the command
  k_op_write = 1,
  k_op_read = 2,
  k_op_erase = 3,
};

enum ee_extended : uint32_t {
  k_ext_disable = 0,
  k_ext_write_all = 1,
  k_ext_erase_all = 2,
  k_ext_enable = 3,
};

void fill(uint16_t value) {
  for (uint16_t& w : g_ee.words) w = value;
}

void clear_command() {
  g_ee.bit_count = 0;
  g_ee.shift = 0;
}

// The 8 bits after the start bit: a read starts at once, the enable and
// disable commands and the single-word and all-word erases act at once;
// write and write all wait for their data.
void command_complete(uint32_t shift) {
  uint32_t op = (shift >> 6) & 3;
  uint32_t address = shift & 0x3F;
  switch (op) {
    case k_op_read:
      g_ee.read_mode = 1;
      g_ee.read_word = int32_t(address);
      g_ee.read_bit = 0;
      g_ee.data_out = 0;  // the dummy bit that precedes the data
      break;
    case k_op_erase:
      if (g_ee.write_enable) {
        g_ee.words[address] = k_erased;
        g_ee.busy = k_busy_reads;
      }
      break;
    case k_op_extended:
      switch (address >> 4) {
        case k_ext_enable: g_ee.write_enable = 1; break;
        case k_ext_disable:
          g_ee.write_enable = 0;
          clear_command();
          break;
        case k_ext_erase_all:
          if (g_ee.write_enable) {
            fill(k_erased);
            g_ee.busy = k_busy_reads;
          }
          break;
        default: break;  // write all waits for its data
      }
      break;
    default: break;  // write waits for its data
  }
}

// 16 data bits after the command: carried out only with writes enabled.
void data_complete(uint32_t shift) {
  if (g_ee.write_enable) {
    uint32_t op = (shift >> 22) & 3;
    uint32_t address = (shift >> 16) & 0x3F;
    uint16_t data = uint16_t(shift);
    if (op == k_op_write) {
      g_ee.words[address] = data;
    } else if (op == k_op_erase) {
      g_ee.words[address] = k_erased;
    } else if (op == k_op_extended && address >> 4 == k_ext_write_all) {
      fill(data);
    } else if (op == k_op_extended && address >> 4 == k_ext_erase_all) {
      fill(k_erased);
    }
    g_ee.busy = k_busy_reads;
  }
  clear_command();
}

}  // namespace

eeprom_record* eeprom_get() { return &g_ee; }

void eeprom_reset() {
  std::memset(&g_ee, 0, sizeof g_ee);
  fill(k_erased);
}

void eeprom_control_write(uint32_t control) {
  int32_t clock = control & k_ee_clock ? 1 : 0;
  bool select = control & k_ee_select;
  bool rising = clock && !g_ee.clock_last;
  g_ee.clock_last = clock;
  if (!select) {
    clear_command();
    g_ee.read_mode = 0;
    return;
  }
  if (!rising) return;

  if (g_ee.read_mode) {
    // Sequential read: after bit 0 of a word the next word follows.
    uint32_t bit = uint32_t(g_ee.read_bit) & 15;
    uint32_t word = uint32_t(g_ee.read_word) & (k_eeprom_words - 1);
    g_ee.data_out = (g_ee.words[word] >> (15 - bit)) & 1;
    if (++bit == 16) {
      bit = 0;
      word = (word + 1) & (k_eeprom_words - 1);
    }
    g_ee.read_bit = int32_t(bit);
    g_ee.read_word = int32_t(word);
    return;
  }

  uint32_t data_in = control & k_ee_data_in ? 1 : 0;
  if (g_ee.bit_count == 0) {
    if (data_in) g_ee.bit_count = 1;  // the start bit; leading zeros are idle clocks
    return;
  }
  uint32_t shift = (uint32_t(g_ee.shift) << 1) | data_in;
  g_ee.shift = int32_t(shift);
  g_ee.bit_count++;
  if (g_ee.bit_count == k_command_bits) {
    command_complete(shift);
  } else if (g_ee.bit_count >= k_data_bits_end) {
    data_complete(shift);
  }
}

uint32_t eeprom_data_out_read(int real_read) {
  constexpr uint32_t k_low = ~k_ee_data_out;
  if (g_ee.read_mode) return g_ee.data_out ? 0xFFFFFFFF : k_low;
  if (g_ee.busy > 0) {
    if (real_read) g_ee.busy--;
    return k_low;
  }
  return 0xFFFFFFFF;
}

void eeprom_state(kt_state_stream* s) { kt_state_io(s, &g_ee, sizeof g_ee); }

namespace {
void eeprom_device_state(kt_state_stream* s, kt_state_part part) {
  if (part == kt_part_device_map) eeprom_state(s);
}
}  // namespace

constinit const kt_device k_dev_eeprom = {
    .name = "settings EEPROM",
    .state = eeprom_device_state,
    .reset = eeprom_reset,
};
