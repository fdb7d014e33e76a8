// The link session core: the saved back-end choice, the version text, the
// accessors before and after the release, the release's line, the
// transport's opening and the shut-down with its statistics.
#include "link/link_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "link/link_version.h"
#include "link/session_record.h"
#include "link/transport/session.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/link/net_fake.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

// Takes the global session S through its stages and reads the result from its fields, the
// accessors and the log lines. up_session fills S by hand as up but not yet released, mp_release
// opens the accessors, and link_sess_shutdown ends the session if something is open, which
// hub_mode stands for in tests without a transport. The later tests open a transport on the fake
// network through rr_open. The reset on both sides of a test matters because the ring count and
// the neighbour hooks outlast link_sess_clear.
class LinkSession : public ::testing::Test {
 protected:
  void SetUp() override { link_sess_reset(); }
  void TearDown() override { link_sess_reset(); }
  // A session whose membership the test fixes, as the lobby would.
  static link_session& up_session(int unit, int units, int delay, uint8_t flags) {
    // Clears the session and nothing more: hooks and a clock that a test set before this call stay
    // in force, which the release and shut-down tests depend on.
    link_sess_clear();
    link_session& s = S;
    s.unit = unit;
    s.units = units;
    s.delay = delay;
    s.flags = flags;
    s.up = 1;
    s.host = unit == 1;
    return s;
  }
};

// ---- the saved back-end choice ------------------------------------------------------

TEST_F(LinkSession, BackendFromTheSettingsFile) {
  scratch_dir dir("link_backend");
  struct backend_case {
    const char* name;
    const char* text;
    int saved;
  } cases[] = {
      {"modern", "link_backend=modern\n", 1},
      {"MODERN and more: the first six characters count", "link_backend=MODERNx\n", 1},
      {"the number 1", "link_backend=1\n", 1},
      {"the number 2", "link_backend=2\n", 0},
      {"lockstep", "link_backend=lockstep\n", 0},
      {"the last line wins", "link_backend=modern\nvolume=3\nlink_backend=lockstep\n", 0},
      {"the last line wins, MODERN", "link_backend=0\nlink_backend=MODERN\n", 1},
      {"another key", "xlink_backend=modern\nlink_backendx=modern\n", 0},
      {"no line", "volume=3\n", 0},
      {"no line end", "link_backend=modern", 1},
  };
  for (const backend_case& c : cases) {
    std::string path = dir / "vornrace.ini";
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the session reads it.
    std::ofstream(path) << c.text;
    // Must be called for each case even though the path is the same: the choice is read once and
    // kept, and naming the file makes the next question read it again.
    link_sess_settings_file(path.c_str());
    EXPECT_EQ(backend_saved(), c.saved) << c.name;
    EXPECT_EQ(link_sess_backend(), c.saved) << c.name;
    EXPECT_STREQ(link_sess_backend_ini(), c.saved ? "modern" : "lockstep") << c.name;
  }
  link_sess_settings_file((dir / "missing.ini").c_str());
  EXPECT_EQ(backend_saved(), 0) << "no file: lockstep";
}

TEST_F(LinkSession, BackendIsReadOnceThenKept) {
  scratch_dir dir("link_backend_once");
  std::string path = dir / "vornrace.ini";
  std::ofstream(path) << "link_backend=modern\n";
  link_sess_settings_file(path.c_str());
  EXPECT_EQ(backend_saved(), 1);
  std::ofstream(path) << "link_backend=lockstep\n";
  EXPECT_EQ(backend_saved(), 1) << "the first read is kept";
  EXPECT_EQ(link_sess_backend_set(0), 0);
  EXPECT_EQ(backend_saved(), 0) << "the choice set for this run";
  // 7 is stored as 1, and the call returns what it stored.
  EXPECT_EQ(link_sess_backend_set(7), 1);
  EXPECT_STREQ(link_sess_backend_ini(), "modern");
}

