// The phases of a field's build and their time stamps, which every stage
// of the build adds its time to, and the build statistics the build worker
// publishes and the runtime takes. The scene module (r3d_scene.cpp) keeps
// the counters; the stages below it reach them through these calls.
#pragma once
#include <cstdint>

// Phases of a build, timed in time-stamp ticks while phase timing is on.
enum r3d_phase : int {
  k_ph_decode,
  k_ph_apply,
  k_ph_eval,
  k_ph_gpu_draws,
  k_ph_gpu_setup,
  k_ph_render,  // the rest of the choice of output
  k_ph_gpu_frame,
  k_ph_poses,
  k_ph_count,
};
constexpr int k_ph_stages = 4;

// Phase timing: KT_R3D_PHASES = "1".
[[nodiscard]] int r3d_ph_on();
[[nodiscard]] uint64_t r3d_ph_stamp();
void r3d_ph_add(int phase, uint64_t ticks);
// What the GPU phases (draws, set-up, poses) hold so far this build.
[[nodiscard]] uint64_t r3d_ph_gpu_ticks();
// The build's phase and stage counters and its build count moved into the
// running totals; answers whether the fused build ran in this period.
int r3d_build_stats_publish();
// The running totals handed out (phases in microseconds at the tick rate
// measured since the last take, zeros without one) and cleared; answers
// the time now in microseconds. Any out pointer may be null.
uint64_t r3d_build_phase_take(double phase_us[k_ph_count], uint64_t stages[k_ph_stages], int32_t* builds);
[[nodiscard]] int r3d_build_fused();
