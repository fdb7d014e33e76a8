// The hub's datagrams: the client's requests on the wire, the signed
// framing and its sender, and the hub's answers read only within their
// lengths.
#include "link/hub/datagrams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/hub/sha256.h"
#include "link/transport/packets.h"
#include "os/os_random.h"
#include "tests/support/link/net_fake.h"

namespace kt_test {
namespace {

// A throwaway key, drawn for each run.
std::vector<uint8_t> throwaway_key() {
  std::vector<uint8_t> key(k_hub_key_size);
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one. A failed draw still fails the test that asked for the key.
  EXPECT_EQ(os_random_fill(key.data(), key.size()), 0);
  return key;
}

// The MAC a signed datagram should carry under key.
std::vector<uint8_t> mac_of(const std::vector<uint8_t>& datagram, const std::vector<uint8_t>& key) {
  std::vector<uint8_t> mac(k_sha256_size);
  // The MAC covers two pieces and leaves itself out: bytes 0 to 23, which are the header, the
  // stamp and the nonce, and the payload from byte 56 on. The 32 bytes between them are the MAC's
  // own place. The vector must end where the datagram ends, since spare bytes behind it would be
  // counted as payload.
  hmac_sha256(key, std::span(datagram).first(k_hub_at_mac), std::span(datagram).subspan(k_hub_signed_framing),
              mac.data());
  return mac;
}
std::vector<uint8_t> mac_in(const std::vector<uint8_t>& datagram) {
  // The datagram must hold at least the 56 bytes of the signed framing, so callers check its size
  // before they ask for the MAC.
  return {datagram.begin() + k_hub_at_mac, datagram.begin() + k_hub_signed_framing};
}

// A hub answer: the header and a payload the test fills.
struct answer {
  std::vector<uint8_t> bytes;
  // The payload starts as zeros and its size goes into the header, so a test writes only the
  // fields it cares about, and every count it leaves alone is 0.
  answer(uint8_t type, size_t payload) : bytes(k_hub_header_size + payload) {
    EXPECT_EQ(hub_header_pack(bytes, type, uint16_t(payload)), 8);
  }
  // The setters take offsets within the payload, add the header's 8 bytes themselves and return
  // the answer, so that calls can be chained. The offset must lie inside the size given to the
  // constructor, because the vector's index is not checked.
  answer& u8(size_t at, uint8_t v) { return bytes[k_hub_header_size + at] = v, *this; }
  answer& u16(size_t at, uint16_t v) { return tql_put16(&bytes[k_hub_header_size + at], v), *this; }
  answer& u32(size_t at, uint32_t v) { return tql_put32(&bytes[k_hub_header_size + at], v), *this; }
  answer& text(size_t at, const std::string& t) {
    // No terminator is copied: a text shorter than its field is ended by the zeros already there,
    // and one that fills its field stays unterminated, which some tests want.
    std::memcpy(&bytes[k_hub_header_size + at], t.data(), t.size());
    return *this;
  }
  // The payload as a receiver takes it: the header parsed first.
  std::span<const uint8_t> payload() const {
    hub_header h{};
    EXPECT_EQ(hub_header_parse(bytes, &h), 0);
    // The span points into bytes, so it is valid only while the answer lives. A temporary answer
    // is enough where the parse call in the same expression copies what it needs; where the result
    // keeps a view, the answer needs a name.
    return hub_payload(bytes, h);
  }
};

// ---- the client's requests -------------------------------------------------------

TEST(HubDatagrams, RequestsOnTheWire) {
  const std::vector<uint8_t> key = throwaway_key();
  const uint8_t nonce[k_hub_nonce_size] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t payload[k_hub_signed_payload_most + 8];
  // Signs the n payload bytes that the inner call has just written. The cases share one payload
  // buffer, which works because each datagram is finished and returned as its own vector before
  // the next case writes the buffer. A negative n or a failed pack gives an empty vector, which
  // the size check then reports.
  auto signed_of = [&](uint8_t type, int n) {
    std::vector<uint8_t> out(k_hub_recv_size);
    int length = n < 0 ? -1 : hub_signed_pack(out, key.data(), type, {payload, size_t(n)}, 1, nonce);
    out.resize(length < 0 ? 0 : size_t(length));
    return out;
  };
  const link_race_result result{};
  const uint8_t ring[24] = {};
  std::vector<uint8_t> out(k_hub_recv_size);
  // A signed request is 56 bytes of framing and its payload: the first HELLO has 4 bytes, 16 for
  // the name, 24 characters and a terminator, 45 in all, so 101. An unsigned request is 8 bytes of
  // header and its payload, so a LEAVE with its 4 bytes is 12.
  struct wire_case {
    const char* name;
    std::vector<uint8_t> datagram;
    size_t total;
  } cases[] = {
      {"HELLO, a one-letter name and a 24-character version",
       signed_of(k_hub_hello, hub_hello_payload(payload, "A", "vorn-link/1 v0.0.15 abcd")), 101},
      {"HELLO of 128 payload bytes", signed_of(k_hub_hello, hub_hello_payload(payload, "A", std::string(107, 'v').c_str())),
       184},
      {"LIST", signed_of(k_hub_list, hub_list_payload(payload, 7)), 60},
      {"CREATE", signed_of(k_hub_create, hub_create_payload(payload, {7, 4, 0x05, 2, 1, 17384000, "HOST"})), 88},
      {"JOIN", signed_of(k_hub_join, hub_join_payload(payload, 7, 9)), 65},
      {"RECORDS", signed_of(k_hub_records, hub_records_payload(payload, 1, 0, 20)), 60},
      {"BROWSE", signed_of(k_hub_browse, hub_browse_payload(payload, 123, "vorn-link/1 v0.0.15 abcd")), 93},
      {"LEAVE", {out.begin(), out.begin() + hub_leave_pack(out, 7)}, 12},
      {"LOCK", {out.begin(), out.begin() + hub_lock_pack(out, 7)}, 13},
      {"UNLOCK", {out.begin(), out.begin() + hub_unlock_pack(out, 7)}, 12},
      {"REPORT", {out.begin(), out.begin() + hub_report_pack(out, 7, k_hub_lag_none)}, 16},
      {"RESULT", {out.begin(), out.begin() + hub_result_pack(out, 7, result, 0)}, 44},
      {"RELAY of 24 bytes", {out.begin(), out.begin() + hub_relay_pack(out, 7, 2, ring)}, 40},
      {"PING in the race", {out.begin(), out.begin() + hub_ping_pack(out, 7, 1, 5, 0, false)}, 29},
      {"PING in the lobby", {out.begin(), out.begin() + hub_ping_pack(out, 7, 1, 5, 0, true)}, 30},
  };
  for (const wire_case& c : cases) {
    // A wrong size stops the test here, before the header is parsed and before the checks below
    // index into datagrams that might be too short.
    ASSERT_EQ(c.datagram.size(), c.total) << c.name;
    hub_header h{};
    ASSERT_EQ(hub_header_parse(c.datagram, &h), 0) << c.name;
    // The header's length counts everything after its 8 bytes, so for a signed request it includes
    // the stamp, the nonce and the MAC as well as the payload.
    EXPECT_EQ(h.length, c.total - 8) << c.name;
  }
  // The length's low byte comes first, at byte 6: 101 - 8 = 93. This check and the three below
  // pick their rows by position, so a row inserted higher up in the table moves them.
  EXPECT_EQ(cases[0].datagram[6], 93);
  EXPECT_EQ(cases[13].datagram[28], 0) << "PING in the race: byte 28";
  EXPECT_EQ(cases[14].datagram[28], 1) << "PING in the lobby: byte 28";
  EXPECT_EQ(cases[14].datagram[29], 1) << "PING in the lobby: byte 29";
}

TEST(HubDatagrams, RequestsOutOfRangeAreNotMade) {
  uint8_t payload[256];
  std::vector<uint8_t> out(k_hub_recv_size);
  // One byte over the most a RELAY may carry, so the same buffer serves the refused size and,
  // through first(), the largest one taken. That one is 1,080 bytes behind 16 bytes of framing,
  // 1,096 in all.
  const std::vector<uint8_t> big(k_hub_relay_data_most + 1);
  // The fixed 20 bytes, 108 characters and the terminator make 129, one more than a signed payload
  // may hold; with 107 characters it just fits.
  EXPECT_EQ(hub_hello_payload(payload, "A", std::string(108, 'v').c_str()), -1) << "HELLO of 129 payload bytes";
  EXPECT_EQ(hub_browse_payload(payload, 1, std::string(65, 'v').c_str()), -1) << "BROWSE with 65 characters";
  EXPECT_EQ(hub_relay_pack(out, 7, 1, big), -1) << "RELAY of 1,081 bytes";
  EXPECT_EQ(hub_relay_pack(out, 7, 1, std::span(big).first(k_hub_relay_data_most)), 1096) << "RELAY of 1,080";
  EXPECT_EQ(hub_relay_pack(out, 0, 1, std::span(big).first(8)), -1) << "RELAY before a client number";
  // A LEAVE needs 12 bytes, so the pack has to compare the buffer's size before it writes.
  EXPECT_EQ(hub_leave_pack(std::span(out).first(11), 7), -1) << "a buffer a byte short";
}

TEST(HubDatagrams, FieldsOfTheRequests) {
  uint8_t p[64];
  // The name of 19 letters takes only its 16 bytes, so the payload is 4 + 16 + 2 characters +
  // terminator = 23. A name that fills the field has no terminator and the version follows it
  // directly, which is why the name is read back by length and not as a C string.
  ASSERT_EQ(hub_hello_payload(p, "ABCDEFGHIJKLMNOPQRS", "v1"), 23);
  EXPECT_EQ(tql_get32(p), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 4), 16), "ABCDEFGHIJKLMNOP") << "the name cut to 16";
  EXPECT_STREQ(reinterpret_cast<char*>(p + 20), "v1");

