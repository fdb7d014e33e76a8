// Settings EEPROM: a 64 x 16-bit serial EEPROM on the I/O board, driven bit
// by bit through the board's control word (clock, chip select, data in) and
// answering on bit 29 of the switch register while control bit 24 is set.
//
// Commands follow the usual 2-bit opcode set: a start bit, the opcode and a
// 6-bit address, then 16 data bits for the writing commands. Programming
// needs the write-enable command first; after each programming command the
// data-out line reads busy (0) five times, then ready (1).
#pragma once
#include <cstddef>
#include <cstdint>

struct kt_state_stream;

constexpr int k_eeprom_words = 64;

// Control word lines.
constexpr uint32_t k_ee_clock = 0x80000000;
constexpr uint32_t k_ee_select = 0x40000000;
constexpr uint32_t k_ee_data_in = 0x20000000;
// Data-out line in the switch register.
constexpr uint32_t k_ee_data_out = 0x20000000;

// A save-state block and the nv file's source, so its layout is fixed: the
// words in host order, then the serial state.
struct eeprom_record {
  uint16_t words[k_eeprom_words];
  int32_t clock_last;    // clock level of the previous control write
  int32_t data_out;      // the data-out bit in read mode
  int32_t bit_count;     // start bit plus bits shifted in
  int32_t shift;         // bits shifted in, newest in bit 0
  int32_t read_mode;
  int32_t read_word;
  int32_t read_bit;      // next bit of read_word, 0 = most significant
  int32_t busy;          // data-out reads left that report busy
  int32_t write_enable;
};
static_assert(sizeof(eeprom_record) == 164, "the EEPROM record is a save-state block");
static_assert(offsetof(eeprom_record, clock_last) == 128);
static_assert(offsetof(eeprom_record, write_enable) == 160);

eeprom_record* eeprom_get();
// Power-on: every word 0xFFFF, the serial state cleared.
void eeprom_reset();
// Every write of the I/O board's control word.
void eeprom_control_write(uint32_t control);
// The switch register as read while control bit 24 is set: the data-out line
// at bit 29, every other bit 1. Only a real read counts the busy reads down.
uint32_t eeprom_data_out_read(int real_read);
// The record as one block.
void eeprom_state(kt_state_stream* s);
