// The GPU test scene: one field written through the scene model (its
// models, the floor's texture, the scene's nodes and two viewports) and
// flushed, ready for a build. Needs the guest fixture's clean board.
#pragma once

namespace kt_test {

void write_gpu_scene();

}  // namespace kt_test
