// The link transport's datagrams: the edge cases of every pack and parse,
// the wire layout byte for byte, a round trip of every type, the DATA
// trailer against a model of its code, and every truncation of every packet
// refused without a read past its end.
#include "link/transport/packets.h"

#include <random>
#include <span>

namespace {

using bytes = std::vector<uint8_t>;

// ---- builders ------------------------------------------------------------------

// Little-endian wire bytes written by hand, for planting packets the pack
// routines would never make.
struct wire {
  // The bytes built so far, in wire order. The methods append here and return the same object, so
  // a chain reads like the layout, and taking .b at its end copies the bytes out before the
  // temporary is gone.
  bytes b;
  wire& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Low byte first: 0x1234 goes out as 34 12. The wider writers split themselves into halves and
  // end here, so the byte order is decided in this one line.
  wire& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  wire& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  wire& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  // Writes exactly `size` bytes whatever the text's length, because the fields behind a name sit
  // at fixed offsets. "ANNA" in 16 gives four letters and twelve zeros; strnlen keeps a text with
  // no NUL in its first `size` bytes from being read further.
  wire& text(const char* s, size_t size) {
    size_t n = strnlen(s, size);
    b.insert(b.end(), s, s + n);
    b.insert(b.end(), size - n, 0);
    return *this;
  }
  wire& raw(std::span<const uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // The 10 bytes that open a datagram: the magic at 0 to 3, version at 4, type at 5, sender at 6,
  // the reserved byte at 7 and the sequence number at 8. The edge cases damage single bytes by
  // these offsets.
  wire& header(uint8_t type, uint8_t sender, uint16_t seq) {
    return u8('V').u8('N').u8('L').u8('2').u8(1).u8(type).u8(sender).u8(0).u16(seq);
  }
};

// A packet built by a pack routine into a 1,200-byte buffer, cut to its
// returned length (empty when it returned -1).
template <typename Pack>
bytes packed(Pack pack) {
  // The fill is not zero, so a byte the pack counts in its length but never writes shows up as
  // 0xEE in a comparison instead of passing for padding.
  bytes out(k_tql_buffer_size, 0xEE);
  int n = pack(std::span<uint8_t>(out));
  out.resize(n < 0 ? 0 : size_t(n));
  return out;
}

// The payload of a datagram, copied into a buffer of exactly its size, so
// that a read past it is a read past the heap block (the sanitizers catch
// it).
bytes payload_of(const bytes& datagram) {
  // The min covers datagrams shorter than a header, which the truncation test makes: a 4-byte
  // datagram gives an empty payload, where begin() + 10 would point past its end.
  return bytes(datagram.begin() + std::min(datagram.size(), k_tql_header_size), datagram.end());
}

// Zeroes the field first, so a shorter text is followed by NULs to the field's end. A text of 16
// characters or more fills the field and leaves no NUL, which the 16-character case relies on.
void set_name(char (&name)[k_tql_name_size], const char* text) {
  std::memset(name, 0, sizeof name);
  std::memcpy(name, text, std::min(strlen(text), sizeof name));
}

bytes filled(size_t n, uint8_t value) { return bytes(n, value); }

// A DATA payload planted by hand: L, P, the frames, then `tail` as it is
// (a trailer's length and code, or anything else).
bytes data_payload(const bytes& frame, const bytes& prev, const bytes& tail) {
  // The lengths are taken from the vectors with no range check, so L = 0 or P = 513, which the
  // pack refuses, can still be put before a parse.
  return wire().u16(uint16_t(frame.size())).u16(uint16_t(prev.size())).raw(frame).raw(prev).raw(tail).b;
}

// Decodes the trailer of `payload` into a destination of `capacity` bytes,
// which a guard follows: -100 when out_len is not 0 without a decoded
// frame, -200 when anything was written past the destination.
int decode(std::span<const uint8_t> payload, size_t capacity, bytes* frame_two_back = nullptr) {
  constexpr size_t k_guard = 16;
  // The destination and its guard share one block, filled alike. The parse is told only of the
  // first `capacity` bytes, so a change in the 16 behind them is an overrun.
  bytes dst(capacity + k_guard, 0xEE);
  // Starts at a value that is not 0, so a parse that returns without setting the length is caught
  // by the -100 check.
  size_t out_len = 99;
  int r = tql_vnidata_parse_prev2(payload, std::span<uint8_t>(dst.data(), capacity), out_len);
  if (r != k_tql_prev2_decoded && out_len != 0)
    return -100;
  if (std::any_of(dst.begin() + capacity, dst.end(), [](uint8_t b) { return b != 0xEE; }))
    return -200;
  // Copies just the decoded length. After a result other than decoded the length has been checked
  // to be 0, so the caller gets an empty vector.
  if (frame_two_back)
    *frame_two_back = bytes(dst.begin(), dst.begin() + out_len);
  return r;
}

// The trailer a DATA packet carries: its code (empty for none).
bytes trailer_of(const bytes& packet) {
  // `data` looks into `payload`, so the payload is a named local that outlives the uses of the two
  // frames' sizes below.
  tql_vnidata data{};
  bytes payload = payload_of(packet);
  if (tql_vnidata_parse(payload, &data) != 0)
    return {};
  // Where the trailer's two length bytes start: 4 bytes for L and P, then both frames. With L = 1
  // and P = 300 that is offset 305.
  size_t q = 4 + data.frame.size() + data.prev.size();
  if (payload.size() < q + 2)
    return {};
  // Takes everything behind the length field without reading that field, which is the code only
  // when the packet ends with its trailer, as a packed one does.
  return bytes(payload.begin() + q + 2, payload.end());
}

// `prev` with the bytes at the first `n` places changed.
bytes differing_at_first(const bytes& prev, size_t n) {
  // XOR with a value that is not 0 makes each of the first `n` bytes differ whatever it held, and
  // each costs one code byte, so `n` sets the code's size. `n` must not exceed the frame's length.
  bytes ref = prev;
  for (size_t i = 0; i < n; ++i)
    ref[i] = uint8_t(prev[i] ^ 0x5A);
  return ref;
}

// Gives only the pack's result, a length or -1; the packet itself is dropped. For cases that turn
// on ranges and sizes alone.
int pack_data(const bytes& frame, const bytes& prev) {
  bytes out(k_tql_buffer_size);
  return tql_vnidata_pack(out, 1, 7, frame, prev);
}

// As pack_data, with a reference frame. Whether a trailer was added is read from the length: it
// exceeds 14 + L + P by 2 plus the code's size, or equals it when there is none.
int pack_data2(const bytes& frame, const bytes& prev, const bytes& ref) {
  bytes out(k_tql_buffer_size);
  return tql_vnidata_pack2(out, 1, 7, frame, prev, ref);
}

// ---- the edge cases ------------------------------------------------------------

TEST(TqlPackets, EdgeCasesGiveTheirResults) {
  const bytes header_only = wire().header(k_tql_ready, 3, 0x1234).b;
  // Takes the datagram by value so that a case can pass a damaged copy and leave `header_only`
  // intact for the cases after it.
  auto header_result = [](bytes datagram) {
    tql_header h{};
    return tql_header_parse(datagram, &h);
  };
  // Builds a zeroed payload of the given length and plants the entry count at offset 1, behind the
  // expected count. A payload under 2 bytes has no place for it and stays as it is.
  auto roster_result = [](size_t length, uint8_t count) {
    bytes payload(length, 0);
    if (length >= 2)
      payload[1] = count;
    tql_roster roster{};
    return tql_roster_parse(payload, &roster);
  };
  const bytes p300 = filled(300, 0x11);
  // Two full frames put the trailer at 14 + 512 + 512 = 1,038. That leaves 1,098 - 1,038 = 60
  // bytes for the code, and with its 2 length bytes the packet ends at 1,100.
  const bytes frame512 = filled(512, 0x22), prev512 = filled(512, 0x33);
  // A code of exactly 60 bytes: 56 differing bytes, then 456 equal ones as
  // two pairs; one more differing byte makes 61.
  const bytes ref_code60 = differing_at_first(prev512, 56), ref_code61 = differing_at_first(prev512, 57);
  // Trailers planted against a 300-byte previous frame.
  auto planted = [&](const bytes& tail) { return decode(data_payload({0x01}, p300, tail), 512); };

  // One row of the table. The work is held in a function and run later by the loop, so that a
  // failure inside it is reported under its own description.
  struct edge_case {
    const char* what;
    std::function<int()> run;
    int expected;
  };
  const edge_case cases[] = {
      {"a 9-byte datagram fails the header",
       [&] { return header_result(bytes(header_only.begin(), header_only.end() - 1)); }, -1},
      {"a wrong magic fails the header",
       [&] { bytes d = header_only; d[3] = '1'; return header_result(d); }, -1},
      {"version 2 fails the header", [&] { bytes d = header_only; d[4] = 2; return header_result(d); }, -1},
      {"version 0 fails the header", [&] { bytes d = header_only; d[4] = 0; return header_result(d); }, -1},
      {"exactly 10 bytes of a valid header parse", [&] { return header_result(header_only); }, 0},
      {"a reserved byte that is not 0 is ignored",
       [&] { bytes d = header_only; d[7] = 0xA5; return header_result(d); }, 0},
      {"a type no receiver knows still parses as a header",
       [&] { bytes d = header_only; d[5] = 0x7F; return header_result(d); }, 0},
      {"a HELLO's 16-character name arrives as its first 15",
       [] {
         // The name fills the field with no NUL. The parse must still hand back a C string, so it
         // gives up the last character: 15 letters and a NUL. -1 stands for a failed parse and -2
         // for a wrong text.
         tql_hello hello{};
         set_name(hello.name, "ABCDEFGHIJKLMNOP");
         bytes d = packed([&](std::span<uint8_t> out) { return tql_hello_pack(out, 255, 0, hello); });
         tql_hello got{};
         if (tql_hello_parse(payload_of(d), &got) != 0)
           return -1;
         return std::string(got.name) == "ABCDEFGHIJKLMNO" ? int(strlen(got.name)) : -2;
       },
       15},
      {"a roster of 9 entries is not packed",
       [] {
         // Refusing is not enough here: the buffer must also be untouched, so the count has to be
         // checked before the header is written. -2 reports a refusal that came after a write.
         tql_roster roster{};
         roster.count = 9;
         bytes out(k_tql_buffer_size, 0xEE);
         int r = tql_roster_pack(out, 0, 0, roster);
         return std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }) ? r : -2;
       },
       -1},
      {"a roster of 8 entries is 172 bytes",
       [] {
         // 10 header bytes, 2 counts and 8 entries of 20 bytes make 172.
         tql_roster roster{};
         roster.count = 8;
         bytes out(k_tql_buffer_size);
         return tql_roster_pack(out, 0, 0, roster);
       },
       172},
      {"a roster payload of 2 bytes with count 0 parses", [&] { return roster_result(2, 0); }, 0},
      {"a roster payload of 1 byte fails", [&] { return roster_result(1, 0); }, -1},
      {"count 1 in 21 bytes fails", [&] { return roster_result(21, 1); }, -1},
      {"count 1 in 22 bytes parses", [&] { return roster_result(22, 1); }, 0},
      {"count 8 in 161 bytes fails", [&] { return roster_result(161, 8); }, -1},
      {"count 8 in 162 bytes parses", [&] { return roster_result(162, 8); }, 0},
      {"count 9 fails however long the payload", [&] { return roster_result(400, 9); }, -1},
      {"DATA with L = 0 is not packed", [&] { return pack_data({}, {}); }, -1},
      {"DATA with L = 513 is not packed", [&] { return pack_data(filled(513, 1), {}); }, -1},
      {"DATA with P = 513 is not packed", [&] { return pack_data({1}, filled(513, 1)); }, -1},
      {"DATA with L = 1 and no previous frame is 15 bytes", [&] { return pack_data({1}, {}); }, 15},
      {"DATA with L = P = 512 is 1,038 bytes", [&] { return pack_data(frame512, prev512); }, 1038},
      {"DATA2 with the same range errors is not packed", [&] { return pack_data2({}, p300, p300); }, -1},
      {"L = P = 512: a 60-byte code fits, the packet 1,100 bytes",
       [&] { return pack_data2(frame512, prev512, ref_code60); }, 1100},
      {"L = P = 512: a 61-byte code does not fit the budget of 60",
       [&] { return pack_data2(frame512, prev512, ref_code61); }, 1038},
      {"L = P = 512: more than 60 differing places give no trailer",
       [&] { return pack_data2(frame512, prev512, differing_at_first(prev512, 512)); }, 1038},
      {"300 equal bytes code as (0,255),(0,45): t = 4",
       [&] {
         // The sum is the size of the code alone, since trailer_of leaves out the length field;
         // the packet grows by 6 bytes.
         bytes d = packed([&](std::span<uint8_t> out) { return tql_vnidata_pack2(out, 0, 9, bytes{5}, p300, p300); });
         return int(trailer_of(d).size());
       },
       4},
      {"a reference of another length than the previous frame gives no trailer",
       [&] { return pack_data2({5}, p300, filled(299, 0x11)); }, 14 + 1 + 300},
      {"no previous frame gives no trailer", [&] { return pack_data2({5}, {}, p300); }, 15},
      {"no reference gives no trailer", [&] { return pack_data2({5}, p300, {}); }, 14 + 1 + 300},
      {"a trailer of the right runs decodes",
       [&] { return planted(wire().u16(4).u8(0).u8(255).u8(0).u8(45).b); }, 1},
      {"runs one byte short of P are refused",
       [&] { return planted(wire().u16(4).u8(0).u8(255).u8(0).u8(44).b); }, -1},
      {"runs one byte over P are refused",
       [&] { return planted(wire().u16(4).u8(0).u8(255).u8(0).u8(46).b); }, -1},
      {"a lone trailing 0 is refused",
       [&] { return planted(wire().u16(5).u8(0).u8(255).u8(0).u8(45).u8(0).b); }, -1},
      {"a lone trailing 0 takes no count from a byte behind the trailer",
       [&] { return planted(wire().u16(5).u8(0).u8(255).u8(0).u8(44).u8(0).u8(1).b); }, -1},
      {"a run count of 0 is refused",
       [&] { return planted(wire().u16(6).u8(0).u8(0).u8(0).u8(255).u8(0).u8(45).b); }, -1},
      {"one differing byte more than P is refused",
       [&] { return planted(wire().u16(5).u8(0).u8(255).u8(0).u8(45).u8(7).b); }, -1},
      {"one differing byte more than P writes nothing past a destination of P bytes",
       [&] { return decode(data_payload({0x01}, p300, wire().u16(5).u8(0).u8(255).u8(0).u8(45).u8(7).b), 300); },
       -1},
      {"a trailer fills a destination of exactly P bytes",
       [&] { return decode(data_payload({0x01}, p300, wire().u16(4).u8(0).u8(255).u8(0).u8(45).b), 300); }, 1},
      {"no trailer: nothing to decode", [&] { return planted({}); }, 0},
      {"no destination is refused, even without a trailer",
       [&] {
         // A payload without a trailer gives 0 when there is a destination. With an empty one it
         // gives -1, so the destination is judged before the trailer is looked for.
         size_t out_len = 9;
         return tql_vnidata_parse_prev2(data_payload({0x01}, p300, {}), std::span<uint8_t>(), out_len);
       },
       -1},
      {"a single byte where the trailer's length belongs is refused", [&] { return planted({4}); }, -1},
      {"a payload cut after the first byte of a trailer's length reads no further",
       [&] {
         // The whole payload is 4 + 1 + 300 + 2 + 4 = 311 bytes. Leaving off 5 ends the view at
         // 306, where just one of the two bytes of the trailer's length is visible.
         bytes whole = data_payload({0x01}, p300, wire().u16(4).u8(0).u8(255).u8(0).u8(45).b);
         return decode(std::span<const uint8_t>(whole.data(), whole.size() - 5), 512);
       },
       -1},
      {"a payload cut inside the code reads no further",
       [&] {
         // Leaving off one byte keeps t = 4 but shows only 3 code bytes: the second run has its 0
         // and no count.
         bytes whole = data_payload({0x01}, p300, wire().u16(4).u8(0).u8(255).u8(0).u8(45).b);
         return decode(std::span<const uint8_t>(whole.data(), whole.size() - 1), 512);
       },
       -1},
      {"t = 0 is refused", [&] { return planted(wire().u16(0).b); }, -1},
      {"t past the payload's end is refused",
       [&] { return planted(wire().u16(5).u8(0).u8(255).u8(0).u8(45).b); }, -1},
      {"bytes after the trailer are allowed",
       [&] { return planted(wire().u16(4).u8(0).u8(255).u8(0).u8(45).u8(0xCC).b); }, 1},
      {"a trailer with no previous frame is refused",
       [&] { return decode(data_payload({1}, {}, wire().u16(2).u8(0).u8(1).b), 512); }, -1},
      {"a destination one byte short of P is refused",
       [&] { return decode(data_payload({1}, p300, wire().u16(4).u8(0).u8(255).u8(0).u8(45).b), 299); }, -1},
      {"a DATA payload of 3 bytes is refused by both parses",
       [] {
         // L and P alone take 4 bytes, so 3 cannot hold them. Both parses must refuse for the case
         // to give -1; if either accepts, it gives 0.
         tql_vnidata data{};
         return decode(bytes{1, 0, 0}, 512) == -1 && tql_vnidata_parse(bytes{1, 0, 0}, &data) == -1 ? -1 : 0;
       },
       -1},
      {"a DATA payload shorter than L + P + 4 is refused",
       [] {
         // L = P = 2 needs 8 bytes and 7 are left, so the frame is whole and the previous frame
         // lacks its last byte.
         tql_vnidata data{};
         bytes payload = data_payload({1, 2}, {3, 4}, {});
         payload.pop_back();
         return tql_vnidata_parse(payload, &data);
       },
       -1},
      {"a DATA payload with L = 0 is refused",
       [] { tql_vnidata data{}; return tql_vnidata_parse(wire().u16(0).u16(0).u8(1).b, &data); }, -1},
      {"a DATA payload with P = 513 is refused",
       [] {
         // All 513 bytes are present, so the refusal comes from the limit of 512 and not from a
         // short payload.
         tql_vnidata data{};
         return tql_vnidata_parse(data_payload({1}, filled(513, 3), {}), &data);
       },
       -1},
      {"a PING of type 7 is not packed",
       [] { bytes out(64); return tql_ping_pack(out, k_tql_bye, 0, 0, 1); }, -1},
  };
  for (const edge_case& c : cases) {
    // Names the case in any failure below it, for the comparison alone shows two integers and not
    // which row gave them.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.expected);
  }
}

