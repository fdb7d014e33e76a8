// Device map and guest memory access.
#include "runtime/bus.h"

uint8_t* kt_ram_base;

const uint32_t* bus_tilegen_regs() { return nullptr; }
