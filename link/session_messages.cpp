// Session messages: the "VNLK" header and the ten kinds packed and parsed.
// A parse reads only what the header's length bounds, so a datagram that
// carries more than its header says is read as the header says.
#include "link/session_messages.h"

#include <cstring>

#include "link/transport/packets.h"

namespace {

// The header of a message whose body is `length` bytes, or false (nothing
// written) when `out` cannot hold the message.
bool begin_message(std::span<uint8_t> out, uint8_t kind, uint8_t unit, size_t length) {
  // The length field is 16 bits wide, so a longer body could not be described. Both checks come
  // before the first write, which lets a packer give up with the buffer untouched.
  if (length > 0xFFFF || out.size() < k_link_msg_header_size + length) return false;
  std::memcpy(out.data(), k_link_msg_magic, sizeof k_link_msg_magic);
  out[k_link_msg_at_kind] = kind;
  out[k_link_msg_at_unit] = unit;
  // The length counts the body only; link_msg_header_parse adds the header size back when it
  // checks a datagram.
  tql_put16(out.data() + k_link_msg_at_length, uint16_t(length));
  return true;
}

// The characters of a version text to send, or -1 when it is too long.
int version_chars(const char* version) {
  // Looking one character past the limit tells a text that just fits from one that is too long,
  // without reading further. A null version counts as an empty text.
  size_t n = version ? strnlen(version, k_link_version_most + 1) : 0;
  return n > k_link_version_most ? -1 : int(n);
}

// Writes chars + 1 bytes, so the caller's length must include the closing NUL. With chars 0 the
// text may be null and is not touched.
void put_text(uint8_t* at, const char* text, size_t chars) {
  if (chars) std::memcpy(at, text, chars);
  at[chars] = 0;
}

// The bytes of a message from `at` to its end (none when it ends before).
std::span<const uint8_t> tail(std::span<const uint8_t> message, size_t at) {
  // A start past the end would break subspan's precondition, so it gives an empty span, which the
  // parsers then treat as a short body or an empty text.
  return at < message.size() ? message.subspan(at) : std::span<const uint8_t>{};
}

// Checks no size itself: call it only once the bytes are known to hold a whole header, as
// link_msg_header_parse does.
uint16_t body_length(std::span<const uint8_t> message) { return tql_get16(message.data() + k_link_msg_at_length); }

}  // namespace

// ---- the header ----------------------------------------------------------------

int link_msg_header_pack(std::span<uint8_t> out, uint8_t kind, uint8_t unit, uint16_t length) {
  // Unlike begin_message, this asks for room for the header alone; the length is written as given,
  // whether or not a body of that size fits in out.
  if (out.size() < k_link_msg_header_size) return -1;
  std::memcpy(out.data(), k_link_msg_magic, sizeof k_link_msg_magic);
  out[k_link_msg_at_kind] = kind;
  out[k_link_msg_at_unit] = unit;
  tql_put16(out.data() + k_link_msg_at_length, length);
  return int(k_link_msg_header_size);
}

// Looks at the size and the magic only; the kind and the length are judged in
// link_msg_header_parse.
int link_msg_is_session(std::span<const uint8_t> bytes) {
  return bytes.size() >= k_link_msg_header_size &&
         std::memcmp(bytes.data(), k_link_msg_magic, sizeof k_link_msg_magic) == 0;
}

int link_msg_header_parse(std::span<const uint8_t> bytes, link_msg_header* header) {
  if (!link_msg_is_session(bytes)) return -1;
  link_msg_header h{bytes[k_link_msg_at_kind], bytes[k_link_msg_at_unit], body_length(bytes)};
  // A datagram shorter than its header claims is refused, a longer one is taken. The caller's
  // header is written only after this check, so a refusal leaves it as it was.
  if (h.kind > k_link_msg_kind_last || bytes.size() < k_link_msg_header_size + h.length) return -1;
  *header = h;
  return 0;
}