// Every fixed-size parse needs its whole payload and takes it exactly.
TEST(TqlPackets, EachParseNeedsItsWholePayload) {
  // `need` counts payload bytes without the header: a HELLO of 37 bytes needs 27. ROSTER appears
  // with 2, its smallest size, because the zeroed payload states a count of 0 and so no entries
  // follow.
  struct need_case {
    const char* what;
    size_t need;
    std::function<int(std::span<const uint8_t>)> parse;
  };
  const need_case cases[] = {
      {"HELLO", 27, [](std::span<const uint8_t> p) { tql_hello r; return tql_hello_parse(p, &r); }},
      {"ACCEPT", 28, [](std::span<const uint8_t> p) { tql_accept r; return tql_accept_parse(p, &r); }},
      {"REJECT", 1, [](std::span<const uint8_t> p) { uint8_t r; return tql_reject_parse(p, &r); }},
      {"PING", 4, [](std::span<const uint8_t> p) { uint32_t r; return tql_ping_parse(p, &r); }},
      {"DISCOVER", 33, [](std::span<const uint8_t> p) { tql_discover r; return tql_discover_parse(p, &r); }},
      {"ROSTER", 2, [](std::span<const uint8_t> p) { tql_roster r; return tql_roster_parse(p, &r); }},
  };
  for (const need_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Goes one byte beyond the need, so the test also holds that a longer payload is accepted. It
    // starts at 0, where the parse gets an empty view.
    for (size_t n = 0; n <= c.need + 1; ++n) {
      bytes payload(n, 0);  // exact size: a read past it is a sanitizer's fault
      EXPECT_EQ(c.parse(payload), n < c.need ? -1 : 0) << n << " bytes";
    }
  }
}

