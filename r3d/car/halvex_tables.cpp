// The sibling set's chips for the imported car's pack: the member names of
// its 24 ROM chips in the zip (the maker's part numbers) and their CRC-32s,
// in interleave order per group. They are fixed by the original set and are
// not known to this build: all missing. Until they are filled in the pack
// is never built and the imported car is not offered; the console says so
// once, when the car is asked for or a dump is made.
//
// Filled in, every chip is 4 MB: four CROM chips (the group holding the
// texture table, the texture records and two model parts), four CROM3
// chips (two more textures) and sixteen VROM chips (the other seven parts).
#include "r3d/car/halvex_pack.h"

const halvex_chip_table halvex_std_chips = {
    {},  // CROM group: missing
    {},  // CROM3 group: missing
    {},  // VROM group: missing
};
