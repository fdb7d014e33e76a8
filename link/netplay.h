// The two-machine input exchange. It opens only when a diagnostic switch
// names a peer, so in normal play it is off.
#pragma once
#include <cstdint>

struct kt_input_record;

int netplay_init_from_env();
// 0 without a pair, 1 the first machine, 2 the second.
int netplay_role();
int netplay_active();
void netplay_shutdown();
// Exchanges this machine's record for the field; 0 (nothing changed)
// without a session.
int netplay_exchange(kt_input_record* record, kt_input_record* current, uint64_t field);

// Fits the link's input exchange into the latch (kt_input_exchange): the
// session's automatic join buttons and this exchange.
void link_fit_input_exchange();

// Tests only: the role netplay_role answers (0 puts it back).
void netplay_set_role_for_tests(int role);
