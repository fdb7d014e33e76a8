// The car simulation's routine tables: one row a routine, X(name, guest
// address, kind, form, minimum cost), by module and by address (the forms
// are explained in runtime/ppc/routine.h). A row's name is the stem of its
// registered name; where the native routine is named otherwise, the
// module's header says so. The routines not built yet stand in their least
// forms (car_services.cpp).
#pragma once
#include <cstdint>

#include "runtime/ppc/routine.h"

// The car record (car_record.cpp).
#define CARS_RECORD_ROUTINES(X)

// The player's controls (controls.cpp).
#define CARS_CONTROLS_ROUTINES(X)                                               \
  X(controls_read,      0x17F18, verified, custom, 0)                           \
  X(pedal_read,         0x17FBC, verified, regs,   0, drop, r3, r4, r5, r6, r7) \
  X(car_controls_apply, 0x183C8, verified, regs,   0, void, r12)

// The rigid body: record and integration (rigid_body.cpp).
#define CARS_BODY_ROUTINES(X)                                                     \
  X(body_step,                 0x47860, verified, standard, 0)                    \
  X(car_body_step,             0x479A0, verified, regs,     0, void, r3, r4, r12) \
  X(body_gather_pushes,        0x47B58, verified, custom,   0)                    \
  X(body_point_velocity,       0x48100, verified, custom,   0)                    \
  X(body_draw_object_at,       0x488F0, verified, custom,   0)                    \
  X(body_draw_object_at_saved, 0x48900, draft,    standard, 0)                    \
  X(body_clear_velocity,       0x48BD8, verified, standard, 0)                    \
  X(body_clear_spin,           0x48BEC, verified, standard, 0)                    \
  X(mtx_rotate_axis_rad,       0x48C3C, verified, standard, 0)                    \
  X(body_nothing,              0x48D74, draft,    custom,   0)                    \
  X(body_state_push,           0x48DF0, verified, regs,     0, r1, r3, r1)        \
  X(body_state_pop,            0x48E84, verified, regs,     0, r1, r3, r1)

// The rigid body's contacts, rest and lift-out (contacts.cpp).
#define CARS_CONTACT_ROUTINES(X)                              \
  X(body_contact_push,        0x47CC0, verified, custom,   0) \
  X(body_contact_stop,        0x47ECC, verified, custom,   0) \
  X(body_point_response,      0x481A0, verified, custom,   0) \
  X(body_push_between,        0x48254, verified, custom,   0) \
  X(body_box_lift_out,        0x483A4, verified, custom,   0) \
  X(body_box_lift_out_placed, 0x48508, verified, custom,   0) \
  X(body_rest_if_still,       0x48664, verified, standard, 0) \
  X(box_contact,              0x48720, verified, custom,   0) \
  X(box_to_world,             0x48888, verified, standard, 0) \
  X(mat3_lu_decompose,        0x48970, verified, custom,   0)

// The course ground grid, probes and search (ground.cpp, ground_search.cpp).
#define CARS_GROUND_ROUTINES(X)                                  \
  X(ground_probe,      0x21554, verified, custom, 0)             \
  X(ground_probe_fine, 0x21564, verified, custom, 0)             \
  X(ground_cell,       0x21670, verified, regs,   0, r3, f1, f3) \
  X(ground_search,     0x216BC, verified, custom, 0)             \
  X(edge_side,         0x218E4, verified, custom, 0)             \
  X(solve_quadratic,   0x21BBC, draft,    custom, 0)             \
  X(patch_height,      0x21D04, draft,    custom, 0)

// Curved ground patches and the polygon at a point (ground_patch.cpp).
#define CARS_PATCH_ROUTINES(X)                            \
  X(ground_patch,       0x21F88, verified, custom, 0)     \
  X(ground_patch_body,  0x21FAC, draft,    custom, 0)     \
  X(cubic_solve,        0x222FC, verified, custom, 0)     \
  X(edge_cubic,         0x2236C, verified, custom, 0)     \
  X(edge_tangents,      0x223B8, verified, custom, 0)     \
  X(edge_tangents_body, 0x223D8, draft,    custom, 0)     \
  X(ground_polygon_at,  0x224D4, verified, custom, 0)

