// The guest memory map of the cars: the layout of a car's model row, the
// player's control words and the analogue words they come from, the model
// rows' table and the program image's constants that the car record and
// the controls read. Every cell is named once, here or in the headers
// included below (the car record's layout is car_record_map.h's; the
// player car's word, the car count, the first rival's slot, the chosen car
// and the state mask are system_map.h's; the pedal calibrations
// race_map.h's).
#pragma once
#include <cstdint>

#include "game/cars/body_map.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"

// ---- the model rows (car_spec) ----------------------------------------------------------------
//
// A car's row: 0x63528 plus the byte at 0x63520 + (car number AND 7). Every
// field lies a multiple of 16 bytes from the row's start, so rows that start
// less than 16 bytes apart interleave. f32 unless stated; the suspension's
// rear values lie 16 bytes after its front ones.

constexpr uint32_t k_car_spec_rows = 0x63528;
constexpr uint32_t k_car_spec_row_offsets = 0x63520;  // u8 x 8: a row's offset by car
constexpr uint32_t k_car_spec_row_offset_mask = 7;

constexpr uint32_t k_spec_field_step = 16;
constexpr uint32_t k_spec_mass = 0;
constexpr uint32_t k_spec_axis_mass = 16;         // x 3: the mass terms of the three axes
constexpr uint32_t k_spec_wheelbase = 64;
constexpr uint32_t k_spec_track = 80;             // x 2
constexpr uint32_t k_spec_load_ratio = 112;       // front static load over rear
constexpr uint32_t k_spec_ride_height = 128;
constexpr uint32_t k_spec_front_wheel_height = 192;
constexpr uint32_t k_spec_rear_wheel_height = 208;
constexpr uint32_t k_spec_spring_rest = 224;      // front; rear + k_spec_rear
constexpr uint32_t k_spec_bump_stop = 256;
constexpr uint32_t k_spec_hang = 288;
constexpr uint32_t k_spec_spring_stiffness = 320;
constexpr uint32_t k_spec_damper = 352;
constexpr uint32_t k_spec_rear = 16;              // the suspension's rear value after the front
constexpr uint32_t k_spec_front_wheel_radius = 416;
constexpr uint32_t k_spec_rear_wheel_radius = 432;
constexpr uint32_t k_spec_front_wheel_value = 448;
constexpr uint32_t k_spec_rear_wheel_value = 464;
constexpr uint32_t k_spec_final_drive = 480;
constexpr uint32_t k_spec_gear_ratios = 496;      // gear n at + 16 (n - 1)
constexpr uint32_t k_spec_final_drive2 = 592;
constexpr uint32_t k_spec_engine_friction = 608;  // x 3
constexpr uint32_t k_spec_idle_speed = 656;
constexpr uint32_t k_spec_start_low = 688;
constexpr uint32_t k_spec_start_high = 704;
constexpr uint32_t k_spec_throttle_cut = 720;
constexpr uint32_t k_spec_top_engine_speed = 736;
constexpr uint32_t k_spec_engine_inertia = 752;
constexpr uint32_t k_spec_drag_area = 768;        // x 2
constexpr uint32_t k_spec_box_extents = 832;      // u32 x 5
constexpr uint32_t k_spec_front_brake_share = 912;
constexpr uint32_t k_spec_rear_brake_share = 928;
constexpr uint32_t k_spec_front_load_weight = 944;
constexpr uint32_t k_spec_rear_load_weight = 960;
constexpr uint32_t k_spec_grip_shift_limit = 976;
constexpr uint32_t k_spec_grip_shift_base = 992;
constexpr uint32_t k_spec_front_corner_limit = 1008;
constexpr uint32_t k_spec_rear_corner_limit = 1024;
// The bytes from a row's start to the end of its last field.
constexpr uint32_t k_spec_row_bytes = k_spec_rear_corner_limit + 4;

static_assert(k_spec_gear_ratios + 5 * k_spec_field_step < k_spec_final_drive2);
static_assert(k_spec_damper + k_spec_rear == 368);

// ---- the player's controls ------------------------------------------------------------------

// The analogue words the I/O layer leaves (0 to 255): steering,
// accelerator, brake.
constexpr uint32_t k_analogue_steering = k_analogue_values;
constexpr uint32_t k_analogue_accelerator = k_analogue_values + 4;
constexpr uint32_t k_analogue_brake = k_analogue_values + 8;

// The control words (s32 each): the steering (k_wheel_word, -127 to 127),
// the pedals (0 to 255), the previous field's three, the pedals' pressed
// edges, then the pedals' calibrations (k_accelerator_calibration and
// k_brake_calibration).
constexpr uint32_t k_control_steering = k_wheel_word;
constexpr uint32_t k_control_accelerator = 0x104484;
constexpr uint32_t k_control_brake = 0x104488;
constexpr uint32_t k_control_steering_last = 0x10448C;
constexpr uint32_t k_control_accelerator_last = 0x104490;
constexpr uint32_t k_control_brake_last = 0x104494;
constexpr uint32_t k_control_accelerator_edge = 0x104498;
constexpr uint32_t k_control_brake_edge = 0x10449C;