// ---- the wire layout -----------------------------------------------------------

TEST(TqlPackets, EveryTypeLaysOutItsFieldsAtTheirOffsetsLittleEndian) {
  // The eight bytes of each 64-bit value here differ from one another, so a swapped or misplaced
  // byte changes the packet; a value such as 5 would show less.
  tql_hello hello{1, 3, {}, 5, 0x0102030405060708ull};
  set_name(hello.name, "ANNA");
  tql_accept accept{3, {}, 9, 2, 0x1122334455667788ull, 4};
  set_name(accept.name, "HOST");
  tql_discover discover{0, 6, 0xA1B2C3D4u, {}, 0x0F0E0D0C0B0A0908ull, 1, 8, 3};
  set_name(discover.name, "LOBBY");
  tql_roster roster{};
  roster.expected = 3;
  roster.count = 2;
  roster.entries[0] = {0, 4, 3, 1, {}};
  set_name(roster.entries[0].name, "HOST");
  roster.entries[1] = {2, 7, 3, 0, {}};
  set_name(roster.entries[1].name, "GUEST");

  // `made` comes from the pack routine and `expected` from the hand-written builder, so the two
  // sides share no packing code and an error in one is not mirrored in the other.
  struct layout_case {
    const char* what;
    bytes made;
    bytes expected;
  };
  const layout_case cases[] = {
      {"HELLO", packed([&](std::span<uint8_t> o) { return tql_hello_pack(o, 255, 0x1234, hello); }),
       wire().header(k_tql_hello, 255, 0x1234).u8(1).u8(3).text("ANNA", 16).u8(5).u64(0x0102030405060708ull).b},
      {"ACCEPT", packed([&](std::span<uint8_t> o) { return tql_accept_pack(o, 0, 2, accept); }),
       wire().header(k_tql_accept, 0, 2).u8(3).text("HOST", 16).u8(9).u8(2).u64(0x1122334455667788ull).u8(4).b},
      {"REJECT", packed([](std::span<uint8_t> o) { return tql_reject_pack(o, 0, 3, k_tql_reject_full); }),
       wire().header(k_tql_reject, 0, 3).u8(2).b},
      {"READY", packed([](std::span<uint8_t> o) { return tql_header_pack(o, k_tql_ready, 4, 0xFFFF); }),
       wire().header(k_tql_ready, 4, 0xFFFF).b},
      {"PING", packed([](std::span<uint8_t> o) { return tql_ping_pack(o, k_tql_ping, 1, 5, 0xDEADBEEFu); }),
       wire().header(k_tql_ping, 1, 5).u32(0xDEADBEEFu).b},
      {"PONG", packed([](std::span<uint8_t> o) { return tql_ping_pack(o, k_tql_pong, 0, 6, 17); }),
       wire().header(k_tql_pong, 0, 6).u32(17).b},
      {"BYE", packed([](std::span<uint8_t> o) { return tql_header_pack(o, k_tql_bye, 255, 7); }),
       wire().header(k_tql_bye, 255, 7).b},
      {"KEEPALIVE", packed([](std::span<uint8_t> o) { return tql_header_pack(o, k_tql_keepalive, 2, 8); }),
       wire().header(k_tql_keepalive, 2, 8).b},
      {"DATA",
       packed([](std::span<uint8_t> o) { return tql_vnidata_pack(o, 2, 0x0102, bytes{9, 8, 7}, bytes{6, 5}); }),
       wire().header(k_tql_data, 2, 0x0102).u16(3).u16(2).u8(9).u8(8).u8(7).u8(6).u8(5).b},
      {"DATA with a trailer",
       packed([](std::span<uint8_t> o) {
         // Only the third byte differs: 3 ^ 0x13 = 0x10. The code is a run of two (0,2), then
         // 0x10, then another run of two (0,2), which makes the trailer length 5.
         return tql_vnidata_pack2(o, 2, 0x0102, bytes{9}, bytes{1, 2, 3, 4, 5}, bytes{1, 2, 0x13, 4, 5});
       }),
       wire().header(k_tql_data, 2, 0x0102).u16(1).u16(5).u8(9).u8(1).u8(2).u8(3).u8(4).u8(5)
           .u16(5).u8(0).u8(2).u8(0x10).u8(0).u8(2).b},
      {"DISCOVER", packed([&](std::span<uint8_t> o) { return tql_discover_pack(o, 0, 9, discover); }),
       wire().header(k_tql_discover, 0, 9).u8(0).u8(6).u32(0xA1B2C3D4u).text("LOBBY", 16)
           .u64(0x0F0E0D0C0B0A0908ull).u8(1).u8(8).u8(3).b},
      {"ROSTER", packed([&](std::span<uint8_t> o) { return tql_roster_pack(o, 0, 10, roster); }),
       wire().header(k_tql_roster, 0, 10).u8(3).u8(2).u8(0).u8(4).u8(3).u8(1).text("HOST", 16)
           .u8(2).u8(7).u8(3).u8(0).text("GUEST", 16).b},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.made, c.expected);
  }
  // These indexes follow the order of the table: HELLO is 0, ACCEPT 1 and DISCOVER 10. A case
  // inserted ahead of one of them shifts it, and the index must move along.
  EXPECT_EQ(cases[0].made.size(), k_tql_hello_size);
  EXPECT_EQ(cases[1].made.size(), k_tql_accept_size);
  EXPECT_EQ(cases[10].made.size(), k_tql_discover_size);
}

