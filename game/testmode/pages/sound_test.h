// The sound tests' pages: the automatic test plays every effect of the
// effects list in turn; the manual effects, engine and music tests step
// through their lists and play the current entry on START. Everything
// reaches the sound board as queued sound commands; select leaves for the
// sound menu with music and effects off.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// ---- the sound commands ----------------------------------------------------------------------

// Effects play 0xA01100 + the play code and stop 0xA01100 + the stop code
// sign-extended (none for k_sndtest_no_stop); engines play 0xA07400 OR the
// code, then 0xA0703F; music plays 0xAF6F00 OR the code.
constexpr uint32_t k_snd_effect_base = 0xA01100;
constexpr uint32_t k_snd_engine_base = 0xA07400;
constexpr uint32_t k_snd_engine_start = 0xA0703F;
constexpr uint32_t k_snd_music_base = 0xAF6F00;
constexpr uint32_t k_snd_effects_off = 0xA00001;
constexpr uint32_t k_snd_music_off = 0xAF0318;
constexpr uint16_t k_sndtest_no_stop = 0xFFFF;

// An entry of a sound list.
constexpr uint32_t k_sndtest_entry_bytes = 12;
constexpr uint32_t k_sndtest_name = 0;
constexpr uint32_t k_sndtest_play = 4;
constexpr uint32_t k_sndtest_stop = 6;
constexpr uint32_t k_sndtest_duration = 8;

// What a frame did: the answer of the frame bodies.
enum class sndtest_event : uint32_t { none = 0, played = 1, stepped = 2, timed_out = 3 };

// ---- the pages' helpers --------------------------------------------------------------------------

// con_printf at the cell with no argument or one; answers the cell after
// the text.
uint32_t print_guest(uint32_t cell, uint32_t format, bool has_argument, uint32_t argument);
// The four text layers cleared and the three titles printed, the third
// with the word at k_exit_text_word.
void st_print_page(const uint32_t (&titles)[3]);
// The label, then the entry's name over it, at the name cell.
void st_print_name(uint32_t label, uint32_t format, uint32_t entry);
// Sends the off command, moves the index by direction (+1 or -1) and wraps
// it into the list whose count word is at list.
void st_step(uint32_t list, int32_t direction, uint32_t off_command);

// ---- routines (rows TESTMODE_SOUND_TEST_ROUTINES) -------------------------------------------

void sndtest_auto_enter();
sndtest_event sndtest_auto_frame();
void sndtest_manual_enter();
sndtest_event sndtest_manual_frame();
void sndtest_engine_enter();
sndtest_event sndtest_engine_frame();
void sndtest_music_enter();
sndtest_event sndtest_music_frame();
// On a select edge: the sound menu's page, music off, effects off, and 1;
// else 0.
uint32_t sndtest_exit_check();
// Music off, then effects off.
void sndtest_silence();
