// The frame end: closes the last viewport and the viewport chain, builds
// the field's SCRIPTS program (the DMA list) of every part that holds new
// words, lets the SCSI controller copy them from the culling copy to the
// board's culling memory, writes the flush word, and checks the frame's
// limits, stopping the game program when one was broken.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// Row names and native routines: dma_list_reset runs r3d_dma_list_reset,
// dma_add r3d_dma_add, dma_list_end r3d_dma_list_end.

void r3d_dma_list_reset();
// One memory move of count words from culling word id; nothing for 0.
void r3d_dma_add(uint32_t count, uint32_t id);
void r3d_dma_list_end();
// Closes, sends and checks the frame; answers the list position of level
// 15.
uint32_t frame_end_close_and_send();