// The header must come from a successful link_msg_header_parse of the same bytes, since first()
// needs that many to be there. The kind parsers below go by message.size(), so they need this cut
// span to keep bytes after the message out of a version text or a block.
std::span<const uint8_t> link_msg_extent(std::span<const uint8_t> bytes, const link_msg_header& header) {
  return bytes.first(k_link_msg_header_size + header.length);
}

// ---- texts from a peer ---------------------------------------------------------

size_t link_msg_text_show(char* out, size_t capacity, std::span<const uint8_t> text) {
  if (!out || capacity == 0) return 0;
  std::span<const uint8_t> raw = link_msg_text_raw(text);
  // One place is kept for the NUL, so a capacity of 1 gives an empty text and a longer text is cut
  // short.
  size_t n = raw.size() < capacity - 1 ? raw.size() : capacity - 1;
  // Each byte outside printable ASCII becomes one '?', so a character of two UTF-8 bytes shows as
  // two. The comparison is on unsigned bytes, so values from 0x80 up do not turn negative.
  for (size_t i = 0; i < n; ++i) out[i] = raw[i] >= 0x20 && raw[i] <= 0x7E ? char(raw[i]) : '?';
  out[n] = '\0';
  return n;
}

// Returns a view into the caller's bytes, not a copy, so it lasts only as long as they do. Without
// a NUL the whole span is the text.
std::span<const uint8_t> link_msg_text_raw(std::span<const uint8_t> text) {
  const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  return nul ? text.first(size_t(static_cast<const uint8_t*>(nul) - text.data())) : text;
}

// ---- frames ----------------------------------------------------------------------

size_t link_frame_block_bytes(const link_frame& frame, bool trim) {
  if (!(frame.flags & k_frame_block)) return 0;
  if (!trim) return k_ring_block_bytes;
  // Zero bytes come off the end in groups of four. If the last byte that is not zero is at index
  // 28, n falls from 1,024 to 32 and stops there, because bytes 28 to 31 are not all zero; a block
  // of zeros falls to 0.
  size_t n = k_ring_block_bytes;
  while (n >= 4 && (frame.block[n - 1] | frame.block[n - 2] | frame.block[n - 3] | frame.block[n - 4]) == 0) n -= 4;
  return n;
}

namespace {

// The body at `at` (the room checked by the caller).
void put_body(uint8_t* at, const link_frame& frame, bool trim, size_t block_bytes) {
  tql_put32(at + k_link_body_at_field, frame.field);
  // The trimmed bit describes the message, not the frame, so whatever the frame holds there is
  // dropped and the bit is set anew from trim.
  uint8_t flags = uint8_t(frame.flags & ~k_frame_trimmed);
  if (trim && (flags & k_frame_block)) flags |= k_frame_trimmed;
  at[k_link_body_at_flags] = flags;
  at[k_link_body_at_mode] = frame.mode;
  // With trim the count is sent even when nothing came off (1,024). Without it the field is 0, and
  // link_msg_body_parse does not read it.
  tql_put16(at + k_link_body_at_trimmed, (flags & k_frame_trimmed) ? uint16_t(block_bytes) : 0);
  std::memcpy(at + k_link_body_at_token, frame.token, k_ring_token_bytes);
  if (block_bytes) std::memcpy(at + k_link_body_at_block, frame.block, block_bytes);
}

}  // namespace

int link_msg_frame_pack(std::span<uint8_t> out, uint8_t unit, const link_frame& frame, bool trim) {
  // The same count sizes the message and drives the copy in put_body; the two must agree, as
  // put_body checks no room itself.
  size_t block_bytes = link_frame_block_bytes(frame, trim);
  size_t length = k_link_body_at_block + block_bytes;
  if (!begin_message(out, k_link_msg_frame, unit, length)) return -1;
  put_body(out.data() + k_link_frame_at_body, frame, trim, block_bytes);
  return int(k_link_msg_header_size + length);
}

