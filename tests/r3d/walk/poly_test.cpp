// The polygon-RAM mirror: compare-before-write with its versions per range
// and per boot-image block, refused ranges, the mode decision, the cause
// queue, invalidation and the flush's refill and comparison, the resource
// journal behind a fake lock, and the static-scene tree walk over a small
// hand-made culling RAM lo.
#include "r3d/walk/r3d_poly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "r3d/front/r3d_recorder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr uint32_t k_words = 0x100000;
constexpr uint32_t k_kind_boot = 1;
constexpr uint32_t k_kind_upload = 2;
constexpr uint32_t k_other = 6;

class R3dPoly : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_poly_reset();
  }
  // Hooks pointing into this file must not outlive the case.
  void TearDown() override { r3d_poly_reset(); }

  static const uint32_t* mirror() {
    size_t size = 0;
    const uint32_t* m = r3d_api_model_poly(&size);
    EXPECT_EQ(size, m ? 0x400000u : 0u);
    return m;
  }
  static bool mirror_all_zero() {
    const uint32_t* m = mirror();
    return m && std::all_of(m, m + k_words, [](uint32_t w) { return w == 0; });
  }
};

std::vector<uint32_t> counting_words(uint32_t count, uint32_t first) {
  std::vector<uint32_t> words(count);
  for (uint32_t i = 0; i < count; i++) words[i] = first + i;
  return words;
}

// ---- writes and versions -----------------------------------------------------------------

TEST_F(R3dPoly, SameWordsTwiceChangeOnceAndBumpTheRangeVersionOnce) {
  const uint32_t start = 0x2400;
  std::vector<uint32_t> words = counting_words(16, 0x11110001);
  ASSERT_EQ(r3d_api_model_version(k_kind_upload, start), 0u);

  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 3, start, words.data(), 16), 16u);
  EXPECT_EQ(r3d_api_model_version(k_kind_upload, start), 1u);
  EXPECT_EQ(std::memcmp(mirror() + start, words.data(), 64), 0);

  // Unchanged words, and an empty write at the same key: nothing moves.
  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 40, start, words.data(), 16), 0u);
  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 40, start, words.data(), 0), 0u);
  EXPECT_EQ(r3d_api_model_version(k_kind_upload, start), 1u);

  // One word of sixteen differs: one written, the range's version moves on;
  // the same start under another kind is another key.
  words[7] = 0;
  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 3, start, words.data(), 16), 1u);
  EXPECT_EQ(r3d_api_model_version(k_kind_upload, start), 2u);
  EXPECT_EQ(r3d_api_model_version(3, start), 0u);
  EXPECT_EQ(mirror()[start + 7], 0u);

  r3d_poly_stats_t s = r3d_poly_stats();
  EXPECT_EQ(s.causes[3].writes, 2u);
  EXPECT_EQ(s.causes[3].changing_writes, 2u);
  EXPECT_EQ(s.causes[3].words_written, 32u);
  EXPECT_EQ(s.causes[3].words_changed, 17u);
  EXPECT_EQ(s.causes[3].version_bumps, 2u);
  // Cause 40 counts as "other".
  EXPECT_EQ(s.causes[k_other].writes, 2u);
  EXPECT_EQ(s.causes[k_other].words_written, 16u);
  EXPECT_EQ(s.causes[k_other].changing_writes, 0u);
}