TEST(TqlPackets, NamesAreWrittenAsABoundedCopy) {
  // What follows the first NUL in the sender's record never goes out; a
  // name of all 16 characters goes out whole, with no NUL.
  tql_hello hello{};
  // A raw copy is used because set_name stops at the first NUL and would drop the bytes behind it.
  // The literal is exactly 16 bytes with its closing NUL.
  std::memcpy(hello.name, "ABC\0garbage!!!!", 16);
  bytes d = packed([&](std::span<uint8_t> o) { return tql_hello_pack(o, 255, 0, hello); });
  // The name starts at 12, behind 10 header bytes, the protocol and the tag, and ends before 28.
  // Zeros are expected where the record held other text.
  EXPECT_EQ(bytes(d.begin() + 12, d.begin() + 28), wire().text("ABC", 16).b);

  // Copies 16 of the literal's 17 bytes, leaving out its NUL, so the field has no end mark and the
  // pack must stop at the field's size.
  std::memcpy(hello.name, "ABCDEFGHIJKLMNOP", 16);
  d = packed([&](std::span<uint8_t> o) { return tql_hello_pack(o, 255, 0, hello); });
  // The string is built from a range and not from a pointer, since no NUL ends the name on the
  // wire.
  EXPECT_EQ(std::string(d.begin() + 12, d.begin() + 28), "ABCDEFGHIJKLMNOP");
}