  ASSERT_EQ(hub_create_payload(p, {0x01020304, 6, 0x1F, 3, 2, hub_field_period_ns(0.5), "HOST"}), 32);
  EXPECT_EQ(tql_get32(p), 0x01020304u);
  EXPECT_EQ(p[4], 6);
  EXPECT_EQ(p[5], 0x1F);
  EXPECT_EQ(p[6], 3);
  EXPECT_EQ(p[7], 2);
  EXPECT_EQ(tql_get16(p + 8), 0x01FF);
  EXPECT_EQ(tql_get16(p + 10), 0);
  // Half speed doubles the field period: 17,384,000 ns / 0.5 = 34,768,000 ns.
  EXPECT_EQ(tql_get32(p + 12), 34768000u);
  // Both sides are built with a length of 5 so that the zero after the name takes part in the
  // comparison; a string built from the plain literal would stop before it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 16), 5), std::string("HOST\0", 5));

  struct scale_case {
    const char* text;
    // The accepted range includes both 0.02 and 1. A value just below it, one above it, a text
    // that is no number, an empty text and null all give 1, so a bad setting means normal speed
    // and not an error.
    double scale;
  } scales[] = {{nullptr, 1}, {"", 1}, {"0.5", 0.5}, {"0.02", 0.02}, {"0.019", 1}, {"1.5", 1}, {"slow", 1}};
  for (const scale_case& c : scales) EXPECT_EQ(hub_time_scale(c.text), c.scale) << (c.text ? c.text : "null");
  EXPECT_EQ(hub_field_period_ns(1.0), 17384000u);
  // 17,384,000 / 0.3 is 57,946,666.67, so cutting off the fraction would give 57,946,666 and fail
  // here.
  EXPECT_EQ(hub_field_period_ns(0.3), 57946667u) << "rounded to nearest";
  EXPECT_EQ(hub_field_period_ns(0.0), 17384000u) << "a scale out of range counts as 1";

