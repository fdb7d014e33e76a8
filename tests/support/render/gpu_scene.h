// The GPU test scene: one field written through the scene model (its
// models, the floor's texture, the scene's nodes and two viewports) and
// flushed, ready for a build. Needs the guest fixture's clean board.
#pragma once

namespace kt_test {

// turn (radians) turns both cubes further about the vertical, for fields
// that move; a later field of the same scene keeps the models it has.
void write_gpu_scene(float turn = 0, bool models = true);

}  // namespace kt_test
