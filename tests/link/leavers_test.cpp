// Leavers: ghost frames and their running clocks, the roster filter,
// parking (the host's, by the lockstep wait; online before the race) and
// the notice that makes a provisional park final.
#include "link/leavers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/link_session.h"
#include "link/ring/lockstep.h"
#include "link/session_receive.h"
#include "link/session_record.h"
#include "link/transport/packets.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

// Makes sealed frames with a known game state, plants them as a unit's own and checks what the
// session hands out once that unit is gone. Past the park field, frame_at answers with a ghost
// made from the unit's park_frame. A park comes about in three ways here: through park_unit2
// directly, through the lockstep wait in LeaversHost, or through a notice given to handle_ls. All
// of it works on the global session S, so a test sets up its session before it plants or parks
// anything.
link_frame block_frame(uint32_t field, uint8_t state) {
  link_frame f{};
  f.valid = 1;
  f.field = field;
  f.flags = k_frame_token_sent | k_frame_token_received | k_frame_block;
  // Neighbouring bytes differ in this pattern, so a byte that was moved or cleared shows up in a
  // comparison.
  for (size_t i = 0; i < sizeof f.block; ++i) f.block[i] = uint8_t(i * 7 + 1);
  f.block[k_block_at_state] = state;
  // Sealed after the state byte is written, so that the checksum matches the finished block.
  link_block_seal(f.block);
  return f;
}


// Works the checksum out again from the block's present bytes and compares it with the stored
// word, so a change made without a new seal is found.
bool sealed(const uint8_t* block) { return link_block_word(block, k_block_at_checksum) == link_block_checksum(block); }

class Leavers : public ::testing::Test {
 protected:
  // Parks, planted frames and roster marks live in the global session; without the reset the next
  // test could find a unit already parked.
  void TearDown() override { link_sess_reset(); }
};

// ---- ghosts -------------------------------------------------------------------------

TEST_F(Leavers, GhostClocksRunDownFromTheParkFrame) {
  struct clock_case {
    uint32_t fields_on;
    int countdown;
    int32_t race_clock;
  };
  // A countdown of 3 and a race clock of 2, both running.
  const clock_case cases[] = {{1, 2, 1}, {2, 1, 0}, {3, 0, -1}, {5, 0, -1}, {40, 0, -1}};
  bare_session(2, 1, 1);
  link_frame park = block_frame(100, 20);
  // The countdown sits in the upper 16 bits of its word. 0xBEEF fills the lower half, which has to
  // come through untouched.
  tql_put32(park.block + k_block_at_countdown, 3u << 16 | 0xBEEF);
  tql_put32(park.block + k_block_at_race_clock, 2);
  // Nonzero filler, so that the zeros found later must come from making the ghost. park is not
  // sealed again after these writes, so the sealed check in the loop shows that the ghost gets a
  // checksum of its own.
  for (size_t at : k_block_ghost_cleared) tql_put32(park.block + at, 0x12345678);
  link_unit* u = link_sess_unit_state(2);
  // Parked by hand and not through park_unit2, so that the test can choose which clocks run.
  u->parked = 1;
  u->park_field = 100;
  u->park_frame = park;
  u->ghost_clocks = k_ghost_countdown_runs | k_ghost_race_clock_runs;
  for (const clock_case& c : cases) {
    const link_frame* g = frame_at(2, 100 + c.fields_on);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->valid, 1u);
    EXPECT_EQ(g->field, 100 + c.fields_on);
    EXPECT_EQ(link_block_countdown(g->block), c.countdown) << c.fields_on;
    EXPECT_EQ(link_block_word(g->block, k_block_at_countdown) & 0xFFFF, 0xBEEFu) << "the lower half stays";
    EXPECT_EQ(link_block_race_clock(g->block), c.race_clock) << c.fields_on;
    for (size_t at : k_block_ghost_cleared) EXPECT_EQ(link_block_word(g->block, at), 0u) << at;
    EXPECT_TRUE(sealed(g->block));
  }
  // Without running clocks the ghost keeps the park frame's.
  u->ghost_clocks = 0;
  // Five fields past the park, where running clocks would already have stood at 0 and -1.
  const link_frame* still = frame_at(2, 105);
  EXPECT_EQ(link_block_countdown(still->block), 3);
  EXPECT_EQ(link_block_race_clock(still->block), 2);
  // Up to its park field the unit's own frames stand, and where one was
  // never received the ghost stands in with its clocks as they were.
  plant_frame(2, block_frame(99, 20));
  EXPECT_EQ(link_block_race_clock(frame_at(2, 99)->block), link_block_race_clock(block_frame(99, 20).block));
  u->ghost_clocks = k_ghost_countdown_runs | k_ghost_race_clock_runs;
  const link_frame* lost = frame_at(2, 97);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->field, 97u);
  EXPECT_EQ(link_block_countdown(lost->block), 3);
  EXPECT_EQ(link_block_race_clock(lost->block), 2);
}

