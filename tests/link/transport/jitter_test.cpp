// The jitter buffer: frames handed out in order through reordering, loss,
// duplicates, late frames, slot reuse and 16-bit wrap, and the arrival
// statistics that drive adaptive mode's depth.
#include "link/transport/jitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t k_gap_ms = 17;  // a steady sender's gap between frames

// A frame's bytes name it: its number, and whether it came as a redundant
// copy, so a delivery shows which copy the buffer kept.
std::vector<uint8_t> frame_bytes(uint16_t number, char copy) {
  std::vector<uint8_t> bytes(3 + number % 7, uint8_t(number));
  bytes[0] = uint8_t(number);
  bytes[1] = uint8_t(number >> 8);
  bytes[2] = uint8_t(copy);
  return bytes;
}

struct jitter_rig {
  std::unique_ptr<tql_jitter> jb = std::make_unique<tql_jitter>();
  uint32_t now_ms = 1000;
  explicit jitter_rig(int mode) { tql_jitter_init(jb.get(), mode); }
  tql_jitter_stats stats() const {
    tql_jitter_stats s{};
    tql_jitter_get_stats(jb.get(), &s);
    return s;
  }
  int insert_after(uint32_t gap_ms, uint16_t number) {
    now_ms += gap_ms;
    std::vector<uint8_t> bytes = frame_bytes(number, 'i');
    return tql_jitter_insert(jb.get(), number, bytes.data(), int(bytes.size()), now_ms);
  }
};

// ---- delivery order -------------------------------------------------------------

// A script of words, run in order on one buffer, inserts 17 ms apart:
//   iN  insert frame N        rN  insert a redundant copy of frame N
//   xN  insert frame N with the bad lengths 0 and 513 and with no bytes
//   dN  deliver, expecting frame N as inserted   dNr  ... as the redundant copy
//   d-  deliver, expecting nothing
struct order_case {
  const char* name;
  int mode;
  const char* script;
  uint32_t skipped, late_drops, arrivals, delivered;
  int32_t buffered;
};

const order_case k_order_cases[] = {
    {"reordered_frames_come_out_in_order", 0, "i10 i12 i11 d10 d11 d12 d-", 0, 0, 3, 3, 0},
    {"a_lost_frame_is_skipped_once_a_later_one_is_there", 0, "i10 i12 d10 d12 d-", 1, 0, 2, 2, 0},
    {"a_duplicate_changes_nothing_not_even_the_arrivals", 0, "i10 i10 i12 i12 d10 d12 d-", 1, 0, 2, 2, 0},
    {"a_frame_older_than_a_delivered_one_is_a_late_drop", 0, "i20 d20 i19 d- i21 d21", 0, 1, 3, 2, 0},
    {"before_any_delivery_an_older_frame_moves_the_start_back", 0, "i20 i19 d19 d20 d-", 0, 0, 2, 2, 0},
    {"frame_64_replaces_frame_0_in_its_slot", 0, "i0 i64 d64 d-", 64, 0, 2, 1, 0},
    {"numbers_wrap_at_16_bits", 0, "i65535 i1 i0 d65535 d0 d1", 0, 0, 3, 3, 0},
    {"a_frame_far_ahead_skips_every_frame_before_it_at_once", 0, "i0 d0 i30000 d30000 d-", 29999, 0, 2, 2, 0},
    {"a_redundant_copy_fills_a_gap_without_counting", 0, "i10 i12 r11 d10 d11r d12", 0, 0, 2, 3, 0},
    {"a_redundant_copy_leaves_a_held_frame_alone", 0, "i10 r10 d10", 0, 0, 1, 1, 0},
    {"an_insert_leaves_a_held_redundant_copy_alone", 0, "r10 i10 d10r", 0, 0, 0, 1, 0},
    {"a_redundant_copy_of_a_delivered_frame_is_ignored_uncounted", 0, "i10 d10 r9 r10 d- i11 d11", 0, 0, 2, 2, 0},
    {"bad_lengths_are_ignored", 0, "x10 d- i11 x12 d11 d-", 0, 0, 1, 1, 0},
    {"nothing_before_the_first_insert", 1, "d- x5 d-", 0, 0, 0, 0, 0},
    {"adaptive_waits_for_a_missing_frame_until_more_than_its_depth_wait", 1, "i5 i7 d5 d- i8 d7 d8 d-", 1, 0, 3, 3, 0},
    {"fixed_gives_a_missing_frame_up_at_once", 0, "i5 i7 d5 d7 d-", 1, 0, 2, 2, 0},
    {"frames_still_buffered_are_counted", 0, "i3 i4 i6 d3", 0, 0, 3, 1, 2},
};

