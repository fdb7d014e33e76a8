// The Direct3D 9 back end's textures, targets and quad over the
// memory-backed device: the accounting's sizes, the sheet's tiles and
// private page, the atlas's bounds and control pages, the render target's
// fallbacks and the quad's half-texel move.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/d3d9/backend.h"
#include "tests/render/d3d9/d3d9_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using D3d9Textures = kt_test::D3d9Test;

// A row is the width times the texel's bytes, rounded up to 256; times the height, that is rounded
// up to 4096. For 65 x 16 at 4 bytes, 260 becomes 512 and 512 x 16 = 8192. For 100 x 3 at 2 bytes,
// 200 becomes 256 and 768 becomes 4096.
TEST(D3d9Accounting, ATexturesBytesAreItsRowsRoundedTo256TimesItsHeightRoundedTo4096) {
  struct row {
    uint32_t w, h;
    d3d9_format f;
    uint64_t bytes;
  };
  const row rows[] = {{2048, 3072, k_d3d9_a8l8, 12582912}, {1, 1, k_d3d9_argb8, 4096},
                      {65, 16, k_d3d9_argb8, 8192},       {4096, 32, k_d3d9_rgba32f, 2097152},
                      {100, 3, k_d3d9_a8l8, 4096}};
  for (const row& r : rows) EXPECT_EQ(d3d9_texture_bytes(r.w, r.h, r.f), r.bytes) << r.w << " x " << r.h;
}

TEST_F(D3d9Textures, EveryTextureIsBookedWhenMadeAndUnbookedWhenReleased) {
  const d3d9_tex t = mk_tex_(64, 64, k_d3d9_argb8, "the colour tables");
  ASSERT_NE(t.id, 0u);
  int booked = 0;
  for (const d3d9_mem_entry_t& e : g_d3d9.mem) booked += e.object != 0;
  EXPECT_EQ(booked, 1);
  // The release goes through a copy of the handle, so the booking has to be found by the object's
  // id and not by where the handle lives.
  d3d9_tex copy = t;
  d3d9_release_tex(&copy);
  for (const d3d9_mem_entry_t& e : g_d3d9.mem) EXPECT_EQ(e.object, 0u);
  fake_->refuse_texture = [](uint32_t, uint32_t, d3d9_format) { return true; };
  kt_test::capture_log_begin();
  EXPECT_EQ(mk_tex_(8, 4, k_d3d9_argb8, "other textures").id, 0u);
  EXPECT_EQ(kt_test::capture_log_end(), "[d3d9] texture 8x4 could not be created\n");
}

// Each row has one 64-bit mask, and a bit stands for 64 bytes, or 32 texels of 2 bytes: 64 bits x
// 64 bytes = 4096, a full row. The masks count from the first row passed, while the source pointer
// is the start of the whole sheet.
TEST_F(D3d9Textures, SheetTilesCopyTheWholeSheetFirstThenEachRunOfMaskBitsAsOneBlock) {
  g_d3d9.sheet_rows = k_d3d9_sheet_rows;
  std::vector<uint16_t> shadow(size_t(2048) * 2048);
  for (size_t k = 0; k < shadow.size(); ++k) shadow[k] = uint16_t(k * 7 + 1);
  const std::vector<uint64_t> none(4, 0);
  // The masks are empty, yet the whole sheet is copied, because this call makes the texture and it
  // holds nothing so far.
  be_sheet_tiles(ops_.ctx, shadow.data(), 10, 4, none.data());
  kt_test::d3d9_fake::texture* t = fake_->tex(g_d3d9.sheet);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::memcmp(t->bits.data(), shadow.data(), size_t(2048) * 4096), 0) << "the first call copies all";
  EXPECT_EQ(t->height, 2048u);

  std::vector<uint16_t> changed(shadow.size(), 0xABCD);
  const int locks = t->locks;
  be_sheet_tiles(ops_.ctx, changed.data(), 10, 4, none.data());
  EXPECT_EQ(t->locks, locks) << "no mask set: nothing";
  const uint64_t masks[1] = {0x6};
  // Mask 0x6 is bits 1 and 2, so bytes 64 to 191 of row 12 change and both sides keep the first
  // copy. The low byte comes first in memory, hence 0xCD at even places and 0xAB at odd ones.
  be_sheet_tiles(ops_.ctx, changed.data(), 12, 1, masks);
  const uint8_t* row = t->bits.data() + size_t(12) * t->pitch;
  const uint8_t* old_row = reinterpret_cast<const uint8_t*>(shadow.data() + size_t(12) * 2048);
  EXPECT_EQ(std::memcmp(row, old_row, 64), 0);
  for (int b = 64; b < 192; ++b) ASSERT_EQ(row[b], b % 2 ? 0xAB : 0xCD) << "byte " << b;
  EXPECT_EQ(std::memcmp(row + 192, old_row + 192, 4096 - 192), 0);
  // The last tile of a row, a mask of every bit.
  const uint64_t all[1] = {~0ull};
  be_sheet_tiles(ops_.ctx, changed.data(), 13, 1, all);
  EXPECT_EQ(t->bits[size_t(13) * t->pitch + 4095], 0xAB);
}

