// The link transport's datagrams: header, the fixed-size packets, ROSTER and
// DATA with its trailer. Every parse checks a length before the read it
// guards; a packet that fails is refused by its result alone, since a hostile
// peer could otherwise fill the log at the rate it sends.
#include "link/transport/packets.h"

#include <algorithm>
#include <cstring>

// ---- byte order ----------------------------------------------------------------

void tql_put16(uint8_t* at, uint16_t value) {
  // Low byte first, one byte at a time, so neither the machine's byte order nor the alignment of
  // `at` matters: 0x1234 goes out as 34 12.
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

void tql_put32(uint8_t* at, uint32_t value) {
  // The low half goes first, which keeps the whole value in one order: 0x11223344 becomes 44 33 22
  // 11. tql_put64 builds on this in the same way.
  tql_put16(at, uint16_t(value));
  tql_put16(at + 2, uint16_t(value >> 16));
}

void tql_put64(uint8_t* at, uint64_t value) {
  tql_put32(at, uint32_t(value));
  tql_put32(at + 4, uint32_t(value >> 32));
}

uint16_t tql_get16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }

// The upper half is widened before the shift; left as 16 bits it would be promoted to a signed
// int, which a value of 0x8000 or more would overflow.
uint32_t tql_get32(const uint8_t* at) { return uint32_t(tql_get16(at)) | uint32_t(tql_get16(at + 2)) << 16; }

// Both halves are widened first, since shifting a 32-bit value by 32 is undefined.
uint64_t tql_get64(const uint8_t* at) { return uint64_t(tql_get32(at)) | uint64_t(tql_get32(at + 4)) << 32; }

// ---- the header ----------------------------------------------------------------

namespace {

// The header of a packet of `size` bytes, or false (nothing written) when
// `out` cannot hold the packet.
bool begin_packet(std::span<uint8_t> out, size_t size, uint8_t type, uint8_t sender, uint16_t seq) {
  // The size is that of the whole packet, not of the header alone, so the pack functions write
  // their payload after this without another check.
  if (out.size() < size)
    return false;
  std::memcpy(out.data() + k_tql_at_magic, k_tql_magic, sizeof k_tql_magic);
  out[k_tql_at_version] = k_tql_version;
  out[k_tql_at_type] = type;
  out[k_tql_at_sender] = sender;
  // Written although it is zero, because `out` may still hold an earlier packet's bytes.
  out[k_tql_at_reserved] = 0;
  tql_put16(out.data() + k_tql_at_seq, seq);
  return true;
}

// A name field written like a bounded string copy.
void put_name(uint8_t* at, const char (&name)[k_tql_name_size]) {
  // The bound lets a name fill all 16 bytes without a NUL. Such a name goes out whole, and
  // get_name cuts its last character on arrival.
  size_t length = strnlen(name, k_tql_name_size);
  std::memcpy(at, name, length);
  // Clears the rest of the field, so that no old buffer contents are sent after a short name; a
  // 16-character name leaves nothing to clear.
  std::memset(at + length, 0, k_tql_name_size - length);
}

// All 16 bytes, the last made NUL: at most 15 characters arrive.
void get_name(char (&name)[k_tql_name_size], const uint8_t* at) {
  std::memcpy(name, at, k_tql_name_size);
  name[k_tql_name_size - 1] = '\0';
}

// Payload offsets: the packet's offsets less the header.
constexpr size_t in_payload(size_t packet_offset) { return packet_offset - k_tql_header_size; }

}  // namespace

int tql_header_pack(std::span<uint8_t> out, uint8_t type, uint8_t sender, uint16_t seq) {
  return begin_packet(out, k_tql_header_size, type, sender, seq) ? int(k_tql_header_size) : -1;
}

// `header` is written only after the length, magic and version have passed, so a refused datagram
// leaves it as it was. The type is not judged here: an unknown one still gives 0, and the caller
// must sort it out. Bytes after the header are allowed.
int tql_header_parse(std::span<const uint8_t> datagram, tql_header* header) {
  if (datagram.size() < k_tql_header_size)
    return -1;
  if (std::memcmp(datagram.data() + k_tql_at_magic, k_tql_magic, sizeof k_tql_magic) != 0)
    return -1;
  if (datagram[k_tql_at_version] != k_tql_version)
    return -1;
  header->version = datagram[k_tql_at_version];
  header->type = datagram[k_tql_at_type];
  header->sender = datagram[k_tql_at_sender];
  header->reserved = datagram[k_tql_at_reserved];
  header->seq = tql_get16(datagram.data() + k_tql_at_seq);
  return 0;
}

