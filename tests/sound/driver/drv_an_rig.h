// The board for the tests of the system commands: the driver rig with the
// program's closing instructions at the pcs its routines go on at, and a
// command placed in the queue's first entry and handed to the An handler
// as the queue dispatch hands it.
#pragma once
#include <cstdint>

#include "sound/driver/drv_dsp_programs.h"
#include "sound/driver/drv_setups.h"
#include "sound/driver/drv_system.h"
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
