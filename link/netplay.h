// The two-machine input exchange. It opens only when a diagnostic switch
// names a peer, so in normal play it is off.
#pragma once
#include <cstdint>

struct kt_input_record;

int netplay_init_from_env();
int netplay_role();
int netplay_active();
void netplay_shutdown();
// Exchanges this machine's record for the field; 0 (nothing changed)
// without a session.
int netplay_exchange(kt_input_record* record, kt_input_record* current, uint64_t field);
