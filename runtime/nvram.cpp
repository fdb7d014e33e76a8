// The nv file. It is not kept yet: the board starts from its power-on
// memories every run and nothing is written at quit.
#include "runtime/nvram.h"

void kaltorrecomp_load_nvram() {}

void kaltorrecomp_save_nvram() {}

void kaltorrecomp_link_snapshot() {}
