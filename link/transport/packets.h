// The link transport's datagrams: the 10-byte "VNL2" header and its eleven
// packet types, as pure pack and parse functions over byte spans. They keep
// no state, do no I/O and never allocate; the transport's sessions send and
// read them.
//
// Every multi-byte field is little-endian and no field is padded. A pack
// routine writes the whole datagram (header included) into `out` and returns
// its length, or -1 (nothing written) when an argument is out of range or
// `out` cannot hold the packet. A parse routine takes the payload, the
// datagram after its 10 header bytes, checks every length before it reads,
// and returns 0, or -1 for a payload too short or out of range (the record
// may then be partly written).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// ---- the header ----------------------------------------------------------------

inline constexpr uint8_t k_tql_magic[4] = {'V', 'N', 'L', '2'};
inline constexpr uint8_t k_tql_version = 1;
// The sender byte of a machine that has no member index yet.
inline constexpr uint8_t k_tql_no_index = 255;
inline constexpr size_t k_tql_header_size = 10;
// A buffer of this size holds every packet of every type.
inline constexpr size_t k_tql_buffer_size = 1200;

inline constexpr size_t k_tql_at_magic = 0;
inline constexpr size_t k_tql_at_version = 4;
inline constexpr size_t k_tql_at_type = 5;
inline constexpr size_t k_tql_at_sender = 6;
inline constexpr size_t k_tql_at_reserved = 7;
inline constexpr size_t k_tql_at_seq = 8;
static_assert(k_tql_at_seq + 2 == k_tql_header_size);

// Packet types; receivers ignore any other value.
inline constexpr uint8_t k_tql_hello = 0x01;
inline constexpr uint8_t k_tql_accept = 0x02;
inline constexpr uint8_t k_tql_reject = 0x03;
inline constexpr uint8_t k_tql_ready = 0x04;
inline constexpr uint8_t k_tql_ping = 0x05;
inline constexpr uint8_t k_tql_pong = 0x06;
inline constexpr uint8_t k_tql_bye = 0x07;
inline constexpr uint8_t k_tql_keepalive = 0x08;
inline constexpr uint8_t k_tql_data = 0x10;
inline constexpr uint8_t k_tql_discover = 0x20;
inline constexpr uint8_t k_tql_roster = 0x21;

// The header as parsed. The sequence number counts the sender's packets
// (wrapping at 65,536), except in DATA, where it is the frame's number.
struct tql_header {
  uint8_t version;  // always 1
  uint8_t type;
  uint8_t sender;   // member index 0 to 7, or k_tql_no_index
  uint8_t reserved; // sent as 0, ignored
  uint16_t seq;
};

// Unaligned little-endian stores and loads; the caller has checked the room.
void tql_put16(uint8_t* at, uint16_t value);
void tql_put32(uint8_t* at, uint32_t value);
void tql_put64(uint8_t* at, uint64_t value);
uint16_t tql_get16(const uint8_t* at);
uint32_t tql_get32(const uint8_t* at);
uint64_t tql_get64(const uint8_t* at);

// Writes the header (reserved 0): 10, or -1 when `out` is shorter.
int tql_header_pack(std::span<uint8_t> out, uint8_t type, uint8_t sender, uint16_t seq);
// -1 when the datagram is under 10 bytes, its magic is not "VNL2" or its
// version is not 1; else fills `header` and returns 0.
[[nodiscard]] int tql_header_parse(std::span<const uint8_t> datagram, tql_header* header);

// ---- names ---------------------------------------------------------------------

// A name field: written like a bounded string copy (the characters up to and
// including the first NUL, the rest zero; 16 characters or more fill all 16
// bytes with no NUL); a parse keeps the 16 bytes with the last set to NUL, so
// a receiver holds at most 15 characters.
inline constexpr size_t k_tql_name_size = 16;

// ---- HELLO, ACCEPT, REJECT -----------------------------------------------------

// A guest asking to join (sender 255).
struct tql_hello {
  uint8_t protocol;  // 1; a host refuses any other value
  uint8_t tag;       // opaque, from the sender's configuration
  char name[k_tql_name_size];
  uint8_t car;
  uint64_t session_id;
};
inline constexpr size_t k_tql_hello_at_protocol = 10;
inline constexpr size_t k_tql_hello_at_tag = 11;
inline constexpr size_t k_tql_hello_at_name = 12;
inline constexpr size_t k_tql_hello_at_car = 28;
inline constexpr size_t k_tql_hello_at_session = 29;
inline constexpr size_t k_tql_hello_size = 37;
static_assert(k_tql_hello_at_name + k_tql_name_size == k_tql_hello_at_car);
static_assert(k_tql_hello_at_session + 8 == k_tql_hello_size);

