// The race flow's routine table: one row a routine, X(name, guest address,
// kind, form, minimum cost), by address (the forms are explained in
// runtime/ppc/routine.h). The game states, the sub-states and the task
// routines not built yet are in their least forms: a row of the state,
// task or record form where the game reaches the routine through the
// resolver, of the empty form where it reaches it only through the
// registry (the link-entry screen's task). The camera routine that a
// watching cabinet starts before it puts the watched unit's script in
// place is the 3D world's, by its address only.
#pragma once
#include <cstdint>

#include "runtime/ppc/routine.h"

#define RACE_FLOW_ROUTINES(X)                                         \
  X(power_on,                 0x13D6C, verified, state,        0)     \
  X(power_on_wait,            0x13EB4, verified, state,        0)     \
  X(attract_reset,            0x13EEC, verified, state,        0)     \
  X(attract_opening,          0x141C0, verified, state,        0)     \
  X(opening_title,            0x14220, verified, state,        0)     \
  X(opening_logo,             0x14278, verified, state,        0)     \
  X(opening_hold,             0x142F8, verified, state,        0)     \
  X(opening_link_sync,        0x1433C, verified, state,        0)     \
  X(opening_done,             0x1438C, verified, state,        0)     \
  X(button_code_reset,        0x14398, verified, standard,     0)     \
  X(button_code_poll,         0x143AC, verified, standard,     0)     \
  X(demo_init,                0x14400, verified, state,        0)     \
  X(demo_run,                 0x144B8, verified, state,        0)     \
  X(demo_start_tasks,         0x14520, verified, state,        0)     \
  X(demo_drive,               0x148EC, verified, state,        0)     \
  X(demo_done,                0x14928, verified, state,        0)     \
  X(demo_after_init,          0x14934, verified, state,        0)     \
  X(demo_after_wait,          0x149BC, verified, state,        0)     \
  X(attract_scene_init,       0x14A40, verified, state,        0)     \
  X(attract_scene_wait,       0x14B1C, verified, state,        0)     \
  X(attract_demo_select_next, 0x14B9C, verified, standard,     0)     \
  X(attract_title_init,       0x14BC8, verified, state,        0)     \
  X(attract_title_wait,       0x14F08, verified, state,        0)     \
  X(attract_demo_init,        0x14F70, verified, standard,     0)     \
  X(attract_demo_run,         0x153BC, verified, standard,     0)     \
  X(attract_game_start,       0x154F4, verified, standard,     0)     \
  X(attract_link_join_init,   0x15508, verified, standard,     0)     \
  X(attract_link_join_run,    0x15810, verified, standard,     0)     \
  X(link_entry_begin,         0x1584C, verified, standard,     0)     \
  X(link_entry_countdown,     0x158D8, verified, standard,     0)     \
  X(link_entry_wait,          0x15920, verified, standard,     0)     \
  X(enter_course_select,      0x15994, verified, standard,     0)     \
  X(course_select_init,       0x159A0, verified, state,        0)     \
  X(course_select_run,        0x15CFC, verified, state,        0)     \
  X(cs_begin,                 0x15D34, verified, state,        0)     \
  X(cs_choose,                0x15E2C, verified, state,        0)     \
  X(cs_gather_votes,          0x15EC8, verified, standard,     0)     \
  X(cs_pick_course,           0x15FC0, verified, standard,     0)     \
  X(cs_course_decided,        0x16004, verified, state,        0)     \
  X(cs_wait_select,           0x16040, verified, standard,     0)     \
  X(cs_wait_cars,             0x1605C, verified, standard,     0)     \
  X(cs_finish,                0x1609C, verified, state,        0)     \
  X(course_vote_tally,        0x16134, verified, standard,     0)     \
  X(link_count_ready,         0x161E4, verified, standard,     0)     \
  X(link_count_choosing,      0x16248, verified, standard,     0)     \
  X(racer_vote_a,             0x162C4, verified, standard,     0)     \
  X(racer_vote_b,             0x16384, verified, standard,     0)     \
  X(race_start_init,          0x16444, verified, state,        0)     \
  X(race_start_run,           0x164F4, verified, state,        0)     \
  X(race_start_next,          0x1652C, verified, state,        0)     \
  X(race_start_tasks,         0x1653C, verified, state,        0)     \
  X(race_start_countdown,     0x168D4, verified, state,        0)     \
  X(race_start_done,          0x16900, verified, standard,     0)     \
  X(race_start_rivals,        0x1690C, verified, standard,     0)     \
  X(race_start_task_3A78,     0x169DC, verified, standard,     0)     \
  X(grid_assign_default,      0x16A48, verified, standard,     0)     \
  X(grid_assign,              0x16A50, verified, standard,     0)     \
  X(race_begin,               0x16AAC, verified, state,        0)     \
  X(race_run,                 0x16AD8, verified, state,        0)     \
  X(course_setup,             0x16C38, verified, standard,     0)     \
  X(course_setup_body,        0x16C40, verified, standard,     0)     \
  X(course_load_models,       0x16DEC, verified, standard,     0)     \
  X(task_park,                0x16E4C, verified, record,       0)     \
  X(task_idle,                0x16E74, verified, task_open,    0)     \
  X(race_finish_init,         0x16E78, verified, standard,     0)     \
  X(race_finish_wait,         0x170D8, verified, standard,     0)     \
  X(link_finish_init,         0x17104, verified, standard,     0)     \
  X(link_finish_wait,         0x17258, verified, standard,     0)     \
  X(finish_decide,            0x17284, verified, standard,     0)     \
  X(ending_init,              0x172EC, verified, standard,     0)     \
  X(ending_run,               0x1740C, verified, standard,     0)     \
  X(ending_open,              0x17444, verified, standard,     0)     \
  X(ending_open_wait,         0x17480, verified, standard,     0)     \
  X(ending_show,              0x1749C, verified, standard,     0)     \
  X(ending_show_wait,         0x17508, verified, standard,     0)     \
  X(ending_close,             0x17540, verified, standard,     0)     \
  X(ending_close_wait,        0x1759C, verified, standard,     0)     \
  X(game_over_init,           0x175D8, verified, state,        0)     \
  X(game_over_wait,           0x177E8, verified, state,        0)     \
  X(race_teardown,            0x1782C, verified, state,        0)     \
  X(teardown_wait,            0x17B3C, verified, standard,     0)     \
  X(link_poll,                0x17C38, verified, standard,     0)     \
  X(link_all_in_step,         0x17CAC, verified, standard,     0)     \
  X(link_side_poll,           0x17D1C, verified, standard,     0)     \
  X(overlay_attract_task_0,   0x17E1C, verified, task,         0)     \
  X(overlay_attract_task_1,   0x17E48, verified, task,         0)     \
  X(overlay_attract_task_run, 0x17E78, verified, task_open,    0)     \
  X(overlay_race_task_0,      0x17E9C, verified, task,         0)     \
  X(overlay_race_task_run,    0x17EAC, verified, task_open,    0)     \
  X(fade_quads_reset,         0x17ECC, verified, regs,         0, r7) \
  X(course_tileset_draw,      0x18078, verified, standard,     0)     \
  X(camera_watch_script,      0x2ACF0, verified, absent,       0)     \
  X(credit_line_clear,        0x3AC88, verified, standard,     0)     \
  X(credit_line_draw,         0x3AD3C, verified, standard,     0)     \
  X(logo_page_init,           0x3AF6C, verified, task,         0)     \
  X(logo_page_frame,          0x3B034, verified, task,         0)     \
  X(demo_overlay_init,        0x3B0B0, verified, task,         0)     \
  X(demo_view_wait,           0x3B14C, verified, task,         0)     \
  X(demo_views_frame,         0x3B174, verified, task,         0)     \
  X(link_entry_screen_init,   0x3B27C, draft,    regs,         0, void, r12) \
  X(link_entry_frame,         0x3B310, draft,    regs,         0, void, r12) \
  X(ranking_screen_init,      0x3B7EC, verified, task,         0)     \
  X(ranking_screen_frame,     0x3B884, verified, task,         0)     \
  X(countdown_init,           0x3BAB0, verified, task,         0)     \
  X(countdown_frame,          0x3BB1C, verified, task,         0)     \
  X(results_screen_init,      0x3BEAC, verified, task,         0)     \
  X(results_screen_frame,     0x3C260, verified, task,         0)     \
  X(cameo_init,               0x3C598, verified, task,         0)     \
  X(cameo_first_frame,        0x3C648, verified, task,         0)     \
  X(cameo_frame,              0x3C70C, verified, task,         0)     \
  X(leader_lamp_race,         0x3CB00, verified, standard,     0)     \
  X(leader_lamp_attract,      0x3CB6C, verified, standard,     0)     \
  X(main_loop_start_hook,     0x3CC38, verified, standard,     0)     \
  X(main_loop_field_hook,     0x3CC3C, verified, standard,     0)