// A short body leaves the frame untouched. A bad block still fills the frame and marks it valid,
// with a block of zeros, so only the return value tells that case apart.
int link_msg_body_parse(std::span<const uint8_t> body, link_frame* frame) {
  if (body.size() < k_link_body_at_block) return k_link_body_short;
  frame->valid = 1;
  frame->field = tql_get32(body.data() + k_link_body_at_field);
  uint8_t flags = body[k_link_body_at_flags];
  // The trimmed bit is taken off because the block is restored to its full size below.
  frame->flags = uint8_t(flags & ~k_frame_trimmed);
  frame->mode = body[k_link_body_at_mode];
  frame->spare[0] = frame->spare[1] = 0;
  std::memcpy(frame->token, body.data() + k_link_body_at_token, k_ring_token_bytes);
  size_t block_bytes = 0;
  if (flags & k_frame_block) block_bytes = (flags & k_frame_trimmed) ? tql_get16(body.data() + k_link_body_at_trimmed) : k_ring_block_bytes;
  // The count comes from the peer, so it is held against both the frame's block and the bytes that
  // arrived. The subtraction cannot wrap, as the size was checked at the top.
  bool whole = block_bytes <= k_ring_block_bytes && body.size() - k_link_body_at_block >= block_bytes;
  if (!whole) block_bytes = 0;
  if (block_bytes) std::memcpy(frame->block, body.data() + k_link_body_at_block, block_bytes);
  // Puts back the zeros that trimming left off: a count of 32 is followed by 992 zero bytes. It
  // also clears what a reused frame held before.
  std::memset(frame->block + block_bytes, 0, k_ring_block_bytes - block_bytes);
  return whole ? k_link_body_taken : k_link_body_bad_block;
}

int link_msg_frame_parse(std::span<const uint8_t> message, link_frame* frame) {
  return link_msg_body_parse(tail(message, k_link_frame_at_body), frame);
}

// ---- kind 1: hello ------------------------------------------------------------

int link_msg_hello_pack(std::span<uint8_t> out, uint8_t unit, const uint8_t lobby[2], const char* version) {
  int chars = version_chars(version);
  if (chars < 0) return -1;
  size_t length = k_link_hello_fixed + size_t(chars) + 1;
  if (!begin_message(out, k_link_msg_hello, unit, length)) return -1;
  tql_put32(out.data() + k_link_hello_at_protocol, k_link_msg_protocol);
  out[k_link_hello_at_lobby] = lobby ? lobby[0] : 0;
  out[k_link_hello_at_lobby + 1] = lobby ? lobby[1] : 0;
  put_text(out.data() + k_link_hello_at_version, version, size_t(chars));
  return int(k_link_msg_header_size + length);
}

int link_msg_hello_parse(std::span<const uint8_t> message, link_msg_hello* hello) {
  // At least one byte of the version field must be there, even if it is only the NUL.
  if (message.size() <= k_link_hello_at_version) return -1;
  hello->protocol = tql_get32(message.data() + k_link_hello_at_protocol);
  hello->lobby[0] = message[k_link_hello_at_lobby];
  hello->lobby[1] = message[k_link_hello_at_lobby + 1];
  // A view into the message that may hold a NUL or unprintable bytes; link_msg_text_raw and
  // link_msg_text_show deal with those. It must not outlive the message's buffer.
  hello->version = message.subspan(k_link_hello_at_version);
  return 0;
}

// ---- kind 2: start ------------------------------------------------------------

int link_msg_start_pack(std::span<uint8_t> out, uint8_t unit, const link_msg_start& start) {
  if (!begin_message(out, k_link_msg_start, unit, k_link_start_length)) return -1;
  tql_put32(out.data() + k_link_start_at_protocol, start.protocol);
  out[k_link_start_at_delay] = start.delay;
  out[k_link_start_at_units] = start.units;
  std::memcpy(out.data() + k_link_start_at_map, start.member_unit, sizeof start.member_unit);
  out[k_link_start_at_flags] = start.flags;
  return int(k_link_start_size);
}