TEST_F(R3dPoly, BootImageVersionsOnlyTheTouchedBlocksThatChanged) {
  // 2,048 words from word 512 touch blocks 0, 1024 and 2048; the words
  // falling in block 1024 are zeros, as the mirror already holds.
  const uint32_t start = 512, count = 2048;
  std::vector<uint32_t> words(count);
  uint32_t nonzero = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t at = start + i;
    words[i] = at >= 1024 && at < 2048 ? 0 : 0xC0DE0000 | at;
    nonzero += words[i] != 0;
  }
  ASSERT_EQ(nonzero, 1024u);
  EXPECT_EQ(r3d_api_model_write(k_kind_boot, 0, start, words.data(), count), nonzero);
  EXPECT_EQ(r3d_api_model_version(k_kind_boot, 0), 1u);
  EXPECT_EQ(r3d_api_model_version(k_kind_boot, 1024), 0u);
  EXPECT_EQ(r3d_api_model_version(k_kind_boot, 2048), 1u);
  EXPECT_EQ(r3d_api_model_version(k_kind_boot, start), 0u);  // no range version for the boot image
  EXPECT_EQ(r3d_poly_stats().causes[0].version_bumps, 2u);

  // The same image again changes nothing; one word in the middle block
  // moves that block alone.
  EXPECT_EQ(r3d_api_model_write(k_kind_boot, 0, start, words.data(), count), 0u);
  words[1500 - start] = 7;
  EXPECT_EQ(r3d_api_model_write(k_kind_boot, 0, start, words.data(), count), 1u);
  EXPECT_EQ(r3d_api_model_version(k_kind_boot, 0), 1u);
  EXPECT_EQ(r3d_api_model_version(k_kind_boot, 1024), 1u);
  EXPECT_EQ(r3d_api_model_version(k_kind_boot, 2048), 1u);
  EXPECT_EQ(mirror()[1500], 7u);
}

TEST_F(R3dPoly, RangesReachingPastPolygonRamAreRefusedWhole) {
  struct range_case {
    uint32_t start, count, changed;
  };
  const range_case cases[] = {
      {0xFFFF0, 0x11, 0},       // one word past the end
      {0x100000, 1, 0},         // starts at the end
      {0, 0x100001, 0},         // longer than polygon RAM
      {0xFFFFFFF0, 0x20, 0},    // start + count wraps to 0x10 in 32 bits
      {0xFFFFFFFF, 1, 0},       // wraps to 0
      {0x100000, 0, 0},         // empty at the end: inside, nothing to write
      {0xFFFF0, 0x10, 0x10},    // the last sixteen words fit
  };
  uint32_t refused = 0;
  for (const range_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "start " << c.start << " count " << c.count);
    std::vector<uint32_t> words(c.count, 0xA5A5A5A5);
    EXPECT_EQ(r3d_api_model_write(k_kind_upload, 2, c.start, words.data(), c.count), c.changed);
    if (c.changed == 0 && c.count != 0) refused++;
    EXPECT_EQ(r3d_poly_stats().out_of_range, refused);
  }
  const uint32_t* m = mirror();
  EXPECT_TRUE(std::all_of(m, m + 0xFFFF0, [](uint32_t w) { return w == 0; }));
  EXPECT_TRUE(std::all_of(m + 0xFFFF0, m + k_words, [](uint32_t w) { return w == 0xA5A5A5A5; }));
  EXPECT_EQ(r3d_api_model_version(k_kind_upload, 0xFFFF0), 1u);
  EXPECT_EQ(r3d_api_model_version(k_kind_upload, 0xFFFFFFF0), 0u);
}

TEST_F(R3dPoly, VersionTableKeepsEveryKeyAsItGrows) {
  // 1,500 keys take the table from 1,024 slots through two doublings.
  const uint32_t keys = 1500;
  for (uint32_t k = 0; k < keys; k++) {
    const uint32_t word = k + 1;
    ASSERT_EQ(r3d_api_model_write(k_kind_upload, 2, k * 5, &word, 1), 1u);
  }
  for (uint32_t k = 0; k < keys; k++) {
    ASSERT_EQ(r3d_api_model_version(k_kind_upload, k * 5), 1u) << k;
    ASSERT_EQ(r3d_api_model_version(k_kind_upload, k * 5 + 1), 0u) << k;
  }
  EXPECT_EQ(r3d_api_model_update(k_kind_upload, 700 * 5), 2u);
  EXPECT_EQ(r3d_api_model_update(9, 1), 1u);
  r3d_model_ref_t ref{};
  EXPECT_EQ(r3d_api_model_ref(&ref, k_kind_upload, 700 * 5), &ref);
  EXPECT_EQ(ref.kind, k_kind_upload);
  EXPECT_EQ(ref.start, 700u * 5);
  EXPECT_EQ(ref.version, 2u);
}

