// The static scene: blocks through the game's hand-over with their call
// hash, the scene header's root and LOD tables, commits by the native flush
// and through the resource journal, saved block lists, static reads and
// LOD values within their bounds, the mode, invalidation, and the hash
// check of the captured tree against the game's memory.
#include "r3d/walk/r3d_static.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "r3d/front/r3d_game.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/base/r3d_records.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/devices/bus.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using words_t = std::vector<uint32_t>;

// Values of the first argument of r3d_api_scene_block. The offset passed beside them counts bytes,
// while the images are indexed in words, so a block at 0x400 is looked for at word 0x100.
constexpr uint32_t k_lo = 0;
constexpr uint32_t k_hi = 1;

words_t counting(uint32_t count, uint32_t first) {
  words_t w(count);
  for (uint32_t i = 0; i < count; i++) w[i] = first + i;
  return w;
}

// The words are handed over by pointer, and several callers pass a temporary list that is gone
// once the statement ends, so nothing may rely on w after this call.
void block(uint32_t kind, uint32_t offset, const words_t& w) {
  r3d_api_scene_block(kind, offset, w.data(), uint32_t(w.size()));
}

// A scene header: the first viewport's 24 words with the root table's and
// the LOD table's word addresses in words 2 and 23.
words_t scene_header(uint32_t root_address, uint32_t lod_address) {
  words_t w(24, 0);
  w[2] = root_address;
  w[23] = lod_address;
  return w;
}

const uint32_t* lo_image() { return reinterpret_cast<const uint32_t*>(r3d_api_native_lo(nullptr)); }

// The call hash's step, written out apart from the code.
uint64_t fnv_words(uint64_t h, const words_t& w) {
  // FNV-1a in 64 bits, fed the four bytes of each word from the lowest up. Both the byte order and
  // the word order are part of the result.
  for (uint32_t v : w) {
    for (int b = 0; b < 4; b++) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  }
  return h;
}
// A tag goes in as one whole step with its own multiplier, not byte by byte as the words that
// follow it do.
uint64_t tagged(uint64_t h, uint32_t tag) { return (h ^ tag) * 0x9FFAAC085635BC91ull; }

class R3dStatic : public kt_test::GuestTest {
 protected:
  // A lo block committed, so that static reads are served.
  static void make_active() {
    // The mode has to be asked for first, because static scenes count as off until then. The
    // single zero word leaves the image's contents as they were but gives the commit something to
    // apply. A failed ASSERT here returns from this helper only, not from the calling test.
    ASSERT_EQ(r3d_api_scene_wanted(), 1);
    block(k_lo, 0, {0});
    r3d_api_scene_commit();
    ASSERT_EQ(r3d_api_static_active(), 1);
  }
};

// ---- blocks and the call hash -----------------------------------------------------------------

TEST_F(R3dStatic, BlockWithoutWordsChangesNothing) {
  const uint32_t one = 7;
  uint64_t hash = r3d_api_hash(), calls = r3d_api_hash_calls();
  // A zero count with a good pointer and a null pointer with a count are both dropped before the
  // hash and the version are touched.
  r3d_api_scene_block(k_hi, 0, &one, 0);
  r3d_api_scene_block(k_hi, 0, nullptr, 5);
  EXPECT_EQ(r3d_api_hash(), hash);
  EXPECT_EQ(r3d_api_hash_calls(), calls);
  EXPECT_EQ(r3d_api_scene_version(), 0u);
  EXPECT_EQ(r3d_static_stats().blocks, 0u);
}

TEST_F(R3dStatic, BlocksAndRootsExtendTheCallHashWithTheirTags) {
  const words_t words = {0x11223344, 0xA5A5A5A5};
  uint64_t h = r3d_api_hash();
  uint64_t calls = r3d_api_hash_calls();
  block(k_lo, 0xC40, words);
  // After the tag come the kind, the byte offset and the word count, then the words themselves, so
  // the same words at another offset give another hash.
  h = fnv_words(fnv_words(tagged(h, 0x16), {k_lo, 0xC40, 2}), words);
  EXPECT_EQ(r3d_api_hash(), h);

  const words_t roots = {0x1000123, 0x456};
  EXPECT_EQ(r3d_api_scene_roots(3, roots.data(), 2), 2u);
  // A roots call hashes the index of its first root and its count before the roots. They go in as
  // passed: 0x1000123 keeps the bit above its 24-bit address here.
  h = fnv_words(fnv_words(tagged(h, 0x17), {3, 2}), roots);
  EXPECT_EQ(r3d_api_hash(), h);
  EXPECT_EQ(r3d_api_hash_calls(), calls + 2);
  EXPECT_EQ(r3d_api_scene_version(), 2u);
}