int link_msg_start_parse(std::span<const uint8_t> message, link_msg_start* start) {
  // The flags byte is the one field that may be absent: a start without it is accepted and its
  // flags read as 0.
  if (message.size() < k_link_msg_header_size + k_link_start_length_no_flags) return -1;
  start->protocol = tql_get32(message.data() + k_link_start_at_protocol);
  start->delay = message[k_link_start_at_delay];
  start->units = message[k_link_start_at_units];
  std::memcpy(start->member_unit, message.data() + k_link_start_at_map, sizeof start->member_unit);
  start->flags = message.size() > k_link_start_at_flags ? message[k_link_start_at_flags] : 0;
  return 0;
}

// Decides whether a parsed start can be used by this member. With 2 units, a map beginning 1, 2
// and then zeros suits members 0 and 1; a map with 1 twice is refused, and so is one with a 3.
bool link_msg_start_takeable(const link_msg_start& start, int own_member) {
  if (start.units < 1 || start.units > 8) return false;
  if (start.delay < 1 || start.delay > k_link_delay_most) return false;
  if (own_member < 0 || own_member > 7) return false;
  bool given[9] = {};
  for (uint8_t unit : start.member_unit) {
    // This bound must come before given[] is indexed: units is at most 8 by now, so the index
    // stays within the nine entries.
    if (unit > start.units) return false;
    if (unit == 0) continue;
    if (given[unit]) return false;
    given[unit] = true;
  }
  // A 0 in the map means the member has no unit, so a start that leaves this member out is not
  // taken.
  return start.member_unit[own_member] != 0;
}

// ---- kind 3: refused ------------------------------------------------------------

int link_msg_refused_pack(std::span<uint8_t> out, uint8_t unit, uint8_t reason, uint8_t units, const char* version) {
  int chars = version_chars(version);
  if (chars < 0) return -1;
  size_t length = k_link_refused_fixed + size_t(chars) + 1;
  if (!begin_message(out, k_link_msg_refused, unit, length)) return -1;
  tql_put32(out.data() + k_link_refused_at_one, 1);
  out[k_link_refused_at_reason] = reason;
  out[k_link_refused_at_units] = units;
  put_text(out.data() + k_link_refused_at_version, version, size_t(chars));
  return int(k_link_msg_header_size + length);
}

int link_msg_refused_parse(std::span<const uint8_t> message, link_msg_refused* refused) {
  // A message that ends right where the version would begin is still accepted, with an empty
  // version; the hello parse refuses that.
  if (message.size() < k_link_refused_at_version) return -1;
  refused->reason = message[k_link_refused_at_reason];
  refused->units = message[k_link_refused_at_units];
  refused->version = tail(message, k_link_refused_at_version);
  return 0;
}

// ---- kinds 5, 8 and 10 ------------------------------------------------------------

int link_msg_bare_pack(std::span<uint8_t> out, uint8_t kind, uint8_t unit) {
  // The message is a header with length 0. The check is on the range of kinds, not on whether the
  // kind normally has a body.
  if (kind < 1 || kind > k_link_msg_kind_last) return -1;
  return begin_message(out, kind, unit, 0) ? int(k_link_msg_header_size) : -1;
}

// ---- kind 6: lobby answer ------------------------------------------------------------

int link_msg_answer_pack(std::span<uint8_t> out, uint8_t unit, const link_msg_answer& answer) {
  int chars = version_chars(answer.version);
  if (chars < 0) return -1;
  size_t length = k_link_answer_fixed + size_t(chars) + 1;
  if (!begin_message(out, k_link_msg_lobby_answer, unit, length)) return -1;
  uint8_t* m = out.data();
  tql_put32(m + k_link_answer_at_one, 1);
  m[k_link_answer_at_present] = answer.present;
  m[k_link_answer_at_seats] = answer.seats;
  m[k_link_answer_at_busy] = answer.busy;
  m[k_link_answer_at_zero] = 0;
  tql_put32(m + k_link_answer_at_session, answer.session_id);
  // The name field has a fixed width: a name that fills it carries no NUL inside it, and a shorter
  // one is padded with zeros so that no old buffer bytes are sent.
  size_t name = strnlen(answer.name, k_link_answer_name_size);
  std::memcpy(m + k_link_answer_at_name, answer.name, name);
  std::memset(m + k_link_answer_at_name + name, 0, k_link_answer_name_size - name);
  m[k_link_answer_at_zero2] = 0;
  put_text(m + k_link_answer_at_version, answer.version, size_t(chars));
  return int(k_link_msg_header_size + length);
}

