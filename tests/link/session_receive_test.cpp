// Session messages on the wire: what the host and a joiner do with each
// kind that reaches them through the transport's socket, and the routes by
// which they send (the star, the broadcast copies, the receive hook).
#include "link/session_receive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/link_session.h"
#include "link/session_record.h"
#include "link/session_routes.h"
#include "link/transport/packets.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

// Builds a frame whose bytes follow from its field, so a mix-up between two frames shows. Field 5
// gives token bytes 5 to 12 and a block full of 0x45. The block pattern repeats every 64 fields (6
// and 70 both give 0x46), so frames that far apart differ in their tokens and not in their blocks.
link_frame frame_of(uint32_t field, uint8_t flags = k_frame_token_sent | k_frame_block, uint8_t mode = 4) {
  link_frame f{};
  f.valid = 1;
  f.field = field;
  f.flags = flags;
  f.mode = mode;
  for (int i = 0; i < 8; ++i) f.token[i] = uint8_t(field + i);
  // Without k_frame_block in the flags the block stays all zero.
  if (flags & k_frame_block) std::memset(f.block, int(0x40 + field % 64), 64);
  return f;
}

tql_addr session_endpoint(int endpoint) { return net_fake_endpoint(endpoint); }

// ---- the host ----------------------------------------------------------------------

class SessionHost : public ::testing::Test {
 protected:
  // Member indexes count from 0 and units from 1, so member(1) is unit 2 and member(2) is unit 3.
  // A failed assertion here also keeps the test body from running with null pointers.
  void SetUp() override {
    lan = lan_session::host(3);
    ASSERT_TRUE(lan && lan->ok());
    two = lan->member(1);
    three = lan->member(2);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
  }
  // Sends from a peer to the session and lets the session take it in.
  void deliver(const net_peer* from, const message_bytes& m) {
    // Endpoint 0 is the session under test. What it sends back or relays is not yet in a peer's
    // messages after this; settle() has to run before those are counted.
    from->send(session_endpoint(0), m);
    lan->receive();
  }
  void settle() {
    two->update();
    three->update();
  }
  // Owns the simulated network side; two and three are borrowed from it and are not deleted here.
  std::unique_ptr<lan_session> lan;
  net_peer* two = nullptr;    // member 1, unit 2
  net_peer* three = nullptr;  // member 2, unit 3
};

TEST_F(SessionHost, RelaysAJoinersFrameToTheOthersAndStoresIt) {
  link_frame f = frame_of(5);
  deliver(two, frame_message(2, f, true));
  settle();
  ASSERT_EQ(three->of_kind(k_link_msg_frame).size(), 1u);
  // Whole messages are compared, header included, so a relay that repacked the frame or put in the
  // host's own unit would fail.
  EXPECT_EQ(three->of_kind(k_link_msg_frame)[0], frame_message(2, f, true)) << "relayed unchanged";
  EXPECT_EQ(two->of_kind(k_link_msg_frame).size(), 0u) << "not back to its sender";
  const link_frame* stored = link_sess_frame(2, 5);
  ASSERT_NE(stored, nullptr);
  // The stored frame is compared with the source frame, not with the wire bytes: all 64 block
  // bytes and the original flags must come back from the message.
  EXPECT_EQ(std::memcmp(stored->block, f.block, sizeof f.block), 0);
  EXPECT_EQ(std::memcmp(stored->token, f.token, sizeof f.token), 0);
  EXPECT_EQ(stored->flags, f.flags);
  const link_unit* u = link_sess_unit_state(2);
  EXPECT_EQ(u->latest_valid, 1);
  EXPECT_EQ(u->latest_field, 5u);
  EXPECT_EQ(u->last_heard_ms, uint32_t(net_fake_now_ms()));
}

// The relay comes before the checks of storing: duplicates and frames the
// host will not keep go on to the others all the same.
TEST_F(SessionHost, RelaysBeforeStoringDuplicatesToo) {
  link_frame first = frame_of(9);
  link_frame again = first;
  // Flipping every bit turns token byte 9 into 0xF6, so the second copy has the same field but can
  // be told from the first in the store.
  again.token[0] ^= 0xFF;
  deliver(two, frame_message(2, first));
  deliver(two, frame_message(2, again));
  message_bytes cut = frame_message(2, frame_of(10));
  // One byte is taken off the end and the length is written again to match. It counts what follows
  // the 8-byte header, low byte first, so the header agrees with the size and only the frame
  // itself is too short.
  cut.resize(cut.size() - 1);
  cut[k_link_msg_at_length] = uint8_t((cut.size() - 8) & 0xFF);
  cut[k_link_msg_at_length + 1] = uint8_t((cut.size() - 8) >> 8);
  deliver(two, cut);
  settle();
  EXPECT_EQ(three->of_kind(k_link_msg_frame).size(), 3u) << "both copies and the short frame relayed";
  const link_frame* stored = link_sess_frame(2, 9);
  ASSERT_NE(stored, nullptr);
  // The first copy wins: had the second overwritten it, this byte would be 0xF6 instead of 9.
  EXPECT_EQ(stored->token[0], first.token[0]) << "the duplicate changed nothing";
  EXPECT_EQ(link_sess_frame(2, 10), nullptr) << "the short frame was not stored";
}

