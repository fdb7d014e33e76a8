// The menu bridge: opening and keeping a lobby, this unit's number, the
// display name, AUTO JOIN's presses and the pages' record and commands.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "link/hub/hub_client.h"
#include "link/lobby/lobby.h"
#include "link/session_record.h"
#include "tests/link/lobby/lobby_fixture.h"

namespace kt_test {
namespace {

using Bridge = LobbyTest;

// Reads the whole file into a string; a file that cannot be opened gives an empty string, so the
// comparisons on the text fail instead of crashing.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Bridge, TheFirstLobbySendsTheLogToTheSwitchFile) {
  // mkstemp writes the final name into this array, so it must be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/vorn_link_log_XXXXXX";
  int made = mkstemp(path);
  ASSERT_GE(made, 0);
  ::close(made);
  {
    // The temporary stream closes at the end of the statement, so the older line is on disk before
    // the lobby opens the file.
    std::ofstream(path) << "older line\n";
    scoped_switch log{"KT_LINK_LOG", path};
    std::fflush(stderr);
    // The lobby points descriptor 2 at the file, so a duplicate is kept here and put back before
    // the text is checked. Otherwise the output of later tests would go to the temporary file.
    int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(link_sess_menu_open(1, 2, 0, 0, 0, &ops_), 0);
    ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
  }
  std::string text = file_text(path);
  const std::string line = "[link] KT_LINK_LOG: this log (build r1)\n";
  // rfind with position 0 can only match at the very start, so this is a prefix test: the older
  // line survives and the log's own line follows it directly.
  EXPECT_EQ(text.rfind("older line\n" + line, 0), 0u) << "appended, opening with its line: " << text;
  // The opening line is 40 characters long and its first copy starts at 11, after the older line.
  // A search from 40 passes that copy and can only find a second one.
  EXPECT_EQ(text.find(line, line.size()), std::string::npos) << "only the first lobby reopens it";
  std::remove(path);
}

TEST_F(Bridge, ALogFileThatCannotBeOpenedLeavesTheLogWhereItWas) {
  scoped_switch log{"KT_LINK_LOG", "/nonexistent-folder/link.log"};
  // Descriptor 2 is compared by inode before and after the open: the same number means that stderr
  // still leads to the same file.
  struct stat before {}, after {};
  ASSERT_EQ(::fstat(2, &before), 0);
  std::string said = log_of([&] { ASSERT_EQ(link_sess_menu_open(1, 2, 0, 0, 0, &ops_), 0); });
  ASSERT_EQ(::fstat(2, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_NE(said.find("[link] KT_LINK_LOG: /nonexistent-folder/link.log cannot be opened (No such file or "
                      "directory): the log stays where it was\n"),
            std::string::npos)
      << said;
}

TEST_F(Bridge, PlayersAreClampedToTwoToEight) {
  // A request of 1 is raised to 2, 12 is cut to 8, and 5 is inside the range and kept. The lobby's
  // record and the session's record must agree on the result.
  for (auto [asked, kept] : {std::pair{1, 2}, {12, 8}, {5, 5}}) {
    ASSERT_EQ(link_sess_menu_open(1, asked, 0, 0, 0, &ops_), 0);
    EXPECT_EQ(M.players, kept) << asked;
    EXPECT_EQ(S.seats, kept) << asked;
  }
  // The menu's ring has a name of its own; the direct start expects plain "lockstep".
  EXPECT_STREQ(ops_.name, "lockstep (MULTIPLAYER page)");
}

// A lobby is kept only when the same role asks again, and for a host also with the same PLAYERS.
// Opening with another count makes a new session id, so rows that others hold for the old lobby no
// longer match it.
TEST_F(Bridge, AnOpenLobbyIsKeptOnlyForItsOwnRoleAndPlayers) {
  ASSERT_EQ(link_sess_menu_open(1, 4, 0, 0, 0, &ops_), 0);
  uint32_t id = M.session_id;
  EXPECT_EQ(M.phase, k_phase_host_open);
  EXPECT_EQ(link_sess_menu_lobby_open(1, 4), 1);
  EXPECT_EQ(link_sess_menu_lobby_open(1, 5), 0);
  EXPECT_EQ(link_sess_menu_lobby_open(2, 4), 0);
  EXPECT_EQ(link_sess_menu_lobby_open(3, 4), 0);
  ASSERT_EQ(link_sess_menu_open(1, 5, 0, 0, 0, &ops_), 0);
  EXPECT_NE(M.session_id, id);
  // Role and players still match here, so the refusal can come only from the session being up.
  S.up = 1;
  EXPECT_EQ(link_sess_menu_lobby_open(1, 5), 0) << "a session already up is never kept";

  ASSERT_EQ(link_sess_menu_open(2, 4, 0, 0, 0, &ops_), 0);
  EXPECT_EQ(M.phase, k_phase_list);
  EXPECT_EQ(link_sess_menu_lobby_open(1, 4), 0);
  EXPECT_EQ(link_sess_menu_lobby_open(2, 7), 1) << "a joiner's PLAYERS does not count";
}

TEST_F(Bridge, HostFlagsComeFromTheSettings) {
  ASSERT_EQ(link_sess_menu_open(1, 2, 7, 1, 0, &ops_), 0);
  // The settings 7 and 1 together give these four flags. The check is for equality, so an extra
  // bit fails it too.
  EXPECT_EQ(S.flags, k_link_flag_contact_off | k_link_flag_leaver_park | k_link_flag_catchup_off |
                         k_link_flag_rivals_off);
  // The settings are the same and the host's flags are still set from the open above, so a
  // joiner's open has to clear them.
  ASSERT_EQ(link_sess_menu_open(2, 2, 7, 1, 0, &ops_), 0);
  EXPECT_EQ(S.flags, 0) << "a joiner takes the host's flags with START";
}

// Before the release the unit follows from the role, 1 for the host and 2 for the joiner, and the
// number of units is 0. Afterwards both come from the session record; 3 of 4 is used because the
// role alone could not give it.
TEST_F(Bridge, UnitBeforeAndAfterTheRelease) {
  ASSERT_EQ(link_sess_menu_open(1, 2, 0, 0, 0, &ops_), 0);
  EXPECT_EQ(link_sess_menu_unit(), 1);
  EXPECT_EQ(link_sess_menu_units(), 0);
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  EXPECT_EQ(link_sess_menu_unit(), 2);
  S.unit = 3;
  S.units = 4;
  S.released = 1;
  EXPECT_EQ(link_sess_menu_unit(), 3);
  EXPECT_EQ(link_sess_menu_units(), 4);
}

TEST_F(Bridge, DisplayNameFromTheComputerName) {
  struct named {
    const char* computer;
    const char* shown;
  };
  // The name is cut at the first dot, put in capitals and limited to 16 characters, and a byte
  // outside ASCII becomes a question mark. When nothing is left, as with ".x", the fixed name
  // stands in.
  for (const named& c : {named{"game-pc.lan", "GAME-PC"}, named{".x", "VORN RACE"}, named{"", "VORN RACE"},
                         named{"caf\xE9", "CAF?"}, named{"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOP"}}) {
    link_lobby_reset(computer_name);
    // Set after the reset, so the name must be read later than the reset for these cases to pass.
    g_name = c.computer;
    EXPECT_STREQ(link_sess_hostname(), c.shown) << c.computer;
  }
}

TEST_F(Bridge, OnlineNameTakesSixteenAndDropsTrailingBlanks) {
  kaltorrecomp_online_name_set("abcdefghijklmnopqrst");
  EXPECT_STREQ(link_sess_hostname(), "ABCDEFGHIJKLMNOP");
  // Leading blanks count as part of the name; only those at the end are dropped.
  kaltorrecomp_online_name_set("  ab  ");
  EXPECT_STREQ(link_sess_hostname(), "  AB");
  // The name set before this must be cleared too: the answer is the computer's name again, not "
  // AB".
  kaltorrecomp_online_name_set("   ");
  EXPECT_STREQ(link_sess_hostname(), "TESTPC") << "a name of blanks is no name";
  kaltorrecomp_online_name_set(nullptr);
  EXPECT_STREQ(link_sess_hostname(), "TESTPC");
}

TEST_F(Bridge, AutoJoinPressesStartEightFieldsOfSixteenAtTheLinkEntry) {
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 1, &ops_), 0);
  link_sess_port_state(15, 0, 0);
  EXPECT_EQ(link_sess_autojoin_buttons(0), 0u) << "nothing before the release";
  S.released = 1;
  // Bit 3 of the field number splits each 16 fields in half: 0 to 7 press, 8 to 15 do not, 16 to
  // 23 press again. Forty fields cover two and a half rounds.
  for (uint64_t field = 0; field < 40; ++field)
    EXPECT_EQ(link_sess_autojoin_buttons(field), (field & 8) ? 0u : 0x10u) << field;
  link_sess_port_state(13, 0, 0);
  // Field 0 lies in the pressing half, so a zero here comes from the port state and not from the
  // gap between presses.
  EXPECT_EQ(link_sess_autojoin_buttons(0), 0u);
  link_sess_port_state(14, 0, 0);
  // State and cut change together, so this shows only that a cut session in state 14 gets no
  // press.
  S.cut = 1;
  EXPECT_EQ(link_sess_autojoin_buttons(0), 0u);
}

TEST_F(Bridge, TestPressesReplaceAutoJoinInTheirFields) {
  // Two presses written as ring number, first field and buttons. AUTO JOIN is off in this lobby,
  // so the bits seen below come from this switch alone.
  scoped_switch press("KT_LINK_TEST_PRESS", "1:10:0x400,1:12:0x800");
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  S.released = S.up = 1;
  link_sess_kept().ring_number = 1;
  S.field = 9;
  EXPECT_EQ(link_sess_autojoin_buttons(0), 0u);
  S.field = 11;
  EXPECT_EQ(link_sess_autojoin_buttons(0), 0x400u);
  S.field = 12;
  // The presses overlap at field 12 and their bits are combined: 0x400 | 0x800 = 0xC00.
  EXPECT_EQ(link_sess_autojoin_buttons(0), 0xC00u);
  S.field = 18;
  // The press from field 10 has ended by field 18, eight fields on, while the one from field 12 is
  // still held.
  EXPECT_EQ(link_sess_autojoin_buttons(0), 0x800u);
  // Field 18 still lies inside the second press, so only the other ring number silences it.
  link_sess_kept().ring_number = 2;
  EXPECT_EQ(link_sess_autojoin_buttons(0), 0u);
}

TEST_F(Bridge, MessagesReachThePagesReworded) {
  struct worded {
    const char* said;
    const char* shown;
  };
  ASSERT_EQ(link_sess_menu_open(1, 2, 0, 0, 0, &ops_), 0);
  // "THE HOST LEFT: HUB FULL" passes through unchanged, so the rewording is no plain replacement
  // of the word HUB.
  for (const worded& c : {worded{"CANNOT FIND THE HUB", "CANNOT REACH THE ONLINE SERVICE"},
                          worded{"THE HOST LEFT: HUB FULL", "THE HOST LEFT: HUB FULL"},
                          worded{"NO ANSWER FROM THE HUB", "NO ANSWER FROM THE ONLINE SERVICE"},
                          worded{"THE HUB IS FULL", "THE ONLINE SERVICE IS FULL"},
                          worded{"WRONG KEY", "THE ONLINE SERVICE REFUSED THIS VERSION"},
                          worded{"NOBODY HAS JOINED YET", "NOBODY HAS JOINED YET"}}) {
    lobby_message(c.said);
    link_ui_info info;
    link_sess_ui_info(&info);
    EXPECT_STREQ(info.message, c.shown) << c.said;
  }
  // The clock moves by exactly the display time, so the message is already gone at the limit
  // itself.
  net_fake_advance_ms(k_lobby_message_ms);
  link_ui_info info;
  link_sess_ui_info(&info);
  EXPECT_STREQ(info.message, "") << "a message is shown for 4,000 ms";
}

TEST_F(Bridge, PagesSeeTheHostingLobby) {
  link_ui_info info;
  link_sess_ui_info(&info);
  EXPECT_EQ(info.kind, 0) << "no lobby";
  ASSERT_EQ(link_sess_menu_open(1, 3, 0, 0, 0, &ops_), 0);
  link_sess_ui_info(&info);
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(info.state, 1);
  EXPECT_EQ(info.open, 1);
  EXPECT_EQ(info.count, 1);
  EXPECT_EQ(info.size, 3);
  EXPECT_STREQ(info.name, "TESTPC");
  EXPECT_EQ(info.service, 0) << "a LAN lobby has no online service";
}

TEST_F(Bridge, AskingAgainSendsTheLobbyQueryAtOnce) {
  ASSERT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), 0);
  // The first step sends the query to two addresses. The step 100 ms later is too early for
  // another, which makes the two extra packets after command 4 its own doing.
  lobby_field();
  uint64_t sent = net_fake_count(0).sent;
  EXPECT_EQ(sent, 2u) << "the broadcast and 127.0.0.1";
  net_fake_advance_ms(100);
  lobby_field();
  EXPECT_EQ(net_fake_count(0).sent, sent);
  link_sess_ui_cmd(4, 0);
  lobby_field();
  EXPECT_EQ(net_fake_count(0).sent, sent + 2);
}