// `size` is the full packet length, header included: ROSTER with 3 entries is 12 + 3 * 20 = 72,
// and DATA with two 40-byte frames is 14 + 80 = 94.
TEST(TqlPackets, APackIntoTooSmallABufferWritesNothingPastIt) {
  struct small_case {
    const char* what;
    size_t size;
    std::function<int(std::span<uint8_t>)> pack;
  };
  const tql_hello hello{};
  const tql_accept accept{};
  const tql_discover discover{};
  tql_roster roster{};
  roster.count = 3;
  const bytes frame = filled(40, 1), prev = filled(40, 2), ref = differing_at_first(prev, 3);
  const small_case cases[] = {
      {"header", 10, [](std::span<uint8_t> o) { return tql_header_pack(o, k_tql_ready, 0, 0); }},
      {"HELLO", 37, [&](std::span<uint8_t> o) { return tql_hello_pack(o, 255, 0, hello); }},
      {"ACCEPT", 38, [&](std::span<uint8_t> o) { return tql_accept_pack(o, 0, 0, accept); }},
      {"REJECT", 11, [](std::span<uint8_t> o) { return tql_reject_pack(o, 0, 0, 1); }},
      {"PING", 14, [](std::span<uint8_t> o) { return tql_ping_pack(o, k_tql_ping, 0, 0, 0); }},
      {"DISCOVER", 43, [&](std::span<uint8_t> o) { return tql_discover_pack(o, 0, 0, discover); }},
      {"ROSTER", 72, [&](std::span<uint8_t> o) { return tql_roster_pack(o, 0, 0, roster); }},
      {"DATA", 94, [&](std::span<uint8_t> o) { return tql_vnidata_pack(o, 0, 0, frame, prev); }},
  };
  for (const small_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Eight bytes beyond the packet's size stay outside both views, as a guard.
    bytes out(c.size + 8, 0xEE);
    // The short attempt must come before the exact one, because the check after it expects the
    // whole buffer still at its fill. A refused pack leaves even the bytes it was given alone.
    EXPECT_EQ(c.pack(std::span<uint8_t>(out.data(), c.size - 1)), -1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
    // The exact size must be enough; a limit that is off by one would pass the short attempt and
    // fail here.
    EXPECT_EQ(c.pack(std::span<uint8_t>(out.data(), c.size)), int(c.size));
    EXPECT_EQ(out[c.size], 0xEE);
  }
  // DATA's trailer (three differing bytes and a run: 5 code bytes) goes
  // only where it fits: without room for all of it the packet is the one
  // without, and the bytes past that are not touched.
  bytes out(94 + 2 + 64, 0xEE);
  // `with` comes to 94 + 2 + 5 = 101: three XOR bytes, then the 37 equal ones as (0,37).
  int with = tql_vnidata_pack2(out, 0, 0, frame, prev, ref);
  // Without a trailer `with` would be 94, the loop below would not run once, and the test would
  // pass having checked nothing.
  ASSERT_GT(with, 94);
  for (size_t room = 94; room < size_t(with); ++room) {
    // Refilled in each round, since the pack before it left its packet in the buffer. Rooms 94 to
    // 100 are tried: from 96 on the length field would fit, but not the whole code.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(tql_vnidata_pack2(std::span<uint8_t>(out.data(), room), 0, 0, frame, prev, ref), 94) << room;
    EXPECT_TRUE(std::all_of(out.begin() + 94, out.end(), [](uint8_t b) { return b == 0xEE; })) << room;
  }
}

// ---- round trips ---------------------------------------------------------------

// The header of a packet, parsed, must be the one it was packed with.
void expect_header(const bytes& d, uint8_t type, uint8_t sender, uint16_t seq) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on to
  // its own checks.
  tql_header h{};
  ASSERT_EQ(tql_header_parse(d, &h), 0);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.type, type);
  EXPECT_EQ(h.sender, sender);
  EXPECT_EQ(h.reserved, 0);
  EXPECT_EQ(h.seq, seq);
}

