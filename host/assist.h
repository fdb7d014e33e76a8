// Steering assistance on the game's name-entry and selection screens: a pad
// stick or the steering keys walk the game's letters and choices the way a
// wheel's absolute position would.
#pragma once
#include <cstdint>

// What the game announced this field, and the controls' direction.
struct assist_in {
  int name_on;  // the name entry is announced
  int32_t letters;
  int select_on;  // a selection is announced
  int32_t step, last, shown;
  int8_t zones[16];   // one choice number per sixteenth of the steering range
  int32_t rate;       // 1..32
  int32_t deadzone;   // 0..16000, stick units
  int32_t stick_x;    // the pad's stick X, 0 without a pad
  int32_t kb_target;  // the keyboard's steering target: 0, 128 or 255
  int32_t cursor;     // the name entry's cursor, for the trace lines only
};

// What the assistance remembers between calls, one record per driver of it:
// the live sampling has its own, a replayed pad trace another.
constexpr int k_assist_entries = 8;
struct assist_name {
  float position;  // the game's steering units, -127..127
  int active;
  int32_t letters;  // the count seen last
};
struct assist_select {
  int active;
  int32_t step;                   // the step seen last
  int count;                      // table entries, 0..8
  int moved;                      // a deflection was seen since the step began
  float position;                 // in choices, 0..count - 1
  int entries[k_assist_entries];  // the steering value of each choice
};
struct assist_state {
  assist_name nm;
  assist_select sl;
};

// Fills the announcements (zeros for a screen not announced) and the rate
// and dead zone from the port; the stick and the keyboard target are the
// caller's and left as they are.
void assist_read_port(assist_in* in);
// The steering byte for this field: the given one, unless a screen's
// assistance applies. assist_steer keeps the live sampling's state;
// assist_steer_on the caller's (zeroed at first use).
int assist_steer(const assist_in* in, int steer);
int assist_steer_on(assist_state* st, const assist_in* in, int steer);
// Tests only: the live sampling's state of both screens forgotten.
void assist_reset();

// The steering byte that makes the game read the steering value s (-127 left
// to 127 right): 128 for 0, else just outside the game's dead band of 5 plus
// up to 75 beyond it.
int conv(int s);
// The nearest of the 29 letter positions -124, -116, ..., 100.
float snap(float p);
