// The hub client: joins this machine to an online session through the relay
// hub and carries the ring's traffic through it once the race runs. It owns
// the record HB (what the hub last said about the session: registration,
// membership, start, queue, hand-over, end, recovery after a hub restart)
// and reaches the network through the session's platform row. No thread of
// its own: the session and the lobby call hub_pump on the main thread; the
// watchdog calls hub_ping from its thread while the main thread stalls.
//
// The hub's answers are unsigned: they are taken only from the chosen hub's
// address and port, and every name and text in HB is shown with bytes
// outside 0x20 to 0x7E as '?'. The key is never logged; the client number
// is logged once at the welcome and shown on no page.
#pragma once
#include <atomic>
#include <cstdint>

#include "link/hub/datagrams.h"
#include "link/hub/online_settings.h"
#include "link/session_record.h"

inline constexpr uint32_t k_hub_ping_race_ms = 500;
inline constexpr uint32_t k_hub_ping_lobby_ms = 250;
inline constexpr uint32_t k_hub_silence_ms = 1000;
inline constexpr uint32_t k_hub_recovery_ms = 15000;
inline constexpr uint32_t k_hub_recovery_step_ms = 500;
inline constexpr uint32_t k_hub_round_trip_most_us = 9999999;
inline constexpr int k_hub_stale_corrections_most = 4;
inline constexpr int k_hub_delay_most = 16;

struct hub_roster_place {
  uint8_t place;
  uint8_t ready;
  char name[k_hub_name_size + 1];
};

// One window of the lag estimate: its number (-1 none), the least sample
// (fields) and the samples it took.
inline constexpr int k_hub_lag_windows = 4;
inline constexpr double k_hub_lag_window_us = 500000.0;
inline constexpr double k_hub_report_us = 500000.0;
struct hub_lag_window {
  int64_t number;
  double least;
  uint32_t count;
};

struct hub_client_state {
  online_settings_record settings;
  // The hub.
  tql_addr hub;
  uint32_t client;  // 0 none
  uint8_t welcomed;
  char hub_name[k_hub_hub_name_size + 1];
  // Refusals.
  uint8_t refusal;  // 0 none
  uint8_t refused_request;
  uint8_t update_required;
  char current_version[24];
  // The session.
  uint32_t session;
  uint8_t in_session;
  uint8_t place;  // 1 host
  uint8_t players;
  uint8_t seats;
  uint8_t session_state;  // of the last PONG
  uint8_t ended_reason;   // 0 not ended
  char session_name[k_hub_name_size + 1];
  // The START.
  uint8_t started;
  uint8_t start_units;
  uint8_t start_delay;
  uint8_t start_unit;
  uint8_t start_flags;
  // Timers (platform ms) and the round trip.
  uint32_t last_heard_ms;
  std::atomic<uint32_t> last_ping_ms;
  uint32_t last_request_ms;
  uint32_t no_session_since_ms;  // 0 none
  uint8_t silence_logged;
  std::atomic<uint32_t> ping_seq;
  uint32_t round_trip_us;
  uint32_t round_trip_min_us;
  // After a race.
  uint8_t unlock_pending;
  uint8_t starts_ignored;
  uint32_t last_unlock_ms;
  uint8_t previous_to_come;
  uint8_t previous_seats;
  // The queue.
  uint8_t queued;
  uint8_t queue_dropped;
  uint32_t queued_session;
  uint8_t queue_position;
  uint8_t queue_players;
  uint8_t queue_seats;
  uint8_t queue_racing;
  char queue_name[k_hub_name_size + 1];
  uint8_t looking_again;
  uint32_t looking_since_ms;
  // The hand-over.
  uint8_t handover_pending;
  int handover_counter;  // -1 none yet
  uint8_t new_unit;
  uint8_t units_left;
  uint8_t handover_racing;
  uint8_t pinned_difficulty;  // 255 none
  uint8_t pinned_game_mode;   // 255 none
  char new_host[k_hub_name_size + 1];
  uint32_t handover_field;  // the ring's field when the old host was parked
  // The roster of the last PONG that held one.
  int roster_count;
  hub_roster_place roster[k_hub_roster_most];
  // Recovery after a hub restart.
  uint8_t recovering;
  uint32_t recovery_start_ms;
  uint32_t last_attempt_ms;
  // Counters.
  uint64_t relays_sent;
  uint64_t relayed_received;
  uint64_t hclock_received;
  // The chosen hub: -1 the configured hub alone.
  int chosen_index;
  uint8_t chosen;  // a hub is chosen: its answers are taken
  char chosen_label[k_hub_label_size + 1];
  uint32_t chosen_round_trip_us;
  // The MODERN lag estimate from the relayed stamps: four windows of
  // 500,000 us divided by the time scale, the estimate in fields, and the
  // next REPORT time (us).
  hub_lag_window lag_windows[k_hub_lag_windows];
  double lag_estimate;
  uint8_t lag_valid;
  uint64_t next_report_us;
};

// The client's record (read-only outside the client).
const hub_client_state& hub_client();

// Opens the hub: the online settings from the settings file's folder, the
// host resolved (a dotted address taken as it stands), the socket opened on
// any local port without broadcast, the session's hub mode set. 0, or -1
// with the status text in hub_client().settings.status.
int hub_open();
// The hub's host as an address: a dotted one as it stands, else the row's
// name lookup. 0, or -1.
int hub_resolve(const tql_plat_ops* ops, const char* host, uint32_t* address);
// Drains the socket and runs the timers.
void hub_pump();

// The senders.
void hub_hello();
void hub_list();
void hub_create(int seats);
void hub_join(uint32_t session);
void hub_lock();
void hub_unlock();
void hub_leave();
void hub_report();
// The watchdog's too: reads the client number and round trip, writes only
// the ping sequence and the last-PING time.
void hub_ping();
// One ring frame as RELAY: 1 when it went out.
int hub_relay(const uint8_t* data, int n);

// Turns the hub's START into the ring's set-up and releases the session.
void hub_release();
// Starts re-registration after the hub lost us (the ring goes on).
void hub_recover_begin(const char* reason);
// Takes the hub's clock from a stale-time refusal: 1 when taken.
int hub_stale_adjust(const uint8_t* payload, int length);

// The session's shut-down: 1 when the hub session stays open after the race.
int hub_end(int up);
int hub_ended();
int hub_recovering();
int hub_is_open();
// The MODERN field begin's: 1 while a recovery runs for less than 15,000
// ms, or the hub, heard before, has been silent in the race for 1,001 to
// 14,999 ms; the last round trip (us, 0 before any).
int hub_trouble();
uint32_t hub_round_trip();

// The online lobby's hold on the record: the fields it clears as its
// phases move (refusal, session, queue, roster, START).
hub_client_state& hub_client_lobby();
// Chooses the hub the client registers with: its address, index in the
// browser's list (-1 the configured hub alone), label and round trip. A
// hub other than the one in use forgets the client number, session,
// welcome, refusal and roster.
void hub_choose(const tql_addr& hub, int index, const char* label, uint32_t round_trip_us);
// The hub choice undone (a guest's switch that got no welcome).
void hub_unchoose();
// The session forgotten: number, membership, START, end, no-session report.
void hub_forget_session();
// The status text of the last failed opening.
const char* hub_error_text();
// The next shut-down keeps the hub session for the next race (the menu
// decided so); cleared by each shut-down.
void hub_keep_next(int keep);

// Fills the hub client's entries of the session's neighbours record.
void hub_neighbours_fill(link_sess_neighbours* neighbours);

// Tests: the client's state cleared, the clock correction and its count too.
void hub_client_reset();