TEST_F(Bridge, AnOnlineLobbyOpensWithoutItsHub) {
  hub_client_reset();
  // Unlike a LAN lobby whose socket is refused, an online lobby opens anyway, shows the failure as
  // a message and keeps trying.
  ASSERT_EQ(link_sess_menu_open(3, 4, 0, 0, 0, &ops_), 0) << "a hub that cannot open is no failure";
  EXPECT_EQ(M.phase, k_phase_online_host);
  EXPECT_NE(S.flags & k_link_flag_modern, 0);
  link_ui_info info;
  link_sess_ui_info(&info);
  EXPECT_EQ(info.kind, 3);
  EXPECT_STREQ(info.message, "CANNOT REACH THE ONLINE SERVICE");
  EXPECT_EQ(info.service, 1) << "no hub client opened, none configured";
  int tries = 0;
  // The hub's row takes plain function pointers, so its lambda cannot capture. It reaches the
  // local count through this static pointer, which is set anew on each run.
  static int* counter;
  counter = &tries;
  const link_lobby_hub hub = {[] { return ++*counter, -1; }, nullptr, nullptr};
  link_lobby_set_hub(&hub);
  // One millisecond short of the 10,000 ms wait must not try; the next millisecond must.
  net_fake_advance_ms(9999);
  lobby_field();
  EXPECT_EQ(tries, 0);
  net_fake_advance_ms(1);
  lobby_field();
  EXPECT_EQ(tries, 1) << "the hub is tried again after 10 s";
}

TEST_F(Bridge, AListSocketThatCannotOpenFailsTheLobby) {
  net_fake_refuse_open(0, true);
  EXPECT_EQ(link_sess_menu_open(2, 2, 0, 0, 0, &ops_), -1);
  // A host needs the same socket, so it is refused as well as the list.
  EXPECT_EQ(link_sess_menu_open(1, 2, 0, 0, 0, &ops_), -1);
}

}  // namespace
}  // namespace kt_test