// Ground under a point and box on ground (ground_under.cpp).
#define CARS_GROUND_UNDER_ROUTINES(X)                                                \
  X(body_find_ground_reset,   0x23F5C, verified, custom, 0)                          \
  X(car_find_ground_plane,    0x240C8, verified, custom, 0)                          \
  X(ground_under,             0x24208, verified, custom, 0)                          \
  X(body_wheels_on_ground,    0x242E8, verified, regs,   0, drop, r12, r31, r16, r4) \
  X(body_lift_off_stops,      0x244A0, verified, regs,   0, void, r31, r16, f18)     \
  X(body_box_on_ground,       0x245E4, verified, regs,   0, drop, r31, r29)          \
  X(body_box_on_ground_inner, 0x24608, draft,    custom, 0)

// The engine, drivetrain and wheel speeds (engine.cpp).
#define CARS_ENGINE_ROUTINES(X)                                          \
  X(front_wheels_force,    0x18900, verified, regs,   0, void, r12)      \
  X(front_wheels_spin,     0x18A2C, verified, regs,   0, void, r12)      \
  X(rear_wheels_force,     0x18B20, verified, regs,   0, void, r12)      \
  X(drivetrain_update,     0x18CA8, verified, regs,   0, void, r12)      \
  X(car_wheel_slip,        0x19B8C, verified, regs,   0, void, r12)      \
  X(car_trigger_wheelspin, 0x19C80, verified, regs,   0, void, r12)      \
  X(car_trigger_lockup,    0x19CB8, verified, regs,   0, void, r12)      \
  X(car_slope_force,       0x19DD4, verified, regs,   0, void, r12, r31) \
  X(car_ride_height,       0x19EB8, verified, regs,   0, void, r12)      \
  X(car_start_boost,       0x1A148, verified, regs,   0, void, r12)      \
  X(car_engine_torque,     0x1A25C, verified, regs,   0, void, r12)      \
  X(engine_friction,       0x1A39C, verified, regs,   0, f1, r16, f1)

// Suspension, wheel loads and motion limits (suspension.cpp).
#define CARS_SUSPENSION_ROUTINES(X)                                       \
  X(wheels_hang,        0x2054C, verified, regs,   0, void, r12, r31)     \
  X(wheels_ground_load, 0x205BC, verified, regs,   0, void, r31)          \
  X(wheels_suspension,  0x20684, verified, regs,   0, void, r12, r31)     \
  X(body_limit_motion,  0x2086C, verified, regs,   0, drop, r31)          \
  X(body_hold_down,     0x209F4, verified, regs,   0, void, r12, r31)     \
  X(car_take_controls,  0x20F30, verified, regs,   0, void, r12)          \
  X(car_set_spec,       0x25ED4, verified, regs,   0, void, r12)

// The player car's chassis set-up (chassis.cpp).
#define CARS_CHASSIS_ROUTINES(X)                                                \
  X(chassis_load_spec,       0x20F54, verified, regs,     0, void, r31, r12)    \
  X(chassis_clear_708,       0x2108C, verified, standard, 0)                    \
  X(chassis_set_ride_height, 0x210B4, verified, regs,     0, void, r31, r12)    \
  X(chassis_set_cg,          0x21130, verified, regs,     0, void, r31, r16)    \
  X(chassis_place_wheels,    0x21204, verified, regs,     0, void, r31, r16)    \
  X(chassis_reset,           0x21334, verified, custom,   0)                    \
  X(car_update_stub,         0x21550, verified, standard, 0)

// Wheel points, sitting on the road and road measurement (road.cpp).
#define CARS_ROAD_ROUTINES(X)                                      \
  X(wheels_update_frames, 0x1A508, verified, regs,   0, void, r31) \
  X(wheels_update_travel, 0x1A68C, verified, regs,   0, void, r31) \
  X(car_sit_on_road,      0x1D098, verified, custom, 0)            \
  X(car_wheel_points,     0x1D294, verified, regs,   0, void, r12) \
  X(object_rotation,      0x1D81C, verified, custom, 0)            \
  X(car_measure_road,     0x1D8B0, verified, custom, 0)            \
  X(car_quad_measure,     0x1D8F0, verified, custom, 0)            \
  X(car_level_step,       0x1DA8C, verified, regs,   0, f1, r12)   \
  X(axle_middle,          0x1EB48, verified, custom, 0)