// The page's row 0 is row 2048 of the texture, so page row 1000 lands on 3048. Of the 50 rows
// asked for, only 1024 - 1000 = 24 fit, which ends the write at row 3071.
TEST_F(D3d9Textures, PrivatePageRowsLandBehindTheSheetAndStopAtThePagesEnd) {
  g_d3d9.sheet_rows = k_d3d9_sheet_rows_private;
  std::vector<uint16_t> rows(size_t(50) * 2048, 0x1234);
  kt_test::capture_log_begin();
  be_sheet_private(ops_.ctx, rows.data(), 1000, 50);
  be_sheet_private(ops_.ctx, rows.data(), 1024, 1);  // past the page: nothing
  EXPECT_EQ(kt_test::capture_log_end(),
            "[d3d9] the private texture page: rows 3048..3071 of the sheet texture written (the Halvex's livery)\n");
  const kt_test::d3d9_fake::texture* t = fake_->tex(g_d3d9.sheet);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->height, 3072u);
  EXPECT_EQ(t->bits[size_t(3048) * t->pitch], 0x34);
  EXPECT_EQ(t->bits[size_t(3071) * t->pitch + 4095], 0x12);
  EXPECT_EQ(t->bits[size_t(3047) * t->pitch], 0);
  // The call that starts at the page's end is not counted as a write.
  EXPECT_EQ(g_d3d9.n.private_writes, 1u);
  // Without the private page the sheet has 2,048 rows and the slot writes nothing.
  d3d9_ops_release();
  setup();
  g_d3d9.sheet_rows = k_d3d9_sheet_rows;
  be_sheet_private(ops_.ctx, rows.data(), 0, 1);
  // The call returns before making the sheet texture at all, so its id stays 0.
  EXPECT_EQ(g_d3d9.sheet.id, 0u);
}

// A block that ends exactly on the edge is written; one texel further and it is refused whole, not
// clipped. The last two rows guard the sum: in 32 bits 0xFFFFFFF0 + 16 wraps to 0 and 0xFFFFFFF8 +
// 16 to 8, which would look like blocks inside the atlas.
TEST_F(D3d9Textures, AtlasWritesInsideTheAtlasGoUpAndOnePastItsEdgeIsRefused) {
  ASSERT_EQ(tc_make_tex(), 0);
  const uint32_t w = g_d3d9.atlas_w, h = g_d3d9.atlas_h;
  std::vector<uint32_t> texels(16 * 16, 0xFF112233u);
  struct row {
    uint32_t x, y, width, height;
    bool written;
  };
  const row rows[] = {{w - 16, h - 16, 16, 16, true},       {w - 15, 0, 16, 16, false},
                      {0, h - 15, 16, 16, false},          {0xFFFFFFF0u, 0, 16, 16, false},
                      {0, 0xFFFFFFF8u, 16, 16, false}};
  for (const row& r : rows) {
    // The byte counter runs on from row to row, so each row looks at its own difference: 16 x 16 x
    // 4 = 1024 bytes, or none.
    const uint64_t before = g_d3d9.n.tc_bytes;
    be_tc_write(ops_.ctx, r.x, r.y, r.width, r.height, texels.data());
    EXPECT_EQ(g_d3d9.n.tc_bytes - before, r.written ? 16u * 16 * 4 : 0u) << r.x << ", " << r.y;
  }
  const kt_test::d3d9_fake::texture* atlas = fake_->tex(g_d3d9.atlas);
  uint32_t corner = 0;
  std::memcpy(&corner, atlas->bits.data() + size_t(h - 1) * atlas->pitch + size_t(w - 1) * 4, 4);
  EXPECT_EQ(corner, 0xFF112233u);
}

TEST_F(D3d9Textures, ControlPagesPastTheNinetySixAreLeftOut) {
  ASSERT_EQ(tc_make_tex(), 0);
  std::vector<uint32_t> words(size_t(10) * 4096, 0x40000001u);
  // Pages 90 to 99 are asked for and 90 to 95 written. A page is one texture row of 4096 words, or
  // 16384 bytes, so byte 16380 of row 95 is the low byte of the last word that may be written.
  be_tc_ctl(ops_.ctx, words.data(), 90, 10);
  be_tc_ctl(ops_.ctx, words.data(), 96, 1);
  const kt_test::d3d9_fake::texture* t = fake_->tex(g_d3d9.tctl);
  ASSERT_EQ(t->bits.size(), size_t(96) * 16384) << "the control texture's 96 rows";
  EXPECT_EQ(t->bits[size_t(95) * t->pitch + 16380], 0x01);
  EXPECT_EQ(t->bits[size_t(89) * t->pitch], 0x00);
}