TEST_F(SessionHost, DropsFramesItMustNotStore) {
  struct drop_case {
    const char* name;
    message_bytes message;
    uint32_t field;
  };
  link_frame big = frame_of(21);
  message_bytes above = frame_message(2, big, false);
  // Trimmed, with a block length of 1,028: above 1,024.
  above[k_link_frame_at_body + k_link_body_at_flags] |= k_frame_trimmed;
  // 1,028 is 0x0404, so both bytes are 4. The message is then grown to really hold that many
  // bytes, and its own length becomes 16 + 1,028 = 1,044, so the size limit is what it breaks and
  // not a mismatch of lengths.
  above[k_link_frame_at_body + k_link_body_at_trimmed] = uint8_t(1028 & 0xFF);
  above[k_link_frame_at_body + k_link_body_at_trimmed + 1] = uint8_t(1028 >> 8);
  above.resize(k_link_frame_bare + 1028);
  above[k_link_msg_at_length] = uint8_t((16 + 1028) & 0xFF);
  above[k_link_msg_at_length + 1] = uint8_t((16 + 1028) >> 8);
  // The fixed part of a frame takes 16 bytes, as the sum above shows; 15 is the longest body that
  // still falls short. Its bytes are zero, hence the look at field 0 in the table.
  message_bytes short_frame = session_message(k_link_msg_frame, 2, message_bytes(15, 0));
  drop_case cases[] = {
      {"a block above 1,024 bytes", above, 21},
      {"too short for a frame", short_frame, 0},
  };
  for (const drop_case& c : cases) {
    deliver(two, c.message);
    EXPECT_EQ(link_sess_frame(2, c.field), nullptr) << c.name;
  }
  // A frame 64 behind the one its slot holds is dropped.
  S.field = 100;
  // Fields 6, 70 and 134 share one slot, being 64 apart. With the host at field 100, neither 70
  // nor 134 (34 ahead) is too far ahead to be taken, so the outcome rests on which frame the slot
  // holds.
  deliver(two, frame_message(2, frame_of(70)));
  deliver(two, frame_message(2, frame_of(6)));
  EXPECT_NE(link_sess_frame(2, 70), nullptr);
  EXPECT_EQ(link_sess_frame(2, 6), nullptr) << "64 behind";
  // One that follows the held one in its slot replaces it.
  deliver(two, frame_message(2, frame_of(134)));
  EXPECT_NE(link_sess_frame(2, 134), nullptr);
}

TEST_F(SessionHost, DropsAFrameFarAheadOfItsOwnField) {
  S.field = 100;
  // The host is at field 100: 165 is 65 ahead and 164 is 64 ahead, the two sides of the limit. The
  // refused one is sent first, so the session must go on taking frames after it.
  deliver(two, frame_message(2, frame_of(165)));
  deliver(two, frame_message(2, frame_of(164)));
  settle();
  EXPECT_EQ(link_sess_frame(2, 165), nullptr) << "65 past the host's field";
  EXPECT_NE(link_sess_frame(2, 164), nullptr) << "64 past is taken";
  // Unlike a duplicate or a short frame, a frame too far ahead is turned away before the relay, so
  // the other joiner sees just the one for 164.
  EXPECT_EQ(three->of_kind(k_link_msg_frame).size(), 1u) << "the dropped one is not relayed";
  // The refused frame must not have moved the newest field either, or this would read 165.
  EXPECT_EQ(link_sess_unit_state(2)->latest_field, 164u);
}

TEST_F(SessionHost, DropsAUnitsMessagesFromAnotherMembersEndpoint) {
  // Member 1 (unit 2) speaks for unit 3, and for this unit, and for a unit
  // past N.
  for (uint8_t unit : {uint8_t(3), uint8_t(1), uint8_t(4), uint8_t(0)}) {
    // Three kinds of message are tried for each false unit, since frames, keep-alives and clock
    // reports must all be tied to the endpoint they come from.
    deliver(two, frame_message(unit, frame_of(30)));
    deliver(two, session_message(k_link_msg_keepalive, unit, {}));
    int32_t values[8] = {};
    message_bytes clock(k_link_clock_size);
    (void)link_msg_clock_pack(clock, unit, values);
    deliver(two, clock);
  }
  settle();
  EXPECT_EQ(link_sess_frame(3, 30), nullptr);
  // Zero stands for no keep-alive heard; a noted one has its lowest bit set and so cannot be zero.
  EXPECT_EQ(link_sess_unit_state(3)->last_keepalive_ms, 0u);
  EXPECT_TRUE(three->messages.empty()) << "nothing relayed";
  EXPECT_TRUE(two->messages.empty());
  // A machine that is no member is not heard at all.
  net_peer stranger(5, 0, 0);
  // The unit and field would be acceptable from member 1, so the sender's endpoint is the reason
  // for the drop.
  stranger.send(session_endpoint(0), frame_message(2, frame_of(31)));
  lan->receive();
  EXPECT_EQ(link_sess_frame(2, 31), nullptr);
}

TEST_F(SessionHost, DropsFramesOfAParkedUnitAndBeforeTheSessionIsUp) {
  // Endpoint and unit match here, which leaves the parked mark as the reason the frame is not
  // kept.
  link_sess_unit_state(3)->parked = 1;
  deliver(three, frame_message(3, frame_of(40)));
  EXPECT_EQ(link_sess_frame(3, 40), nullptr);
  // The second half uses unit 2, which is not parked, so that the session being down is what stops
  // its frame.
  S.up = 0;
  deliver(two, frame_message(2, frame_of(41)));
  EXPECT_EQ(link_sess_frame(2, 41), nullptr);
}