// The call hash as a write must extend it, written out apart from the code.
uint64_t hashed(uint64_t h, uint32_t tag, std::initializer_list<uint32_t> words) {
  h = (h ^ tag) * 0x9FFAAC085635BC91ull;
  for (uint32_t w : words) {
    for (int b = 0; b < 4; b++) h = (h ^ ((w >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  }
  return h;
}

TEST_F(R3dPoly, EveryWriteExtendsTheCallHashEvenWhenRefused) {
  const uint32_t words[3] = {0x01020304, 0xA0B0C0D0, 0};
  uint64_t h = r3d_api_hash();
  uint64_t calls = r3d_api_hash_calls();
  r3d_api_model_write(k_kind_upload, 4, 0x40, words, 3);
  r3d_api_model_write(k_kind_boot, 9, 0xFFFFF, words, 2);  // refused
  h = hashed(h, 0x1B, {2, 4, 0x40, 3, 0x01020304, 0xA0B0C0D0, 0});
  h = hashed(h, 0x1B, {1, 9, 0xFFFFF, 2, 0x01020304, 0xA0B0C0D0});
  EXPECT_EQ(r3d_api_hash(), h);
  EXPECT_EQ(r3d_api_hash_calls(), calls + 2);
}

// ---- the mode ---------------------------------------------------------------------------------

TEST_F(R3dPoly, ModeFollowsRecordingAndMemoryModeUnlessTheSwitchGivesIt) {
  struct mode_case {
    const char* memory_mode;
    const char* model;
    int mode;
  };
  const mode_case cases[] = {
      {nullptr, nullptr, 1}, {"2", nullptr, 2}, {"1", nullptr, 0},
      {nullptr, "0", 0},     {"1", "2", 2},     {nullptr, "", 1},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "memory mode " << (c.memory_mode ? c.memory_mode : "unset")
                                    << ", KT_R3D_MODEL " << (c.model ? c.model : "unset"));
    kt_test::scoped_switch emu("KT_R3D_EMU", c.memory_mode);
    kt_test::scoped_switch model("KT_R3D_MODEL", c.model);
    kt_test::reset_board();
    r3d_poly_reset();
    EXPECT_EQ(r3d_api_model_active(), c.mode > 0 ? 1 : 0);
    EXPECT_EQ(r3d_api_model_invalidate(), c.mode);
    const uint32_t word = 5;
    EXPECT_EQ(r3d_api_model_write(k_kind_upload, 2, 0, &word, 1), c.mode > 0 ? 1u : 0u);
    EXPECT_EQ(r3d_api_model_poly(nullptr), nullptr);  // off, or out of step
  }
}

// ---- the cause queue --------------------------------------------------------------------------

TEST_F(R3dPoly, CauseQueueTakesInQueueOrderThenOther) {
  EXPECT_EQ(r3d_api_model_queue_take(), k_other);
  r3d_api_model_queue_reset();
  r3d_api_model_field(3);
  EXPECT_EQ(r3d_api_model_queue(), 1u);
  r3d_api_model_field(9);
  EXPECT_EQ(r3d_api_model_queue(), 2u);
  EXPECT_EQ(r3d_api_model_queue(), 3u);  // queuing made the cause "other" again
  r3d_api_model_field(5);
  EXPECT_EQ(r3d_api_model_queue(), 4u);
  const uint32_t takes[] = {3, k_other, k_other, 5, k_other, k_other};
  for (uint32_t expected : takes) EXPECT_EQ(r3d_api_model_queue_take(), expected);

  // Past 8,192 the position moves on but nothing is kept.
  r3d_api_model_queue_reset();
  for (uint32_t i = 0; i < 8193; i++) {
    r3d_api_model_field(2);
    r3d_api_model_queue();
  }
  for (uint32_t i = 0; i < 8192; i++) ASSERT_EQ(r3d_api_model_queue_take(), 2u) << i;
  EXPECT_EQ(r3d_api_model_queue_take(), k_other);
}

// ---- invalidation and the flush ----------------------------------------------------------------

TEST_F(R3dPoly, InvalidatedMirrorIsHiddenUntilAFlushRefillsIt) {
  std::vector<uint32_t> board = counting_words(k_words, 0x5000000);
  const uint32_t word = 9;
  r3d_api_model_write(k_kind_upload, 2, 0x10, &word, 1);
  EXPECT_EQ(r3d_api_model_invalidate(), 1);
  EXPECT_EQ(mirror(), nullptr);
  // What a save state would load still reaches it in the native mode.
  size_t live = 0;
  EXPECT_NE(r3d_api_model_poly_live(&live), nullptr);
  EXPECT_EQ(live, 0x400000u);

  const auto* bytes = reinterpret_cast<const uint8_t*>(board.data());
  r3d_api_model_flush(bytes, 0x100000);  // not polygon RAM's size
  r3d_api_model_flush(nullptr, 0x400000);
  EXPECT_EQ(mirror(), nullptr);
  r3d_api_model_flush(bytes, 0x400000);
  ASSERT_NE(mirror(), nullptr);
  EXPECT_EQ(std::memcmp(mirror(), board.data(), 0x400000), 0);
  r3d_poly_stats_t s = r3d_poly_stats();
  EXPECT_EQ(s.flushes, 1u);
  EXPECT_EQ(s.resyncs, 1u);
  EXPECT_EQ(s.comparisons, 0u);  // mode 1 does not compare

  // A state load puts it back in step too.
  r3d_api_model_invalidate();
  r3d_poly_state_loaded(nullptr, 0);
  EXPECT_NE(mirror(), nullptr);
}

TEST_F(R3dPoly, ComparedModeCountsALastingDifferenceOnceAndLeavesTheMirror) {
  kt_test::scoped_switch emu("KT_R3D_EMU", "2");
  kt_test::reset_board();
  r3d_poly_reset();
  ASSERT_EQ(r3d_api_model_invalidate(), 2);
  // With emulated memories a save state keeps the board's own polygon RAM.
  EXPECT_EQ(r3d_api_model_poly_live(nullptr), nullptr);

  std::vector<uint32_t> board(k_words, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(board.data());
  r3d_api_model_flush(bytes, 0x400000);  // refills, then compares equal
  board[0x1234] = 0xBAD;
  for (int i = 0; i < 5; i++) r3d_api_model_flush(bytes, 0x400000);
  r3d_poly_stats_t s = r3d_poly_stats();
  EXPECT_EQ(s.flushes, 6u);
  EXPECT_EQ(s.resyncs, 1u);
  EXPECT_EQ(s.comparisons, 6u);
  EXPECT_EQ(s.differences, 5u);
  EXPECT_EQ(s.lasting_differences, 1u);
  EXPECT_EQ(s.bad_run, 5);
  EXPECT_EQ(mirror()[0x1234], 0u);

  board[0x1234] = 0;
  r3d_api_model_flush(bytes, 0x400000);
  EXPECT_EQ(r3d_poly_stats().bad_run, 0);
}

// ---- the resource journal ------------------------------------------------------------------------

struct fake_lock {
  int try_answer;
  int tries, enters, leaves;
  bool held;
};
fake_lock g_lock;

int lock_try() {
  g_lock.tries++;
  if (g_lock.try_answer) g_lock.held = true;
  return g_lock.try_answer;
}
void lock_enter() {
  g_lock.enters++;
  g_lock.held = true;
}
void lock_leave() {
  g_lock.leaves++;
  g_lock.held = false;
}

class R3dPolyJournal : public R3dPoly {
 protected:
  void SetUp() override {
    R3dPoly::SetUp();
    g_lock = fake_lock{};
    r3d_api_res_hooks(lock_try, lock_enter, lock_leave);
  }
  static uint64_t journaled() {
    uint64_t entries = 0;
    r3d_api_res_journal_stats(&entries, nullptr, nullptr, nullptr);
    return entries;
  }
};

TEST_F(R3dPolyJournal, FailedTryJournalsThenApplyAllWritesInOrder) {
  const uint32_t first[4] = {1, 2, 3, 4};
  const uint32_t second[1] = {9};
  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 2, 100, first, 4), 0u);
  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 2, 100, second, 1), 0u);
  EXPECT_EQ(g_lock.tries, 2);
  EXPECT_TRUE(mirror_all_zero());
  EXPECT_EQ(r3d_api_model_version(k_kind_upload, 100), 0u);

  uint64_t entries = 0, words = 0, direct = 0, syncs = 0;
  r3d_api_res_journal_stats(&entries, &words, &direct, &syncs);
  EXPECT_EQ(entries, 2u);
  EXPECT_EQ(words, 5u);
  EXPECT_EQ(direct, 0u);

  // The worker, holding the lock after its build.
  r3d_api_res_journal_apply();
  const uint32_t* m = mirror();
  EXPECT_EQ(m[100], 9u);  // the later write wins
  EXPECT_EQ(m[101], 2u);
  EXPECT_EQ(m[103], 4u);
  EXPECT_EQ(r3d_api_model_version(k_kind_upload, 100), 2u);
  EXPECT_EQ(r3d_poly_stats().causes[2].changing_writes, 2u);
  EXPECT_EQ(g_lock.enters, 0);
}

