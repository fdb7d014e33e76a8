// Link session core: what the runtime's port calls and the game ask of the
// one link session this PC takes part in (each answers "no session" until
// the session is released), the saved back-end choice, and the session's
// life: the transport opened for a LAN session, the session-up release and
// the shut-down. The session record itself is link/session_record.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/transport/plat_ops.h"
#include "runtime/core/port_records.h"

// The game's dead-reckoning probes (link_ground_probe, link_car_probe) and
// its race result (link_race_result) are the port's records:
// runtime/core/port_records.h.

// ---- what the runtime's port calls forward to ----------------------------------

void link_sess_port_state(int game_state, int link_status, int racers);
void link_sess_set_probes(link_ground_probe ground, link_car_probe car);
// Session flag bits 0, 3 and 4 of a released session.
int link_sess_contact_off();
int link_sess_catchup_off();
int link_sess_rivals_off();
// An online race of two or more units runs (link/hub/records.cpp, with the
// result below).
int link_sess_online_race();
// The lockstep field counter of a released session.
uint32_t link_sess_field();
void link_sess_result(const link_race_result* record);
void link_sess_contact_skipped();
// Unit 0 asks whether any unit is parked; another unit 1 to N whether it
// is. 0 for this unit, out of range, before the release and after the ring
// was cut.
int link_sess_unit_parked(int unit);
const char* link_sess_hostname();
// The back end: 1 modern, 0 lockstep. KT_LINK_BACKEND decides when set,
// else the saved choice.
int link_sess_backend();
// Sets the saved choice for this run; answers !!flag.
int link_sess_backend_set(int flag);
// The saved choice as the settings file stores it: "modern" or "lockstep".
const char* link_sess_backend_ini();
// The MODERN status text while MODERN is wanted and the session is up, else "".
const char* link_sess_status();
int link_sess_idle();

// The online player name from the settings; null or empty leaves it.
void kaltorrecomp_online_name_set(const char* name);

// Tests and start-up only: every session and saved choice forgotten, the
// settings file back to "vornrace.ini".
void link_sess_reset();

// Around the platform's event poll, every field and every paused pass.
void link_sess_poll_begin();
void link_sess_poll_end();
// The session's automatic button presses for the field (START while it
// auto-joins a lobby); 0 without a session.
uint32_t link_sess_autojoin_buttons(uint64_t field);

// ---- the session as the game and the boards see it -------------------------------

// This unit's number and the units of a released session (0 before).
int link_sess_unit();
int link_sess_units();
// The session flags, also before the release.
int link_sess_flags();
// 1 with the two pinned values when the session pins the game's settings.
int link_sess_settings_pin(uint8_t* a, uint8_t* b);
// The game's probes as installed (null none).
link_ground_probe link_sess_ground_probe();
link_car_probe link_sess_car_probe();

// ---- the saved back-end choice ----------------------------------------------------

// The settings file whose link_backend key holds the saved choice (start-up
// gives the configuration record's; null or empty: "vornrace.ini"). A new
// file forgets a choice already read.
void link_sess_settings_file(const char* path);
// The saved choice, read from the settings file once and then kept: the
// last link_backend line decides, 1 when its value begins "modern" or
// "MODERN" or its number is 1; 0 without one.
int backend_saved();

// ---- the version every unit of a session shares -----------------------------------

// "vorn-link/1 v0.0.15 <build>" (link/link_version.h), or KT_LINK_VERSION in
// its place, at most 63 characters.
const char* link_sess_version_text();

// ---- the session's life -------------------------------------------------------------

// Opens the LAN transport (a joiner aimed at `address`, null for none): the
// host flag; the platform's logger, nonce bias (1 host, 2 joiner) and bind
// port (the LAN port for a host, any for a joiner); a joiner aimed at an
// address sends its broadcasts there alone. The instance is made when there
// is none and started searching with this machine's name (15 characters at
// most), tag 3, the PLAYERS setting for a host (0 for a joiner) and manual
// lock. 0, or -1 with "[link] cannot open UDP port %u" and no instance.
[[nodiscard]] int rr_open(int host, const tql_addr* address);
// The transport's logger: "[tqlink] <text>" under KT_LINK_TRACE.
void rr_log_fn(const char* text);
// The session-up release: the game sees the session from now on.
void mp_release();
// The release's back-end part, which the direct start shares: the MODERN
// state cleared, MODERN wanted exactly when flag bit 2 is set, the traffic
// counters cleared, the release time taken, trimming on with MODERN, and
// MODERN's set-up when wanted.
void link_sess_release_backend();
// Ends the session: its statistics, the transport shut down and freed, the
// hub's part, and the session no longer up nor released.
void link_sess_shutdown();