TEST_F(SessionHost, KeepsTheNewestPreRaceFrame) {
  link_frame racing = frame_of(50);
  // Byte 28 of the block decides whether a frame counts as pre-race: with 20 it does not, with 5
  // it does. It must be set by hand, because frame_of fills it with 0x72 for field 50.
  racing.block[28] = 20;
  link_frame waiting = frame_of(48);
  waiting.block[28] = 5;
  link_frame older = frame_of(47);
  older.block[28] = 3;
  deliver(two, frame_message(2, waiting));
  deliver(two, frame_message(2, racing));
  // The lowest field arrives last. Neither this late frame nor the higher field 50 may take the
  // place of 48.
  deliver(two, frame_message(2, older));
  const link_unit* u = link_sess_unit_state(2);
  ASSERT_EQ(u->pre_race.valid, 1u);
  EXPECT_EQ(u->pre_race.field, 48u);
}

TEST_F(SessionHost, KeepAliveIsRelayedAndNoted) {
  // Moving the clock makes a stamp left over from the set-up differ from the one expected below.
  net_fake_advance_ms(7);
  deliver(three, session_message(k_link_msg_keepalive, 3, {}));
  settle();
  const link_unit* u = link_sess_unit_state(3);
  // The keep-alive time is stored with its lowest bit set, so that even a time of 0 ms differs
  // from the 0 that means none; 1,006 would be stored as 1,007. The last-heard time is stored as
  // it is.
  EXPECT_EQ(u->last_keepalive_ms, uint32_t(net_fake_now_ms()) | 1);
  EXPECT_EQ(u->last_heard_ms, uint32_t(net_fake_now_ms()));
  EXPECT_EQ(two->of_kind(k_link_msg_keepalive).size(), 1u);
  EXPECT_EQ(three->of_kind(k_link_msg_keepalive).size(), 0u);
}

TEST_F(SessionHost, ClockReportReachesTheMODERNReceive) {
  // A lambda without captures can reach this vector because it is static. For the same reason it
  // outlives the test and has to be cleared before use.
  static std::vector<std::pair<int, double>> samples;
  samples.clear();
  link_sess_neighbours n{};
  n.modern_clock = [](int unit, double b) { samples.emplace_back(unit, b); };
  link_sess_set_neighbours(&n);
  int32_t values[8] = {k_link_clock_none, 3 * 1024, 0, 0, 0, 0, 0, 0};
  // Entry 0 is the one for unit 1. 2,560 divided by 1,024 gives the 2.5 expected below, while a
  // receiver that read the entry for unit 2 would report 3.0.
  values[0] = 2048 + 512;  // for unit 1, this host
  message_bytes clock(k_link_clock_size);
  (void)link_msg_clock_pack(clock, 3, values);
  deliver(three, clock);
  EXPECT_TRUE(samples.empty()) << "MODERN is not wanted";
  S.modern_wanted = 1;
  deliver(three, clock);
  values[0] = k_link_clock_none;
  (void)link_msg_clock_pack(clock, 3, values);
  deliver(three, clock);
  settle();
  // Of three reports, the first came while MODERN was not wanted and the third held the none value
  // for this host, so the middle one alone gives a sample.
  ASSERT_EQ(samples.size(), 1u) << "the none value gives no sample";
  EXPECT_EQ(samples[0].first, 3);
  EXPECT_DOUBLE_EQ(samples[0].second, 2.5);
  // Relaying depends neither on modern_wanted nor on the value, so unit 2 sees all three.
  EXPECT_EQ(two->of_kind(k_link_msg_clock).size(), 3u) << "every report relayed";
  // The neighbours are a local variable of this test, so the session must let go of them before it
  // returns.
  link_sess_set_neighbours(nullptr);
}

// ---- hello and the lobby ----------------------------------------------------------------

message_bytes hello_of(const char* version, uint32_t protocol = 1) {
  // Packs into a buffer of the largest size and then cuts it to the length the packer returned.
  // The sender is unit 0, since a joiner has no unit before the start.
  message_bytes m(k_link_msg_most);
  const uint8_t lobby[2] = {0, 0};
  m.resize(size_t(link_msg_hello_pack(m, 0, lobby, version)));
  // Overwrites the low byte of the packed protocol number, so this helper can stand for protocols
  // up to 255.
  m[k_link_hello_at_protocol] = uint8_t(protocol);
  return m;
}