static_assert(k_accelerator_calibration == k_control_brake_edge + 4);
static_assert(k_brake_calibration == k_accelerator_calibration + 4);

// f32 x 256 in the program image, by pedal value: brake force factor,
// throttle factor, grip shift and drive engagement.
constexpr uint32_t k_pedal_curve = 0x7D15C;
constexpr uint32_t k_pedal_curve_entries = 256;

// ---- program-image constants (K(address)) -----------------------------------------------------

// The player's integer speed is round(K x pace).
constexpr uint32_t k_car_speed_scale_k = 0x77B64;
// The grid speed that a car's speed factor divides by.
constexpr uint32_t k_grid_speed_k = 0x77BEC;
// The steering scale's pace bounds and the divisors at them.
constexpr uint32_t k_steer_pace_high_k = 0x77B84;
constexpr uint32_t k_steer_pace_low_k = 0x77B8C;
constexpr uint32_t k_steer_divisor_high_k = 0x609AC;
constexpr uint32_t k_steer_divisor_low_k = 0x609B0;

// ---- wheel points, sitting on the road and road measurement (road.cpp) -------------------------

// f32 x 3 x 4: the wheel points in the car's frame (wheel k at + 12k).
constexpr uint32_t k_road_wheel_offsets = 0x60AF8;
// The weight that turns the sum of the four wheels' ground heights into the
// car's height.
constexpr uint32_t k_road_height_weight_k = 0x60AF0;
// The wheel frame's scale of the rotation's Z axis; the wheel velocity
// scale is k_travel_rate_k (the same constant).
constexpr uint32_t k_wheel_frame_scale_k = 0x60A40;
// f32 x 5: the levelling factors by counter value 0 to 4.
constexpr uint32_t k_level_factors = 0x77C64;
constexpr uint32_t k_level_factor_top = 4;
// u32: the road sections, 64 bytes a path node.
constexpr uint32_t k_road_sections_word = 0x104F60;
// The address the object-rotation routine leaves in r7 when it rebuilt the
// matrix (its own return point from the rotation calls).
constexpr uint32_t k_object_rotation_rebuilt_r7 = 0x1D868;

// ---- the chassis set-up (chassis.cpp) -----------------------------------------------------------

// u32 by model row offset (the byte at k_model_table + car number): the
// address of the model's wheel row, whose floats at +8, +24, +40 and +56
// give the axle centre.
constexpr uint32_t k_model_wheel_rows = 0x6ACBC;
// The reset's body values: the starting height, the inverse-mass divisor,
// and the contacts' restitution and friction.
constexpr uint32_t k_chassis_start_height_k = 0x62EF0;
constexpr uint32_t k_chassis_mass_k = 0x62EF4;
constexpr uint32_t k_chassis_restitution_k = 0x62EFC;
constexpr uint32_t k_chassis_friction_k = 0x62F00;

// ---- the suspension and the motion limits (suspension.cpp) -------------------------------------

// The travel-rate factor, and the force divisor (the wheel forces are kept
// divided by it, the damper is multiplied by it).
constexpr uint32_t k_travel_rate_k = 0x77CE8;
constexpr uint32_t k_wheel_force_divisor_k = 0x77CF8;
// The damper's weakening per remaining landing field, its scale, and its
// factor while the travel shrinks.
constexpr uint32_t k_landing_damper_step_k = 0x62E54;
constexpr uint32_t k_damper_scale_k = 0x62E58;
constexpr uint32_t k_damper_falling_k = 0x62E5C;
// The body's speed limit, spin limit and limit of the spin about the
// ground normal.
constexpr uint32_t k_body_speed_limit_k = 0x62E60;
constexpr uint32_t k_body_spin_limit_k = 0x62E64;
constexpr uint32_t k_body_normal_spin_limit_k = 0x62E68;
// u8 x 16 by camera view: bit 0 picks one of the two spin kicks about the
// body's x axis (f32 x 2) given to a body whose wheels left the ground.
constexpr uint32_t k_hold_down_kick_choice = 0x62E6C;
constexpr uint32_t k_hold_down_kick_choice_mask = 15;
constexpr uint32_t k_hold_down_kick_k = 0x62E8C;
// The camera view byte that picks the kick.
constexpr uint32_t k_hold_down_view = k_byte_1042C0;
// The steering byte of the control words (the steering word's low byte) and
// its scale into the car record.
constexpr uint32_t k_control_steering_byte = k_control_steering + 3;
constexpr int32_t k_car_steering_scale = 258;

// ---- the engine, drivetrain and wheel speeds (engine.cpp) ------------------------------------