TEST_F(R3dStatic, HeaderLocatesTheRootTableThatALaterBlockFills) {
  block(k_hi, 0, scene_header(0x804DA8, 0x800740));
  r3d_static_stats_t s = r3d_static_stats();
  // The header's word addresses count from 0x800000, and the offsets are bytes: 0x804DA8 gives
  // 0x4DA8 * 4 = 0x136A0, and 0x800740 gives 0x740 * 4 = 0x1D00. The header block ends at byte 96,
  // well before the root table, so no roots are known yet.
  EXPECT_EQ(s.root_offset, 0x136A0);
  EXPECT_EQ(s.lod_offset, 0x1D00);
  EXPECT_EQ(s.root_count, 0u);

  // More roots than the table holds; each keeps its 24-bit address.
  words_t roots = counting(k_static_roots + 8, 0xFF000010);
  block(k_hi, 0x136A0, roots);
  EXPECT_EQ(r3d_static_stats().root_count, k_static_roots);
  EXPECT_EQ(r3d_static_roots()[0], 0x000010u);
  EXPECT_EQ(r3d_static_roots()[k_static_roots - 1], (0xFF000010u + k_static_roots - 1) & 0xFFFFFF);
  EXPECT_EQ(r3d_api_scene_version(), 2u);
}

TEST_F(R3dStatic, HeaderWithRootOffsetZeroIsTheRootTableToo) {
  words_t h = scene_header(0x800000, 0x800740);
  h[0] = 0xAB000001;
  // Root address 0x800000 is byte offset 0, so this one block is both header and root table. Its
  // 24 words become 24 roots, among them word 23, which is also the LOD table's address.
  block(k_hi, 0, h);
  EXPECT_EQ(r3d_static_stats().root_count, 24u);
  EXPECT_EQ(r3d_static_roots()[0], 0x000001u);
  EXPECT_EQ(r3d_static_roots()[23], 0x800740u);
}

TEST_F(R3dStatic, RootsCallStoresWithinTheTableAndCountsUpToIt) {
  const words_t w = {0x01000001, 0x02, 0x03, 0x04};
  // Only the first two of the four words have a slot left. The other two are not stored, yet they
  // are counted, so the result is 4.
  EXPECT_EQ(r3d_api_scene_roots(k_static_roots - 2, w.data(), 4), 4u);
  EXPECT_EQ(r3d_static_roots()[k_static_roots - 2], 0x000001u);
  EXPECT_EQ(r3d_static_roots()[k_static_roots - 1], 0x02u);
  // The result is a running total over calls, 4 + 4 = 8, not the number of roots in this call.
  EXPECT_EQ(r3d_api_scene_roots(k_static_roots, w.data(), 4), 8u);  // past the table: counted only
  words_t many(k_static_roots, 1);
  EXPECT_EQ(r3d_api_scene_roots(0, many.data(), k_static_roots), k_static_roots);
}

// ---- commits ---------------------------------------------------------------------------------------

TEST_F(R3dStatic, NativeFlushCommitsBlocksIntoTheImagesClippedAtTheirEnds) {
  ASSERT_EQ(r3d_api_scene_wanted(), 1);
  block(k_lo, 0x400, {0xAAAA0001, 0xAAAA0002});
  // Eight bytes remain before the end, so the first two words are stored and the third is dropped.
  block(k_lo, k_cull_lo_bytes - 8, {0xBBBB0001, 0xBBBB0002, 0xBBBB0003});
  block(k_lo, k_cull_lo_bytes, {0xCCCC0001});  // wholly past the image
  EXPECT_EQ(lo_image()[0x100], 0u);            // pending until the commit
  EXPECT_EQ(r3d_api_static_active(), 0);

  r3d_api_native_flush();
  EXPECT_EQ(lo_image()[0x100], 0xAAAA0001u);
  EXPECT_EQ(lo_image()[0x101], 0xAAAA0002u);
  EXPECT_EQ(lo_image()[k_cull_lo_bytes / 4 - 1], 0xBBBB0002u);
  // The image version moves once for each block applied, even for the one that lies wholly past
  // the end and changes no word.
  EXPECT_EQ(r3d_static_stats().image_version, 3u);
  EXPECT_EQ(r3d_api_static_active(), 1);
}

