// Car motions: short frame tables of the program image that, frame by
// frame, override a car's body height and angles when it crashes, spins,
// is bumped or leaves the path; the player car's crash throw by its speed
// with a voice, and the crash cue sounds of the race proper. The car
// simulation, the rivals' field step and the walker object call them.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"

// The crash throw's results.
constexpr uint32_t k_throw_none = 0;     // the player car was below the lowest band
constexpr uint32_t k_throw_blocked = 1;  // a voice but no motion: motions are held
constexpr uint32_t k_throw_started = 2;  // a voice and the throw motion

// The motion bits of the car record's +720 that a motion start replaces:
// the bump, the spin and the off-path motion; and the speed-scaled bit.
constexpr uint16_t k_motion_bump = 0x0020;
constexpr uint16_t k_motion_spin = 0x0040;
constexpr uint16_t k_motion_off_path = 0x0080;
constexpr uint16_t k_motion_kinds = k_motion_bump | k_motion_spin | k_motion_off_path;
constexpr uint16_t k_motion_scaled = 0x0004;

// Reacts to a crash by the player car's speed (not the argument's): from
// 280 on a voice and its band's cue offset (player car +469); unless car
// motions are held (the crash hold countdown), the argument's crash
// strength (+335) is raised to at least 63 and the player car starts the
// band's throw motion and plays its first frame.
uint32_t car_crash_throw_player(uint32_t car);

// Starts a motion from a motion table on a car: the motion counts (+142,
// +238, +334) and the frame pointer (+504).
void car_motion_start(uint32_t car, uint32_t table);
// Plays the car's next motion frame (two in every fourth step); with no
// frames left it clears the motion's height and angles.
void car_motion_play(uint32_t car);

// Picks a motion from the car's one-shot requests (+0 bits 0x08000000 and
// 0x10000000, cleared here), its speed and its path node: a spin, a bump
// from speed 80, an off-path motion from speed 180 on the course's nodes.
void car_motion_check(uint32_t car);
// The player car's crash cues: the first (frame, kind) pair of its cue
// list whose frame is the frames left queues a cue sound.
void car_motion_cue_sound(uint32_t car);
// Each field: the crash hold while frames are left, the next frame, the
// cues or the speed scaling, and the player's countdowns.
void car_motion_update(uint32_t car);

// The same two as charged guest calls (their guest addresses' call
// bracket), as the car states make them.
void car_motion_check_call(uint32_t car);
void car_motion_update_call(uint32_t car);
