// A bit-level model of the R3D board's JTAG chain for tests: a TAP
// controller and a row of chips in order from TDO, each with an
// instruction register, a one-bit bypass register, an identification code
// (or none) and a 32-bit mode-word register. It answers the two chain
// configurations the game knows (ten chips with 46 instruction bits, and
// seventeen with 77) and notes every TCK rising edge's TDI and TMS.
//
// Chips with identification carry the data registers of their part: the
// bring-up's reset register (instruction 10, 25 bits) on the culling chip
// and its ramp registers (15 and 16) on the ramp chip, and the test
// registers that reach each part's memories (the culling, polygon, FIFO,
// depth, video and texture memories and the video-ROM sum result). A test
// register works only while its chip holds the mode word of its test;
// memories start as zeros. Any bit of any chip's register can be held
// stuck as it is captured, on every word or on one word alone.
//
// install() puts it in place of the system-control port for the world's
// JTAG routines; the destructor takes it out. One model at a time.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace kt_test {

struct jtag_model_chip {
  int ir_length;
  uint32_t idcode;  // 0: no identification register
  uint32_t mode_word = 0;
  uint64_t instruction = 0;
  uint64_t shift = 0;
  int shift_length = 1;
  uint64_t latch[32] = {};  // the last value of each data register, by instruction
};

struct jtag_edge {
  int tdi, tms;
};

// One Update-DR of a chip holding one of the data instructions the model
// knows (the mode word 8, and its part's other registers).
struct jtag_update {
  int chip;
  uint64_t instruction;
  uint64_t value;
};

// A bit of a chip's data register held at a level as the register is
// captured: on every word, or, with word 0 or above, only while the
// register's address latch names that word (its address bits but the
// write flag).
struct jtag_stuck {
  int chip;
  uint64_t instruction;
  int bit, level;
  int64_t word = -1;
};

class jtag_chain {
 public:
  // Configuration 1 (ten chips) or 2 (seventeen), with the identification
  // codes of the current board.
  explicit jtag_chain(int configuration);
  ~jtag_chain();
  jtag_chain(const jtag_chain&) = delete;
  jtag_chain& operator=(const jtag_chain&) = delete;

  void install();

  // The chips in order from TDO.
  std::vector<jtag_model_chip> chips;
  // Every TCK rising edge since the last clear.
  std::vector<jtag_edge> edges;
  // Every update of a data register since the last clear.
  std::vector<jtag_update> updates;
  // The bits held stuck.
  std::vector<jtag_stuck> stuck;
  // The result word the polygon chip's sum engine gives for each of the
  // eight video-ROM banks.
  uint32_t rom_sums[8] = {};
  int tap = 0;  // the controller state (0 Test-Logic-Reset, 1 Run-Test/Idle)

  int ir_total() const;
  // The chip index that holds the identification row at this bit position
  // of an ID read skipping three bits, or -1.
  int chip_at_id_bit(int position) const;
  // The chip index whose instruction register starts this many bits from
  // TDO (a chip record's second word), or -1.
  int chip_at_ir_offset(uint32_t offset) const;

  void write(uint8_t byte);
  int tdo() const { return tdo_; }

 private:
  void rising(int tdi, int tms);
  void falling();
  void reset_chips();
  void capture(int chip);
  void update(int chip);
  int clock_ = 0;
  int tdo_ = 0;
  // The test registers' memories: {chip, memory, word} to the word.
  std::map<std::array<uint64_t, 3>, uint64_t> memory_;
};

}  // namespace kt_test