TEST_F(R3dStatic, HiBlockReachesTheNativeCopyAtOnceAndTheNextSnapshot) {
  const words_t words = {0x12345678, 0x9ABCDEF0};
  block(k_hi, 0x2000, words);
  // Only four bytes remain here, so 0x55 becomes the last word and 0x66 is dropped.
  block(k_hi, k_cull_hi_bytes - 4, {0x55, 0x66});  // clipped at 1 MB
  r3d_api_native_flush();
  const uint32_t* hi = r3d_api_native_hi(nullptr);
  ASSERT_NE(hi, nullptr);
  EXPECT_EQ(hi[0x800], 0x12345678u);
  EXPECT_EQ(hi[0x801], 0x9ABCDEF0u);
  EXPECT_EQ(hi[k_cull_hi_words - 1], 0x55u);
}

// A lock that a build might hold.
struct fake_lock {
  int try_answer;
  int tries, enters, leaves;
};
// The hooks are plain functions without a context argument, so the answer they give and their call
// counts have to live in a global.
fake_lock g_lock;
int lock_try() {
  g_lock.tries++;
  return g_lock.try_answer;
}
void lock_enter() { g_lock.enters++; }
void lock_leave() { g_lock.leaves++; }

class R3dStaticJournal : public R3dStatic {
 protected:
  // The hooks are left to each case, since one of them must reset the board and set a switch
  // before installing them.
  void SetUp() override {
    R3dStatic::SetUp();
    g_lock = fake_lock{};
  }
  // The hooks point into this file.
  void TearDown() override { r3d_poly_reset(); }
  static uint64_t journaled() {
    uint64_t entries = 0;
    // This is the total journaled so far. It does not fall when entries are applied, so it cannot
    // tell whether any still wait.
    r3d_api_res_journal_stats(&entries, nullptr, nullptr, nullptr);
    return entries;
  }
};

TEST_F(R3dStaticJournal, CommitWhileABuildHoldsTheLockWaitsInTheJournal) {
  r3d_api_res_hooks(lock_try, lock_enter, lock_leave);
  block(k_lo, 0x40, {0xD00D});
  r3d_api_scene_commit();
  EXPECT_EQ(journaled(), 1u);
  EXPECT_EQ(lo_image()[0x10], 0u);
  EXPECT_EQ(r3d_static_stats().image_version, 0u);

  // The caller already owns the lock at this point, so applying must not enter it again. The enter
  // count of 0 below holds that rule.
  r3d_api_res_journal_apply();  // the worker, holding the lock
  EXPECT_EQ(lo_image()[0x10], 0xD00Du);
  EXPECT_EQ(r3d_static_stats().image_version, 1u);
  EXPECT_EQ(g_lock.enters, 0);
}

TEST_F(R3dStaticJournal, CommitTakesTheLockWhenItCanOrMustWait) {
  struct lock_case {
    const char* reslock;
    int try_answer;
    int tries, enters;
  };
  const lock_case cases[] = {
      {nullptr, 1, 1, 0},  // the try succeeds
      {"1", 0, 0, 1},      // the blocking switch waits without trying
  };
  for (const lock_case& c : cases) {
    SCOPED_TRACE(c.reslock ? c.reslock : "try");
    kt_test::reset_board();
    // Refilled for each row so that the counts start at zero. The row ends with r3d_poly_reset,
    // which takes the hooks away before the next row resets the board.
    g_lock = fake_lock{c.try_answer, 0, 0, 0};
    kt_test::scoped_switch reslock("KT_R3D_RESLOCK", c.reslock);
    r3d_api_res_hooks(lock_try, lock_enter, lock_leave);
    block(k_lo, 0x40, {0xBEEF});
    r3d_api_scene_commit();
    EXPECT_EQ(lo_image()[0x10], 0xBEEFu);
    EXPECT_EQ(journaled(), 0u);
    EXPECT_EQ(g_lock.tries, c.tries);
    EXPECT_EQ(g_lock.enters, c.enters);
    // A successful try owns the lock just as an enter does, so both ways in need exactly one
    // leave.
    EXPECT_EQ(g_lock.leaves, 1);
    r3d_poly_reset();
  }
}

