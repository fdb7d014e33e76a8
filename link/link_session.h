// Link session: what the runtime's port calls ask of the link. Until the
// link exists no session ever runs, and every answer is the one for "no
// session".
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/port_records.h"

// The game's dead-reckoning probes (link_ground_probe, link_car_probe) and
// its race result (link_race_result) are the port's records:
// runtime/core/port_records.h.

void link_sess_port_state(int game_state, int link_status, int racers);
void link_sess_set_probes(link_ground_probe ground, link_car_probe car);
int link_sess_contact_off();
int link_sess_catchup_off();
int link_sess_rivals_off();
int link_sess_online_race();
uint32_t link_sess_field();
void link_sess_result(const link_race_result* record);
void link_sess_contact_skipped();
// Unit 0 asks whether any other unit is parked.
int link_sess_unit_parked(int unit);
const char* link_sess_hostname();
// The back end: 1 modern, 0 lockstep.
int link_sess_backend();
int link_sess_backend_set(int flag);
const char* link_sess_backend_ini();
const char* link_sess_status();
int link_sess_idle();

// The online player name from the settings; null or empty leaves it.
void kaltorrecomp_online_name_set(const char* name);

// Tests and start-up only.
void link_sess_reset();

// Around the platform's event poll, every field and every paused pass.
void link_sess_poll_begin();
void link_sess_poll_end();
// The session's automatic button presses for the field (START while it
// auto-joins a lobby); 0 without a session.
uint32_t link_sess_autojoin_buttons(uint64_t field);