TEST_F(R3dPolyJournal, SyncTakesTheLockOnlyWhenEntriesWait) {
  r3d_api_res_sync();
  EXPECT_EQ(g_lock.enters, 0);
  const uint32_t word = 0x77;
  r3d_api_model_write(k_kind_upload, 5, 0x300, &word, 1);
  r3d_api_res_sync();
  EXPECT_EQ(g_lock.enters, 1);
  EXPECT_EQ(g_lock.leaves, 1);
  EXPECT_EQ(mirror()[0x300], 0x77u);
  r3d_api_res_sync();  // applied already
  EXPECT_EQ(g_lock.enters, 1);
  uint64_t syncs = 0;
  r3d_api_res_journal_stats(nullptr, nullptr, nullptr, &syncs);
  EXPECT_EQ(syncs, 1u);
}

TEST_F(R3dPolyJournal, DirectWriteAppliesOlderEntriesFirst) {
  const uint32_t older[2] = {0x10, 0x11};
  const uint32_t newer[1] = {0x20};
  r3d_api_model_write(k_kind_upload, 2, 0x500, older, 2);
  g_lock.try_answer = 1;
  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 2, 0x501, newer, 1), 1u);
  EXPECT_FALSE(g_lock.held);
  EXPECT_EQ(mirror()[0x500], 0x10u);
  EXPECT_EQ(mirror()[0x501], 0x20u);
  uint64_t direct = 0;
  r3d_api_res_journal_stats(nullptr, nullptr, &direct, nullptr);
  EXPECT_EQ(direct, 1u);
  EXPECT_EQ(journaled(), 1u);
}

