// The board for the control change's tests: the driver rig with a program
// table in RAM 1, the two closing pairs the pedal and reset passes run
// into, one cycle a halfword over the part and controller code, and
// messages entered at the handler as the queue dispatch leaves them.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sound/driver/program/controls.h"
#include "tests/sound/driver/drv_rig.h"

namespace kt_test {

class ControlsRig : public DriverRig {
 public:
  static constexpr uint32_t k_programs = 0x4000;  // the program table
  static constexpr uint32_t k_records = 0x4100;   // program n's record 0x20 x n above
  static constexpr uint32_t k_message = 0x4800;   // the queue entry
  static constexpr uint32_t k_hold_released = 0x10;
  static constexpr uint32_t k_tone_bound = 0x40;
  static constexpr uint32_t k_jump_word_3 = 0x00A2;

 protected:
  void program(snd_program& p) override {
    p.u32(k_rom_program_table, k_programs);
    p.u8(k_rom_hold_released, k_hold_released);
    p.u8(k_rom_cc77_bound, k_tone_bound);
    p.u16(k_rom_cc_jumps + 2 * 3, k_jump_word_3);
    for (uint32_t k = 0; k < 192; k++) p.u16(k_rom_fns + 2 * k, 0x100 + k);
    p.words(k_pc_release_tail, {0x46FC, 0x2000, 0x4E75});
    p.words(k_pc_free_tail, {0x46FC, 0x2000, 0x4E75});
    p.cost_range(0x60120A, 0x601BBC, 1).cost_range(k_pc_abandon, k_pc_abandon + 2, 1);
  }

  // Program n's record: the bytes at k_records + 0x20 x n, its offset in
  // the table. The address of its first byte.
  uint32_t program_record(uint32_t n, std::initializer_list<uint8_t> bytes) {
    const uint32_t record = k_records + 0x20 * n;
    snd_bus_wr16(k_programs + 2 + 2 * n, record - k_programs);
    uint32_t at = record;
    for (uint8_t b : bytes) snd_bus_wr8(at++, b);
    return record;
  }
  // Bn controller value, entered at the handler with a3 on data byte 1.
  uint32_t send(uint32_t channel, uint32_t controller, uint32_t value, int32_t* cycles = nullptr) {
    const uint8_t entry[4] = {uint8_t(0xB0 | channel), uint8_t(controller), uint8_t(value), 0};
    for (uint32_t i = 0; i < 4; i++) snd_bus_wr8(k_message + i, entry[i]);
    cpu_->d[5] = int32_t(channel);
    cpu_->a[3] = int32_t(k_message + 1);
    return call(k_pc_h_control_change, cycles);
  }

  // The work memory, voices and stream records of both RAMs below 0x2000
  // (the stack's area left out).
  std::vector<uint8_t> ram_image() const {
    std::vector<uint8_t> out;
    for (uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
      for (uint32_t a = 0; a < 0x1800; a++) out.push_back(uint8_t(snd_bus_rd8(base + a)));
    }
    return out;
  }
  void put_ram_image(const std::vector<uint8_t>& image) const {
    size_t i = 0;
    for (uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
      for (uint32_t a = 0; a < 0x1800; a++) snd_bus_wr8(base + a, image[i++]);
    }
  }
  // That and every slot register of both chips, and the program table.
  std::vector<uint8_t> snapshot() const {
    std::vector<uint8_t> out = ram_image();
    for (int chip = 0; chip < 2; chip++) {
      for (uint32_t r = 0; r < 0x400; r += 2) {
        const uint32_t w = snd_reg_read(chip, r);
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
      }
    }
    for (uint32_t a = k_programs; a < k_message; a++) out.push_back(uint8_t(snd_bus_rd8(a)));
    return out;
  }
};

}  // namespace kt_test
