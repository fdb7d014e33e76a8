// The relocation data of the standard set's program. Its values follow from
// the two program versions of the set and are not known to this build: the
// 50 ranges with their CRC-32s, the 25 fills, the 2,279 pointer and 1,679
// branch fix-up offsets, the CRC-32 of the rebuilt block and the CRC-32s of
// the four program chips are all missing. Until they are filled in, no
// program assembled from an archive relocates (the archive check refuses
// every archive before that anyway); loose, already relocated images work.
#include "runtime/startup/romreloc.h"

const romreloc_tables romreloc_std_tables = {
    {0, 0, 0, 0},  // program chip CRC-32s: missing
    nullptr, 0,    // ranges: missing
    nullptr, 0,    // fills: missing
    nullptr, 0,    // pointer fix-ups: missing
    nullptr, 0,    // branch fix-ups: missing
    0,             // block CRC-32: missing
};
