#include "menus/dump/dump_textures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menus/dump/asset_dump.h"
#include "menus/dump/dump_writer.h"
#include "r3d/front/r3d_game.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_tex.h"
#include "tests/menus/dump/dump_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using dump_test::DumpTest;
using dump_test::keep_job;
using dump_test::kept_jobs;
using dump_test::refuse_job;
using dump_test::scene;
using DumpTextures = DumpTest;

// The hash is the native sheet's residency key: the same bytes as the key
// of the texels gathered from the sheet, rows and columns wrapping at 2,048.
TEST(DumpTextureHash, IsTheResidencyKeyOfTheRectangle) {
  scene s;
  s.fill(0, 0, 2048, 2048, 5);
  struct Case {
    uint32_t x, y, w, h, format;
  } cases[] = {{0, 0, 8, 8, 0}, {100, 37, 32, 16, 5}, {2040, 2044, 16, 8, 9}, {7, 9, 1, 1, 11}, {64, 64, 64, 32, 3}};
  for (const Case& c : cases) {
    std::vector<uint16_t> texels;
    for (uint32_t j = 0; j < c.h; j++)
      for (uint32_t i = 0; i < c.w; i++) texels.push_back(s.sheet[size_t((c.y + j) % 2048) * 2048 + (c.x + i) % 2048]);
    EXPECT_EQ(dump_tex_hash(s.sheet.data(), c.format, c.x, c.y, c.w, c.h),
              r3d_api_tex_key(c.format, c.w, c.h, texels.data(), r3d_api_tex_fmt_mask(c.format)))
        << c.x << "," << c.y << " format " << c.format;
  }
}

// Bits outside the format's mask do not change the hash; a bit inside does.
TEST(DumpTextureHash, TakesOnlyTheFormatsBits) {
  struct Case {
    uint32_t format;
    uint16_t outside, inside;
  } cases[] = {{0, 0, 0x8000},      {7, 0, 0x0001},      {1, 0xFF00, 0x0080}, {2, 0xFF00, 0x0001},
               {5, 0xFF00, 0x0010}, {3, 0x00FF, 0x0100}, {4, 0x00FF, 0x8000}, {6, 0x00FF, 0x1000},
               {8, 0xFFF0, 0x0001}, {9, 0xFF0F, 0x0010}, {10, 0xF0FF, 0x0100}, {11, 0x0FFF, 0x8000}};
  for (const Case& c : cases) {
    scene s;
    s.fill(10, 10, 4, 4, 3);
    const uint64_t before = dump_tex_hash(s.sheet.data(), c.format, 10, 10, 4, 4);
    uint16_t& texel = s.sheet[11 * 2048 + 12];
    texel ^= c.outside;
    EXPECT_EQ(dump_tex_hash(s.sheet.data(), c.format, 10, 10, 4, 4), before) << "format " << c.format;
    texel ^= c.inside;
    EXPECT_NE(dump_tex_hash(s.sheet.data(), c.format, 10, 10, 4, 4), before) << "format " << c.format;
  }
}

// A new texture: its texels as red, green, blue and alpha bytes, its file
// named by format, size and hash, and its index line with the alpha flag.
TEST_F(DumpTextures, ANewTextureIsSavedWithItsLine) {
  scene s;
  s.fill(40, 20, 8, 4, 7);
  s.texture(40, 20, 8, 4, 0, k_batch_textured | k_batch_tex_alpha);
  s.texture(40, 20, 8, 4, 1, k_batch_textured);
  s.texture(0, 0, 8, 4, 0, k_batch_tex_alpha);  // not textured
  asset_dump_field_on(s.build(), nullptr, nullptr, 12);
  drain();
  const uint64_t h0 = dump_tex_hash(s.sheet.data(), 0, 40, 20, 8, 4);
  const uint64_t h1 = dump_tex_hash(s.sheet.data(), 1, 40, 20, 8, 4);
  const std::string f0 = "tex_0_8x4_" + dump_test::hex16(h0) + ".png", f1 = "tex_1_8x4_" + dump_test::hex16(h1) + ".png";
  EXPECT_EQ(dump_test::file_lines("dump/textures/index.csv"),
            (std::vector<std::string>{"hash,fmt,w,h,sheet_x,sheet_y,first_field,file,alpha_flag",
                                      dump_test::hex16(h0) + ",0,8,4,40,20,12," + f0 + ",1",
                                      dump_test::hex16(h1) + ",1,8,4,40,20,12," + f1 + ",0"}));
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(dump_test::read_png("dump/textures/" + f0, &w, &h, &rgba));
  ASSERT_EQ(w, 8);
  ASSERT_EQ(h, 4);
  for (uint32_t j = 0; j < 4; j++) {
    for (uint32_t i = 0; i < 8; i++) {
      const uint32_t c = r3d_texel(0, s.sheet[(20 + j) * 2048 + 40 + i]);
      const uint8_t* p = &rgba[4 * (8 * j + i)];
      EXPECT_EQ(p[0] << 16 | p[1] << 8 | p[2] | uint32_t(p[3]) << 24, c) << i << "," << j;
    }
  }
}