// The best-times tables and their screen (best_times.cpp).
#define RACE_BEST_TIMES_ROUTINES(X)                                                \
  X(best_times_defaults_write, 0x42314, verified, standard, 0)                     \
  X(best_times_load,           0x42440, verified, standard, 0)                     \
  X(best_times_enter,          0x42558, verified, standard, 0)                     \
  X(best_times_sort,           0x42614, verified, regs,     0, r10)                \
  X(best_times_player_record,  0x426D8, verified, custom,   0)                     \
  X(best_times_save,           0x4270C, verified, standard, 0)                     \
  X(best_times_screen_start,   0x427D0, verified, task,     0)                     \
  X(best_times_screen_step,    0x42848, verified, task,     0)                     \
  X(best_time_row_draw,        0x42984, verified, regs,     0, void, r16, r17, r18) \
  X(best_times_course_select,  0x42B0C, verified, standard, 0)

// The name entry (name_entry.cpp): the task record comes in r12, the name's
// address in r25.
#define NAME_ENTRY_ROUTINES(X)                                                 \
  X(name_entry_start,         0x42B2C, verified, task, 0)                      \
  X(name_entry_step,          0x42C00, verified, task, 0)                      \
  X(name_entry_letters_begin, 0x42F00, verified, regs, 0, void, r12)           \
  X(name_entry_letters_on,    0x42F14, verified, regs, 0, void, r12)           \
  X(name_entry_enter,         0x42FB4, verified, regs, 0, void, r12)           \
  X(name_entry_done,          0x42FFC, verified, regs, 0, void, r12)           \
  X(name_entry_show,          0x43040, verified, regs, 0, void, r12)           \
  X(name_entry_seconds_draw,  0x431B0, verified, regs, 0, void, r12)           \
  X(name_entry_cursor_move,   0x4321C, verified, regs, 0, void, r12)           \
  X(name_entry_cursor_draw,   0x4333C, verified, regs, 0, void, r12)           \
  X(name_entry_name_draw,     0x434D8, verified, regs, 0, void, r25)           \
  X(name_entry_accept,        0x43638, verified, regs, 0, void, r12, r25)      \
  X(name_entry_clock,         0x4372C, verified, regs, 0, void, r12)           \
  X(name_entry_filter,        0x43760, verified, regs, 0, void, r25)