// ---- the roster ------------------------------------------------------------------------

// The roster in the game's view of the block (record byte k is block byte k ^ 3).
void set_roster(uint8_t* block, const std::vector<int>& units, const std::vector<int>& second) {
  // The ^ 3 turns the byte order round inside each 32-bit word: record byte 5 is block byte 6, and
  // record byte 4 is block byte 7.
  block[k_record_at_roster_count ^ 3] = uint8_t(units.size());
  for (int i = 0; i < k_roster_slots; ++i) {
    // Slots past the list are written as 0, since the pattern from block_frame would otherwise
    // leave unit numbers there that nobody set.
    block[(k_record_at_roster + size_t(i)) ^ 3] = i < int(units.size()) ? uint8_t(units[size_t(i)]) : 0;
    block[(k_record_at_roster_second + size_t(i)) ^ 3] = i < int(second.size()) ? uint8_t(second[size_t(i)]) : 0;
  }
}

// Reads slots entries from record byte at on, with empty slots as 0, so one helper serves both
// lists.
std::vector<int> roster_of(const uint8_t* block, size_t at, int slots) {
  std::vector<int> units;
  for (int i = 0; i < slots; ++i) units.push_back(block[(at + size_t(i)) ^ 3]);
  return units;
}

TEST_F(Leavers, TheRosterFilterTakesOutUnitsThatLeftBeforeTheirRace) {
  struct roster_case {
    const char* name;
    std::vector<int> roster;
    std::vector<int> out;
    std::vector<int> left;         // the roster's 8 slots after
    std::vector<int> second_left;  // the second list's first 4 slots after
  };
  // The second list runs one slot behind the roster: its slot i goes with roster slot i + 1.
  // Taking unit 3 out of roster slot 1 therefore drops 0xA1, and taking 3 and 4 out of slots 1 and
  // 2 drops 0xA1 and 0xA2. Whatever stands behind a gap moves up, and the end is filled with 0.
  const roster_case cases[] = {
      {"1, 3, 2 without 3", {1, 3, 2}, {3}, {1, 2, 0, 0, 0, 0, 0, 0}, {0xA2, 0xA3, 0, 0}},
      {"two in a row", {1, 3, 4, 2}, {3, 4}, {1, 2, 0, 0, 0, 0, 0, 0}, {0xA3, 0, 0, 0}},
      {"slot 0 stays", {3, 1, 2}, {3}, {3, 1, 2, 0, 0, 0, 0, 0}, {0xA1, 0xA2, 0xA3, 0}},
      {"a count of 1 is not filtered", {3}, {3}, {3, 0, 0, 0, 0, 0, 0, 0}, {0xA1, 0xA2, 0xA3, 0}},
  };
  for (const roster_case& c : cases) {
    // A new session for each case, so that the out_of_roster marks and the roster_filtered count
    // of the case before do not carry over.
    bare_session(4, 1, 1);
    for (int unit : c.out) link_sess_unit_state(unit)->out_of_roster = 1;
    link_frame f = block_frame(7, 20);
    set_roster(f.block, c.roster, {0xA1, 0xA2, 0xA3});
    link_block_seal(f.block);
    uint32_t before = link_block_word(f.block, k_block_at_checksum);
    roster_filter(f.block);
    EXPECT_EQ(roster_of(f.block, k_record_at_roster, 8), c.left) << c.name;
    EXPECT_EQ(roster_of(f.block, k_record_at_roster_second, 4), c.second_left) << c.name;
    size_t count = 0;
    for (int unit : c.left) count += unit != 0;
    // Fewer units left than the case put in means the filter took some out. The checksum and the
    // counter may change in that case alone.
    bool removed = count != c.roster.size();
    EXPECT_EQ(f.block[k_record_at_roster_count ^ 3], count) << c.name;
    EXPECT_TRUE(sealed(f.block)) << c.name;
    EXPECT_EQ(before != link_block_word(f.block, k_block_at_checksum), removed) << c.name << ": a new checksum";
    // The counter goes up once for a filtered block, not once for each unit: the case that loses
    // both 3 and 4 still gives 1.
    EXPECT_EQ(S.roster_filtered, removed ? 1u : 0u) << c.name;
  }
}