TEST_F(LinkSession, BackendFromTheWorkingFolderByDefault) {
  // The tests run in a scratch folder of their own.
  std::ofstream("vornrace.ini") << "link_backend=modern\n";
  // Without a path the session reads vornrace.ini in the working folder.
  link_sess_settings_file(nullptr);
  EXPECT_EQ(backend_saved(), 1);
  // Removed so that a later test which reads the default file does not find this choice.
  std::remove("vornrace.ini");
}

TEST_F(LinkSession, BackendSwitchDecidesWhenSet) {
  // The saved choice is the opposite of what the switch asks for, here and in the second half, so
  // the answer can come from the switch alone.
  link_sess_backend_set(0);
  for (const char* on : {"modern", "MODERN", "1"}) {
    scoped_switch backend("KT_LINK_BACKEND", on);
    EXPECT_EQ(link_sess_backend(), 1) << on;
    EXPECT_STREQ(link_sess_backend_ini(), "lockstep") << "the saved choice stays";
  }
  link_sess_backend_set(1);
  // The switch is stricter than the settings file about what follows the word, and mixed case does
  // not match: "Modern" gives lockstep although the saved choice is 1.
  for (const char* off : {"lockstep", "Modern", "2", ""}) {
    scoped_switch backend("KT_LINK_BACKEND", off);
    EXPECT_EQ(link_sess_backend(), 0) << off;
  }
}

// ---- the version ---------------------------------------------------------------------

TEST_F(LinkSession, VersionTextIsTheBuildsAndTheSameForEveryBuild) {
  EXPECT_EQ(std::string(link_sess_version_text()), std::string("vorn-link/1 v0.0.15 ") + k_link_build);
  EXPECT_STREQ(k_link_program_version, "v0.0.15");
  // Clearing the session copies the version text into S.
  link_sess_clear();
  EXPECT_STREQ(S.version, link_sess_version_text());
  {
    // The switch is looked up at each call, so the text changes at once inside this scope and
    // again with the long text below.
    scoped_switch version("KT_LINK_VERSION", "test build");
    EXPECT_STREQ(link_sess_version_text(), "test build");
  }
  std::string long_text(80, 'v');
  scoped_switch version("KT_LINK_VERSION", long_text.c_str());
  // Text from the switch is cut: of 80 characters the first 63 come back.
  EXPECT_EQ(std::string(link_sess_version_text()), long_text.substr(0, 63));
}

// ---- accessors -------------------------------------------------------------------------

TEST_F(LinkSession, AccessorsAnswerOnlyAfterTheRelease) {
  link_session& s = up_session(2, 3, 1,
                               k_link_flag_contact_off | k_link_flag_catchup_off | k_link_flag_rivals_off |
                                   k_link_flag_leaver_park);
  s.field = 77;
  // Marked by hand, without a park, so the accessor's own rules can be seen: the mark is there
  // from the start, yet it counts only after the release.
  s.units_state[3].parked = 1;
  EXPECT_EQ(link_sess_unit(), 0);
  EXPECT_EQ(link_sess_units(), 0);
  EXPECT_EQ(link_sess_contact_off(), 0);
  EXPECT_EQ(link_sess_catchup_off(), 0);
  EXPECT_EQ(link_sess_rivals_off(), 0);
  EXPECT_EQ(link_sess_field(), 0u);
  EXPECT_EQ(link_sess_unit_parked(0), 0);
  EXPECT_EQ(link_sess_unit_parked(3), 0);
  EXPECT_EQ(link_sess_flags(), int(s.flags)) << "the flags answer before the release too";
  (void)log_of([] { mp_release(); });
  EXPECT_EQ(link_sess_unit(), 2);
  EXPECT_EQ(link_sess_units(), 3);
  EXPECT_EQ(link_sess_contact_off(), 1);
  EXPECT_EQ(link_sess_catchup_off(), 1);
  EXPECT_EQ(link_sess_rivals_off(), 1);
  EXPECT_EQ(link_sess_field(), 77u);
  // Unit 0 asks whether some unit is parked; the other numbers ask about that unit.
  EXPECT_EQ(link_sess_unit_parked(0), 1);
  EXPECT_EQ(link_sess_unit_parked(3), 1);
  EXPECT_EQ(link_sess_unit_parked(1), 0);
  EXPECT_EQ(link_sess_unit_parked(2), 0) << "this unit";
  EXPECT_EQ(link_sess_unit_parked(4), 0) << "past N";
  EXPECT_EQ(link_sess_unit_parked(-1), 0);
}