TEST(TqlPackets, EveryTypeComesBackAsItWasPacked) {
  {
    // `out` starts zeroed and the fields compared are not zero in `in`, so a field the parse skips
    // is noticed. Values with their top bit set, such as 0xC3, would show a sign extension.
    tql_hello in{1, 0xC3, {}, 12, 0xFEDCBA9876543210ull}, out{};
    set_name(in.name, "PLAYER ONE");
    bytes d = packed([&](std::span<uint8_t> o) { return tql_hello_pack(o, 255, 65535, in); });
    expect_header(d, k_tql_hello, 255, 65535);
    ASSERT_EQ(tql_hello_parse(payload_of(d), &out), 0);
    EXPECT_EQ(out.protocol, in.protocol);
    EXPECT_EQ(out.tag, in.tag);
    EXPECT_STREQ(out.name, in.name);
    EXPECT_EQ(out.car, in.car);
    EXPECT_EQ(out.session_id, in.session_id);
  }
  {
    // The session id has only its highest and lowest bit set, so losing either end of the 64 bits
    // changes it.
    tql_accept in{0x81, {}, 200, 7, 0x8000000000000001ull, 8}, out{};
    set_name(in.name, "MASTER 1");
    bytes d = packed([&](std::span<uint8_t> o) { return tql_accept_pack(o, 0, 1, in); });
    expect_header(d, k_tql_accept, 0, 1);
    ASSERT_EQ(tql_accept_parse(payload_of(d), &out), 0);
    EXPECT_EQ(out.tag, in.tag);
    EXPECT_STREQ(out.name, in.name);
    EXPECT_EQ(out.car, in.car);
    EXPECT_EQ(out.index, in.index);
    EXPECT_EQ(out.session_id, in.session_id);
    EXPECT_EQ(out.expected, in.expected);
  }
  {
    uint8_t reason = 0;
    bytes d = packed([](std::span<uint8_t> o) { return tql_reject_pack(o, 0, 2, k_tql_reject_protocol); });
    expect_header(d, k_tql_reject, 0, 2);
    ASSERT_EQ(tql_reject_parse(payload_of(d), &reason), 0);
    EXPECT_EQ(reason, k_tql_reject_protocol);
  }
  // PING and PONG share one pack and one parse and differ in the header's type alone, so the same
  // value is sent through both.
  for (uint8_t type : {k_tql_ping, k_tql_pong}) {
    uint32_t time = 0;
    bytes d = packed([&](std::span<uint8_t> o) { return tql_ping_pack(o, type, 3, 4, 0x80000001u); });
    expect_header(d, type, 3, 4);
    ASSERT_EQ(tql_ping_parse(payload_of(d), &time), 0);
    EXPECT_EQ(time, 0x80000001u);
  }
  // These three have no payload: the packet is the header and its length is the bare size.
  for (uint8_t type : {k_tql_ready, k_tql_bye, k_tql_keepalive}) {
    bytes d = packed([&](std::span<uint8_t> o) { return tql_header_pack(o, type, 6, 40000); });
    EXPECT_EQ(d.size(), k_tql_bare_size);
    expect_header(d, type, 6, 40000);
  }
  {
    tql_discover in{0, 33, 0xFFFFFFFEu, {}, 42, 1, 6, 2}, out{};
    set_name(in.name, "SEARCHER");
    bytes d = packed([&](std::span<uint8_t> o) { return tql_discover_pack(o, 0, 77, in); });
    expect_header(d, k_tql_discover, 0, 77);
    ASSERT_EQ(tql_discover_parse(payload_of(d), &out), 0);
    EXPECT_EQ(out.open, in.open);
    EXPECT_EQ(out.car, in.car);
    EXPECT_EQ(out.nonce, in.nonce);
    EXPECT_STREQ(out.name, in.name);
    EXPECT_EQ(out.session_id, in.session_id);
    EXPECT_EQ(out.hosting, in.hosting);
    EXPECT_EQ(out.expected, in.expected);
    EXPECT_EQ(out.present, in.present);
  }
  // Goes through all sizes from an empty roster to a full one, as the packet's length depends on
  // the count.
  for (uint8_t count = 0; count <= 8; ++count) {
    SCOPED_TRACE(count);
    tql_roster in{}, out{};
    in.expected = 8;
    in.count = count;
    for (uint8_t i = 0; i < count; ++i) {
      // Index, car and tag start from 0, 10 and 20, so fields swapped within an entry, or entries
      // swapped with each other, do not compare equal.
      in.entries[i] = {i, uint8_t(10 + i), uint8_t(20 + i), uint8_t(i & 1), {}};
      set_name(in.entries[i].name, ("UNIT " + std::to_string(i)).c_str());
    }
    bytes d = packed([&](std::span<uint8_t> o) { return tql_roster_pack(o, 0, 5, in); });
    // Only the entries in use are sent: a count of 3 gives 72 bytes, and a count of 0 just the
    // header and the two count bytes.
    EXPECT_EQ(d.size(), 12u + 20u * count);
    expect_header(d, k_tql_roster, 0, 5);
    ASSERT_EQ(tql_roster_parse(payload_of(d), &out), 0);
    EXPECT_EQ(out.expected, in.expected);
    // Must hold before the loop, which reads the parsed entries up to the count that was packed.
    ASSERT_EQ(out.count, in.count);
    for (uint8_t i = 0; i < count; ++i) {
      EXPECT_EQ(out.entries[i].index, in.entries[i].index);
      EXPECT_EQ(out.entries[i].car, in.entries[i].car);
      EXPECT_EQ(out.entries[i].tag, in.entries[i].tag);
      EXPECT_EQ(out.entries[i].ready, in.entries[i].ready);
      EXPECT_STREQ(out.entries[i].name, in.entries[i].name);
    }
  }
  {
    // Equal and differing bytes alternate, which is the code's costly case: (0,1), 5, (0,1), 0x0E,
    // six bytes for four. The trailer is still added, as the only limit is the budget and not the
    // size of what it codes.
    const bytes frame = {1, 2, 3}, prev = {4, 5, 6, 7}, ref = {4, 0, 6, 9};
    bytes d = packed([&](std::span<uint8_t> o) { return tql_vnidata_pack2(o, 4, 1000, frame, prev, ref); });
    expect_header(d, k_tql_data, 4, 1000);
    // Kept in a named buffer because the parsed frames point into it and are compared afterwards.
    bytes payload = payload_of(d);
    tql_vnidata data{};
    ASSERT_EQ(tql_vnidata_parse(payload, &data), 0);
    EXPECT_EQ(bytes(data.frame.begin(), data.frame.end()), frame);
    EXPECT_EQ(bytes(data.prev.begin(), data.prev.end()), prev);
    bytes two_back;
    EXPECT_EQ(decode(payload, 512, &two_back), 1);
    EXPECT_EQ(two_back, ref);
  }
  {
    tql_vnidata data{};
    bytes d = packed([](std::span<uint8_t> o) { return tql_vnidata_pack(o, 0, 1, bytes{8}, {}); });
    // The payload here is a temporary that is gone after this statement, so the checks below use
    // only the frames' sizes and never their bytes.
    ASSERT_EQ(tql_vnidata_parse(payload_of(d), &data), 0);
    EXPECT_EQ(data.frame.size(), 1u);
    EXPECT_TRUE(data.prev.empty());
    EXPECT_EQ(decode(payload_of(d), 512), 0);
  }
}

