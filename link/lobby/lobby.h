// The multiplayer lobby: the bridge between the MULTIPLAYER settings, the
// front end's MULTIPLAYER pages and the link session (it opens or keeps a
// lobby, answers the pages with one record a frame and takes their
// commands, answers the board's questions about this unit), the LAN
// lobby's step that the lockstep ring runs once a field while the session
// is not up, the LAN session list and the direct start of KT_LINK. Main
// thread only.
#pragma once
#include <cstdint>

#include "link/board/comm_ring.h"
#include "link/session_record.h"
#include "link/transport/plat_ops.h"

inline constexpr int k_lobby_entries = 7;
inline constexpr int k_lobby_name_most = 16;
inline constexpr int k_lobby_overlay_rows = 48;
// How long a lobby message is shown, in ms.
inline constexpr uint32_t k_lobby_message_ms = 4000;

// The lobby's phases.
enum link_lobby_phase : int32_t {
  k_phase_none = 0,
  k_phase_host_open = 1,
  k_phase_host_locked = 2,
  k_phase_list = 3,
  k_phase_joining = 4,
  k_phase_joined = 5,
  k_phase_in_session = 6,
  k_phase_online_host = 7,
  k_phase_online_list = 8,
  k_phase_online_joining = 9,
  k_phase_online_joined = 10,
  k_phase_online_queued = 11,
};

// The lobby's events of one step.
inline constexpr int k_lobby_ev_prev = 1;
inline constexpr int k_lobby_ev_next = 2;
inline constexpr int k_lobby_ev_start = 4;
inline constexpr int k_lobby_ev_leave = 8;

// One listed session.
struct link_lobby_entry {
  tql_addr address;
  char host_name[20];  // at most 16 characters, shown
  int32_t members;
  int32_t size;
  int32_t in_game;
  int32_t version_ok;
  char version[64];
  uint32_t last_heard_ms;
  uint32_t session_id;
  int32_t difficulty;
  int32_t game_mode;
  int32_t hub_value_a;
  int32_t hub_value_b;
  int32_t hub_index;
  int32_t ping_ms;
  char hub_label[5];
};

// The lobby record.
struct link_lobby_state {
  int32_t phase;
  int32_t players;
  int32_t auto_join;
  int32_t port;
  link_lobby_entry entries[k_lobby_entries];
  int32_t count;
  int32_t cursor;
  tql_addr direct;  // zero when none
  uint32_t discovery_ms;
  uint32_t phase_ms;
  uint32_t message_until;
  char message[64];
  link_lobby_entry chosen;
  uint32_t prev_buttons;
  int32_t prev_steer;
  uint32_t hello_ms;
  int32_t game_state;
  int32_t link_status;
  int32_t raced;
  uint32_t dissolve_count;
  uint64_t ring_mark;
  int32_t overlay_rows[k_lobby_overlay_rows];
  int32_t retired;
  uint32_t session_id;
  int32_t online;
  // The online lobby's: the last hub-open attempt (ms) and the rejoin mode
  // after a race (next_race of the pages' record).
  uint32_t hub_open_ms;
  int32_t next_race;
  // The online lobby's: LOCK sent and when last, the join's start, whether
  // its JOIN went out and when first, the lobby's start (0 none) and the
  // session a diagnostic start wants by name.
  int32_t lock_sent;
  uint32_t lock_ms;
  uint32_t join_ms;
  int32_t join_sent;
  uint32_t first_join_ms;
  uint32_t lobby_start_ms;
  char wanted[k_lobby_name_most + 1];
  uint32_t attract_since;
  int32_t dissolving;
  int32_t handed_over;
  uint32_t state_since;
  uint32_t last_park_ms;
};

extern link_lobby_state M;

// One session row of the pages' record.
struct link_ui_row {
  char name[17];
  uint32_t session_id;
  int32_t members, size, in_game, version_ok;
  int32_t difficulty, game_mode, hub_value_a, hub_value_b;
  char hub_label[5];
  int32_t ping;
};

