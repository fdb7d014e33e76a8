// The hub's datagrams: packing the client's requests, the signed framing
// and its sender, and parsing the hub's answers.
#include "link/hub/datagrams.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/hub/sha256.h"
#include "link/session_messages.h"
#include "link/transport/packets.h"

namespace {

// The offset to the hub's clock, learned from a stale-time refusal.
int64_t g_utc_adj = 0;

// A shown copy of a wire text of exactly `size` bytes at `at` (the caller
// has checked the room).
template <size_t N>
void show(char (&out)[N], std::span<const uint8_t> payload, size_t at, size_t size) {
  link_msg_text_show(out, N, payload.subspan(at, size));
}

// A name into its zero-padded wire field of `size` bytes.
void put_name(uint8_t* at, const char* name, size_t size) {
  std::memset(at, 0, size);
  if (!name) return;
  // A name that fills the field goes out without a closing zero, so a reader must go by the
  // field's size. A null name leaves the field all zero.
  size_t n = strnlen(name, size);
  std::memcpy(at, name, n);
}

// The unsigned datagrams: the header and `n` payload bytes, which the
// caller then fills; null when `out` is shorter.
uint8_t* unsigned_frame(std::span<uint8_t> out, uint8_t type, size_t n) {
  if (out.size() < k_hub_header_size + n) return nullptr;
  (void)hub_header_pack(out, type, uint16_t(n));
  // Cleared so that the bytes a packer does not write go out as zero and not as leftovers of the
  // caller's buffer. The relay and result packers rely on this.
  std::memset(out.data() + k_hub_header_size, 0, n);
  return out.data() + k_hub_header_size;
}

// A datagram that is the client number alone.
int client_only(std::span<uint8_t> out, uint8_t type, uint32_t client) {
  uint8_t* p = unsigned_frame(out, type, 4);
  if (!p) return -1;
  tql_put32(p, client);
  return int(k_hub_header_size + 4);
}

// Lets the payload packers take a null version as an empty one.
size_t text_length(const char* text) { return text ? std::strlen(text) : 0; }

}  // namespace

// ---- the header ----------------------------------------------------------------

int hub_header_pack(std::span<uint8_t> out, uint8_t type, uint16_t length) {
  // The length written is that of everything after the header, which for a signed datagram
  // includes the rest of the framing.
  if (out.size() < k_hub_header_size) return -1;
  std::memcpy(out.data(), k_hub_magic, sizeof k_hub_magic);
  out[k_hub_at_version] = k_hub_version;
  out[k_hub_at_type] = type;
  tql_put16(out.data() + k_hub_at_length, length);
  return int(k_hub_header_size);
}

int hub_header_parse(std::span<const uint8_t> bytes, hub_header* header) {
  // The size is tested first, so the magic and the fields below are read only from bytes that are
  // there.
  if (bytes.size() < k_hub_header_size || std::memcmp(bytes.data(), k_hub_magic, sizeof k_hub_magic) != 0) return -1;
  hub_header h{bytes[k_hub_at_version], bytes[k_hub_at_type], tql_get16(bytes.data() + k_hub_at_length)};
  // The datagram may be longer than the header says, but not shorter; hub_payload leaves out the
  // surplus. The caller's header is written only on success.
  if (bytes.size() < k_hub_header_size + h.length || h.version != k_hub_version) return -1;
  *header = h;
  return 0;
}

// Needs a header that hub_header_parse accepted for these same bytes, since subspan does not check
// its range.
std::span<const uint8_t> hub_payload(std::span<const uint8_t> bytes, const hub_header& header) {
  return bytes.subspan(k_hub_header_size, header.length);
}

// ---- the signed framing ----------------------------------------------------------

uint64_t hub_unix_ms() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  // Whole milliseconds, the rest cut off: 5 s and 678,900,000 ns give 5,678. A failed clock read
  // gives 0 instead.
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec / 1000000);
}

int64_t hub_utc_adj() { return g_utc_adj; }
void hub_utc_adj_set(int64_t adjust) { g_utc_adj = adjust; }
// The offset may be negative. Converted to unsigned, it still subtracts through the wrap: an
// offset of -500 gives a stamp 500 ms earlier.
uint64_t hub_stamp_now() { return hub_unix_ms() + uint64_t(g_utc_adj); }