TEST_F(D3d9Textures, AFailedMultisampledTargetIsDrawnWithoutMultisamplingForTheRestOfTheRun) {
  g_d3d9.ms_want = 2;  // the adapter offers 4 only
  kt_test::capture_log_begin();
  ASSERT_EQ(make_target(496, 384), 0);
  const std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[d3d9] msaa: the adapter's multisampling (colour A8R8G8B8 / depth D24S8): 2x no/no (quality "
                     "levels 0) 4x yes/yes (quality levels 1) 6x no/no (quality levels 0) 8x no/no (quality levels 0)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[d3d9] msaa: the 2x multisampled target 496x384 could not be made (the adapter's line "
                     "above): drawn without MSAA\n[d3d9] target 496x384 (depth format 0)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(g_d3d9.ms_off, 1);
  EXPECT_EQ(g_d3d9.rt_ms, 0u);
  EXPECT_EQ(g_d3d9.rt0.id, 0u);
  // The same size again is kept; a new size asks for no multisampling.
  const int made = fake_->count("create_target");
  ASSERT_EQ(make_target(496, 384), 0);
  EXPECT_EQ(fake_->count("create_target"), made);
  // Only a new size makes the target again. The count of multisampled attempts stays at 1 because
  // ms_off, set by the first failure, rules out another.
  ASSERT_EQ(make_target(640, 480), 0);
  EXPECT_EQ(fake_->count("create_ms_target"), 1);
  EXPECT_EQ(fake_->surfaces, 2u) << "the target and its depth";
}

// The formats are tried in the order 0, 1, 2, each with the target's 4 samples, and the first one
// made is kept.
TEST_F(D3d9Textures, DepthTakesTheFirstFormatTheDeviceMakesAndNoneFailsTheTarget) {
  g_d3d9.ms_want = 4;
  fake_->depth_formats = {2};
  ASSERT_EQ(make_target(320, 240), 0);
  EXPECT_EQ(g_d3d9.depth_format, 2);
  EXPECT_EQ(g_d3d9.rt_ms, 4u);
  EXPECT_NE(g_d3d9.rt0.id, 0u) << "the resolve surface";
  EXPECT_EQ(fake_->lines("create_depth"),
            (std::vector<std::string>{"create_depth 320 240 0 4", "create_depth 320 240 1 4", "create_depth 320 240 2 4"}));
  fake_->depth_formats = {};
  kt_test::capture_log_begin();
  // The size differs from the last one on purpose: a target of the same size would be kept and no
  // depth surface asked for.
  EXPECT_EQ(make_target(100, 100), -1);
  EXPECT_NE(kt_test::capture_log_end().find("[d3d9] target 100x100 could not be created\n"), std::string::npos);
  EXPECT_EQ(fake_->surfaces, 0u) << "what was made is released";
  EXPECT_EQ(g_d3d9.rtex.id, 0u);
}

// Clip space is 2 wide over 496 pixels, so half a pixel is 1/496 across and 1/384 up. A vertex is
// six floats, position then texture coordinates, 24 bytes, in strip order: top left, top right,
// bottom left, bottom right.
TEST_F(D3d9Textures, TheQuadIsMovedByHalfATargetPixel) {
  quad(-1, -1, 1, 1, 496, 384);
  ASSERT_EQ(fake_->calls.back(), "strip 4 24");
  const std::vector<float>& v = fake_->last_strip;
  ASSERT_EQ(v.size(), 24u);
  const float dx = -1.0f / 496, dy = 1.0f / 384;
  const float want[24] = {-1 + dx, 1 + dy, 0, 1, 0, 0, 1 + dx, 1 + dy, 0, 1, 1, 0,
                          -1 + dx, -1 + dy, 0, 1, 0, 1, 1 + dx, -1 + dy, 0, 1, 1, 1};
  for (int k = 0; k < 24; ++k) EXPECT_EQ(v[k], want[k]) << k;
  quad_state(1, 1);
  EXPECT_EQ(fake_->lines("state"), (std::vector<std::string>{"state 0 0", "state 1 0", "state 3 1"}));
  EXPECT_EQ(fake_->lines("sampler").back(), "sampler 0 1");
}

TEST_F(D3d9Textures, TheRingIsMadeOnceAndAFailureKeepsMergingOffForTheRun) {
  ASSERT_EQ(ring_make(), 0);
  const int made = fake_->count("create_ib");
  ASSERT_EQ(ring_make(), 0);
  EXPECT_EQ(fake_->count("create_ib"), made);
  EXPECT_EQ(made, 3);
  // Starts afresh, since the ring made above would otherwise be kept and the refusal never met.
  d3d9_ops_release();
  setup();
  fake_->refuse_buffers = true;
  kt_test::capture_log_begin();
  EXPECT_EQ(ring_make(), -1);
  fake_->refuse_buffers = false;
  // Buffers could be made again by now, but the first failure is remembered. The log covers both
  // calls and holds the line once, so the second does not try or report again.
  EXPECT_EQ(ring_make(), -1);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[d9-merge] the picture's index buffers / instance textures could not be made: every draw alone\n");
}

}  // namespace
