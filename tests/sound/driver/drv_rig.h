// The board for the tests of the driver's part and voice routines: the
// program's own routine table on a synthetic image, every voice record
// naming its slot as the reset leaves them, no slice end, and calls of a
// routine as a 68000 caller makes them.
#pragma once
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/cpu/bus.h"
#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "sound/ssp/front.h"
#include "tests/support/sound/snd_program.h"

namespace kt_test {

inline uint32_t rd8(uint32_t a) { return snd_bus_rd8(a); }
inline uint32_t rd16(uint32_t a) { return snd_bus_rd16(a); }
inline uint32_t rd32(uint32_t a) { return snd_bus_rd32(a); }

constexpr uint32_t voice_at(uint32_t base, uint32_t k) { return base + k_ram_voices + k_record_bytes * k; }
constexpr uint32_t part_at(uint32_t p) { return k_ram_parts + k_record_bytes * p; }
constexpr uint32_t slot_at(int chip, uint32_t k) { return (chip ? k_window_2 : k_window_1) + k_record_bytes * k; }

// A slot register as the chip holds it: the word at r, or its high byte.
inline uint32_t slot_word(int chip, uint32_t k, uint32_t r) { return snd_reg_read(chip, k_record_bytes * k + r); }
inline uint32_t slot_high(int chip, uint32_t k, uint32_t r) { return slot_word(chip, k, r) >> 8; }

class DriverRig : public ::testing::Test {
 public:
  // The caller's return address, and its caller's below it.
  static constexpr uint32_t k_return = 0x601BD4;
  static constexpr uint32_t k_callers_return = 0x601BF0;

  // Calls the routine at pc as a bsr does, with the caller's caller's
  // return address below: the pc control comes back at (k_return, or
  // k_callers_return when the routine abandoned its caller too). cycles
  // gets what it charged.
  uint32_t call(uint32_t pc, int32_t* cycles = nullptr) {
    cpu_->a[7] = int32_t(k_ram_stack_top);
    snd_push32(cpu_, k_callers_return);
    snd_driver_c()->set_irq(0);
    cpu_->cycles = 0;
    cpu_->event_pending = 0;
    const uint32_t back = snd_bsr(cpu_, k_return, pc);
    if (cycles) *cycles = cpu_->cycles;
    return back;
  }

 protected:
  void SetUp() override {
    p_.own_routines().reset(k_ram_stack_top, k_pc_fg_entry);
    program(p_);
    cpu_ = p_.up();
    cpu_->a[7] = int32_t(k_ram_stack_top);
    cpu_->slice_limit = 0x7FFFFFFF;
    for (uint32_t k = 0; k < k_voices; k++) {
      snd_bus_wr32(voice_at(k_bus_ram1_base, k), slot_at(0, k));
      snd_bus_wr32(voice_at(k_bus_ram2_base, k), slot_at(1, k));
    }
  }
  void TearDown() override { snd_program::down(); }
  // Part p's flags and channel.
  void part(uint32_t p, uint32_t channel, uint32_t flags = 0x01) {
    snd_bus_wr8(part_at(p) + part_record::pflags, flags);
    snd_bus_wr8(part_at(p) + part_record::pchannel, channel);
  }
  // A voice of chip's slot k: its flags, owning part and channel.
  uint32_t voice(int chip, uint32_t k, uint32_t flags, uint32_t owner, uint32_t channel) {
    const uint32_t v = voice_at(chip ? k_bus_ram2_base : k_bus_ram1_base, k);
    snd_bus_wr8(v + k_voice_flags, flags);
    snd_bus_wr8(v + k_voice_part, owner);
    snd_bus_wr8(v + k_voice_channel, channel);
    return v;
  }

  // What a test adds to the image before the board comes up.
  virtual void program(snd_program&) {}

  snd_program p_;
  snd_cpu* cpu_ = nullptr;
};

// A register write the chips saw: chip, register word, value and mask;
// `traced` is the chips' trace hook that keeps them in `traced_writes`.
struct reg_write {
  int chip;
  uint32_t address, value, mask;
};
inline std::vector<reg_write>& traced_writes() {
  static std::vector<reg_write> writes;
  return writes;
}
inline void traced(int chip, uint32_t address, uint32_t value, uint32_t mask) {
  traced_writes().push_back({chip, address, value, mask});
}

}  // namespace kt_test
