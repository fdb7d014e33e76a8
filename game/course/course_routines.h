// The course objects' and effects' routine table: one row a routine,
// X(name, guest address, kind, form, minimum cost), by address (the forms
// are explained in runtime/ppc/routine.h). The car services' rows
// (COURSE_CAR_ROUTINES) are what the car simulation and the camera need of
// this subsystem.
#pragma once
#include <cstdint>

#include "runtime/ppc/routine.h"

// The animated models, sliders and camera-facing sets (animated_objects.cpp).
#define COURSE_ANIMATED_ROUTINES(X)                                           \
  X(cobj3_film_object_draw,        0x359D0, verified, regs, 0, void, r12) \
  X(cobj3_slider_start,            0x35A48, verified, regs, 0, void, r12) \
  X(cobj3_slider_draw,             0x35AB4, verified, regs, 0, void, r12) \
  X(cobj3_facers_start,            0x35B6C, verified, task, 0)            \
  X(cobj3_facers_draw,             0x35B98, verified, task, 0)            \
  X(cobj3_billboard_start,         0x35C94, verified, task, 0)            \
  X(cobj3_billboard_draw,          0x35D00, verified, task, 0)            \
  X(cobj3_lap_anim_start,          0x35D98, verified, task, 0)            \
  X(cobj3_lap_anim_draw,           0x35E00, verified, task, 0)            \
  X(cobj3_anim_start,              0x35ED0, verified, task, 0)            \
  X(cobj3_anim_draw,               0x35F08, verified, task, 0)            \
  X(cobj3_tex_anim_start,          0x35F70, verified, task, 0)            \
  X(cobj3_tex_anim_draw,           0x35FB8, verified, task, 0)            \
  X(cobj3_film_start,              0x366F8, verified, regs, 0, void, r12) \
  X(cobj3_film_draw,               0x36728, verified, regs, 0, void, r12) \
  X(cobj3_next_batch_object_start, 0x36790, verified, regs, 0, void, r12)

// The pedestrians (pedestrians.cpp). The corner entry lies inside the
// guest step routine: it takes one corner's terms in f1-f4 and r17-r19 and
// ends as that routine ends.
#define COURSE_PEDESTRIAN_ROUTINES(X)                         \
  X(cobj3_walker_start,   0x36058, verified, task,   0)       \
  X(cobj3_walker_step,    0x360DC, verified, task,   0)       \
  X(walker_corner,        0x361A4, verified, custom, 0)       \
  X(cobj3_wanderer_start, 0x36308, verified, task,   0)       \
  X(cobj3_wanderer_step,  0x36360, verified, task,   0)

// The path objects (path_objects.cpp).
#define COURSE_PATH_ROUTINES(X)                                 \
  X(cobj4_path_object_start, 0x36908, verified, task, 0)        \
  X(path_object_step,        0x369A0, verified, task, 0)

// The small objects of the fourth object file (small_objects.cpp). The
// rows named apart from their routines are those of the routines' own
// adapters.
#define COURSE_SMALL_ROUTINES(X)                                              \
  X(tilted_film_draw,          0x367C0, verified, regs, 0, void, r12) \
  X(circler_start,             0x36844, verified, regs, 0, void, r12) \
  X(circler_draw,              0x36874, verified, regs, 0, void, r12) \
  X(cobj4_seen_object_a_start, 0x36E74, verified, task, 0)            \
  X(cobj4_seen_object_a_wait,  0x36EA4, verified, task, 0)            \
  X(cobj4_seen_object_a_draw,  0x36EC0, verified, task, 0)            \
  X(cobj4_seen_object_b_start, 0x36F10, verified, task, 0)            \
  X(cobj4_seen_object_b_wait,  0x36F40, verified, task, 0)            \
  X(cobj4_seen_object_b_draw,  0x36F5C, verified, task, 0)            \
  X(cobj4_swell_boat_start,    0x36FA8, verified, task, 0)            \
  X(cobj4_swell_boat_wait,     0x36FD8, verified, task, 0)            \
  X(cobj4_swell_boat_draw,     0x36FF4, verified, task, 0)            \
  X(cobj4_ripple_boat_start,   0x370EC, verified, task, 0)            \
  X(cobj4_ripple_boat_draw,    0x3711C, verified, task, 0)            \
  X(cobj4_crowd_start,         0x37214, verified, task, 0)            \
  X(cobj4_crowd_draw,          0x37240, verified, task, 0)            \
  X(cobj4_ring_start,          0x37368, verified, task, 0)            \
  X(cobj4_ring_draw,           0x37390, verified, task, 0)            \
  X(row_start,                 0x37408, verified, regs, 0, void, r12) \
  X(row_draw,                  0x37430, verified, regs, 0, void, r12)