TEST_F(R3dPolyJournal, BlockingSwitchWaitsForTheLockInsteadOfJournaling) {
  kt_test::scoped_switch block("KT_R3D_RESLOCK", "1");
  r3d_api_res_hooks(lock_try, lock_enter, lock_leave);
  const uint32_t word = 3;
  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 2, 0x40, &word, 1), 1u);
  EXPECT_EQ(g_lock.tries, 0);
  EXPECT_EQ(g_lock.enters, 1);
  EXPECT_EQ(g_lock.leaves, 1);
  EXPECT_EQ(journaled(), 0u);
}

TEST_F(R3dPolyJournal, RemovingTheHooksAppliesWhatWaits) {
  const uint32_t word = 0x66;
  r3d_api_model_write(k_kind_upload, 2, 0x80, &word, 1);
  r3d_api_res_hooks(nullptr, nullptr, nullptr);
  EXPECT_EQ(mirror()[0x80], 0x66u);
  // Without hooks a write applies at once and takes no lock.
  EXPECT_EQ(r3d_api_model_write(k_kind_upload, 2, 0x81, &word, 1), 1u);
  EXPECT_EQ(g_lock.tries, 1);
}

// ---- the tree walk --------------------------------------------------------------------------------

// A small culling RAM lo for the walk to read.
std::vector<uint32_t> g_lo;

const uint32_t* read_lo(uint32_t address, uint32_t count) {
  if (address > g_lo.size() || count > g_lo.size() - address) return nullptr;
  return g_lo.data() + address;
}

constexpr uint32_t k_walked = 0x1;  // word 0: children walked
constexpr uint32_t k_no_sibling = 0x01000000;
constexpr uint32_t k_to_list = 0x04000000;
constexpr uint32_t k_list_last = 0x02000000;

