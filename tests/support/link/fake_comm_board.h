// A comm board played by the test, in place of the board's model: the
// guest's routines reach it through the device map's comm window.
//
// The window is kept as bytes in the guest's order, so shared memory reads
// back as the guest wrote it. The registers hold the values as the board
// sees them: the game byte-reverses every register word on its way, and so
// does the fake. The machine is one per process, so "other units" are what
// the test writes into the blocks between fields.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace kt_test {

class fake_comm_board {
 public:
  static constexpr uint32_t k_base = 0xC0000000;
  static constexpr uint32_t k_window = 0x40000;
  static constexpr uint32_t k_shared = 0x10000;
  static constexpr uint32_t k_control = 0x10000;
  static constexpr uint32_t k_command = 0x10110;  // read: the status
  static constexpr uint32_t k_status2 = 0x10114;
  static constexpr uint32_t k_cpu_run = 0x10180;
  static constexpr uint32_t k_program = 0x20000;
  static constexpr uint32_t k_heartbeat = 0x04;
  static constexpr uint32_t k_field_counter = 0x70;
  static constexpr uint32_t k_send_block = 0x100;
  static constexpr uint32_t k_blocks = 0x500;
  static constexpr uint32_t k_block_size = 0x400;

  // Installs this board (fitted from now on) and clears it; the guest
  // fixture's reset removes it.
  fake_comm_board();
  ~fake_comm_board();
  fake_comm_board(const fake_comm_board&) = delete;
  fake_comm_board& operator=(const fake_comm_board&) = delete;

  // ---- the registers, as the board sees them ----
  uint32_t control = 0;
  uint32_t status = 0;
  uint32_t status2 = 0;
  uint32_t cpu_run = 0;
  // Every command written, the low 16 bits, in order (the game writes each
  // one twice).
  std::vector<uint16_t> commands;
  // Every write of the run register, in order.
  std::vector<uint32_t> cpu_run_writes;
  // Whether a command sets the control register's taken bit at once.
  bool takes_commands = true;
  // Called after a command is recorded (and taken).
  std::function<void(uint16_t command)> on_command;
  // When set, answers every read of the status (or status 2) register in
  // place of the field; counts its reads itself.
  std::function<uint32_t()> status_read;
  std::function<uint32_t()> status2_read;

  // ---- shared memory ----
  // A word of shared memory (its index from 0xC0000000) that reads back
  // with its lowest bit inverted: a broken RAM cell. -1 none.
  int bad_word = -1;
  // Reads of the board field counter seen so far.
  uint32_t field_counter_reads = 0;
  // Called on every read of the board field counter, after it is counted
  // and before it is answered: a test can change a block "during" a copy.
  std::function<void()> on_field_counter_read;

  // ---- the field clock ----
  // Each field, when set: the heartbeat halfword moves on, this unit's
  // send block comes back in the slot (-1 none), and the field counter
  // moves on; then on_field runs.
  bool heartbeat = false;
  int echo_slot = -1;
  bool deliver = false;
  std::function<void()> on_field;
  uint32_t fields = 0;

  // ---- the window's bytes, in the guest's order ----
  uint8_t read8(uint32_t offset) const;
  uint16_t read16(uint32_t offset) const;
  uint32_t read32(uint32_t offset) const;
  void write8(uint32_t offset, uint8_t value);
  void write16(uint32_t offset, uint16_t value);
  void write32(uint32_t offset, uint32_t value);
  void write_bytes(uint32_t offset, const void* bytes, uint32_t n);
  // The board's own word at a 4-byte slot (the guest's word byte-reversed),
  // and the program memory's halfword k (the low half of slot k's word).
  uint32_t board_word(uint32_t offset) const;
  uint16_t program_halfword(uint32_t k) const;

  // ---- blocks ----
  // The block of a slot (its offset in the window).
  static uint32_t block(uint32_t slot) { return k_blocks + k_block_size * slot; }
  // Writes a unit record (its 60 sent bytes) into a slot's block with the
  // sum the sender would give it: the wrapping sum of its 15 words, plus
  // wrong_by (0 for a good block).
  void put_record(uint32_t slot, const uint8_t record[60], uint32_t wrong_by = 0);
  // The sum word a block carries.
  uint32_t block_sum(uint32_t slot) const { return read32(block(slot) + 0x40); }
  // Moves the board field counter on by one.
  void bump_field_counter() { write32(k_field_counter, read32(k_field_counter) + 1); }

  // The device map's side (also what the installed board answers).
  uint32_t bus_read(uint32_t address, int size);
  void bus_write(uint32_t address, uint32_t value, int size);
  void vsync();

 private:
  std::vector<uint8_t> bytes_;
};

// The wrapping sum of big-endian words, as the game sums its transfers.
uint32_t words_sum(const uint8_t* bytes, uint32_t words);

}  // namespace kt_test
