// Link session, least form: no session runs, so contact, catch-up and the
// computer rivals stay on, no unit is parked and there is nothing to pump.
// Only the saved back-end choice is kept, so the settings file round-trips.
#include "link/link_session.h"

namespace {
int g_backend_saved;
}  // namespace

void link_sess_port_state(int, int, int) {}

void link_sess_set_probes(link_ground_probe, link_car_probe) {}

int link_sess_contact_off() { return 0; }

int link_sess_catchup_off() { return 0; }

int link_sess_rivals_off() { return 0; }

int link_sess_online_race() { return 0; }

uint32_t link_sess_field() { return 0; }

void link_sess_result(const link_race_result*) {}

void link_sess_contact_skipped() {}

int link_sess_unit_parked(int) { return 0; }

// The name a PC goes by when it has no better one.
const char* link_sess_hostname() { return "VORN RACE"; }

int link_sess_backend() { return g_backend_saved; }

int link_sess_backend_set(int flag) {
  g_backend_saved = flag != 0;
  return g_backend_saved;
}

const char* link_sess_backend_ini() { return g_backend_saved ? "modern" : "lockstep"; }

const char* link_sess_status() { return ""; }

int link_sess_idle() { return 0; }

// No online session exists to carry a name.
void kaltorrecomp_online_name_set(const char*) {}

void link_sess_reset() { g_backend_saved = 0; }

void link_sess_poll_begin() {}

void link_sess_poll_end() {}

uint32_t link_sess_autojoin_buttons(uint64_t) { return 0; }
