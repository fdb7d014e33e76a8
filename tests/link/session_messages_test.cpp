// The session messages' bytes: every kind packed to its golden bytes, and
// parsed back within what its header's length bounds.
#include "link/session_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes packed(int length, const uint8_t* buffer) {
  // A refused pack answers -1; turning that into an empty vector keeps a negative length out of
  // the pointer arithmetic and lets the comparison fail normally.
  return length < 0 ? bytes{} : bytes(buffer, buffer + length);
}

// The header's bytes.
bytes header(uint8_t kind, uint8_t unit, uint16_t length) {
  // The length counts the body without these 8 bytes and goes low byte first: 1040 is 0x0410, sent
  // as 0x10, 0x04.
  return {'V', 'N', 'L', 'K', kind, unit, uint8_t(length), uint8_t(length >> 8)};
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes zeros(size_t n) { return bytes(n, 0); }

// The token and block start as zeros, so a test sets just the bytes it cares about and trimming
// can cut the rest.
link_frame frame_of(uint32_t field, uint8_t flags, uint8_t mode) {
  link_frame f{};
  f.valid = 1;
  f.field = field;
  f.flags = flags;
  f.mode = mode;
  return f;
}

// ---- golden bytes --------------------------------------------------------------

TEST(SessionMessages, GoldenBytesOfEveryKind) {
  // All the packs below write to this one buffer. That works because each add compares its bytes
  // before the next pack overwrites them.
  uint8_t out[k_link_msg_most];
  const uint8_t lobby[2] = {0xAB, 0xCD};

  // The body takes 4 bytes of protocol, one each for delay and units, 8 for the member map and one
  // for flags: 15. Members 3 to 7 stay 0 in the map.
  link_msg_start start{};
  start.protocol = 1;
  start.delay = 2;
  start.units = 3;
  start.member_unit[0] = 1;
  start.member_unit[1] = 2;
  start.member_unit[2] = 3;
  start.flags = 0x06;

  // Two nonzero block bytes round up to one 4-byte word, so the trimmed count is 4 and the body is
  // 8 + 8 token bytes + 4 = 20. The pack adds the trim bit itself, which makes the flags 0x0D.
  link_frame trimmed = frame_of(0x01020304, k_frame_token_sent | k_frame_block, 4);
  for (int i = 0; i < 8; ++i) trimmed.token[i] = uint8_t(0x11 + i);
  trimmed.block[0] = 0xAA;
  trimmed.block[1] = 0xBB;
  // With no block flag, asking for a trim changes nothing: no trim bit, a count of 0, and a body
  // of 16 that still carries the 8 token bytes.
  link_frame bare = frame_of(7, k_frame_token_sent | k_frame_token_received, 5);

  link_msg_answer answer{};
  answer.present = 2;
  answer.seats = 4;
  answer.busy = 0;
  answer.session_id = 0xDEADBEEF;
  // The name takes a fixed 16 bytes padded with zeros, then one more zero, so the version starts
  // at the same offset whatever the name's length.
  std::strcpy(answer.name, "HOST");
  std::strcpy(answer.version, "v");

  // A park notice puts two 4-byte values (3 and 0x10 here) ahead of an ordinary frame body, and
  // that body is trimmed by the same rule: 8 + 16 + 8 = 32.
  link_frame ghost = frame_of(0x0F, k_frame_block, 5);
  for (int i = 0; i < 8; ++i) ghost.block[i] = uint8_t(1 + i);

  // Entries are signed and go low byte first: -2048 is 0xFFFFF800, sent as 00 F8 FF FF. The "none"
  // mark travels as 0x80000000, the lowest int32_t, so a real clock must not take that value.
  const int32_t clock[8] = {1024, k_link_clock_none, -2048, 0, 0, 0, 0, 7};

  // Each pack's answer is its message's length.
  auto add = [&](const char* name, int length, const bytes& expected) {
    EXPECT_EQ(packed(length, out), expected) << name;
    EXPECT_EQ(length, int(expected.size())) << name;
  };
  // The leading 1, 0, 0, 0 is not among the arguments; the pack writes it. The version's closing
  // NUL is sent and counted: 4 + 2 + 3 = 9.
  add("1 hello", link_msg_hello_pack(out, 0, lobby, "v1"),
      header(1, 0, 9) + bytes{1, 0, 0, 0, 0xAB, 0xCD, 'v', '1', 0});
  add("2 start", link_msg_start_pack(out, 1, start),
      header(2, 1, 15) + bytes{1, 0, 0, 0, 2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 6});
  add("3 refused", link_msg_refused_pack(out, 1, k_link_refused_protocol, 3, "ab"),
      header(3, 1, 9) + bytes{1, 0, 0, 0, 2, 3, 'a', 'b', 0});
  add("4 frame, trimmed", link_msg_frame_pack(out, 2, trimmed, true),
      header(4, 2, 20) +
          bytes{0x04, 0x03, 0x02, 0x01, 0x0D, 4, 4, 0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xAA, 0xBB, 0, 0});
  add("4 frame without a block", link_msg_frame_pack(out, 2, bare, true),
      header(4, 2, 16) + bytes{7, 0, 0, 0, 0x03, 5, 0, 0} + zeros(8));
  add("5 lobby query", link_msg_bare_pack(out, k_link_msg_lobby_query, 0), header(5, 0, 0));
  add("6 lobby answer", link_msg_answer_pack(out, 1, answer),
      header(6, 1, 31) + bytes{1, 0, 0, 0, 2, 4, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 'H', 'O', 'S', 'T'} + zeros(12) +
          bytes{0, 'v', 0});
  add("7 park notice", link_msg_park_pack(out, 1, 3, 0x10, ghost, true),
      header(7, 1, 32) + bytes{3, 0, 0, 0, 0x10, 0, 0, 0} + bytes{0x0F, 0, 0, 0, 0x0C, 5, 8, 0} + zeros(8) +
          bytes{1, 2, 3, 4, 5, 6, 7, 8});
  add("8 session over", link_msg_bare_pack(out, k_link_msg_over, 1), header(8, 1, 0));
  add("9 clock report", link_msg_clock_pack(out, 2, clock),
      header(9, 2, 33) + bytes{8, 0x00, 0x04, 0, 0, 0, 0, 0, 0x80, 0x00, 0xF8, 0xFF, 0xFF} + zeros(16) +
          bytes{7, 0, 0, 0});
  add("10 keep-alive", link_msg_bare_pack(out, k_link_msg_keepalive, 3), header(10, 3, 0));
}

TEST(SessionMessages, UntrimmedFrameCarriesTheWholeBlock) {
  uint8_t out[k_link_msg_most];
  link_frame f = frame_of(1, k_frame_block, 4);
  f.block[1023] = 0x5A;
  // 8 header bytes, 16 fixed body bytes and the 1,024 of the block make 1,048, which puts the last
  // block byte at out[1047].
  ASSERT_EQ(link_msg_frame_pack(out, 1, f, false), 1048);
  EXPECT_EQ(out[k_link_msg_at_length], uint8_t(1040 & 0xFF));
  EXPECT_EQ(out[k_link_msg_at_length + 1], uint8_t(1040 >> 8));
  EXPECT_EQ(out[k_link_frame_at_body + k_link_body_at_flags], k_frame_block) << "no trim bit";
  EXPECT_EQ(out[k_link_frame_at_body + k_link_body_at_trimmed], 0);
  EXPECT_EQ(out[1047], 0x5A);
  // Trimming cuts only whole zero words: a block ending in a nonzero byte
  // keeps all of it, and says so.
  ASSERT_EQ(link_msg_frame_pack(out, 1, f, true), 1048);
  // The trim bit tells that the count is in use, not that something was cut. Here the count is
  // 1,024, or 0x0400, so its high byte is 4.
  EXPECT_EQ(out[k_link_frame_at_body + k_link_body_at_flags], k_frame_block | k_frame_trimmed);
  EXPECT_EQ(out[k_link_frame_at_body + k_link_body_at_trimmed + 1], 4);
}

// The park notice's lengths: 24 + n after the header, 32 + n in all.
TEST(SessionMessages, ParkNoticeLengths) {
  uint8_t out[k_link_msg_most];
  struct length_case {
    size_t nonzero;  // block bytes set from the start
    // The nonzero bytes rounded up to whole 4-byte words: 1 gives 4, 5 gives 8, and an all-zero
    // block gives 0 although its flag is set.
    size_t block_bytes;
  } cases[] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {1024, 1024}};
  for (const length_case& c : cases) {
    link_frame ghost = frame_of(9, k_frame_block, 4);
    std::memset(ghost.block, 0x33, c.nonzero);
    int length = link_msg_park_pack(out, 1, 2, 9, ghost, true);
    EXPECT_EQ(length, int(32 + c.block_bytes)) << c.nonzero;
    // The shift binds tighter than the |, so this reads low byte plus high byte times 256. The
    // 1,024 case needs both: 1,048 is 0x0418.
    EXPECT_EQ(out[k_link_msg_at_length] | out[k_link_msg_at_length + 1] << 8, int(24 + c.block_bytes)) << c.nonzero;
  }
  EXPECT_EQ(k_link_park_fixed, 24u);
  EXPECT_EQ(k_link_park_bare, 32u);
}

