// The imported car's pack. No pack can be made until its builder exists:
// the archive is not kept, nothing is built ahead, and a dump fails.
#include "r3d/halvex.h"

void kaltorrecomp_halvex_set_romzip(const romset_zip_ops*, const char*) {}

void kaltorrecomp_halvex_preload() {}

int kaltorrecomp_halvex_dump(const char*) { return 1; }
