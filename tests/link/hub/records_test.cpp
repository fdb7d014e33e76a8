// Online race records: a result resent until the hub acknowledges it and
// sent only in an online race of two or more units; the records request
// against two test hubs over real UDP (rows clamped, a board beyond the
// hubs merged, the merge by name, no hub answering), and the merge rule
// over rows the test writes.
#include "link/hub/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_hub/online_rig.h"

namespace kt_test {
namespace {

// Checks the records code at two levels. The merge test fills rq_hub values by hand and calls
// rq_merge on them. The fixture's tests go through the session instead: two_boards gives the hubs
// their rows, fetch_page starts a request and polls it until it settles, and the result tests
// first bring a session to its release, since link_sess_result takes nothing up before that.
// Outcomes are read from the shared session state (S, hb(), rs()) and from the request counts the
// hubs keep.
rq_row row(const char* name, uint32_t fields, uint16_t fraction) {
  rq_row r{};
  r.race_fields = fields;
  r.fraction = fraction;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  return r;
}

TEST(RecordsMerge, OnePlayerOnceWithTheBestAndTiesInHubOrder) {
  rq_hub hubs[2] = {};
  hubs[0].wanted = hubs[0].answered = hubs[1].wanted = hubs[1].answered = 1;
  hubs[0].rows[0] = row("ACE", 5000, 9);
  hubs[0].rows[1] = row("BEE", 4995, 100);
  hubs[0].rows[2] = row("CAT", 4995, 100);
  hubs[0].rows_taken = 3;
  hubs[1].rows[0] = row("ace", 4990, 50);
  hubs[1].rows[1] = row("Bee", 4995, 40);
  hubs[1].rows[2] = row("DOG", 4995, 100);
  hubs[1].rows_taken = 3;
  rq_row out[k_rq_rows_most];
  // Names match without regard to case, so six rows become four: ace at 4990 beats ACE at 5000,
  // and Bee with fraction 40 beats BEE with 100. CAT and DOG tie in both numbers, and hub 0's row
  // comes first.
  ASSERT_EQ(rq_merge(hubs, 2, out), 4);
  const char* names[] = {"ace", "Bee", "CAT", "DOG"};
  const uint32_t fields[] = {4990, 4995, 4995, 4995};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(out[i].name, names[i]) << i;
    EXPECT_EQ(out[i].race_fields, fields[i]) << i;
  }
  EXPECT_EQ(out[1].fraction, 40) << "equal fields keep the smaller fraction";
  // The rows and rows_taken of hub 1 stay filled, so the drop to three shows that answered decides
  // whether they count.
  hubs[1].answered = 0;
  ASSERT_EQ(rq_merge(hubs, 2, out), 3) << "a hub that did not answer gives nothing";
}

class Records : public OnlineTest {
 protected:
  // Hub 0 names hub 1; both keep boards of course 2 mode 1.
  void two_boards() {
    hubs[0].set_browse("EU", "FIRST", false);
    hubs[1].set_browse("US", "SECOND", false);
    hubs[0].set_named({{"US", ports[1]}});
    std::vector<test_hub::board_row> first, second;
    // 25 rows are more than the 20 a page gives, so the clamp limits the page and not a short
    // board.
    for (int i = 0; i < 25; ++i)
      first.push_back({uint8_t(i), uint32_t(6000 + i), 0, "P" + std::to_string(i)});
    // Makes ACE the best row of this board; the rest run from 6001 to 6024.
    first[0] = {1, 5000, 7, "ACE"};
    second.push_back({2, 4990, 3, "ace"});
    second.push_back({2, 5500, 0, "ZED"});
    hubs[0].set_board(2, 1, 340, first);
    hubs[1].set_board(2, 1, 2, second);
  }
  // Returns the poll's own nonzero result, -2 when the fetch was refused at once, or -3 when the
  // poll stayed at 0 until the wait ran out.
  int fetch_page(int rows, int board, link_records_page* page) {
    if (link_sess_records_fetch(2, 1, rows, board) != 0) return -2;
    int result = 0;
    if (!wait_until([&] { return (result = link_sess_records_poll(page)) != 0; })) return -3;
    return result;
  }
  // A race of two units on hub 0: this unit hosts, the peer joins.
  void racing_two(hub_peer& peer) {
    ASSERT_EQ(link_sess_menu_open(3, 2, 0, 0, 0, &ops), 0);
    // The peer joins by hb().session, so the hub must have taken the session in first.
    ASSERT_TRUE(step_until([&] { return hb().in_session != 0; }));
    ASSERT_TRUE(peer.welcome("PEER"));
    ASSERT_TRUE(peer.join(hb().session));
    ASSERT_TRUE(step_until([] { return S.up && S.released; }));
    ASSERT_EQ(S.units, 2);
  }
};

TEST_F(Records, RowsAreClampedAndABoardBeyondTheHubsIsMerged) {
  two_boards();
  link_records_page page{};
  struct page_case {
    int rows, board;
    int filled, total, shown_board;
  } const cases[] = {
      {0, 1, 1, 340, 1},    // rows 0 asks one row of hub 1's board
      {25, 1, 20, 340, 1},  // rows 25 asks 20
      {5, 3, 5, 20, 0},     // board 3 of two hubs: the merged view
  };
  // page keeps the last case's answer and the checks after the loop read it, so the merged view
  // has to stay last.
  for (const page_case& c : cases) {
    ASSERT_EQ(fetch_page(c.rows, c.board, &page), 1) << c.rows << "/" << c.board;
    EXPECT_EQ(page.rows_filled, c.filled) << c.rows << "/" << c.board;
    EXPECT_EQ(page.total, c.total) << c.rows << "/" << c.board;
    EXPECT_EQ(page.board, c.shown_board) << c.rows << "/" << c.board;
    EXPECT_EQ(page.label_count, 2);
    EXPECT_STREQ(page.labels[1], "US");
    EXPECT_EQ(page.rows[0].place, 1);
  }
  EXPECT_STREQ(page.rows[0].name, "ace") << "ACE of hub 1 at 5,000 and ace of hub 2 at 4,990: once, with 4,990";
  EXPECT_EQ(page.rows[0].race_fields, 4990u);
  // ZED at 5500 comes ahead of hub 0's P rows, which start at 6001.
  EXPECT_EQ(page.rows[1].race_fields, 5500u);
  EXPECT_EQ(page.hubs_asked, 2);
  EXPECT_EQ(page.hubs_answered, 2);
  EXPECT_EQ(hubs[0].requests(k_hub_browse), 1) << "the list is reused within 60 s";
}

TEST_F(Records, NoHubAnsweringCannotReachTheService) {
  for (test_hub& h : hubs) h.stop();
  link_records_page page{};
  EXPECT_EQ(fetch_page(20, 0, &page), -1);
  EXPECT_STREQ(page.message, "CANNOT REACH THE ONLINE SERVICE");
  // With this file the fetch itself fails, and the poll after it still gives -1 and a message to
  // show.
  std::ofstream(dir / "online.ini") << "hub_port = 4000\n";
  EXPECT_EQ(link_sess_records_fetch(2, 1, 20, 0), -1);
  EXPECT_EQ(link_sess_records_poll(&page), -1);
  EXPECT_STREQ(page.message, "ONLINE IS NOT AVAILABLE IN THIS BUILD");
}

TEST_F(Records, AResultIsResentUntilItsAckAndOnlyInARaceOfTwo) {
  link_race_result r{};
  r.kind = 1;
  r.unit = 1;
  r.race_fields = 5123;
  link_sess_result(&r);
  EXPECT_FALSE(rs().pending) << "offline";
  // Without acks the sends go unanswered, so the request count can climb to three.
  hubs[0].set_result_acks(false);
  hub_peer peer(ports[0], key);
  racing_two(peer);
  ASSERT_TRUE(link_sess_online_race());
  link_sess_result(&r);
  EXPECT_TRUE(rs().pending);
  // The comma operator runs hub_pump before each check, so hub traffic moves on while the test
  // waits.
  ASSERT_TRUE(wait_until([&] { return hub_pump(), hubs[0].requests(k_hub_result) >= 3; }));
  EXPECT_TRUE(rs().pending);
  hubs[0].set_result_acks(true);
  ASSERT_TRUE(wait_until([&] { return hub_pump(), !rs().pending; }));
  // A count below the limit shows that the ack cleared pending, not the end of the resends.
  EXPECT_LT(rs().sends, k_rs_sends_most);
  EXPECT_TRUE(logged("[link] ONLINE: records: our finish sent to the hub (unit 1, course 0 mode 0, 5123 fields"));
  EXPECT_TRUE(logged("[link] ONLINE: records: the hub has our result\n"));
}

TEST_F(Records, AResultInARaceOfOneIsNotSent) {
  ASSERT_EQ(link_sess_menu_open(3, 2, 0, 0, 0, &ops), 0);
  ASSERT_TRUE(step_until([&] { return hb().in_session != 0; }));
  // The start event releases the lobby with this unit alone, where racing_two waits for a peer.
  ASSERT_TRUE(step_until([] { return S.up && S.released; }, k_lobby_ev_start));
  ASSERT_EQ(S.units, 1);
  link_race_result r{};
  r.kind = 1;
  link_sess_result(&r);
  EXPECT_FALSE(rs().pending);
  EXPECT_EQ(hubs[0].requests(k_hub_result), 0);
}

}  // namespace
}  // namespace kt_test
