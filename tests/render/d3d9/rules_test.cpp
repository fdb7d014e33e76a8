// The Direct3D 9 back end's device-free decisions: the vertex limit, the
// target's size, the slow-picture window, the refresh clock, the capture
// list with its catch-up, the variant names, the picture CRC and the
// platform's choice of this back end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/d3d9/rules.h"

namespace {

TEST(D3d9Rules, TheVertexLimitHalvesUpTo262144AndKeeps131072BackAbove) {
  // Up to 262144 the limit is vb_max / 2, above it vb_max - 131072. Both give 131072 at the
  // switch, so the limit has no jump there: 262145 gives 131073 and 524000 gives 392928. Integer
  // division takes 1 to 0.
  const struct {
    uint32_t vb_max, limit;
  } rows[] = {{262144, 131072}, {262145, 131073}, {524000, 392928}, {1, 0}};
  for (const auto& r : rows) EXPECT_EQ(d3d9_vert_limit(r.vb_max), r.limit) << r.vb_max;
}

TEST(D3d9Rules, TheTargetSizeTakesItsFirstMatch) {
  // The 1,080 lines give 1080 * 4 / 3 = 1440 across. At 16:9, 2,000 lines would want 3,555, so the
  // width stops at 2048 while the height stays 2000.
  const double k43 = 4.0 / 3.0, k169 = 16.0 / 9.0;
  const struct {
    const char* what;
    d3d9_size_in in;
    // A zero side of the view falls back on its own, to 496 across or 384 down, so 800 x 0 gives
    // 800 x 384. An internal size needs both sides and is otherwise ignored whole.
    uint32_t w, h;
  } rows[] = {
      {"nothing, a view of 0 x 0", {0, 0, 0, 0, 0, k43, 0, 0}, 496, 384},
      {"a view with one side 0", {0, 0, 0, 0, 0, k43, 800, 0}, 800, 384},
      {"the view", {0, 0, 0, 0, 0, k43, 640, 480}, 640, 480},
      {"1,080 lines at 4:3", {0, 0, 0, 0, 1080, k43, 640, 480}, 1440, 1080},
      {"2,000 lines at 16:9, capped", {0, 0, 0, 0, 2000, k169, 640, 480}, 2048, 2000},
      {"the internal size before the lines", {0, 0, 992, 768, 1080, k43, 640, 480}, 992, 768},
      {"an internal size with a side 0 is passed over", {0, 0, 992, 0, 0, k43, 640, 480}, 640, 480},
      {"the switch before all", {320, 240, 992, 768, 1080, k43, 640, 480}, 320, 240},
  };
  for (const auto& r : rows) {
    uint32_t w = 0, h = 0;
    d3d9_target_size(r.in, &w, &h);
    EXPECT_EQ(w, r.w) << r.what;
    EXPECT_EQ(h, r.h) << r.what;
  }
  EXPECT_EQ(d3d9_aspect(16, 9), 16.0 / 9.0);
  // A zero term cannot make a ratio, so 4:3 stands in for it.
  EXPECT_EQ(d3d9_aspect(0, 9), 4.0 / 3.0);
}

TEST(D3d9Rules, APictureIsSlowAbove14msAndThe33rdIsOnlyCounted) {
  d3d9_rp_window_t w{};
  double parts[k_d3d9_rp_parts] = {};
  // The parts are in microseconds and the limit is strict: exactly 14,000 is not slow, 14,001 is.
  parts[0] = 14000.0;
  EXPECT_EQ(d3d9_rp_note(&w, 1, parts), 0);
  parts[0] = 14001.0;
  EXPECT_EQ(d3d9_rp_note(&w, 2, parts), 1);
  ASSERT_EQ(w.slow_n, 1);
  EXPECT_EQ(w.slow[0].field, 2u);
  EXPECT_FLOAT_EQ(w.slow[0].total_ms, 14.001f);
  // Fields 3 to 33 add 31 slow pictures to field 2's one and fill the 32 entries exactly.
  for (uint64_t f = 3; f <= 33; ++f) EXPECT_EQ(d3d9_rp_note(&w, f, parts), 1);
  EXPECT_EQ(w.slow_n, 32);
  EXPECT_EQ(w.slow_lost, 0u);
  // The 33rd slow picture still answers 1, but it goes into slow_lost instead of past the end of
  // the list. The picture count takes in field 1 too, which was not slow.
  EXPECT_EQ(d3d9_rp_note(&w, 34, parts), 1);
  EXPECT_EQ(w.slow_n, 32);
  EXPECT_EQ(w.slow_lost, 1u);
  EXPECT_EQ(w.pictures, 34u);

  // The instance texture and the packing are inside the runs and the
  // apply: they make no picture slow of their own.
  d3d9_rp_window_t v{};
  double inner[k_d3d9_rp_parts] = {};
  inner[4] = 20000.0;
  inner[8] = 20000.0;
  inner[5] = 100.0;
  // Only part 5's 100 microseconds count towards the total, though parts 4 and 8 hold 20,000 each.
  // The worst picture still keeps its parts as they were given, so a report can show the inner
  // times.
  EXPECT_EQ(d3d9_rp_note(&v, 1, inner), 0);
  EXPECT_EQ(v.worst_us, 100.0);
  EXPECT_EQ(v.worst_parts[4], 20000.0);
}

TEST(D3d9Rules, At60HzField1DrawsRefreshes1And2AndField2Refresh3) {
  // The same k runs through both loops: each call that answers 1 has moved it on by one refresh,
  // so field 2 starts after refresh 2 and gets only refresh 3.
  uint64_t k = 0;
  std::vector<uint64_t> first, second;
  while (d3d9_vr_next(60.0, 1, &k)) first.push_back(k);
  while (d3d9_vr_next(60.0, 2, &k)) second.push_back(k);
  EXPECT_EQ(first, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(second, (std::vector<uint64_t>{3}));
  uint64_t off = 0;
  // A refresh rate of zero draws nothing and leaves the counter where it was; otherwise a loop
  // like those above would not end.
  EXPECT_EQ(d3d9_vr_next(0.0, 5, &off), 0);
  EXPECT_EQ(off, 0u);
}

TEST(D3d9Rules, TheCaptureListCatchesUpAFieldTheWorkerSkippedOnlyUnderTheSimulation) {
  d3d9_shot_list_t list{};
  d3d9_shot_parse(&list, "120,240");
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(d3d9_shot_take(&list, 119, 0), 0);
  EXPECT_EQ(d3d9_shot_take(&list, 120, 0), 1);
  EXPECT_EQ(d3d9_shot_take(&list, 241, 0), 0);  // no catch-up without the simulation
  EXPECT_EQ(d3d9_shot_take(&list, 241, 1), 1);  // 240 never came: 241 in its place
  EXPECT_EQ(d3d9_shot_take(&list, 242, 1), 0);  // nothing left to catch up
  EXPECT_EQ(d3d9_shot_take(&list, 240, 0), 1);  // a listed field still answers

  // Parsing stops at the first entry that is not a plain number and keeps what came before:
  // "5,6x,9" yields 5 and 6, "1,,3" only 1. The one list is parsed again for each row, so a parse
  // must also clear the old entries.
  const struct {
    const char* text;
    int count;
    uint64_t last;
  } rows[] = {{"", 0, 0}, {"7", 1, 7}, {"5,6x,9", 2, 6}, {"1,,3", 1, 1}, {"a,1", 0, 0}};
  for (const auto& r : rows) {
    d3d9_shot_parse(&list, r.text);
    EXPECT_EQ(list.count, r.count) << r.text;
    // An empty list has no last entry, and count - 1 would index before the array.
    if (r.count) EXPECT_EQ(list.field[r.count - 1], r.last) << r.text;
  }
  // Seventy entries are more than the list holds; those past its capacity are dropped.
  std::string many;
  for (int k = 0; k < 70; ++k) many += std::to_string(k) + ",";
  d3d9_shot_parse(&list, many.c_str());
  EXPECT_EQ(list.count, k_d3d9_shot_fields);
  // A null text empties the list, and then even field 0 under the simulation has nothing to catch
  // up.
  d3d9_shot_parse(&list, nullptr);
  EXPECT_EQ(d3d9_shot_take(&list, 0, 1), 0);
}

TEST(D3d9Rules, VariantsAreSelectedByTheNamesTheValueHolds) {
  // Each variant has the bit of its number: ids is 2 and nofog is 8. With no value, bits 1 to 11
  // are set (0xFFE) and bit 0, the normal picture, is left out. A comma or a space may part the
  // names.
  EXPECT_EQ(d3d9_shotvar_mask("ids,nofog"), (1u << 2) | (1u << 8));
  EXPECT_EQ(d3d9_shotvar_mask(nullptr), 0xFFEu);
  EXPECT_EQ(d3d9_shotvar_mask(""), 0xFFEu);
  EXPECT_EQ(d3d9_shotvar_mask("k1 vsnocull"), (1u << 6) | (1u << 11));
  const struct {
    const char* value;
    int variant, cycle;
  } rows[] = {{nullptr, 0, 0}, {"", 0, 0}, {"psmin", 4, 0}, {"384", 7, 0}, {"cycle", 0, 1}, {"fast", -1, 0}};
  for (const auto& r : rows) {
    // Starting at -1 shows a parse that leaves the flag unwritten. "cycle" answers variant 0 with
    // the flag set, while an unknown name answers -1.
    int cycle = -1;
    EXPECT_EQ(d3d9_gpuvar_parse(r.value, &cycle), r.variant) << (r.value ? r.value : "(unset)");
    EXPECT_EQ(cycle, r.cycle);
  }
}

TEST(D3d9Rules, ThePictureFactsCountMagentaBlackAndDistinctIds) {
  const uint8_t check[] = "123456789";
  EXPECT_EQ(d3d9_crc32(0, check, 9), 0xCBF43926u);
  // Feeding the first result into a second call must equal one pass over all nine bytes, so a
  // picture can be summed in pieces.
  EXPECT_EQ(d3d9_crc32(d3d9_crc32(0, check, 4), check + 4, 5), 0xCBF43926u);
  // 2 x 3: magenta, black, id 1 twice, id 2, and one with red set.
  const uint32_t px[6] = {0xFFFF00FF, 0xFF000000, 0x00000001, 0x00000001, 0x00000002, 0x00010203};
  const d3d9_ppm_facts_t f = d3d9_ppm_facts(px, 3, 2, 1);
  EXPECT_EQ(f.magenta, 1u);
  EXPECT_EQ(f.black, 1u);
  EXPECT_EQ(f.ids, 2u);
  // The CRC runs over red, green, blue without the alpha byte, so 0xFFFF00FF goes in as FF 00 FF.
  const uint8_t rgb[] = {0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 1, 2, 3};
  EXPECT_EQ(f.crc, d3d9_crc32(0, rgb, sizeof rgb));
  // With the last argument 0 the ids are not counted at all.
  EXPECT_EQ(d3d9_ppm_facts(px, 3, 2, 0).ids, 0u);
}

TEST(D3d9Rules, ThePlatformChoosesThisBackEndOnlyWhenAskedWithoutTheSoftwarePathAndWithADevice) {
  // The value has to begin with 1, so "1yes" is accepted and " 1" is not. The last two rows show
  // that the software path or a missing device each overrule a proper "1".
  const struct {
    const char* kt_d3d9;
    int soft3d, have, chosen;
  } rows[] = {{"1", 0, 1, 1},    {"1yes", 0, 1, 1}, {"0", 0, 1, 0}, {"", 0, 1, 0}, {nullptr, 0, 1, 0},
              {" 1", 0, 1, 0},  {"1", 1, 1, 0},    {"1", 0, 0, 0}};
  for (const auto& r : rows)
    EXPECT_EQ(r3d_d3d9_chosen(r.kt_d3d9, r.soft3d, r.have), r.chosen)
        << (r.kt_d3d9 ? r.kt_d3d9 : "(unset)") << " soft3d " << r.soft3d << " device " << r.have;
}

}  // namespace
