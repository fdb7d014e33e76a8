// The memory-test chain: the pages the main menu's memory-test item leads
// through (each advances the page byte before it tests, so consecutive
// entries of the page table form the chain), the sound ROMs' sum screen
// and the two runners that start the 3D board's memory tests with their
// scripted choices.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The sound-ROM sum screen: the sums the game keeps against the expected.
void srom_test_draw();
// The guest address of the sums the game keeps.
uint32_t srom_sums();
// The video-ROM test screen and the video-RAM test screens: the heads, the
// choice index, and the 3D board's tests called by guest address.
void vrom_test_run();
void vram_test_run();

// The pages.
void memtest_open();
void memtest_cpu_ram();
void memtest_cpu_rom();
void memtest_video_ram();
void memtest_video_rom();
void memtest_sound_rom();
void memtest_done();