// ---- the trailer ---------------------------------------------------------------

TEST(TqlTrailer, ThreeHundredEqualBytesCodeAsTwoRuns) {
  const bytes prev = filled(300, 0x6B);
  // The previous frame is also passed as the reference, so no byte differs and the code is made of
  // runs alone.
  bytes d = packed([&](std::span<uint8_t> o) { return tql_vnidata_pack2(o, 0, 3, bytes{1}, prev, prev); });
  // 14 bytes of header and lengths and 2 of trailer length make the 16; with the frames and the
  // code the packet is 321 bytes.
  EXPECT_EQ(d.size(), 16u + 1 + 300 + 4);
  EXPECT_EQ(bytes(d.end() - 6, d.end()), wire().u16(4).u8(0).u8(255).u8(0).u8(45).b);
}

// A model of the code written from its rules, one byte at a time, against
// which the pack's code is held over random frames: a differing byte as the
// XOR, an equal run as (0, length) cut at 255, the trailer only when the
// whole code fits min(298, 1,098 - pos); and every trailer decodes to the
// reference frame.
bytes model_code(const bytes& prev, const bytes& ref) {
  // Both frames must have the same length, as the index runs over `prev` and is used on both. The
  // budget is not applied here; the test compares it with the size returned.
  bytes code;
  for (size_t i = 0; i < prev.size();) {
    // Bytes that differ never XOR to 0, which leaves 0 free to mark a run. That is what lets a
    // decoder tell the two apart.
    if (prev[i] != ref[i]) {
      code.push_back(uint8_t(prev[i] ^ ref[i]));
      ++i;
      continue;
    }
    size_t run = 0;
    // At least one byte is equal on entry, so a run of 0 is never coded. The cut at 255 keeps the
    // count in one byte, and the outer loop takes up the rest as a new pair: 300 gives 255, then
    // 45.
    while (i < prev.size() && prev[i] == ref[i] && run < 255) {
      ++run;
      ++i;
    }
    code.push_back(0);
    code.push_back(uint8_t(run));
  }
  return code;
}

TEST(TqlTrailer, RandomFramesCodeAsTheModelSaysAndDecodeToTheReference) {
  // A fixed seed repeats the same 3,000 frames on each run, so a failure can be reproduced.
  std::mt19937 rng(20261219);
  int with_trailer = 0, without = 0;
  for (int round = 0; round < 3000; ++round) {
    // Both lengths lie in 1 to 512, so the pack has no range to refuse and each round must give a
    // packet.
    size_t l = 1 + rng() % 512, p = 1 + rng() % 512;
    // From every byte differing to almost none, in runs of every length.
    unsigned one_in = 1u << (rng() % 9);
    bytes frame(l), prev(p), ref(p);
    for (auto& b : frame)
      b = uint8_t(rng());
    for (size_t i = 0; i < p; ++i) {
      prev[i] = uint8_t(rng());
      // The XOR value is drawn from 1 to 255 and is never 0, so a byte picked to differ really
      // does. With one_in = 1 all of them differ; with 256 about one in 256.
      ref[i] = rng() % one_in == 0 ? uint8_t(prev[i] ^ (1 + rng() % 255)) : prev[i];
    }
    bytes d = packed(
        [&](std::span<uint8_t> o) { return tql_vnidata_pack2(o, 1, uint16_t(round), frame, prev, ref); });
    const size_t pos = 14 + l + p;
    const bytes code = model_code(prev, ref);
    // The subtraction cannot wrap: pos is at most 1,038, which leaves 60. The fixed 298 is the
    // tighter limit until pos passes 800, so L = P = 100 gives 298 and L = P = 512 gives 60.
    const size_t budget = std::min<size_t>(298, 1098 - pos);
    SCOPED_TRACE(testing::Message() << "L " << l << " P " << p << " code " << code.size());
    ASSERT_LE(d.size(), k_tql_data_max_size);
    bytes two_back;
    if (code.size() <= budget) {
      ++with_trailer;
      // Stops the test on a wrong size, because the comparison below takes the code from pos + 2
      // to the end of the packet.
      ASSERT_EQ(d.size(), pos + 2 + code.size());
      EXPECT_EQ(bytes(d.begin() + pos + 2, d.end()), code);
      ASSERT_EQ(decode(payload_of(d), 512, &two_back), 1);
      EXPECT_EQ(two_back, ref);
    } else {
      ++without;
      ASSERT_EQ(d.size(), pos);
      // A code over budget must leave no part behind: the packet ends at pos, and the parse
      // reports no trailer rather than a damaged one.
      EXPECT_EQ(decode(payload_of(d), 512), 0);
    }
  }
  // Both sides of the budget were met many times.
  EXPECT_GT(with_trailer, 300);
  EXPECT_GT(without, 300);
}