// Builds the header, stamp, nonce, MAC and payload in out and returns the whole length, or -1 with
// nothing written when the payload is too long or out too short.
int hub_signed_pack(std::span<uint8_t> out, const uint8_t key[k_hub_key_size], uint8_t type,
                    std::span<const uint8_t> payload, uint64_t stamp, const uint8_t nonce[k_hub_nonce_size]) {
  const size_t n = payload.size();
  if (n > k_hub_signed_payload_most || out.size() < k_hub_signed_framing + n) return -1;
  uint8_t* p = out.data();
  (void)hub_header_pack(out, type, uint16_t(n + k_hub_signed_framing - k_hub_header_size));
  tql_put64(p + k_hub_at_stamp, stamp);
  std::memcpy(p + k_hub_at_nonce, nonce, k_hub_nonce_size);
  // memmove, because the payload may overlap its place in out. An empty payload is skipped, as its
  // pointer may be null.
  if (n) std::memmove(p + k_hub_signed_framing, payload.data(), n);
  // The MAC covers everything before its own field and the payload after it, so this must stay the
  // last step: changing the header, stamp, nonce or payload afterwards would make it wrong.
  hmac_sha256({key, k_hub_key_size}, {p, k_hub_at_mac}, {p + k_hub_signed_framing, n}, p + k_hub_at_mac);
  return int(k_hub_signed_framing + n);
}

// Signs a payload with the current stamp and a new nonce and sends it. Returns -1 when it could
// not be built, otherwise what the platform's send returns.
int signed_to(const tql_plat_ops* ops, const tql_addr* to, const uint8_t key[k_hub_key_size], uint8_t type,
              const uint8_t* payload, int n) {
  // A null payload is accepted only with n = 0. The negative test must come before the cast to
  // size_t, which would turn -1 into a huge length.
  if (!ops || !to || !key || n < 0 || size_t(n) > k_hub_signed_payload_most || (n > 0 && !payload)) return -1;
  uint8_t nonce[k_hub_nonce_size];
  // Without an unpredictable nonce nothing is sent; there is no fallback to a weaker source.
  if (!ops->rand_unpredictable || ops->rand_unpredictable(nonce, int(sizeof nonce)) != 0) return -1;
  uint8_t datagram[k_hub_signed_framing + k_hub_signed_payload_most];
  // The buffer has room for the largest payload and n was checked above, so packing cannot fail
  // here and the length needs no test.
  int length = hub_signed_pack(datagram, key, type, {payload, size_t(n)}, hub_stamp_now(), nonce);
  return ops->send(to, datagram, length);
}

// ---- the client's signed payloads ------------------------------------------------

int hub_hello_payload(std::span<uint8_t> out, const char* name, const char* version) {
  const size_t v = text_length(version);
  // Four bytes of protocol, the name field, the version and its closing zero. A version of five
  // characters makes 4 + 16 + 5 + 1 = 26 bytes, with the zero at offset 25.
  const size_t n = 4 + k_hub_name_size + v + 1;
  if (n > k_hub_signed_payload_most || out.size() < n) return -1;
  tql_put32(out.data(), k_hub_protocol);
  put_name(out.data() + 4, name, k_hub_name_size);
  // The fixed 20 is the protocol number plus a 16-byte name field; it has to change together with
  // k_hub_name_size.
  if (v) std::memcpy(out.data() + 20, version, v);
  out[20 + v] = 0;
  return int(n);
}

int hub_list_payload(std::span<uint8_t> out, uint32_t client) {
  if (out.size() < 4) return -1;
  tql_put32(out.data(), client);
  return 4;
}

int hub_create_payload(std::span<uint8_t> out, const hub_create_request& create) {
  // This buffer is not cleared beforehand, so the packer writes each of the 32 bytes itself, the
  // last 16 through put_name.
  if (out.size() < 32) return -1;
  uint8_t* p = out.data();
  tql_put32(p, create.client);
  p[4] = create.seats;
  p[5] = create.flags;
  p[6] = create.difficulty;
  p[7] = create.game_mode;
  tql_put16(p + 8, 0x01FF);
  tql_put16(p + 10, 0);
  tql_put32(p + 12, create.period_ns);
  put_name(p + 16, create.name, k_hub_name_size);
  return 32;
}

