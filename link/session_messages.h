// Session messages: the "VNLK" datagrams the units of a link session send
// one another (hello, start, refused, frame, lobby query and answer, park
// notice, session over, clock report, keep-alive), as pure pack and parse
// functions over byte spans. They keep no state and do no I/O; the session
// routes and handles them (link/session_routes.h, link/session_receive.h).
//
// Every multi-byte number is little-endian and no field is padded. A pack
// routine writes the whole message, header included, and returns its length,
// or -1 (nothing written) when `out` cannot hold it or an argument is out of
// range. A parse routine takes the whole message as the header's length
// bounds it (link_msg_extent), checks every length before it reads, and
// returns 0, or -1 for a message too short for what it reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/board/comm_ring.h"

// ---- the header ----------------------------------------------------------------

inline constexpr uint8_t k_link_msg_magic[4] = {'V', 'N', 'L', 'K'};
inline constexpr size_t k_link_msg_header_size = 8;
inline constexpr size_t k_link_msg_at_kind = 4;
inline constexpr size_t k_link_msg_at_unit = 5;    // the sender's unit, 0 before it has one
inline constexpr size_t k_link_msg_at_length = 6;  // u16: the bytes after the header
static_assert(k_link_msg_at_length + 2 == k_link_msg_header_size);

enum link_msg_kind : uint8_t {
  k_link_msg_hello = 1,
  k_link_msg_start = 2,
  k_link_msg_refused = 3,
  k_link_msg_frame = 4,
  k_link_msg_lobby_query = 5,
  k_link_msg_lobby_answer = 6,
  k_link_msg_park = 7,
  k_link_msg_over = 8,
  k_link_msg_clock = 9,
  k_link_msg_keepalive = 10,
};
inline constexpr uint8_t k_link_msg_kind_last = k_link_msg_keepalive;

// The one session protocol; a hello, start or refusal carries it.
inline constexpr uint32_t k_link_msg_protocol = 1;
// A version text on the wire holds at most this many characters.
inline constexpr size_t k_link_version_most = 63;

struct link_msg_header {
  uint8_t kind;
  uint8_t unit;
  uint16_t length;
};

// Writes the header: 8, or -1 when `out` is shorter.
int link_msg_header_pack(std::span<uint8_t> out, uint8_t kind, uint8_t unit, uint16_t length);
// 1 when the bytes open with the magic (at least 8 of them), else 0.
[[nodiscard]] int link_msg_is_session(std::span<const uint8_t> bytes);
// -1 when the bytes are under 8, do not open with the magic, are shorter
// than the header's length + 8, or the kind is above 10; else 0.
[[nodiscard]] int link_msg_header_parse(std::span<const uint8_t> bytes, link_msg_header* header);
// The message the header bounds: its first 8 + length bytes (the bytes must
// have parsed).
std::span<const uint8_t> link_msg_extent(std::span<const uint8_t> bytes, const link_msg_header& header);

// ---- texts from a peer ---------------------------------------------------------

// Copies a text that came over the wire for showing: the bytes up to the
// first NUL or the span's end, at most capacity - 1 of them, terminated;
// a byte outside 0x20 to 0x7E becomes '?'. Returns the characters copied.
size_t link_msg_text_show(char* out, size_t capacity, std::span<const uint8_t> text);
// The characters of a wire text before its first NUL (or all of them).
std::span<const uint8_t> link_msg_text_raw(std::span<const uint8_t> text);

// ---- frames (kinds 4 and 7) ----------------------------------------------------

// One unit's ring data of one field, as the frame ring keeps it.
inline constexpr uint8_t k_frame_token_sent = 0x01;      // the board called token_send
inline constexpr uint8_t k_frame_token_received = 0x02;  // it called token_recv
inline constexpr uint8_t k_frame_block = 0x04;           // it called block_send
inline constexpr uint8_t k_frame_trimmed = 0x08;         // on the wire only: the block's zero tail left off
struct link_frame {
  uint32_t valid;
  uint32_t field;
  uint8_t flags;  // never k_frame_trimmed
  uint8_t mode;   // the sender's comm board mode at the field's end, 0 without a board
  uint8_t spare[2];
  uint8_t token[k_ring_token_bytes];
  uint8_t block[k_ring_block_bytes];
};
static_assert(offsetof(link_frame, token) == 12);
static_assert(sizeof(link_frame) == 12 + k_ring_token_bytes + k_ring_block_bytes);

// A frame body: u32 field, u8 flags, u8 mode, u16 block bytes when trimmed
// (else 0), the token, the block (1,024 bytes, n when trimmed, none without
// the block flag).
inline constexpr size_t k_link_body_at_field = 0;
inline constexpr size_t k_link_body_at_flags = 4;
inline constexpr size_t k_link_body_at_mode = 5;
inline constexpr size_t k_link_body_at_trimmed = 6;
inline constexpr size_t k_link_body_at_token = 8;
inline constexpr size_t k_link_body_at_block = 16;
static_assert(k_link_body_at_token + k_ring_token_bytes == k_link_body_at_block);