// The lobby as the MULTIPLAYER pages see it.
struct link_ui_info {
  int32_t kind;   // 0 none, 1 LAN host, 2 LAN join, 3 online host, 4 online join
  int32_t state;  // 0 none, 1 hosting, 2 list, 3 joining, 4 joined, 5 queued, 6 in session
  int32_t started;
  int32_t next_race;
  int32_t starting;
  int32_t open;
  int32_t refusal_kind;
  int32_t players;
  int32_t count;
  int32_t size;
  int32_t unit;
  int32_t queue_pos;
  int32_t queue_open;
  char name[17];
  int32_t names_count;
  char names[16][17];
  int32_t name_flags[16];
  int32_t list_rounds;
  int32_t sessions_count;
  link_ui_row sessions[k_lobby_entries];
  char message[64];
  int32_t refused;
  char refusal_text[24];
  char hub_label[5];
  int32_t ping_ms;
  int32_t browse_value;
  // The online service: 0 fine (and every LAN lobby), 1 not configured, 2
  // unreachable, 3 contacting, 4 refused this version.
  int32_t service;
};

// The hub client as the lobby reaches it: opening it (0, or -1 with its
// error text), and the online lobby's step. Every entry may be null; until
// the hub client is fitted the lobby uses a record whose open answers -1.
struct link_lobby_hub {
  int (*open)();
  const char* (*error)();
  void (*lobby)(int events, uint32_t now_ms);
};
// Installs the hub record; null returns to the one that answers -1.
void link_lobby_set_hub(const link_lobby_hub* hub);

// The session's neighbours' record with the lobby's entries filled (the
// others null).
const link_sess_neighbours* link_lobby_neighbours();

// ---- the bridge -------------------------------------------------------------------

// Opens a lobby: 0, or -1 when the network cannot be opened. type 1 LAN
// HOST, 2 LAN JOIN, 3 ONLINE HOST, 4 ONLINE JOIN; flags bit 0 CONTACT OFF,
// bit 1 CATCH-UP OFF, bit 2 COMPUTER CARS OFF.
[[nodiscard]] int link_sess_menu_open(int type, int players, int flags, int leaver, int auto_join,
                                      comm_ring_ops* ops);
// 1 when the open lobby serves this type (the caller keeps it), else 0.
int link_sess_menu_lobby_open(int type, int players);
int link_sess_menu_unit();
int link_sess_menu_units();
void link_sess_ui_info(link_ui_info* info);
// 1 START, 2 leave, 3 join the listed session whose id is arg, 4 ask again.
void link_sess_ui_cmd(int cmd, uint32_t arg);
// The direct start of KT_LINK (role 1 host, 0 join): 0 once released.
[[nodiscard]] int link_sess_start(int role, const char* args, comm_ring_ops* ops, int* unit, int* units);

// ---- the online lobby ----------------------------------------------------------------

inline constexpr uint32_t k_online_rejoin_ms = 60000;
inline constexpr uint32_t k_online_hub_wait_ms = 120000;

// One step of the online lobby: events bit 0 up, bit 1 down, bit 2 START,
// bit 3 leave; now in the platform's ms.
void hub_lobby(int events, uint32_t now);
// The lobby text of a hub's refusal reason.
const char* hub_lobby_text(int reason);
// The online lobby's own timers forgotten (a lobby opens).
void online_lobby_clear();
// KT_LINK online-host (host 1) and online-join (0): runs the lobby without
// menus until the ring is up; 0 with the ring operations, unit and units,
// -1 on failure.
[[nodiscard]] int link_sess_start_online(int host, const char* args, comm_ring_ops* ops, int* unit, int* units);

// ---- the LAN lobby -----------------------------------------------------------------

// One lobby step.
void lobby_field();
// The LAN session list opened afresh: 0, or -1 with no socket.
[[nodiscard]] int mp_browse_open();
// Sets the lobby message (63 characters at most) for 4,000 ms and logs it.
void lobby_message(const char* text);

// ---- the bridge's statics the lobby step shares ------------------------------------

struct link_lobby_commands {
  int keys;  // 4 START, 8 leave
  int join;
  uint32_t join_id;
  int queries;  // lobby query rounds since the list opened
  int lists;    // list rounds since the lobby opened
  tql_addr last_host;
  uint32_t last_host_ms;
  uint8_t last_host_set;
  // The online session last raced in (or lost), by name, and when.
  char raced_name[k_lobby_name_most + 1];
  uint32_t raced_ms;
  uint8_t raced_set;
};
link_lobby_commands& link_lobby_cmds();

// Tests only: the lobby, its commands, names and hub record forgotten; the
// computer name read from `name` (null: the os's) on its next use.
void link_lobby_reset(const char* (*name)() = nullptr);

// Tests only: the platform operations and options a lobby opens with in
// place of the process's row (null: the row's).
void link_lobby_set_platform(const tql_plat_ops* platform, const link_plat_options* options);