uint32_t hub_field_period_ns(double scale) {
  // Written as a negated range so that a NaN, which fails both comparisons, also falls back to
  // 1.0.
  if (!(scale >= 0.02 && scale <= 1.0)) scale = 1.0;
  // 17,384 us in nanoseconds, stretched by the scale: 1.0 gives 17,384,000 and 0.5 gives
  // 34,768,000. The smallest scale, 0.02, gives 869,200,000, which still fits in 32 bits.
  return uint32_t(std::llround(17384.0 * 1000.0 / scale));
}

double hub_time_scale(const char* text) {
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  // Text that does not start with a number, a NaN and a value outside 0.02 to 1.0 all give 1.0.
  // Characters after the number are ignored, so "0.5x" gives 0.5.
  if (end == text || !(scale >= 0.02 && scale <= 1.0)) return 1.0;
  return scale;
}

int hub_join_payload(std::span<uint8_t> out, uint32_t client, uint32_t session) {
  if (out.size() < 9) return -1;
  tql_put32(out.data(), client);
  tql_put32(out.data() + 4, session);
  out[8] = 3;
  return 9;
}

int hub_records_payload(std::span<uint8_t> out, uint8_t course, uint8_t mode, uint8_t rows) {
  if (out.size() < 4) return -1;
  out[0] = course;
  out[1] = mode;
  // Written explicitly, because the caller's buffer is not cleared.
  out[2] = 0;
  out[3] = rows;
  return 4;
}

int hub_browse_payload(std::span<uint8_t> out, uint64_t send_us, const char* version) {
  const size_t v = text_length(version);
  const size_t n = 12 + v + 1;
  // A version that is too long is refused, not cut, so the caller has to shorten it first.
  if (v > k_hub_browse_version_most || out.size() < n) return -1;
  // The hub's answer carries this time back as echo_us, from which the browser works out the round
  // trip. It must therefore come from the same clock that the browser reads on arrival.
  tql_put64(out.data(), send_us);
  tql_put32(out.data() + 8, k_hub_protocol);
  if (v) std::memcpy(out.data() + 12, version, v);
  out[12 + v] = 0;
  return int(n);
}

// ---- the client's unsigned datagrams ----------------------------------------------

int hub_leave_pack(std::span<uint8_t> out, uint32_t client) { return client_only(out, k_hub_leave, client); }
int hub_unlock_pack(std::span<uint8_t> out, uint32_t client) { return client_only(out, k_hub_unlock, client); }

int hub_lock_pack(std::span<uint8_t> out, uint32_t client) {
  uint8_t* p = unsigned_frame(out, k_hub_lock, 5);
  if (!p) return -1;
  tql_put32(p, client);
  p[4] = 1;
  return int(k_hub_header_size + 5);
}

int hub_ping_pack(std::span<uint8_t> out, uint32_t client, uint32_t seq, uint64_t send_us, uint32_t round_trip_us,
                  bool lobby) {
  // The lobby's byte at +20, and a second 1 after it in the lobby alone.
  const size_t n = lobby ? 22 : 21;
  uint8_t* p = unsigned_frame(out, k_hub_ping, n);
  if (!p) return -1;
  tql_put32(p, client);
  tql_put32(p + 4, seq);
  tql_put64(p + 8, send_us);
  tql_put32(p + 16, round_trip_us);
  p[20] = lobby ? 1 : 0;
  if (lobby) p[21] = 1;
  return int(k_hub_header_size + n);
}

int hub_relay_pack(std::span<uint8_t> out, uint32_t client, uint8_t unit, std::span<const uint8_t> data) {
  // Client 0 is refused, so nothing can be relayed before a client number is known.
  if (client == 0 || data.size() > k_hub_relay_data_most) return -1;
  uint8_t* p = unsigned_frame(out, k_hub_relay, 8 + data.size());
  if (!p) return -1;
  tql_put32(p, client);
  // Bytes 4, 6 and 7 stay zero from unsigned_frame, and the data starts at 8: 100 bytes of data
  // make a payload of 108.
  p[5] = unit;
  if (!data.empty()) std::memcpy(p + 8, data.data(), data.size());
  return int(k_hub_header_size + 8 + data.size());
}

int hub_report_pack(std::span<uint8_t> out, uint32_t client, int32_t lag) {
  uint8_t* p = unsigned_frame(out, k_hub_report, 8);
  if (!p) return -1;
  tql_put32(p, client);
  // A negative lag travels as two's complement: -3 goes out as 0xFFFFFFFD.
  tql_put32(p + 4, uint32_t(lag));
  return int(k_hub_header_size + 8);
}

