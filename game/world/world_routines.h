// The 3D world building's routine tables: one row a routine, X(name, guest
// address, kind, form, minimum cost), by module and by address (the forms
// are explained in runtime/ppc/routine.h). A row's name is the stem of its
// registered name; where the native routine is named otherwise, the
// module's header says so.
#pragma once
#include <cstdint>

#include "runtime/ppc/routine.h"

// The frame cycle (frame_cycle.cpp).
#define WORLD_FRAME_ROUTINES(X)                               \
  X(r3d_init,              0x05F74, verified, custom,       0) \
  X(render_state_defaults, 0x06090, verified, custom,       0) \
  X(r3d_frame_begin,       0x06340, verified, custom,       0) \
  X(r3d_frame_end,         0x06418, verified, custom,       0) \
  X(render_state_flush,    0x06998, draft,    custom,       0)

// Nodes, display lists and matrix slots (nodes.cpp).
#define WORLD_NODE_ROUTINES(X)                                 \
  X(list_put_objects,      0x077D8, verified, custom,       0) \
  X(list_put_object,       0x0788C, verified, custom,       0) \
  X(queue_put,             0x0789C, verified, standard,     0) \
  X(list_close,            0x078D0, verified, standard,     0) \
  X(node_pool_init,        0x07910, verified, standard,     0) \
  X(node_add_object_at,    0x079A0, verified, custom,       0) \
  X(node_add_object,       0x07A5C, verified, custom,       0) \
  X(node_group_begin,      0x07B24, verified, custom,       0) \
  X(node_group_end,        0x07C20, verified, custom,       0) \
  X(mtx_to_slot,           0x07CF8, verified, standard,     0) \
  X(mtx_to_slot2,          0x07E74, draft,    standard,     0)

// The frame end's DMA list (frame_end.cpp).
#define WORLD_FRAME_END_ROUTINES(X)                            \
  X(dma_list_reset,        0x066C0, verified, standard,     0) \
  X(dma_add,               0x066D8, verified, custom,       0) \
  X(dma_list_end,          0x06728, verified, standard,     0)

// The level-of-detail table (lod.cpp).
#define WORLD_LOD_ROUTINES(X)                                  \
  X(lod_table_init,        0x0674C, verified, standard,     0) \
  X(lod_set,               0x067EC, verified, custom,       0) \
  X(lod_table_setup,       0x48F1C, verified, standard,     0) \
  X(lod_set_course_far,    0x499C8, verified, custom,       0)

// The viewport and render-state upload (viewport.cpp).
#define WORLD_VIEWPORT_ROUTINES(X)                                        \
  X(viewport_node_init,    0x069D8, verified, standard,     0)            \
  X(node_apply_flags,      0x06A50, verified, regs,         0, void, r18) \
  X(viewport_upload,       0x06B08, verified, custom,       0)            \
  X(fog_spot_upload,       0x06F2C, verified, regs,         0, void, r18) \
  X(view_matrix_upload,    0x072C4, verified, standard,     0)            \
  X(sun_level_upload,      0x07314, verified, regs,         0, void, r18) \
  X(sun_dir_upload,        0x07328, verified, regs,         0, void, r18) \
  X(screen_space_update,   0x073E0, verified, custom,       0)            \
  X(render_state_upload,   0x0750C, verified, custom,       0)            \
  X(viewport_close,        0x07728, verified, custom,       0)            \
  X(screen_matrix_node,    0x07758, verified, standard,     0)

// The SCSI DMA engine (scsidma.cpp).
#define WORLD_DMA_ROUTINES(X)                                        \
  X(scsidma_init,          0x0AC20, verified, regs,         0, drop) \
  X(scsidma_copy,          0x0ACD8, verified, custom,       0)       \
  X(scsidma_run,           0x0ADD4, verified, standard,     0)       \
  X(scsidma_wait,          0x0AE9C, verified, custom,       0)       \
  X(scsidma_step_irq,      0x0AEF8, verified, custom,       0)       \
  X(scsidma_step_pause,    0x0AF6C, verified, custom,       0)       \
  X(scsidma_settle,        0x0AFA0, draft,    custom,       0)       \
  X(scsidma_ack,           0x0AFA8, verified, regs,         0, r2)

