// Comm board: what the device map and the field clock ask of it.
#pragma once
#include <cstdint>

int comm_board_fitted();
uint32_t comm_board_bus_read(uint32_t address, int size);
void comm_board_bus_write(uint32_t address, uint32_t value, int size);
// Once a field, late in the field.
void comm_board_vsync();
