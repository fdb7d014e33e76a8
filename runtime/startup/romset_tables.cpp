// The tables of the standard split set. The member names (the maker's part
// numbers), sizes and CRC-32s of its 41 chips, the CRC-32s of the clone
// set's four program chips and the membership and order of every group are
// fixed by the original set and are not known to this build: all missing.
// Until they are filled in, the archive check refuses every archive (and
// says so); loose, already relocated images in the ROM folder work.
//
// Filled in, the chips are by role: 1 drive-board program (64 KB), 1 DMB
// program (128 KB), 4 program (512 KB each), 1 sound program (512 KB),
// 4 MPEG (2 MB each), 12 CROM bank (4 MB each), 2 samples (4 MB each) and
// 16 VROM (2 MB each).
#include "runtime/startup/romset.h"

const romset_tables romset_std_tables = {
    nullptr, 0,  // chip table: missing
    nullptr, 0,  // clone program CRC-32s: missing
    {},          // program group: missing
    {},          // CROM bank groups: missing
    {},          // VROM group: missing
    nullptr,     // sound program: missing
    {},          // samples: missing
    {},          // MPEG chips: missing
    nullptr,     // DMB program: missing
    nullptr,     // drive program: missing
};
