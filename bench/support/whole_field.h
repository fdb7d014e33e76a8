// Everything the program does a field, on the synthetic course, as the
// whole field's bench and the instruction counts set it up: the game's field
// on the game course (bench/support/game_course.h: 16 cars, the 791-node
// scene); the sound board with its 68000 driver's own routines in their
// foreground loop, both chips' 64 looping voices and both effect DSPs, and
// the music board streaming a chord from its MPEG ROM through the mixer;
// the drive board's program with its force feedback to a wheel and a pad
// (bench/drive_subsystem.h); the scene model's build; the tile generator's
// two passes and the software 3D picture into the 496 x 384 canvas; and the
// present of the canvas, scaled twice, into an offscreen surface through
// SDL's software renderer.
//
// Inline, everything runs on the calling thread in one band. Threaded, the
// program's own threads do their part: the sound board and the mixer on
// theirs, a field behind, and the 3D picture in as many bands as `bands`
// asks (0: as the processors allow).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int k_bench_whole_width = 496, k_bench_whole_height = 384;

// What the set-up needs that a machine may lack: the MP3 the music board
// streams (bench_sound_chord_mp3); null without it, which the set-up
// refuses.
struct bench_whole_options {
  bool threaded = false;
  int bands = 1;
  const std::vector<uint8_t>* mpeg = nullptr;
};

// The board up with every part; false, saying why, when one is missing.
bool bench_whole_up(const bench_whole_options& options, std::string* why);
// Stops the sound board's threads and the bands' workers and lets the
// parts go.
void bench_whole_down();

// The parts of a field, in the order the program runs them.
enum bench_whole_part : int {
  k_whole_cars,     // the cars' physics, paths and collisions
  k_whole_world,    // the world's frame: the scene's nodes
  k_whole_sound,    // the field's end for the sound board (the whole board, inline)
  k_whole_drive,    // the drive board's field and its force feedback
  k_whole_build,    // the scene model's build
  k_whole_picture,  // the tile generator's passes and the 3D picture
  k_whole_present,  // the canvas into the offscreen surface
  k_whole_parts
};
extern const char* const k_bench_whole_part_names[k_whole_parts];

// One field, its parts in the program's order: the game's field (the
// cars, the world), then the field's end as the program runs it (the drive
// board, the build, the picture, the present, and last the sound board's
// field handed over). With seconds, each part's time added to it.
void bench_whole_field(double* seconds = nullptr);

// Samples the host was handed so far (the mixer's output), and the drive
// board's last torque: what shows the parts ran.
uint64_t bench_whole_audio_frames();
