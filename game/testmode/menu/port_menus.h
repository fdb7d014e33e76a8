// What the menu engine takes from the port's own menu pages: the main
// menu's descriptor, widened by the port's two pages.
#pragma once
#include <cstdint>

// Whether the port's pages are on: they are unless the diagnostic switch
// KT_DIFF is set. Read once and kept (until the switches are reset).
bool port_pages_on();

// Writes the text with its closing zero into guest memory at at: the
// texts the port's pages build.
void port_put_text(uint32_t at, const char* text);

// The guest address of the main menu descriptor: with the port's pages
// on, the program image's menu copied to k_port_main_menu with INPUT
// SETTINGS and MULTIPLAYER after its item 7 (both leading to item 7's
// page, the game-assignments page), the later items four rows lower; with
// them off, the program image's own.
uint32_t port_mainmenu();