// The turned, swinging and lap-signal objects (turned_objects.cpp).
#define COURSE_TURNED_ROUTINES(X)                                  \
  X(cobj_rocker_start,      0x33DEC, verified, regs, 0, void, r12) \
  X(cobj_rocker_draw,       0x33DFC, verified, regs, 0, void, r12) \
  X(cobj_seen_object_start, 0x33E78, verified, task, 0)            \
  X(cobj_seen_object_draw,  0x33EA8, verified, task, 0)            \
  X(cobj_lap_board_start,   0x341A4, verified, task, 0)            \
  X(cobj_lap_board_draw,    0x341DC, verified, task, 0)            \
  X(cobj_train_start,       0x34328, verified, task, 0)            \
  X(cobj_train_draw,        0x34338, verified, task, 0)            \
  X(cobj_group_start,       0x3441C, verified, task, 0)            \
  X(cobj_group_draw,        0x34460, verified, task, 0)            \
  X(cobj_spinner_a_start,   0x344E4, verified, task, 0)            \
  X(cobj_spinner_a_draw,    0x34514, verified, task, 0)            \
  X(cobj_spinner_b_start,   0x3456C, verified, task, 0)            \
  X(cobj_spinner_b_draw,    0x3459C, verified, task, 0)            \
  X(cobj_flag_start,        0x3486C, verified, regs, 0, void, r12) \
  X(cobj_flag_draw,         0x3489C, verified, regs, 0, void, r12) \
  X(cobj_pendulum_start,    0x34980, verified, regs, 0, void, r12) \
  X(cobj_pendulum_draw,     0x349A8, verified, regs, 0, void, r12) \
  X(cobj_spinner_c_start,   0x34A24, verified, regs, 0, void, r12) \
  X(cobj_spinner_c_draw,    0x34A4C, verified, regs, 0, void, r12)

// The flight-path object and the two-legged walker (moving_objects.cpp).
#define COURSE_MOVING_ROUTINES(X)                             \
  X(cobj_flyer_start,  0x33EF8, verified, task, 0)            \
  X(cobj_flyer_draw,   0x33F58, verified, task, 0)            \
  X(cobj_walker_start, 0x345F4, verified, regs, 0, void, r12) \
  X(cobj_walker_draw,  0x34628, verified, regs, 0, void, r12)

// The chaser lights, billboards, crowd and scenery group (object_sets.cpp).
// The close-view test answers in r3.
#define COURSE_SET_ROUTINES(X)                                            \
  X(cobj_034AD0_start,        0x34A9C, verified, task, 0)                 \
  X(cobj2_chaser_lights_draw, 0x34AD0, verified, task, 0)                 \
  X(cobj2_billboards_start,   0x34C84, verified, task, 0)                 \
  X(cobj2_billboards_draw,    0x34CB0, verified, task, 0)                 \
  X(cobj2_crowd_start,        0x34F8C, verified, task, 0)                 \
  X(cobj2_crowd_draw,         0x34FCC, verified, task, 0)                 \
  X(cobj2_scenery_start,      0x35740, verified, task, 0)                 \
  X(cobj2_scenery_draw,       0x35780, verified, task, 0)                 \
  X(cobj2_view_from_car,      0x35934, verified, regs, 0, r3)