  link_race_result r{};
  r.kind = 1, r.unit = 2, r.course = 3, r.game_mode = 1, r.difficulty = 2, r.car = 5, r.checks = 3;
  r.race_fields = 0x11223344, r.fraction = 0xFFFE, r.go_field = 600, r.link_field = 9000;
  std::vector<uint8_t> out(64);
  ASSERT_EQ(hub_result_pack(out, 0xCAFEF00D, r, 0x14), 44);
  // RESULT is not signed, so its 36 payload bytes begin right after the 8-byte header. The offsets
  // below count from there.
  const uint8_t* q = out.data() + 8;
  EXPECT_EQ(tql_get32(q), 0xCAFEF00Du) << "the client number in bytes 0 to 3";
  EXPECT_EQ(q[4], 1);
  EXPECT_EQ(q[5], 2);
  EXPECT_EQ(q[9], 5);
  EXPECT_EQ(q[10], 0x14) << "the session flags in byte 10";
  EXPECT_EQ(q[11], 3);
  EXPECT_EQ(tql_get32(q + 12), 0x11223344u);
  EXPECT_EQ(tql_get16(q + 16), 0xFFFE);
  EXPECT_EQ(tql_get32(q + 20), 600u);
  EXPECT_EQ(tql_get32(q + 24), 9000u);
}

// ---- the signed framing ----------------------------------------------------------

