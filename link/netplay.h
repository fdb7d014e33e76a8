// The two-machine input exchange: two machines run the same game in
// lockstep from the same battery RAM and settings EEPROM, and every field
// both feed the game one input record merged from both machines' controls,
// a few fields late. One machine hosts (player 1), the other joins (player
// 2); they talk over one TCP connection in fixed 24-byte messages. Only the
// diagnostic switch KT_NETPLAY opens it, so in normal play it is off.
//
// The peer is not authenticated: whoever connects to a host takes part, and
// a host's battery RAM and settings replace the joiner's. What the peer
// sends is only ever data (every field of it is checked before use); it can
// upset the race, never the program. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/devices/input.h"

// ---- the messages -------------------------------------------------------------------

enum netplay_type : uint8_t {
  k_netplay_hello = 1,     // field: protocol version; a: role; b: input delay
  k_netplay_input = 2,     // field: the field it is for; a: buttons; b: +4 low, +8 high; c, d: +12, +16
  k_netplay_ram_hash = 3,  // field: the field hashed; a: the hash
  k_netplay_battery = 4,   // a: battery RAM size; the battery RAM and 128 EEPROM bytes follow
  k_netplay_bye = 5,
};

constexpr uint32_t k_netplay_protocol = 1;
constexpr int k_netplay_msg_bytes = 24;

// A message as the program holds it; on the wire byte 0 is the type, bytes
// 1 to 3 are zero and the five words follow, little-endian.
struct netplay_msg {
  uint8_t type;
  uint8_t zero[3];
  uint32_t field;
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint32_t d;
};
static_assert(sizeof(netplay_msg) == k_netplay_msg_bytes);
static_assert(offsetof(netplay_msg, field) == 4);
static_assert(offsetof(netplay_msg, a) == 8);
static_assert(offsetof(netplay_msg, b) == 12);
static_assert(offsetof(netplay_msg, c) == 16);
static_assert(offsetof(netplay_msg, d) == 20);

void netplay_msg_pack(const netplay_msg& msg, uint8_t out[k_netplay_msg_bytes]);
// The message of 24 received bytes, whatever they hold: the type is judged
// by the reader (an unknown one is ignored), the zero bytes are not looked at.
netplay_msg netplay_msg_parse(const uint8_t in[k_netplay_msg_bytes]);

// The record both machines build from player 1's (the host's) and player
// 2's controls: player 1's buttons 0, 2, 3, 4, 6 and 8, player 2's 0, 4, 6
// and 8 moved up to 1, 5, 7 and 9; the first and third 16-bit values of
// each player side by side; the words at +12 and +16 the host's; the rest 0.
kt_input_record netplay_merge(const kt_input_record& player1, const kt_input_record& player2);

// The switch's text: "host:PORT" or "join:ADDR:PORT", the port after the
// last colon, an address in square brackets without them. Role 0 when the
// text is neither; the port is 1 to 65535.
struct netplay_target {
  int role;  // 1 host, 2 join, 0 not understood
  char address[256];
  uint16_t port;
};
netplay_target netplay_target_parse(const char* text);

// ---- the session --------------------------------------------------------------------

// Reads KT_NETPLAY and starts the exchange it names: 1 when it is unset or
// empty, or after a start that connected; 0 after a start that failed (the
// game then plays alone).
int netplay_init_from_env();
// 0 without a pair, 1 the first machine, 2 the second.
int netplay_role();
int netplay_active();
const char* netplay_status();
// Sends BYE when connected, closes the connection, no role.
void netplay_shutdown();
// Exchanges this machine's record for the field: 1 when it wrote the merged
// record to current, 0 (nothing changed) without a session.
int netplay_exchange(kt_input_record* record, kt_input_record* current, uint64_t field);

// Fits the link's input exchange into the latch (kt_input_exchange): the
// session's automatic join buttons and this exchange.
void link_fit_input_exchange();
// The program's quit, which the exchange takes when the window is closed
// while it waits for the peer (status 0, or 1 when the display was lost):
// it ends the process. Null (the default) only stops the exchange.
void netplay_set_quit(void (*quit)(int status));

// Tests only: the millisecond clock the waits count in (null: the monotonic
// clock), the role netplay_role answers without a connection (0 puts it
// back), and the session back to its start (netplay_shutdown, then the
// delay, the inputs, the hashes and the status; the clock and the quit
// stay).
void netplay_set_clock_for_tests(uint64_t (*now_ms)());
void netplay_set_role_for_tests(int role);
void netplay_reset();