// The engine friction: the polynomial's constant, linear and square terms
// in the engine speed, and the two scales applied to it.
constexpr uint32_t k_engine_friction_c0_k = 0x60A2C;
constexpr uint32_t k_engine_friction_c1_k = 0x60A30;
constexpr uint32_t k_engine_friction_c2_k = 0x60A34;
constexpr uint32_t k_engine_friction_scale_k = 0x60A38;
constexpr uint32_t k_engine_friction_scale2_k = 0x60A3C;
// The engine braking per unit of the car's speed.
constexpr uint32_t k_engine_braking_k = 0x60A28;
// The time factors of the engine speed (the drivetrain's, the rear wheel
// force's).
constexpr uint32_t k_engine_time_k = 0x609F0;
constexpr uint32_t k_rear_time_k = 0x609E8;
// The wheel inertias.
constexpr uint32_t k_rear_wheel_inertia_k = 0x77C34;
constexpr uint32_t k_front_wheel_inertia_k = 0x77C30;
// The front wheel's time and load factors, the rear load factor and the
// front spin's time factor.
constexpr uint32_t k_front_time_k = 0x609DC;
constexpr uint32_t k_front_load_k = 0x609E0;
constexpr uint32_t k_rear_load_k = 0x609EC;
constexpr uint32_t k_front_spin_time_k = 0x609E4;
// Wheel speed to rolling angle, engine speed to revolutions.
constexpr uint32_t k_wheel_roll_scale_k = 0x77BC4;
constexpr uint32_t k_engine_revs_scale_k = 0x77BBC;
// The slip ratio's front and rear road-speed factors; the wheelspin
// threshold (the lock-up threshold is k_image_tenth).
constexpr uint32_t k_front_slip_speed_k = 0x60A10;
constexpr uint32_t k_rear_slip_speed_k = 0x60A14;
constexpr uint32_t k_wheelspin_threshold_k = 0x60A18;
// The speed recovery: its band, its highest pace and the side-force drag
// factor.
constexpr uint32_t k_recovery_band_k = 0x60A20;
constexpr uint32_t k_recovery_pace_top_k = 0x77B6C;
constexpr uint32_t k_side_drag_k = 0x77BA4;
// The start boost's factor on the rear drive force.
constexpr uint32_t k_start_boost_k = 0x60A24;

// The engine torque curves: u32 pointers by car number, for the manual and
// the automatic transmission. A curve is its f32 scale at the pointer minus
// 4, then f32 torques indexed by the scaled engine speed.
constexpr uint32_t k_torque_curves_manual = 0x781C8;
constexpr uint32_t k_torque_curves_auto = 0x781A8;
// The gear step limits: s32 pairs {lowest, highest} change of the displayed
// revolutions a field, by gear (8 bytes a gear, from gear 0).
constexpr uint32_t k_gear_step_limits = 0x60A4C;
constexpr uint32_t k_gear_step_limit_bytes = 8;

// ---- tyres, grip and slip angles (tyres.cpp) ---------------------------------------------------

// The load transfer factors (front, rear), and the rear factor on courses 0
// and 3 while the rear slip is small.
constexpr uint32_t k_front_load_transfer_k = 0x609B4;
constexpr uint32_t k_rear_load_transfer_k = 0x609B8;
constexpr uint32_t k_rear_load_transfer_straight_k = 0x609BC;
// The grip shift with a rear wheel off the ground, and the least shift
// while the slide counter and the steering oppose the slide.
constexpr uint32_t k_grip_shift_airborne_k = 0x609C0;
constexpr uint32_t k_grip_shift_least_k = 0x609C4;
// The rear slip ratio above which the shift base rises, and its rise.
constexpr uint32_t k_grip_slip_ratio_k = 0x609C8;
constexpr uint32_t k_grip_shift_rise_k = 0x609CC;
// The grip limits' smoothing factor.
constexpr uint32_t k_grip_smoothing_k = 0x609D0;
// The grip of the special surface class (0x0400) and of every other class.
constexpr uint32_t k_grip_special_k = 0x609D4;
constexpr uint32_t k_grip_other_k = 0x609D8;
// The cornering force factors (speed and mass, slip angle), and side force
// over speed to a 16-bit angle (also the body's spin to its heading turn).
constexpr uint32_t k_corner_speed_k = 0x77BA0;
constexpr uint32_t k_corner_slip_k = 0x77BAC;
constexpr uint32_t k_slip_angle_scale_k = 0x77BA8;
// The rear drive gain while sliding: the pace band's top and bottom, and
// the gain.
constexpr uint32_t k_slide_pace_top_k = 0x77B70;
constexpr uint32_t k_slide_pace_low_k = 0x77B74;
constexpr uint32_t k_slide_drive_gain_k = 0x609F8;
// The front side force's share along the car.
constexpr uint32_t k_front_side_share_k = 0x609F4;
// The fall-off of the rear side force with the slip angle.
constexpr uint32_t k_rear_side_falloff_k = 0x609FC;
// The rear slide damping: the slip angle's factors, the steering's factor
// and the catch-up level's factor.
constexpr uint32_t k_slide_damp_slip_k = 0x60A00;
constexpr uint32_t k_slide_damp_steer_k = 0x60A04;
constexpr uint32_t k_slide_damp_grow_k = 0x60A08;
constexpr uint32_t k_slide_damp_catch_up_k = 0x60A0C;
// The off-road drag's catch-up factor, and its tables by speed (f32 x 512
// each): two or more wheels off the road, exactly one.
constexpr uint32_t k_offroad_drag_k = 0x60A1C;
constexpr uint32_t k_offroad_drag_many = 0x7C15C;
constexpr uint32_t k_offroad_drag_one = 0x7C95C;
// u32 by course number: the address of the course's 16 tyre wear factors.
constexpr uint32_t k_tyre_wear_tables = 0x60A84;
// The setting byte that turns tyre wear on.
constexpr uint32_t k_tyre_wear_setting = k_game_mode;