TEST(SessionMessages, PackRefusesWhatItCannotHold) {
  // The array's size reaches the pack with it. Even a frame without a block needs 8 + 16 = 24
  // bytes, so 16 are refused.
  uint8_t small[16];
  link_frame f = frame_of(1, 0, 0);
  EXPECT_EQ(link_msg_frame_pack(small, 1, f, false), -1);
  std::string long_version(64, 'x');
  uint8_t out[k_link_msg_most];
  // The limit of 64 includes the NUL: 64 characters need 65 bytes and fail, 63 fit exactly. A null
  // lobby is allowed, and its 2 bytes are still counted in the 6.
  EXPECT_EQ(link_msg_hello_pack(out, 0, nullptr, long_version.c_str()), -1);
  EXPECT_EQ(link_msg_hello_pack(out, 0, nullptr, long_version.substr(0, 63).c_str()), 8 + 6 + 64);
  // Kinds run from 1 to 10 for packing. Kind 0 is refused here although the header parse below
  // accepts it.
  EXPECT_EQ(link_msg_bare_pack(out, 11, 0), -1);
  EXPECT_EQ(link_msg_bare_pack(out, 0, 0), -1);
}

// ---- the header ----------------------------------------------------------------

TEST(SessionMessages, HeaderParseTakesOnlyWholeMessagesOfKnownKinds) {
  // The length is a lower bound on what must be there: surplus bytes are accepted, one byte
  // missing is not.
  struct header_case {
    const char* name;
    bytes message;
    int result;
  } cases[] = {
      {"a keep-alive", header(10, 2, 0), 0},
      {"bytes past the length", header(10, 2, 0) + bytes{1, 2, 3}, 0},
      {"under 8 bytes", bytes{'V', 'N', 'L', 'K', 10, 2, 0}, -1},
      {"another magic", bytes{'V', 'N', 'L', '2', 10, 2, 0, 0}, -1},
      {"kind 11", header(11, 2, 0), -1},
      {"shorter than its length", header(4, 2, 16) + zeros(15), -1},
      {"kind 0 parses (and is ignored)", header(0, 2, 0), 0},
  };
  for (const header_case& c : cases) {
    link_msg_header h{};
    EXPECT_EQ(link_msg_header_parse(c.message, &h), c.result) << c.name;
  }
  // The message holds 11 bytes but its header claims a body of 2, so the extent is 8 + 2 = 10 and
  // the trailing 0xEE stays outside it.
  bytes message = header(9, 3, 2) + bytes{8, 0} + bytes{0xEE};
  link_msg_header h{};
  ASSERT_EQ(link_msg_header_parse(message, &h), 0);
  EXPECT_EQ(h.kind, 9);
  EXPECT_EQ(h.unit, 3);
  EXPECT_EQ(h.length, 2);
  EXPECT_EQ(link_msg_extent(message, h).size(), 10u);
}