int hub_result_pack(std::span<uint8_t> out, uint32_t client, const link_race_result& result, uint8_t flags) {
  // The payload takes its length from the struct, but the fields are placed one by one at fixed
  // offsets. If the struct changed size, the datagram would change with it, so the build stops
  // here first.
  static_assert(sizeof(link_race_result) == 36);
  uint8_t* p = unsigned_frame(out, k_hub_result, sizeof(link_race_result));
  if (!p) return -1;
  tql_put32(p + 0, client);
  p[4] = result.kind;
  p[5] = result.unit;
  p[6] = result.course;
  p[7] = result.game_mode;
  p[8] = result.difficulty;
  p[9] = result.car;
  p[10] = flags;
  // The flags come from the caller and not from the result record.
  p[11] = result.checks;
  tql_put32(p + 12, result.race_fields);
  tql_put16(p + 16, result.fraction);
  tql_put32(p + 20, result.go_field);
  tql_put32(p + 24, result.link_field);
  // Bytes 18 and 19 and the last eight, 28 to 35, are not written above and go out as zero.
  return int(k_hub_header_size + sizeof(link_race_result));
}

// ---- the hub's answers ---------------------------------------------------------------

int hub_session_record_parse(std::span<const uint8_t> bytes, hub_session_record* record) {
  // Only a minimum is asked for: the callers pass everything from the record's start to the end of
  // the payload, so more bytes usually follow. A short record leaves the target untouched.
  if (bytes.size() < k_hub_session_record_size) return -1;
  const uint8_t* p = bytes.data();
  record->session = tql_get32(p);
  record->players = p[4];
  record->seats = p[5];
  record->racing = p[6];
  record->version_ok = p[7];
  record->difficulty = p[9];
  record->game_mode = p[10];
  // The name fills bytes 12 to 27, right up to the 16-bit value at 28.
  show(record->name, bytes, 12, k_hub_name_size);
  record->value_28 = tql_get16(p + 28);
  record->value_30 = p[30];
  return 0;
}

int hub_welcome_parse(std::span<const uint8_t> payload, hub_welcome* welcome) {
  if (payload.size() < 32) return -1;
  welcome->client = tql_get32(payload.data());
  show(welcome->hub_name, payload, 8, k_hub_hub_name_size);
  // The text is length - 33 characters, one unread byte after it: a welcome
  // of exactly 32 bytes has none, not a length of -1.
  const size_t text = payload.size() > 33 ? payload.size() - 33 : 0;
  // A welcome of 40 bytes has seven characters, at 32 to 38, and byte 39 is the one left unread.
  show(welcome->text, payload, 32, text);
  return 0;
}

int hub_refused_parse(std::span<const uint8_t> payload, hub_refusal* refusal) {
  if (payload.size() < 4) return -1;
  refusal->reason = payload[0];
  refusal->request = payload[1];
  // The text is whatever follows the four fixed bytes, and may be empty.
  show(refusal->text, payload, 4, payload.size() - 4);
  return 0;
}

const char* hub_refusal_text(uint8_t reason) {
  // Indexed by the reason byte from the wire, so the order is part of the protocol and a new text
  // can only go at the end.
  static constexpr const char* k_texts[] = {
      "refused",
      "unsigned request",
      "stale timestamp",
      "wrong key",
      "protocol version mismatch",
      "session full",
      "hub full",
      "no such session",
      "session in game",
      "game version mismatch",
      "replayed request",
      "not the session's host",
      "unknown client",
      "over the player cap",
      "already in a session",
      "outdated version",
  };
  // The table ends at reason 15; a higher one gets the general "refused" and does not read past
  // the end.
  return reason < std::size(k_texts) ? k_texts[reason] : k_texts[0];
}

const char* hub_request_name(uint8_t type) {
  switch (type) {
    case k_hub_hello: return "HELLO";
    case k_hub_list: return "LIST";
    case k_hub_create: return "CREATE";
    case k_hub_join: return "JOIN";
    case k_hub_lock: return "LOCK";
    default: return "request";
  }
}

