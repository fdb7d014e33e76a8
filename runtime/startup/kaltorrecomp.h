// The runtime's public calls: the configuration record, quitting and the
// one shut-down, and the hooks of the field's work. The board bring-up, the
// run and the field's work itself are the program's (program/).
#pragma once
#include <cstdint>

#include "runtime/devices/bus.h"
#include "runtime/ppc/field_clock.h"

struct kt_state_stream;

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

// The configuration record for the run, its canvas defaults filled in:
// the first step of the program's bring-up (program/bringup.h).
void kaltorrecomp_configure(const kaltorrecomp_cfg* cfg);
// Saves the nv file (not on the second machine of a netplay pair), then
// kaltorrecomp_exit.
[[noreturn]] void kaltorrecomp_quit(int status);
// The program's one shut-down, taken by every exit once start-up has begun
// threads: the boards' take-down (runtime/startup/boards.h: netplay, the
// board and the host when they are up, every board thread stopped and
// joined), the output files closed, the hang watch stopped and joined last.
// No thread the program started runs after it. Returns status.
int kaltorrecomp_finish(int status);
// kaltorrecomp_finish, then the process ends with status.
[[noreturn]] void kaltorrecomp_exit(int status);
const kaltorrecomp_cfg* kaltorrecomp_config();

// The field's hooks, which the program's field work calls: the frame hook
// after the picture, and the render filter, which lets a field's picture
// through when it answers nonzero (none: every field's).
using kt_frame_hook_fn = void (*)();
using kt_render_filter_fn = int (*)(uint64_t field);
void kaltorrecomp_set_frame_hook(kt_frame_hook_fn hook);
void kaltorrecomp_set_render_filter(kt_render_filter_fn filter);
kt_frame_hook_fn kaltorrecomp_frame_hook();
kt_render_filter_fn kaltorrecomp_render_filter();

// The game's main loop finished a frame; returns the field recorded.
uint64_t kaltorrecomp_game_frame();
// The field of the game's last finished frame, 0 for none yet.
uint64_t kaltorrecomp_game_frame_last();
void kaltorrecomp_game_frame_reset();

void kaltorrecomp_state(kt_state_stream* s);

// Tests and start-up only: the configuration record and the hooks cleared,
// and the program's field work reset through the boards' record.
void kaltorrecomp_reset();
// Tests only: what quitting does instead of ending the process.
using kt_exit_fn = void (*)(int status);
void kaltorrecomp_set_exit(kt_exit_fn exit_fn);