// A car's race bookkeeping (race_cars.cpp): distance, node and laps,
// slowness, speed step, routine pick, checkpoint reset, lying on the
// ground. The car comes in r12: the regs rows name it and their result's
// register, the custom rows' adapters stand in race_cars.cpp.
#define RACE_CAR_ROUTINES(X)                                           \
  X(rival_car_start,          0x26198, verified, regs,   0, void, r12) \
  X(car_pick_state,           0x26230, verified, regs,   0, r3, r12)   \
  X(car_speed_step,           0x26844, verified, regs,   0, r3, r12)   \
  X(car_slowness,             0x274E8, verified, regs,   0, void, r12) \
  X(car_lie_on_ground,        0x2780C, verified, custom, 0)            \
  X(checkpoints_reset,        0x27C40, verified, standard, 0)          \
  X(car_watch_path,           0x27C7C, verified, regs,   0, void, r12) \
  X(car_node_from_section,    0x27D84, verified, regs,   0, r5, r12)   \
  X(car_note_node_reached,    0x27DDC, verified, regs,   0, r3, r12, r3, r4) \
  X(car_find_checkpoint,      0x27E04, verified, regs,   0, void, r12, r3, r4) \
  X(checkpoint_passed,        0x27E58, verified, regs,   0, void, r12, r3) \
  X(car_lap_done,             0x27ED0, verified, regs,   0, void, r12) \
  X(car_checkpoint_time,      0x27FA0, verified, regs,   0, void, r12) \
  X(car_set_distance,         0x28028, verified, custom, 0)            \
  X(car_set_distance_steady,  0x28048, verified, custom, 0)            \
  X(car_line_fraction,        0x31220, verified, standard, 0)