TEST_F(LinkSession, NoUnitCountsAsParkedOnceTheRingIsCut) {
  link_session& s = up_session(1, 3, 1, k_link_flag_leaver_park);
  s.units_state[2].parked = 1;
  s.units_state[3].parked = 1;
  (void)log_of([] { mp_release(); });
  EXPECT_EQ(link_sess_unit_parked(0), 1);
  // The marks of units 2 and 3 stay set; the cut alone turns both answers to 0.
  s.cut = 1;
  EXPECT_EQ(link_sess_unit_parked(0), 0);
  EXPECT_EQ(link_sess_unit_parked(2), 0);
}

TEST_F(LinkSession, StatusTextOnlyWhileMODERNIsWantedAndUp) {
  link_session& s = up_session(1, 2, 1, k_link_flag_modern);
  // The text is in place before the release, so what hides it until then is the session's stage
  // and not a missing text.
  std::snprintf(s.status, sizeof s.status, "MODERN 2/2");
  EXPECT_STREQ(link_sess_status(), "");
  (void)log_of([] { mp_release(); });
  EXPECT_STREQ(link_sess_status(), "MODERN 2/2");
  s.up = 0;
  EXPECT_STREQ(link_sess_status(), "");
}

TEST_F(LinkSession, SettingsPin) {
  link_sess_clear();
  // 9 is a marker: without a pin the call must leave the caller's values as they are.
  uint8_t a = 9, b = 9;
  EXPECT_EQ(link_sess_settings_pin(&a, &b), 0);
  EXPECT_EQ(a, 9);
  S.pin_set = 1;
  S.pin_a = 2;
  S.pin_b = 3;
  EXPECT_EQ(link_sess_settings_pin(&a, &b), 1);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
}

TEST_F(LinkSession, PeerTimeoutFromTheFirstSwitchThatHoldsAPositiveNumber) {
  // KT_LINK_TIMEOUT_MS is asked first. A value that is not positive counts as not set: "0" falls
  // through to 1234, and "-5" followed by "0" falls through to the default of 5000 with
  // from_switch at 0.
  struct timeout_case {
    const char* ms;
    const char* plain;
    uint32_t expect;
    int from_switch;
  } cases[] = {
      {nullptr, nullptr, 5000, 0}, {"700", nullptr, 700, 1}, {nullptr, "1234", 1234, 1},
      {"700", "1234", 700, 1},     {"0", "1234", 1234, 1},   {"-5", "0", 5000, 0},
  };
  for (const timeout_case& c : cases) {
    scoped_switch ms{"KT_LINK_TIMEOUT_MS", c.ms};
    scoped_switch plain{"KT_LINK_TIMEOUT", c.plain};
    // The switches are read while the session is cleared, so this has to come after both are set.
    link_sess_clear();
    EXPECT_EQ(S.peer_timeout_ms, c.expect) << (c.ms ? c.ms : "-") << " " << (c.plain ? c.plain : "-");
    EXPECT_EQ(S.timeout_from_switch, c.from_switch) << (c.ms ? c.ms : "-") << " " << (c.plain ? c.plain : "-");
  }
}

// ---- the release ----------------------------------------------------------------------

