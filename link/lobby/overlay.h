// The link overlay, run by the lockstep ring's field end in lobby mode. It
// shows the lobby on the game's own text layer while the game polls the
// board at its link entry (centred lines in the tile generator's first
// tile map, written straight into video memory, only where a cell
// changes), blanks them when they are no longer wanted and for good 280
// board ticks after the ring formed. And it ends a session at the right
// moment after a unit left, so that it can form again: a LAN host with
// LEAVER PARK once the race with the parked leaver is over; online, the
// deciding unit when every cabinet is back in the attract after a leave or
// with a queue waiting, when a group's leader has gone, or when our game
// has been stuck in one state too long after a leave. Main thread only.
#pragma once
#include <cstdint>

// The text layer: the first tile map at video memory byte 0xF8000, 64
// entries of 16 bits a row; the overlay uses 62 columns of rows 0 to 47.
inline constexpr uint32_t k_overlay_map = 0xF8000;
inline constexpr uint32_t k_overlay_row_bytes = 128;
inline constexpr int k_overlay_columns = 62;
inline constexpr int k_overlay_rows = 48;
inline constexpr uint16_t k_overlay_blank = 0x0020;
inline constexpr int k_overlay_message_row = 46;
// Board ticks after the ring formed: the overlay retires after 280, the
// online checks start after 600.
inline constexpr uint64_t k_overlay_retire_ticks = 280;
inline constexpr uint64_t k_overlay_check_ticks = 600;
inline constexpr uint64_t k_overlay_polling_ticks = 2;
inline constexpr uint32_t k_overlay_dissolve_sends = 30;
inline constexpr uint32_t k_overlay_attract_ms = 1000;

// What the online lines and checks read of the hub client, the online
// lobby and the hub browser. The default view fills it from the hub
// client's record; a value the client does not know stays 0 or null.
struct link_overlay_online {
  int welcomed;
  const char* hub_name;  // null before the welcome
  const char* status;    // the hub client's status text
  int in_session;
  int members;  // the hub's member count
  int seats;
  int unit;  // the hub's unit for us
  int start_requested;
  int rejoin;
  const char* handed_over;  // the handed-over session's name, null none
  const char* label;        // the chosen hub's region label, null none
  int chosen_round_trip_us; // the chosen hub's, -1 unknown
  int measured_round_trip_us;  // the last measured one, 0 none
  // The queue this client waits in.
  int queued;
  int queue_open;
  int queue_position, queue_players, queue_seats;
  const char* queue_name;
  int looking_again;
  // Players queued for our session and its seats taken.
  int queued_for_us;
  int seats_taken;
  // The hub browser: its answers and the hubs it knows.
  int browser_answered;
  int browser_hubs;
};
using link_overlay_view_fn = void (*)(link_overlay_online* view);

// One field of the overlay.
void overlay_field();
// Installs the online view (null: the hub client's default view).
void link_overlay_set_view(link_overlay_view_fn view);