// The signs, heading boards and films (boards.cpp). The facer's routine
// word names an address without a routine.
#define COURSE_BOARD_ROUTINES(X)                                         \
  X(cobj2_facer_start,          0x34D68, verified, regs,   0, void, r12) \
  X(cobj2_facer_draw,           0x34D98, verified, absent, 0)            \
  X(cobj2_heading_object_start, 0x34E28, verified, regs,   0, void, r12) \
  X(cobj2_heading_object_draw,  0x34E58, verified, regs,   0, void, r12) \
  X(cobj2_final_lap_sign_start, 0x34EF0, verified, task,   0)            \
  X(cobj2_final_lap_sign_draw,  0x34F20, verified, task,   0)            \
  X(cobj2_film_board_start,     0x354EC, verified, regs,   0, void, r12) \
  X(cobj2_film_board_draw,      0x35504, verified, regs,   0, void, r12) \
  X(cobj2_film_start,           0x355F0, verified, regs,   0, void, r12) \
  X(cobj2_film_draw,            0x35608, verified, regs,   0, void, r12) \
  X(cobj2_slideshow_start,      0x356A4, verified, regs,   0, void, r12) \
  X(cobj2_slideshow_draw,       0x356BC, verified, regs,   0, void, r12)

// The waypoint flyer (waypoint_flyer.cpp).
#define COURSE_FLYER_ROUTINES(X)                              \
  X(cobj2_flyer_start, 0x350E4, verified, regs, 0, void, r12) \
  X(cobj2_flyer_draw,  0x35144, verified, regs, 0, void, r12)

// The course object framework (course_objects.cpp): the course object task,
// its spawn and list end, the sight tests, the plain turned draw and the
// scene switches. The sight test leaves its result in r3 and condition
// field 0; the sight-row step leaves the new row in r3.
#define COURSE_FRAMEWORK_ROUTINES(X)                                        \
  X(course_objects_init,        0x33B98, verified, task,     0)             \
  X(course_objects_step,        0x33BDC, verified, task,     0)             \
  X(course_objects_spawn,       0x33C08, verified, standard, 0)             \
  X(course_objects_end,         0x33CE4, verified, task,     0)             \
  X(object_sight_table,         0x33D08, verified, regs,     0, void, r12)  \
  X(object_sight_row,           0x33D34, verified, standard, 0)             \
  X(object_in_sight,            0x33D60, verified, custom,   0)             \
  X(object_draw,                0x33DA8, verified, regs,     0, void, r12)  \
  X(objects_draw_scene_1,       0x34EA8, verified, task,     0)             \
  X(objects_draw_scene_3,       0x34ECC, verified, task,     0)             \
  X(cobj2_sighted_object_start, 0x35760, verified, regs,     0, void, r12)

// The scenery task (scenery.cpp): its start, the table path's steps and
// the live path. The table lookup and the camera's zone answer in r3.
#define COURSE_SCENERY_ROUTINES(X)                                     \
  X(scenery_init,         0x32F58, verified, task, 0)                  \
  X(scenery_draw_live,    0x330D4, draft,    regs, 0, void, r12)       \
  X(scenery_draw_cells,   0x336F8, draft,    regs, 0, void, r12)       \
  X(scenery_find_table,   0x33958, verified, regs, 0, r3, r12)         \
  X(scenery_draw_table,   0x339A4, verified, task, 0)                  \
  X(scenery_node_flag,    0x33AA8, verified, regs, 0, void, r12)       \
  X(scenery_course_node,  0x33B00, verified, regs, 0, void, r12)       \
  X(scenery_track_camera, 0x33B3C, verified, regs, 0, r3, r12)