TEST_F(DumpTextures, ARerunWritesNothingItsIndexLists) {
  scene s;
  s.fill(0, 0, 16, 16, 1);
  s.texture(0, 0, 16, 16, 0);
  asset_dump_field_on(s.build(), nullptr, nullptr, 1);
  new_run();
  const auto before = dump_test::file_lines("dump/textures/index.csv");
  ASSERT_EQ(before.size(), 2u);
  s.fill(100, 0, 8, 8, 2);
  s.texture(100, 0, 8, 8, 0);
  asset_dump_field_on(s.build(), nullptr, nullptr, 1);
  drain();
  const auto after = dump_test::file_lines("dump/textures/index.csv");
  ASSERT_EQ(after.size(), 3u);  // only the new texture
  EXPECT_EQ(after[1], before[1]);
  EXPECT_NE(after[2].find(",100,0,1,"), std::string::npos);
  EXPECT_EQ(dump_tex_counts_now()->queued, 1u);
}

// A rectangle hashed at this generation is skipped until the sheet moves.
TEST_F(DumpTextures, TheSlotCacheSkipsWhatThisGenerationHashed) {
  scene s;
  s.texture(0, 0, 16, 16, 0);
  s.texture(0, 0, 16, 16, 0);
  dump_tex_scan(s.build(5), 1, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->hashed, 1u);
  EXPECT_EQ(dump_tex_counts_now()->cached, 1u);
  dump_tex_scan(s.build(5), 2, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->hashed, 1u);
  EXPECT_EQ(dump_tex_counts_now()->cached, 3u);
  dump_tex_scan(s.build(6), 40, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->hashed, 2u);  // hashed again, seen, not queued
  EXPECT_EQ(kept_jobs().size(), 1u);
}

// While the sheet keeps changing, a scan waits 30 fields after the last.
TEST_F(DumpTextures, TheThrottleHoldsTheScanWhileTheSheetMoves) {
  scene s;
  s.texture(0, 0, 16, 16, 0);
  dump_tex_scan(s.build(1), 100, keep_job);
  for (uint64_t field = 101; field < 130; field++) dump_tex_scan(s.build(int32_t(field)), field, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->scans, 1u);
  EXPECT_EQ(dump_tex_counts_now()->throttled, 29u);
  dump_tex_scan(s.build(130), 130, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->scans, 2u);
  // The same generation scans every field.
  dump_tex_scan(s.build(130), 131, keep_job);
  dump_tex_scan(s.build(130), 132, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->scans, 4u);
}

// A texture larger than what is left of the 3,000,000 texels ends the
// scan; the next field goes on past the ones already hashed.
TEST_F(DumpTextures, ATextureOverTheBudgetEndsTheScan) {
  scene s;
  s.texture(0, 0, 2048, 1024, 0);   // 2,097,152 texels
  s.texture(0, 1024, 1024, 1024, 0);  // 1,048,576: over what is left
  s.texture(1024, 1024, 8, 8, 0);
  dump_tex_scan(s.build(), 1, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->hashed, 1u);
  EXPECT_EQ(dump_tex_counts_now()->over_budget, 1u);
  dump_tex_scan(s.build(), 2, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->hashed, 3u);
  EXPECT_EQ(dump_tex_counts_now()->over_budget, 1u);
  EXPECT_EQ(kept_jobs().size(), 3u);
  // One that fits exactly is taken.
  scene exact;
  exact.texture(0, 0, 2000, 1500, 0);
  dump_tex_scan(exact.build(9), 40, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->hashed, 4u);
  EXPECT_EQ(dump_tex_counts_now()->over_budget, 1u);
}

