// The hub's datagrams: every exchange with the online relay hub is one UDP
// datagram opening with the magic "VNHB". The client's requests are packed
// here (the five that open, join or list sessions, or ask for records or a
// browse, inside a signed framing), the hub's answers parsed, and the signed
// framing built and sent by signed_to. Pure functions over byte spans apart
// from signed_to, the wall clock it stamps with and the learned offset of
// that clock; no allocation.
//
// Every multi-byte field is little-endian and no field is padded. A pack
// routine writes into `out` and returns the bytes written, or -1 (nothing
// written) when `out` cannot hold them or an argument is out of range. The
// signed requests' routines write their payload (signed_to frames it); the
// unsigned ones write the whole datagram, header included, for the sender
// to pass to the platform's send.
//
// The hub's answers carry no signature: a parse routine takes the payload
// as hub_header_parse bounded it, checks the type's minimum length before
// it reads any field, and returns 0, or -1 for a payload too short (the
// record untouched). Every name and text is copied with its length bounded
// and shown with bytes outside 0x20 to 0x7E as '?'.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/transport/plat_ops.h"
#include "runtime/core/port_records.h"

// ---- the header ----------------------------------------------------------------

inline constexpr uint8_t k_hub_magic[4] = {'V', 'N', 'H', 'B'};
inline constexpr uint8_t k_hub_version = 1;
inline constexpr size_t k_hub_header_size = 8;
inline constexpr size_t k_hub_at_version = 4;
inline constexpr size_t k_hub_at_type = 5;
inline constexpr size_t k_hub_at_length = 6;  // u16: the bytes after the header
static_assert(k_hub_at_length + 2 == k_hub_header_size);
// The hub's answers are taken into a buffer of this size.
inline constexpr size_t k_hub_recv_size = 1464;
// The datagrams one pump of the hub's socket takes at most.
inline constexpr int k_hub_pump_most = 1024;
// The hub's port unless the settings name another.
inline constexpr uint16_t k_hub_port = 17266;

// The client's request types.
enum hub_request : uint8_t {
  k_hub_hello = 1,
  k_hub_list = 2,
  k_hub_create = 3,
  k_hub_join = 4,
  k_hub_leave = 5,
  k_hub_lock = 6,
  k_hub_ping = 7,
  k_hub_relay = 8,
  k_hub_report = 9,
  k_hub_unlock = 10,
  k_hub_result = 11,
  k_hub_records = 12,
  k_hub_browse = 13,
};

// The hub's answer types; any other type (0x88 among them) is ignored.
enum hub_answer : uint8_t {
  k_hub_welcome = 0x81,
  k_hub_refused = 0x82,
  k_hub_sessions = 0x83,
  k_hub_in_session = 0x84,
  k_hub_start = 0x85,
  k_hub_pong = 0x86,
  k_hub_relayed = 0x87,
  k_hub_ended = 0x89,
  k_hub_hclock = 0x8A,
  k_hub_queued = 0x8B,
  k_hub_handover = 0x8C,
  k_hub_result_ack = 0x8D,
  k_hub_records_answer = 0x8E,
  k_hub_browse_answer = 0x8F,
};

struct hub_header {
  uint8_t version;
  uint8_t type;
  uint16_t length;
};

// Writes the header (version 1): 8, or -1 when `out` is shorter.
int hub_header_pack(std::span<uint8_t> out, uint8_t type, uint16_t length);
// -1 when the bytes are under 8, do not open with the magic, are shorter
// than the header's length + 8, or the version is not 1; else 0.
[[nodiscard]] int hub_header_parse(std::span<const uint8_t> bytes, hub_header* header);
// The payload the header bounds (the bytes must have parsed).
std::span<const uint8_t> hub_payload(std::span<const uint8_t> bytes, const hub_header& header);

// ---- the signed framing ----------------------------------------------------------
// Header (length = payload + 48), u64 time stamp in milliseconds since 1970
// plus the learned offset, 8 random bytes of nonce, the 32-byte HMAC-SHA256
// under the hub key over bytes 0 to 23 and then the payload, the payload.