// ---- HELLO, ACCEPT, REJECT -----------------------------------------------------

int tql_hello_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, const tql_hello& hello) {
  if (!begin_packet(out, k_tql_hello_size, k_tql_hello, sender, seq))
    return -1;
  uint8_t* p = out.data();
  p[k_tql_hello_at_protocol] = hello.protocol;
  p[k_tql_hello_at_tag] = hello.tag;
  put_name(p + k_tql_hello_at_name, hello.name);
  p[k_tql_hello_at_car] = hello.car;
  tql_put64(p + k_tql_hello_at_session, hello.session_id);
  return int(k_tql_hello_size);
}

int tql_hello_parse(std::span<const uint8_t> payload, tql_hello* hello) {
  // `payload` starts after the header, so both the size and the offsets are taken less the
  // header's size. A longer payload is accepted and its extra bytes are ignored; `hello` is
  // untouched on -1.
  if (payload.size() < in_payload(k_tql_hello_size))
    return -1;
  const uint8_t* p = payload.data();
  hello->protocol = p[in_payload(k_tql_hello_at_protocol)];
  hello->tag = p[in_payload(k_tql_hello_at_tag)];
  get_name(hello->name, p + in_payload(k_tql_hello_at_name));
  hello->car = p[in_payload(k_tql_hello_at_car)];
  hello->session_id = tql_get64(p + in_payload(k_tql_hello_at_session));
  return 0;
}

int tql_accept_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, const tql_accept& accept) {
  // The fields below must stay at the offsets tql_accept_parse reads. Nothing is written when
  // `out` is too small, so a caller may try again with a larger buffer.
  if (!begin_packet(out, k_tql_accept_size, k_tql_accept, sender, seq))
    return -1;
  uint8_t* p = out.data();
  p[k_tql_accept_at_tag] = accept.tag;
  put_name(p + k_tql_accept_at_name, accept.name);
  p[k_tql_accept_at_car] = accept.car;
  p[k_tql_accept_at_index] = accept.index;
  tql_put64(p + k_tql_accept_at_session, accept.session_id);
  p[k_tql_accept_at_expected] = accept.expected;
  return int(k_tql_accept_size);
}

int tql_accept_parse(std::span<const uint8_t> payload, tql_accept* accept) {
  if (payload.size() < in_payload(k_tql_accept_size))
    return -1;
  const uint8_t* p = payload.data();
  accept->tag = p[in_payload(k_tql_accept_at_tag)];
  get_name(accept->name, p + in_payload(k_tql_accept_at_name));
  accept->car = p[in_payload(k_tql_accept_at_car)];
  accept->index = p[in_payload(k_tql_accept_at_index)];
  accept->session_id = tql_get64(p + in_payload(k_tql_accept_at_session));
  accept->expected = p[in_payload(k_tql_accept_at_expected)];
  return 0;
}

int tql_reject_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, uint8_t reason) {
  if (!begin_packet(out, k_tql_reject_size, k_tql_reject, sender, seq))
    return -1;
  // The reason is the first byte after the header, which is why tql_reject_parse reads it at
  // payload offset 0.
  out[k_tql_header_size] = reason;
  return int(k_tql_reject_size);
}

int tql_reject_parse(std::span<const uint8_t> payload, uint8_t* reason) {
  if (payload.size() < in_payload(k_tql_reject_size))
    return -1;
  *reason = payload[0];
  return 0;
}

// ---- PING and PONG -------------------------------------------------------------

int tql_ping_pack(std::span<uint8_t> out, uint8_t type, uint8_t sender, uint16_t seq, uint32_t time_ms) {
  // PING and PONG share one layout and differ only in the type byte. Any other type is refused
  // before `out` is touched.
  if (type != k_tql_ping && type != k_tql_pong)
    return -1;
  if (!begin_packet(out, k_tql_ping_size, type, sender, seq))
    return -1;
  tql_put32(out.data() + k_tql_ping_at_time, time_ms);
  return int(k_tql_ping_size);
}