// ---- the gearbox (gears.cpp) ------------------------------------------------------------------

// f32 by gear g: the up-shift speed at k_gear_up_speeds + 4g (g 1 to 4; the
// thresholds write g 1 to 3 and copy gear 4's from k_gear_top_up_speed_k)
// and the down-shift speed at k_gear_down_speeds + 4g (g 2 to 5 written).
constexpr uint32_t k_gear_up_speeds = 0x105210;
constexpr uint32_t k_gear_down_speeds = 0x105230;
constexpr uint32_t k_gear_top_up_speed_k = 0x60AEC;
// The word past the last down-shift speed written (the thresholds leave it
// in r6).
constexpr uint32_t k_gear_down_speeds_end = k_gear_down_speeds + 4 * 5;
// The speed-per-engine-turn scale of the thresholds.
constexpr uint32_t k_gear_speed_scale_k = 0x77B68;
// u8 x 8 in the program image: the gear a lever code selects (0 no gate,
// 6 hold).
constexpr uint32_t k_gear_lever_table = 0x60A44;
// The model row's engine speeds of a down-shift and of an up-shift.
constexpr uint32_t k_spec_downshift_engine_speed = 672;
constexpr uint32_t k_spec_upshift_engine_speed = k_spec_start_high;

// ---- the dynamics step (dynamics.cpp) ---------------------------------------------------------

// The high half the grip-only run leaves in r2: the page of the program
// image's tuning constants that the grip computation addresses.
constexpr uint32_t k_dynamics_grip_r2 = 0x60000;

// ---- car and body transfer, view frames and sway (car_transfer.cpp) ---------------------------

// The matrix slots the view frames go to (48 bytes each from
// k_camera_matrix): the car's view frame (slot 3; its Z row 24 bytes in)
// and the road-aligned frame (slot 15).
constexpr uint32_t k_view_frame_slot = 0x104990;
constexpr uint32_t k_view_frame_z_row = 0x1049A8;
constexpr uint32_t k_road_frame_slot = 0x104BD0;
static_assert(k_view_frame_slot == k_camera_matrix + 3 * 48);
static_assert(k_road_frame_slot == k_camera_matrix + 15 * 48);
static_assert(k_view_frame_z_row == k_view_frame_slot + 24);
// s16: the view yaw offset; f32 x 3: the smoothed up vector; a word
// cleared by every view frame update.
constexpr uint32_t k_view_yaw_offset = 0x1042C8;
constexpr uint32_t k_view_up = 0x1042CC;
constexpr uint32_t k_view_cleared_word = 0x1042D8;
// The pace below which the travel direction comes from the rotation; the
// weight of the old up vector; the view direction's look-ahead length; the
// view frame's height offset scale.
constexpr uint32_t k_travel_low_pace_k = 0x62E3C;
constexpr uint32_t k_view_up_weight_k = 0x62E44;
constexpr uint32_t k_view_look_ahead_k = 0x62E40;
constexpr uint32_t k_view_height_scale_k = 0x62E48;
// The sway torque's scale and limit, and the sway word's scale.
constexpr uint32_t k_sway_torque_scale_k = 0x62E30;
constexpr uint32_t k_sway_torque_limit_k = 0x62E34;
constexpr uint32_t k_sway_word_scale_k = 0x62E38;
// What the guest's r2 holds after the body-to-car transfer: the same page
// of the program image's tuning constants.
constexpr uint32_t k_car_from_body_r2 = k_dynamics_grip_r2;

// ---- the view frame on the course, the shakes and the top speed (view_shake.cpp) ---------------