inline constexpr size_t k_hub_key_size = 32;
inline constexpr size_t k_hub_at_stamp = 8;
inline constexpr size_t k_hub_at_nonce = 16;
inline constexpr size_t k_hub_at_mac = 24;
inline constexpr size_t k_hub_signed_framing = 56;  // the payload's offset
inline constexpr size_t k_hub_nonce_size = 8;
inline constexpr size_t k_hub_signed_payload_most = 128;
static_assert(k_hub_at_nonce + k_hub_nonce_size == k_hub_at_mac);
static_assert(k_hub_at_mac + 32 == k_hub_signed_framing);

// Milliseconds since 1970-01-01 UTC of this machine's clock.
uint64_t hub_unix_ms();
// The offset to the hub's clock that a stale-time refusal taught (0 until
// then); every time stamp carries it.
int64_t hub_utc_adj();
void hub_utc_adj_set(int64_t adjust);
// The time stamp of a request sent now: hub_unix_ms() + the offset.
uint64_t hub_stamp_now();

// The signed datagram of `type` around the payload (at most 128 bytes):
// n + 56, or -1.
int hub_signed_pack(std::span<uint8_t> out, const uint8_t key[k_hub_key_size], uint8_t type,
                    std::span<const uint8_t> payload, uint64_t stamp, const uint8_t nonce[k_hub_nonce_size]);
// Builds the signed datagram, stamped now with a nonce from the row's
// unpredictable source, and sends it to `to`: what the row's send returns,
// or -1 with nothing sent when n is out of range (0 to 128) or the
// unpredictable source fails (a guessable nonce would let a listener replay
// the request once the hub forgets its own).
int signed_to(const tql_plat_ops* ops, const tql_addr* to, const uint8_t key[k_hub_key_size], uint8_t type,
              const uint8_t* payload, int n);

// ---- the client's signed payloads ------------------------------------------------

inline constexpr size_t k_hub_name_size = 16;  // a player's or session's name on the wire
inline constexpr uint32_t k_hub_protocol = 1;
inline constexpr size_t k_hub_browse_version_most = 64;

// HELLO: u32 protocol, the name (16 bytes, zero-padded), the version text
// and its zero. 21 + v, or -1 when that is above 128.
int hub_hello_payload(std::span<uint8_t> out, const char* name, const char* version);
// LIST: the client number. 4.
int hub_list_payload(std::span<uint8_t> out, uint32_t client);

struct hub_create_request {
  uint32_t client;
  uint8_t seats;
  uint8_t flags;       // the session flags
  uint8_t difficulty;  // the host's settings
  uint8_t game_mode;
  uint32_t period_ns;  // the field period (hub_field_period_ns)
  const char* name;    // the host's display name
};
// CREATE: 32.
int hub_create_payload(std::span<uint8_t> out, const hub_create_request& create);
// The field period in nanoseconds under a time scale: 17,384 us x 1,000 /
// scale, rounded to nearest (a scale outside 0.02 to 1 counts as 1).
uint32_t hub_field_period_ns(double scale);
// The diagnostic time scale a text gives: its number when it reads as one
// from 0.02 to 1, else 1 (also for null).
double hub_time_scale(const char* text);
// JOIN: the client and session numbers and a 3. 9.
int hub_join_payload(std::span<uint8_t> out, uint32_t client, uint32_t session);
// RECORDS: course, mode, 0, the rows wanted. 4.
int hub_records_payload(std::span<uint8_t> out, uint8_t course, uint8_t mode, uint8_t rows);
// BROWSE: the send time in microseconds, protocol 1, the version text (at
// most 64 characters) and its zero. 13 + v, or -1.
int hub_browse_payload(std::span<uint8_t> out, uint64_t send_us, const char* version);

// ---- the client's unsigned datagrams ----------------------------------------------

inline constexpr size_t k_hub_relay_data_most = 1080;
inline constexpr int32_t k_hub_lag_none = INT32_MIN;  // REPORT without an estimate
inline constexpr size_t k_hub_ping_race = 29;
inline constexpr size_t k_hub_ping_lobby = 30;

// LEAVE, LOCK, UNLOCK: 12, 13, 12.
int hub_leave_pack(std::span<uint8_t> out, uint32_t client);
int hub_lock_pack(std::span<uint8_t> out, uint32_t client);
int hub_unlock_pack(std::span<uint8_t> out, uint32_t client);
// PING: 30 in the lobby (its last two bytes 1), 29 once the ring runs (its
// last byte 0).
int hub_ping_pack(std::span<uint8_t> out, uint32_t client, uint32_t seq, uint64_t send_us, uint32_t round_trip_us,
                  bool lobby);
