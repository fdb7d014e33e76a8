// The link session record: the one session this PC takes part in (its
// transport, units, delay, field counter, frame ring, session flags and the
// per-unit state), shared by the link's modules that run the session: the
// core (link/link_session.h), the messages' routing and handling, the rings
// and the leavers. Nothing outside link/ and its tests reaches it; the game
// and the runtime read the session through link/link_session.h.
#pragma once
#include <cstdint>
#include <cstdio>

#include "link/session_messages.h"
#include "runtime/core/port_records.h"
#include "link/transport/plat_ops.h"

struct tqlink_instance;

inline constexpr int k_link_units_most = 8;
inline constexpr int k_link_members = 8;
// The frame ring keeps this many fields of every unit: field F in slot F mod 64.
inline constexpr int k_link_ring_fields = 64;
// The port a LAN lobby listens on and a host binds.
inline constexpr uint16_t k_link_lan_port = 17265;
// The tag the session's transport sends in its HELLO, ACCEPT and ROSTER.
inline constexpr uint8_t k_link_transport_tag = 3;
// The peer time-out a session opens with.
inline constexpr uint32_t k_link_peer_timeout_ms = 5000;

// The session flags, one byte the host gives every unit.
inline constexpr uint8_t k_link_flag_contact_off = 0x01;
inline constexpr uint8_t k_link_flag_leaver_park = 0x02;
inline constexpr uint8_t k_link_flag_modern = 0x04;
inline constexpr uint8_t k_link_flag_catchup_off = 0x08;
inline constexpr uint8_t k_link_flag_rivals_off = 0x10;

// Ghost clock flags of a parked unit.
inline constexpr uint8_t k_ghost_countdown_runs = 0x01;
inline constexpr uint8_t k_ghost_race_clock_runs = 0x02;

// One unit's state, units 1 to 8.
struct link_unit {
  link_frame ring[k_link_ring_fields];
  // Leavers: parked (final unless provisional), the field its ghost was made
  // from, the ghost source, the newest frame from before its race, whether
  // it left before its race, and which of its ghost's clocks run.
  uint8_t parked;
  uint8_t provisional;
  uint8_t out_of_roster;
  uint8_t ghost_clocks;
  uint32_t park_field;
  link_frame park_frame;
  link_frame pre_race;  // valid 0 while none is held
  // Traffic: the host's last-heard time (platform ms), the newest field
  // received and whether there is one, the last keep-alive (platform ms with
  // its lowest bit set, 0 none).
  uint32_t last_heard_ms;
  uint32_t latest_field;
  uint8_t latest_valid;
  uint32_t last_keepalive_ms;
};

// The lobby answer's rate per asking address: at most 4 answers in any
// 1,000 ms, so the lobby cannot be made to reflect traffic at another
// machine. An address the table has no room for gets no answer.
inline constexpr int k_link_askers = 32;
inline constexpr int k_link_answers_per_window = 4;
inline constexpr uint32_t k_link_answer_window_ms = 1000;
struct link_asker {
  uint32_t address;
  uint32_t answered_ms[k_link_answers_per_window];  // its last answers, the oldest at `next` once full
  uint8_t count;  // answers held, up to 4
  uint8_t next;
};

// What the session asks of the link's modules beside it: the lobby of the
// MULTIPLAYER pages, the MODERN receive and the hub client. Each entry may
// be null (that module is not there), and the session then does without.
struct link_sess_neighbours {
  // The lobby: the session-up release enters its "in session" state and a
  // joiner remembers the host it joined; a shut-down without a transport
  // asks whether it is listing LAN sessions and resets its phase.
  void (*lobby_in_session)();
  void (*lobby_remember_host)();
  int (*lobby_listing)();
  void (*lobby_reset_phase)();
  // The MODERN receive: its state cleared and set up at the release, its
  // lines at the session's end, and what arrives for it.
  void (*modern_clear)();
  void (*modern_setup)();
  void (*modern_end_lines)();
  void (*modern_frame)(int unit, const link_frame* frame);
  void (*modern_clock)(int unit, double sample_fields);
  void (*modern_keepalive)(int unit);
  // The hub client: a message relayed through the hub (1 when it went out),
  // and its part of the shut-down (up: the session was up), which answers 1
  // when the hub session stays open after the race.
  int (*hub_relay)(const uint8_t* message, int length);
  int (*hub_end)(int up);
  // The ring's field: the LAN lobby's field while a lobby session is not
  // up, the link overlay's at the field's end, and the MODERN receive's
  // field begin, its pacing at the field's end and its switch-on (at field
  // f, once every board runs).
  void (*lobby_field)();
  void (*overlay_field)();
  void (*modern_begin)();
  void (*modern_pacing)();
  void (*modern_switch_on)(uint32_t field);
  // The hub client: its pump (the network serviced once), whether the hub
  // ended the session, whether it is recovering (the peer time-out waits),
  // whether it is open, and its ping (sent by the watchdog, from the
  // watchdog's thread).
  void (*hub_pump)();
  int (*hub_ended)();
  int (*hub_recovering)();
  int (*hub_open)();
  void (*hub_ping)();
  // The MODERN receive's halves of the ring's receives, which take over
  // once it is on (the token: 8 bytes; a block: ring index, 1,024 bytes).
  int (*modern_token_recv)(uint8_t* token);
  int (*modern_block_recv)(int index, uint8_t* block);
  // The MODERN clock schedule for the hub's lag estimate: 1 with its
  // origin and period (microseconds) once it has an origin, else 0.
  int (*modern_schedule)(double* origin_us, double* period_us);
  // The hub client for the MODERN field begin: whether the hub is in
  // trouble (a recovery runs, or it fell silent in the race), its REPORT
  // and its round trip in microseconds (0 before any).
  int (*hub_trouble)();
  void (*hub_report)();
  uint32_t (*hub_round_trip_us)();
};