// ---- parking ------------------------------------------------------------------------------

// A host of three with LEAVER PARK; its wait parks a joiner that fell silent.
class LeaversHost : public Leavers {
 protected:
  void SetUp() override {
    lan = lan_session::host(3, 1, k_link_flag_leaver_park);
    ASSERT_TRUE(lan && lan->ok());
    // Member numbers run one below unit numbers: member 1 is unit 2 and member 2 is unit 3.
    two = lan->member(1);
    three = lan->member(2);
    g_self = this;
    // The hook is a lambda without captures, so it reaches the fixture through the static g_self,
    // which has to be set first. Each yield moves the fake clock on by 1 ms and lets both peers
    // work; without that the lockstep wait would see no time pass and could not run out.
    ls_set_yield([] {
      net_fake_advance_ms(1);
      g_self->two->update();
      g_self->three->update();
    });
  }
  void TearDown() override {
    // The hook goes first, because it uses g_self and the two peers, and the peers belong to lan.
    ls_set_yield(nullptr);
    g_self = nullptr;
    lan.reset();
  }
  // Sends over the fake network to endpoint 0, the host, so the frame arrives by the same road as
  // one from a real joiner.
  void frame_from(net_peer* peer, uint8_t unit, const link_frame& f) {
    peer->send(net_fake_endpoint(0), frame_message(unit, f));
  }
  // Runs one field of the host. The wait for the other units' frames happens inside it and drives
  // the yield hook.
  void field() {
    ls_begin(&S);
    ls_end(&S);
  }
  std::unique_ptr<lan_session> lan;
  net_peer* two = nullptr;
  net_peer* three = nullptr;
  static LeaversHost* g_self;
};
LeaversHost* LeaversHost::g_self = nullptr;

TEST_F(LeaversHost, TheWaitParksASilentJoinerAndTellsTheOthersThreeTimes) {
  frame_from(two, 2, block_frame(0, 20));
  frame_from(three, 3, block_frame(0, 20));
  field();
  field();  // both frames of field 0 are there
  // Field 2 runs on the frames of field 1. Unit 3 sends its own and unit 2 does not, so the next
  // field() waits for unit 2 alone.
  frame_from(three, 3, block_frame(1, 20));
  two->update();
  three->update();
  // Empties the list, so that the notices counted below belong to this park.
  three->messages.clear();
  uint64_t t0 = net_fake_now_ms();
  std::string line = log_of([&] { field(); });
  EXPECT_EQ(line, "[link] unit 2 silent at field 2: parked after its field 0 (LEAVER PARK), the ring stays up\n");
  // The clock moves in steps of 1 ms, so 2001 is the first reading past the limit.
  EXPECT_EQ(net_fake_now_ms() - t0, 2001u) << "parked once silent for more than 2,000 ms";
  EXPECT_EQ(S.cut, 0);
  const link_unit* u = link_sess_unit_state(2);
  EXPECT_EQ(u->parked, 1);
  EXPECT_EQ(u->provisional, 0);
  EXPECT_EQ(link_sess_unit_parked(2), 0) << "the session is not released";
  three->update();
  std::vector<message_bytes> notices = three->of_kind(k_link_msg_park);
  ASSERT_EQ(notices.size(), 3u);
  link_msg_park park{};
  ASSERT_EQ(link_msg_park_parse(notices[0], &park), 0);
  EXPECT_EQ(park.unit, 2);
  EXPECT_EQ(park.park_field, 0u);
  EXPECT_TRUE(two->of_kind(k_link_msg_park).empty()) << "the parked unit gets none";
  // The ghost stands in from now on, and the unit's own late frames are dropped.
  frame_from(two, 2, block_frame(1, 21));
  frame_from(three, 3, block_frame(2, 20));
  t0 = net_fake_now_ms();
  field();
  EXPECT_EQ(net_fake_now_ms() - t0, 0u) << "nothing waited for";
  // link_sess_frame looks for the unit's own frame and finds none, while frame_at answers for a
  // parked unit with its ghost; the two checks tell them apart.
  EXPECT_EQ(link_sess_frame(2, 1), nullptr) << "its own frame was dropped";
  EXPECT_NE(frame_at(2, 2), nullptr);
}