// RELAY of one ring frame from this unit (1 to 8): 16 + n, or -1 for more
// than 1,080 bytes or before the hub gave a client number (client 0).
int hub_relay_pack(std::span<uint8_t> out, uint32_t client, uint8_t unit, std::span<const uint8_t> data);
// REPORT of this unit's lag estimate in 1/1,024 field (k_hub_lag_none
// without one): 16.
int hub_report_pack(std::span<uint8_t> out, uint32_t client, int32_t lag);
// RESULT: the race result in its wire order with the client number in
// bytes 0 to 3 and the session flags in byte 10: 44.
int hub_result_pack(std::span<uint8_t> out, uint32_t client, const link_race_result& result, uint8_t flags);

// ---- the hub's answers ---------------------------------------------------------------

// A hub's name or region label as shown, and a text beside it.
inline constexpr size_t k_hub_hub_name_size = 24;
inline constexpr size_t k_hub_label_size = 4;
inline constexpr size_t k_hub_text_shown = 128;  // a shown text keeps at most 127 characters

// The session record of SESSIONS and BROWSE ANSWER.
inline constexpr size_t k_hub_session_record_size = 32;
struct hub_session_record {
  uint32_t session;
  uint8_t players;
  uint8_t seats;
  uint8_t racing;      // nonzero while the session races
  uint8_t version_ok;  // zero: a version mismatch for this client
  uint8_t difficulty;
  uint8_t game_mode;
  uint16_t value_28;   // passed on to the multiplayer pages
  uint8_t value_30;
  char name[k_hub_name_size + 1];
};
// Reads the first 32 bytes: 0, or -1 when there are fewer.
[[nodiscard]] int hub_session_record_parse(std::span<const uint8_t> bytes, hub_session_record* record);

struct hub_welcome {
  uint32_t client;
  char hub_name[k_hub_hub_name_size + 1];
  char text[k_hub_text_shown];  // length - 33 characters, none when that is 0 or less
};
[[nodiscard]] int hub_welcome_parse(std::span<const uint8_t> payload, hub_welcome* welcome);

struct hub_refusal {
  uint8_t reason;
  uint8_t request;  // the refused request's type
  char text[k_hub_text_shown];
};
[[nodiscard]] int hub_refused_parse(std::span<const uint8_t> payload, hub_refusal* refusal);
// The log text of a refusal reason: "refused" for 0 and above 15.
const char* hub_refusal_text(uint8_t reason);
// The refused request's name: HELLO, LIST, CREATE, JOIN, LOCK, else "request".
const char* hub_request_name(uint8_t type);

inline constexpr size_t k_hub_sessions_most = 255;
struct hub_sessions {
  int count;
  hub_session_record records[k_hub_sessions_most];
};
// Taken only whole: -1 when the payload holds fewer records than it claims.
[[nodiscard]] int hub_sessions_parse(std::span<const uint8_t> payload, hub_sessions* sessions);

struct hub_in_session {
  uint32_t session;
  uint8_t place;  // 1 = host
  uint8_t players;
  uint8_t seats;
  char name[k_hub_name_size + 1];
};
[[nodiscard]] int hub_in_session_parse(std::span<const uint8_t> payload, hub_in_session* in);

// As sent: the client judges the ranges (1 <= unit <= units <= 8, D >= 1).
struct hub_start {
  uint32_t session;
  uint8_t units;
  uint8_t delay;
  uint8_t unit;
  uint8_t flags;
  uint16_t worst_round_trip_ms;
};
[[nodiscard]] int hub_start_parse(std::span<const uint8_t> payload, hub_start* start);

