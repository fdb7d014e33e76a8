// The Direct3D 9 back end as the platform reaches it: start-up over a
// device record (the platform installs its Direct3D 9 row; tests a fake),
// one picture a field, the size calls, the queries and shut-down. The
// back end hands every picture to the D9 core and is driven back through
// the operations table it fills; everything runs on the platform's main
// thread.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"
#include "r3d/walk/r3d_viewport.h"
#include "render/d3d9/backend.h"
#include "render/d3d9/tg2d_layers.h"

// The device row and the compiler start-up uses (null: none, and start-up
// fails as when no Direct3D 9 object can be made).
void r3d_d3d9_use(const d3d9_dev_ops* dev, const d3d9_compiler_t* compiler);

// The calls of the GPU 2D layers the device row has not (render targets
// without depth, a colour clear of a rectangle, the scissor, the scenes):
// the platform's record, whose empty members start-up fills from the
// device row where it can; without its clear and scissor the 2D layers
// stay the CPU's.
void r3d_d3d9_use_2d(const tg2d_dev_t* dev2d);

// Where the build-worker simulation installs its sink: the platform's
// store into the scene model's worker slot (the sink stays installed).
using r3d_d3d9_sink_fn = void (*)(const r3d_frame_t* build, uint64_t field);
using r3d_d3d9_sink_slot_fn = void (*)(r3d_d3d9_sink_fn sink);
void r3d_d3d9_set_sink_slot(r3d_d3d9_sink_slot_fn slot);

// The platform's multisampling setting (2 or 4, else none at the first
// picture).
void r3d_d3d9_set_msaa(int samples);
// 1 when the back end is up; 0 with its line when a step failed, with
// everything made so far released.
int r3d_d3d9_init(void* window, int width, int height);
// The device-free half of start-up over a device record and a compiler:
// the state set up (the switches of the arena and the depth constant), the
// vertex limit told to the scene model, the programs made, the experiment
// decided and the operations table filled as the D9 core expects it. 0, or
// -1 when the programs could not be made (they are released). Start-up
// runs it once the device exists; the GL row of the tests runs it too.
int d3d9_start_table(const d3d9_dev_ops* dev, r3d_d9_ops_t* ops, const d3d9_compiler_t* compiler);
// One field's picture: submitted, taken, applied, drawn and presented.
// Nothing while the back end is not up.
void r3d_d3d9_frame(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay, int view_x,
                    int view_y, int view_w, int view_h, int smooth);
void r3d_d3d9_shutdown();
// 1 while the back end is up. A device that was lost waits (no picture)
// until it can be reset; a Reset that fails stops the back end, and this
// answers 0 from then on, so the platform can take another presenter.
[[nodiscard]] int r3d_d3d9_ready();

// Where the game's declared video option (aspect and lines) comes from;
// with none, 4:3 and no lines.
void r3d_d3d9_set_video_source(r3d_video_get_fn get);

// ---- sizes (they act at the next picture) ----

void r3d_d3d9_resize(int width, int height);
void r3d_d3d9_set_internal(int width, int height);
void r3d_d3d9_set_canvas(int width, int height);

// ---- queries ----

void r3d_d3d9_stats(int* pictures, int* draws, int* skipped, double* busy_ms);
void r3d_d3d9_gpu_mem(double* vertex_mb, double* index_mb, double* texture_mb, uint32_t* textures);
[[nodiscard]] const char* r3d_d3d9_msaa_name();
[[nodiscard]] int r3d_d3d9_msaa_tiled();
// The render-CPU report of the window (its slow pictures logged), and a
// new window.
void r3d_d3d9_rt_parts(char* text, size_t size);
// The GPU variant's name and its counters' growth since the last read.
const char* r3d_d3d9_gpuvar_window(int* discarding, int* other, int* switches);
// The merge counters' growth since the last read, the runs that did not
// fit (not reset) and whether merging runs.
void r3d_d3d9_merge_window(uint64_t* pictures, uint64_t* draws, uint64_t* draw_calls, uint64_t* indices,
                           int* not_fitting, int* merging);
// The texture-cache report line; answers its formatted length.
int r3d_d3d9_tc_line(char* text, size_t size);

// ---- the picture's parts (the table's begin and end, the consumer) ----

void be_begin(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet);
void be_end(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet);
// Applies, draws (the last, and any shot) and releases the packets in
// order.
void consume(r3d_d9_packet_t** packets, int count);
// 1 when the field is to be captured (KT_D3D_SHOT).
[[nodiscard]] int pc_shot_wanted(uint64_t field);
void r3d_d3d9_pc_shot(uint64_t field);
// KT_D9_GPUVAR, read once.
void gpuvar_init();
// One packet's uploads applied through the table, the time counted (the
// pacer's apply).
void vr_apply(r3d_d9_packet_t* packet, void* user);
// The build worker's sink under the simulation: the build submitted with
// no canvas or overlay, at the view and sizes of the last frame call.
void pc_bt_sink(const r3d_frame_t* build, uint64_t field);

// ---- tests ----

// Everything forgotten (nothing released), the switches read anew.
void r3d_d3d9_forget();
struct d3d9_frame_view_t {
  int ready, lost, ms_cfg, two_d_gpu, var, gv_pic;
  uint32_t bb_w, bb_h;
  uint64_t pictures, skipped, applied;
  uint64_t slow, slow_lost;
};
[[nodiscard]] d3d9_frame_view_t r3d_d3d9_view();