TEST_F(LinkSession, ReleaseLine) {
  struct line_case {
    int unit, units, delay;
    uint8_t flags;
    const char* tail;  // after the version
  } cases[] = {
      {1, 2, 1, 0, "\", backend LOCKSTEP\n"},
      {2, 2, 2, k_link_flag_modern, "\", backend MODERN\n"},
      {3, 4, 3, k_link_flag_contact_off | k_link_flag_leaver_park | k_link_flag_catchup_off | k_link_flag_rivals_off,
       "\", CONTACT OFF, LEAVER PARK, CATCH-UP OFF, COMPUTER CARS OFF, backend LOCKSTEP\n"},
  };
  for (const line_case& c : cases) {
    up_session(c.unit, c.units, c.delay, c.flags);
    std::string line = log_of([] { mp_release(); });
    char head[160];
    // head opens the quote around the version and each tail closes it. Unit 1 is the MASTER and
    // the others read SLAVE; the tails list the options in the order of the log line, not in the
    // order of the flags above.
    std::snprintf(head, sizeof head, "[link] session up: unit %d of %d (%s), lockstep delay %d %s, version \"%s",
                  c.unit, c.units, c.unit == 1 ? "MASTER" : "SLAVE", c.delay, c.delay == 1 ? "field" : "fields",
                  link_sess_version_text());
    EXPECT_EQ(line, std::string(head) + c.tail);
  }
}

TEST_F(LinkSession, ReleaseReadsFieldForOneAndFieldsForTwo) {
  up_session(1, 2, 1, 0);
  // The comma belongs to the search, so that "field" does not also match the start of "fields".
  EXPECT_NE(log_of([] { mp_release(); }).find("lockstep delay 1 field,"), std::string::npos);
  up_session(1, 2, 2, 0);
  EXPECT_NE(log_of([] { mp_release(); }).find("lockstep delay 2 fields,"), std::string::npos);
}

TEST_F(LinkSession, ReleaseCountsRingsAndSetsUpMODERN) {
  // The hooks are lambdas without captures, so the counters have to be static. They are set to 0
  // on the next line because statics keep their values if the test runs again in one process.
  static int in_session, remembered, cleared, set_up;
  in_session = remembered = cleared = set_up = 0;
  link_sess_neighbours n{};
  n.lobby_in_session = [] { in_session++; };
  n.lobby_remember_host = [] { remembered++; };
  n.modern_clear = [] { cleared++; };
  n.modern_setup = [] { set_up++; };
  // Set before up_session; the hooks still run at the release, which shows that clearing the
  // session keeps them.
  link_sess_set_neighbours(&n);
  net_fake_reset(1);
  net_fake_set_us(123456789);
  link_sess_set_us_clock(net_fake_now_us);
  link_session& s = up_session(2, 2, 1, k_link_flag_modern);
  // Counts from before the race, nonzero so that the release can be seen to set them to 0.
  s.frames_sent = 5;
  s.bytes_sent = 500;
  (void)log_of([] { mp_release(); });
  EXPECT_EQ(link_sess_kept().ring_number, 1);
  EXPECT_EQ(s.modern_wanted, 1);
  EXPECT_EQ(s.trim, 1);
  EXPECT_EQ(s.frames_sent, 0u);
  EXPECT_EQ(s.bytes_sent, 0u);
  EXPECT_EQ(s.release_us, 123456789u);
  EXPECT_EQ(in_session, 1);
  EXPECT_EQ(remembered, 1) << "a joiner remembers its host";
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(set_up, 1);
  // The second ring is a host's and without MODERN: modern_clear runs at this release too, while
  // modern_setup and lobby_remember_host do not.
  up_session(1, 2, 1, 0);
  (void)log_of([] { mp_release(); });
  EXPECT_EQ(link_sess_kept().ring_number, 2) << "the count outlasts the session";
  EXPECT_EQ(S.modern_wanted, 0);
  EXPECT_EQ(S.trim, 0);
  EXPECT_EQ(remembered, 1) << "the host remembers none";
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(set_up, 1);
  link_sess_set_us_clock(nullptr);
}

