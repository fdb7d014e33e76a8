// The level-of-detail table: the fade scales a slot gets, the change
// bitmaps every set marks, the loaded table's copy into the culling copy,
// the power-on slots with the distances they take, and the course's far
// slot with the result class its guest entry leaves.
#include "game/world/lod.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "game/system/system_map.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/r3d/scene_recorder.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::scene_call;
using kt_test::scene_event;

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

uint32_t bits(float v) { return kt_float_bits(v); }

// Word w of a slot as the board reads it (the table holds it byte-reversed).
uint32_t slot_word(uint32_t slot, uint32_t w) {
  return __builtin_bswap32(peek32(k_lod_table + k_lod_slot_bytes * slot + 4 * w));
}
uint32_t bitmap_word(uint32_t bitmap, uint32_t w) { return peek32(bitmap + 4 * w); }

void clear_bitmaps() {
  for (uint32_t w = 0; w < k_lod_bitmap_words; w++) {
    plant32(k_lod_changed_0 + 4 * w, 0);
    plant32(k_lod_changed_1 + 4 * w, 0);
  }
}

// Both bitmaps hold exactly the slots given.
void expect_marked(const std::vector<uint32_t>& slots) {
  std::array<uint32_t, k_lod_bitmap_words> want{};
  for (uint32_t s : slots) want[s / 32] |= 0x80000000u >> (s % 32);
  for (uint32_t w = 0; w < k_lod_bitmap_words; w++) {
    EXPECT_EQ(bitmap_word(k_lod_changed_0, w), want[w]) << "bitmap 0 word " << w;
    EXPECT_EQ(bitmap_word(k_lod_changed_1, w), want[w]) << "bitmap 1 word " << w;
  }
}

using lod_distances = std::array<double, k_lod_distances>;

class WorldLod : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    plant32(k_cull_copy_base, k_guest_cull_hi_copy);
    rec->clear();
  }
};

// ---- fade scales and marks ------------------------------------------------------------------

// K = 2 and m = 4 here, so K / m is 0.5: every span that is inverted,
// shorter than m or not a number fades over m.
TEST_F(WorldLod, FadeScaleIsKOverTheLongerOfSpanAndMinimum) {
  kt_test::program_window().f32(k_image_one, 2.0f).f32(k_lod_min_span, 4.0f).install();
  plant32(k_cull_copy_base, k_guest_cull_hi_copy);
  struct Case {
    const char* name;
    double start, end;
    uint32_t start_bits, scale_bits;
  };
  const Case cases[] = {
      {"span of 10", 0, 10, 0x00000000, 0x3E4CCCCD},
      {"span just over m", 0, 4.5, 0x00000000, 0x3EE38E39},
      {"inverted span", 10, 0, 0x41200000, 0x3F000000},
      {"span shorter than m", 1, 3, 0x3F800000, 0x3F000000},
      {"end not a number", 0, k_nan, 0x00000000, 0x3F000000},
      {"start not a number", k_nan, 0, 0x7FC00000, 0x3F000000},
      {"infinite span", 0, k_inf, 0x00000000, 0x00000000},
      {"infinity less infinity", k_inf, k_inf, 0x7F800000, 0x3F000000},
      // The span 2^24 + 1 is rounded to 2^24 before the division (the
      // unrounded span would give 0x33FFFFFF).
      {"span rounded to single", 0, 16777217.0, 0x00000000, 0x34000000},
      {"start rounded to single", 0.1, 100.1, 0x3DCCCCCD, 0x3CA3D70A},
  };
  for (const Case& c : cases) {
    rec->clear();
    lod_distances d;
    for (uint32_t i = 0; i < k_lod_pairs; i++) d[2 * i] = c.start, d[2 * i + 1] = c.end;
    r3d_lod_set(9, d.data());
    scene_event e = rec->last(scene_call::lod_set);
    ASSERT_EQ(e.words.size(), 9u);
    EXPECT_EQ(e.words[0], 9u) << c.name;
    for (uint32_t i = 0; i < k_lod_pairs; i++) {
      EXPECT_EQ(slot_word(9, 2 * i), c.start_bits) << c.name << " pair " << i;
      EXPECT_EQ(slot_word(9, 2 * i + 1), c.scale_bits) << c.name << " pair " << i;
      EXPECT_EQ(e.words[1 + i], c.start_bits) << c.name << " pair " << i;
      EXPECT_EQ(e.words[5 + i], c.scale_bits) << c.name << " pair " << i;
    }
  }
}

