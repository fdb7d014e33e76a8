// A routine registered by its start-up constructor in a library source file
// that no test refers to by name: finding it by address proves that the
// registration survives linking.
#include "runtime/routine.h"

namespace {

void linked_probe_abi() { kt_ctx.r[3] = 0x4C494E4B; }  // "LINK"

}  // namespace

KT_REGISTER(linked_probe, 0x0000A000, kt_kind::verified)