// Serves both PING and PONG: the payload does not say which it is, so the caller must tell them
// apart by the header's type.
int tql_ping_parse(std::span<const uint8_t> payload, uint32_t* time_ms) {
  if (payload.size() < in_payload(k_tql_ping_size))
    return -1;
  *time_ms = tql_get32(payload.data() + in_payload(k_tql_ping_at_time));
  return 0;
}

// ---- DISCOVER ------------------------------------------------------------------

int tql_discover_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, const tql_discover& discover) {
  if (!begin_packet(out, k_tql_discover_size, k_tql_discover, sender, seq))
    return -1;
  uint8_t* p = out.data();
  p[k_tql_discover_at_open] = discover.open;
  p[k_tql_discover_at_car] = discover.car;
  tql_put32(p + k_tql_discover_at_nonce, discover.nonce);
  put_name(p + k_tql_discover_at_name, discover.name);
  tql_put64(p + k_tql_discover_at_session, discover.session_id);
  p[k_tql_discover_at_hosting] = discover.hosting;
  p[k_tql_discover_at_expected] = discover.expected;
  p[k_tql_discover_at_present] = discover.present;
  return int(k_tql_discover_size);
}

int tql_discover_parse(std::span<const uint8_t> payload, tql_discover* discover) {
  // This one check covers every fixed offset read below, the last fields included, so it must keep
  // pace with the layout if a field is added.
  if (payload.size() < in_payload(k_tql_discover_size))
    return -1;
  const uint8_t* p = payload.data();
  discover->open = p[in_payload(k_tql_discover_at_open)];
  discover->car = p[in_payload(k_tql_discover_at_car)];
  discover->nonce = tql_get32(p + in_payload(k_tql_discover_at_nonce));
  get_name(discover->name, p + in_payload(k_tql_discover_at_name));
  discover->session_id = tql_get64(p + in_payload(k_tql_discover_at_session));
  discover->hosting = p[in_payload(k_tql_discover_at_hosting)];
  discover->expected = p[in_payload(k_tql_discover_at_expected)];
  discover->present = p[in_payload(k_tql_discover_at_present)];
  return 0;
}

// ---- ROSTER --------------------------------------------------------------------

int tql_roster_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, const tql_roster& roster) {
  // Bounds the reads of roster.entries below; it has to come before the size is worked out and the
  // loop runs.
  if (roster.count > k_tql_max_members)
    return -1;
  // The packet is only as long as its entries need: a roster of 3 takes the fixed part and three
  // entries, and `out` need not have room for a full one.
  size_t size = k_tql_roster_at_entries + k_tql_roster_entry_size * roster.count;
  if (!begin_packet(out, size, k_tql_roster, sender, seq))
    return -1;
  uint8_t* p = out.data();
  p[k_tql_roster_at_expected] = roster.expected;
  p[k_tql_roster_at_count] = roster.count;
  for (size_t i = 0; i < roster.count; ++i) {
    const tql_roster_entry& entry = roster.entries[i];
    uint8_t* e = p + k_tql_roster_at_entries + k_tql_roster_entry_size * i;
    e[k_tql_roster_entry_at_index] = entry.index;
    e[k_tql_roster_entry_at_car] = entry.car;
    e[k_tql_roster_entry_at_tag] = entry.tag;
    e[k_tql_roster_entry_at_ready] = entry.ready;
    put_name(e + k_tql_roster_entry_at_name, entry.name);
  }
  return int(size);
}

int tql_roster_parse(std::span<const uint8_t> payload, tql_roster* roster) {
  // Three checks in a fixed order: the fixed part must be there before the count is read, the
  // count must fit the entries array, and only then can the count say how long the payload has to
  // be.
  if (payload.size() < in_payload(k_tql_roster_at_entries))
    return -1;
  const uint8_t* p = payload.data();
  size_t count = p[in_payload(k_tql_roster_at_count)];
  if (count > k_tql_max_members)
    return -1;
  if (payload.size() < in_payload(k_tql_roster_at_entries) + k_tql_roster_entry_size * count)
    return -1;
  roster->expected = p[in_payload(k_tql_roster_at_expected)];
  roster->count = uint8_t(count);
  // Entries from `count` on keep what they held before, so a reader must stop at roster->count.
  for (size_t i = 0; i < count; ++i) {
    tql_roster_entry& entry = roster->entries[i];
    const uint8_t* e = p + in_payload(k_tql_roster_at_entries) + k_tql_roster_entry_size * i;
    entry.index = e[k_tql_roster_entry_at_index];
    entry.car = e[k_tql_roster_entry_at_car];
    entry.tag = e[k_tql_roster_entry_at_tag];
    entry.ready = e[k_tql_roster_entry_at_ready];
    get_name(entry.name, e + k_tql_roster_entry_at_name);
  }
  return 0;
}