// The scenery cell grid (scenery_grid.cpp). The ray routines take the
// cell-size record (1 / c, c, 1.0) in f12-f14; the axis start and the edge
// point have registered entries that do nothing; the border side takes its
// direction from the count register.
#define COURSE_SCENERY_GRID_ROUTINES(X)                                                    \
  X(grid_edge_side,       0x3311C, verified, custom,   0)                                  \
  X(grid_cast_fan,        0x331B0, draft,    standard, 0)                                  \
  X(grid_fan_edge,        0x332E8, draft,    regs,     0, r3, r3, f1, f2, f12, f13, f14)   \
  X(grid_edge_point,      0x33368, draft,    empty,    0)                                  \
  X(grid_cast_ray,        0x33404, draft,    regs,     0, void, f1, f2, f3, f4, f12, f13, f14) \
  X(grid_axis_start,      0x33528, draft,    empty,    0)                                  \
  X(grid_start_in,        0x335C4, draft,    standard, 0)                                  \
  X(grid_step_into,       0x33650, draft,    standard, 0)                                  \
  X(grid_clear,           0x336C8, draft,    standard, 0)                                  \
  X(grid_sort_cells,      0x33788, draft,    standard, 0)                                  \
  X(grid_cells_to_models, 0x338B4, draft,    standard, 0)

// The props and the scenery lists (props.cpp). The pool's entry raises
// the count and leaves no result; the two epilogue entries end as the
// guest routines end, reloading their saved registers from the frame.
#define COURSE_PROP_ROUTINES(X)                              \
  X(prop_start,         0x37528, verified, task,   0)        \
  X(prop_start_frame,   0x3755C, verified, custom, 0)        \
  X(prop_update,        0x376B4, verified, task,   0)        \
  X(prop_update_frame,  0x37708, verified, custom, 0)        \
  X(prop_alloc,         0x37F0C, verified, custom, 0)        \
  X(scenery_start,      0x37F4C, verified, task,   0)        \
  X(scenery_draw_37F98, 0x37F98, verified, task,   0)

// The player car's wheel effects (wheel_effects.cpp): the start and draw
// the car draw task calls, and the entries of the spray, dust, smoke and
// locked-wheel flag, which take the car in r16 and the phase or frame in
// r17. The smoke frame leaves its object's id in r17.
#define COURSE_EFFECT_ROUTINES(X)                                          \
  X(player_car_effects_start, 0x40DD8, verified, standard, 0)              \
  X(player_car_effects_draw,  0x40F10, verified, standard, 0)              \
  X(car_rear_locked_update,   0x41028, verified, regs,     0, void, r16)   \
  X(car_spray_left,           0x41918, verified, regs,     0, void, r16, r17) \
  X(car_spray_right,          0x419F0, verified, regs,     0, void, r16, r17) \
  X(car_dust_left,            0x41ACC, draft,    regs,     0, void, r16, r17) \
  X(car_dust_right,           0x41B60, draft,    regs,     0, void, r16, r17) \
  X(smoke_frame_draw,         0x41BF4, draft,    regs,     0, r17, r17)              \
  X(car_smoke_fast,           0x41EA8, verified, standard, 0)              \
  X(car_smoke_slow,           0x42184, verified, standard, 0)

// The sparks, the backfire and the scene flash (sparks.cpp): the sparks
// take the car in r16, the backfire its phase in r17, the flash x, y and
// its two sizes in f1-f4.
#define COURSE_SPARK_ROUTINES(X)                                  \
  X(car_sparks_draw,   0x41080, verified, regs,     0, void, r16) \
  X(car_backfire_draw, 0x41C30, verified, regs,     0, void, r17) \
  X(scene_flash_off,   0x41D98, verified, standard, 0)            \
  X(scene_flash_set,   0x41DF8, verified, standard, 0)

// The skid marks (skid_marks.cpp).
#define COURSE_SKID_ROUTINES(X)                          \
  X(skid_marks_init,   0x437BC, verified, task, 0)       \
  X(skid_marks_update, 0x43928, verified, task, 0)

// The car services: the player car's frame matrices and wheels.
#define COURSE_CAR_ROUTINES(X)                             \
  X(player_car_matrices,   0x2EDB4, verified, standard, 0) \
  X(player_car_set_wheels, 0x2F160, verified, standard, 0)

