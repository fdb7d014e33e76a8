// The boards' bring-up and take-down: every board fitted, started and
// wired to the runtime in one order, the run from the reset vector, and
// the boards' part of the one shut-down.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/startup/kaltorrecomp.h"

struct r3d_frame_t;

// 1 when the board and the host are up, 0 when the host could not start.
[[nodiscard]] int kaltorrecomp_init(const kaltorrecomp_cfg* cfg);
// The game from its reset vector; when the guest program ends, the fields
// go on until the run stops.
void kaltorrecomp_run();
// The board model's report, the asset dump, the build worker (its threads
// joined), the software rasterizers' band workers (joined), the sound
// board's threads, the host (its render thread joined, its audio closed,
// the window), the device map, and the field clock stopped, in this order.
void kaltorrecomp_shutdown();

// The boards' part of the one shut-down (kaltorrecomp_finish), the boards'
// record's take-down: netplay; kaltorrecomp_shutdown when the board and
// host are up (else only the build worker's, the sound board's and the
// host's stops); the fused build's helpers stopped and joined; the
// imported car's pack builder stopped and joined; the drive board's log
// slot let go.
void program_take_down();
// Tests and start-up only: the bring-up and the field work back to their
// start (the boards' record's reset).
void program_reset();

// Where the scene model's build worker (the diagnostic switch KT_R3D_THREAD)
// hands each build it made, with the build's field number: called on the
// worker's thread while set; null (the default) hands it nowhere.
using kt_pc_bt_sink_fn = void (*)(const r3d_frame_t* build, uint64_t field);
extern std::atomic<kt_pc_bt_sink_fn> kt_pc_bt_sink;