// ---- DATA ----------------------------------------------------------------------

namespace {

// A frame must have at least one byte, while the previous frame may be absent (length 0). Pack and
// parse share this rule, and in packing it also ensures that both lengths fit their 16-bit fields.
bool frames_in_range(size_t frame_length, size_t prev_length) {
  return frame_length >= 1 && frame_length <= k_tql_frame_max && prev_length <= k_tql_frame_max;
}

// The trailer's code of `ref` against `prev` (as long as each other) into
// `code`, at most `budget` bytes: a differing byte is coded as the two
// bytes' XOR (never 0), a run of equal bytes as 0 and its length (1 to 255).
// Returns the code's length, or 0 when it does not fit the budget.
size_t trailer_encode(std::span<const uint8_t> prev, std::span<const uint8_t> ref, uint8_t* code, size_t budget) {
  // For example, prev 10 10 10 25 and ref 10 10 10 27 (hex) give 00 03 02: a run of three equal
  // bytes, then 25 XOR 27. The caller must pass equal lengths, since only prev's size bounds the
  // reads of ref.
  size_t length = 0;
  size_t i = 0;
  while (i < prev.size()) {
    if (ref[i] != prev[i]) {
      if (length >= budget)
        return 0;
      code[length++] = uint8_t(ref[i] ^ prev[i]);
      ++i;
      continue;
    }
    size_t run = 1;
    // A longer run is split: 300 equal bytes become 0 255 0 45.
    while (run < k_tql_run_max && i + run < prev.size() && ref[i + run] == prev[i + run])
      ++run;
    // A run takes two bytes, so two must be free: with a budget of 6 it fits at length 4 but not
    // at length 5. A lone equal byte also costs two, so the code can grow longer than the frame
    // itself.
    if (length + 1 >= budget)
      return 0;
    code[length++] = 0;
    code[length++] = uint8_t(run);
    i += run;
  }
  return length;
}

}  // namespace

int tql_vnidata_pack(std::span<uint8_t> out, uint8_t sender, uint16_t seq, std::span<const uint8_t> frame,
                     std::span<const uint8_t> prev) {
  if (!frames_in_range(frame.size(), prev.size()))
    return -1;
  size_t size = k_tql_data_at_frame + frame.size() + prev.size();
  if (!begin_packet(out, size, k_tql_data, sender, seq))
    return -1;
  uint8_t* p = out.data();
  // The two lengths stand ahead of both frames, because tql_vnidata_parse needs them to find where
  // the first ends and the second begins.
  tql_put16(p + k_tql_data_at_length, uint16_t(frame.size()));
  tql_put16(p + k_tql_data_at_prev_length, uint16_t(prev.size()));
  std::memcpy(p + k_tql_data_at_frame, frame.data(), frame.size());
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!prev.empty())
    std::memcpy(p + k_tql_data_at_frame + frame.size(), prev.data(), prev.size());
  return int(size);
}

int tql_vnidata_pack2(std::span<uint8_t> out, uint8_t sender, uint16_t seq, std::span<const uint8_t> frame,
                      std::span<const uint8_t> prev, std::span<const uint8_t> ref) {
  // The bare packet is complete before a trailer is tried, so each way out below can return its
  // length and still leave a valid packet. A failed pack passes its -1 through.
  int bare = tql_vnidata_pack(out, sender, seq, frame, prev);
  if (bare < 0 || prev.empty() || ref.size() != prev.size())
    return bare;
  // The code may not take the packet past 1,100 bytes, nor past `out`.
  size_t pos = size_t(bare);
  // The 2 taken off is for the trailer's length field: a bare packet of 1,000 bytes leaves at most
  // 98 for the code, or k_tql_trailer_max if that is less.
  size_t budget = std::min(k_tql_trailer_max, k_tql_data_max_size - 2 - pos);
  // Must come before the subtraction below, which is unsigned and would wrap to a huge budget if
  // `out` had no room for the length field.
  if (out.size() < pos + 2)
    return bare;
  budget = std::min(budget, out.size() - pos - 2);
  // Coded aside, so that an abandoned trailer leaves `out` past the bare
  // packet as it was.
  uint8_t code[k_tql_trailer_max];
  size_t length = trailer_encode(prev, ref, code, budget);
  if (length == 0)
    return bare;
  // A bare packet of 600 bytes with 40 bytes of code comes to 642: the length field counts the
  // code alone, not itself.
  tql_put16(out.data() + pos, uint16_t(length));
  std::memcpy(out.data() + pos + 2, code, length);
  return int(pos + 2 + length);
}

