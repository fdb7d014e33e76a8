// The runtime's public calls: the configuration record, start-up, the run,
// quitting, and the host's per-field work with its hooks.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/devices/bus.h"
#include "runtime/ppc/field_clock.h"

struct kt_state_stream;
struct r3d_frame_t;

struct kaltorrecomp_cfg {
  int32_t board_step;
  kt_rom_image roms[k_rom_count];  // in the order of kt_rom_slot
  int32_t canvas_width;   // 0 means 496
  int32_t canvas_height;  // 0 means 384
  const char* title;
  const char* settings_path;
  const char* nv_path;
  const char* state_stem;
  int32_t safepoint;  // guest address; 0 means none
};

constexpr int k_canvas_default_width = 496;
constexpr int k_canvas_default_height = 384;

// The safe-point guest address, -1 for none.
extern int64_t kt_safepoint_pc;

// 1 when the board and the host are up, 0 when the host could not start.
[[nodiscard]] int kaltorrecomp_init(const kaltorrecomp_cfg* cfg);
void kaltorrecomp_run();
// Saves the nv file, then kaltorrecomp_exit.
[[noreturn]] void kaltorrecomp_quit(int status);
// The board model's report, the asset dump, the build worker (its threads
// joined), the software rasterizer's band workers (joined), the host (its
// render thread joined, its audio closed, the window), the device map, and
// the field clock stopped, in this order.
void kaltorrecomp_shutdown();
// The program's one shut-down, taken by every exit once start-up has begun
// threads: netplay; kaltorrecomp_shutdown when the board and host are up
// (else only the build worker's stop); the fused build's helpers stopped
// and joined; the imported car's pack builder stopped and joined; the
// output files closed; the hang watch stopped and joined last. No thread
// the program started runs after it. Returns status.
int kaltorrecomp_finish(int status);
// kaltorrecomp_finish, then the process ends with status.
[[noreturn]] void kaltorrecomp_exit(int status);
const kaltorrecomp_cfg* kaltorrecomp_config();
// The link's poll around the host's event poll; 0 when the window closed,
// k_poll_display_lost when the display was lost.
[[nodiscard]] int kaltorrecomp_poll();

// The host's per-field work, run nested inside the routine that reached the
// timing point; begin_frame follows it. They are the field clock's
// hand-over from before main on.
void kaltorrecomp_end_frame();
void kaltorrecomp_begin_frame();

using kt_frame_hook_fn = void (*)();
using kt_render_filter_fn = int (*)(uint64_t field);
void kaltorrecomp_set_frame_hook(kt_frame_hook_fn hook);
void kaltorrecomp_set_render_filter(kt_render_filter_fn filter);

// The game's main loop finished a frame; returns the field recorded.
uint64_t kaltorrecomp_game_frame();
void kaltorrecomp_game_frame_reset();

void kaltorrecomp_state(kt_state_stream* s);

// Where the scene model's build worker (the diagnostic switch KT_R3D_THREAD)
// hands each build it made, with the build's field number: called on the
// worker's thread while set; null (the default) hands it nowhere.
using kt_pc_bt_sink_fn = void (*)(const r3d_frame_t* build, uint64_t field);
extern std::atomic<kt_pc_bt_sink_fn> kt_pc_bt_sink;

// Tests and start-up only.
void kaltorrecomp_reset();
// Tests only: what quitting does instead of ending the process.
using kt_exit_fn = void (*)(int status);
void kaltorrecomp_set_exit(kt_exit_fn exit_fn);