// The platform's process-wide options, which the session sets before it
// makes a transport: the nonce bias of 4-byte draws, the port open binds
// (-1 the given one, 0 any free one) and where the row's log lines go.
struct link_plat_options {
  void (*set_nonce_bias)(int bias);
  int (*set_bind_port)(int port);
  void (*set_logger)(tql_log_fn logger);
};
// The process row's options (link/transport/plat_ops.h).
const link_plat_options* link_plat_options_vorn();

struct link_session {
  tqlink_instance* transport;     // the LAN session's, null online or when none
  const tql_plat_ops* platform;   // null while nothing is open
  const link_plat_options* options;  // the platform's; the process row's by default
  uint8_t host;
  uint8_t released;
  uint8_t up;  // the membership is fixed
  uint8_t cut;
  uint8_t dissolve;
  uint8_t hub_mode;
  uint8_t lobby_mode;
  uint8_t flags;
  int units;  // N, 1 to 8
  int unit;   // this unit, 1 to N
  int delay;  // D in fields
  int member_unit[k_link_members];      // 0 none
  int unit_member[k_link_units_most + 1];  // -1 none; [0] unused
  int own_member;  // online: this unit's member index as the hub gives it, -1 none
  uint32_t field;
  link_frame making;  // this unit's frame of the current field
  uint32_t peer_timeout_ms;
  uint8_t timeout_from_switch;
  int64_t end_field;  // -1 none
  char version[k_link_version_most + 1];
  // Addresses that also get every broadcast; with fan-out (a joiner aimed
  // at a host) a broadcast goes to the first alone.
  tql_addr addresses[8];
  int address_count;
  uint8_t fan_out;
  uint8_t version_checked[k_link_members];
  uint8_t version_refused;
  // The lobby's: the LAN port, the PLAYERS setting and its session id.
  uint16_t lan_port;
  int seats;
  uint32_t lobby_session_id;
  // Online: this machine decides on silent units, and the deciding unit.
  uint8_t deciding;
  int deciding_unit;
  uint64_t waits;
  uint64_t waited_ms;
  uint8_t modern_on;      // the MODERN receive has taken over from the wait
  uint8_t park_by_hub;    // the hub told of the leave being parked
  uint32_t last_park_ms;  // the last parking, platform ms with its lowest bit set (0 none)
  link_unit units_state[k_link_units_most + 1];  // [0] unused
  uint64_t contact_skipped;
  uint64_t roster_filtered;
  uint8_t pin_set;
  uint8_t pin_a;
  uint8_t pin_b;
  uint64_t frames_sent, bytes_sent, live_frames_sent, live_bytes_sent;
  uint8_t trim;
  uint8_t modern_wanted;
  uint64_t release_us;
  FILE* trace;  // KT_LINK_HASHLOG's, from the release to the shut-down
  char status[201];  // the MODERN status text, at most 200 characters
  link_asker askers[k_link_askers];
};

// What outlasts a session: the sessions brought up since start, this
// unit's game state as the game last reported it, the game's probes, and
// whether the hash log was written before (a later session appends).
struct link_sess_lasting {
  int ring_number;
  int own_state;
  link_ground_probe ground_probe;
  link_car_probe car_probe;
  uint8_t trace_written;
};

// The session record: the one session of the program.
extern link_session S;
link_sess_lasting& link_sess_kept();
// The neighbours' record in use (never null: every entry null by default).
const link_sess_neighbours& link_sess_neighbours_in_use();
// Installs the neighbours' record; null returns to none.
void link_sess_set_neighbours(const link_sess_neighbours* neighbours);

// A unit's state, or null outside 1 to 8.
link_unit* link_sess_unit_state(int unit);
// A unit's frame of field F when the ring holds it (valid and that field),
// else null.
const link_frame* link_sess_frame(int unit, uint32_t field);
// The platform's millisecond clock in 32 bits, 0 without a platform.
uint32_t link_sess_now_ms();
// The microsecond clock of the session's timings.
uint64_t link_sess_now_us();
// Tests only: the microsecond clock (null, and after link_sess_reset: the
// host's counter).
void link_sess_set_us_clock(uint64_t (*now_us)());
// Clears the record for a session that opens: everything zero, no unit
// given, the end field -1 (KT_LINK_FAULT_RXERR's field when set), the peer
// time-out 5,000 ms (KT_LINK_TIMEOUT_MS's when above 0), the LAN port, the
// platform's options the process row's.
void link_sess_clear();