TEST_F(R3dStatic, BlockThatCannotBeStoredMakesTheImagesInvalid) {
  make_active();
  uint32_t version = r3d_api_scene_version();
  uint64_t hash = r3d_api_hash();
  // Failure is switched on around this one block only. Its words are lost although the hash has
  // counted them, so the images no longer match what was handed over and static reads have to
  // stop. The commit below finds nothing to apply.
  r3d_static_fail_allocs(1);
  block(k_lo, 0x40, {0x1234});
  r3d_static_fail_allocs(0);
  EXPECT_NE(r3d_api_hash(), hash);  // hashed as it arrived
  EXPECT_EQ(r3d_api_scene_version(), version);
  EXPECT_EQ(r3d_static_stats().invalid, 1);
  EXPECT_EQ(r3d_api_static_active(), 0);
  r3d_api_scene_commit();
  EXPECT_EQ(lo_image()[0x10], 0u);
}

// ---- saved block lists -------------------------------------------------------------------------

TEST_F(R3dStatic, SceneLoadTakesBlocksByPositionAndStopsAtTheEnd) {
  // Each entry is a position, a word count and that many words. A hi position is 16 more than the
  // byte offset, so 16 + 0x2000 lands at word 0x800, while a lo position is the byte offset
  // itself. The result counts the blocks taken, which leaves out the skipped entry and everything
  // after the end mark.
  const words_t list = {
      16 + 0x2000, 1, 0x0000AAAA,  // hi at 0x2000
      0x60000,     1, 0x0000BBBB,  // neither hi nor lo: skipped
      0xC0000,     2, 0x0000CCCC, 0x0000DDDD,  // lo at 0xC0000
      0xFFFFFFFF,  1, 0x0000EEEE,  // the end
      0xC0100,     1, 0x0000FFFF,
  };
  EXPECT_EQ(r3d_api_scene_load(list.data(), list.size() * 4), 2u);
  r3d_api_native_flush();
  const uint32_t* hi = r3d_api_native_hi(nullptr);
  ASSERT_NE(hi, nullptr);
  EXPECT_EQ(hi[0x800], 0xAAAAu);
  EXPECT_EQ(lo_image()[0xC0000 / 4], 0xCCCCu);
  EXPECT_EQ(lo_image()[0xC0000 / 4 + 1], 0xDDDDu);
  EXPECT_EQ(lo_image()[0xC0100 / 4], 0u);
  EXPECT_EQ(r3d_static_stats().image_version, 2u);
}

TEST_F(R3dStatic, SceneLoadStopsAtAnEntryLongerThanWhatRemains) {
  // The second entry claims more words than the list holds, and the third
  // would reach past the bytes given.
  const words_t list = {0xC0000, 1, 0x1111, 0xC0010, 0x40000000, 0x2222, 0x3333};
  // The second entry's count is 0x40000000, and four times that wraps to 0 in 32 bits. A length
  // check on bytes in 32 bits would let it through, so the comparison must not wrap.
  EXPECT_EQ(r3d_api_scene_load(list.data(), list.size() * 4), 1u);
  EXPECT_EQ(r3d_api_scene_load(list.data(), 10), 1u);  // the first entry cut short
  // No commit or flush is called in this case: the load itself brings lo blocks into the image.
  EXPECT_EQ(lo_image()[0xC0000 / 4], 0x1111u);
  EXPECT_EQ(lo_image()[0xC0010 / 4], 0u);
}

// ---- reads ---------------------------------------------------------------------------------------