void run_script(const order_case& c) {
  jitter_rig rig(c.mode);
  std::istringstream words(c.script);
  std::string word;
  while (words >> word) {
    SCOPED_TRACE(word);
    char kind = word[0];
    std::string rest = word.substr(1);
    if (kind == 'd') {
      uint8_t out[k_tql_frame_max];
      int got = tql_jitter_deliver(rig.jb.get(), out, sizeof out, rig.now_ms);
      if (rest == "-") {
        EXPECT_EQ(got, 0);
        continue;
      }
      char copy = rest.back() == 'r' ? 'r' : 'i';
      uint16_t number = uint16_t(std::stoi(rest));
      std::vector<uint8_t> want = frame_bytes(number, copy);
      ASSERT_EQ(got, int(want.size()));
      EXPECT_EQ(std::vector<uint8_t>(out, out + got), want);
      continue;
    }
    uint16_t number = uint16_t(std::stoi(rest));
    if (kind == 'i') {
      rig.insert_after(k_gap_ms, number);
    } else if (kind == 'r') {
      std::vector<uint8_t> bytes = frame_bytes(number, 'r');
      tql_jitter_insert_redundant(rig.jb.get(), number, bytes.data(), int(bytes.size()));
    } else {
      ASSERT_EQ(kind, 'x');
      std::vector<uint8_t> big(k_tql_frame_max + 1, 1);
      EXPECT_EQ(tql_jitter_insert(rig.jb.get(), number, big.data(), 0, rig.now_ms), 0);
      EXPECT_EQ(tql_jitter_insert(rig.jb.get(), number, big.data(), int(big.size()), rig.now_ms), 0);
      EXPECT_EQ(tql_jitter_insert(rig.jb.get(), number, nullptr, 4, rig.now_ms), 0);
      EXPECT_EQ(tql_jitter_insert_redundant(rig.jb.get(), number, big.data(), 0), 0);
      EXPECT_EQ(tql_jitter_insert_redundant(rig.jb.get(), number, big.data(), int(big.size())), 0);
    }
  }
  tql_jitter_stats s = rig.stats();
  EXPECT_EQ(s.skipped, c.skipped);
  EXPECT_EQ(s.late_drops, c.late_drops);
  EXPECT_EQ(s.arrivals, c.arrivals);
  EXPECT_EQ(s.delivered, c.delivered);
  EXPECT_EQ(s.buffered, c.buffered);
  EXPECT_EQ(tql_jitter_get_stats(rig.jb.get(), nullptr), c.late_drops);
}

TEST(TqlJitter, DeliversInOrderThroughEveryArrivalPattern) {
  for (const order_case& c : k_order_cases) {
    SCOPED_TRACE(c.name);
    run_script(c);
  }
}

TEST(TqlJitter, HasDataOnlyOnceAFrameWasTakenAndInitForgetsEverything) {
  jitter_rig rig(0);
  EXPECT_EQ(tql_jitter_has_data(rig.jb.get()), 0);
  rig.insert_after(k_gap_ms, 7);
  EXPECT_NE(tql_jitter_has_data(rig.jb.get()), 0);
  EXPECT_EQ(tql_jitter_init(rig.jb.get(), 0), 0);
  EXPECT_EQ(tql_jitter_has_data(rig.jb.get()), 0);
  EXPECT_EQ(rig.stats().arrivals, 0u);
  EXPECT_EQ(tql_jitter_init(rig.jb.get(), 3), 1);
}