int hub_sessions_parse(std::span<const uint8_t> payload, hub_sessions* sessions) {
  if (payload.size() < 4) return -1;
  const size_t n = payload[0];
  // Checked for all n records before anything is stored, so a list that is cut short leaves the
  // caller's record as it was, and the result of each record's parse can be ignored below.
  if (payload.size() < 4 + k_hub_session_record_size * n) return -1;
  sessions->count = int(n);
  for (size_t i = 0; i < n; ++i)
    (void)hub_session_record_parse(payload.subspan(4 + k_hub_session_record_size * i), &sessions->records[i]);
  return 0;
}

int hub_in_session_parse(std::span<const uint8_t> payload, hub_in_session* in) {
  if (payload.size() < 24) return -1;
  in->session = tql_get32(payload.data());
  in->place = payload[4];
  in->players = payload[5];
  in->seats = payload[6];
  show(in->name, payload, 8, k_hub_name_size);
  return 0;
}

int hub_start_parse(std::span<const uint8_t> payload, hub_start* start) {
  // Asks for the full 16 bytes, although the last field read ends at 13.
  if (payload.size() < 16) return -1;
  start->session = tql_get32(payload.data());
  start->units = payload[4];
  start->delay = payload[5];
  start->unit = payload[6];
  start->flags = payload[7];
  start->worst_round_trip_ms = tql_get16(payload.data() + 12);
  return 0;
}

int hub_pong_parse(std::span<const uint8_t> payload, hub_pong* pong) {
  // The pong has three accepted lengths: 28 bytes for the fixed part, 30 with the two bytes on the
  // previous session, and 36 or more with a roster. Each later part is read only when the payload
  // reaches it; otherwise its fields are set to 0.
  if (payload.size() < 28) return -1;
  const uint8_t* p = payload.data();
  pong->echo_us = tql_get64(p + 4);
  pong->state = p[12];
  pong->players = p[13];
  pong->seats = p[14];
  pong->place = p[15];
  pong->session = tql_get32(p + 16);
  pong->has_previous = payload.size() >= 30;
  pong->previous_to_come = pong->has_previous ? p[28] : 0;
  pong->previous_seats = pong->has_previous ? p[29] : 0;
  const size_t r = payload.size() >= 36 ? p[32] : 0;
  // The roster counts only when whole: three members need 36 + 3 * 20 = 96 bytes, and with 95
  // there is none. A count of 0 in 36 bytes is a roster that is present but empty, which differs
  // from no roster.
  pong->has_roster = payload.size() >= 36 && payload.size() >= 36 + 20 * r;
  pong->roster_count = 0;
  if (!pong->has_roster) return 0;
  // The length was checked against the count sent; only the members stored are limited to the
  // array's size.
  pong->roster_count = int(r < k_hub_roster_most ? r : k_hub_roster_most);
  for (int i = 0; i < pong->roster_count; ++i) {
    const size_t at = 36 + 20 * size_t(i);
    pong->roster[i].place = p[at];
    pong->roster[i].flags = p[at + 1];
    show(pong->roster[i].name, payload, at + 4, k_hub_name_size);
  }
  return 0;
}

int hub_relayed_parse(std::span<const uint8_t> payload, hub_relayed* relayed) {
  if (payload.size() < 20) return -1;
  relayed->stamp_us = tql_get64(payload.data());
  // A view into the payload, not a copy, so it is valid only as long as the datagram's buffer. The
  // minimum of 20 bytes above means that it holds at least eight.
  relayed->data = payload.subspan(12);
  return 0;
}

int hub_ended_parse(std::span<const uint8_t> payload, hub_ended* ended) {
  if (payload.size() < 5) return -1;
  ended->session = tql_get32(payload.data());
  ended->reason = payload[4];
  return 0;
}

int hub_clock_parse(std::span<const uint8_t> payload, hub_clock* clock) {
  if (payload.size() < 4) return -1;
  const size_t n = payload[0];
  // Each pair takes eight bytes after the four fixed ones, so two pairs need 20.
  if (payload.size() < 4 + 8 * n) return -1;
  clock->count = int(n);
  for (size_t i = 0; i < n; ++i) {
    // The cast brings back negative values, which travel as two's complement.
    clock->first[i] = int32_t(tql_get32(payload.data() + 4 + 8 * i));
    clock->second[i] = int32_t(tql_get32(payload.data() + 8 + 8 * i));
  }
  return 0;
}