TEST_F(LinkSession, HashLogWrittenAnewThenAppended) {
  scratch_dir dir("link_hashlog");
  std::string path = dir / "hashes.txt";
  // Old content, which the first release has to remove and the second must not: the file is
  // started anew once and then extended.
  std::ofstream(path) << "old\n";
  scoped_switch hashlog("KT_LINK_HASHLOG", path.c_str());
  link_session& s = up_session(1, 2, 1, 0);
  s.hub_mode = 1;  // a session that is open, so the shut-down closes it
  (void)log_of([] {
    mp_release();
    link_sess_shutdown();
  });
  EXPECT_EQ(file_bytes(path), "# unit 1 units 2 delay 1\n");
  // up_session clears the session in between, so the knowledge that the file was already begun is
  // kept outside it.
  up_session(2, 3, 2, 0).hub_mode = 1;
  (void)log_of([] {
    mp_release();
    link_sess_shutdown();
  });
  EXPECT_EQ(file_bytes(path), "# unit 1 units 2 delay 1\n# unit 2 units 3 delay 2\n");
}

// ---- the shut-down -----------------------------------------------------------------------

TEST_F(LinkSession, ShutdownStatisticsLines) {
  struct end_case {
    const char* name;
    uint8_t flags;
    uint64_t skipped, filtered;
    // contact_skipped feeds two different lines, and the flag picks which: the CONTACT OFF line is
    // printed even for 0 tests, the LEAVER PARK line here reports 12.
    std::string lines;
  } cases[] = {
      {"plain", 0, 0, 0, ""},
      {"CONTACT OFF", k_link_flag_contact_off, 0, 0,
       "[link] CONTACT OFF: 0 player-player pair tests skipped by the collision pass\n"},
      {"parked cars skipped", k_link_flag_leaver_park, 12, 0,
       "[link] LEAVER PARK: 12 pair tests with a parked car skipped by the collision pass\n"},
      {"roster filtered", 0, 0, 3,
       "[link] 3 packets delivered without a cabinet that left before its race (WP RESYNC)\n"},
  };
  for (const end_case& c : cases) {
    link_session& s = up_session(2, 3, 1, c.flags);
    s.hub_mode = 1;
    // These counts are set before the release and still printed at the end, so the release must
    // leave them alone, unlike frames_sent and bytes_sent, which it sets to 0.
    s.field = 1234;
    s.waits = 5;
    s.waited_ms = 250;
    s.contact_skipped = c.skipped;
    s.roster_filtered = c.filtered;
    (void)log_of([] { mp_release(); });
    std::string lines = log_of([] { link_sess_shutdown(); });
    // CONTACT OFF shows twice: as a suffix of the first line and as a line of its own.
    std::string head = std::string("[link] session end: unit 2 of 3, 1234 fields, 5 waits for peers (250 ms)") +
                       (c.flags & k_link_flag_contact_off ? ", CONTACT OFF" : "") + "\n";
    EXPECT_EQ(lines, head + c.lines) << c.name;
    EXPECT_EQ(s.up, 0) << c.name;
    EXPECT_EQ(s.released, 0) << c.name;
    EXPECT_EQ(s.hub_mode, 0) << c.name;
    EXPECT_EQ(s.roster_filtered, 0u) << c.name;
  }
}

TEST_F(LinkSession, ShutdownOfASessionNeverUpPrintsNothing) {
  link_session& s = up_session(1, 2, 1, 0);
  // Open at the hub but never up: the shut-down has something to close and still nothing to
  // report.
  s.up = 0;
  s.hub_mode = 1;
  EXPECT_EQ(log_of([] { link_sess_shutdown(); }), "");
  EXPECT_EQ(s.hub_mode, 0);
}