// The host's answer to one guest (sender 0).
struct tql_accept {
  uint8_t tag;
  char name[k_tql_name_size];
  uint8_t car;
  uint8_t index;     // assigned to the guest, 1 to 7
  uint64_t session_id;
  uint8_t expected;  // players of the session, 2 to 8
};
inline constexpr size_t k_tql_accept_at_tag = 10;
inline constexpr size_t k_tql_accept_at_name = 11;
inline constexpr size_t k_tql_accept_at_car = 27;
inline constexpr size_t k_tql_accept_at_index = 28;
inline constexpr size_t k_tql_accept_at_session = 29;
inline constexpr size_t k_tql_accept_at_expected = 37;
inline constexpr size_t k_tql_accept_size = 38;
static_assert(k_tql_accept_at_name + k_tql_name_size == k_tql_accept_at_car);
static_assert(k_tql_accept_at_session + 8 == k_tql_accept_at_expected);
static_assert(k_tql_accept_at_expected + 1 == k_tql_accept_size);

// A REJECT's reason byte; no other reason is sent.
inline constexpr uint8_t k_tql_reject_protocol = 1;  // the HELLO's protocol is not 1
inline constexpr uint8_t k_tql_reject_full = 2;      // the session has no free place
inline constexpr size_t k_tql_reject_size = 11;

int tql_hello_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, const tql_hello& hello);
[[nodiscard]] int tql_hello_parse(std::span<const uint8_t> payload, tql_hello* hello);
int tql_accept_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, const tql_accept& accept);
[[nodiscard]] int tql_accept_parse(std::span<const uint8_t> payload, tql_accept* accept);
int tql_reject_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, uint8_t reason);
[[nodiscard]] int tql_reject_parse(std::span<const uint8_t> payload, uint8_t* reason);

// ---- READY, PING, PONG, BYE, KEEPALIVE -----------------------------------------

// READY, BYE and KEEPALIVE are the header alone (tql_header_pack).
inline constexpr size_t k_tql_bare_size = k_tql_header_size;

// A PING carries the pinging member's clock in milliseconds; its PONG echoes
// the value unchanged.
inline constexpr size_t k_tql_ping_at_time = 10;
inline constexpr size_t k_tql_ping_size = 14;
static_assert(k_tql_ping_at_time + 4 == k_tql_ping_size);

// `type` is k_tql_ping or k_tql_pong; any other gives -1.
int tql_ping_pack(std::span<uint8_t> out, uint8_t type, uint8_t sender, uint16_t seq, uint32_t time_ms);
[[nodiscard]] int tql_ping_parse(std::span<const uint8_t> payload, uint32_t* time_ms);

// ---- DISCOVER ------------------------------------------------------------------

// A searching peer's or a host's broadcast (sender 0).
struct tql_discover {
  uint8_t open;      // 0 when sent; a hosting announcement with another value is never joined
  uint8_t car;
  uint32_t nonce;    // the election nonce
  char name[k_tql_name_size];
  uint64_t session_id;
  uint8_t hosting;   // 0 searching, 1 hosting a session
  uint8_t expected;  // players
  uint8_t present;   // members present
};
inline constexpr size_t k_tql_discover_at_open = 10;
inline constexpr size_t k_tql_discover_at_car = 11;
inline constexpr size_t k_tql_discover_at_nonce = 12;
inline constexpr size_t k_tql_discover_at_name = 16;
inline constexpr size_t k_tql_discover_at_session = 32;
inline constexpr size_t k_tql_discover_at_hosting = 40;
inline constexpr size_t k_tql_discover_at_expected = 41;
inline constexpr size_t k_tql_discover_at_present = 42;
inline constexpr size_t k_tql_discover_size = 43;
static_assert(k_tql_discover_at_nonce + 4 == k_tql_discover_at_name);
static_assert(k_tql_discover_at_name + k_tql_name_size == k_tql_discover_at_session);
static_assert(k_tql_discover_at_session + 8 == k_tql_discover_at_hosting);
static_assert(k_tql_discover_at_present + 1 == k_tql_discover_size);

int tql_discover_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, const tql_discover& discover);
[[nodiscard]] int tql_discover_parse(std::span<const uint8_t> payload, tql_discover* discover);

// ---- ROSTER --------------------------------------------------------------------

inline constexpr size_t k_tql_max_members = 8;