// Car and body transfer, view frames and sway (car_transfer.cpp).
#define CARS_TRANSFER_ROUTINES(X)                                      \
  X(body_tyre_sway,      0x1F6B8, verified, regs,   0, void, r12, r31) \
  X(body_from_car,       0x1F91C, verified, regs,   0, void, r12, r31) \
  X(body_note_racing,    0x1F9B0, verified, regs,   0, void, r31)      \
  X(car_stop_at_time_up, 0x1F9F8, verified, regs,   0, void, r12)      \
  X(car_from_body,       0x1FA44, verified, custom, 0)                 \
  X(car_view_frames,     0x1FDEC, verified, regs,   0, void, r12, r31)

// Tyres, grip and slip angles (tyres.cpp).
#define CARS_TYRE_ROUTINES(X)                                               \
  X(car_grip_update,      0x185C0, verified, regs,   0, void, r12, r31)     \
  X(surface_grip,         0x18854, verified, regs,   0, f1, r12, r3)        \
  X(front_axle_update,    0x18EC8, verified, regs,   0, void, r12, r31)     \
  X(rear_axle_update,     0x190AC, verified, regs,   0, void, r12, r31)     \
  X(front_tyre_update,    0x19290, verified, regs,   0, void, r12, r31)     \
  X(rear_tyre_update,     0x19404, verified, regs,   0, void, r12, r31)     \
  X(front_yaw_update,     0x195E4, verified, regs,   0, void, r12)          \
  X(car_rear_slide,       0x19764, verified, regs,   0, void, r12, r31)     \
  X(car_front_yaw_follow, 0x19AFC, verified, regs,   0, void, r12)          \
  X(car_offroad_drag,     0x19CFC, verified, regs,   0, void, r12)          \
  X(car_steer_sense,      0x19FA4, verified, regs,   0, void, r12)          \
  X(car_tyre_wear,        0x1A024, verified, regs,   0, void, r12)

// The body's grip target and spin damping (grip.cpp).
#define CARS_GRIP_ROUTINES(X)                                                 \
  X(body_damp_spin,        0x1E02C, verified, regs,   0, void, r12, r31, r30) \
  X(body_rates,            0x1E1CC, verified, regs,   0, void, r31)           \
  X(body_grip_target,      0x1E23C, verified, regs,   0, drop, r12, r31)      \
  X(body_axle_side_forces, 0x1E764, verified, regs,   0, f4, r31)

// The body contact pass and the crashes (contact_pass.cpp).
#define CARS_CONTACT_PASS_ROUTINES(X)                                                \
  X(car_crash_record,        0x23A24, draft,    custom, 0)                           \
  X(car_spin_step,           0x23A74, draft,    regs,   0, void, r12)                \
  X(body_field,              0x23B10, verified, regs,   0, void, r12, r31, f18, f19) \
  X(body_spin_step,          0x23B8C, verified, regs,   0, void, r12, r4, f18)       \
  X(body_box_corners,        0x23D28, verified, regs,   0, void, r31)                \
  X(body_find_ground,        0x23DDC, verified, regs,   0, drop, r12, r31)           \
  X(car_mark_crashed_corner, 0x24FD4, verified, regs,   0, void, r12)                \
  X(body_wall_crash,         0x25000, verified, custom, 0)                           \
  X(body_back_on_road,       0x25144, draft,    regs,   0, void, r12, r31)           \
  X(body_knocked_hard,       0x25830, draft,    regs,   0, drop, r12, r31, r3, r4)

// The body forces and the road frame (body_forces.cpp).
#define CARS_FORCE_ROUTINES(X)                                                      \
  X(body_road_frame,             0x1EB88, verified, standard, 0)                    \
  X(body_road_frame_nosave,      0x1EB90, draft,    custom, 0)                      \
  X(mtx_from_forward_up,         0x1ECE0, verified, custom, 0)                      \
  X(mtx_from_forward_up_nosave,  0x1ED04, draft,    custom, 0)                      \
  X(body_add_air_drag,           0x1EEC0, verified, regs,   0, void, r12, r31, r30) \
  X(car_find_tow,                0x1F014, verified, custom, 0)                      \
  X(car_air_clear,               0x1F1EC, verified, regs,   0, void, r12)           \
  X(body_add_stopping_force,     0x1F1F8, verified, regs,   0, void, r12, r31, r30) \
  X(body_add_knock,              0x1F350, verified, regs,   0, void, r31, r30)      \
  X(body_add_wheel_forces,       0x1F4A0, verified, regs,   0, void, r31, r30)      \
  X(push_add_checked,            0x1F5AC, verified, custom, 0)                      \
  X(wheels_push_load,            0x1F61C, verified, regs,   0, void, r31, r30)

