// Services of the game's 3D world building that the rest of the program
// calls: the camera, scene-slot, model-animation and sun-flare task routines
// (reached through the indirect-call resolver), the SCSI DMA and graphics
// board steps of start-up and of the interrupt entry, the field's display
// lists, and the R3D board reads, flush and DMA.
//
// The routines themselves are rows of world_routines.h; the task routines
// are still in their least forms there.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// Reads count status registers of an R3D unit, from register first on, into
// guest memory at address as big-endian words.
void r3d_read_regs(uint32_t unit, uint32_t first, uint32_t address, uint32_t count);
// Writes the flush word to the unit's trigger port, so the board renders.
void r3d_flush_port(uint32_t unit);
// Copies count words from guest memory at address to the R3D board address
// by DMA.
void r3d_send_words_raw(uint32_t board_address, uint32_t address, uint32_t count);
// The scene whose viewport was sent last (0 before the first).
int port_vp_scene();
// Notes the scene whose viewport is being sent. Only tests call it until
// the viewport send comes.
void port_vp_scene_set(int scene);
// Open and close the R3D board's upload window around texture and model
// uploads.
void gfx_upload_begin();
void gfx_upload_end();

// The parts of the frame that are still least forms: the LOD table's set-up,
// the viewport node image, the render-state upload, the viewport close, and
// the frame end's close and send, which only ends the scene model's field
// and answers the list position of level 15.
void r3d_lod_table_init();
void r3d_viewport_node_init();
void r3d_render_state_upload();
void r3d_viewport_close();
uint32_t frame_end_close_and_send();

// The SCSI DMA step check of the external interrupt (1 when it served a
// step) and its pause.
uint32_t scsidma_step_irq();
void scsidma_step_pause();
