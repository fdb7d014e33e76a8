// Steering assistance on the name-entry and selection screens.
#include "host/assist.h"

#include <cstring>

void assist_read_port(assist_in* in) { std::memset(in, 0, sizeof *in); }
int assist_steer(const assist_in*, int steer) { return steer; }
void assist_reset() {}
