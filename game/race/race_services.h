// Services of the game's race flow and front end that the rest of the
// program calls: the game-state routines and the attract, selection, race
// and result task routines (reached through the indirect-call resolver),
// and the set-up steps of the game's start.
//
// The lists hold the routines still in their least form, X(routine, guest
// address); race_services.cpp expands them. A routine that is written out
// leaves its list for a declaration of its own.
#pragma once
#include <cstdint>

#include "runtime/dq.h"

// Game states and other routines run with no argument.
#define RACE_STATE_ROUTINES(X) \
  X(power_on,                 0x013D6C) \
  X(power_on_wait,            0x013EB4) \
  X(attract_reset,            0x013EEC) \
  X(attract_opening,          0x0141C0) \
  X(opening_title,            0x014220) \
  X(opening_logo,             0x014278) \
  X(opening_hold,             0x0142F8) \
  X(opening_link_sync,        0x01433C) \
  X(opening_done,             0x01438C) \
  X(demo_init,                0x014400) \
  X(demo_run,                 0x0144B8) \
  X(demo_start_tasks,         0x014520) \
  X(demo_drive,               0x0148EC) \
  X(demo_done,                0x014928) \
  X(demo_after_init,          0x014934) \
  X(demo_after_wait,          0x0149BC) \
  X(attract_scene_init,       0x014A40) \
  X(attract_scene_wait,       0x014B1C) \
  X(attract_title_init,       0x014BC8) \
  X(attract_title_wait,       0x014F08) \
  X(course_select_init,       0x0159A0) \
  X(course_select_run,        0x015CFC) \
  X(cs_begin,                 0x015D34) \
  X(cs_choose,                0x015E2C) \
  X(cs_course_decided,        0x016004) \
  X(cs_finish,                0x01609C) \
  X(race_start_init,          0x016444) \
  X(race_start_run,           0x0164F4) \
  X(race_start_next,          0x01652C) \
  X(race_start_tasks,         0x01653C) \
  X(race_start_countdown,     0x0168D4) \
  X(race_begin,               0x016AAC) \
  X(race_run,                 0x016AD8) \
  X(task_idle,                0x016E74) \
  X(game_over_init,           0x0175D8) \
  X(game_over_wait,           0x0177E8) \
  X(race_teardown,            0x01782C) \
  X(overlay_attract_task_run, 0x017E78) \
  X(overlay_race_task_run,    0x017EAC) \
  X(select_screen_flag_clear, 0x02A8B4)

// Task routines that the resolver's thunks call through their charged
// thunks.
#define RACE_TASK_CALL_ROUTINES(X) \
  X(overlay_attract_task_0,   0x017E1C) \
  X(rival_car_field,          0x026260) \
  X(rival_retire_start,       0x02641C) \
  X(rival_retiring_field,     0x026460) \
  X(rival_waiting_field,      0x026544) \
  X(rival_stopped_field,      0x0265B8) \
  X(order_task_field,         0x027964) \
  X(select_task_start,        0x02808C) \
  X(select_task_field,        0x0281B4) \
  X(select_course_field,      0x028674) \
  X(select_course_done_field, 0x028B4C) \
  X(select_car_field,         0x028DFC) \
  X(select_trans_field,       0x029268) \
  X(select_trans_hold_field,  0x02A12C) \
  X(select_summary_screen,    0x02A4F4) \
  X(hud_start,                0x038024) \
  X(hud_update,               0x0381C0) \
  X(logo_page_init,           0x03AF6C) \
  X(logo_page_frame,          0x03B034) \
  X(demo_overlay_init,        0x03B0B0) \
  X(demo_view_wait,           0x03B14C) \
  X(demo_views_frame,         0x03B174) \
  X(ranking_screen_init,      0x03B7EC) \
  X(ranking_screen_frame,     0x03B884) \
  X(countdown_init,           0x03BAB0) \
  X(countdown_frame,          0x03BB1C) \
  X(results_screen_init,      0x03BEAC) \
  X(results_screen_frame,     0x03C260) \
  X(cameo_init,               0x03C598) \
  X(cameo_first_frame,        0x03C648) \
  X(cameo_frame,              0x03C70C) \
  X(best_times_screen_start,  0x0427D0) \
  X(best_times_screen_step,   0x042848)

// Task routines that take their record as a host pointer into guest RAM.
#define RACE_TASK_POINTER_ROUTINES(X) \
  X(overlay_attract_task_1, 0x017E48) \
  X(overlay_race_task_0,    0x017E9C) \
  X(demo_car_start,         0x026148) \
  X(race_order_task_start,  0x027934) \
  X(select_step_end,        0x0284D4)

RACE_STATE_ROUTINES(DQ_STATE_DECL)
RACE_TASK_CALL_ROUTINES(DQ_TASK_CALL_DECL)
RACE_TASK_POINTER_ROUTINES(DQ_TASK_POINTER_DECL)

// Parks a task: from the next field on its record runs task_idle.
DQ_TASK_POINTER_DECL(task_park, 0x016E4C)

// Puts both pedals' calibration bytes back to their start values.
void fade_quads_reset();
void fade_quads_reset_abi();
