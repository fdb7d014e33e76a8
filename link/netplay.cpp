// The two-machine input exchange, off: no session is ever opened.
#include "link/netplay.h"

int netplay_init_from_env() { return 1; }
int netplay_role() { return 0; }
int netplay_active() { return 0; }
void netplay_shutdown() {}
int netplay_exchange(kt_input_record*, kt_input_record*, uint64_t) { return 0; }
