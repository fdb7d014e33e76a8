// A routine registered by its start-up constructor in a library source file
// that no test refers to by name: finding it by address proves that the
// registration survives linking.
#include "runtime/ppc/routine.h"

#define LINKED_PROBE_ROUTINES(X) X(linked_probe, 0x0A000, verified, custom, 0)

LINKED_PROBE_ROUTINES(KT_ROUTINE_NAMES)

void linked_probe_abi() { kt_ctx.r[3] = 0x4C494E4B; }  // "LINK"

LINKED_PROBE_ROUTINES(KT_ROUTINE_FORMS)