// Kind 4: the body right after the header.
inline constexpr size_t k_link_frame_at_body = k_link_msg_header_size;
inline constexpr size_t k_link_frame_bare = k_link_frame_at_body + k_link_body_at_block;  // 24
inline constexpr size_t k_link_frame_most = k_link_frame_bare + k_ring_block_bytes;       // 1,048
static_assert(k_link_frame_bare == 24 && k_link_frame_most == 1048);

// The block bytes a frame body carries: none without the block flag; with
// trim, the block without its zero tail, cut in steps of 4 bytes.
size_t link_frame_block_bytes(const link_frame& frame, bool trim);
// Kind 4 of the frame (its flags with k_frame_trimmed when trim cut the
// block): 24 + block bytes, or -1.
int link_msg_frame_pack(std::span<uint8_t> out, uint8_t unit, const link_frame& frame, bool trim);

// What a frame body parse found.
inline constexpr int k_link_body_taken = 0;
inline constexpr int k_link_body_short = -1;  // under the 16 fixed bytes: nothing read
// The fixed bytes were read but the block is not whole: trimmed to more
// than 1,024 bytes, or longer than the message holds.
inline constexpr int k_link_body_bad_block = -2;
// Reads a frame body into *frame (valid 1, flags without k_frame_trimmed,
// the block's missing tail zero-filled). With k_link_body_bad_block the
// frame holds the fixed bytes and a zero block.
[[nodiscard]] int link_msg_body_parse(std::span<const uint8_t> body, link_frame* frame);
// Kind 4's body: the message after its header.
[[nodiscard]] int link_msg_frame_parse(std::span<const uint8_t> message, link_frame* frame);

// ---- kind 1: hello (joiner to host) ----------------------------------------------

inline constexpr size_t k_link_hello_at_protocol = 8;
inline constexpr size_t k_link_hello_at_lobby = 12;  // two bytes the lobby fills
inline constexpr size_t k_link_hello_at_version = 14;
// A hello's length is above this: the protocol and the lobby's bytes.
inline constexpr size_t k_link_hello_fixed = k_link_hello_at_version - k_link_msg_header_size;  // 6
static_assert(k_link_hello_fixed == 6);

struct link_msg_hello {
  uint32_t protocol;
  uint8_t lobby[2];
  std::span<const uint8_t> version;  // the text bytes as sent (length - 6), in the message
};
// 8 + 6 + the version's characters + 1, or -1 for a version over 63
// characters.
int link_msg_hello_pack(std::span<uint8_t> out, uint8_t unit, const uint8_t lobby[2], const char* version);
[[nodiscard]] int link_msg_hello_parse(std::span<const uint8_t> message, link_msg_hello* hello);

// ---- kind 2: start (host to joiner) ----------------------------------------------

inline constexpr size_t k_link_start_at_protocol = 8;
inline constexpr size_t k_link_start_at_delay = 12;
inline constexpr size_t k_link_start_at_units = 13;
inline constexpr size_t k_link_start_at_map = 14;  // the unit of transport members 0 to 7
inline constexpr size_t k_link_start_at_flags = 22;
inline constexpr size_t k_link_start_size = 23;
inline constexpr uint16_t k_link_start_length = 15;
inline constexpr uint16_t k_link_start_length_no_flags = 14;
static_assert(k_link_start_at_map + 8 == k_link_start_at_flags);
static_assert(k_link_msg_header_size + k_link_start_length == k_link_start_size);

struct link_msg_start {
  uint32_t protocol;
  uint8_t delay;
  uint8_t units;
  uint8_t member_unit[8];  // 0: none
  uint8_t flags;           // 0 for a message of length 14
};
int link_msg_start_pack(std::span<uint8_t> out, uint8_t unit, const link_msg_start& start);
[[nodiscard]] int link_msg_start_parse(std::span<const uint8_t> message, link_msg_start* start);

// The start a joiner takes: 1 to 8 units, a delay of 1 to 16 fields, every
// member's unit 0 to N with no unit given twice, and the joiner's own member
// (own_member, 0 to 7) given a unit 1 to N. Any other start would divide by
// zero or index past the session's 8-unit arrays and 64-field ring.
inline constexpr uint8_t k_link_delay_most = 16;
[[nodiscard]] bool link_msg_start_takeable(const link_msg_start& start, int own_member);

// ---- kind 3: refused (host to joiner) --------------------------------------------

inline constexpr uint8_t k_link_refused_version = 1;
inline constexpr uint8_t k_link_refused_protocol = 2;
inline constexpr size_t k_link_refused_at_one = 8;
inline constexpr size_t k_link_refused_at_reason = 12;
inline constexpr size_t k_link_refused_at_units = 13;
inline constexpr size_t k_link_refused_at_version = 14;
inline constexpr size_t k_link_refused_fixed = 6;  // the bytes after the header before the text