// The car dynamics step and its reduced runs (dynamics.cpp).
#define CARS_DYNAMICS_ROUTINES(X)                                    \
  X(car_dynamics_step,      0x182D4, verified, regs,   0, void, r12) \
  X(car_dynamics_coast,     0x18358, verified, custom, 0)            \
  X(car_dynamics_grip_only, 0x18394, draft,    custom, 0)            \
  X(car_apply_wheel_forces, 0x1A3F8, verified, custom, 0)

// The gearbox (gears.cpp); the row car_update_gear is the routine
// gear_change.
#define CARS_GEAR_ROUTINES(X)                                              \
  X(car_update_gear, 0x1A79C, verified, regs,   0, void, r12)              \
  X(car_gear_auto,   0x1A7D0, verified, regs,   0, drop, r12)              \
  X(car_gear_manual, 0x1A850, verified, custom, 0)                         \
  X(car_gear_speeds, 0x1C91C, verified, custom, 0)

// Round obstacles (obstacles.cpp).
#define CARS_OBSTACLE_ROUTINES(X)                                             \
  X(body_round_objects,    0x253EC, verified, regs,   0, void, r12, r31, f18) \
  X(round_object_register, 0x25E60, verified, regs,   0, void, r12)           \
  X(round_object_solid,    0x25E8C, verified, regs,   0, void, r12)           \
  X(round_objects_clear,   0x25EB4, verified, standard, 0)

// Walls of cars without a rigid body, wall faces and scrape sparks
// (walls.cpp).
#define CARS_WALL_ROUTINES(X)                                         \
  X(car_walls,          0x2343C, verified, custom, 0)                 \
  X(car_wall_glance,    0x2352C, draft,    custom, 0)                 \
  X(car_scrape_sparks,  0x2372C, verified, regs,   0, drop, r12)      \
  X(wall_edge_depth,    0x2390C, verified, custom, 0)                 \
  X(body_scrape_sparks, 0x255A8, verified, regs,   0, void, r12, r31) \
  X(wall_face,          0x259B0, verified, custom, 0)                 \
  X(rival_car_walls,    0x25C04, verified, custom, 0)

// The lean limit and the end of the contact pass (lean.cpp).
#define CARS_LEAN_ROUTINES(X)                                           \
  X(body_limit_lean, 0x25608, verified, regs,   0, void, r31, f18, f19) \
  X(body_field_end,  0x257E0, verified, regs,   0, void, r12, r31)

// The rigid body against the walls (body_walls.cpp).
#define CARS_BODY_WALL_ROUTINES(X)                              \
  X(body_walls, 0x24774, verified, custom, 0)

// The view frame on the course, the shakes and the top speed
// (view_shake.cpp); the row car_view_frame is the routine
// car_view_frame_on_course.
#define CARS_VIEW_ROUTINES(X)                                  \
  X(car_view_frame,      0x20194, verified, custom, 0)         \
  X(car_view_shake,      0x20C1C, verified, custom, 0)         \
  X(car_model_top_speed, 0x20CA8, verified, custom, 0)         \
  X(crash_shake_step,    0x23AB0, verified, standard, 0)

