// The link transport's sessions: one machine's end of a LAN session of two
// to eight members over one UDP socket. The instance finds other machines by
// broadcast, elects a host among those still searching (the greater nonce
// hosts), admits guests with a join handshake, keeps every guest's view of
// the membership current with a roster, tracks who is ready, lets the host
// lock the membership, and then carries one frame of up to 512 bytes per
// member per field over a star: guests talk only to the host, which relays
// every guest's frames to the others.
//
// The owner allocates one zeroed block of tqlink_instance_size() bytes and
// calls tqlink_update often (at least once a field). The instance allocates
// nothing after that, writes no log lines, has no lock and no thread: one
// caller at a time. Time, sockets and random bytes come through the
// platform operations of its configuration.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/transport/jitter.h"
#include "link/transport/packets.h"
#include "link/transport/plat_ops.h"

// ---- configuration ---------------------------------------------------------------

// The port bound and broadcast to when the configuration gives 0.
constexpr uint16_t k_tqlink_default_port = 17225;
constexpr int k_tqlink_members = 8;
// A member index: the host is 0, guests 1 to 7; -1 without one.
constexpr int k_tqlink_host = 0;
constexpr int k_tqlink_no_index = -1;

// In place of the platform's send and recv, when both are given: every
// datagram goes out and comes in through them, with the context as given.
using tqlink_send_fn = int (*)(void* context, const tql_addr* to, const uint8_t* bytes, int length);
using tqlink_recv_fn = int (*)(void* context, tql_addr* from, uint8_t* buffer, int capacity);

// Filled by the owner and copied by tqlink_init.
struct tqlink_config {
  const tql_plat_ops* ops;      // open, close, now and rand are used always
  uint16_t port;                // 0: k_tqlink_default_port
  int32_t jitter_mode;          // every jitter buffer's: 0 fixed, nonzero adaptive
  char name[k_tql_name_size];   // this machine's display name
  uint8_t tag;                  // opaque, sent in HELLO, ACCEPT and ROSTER, kept per member
  uint8_t car;                  // this machine's car choice (tqlink_update_car changes it)
  uint8_t players;              // members wanted: 0 or 1 give 2, above 8 gives 8; a guest learns it
  // 0: the host connects by itself once it has the wanted members, and
  // rosters always announce the number; 1: only tqlink_lock_session
  // connects, and rosters announce the number only once connected.
  uint8_t manual_lock;
  tqlink_send_fn send;
  tqlink_recv_fn recv;
  void* context;
};

// ---- the instance ----------------------------------------------------------------

// The states of a session.
constexpr int k_tqlink_idle = 0;       // the socket may be open; nothing is sent
constexpr int k_tqlink_lobby = 1;      // searching, hosting or joining; membership may change
constexpr int k_tqlink_connected = 2;  // membership fixed; frames flow
constexpr int k_tqlink_lost = 3;       // the session failed; the timers send nothing

// A REJECT's reasons as tqlink_reject_reason gives them (0: none).
constexpr int k_tqlink_reject_protocol = k_tql_reject_protocol;  // incompatible protocol
constexpr int k_tqlink_reject_full = k_tql_reject_full;          // the session is full

// The instance's record is the transport's own; the owner holds a block of
// tqlink_instance_size() bytes, zeroed and aligned as malloc aligns, and
// reads it only through the functions below.
struct tqlink_instance;
size_t tqlink_instance_size();

// ---- creation and teardown -------------------------------------------------------

// Zeroes the instance, copies the configuration (with its defaults), sets
// the state idle without an index, initialises the eight jitter buffers and
// opens the socket with broadcast on. 0, or -1 when open fails (the
// instance stays idle) or the configuration has no operations.
[[nodiscard]] int tqlink_init(tqlink_instance* inst, const tqlink_config* config);
// Starts searching afresh: a new nonce and session id, membership, frames,
// round-trip time and timers cleared, state lobby without an index.
void tqlink_start_lan(tqlink_instance* inst);
// Says BYE to the session when there is one to leave, closes the socket and
// sets the state idle.
void tqlink_shutdown(tqlink_instance* inst);