// The R3D board transfers (transfer.cpp). The PCI configuration write's
// row carries the board prefix: the system layer's boot-time write already
// has the bare name.
#define WORLD_TRANSFER_ROUTINES(X)                             \
  X(swap32,                0x0C224, verified, custom,       0) \
  X(r3d_pci_config_write,  0x0CBC0, verified, custom,       0) \
  X(r3d_send_raw,          0x0CC9C, verified, custom,       0) \
  X(r3d_send,              0x0CCE8, verified, custom,       0) \
  X(r3d_read_words,        0x0CDFC, verified, custom,       0) \
  X(pci_config_write_pair, 0x0CE9C, verified, custom,       0) \
  X(r3d_command3,          0x0CEFC, verified, custom,       0) \
  X(r3d_flush,             0x0CF78, verified, custom,       0) \
  X(r3d_write,             0x0CFDC, draft,    standard,     0) \
  X(r3d_read_regs,         0x0D05C, verified, custom,       0) \
  X(read_le32,             0x0D0CC, verified, custom,       0) \
  X(write_le32,            0x0D0F0, verified, custom,       0)

// Scene and texture sending (scene_send.cpp).
#define WORLD_SCENE_SEND_ROUTINES(X)                          \
  X(scene_note_viewport,   0x0C288, verified, custom,      0) \
  X(scene_keep_root_list,  0x0C350, verified, custom,      0) \
  X(scene_keep_table,      0x0C404, verified, custom,      0) \
  X(r3d_send_block,        0x0C49C, verified, standard,    0) \
  X(scene_send,            0x0C658, verified, custom,      0) \
  X(scene_send_low,        0x0C7E4, verified, custom,      0) \
  X(scene_send_high,       0x0C820, verified, custom,      0) \
  X(scene_load_extension,  0x0C85C, verified, custom,      0) \
  X(texture_list_send,     0x0C99C, draft,    standard,    0)

// The JTAG chain (jtag.cpp).
#define WORLD_JTAG_ROUTINES(X)                                                    \
  X(jtag_forget_insn,      0x0D118, verified, standard,    0)                     \
  X(jtag_scan,             0x0D144, verified, custom,      0)                     \
  X(jtag_clock,            0x0D3C4, verified, custom,      0)                     \
  X(jtag_settle,           0x0D520, verified, standard,    0)                     \
  X(jtag_shift_dr,         0x0D540, verified, custom,      0)                     \
  X(jtag_shift_ir,         0x0D82C, verified, custom,      0)                     \
  X(jtag_chain_reset,      0x0DA3C, verified, regs,        0, void, r1)           \
  X(jtag_scan_verify,      0x0DBB4, verified, custom,      0)                     \
  X(jtag_scan_check,       0x0DD00, verified, custom,      0)                     \
  X(jtag_modeword,         0x0DF54, verified, regs,        0, r3, r3, r4, r5, r1) \
  X(gfx_boundary_scan_test, 0x0E0C8, verified, regs,        0, void, r1)          \
  X(jtag_identify_chain,   0x0EA58, verified, regs,        0, void, r1)           \
  X(jtag_check_chip_ids,   0x0F41C, verified, regs,        0, drop, r1)

// Models in polygon RAM (models.cpp).
#define WORLD_MODELS_ROUTINES(X)                                             \
  X(task_work_alloc,       0x44330, draft,    regs,        0, r20, r12, r21) \
  X(task_work_alloc_words, 0x44370, draft,    custom,      0)                \
  X(demo_model_alloc,      0x44514, verified, standard,    0)                \
  X(model_copy,            0x44560, verified, standard,    0)                \
  X(demo_model_upload,     0x44630, verified, standard,    0)                \
  X(poly_word_upload,      0x44690, verified, standard,    0)                \
  X(poly_ram_upload_image, 0x446DC, verified, standard,    0)                \
  X(poly_find_flagged,     0x44964, draft,    custom,      0)                \
  X(poly_header_read,      0x44A7C, draft,    custom,      0)                \
  X(copy_blocks,           0x44AC4, verified, custom,      0)

