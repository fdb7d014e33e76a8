// The board for the tests of the system commands: the driver rig with the
// program's closing instructions at the pcs its routines go on at, and a
// command placed in the queue's first entry and handed to the An handler
// as the queue dispatch hands it.
#pragma once
#include <cstdint>

#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/setups.h"
#include "sound/driver/program/system.h"
#include "tests/sound/driver/drv_rig.h"

namespace kt_test {

constexpr uint16_t k_op_sr = 0x46FC;  // move #imm,sr
constexpr uint16_t k_op_rts = 0x4E75;

// The closing runs: an rts, or the interrupts opened and an rts.
inline void an_tails(snd_program& p) {
  p.words(k_pc_an_ignored, {k_op_rts});
  p.words(k_pc_walk_stopped, {k_op_rts});
  for (uint32_t pc : {k_pc_an_music_end, k_pc_an_effect_end, k_pc_prog_end, k_pc_tone_set_end}) {
    p.words(pc, {k_op_sr, 0x2000, k_op_rts});
  }
}

constexpr uint32_t k_programs = 0x60A000;
constexpr uint32_t k_block_3 = k_programs + 0x40;
constexpr uint32_t k_preset_3 = k_block_3 + 0x10;

// A DSP program table whose program 3 writes COEF 0 = 0xABCD and COEF 1 =
// 0x0100, with a preset of three entries (type 1 for parameter 0 at COEF
// byte 4; type 4 with the ring-address base at COEF bytes 0x10-0x14 and
// MADRS bytes 8-10; type 1 for parameter 2 at COEF byte 0x20) and two
// variants: returns {0: 0xA5, 1: 0x3F} and {0: 0x61, 2: 0x82}. Program 2's
// offset and block are a test's to add.
inline void dsp_program_3(snd_program& p) {
  p.u32(k_rom_dsp_programs, k_programs).u16(k_programs, 3);
  p.u16(k_programs + 2 + 2 * 3, k_block_3 - k_programs);
  // COEF 0 = 0xABCD and COEF 1 = 0x0100, then the end.
  p.u16(k_block_3, k_preset_3 - k_block_3).words(k_block_3 + 2, {0xE0AB, 0xCD01, 0x00F0});
  p.u8(k_preset_3, 3).u16(k_preset_3 + 2, 0x0100).u8(k_preset_3 + 4, 1).u8(k_preset_3 + 5, 20).u8(k_preset_3 + 6, 14);
  p.words(k_preset_3 + 8, {0x0100, 0x0400, 0x2400, 0x1008, 0x0102, 0x2000});
  p.words(k_preset_3 + 20, {0x0A00, 0x0B01, 0x0B02, 0x0B03, 0x0010, 0x0020, 0x0C00, 0x0001, 0x00A5, 0x013F});
  p.words(k_preset_3 + 40, {0x1A00, 0x1B01, 0x1B02, 0x1B03, 0x0030, 0x0040, 0x1C00, 0x0001, 0x0061, 0x0282});
}

class AnRig : public DriverRig {
 public:
  static constexpr uint32_t k_entry = midi_queue::ring;

  // The command {status, data 1, data 2, marker} through h_midi_An: the
  // pc control came back at.
  uint32_t command(uint32_t status, uint32_t data1, uint32_t data2, uint32_t marker = 0) {
    snd_bus_wr8(k_entry, status);
    snd_bus_wr8(k_entry + 1, data1);
    snd_bus_wr8(k_entry + 2, data2);
    snd_bus_wr8(k_entry + 3, marker);
    cpu_->d[5] = int32_t(status & 0x0F);
    cpu_->a[3] = int32_t(k_entry + 1);
    return call(k_pc_h_midi_An);
  }

 protected:
  void program(snd_program& p) override {
    an_tails(p);
    image(p);
  }
  // What a test adds to the image besides the tails.
  virtual void image(snd_program&) {}
};

}  // namespace kt_test