// ---- frames --------------------------------------------------------------------

TEST(SessionMessages, FrameParseZeroFillsATrimmedBlock) {
  uint8_t out[k_link_msg_most];
  link_frame sent = frame_of(77, k_frame_token_sent | k_frame_block, 5);
  // 100 bytes are 25 whole words, so the trim keeps exactly these and nothing is rounded up.
  std::memset(sent.block, 0xC3, 100);
  int length = link_msg_frame_pack(out, 2, sent, true);
  ASSERT_EQ(length, 24 + 100);
  link_frame got{};
  // Filling the target with 0xFF makes the comparison below prove that the parse writes zeros over
  // block bytes 100 to 1,023 instead of leaving old contents.
  std::memset(&got, 0xFF, sizeof got);
  ASSERT_EQ(link_msg_frame_parse(std::span<const uint8_t>(out, size_t(length)), &got), k_link_body_taken);
  EXPECT_EQ(got.valid, 1u);
  EXPECT_EQ(got.field, 77u);
  EXPECT_EQ(got.flags, k_frame_token_sent | k_frame_block) << "the trim bit is the wire's";
  EXPECT_EQ(got.mode, 5);
  EXPECT_EQ(std::memcmp(got.block, sent.block, sizeof got.block), 0);
}

TEST(SessionMessages, FrameParseRefusesBlocksItDoesNotHoldWhole) {
  // The count n and the block bytes really present are set apart, so that a case can make them
  // disagree.
  auto body = [](uint8_t flags, uint16_t n, size_t block_bytes) {
    return bytes{1, 0, 0, 0, flags, 4, uint8_t(n), uint8_t(n >> 8)} + zeros(8) + bytes(block_bytes, 0x44);
  };
  struct body_case {
    const char* name;
    bytes body;
    int result;
  } cases[] = {
      {"no block", body(k_frame_token_sent, 0, 0), k_link_body_taken},
      {"a whole block", body(k_frame_block, 0, 1024), k_link_body_taken},
      {"a block short by one byte", body(k_frame_block, 0, 1023), k_link_body_bad_block},
      {"trimmed to 1,024", body(k_frame_block | k_frame_trimmed, 1024, 1024), k_link_body_taken},
      {"trimmed to 1,028 (above 1,024)", body(k_frame_block | k_frame_trimmed, 1028, 1028), k_link_body_bad_block},
      {"trimmed to more than it holds", body(k_frame_block | k_frame_trimmed, 12, 8), k_link_body_bad_block},
      {"trimmed to nothing", body(k_frame_block | k_frame_trimmed, 0, 0), k_link_body_taken},
      {"under the fixed 16 bytes", zeros(15), k_link_body_short},
  };
  // The count matters only with the trim bit: a whole block passes with n = 0 but needs all 1,024
  // bytes. A count of 1,028 fails on the block's size though the bytes are there; 12 fails because
  // 8 are.
  for (const body_case& c : cases) {
    link_frame got{};
    EXPECT_EQ(link_msg_body_parse(c.body, &got), c.result) << c.name;
    if (c.result == k_link_body_bad_block) {
      // The body's block bytes are 0x44, so a copy made before the refusal would show here.
      EXPECT_EQ(got.block[0], 0) << c.name << ": a bad block reads as zeros";
    }
  }
}

