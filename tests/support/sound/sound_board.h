// A sound board for the tests: brought up over a synthetic program with the
// threads a test chooses, the fields run to their end, and every field
// record the board hands the mixer kept as it was handed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sound/board/board_records.h"

namespace kt_test {

// Where the board's fields and the mix run.
enum class sound_threads {
  inline_board,     // both on the main thread
  board_thread,     // the board's thread, which mixes too
  board_and_mixer,  // the board's thread and the mixer's (the default)
};
const char* sound_threads_name(sound_threads threads);

// The least program the board comes up on: its 16 bytes of reset vectors.
extern const uint8_t k_sound_program[16];

// Brings the board up over k_sound_program with the threads chosen, SSP 1's
// MIDI bytes read out as they arrive (snd_midi_drain_for_test) (their
// switches stay set until the board is reset by the guest fixture or by
// sound_board_down). Returns sound_present().
int sound_board_up(sound_threads threads = sound_threads::board_and_mixer);
// The board back to power-on, its threads stopped, the stand-ins and
// records removed, the thread switches cleared.
void sound_board_down();

// Runs n guest fields' ends and waits until the board and the mixer have
// made and mixed them all.
void sound_fields(int n);

// A field record as the board handed it: its samples and events.
struct kept_field {
  uint32_t samples = 0;
  std::vector<int32_t> ssp1;  // left, right by sample
  std::vector<int32_t> ssp2;
  std::vector<snd_line_event> events;
};
bool operator==(const kept_field& a, const kept_field& b);

// From now on every record handed to the mixer is kept; with mix it is then
// mixed as usual, without it the record keeps its events, so the board
// goes on appending to them in the fields it fills again.
void keep_field_records(bool mix = true);
std::vector<kept_field> kept_fields();

// A line event's kind, sample and value as one text for comparisons:
// "byte 13 90" (sample, byte in hex) or "cue 41 AF6F03 1" (sample, command,
// flag).
std::string line_event_text(const snd_line_event& e);
// Every event of the kept fields, each sample counted from the first kept
// field's start: "byte 853 A0".
std::vector<std::string> kept_event_texts();

}  // namespace kt_test