// The game state bits (states 12 and 13 in the one-hot state mask, state n
// at 0x80000000 >> n) that let the view frame of a car without a body
// follow its spin and steering.
constexpr uint32_t k_view_turn_states = (0x80000000u >> 12) | (0x80000000u >> 13);
// The weight of the old up vector and the view direction's look-ahead
// length of the view frame on the course.
constexpr uint32_t k_course_view_up_weight_k = 0x62E50;
constexpr uint32_t k_course_view_look_ahead_k = 0x62E4C;
// What the guest's r7 holds after the view frame on the course: the return
// point of its last turn, inside or outside states 12 and 13.
constexpr uint32_t k_course_view_r7_turning = 0x204AC;
constexpr uint32_t k_course_view_r7_plain = 0x2045C;
// The view shake: s16 x 32 by phase (speed driven), s16 x 4 (the short
// four-step shake of car word +492), and the s16 value the camera reads.
constexpr uint32_t k_view_shake_table = 0x62E94;
constexpr uint32_t k_view_shake_short_table = 0x62ED4;
constexpr uint32_t k_view_shake_value = 0x1051F0;
// The crash shake: the u8 countdown (a crash sets it to 24), the s16 yaw
// the camera reads, the two u16 height words (the upper halves of the
// first two layers' scroll words), and the tables by countdown 1..24 (s16
// yaw, u16 height; entry k at + 2k).
constexpr uint32_t k_crash_shake_count = 0x1051EA;
constexpr uint32_t k_crash_shake_yaw = 0x1051EC;
constexpr uint32_t k_crash_shake_height_a = k_scroll_words;
constexpr uint32_t k_crash_shake_height_b = k_scroll_words + 4;
constexpr uint32_t k_crash_shake_yaw_table = 0x630EC;
constexpr uint32_t k_crash_shake_height_table = 0x6312C;
constexpr uint32_t k_crash_shake_fields = 24;
// The top speed: the rate scale G, the drag divisor's term and the
// speed's display scale.
constexpr uint32_t k_top_speed_rate_k = 0x62EDC;
constexpr uint32_t k_top_speed_divisor_k = 0x62EE0;
constexpr uint32_t k_top_speed_scale_k = 0x62EE4;

// ---- the body forces and the road frame (body_forces.cpp) -------------------------------------

// The slipstream's reach along another car's travel line and its half
// width across it.
constexpr uint32_t k_tow_reach_k = 0x62E0C;
constexpr uint32_t k_tow_half_width_k = 0x62E10;
// The air drag's factors: the velocity's scale, the divisor's second term,
// the drag's scale and the divisor's first term (the square of the rate
// scale, k_grip_rate_scale_k, multiplies it too).
constexpr uint32_t k_air_divisor_b_k = 0x62E04;
constexpr uint32_t k_air_velocity_scale_k = 0x62E08;
constexpr uint32_t k_air_drag_scale_k = 0x77D08;
constexpr uint32_t k_air_divisor_a_k = 0x77D0C;
// The stopping force: the least squared speed it divides by, its scale, and
// the base of its factors by counter (the factor of counter n, 1 to 4, at
// the base + 4n).
constexpr uint32_t k_stop_least_speed2_k = 0x62E14;
constexpr uint32_t k_stop_scale_k = 0x62E18;
constexpr uint32_t k_stop_factor_base = 0x62E1C;
constexpr uint32_t k_stop_factor_top = 4;
// What the guest's r7 holds after the forward-up rotation was built (its
// return point from the axis turns).
constexpr uint32_t k_forward_up_r7 = 0x1EE80;

// ---- the body's grip target and spin damping (grip.cpp) -----------------------------------------

// The rates' scale of the trial step's velocity and spin (the travel-rate
// constant), and the grip target's scale of those rates.
constexpr uint32_t k_body_rate_scale_k = k_travel_rate_k;
constexpr uint32_t k_grip_rate_scale_k = 0x77CEC;
// Radians per 16-bit angle unit of the slip offset.
constexpr uint32_t k_grip_slip_radians_k = 0x77D04;
// The yaw rate from which a rear slip in the slide window gets no target.
constexpr uint32_t k_grip_slide_yaw_k = 0x62E00;
// The spin damping: the slip angle's limit, its scale, and the factor of
// the scaled slip's square.
constexpr uint32_t k_spin_damp_limit_k = 0x62DF4;
constexpr uint32_t k_spin_damp_scale_k = 0x62DF8;
constexpr uint32_t k_spin_damp_square_k = 0x62DFC;

// ---- round obstacles (obstacles.cpp) ---------------------------------------------------------

// The two round-obstacle slots (8 bytes each), right behind the player
// car's push list.
constexpr uint32_t k_round_object_slots = k_player_push_list_end;
// The largest squared distance at which an obstacle is tested, its radius
// (centre to surface plane), and the raise of the plane's second point.
constexpr uint32_t k_round_reach2_k = 0x634A4;
constexpr uint32_t k_round_radius_k = 0x634A8;
constexpr uint32_t k_round_raise_k = 0x634AC;
// The lowest object address a slot may hold: the task records' start.
constexpr uint32_t k_round_object_lowest = k_task_records;