// The car motions and the crash throw (car_motions.cpp). The crash throw
// takes the car in r3 and leaves its result in r3 and condition field 0.
#define COURSE_CAR_MOTION_ROUTINES(X)                                       \
  X(car_crash_throw_player, 0x472A0, verified, custom,   0)                 \
  X(car_motion_check,       0x4737C, verified, regs,     0, void, r12)      \
  X(car_motion_update,      0x474E4, verified, regs,     0, void, r12)      \
  X(car_motion_cue_sound,   0x47684, verified, regs,     0, void, r16)      \
  X(car_motion_start,       0x47720, verified, regs,     0, void, r16, r17) \
  X(car_motion_play,        0x47794, verified, regs,     0, void, r16)

// The car drawing: the draw task, the player's car, its shadow, wheels and
// eye marker (car_draw.cpp, car_wheels.cpp). The seen closeness takes the
// car number in r14; the shadow takes the car in r18 and the draw tables'
// base in r15 and leaves the node id in r3 only when it adds one.
#define COURSE_CAR_DRAW_ROUTINES(X)                                    \
  X(player_car_draw_init,   0x2F008, verified, task,     0)            \
  X(cars_draw_step,         0x2F1B4, verified, task,     0)            \
  X(eye_marker_draw,        0x2FB94, draft,    standard, 0)            \
  X(player_car_seen,        0x2FBE0, verified, regs,     0, r3, r14)   \
  X(car_draw_wheels,        0x2FC64, verified, standard, 0)            \
  X(player_car_draw_shadow, 0x2FE18, verified, custom,   0)

// The rival pass's wheels (rival_cars.cpp).
#define COURSE_RIVAL_PASS_ROUTINES(X) \
  X(car_draw_wheels_in_group, 0x2FD58, verified, standard, 0)

// The car trail (car_trail.cpp): the car in r19, the level in r23.
#define COURSE_CAR_TRAIL_ROUTINES(X)                               \
  X(car_draw_trail,  0x2FEBC, verified, regs, 0, void, r19, r23) \
  X(car_trail_check, 0x30190, verified, regs, 0, void, r19, r23) \
  X(car_trail_reset, 0x3019C, verified, regs, 0, void, r19)

// The draw order, sight zone and detail budget (draw_order.cpp).
#define COURSE_DRAW_ORDER_ROUTINES(X)                      \
  X(draw_order_init,   0x30220, verified, standard, 0)     \
  X(draw_order_update, 0x30270, verified, standard, 0)     \
  X(player_sight_zone, 0x304C0, verified, standard, 0)     \
  X(detail_fit_budget, 0x30580, verified, standard, 0)

// The figures' motions and task (figures.cpp). The frame-count and motion
// routines leave the count only where no caller reads it; the sampling
// entry takes its wide flag from condition field 0.
#define COURSE_FIGURE_ROUTINES(X)                                           \
  X(figure_init,             0x45574, verified, task,   0)                  \
  X(figure_task,             0x456A8, verified, task,   0)                  \
  X(figure_task_untimed,     0x456B0, verified, regs,   0, void, r12)       \
  X(figure_advance,          0x45AA0, verified, regs,   0, void, r12)       \
  X(figure_keyframes_length, 0x46064, verified, regs,   0, drop, r12)       \
  X(figure_motion_begin,     0x4609C, verified, regs,   0, drop, r12, r4)   \
  X(figure_motion_length,    0x460D8, verified, regs,   0, drop, r12, r4)   \
  X(figure_decode_first,     0x460FC, verified, regs,   0, void, r12)       \
  X(motion_decode_first,     0x46130, verified, regs,   0, void, r12, r10)  \
  X(figure_motion_load,      0x4613C, verified, regs,   0, void, r12)       \
  X(driver_anim_sample,      0x461E4, verified, regs,   0, void, r12)       \
  X(driver_anim_rewind,      0x46610, verified, regs,   0, void, r12)       \
  X(driver_anim_sample_at,   0x4677C, verified, custom, 0)

// The figures' drawing (figure_draw.cpp). The saved entries end in the
// guest epilogue that reloads r16-r31 and pops their 64-byte frame.
#define COURSE_FIGURE_DRAW_ROUTINES(X)                                 \
  X(figure_draw,                  0x457A4, verified, regs,   0, void, r12) \
  X(figure_draw_saved,            0x457AC, verified, custom, 0)            \
  X(figure_props_draw,            0x458BC, verified, regs,   0, void, r12) \
  X(figure_props_draw_saved,      0x458C4, verified, custom, 0)            \
  X(figure_draw_keyframed,        0x45C1C, verified, regs,   0, void, r12) \
  X(figure_draw_keyframed_saved,  0x45C24, verified, custom, 0)            \
  X(driver_mirror,                0x46488, verified, regs,   0, void, r12)

