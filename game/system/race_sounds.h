// The race sounds: the engine note, tyre noise, echo and the event cues of
// the player car, the course sounds, the commentary with its driving tally,
// the overtaking voice and the cue played only in front of the camera. Every
// command goes through the sound-command queue.
//
// Car records are guest data: a car whose 768 bytes do not lie whole in
// guest RAM is no car, and its routines send nothing.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// The cue flag bits (k_race_cue_flags).
constexpr uint32_t k_cue_flag_brake = 0x01;
constexpr uint32_t k_cue_flag_runoff_a = 0x02;
constexpr uint32_t k_cue_flag_runoff_b = 0x04;
constexpr uint32_t k_cue_flag_crash = 0x08;
constexpr uint32_t k_cue_flag_scrape = 0x10;
constexpr uint32_t k_cue_flag_lap = 0x20;

// The highest engine note and the throttle level's range.
constexpr uint32_t k_engine_note_top = 127;
constexpr uint32_t k_throttle_low = 112;
constexpr uint32_t k_throttle_high = 127;

// The race start's commands and the chosen car's two start words.
void race_sound_start();
// The engine note from the player car's engine speed, the load accumulator,
// and the note's commands by the chosen car when the note changed.
void engine_sound_update();
// The note on channels 0 and 4, then the car's own extra.
void engine_note_plain(uint32_t note);
void engine_note_shift(uint32_t note);
void engine_note_throttle(uint32_t note);
// The tyre level from the slide and the surface command.
void tyre_sound_update();
// Each field's cues of the player car, in their order.
void race_sounds_update();
void track_echo_update(uint32_t car);
void spin_voice(uint32_t car);
void scrape_sound();
void cue_1129(uint32_t car);
void cue_1116();
void cue_114E(uint32_t car);
void brake_hard_cue(uint32_t car);
void runoff_sound(uint32_t car);
// 1 when the voice is spoken, else 0.
uint32_t crash_voice(uint32_t car);
void course_sound();
void course1_sound();
void course2_sound();
// The index of the tally that spoke, or -1.
int32_t commentary_update(uint32_t car);
void driving_tally();
// 1 when the table has a command for the counter byte's value (sent, the
// hold set and the counter raised), else 0.
uint32_t commentary_say(uint32_t counter, uint32_t table);
void overtake_voice();
// 1 when the point lies in the box in front of the camera and the command
// was sent, else 0.
uint32_t cue_near_camera(uint32_t command, double x, double y, double z);