TEST_F(R3dStatic, StaticCullServesOnlyRangesInsideTheLoImage) {
  const uint32_t* image = lo_image();
  ASSERT_NE(image, nullptr);
  struct read_case {
    uint32_t address, count;
    bool served;
  };
  const read_case cases[] = {
      {0xFFFFC, 4, true},   {0xFFFFC, 5, false}, {0x100000, 1, false},
      {0x1FFFFC, 1, false}, {0x3000010, 2, true}, {0, 0x40000000, false},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.address);
    // A served read returns a pointer into the image, not a copy. The image holds 0x100000 words,
    // so 0xFFFFC with 4 words ends exactly at its end. Bit 20 refuses the read instead of folding
    // it back to the start, while bits 24 and 25 of 0x3000010 are ignored, giving word 0x10.
    const uint32_t* w = r3d_api_static_cull(c.address, c.count);
    EXPECT_EQ(w, c.served ? image + (c.address & 0xFFFFF) : nullptr);
  }
}

TEST_F(R3dStatic, CheckedReadsReportDifferencesFromCullingRamEightTimes) {
  kt_test::scoped_switch checked("KT_R3D_STATIC", "2");
  make_active();
  select_memories_as(1);  // the board's culling RAM lo, all zeros
  uint64_t size = 0;
  uint8_t* board = bus_cull_lo(&size);
  ASSERT_EQ(size, k_cull_lo_bytes);
  // Byte 0x80 is word 0x20. It changes in the image only and the board's word stays zero, so each
  // read of word 0x20 finds a difference.
  block(k_lo, 0x80, {0x77});
  r3d_api_scene_commit();
  std::memcpy(board + 0x40, lo_image() + 0x10, 4);  // word 0x10 agrees

  kt_test::capture_log_begin();
  EXPECT_NE(r3d_api_static_cull(0x10, 1), nullptr);
  // A difference does not refuse the read: the image's words are still served. All nine differing
  // reads are counted, but the log stops after eight lines so that a lasting difference cannot
  // flood it.
  for (int i = 0; i < 9; i++) EXPECT_NE(r3d_api_static_cull(0x20, 1), nullptr);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(r3d_static_stats().read_differences, 9u);
  std::string line = "[r3d-static] read 000020 x1: image and culling RAM differ\n";
  size_t lines = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) lines++;
  EXPECT_EQ(lines, 8u);
}

TEST_F(R3dStatic, StaticLodReadsTheMasterTableWithinTheLodWindow) {
  // The master table starts at slot 1 of the LOD table and holds two slots.
  block(k_hi, 0, scene_header(0x804DA8, 0x800748));
  words_t table(16);
  // A slot is eight words, four starts and then four scales, stored as float bits. Slot 0
  // therefore holds 1 to 4 and 5 to 8, and slot 1 holds 9 to 12 and 13 to 16.
  for (uint32_t i = 0; i < 16; i++) table[i] = std::bit_cast<uint32_t>(float(i + 1));
  block(k_hi, 0x748 * 4, table);
  make_active();

  struct lod_case {
    uint32_t address, slot;
    int served;
    float first_start, last_scale;  // start[0] and scale[3]
  };
  const lod_case cases[] = {
      {0x800740, 0, 1, 0.0f, 0.0f},    // before the table
      {0x800740, 1, 1, 1.0f, 8.0f},
      {0x800748, 1, 1, 9.0f, 16.0f},
      {0x800740, 3, 1, 0.0f, 0.0f},    // past its count
      {0x800740, 127, 1, 0.0f, 0.0f},  // the last slot
      {0x800740, 128, 0, -1.0f, -1.0f},
      {0x800738, 0, 0, -1.0f, -1.0f},
      {0x1800740, 1, 1, 1.0f, 8.0f},   // above 24 bits ignored
  };
  for (const lod_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " slot " << c.slot);
    // The -1 values tell two outcomes apart: a slot inside the window but outside the master table
    // is served as zeros, while a refused slot leaves the outputs alone. Address 0x800740 with
    // slot 1 is word 0x800748, the master table's first slot. With slot 3 it is word 0x800758, one
    // slot past its two.
    float starts[4] = {-1, -1, -1, -1}, scales[4] = {-1, -1, -1, -1};
    EXPECT_EQ(r3d_api_static_lod(c.address, c.slot, starts, scales), c.served);
    EXPECT_EQ(starts[0], c.first_start);
    EXPECT_EQ(scales[3], c.last_scale);
  }

  r3d_api_static_override(1);
  float starts[4], scales[4];
  // The same slot was served in the loop above, so the refusal comes from the override alone.
  EXPECT_EQ(r3d_api_static_lod(0x800740, 1, starts, scales), 0);
}