// The race order and the car ring (race_order.cpp): the task routines take
// their record in r12.
#define RACE_ORDER_ROUTINES(X)                                          \
  X(race_order_task_start,        0x27934, verified, task,     0)       \
  X(race_order_task_field,        0x27964, verified, task,     0)       \
  X(race_order_task_players_only, 0x27990, verified, task,     0)       \
  X(race_order_init,              0x279B4, verified, standard, 0)       \
  X(race_order_update,            0x27A08, verified, standard, 0)       \
  X(race_order_places,            0x27A30, verified, standard, 0)       \
  X(race_order_link_places,       0x27A80, verified, standard, 0)       \
  X(race_order_ring,              0x27AD0, verified, standard, 0)       \
  X(race_ring_turn,               0x27B4C, verified, standard, 0)       \
  X(race_ring_link,               0x27BC4, verified, standard, 0)

// The select task, its steps and their screen routines (select_task.cpp,
// select_steps.cpp, select_screen.cpp). The task list reaches the task and
// the dispatch entries with the record in r12; the steps reached only
// through the registry and the screen routines take it in r12 too (the
// steps also get their time in r16, which they read from the state timer).
#define SELECT_ROUTINES(X)                                                \
  X(select_task_start,        0x2808C, verified, task,   0)               \
  X(select_task_field,        0x281B4, verified, task,   0)               \
  X(select_step_end,          0x284D4, verified, task,   0)               \
  X(select_end,               0x2860C, draft,    regs,   0, void, r12)    \
  X(select_course_field,      0x28674, verified, task,   0)               \
  X(select_course_wait_field, 0x288F0, verified, regs,   0, void, r12)    \
  X(select_course_done_field, 0x28B4C, verified, task,   0)               \
  X(select_trans_field,       0x29268, verified, task,   0)               \
  X(select_trans_wait_field,  0x29964, draft,    regs,   0, void, r12)    \
  X(select_trans_hold_field,  0x2A12C, verified, task,   0)               \
  X(select_summary_screen,    0x2A4F4, verified, task,   0)               \
  X(select_screen_flag_clear, 0x2A8B4, verified, state,  0)               \
  X(layout_lookup,            0x2A8D8, verified, custom, 0)               \
  X(menu_marker_off,          0x2A914, verified, regs,   0, r10, r12)     \
  X(menu_slide_pos,           0x2A964, verified, regs,   0, f11, r12, f10, f11) \
  X(menu_print_countdown,     0x2A9AC, verified, regs,   0, void, r12)    \
  X(text_flags_pulse,         0x2AA14, draft,    custom, 0)               \
  X(all_view_buttons_held,    0x2AA4C, verified, standard, 0)             \
  X(select_backdrop_load,     0x2AA8C, verified, standard, 0)

// The finish, the ending, the game over and the teardown (race_finish.cpp):
// the routines the states call that no state table names.
#define RACE_FINISH_ROUTINES(X)                            \
  X(ending_clear,    0x17518, verified, standard, 0)       \
  X(ending_done,     0x175AC, verified, standard, 0)       \
  X(game_over_done,  0x17814, verified, standard, 0)       \
  X(back_to_attract, 0x17B68, verified, standard, 0)

// The race flow screens (race_screens.cpp): the task routines that no
// dispatch entry names take their record in r12, as the guest-callable
// steps do (the rolling start's with its counter in r16); the link-entry
// grid takes its row's words in the registers its caller loads.
#define RACE_SCREEN_ROUTINES(X)                                                          \
  X(link_entry_row,          0x3B4DC, draft,    regs,     0, void, r12, r18, r17, r4, r20, \
    f15, f17)                                                                            \
  X(finish_banner_init,      0x3B72C, verified, regs,     0, void, r12)                  \
  X(finish_banner_frame,     0x3B7A4, verified, regs,     0, void, r12)                  \
  X(ranking_window_slide,    0x3B8EC, verified, regs,     0, void, r12)                  \
  X(ranking_rows,            0x3B980, verified, regs,     0, void, r12)                  \
  X(countdown_rolling_start, 0x3BC98, verified, regs,     0, void, r12, r16)             \
  X(rolling_start_prompts,   0x3BCAC, draft,    regs,     0, void, r12, r16)             \
  X(layer_b_scroll_band,     0x3BE70, verified, standard, 0)                             \
  X(state_skip_on_start,     0x3C574, verified, standard, 0)