// ---- hostile packets -----------------------------------------------------------

// Every prefix of every packet and random bytes in every parse: each is
// refused or parsed, never read past (each payload sits in a heap block of
// exactly its size), and a DATA parse's frames lie inside the payload.
TEST(TqlPackets, TruncatedAndRandomPacketsAreRefusedWithinTheirBytes) {
  tql_hello hello{1, 3, {}, 5, 6};
  tql_accept accept{3, {}, 1, 2, 3, 4};
  tql_discover discover{0, 1, 2, {}, 3, 1, 4, 2};
  tql_roster roster{};
  roster.count = 8;
  // 20 differing bytes and one run of 180 give a 22-byte code, so the DATA packet is 14 + 100 +
  // 200 + 2 + 22 = 338 bytes.
  const bytes prev = filled(200, 0x40), ref = differing_at_first(prev, 20);
  // The DATA packet must stay last, since the random rounds take it with back() and change it at
  // offsets that fit its frame sizes.
  const std::vector<bytes> packets = {
      packed([&](std::span<uint8_t> o) { return tql_hello_pack(o, 255, 1, hello); }),
      packed([&](std::span<uint8_t> o) { return tql_accept_pack(o, 0, 1, accept); }),
      packed([](std::span<uint8_t> o) { return tql_reject_pack(o, 0, 1, 2); }),
      packed([](std::span<uint8_t> o) { return tql_ping_pack(o, k_tql_ping, 0, 1, 2); }),
      packed([&](std::span<uint8_t> o) { return tql_discover_pack(o, 0, 1, discover); }),
      packed([&](std::span<uint8_t> o) { return tql_roster_pack(o, 0, 1, roster); }),
      packed([&](std::span<uint8_t> o) { return tql_vnidata_pack2(o, 0, 1, filled(100, 7), prev, ref); }),
  };
  // Hands the payload to each parse whatever the type byte says, and goes on when the header was
  // refused, so each parse also meets payloads meant for the others.
  auto parse_all = [](const bytes& datagram) {
    tql_header h{};
    (void)tql_header_parse(datagram, &h);
    bytes payload = payload_of(datagram);
    tql_hello a;
    tql_accept b;
    uint8_t c;
    uint32_t d;
    tql_discover e;
    tql_roster f;
    (void)tql_hello_parse(payload, &a);
    (void)tql_accept_parse(payload, &b);
    (void)tql_reject_parse(payload, &c);
    (void)tql_ping_parse(payload, &d);
    (void)tql_discover_parse(payload, &e);
    // The count is read only after a success. A roster that was accepted must have its entries
    // inside the payload: 8 of them need 162 bytes.
    if (tql_roster_parse(payload, &f) == 0) {
      EXPECT_LE(f.count, 8);
      EXPECT_GE(payload.size(), 2u + 20u * f.count);
    }
    // Starts empty, so that after a failed parse the previous frame's size is 0 for the check at
    // the end.
    tql_vnidata g{};
    if (tql_vnidata_parse(payload, &g) == 0) {
      // The frame comes first and the previous frame behind it, so the start of one and the end of
      // the other bound both.
      EXPECT_GE(g.frame.data(), payload.data());
      EXPECT_LE(g.prev.data() + g.prev.size(), payload.data() + payload.size());
    }
    // 512 is the largest P that a parse accepts, so no trailer is refused here for want of room.
    bytes dst(512);
    size_t out_len = 0;
    int r = tql_vnidata_parse_prev2(payload, dst, out_len);
    // A decoded frame is as long as the previous one, because its runs and differing bytes must
    // add up to P; with any other result the length must be 0.
    EXPECT_EQ(out_len, r == 1 ? g.prev.size() : 0u);
  };
  for (const bytes& whole : packets)
    for (size_t n = 0; n <= whole.size(); ++n)
      parse_all(bytes(whole.begin(), whole.begin() + n));

  // Random bytes behind a valid header, and valid DATA packets with random
  // bytes changed, to reach the trailer's decoder with every kind of code.
  std::mt19937 rng(7);
  const bytes data = packets.back();
  for (int round = 0; round < 20000; ++round) {
    bytes d;
    if (round % 2 == 0) {
      // The type is random too, and most values belong to no known type. The header still parses,
      // and up to 63 bytes follow, with extra zeros among them because 0 starts a run in the code.
      d = wire().header(uint8_t(rng()), 0, 0).b;
      size_t n = rng() % 64;
      for (size_t i = 0; i < n; ++i)
        d.push_back(uint8_t(rng() % 4 == 0 ? 0 : rng()));
    } else {
      d = data;
      // Changes 1 to 4 bytes from offset 314 on, where the trailer's length starts. The header,
      // the lengths and both frames stay valid, so the parse gets as far as the trailer; its 24
      // bytes are 2 of length and 22 of code.
      for (int k = 0, changes = 1 + int(rng() % 4); k < changes; ++k)
        d[14 + 100 + 200 + rng() % (d.size() - 314)] = uint8_t(rng() % 3 == 0 ? 0 : rng());
      // Moves the end by up to two bytes either way. A shorter packet cuts the code off before its
      // stated length; a longer one gets zeros behind it, which are allowed after a trailer.
      d.resize(d.size() - rng() % 3 + rng() % 3);
    }
    parse_all(d);
  }
}

}  // namespace