TEST(HubSigning, EveryByteAndTheKeyChangeTheMac) {
  const std::vector<uint8_t> key = throwaway_key();
  const uint8_t nonce[k_hub_nonce_size] = {9, 8, 7, 6, 5, 4, 3, 2};
  uint8_t payload[16];
  ASSERT_EQ(hub_list_payload(payload, 0x55667788), 4);
  std::vector<uint8_t> datagram(64);
  ASSERT_EQ(hub_signed_pack(datagram, key.data(), k_hub_list, {payload, 4}, 0x0123456789ABCDEFull, nonce), 60);
  // The pack wrote 60 of the 64 bytes. The spare four have to go, because mac_of takes everything
  // after the framing as payload and would otherwise compute another MAC.
  datagram.resize(60);
  EXPECT_EQ(tql_get64(&datagram[k_hub_at_stamp]), 0x0123456789ABCDEFull);
  EXPECT_EQ(0, std::memcmp(&datagram[k_hub_at_nonce], nonce, sizeof nonce));
  const std::vector<uint8_t> mac = mac_in(datagram);
  EXPECT_EQ(mac_of(datagram, key), mac) << "HMAC over bytes 0 to 23 and the payload";
  // One bit is flipped in each byte outside the MAC, 28 of the 60, and each flip has to give a
  // different MAC. A header, stamp or nonce byte left out of the signature would show up by its
  // index.
  for (size_t i = 0; i < datagram.size(); ++i) {
    if (i >= k_hub_at_mac && i < k_hub_signed_framing) continue;
    std::vector<uint8_t> changed = datagram;
    changed[i] ^= 0x01;
    EXPECT_NE(mac_of(changed, key), mac) << "byte " << i;
  }
  std::vector<uint8_t> other = key;
  other[31] ^= 0x80;
  EXPECT_NE(mac_of(datagram, other), mac) << "another key";
  EXPECT_EQ(hub_signed_pack(datagram, key.data(), k_hub_list, std::vector<uint8_t>(129), 1, nonce), -1)
      << "a payload over 128 bytes";
}

// A row whose unpredictable source fails.
int failing_source(uint8_t*, int) { return -1; }

TEST(HubSigning, SignedToStampsEachSendAnew) {
  net_fake_reset(7);
  const tql_plat_ops* client = net_fake_ops(0);
  const tql_plat_ops* hub = net_fake_ops(1);
  ASSERT_EQ(client->open(0, 0), 0);
  ASSERT_EQ(hub->open(40123, 0), 0);
  const tql_addr to = net_fake_endpoint(1);
  const std::vector<uint8_t> key = throwaway_key();
  uint8_t payload[4];
  ASSERT_EQ(hub_list_payload(payload, 42), 4);
  // The learned offset is set an hour back, far more than the test takes to run, so a stamp made
  // without it cannot pass the range check. The offset outlives this test's objects, which is why
  // it is put back to 0 at the end.
  hub_utc_adj_set(-3'600'000);

  auto send_and_take = [&]() {
    // The clock is read on both sides of the send, so the stamp, less the offset, must lie between
    // the two readings whatever the time between them.
    const uint64_t before = hub_unix_ms();
    EXPECT_EQ(signed_to(client, &to, key.data(), k_hub_list, payload, 4), 60);
    const uint64_t after = hub_unix_ms();
    std::vector<uint8_t> got(k_hub_recv_size);
    tql_addr from{};
    int n = hub->recv(&from, got.data(), int(got.size()));
    EXPECT_EQ(n, 60);
    got.resize(n > 0 ? size_t(n) : 0);
    // The stamp and the MAC are read at fixed places, so this is done only for a datagram that
    // arrived whole. One of another length has already failed the check above.
    if (got.size() == 60) {
      const uint64_t stamp = tql_get64(&got[k_hub_at_stamp]);
      EXPECT_GE(stamp, before - 3'600'000);
      EXPECT_LE(stamp, after - 3'600'000) << "the stamp carries the learned offset";
      EXPECT_EQ(mac_of(got, key), mac_in(got));
    }
    return got;
  };
  const std::vector<uint8_t> first = send_and_take();
  // The stamp counts milliseconds: the second send waits for the next one.
  const uint64_t deadline = hub_unix_ms() + 2000;
  // Adding the hour turns the stamp back into the terms of hub_unix_ms, which does not carry the
  // offset. Without it the condition would be false at once, and both sends could fall in the same
  // millisecond and carry equal stamps.
  while (hub_unix_ms() <= tql_get64(&first[k_hub_at_stamp]) + 3'600'000 && hub_unix_ms() < deadline) {
  }
  const std::vector<uint8_t> second = send_and_take();
  ASSERT_EQ(first.size(), 60u);
  ASSERT_EQ(second.size(), 60u);
  EXPECT_NE(tql_get64(&first[k_hub_at_stamp]), tql_get64(&second[k_hub_at_stamp]));
  EXPECT_NE(0, std::memcmp(&first[k_hub_at_nonce], &second[k_hub_at_nonce], k_hub_nonce_size));
  EXPECT_NE(mac_in(first), mac_in(second));

  // The copy differs from the client's row only in its random source, so anything it sent would
  // still be counted for endpoint 0. The count is read just before the call and must not have
  // changed after it.
  tql_plat_ops broken = *client;
  broken.rand_unpredictable = failing_source;
  const uint64_t sent = net_fake_count(0).sent;
  EXPECT_EQ(signed_to(&broken, &to, key.data(), k_hub_list, payload, 4), -1);
  EXPECT_EQ(net_fake_count(0).sent, sent) << "no request goes with a nonce the source did not give";
  // The array holds 4 bytes, so a length of 129 has to be refused before the payload is read.
  EXPECT_EQ(signed_to(client, &to, key.data(), k_hub_hello, payload, 129), -1);
  hub_utc_adj_set(0);
  client->close();
  hub->close();
}