TEST_F(WorldLod, MarkSetsTheSlotsBitAndKeepsTheOthers) {
  struct Case {
    uint32_t slot, word, bit;
  };
  for (const Case& c : {Case{0, 0, 0x80000000}, Case{31, 0, 0x00000001}, Case{32, 1, 0x80000000},
                        Case{70, 2, 0x02000000}, Case{127, 3, 0x00000001}}) {
    clear_bitmaps();
    plant32(k_lod_changed_0 + 4 * c.word, 0x00010000);
    lod_mark(k_lod_changed_0, c.slot);
    for (uint32_t w = 0; w < k_lod_bitmap_words; w++) {
      uint32_t want = w == c.word ? c.bit | 0x00010000 : 0;
      EXPECT_EQ(bitmap_word(k_lod_changed_0, w), want) << c.slot << " word " << w;
      EXPECT_EQ(bitmap_word(k_lod_changed_1, w), 0u) << c.slot << " word " << w;
    }
  }
}

// Two sets of one slot before a frame end: both bitmaps mark it once, and
// the slot and the scene model hold the second values. The second goes
// through the guest entry (r3 = slot, f1-f8 the distances).
TEST_F(WorldLod, SecondSetInAFrameLeavesItsValues) {
  clear_bitmaps();
  const lod_distances first = {0, 10, 10, 20, 20, 40, 40, 80};
  const lod_distances second = {5, 25, 50, 100, 200, 400, 1000, 1001};
  r3d_lod_set(37, first.data());
  kt_ctx.r[3] = 37;
  for (uint32_t i = 0; i < k_lod_distances; i++) kt_ctx.f[1 + i] = second[i];
  kt_call(k_fn_lod_set);

  expect_marked({37});
  ASSERT_EQ(rec->count(scene_call::lod_set), 2u);
  scene_event e = rec->last(scene_call::lod_set);
  // K = 1 and m = 3.5: the last span, 1, fades over m.
  const uint32_t starts[4] = {bits(5), bits(50), bits(200), bits(1000)};
  const uint32_t scales[4] = {bits(float(1.0 / 20)), bits(float(1.0 / 50)), bits(float(1.0 / 200)),
                              bits(float(1.0 / 3.5))};
  for (uint32_t i = 0; i < k_lod_pairs; i++) {
    EXPECT_EQ(slot_word(37, 2 * i), starts[i]) << i;
    EXPECT_EQ(slot_word(37, 2 * i + 1), scales[i]) << i;
    EXPECT_EQ(e.words[1 + i], starts[i]) << i;
    EXPECT_EQ(e.words[5 + i], scales[i]) << i;
  }
}

// ---- the loaded table -----------------------------------------------------------------------