TEST_F(Leavers, AProvisionalParkBecomesFinalWithTheNotice) {
  auto lan = lan_session::joiner();
  ASSERT_TRUE(lan && lan->ok());
  // Makes the joiner unit 2 in a ring of three by hand. The two maps must stay each other's
  // inverse: member i is unit i + 1.
  S.units = 3;
  S.unit = 2;
  for (int i = 0; i < 3; ++i) {
    S.member_unit[i] = i + 1;
    S.unit_member[i + 1] = i;
  }
  S.up = 1;
  plant_frame(3, block_frame(40, 20));
  plant_frame(3, block_frame(41, 20));
  std::string line = log_of([] { park_unit2(3, 0); });
  EXPECT_EQ(line, "[link] unit 3 silent at field 0: parked after its field 41 (LEAVER PARK), the ring stays up\n");
  EXPECT_EQ(link_sess_unit_state(3)->provisional, 1);
  lan->peer(0).update();
  EXPECT_TRUE(lan->peer(0).of_kind(k_link_msg_park).empty()) << "a provisional park is not announced";
  // The host's notice replaces the ghost.
  link_frame ghost = block_frame(39, 19);
  uint8_t notice[k_link_msg_most];
  // The notice parks the unit after field 39, earlier than the 41 seen here, and its ghost has
  // state 19 instead of 20, so a moved park field and a replaced ghost can both be told from the
  // old ones.
  int length = link_msg_park_pack(notice, 1, 3, 39, ghost, false);
  ASSERT_GT(length, 0);
  tql_addr host = lan->peer(0).endpoint();
  line = log_of([&] { handle_ls(host, std::span<const uint8_t>(notice, size_t(length))); });
  EXPECT_EQ(line, "[link] unit 3: the ghost is now the one unit 1 parked it with (after field 39)\n");
  const link_unit* u = link_sess_unit_state(3);
  EXPECT_EQ(u->provisional, 0);
  EXPECT_EQ(u->park_field, 39u);
  // Field 45 lies past both park fields, so the state read here is the ghost's.
  EXPECT_EQ(frame_at(3, 45)->block[k_block_at_state], 19);
  // A final park ignores later notices.
  length = link_msg_park_pack(notice, 1, 3, 44, block_frame(44, 18), false);
  // Field 44 and state 18 differ from what the first notice set, so taking this one in would show.
  line = log_of([&] { handle_ls(host, std::span<const uint8_t>(notice, size_t(length))); });
  EXPECT_EQ(line, "");
  EXPECT_EQ(u->park_field, 39u);
}

TEST_F(Leavers, AUnitWithNoFrameCannotBeParked) {
  bare_session(2, 1, 1);
  // No frame was planted for unit 2, so there is nothing to make a ghost from; the call leaves the
  // unit as it was and logs nothing.
  std::string line = log_of([] { park_unit2(2, 1); });
  EXPECT_EQ(line, "");
  EXPECT_EQ(link_sess_unit_state(2)->parked, 0);
}

