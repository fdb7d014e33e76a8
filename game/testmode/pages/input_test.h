// The input tests: the memory-test chain's input-test screen (every
// analogue channel's value and every switch's state as this field reads
// them, and the settings EEPROM's write count or the board's status line),
// and the test menu's input test page, which shows the cabinet's switches
// and the first three analogue channels live until two switches are held
// together.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// One switch of the input test page: its label's column and line, the
// label (the text is its own format), the state's format when off (on's
// follows 4 bytes later), and the switch word's mask and the value it
// shows on for.
struct it_switch {
  uint8_t column, line;
  uint32_t label, state_format, mask, expected;
};
// The page's switches: the coin switches, the gear lever's field (rows 2
// to 5, one value of it each), VIEW 1 to 4, START, TEST and the others.
constexpr uint32_t k_it_switch_count = 15;
extern const it_switch IT_SWITCHES[k_it_switch_count];
// Whether a row shows on for a switch word.
constexpr bool it_switch_on(const it_switch& s, uint32_t switches) {
  return (switches & s.mask) == s.expected;
}

void input_test_draw();
// The screen's lines from the records as the switch words and the
// analogue values stand now (the draw reads them first).
void input_test_lines();

// The input test page's entry: the next page, its title and help line.
void inputtest_enter();
// One frame: the analogue channels read, every switch row and the three
// values printed over the last frame's, and the main menu when TEST and
// the other button, or the two others, are held together.
void inputtest_frame();