// The polygon-animation streaming (polyanim.cpp); the spawn routines its
// load request calls by guest address are the attract car's rows below.
#define WORLD_POLYANIM_ROUTINES(X)                                                  \
  X(copy_blocks64,             0x43EB8, verified, regs,        0, drop, r3, r4, r5) \
  X(poly_image_from_rom,       0x43EE8, verified, standard,    0)                   \
  X(poly_ram_send,             0x43F14, verified, custom,      0)                   \
  X(polyanim_start,            0x43F54, verified, task,        0)                   \
  X(polyanim_reset,            0x43F60, verified, standard,    0)                   \
  X(polyanim_request_load,     0x4405C, verified, standard,    0)                   \
  X(polyanim_frame,            0x44090, verified, task,        0)                   \
  X(polyanim_frame_body,       0x440DC, draft,    custom,      0)                   \
  X(polyanim_dma_wait,         0x442C4, verified, task,        0)                   \
  X(polyanim_alloc,            0x44304, verified, custom,      0)

// The attract car display, its lamp and the pieces' spawning
// (demo_car.cpp); the _body rows are the spawn routines entered behind
// their prologues.
#define WORLD_DEMO_CAR_ROUTINES(X)                                            \
  X(demo_spawn_car_objects,         0x443AC, verified, custom,  0)            \
  X(demo_spawn_car_objects_body,    0x443B8, draft,    standard, 0)           \
  X(demo_spawn_course_objects,      0x44468, verified, custom,  0)            \
  X(demo_spawn_course_objects_body, 0x44474, draft,    standard, 0)           \
  X(demo_lamp_init,                 0x44854, verified, regs,    0, void, r31) \
  X(demo_lamp_frame,                0x448BC, verified, custom,  0)            \
  X(demo_lamp_update,               0x44910, verified, regs,    0, drop)      \
  X(demo_car_init,                  0x44B10, verified, custom,  0)            \
  X(demo_car_frame,                 0x44BF8, verified, regs,    0, void, r12) \
  X(demo_car_streams_init,          0x44F0C, verified, regs,    0, void, r26) \
  X(model_patch_update,             0x44F88, verified, regs,    0, r3, r12, r26)            \
  X(model_patch_runs,               0x45094, verified, regs,    0, drop, r20, r21, r22)

// The board's bring-up, the upload window and gamma (bringup.cpp).
#define WORLD_BRINGUP_ROUTINES(X)                             \
  X(gfx_load_grey_ramp,    0x0B45C, verified, custom,      0) \
  X(gfx_reset_board,       0x0B730, verified, custom,      0) \
  X(gfx_jtag_init,         0x0B9D4, verified, custom,      0) \
  X(gfx_board_init,        0x0BAB8, verified, standard,    0) \
  X(gfx_upload_begin,      0x0BF0C, verified, custom,      0) \
  X(gfx_upload_end,        0x0BF8C, verified, custom,      0) \
  X(gfx_load_gamma,        0x0C020, verified, standard,    0) \
  X(gfx_load_gamma_slot,   0x0C140, verified, custom,      0)

// Scene keys (scene_keys.cpp): the slot comes in r12 and a cursor in r16.
#define WORLD_SCENE_KEY_ROUTINES(X)                                            \
  X(scene_keys_store_defaults, 0x2D7D4, verified, standard, 0)                 \
  X(scene_keys_load,           0x2D868, verified, regs,     0, void, r12)      \
  X(scene_keys_load_a,         0x2D92C, verified, regs,     0, void, r12)      \
  X(scene_keys_a_step,         0x2D970, verified, custom,   0)                 \
  X(scene_keys_load_b,         0x2D9DC, verified, regs,     0, void, r12)      \
  X(scene_keys_b_step,         0x2DA1C, verified, regs,     0, void, r12)      \
  X(scene_view_script_set,     0x2DA7C, verified, regs,     0, void, r12, r3)  \
  X(scene_view_script_step,    0x2DA98, verified, regs,     0, void, r12)      \
  X(scene_spot_script_init,    0x2DAD0, draft,    regs,     0, void, r12)      \
  X(scene_spot_script_step,    0x2DAF4, draft,    regs,     0, void, r12)      \
  X(scene_state_script_init,   0x2DB34, draft,    regs,     0, void, r12)      \
  X(scene_state_script_step,   0x2DB58, draft,    regs,     0, void, r12)      \
  X(slot_tick,                 0x2DB98, verified, regs,     0, void, r16)      \
  X(slot_advance,              0x2DBA8, verified, regs,     0, void, r16)      \
  X(slot_weigh,                0x2DC04, verified, regs,     0, void, r16)      \
  X(scene_keys_seek,           0x2DCA0, verified, regs,     0, void, r16)      \
  X(scene_keys_weigh,          0x2DD24, verified, regs,     0, void, r16)      \
  X(key_copy,                  0x2DF10, draft,    standard, 0)                 \
  X(scene_keys_blend_lighting, 0x2DFB4, verified, regs,     0, void, r12, r16) \
  X(scene_view_blend,          0x2E204, verified, regs,     0, void, r12, r16) \
  X(scene_spot_blend,          0x2E488, draft,    regs,     0, void, r12, r16) \
  X(scene_state_blend,         0x2E5F8, draft,    regs,     0, void, r12, r16)

