// Least forms until the module is built.
#include "game/world/lod.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void r3d_lod_table_init() {}
void r3d_lod_set(uint32_t slot, const double distances[8]) {}
void lod_table_setup() {}
void lod_set_course_far() {}
void lod_mark(uint32_t bitmap, uint32_t slot) {}

void lod_table_init_abi() {}
void lod_set_abi() {}
void lod_set_course_far_abi() {}

WORLD_LOD_ROUTINES(KT_ROUTINE_FORMS)