// ---- the hub's answers ---------------------------------------------------------------

TEST(HubAnswers, HeaderChecks) {
  answer ok(k_hub_ended, 5);
  hub_header h{};
  EXPECT_EQ(hub_header_parse(ok.bytes, &h), 0);
  EXPECT_EQ(h.type, k_hub_ended);
  EXPECT_EQ(h.length, 5);
  // Each case below changes one thing in a fresh copy of the good datagram, so a refusal can only
  // come from that change. The datagram is 8 + 5 = 13 bytes, which makes 12 the case of a length
  // that promises more than arrived.
  std::vector<uint8_t> bytes = ok.bytes;
  EXPECT_EQ(hub_header_parse(std::span(bytes).first(7), &h), -1) << "under 8 bytes";
  EXPECT_EQ(hub_header_parse(std::span(bytes).first(12), &h), -1) << "shorter than its length";
  bytes[3] = 'X';
  EXPECT_EQ(hub_header_parse(bytes, &h), -1) << "another magic";
  bytes = ok.bytes;
  bytes[4] = 2;
  EXPECT_EQ(hub_header_parse(bytes, &h), -1) << "version 2";
  bytes = ok.bytes;
  // A longer datagram is still taken; hub_payload cuts it to the header's length, so the parsers
  // do not see the extra byte.
  bytes.push_back(0xEE);
  ASSERT_EQ(hub_header_parse(bytes, &h), 0) << "bytes past the length";
  EXPECT_EQ(hub_payload(bytes, h).size(), 5u) << "are not the payload's";
}

TEST(HubAnswers, EachTypeIsReadOnlyFromItsMinimumLength) {
  // Every parse refuses a payload a byte under its minimum and takes one of it.
  hub_welcome welcome;
  hub_refusal refusal;
  hub_sessions sessions;
  hub_in_session in;
  hub_start start;
  hub_pong pong;
  hub_relayed relayed;
  hub_ended ended;
  hub_clock clock;
  hub_queued queued;
  hub_handover handover;
  uint8_t kind = 0;
  hub_records_answer records;
  hub_browse_answer browse;
  struct min_case {
    const char* name;
    size_t least;
    std::function<int(std::span<const uint8_t>)> parse;
  } cases[] = {
      {"WELCOME", 32, [&](auto p) { return hub_welcome_parse(p, &welcome); }},
      {"REFUSED", 4, [&](auto p) { return hub_refused_parse(p, &refusal); }},
      {"SESSIONS", 4, [&](auto p) { return hub_sessions_parse(p, &sessions); }},
      {"IN SESSION", 24, [&](auto p) { return hub_in_session_parse(p, &in); }},
      {"START", 16, [&](auto p) { return hub_start_parse(p, &start); }},
      {"PONG", 28, [&](auto p) { return hub_pong_parse(p, &pong); }},
      {"RELAYED", 20, [&](auto p) { return hub_relayed_parse(p, &relayed); }},
      {"ENDED", 5, [&](auto p) { return hub_ended_parse(p, &ended); }},
      {"HCLOCK", 4, [&](auto p) { return hub_clock_parse(p, &clock); }},
      {"QUEUED", 24, [&](auto p) { return hub_queued_parse(p, &queued); }},
      {"HANDOVER", 28, [&](auto p) { return hub_handover_parse(p, &handover); }},
      {"RESULT ACK", 2, [&](auto p) { return hub_result_ack_parse(p, &kind); }},
      {"RECORDS ANSWER", 8, [&](auto p) { return hub_records_answer_parse(p, &records); }},
      {"BROWSE ANSWER", 40, [&](auto p) { return hub_browse_answer_parse(p, &browse); }},
      {"session record", 32, [&](auto p) { return hub_session_record_parse(p, &sessions.records[0]); }},
  };
  // With a payload of zeros every count is 0 and no part behind the fixed fields is claimed, so
  // the length alone decides between -1 and 0. The 64 bytes cover the largest minimum, the 40 of
  // BROWSE ANSWER.
  const std::vector<uint8_t> zeros(64);
  for (const min_case& c : cases) {
    EXPECT_EQ(c.parse(std::span(zeros).first(c.least - 1)), -1) << c.name;
    EXPECT_EQ(c.parse(std::span(zeros).first(c.least)), 0) << c.name;
  }
}

