// The 3D world building's routine tables: one row a routine, X(name, guest
// address, kind, form, minimum cost), by module and by address (the forms
// are explained in runtime/core/routine.h). A row's name is the stem of its
// registered name; where the native routine is named otherwise, the
// module's header says so. The routines not built yet stand in their least
// forms (world_services.cpp); the board transfers have native forms
// (world_services.h) but no adapters yet: their rows give the system
// layer's charged calls their addresses.
#pragma once
#include <cstdint>

#include "runtime/core/routine.h"

// The frame cycle (frame_cycle.cpp).
#define WORLD_FRAME_ROUTINES(X)                               \
  X(r3d_init,              0x05F74, verified, custom,       0) \
  X(render_state_defaults, 0x06090, verified, custom,       0) \
  X(r3d_frame_begin,       0x06340, verified, custom,       0) \
  X(r3d_frame_end,         0x06418, verified, custom,       0) \
  X(render_state_flush,    0x06998, draft,    custom,       0)

// Nodes, display lists and matrix slots (nodes.cpp).
#define WORLD_NODE_ROUTINES(X)                                \
  X(list_put_objects,      0x077D8, verified, custom,       0) \
  X(list_put_object,       0x0788C, verified, custom,       0) \
  X(queue_put,             0x0789C, verified, standard,     0) \
  X(list_close,            0x078D0, verified, custom,       0) \
  X(node_pool_init,        0x07910, verified, standard,     0) \
  X(node_add_object_at,    0x079A0, verified, custom,       0) \
  X(node_add_object,       0x07A5C, verified, custom,       0) \
  X(node_group_begin,      0x07B24, verified, custom,       0) \
  X(node_group_end,        0x07C20, verified, custom,       0) \
  X(mtx_to_slot,           0x07CF8, verified, standard,     0) \
  X(mtx_to_slot2,          0x07E74, draft,    custom,       0)

// The routines still in their least forms, and the board transfers
// (world_services.cpp).
#define WORLD_SERVICE_ROUTINES(X)                                      \
  X(render_state_upload,   0x0750C, verified, empty,        0) \
  X(scsidma_init,          0x0AC20, verified, empty,        0) \
  X(scsidma_step_irq,      0x0AEF8, verified, custom,       0) \
  X(scsidma_step_pause,    0x0AF6C, verified, custom,       0) \
  X(gfx_jtag_init,         0x0B9D4, verified, empty,        0) \
  X(gfx_board_init,        0x0BAB8, verified, empty,        0) \
  X(gfx_upload_end,        0x0BF8C, verified, absent,       0) \
  X(r3d_send_words_raw,    0x0CC9C, verified, absent,       0) \
  X(r3d_flush_port,        0x0CF78, verified, absent,       0) \
  X(camera_demo_script,    0x2AAD0, verified, task_empty,   0) \
  X(camera_course_script,  0x2ABEC, verified, task_empty,   0) \
  X(camera_script_step,    0x2ADD0, verified, task_empty,   0) \
  X(camera_view_start,     0x2BD04, verified, task_empty,   0) \
  X(camera_view_update,    0x2BD80, verified, task_empty,   0) \
  X(camera_director_start, 0x2C454, verified, task_empty,   0) \
  X(camera_apply,          0x2C460, verified, task_empty,   0) \
  X(scene_b_init,          0x2CE9C, verified, task_empty,   0) \
  X(scene_b_step,          0x2CF5C, verified, task_empty,   0) \
  X(scene_c_init,          0x2CFD8, verified, record_empty, 0) \
  X(scene_c_step,          0x2D00C, verified, record_empty, 0) \
  X(scene_sweep_init,      0x2D084, verified, record_empty, 0) \
  X(scene_sweep_step,      0x2D0B8, verified, task_empty,   0) \
  X(scene_keyed_init,      0x2D12C, verified, task_empty,   0) \
  X(scene_keyed_step,      0x2D17C, verified, task_empty,   0) \
  X(scene_flat_init,       0x2D200, verified, record_empty, 0) \
  X(scene_flat_step,       0x2D240, verified, task_empty,   0) \
  X(scene_fixed_1_init,    0x2D2D8, verified, task_empty,   0) \
  X(scene_fixed_3_init,    0x2D43C, verified, task_empty,   0) \
  X(scene_fixed_4a_init,   0x2D4E0, verified, task_empty,   0) \
  X(scene_fixed_4b_init,   0x2D534, verified, task_empty,   0) \
  X(scene_fixed_5_init,    0x2D64C, verified, task_empty,   0) \
  X(polyanim_start,        0x43F54, verified, task_empty,   0) \
  X(polyanim_frame,        0x44090, verified, task_empty,   0) \
  X(polyanim_dma_wait,     0x442C4, verified, task_empty,   0) \
  X(sun_flare_task_init,   0x49A20, verified, task_empty,   0) \
  X(sun_flare_task,        0x49AA0, verified, task_empty,   0)

#define WORLD_ROUTINES(X)     \
  WORLD_FRAME_ROUTINES(X)     \
  WORLD_NODE_ROUTINES(X)      \
  WORLD_SERVICE_ROUTINES(X)

WORLD_ROUTINES(KT_ROUTINE_NAMES)