// ---- lean limit and the end of the contact pass (lean.cpp) -----------------------------------

// The lean limit (bound on up . ground normal), the ground normal's and the
// leaning direction's weights of the limited up vector, and the squared
// speed above which a body pushed out of a wall counts as knocked hard.
constexpr uint32_t k_lean_limit_k = 0x634B0;
constexpr uint32_t k_lean_side_weight_k = 0x634B4;
constexpr uint32_t k_lean_normal_weight_k = 0x634B8;
constexpr uint32_t k_wall_knock_speed2_k = 0x634BC;

// ---- the body contact pass and the crashes (contact_pass.cpp) ----------------------------------

// s32: the polygon of the last wall crash (a bodiless car does not crash
// twice against it). Every crash sets k_crash_shake_count to
// k_crash_shake_fields.
constexpr uint32_t k_last_crash_polygon = 0x1051F4;
// The box's upper y extent; the raise of the found ground plane; the speed
// factor of a bodiless car's wall crash; the velocity factor of a body
// wall crash; the raise of the put-back plane; the speed along the road
// after the put-back. The ground probes' step is k_image_half.
constexpr uint32_t k_box_top_k = 0x6345C;
constexpr uint32_t k_ground_plane_raise_k = 0x63460;
constexpr uint32_t k_car_crash_pace_k = 0x62F28;
constexpr uint32_t k_body_crash_velocity_k = 0x63498;
constexpr uint32_t k_put_back_raise_k = 0x6349C;
constexpr uint32_t k_put_back_speed_k = 0x634A0;

// ---- the rigid body against the walls (body_walls.cpp) -----------------------------------------

// The course word of the wall bytes (u8 per ground polygon), and the
// program image's 16-byte table of wall codes by a wall byte's low four
// bits.
constexpr uint32_t k_ground_walls_word = 0x104F20;
constexpr uint32_t k_wall_code_table = 0x63500;
// The first wall's plane record (36 bytes) during the corner loop, and the
// last wall contact point (f32 x 3).
constexpr uint32_t k_first_wall_plane = 0x10DCA0;
constexpr uint32_t k_wall_contact_point = 0x10DD08;
// The raise distances of an edge wall's plane (by wall code, and by the
// wall byte's edge pair), the crash threshold on |cos| of the approach
// angle, and the glance turn per unit of lift.
constexpr uint32_t k_edge_wall_raise_k = 0x6347C;
constexpr uint32_t k_edge_pair_raise_k = 0x63484;
constexpr uint32_t k_wall_crash_threshold_k = 0x63488;
constexpr uint32_t k_wall_glance_turn_k = 0x6348C;

// ---- walls of the cars without a body, wall faces and sparks (walls.cpp) -----------------------

// Per side s (0-3) of a car: the word at + 4s, the offset within the car
// record of the wheel point that meets a wall on that side; the f32 at
// + 4s, the heading turn per unit of push-out.
constexpr uint32_t k_wall_point_offsets = 0x62F54;
constexpr uint32_t k_wall_turn_k = 0x62F30;
// The distance of a wall face's raised point; the pace factor of a fast
// rival wall hit; the u32 number of rival sample points; the sample
// points (f32 x, y, z each, in the body-shell frame).
constexpr uint32_t k_wall_face_raise_k = 0x634C0;
constexpr uint32_t k_rival_wall_pace_k = 0x634C8;
constexpr uint32_t k_rival_sample_count = 0x634CC;
constexpr uint32_t k_rival_samples = 0x634D0;
// The four spark emitters: strength bytes of emitters 1-3 (emitter 0's is
// the car's +163), kind bytes and side bytes of emitters 0-3, and the
// number of the emitter last started.
constexpr uint32_t k_spark_strengths = k_scrape_bytes;
constexpr uint32_t k_spark_kinds = k_scrape_bytes + 3;
constexpr uint32_t k_spark_sides = k_scrape_bytes + 7;
constexpr uint32_t k_spark_last = k_scrape_bytes + 11;

// ---- car set-up and placement (car_setup.cpp) ----------------------------------------------
//
// The other course words set-up reads: the quads (k_ground_quads_word),
// the last path row (k_course_length), the road sections
// (k_road_sections_word) and the sight table (course_map.h's
// k_sight_table_word).

