// Device map and guest memory access.
#include "runtime/bus.h"

uint8_t* kt_ram_base;