TEST(HubAnswers, TextsAreBoundedAndShown) {
  hub_welcome w{};
  ASSERT_EQ(hub_welcome_parse(answer(k_hub_welcome, 32).u32(0, 0xABCD).text(8, "HUB\x01\xFF").payload(), &w), 0);
  EXPECT_EQ(w.client, 0xABCDu);
  EXPECT_STREQ(w.hub_name, "HUB??") << "unprintable bytes are shown as '?'";
  EXPECT_STREQ(w.text, "") << "a WELCOME of 32 bytes has an empty text";
  ASSERT_EQ(hub_welcome_parse(answer(k_hub_welcome, 33).text(32, "X").payload(), &w), 0);
  EXPECT_STREQ(w.text, "") << "33 bytes: the one byte after the text is not read";
  // The last byte of a WELCOME is left out of the text, whatever it holds: 37 bytes leave five
  // from byte 32 on, "EU-1Z", and four of them are taken. The name ahead of it fills its 24 bytes
  // without a terminator and must not run on into the text.
  ASSERT_EQ(hub_welcome_parse(answer(k_hub_welcome, 37).text(8, std::string(24, 'N')).text(32, "EU-1Z").payload(), &w),
            0);
  EXPECT_STREQ(w.text, "EU-1");
  EXPECT_EQ(std::string(w.hub_name), std::string(24, 'N')) << "an unterminated name stops at 24";

  hub_refusal r{};
  ASSERT_EQ(hub_refused_parse(answer(k_hub_refused, 4).u8(0, 16).u8(1, 3).payload(), &r), 0);
  EXPECT_STREQ(hub_refusal_text(r.reason), "refused");
  EXPECT_STREQ(hub_request_name(r.request), "CREATE");
  EXPECT_STREQ(r.text, "");
  const std::string stale = "stale timestamp; hub utc 1766000000000";
  // A REFUSED text is taken to its last byte, unlike the one of a WELCOME, so the length here is 4
  // plus the text with no byte to spare.
  ASSERT_EQ(hub_refused_parse(answer(k_hub_refused, 4 + stale.size()).u8(0, 2).text(4, stale).payload(), &r), 0);
  EXPECT_EQ(r.text, stale);
  ASSERT_EQ(hub_refused_parse(answer(k_hub_refused, 4 + 400).text(4, std::string(400, 'x')).payload(), &r), 0);
  EXPECT_EQ(std::strlen(r.text), k_hub_text_shown - 1) << "a long text is cut to what is shown";

  // Codes without a text of their own, such as 0, 16 and 255, give the plain "refused", so a code
  // the client does not know still yields something to show. The request names below fall back to
  // "request" in the same way.
  struct reason_case {
    uint8_t code;
    const char* text;
  } reasons[] = {{0, "refused"},          {1, "unsigned request"}, {2, "stale timestamp"},
                 {12, "unknown client"}, {15, "outdated version"}, {16, "refused"}, {255, "refused"}};
  for (const reason_case& c : reasons) EXPECT_STREQ(hub_refusal_text(c.code), c.text) << int(c.code);
  struct name_case {
    uint8_t type;
    const char* name;
  } names[] = {{1, "HELLO"}, {2, "LIST"}, {3, "CREATE"}, {4, "JOIN"}, {5, "request"}, {6, "LOCK"}, {12, "request"}};
  for (const name_case& c : names) EXPECT_STREQ(hub_request_name(c.type), c.name) << int(c.type);
}