// ---- the mode and invalidation ----------------------------------------------------------------

TEST_F(R3dStatic, ModeFollowsTheSwitchOrTheNativeRecording) {
  struct mode_case {
    const char* name;
    const char* value;
    bool emulated;
    int wanted;
  };
  // With no switch set, native recording wants scenes and emulated memories do not. A value given
  // by a switch decides over that, in either direction.
  const mode_case cases[] = {
      {"KT_R3D_STATIC", nullptr, false, 1}, {"KT_R3D_STATIC", nullptr, true, 0},
      {"KT_R3D_STATIC", "0", false, 0},     {"KT_R3D_STATIC", "3", true, 1},
      {"KT_R3D_STREAM", "4", true, 1},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << (c.value ? c.value : "unset") << " emulated "
                                    << c.emulated);
    kt_test::scoped_switch sw(c.name, c.value);
    kt_test::reset_board();
    if (c.emulated) {
      // The emulated memories last as long as this object, so the mode has to be asked for inside
      // its scope.
      kt_test::emulated_memories emu;
      EXPECT_EQ(r3d_api_scene_wanted(), c.wanted);
    } else {
      EXPECT_EQ(r3d_api_scene_wanted(), c.wanted);
    }
  }
}

TEST_F(R3dStatic, InvalidatedImagesStopStaticReadsUntilTheStateIsLoaded) {
  make_active();
  EXPECT_EQ(r3d_api_scene_invalidate(), 1);
  EXPECT_EQ(r3d_api_static_active(), 0);
  // No block is sent or committed again: loading a state is enough to make the images count once
  // more.
  r3d_static_state_loaded();
  EXPECT_EQ(r3d_api_static_active(), 1);
  r3d_api_static_override(1);
  EXPECT_EQ(r3d_api_static_active(), 0);
}

TEST_F(R3dStatic, StaticScenesCountAsOffUntilTheModeIsAsked) {
  block(k_lo, 0, {1});
  // This commit comes before the mode is asked for and is not lost. Asking later is all it takes
  // for static reads to be served.
  r3d_api_scene_commit();
  EXPECT_EQ(r3d_api_static_active(), 0);
  EXPECT_EQ(r3d_api_scene_wanted(), 1);
  EXPECT_EQ(r3d_api_static_active(), 1);
}

// ---- the hash check ------------------------------------------------------------------------------

// Two nodes, the first linking to the second, in the lo image (as blocks
// with a captured root) and in the board's culling RAM lo with the game's
// root table in guest RAM.
class R3dStaticCheck : public R3dStatic {
 protected:
  // The ten words the tree walk reads for a node: word 0 has the bit that lets its children be
  // walked, word 7 is the link to the child, with 0 for none, and word 8 has the bit for no
  // further sibling.
  static words_t node(uint32_t link) { return {1, 0, 0, 0, 0, 0, 0, link, 0x01000000, 0x7FFF7FFF}; }

  void SetUp() override {
    R3dStatic::SetUp();
    ASSERT_EQ(r3d_api_scene_wanted(), 1);
    block(k_lo, 0x100 * 4, node(0x200));
    block(k_lo, 0x200 * 4, node(0));
    const uint32_t root = 0x100;
    r3d_api_scene_roots(0, &root, 1);
    r3d_api_scene_commit();
    uint64_t size = 0;
    board_ = bus_cull_lo(&size);
    ASSERT_EQ(size, k_cull_lo_bytes);
    // Copied only after the commit, since before it the image still holds zeros there. The board
    // is addressed in bytes, so word 0x100 is at 0x400, and a node's ten words take 40 bytes.
    std::memcpy(board_ + 0x400, lo_image() + 0x100, 40);
    std::memcpy(board_ + 0x800, lo_image() + 0x200, 40);
    // The game's side must describe the same scene as the captured one: one root at 0x100 and no
    // LOD entries. The counts are part of the comparison, not only the nodes.
    kt_test::plant32(k_guest_static_root_count, 1);
    kt_test::plant32(k_guest_static_roots, 0x100);
    kt_test::plant32(k_guest_static_lod_count, 0);
  }
  uint8_t* board_ = nullptr;
};