// The full queue refuses a new texture; it stays out of the set and the
// cache, so a later scan saves it.
TEST_F(DumpTextures, AFullQueueLosesNoTextureForGood) {
  scene s;
  s.fill(0, 0, 8, 8, 4);
  s.texture(0, 0, 8, 8, 0);
  asset_dump_field_on(nullptr, nullptr, nullptr, 1);  // started, nothing to scan
  dump_writer_test_hold(true);
  for (size_t i = 0; i < k_dump_queue_jobs; i++) {
    dump_job nothing;
    ASSERT_TRUE(dump_writer_push(nothing));
  }
  asset_dump_field_on(s.build(), nullptr, nullptr, 2);
  EXPECT_EQ(dump_tex_counts_now()->refused, 1u);
  EXPECT_EQ(dump_tex_seen(), 0u);
  dump_writer_test_hold(false);
  drain();
  EXPECT_EQ(dump_test::file_lines("dump/textures/index.csv").size(), 1u);
  asset_dump_field_on(s.build(), nullptr, nullptr, 3);
  drain();
  EXPECT_EQ(dump_test::file_lines("dump/textures/index.csv").size(), 2u);
  EXPECT_EQ(dump_tex_seen(), 1u);
  EXPECT_EQ(dump_test::folder_names("dump/textures").size(), 2u);  // the index and the texture
}

TEST_F(DumpTextures, NoBuildNoSheetOrNoBatchesScansNothing) {
  scene s;
  dump_tex_scan(nullptr, 1, keep_job);
  dump_tex_scan(s.build(), 1, keep_job);  // no batches
  s.texture(0, 0, 8, 8, 0);
  r3d_frame_t no_sheet = *s.build();
  no_sheet.sheet = nullptr;
  dump_tex_scan(&no_sheet, 1, keep_job);
  EXPECT_EQ(dump_tex_counts_now()->scans, 0u);
  EXPECT_FALSE(dump_test::file_exists("dump/textures/index.csv"));
}

// KT_R3D_TEX at 2 with the native sheet: each hashed texture's residency
// key is compared with the hash, and the provider's lookups with it too.
TEST_F(DumpTextures, TheKeyCheckComparesResidencyKeysWithTheHashes) {
  kt_test::scoped_switch mode("KT_R3D_TEX", "2");
  r3d_ntex_reset();
  ASSERT_EQ(r3d_api_tex_active(), 1);
  uint16_t* native = r3d_api_tex_sheet_live();
  ASSERT_NE(native, nullptr);
  scene s;
  s.fill(0, 0, 64, 64, 6);
  for (uint32_t row = 0; row < 64; row++)
    for (uint32_t i = 0; i < 64; i++) native[row * 2048 + i] = s.sheet[row * 2048 + i];
  s.texture(0, 0, 16, 16, 0);
  s.texture(16, 0, 16, 16, 0);
  s.sheet[20] ^= 0x1234;  // the second texture differs from the native sheet's
  testing::internal::CaptureStderr();
  dump_tex_scan(s.build(), 1, keep_job);
  dump_tex_report();
  const std::string said = testing::internal::GetCapturedStderr();
  const dump_tex_counts* c = dump_tex_counts_now();
  EXPECT_EQ(c->key_compared, 2u);
  EXPECT_EQ(c->key_mismatched, 1u);
  EXPECT_EQ(c->hd_lookups, 2u);
  EXPECT_EQ(c->hd_wrong_keys, 1u);
  EXPECT_NE(said.find("[r3d-tex-dump] key mismatch fmt 0 16x16 at (16,0): dump " +
                      dump_test::hex16(dump_tex_hash(s.sheet.data(), 0, 16, 0, 16, 16))),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("[r3d-tex-dump] residency keys compared with the dump's hashes: 2, mismatching 1; HD provider "
                      "lookups 2 (wrong key 1)\n"),
            std::string::npos)
      << said;
  dump_tex_reset();
  r3d_ntex_reset();
}

TEST_F(DumpTextures, WithoutTheSwitchThereIsNoKeyCheck) {
  scene s;
  s.texture(0, 0, 16, 16, 0);
  testing::internal::CaptureStderr();
  dump_tex_scan(s.build(), 1, keep_job);
  dump_tex_report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dump_tex_counts_now()->key_compared, 0u);
}

}  // namespace