int link_msg_answer_parse(std::span<const uint8_t> message, link_msg_answer* answer) {
  if (message.size() < k_link_answer_at_version) return -1;
  answer->present = message[k_link_answer_at_present];
  answer->seats = message[k_link_answer_at_seats];
  answer->busy = message[k_link_answer_at_busy];
  answer->session_id = tql_get32(message.data() + k_link_answer_at_session);
  // Both texts are copied out in printable form, so unlike a parsed hello or refusal the answer
  // does not depend on the message's buffer.
  link_msg_text_show(answer->name, sizeof answer->name, message.subspan(k_link_answer_at_name, k_link_answer_name_size));
  link_msg_text_show(answer->version, sizeof answer->version, tail(message, k_link_answer_at_version));
  return 0;
}

// ---- kind 7: park notice ------------------------------------------------------------

int link_msg_park_pack(std::span<uint8_t> out, uint8_t unit, uint8_t parked, uint32_t park_field,
                       const link_frame& ghost, bool trim) {
  // The ghost travels in the same body form as a frame, so put_body and link_msg_body_parse serve
  // both. The header carries unit, while parked is written into the body.
  size_t block_bytes = link_frame_block_bytes(ghost, trim);
  size_t length = k_link_park_fixed + block_bytes;
  if (!begin_message(out, k_link_msg_park, unit, length)) return -1;
  uint8_t* m = out.data();
  m[k_link_park_at_unit] = parked;
  std::memset(m + k_link_park_at_unit + 1, 0, 3);
  tql_put32(m + k_link_park_at_field, park_field);
  put_body(m + k_link_park_at_body, ghost, trim, block_bytes);
  return int(k_link_msg_header_size + length);
}

int link_msg_park_parse(std::span<const uint8_t> message, link_msg_park* park) {
  if (message.size() < k_link_park_bare) return -1;
  park->unit = message[k_link_park_at_unit];
  park->park_field = tql_get32(message.data() + k_link_park_at_field);
  // The return value covers only the fixed part. Look at park->body before using the ghost, which
  // is left unwritten when its body is short.
  park->body = link_msg_body_parse(message.subspan(k_link_park_at_body), &park->ghost);
  return 0;
}

// ---- kind 9: clock report ------------------------------------------------------------

int link_msg_clock_pack(std::span<uint8_t> out, uint8_t unit, const int32_t values[8]) {
  if (!begin_message(out, k_link_msg_clock, unit, k_link_clock_length)) return -1;
  out[k_link_clock_at_count] = 8;
  // Unit u + 1 has its value at index u, so unit 3's starts 8 bytes into the values. Negative
  // values go through uint32_t and come back unchanged in link_msg_clock_entry.
  for (int u = 0; u < 8; ++u) tql_put32(out.data() + k_link_clock_at_values + 4 * size_t(u), uint32_t(values[u]));
  return int(k_link_clock_size);
}

// Returns 1 when the entry was read and 0 when there is none, not the 0 and -1 of the other
// parsers; on 0 the value is left alone.
int link_msg_clock_entry(std::span<const uint8_t> message, int unit, int32_t* value) {
  if (unit < 1 || unit > 8 || message.size() <= k_link_clock_at_count) return 0;
  size_t at = k_link_clock_at_values + 4 * size_t(unit - 1);
  // The sender's count and the bytes present must both reach this unit: unit 3 needs a count of 3
  // or more and 12 bytes of values.
  if (message[k_link_clock_at_count] < unit || message.size() < at + 4) return 0;
  *value = int32_t(tql_get32(message.data() + at));
  return 1;
}
