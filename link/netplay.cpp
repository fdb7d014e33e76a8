// The two-machine input exchange, off: no session is ever opened, so this
// machine has no role unless a test gives it one.
#include "link/netplay.h"

#include "link/link_session.h"
#include "runtime/devices/input.h"

namespace {
int g_role;  // 0 no pair, 1 the first machine, 2 the second
}  // namespace

int netplay_init_from_env() { return 1; }
int netplay_role() { return g_role; }
int netplay_active() { return 0; }
void netplay_shutdown() {}
int netplay_exchange(kt_input_record*, kt_input_record*, uint64_t) { return 0; }

void netplay_set_role_for_tests(int role) { g_role = role; }

namespace {

constexpr kt_input_exchange k_link_exchange = {link_sess_autojoin_buttons, netplay_exchange};

}  // namespace

void link_fit_input_exchange() { kt_input_exchange_fit(&k_link_exchange); }