// The figure pose builder (figure_pose.cpp). The shared operations take
// and leave float registers (f1-f3 in; f5-f7 or f12-f14 out); the aim
// takes its point in f1-f3 and leaves the distance in f1; the limbs take
// the figure in r12 and their offsets, parts, channels, limb table and
// point in r3-r7 (the arm its side in r8).
#define COURSE_FIGURE_POSE_ROUTINES(X)                                                    \
  X(driver_pose,                0x4624C, verified, regs,   0, void, r12)                  \
  X(driver_mtx_set_euler_world, 0x469D8, verified, regs,   0, void, r3, f1, f2)           \
  X(driver_cur_move_x,          0x46548, verified, custom, 0)                             \
  X(driver_cur_move_xz,         0x46578, verified, custom, 0)                             \
  X(driver_cur_point_xz,        0x465C4, verified, custom, 0)                             \
  X(driver_mtx_rotate_zyx,      0x465E0, verified, regs,   0, void, r3)                   \
  X(driver_points_to_world,     0x46624, verified, regs,   0, void, r12)                  \
  X(driver_cur_to_local,        0x466D0, verified, custom, 0)                             \
  X(driver_mtx_aim,             0x46A80, verified, regs,   0, f1, f1, f2, f3)             \
  X(driver_arm_left,            0x46AE4, verified, regs,   0, void, r12)                  \
  X(driver_arm_right,           0x46AEC, verified, regs,   0, void, r12)                  \
  X(driver_arm_pose,            0x46AF0, verified, regs,   0, void, r12, r3, r4, r5, r6, r7, r8) \
  X(driver_leg_pose,            0x46E14, verified, regs,   0, void, r12, r3, r4, r5, r6, r7) \
  X(driver_head_pose,           0x46F9C, verified, regs,   0, void, r12, r6)              \
  X(driver_waist_pose,          0x47184, verified, regs,   0, void, r12)                  \
  X(driver_hips_pose,           0x47234, verified, regs,   0, void, r12)

#define COURSE_ROUTINES(X)        \
  COURSE_SCENERY_ROUTINES(X)      \
  COURSE_SCENERY_GRID_ROUTINES(X) \
  COURSE_FRAMEWORK_ROUTINES(X)    \
  COURSE_ANIMATED_ROUTINES(X)     \
  COURSE_SMALL_ROUTINES(X)        \
  COURSE_PATH_ROUTINES(X)         \
  COURSE_PEDESTRIAN_ROUTINES(X)   \
  COURSE_TURNED_ROUTINES(X)       \
  COURSE_MOVING_ROUTINES(X)       \
  COURSE_SET_ROUTINES(X)          \
  COURSE_BOARD_ROUTINES(X)        \
  COURSE_FLYER_ROUTINES(X)        \
  COURSE_PROP_ROUTINES(X)         \
  COURSE_EFFECT_ROUTINES(X)       \
  COURSE_SPARK_ROUTINES(X)        \
  COURSE_SKID_ROUTINES(X)         \
  COURSE_CAR_ROUTINES(X)          \
  COURSE_CAR_MOTION_ROUTINES(X)   \
  COURSE_CAR_DRAW_ROUTINES(X)     \
  COURSE_RIVAL_PASS_ROUTINES(X)   \
  COURSE_CAR_TRAIL_ROUTINES(X)    \
  COURSE_DRAW_ORDER_ROUTINES(X)   \
  COURSE_FIGURE_ROUTINES(X)       \
  COURSE_FIGURE_DRAW_ROUTINES(X)  \
  COURSE_FIGURE_POSE_ROUTINES(X)

COURSE_ROUTINES(KT_ROUTINE_NAMES)