// The results' neighbours (results_screen.cpp): the staff roll's task
// routines take their record in r12.
#define RACE_RESULTS_ROUTINES(X)                                   \
  X(staff_roll_init,      0x3C2EC, verified, regs,     0, void, r12) \
  X(staff_roll_frame,     0x3C328, verified, regs,     0, void, r12) \
  X(attract_link_caption, 0x3C43C, verified, standard, 0)            \
  X(link_caption_draw,    0x3C448, draft,    standard, 0)

// The rival cars (rivals.cpp, rival_pace.cpp, rival_drive.cpp): the car
// comes in r12; the field, state and start routines are task routines
// reached through their routine word.
#define RIVAL_ROUTINES(X)                                                      \
  X(rival_cars_nan_check,      0x25F98, verified, regs,     0, void, r3)       \
  X(rival_nan_stop,            0x26094, verified, regs,     0, void, r3)       \
  X(rival_nan_stop_second,     0x260EC, verified, standard, 0)                 \
  X(demo_car_start,            0x26148, verified, task,     0)                 \
  X(car_pick_behaviour,        0x261D8, verified, regs,     0, void, r12)      \
  X(rival_car_field,           0x26260, verified, task,     0)                 \
  X(rival_car_field_end,       0x26390, verified, regs,     0, r3, r12)        \
  X(rival_car_leaving,         0x263B0, verified, regs,     0, r3, r12)        \
  X(rival_retire_start,        0x2641C, verified, task,     0)                 \
  X(rival_retire_take_path,    0x26438, verified, regs,     0, void, r12)      \
  X(rival_retiring_field,      0x26460, verified, task,     0)                 \
  X(retiring_mark_and_drive,   0x2650C, verified, regs,     0, void, r12)      \
  X(rival_waiting_field,       0x26544, verified, task,     0)                 \
  X(rival_stopped_field,       0x265B8, verified, task,     0)                 \
  X(stopped_car_remove_unseen, 0x265E4, verified, regs,     0, void, r12, r3)  \
  X(stopped_car_free_place,    0x2661C, verified, regs,     0, void, r12)      \
  X(stopped_car_field,         0x2663C, verified, regs,     0, void, r12, r3)  \
  X(car_take_exit_path,        0x26668, verified, regs,     0, void, r12)      \
  X(car_mark_place,            0x26698, verified, regs,     0, void, r12, r3)  \
  X(rivals_cut_pace,           0x266F0, verified, standard, 0)                 \
  X(rival_pace_by_path,        0x26804, verified, regs,     0, void, r12)      \
  X(rival_car_drive,           0x26924, verified, regs,     0, r3, r12, r3)    \
  X(rival_car_handicap,        0x271B4, verified, regs,     0, void, r12)      \
  X(rival_car_gearbox,         0x27350, verified, regs,     0, void, r12)      \
  X(car_check_hemmed,          0x273B8, verified, regs,     0, void, r12)      \
  X(car_mark_near_player,      0x27434, verified, regs,     0, void, r12)      \
  X(rival_car_field_start,     0x27480, verified, regs,     0, void, r12)      \
  X(rival_watch_traffic,       0x2751C, verified, regs,     0, void, r12)      \
  X(rival_brake_if_near,       0x276A4, verified, regs,     0, r3, r12, r3)    \
  X(rival_brake_ease,          0x277F4, verified, regs,     0, void, r12)

// The car steps of the select task (select_car.cpp).
#define SELECT_CAR_ROUTINES(X) \
  X(select_car_field, 0x28DFC, verified, task, 0)

