// Services of the game's course objects and effects that the rest of the
// program calls: the task routines that draw the cars, the scenery, the
// course objects and the car effects (reached through the indirect-call
// resolver).
//
// The lists hold the routines still in their least form, X(routine, guest
// address); course_services.cpp expands them. A routine that is written out
// leaves its list for a declaration of its own.
#pragma once
#include <cstdint>

#include "runtime/dq.h"

// Task routines that the resolver's thunks call directly.
#define COURSE_TASK_ROUTINES(X) \
  X(cobj_seen_object_start,     0x033E78) \
  X(cobj_train_start,           0x034328) \
  X(cobj_spinner_a_start,       0x0344E4) \
  X(cobj_spinner_b_start,       0x03456C) \
  X(cobj2_final_lap_sign_start, 0x034EF0) \
  X(cobj4_seen_object_a_start,  0x036E74) \
  X(cobj4_seen_object_a_wait,   0x036EA4) \
  X(cobj4_seen_object_b_start,  0x036F10) \
  X(cobj4_seen_object_b_wait,   0x036F40) \
  X(cobj4_swell_boat_start,     0x036FA8) \
  X(cobj4_swell_boat_wait,      0x036FD8) \
  X(cobj4_ripple_boat_start,    0x0370EC) \
  X(cobj4_ring_start,           0x037368)

// Task routines that the resolver's thunks call through their charged
// thunks.
#define COURSE_TASK_CALL_ROUTINES(X) \
  X(cars_draw_step,       0x02F1B4) \
  X(scenery_init,         0x032F58) \
  X(scenery_draw_table,   0x0339A4) \
  X(course_objects_step,  0x033BDC) \
  X(course_objects_end,   0x033CE4) \
  X(seen_object_draw,     0x033EA8) \
  X(flyer_draw_33F58,     0x033F58) \
  X(train_draw,           0x034338) \
  X(group_draw,           0x034460) \
  X(spinner_a_draw,       0x034514) \
  X(spinner_b_draw,       0x03459C) \
  X(chaser_lights_draw,   0x034AD0) \
  X(objects_draw_scene_1, 0x034EA8) \
  X(objects_draw_scene_3, 0x034ECC) \
  X(final_lap_sign_draw,  0x034F20) \
  X(crowd_draw_34FCC,     0x034FCC) \
  X(scenery_draw_35780,   0x035780) \
  X(facers_draw,          0x035B98) \
  X(billboard_draw,       0x035D00) \
  X(lap_anim_draw,        0x035E00) \
  X(anim_draw,            0x035F08) \
  X(tex_anim_draw,        0x035FB8) \
  X(walker_start,         0x036058) \
  X(walker_step,          0x0360DC) \
  X(wanderer_start,       0x036308) \
  X(wanderer_step,        0x036360) \
  X(path_object_step,     0x0369A0) \
  X(seen_object_a_draw,   0x036EC0) \
  X(seen_object_b_draw,   0x036F5C) \
  X(swell_boat_draw,      0x036FF4) \
  X(ripple_boat_draw,     0x03711C) \
  X(crowd_draw,           0x037240) \
  X(ring_draw,            0x037390) \
  X(prop_start,           0x037528) \
  X(prop_update,          0x0376B4) \
  X(scenery_start,        0x037F4C) \
  X(scenery_draw_37F98,   0x037F98) \
  X(skid_marks_init,      0x0437BC) \
  X(skid_marks_update,    0x043928) \
  X(figure_init,          0x045574) \
  X(figure_task,          0x0456A8)

// Task routines that take their record as a host pointer into guest RAM.
#define COURSE_TASK_POINTER_ROUTINES(X) \
  X(player_car_draw_init,    0x02F008) \
  X(course_objects_init,     0x033B98) \
  X(cobj_flyer_start,        0x033EF8) \
  X(cobj_lap_board_start,    0x0341A4) \
  X(cobj_lap_board_draw,     0x0341DC) \
  X(cobj_group_start,        0x03441C) \
  X(cobj_034AD0_start,       0x034A9C) \
  X(cobj2_billboards_start,  0x034C84) \
  X(cobj2_billboards_draw,   0x034CB0) \
  X(cobj2_crowd_start,       0x034F8C) \
  X(cobj2_scenery_start,     0x035740) \
  X(cobj3_facers_start,      0x035B6C) \
  X(cobj3_billboard_start,   0x035C94) \
  X(cobj3_lap_anim_start,    0x035D98) \
  X(cobj3_anim_start,        0x035ED0) \
  X(cobj3_tex_anim_start,    0x035F70) \
  X(cobj4_path_object_start, 0x036908) \
  X(cobj4_crowd_start,       0x037214)

COURSE_TASK_ROUTINES(DQ_TASK_DECL)
COURSE_TASK_CALL_ROUTINES(DQ_TASK_CALL_DECL)
COURSE_TASK_POINTER_ROUTINES(DQ_TASK_POINTER_DECL)