// Course path following and automatic driving (path.cpp); the native
// routines of the rows are listed in path.h.
#define CARS_PATH_ROUTINES(X)                                            \
  X(car_autodrive,        0x1C464, verified, regs,   0, drop, r12)       \
  X(car_demo_field,       0x1C41C, verified, custom, 0)                  \
  X(car_steer_along_path, 0x1C550, verified, custom, 0)                  \
  X(car_roll_on,          0x1CB3C, verified, regs,   0, void, r12)       \
  X(lane_point,           0x1CBD8, verified, regs,   0, r3, r12, r3, r4) \
  X(car_lane_point,       0x1CC10, verified, regs,   0, r3, r12)         \
  X(car_follow_path,      0x1CC58, verified, custom, 0)                  \
  X(car_path_advance,     0x1CF1C, verified, custom, 0)                  \
  X(car_path_retreat,     0x1CFDC, verified, custom, 0)                  \
  X(car_track_node,       0x1D368, verified, custom, 0)                  \
  X(car_heading_sense,    0x1D3E8, verified, regs,   0, void, r12, r3)   \
  X(car_aim_sense,        0x1D460, verified, regs,   0, r3, r12)         \
  X(path_recording_begin, 0x1D4BC, verified, standard, 0)                \
  X(car_path_sides,       0x1D5E0, verified, custom, 0)

// Car set-up and placement (car_setup.cpp); the row car_grid_record is the
// grid record's address. car_park_start and car_parked_field are reached
// through the routine word as well (task and state forms).
#define CARS_SETUP_ROUTINES(X)                                           \
  X(car_snap_to_path,   0x1C4D0, verified, custom, 0)                    \
  X(car_show_start,     0x1C690, verified, custom, 0)                    \
  X(car_show_field,     0x1C6C8, draft,    regs,   0, void, r12, r3, r4) \
  X(car_park_start,     0x1C6EC, verified, task,   0)                    \
  X(car_parked_field,   0x1C714, verified, state,  0)                    \
  X(rivals_pick_models, 0x1C718, verified, custom, 0)                    \
  X(car_setup,          0x1C7B4, verified, custom, 0)                    \
  X(task_clear,         0x1C8F8, verified, regs,   0, void, r12)         \
  X(car_grid_record,    0x1C98C, verified, regs,   0, r3, r12)           \
  X(car_place_on_road,  0x1C9B0, verified, custom, 0)                    \
  X(car_node_record,    0x1D884, verified, custom, 0)

// The car state starts and state routines (car_states.cpp); the row
// player_car_rolling is the routine player_car_roll, and the rows
// player_car_field and player_car_restart are the state adapters around
// player_field.h's routines.
#define CARS_STATE_ROUTINES(X)                                        \
  X(car_race_start,        0x1A92C, verified, regs,     0, void, r12) \
  X(car_race_enter,        0x1A948, draft,    custom,   0)            \
  X(car_demo_start,        0x1A96C, verified, custom,   0)            \
  X(car_autopilot_start,   0x1A9D8, draft,    custom,   0)            \
  X(car_state_1C464_start, 0x1AA44, draft,    custom,   0)            \
  X(car_autopilot,         0x1AA78, draft,    custom,   0)            \
  X(car_follow_road,       0x1AAD0, verified, custom,   0)            \
  X(car_field_end,         0x1D52C, verified, standard, 0)            \
  X(player_car_restart,    0x1DBAC, verified, custom,   0)            \
  X(player_car_rolling,    0x1DCD0, verified, custom,   0)            \
  X(player_car_field,      0x1DEBC, verified, custom,   0)

// The player car field, the lane starts and the path cars' field
// (player_field.cpp); the task rows path_car_lane_start and path_car_field
// are the adapters around path_car_lane_start_run and path_car_field_run.
#define CARS_PLAYER_FIELD_ROUTINES(X)                               \
  X(player_car_lane_start, 0x1DC48, verified, custom, 0)            \
  X(path_car_lane_start,   0x1DDA4, verified, task,   0)            \
  X(path_car_field,        0x1DE20, verified, task,   0)            \
  X(car_take_grid_path,    0x1DE70, verified, regs,   0, void, r12)

// The car pair contact and knock (collide_pair.cpp); the row pair_overlap
// is the routine collide_pair_overlap.
#define CARS_COLLIDE_PAIR_ROUTINES(X)                                          \
  X(collide_pair_test,    0x22990, verified, regs,     0, drop, r12, r17, r18) \
  X(collide_pick_contact, 0x22A20, verified, regs,     0, void, r12)           \
  X(collide_push_apart,   0x22AB0, verified, regs,     0, void, r12, f15)      \
  X(collide_knock,        0x22BF8, verified, regs,     0, void, r12, r23)      \
  X(pair_overlap,         0x22F18, verified, regs,     0, drop, r3)            \
  X(collide_side,         0x23160, verified, custom,   0)                      \
  X(outline_edge_outside, 0x23248, verified, custom,   0)                      \
  X(car_box_place,        0x232C8, verified, standard, 0)