// The first count words go into the culling copy unchanged (both areas
// hold board words); a count of 0 copies nothing, and one above the
// table's 1,024 words copies the table and nothing behind the LOD area.
// Every slot is marked in both bitmaps whatever the count.
TEST_F(WorldLod, TableInitCopiesTheCountedWordsAndMarksEverySlot) {
  struct Case {
    uint32_t count, copied;
  };
  const uint32_t before_area = cull_guest(k_guest_cull_hi_copy, k_cull_lod_table - 1);
  const uint32_t behind_area = cull_guest(k_guest_cull_hi_copy, k_cull_node_pool);
  for (const Case& c : {Case{5, 5}, Case{1, 1}, Case{1024, 1024}, Case{0, 0}, Case{1025, 1024},
                        Case{0xFFFFFFFF, 1024}}) {
    plant32(k_lod_table_count, c.count);
    for (uint32_t i = 0; i < k_lod_table_words + 4; i++) {
      plant32(k_lod_table + 4 * i, 0x10000000 + i);
      plant32(cull_guest(k_guest_cull_hi_copy, k_cull_lod_table + i), 0xC0C0C0C0);
    }
    plant32(before_area, 0xC0C0C0C0);
    clear_bitmaps();
    kt_call(k_fn_lod_table_init);

    uint32_t copied = 0;
    for (uint32_t i = 0; i < k_lod_table_words; i++) {
      uint32_t word = peek32(cull_guest(k_guest_cull_hi_copy, k_cull_lod_table + i));
      if (i < c.copied) {
        EXPECT_EQ(word, 0x10000000 + i) << c.count << " word " << i;
      } else {
        EXPECT_EQ(word, 0xC0C0C0C0u) << c.count << " word " << i;
      }
      copied += word != 0xC0C0C0C0;
    }
    EXPECT_EQ(copied, c.copied) << c.count;
    EXPECT_EQ(peek32(before_area), 0xC0C0C0C0u) << c.count;
    EXPECT_EQ(peek32(behind_area), 0xC0C0C0C0u) << c.count;
    for (uint32_t w = 0; w < k_lod_bitmap_words; w++) {
      EXPECT_EQ(bitmap_word(k_lod_changed_0, w), 0xFFFFFFFFu) << c.count << " word " << w;
      EXPECT_EQ(bitmap_word(k_lod_changed_1, w), 0xFFFFFFFFu) << c.count << " word " << w;
    }
  }
  // The words beside the bitmaps are not theirs.
  plant32(k_node_word3_flags, 0x12345678);
  plant32(k_render_flags, 0x9ABCDEF0);
  kt_call(k_fn_lod_table_init);
  EXPECT_EQ(peek32(k_node_word3_flags), 0x12345678u);
  EXPECT_EQ(peek32(k_render_flags), 0x9ABCDEF0u);
}

// ---- power-on and course slots ------------------------------------------------------------

// Distinct floats over the distance run, so that a slot's starts name the
// words they came from and its scales the words its ends came from (each
// span between two run words is longer than m).
float run_value(uint32_t j) { return float(4 * j * j + 1000); }
uint32_t run_word(uint32_t j) { return k_lod_distance_run + 4 * j; }

// K = 1 and m = 3.5 in the window.
float expected_scale(float start, float end) {
  float span = end - start;
  return float(1.0 / (span - 3.5f >= 0 ? span : 3.5f));
}

constexpr uint32_t k_written_slots[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26,
                                        27, 28, 30, 31, 32, 33, 35, 36, 37, 40, 42, 127};

