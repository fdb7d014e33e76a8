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
