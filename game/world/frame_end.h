// The frame end: closes the last viewport and the viewport chain, builds
// the field's SCRIPTS program (the DMA list) of every part that holds new
// words, lets the SCSI controller copy them from the culling copy to the
// board's culling memory, writes the flush word, and checks the frame's
// limits, stopping the game program when one was broken.
#pragma once
#include <cstdint>

#include "game/world/scsidma.h"
#include "game/world/world_routines.h"

// Row names and native routines: dma_list_reset runs r3d_dma_list_reset,
// dma_add r3d_dma_add, dma_list_end r3d_dma_list_end.

// The DMA list lies in the culling copy's guest memory directly behind the
// list area, from the copy's base + k_dma_list_offset up to its limit at
// base + k_dma_list_limit_offset: room for 153 memory moves and the end.
// Its words are stored byte-reversed, as the controller reads them: each
// move {k_scripts_move | byte count, guest source, board address}, then the
// end, the interrupt instruction {k_scripts_end, k_scripts_end_operand}.
constexpr uint32_t k_dma_list_offset = 0x176A0;
constexpr uint32_t k_dma_list_limit_offset = 0x17DD4;
constexpr uint32_t k_dma_list_moves = 153;
constexpr uint32_t k_dma_end_bytes = 8;
static_assert(k_dma_list_offset + k_dma_list_moves * k_scripts_move_bytes + k_dma_end_bytes ==
              k_dma_list_limit_offset);

void r3d_dma_list_reset();
// One memory move of count words from culling word id; nothing for 0.
void r3d_dma_add(uint32_t count, uint32_t id);
void r3d_dma_list_end();
// Closes, sends and checks the frame; answers the list position of level
// 15.
uint32_t frame_end_close_and_send();