TEST_F(WorldLod, PowerOnSetsTheListedSlotsFromTheirWords) {
  const uint32_t run_words = (k_lod_distance_run_last - k_lod_distance_run) / 4 + 1;
  ASSERT_EQ(run_words, 270u);
  for (uint32_t j = 0; j < run_words; j++) plant32(run_word(j), bits(run_value(j)));
  // The word behind the run is the first course's: a row that read it would
  // show this value.
  plant32(k_lod_distance_run_last + 4, bits(-7777));
  for (uint32_t i = 0; i < k_lod_table_words; i++) plant32(k_lod_table + 4 * i, 0xA5A5A5A5);
  clear_bitmaps();
  kt_call(k_fn_lod_table_setup);

  // Every listed slot, once, in row order; every other slot untouched (19,
  // 29, 34, 38, 39, 41 and 43-126 among them).
  std::vector<uint32_t> sets;
  for (const scene_event& e : rec->of(scene_call::lod_set)) sets.push_back(e.a);
  const std::vector<uint32_t> listed(std::begin(k_written_slots), std::end(k_written_slots));
  EXPECT_EQ(sets, listed);
  expect_marked(listed);
  for (uint32_t s = 0; s < k_cull_lod_slots; s++) {
    bool written = std::find(listed.begin(), listed.end(), s) != listed.end();
    for (uint32_t w = 0; w < k_cull_lod_slot_words; w++) {
      EXPECT_EQ(slot_word(s, w) == 0xA5A5A5A5, !written) << "slot " << s << " word " << w;
    }
  }

  // A few rows' sources: A the half, B the tenth, c(j) the run's word j.
  const float a = 0.5f, b = 0.1f;
  auto c = [](uint32_t j) { return run_value(j); };
  struct Row {
    uint32_t slot;
    std::array<float, 8> distances;
  };
  const Row rows[] = {
      {0, {a, c(0), c(1), c(2), c(3), c(4), c(5), c(6)}},
      {1, {c(7), c(8), c(9), c(10), b, b, c(11), c(12)}},
      {10, {c(75), c(76), c(77), c(78), c(79), c(80), b, c(81)}},
      {17, {c(121), c(122), b, b, c(123), c(124), c(125), c(126)}},
      {26, {a, a, c(175), c(176), c(177), c(178), c(179), c(180)}},
      {42, {a, c(257), c(258), c(259), c(260), c(261), c(262), c(263)}},
      {127, {a, a, c(264), c(265), c(266), c(267), c(268), c(269)}},
  };
  for (const Row& r : rows) {
    for (uint32_t i = 0; i < k_lod_pairs; i++) {
      float start = r.distances[2 * i], end = r.distances[2 * i + 1];
      EXPECT_EQ(slot_word(r.slot, 2 * i), bits(start)) << "slot " << r.slot << " pair " << i;
      EXPECT_EQ(slot_word(r.slot, 2 * i + 1), bits(expected_scale(start, end)))
          << "slot " << r.slot << " pair " << i;
    }
  }
}

// Slot 127 from the 8 floats of the course that byte 0x104F44 names; the
// guest entry leaves the class of the last scale in FPSCR, as a
// single-precision result (so 1 / 1.7e38 is a denormal).
TEST_F(WorldLod, CourseFarSetsSlot127FromTheCourseAndLeavesTheLastScalesClass) {
  struct Case {
    const char* name;
    float end3;
    uint32_t fprf;
  };
  const Case cases[] = {
      {"normal", 8.0f, 0x04000},
      {"not a number fades over m", std::numeric_limits<float>::quiet_NaN(), 0x04000},
      {"infinite span", std::numeric_limits<float>::infinity(), 0x02000},
      {"denormal in single", 1.7e38f, 0x14000},
  };
  const uint32_t course = 3;
  for (const Case& c : cases) {
    rec->clear();
    kt_test::plant8(k_course, course);
    for (uint32_t n = 0; n < 6; n++) {
      uint32_t at = k_lod_course_far + k_lod_course_far_bytes * n;
      for (uint32_t i = 0; i < k_lod_distances; i++) plant32(at + 4 * i, bits(100.0f * n + i));
    }
    uint32_t mine = k_lod_course_far + k_lod_course_far_bytes * course;
    plant32(mine + 24, bits(0.0f));
    plant32(mine + 28, bits(c.end3));
    kt_ctx.fpscr = 0xFFFFFFFF;
    kt_call(k_fn_lod_set_course_far);

    scene_event e = rec->last(scene_call::lod_set);
    EXPECT_EQ(e.a, 127u) << c.name;
    const float starts[4] = {300, 302, 304, 0};
    for (uint32_t i = 0; i < k_lod_pairs; i++) {
      EXPECT_EQ(slot_word(127, 2 * i), bits(starts[i])) << c.name << " pair " << i;
    }
    EXPECT_EQ(slot_word(127, 1), bits(expected_scale(300, 301))) << c.name;
    EXPECT_EQ(kt_ctx.fpscr, (0xFFFFFFFFu & ~0x1F000u) | c.fprf) << c.name;
  }
}

}  // namespace