// u32: the per-node rows of sight bits, one row a path node.
constexpr uint32_t k_node_rows_word = 0x104F0C;
// u32: the lane list, 8-byte entries whose first word is a lane row table.
constexpr uint32_t k_lane_list_word = 0x104F2C;
// u32 by course (+ 4 x course): the course's grid table, 36 bytes a slot.
constexpr uint32_t k_grid_tables = 0x3CC40;
// u8 x 3 by course (+ 4 x course + i): the car index (in records from the
// player car) of the i-th rival whose model is set, 0xFF none; and u8 by
// course and player car (+ 16 x course + 4 x car + i): that rival's model.
constexpr uint32_t k_rival_cars = 0x3CD14;
constexpr uint32_t k_rival_car_models = 0x3CD18;
// u32 by course (+ 4 x course): the demo lane table, or all ones for none.
constexpr uint32_t k_demo_lanes = 0x62DA8;
// f32 x 2: the lateral weight of even and odd grid slots.
constexpr uint32_t k_grid_lateral_weights = 0x62DBC;
// 8 bytes by course: rolling-start flag, rolling-start node offset, lane
// numbers of even and odd slots.
constexpr uint32_t k_start_bytes = 0x62DD0;
constexpr uint32_t k_start_node_offset = 1;
// u32 x 128: the words every set-up clears.
constexpr uint32_t k_setup_cleared_words = 0x1075E0;

// ---- the player car field and the lane starts (player_field.cpp) ---------------------------

// The state routines the player car and the path cars store in +12: the
// rolling start and the path cars' field (the racing one is
// k_car_routine_1DEBC, system_map.h).
constexpr uint32_t k_car_routine_rolling = 0x1DCD0;
constexpr uint32_t k_car_routine_path_field = 0x1DE20;

// ---- the car state starts and state routines (car_states.cpp) ------------------------------

// u8: 1 while the race begins with a rolling start.
constexpr uint32_t k_rolling_start_flag = 0x10525D;
// u8: the gear kept from one rolling-start field to the next.
constexpr uint32_t k_rolling_start_gear = 0x10525E;
// f32: the path cars' step scale, the unit constant while racing.
constexpr uint32_t k_path_step_scale_word = 0x105264;
// u32: race state cleared by the race start.
constexpr uint32_t k_race_start_cleared = 0x1051AC;
// The path-step scale of the demo, and the autopilot's rolling-start speed.
constexpr uint32_t k_demo_path_step_k = 0x60AD8;
constexpr uint32_t k_rolling_start_speed_k = 0x60ADC;

// ---- course path following and automatic driving (path.cpp) --------------------------------
//
// The other course words the path code reads: the last row N
// (k_course_length), the lane list (k_lane_list_word), the quad-to-node
// table (k_section_nodes_word, race_map.h) and the start bytes
// (k_start_bytes).

// u32: the centre row table (28-byte rows 0..N).
constexpr uint32_t k_centre_rows_word = 0x105508;
// u32: the lane point list, a word a lane: that lane's points (f32 x, z).
constexpr uint32_t k_lane_points_word = 0x104F64;
// u32: the steering history, four signed bytes, the newest in the low byte.
constexpr uint32_t k_steer_history = 0x10403C;
// s32: the state timer, in fields.
constexpr uint32_t k_state_timer = 0x104008;
// The lane starts' speed and speed factor, and follow_path's divisor of
// the height step once fewer than four steps remain.
constexpr uint32_t k_lane_start_speed_k = 0x62DC4;
constexpr uint32_t k_lane_start_factor_k = 0x62DC8;
constexpr uint32_t k_slow_approach_k = 0x60AF4;
// The path recording: its switch (1 on), u16 count and two bytes, and its
// rows (28 bytes each; the same RAM the start-up's unpacking window uses).
constexpr uint32_t k_path_recording_switch = k_word_1051A0;
constexpr uint32_t k_path_recording_count = 0x1051A8;
constexpr uint32_t k_path_recording_byte = 0x1051AA;
constexpr uint32_t k_path_recording_on = 0x1051AB;
constexpr uint32_t k_path_recording_rows = k_lzss_window;
// The high halves the lane-start code leaves in r2 (register values, not
// cells): the tuning constants' page and the grid table's page.
constexpr uint32_t k_lane_start_r2 = k_dynamics_grip_r2;
constexpr uint32_t k_grid_path_r2 = 0x70000;

// ---- the pit stop and the drive after the goal (pit.cpp) ----------------------------------
//
// The other cells the pit reads: the course (k_course), the chosen car
// (k_chosen_car), the pit stage byte (k_byte_104050), the camera byte
// (k_byte_1042C0), the game state byte (k_game_state: 13 the attract
// demo, 21 the race), the camera task's slot (k_camera_task_slot), the
// object whose flags the props and the drive board read
// (k_drive_friction_task), the word the gate clears (k_collide_view_word),
// the player car (k_player_car), the course length (k_course_length), the
// race clock (k_race_clock) and the race word k_race_start_cleared.