// The race HUD (hud.cpp, hud_messages.cpp, hud_laps.cpp, hud_gear.cpp): the
// parts take the HUD record in r12 and the player car in r16, the rows
// name the ones each reads; the drivers keep the caller's r16 and open a
// guest frame, whichever way they are reached. The set-ups' empty leaf at
// 0x38368 is hud_setup_nothing beside the parts' hud_nothing. The routines
// that only the registry reaches are the other cars' display by scene
// (markers, radar, its height alone, map) and marker_scale, which takes the
// car in r17 and the camera record in r26 as the markers' loop holds them
// and leaves the car's depth from the camera in f1.
#define HUD_ROUTINES(X)                                                   \
  X(hud_start,              0x38024, verified, task,     0)               \
  X(hud_setup,              0x38184, verified, regs,     0, void, r12)    \
  X(hud_update,             0x381C0, verified, task,     0)               \
  X(hud_setup_link,         0x38274, verified, regs,     0, void, r12)    \
  X(hud_update_link,        0x382B4, verified, regs,     0, void, r12)               \
  X(hud_setup_nothing,      0x38368, draft,    custom,   0)               \
  X(hud_draw_racers,        0x3838C, draft,    custom,   0)               \
  X(hud_draw_no_catchup,    0x383F4, draft,    standard, 0)               \
  X(hud_draw_lap_total,     0x38430, verified, standard, 0)               \
  X(sect_best_reset,        0x38504, verified, standard, 0)               \
  X(hud_sect_setup,         0x38584, verified, regs,     0, void, r12)    \
  X(hud_checkpoint,         0x385B0, verified, regs,     0, void, r12, r16) \
  X(hud_lap_time,           0x38B48, verified, regs,     0, void, r16)    \
  X(hud_pit_notice,         0x38CF4, verified, regs,     0, void, r12, r16) \
  X(hud_wrong_way,          0x38D70, verified, regs,     0, void, r12, r16) \
  X(hud_wrong_way_at,       0x38E90, verified, regs,     0, r11, r3, r17) \
  X(hud_lap_list,           0x38ED0, verified, regs,     0, void, r16)    \
  X(hud_car_count_setup,    0x39364, verified, standard, 0)               \
  X(hud_position,           0x393E0, verified, regs,     0, void, r16)    \
  X(hud_racer_count_setup,  0x39510, verified, standard, 0)               \
  X(hud_link_position,      0x3958C, verified, regs,     0, void, r16)    \
  X(hud_band_unmask,        0x39678, draft,    standard, 0)               \
  X(hud_race_clock,         0x396B0, verified, standard, 0)               \
  X(hud_race_clock_stopped, 0x39844, verified, standard, 0)               \
  X(hud_car_plate_setup,    0x39954, verified, standard, 0)               \
  X(hud_tacho,              0x39994, verified, regs,     0, void, r12, r16) \
  X(hud_speedo_setup,       0x39BF4, verified, regs,     0, void, r12)    \
  X(hud_speedo_frame,       0x39C00, draft,    regs,     0, void, r12)    \
  X(hud_other_cars_if_any,  0x39C50, verified, regs,     0, void, r12, r16) \
  X(hud_other_cars,         0x39C5C, draft,    regs,     0, void, r12, r16) \
  X(hud_rival_markers_if_linked, 0x39D5C, verified, regs, 0, void, r16)  \
  X(hud_rival_markers,      0x39D60, draft,    regs,     0, void, r16)    \
  X(marker_scale,           0x39EA4, draft,    regs,     0, f1, r17, r26) \
  X(hud_radar,              0x39F14, verified, regs,     0, void, r12, r16) \
  X(radar_height,           0x3A05C, verified, regs,     0, void, r12)    \
  X(hud_course_map,         0x3A0AC, verified, regs,     0, void, r16)    \
  X(hud_speedo_frame_clear, 0x3A24C, verified, standard, 0)               \
  X(hud_gear,               0x3A368, verified, regs,     0, void, r12, r16) \
  X(hud_out_of_gear,        0x3A4D0, verified, regs,     0, void, r16)    \
  X(hud_speed,              0x3A680, verified, regs,     0, void, r16)    \
  X(hud_view_number,        0x3A85C, draft,    standard, 0)               \
  X(hud_nothing,            0x3A8C4, verified, standard, 0)               \
  X(hud_trail_init,         0x3A8CC, verified, regs,     0, void, r16, r31) \
  X(hud_trail_update,       0x3A940, verified, regs,     0, r3, r12)

#define RACE_ROUTINES(X)      \
  RIVAL_ROUTINES(X)           \
  RACE_FLOW_ROUTINES(X)       \
  RACE_ORDER_ROUTINES(X)      \
  SELECT_ROUTINES(X)          \
  SELECT_CAR_ROUTINES(X)      \
  RACE_CAR_ROUTINES(X)        \
  RACE_BEST_TIMES_ROUTINES(X) \
  NAME_ENTRY_ROUTINES(X)      \
  RACE_FINISH_ROUTINES(X)     \
  RACE_SCREEN_ROUTINES(X)     \
  RACE_RESULTS_ROUTINES(X)    \
  HUD_ROUTINES(X)

RACE_ROUTINES(KT_ROUTINE_NAMES)