struct tql_roster_entry {
  uint8_t index;  // member index 0 to 7 (the receiver checks it)
  uint8_t car;
  uint8_t tag;
  uint8_t ready;  // 0 or 1
  char name[k_tql_name_size];
};
// The host's list of the session's members, to every guest (sender 0).
struct tql_roster {
  uint8_t expected;  // players; 0 while not yet fixed
  uint8_t count;     // entries, 0 to 8
  tql_roster_entry entries[k_tql_max_members];
};
inline constexpr size_t k_tql_roster_at_expected = 10;
inline constexpr size_t k_tql_roster_at_count = 11;
inline constexpr size_t k_tql_roster_at_entries = 12;
inline constexpr size_t k_tql_roster_entry_size = 20;
inline constexpr size_t k_tql_roster_entry_at_index = 0;
inline constexpr size_t k_tql_roster_entry_at_car = 1;
inline constexpr size_t k_tql_roster_entry_at_tag = 2;
inline constexpr size_t k_tql_roster_entry_at_ready = 3;
inline constexpr size_t k_tql_roster_entry_at_name = 4;
inline constexpr size_t k_tql_roster_max_size =
    k_tql_roster_at_entries + k_tql_roster_entry_size * k_tql_max_members;
static_assert(k_tql_roster_entry_at_name + k_tql_name_size == k_tql_roster_entry_size);
static_assert(k_tql_roster_max_size == 172);

// 12 + 20 x count, or -1 (nothing written) when the count exceeds 8.
int tql_roster_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, const tql_roster& roster);
// -1 when the payload is under 2 bytes, the count exceeds 8, or the payload
// is not longer than 20 x count + 1.
[[nodiscard]] int tql_roster_parse(std::span<const uint8_t> payload, tql_roster* roster);

// ---- DATA ----------------------------------------------------------------------

// A DATA packet (its sequence number is the frame's number): L, P, this
// frame (1 to 512 bytes), the previous frame (0 to 512 bytes; 0 none), and,
// when it fits, a trailer: its length t and the frame two back coded against
// the previous frame, so that a receiver recovers up to two lost datagrams
// from the next one.
inline constexpr size_t k_tql_data_at_length = 10;
inline constexpr size_t k_tql_data_at_prev_length = 12;
inline constexpr size_t k_tql_data_at_frame = 14;
inline constexpr size_t k_tql_frame_max = 512;
// The trailer's code: at most 298 bytes, and never so long that the packet
// passes 1,100 bytes.
inline constexpr size_t k_tql_trailer_max = 298;
inline constexpr size_t k_tql_data_max_size = 1100;
// A run of equal bytes in the code counts at most this many.
inline constexpr size_t k_tql_run_max = 255;
inline constexpr size_t k_tql_data_bare_max = k_tql_data_at_frame + 2 * k_tql_frame_max;
static_assert(k_tql_data_bare_max == 1038);
// Even the longest pair of frames leaves the trailer a budget of 60 bytes.
static_assert(k_tql_data_max_size - 2 - k_tql_data_bare_max == 60);
static_assert(k_tql_data_max_size <= k_tql_buffer_size);
static_assert(k_tql_header_size + 2 + k_tql_trailer_max <= k_tql_data_max_size);

// The frames of a parsed DATA payload, pointing into it; `prev` is empty when
// the packet carries no previous frame.
struct tql_vnidata {
  std::span<const uint8_t> frame;
  std::span<const uint8_t> prev;
};

// Without trailer: 14 + L + P, or -1 when L is not 1 to 512 or P exceeds 512.
// The frames must not overlap `out`.
int tql_vnidata_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, std::span<const uint8_t> frame,
                     std::span<const uint8_t> prev);
// The same, plus the trailer coding `ref` (the frame two back) against
// `prev` when `ref` is as long as `prev`, `prev` is not empty and the code
// fits its budget and `out`; otherwise the packet is the one without trailer.
int tql_vnidata_pack2(std::span<uint8_t> out, uint8_t sender, uint16_t seq, std::span<const uint8_t> frame,
                      std::span<const uint8_t> prev, std::span<const uint8_t> ref);
// -1 when the payload is under 4 bytes, L is not 1 to 512, P exceeds 512 or
// the payload is shorter than L + P + 4; bytes after them are allowed.
[[nodiscard]] int tql_vnidata_parse(std::span<const uint8_t> payload, tql_vnidata* data);

// Trailer decoding results.
inline constexpr int k_tql_prev2_decoded = 1;   // dst holds the frame two back
inline constexpr int k_tql_prev2_none = 0;      // the packet has no trailer
inline constexpr int k_tql_prev2_malformed = -1;
// Decodes the trailer into `dst`, setting out_len to 0 first and to P when
// it returns k_tql_prev2_decoded. Malformed: no `dst`, a DATA payload that
// does not parse, a trailer of under 2 bytes, t = 0 or longer than the
// bytes that follow, P = 0 or above dst's size, or a code that does not give
// exactly P bytes (a lone trailing 0, a zero count, runs too long or short).
// `dst` must not overlap the payload; on malformed it may be partly written.
[[nodiscard]] int tql_vnidata_parse_prev2(std::span<const uint8_t> payload, std::span<uint8_t> dst,
                                          size_t& out_len);
