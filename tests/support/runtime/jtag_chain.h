// A bit-level model of the R3D board's JTAG chain for tests: a TAP
// controller and a row of chips in order from TDO, each with an
// instruction register, a one-bit bypass register, an identification code
// (or none) and a 32-bit mode-word register. It answers the two chain
// configurations the game knows (ten chips with 46 instruction bits, and
// seventeen with 77) and notes every TCK rising edge's TDI and TMS.
//
// install() puts it in place of the system-control port for the world's
// JTAG routines; the destructor takes it out. One model at a time.
#pragma once
#include <cstdint>
#include <vector>

namespace kt_test {

struct jtag_model_chip {
  int ir_length;
  uint32_t idcode;  // 0: no identification register
  uint32_t mode_word = 0;
  uint64_t instruction = 0;
  uint64_t shift = 0;
  int shift_length = 1;
};

struct jtag_edge {
  int tdi, tms;
};

// One Update-DR of a chip holding one of the data instructions the model
// knows (mode word 8, and the ramp and reset registers 10, 15 and 16).
struct jtag_update {
  int chip;
  uint64_t instruction;
  uint64_t value;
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
  int tap = 0;  // the controller state (0 Test-Logic-Reset, 1 Run-Test/Idle)

  int ir_total() const;
  // The chip index that holds the identification row at this bit position
  // of an ID read skipping three bits, or -1.
  int chip_at_id_bit(int position) const;

  void write(uint8_t byte);
  int tdo() const { return tdo_; }

 private:
  void rising(int tdi, int tms);
  void falling();
  void reset_chips();
  int clock_ = 0;
  int tdo_ = 0;
};

}  // namespace kt_test

namespace kt_test {

// The board's own chain (runtime/devices/jtag.h) behind a port that holds
// one bit of one register stuck as it leaves: the register of the chip at
// position (bypass bits before it, counted from TDO) and instruction-register
// offset while it holds instruction. A read scan shifts the bit it read
// back in, so the register keeps the stuck level as well. A level of -1
// holds nothing. The port also notes every update of the chip's registers.
// One at a time.
class jtag_stuck_bit {
 public:
  jtag_stuck_bit(uint32_t position, uint32_t ir_offset, uint32_t instruction, int bit, int level);
  ~jtag_stuck_bit();
  jtag_stuck_bit(const jtag_stuck_bit&) = delete;
  jtag_stuck_bit& operator=(const jtag_stuck_bit&) = delete;

  void install();
  // Holds the bit only while the low width bits of the chip's last update
  // of another instruction's register were value (an address, say).
  void hold_only_after(uint32_t instruction, int width, uint64_t value);

  // One Update-DR of the chip: the instruction it held and the 64 bits
  // shifted in from its position (the register's own bits at the bottom).
  struct update {
    uint32_t instruction;
    uint64_t value;
  };
  std::vector<update> updates;

  void write(uint8_t byte);
  int tdo() const;

 private:
  uint32_t position_;
  uint32_t target_;       // the stream bit held
  uint32_t ir_offset_;
  uint32_t instruction_;
  int level_;
  int tap_ = 0;
  int clock_ = 0;
  uint32_t ir_bits_ = 0;   // instruction bits seen in this Shift-IR at the offset
  uint32_t ir_count_ = 0;  // clocks of this Shift-IR
  uint32_t held_ = ~0u;    // the chip's instruction, as last updated
  uint32_t dr_index_ = 0;  // the stream bit the data-out pin shows
  bool shifting_ = false;
  uint32_t tdi_index_ = 0;   // the stream bit the next data-in bit is
  uint64_t shifted_in_ = 0;  // this Shift-DR's bits from the position on
  uint64_t last_[32] = {};   // each instruction's last update
  uint32_t only_insn_ = ~0u;
  uint64_t only_mask_ = 0, only_value_ = 0;
};

}  // namespace kt_test