TEST_F(SessionHost, HelloWithOurVersionIsCheckedAndAnsweredWithStartOnceUp) {
  link_session& s = S;
  s.up = 0;
  deliver(two, hello_of(s.version));
  settle();
  // The index is the member, not the unit: peer two is member 1 and plays unit 2.
  EXPECT_EQ(s.version_checked[1], 1);
  EXPECT_TRUE(two->messages.empty()) << "no start before the session is up";
  s.up = 1;
  s.delay = 2;
  s.flags = k_link_flag_leaver_park;
  deliver(three, hello_of(s.version));
  settle();
  ASSERT_EQ(three->of_kind(k_link_msg_start).size(), 1u);
  message_bytes start = three->of_kind(k_link_msg_start)[0];
  // The body in order: protocol 1 in four bytes, low byte first; delay 2; 3 units; the units of
  // members 0 to 7, with 0 for empty seats; and the flags byte, 2 for leaver park.
  EXPECT_EQ(start, session_message(k_link_msg_start, 1, {1, 0, 0, 0, 2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(s.version_refused, 0);
}

TEST_F(SessionHost, HelloWithAnotherVersionOrProtocolIsRefused) {
  link_session& s = S;
  // The control character at the end of the version must come out as a question mark, so text from
  // the network cannot put raw control bytes into the log.
  std::string line = log_of([&] { deliver(two, hello_of("vorn-link/1 v0.0.14 r0\x01")); });
  settle();
  EXPECT_EQ(line, std::string("[link] the joiner in roster slot 1 runs \"vorn-link/1 v0.0.14 r0?\" (protocol 1), we run \"") +
                      s.version + "\" (protocol 1): REFUSED\n");
  ASSERT_EQ(two->of_kind(k_link_msg_refused).size(), 1u);
  message_bytes refusal = two->of_kind(k_link_msg_refused)[0];
  EXPECT_EQ(refusal[k_link_refused_at_reason], k_link_refused_version);
  // The refusal also carries the number of units in the session, here 3.
  EXPECT_EQ(refusal[k_link_refused_at_units], 3);
  EXPECT_EQ(s.version_refused, 1);
  // A refused joiner must not be left marked as checked.
  EXPECT_EQ(s.version_checked[1], 0);
  (void)log_of([&] { deliver(three, hello_of(s.version, 2)); });
  settle();
  ASSERT_EQ(three->of_kind(k_link_msg_refused).size(), 1u);
  EXPECT_EQ(three->of_kind(k_link_msg_refused)[0][k_link_refused_at_reason], k_link_refused_protocol);
}

TEST_F(SessionHost, HelloFromANonMemberGetsNothing) {
  net_peer stranger(5, 0, 0);
  std::string line = log_of([&] {
    // A member sending this version would be refused and logged. Silence shows that membership is
    // settled before the version is looked at.
    stranger.send(session_endpoint(0), hello_of("something else"));
    lan->receive();
  });
  stranger.update();
  EXPECT_EQ(line, "");
  EXPECT_TRUE(stranger.messages.empty());
  EXPECT_EQ(S.version_refused, 0);
}

// The sender is unit 0, as an asker needs no place in the session.
message_bytes lobby_query() { return session_message(k_link_msg_lobby_query, 0, {'L', 'Q'}); }

TEST_F(SessionHost, LobbyQueryFromAnyoneIsAnsweredAtMostFourTimesASecond) {
  link_session& s = S;
  s.lobby_session_id = 0xCAFE1234;
  net_peer asker(5, 0, 0);
  // The fake clock moves only when a test advances it, so all six queries fall in the same
  // millisecond and two of them go unanswered.
  for (int i = 0; i < 6; ++i) asker.send(session_endpoint(0), lobby_query());
  lan->receive();
  asker.update();
  std::vector<message_bytes> answers = asker.of_kind(k_link_msg_lobby_answer);
  ASSERT_EQ(answers.size(), 4u);
  link_msg_answer answer{};
  ASSERT_EQ(link_msg_answer_parse(answers[0], &answer), 0);
  EXPECT_EQ(answer.present, 3);
  EXPECT_EQ(answer.seats, 3);
  // The session is already up, which the answer reports as busy.
  EXPECT_EQ(answer.busy, 1);
  EXPECT_EQ(answer.session_id, 0xCAFE1234u);
  EXPECT_STREQ(answer.name, link_sess_hostname());
  EXPECT_STREQ(answer.version, s.version);
  // Another asker has answers of its own.
  net_peer other(6, 0, 0);
  other.send(session_endpoint(0), lobby_query());
  lan->receive();
  other.update();
  EXPECT_EQ(other.of_kind(k_link_msg_lobby_answer).size(), 1u);
  // A second on, the first is answered again.
  net_fake_advance_ms(999);
  asker.send(session_endpoint(0), lobby_query());
  lan->receive();
  asker.update();
  EXPECT_EQ(asker.of_kind(k_link_msg_lobby_answer).size(), 4u) << "999 ms is still the same second";
  // The window is closed at exactly 1,000 ms after the answers, not one millisecond later.
  net_fake_advance_ms(1);
  asker.send(session_endpoint(0), lobby_query());
  lan->receive();
  asker.update();
  EXPECT_EQ(asker.of_kind(k_link_msg_lobby_answer).size(), 5u);
  // Outside lobby mode, nothing.
  s.lobby_mode = 0;
  // Two seconds pass and this asker had used just one of its four answers, so the limit cannot be
  // what keeps the host silent.
  net_fake_advance_ms(2000);
  other.send(session_endpoint(0), lobby_query());
  lan->receive();
  other.update();
  EXPECT_EQ(other.of_kind(k_link_msg_lobby_answer).size(), 1u);
}

// The window slides: no 1,000 ms hold more than 4 answers, however the
// queries fall.
TEST_F(SessionHost, LobbyAnswersNeverExceedFourInAnySecond) {
  net_peer asker(5, 0, 0);
  auto ask = [&](int times) {
    for (int i = 0; i < times; ++i) asker.send(session_endpoint(0), lobby_query());
    lan->receive();
    asker.update();
    // Returns the total received so far, not the answers to this call, so the expected numbers
    // below run on: 2, 4, 4, 6, 6, 8.
    return asker.of_kind(k_link_msg_lobby_answer).size();
  };
  EXPECT_EQ(ask(2), 2u);  // at 0 ms
  net_fake_advance_ms(500);
  EXPECT_EQ(ask(3), 4u);  // at 500 ms: two more
  net_fake_advance_ms(499);
  EXPECT_EQ(ask(1), 4u);  // at 999 ms
  net_fake_advance_ms(1);
  // Three are asked but two answered, because the two of 500 ms still count. A counter simply set
  // back to zero each second would answer all three and give 7.
  EXPECT_EQ(ask(3), 6u);  // at 1,000 ms the two of 0 ms have aged
  net_fake_advance_ms(499);
  EXPECT_EQ(ask(1), 6u);  // at 1,499 ms
  net_fake_advance_ms(1);
  // The two of 1,000 ms are still inside the window, so again there is room for two of the three.
  EXPECT_EQ(ask(3), 8u);  // at 1,500 ms the two of 500 ms
}

TEST(SessionLobbyAnswers, AFullTableOfAskersAnswersNoNewOne) {
  std::unique_ptr<lan_session> lan = lan_session::host(2);
  ASSERT_TRUE(lan && lan->ok());
  link_session& s = S;
  // One query from each of k_link_askers different addresses takes up every slot. They are handed
  // straight to handle_ls, which spares the fake network an endpoint for each.
  for (int i = 0; i < k_link_askers; ++i) {
    tql_addr from{};
    from.address = 0x0A000001u + uint32_t(i);
    from.port = 1000;
    handle_ls(from, lobby_query());
  }
  net_peer late(5, 0, 0);
  late.send(session_endpoint(0), lobby_query());
  lan->receive();
  late.update();
  EXPECT_TRUE(late.of_kind(k_link_msg_lobby_answer).empty()) << "no slot whose window closed";
  // After 1,000 ms the windows of the earlier askers have closed, and one of their slots can go to
  // the newcomer.
  net_fake_advance_ms(1000);
  late.send(session_endpoint(0), lobby_query());
  lan->receive();
  late.update();
  EXPECT_EQ(late.of_kind(k_link_msg_lobby_answer).size(), 1u);
  (void)s;
}

// ---- the joiner -----------------------------------------------------------------------

class SessionJoiner : public ::testing::Test {
 protected:
  void SetUp() override {
    lan = lan_session::joiner();
    ASSERT_TRUE(lan && lan->ok());
    // Here the roles are turned round: the session under test is endpoint 1, and the peer played
    // by the test is the host.
    host = &lan->peer(0);
  }
  void deliver(const message_bytes& m) {
    host->send(session_endpoint(1), m);
    lan->receive();
  }
  // The number of units is given apart from the map, so a test can make them disagree. Seats the
  // map does not name stay 0, and entries past the eighth are ignored.
  static message_bytes start_of(uint8_t delay, uint8_t units, std::vector<uint8_t> map, uint8_t flags = 0) {
    link_msg_start start{};
    start.protocol = 1;
    start.delay = delay;
    start.units = units;
    for (size_t i = 0; i < map.size() && i < 8; ++i) start.member_unit[i] = map[i];
    start.flags = flags;
    message_bytes m(k_link_start_size);
    (void)link_msg_start_pack(m, 1, start);
    return m;
  }
  std::unique_ptr<lan_session> lan;
  net_peer* host = nullptr;
};

TEST_F(SessionJoiner, TakesTheHostsStart) {
  deliver(start_of(2, 2, {1, 2}, k_link_flag_contact_off | k_link_flag_modern));
  link_session& s = S;
  EXPECT_EQ(s.up, 1);
  EXPECT_EQ(s.units, 2);
  // The session is member 1, so its unit is the second entry of the map.
  EXPECT_EQ(s.unit, 2);
  EXPECT_EQ(s.delay, 2);
  EXPECT_EQ(s.flags, k_link_flag_contact_off | k_link_flag_modern);
  EXPECT_EQ(s.member_unit[0], 1);
  // unit_member is the map turned round: unit 2 leads back to member 1. A unit nobody plays is -1
  // there, because 0 is a valid member.
  EXPECT_EQ(s.unit_member[2], 1);
  EXPECT_EQ(s.unit_member[3], -1);
}

TEST_F(SessionJoiner, ASecondStartChangesNothing) {
  deliver(start_of(1, 2, {1, 2}, k_link_flag_leaver_park));
  // Delay, map and flags all differ from the first start, so taking over any of them would show.
  // The swapped map, for one, would make this unit 1.
  deliver(start_of(3, 2, {2, 1}, k_link_flag_modern));
  link_session& s = S;
  EXPECT_EQ(s.unit, 2);
  EXPECT_EQ(s.delay, 1);
  EXPECT_EQ(s.flags, k_link_flag_leaver_park);
}

// Every start a joiner cannot use is dropped whole: the session stays down.
TEST_F(SessionJoiner, StartTable) {
  // The good rows sit on the limits (8 units, delay 16, and 14 bytes with the flags left out), and
  // rows just past them (9, 17 and 13) must fail. In each good row member 1 has unit 2.
  struct start_case {
    const char* name;
    message_bytes message;
    bool taken;
  } cases[] = {
      {"two units", start_of(1, 2, {1, 2}), true},
      {"eight units, delay 16", start_of(16, 8, {1, 2, 3, 4, 5, 6, 7, 8}), true},
      {"length 14: flags 0", session_message(k_link_msg_start, 1, {1, 0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 0, 0, 0}), true},
      {"units 0", start_of(1, 0, {0, 0}), false},
      {"units 9", start_of(1, 9, {1, 2}), false},
      {"delay 0", start_of(0, 2, {1, 2}), false},
      {"delay 17", start_of(17, 2, {1, 2}), false},
      {"delay 64", start_of(64, 2, {1, 2}), false},
      {"a unit past N", start_of(1, 2, {1, 3}), false},
      {"a unit given twice", start_of(1, 3, {1, 1, 2}), false},
      {"none for this member", start_of(1, 2, {1, 0, 2}), false},
      {"protocol 2", session_message(k_link_msg_start, 1, {2, 0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0}), false},
      {"length 13", session_message(k_link_msg_start, 1, {1, 0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 0, 0}), false},
  };
  for (const start_case& c : cases) {
    link_session& s = S;
    // A session that is up ignores further starts, so each row has to begin with it down;
    // otherwise the first good row would decide all those after it.
    s.up = 0;
    s.units = 0;
    s.unit = 0;
    deliver(c.message);
    EXPECT_EQ(s.up, c.taken ? 1 : 0) << c.name;
    if (c.taken) {
      EXPECT_EQ(s.unit, 2) << c.name;
    } else {
      // Units and unit are still the zeros set above, which shows that a bad start is not applied
      // in part before it is dropped.
      EXPECT_EQ(s.units, 0) << c.name;
      EXPECT_EQ(s.unit, 0) << c.name;
    }
  }
}

TEST_F(SessionJoiner, RefusalIsLoggedAndNoted) {
  message_bytes m(k_link_msg_most);
  // The last character of the version is a delete character, which the log must show as a question
  // mark.
  m.resize(size_t(link_msg_refused_pack(m, 1, k_link_refused_protocol, 2, "vorn-link/2 v9\x7F")));
  std::string line = log_of([&] { deliver(m); });
  EXPECT_EQ(line, std::string("[link] the host refused us: protocol (host runs \"vorn-link/2 v9?\", we run \"") +
                      S.version + "\")\n");
  EXPECT_EQ(S.version_refused, 1);
  // The same packed message is reused with just its reason byte changed. It also shows that a
  // second refusal is logged like the first.
  m[k_link_refused_at_reason] = k_link_refused_version;
  line = log_of([&] { deliver(m); });
  // rfind from position 0 tests for a prefix, so the rest of the line is left open.
  EXPECT_EQ(line.rfind("[link] the host refused us: version (", 0), 0u) << line;
}

TEST_F(SessionJoiner, SessionOverDissolvesOnce) {
  deliver(start_of(1, 2, {1, 2}));
  message_bytes over = session_message(k_link_msg_over, 1, {});
  std::string line = log_of([&] {
    // The notice is delivered twice, but the log may hold its line once.
    deliver(over);
    deliver(over);
  });
  EXPECT_EQ(line,
            "[link] the host ended the session after the race (a leaver was parked, or the session re-syncs: WP "
            "RESYNC): the ring is cut\n");
  EXPECT_EQ(S.dissolve, 1);
}

message_bytes park_of(uint8_t sender, uint8_t parked, uint32_t park_field, const link_frame& ghost) {
  message_bytes m(k_link_msg_most);
  // The sender is the unit that gives the notice and parked is the unit that left; the ghost is
  // the frame that goes on standing in for it.
  m.resize(size_t(link_msg_park_pack(m, sender, parked, park_field, ghost, true)));
  return m;
}

// The session plays unit 2, a joiner, of a three-unit ring.
class SessionParkNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    lan = lan_session::host(2);
    ASSERT_TRUE(lan && lan->ok());
    // The session is built as a two-unit host and then recast by hand as unit 2 of three. The
    // notices go straight to handle_ls, so no third machine is needed, and clearing the host flag
    // matters because a host ignores them.
    S.host = 0;
    S.units = 3;
    S.unit = 2;
  }
  std::unique_ptr<lan_session> lan;
};

TEST_F(SessionParkNotices, ParkTheUnitAndOnlyReplaceAProvisionalGhost) {
  link_session& s = S;
  link_frame ghost = frame_of(60);
  tql_addr from = session_endpoint(1);
  std::string line = log_of([&] { handle_ls(from, park_of(1, 3, 60, ghost)); });
  EXPECT_EQ(line, "[link] unit 3 left after field 60: parked (LEAVER PARK), the ring stays up\n");
  const link_unit* u = link_sess_unit_state(3);
  EXPECT_EQ(u->parked, 1);
  EXPECT_EQ(u->park_field, 60u);
  EXPECT_EQ(u->park_frame.field, 60u);
  EXPECT_EQ(std::memcmp(u->park_frame.block, ghost.block, sizeof ghost.block), 0);
  // A final park ignores later notices.
  link_frame other = frame_of(70);
  // The first notice was final, so this one, with another field and ghost, must leave no trace,
  // not even in the log.
  line = log_of([&] { handle_ls(from, park_of(1, 3, 70, other)); });
  EXPECT_EQ(line, "");
  EXPECT_EQ(u->park_field, 60u);
  // A provisional one becomes final with the notice's ghost.
  link_sess_unit_state(3)->provisional = 1;
  line = log_of([&] { handle_ls(from, park_of(1, 3, 70, other)); });
  EXPECT_EQ(line, "[link] unit 3: the ghost is now the one unit 1 parked it with (after field 70)\n");
  EXPECT_EQ(u->provisional, 0);
  EXPECT_EQ(u->park_field, 70u);
  // Not for this unit, a unit past N, nor on the host.
  line = log_of([&] {
    // Setting the host flag has to come last of the three cases: with it set, the first two
    // notices would be ignored for that reason alone. Unit 1 is neither this unit nor past N, so
    // the flag is what stops the third.
    handle_ls(from, park_of(1, 2, 70, other));
    handle_ls(from, park_of(1, 4, 70, other));
    s.host = 1;
    handle_ls(from, park_of(1, 1, 70, other));
  });
  EXPECT_EQ(line, "");
  EXPECT_EQ(link_sess_unit_state(1)->parked, 0);
  EXPECT_EQ(link_sess_unit_state(4)->parked, 0);
}

TEST_F(SessionParkNotices, AGhostWhoseCountdownRunsSaysSo) {
  // Unit 3's frame two fields before the park field shows a countdown 2
  // higher, the same state bytes.
  link_unit* u = link_sess_unit_state(3);
  link_frame before = frame_of(58);
  // Both bytes are set because frame_of filled them with 0x7A; with byte 15 left alone the
  // countdown would read 0x7A0C instead of 12.
  before.block[14] = 12;  // countdown 12: the upper half of the word at 12
  before.block[15] = 0;
  u->ring[58 % k_link_ring_fields] = before;
  link_frame ghost = before;
  // The ghost is a copy of the earlier frame, so the rest of its block is equal. The countdown
  // goes from 12 to 10 between fields 58 and 60, one per field, which is what marks it as running.
  ghost.field = 60;
  ghost.block[14] = 10;
  std::string line = log_of([&] { handle_ls(session_endpoint(1), park_of(1, 3, 60, ghost)); });
  EXPECT_EQ(line, "[link] unit 3 left after field 60: parked (LEAVER PARK, its countdowns go on), the ring stays up\n");
  EXPECT_EQ(u->ghost_clocks, k_ghost_countdown_runs);
}

TEST_F(SessionParkNotices, AGhostWithoutAWholeBlockHasNone) {
  message_bytes m = park_of(1, 3, 60, frame_of(60));
  // The length is rewritten below to match, so the message is still accepted and only the block
  // inside it is incomplete.
  m.resize(m.size() - 4);  // the trimmed block's last word is gone
  m[k_link_msg_at_length] = uint8_t(m.size() - 8);
  m[k_link_msg_at_length + 1] = uint8_t((m.size() - 8) >> 8);
  (void)log_of([&] { handle_ls(session_endpoint(1), m); });
  const link_unit* u = link_sess_unit_state(3);
  EXPECT_EQ(u->parked, 1);
  // The unit is parked even so. The block flag is cleared and the block stays zero; frame_of(60)
  // filled it with 0x7C, so a partial copy would show in byte 0.
  EXPECT_EQ(u->park_frame.flags & k_frame_block, 0);
  EXPECT_EQ(u->park_frame.block[0], 0);
}

// ---- the routes --------------------------------------------------------------------------

TEST_F(SessionHost, StarSendsToEveryMemberButTheExcepted) {
  message_bytes m = session_message(k_link_msg_keepalive, 1, {});
  send_star(m.data(), int(m.size()), -1);
  settle();
  EXPECT_EQ(two->of_kind(k_link_msg_keepalive).size(), 1u);
  EXPECT_EQ(three->of_kind(k_link_msg_keepalive).size(), 1u);
  // The exception is a member index and not a unit: 2 leaves out peer three, which plays unit 3,
  // while -1 above leaves out nobody.
  send_star(m.data(), int(m.size()), 2);
  settle();
  EXPECT_EQ(two->of_kind(k_link_msg_keepalive).size(), 2u);
  EXPECT_EQ(three->of_kind(k_link_msg_keepalive).size(), 1u);
}

TEST_F(SessionJoiner, StarSendsToTheHostAlone) {
  message_bytes m = session_message(k_link_msg_keepalive, 2, {});
  send_star(m.data(), int(m.size()), -1);
  host->update();
  // A joiner has no direct route to the other joiners; its star is the single link to the host,
  // which passes messages on.
  EXPECT_EQ(host->of_kind(k_link_msg_keepalive).size(), 1u);
}

TEST_F(SessionJoiner, ABroadcastGoesToTheHostItIsAimedAt) {
  link_session& s = S;
  EXPECT_EQ(s.fan_out, 1);
  ASSERT_EQ(s.address_count, 1);
  EXPECT_EQ(s.addresses[0].address, host->endpoint().address);
  net_peer bystander(3, 0, 0);
  tql_addr broadcast{};
  broadcast.address = k_tql_broadcast;
  broadcast.port = k_test_lan_port;
  message_bytes m = session_message(k_link_msg_keepalive, 2, {});
  // The return value is the length of one message, as for a plain send, so the caller cannot tell
  // that the broadcast was redirected.
  EXPECT_EQ(x_send(&s, &broadcast, m.data(), int(m.size())), int(m.size()));
  host->update();
  bystander.update();
  EXPECT_EQ(host->of_kind(k_link_msg_keepalive).size(), 1u);
  EXPECT_TRUE(bystander.messages.empty());
}

TEST_F(SessionHost, ABroadcastIsCopiedToTheListedAddresses) {
  link_session& s = S;
  net_peer far(5, 0, 0);
  tql_addr far_end = far.endpoint();
  // The copy is sent to the listed address and port, so the entry must name the port on which the
  // peer also hears the broadcast.
  far_end.port = k_test_lan_port;
  s.addresses[0] = far_end;
  s.address_count = 1;
  tql_addr broadcast{};
  broadcast.address = k_tql_broadcast;
  broadcast.port = k_test_lan_port;
  message_bytes m = session_message(k_link_msg_keepalive, 1, {});
  EXPECT_EQ(x_send(&s, &broadcast, m.data(), int(m.size())), int(m.size()));
  far.update();
  settle();
  EXPECT_EQ(far.of_kind(k_link_msg_keepalive).size(), 2u) << "the broadcast and its copy";
  // Peer two is not in the list and so gets the broadcast without a copy.
  EXPECT_EQ(two->of_kind(k_link_msg_keepalive).size(), 1u);
}

// A DISCOVER from a machine the session has not heard of joins the list of
// addresses, up to 8 of them.
TEST(SessionRoutes, DiscoverSendersJoinTheListOfEight) {
  net_fake_reset(3);
  link_sess_reset();
  link_session& s = S;
  s.platform = net_fake_ops(0);
  ASSERT_EQ(s.platform->open(k_test_lan_port, 1), 0);
  uint8_t discover[k_tql_buffer_size];
  tql_discover d{};
  d.session_id = 99;
  int length = tql_discover_pack(discover, 0, 1, d);
  ASSERT_GT(length, 0);
  // Endpoints 1 to 7 give seven different senders. The two rounds below send from each of them
  // twice, and a sender already listed must not take a second entry.
  for (int i = 1; i < 8; ++i) ASSERT_EQ(net_fake_ops(i)->open(k_test_lan_port + uint16_t(i), 1), 0);
  tql_addr to = net_fake_endpoint(0);
  for (int round = 0; round < 2; ++round)
    for (int i = 1; i < 8; ++i) (void)net_fake_ops(i)->send(&to, discover, length);
  // Two more from other ports of endpoint 7.
  ASSERT_EQ(net_fake_ops(7)->open(40001, 1), 0);
  (void)net_fake_ops(7)->send(&to, discover, length);
  // Port 40001 made endpoint 7 count as an eighth sender, since the port is part of what tells
  // senders apart. This ninth one finds the list full and is left out.
  ASSERT_EQ(net_fake_ops(7)->open(40002, 1), 0);
  (void)net_fake_ops(7)->send(&to, discover, length);
  uint8_t buffer[k_tql_buffer_size];
  tql_addr from{};
  // The list is filled while packets are being received, so everything waiting must be read before
  // it is checked. The DISCOVERs still come through to the caller at full length.
  int got = 0;
  while ((got = x_recv(&s, &from, buffer, int(sizeof buffer))) > 0) EXPECT_EQ(got, length);
  EXPECT_EQ(s.address_count, 8);
  EXPECT_EQ(s.addresses[7].port, 40001);
  // The session state is shared by all tests, so it is put back before the next one runs.
  link_sess_reset();
}

TEST(SessionRoutes, ReceiveHookTakesSessionMessagesOutAndTracesTheRest) {
  net_fake_reset(3);
  link_sess_reset();
  link_session& s = S;
  s.platform = net_fake_ops(0);
  ASSERT_EQ(s.platform->open(k_test_lan_port, 1), 0);
  ASSERT_EQ(net_fake_ops(1)->open(5000, 1), 0);
  tql_addr to = net_fake_endpoint(0);
  // The session message is sent first on purpose. The loop below stops at the first result that is
  // not positive, so the hook has to take it out and read on; returning 0 for it would leave the
  // three packets behind it unread.
  message_bytes vnlk = session_message(k_link_msg_keepalive, 2, {});
  uint8_t ping[k_tql_buffer_size];
  int ping_length = tql_ping_pack(ping, k_tql_ping, 0, 1, 5);
  uint8_t bye[k_tql_buffer_size];
  int bye_length = tql_header_pack(bye, k_tql_bye, 3, 9);
  const uint8_t tiny[5] = {1, 2, 3, 4, 5};
  (void)net_fake_ops(1)->send(&to, vnlk.data(), int(vnlk.size()));
  (void)net_fake_ops(1)->send(&to, ping, ping_length);
  (void)net_fake_ops(1)->send(&to, bye, bye_length);
  (void)net_fake_ops(1)->send(&to, tiny, 5);
  // The scoped switch holds for the rest of this test, so the trace setting does not carry over to
  // others.
  scoped_switch trace("KT_LINK_TRACE", "2");
  uint8_t buffer[k_tql_buffer_size];
  tql_addr from{};
  std::vector<int> got;
  std::string line = log_of([&] {
    int n;
    while ((n = x_recv(&s, &from, buffer, int(sizeof buffer))) > 0) got.push_back(n);
  });
  // Lengths come back in the order sent, so packets that are not traced are still handed on, the
  // 5-byte one included.
  EXPECT_EQ(got, (std::vector<int>{ping_length, bye_length, 5})) << "the session message never reaches the transport";
  EXPECT_EQ(line, "[tqlink-in] type 07 len 10 from 127.0.1.2:5000\n") << "pings are not traced, nor a 5-byte packet";
  link_sess_reset();
}

}  // namespace
}  // namespace kt_test