TEST_F(LinkSession, ShutdownWithNothingOpenDoesNothing) {
  static int reset;
  reset = 0;
  link_sess_neighbours n{};
  // The lobby says it is listing in both halves of the test, so the first shut-down is held back
  // by lobby_mode being 0.
  n.lobby_listing = [] { return 1; };
  n.lobby_reset_phase = [] { reset++; };
  link_sess_set_neighbours(&n);
  link_session& s = up_session(1, 2, 1, 0);
  EXPECT_EQ(log_of([] { link_sess_shutdown(); }), "");
  EXPECT_EQ(reset, 0) << "not in lobby mode";
  // With no transport, no hub session and no lobby the shut-down returns before it touches the
  // session, so up keeps its 1.
  EXPECT_EQ(s.up, 1) << "nothing is open";
  s.lobby_mode = 1;
  net_fake_reset(1);
  s.platform = net_fake_ops(0);
  // Opens the socket through the platform calls alone, with no transport instance, as the state of
  // a lobby that only lists sessions.
  ASSERT_EQ(s.platform->open(k_test_lan_port, 1), 0);
  link_sess_shutdown();
  EXPECT_EQ(reset, 1) << "a lobby listing sessions";
  EXPECT_EQ(net_fake_port(0), -1) << "the list's socket closed";
}

TEST_F(LinkSession, ShutdownKeepsAHubSessionTheHubKeeps) {
  static int ends;
  ends = 0;
  link_sess_neighbours n{};
  n.hub_end = [](int up) {
    // Adds 10 for a call with the session up and 1 for a call without, so a total of 10 proves a
    // single call, made while up was still set.
    ends += up ? 10 : 1;
    // A nonzero answer means the hub keeps the session, and the shut-down then leaves hub_mode and
    // the pin in place while it still takes up down.
    return 1;
  };
  link_sess_set_neighbours(&n);
  link_session& s = up_session(1, 2, 1, 0);
  s.hub_mode = 1;
  s.pin_set = 1;
  (void)log_of([] { link_sess_shutdown(); });
  EXPECT_EQ(ends, 10);
  EXPECT_EQ(s.hub_mode, 1) << "kept open at the hub";
  EXPECT_EQ(s.pin_set, 1);
  EXPECT_EQ(s.up, 0);
}

TEST_F(LinkSession, ShutdownEndsTheTransport) {
  // Here a real transport instance on the fake network is what the shut-down finds open, so
  // hub_mode is not needed.
  std::unique_ptr<lan_session> lan = lan_session::host(2);
  ASSERT_TRUE(lan && lan->ok());
  (void)log_of([] { mp_release(); });
  std::string lines = log_of([] { link_sess_shutdown(); });
  EXPECT_EQ(lines, "[link] session end: unit 1 of 2, 0 fields, 0 waits for peers (0 ms)\n");
  EXPECT_EQ(S.transport, nullptr);
  EXPECT_EQ(net_fake_port(0), -1) << "the socket closed";
  EXPECT_EQ(link_sess_unit(), 0);
}

// ---- opening the transport ------------------------------------------------------------------

TEST_F(LinkSession, OpenAsHost) {
  net_fake_reset(1);
  link_sess_clear();
  link_session& s = S;
  EXPECT_EQ(s.lan_port, k_link_lan_port) << "a session opens on the lobby's port";
  s.platform = net_fake_ops(0);
  s.options = fake_plat_options::on(0);
  // Replaces the default port, which was checked just above, before rr_open uses it.
  s.lan_port = k_test_lan_port;
  s.seats = 4;
  ASSERT_EQ(rr_open(1, nullptr), 0);
  EXPECT_EQ(s.host, 1);
  EXPECT_EQ(fake_plat_options::bias, k_tql_bias_host);
  // A host hands over no port of its own choice here and still ends up on lan_port, as the check
  // of the fake socket shows.
  EXPECT_EQ(fake_plat_options::bind_port, -1);
  EXPECT_EQ(fake_plat_options::logger, &rr_log_fn);
  EXPECT_EQ(s.address_count, 0);
  EXPECT_EQ(s.fan_out, 0);
  ASSERT_NE(s.transport, nullptr);
  EXPECT_EQ(net_fake_port(0), k_test_lan_port);
  EXPECT_EQ(tqlink_get_state(s.transport), k_tqlink_lobby);
  // The seats of the session become the number of players the transport waits for.
  EXPECT_EQ(tqlink_expected_players(s.transport), 4);
}

