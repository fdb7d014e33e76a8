// The process's platform row: its random bytes and their nonce bias, its
// options, its log, and its socket on 127.0.0.1 as the transport uses it.
#include "link/transport/plat_ops.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "os/os_clock.h"
#include "os/os_udp.h"
#include "tests/support/link/udp_port.h"

namespace {

// Exercises the process's real platform row through its function pointers, with the setters
// changing process-wide state around it. The fixture fetches the row once for each test and
// afterwards closes the socket and restores bias, bind port and logger, since a setting left
// behind would alter the next test. Random draws are judged over many repetitions, the log through
// a captured stream or a recording logger, and the socket by sending datagrams to itself on
// loopback.
constexpr uint32_t k_loopback = 0x7F000001;
constexpr int k_draws = 200;

// The logger is a plain function with no context argument, so the lines it receives have to land
// in a global; SetUp empties it before each test.
std::vector<std::string> g_logged;
void keep_line(const char* text) { g_logged.emplace_back(text); }

// Each test leaves the process-wide options as a process starts with them.
class TqlPlat : public ::testing::Test {
 protected:
  const tql_plat_ops* plat = tql_plat_vorn();
  void SetUp() override { g_logged.clear(); }
  void TearDown() override {
    // Runs even after tests that never opened the socket or closed it themselves, so close has to
    // tolerate a socket that is not open.
    plat->close();
    tql_plat_vorn_set_nonce_bias(0);
    ASSERT_EQ(tql_plat_vorn_set_bind_port(-1), 0);
    tql_plat_vorn_set_logger(nullptr);
  }
};


// Byte 0 is the lowest: 80 00 00 80 reads as 0x80000080. The top bit of byte 3 alone therefore
// puts the value at 2^31 or more.
uint32_t little_endian(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

TEST_F(TqlPlat, TheRowFillsEverySlotButTheReservedOnes) {
  EXPECT_TRUE(plat->open && plat->close && plat->send && plat->recv && plat->now && plat->log &&
              plat->rand && plat->resolve && plat->rand_unpredictable);
  for (auto* slot : plat->reserved) EXPECT_EQ(slot, nullptr);
}

// ---- random bytes ---------------------------------------------------------------------

TEST_F(TqlPlat, TheNonceBiasShapesFourByteDrawsOnly) {
  // What every one of many draws must show, and what at least one must
  // (so a draw left unbiased, or biased where it must not be, shows).
  struct bias_case {
    int bias;
    int length;
    bool all_zero;       // every draw all zero
    bool host_top_bits;  // every draw reads at least 2^31, top bits of bytes 0 and 3 set
  } cases[] = {
      {2, 4, true, false}, {1, 4, false, true}, {0, 4, false, false}, {7, 4, false, false},
      {1, 8, false, false}, {2, 8, false, false}, {1, 3, false, false}, {2, 5, false, false},
  };
  for (const bias_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bias " << c.bias << ", " << c.length << " bytes");
    tql_plat_vorn_set_nonce_bias(c.bias);
    // These gather evidence over all the draws, because one unbiased draw may be zero or have both
    // top bits set by chance. Both top bits are set in about one draw in four, so 200 such draws
    // in a row would be practically impossible without a bias.
    bool some_nonzero = false, some_top_clear = false;
    for (int i = 0; i < k_draws; ++i) {
      std::array<uint8_t, 8> draw{};
      plat->rand(draw.data(), c.length);
      bool zero = true;
      for (int b = 0; b < c.length; ++b) zero = zero && draw[size_t(b)] == 0;
      some_nonzero = some_nonzero || !zero;
      some_top_clear = some_top_clear || !(draw[0] & 0x80) || !(draw[size_t(c.length - 1)] & 0x80);
      if (c.all_zero) {
        ASSERT_TRUE(zero);
      }
      if (c.host_top_bits) {
        ASSERT_GE(little_endian(draw.data()), 0x80000000u);
        ASSERT_TRUE((draw[0] & 0x80) && (draw[3] & 0x80));
      }
      // The array starts zeroed, so a nonzero byte at or after the requested length means the draw
      // wrote too far.
      for (size_t b = size_t(c.length); b < draw.size(); ++b) ASSERT_EQ(draw[b], 0) << "past the end";
    }
    if (!c.all_zero) {
      EXPECT_TRUE(some_nonzero);
    }
    if (!c.host_top_bits) {
      EXPECT_TRUE(some_top_clear) << "drawn as if biased";
    }
  }
}

// Bias 1 sets the top bits of bytes 0 and 3, and bias 2 clears four bytes, leaving a fifth as it
// was. Bias 3, or a length of 3 or 5, changes nothing.
TEST_F(TqlPlat, ApplyingTheBiasAloneChangesOnlyFourBytes) {
  struct apply_case {
    int bias;
    int length;
    std::array<uint8_t, 5> in, out;
  } cases[] = {
      {1, 4, {0, 0, 0, 0, 0}, {0x80, 0, 0, 0x80, 0}},
      {2, 4, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 5}},
      {3, 4, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {1, 5, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {2, 3, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
  };
  // Taken by value because the bias is applied in place to the case's own input.
  for (apply_case c : cases) {
    tql_plat_apply_nonce_bias(c.in.data(), c.length, c.bias);
    EXPECT_EQ(c.in, c.out) << "bias " << c.bias << ", " << c.length << " bytes";
  }
  // Passes simply by returning: a null buffer must not be written to.
  tql_plat_apply_nonce_bias(nullptr, 4, 1);
}

TEST_F(TqlPlat, SuccessiveDrawsDifferAndBadLengthsWriteNothing) {
  std::array<uint8_t, 8> a{}, b{};
  plat->rand(a.data(), 8);
  plat->rand(b.data(), 8);
  EXPECT_NE(a, b);
  std::array<uint8_t, 4> untouched{5, 5, 5, 5};
  plat->rand(untouched.data(), 0);
  plat->rand(untouched.data(), -3);
  plat->rand(nullptr, 4);
  EXPECT_EQ(untouched, (std::array<uint8_t, 4>{5, 5, 5, 5}));
}

// With bias 2 in force an ordinary four-byte draw is all zero, so a single nonzero draw proves
// that this source bypasses the bias; the loop stops at the first.
TEST_F(TqlPlat, UnpredictableBytesIgnoreTheBias) {
  tql_plat_vorn_set_nonce_bias(2);
  bool some_nonzero = false;
  for (int i = 0; i < k_draws && !some_nonzero; ++i) {
    std::array<uint8_t, 4> draw{};
    ASSERT_EQ(plat->rand_unpredictable(draw.data(), 4), 0);
    some_nonzero = draw != std::array<uint8_t, 4>{};
  }
  EXPECT_TRUE(some_nonzero);
  EXPECT_EQ(plat->rand_unpredictable(nullptr, 8), -1);
  uint8_t byte = 0;
  EXPECT_EQ(plat->rand_unpredictable(&byte, -1), -1);
}

// ---- options and the log ------------------------------------------------------------------

TEST_F(TqlPlat, LogLinesGoToTheLoggerOrTaggedToStandardError) {
  testing::internal::CaptureStderr();
  plat->log("hello");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tqlink] hello\n");
  tql_plat_vorn_set_logger(keep_line);
  plat->log("to the session");
  // A null line adds nothing, so the list compared below holds a single entry.
  plat->log(nullptr);
  EXPECT_EQ(g_logged, std::vector<std::string>{"to the session"});
}

TEST_F(TqlPlat, TheBindOverrideChoosesThePortAndABadOneIsRefusedAndKept) {
  tql_plat_vorn_set_logger(keep_line);
  // Override 0: any free port, whatever port open is given.
  ASSERT_EQ(tql_plat_vorn_set_bind_port(0), 0);
  ASSERT_EQ(plat->open(1, 0), 0);  // port 1 is not ours to bind
  int any = os_udp_local_port();
  EXPECT_GT(any, 1);
  plat->close();
  // Override -1: the given port. A refused value keeps it.
  ASSERT_EQ(tql_plat_vorn_set_bind_port(-1), 0);
  // 65536 and 1 << 20 would both become 0 if cut to 16 bits, which means any free port, so they
  // have to be refused rather than truncated.
  for (int bad : {-2, 65536, 1 << 20}) EXPECT_EQ(tql_plat_vorn_set_bind_port(bad), -1) << bad;
  // One logged line for each refused value; the successful open and setter calls before them added
  // none.
  EXPECT_EQ(g_logged.size(), 3u);
  ASSERT_EQ(plat->open(uint16_t(any), 0), 0);
  EXPECT_EQ(os_udp_local_port(), any);
  // An explicit override wins over the given port.
  plat->close();
  ASSERT_EQ(tql_plat_vorn_set_bind_port(any), 0);
  // The given port 0 would let the system choose, so getting the earlier port back shows that the
  // override decided.
  ASSERT_EQ(plat->open(0, 0), 0);
  EXPECT_EQ(os_udp_local_port(), any);
}

// ---- the socket -----------------------------------------------------------------------------

TEST_F(TqlPlat, ASendRefusedByThePeersHostLeavesRecvAnsweringZero) {
  ASSERT_EQ(tql_plat_vorn_set_bind_port(0), 0);
  ASSERT_EQ(plat->open(0, 1), 0);
  tql_addr self{};
  self.address = k_loopback;
  self.port = uint16_t(os_udp_local_port());
  tql_addr closed = self;
  closed.port = kt_test::loopback_free_port();
  const uint8_t probe[] = {1, 2, 3};
  // UDP accepts the datagram whether or not anyone listens, so the send reports its full length; a
  // refusal can only surface later, on this same socket.
  ASSERT_EQ(plat->send(&closed, probe, 3), 3);
  const uint8_t marker[] = {'V', 'N', 'L', '2'};
  // Sent to the socket's own port after the probe, so its arrival shows that receiving still works
  // despite the refusal.
  ASSERT_EQ(plat->send(&self, marker, 4), 4);
  uint8_t got[16] = {};
  tql_addr from{};
  int answer = 0;
  // The counter runs in nanoseconds, so this allows five seconds. Zero from recv means nothing has
  // arrived yet and the loop polls again.
  uint64_t deadline = os_counter() + 5'000'000'000ull;
  while (answer == 0 && os_counter() < deadline) {
    answer = plat->recv(&from, got, sizeof got);
    ASSERT_GE(answer, 0) << "the refusal ended the receive with an error";
  }
  ASSERT_EQ(answer, 4);
  EXPECT_EQ(from.address, k_loopback);
  EXPECT_EQ(from.port, self.port);
  plat->close();
  EXPECT_EQ(plat->send(&self, marker, 4), -1);
  EXPECT_EQ(plat->recv(&from, got, sizeof got), -1);
  EXPECT_EQ(plat->send(nullptr, marker, 4), -1);
}

TEST_F(TqlPlat, NowIsTheMonotonicMillisecondsAndResolveFindsDottedAddresses) {
  // Readings on both sides bracket the row's clock. All are cut to whole milliseconds, so the
  // comparisons hold even when a millisecond boundary passes between them.
  uint64_t before = os_counter() / 1'000'000;
  uint64_t now = plat->now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, os_counter() / 1'000'000);
  uint32_t address = 0;
  ASSERT_EQ(plat->resolve("127.0.0.1", &address), 0);
  EXPECT_EQ(address, k_loopback);
  EXPECT_EQ(plat->resolve("", &address), -1);
}

}  // namespace