// The camera scripts (camera_scripts.cpp). The task rows are the dispatch
// entries the game reaches through the camera task's routine word.
#define WORLD_CAMERA_SCRIPT_ROUTINES(X)                                           \
  X(camera_demo_script,        0x2AAD0, verified, task,     0)                    \
  X(camera_goal_script,        0x2AB08, verified, custom,   0)                    \
  X(camera_link_winner_script, 0x2AB34, verified, custom,   0)                    \
  X(camera_link_loser_script,  0x2AB4C, verified, custom,   0)                    \
  X(camera_link_script,        0x2AB64, verified, custom,   0)                    \
  X(camera_pit_in_script,      0x2ABC8, verified, custom,   0)                    \
  X(camera_pit_script,         0x2ABD4, verified, custom,   0)                    \
  X(camera_course_script,      0x2ABEC, verified, task,     0)                    \
  X(camera_course_script_a,    0x2AC10, verified, custom,   0)                    \
  X(camera_course_script_b,    0x2AC54, verified, custom,   0)                    \
  X(camera_script_start,       0x2AC94, verified, custom,   0)                    \
  X(camera_script_join,        0x2AD5C, verified, custom,   0)                    \
  X(camera_script_step,        0x2ADD0, verified, task,     0)                    \
  X(camera_screen_slot,        0x2B264, verified, regs,     0, r8, r12)           \
  X(camera_script_seek,        0x2B29C, verified, custom,   0)                    \
  X(camera_view_buttons,       0x2B4B0, verified, standard, 0)                    \
  X(camera_build_frames,       0x2B514, verified, regs,     0, void, r12, r3, r4) \
  X(camera_ref_kind,           0x2B770, verified, standard, 0)                    \
  X(camera_wp_position,        0x2B7CC, verified, custom,   0)                    \
  X(camera_shot_angles,        0x2B970, verified, standard, 0)                    \
  X(camera_path_point,         0x2C814, verified, custom,   0)

// The race camera's views and director (camera_views.cpp). The task rows
// are the dispatch entries the task list reaches through the records'
// routine words; their native routines carry _run (camera_views.h).
#define WORLD_CAMERA_VIEW_ROUTINES(X)                         \
  X(camera_view_start,        0x2BD04, verified, task,     0) \
  X(camera_view_update,       0x2BD80, verified, task,     0) \
  X(camera_director_start,    0x2C454, verified, task,     0) \
  X(camera_apply,             0x2C460, verified, task,     0) \
  X(cam_views_store_defaults, 0x2C660, verified, standard, 0) \
  X(cam_views_load,           0x2C6A8, verified, standard, 0) \
  X(cam_views_save,           0x2C6E8, draft,    standard, 0) \
  X(view_lamp_flash,          0x2C780, verified, custom,   0) \
  X(view_lamp_select,         0x2C7B8, verified, standard, 0) \
  X(view_lamp_on,             0x2C7D4, verified, standard, 0) \
  X(view_lamps_off,           0x2C804, verified, standard, 0)

