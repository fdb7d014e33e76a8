// The whole sound board as its bench and the instruction counts set it up:
// the 68000 driver's own routines in their foreground loop on a synthetic
// program ROM, both chips with 32 looping voices each, both effect DSPs on
// plain programs of 126 and 112 steps, the board inline on the caller's
// thread.
#pragma once
#include <cstdint>
#include <vector>

constexpr int k_bench_voices_a_chip = 32;

// The board up inline on this thread over the driver's own routines, every
// halfword 4 cycles, the driver entered at its foreground loop; with
// playing, the voices and the DSP programs, and with mpeg the music board
// playing it. False when the board is not present.
bool bench_sound_board_up(bool playing, const std::vector<uint8_t>* mpeg);
void bench_sound_board_down();
// Ten seconds of a stereo chord as MP3, encoded with sox and lame when
// called; empty without the encoders.
std::vector<uint8_t> bench_chord_mp3();
