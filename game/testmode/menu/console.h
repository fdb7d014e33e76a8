// The test mode's text screens and the diagnostic console.
//
// Test screens are text on the tile generator's four text layers (64 rows
// of 64 two-byte cells, 128 bytes a row). Every test screen prints through
// one small printing routine, of which each source file of the test mode
// holds its own copy: it lays the values out below the guest stack pointer
// as the game's con_printf reads them and calls it with the text draw
// routine. The console routines, called by guest address from the memory
// tests, print a character, a text or a number at a column and row of
// layer 0, clear it, copy texts, show a report and wait for a button or for
// time-base ticks, and hand out scripted menu choices. Texts and formats
// are data of the program image.
//
// The console's guest routines leave scratch registers behind besides
// their results (the cell after a print, a print's argument pointer, a
// queued clear's list pointer). A print or a clear notes them here, and the
// adapters write them into the guest registers before they return; a
// native caller that goes on without returning to the guest drops them.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_map.h"
#include "game/testmode/testmode_routines.h"

// ---- cells --------------------------------------------------------------------------------

// The cell of column x and row y of the text layer at page: the column's two
// bytes masked into the row, so that a column past 63 wraps within it.
constexpr uint32_t text_cell(uint32_t page, uint32_t x, uint32_t y) {
  return page + ((2 * x) & 0x7E) + 128 * y;
}
// The line at the foot of the test screens (row 44, column 19 of layer 0),
// and the title's cell of most of them (row 1, column 20).
constexpr uint32_t k_test_foot_cell = text_cell(k_text_layer_0, 19, 44);
constexpr uint32_t k_test_title_cell = text_cell(k_text_layer_0, 20, 1);

// ---- printing -----------------------------------------------------------------------------

// The four copies of the printing routine. They differ in the frame they
// take below the stack pointer (16 bytes for at most one value, 32 for
// more; the RAM tests' and the menu engine's copies take 32 only for
// exactly two, and are never given more), in whether they store two zero
// words above the values (the RAM tests' and the console's), and in
// whether they note their registers (the same two).
enum class print_copy {
  test,     // the RAM and ROM tests'
  console,  // the console's, the input, video and sound tests' and the boundary scan's
  guest,    // the menu engine's, the test pages' and the texture browser's
  frame,    // the developer editors'
};
// The most values each copy takes.
constexpr uint32_t k_print_values_most = 4;
constexpr uint32_t k_print_pair_values_most = 2;

// Prints the format at a guest address at the cell, with count values
// (beyond its copy's most the rest are dropped): the values stand at P - 4,
// P - 8, ... below the argument pointer P = r1 - frame + 4 count, the old
// r1 at P + 8 (the back chain), and r1 is lowered by frame + 16 around the
// call of con_printf(cell, P, format, text_draw, 0). Returns the cell after
// the text.
uint32_t print_values(print_copy copy, uint32_t cell, uint32_t format, const uint32_t* values,
                      uint32_t count);

template <print_copy Copy, class... V>
uint32_t print_as(uint32_t cell, uint32_t format, V... values) {
  constexpr uint32_t most = Copy == print_copy::test || Copy == print_copy::guest
                                ? k_print_pair_values_most
                                : k_print_values_most;
  static_assert(sizeof...(V) <= most, "this copy of the printing routine takes fewer values");
  const uint32_t words[k_print_values_most + 1] = {static_cast<uint32_t>(values)...};
  return print_values(Copy, cell, format, words, sizeof...(V));
}
template <class... V>
uint32_t test_printf(uint32_t cell, uint32_t format, V... values) {
  return print_as<print_copy::test>(cell, format, values...);
}
template <class... V>
uint32_t con_printf_c(uint32_t cell, uint32_t format, V... values) {
  return print_as<print_copy::console>(cell, format, values...);
}
template <class... V>
uint32_t con_printf_guest(uint32_t cell, uint32_t format, V... values) {
  return print_as<print_copy::guest>(cell, format, values...);
}
template <class... V>
uint32_t con_printf_frame(uint32_t cell, uint32_t format, V... values) {
  return print_as<print_copy::frame>(cell, format, values...);
}

// Queues the clearing of the four text layers.
void text_layers_clear();
// Queues the clearing of a text layer, noting the registers the console's
// clear leaves; returns the command list's new write pointer.
uint32_t diag_clear_layer(uint32_t page);

// ---- the registers left behind --------------------------------------------------------------

// Writes the registers the last print or clear noted into the guest
// registers, and forgets them.
void left_flush();
// Forgets them (also for tests and start-up).
void diag_left_drop();
// wait_vblank as the console calls it under the call contract, the pending
// registers written first.
void diag_wait_vblank_asm();

// ---- the console routines (rows TESTMODE_CONSOLE_ROUTINES) -------------------------------------
//
// x is a column and y a row of layer 0. The prints return the cell after
// their text.

void diag_clear();
uint32_t diag_putc(uint32_t x, uint32_t y, uint32_t character);
uint32_t diag_puts_alt(uint32_t x, uint32_t y, uint32_t text);
uint32_t diag_puts(uint32_t x, uint32_t y, uint32_t text);
void diag_puts_nothing(uint32_t x, uint32_t y, uint32_t text);
uint32_t diag_put_hex(uint32_t x, uint32_t y, uint32_t value);
uint32_t diag_put_dec(uint32_t x, uint32_t y, uint32_t value);
// Formats the value into the guest buffer; returns the address of the
// text's closing zero.
uint32_t diag_sprint_hex(uint32_t buffer, uint32_t value);
// Copies the zero-ended text at source to destination, its zero included;
// returns the address of the copied zero. The text is guest data: a copy
// that would read or write past the end of guest RAM stops there (with a
// log line) and returns the address at which it stopped.
uint32_t diag_strcpy(uint32_t destination, uint32_t source);
// Copies source after the text at destination; returns the address of the
// new zero, or where the walk stopped at the end of guest RAM.
uint32_t diag_strcat(uint32_t destination, uint32_t source);
// Waits until the time base has advanced by the 64-bit count.
void diag_delay(uint32_t count_high, uint32_t count_low);
// Waits for TEST or the other button: 1 when the other button was among
// the edges, 0 for TEST alone.
uint32_t diag_wait_button();
// The next scripted choice; the title and the items are not read.
uint32_t diag_menu_choice(uint32_t title, uint32_t items);
// The report screen of a test's verdict with a wait for a button; kind 0
// shows nothing.
void diag_report(uint32_t kind, uint32_t name);