TEST(TqlJitter, ACapacityBelowTheFrameCutsItAndStillHandsItOut) {
  jitter_rig rig(0);
  rig.insert_after(k_gap_ms, 20);  // 9 bytes
  rig.insert_after(k_gap_ms, 21);  // 3 bytes
  uint8_t out[4] = {};
  EXPECT_EQ(tql_jitter_deliver(rig.jb.get(), out, 0, 0), 0);
  EXPECT_EQ(tql_jitter_deliver(rig.jb.get(), out, -1, 0), 0);
  EXPECT_EQ(tql_jitter_deliver(rig.jb.get(), nullptr, 4, 0), 0);
  ASSERT_EQ(tql_jitter_deliver(rig.jb.get(), out, 4, 0), 4);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(tql_jitter_deliver(rig.jb.get(), out, 4, 0), 3);
  EXPECT_EQ(out[0], 21);
  EXPECT_EQ(rig.stats().delivered, 2u);
}

// ---- arrival statistics ---------------------------------------------------------------

TEST(TqlJitter, SteadyArrivalsDriveTheEstimateTowardTheirDistanceFromAFramePeriod) {
  // 17 ms is 333 us more than a 60 Hz period; the integer filter settles
  // just below that.
  jitter_rig rig(0);
  for (uint16_t n = 0; n < 200; ++n) rig.insert_after(k_gap_ms, n);
  tql_jitter_stats s = rig.stats();
  EXPECT_GE(s.jitter_us, 320u);
  EXPECT_LE(s.jitter_us, 333u);
  EXPECT_EQ(s.target_depth, 0);  // fixed mode keeps no depth
}

TEST(TqlJitter, AdaptiveDepthRisesAtOnceToTheFramesAGapSpans) {
  struct gap_case {
    uint32_t gap_ms;
    int32_t depth;
  } cases[] = {{17, 1}, {33, 1}, {34, 2}, {51, 3}, {200, 8}, {4000000, 8}};
  for (const gap_case& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    jitter_rig rig(1);
    for (uint16_t n = 0; n < 10; ++n) rig.insert_after(k_gap_ms, n);
    EXPECT_EQ(rig.stats().target_depth, 1);
    rig.insert_after(c.gap_ms, 10);
    EXPECT_EQ(rig.stats().target_depth, c.depth);
  }
}

TEST(TqlJitter, AdaptiveDepthFallsByOneOnlyOnEvery64thArrival) {
  // After one gap of 51 ms the depth is 3; steady arrivals after it lower
  // it on the arrivals whose preceding count is 64 and 128, not between.
  jitter_rig rig(1);
  uint16_t n = 0;
  for (; n < 10; ++n) rig.insert_after(k_gap_ms, n);
  rig.insert_after(51, n++);
  ASSERT_EQ(rig.stats().target_depth, 3);
  while (rig.stats().arrivals < 140) {
    uint32_t before = rig.stats().arrivals;
    int32_t depth = rig.stats().target_depth;
    rig.insert_after(k_gap_ms, n++);
    int32_t want = before == 64 || before == 128 ? depth - 1 : depth;
    ASSERT_EQ(rig.stats().target_depth, want) << "arrivals before: " << before;
  }
  EXPECT_EQ(rig.stats().target_depth, 1);
}

TEST(TqlJitter, AGapOfHoursSaturatesTheEstimateInsteadOfWrapping) {
  jitter_rig rig(1);
  rig.insert_after(0, 1);
  rig.insert_after(4000000000u, 2);  // g = 4e12 us: past 32 bits
  EXPECT_EQ(rig.stats().jitter_us, UINT32_MAX);
  EXPECT_EQ(rig.stats().target_depth, k_tql_jitter_depth_max);
  // The clock's 32-bit wrap is a short gap, not a huge one.
  jitter_rig wrap(0);
  wrap.now_ms = UINT32_MAX - 5;
  wrap.insert_after(0, 1);
  wrap.insert_after(k_gap_ms, 2);
  EXPECT_EQ(wrap.stats().jitter_us, 333u / 8);
}

TEST(TqlJitter, ADuplicateLeavesTheTimingAlone) {
  jitter_rig rig(1);
  rig.insert_after(0, 1);
  EXPECT_EQ(rig.insert_after(k_gap_ms, 2), 1);
  tql_jitter_stats before = rig.stats();
  EXPECT_EQ(rig.insert_after(200, 2), 0);
  tql_jitter_stats after = rig.stats();
  EXPECT_EQ(after.jitter_us, before.jitter_us);
  EXPECT_EQ(after.target_depth, before.target_depth);
  EXPECT_EQ(after.arrivals, before.arrivals);
}

}  // namespace
