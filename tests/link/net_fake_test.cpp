// The in-memory network the link's tests run on: addressing as a real one
// does it, and loss, delay, duplication and reordering as set, the same for
// the same seed.
#include "tests/support/link/net_fake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kt_test {
namespace {

constexpr uint16_t k_port = 40100;  // the fake's own ports: no socket is made

tql_addr to(uint32_t address, uint16_t port) {
  tql_addr a{};
  a.address = address;
  a.port = port;
  return a;
}

void send_numbered(int from, const tql_addr& dest, int count) {
  for (int i = 0; i < count; ++i) {
    uint8_t bytes[2] = {uint8_t(i), uint8_t(i >> 8)};
    ASSERT_EQ(net_fake_ops(from)->send(&dest, bytes, 2), 2);
  }
}

// Every datagram waiting for the endpoint now, by its number.
std::vector<int> take_all(int endpoint) {
  std::vector<int> got;
  uint8_t buffer[64];
  tql_addr from{};
  while (net_fake_ops(endpoint)->recv(&from, buffer, sizeof buffer) > 0) got.push_back(buffer[0] | buffer[1] << 8);
  return got;
}

class NetFake : public ::testing::Test {
 protected:
  void SetUp() override {
    net_fake_reset(7);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(net_fake_ops(i)->open(k_port, 1), 0);
  }
};

TEST_F(NetFake, AddressesReachTheRightSockets) {
  struct reach_case {
    const char* name;
    tql_addr dest;
    std::vector<bool> reached;  // endpoints 0, 1, 2
  } cases[] = {
      {"unicast", to(net_fake_address(1), k_port), {false, true, false}},
      {"loopback is the sender itself", to(0x7F000001, k_port), {true, false, false}},
      {"broadcast reaches every socket on the port, the sender's too", to(k_tql_broadcast, k_port),
       {true, true, true}},
      {"another port reaches nobody", to(net_fake_address(1), k_port + 1), {false, false, false}},
  };
  for (const reach_case& c : cases) {
    SCOPED_TRACE(c.name);
    send_numbered(0, c.dest, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(take_all(i).size(), c.reached[size_t(i)] ? 1u : 0u) << i;
  }
  EXPECT_EQ(net_fake_count(0).undeliverable, 1u);
  // The sender is seen at its address and bound port.
  send_numbered(2, net_fake_endpoint(1), 1);
  uint8_t buffer[8];
  tql_addr from{};
  ASSERT_EQ(net_fake_ops(1)->recv(&from, buffer, sizeof buffer), 2);
  EXPECT_EQ(from.address, net_fake_address(2));
  EXPECT_EQ(from.port, k_port);
}

TEST_F(NetFake, SocketsBehaveAsTheRealRowsDo) {
  const tql_plat_ops* a = net_fake_ops(0);
  uint8_t buffer[4];
  tql_addr dest = net_fake_endpoint(1);
  // A broadcast needs a socket opened with broadcast.
  ASSERT_EQ(a->open(0, 0), 0);
  EXPECT_EQ(net_fake_port(0), k_net_fake_first_ephemeral);
  tql_addr everyone = to(k_tql_broadcast, k_port);
  EXPECT_EQ(a->send(&everyone, buffer, 1), -1);
  // Too long for the buffer: dropped whole, answered 0.
  std::vector<uint8_t> long_one(10, 1);
  ASSERT_EQ(a->send(&dest, long_one.data(), 10), 10);
  EXPECT_EQ(net_fake_ops(1)->recv(nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(net_fake_count(1).dropped_long, 1u);
  EXPECT_EQ(net_fake_ops(1)->recv(nullptr, buffer, 0), -1);
  // Closing drops what waits; a closed socket answers -1.
  ASSERT_EQ(a->send(&dest, buffer, 1), 1);
  net_fake_ops(1)->close();
  EXPECT_EQ(net_fake_in_flight(), 0);
  EXPECT_EQ(net_fake_ops(1)->recv(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(net_fake_ops(1)->send(&dest, buffer, 1), -1);
  // Faults the test sets.
  net_fake_refuse_open(1, true);
  EXPECT_EQ(net_fake_ops(1)->open(k_port, 1), -1);
  net_fake_refuse_open(1, false);
  ASSERT_EQ(net_fake_ops(1)->open(k_port, 1), 0);
  net_fake_fail_recv(1, 2);
  EXPECT_EQ(net_fake_ops(1)->recv(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(net_fake_ops(1)->recv(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(net_fake_ops(1)->recv(nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(net_fake_ops(8), nullptr);
}

TEST_F(NetFake, DelayHoldsADatagramUntilItsTimeOnTheSetClock) {
  net_fake_set_path(0, 1, net_fake_path{0, 0, 2500, 0});
  net_fake_set_us(1'000'000);
  EXPECT_EQ(net_fake_ops(0)->now(), 1000u);
  send_numbered(0, net_fake_endpoint(1), 1);
  net_fake_advance_us(2499);
  EXPECT_TRUE(take_all(1).empty());
  net_fake_advance_us(1);
  EXPECT_EQ(take_all(1), std::vector<int>{0});
  EXPECT_EQ(net_fake_now_ms(), 1002u);
  // The other direction keeps its own (clear) path.
  send_numbered(1, net_fake_endpoint(0), 1);
  EXPECT_EQ(take_all(0).size(), 1u);
}

TEST_F(NetFake, LossAndDuplicationComeAtTheirRates) {
  net_fake_set_paths(net_fake_path{250, 100, 0, 0});
  send_numbered(0, net_fake_endpoint(1), 4000);
  net_fake_counts sent = net_fake_count(0);
  EXPECT_NEAR(double(sent.lost), 1000.0, 120.0);
  EXPECT_NEAR(double(sent.duplicated), 300.0, 60.0);  // of the 3,000 that arrive
  EXPECT_EQ(int(take_all(1).size()), 4000 - int(sent.lost) + int(sent.duplicated));
}

TEST_F(NetFake, ReorderingLetsLaterDatagramsOvertakeAndDelayOrdersTies) {
  // Without reordering, order holds whatever the delay.
  net_fake_set_path(0, 1, net_fake_path{0, 0, 5000, 0});
  send_numbered(0, net_fake_endpoint(1), 50);
  net_fake_advance_ms(5);
  std::vector<int> in_order = take_all(1);
  ASSERT_EQ(in_order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(in_order[size_t(i)], i);
  // With it, some come out of order, none before the base delay, all by
  // the base delay plus the spread.
  net_fake_set_path(0, 1, net_fake_path{0, 0, 5000, 20000});
  send_numbered(0, net_fake_endpoint(1), 50);
  net_fake_advance_us(4999);
  EXPECT_TRUE(take_all(1).empty());
  net_fake_advance_us(20001);
  std::vector<int> shuffled = take_all(1);
  ASSERT_EQ(shuffled.size(), 50u);
  int inversions = 0;
  for (size_t i = 1; i < shuffled.size(); ++i) inversions += shuffled[i] < shuffled[i - 1];
  EXPECT_GT(inversions, 5);
}

TEST(NetFakeSeed, TheSameSeedReplaysTheSameRun) {
  auto run = [](uint64_t seed) {
    net_fake_reset(seed);
    net_fake_ops(0)->open(k_port, 0);
    net_fake_ops(1)->open(k_port, 0);
    net_fake_set_paths(net_fake_path{200, 50, 1000, 8000});
    send_numbered(0, net_fake_endpoint(1), 300);
    net_fake_advance_ms(10);
    std::vector<int> got = take_all(1);
    uint8_t nonce[8];
    net_fake_ops(0)->rand(nonce, 8);
    for (uint8_t b : nonce) got.push_back(b);
    return got;
  };
  EXPECT_EQ(run(11), run(11));
  EXPECT_NE(run(11), run(12));
}

TEST(NetFakeRows, RandTakesTheEndpointsBiasAndResolveKnowsNamesAndDottedAddresses) {
  net_fake_reset(3);
  net_fake_set_nonce_bias(1, k_tql_bias_join);
  uint8_t nonce[4] = {1, 1, 1, 1};
  net_fake_ops(1)->rand(nonce, 4);
  EXPECT_EQ(nonce[0] | nonce[1] | nonce[2] | nonce[3], 0);
  uint8_t id[8] = {};
  ASSERT_EQ(net_fake_ops(1)->rand_unpredictable(id, 8), 0);
  net_fake_set_host("hub.test", 0x7F000163);
  uint32_t address = 0;
  ASSERT_EQ(net_fake_ops(0)->resolve("hub.test", &address), 0);
  EXPECT_EQ(address, 0x7F000163u);
  ASSERT_EQ(net_fake_ops(0)->resolve("127.0.1.2", &address), 0);
  EXPECT_EQ(address, 0x7F000102u);
  EXPECT_EQ(net_fake_ops(0)->resolve("elsewhere", &address), -1);
  net_fake_ops(2)->log("a line");
  EXPECT_EQ(net_fake_log(2), std::vector<std::string>{"a line"});
  EXPECT_TRUE(net_fake_log(0).empty());
}

}  // namespace
}  // namespace kt_test