// ---- driving ---------------------------------------------------------------------

// Reads and handles every waiting datagram, then runs the timers
// (announcements and rosters every 500 ms, a join given up after 3,000 ms,
// silence of 5,000 ms, pings every 1,000 ms, keep-alives after 5,000 ms
// without a send). An idle instance returns at once.
void tqlink_update(tqlink_instance* inst);

// ---- lobby -----------------------------------------------------------------------

// In lobby or connected: the host marks itself ready and sends a ROSTER; an
// accepted guest sends READY to the host.
void tqlink_send_ready(tqlink_instance* inst);
// A new car choice (0 to 255), announced in lobby or connected: the host by
// ROSTER, an accepted guest by a fresh HELLO. 0, or -1 for a car above 255.
int tqlink_update_car(tqlink_instance* inst, int car);
// The host in lobby with at least 2 members present fixes the membership
// and connects: 0. Otherwise -1 and nothing changes.
[[nodiscard]] int tqlink_lock_session(tqlink_instance* inst);
// Nonzero when connected, this machine is ready, every present member is
// ready and as many are present as expected (the two are the same test).
int tqlink_all_ready(const tqlink_instance* inst);
int tqlink_both_ready(const tqlink_instance* inst);

// ---- frames ----------------------------------------------------------------------

// Sends this machine's next frame (1 to 512 bytes) when connected with an
// index: the host to every present guest, a guest to the host. 0, or -1
// when not connected, without an index, for a bad length, or when a
// guest's send fails (nothing then changes).
[[nodiscard]] int tqlink_send_frame(tqlink_instance* inst, const uint8_t* bytes, int length);
// Hands over at most one frame: the other members' in the order local - 1,
// local - 2, ... and this machine's own once every present member's frame
// came since the last own one, or after 25 ms at the latest. Its length
// (cut to capacity), or 0 when none is due.
int tqlink_recv_frame(tqlink_instance* inst, uint8_t* out, int capacity);

// ---- accessors -------------------------------------------------------------------

int tqlink_get_state(const tqlink_instance* inst);
// -1 without an index, 0 for the host, 1 to 7 for a guest.
int tqlink_local_player(const tqlink_instance* inst);
// The last round-trip time in milliseconds (0 before the first PONG).
uint32_t tqlink_rtt_ms(const tqlink_instance* inst);
// The members present.
int tqlink_player_count(const tqlink_instance* inst);
int tqlink_expected_players(const tqlink_instance* inst);
// The reason of the REJECT that refused this machine, 0 when none.
int tqlink_reject_reason(const tqlink_instance* inst);
// Member i's name, or an empty text when i is out of range or not present.
const char* tqlink_player_name(const tqlink_instance* inst, int i);
// Member i's car, or -1.
int tqlink_player_car(const tqlink_instance* inst, int i);
// 0 or 1, or -1 when i is out of range or not present.
int tqlink_player_ready(const tqlink_instance* inst, int i);
// The lowest-indexed present member other than this one: its name (empty
// when none) and car (0 when none).
const char* tqlink_peer_name(const tqlink_instance* inst);
int tqlink_peer_car(const tqlink_instance* inst);
// 1 with member i's endpoint in *out when i is present, is not this
// machine, and is the host or this machine is the host; else 0.
int tqlink_member_addr(const tqlink_instance* inst, int i, tql_addr* out);

// ---- statistics ------------------------------------------------------------------

// Member i's jitter buffer's statistics: 1, or 0 with *stats zeroed when i
// is out of range or that buffer never received a frame.
int tqlink_get_sender_stats(const tqlink_instance* inst, int i, tql_jitter_stats* stats);
// All eight buffers folded: the largest target depth and jitter estimate,
// the sums of frames buffered, skipped, arrivals, delivered and late drops.
void tqlink_get_stats(const tqlink_instance* inst, tql_jitter_stats* stats);
