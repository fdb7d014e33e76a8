// The GPU test scene: one field written through the scene model (its
// models, the floor's texture, the scene's nodes and two viewports) and
// flushed, ready for a build. Needs the guest fixture's clean board.
#pragma once

namespace kt_test {

// Where the scene's models and texture go: through the scene model's calls
// (its polygon mirror and texture sheet), or into the board's own polygon
// RAM and texture FIFO, which needs the board on emulated memories
// (kt_test::emulated_memories). The nodes, matrices and viewports go into
// culling RAM hi either way. turn (radians) turns both cubes further about
// the vertical, for fields that move; a later field of the same scene keeps
// the models it has (models false).
enum class gpu_scene_memories { scene_model, board };

void write_gpu_scene(gpu_scene_memories memories = gpu_scene_memories::scene_model, float turn = 0,
                     bool models = true);
inline void write_gpu_scene(float turn, bool models = true) {
  write_gpu_scene(gpu_scene_memories::scene_model, turn, models);
}

// The scene on the board made ready for the older software renderer, whose
// view axes are x right, y up and z away from the eye where the board's are
// x away from the camera, y right and z down: matrix 0 (the camera) takes
// the exchange of axes that the scene model adds to it, for the renderer
// to use as its root with KT_CAM0=1, and the viewports' light words are
// put in its axes. Call after write_gpu_scene(gpu_scene_memories::board).
void gpu_scene_older_renderer_view();

}  // namespace kt_test
