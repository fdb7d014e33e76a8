// What the menu engine takes from the port's own menu pages: the main
// menu's descriptor and the coin settings' values. The port's pages are
// not built yet: the main menu is the program image's own, and the coin
// settings menu shows no values beside its items.
#pragma once
#include <cstdint>

// The guest address of the main menu descriptor.
uint32_t port_mainmenu();
// Prints the coin settings' current values on the coin settings menu.
void coinsetting_draw();