// u8: the race's number of laps.
constexpr uint32_t k_race_laps = 0x104016;
// s32: the pit timer, in fields.
constexpr uint32_t k_pit_timer_word = 0x104034;
// u8: the camera bytes after k_byte_1042C0.
constexpr uint32_t k_byte_1042C1 = 0x1042C1;
constexpr uint32_t k_byte_1042C2 = 0x1042C2;
// u16: the player car's yaw when the pit gate was passed.
constexpr uint32_t k_pit_gate_yaw = 0x1042DC;
// u32: the crew group's slot word (its first record, the members after it).
constexpr uint32_t k_crew_group_slot = 0x104604;
// u32 by course: the pit box list (a box record's address per box).
constexpr uint32_t k_pit_box_lists = 0x62AB4;
// u32 by car: seven f32 z adjustments of the crew's ground probes (k at 4k).
constexpr uint32_t k_crew_probe_adjusts = 0x62B68;
// u32 by car: the crew offsets, 12 bytes a member.
constexpr uint32_t k_crew_offsets = 0x62BE8;
// u32 by course: the pit point lists, a word by box (AND 7).
constexpr uint32_t k_pit_point_lists = 0x60B70;
// 8 bytes by course: the pit gate (f32 x, u32 kind).
constexpr uint32_t k_pit_gates = 0x62D58;
// 8 bytes by course: the two lane tables of the drive after the goal.
constexpr uint32_t k_way_out_lanes = 0x62D80;
// The pit entry speed, the lift step, the way-out divide x and the speed
// scale of the pit points.
constexpr uint32_t k_pit_entry_speed_k = 0x60AE0;
constexpr uint32_t k_pit_lift_step_k = 0x60AE4;
constexpr uint32_t k_way_out_divide_k = 0x60AE8;
constexpr uint32_t k_pit_speed_scale_k = 0x77B60;
// The camera task's routines in the pit lane and stopped (past the gate it
// runs the camera view update, k_fn_camera_view_update; the crew members
// run the figure routine, k_fn_figure_init).
constexpr uint32_t k_camera_routine_pit_lane = 0x0002ABC8;
constexpr uint32_t k_camera_routine_pit_stopped = 0x0002ABD4;
// The sound commands: the pit entry, a lift of the body.
constexpr uint32_t k_sound_pit_entry = 0xA0110A;
constexpr uint32_t k_sound_pit_lift = 0xA01148;
// The checkpoint timing's register values: the word that picks the race
// clock, and the value otherwise.
constexpr uint32_t k_checkpoint_clock_switch = k_race_start_cleared;
constexpr uint32_t k_checkpoint_left_r4 = 114;

// ---- the car pair contact and knock (collide_pair.cpp) ------------------------------------
//
// The local player's slot is k_racer_index, the knock countdown
// k_crash_shake_count, the hard-knock bit lies in k_race_cue_flags, the
// hardest knock's side code and other car are k_crash_kind and
// k_crash_other (system_map.h).

// f32: the hardest knock's speed difference this field.
constexpr uint32_t k_hardest_knock_speed = 0x10DD1C;
// u32: the local car's box front is shortened while this is not 1 and the
// camera view byte (k_byte_1042C0) is 0.
constexpr uint32_t k_collide_view_word = 0x1042C4;
// The largest height difference of two cars that still touch.
constexpr uint32_t k_collide_height_limit_k = 0x62F24;
// u8 by model: the offset of the model's word in the corner tables; u32 at
// + offset: the model's box corners (4 x f32 x, y, z).
constexpr uint32_t k_box_corner_offsets = 0x63170;
constexpr uint32_t k_box_corner_tables = 0x63184;

// ---- the car collision pass (collide_pass.cpp) ---------------------------------------------
//
// The pass also reads the car count (k_race_cars), the player car
// (k_player_car), the local slot (k_racer_index), the path node count
// (k_course_length), the link's racers (k_link_racers) and the push share
// (k_image_half); it resets the hardest knock (k_crash_kind, k_crash_other,
// k_hardest_knock_speed).

// The window rows: 16 x {u32 a, u32 b} by car count (cars taken after and
// before the player).
constexpr uint32_t k_collide_window_rows = 0x62F64;
constexpr uint32_t k_collide_window_row_bytes = 8;
constexpr uint32_t k_collide_window_row_count = 16;
// The two pair-order tables' addresses minus 2 (the word the window keeps):
// fewer than 16 cars, and 16 or more. Rows of 16 s16 entries.
constexpr uint32_t k_pair_order_small = 0x62FE2;
constexpr uint32_t k_pair_order_large = 0x63062;
constexpr uint32_t k_pair_order_row_bytes = 32;
// u8: the pair-order row (the field counter's low bits).
constexpr uint32_t k_pair_order_row = 0x10526D;
// u32: cleared by every pass.
constexpr uint32_t k_collide_cleared_word = 0x105260;
// The squared distance below which a pair is tested.
constexpr uint32_t k_collide_reach2_k = 0x630E4;
