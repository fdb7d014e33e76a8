// Least forms until the module is built.
#include "game/world/frame_end.h"

#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void r3d_dma_list_reset() {}
void r3d_dma_add(uint32_t count, uint32_t id) {}
void r3d_dma_list_end() {}
uint32_t frame_end_close_and_send() {
  world_scene().frame_end();
  return kt_r32(k_list_positions + 4 * k_last_list_level);
}

void dma_list_reset_abi() {}
void dma_add_abi() {}
void dma_list_end_abi() {}

WORLD_FRAME_END_ROUTINES(KT_ROUTINE_FORMS)