TEST(HubAnswers, CountedPartsAreTakenOnlyWhereTheyFit) {
  // RECORDS ANSWER: 5 rows claimed, rows taken while whole (44 + 28 k bytes).
  hub_records_answer records{};
  // 99 bytes leave 83 for rows after the 8 of the header and the 8 fixed ones, which is two rows
  // of 28 and a part of a third; one byte more makes the third whole. The claim of 5 rows is no
  // error: the rows that are there are taken.
  for (size_t total : {99u, 100u}) {
    answer a(k_hub_records_answer, total - 8);
    a.u8(0, 4).u8(1, 1).u16(2, 310).u8(5, 5).u8(8 + 2, 7).u32(8 + 4, 3600).u16(8 + 8, 0x8000).text(8 + 12, "ACE");
    ASSERT_EQ(hub_records_answer_parse(a.payload(), &records), 0) << total;
    EXPECT_EQ(records.rows_taken, total == 99 ? 2 : 3) << total << " bytes";
    EXPECT_EQ(records.entries, 310);
    EXPECT_EQ(records.rows[0].car, 7);
    EXPECT_EQ(records.rows[0].race_fields, 3600u);
    EXPECT_EQ(records.rows[0].fraction, 0x8000);
    EXPECT_STREQ(records.rows[0].name, "ACE");
  }
  answer many(k_hub_records_answer, 8 + 28 * 25);
  // All 25 rows are claimed and present, so the limit of 20 is what stops the count and not the
  // length.
  many.u8(5, 25);
  ASSERT_EQ(hub_records_answer_parse(many.payload(), &records), 0);
  EXPECT_EQ(records.rows_taken, 20) << "at most 20 rows";

  // BROWSE ANSWER: the records and hub entries it claims, whole or not at all.
  hub_browse_answer browse{};
  // The payload has room for all 33 records, so the refusal comes from the count being over 32 and
  // not from missing bytes.
  answer claims33(k_hub_browse_answer, 40 + 32 * 33);
  claims33.u8(37, 33);
  EXPECT_EQ(hub_browse_answer_parse(claims33.payload(), &browse), -1) << "33 session records: dropped whole";
  answer full(k_hub_browse_answer, 40 + 32 * 32 + 12);
  // Bytes 36 and 37 differ on purpose: the answer may say 40 sessions while it carries 32, and
  // record_count has to follow byte 37.
  full.text(8, "EU").text(12, "HUB ONE").u8(36, 40).u8(37, 32).u8(38, 1).text(40, std::string(1, '\0'));
  full.u32(40, 0x1234).text(40 + 12, "HOST");
  // Hub entries start behind the last record, at 40 + 32 * 32 = 1,064, so their place depends on
  // the record count. In each entry the label is at 0, the address at 4 and the port at 8.
  full.text(40 + 32 * 32, "US").u32(40 + 32 * 32 + 4, 0x7F000001).u16(40 + 32 * 32 + 8, 17000);
  ASSERT_EQ(hub_browse_answer_parse(full.payload(), &browse), 0);
  EXPECT_EQ(browse.record_count, 32);
  EXPECT_EQ(browse.records[0].session, 0x1234u);
  EXPECT_STREQ(browse.records[0].name, "HOST");
  EXPECT_STREQ(browse.hub_name, "HUB ONE");
  ASSERT_EQ(browse.hub_count, 1);
  EXPECT_STREQ(browse.hubs[0].label, "US");
  EXPECT_EQ(browse.hubs[0].address.address, 0x7F000001u);
  EXPECT_EQ(browse.hubs[0].address.port, 17000);
  EXPECT_EQ(hub_browse_answer_parse(full.payload().first(full.payload().size() - 1), &browse), -1)
      << "a hub entry a byte short";

  hub_sessions sessions{};
  EXPECT_EQ(hub_sessions_parse(answer(k_hub_sessions, 4 + 32).u8(0, 2).payload(), &sessions), -1)
      << "two records claimed, one there";
  hub_clock clock{};
  EXPECT_EQ(hub_clock_parse(answer(k_hub_hclock, 4 + 8).u8(0, 2).payload(), &clock), -1) << "two entries claimed";
  // Each entry is two signed 32-bit values, so offset 4 is the first value of entry 0 and offset
  // 16 the second value of entry 1. The value 0x80000000 marks a clock that is not known, and -5
  // shows that the sign survives.
  ASSERT_EQ(hub_clock_parse(answer(k_hub_hclock, 4 + 16).u8(0, 2).u32(4, 0x80000000).u32(16, uint32_t(-5)).payload(),
                            &clock), 0);
  EXPECT_EQ(clock.first[0], k_hub_clock_unknown);
  EXPECT_EQ(clock.second[1], -5);

  // PONG: the previous race's figures from 30 bytes, the roster only whole.
  hub_pong pong{};
  ASSERT_EQ(hub_pong_parse(answer(k_hub_pong, 28).u8(12, 1).payload(), &pong), 0);
  EXPECT_FALSE(pong.has_previous);
  EXPECT_FALSE(pong.has_roster);
  // The roster's count is at byte 32 and its entries of 20 bytes begin at 36. With one claimed and
  // none present only the roster is left out: the parse succeeds and the previous race's figures
  // stand. At 56 bytes the one entry is whole and is read.
  ASSERT_EQ(hub_pong_parse(answer(k_hub_pong, 36).u8(28, 2).u8(29, 4).u8(32, 1).payload(), &pong), 0);
  EXPECT_TRUE(pong.has_previous);
  EXPECT_EQ(pong.previous_to_come, 2);
  EXPECT_FALSE(pong.has_roster) << "one roster entry claimed, none there";
  ASSERT_EQ(hub_pong_parse(answer(k_hub_pong, 56).u8(32, 1).u8(36, 3).u8(37, 1).text(40, "RIVAL").payload(), &pong), 0);
  ASSERT_TRUE(pong.has_roster);
  ASSERT_EQ(pong.roster_count, 1);
  EXPECT_EQ(pong.roster[0].place, 3);
  EXPECT_STREQ(pong.roster[0].name, "RIVAL");
  // All 20 entries are present, and a count over the limit is cut to 16 here, where a BROWSE
  // ANSWER with too many records is refused.
  ASSERT_EQ(hub_pong_parse(answer(k_hub_pong, 36 + 20 * 20).u8(32, 20).payload(), &pong), 0);
  EXPECT_EQ(pong.roster_count, 16) << "at most 16 entries are read";
}