int hub_queued_parse(std::span<const uint8_t> payload, hub_queued* queued) {
  if (payload.size() < 24) return -1;
  queued->session = tql_get32(payload.data());
  queued->position = payload[4];
  queued->players = payload[5];
  queued->seats = payload[6];
  // Only the value 2 counts as racing; other states give false.
  queued->racing = payload[7] == 2;
  show(queued->name, payload, 8, k_hub_name_size);
  return 0;
}

int hub_handover_parse(std::span<const uint8_t> payload, hub_handover* handover) {
  if (payload.size() < 28) return -1;
  handover->session = tql_get32(payload.data());
  handover->new_unit = payload[4];
  handover->units_left = payload[5];
  handover->seats = payload[6];
  // The same test as in hub_queued_parse, but here the state is at byte 8.
  handover->racing = payload[8] == 2;
  handover->difficulty = payload[9];
  handover->game_mode = payload[10];
  handover->counter = payload[11];
  show(handover->new_host, payload, 12, k_hub_name_size);
  return 0;
}

int hub_result_ack_parse(std::span<const uint8_t> payload, uint8_t* kind) {
  // Two bytes are required, though only the first is used.
  if (payload.size() < 2) return -1;
  *kind = payload[0];
  return 0;
}

int hub_records_answer_parse(std::span<const uint8_t> payload, hub_records_answer* answer) {
  constexpr size_t k_fixed = 8, k_row = 28;
  if (payload.size() < k_fixed) return -1;
  answer->course = payload[0];
  answer->mode = payload[1];
  answer->entries = tql_get16(payload.data() + 2);
  // The count as the hub states it, which can be more than was sent or than fits here. Readers of
  // rows must go by rows_taken.
  answer->row_count = payload[5];
  // A row is taken only when the payload holds it whole.
  int taken = 0;
  for (size_t k = 0; k < answer->row_count && k < k_hub_record_rows_most; ++k, ++taken) {
    const size_t at = k_fixed + k_row * k;
    // With ten rows stated and a payload of 100 bytes, the fourth row would end at 8 + 4 * 28 =
    // 120, so the loop stops after three. The answer still succeeds with those.
    if (payload.size() < at + k_row) break;
    hub_record_row& row = answer->rows[k];
    row.car = payload[at + 2];
    row.race_fields = tql_get32(payload.data() + at + 4);
    row.fraction = tql_get16(payload.data() + at + 8);
    show(row.name, payload, at + 12, k_hub_name_size);
  }
  answer->rows_taken = taken;
  return 0;
}

int hub_browse_answer_parse(std::span<const uint8_t> payload, hub_browse_answer* answer) {
  constexpr size_t k_fixed = 40, k_hub_entry = 12;
  if (payload.size() < k_fixed) return -1;
  const size_t a = payload[37], b = payload[38];
  // One test covers both tables, so the loops below read without further checks. Unlike the
  // records answer, one that is cut short is refused whole.
  if (a > k_hub_browse_records_most || payload.size() < k_fixed + k_hub_session_record_size * a + k_hub_entry * b)
    return -1;
  const uint8_t* p = payload.data();
  answer->echo_us = tql_get64(p);
  show(answer->label, payload, 8, k_hub_label_size);
  show(answer->hub_name, payload, 12, k_hub_hub_name_size);
  // The hub's own session total, kept apart from record_count, the number of records in this
  // answer.
  answer->sessions_on_hub = p[36];
  answer->record_count = int(a);
  answer->hub_count = int(b);
  for (size_t i = 0; i < a; ++i)
    (void)hub_session_record_parse(payload.subspan(k_fixed + k_hub_session_record_size * i), &answer->records[i]);
  // The hub table has no fixed place: it starts right after the last session record and so moves
  // with their count.
  const size_t hubs_at = k_fixed + k_hub_session_record_size * a;
  for (size_t i = 0; i < b; ++i) {
    const size_t at = hubs_at + k_hub_entry * i;
    hub_browse_entry& entry = answer->hubs[i];
    show(entry.label, payload, at, k_hub_label_size);
    // An entry is a 4-byte label, the address at 4 and the port at 8; its last two bytes are not
    // read. Zero addresses and ports are passed on as they are, and add_named drops them.
    entry.address = tql_addr{tql_get32(p + at + 4), tql_get16(p + at + 8), {0, 0}};
  }
  return 0;
}