// ---- texts from a peer -----------------------------------------------------------

TEST(SessionMessages, PeerTextsAreShownPrintableAndBounded) {
  struct text_case {
    const char* name;
    bytes text;
    // The capacity includes the terminator: a room of 4 shows three characters of "12345".
    size_t capacity;
    std::string shown;
  } cases[] = {
      {"printable", bytes{'A', 'B', 'C'}, 16, "ABC"},
      {"to the first NUL", bytes{'A', 'B', 0, 'C'}, 16, "AB"},
      {"unprintable bytes", bytes{'A', 0x01, 'B', 0x7F, 0xC3, ' ', '~'}, 16, "A?B?? ~"},
      {"cut to the room", bytes{'1', '2', '3', '4', '5'}, 4, "123"},
      {"empty", bytes{}, 4, ""},
  };
  for (const text_case& c : cases) {
    char out[32];
    // With the buffer full of 'Z', the terminator has to come from the call itself, also for an
    // empty text.
    std::memset(out, 'Z', sizeof out);
    size_t n = link_msg_text_show(out, c.capacity, c.text);
    EXPECT_EQ(std::string(out), c.shown) << c.name;
    EXPECT_EQ(n, c.shown.size()) << c.name;
  }
}

TEST(SessionMessages, LobbyAnswerParseShowsTheHostsTexts) {
  bytes message = header(6, 1, 35) + bytes{1, 0, 0, 0, 3, 8, 1, 0, 0x78, 0x56, 0x34, 0x12} +
                  bytes{'A', 'B', 0x07, 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'} +
                  bytes{0, 'v', 'e', 0x80, 's', 0};
  link_msg_answer got{};
  ASSERT_EQ(link_msg_answer_parse(message, &got), 0);
  EXPECT_EQ(got.present, 3);
  EXPECT_EQ(got.seats, 8);
  EXPECT_EQ(got.busy, 1);
  EXPECT_EQ(got.session_id, 0x12345678u);
  EXPECT_STREQ(got.name, "AB?DEFGHIJKLMNOP") << "16 characters, none past the field, terminated";
  EXPECT_STREQ(got.version, "ve?s");
}

// ---- start ----------------------------------------------------------------------

TEST(SessionMessages, StartWithoutFlagsByteReadsFlagsZero) {
  bytes message = header(2, 1, 14) + bytes{1, 0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 0, 0, 0};
  link_msg_start got{};
  // Preset to 0xFF so that the 0 read below must have been written by the parse.
  got.flags = 0xFF;
  ASSERT_EQ(link_msg_start_parse(message, &got), 0);
  EXPECT_EQ(got.flags, 0);
  EXPECT_EQ(got.units, 2);
  // The flags byte is the one part that may be absent: 4 + 1 + 1 + 8 = 14 bytes are the least, and
  // 13 would cut into the member map.
  EXPECT_EQ(link_msg_start_parse(header(2, 1, 13) + zeros(13), &got), -1);
}

// The start a joiner takes: anything else would divide by zero or index past
// the 8-unit arrays or the 64-field ring.
TEST(SessionMessages, StartTakeableTable) {
  struct start_case {
    const char* name;
    // Delays of 1 and 16 pass while 0 and 17 fail; of the unit counts, 2 and 8 pass while 0 and 9
    // fail.
    uint8_t delay, units;
    // Indexed by member, giving its unit from 1 up to the unit count, with 0 for none. Another
    // member's 0 is accepted, but own_member's entry must hold a unit, and no unit may appear
    // twice.
    std::vector<uint8_t> map;
    int own_member;
    bool takeable;
  } cases[] = {
      {"two units", 1, 2, {1, 2}, 1, true},
      {"eight units, delay 16", 16, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 7, true},
      {"gaps in the map", 2, 2, {1, 0, 2}, 2, true},
      {"units 0", 1, 0, {0, 0}, 1, false},
      {"units 9", 1, 9, {1, 2}, 1, false},
      {"delay 0", 0, 2, {1, 2}, 1, false},
      {"delay 17", 17, 2, {1, 2}, 1, false},
      {"delay 64", 64, 2, {1, 2}, 1, false},
      {"a unit past N", 1, 2, {1, 3}, 1, false},
      {"a unit given twice", 1, 3, {1, 2, 2}, 1, false},
      {"no unit for this member", 1, 2, {1, 2, 0}, 2, false},
      {"this member out of range", 1, 2, {1, 2}, 8, false},
      {"no index yet", 1, 2, {1, 2}, -1, false},
  };
  for (const start_case& c : cases) {
    link_msg_start start{};
    start.protocol = 1;
    start.delay = c.delay;
    start.units = c.units;
    // A map shorter than 8 leaves the remaining members at 0, without a unit.
    for (size_t i = 0; i < c.map.size(); ++i) start.member_unit[i] = c.map[i];
    EXPECT_EQ(link_msg_start_takeable(start, c.own_member), c.takeable) << c.name;
  }
}

// ---- clock report ------------------------------------------------------------------

TEST(SessionMessages, ClockEntryOnlyWhereTheReportReaches) {
  uint8_t out[k_link_msg_most];
  const int32_t values[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  int length = link_msg_clock_pack(out, 1, values);
  std::span<const uint8_t> whole(out, size_t(length));
  int32_t value = 0;
  // Units count from 1, so unit 3 reads the third value, 30; unit 9 lies past the 8 entries.
  EXPECT_EQ(link_msg_clock_entry(whole, 3, &value), 1);
  EXPECT_EQ(value, 30);
  EXPECT_EQ(link_msg_clock_entry(whole, 9, &value), 0);
  // 9 bytes of header and count plus two 4-byte entries end at byte 17, just where unit 3's entry
  // would begin.
  EXPECT_EQ(link_msg_clock_entry(whole.first(9 + 4 * 2), 3, &value), 0) << "cut before unit 3's entry";
  // The span views this same buffer, so the changed count is seen through it. The entry's bytes
  // are still there, which shows that the count alone also bounds the lookup.
  out[k_link_clock_at_count] = 2;
  EXPECT_EQ(link_msg_clock_entry(whole, 3, &value), 0) << "a count of 2 does not reach unit 3";
}

}  // namespace
