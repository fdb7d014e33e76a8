// The drive board's program under test: a synthetic drive program image
// with its tables at the addresses the program names and its checksum made
// good, the image handed to the front, routine tables injected into the
// runner for a scope, and the board brought up on its own runner.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "drive/program/dl_rows.h"
#include "drive/program/drive_native.h"

namespace kt_test {

// The stretch of the image the program's start-up check folds by XOR,
// which a good image folds to 0.
constexpr uint16_t k_drive_sum_first = 0x0000;
constexpr uint16_t k_drive_sum_last = 0x46A1;

// A 65,536-byte drive program image, erased (0xFF) where nothing is put:
//   drive_rom().table(k_some_table, bytes).u16(k_some_word, 0x1234).fix_sum()
class drive_rom {
 public:
  drive_rom();
  drive_rom& byte(uint16_t address, uint8_t value);
  drive_rom& table(uint16_t address, std::span<const uint8_t> bytes);
  drive_rom& table(uint16_t address, std::initializer_list<uint8_t> bytes);
  // A 16-bit value as the program stores them, low byte first.
  drive_rom& u16(uint16_t address, uint16_t value);
  // The ROM tables the timer task's routines read, each recognisable:
  //   spring 0x1BF9       byte d = d
  //   effect patterns     0x3229 {81 82 83 00}, 0x3400 {A0 90 00},
  //                       0x34E4 {A1 A2 00}, 0x36DC {B1 B2 00}, 0x3764 {90 C2 00}
  //   bump 0x33D7         byte i = 0x60 + i, i = 0..0x25
  //   sequences           0x395C {11 12 13 00}, 0x3A8D {21 22 00}
  //   blink lengths       byte n at 0x439D + n = n - 1 (n = 1..7)
  //   display sources     mode m: 0x4501 + 2m -> 0xE5E0 + m, 0x4511 + 2m -> 0xE5F0 + m
  //   digit patterns      0x19A9 + i = 0xD0 + i
  drive_rom& timer_tables();
  // Sets the byte at address, inside the folded stretch, so that the
  // stretch folds to 0.
  drive_rom& fix_sum(uint16_t address = k_drive_sum_last);
  // The XOR of the folded stretch.
  uint8_t sum() const;
  const std::vector<uint8_t>& image() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Hands the front a copy of the image (kept until the next call) as the
// runtime hands it the drive program's.
void use_drive_image(const std::vector<uint8_t>& image);

// Injected routine tables: the runner dispatches through table for the
// scope and through the program's own after it.
class injected_routines {
 public:
  explicit injected_routines(const dl_table& table) { dl_table_use(&table); }
  ~injected_routines() { dl_table_use(nullptr); }
  injected_routines(const injected_routines&) = delete;
  injected_routines& operator=(const injected_routines&) = delete;
};

// The front reset, handed the image and fitted for a wheel, on its own
// runner (drive_native).
void fit_native_drive(const std::vector<uint8_t>& image);

// ---- scripted routines ------------------------------------------------------------------
//
// A routine a test writes as a list of instructions, each run by the
// routine contract: its effect, its cost charged, a stop at the limit with
// PC on the next instruction, and a return once the next instruction is
// another routine's. Slower than a routine of the program's own shape, and
// for small programs only.

// One instruction at pc costing t: its effect, which answers the address of
// the next instruction, or -1 for next.
struct drive_step {
  uint16_t pc;
  uint16_t next;
  int32_t t;
  std::function<int()> effect;
};

// Effects for the steps.
std::function<int()> ld_a(uint8_t value);
// OUT (port),A, with the stamp and the limit as the contract has them.
std::function<int()> out_a(uint8_t port);
std::function<int()> out_byte(uint8_t port, uint8_t value);

// Routines for a table: the scripted ones (up to k_drive_scripted of them)
// and rows of the program's own shape, joined in the order given.
constexpr int k_drive_scripted = 8;
class drive_program {
 public:
  drive_program();
  ~drive_program();
  drive_program(const drive_program&) = delete;
  drive_program& operator=(const drive_program&) = delete;
  // A scripted routine of the steps, keyed by the first one's pc.
  drive_program& script(std::vector<drive_step> steps);
  drive_program& row(const dl_row& row);
  // The table of the routines, which the runner dispatches through for the
  // program's life; it must have no fault.
  void inject();

 private:
  std::vector<dl_row> rows_;
  std::vector<std::vector<uint16_t>> points_;
  std::unique_ptr<dl_table> table_;
  int scripted_ = 0;
  bool injected_ = false;
};

}  // namespace kt_test