TEST_F(R3dStaticCheck, EqualTreesGiveOneAndAnyDifferenceZero) {
  uint64_t native = 0, memory = 0;
  uint32_t nodes = 0;
  EXPECT_EQ(r3d_api_static_hash(&native, &memory, &nodes), 1);
  EXPECT_EQ(native, memory);
  EXPECT_EQ(nodes, 2u);

  struct change {
    const char* what;
    uint32_t address, value;  // guest RAM, or the board's culling RAM lo below 0x400000
    bool board;
  };
  const change changes[] = {
      {"a word of the second node", 0x800 + 4, 9, true},
      {"the game's LOD count", k_guest_static_lod_count, 1, false},
      {"the game's root count", k_guest_static_root_count, 2, false},
  };
  // Each change is undone before the next, so every row differs from the equal state in one place
  // only. The last check, with null for all three results, also confirms that everything was put
  // back.
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    uint32_t old = 0;
    if (c.board) {
      std::memcpy(&old, board_ + c.address, 4);
      std::memcpy(board_ + c.address, &c.value, 4);
    } else {
      old = kt_test::peek32(c.address);
      kt_test::plant32(c.address, c.value);
    }
    EXPECT_EQ(r3d_api_static_hash(&native, &memory, nullptr), 0);
    EXPECT_NE(native, memory);
    if (c.board) {
      std::memcpy(board_ + c.address, &old, 4);
    } else {
      kt_test::plant32(c.address, old);
    }
  }
  EXPECT_EQ(r3d_api_static_hash(nullptr, nullptr, nullptr), 1);
}

TEST_F(R3dStaticCheck, ChecksRunOnNewImagesOrEvery256thCall) {
  EXPECT_EQ(r3d_api_static_check(), 1);
  // The first call ran because the images were new. Calls 2 to 255 find the same images and are
  // not due, and call 256 runs by count alone.
  for (int call = 2; call < 256; call++) ASSERT_EQ(r3d_api_static_check(), k_static_check_not_due) << call;
  EXPECT_EQ(r3d_api_static_check(), 1);  // the 256th
  EXPECT_EQ(r3d_api_static_check(), k_static_check_not_due);
  // Word 0x300 belongs to neither node, so the new block makes a check due without changing the
  // tree's hash, and the result stays 1.
  block(k_lo, 0x300 * 4, {5});
  r3d_api_scene_commit();
  EXPECT_EQ(r3d_api_static_check(), 1);
  EXPECT_EQ(r3d_static_stats().checks, 3u);
}

TEST_F(R3dStaticCheck, DifferenceIsReportedAfter600DifferingChecksInARow) {
  kt_test::plant32(k_guest_static_lod_count, 1);
  // Counts only checks that really ran. With unchanged images the first runs at once and the nth
  // at call 256 * (n - 1), so 599 of them take about 153,000 calls. A failed ASSERT leaves only
  // the lambda.
  auto differing_checks = [](uint32_t n) {
    for (uint32_t run = 0; run < n;) {
      int r = r3d_api_static_check();
      if (r == k_static_check_not_due) continue;
      ASSERT_EQ(r, 0);
      run++;
    }
  };
  differing_checks(599);
  EXPECT_EQ(r3d_static_stats().check_differences, 0u);
  kt_test::capture_log_begin();
  differing_checks(1);
  EXPECT_NE(kt_test::capture_log_end().find("[r3d-static]"), std::string::npos);
  EXPECT_EQ(r3d_static_stats().check_differences, 1u);

  // An equal result starts the count again.
  kt_test::plant32(k_guest_static_lod_count, 0);
  // The new block makes the very next call due. Without it that call would most likely answer "not
  // due", and the equal result would not be seen here.
  block(k_lo, 0x300 * 4, {5});
  r3d_api_scene_commit();
  EXPECT_EQ(r3d_api_static_check(), 1);
  kt_test::plant32(k_guest_static_lod_count, 1);
  // Had the earlier run of 600 carried on, or the equal check not cleared it, these would be able
  // to bring a second report. Starting from zero, 599 stay one short.
  differing_checks(599);
  EXPECT_EQ(r3d_static_stats().check_differences, 1u);
}

}  // namespace