struct link_msg_refused {
  uint8_t reason;
  uint8_t units;
  std::span<const uint8_t> version;  // the host's text bytes as sent (length - 6), in the message
};
// Length = the version's characters + 7.
int link_msg_refused_pack(std::span<uint8_t> out, uint8_t unit, uint8_t reason, uint8_t units, const char* version);
[[nodiscard]] int link_msg_refused_parse(std::span<const uint8_t> message, link_msg_refused* refused);

// ---- kind 5: lobby query; kinds 8 and 10: session over, keep-alive -----------------

// The header alone (length 0); a lobby query's body is the lobby's own.
int link_msg_bare_pack(std::span<uint8_t> out, uint8_t kind, uint8_t unit);

// ---- kind 6: lobby answer (host to the asker) --------------------------------------

inline constexpr size_t k_link_answer_at_one = 8;
inline constexpr size_t k_link_answer_at_present = 12;
inline constexpr size_t k_link_answer_at_seats = 13;
inline constexpr size_t k_link_answer_at_busy = 14;
inline constexpr size_t k_link_answer_at_zero = 15;
inline constexpr size_t k_link_answer_at_session = 16;
inline constexpr size_t k_link_answer_at_name = 20;
inline constexpr size_t k_link_answer_name_size = 16;
inline constexpr size_t k_link_answer_at_zero2 = 36;
inline constexpr size_t k_link_answer_at_version = 37;
inline constexpr size_t k_link_answer_fixed = k_link_answer_at_version - k_link_msg_header_size;  // 29
static_assert(k_link_answer_at_name + k_link_answer_name_size == k_link_answer_at_zero2);

struct link_msg_answer {
  uint8_t present;      // players present
  uint8_t seats;        // the PLAYERS setting
  uint8_t busy;         // 1 when the session is up or the transport connected
  uint32_t session_id;  // the lobby's
  char name[k_link_answer_name_size + 1];  // the host's name, shown (link_msg_text_show)
  char version[k_link_version_most + 1];   // the host's version, shown
};
// Length = the version's characters + 30; the name is cut at 16 characters.
int link_msg_answer_pack(std::span<uint8_t> out, uint8_t unit, const link_msg_answer& answer);
[[nodiscard]] int link_msg_answer_parse(std::span<const uint8_t> message, link_msg_answer* answer);

// ---- kind 7: park notice (host to all but the parked unit) -------------------------

inline constexpr size_t k_link_park_at_unit = 8;
inline constexpr size_t k_link_park_at_field = 12;
inline constexpr size_t k_link_park_at_body = 16;
// 24 + block bytes after the header, 32 + block bytes in all.
inline constexpr size_t k_link_park_fixed = k_link_park_at_body + k_link_body_at_block - k_link_msg_header_size;
inline constexpr size_t k_link_park_bare = k_link_park_at_body + k_link_body_at_block;
static_assert(k_link_park_fixed == 24 && k_link_park_bare == 32);

struct link_msg_park {
  uint8_t unit;         // the parked unit
  uint32_t park_field;
  int body;             // the body parse's result: k_link_body_taken or k_link_body_bad_block
  link_frame ghost;     // the ghost frame (a zero block with k_link_body_bad_block)
};
// The notice of a parked unit and its ghost frame (trim as for a frame):
// 32 + block bytes, or -1.
int link_msg_park_pack(std::span<uint8_t> out, uint8_t unit, uint8_t parked, uint32_t park_field,
                       const link_frame& ghost, bool trim);
// -1 when the message is too short for the fixed bytes (length under 24).
[[nodiscard]] int link_msg_park_parse(std::span<const uint8_t> message, link_msg_park* park);

// ---- kind 9: clock report ------------------------------------------------------------

inline constexpr size_t k_link_clock_at_count = 8;
inline constexpr size_t k_link_clock_at_values = 9;
inline constexpr uint16_t k_link_clock_length = 33;
inline constexpr size_t k_link_clock_size = 41;
inline constexpr int32_t k_link_clock_none = INT32_MIN;  // no sample for that unit
static_assert(k_link_clock_at_values + 8 * 4 == k_link_clock_size);
static_assert(k_link_msg_header_size + k_link_clock_length == k_link_clock_size);

// values[u - 1]: the sender's delay for unit u in fields x 1,024, or none.
int link_msg_clock_pack(std::span<uint8_t> out, uint8_t unit, const int32_t values[8]);
// 1 with *value the entry of unit `unit` (1 to 8) when the message reaches
// it (its count and its bytes), else 0.
[[nodiscard]] int link_msg_clock_entry(std::span<const uint8_t> message, int unit, int32_t* value);

// A buffer of this size holds every session message.
inline constexpr size_t k_link_msg_most = k_link_park_bare + k_ring_block_bytes;  // 1,056
static_assert(k_link_msg_most >= k_link_frame_most);
static_assert(k_link_answer_at_version + k_link_version_most + 1 <= k_link_msg_most);