// The pit stop and the drive after the goal (pit.cpp).
#define CARS_PIT_ROUTINES(X)                                        \
  X(car_check_pit_entry,   0x1AB34, verified, regs,   0, void, r12) \
  X(car_pit_enter,         0x1AB88, verified, custom, 0)            \
  X(car_pit_approach,      0x1B4AC, verified, custom, 0)            \
  X(car_pit_stopped,       0x1B534, verified, custom, 0)            \
  X(car_pit_work,          0x1BDB0, verified, custom, 0)            \
  X(car_pit_done,          0x1BEA4, verified, custom, 0)            \
  X(car_pit_leave,         0x1BF00, verified, custom, 0)            \
  X(car_pit_steer,         0x1BFB8, verified, regs,   0, void, r12) \
  X(car_update_b4,         0x1C13C, verified, custom, 0)            \
  X(car_goal_start,        0x1C1A8, verified, custom, 0)            \
  X(car_state_1C23C_start, 0x1C214, draft,    custom, 0)            \
  X(car_pit_out_field,     0x1C23C, verified, custom, 0)            \
  X(car_pit_pick_way_out,  0x1C288, verified, regs,   0, void, r12) \
  X(car_pit_check_gate,    0x1C328, verified, regs,   0, drop, r12)

// The car collision pass (collide_pass.cpp); the row cars_collide is the
// pass, cars_collide_pass.
#define CARS_COLLIDE_PASS_ROUTINES(X)                                     \
  X(collide_window_init,   0x22684, verified, regs,     0, void, r12)     \
  X(cars_collide,          0x226F8, verified, custom,   0)                \
  X(collide_clear_cars,    0x22854, verified, standard, 0)                \
  X(collide_gather_window, 0x2289C, verified, regs,     0, void, r12)     \
  X(collide_count_near,    0x2290C, verified, regs,     0, void, r12)

// The routines still in their least forms (car_services.cpp).
#define CARS_SERVICE_ROUTINES(X)

#define CARS_ROUTINES(X)      \
  CARS_RECORD_ROUTINES(X)     \
  CARS_CONTROLS_ROUTINES(X)   \
  CARS_BODY_ROUTINES(X)       \
  CARS_CONTACT_ROUTINES(X)    \
  CARS_GROUND_ROUTINES(X)     \
  CARS_PATCH_ROUTINES(X)      \
  CARS_GROUND_UNDER_ROUTINES(X) \
  CARS_CHASSIS_ROUTINES(X)    \
  CARS_SUSPENSION_ROUTINES(X) \
  CARS_ENGINE_ROUTINES(X)     \
  CARS_ROAD_ROUTINES(X)       \
  CARS_TRANSFER_ROUTINES(X)   \
  CARS_TYRE_ROUTINES(X)       \
  CARS_GRIP_ROUTINES(X)       \
  CARS_CONTACT_PASS_ROUTINES(X) \
  CARS_FORCE_ROUTINES(X)      \
  CARS_DYNAMICS_ROUTINES(X)   \
  CARS_GEAR_ROUTINES(X)       \
  CARS_OBSTACLE_ROUTINES(X)   \
  CARS_WALL_ROUTINES(X)       \
  CARS_BODY_WALL_ROUTINES(X)  \
  CARS_LEAN_ROUTINES(X)       \
  CARS_VIEW_ROUTINES(X)       \
  CARS_STATE_ROUTINES(X)      \
  CARS_PLAYER_FIELD_ROUTINES(X) \
  CARS_PATH_ROUTINES(X)       \
  CARS_SETUP_ROUTINES(X)      \
  CARS_PIT_ROUTINES(X)        \
  CARS_COLLIDE_PAIR_ROUTINES(X) \
  CARS_COLLIDE_PASS_ROUTINES(X) \
  CARS_SERVICE_ROUTINES(X)

CARS_ROUTINES(KT_ROUTINE_NAMES)