TEST_F(Leavers, OnlineAUnitThatLeavesBeforeItsRaceIsParkedAsACabinetThatDidNotPressStart) {
  struct prepark_case {
    const char* name;
    int own;    // this unit's game state
    int state;  // the leaver's
    const char* prepark;
    const char* resync2;
    bool hub;
    bool before_race;
  };
  // The first row holds all the conditions and the later ones change what decides. A leaver in
  // state 19 still counts as before its race when this unit is in 15, but not when it is in 10,
  // and KT_LINK_RESYNC2 at 0 takes that case away. KT_LINK_PREPARK at 0 or a session without a hub
  // gives an ordinary park, which keeps the leaver's last frame.
  const prepark_case cases[] = {
      {"in its countdown", 10, 16, nullptr, nullptr, true, true},
      {"still in the attract", 10, 12, nullptr, nullptr, true, false},
      {"this unit races", 18, 16, nullptr, nullptr, true, false},
      {"early in its race, this unit before it", 15, 19, nullptr, nullptr, true, true},
      {"in its race, this unit far before it", 10, 19, nullptr, nullptr, true, false},
      {"in its race without KT_LINK_RESYNC2", 15, 19, nullptr, "0", true, false},
      {"without KT_LINK_PREPARK", 10, 16, "0", nullptr, true, false},
      {"on the LAN", 10, 16, nullptr, nullptr, false, false},
  };
  for (const prepark_case& c : cases) {
    scoped_switch prepark("KT_LINK_PREPARK", c.prepark);
    scoped_switch resync("KT_LINK_RESYNC2", c.resync2);
    bare_session(3, 1, 1);
    S.hub_mode = c.hub ? 1 : 0;
    S.field = 300;
    link_sess_port_state(c.own, 0, 0);
    link_frame pre = block_frame(50, 5);
    link_unit* u = link_sess_unit_state(3);
    // State 5 occurs in none of the cases, so the state byte of the park frame tells whether this
    // frame or the newest one was used.
    u->pre_race = pre;
    link_frame newest = block_frame(60, uint8_t(c.state));
    newest.block[31] = newest.block[35] = newest.block[12] = 9;
    link_block_seal(newest.block);
    plant_frame(3, block_frame(59, uint8_t(c.state)));
    plant_frame(3, newest);
    std::string line = log_of([] { park_unit2(3, 0); });
    EXPECT_EQ(u->parked, 1) << c.name;
    EXPECT_EQ(u->park_field, 60u) << c.name;
    EXPECT_EQ(u->out_of_roster, c.before_race ? 1 : 0) << c.name;
    const uint8_t* b = u->park_frame.block;
    if (c.before_race) {
      // The two sources are mixed on purpose: the field number is that of the newest frame, 60,
      // and not the 50 the earlier frame carries, while the block comes from the earlier one.
      EXPECT_EQ(u->park_frame.field, 60u) << c.name << ": the newest field";
      EXPECT_EQ(b[k_block_at_state], 5) << c.name << ": the frame from before its race";
      // In the earlier frame the pattern makes these bytes nonzero (byte 12 is 12 * 7 + 1 = 85),
      // so a zero here was written by the park, which then had to seal the block again.
      EXPECT_EQ(b[12] | b[31] | b[35] | b[14] | b[15], 0) << c.name;
      EXPECT_TRUE(sealed(b)) << c.name;
      EXPECT_NE(line.find("[link] unit 3 left before its race (state " + std::to_string(c.state) +
                          ") at field 300: parked as a cabinet that did not press START, the others race on\n"),
                std::string::npos)
          << c.name;
    } else {
      EXPECT_EQ(b[k_block_at_state], c.state) << c.name;
      EXPECT_EQ(line.find("left before its race"), std::string::npos) << c.name;
    }
  }
  // The port state outlasts link_sess_clear, so it is put back by hand for the tests that follow.
  link_sess_port_state(0, 0, 0);
}

TEST_F(Leavers, TheParkNoticeCarriesTheGhostTrimmedOnlyWithModern) {
  bare_session(2, 1, 1);
  link_frame ghost = block_frame(10, 20);
  // The pattern is nonzero at byte 99 and everything from byte 100 on is now 0, so a trimmed block
  // has to end at exactly 100 bytes.
  std::memset(ghost.block + 100, 0, sizeof ghost.block - 100);
  link_unit* u = link_sess_unit_state(2);
  uint8_t buffer[k_link_msg_most];
  int length = 0;
  EXPECT_EQ(pack_gone(buffer, &length, 2), -1) << "not parked";
  u->parked = 1;
  u->park_field = 10;
  u->park_frame = ghost;
  ASSERT_EQ(pack_gone(buffer, &length, 2), 0);
  // 32 bytes ahead of the block and the whole block of 1024 behind them.
  EXPECT_EQ(length, 32 + 1024);
  S.modern_wanted = 1;
  ASSERT_EQ(pack_gone(buffer, &length, 2), 0);
  EXPECT_EQ(length, 32 + 100);
  link_msg_park park{};
  ASSERT_EQ(link_msg_park_parse(std::span<const uint8_t>(buffer, size_t(length)), &park), 0);
  EXPECT_EQ(park.unit, 2);
  EXPECT_EQ(buffer[k_link_msg_at_unit], 1) << "sent by this unit";
  // The bytes left out come back as zeros when the notice is parsed, so the full block compares
  // equal although 100 bytes of it were sent.
  EXPECT_EQ(std::memcmp(park.ghost.block, ghost.block, sizeof ghost.block), 0);
}

}  // namespace
}  // namespace kt_test