// The scene slots (scene_slots.cpp). The task rows are the dispatch
// entries of the inits and steps that the game reaches through a routine
// pointer; their native routines carry _run (scene_slots.h).
#define WORLD_SCENE_SLOT_ROUTINES(X)                          \
  X(scene_start,           0x2CD0C, verified, standard,   0) \
  X(scene_stop,            0x2CD3C, verified, standard,   0) \
  X(scene_draw,            0x2CD68, verified, custom,     0) \
  X(scene_task,            0x2CDA8, verified, standard,   0) \
  X(scene_a_init,          0x2CDD4, draft,    custom,     0) \
  X(scene_a_step,          0x2CE20, draft,    custom,     0) \
  X(scene_a_draw,          0x2CE4C, draft,    custom,     0) \
  X(scene_b_init,          0x2CE9C, verified, task,       0) \
  X(scene_b_start_anim_1,  0x2CEEC, verified, custom,     0) \
  X(scene_b_start_anim_2,  0x2CF24, verified, custom,     0) \
  X(scene_b_step,          0x2CF5C, verified, task,       0) \
  X(scene_b_step_anim,     0x2CF60, verified, custom,     0) \
  X(scene_b_draw,          0x2CF84, verified, custom,     0) \
  X(scene_c_init,          0x2CFD8, verified, task,       0) \
  X(scene_c_step,          0x2D00C, verified, task,       0) \
  X(scene_c_draw,          0x2D040, verified, custom,     0) \
  X(scene_sweep_init,      0x2D084, verified, task,       0) \
  X(scene_sweep_step,      0x2D0B8, verified, task,       0) \
  X(scene_sweep_draw,      0x2D0E8, verified, custom,     0) \
  X(scene_keyed_init,      0x2D12C, verified, task,       0) \
  X(scene_keyed_step,      0x2D17C, verified, task,       0) \
  X(scene_keyed_draw,      0x2D1B0, verified, custom,     0) \
  X(scene_flat_init,       0x2D200, verified, task,       0) \
  X(scene_flat_step,       0x2D240, verified, task,       0) \
  X(scene_flat_draw,       0x2D290, verified, custom,     0) \
  X(scene_fixed_1_init,    0x2D2D8, verified, task,       0) \
  X(scene_fixed_1_draw,    0x2D32C, verified, custom,     0) \
  X(scene_fixed_2_init,    0x2D39C, draft,    custom,     0) \
  X(scene_fixed_2_draw,    0x2D3F0, draft,    custom,     0) \
  X(scene_fixed_3_init,    0x2D43C, verified, task,       0) \
  X(scene_fixed_3_draw,    0x2D478, verified, custom,     0) \
  X(scene_fixed_4a_init,   0x2D4E0, verified, task,       0) \
  X(scene_fixed_4b_init,   0x2D534, verified, task,       0) \
  X(scene_fixed_4c_init,   0x2D588, draft,    custom,     0) \
  X(scene_fixed_4_draw,    0x2D5DC, verified, custom,     0) \
  X(scene_fixed_5_init,    0x2D64C, verified, task,       0) \
  X(scene_fixed_5_draw,    0x2D6A0, verified, custom,     0) \
  X(scene_fixed_6_init,    0x2D710, draft,    custom,     0) \
  X(scene_fixed_6_draw,    0x2D764, draft,    custom,     0)


// The camera's matrix routines (camera.cpp); the native routine of
// mtx_to_angles is cam_mtx_to_angles.
#define WORLD_CAMERA_ROUTINES(X)                              \
  X(mtx_to_angles,         0x2C3C0, verified, custom,      0)

// Scene lighting, fog and sun parameters (scene_params.cpp): the slot comes
// in r12 unless a row's routine takes two slots.
#define WORLD_SCENE_PARAMS_ROUTINES(X)                                              \
  X(scene_set_lighting,       0x2DE08, verified, regs,     0, void, r12, r3)        \
  X(scene_get_lighting,       0x2DE8C, draft,    regs,     0, void, r12, r3)        \
  X(scene_send_lighting,      0x2E0D0, verified, regs,     0, void, r12)            \
  X(scene_set_viewport,       0x2E1C0, verified, regs,     0, void, r12, r3)        \
  X(scene_send_viewport,      0x2E348, verified, regs,     0, void, r12)            \
  X(scene_send_spot,          0x2E53C, verified, regs,     0, void, r12)            \
  X(scene_set_state,          0x2E5B4, verified, regs,     0, void, r12, r3)        \
  X(scene_send_state,         0x2E694, verified, regs,     0, void, r12)            \
  X(scene_set_frustum,        0x2E714, verified, regs,     0, void, r3, r4, f6, f7) \
  X(scene_copy_params,        0x2E8C4, verified, regs,     0, void, r12, r3)        \
  X(scene_copy_viewport,      0x2E960, verified, standard, 0)                       \
  X(scene_copy_lighting,      0x2E9C4, verified, custom,   0)                       \
  X(scene_sun_turn,           0x2EA60, verified, custom,   0)                       \
  X(scene_sun_level_noise,    0x2EB10, draft,    custom,   0)                       \
  X(scene_ambient_add_course, 0x2EB54, draft,    custom,   0)                       \
  X(scene_sun_glare,          0x2EB90, verified, custom,   0)                       \
  X(scene_fog_cut_clear,      0x2EC6C, verified, regs,     0, void, r12)            \
  X(scene_fog_zone_cut,       0x2EC78, verified, regs,     0, void, r12)            \
  X(scene_sky_fog,            0x2ED80, verified, regs,     0, void, r12)