TEST_F(LinkSession, OpenAsJoinerAimedAtAHost) {
  net_fake_reset(1);
  link_sess_clear();
  link_session& s = S;
  s.platform = net_fake_ops(1);
  s.options = fake_plat_options::on(1);
  s.lan_port = k_test_lan_port;
  tql_addr host{};
  host.address = 0x0A000002;
  host.port = k_test_lan_port;
  ASSERT_EQ(rr_open(0, &host), 0);
  EXPECT_EQ(s.host, 0);
  EXPECT_EQ(fake_plat_options::bias, k_tql_bias_join);
  // Port 0 leaves the choice to the system, so a joiner does not claim the lobby's port.
  EXPECT_EQ(fake_plat_options::bind_port, 0);
  ASSERT_EQ(s.address_count, 1);
  EXPECT_EQ(s.addresses[0].address, host.address);
  EXPECT_EQ(s.addresses[0].port, host.port);
  // An address to aim at switches fan_out on; opening without one leaves it at 0.
  EXPECT_EQ(s.fan_out, 1);
  // Opening again as host keeps the instance and forgets the aim.
  tqlink_instance* instance = s.transport;
  ASSERT_EQ(rr_open(1, nullptr), 0);
  EXPECT_EQ(s.transport, instance);
  EXPECT_EQ(s.address_count, 0);
  EXPECT_EQ(s.fan_out, 0);
}

TEST_F(LinkSession, OpenThatCannotBindSaysWhichPort) {
  net_fake_reset(1);
  for (int host : {1, 0}) {
    // The platform, the options and the port live in S, so they are set again after each clear.
    link_sess_clear();
    link_session& s = S;
    s.platform = net_fake_ops(0);
    s.options = fake_plat_options::on(0);
    s.lan_port = k_test_lan_port;
    net_fake_refuse_open(0, true);
    std::string line;
    int answer = 0;
    // log_of returns the text, so the answer of rr_open is carried out of the lambda by reference.
    line = log_of([&] { answer = rr_open(host, nullptr); });
    EXPECT_EQ(answer, -1);
    // The line names the port that was asked for: the lobby's for a host, 0 for a joiner.
    EXPECT_EQ(line, host ? "[link] cannot open UDP port 40265\n" : "[link] cannot open UDP port 0\n");
    EXPECT_EQ(s.transport, nullptr);
  }
}

TEST_F(LinkSession, TransportLinesOnlyUnderTheTrace) {
  EXPECT_EQ(log_of([] { rr_log_fn("hello"); }), "");
  // The switch is looked up at each call: the same function was silent one line earlier.
  scoped_switch trace("KT_LINK_TRACE", "1");
  EXPECT_EQ(log_of([] { rr_log_fn("hello"); }), "[tqlink] hello\n");
}

TEST_F(LinkSession, PortStateAndProbesOutlastASession) {
  link_sess_port_state(17, 2, 3);
  auto ground = [](double, double, double, double*) { return 1; };
  link_sess_set_probes(ground, nullptr);
  link_sess_clear();
  EXPECT_EQ(link_sess_kept().own_state, 17);
  // The cast turns the lambda into the same plain function pointer that link_sess_set_probes
  // received, so the two compare equal.
  EXPECT_EQ(link_sess_ground_probe(), static_cast<link_ground_probe>(ground));
}

}  // namespace
}  // namespace kt_test