void put_node(uint32_t a, uint32_t link) {
  uint32_t w[10] = {k_walked, a, 0, 0, 0, 0, 0, link, k_no_sibling, 0x7FFF7FFF};
  std::copy(w, w + 10, g_lo.begin() + a);
}

// The walk's hash, written out apart from the code.
uint64_t fnv(uint64_t h, uint32_t v) {
  for (int b = 0; b < 4; b++) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  return h;
}
uint64_t fnv_node(uint64_t h, uint32_t a) {
  h = fnv(h, a);
  for (int i = 0; i < 10; i++) h = fnv(h, g_lo[a + i]);
  return h;
}

class R3dPolyWalk : public R3dPoly {
 protected:
  void SetUp() override {
    R3dPoly::SetUp();
    g_lo.assign(0x1000, 0);
  }
};

TEST_F(R3dPolyWalk, NodeReachedTwiceIsVisitedAndHashedOnce) {
  // Root 0: node 0x100 with a pointer list {0x200, 0x300 (last), 0x400};
  // root 1: node 0x200 again; root 2: outside culling RAM lo.
  put_node(0x100, k_to_list | 0x800);
  g_lo[0x800] = 0x200;
  g_lo[0x801] = 0x300 | k_list_last;
  g_lo[0x802] = 0x400;
  put_node(0x200, 0);
  put_node(0x300, 0);
  put_node(0x400, 0);
  const uint32_t roots[3] = {0x100, 0x200, 0x500000};
  tw_state_t s{};
  tw_run(&s, read_lo, roots, 3);

  uint64_t h = fnv(0x14650FB0739D0383ull, 0);
  h = fnv_node(h, 0x100);
  h = fnv(fnv(h, 0x800), g_lo[0x800]);
  h = fnv_node(h, 0x200);
  h = fnv(fnv(h, 0x801), g_lo[0x801]);
  h = fnv_node(h, 0x300);
  h = fnv(h, 1);
  h = fnv(h, 2);
  EXPECT_EQ(s.hash, h);
  EXPECT_EQ(s.nodes, 3u);
  EXPECT_EQ(s.list_entries, 2u);
  EXPECT_EQ(s.foreign, 1u);
  EXPECT_EQ(s.too_deep, 0u);
  EXPECT_EQ(s.visited, nullptr);
}

TEST_F(R3dPolyWalk, ChainDeeperThan200StopsBeforeTheNodeBeyond) {
  // Nodes at depths 0..201, each linking to the next.
  const uint32_t first = 0x10, stride = 10, nodes = 202;
  for (uint32_t d = 0; d < nodes; d++) {
    uint32_t a = first + d * stride;
    put_node(a, d + 1 < nodes ? a + stride : 0);
  }
  const uint32_t root = first;
  tw_state_t s{};
  tw_run(&s, read_lo, &root, 1);

  uint64_t h = fnv(0x14650FB0739D0383ull, 0);
  for (uint32_t d = 0; d <= 200; d++) h = fnv_node(h, first + d * stride);
  EXPECT_EQ(s.nodes, 201u);
  EXPECT_EQ(s.too_deep, 1u);
  EXPECT_EQ(s.hash, h);
}

TEST_F(R3dPolyWalk, ImageReaderKeepsToCullingRamLo) {
  size_t size = 0;
  auto* image = reinterpret_cast<uint32_t*>(r3d_api_native_lo(&size));
  ASSERT_NE(image, nullptr);
  image[0xFFFFC] = 0xFEED;
  EXPECT_EQ(rd_image(0xFFFFC, 4), image + 0xFFFFC);
  EXPECT_EQ(rd_image(0x1FFFFC, 4), nullptr);            // bit 20: not culling RAM lo
  EXPECT_EQ(*rd_image(0x3000000 | 0xFFFFC, 1), 0xFEEDu);  // above bit 23 ignored
  EXPECT_EQ(rd_image(0xFFFFC, 5), nullptr);
  EXPECT_EQ(rd_image(0, 0x40000000), nullptr);  // four times the count wraps in 32 bits
}

}  // namespace
