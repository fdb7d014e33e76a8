// A synthetic sound program for the 68000 driver's tests: a program ROM
// image built at 68000 addresses (vectors, header fields, tables, words of
// code), the routines that stand at its fake pcs, and a cycle table of the
// test's own, with which the board and the driver come up.
//
//   kt_test::snd_program p;
//   p.reset(0x7F000, 0x600400).routine(0x600400, my_routine).cost(0x600400, 8);
//   snd_cpu* cpu = p.up();
//   snd_driver_c()->run();
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/cpu/driver_rows.h"

namespace kt_test {

class snd_program {
 public:
  // 512 KB of program ROM, all 0; a cycle table of zero costs.
  snd_program();

  // ---- the image, by 68000 address from 0x600000 ----
  snd_program& u8(uint32_t pc, uint32_t value);
  snd_program& u16(uint32_t pc, uint32_t value);
  snd_program& u32(uint32_t pc, uint32_t value);
  snd_program& words(uint32_t pc, std::initializer_list<uint16_t> words);
  // Exception vector n (the long at 0x600000 + 4n): the board copies the
  // first four into RAM 1 at its start, and up() copies them all there as
  // the program's boot would.
  snd_program& vector(uint32_t n, uint32_t value);
  snd_program& reset(uint32_t a7, uint32_t pc);
  // The autovector of an interrupt level (vector 24 + level).
  snd_program& autovector(int level, uint32_t pc);
  // The image cut to size bytes (the bus reads 0xFF past its end).
  snd_program& size(uint32_t bytes);
  // A sample ROM for the board, at 0x800000 through the bank.
  snd_program& samples(std::vector<uint8_t> rom);

  // ---- the routines and the cycle table ----
  snd_program& routine(uint32_t pc, snd_routine routine);
  // The driver program's own routine table and foreground loop in place of
  // the rows given here.
  snd_program& own_routines();
  // The base cost of the instruction whose first halfword is at pc; costs
  // sets consecutive halfwords from pc.
  snd_program& cost(uint32_t pc, int32_t cycles);
  snd_program& costs(uint32_t pc, std::initializer_list<int32_t> cycles);
  // Every halfword of [from, to) costs cycles.
  snd_program& cost_range(uint32_t from, uint32_t to, int32_t cycles);

  const std::vector<uint8_t>& image() const { return image_; }
  // The cumulative table of the costs set (k_cyc_entries counts).
  const int32_t* cycle_table();

  // Brings the board up on the image (and the sample ROM given) with the driver's
  // record installed, the routine table filled from the rows, the cycle
  // table injected, the vectors in RAM 1 and the driver reset (unless
  // with_reset is false): the register record.
  snd_cpu* up(bool with_reset = true);
  // The board and the driver back to power-on, the table given back.
  static void down();

 private:
  std::vector<uint8_t> image_;
  std::vector<int32_t> cost_;
  std::vector<int32_t> cum_;
  std::vector<snd_hand_entry> rows_;
  std::vector<uint8_t> samples_;
  uint32_t size_;
  bool own_routines_ = false;
};

// After up(): the routine table's entry at pc is routine.
void snd_stand_in(uint32_t pc, snd_routine routine);

// Runs the routine at pc on the record as a native call, outside the
// driver's coroutine: the slice limit out of reach and no interrupt level,
// so no charge ends a slice. The cycles it charged.
int32_t snd_run_routine(snd_cpu* cpu, uint32_t pc);
// Steps the program from pc until it reaches stop, outside the coroutine as
// above: the cycles charged.
int32_t snd_run_until(snd_cpu* cpu, uint32_t pc, uint32_t stop);
// Enters the handler at pc as an accepted interrupt does (the frame with
// the marker for a pc) and steps it until its rte pops that frame, outside
// the coroutine as above: the cycles charged.
int32_t snd_run_handler(snd_cpu* cpu, uint32_t pc);

}  // namespace kt_test
