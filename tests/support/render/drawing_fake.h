// A recording stand-in for the renderers a field's picture is drawn with
// (the tile generator's passes and target, the software rasterizer): each
// step is noted in the recording host's list of calls, naming its target
// as "canvas" or "overlay" (the recording host's) or "other", and leaves a
// mark in its target, so that a test sees what each step drew into and
// what a later clear wiped out:
//   "tilegen_pass 0 canvas"       pixel 0 of the target = k_mark_pass + 0
//   "tilegen_pass 1 overlay"      pixel 1 of the target = k_mark_pass + 1
//   "tilegen_target overlay 496x384", "tilegen_target canvas" (a null target)
//   "soft_draw canvas 496x384"    pixel 2 of the pixels = k_mark_soft
#pragma once
#include <cstdint>

struct r3d_frame_t;

namespace kt_test {

constexpr uint32_t k_mark_pass = 0xA0000000;
constexpr uint32_t k_mark_soft = 0xB0000000;

struct drawing_fake {
  const r3d_frame_t* soft_build = nullptr;  // the build the software draw was given
};

drawing_fake& fake_drawing();
// A fresh fake, installed in the renderers' place for the next fields.
void install_fake_drawing();
// The renderers' own again.
void remove_fake_drawing();

}  // namespace kt_test