// The sun and its lens flare (sun.cpp).
#define WORLD_SUN_ROUTINES(X)                                                         \
  X(sun_flare_task_init,   0x49A20, verified, task,         0)                        \
  X(sun_flare_task,        0x49AA0, verified, task,         0)                        \
  X(sun_look_for,          0x49ACC, verified, custom,       0)                        \
  X(flare_draw_piece,      0x49D44, draft,    regs,         0, void, r12, r3, f1, f2) \
  X(camera_facing_model,   0x49EA0, draft,    custom,       0)                        \
  X(flare_draw,            0x49F34, verified, custom,       0)                        \
  X(sun_course_glare,      0x4A110, verified, regs,         0, void, r12)             \
  X(sun_glare,             0x4A128, draft,    regs,         0, void, r12)

// Environment-mapped models and reflecting props (envmap.cpp); the native
// routines of env_map_uv and reflect_props_draw carry _run (envmap.h).
#define WORLD_ENVMAP_ROUTINES(X)                                               \
  X(env_map_model,         0x44C84, verified, standard,     0)                 \
  X(env_map_uv,            0x44DD0, verified, custom,       0)                 \
  X(reflect_props_init,    0x450D0, verified, regs,         0, void, r16, r31) \
  X(reflect_props_draw,    0x451BC, verified, regs,         0, void, r12)      \
  X(envmap_uv,             0x4549C, verified, custom,       0)

// Joins the module tables into one list by handing the same X to each of them, so a single macro
// can be run over every row in this header. A new module table has to be added here as well, or
// its rows never reach an expansion of the joined list. X must be variadic: a row passes at least
// five arguments, and rows that name registers pass more, such as jtag_modeword with ten. The rows
// come out module by module, not in address order: sun_flare_task_init at 0x49A20 precedes
// r3d_init at 0x05F74, so a user needing sorted addresses must sort them.
#define WORLD_ROUTINES(X)     \
  WORLD_SUN_ROUTINES(X)       \
  WORLD_ENVMAP_ROUTINES(X)    \
  WORLD_SCENE_PARAMS_ROUTINES(X) \
  WORLD_FRAME_ROUTINES(X)     \
  WORLD_FRAME_END_ROUTINES(X) \
  WORLD_LOD_ROUTINES(X)       \
  WORLD_VIEWPORT_ROUTINES(X)  \
  WORLD_NODE_ROUTINES(X)      \
  WORLD_DMA_ROUTINES(X)       \
  WORLD_TRANSFER_ROUTINES(X)  \
  WORLD_SCENE_SEND_ROUTINES(X) \
  WORLD_JTAG_ROUTINES(X)      \
  WORLD_BRINGUP_ROUTINES(X)   \
  WORLD_MODELS_ROUTINES(X)    \
  WORLD_POLYANIM_ROUTINES(X)  \
  WORLD_DEMO_CAR_ROUTINES(X)  \
  WORLD_SCENE_KEY_ROUTINES(X) \
  WORLD_SCENE_SLOT_ROUTINES(X) \
  WORLD_CAMERA_SCRIPT_ROUTINES(X) \
  WORLD_CAMERA_ROUTINES(X)    \
  WORLD_CAMERA_VIEW_ROUTINES(X)

// Runs KT_ROUTINE_NAMES once for each row, at file scope, in every source file that includes this
// header. Nothing separates the rows and no semicolon follows, so each expansion has to be
// complete by itself. A row added to a joined table is picked up here without a further edit. The
// row's first argument is what tells near-alike routines apart: env_map_uv (0x44DD0) and envmap_uv
// (0x4549C) are two separate rows, and mixing up the spellings selects the other routine.
WORLD_ROUTINES(KT_ROUTINE_NAMES)