inline constexpr size_t k_hub_roster_most = 16;
struct hub_roster_entry {
  uint8_t place;
  uint8_t flags;  // bit 0 ready
  char name[k_hub_name_size + 1];
};
struct hub_pong {
  uint64_t echo_us;  // the send time of the PING answered
  uint8_t state;     // 0 no session, 1 open, 2 racing, 3 queued
  uint8_t players;
  uint8_t seats;
  uint8_t place;     // place (states 1 and 2) or queue position (3)
  uint32_t session;
  bool has_previous;  // 30 bytes or more: the previous race's figures below
  uint8_t previous_to_come;
  uint8_t previous_seats;
  bool has_roster;    // 36 + 20 r bytes or more: the roster below
  int roster_count;   // at most 16
  hub_roster_entry roster[k_hub_roster_most];
};
[[nodiscard]] int hub_pong_parse(std::span<const uint8_t> payload, hub_pong* pong);

struct hub_relayed {
  uint64_t stamp_us;  // the hub's stamp of the relayed data
  std::span<const uint8_t> data;  // the ring data as the RELAY carried it, within the payload
};
[[nodiscard]] int hub_relayed_parse(std::span<const uint8_t> payload, hub_relayed* relayed);

struct hub_ended {
  uint32_t session;
  uint8_t reason;  // 0 or 1 the host left, 2 everyone left, 3 the hub stops, else dropped
};
[[nodiscard]] int hub_ended_parse(std::span<const uint8_t> payload, hub_ended* ended);

inline constexpr size_t k_hub_clock_most = 255;
inline constexpr int32_t k_hub_clock_unknown = INT32_MIN;
struct hub_clock {
  int count;  // one entry per unit in unit order
  int32_t first[k_hub_clock_most];   // in 1/1,024 field, or k_hub_clock_unknown
  int32_t second[k_hub_clock_most];
};
// Taken only whole: -1 when the payload holds fewer entries than it claims.
[[nodiscard]] int hub_clock_parse(std::span<const uint8_t> payload, hub_clock* clock);

struct hub_queued {
  uint32_t session;
  uint8_t position;
  uint8_t players;
  uint8_t seats;
  uint8_t racing;  // the wire's 2 when the session races
  char name[k_hub_name_size + 1];
};
[[nodiscard]] int hub_queued_parse(std::span<const uint8_t> payload, hub_queued* queued);

// As sent: the client reads a new unit 0 as 2, a seat count 0 as unchanged,
// and pins the former host's settings only when they are in range.
struct hub_handover {
  uint32_t session;
  uint8_t new_unit;
  uint8_t units_left;
  uint8_t seats;
  uint8_t racing;  // the wire's 2 when the session races
  uint8_t difficulty;
  uint8_t game_mode;
  uint8_t counter;
  char new_host[k_hub_name_size + 1];
};
[[nodiscard]] int hub_handover_parse(std::span<const uint8_t> payload, hub_handover* handover);

// RESULT ACK: the kind byte of the result acknowledged.
[[nodiscard]] int hub_result_ack_parse(std::span<const uint8_t> payload, uint8_t* kind);

inline constexpr size_t k_hub_record_rows_most = 20;
struct hub_record_row {
  uint8_t car;
  uint32_t race_fields;
  uint16_t fraction;  // of a field past the line, in 1/65,536
  char name[k_hub_name_size + 1];
};
struct hub_records_answer {
  uint8_t course;
  uint8_t mode;
  uint16_t entries;    // on that hub's board
  uint8_t row_count;   // as the hub says
  int rows_taken;      // those the payload holds whole, at most 20
  hub_record_row rows[k_hub_record_rows_most];
};
[[nodiscard]] int hub_records_answer_parse(std::span<const uint8_t> payload, hub_records_answer* answer);

inline constexpr size_t k_hub_browse_records_most = 32;
inline constexpr size_t k_hub_browse_hubs_most = 255;
struct hub_browse_entry {
  char label[k_hub_label_size + 1];
  tql_addr address;  // the wire's u32 read little-endian: the first octet most significant
};
struct hub_browse_answer {
  uint64_t echo_us;
  char label[k_hub_label_size + 1];
  char hub_name[k_hub_hub_name_size + 1];
  uint8_t sessions_on_hub;
  int record_count;  // at most 32
  int hub_count;
  hub_session_record records[k_hub_browse_records_most];
  hub_browse_entry hubs[k_hub_browse_hubs_most];
};
// -1 also for a claim of more than 32 records: the answer is dropped whole.
[[nodiscard]] int hub_browse_answer_parse(std::span<const uint8_t> payload, hub_browse_answer* answer);