int tql_vnidata_parse(std::span<const uint8_t> payload, tql_vnidata* data) {
  if (payload.size() < 4)
    return -1;
  size_t frame_length = tql_get16(payload.data());
  size_t prev_length = tql_get16(payload.data() + 2);
  if (!frames_in_range(frame_length, prev_length))
    return -1;
  // Bytes left over are not an error: they may be the trailer, which tql_vnidata_parse_prev2
  // judges on its own, so a damaged trailer does not cost the two plain frames.
  if (payload.size() < 4 + frame_length + prev_length)
    return -1;
  // Both spans point into `payload` and copy nothing, so they last only as long as the receive
  // buffer keeps its contents.
  data->frame = payload.subspan(4, frame_length);
  data->prev = payload.subspan(4 + frame_length, prev_length);
  return 0;
}

// Rebuilds the frame that tql_vnidata_pack2 was given as `ref`, from the packet's previous frame
// and the trailer. On a malformed result `dst` may already be partly written; out_len stays 0, and
// only a decoded result makes `dst` usable.
int tql_vnidata_parse_prev2(std::span<const uint8_t> payload, std::span<uint8_t> dst, size_t& out_len) {
  out_len = 0;
  tql_vnidata data;
  if (dst.data() == nullptr || tql_vnidata_parse(payload, &data) != 0)
    return k_tql_prev2_malformed;
  size_t q = 4 + data.frame.size() + data.prev.size();
  // Ending exactly here means the sender added no trailer, which is a normal packet; a single
  // stray byte is malformed instead.
  if (payload.size() == q)
    return k_tql_prev2_none;
  if (payload.size() - q < 2)
    return k_tql_prev2_malformed;
  size_t t = tql_get16(payload.data() + q);
  const size_t p_length = data.prev.size();
  // The subtraction cannot wrap, as at least two bytes past q were found above. Bytes beyond the
  // code's t are ignored.
  if (t == 0 || payload.size() - q - 2 < t || p_length == 0 || p_length > dst.size())
    return k_tql_prev2_malformed;

  // The code gives the XOR of the two frames: a nonzero byte as itself, a 0
  // and a count as that many zeros; exactly P bytes, never more.
  const uint8_t* code = payload.data() + q + 2;
  size_t made = 0;
  for (size_t k = 0; k < t; ++k) {
    if (code[k] != 0) {
      // Checked before the write: p_length was held to dst's size above, so stopping at it keeps
      // the write inside `dst`.
      if (made == p_length)
        return k_tql_prev2_malformed;
      dst[made++] = code[k];
      continue;
    }
    // A 0 as the last code byte has no count after it, and reading one would go past the code.
    if (k + 1 == t)
      return k_tql_prev2_malformed;
    // Steps k onto the count, so that the loop's own increment moves on to the next code and does
    // not take the count for a byte.
    size_t run = code[++k];
    // Compared with the room left and not as made + run; `made` does not exceed p_length, so the
    // difference cannot wrap. A count of 0 is refused, as trailer_encode does not write one.
    if (run == 0 || run > p_length - made)
      return k_tql_prev2_malformed;
    std::memset(dst.data() + made, 0, run);
    made += run;
  }
  // A code that ends early is refused too, or the tail of `dst` would be XORed with whatever it
  // held before.
  if (made != p_length)
    return k_tql_prev2_malformed;
  // XOR undoes itself: the code 00 03 02 made 00 00 00 02, which over prev 10 10 10 25 gives back
  // 10 10 10 27 (hex).
  for (size_t i = 0; i < p_length; ++i)
    dst[i] ^= data.prev[i];
  out_len = p_length;
  return k_tql_prev2_decoded;
}
