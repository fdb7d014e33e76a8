// The workloads the benchmarks and the instruction counts share: a board up
// with a synthetic program image, a chain of routines that the run loop
// steps through one routine at a time, and the drive board's runner on a
// busy program.
#pragma once
#include <cstdint>

#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"

// The boards' rows fitted into the device table as the program fits them,
// before a benchmark brings the board up.
void bench_fit_board_rows();

// The context reset, the interrupt controller and the device map up, with
// the boards' rows fitted.
void bench_board_up();

// k_bench_chain_len routines from k_bench_chain_base, each charging a few
// instructions and going on to the next; the last ends the run as an
// interrupt routine does. The high list is filled too, with routines that
// do nothing, from k_bench_high_base on 0x100 apart. Registered and frozen
// once.
constexpr uint32_t k_bench_chain_base = 0x1000;
constexpr int k_bench_chain_len = 256;
constexpr uint32_t k_bench_high_base = 0xFFF00000;
void bench_chain_up();

// The chain from its first routine through the run loop; 1 when it ended as
// an interrupt routine ends.
int bench_chain_run();
// The same chain through a bare table of its adapters by guest word, the
// floor the run loop cannot beat.
uint32_t bench_chain_bare();

// ---- the sound board's mixer ----

struct snd_field_record;
// A field of the sound board's output as play gives it: 767 samples of
// both chips, and a command byte every 14 samples as the board paces them
// with a cue beside two of them.
// The mixer empties the events; bench_sound_field_refill puts them back.
snd_field_record* bench_sound_field();
void bench_sound_field_refill(snd_field_record* field);
// The headless host, answering the mixer's question for four channels
// with surround.
void bench_sound_host(int surround);

// ---- the music board ----

// The music board's Z80 program booted on an image of zeros (no tracks)
// over the MPEG bytes, which stay the caller's, and its player started over
// the whole image, looping onto it (bench_dmb_play_whole, which the player
// alone takes too). bench_dmb_down detaches the board.
void bench_dmb_playing(const uint8_t* mpeg, uint64_t size);
void bench_dmb_play_whole(uint32_t end);
void bench_dmb_down();

// ---- an SSP chip's voices ----

struct sn_chip;
// A chip (SSP 2's kind: no callbacks) over a sound RAM of noise with the
// given number of slots playing looping 8-bit waves, each at its own pitch
// and pan, MVOL 15 and its DSP stopped. The one chip is made again by each
// call.
sn_chip* bench_ssp_voices(int voices);
// Chip 0 or 1 of two over sound RAMs of noise, each running a plain effect
// DSP program of the given number of steps (random fields, every input
// below the stop value, memory on the odd steps); both are made again by
// each call.
sn_chip* bench_ssp_dsp(int steps, int chip);

// ---- the drive board's runner ----

// The drive board's runner on a program of 4-T instructions with a resume
// point at each: its timer set at reset (the tests' rt_timer_start), a busy
// loop, and an NMI routine of three 4-T steps and RETN. Reset and injected
// each call.
void bench_drive_up();
// One field of the drive board: the instructions it stepped (the NMIs'
// entries not counted).
int64_t bench_drive_field();
// The runner on from where it stands for about steps instructions.
void bench_drive_steps(int64_t steps);
// The drive program itself on an erased image with a curve entry, from
// reset into its main loop: idle in mode 1, or (mode4 true) in mode 4 with
// the centring table, a table effect and the stop's overlay running.
void bench_drive_program_up(bool mode4);
// One field of the drive program; the times the runner entered one of its
// routines that field.
int64_t bench_drive_program_field();
