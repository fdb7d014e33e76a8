// Services of the game's 3D world building that the rest of the program
// calls: the camera, scene-slot, model-animation and sun-flare task routines
// (reached through the indirect-call resolver), the SCSI DMA and graphics
// board steps of start-up and of the interrupt entry, the field's display
// lists, and the R3D board reads, flush and DMA.
//
// The lists hold the routines still in their least form, X(routine, guest
// address); world_services.cpp expands them. A routine that is written out
// leaves its list for a declaration of its own.
#pragma once
#include <cstdint>

#include "runtime/dq.h"

// Task routines that the resolver's thunks call through their charged
// thunks: X(routine, guest address).
#define WORLD_TASK_CALL_ROUTINES(X) \
  X(camera_demo_script,    0x02AAD0) \
  X(camera_course_script,  0x02ABEC) \
  X(camera_script_step,    0x02ADD0) \
  X(camera_view_start,     0x02BD04) \
  X(camera_view_update,    0x02BD80) \
  X(camera_director_start, 0x02C454) \
  X(camera_apply,          0x02C460) \
  X(scene_b_init,          0x02CE9C) \
  X(scene_b_step,          0x02CF5C) \
  X(scene_sweep_step,      0x02D0B8) \
  X(scene_keyed_init,      0x02D12C) \
  X(scene_keyed_step,      0x02D17C) \
  X(scene_flat_step,       0x02D240) \
  X(scene_fixed_1_init,    0x02D2D8) \
  X(scene_fixed_3_init,    0x02D43C) \
  X(scene_fixed_4a_init,   0x02D4E0) \
  X(scene_fixed_4b_init,   0x02D534) \
  X(scene_fixed_5_init,    0x02D64C) \
  X(polyanim_start,        0x043F54) \
  X(polyanim_frame,        0x044090) \
  X(polyanim_dma_wait,     0x0442C4) \
  X(sun_flare_task_init,   0x049A20) \
  X(sun_flare_task,        0x049AA0)

// Task routines that take their record as a host pointer into guest RAM.
#define WORLD_TASK_POINTER_ROUTINES(X) \
  X(scene_c_init,     0x02CFD8) \
  X(scene_c_step,     0x02D00C) \
  X(scene_sweep_init, 0x02D084) \
  X(scene_flat_init,  0x02D200)

WORLD_TASK_CALL_ROUTINES(DQ_TASK_CALL_DECL)
WORLD_TASK_POINTER_ROUTINES(DQ_TASK_POINTER_DECL)

// Reads count status registers of an R3D unit, from register first on, into
// guest memory at address as big-endian words.
void r3d_read_regs(uint32_t unit, uint32_t first, uint32_t address, uint32_t count);
// Writes the flush word to the unit's trigger port, so the board renders.
void r3d_flush_port(uint32_t unit);
// Copies count words from guest memory at address to the R3D board address
// by DMA.
void r3d_send_words_raw(uint32_t board_address, uint32_t address, uint32_t count);
// Resets the render state block to its defaults.
void r3d_render_state_defaults();
// The scene whose viewport was sent last (0 before the first).
int port_vp_scene();
// Open and close the R3D board's upload window around texture and model
// uploads.
void gfx_upload_begin();
void gfx_upload_end();

// The SCSI DMA step check of the external interrupt and its pause.
uint32_t scsidma_step_irq();
void scsidma_step_irq_abi();
void scsidma_step_pause();
void scsidma_step_pause_abi();
