// Native routines of the game's system layer that the frame cycle calls,
// ahead of their own modules: each does nothing yet.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

void switches_read_main();
void io_service_read();
void io_adc_update();
void link_before_state();
void palette_queue_drain();
void cmd_list_run();
void layers_scroll_commit();
void drive_board_service();
void credit_sound_update();
// Prints the format at a guest address with the guest argument pointer at
// a text cell.
void con_printf(uint32_t cell, uint32_t args, uint32_t format);
