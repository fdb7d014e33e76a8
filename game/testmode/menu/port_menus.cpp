// The port's menu pages as the menu engine sees them, before they are
// built: the program image's main menu, and no coin setting values drawn.
#include "game/testmode/menu/port_menus.h"

#include "game/testmode/testmode_map.h"

uint32_t port_mainmenu() { return k_main_menu; }

void coinsetting_draw() {}