TEST(HubAnswers, FieldsOfTheSessionsAnswers) {
  hub_start start{};
  ASSERT_EQ(hub_start_parse(answer(k_hub_start, 16).u32(0, 77).u8(4, 3).u8(5, 4).u8(6, 2).u8(7, 0x04).u16(12, 180)
                                .payload(), &start), 0);
  EXPECT_EQ(start.session, 77u);
  EXPECT_EQ(start.units, 3);
  EXPECT_EQ(start.delay, 4);
  EXPECT_EQ(start.unit, 2);
  EXPECT_EQ(start.flags, 0x04);
  EXPECT_EQ(start.worst_round_trip_ms, 180);

  hub_handover h{};
  ASSERT_EQ(hub_handover_parse(answer(k_hub_handover, 28).u32(0, 77).u8(4, 0).u8(5, 2).u8(6, 0).u8(8, 2).u8(9, 3)
                                   .u8(10, 255).u8(11, 6).text(12, "NEWHOST").payload(), &h), 0);
  EXPECT_EQ(h.new_unit, 0) << "as sent: the client reads 0 as 2";
  EXPECT_EQ(h.units_left, 2);
  EXPECT_EQ(h.racing, 1);
  EXPECT_EQ(h.difficulty, 3);
  EXPECT_EQ(h.game_mode, 255);
  EXPECT_EQ(h.counter, 6);
  EXPECT_STREQ(h.new_host, "NEWHOST");

  hub_relayed relayed{};
  answer relayed_answer(k_hub_relayed, 24);  // the data stays a view into it
  // The relayed data starts at payload byte 12, so 24 bytes leave 12 of it: the eight characters
  // and four zeros. The expected string is given its length because a plain literal would end at
  // the first zero.
  ASSERT_EQ(hub_relayed_parse(relayed_answer.u32(0, 99).text(12, "VNLKabcd").payload(), &relayed), 0);
  EXPECT_EQ(relayed.stamp_us, 99u);
  EXPECT_EQ(std::string(relayed.data.begin(), relayed.data.end()), std::string("VNLKabcd\0\0\0\0", 12));

  hub_session_record record{};
  ASSERT_EQ(hub_session_record_parse(answer(k_hub_sessions, 32).u32(0, 5).u8(4, 2).u8(5, 4).u8(6, 1).u8(7, 0).u8(9, 2)
                                         .u8(10, 1).text(12, "HOSTNAME\x7F").u16(28, 0xBEEF).u8(30, 9).payload(), &record),
            0);
  EXPECT_EQ(record.session, 5u);
  EXPECT_EQ(record.players, 2);
  EXPECT_EQ(record.seats, 4);
  EXPECT_EQ(record.racing, 1);
  EXPECT_EQ(record.version_ok, 0);
  EXPECT_EQ(record.difficulty, 2);
  EXPECT_EQ(record.game_mode, 1);
  // The byte 0x7F lies just above the printable characters, so a session's name gets the same '?'
  // as the texts of a WELCOME.
  EXPECT_STREQ(record.name, "HOSTNAME?");
  EXPECT_EQ(record.value_28, 0xBEEF);
  EXPECT_EQ(record.value_30, 9);
}

}  // namespace
}  // namespace kt_test
