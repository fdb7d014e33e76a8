// The race flow's printing of a formatted text: the HUD's and the 2D
// screens' texts go through con_printf with their values in the guest
// stack, as the game's own print routines pass them.
//
// Value i lies as a big-endian word at r1 - 4 (i + 1), downwards from the
// argument pointer r1; the stack pointer stands below them during the call
// (16 bytes below for up to three values, 32 for four), so that the
// printing's guest call cannot overwrite them, and is the caller's again
// afterwards.
#pragma once
#include <cstdint>

// The most values a print passes.
constexpr uint32_t k_print_values_max = 4;

// Prints the format at a guest address at the cell with the draw routine
// and the attribute byte, taking count (at most 4) values; returns the cell
// after the text.
uint32_t hud_print_values(uint32_t cell, uint32_t format, uint32_t draw, uint32_t attribute,
                          const uint32_t* values, uint32_t count);

template <class... V>
uint32_t hud_print(uint32_t cell, uint32_t format, uint32_t draw, uint32_t attribute,
                   V... values) {
  static_assert(sizeof...(V) <= k_print_values_max, "a print passes at most four values");
  const uint32_t words[k_print_values_max + 1] = {static_cast<uint32_t>(values)...};
  return hud_print_values(cell, format, draw, attribute, words, sizeof...(V));
}
