// The viewport decode: rectangles as stored and as repaired on canvases
// wider than 1023 pixels, the spot and fog words with their non-finite
// values neutralised, the lighting values and when they are taken, and the
// records a decode appends to the work state.
#include "r3d/walk/r3d_viewport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "r3d/walk/r3d_work.h"
#include "runtime/devices/jtag.h"

namespace {

using words_t = std::vector<uint32_t>;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
// Culling addresses count 32-bit words, not bytes, so a node's address is this base plus its word
// offset.
constexpr uint32_t k_hi_base = 0x800000;

// Node words hold floats as raw bits, so this copies the pattern and does not convert the number;
// that also lets NaN and infinity reach the decoder unchanged.
uint32_t fw(float f) { return std::bit_cast<uint32_t>(f); }

// A viewport at (0, 0), 159.75 x 100 pixels, with a usable projection.
words_t plain_viewport() {
  words_t w(k_vp_read_words, 0);
  // Sizes are in quarter pixels: 639 / 4 = 159.75 wide in the low half, 400 / 4 = 100 high in the
  // high half.
  w[20] = (400u << 16) | 639;
  w[8] = fw(2.0f);
  w[9] = fw(4.0f);
  return w;
}

// The canvas width the game declared, through the installed source.
int32_t g_declared;
// Stands in for the game's video mode. A return of 0 means nothing was declared, although a width
// of 496 is still written; 1 means the width is a declared one. The other three outputs are left
// unwritten.
int declared_video(int32_t* canvas_width, int32_t*, int32_t*, int32_t*) {
  if (g_declared == 0) {
    if (canvas_width) *canvas_width = 496;
    return 0;
  }
  if (canvas_width) *canvas_width = g_declared;
  return 1;
}

class R3dViewport : public testing::Test {
 protected:
  // Each test starts with no declared canvas and mode word 3 at 0. That word is global, so its old
  // value is kept here and put back in TearDown, where the video source is removed too.
  void SetUp() override {
    r3d_work_reset();
    g_declared = 0;
    r3d_viewport_set_video_source(declared_video);
    saved_mode_ = kt_jtag_modeword[3];
    kt_jtag_modeword[3] = 0;
  }
  void TearDown() override {
    r3d_viewport_set_video_source(nullptr);
    kt_jtag_modeword[3] = saved_mode_;
    r3d_work_reset();
  }

  // A nonzero width_override makes the decoder take width as given instead of reading it from w20.
  // The result is uninitialised before the call, so what a test reads from it is what the decoder
  // wrote.
  static r3d_vp_decoded_t decode(const words_t& w, int width_override = 0, float width = 0) {
    r3d_vp_decoded_t d;
    r3d_sc_vp_from_words(w.data(), width_override, width, &d);
    return d;
  }

 private:
  uint32_t saved_mode_ = 0;
};

// The stored fields lose multiples of 1024 pixels, which the decoder adds back on wide canvases.
// On 1184, a width of 159.75 at x 0 becomes 1183.75, close to the full canvas, while 250 would
// give 1274 and stays. Otherwise x moves if the rectangle still fits: 100 + 1024 + 61 = 1185 is
// accepted, one pixel of slack, and 1186 is not. On 2300, x moves twice, since 2148 + 60 = 2208
// fits.
TEST_F(R3dViewport, RectangleIsRepairedOnlyOnWideCanvases) {
  struct row {
    const char* name;
    int32_t declared;  // 0: none declared
    int override_width;  // -1: no override
    uint32_t x16, width4;
    int width_flag;
    float width_given;
    float x, width;
  };
  const row rows[] = {
      {"narrow canvas keeps x and width", 0, -1, 1600, 639, 0, 0, 100.0f, 159.75f},
      {"declared narrow canvas", 1000, -1, 0, 639, 0, 0, 0.0f, 159.75f},
      {"full width restored", 1184, -1, 0, 639, 0, 0, 0.0f, 1183.75f},
      {"width not near the canvas stays", 1184, -1, 0, 1000, 0, 0, 0.0f, 250.0f},
      {"x restored once, not twice", 1184, -1, 1600, 240, 0, 0, 1124.0f, 60.0f},
      {"x that just fits is restored", 1184, -1, 1600, 244, 0, 0, 1124.0f, 61.0f},
      {"x that would leave the canvas stays", 1184, -1, 1600, 248, 0, 0, 100.0f, 62.0f},
      {"width is not repaired away from x 0", 1184, -1, 16, 639, 0, 0, 1025.0f, 159.75f},
      {"override wins over declared, narrow", 1184, 496, 0, 639, 0, 0, 0.0f, 159.75f},
      {"override wins over declared, wide", 496, 1184, 0, 639, 0, 0, 0.0f, 1183.75f},
      {"given width is kept and moves x", 1184, -1, 1600, 639, 1, 60.0f, 1124.0f, 60.0f},
      {"given width is not repaired, so x moves", 1184, -1, 0, 639, 1, 159.75f, 1024.0f, 159.75f},
      {"canvas 2048 restores x once", 2048, -1, 1600, 240, 0, 0, 1124.0f, 60.0f},
      {"canvas 2300 restores x twice", 0, 2300, 1600, 240, 0, 0, 2148.0f, 60.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    r3d_work_reset();
    g_declared = r.declared;
    // The override is set after the reset and only for rows that name one; it takes precedence
    // over the declared width in both directions, narrow over wide and wide over narrow.
    if (r.override_width >= 0) r3d_scene_canvas_override(r.override_width);
    words_t w = plain_viewport();
    w[20] = (400u << 16) | r.width4;
    // Positions are in sixteenths of a pixel: y is 800 / 16 = 50 in each row, and an x16 of 1600
    // gives 100.
    w[26] = (800u << 16) | r.x16;
    const r3d_vp_t vp = decode(w, r.width_flag, r.width_given).record;
    EXPECT_EQ(vp.x, r.x);
    EXPECT_EQ(vp.width, r.width);
    EXPECT_EQ(vp.y, 50.0f);
    EXPECT_EQ(vp.height, 100.0f);
  }
}

TEST_F(R3dViewport, PriorityAndSpotEllipse) {
  struct row {
    uint32_t size;
    float extent;
  };
  // 2047 / size rounded half away from zero; a size of 0 counts as 1.
  const row rows[] = {{0, 2047}, {1, 2047}, {2, 1024}, {4, 512}, {4094, 1}, {65535, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.size);
    words_t w = plain_viewport();
    // Priority is bits 3 and 4, so 0x38 gives 3 and bit 5 must not leak into it.
    w[0] = 0x38;  // priority 3 with bit 5 set
    // The low half is signed: 0xFFB0 is -80, and -80 / 8 = -10. For y, 800 / 8 = 100 is taken from
    // 384, which leaves 284.
    w[30] = (r.size << 16) | 0xFFB0;  // centre x -80 eighths
    w[29] = (r.size << 16) | 800;     // centre y 100 pixels up from line 384
    const r3d_vp_t vp = decode(w).record;
    EXPECT_EQ(vp.priority, 3);
    EXPECT_EQ(vp.spot_extent_x, r.extent);
    EXPECT_EQ(vp.spot_extent_y, r.extent);
    EXPECT_EQ(vp.spot_centre_x, -10.0f);
    EXPECT_EQ(vp.spot_centre_y, 284.0f);
  }
}

// The depth limit is the reciprocal of w33, with 1e30 in place of a division by zero or NaN;
// infinity gives a plain 0. The attenuation is w31 itself, replaced by 0 when it is NaN, infinite
// or too large: 1e30 passes and -2e30 does not. EXPECT_EQ treats 0 and -0 as equal, so the sign of
// a zero is not checked.
TEST_F(R3dViewport, SpotDistanceAndAttenuationNeutraliseNonFiniteWords) {
  struct row {
    float word;
    float depth_limit;  // from the word as w33
    float attenuation;  // from the word as w31
  };
  const row rows[] = {
      {0.0f, 1e30f, 0.0f},       {-0.0f, 1e30f, -0.0f}, {2.0f, 0.5f, 2.0f},
      {k_nan, 1e30f, 0.0f},      {k_inf, 0.0f, 0.0f},   {-4.0f, -0.25f, -4.0f},
      {1e30f, 1.0f / 1e30f, 1e30f}, {-2e30f, 1.0f / -2e30f, 0.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.word);
    words_t w = plain_viewport();
    w[33] = fw(r.word);
    w[31] = fw(r.word);
    const r3d_vp_t vp = decode(w).record;
    EXPECT_EQ(vp.spot_depth_limit, r.depth_limit);
    EXPECT_EQ(vp.spot_attenuation, r.attenuation);
  }
}

// Each colour channel is a single bit of w32, fully on or off: bits 11 to 13 for the light and 8
// to 10 for the fog, blue lowest. The spot is on when a light bit is set, or when a fog bit is set
// together with a nonzero fog level; neither fog colour nor fog level is enough alone.
TEST_F(R3dViewport, SpotColoursAndWhenTheSpotIsOn) {
  struct row {
    const char* name;
    uint32_t w32, spot_fog_byte;
    float colour[3], fog_colour[3];
    int on;
  };
  const row rows[] = {
      {"red light", 0x2000, 0, {1, 0, 0}, {0, 0, 0}, 1},
      {"blue light", 0x0800, 0, {0, 0, 1}, {0, 0, 0}, 1},
      {"fog colour without fog level", 0x0100, 0, {0, 0, 0}, {0, 0, 1}, 0},
      {"fog colour with fog level", 0x0400, 51, {0, 0, 0}, {1, 0, 0}, 1},
      {"fog level without colours", 0x00FF, 51, {0, 0, 0}, {0, 0, 0}, 0},
      {"everything", 0x3F00, 255, {1, 1, 1}, {1, 1, 1}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    words_t w = plain_viewport();
    w[32] = r.w32;
    w[36] = r.spot_fog_byte << 16;
    const r3d_vp_t vp = decode(w).record;
    for (int c = 0; c < 3; c++) {
      EXPECT_EQ(vp.spot_colour[c], r.colour[c]) << c;
      EXPECT_EQ(vp.spot_fog_colour[c], r.fog_colour[c]) << c;
    }
    EXPECT_EQ(vp.spot_fog_level, float(r.spot_fog_byte) / 255.0f);
    EXPECT_EQ(vp.spot_on, r.on);
  }
}

TEST_F(R3dViewport, FogColourAndLightClamp) {
  words_t w = plain_viewport();
  w[34] = 0xAAFF8000;  // red 255, green 128, blue 0; the top byte is not read
  w[37] = 0xFF800000;  // fog-colour level 128
  const r3d_vp_t vp = decode(w).record;
  const float green = 128.0f / 255.0f;
  EXPECT_EQ(vp.fog_colour[0], 1.0f);
  EXPECT_EQ(vp.fog_colour[1], green);
  EXPECT_EQ(vp.fog_colour[2], 0.0f);
  EXPECT_EQ(vp.fog_scaled[0], 1.0f * 128.0f / 255.0f);
  // Compared exactly, so the expected value multiplies before it divides; another order could
  // round differently in the last bit.
  EXPECT_EQ(vp.fog_scaled[1], green * 128.0f / 255.0f);
  EXPECT_EQ(vp.fog_scaled[2], 0.0f);
  EXPECT_EQ(vp.light_clamp, 0);

  // The words stay the same and only the board step changes, which shows that light_clamp depends
  // on the step: set at 16, clear at 20.
  r3d_step_set(16);
  EXPECT_EQ(decode(w).record.light_clamp, 1);
  r3d_step_set(20);
  EXPECT_EQ(decode(w).record.light_clamp, 0);
}

// The expected edges agree with -w11 / w8 = -0.25 and (1 - w11) / w8 = 0.25 across, and (w10 - 1)
// / w9 = 0 and w10 / w9 = 0.25 up. The sun (1, 2, 3) comes out as (2, -3, -1), that is (w5, -w6,
// -w4).
TEST_F(R3dViewport, LightingValuesFromUsableProjection) {
  words_t w = plain_viewport();
  w[4] = fw(1.0f);
  w[5] = fw(2.0f);
  w[6] = fw(3.0f);
  w[7] = fw(0.25f);
  w[8] = fw(2.0f);
  w[9] = fw(4.0f);
  w[10] = fw(1.0f);
  w[11] = fw(0.5f);
  w[23] = 0xAB800740;
  w[35] = fw(-3.0f);
  w[36] = 255u << 8;
  w[37] = 0x0000FF01;  // fog offset -255
  r3d_vp_decoded_t d;
  // The return value is the LOD table address, cut to 24 bits: 0xAB800740 gives 0x800740.
  EXPECT_EQ(r3d_sc_vp_from_words(w.data(), 0, 0, &d), 0x800740u);
  ASSERT_EQ(d.valid, 1);
  EXPECT_EQ(d.light.left, -0.25f);
  EXPECT_EQ(d.light.right, 0.25f);
  EXPECT_EQ(d.light.bottom, 0.0f);
  EXPECT_EQ(d.light.top, 0.25f);
  EXPECT_EQ(d.light.sun[0], 2.0f);
  EXPECT_EQ(d.light.sun[1], -3.0f);
  EXPECT_EQ(d.light.sun[2], -1.0f);
  EXPECT_EQ(d.light.sun_level, 0.25f);
  EXPECT_EQ(d.light.ambient, 1.0f);
  EXPECT_EQ(d.light.no_negative_light, 1);
  EXPECT_EQ(d.light.fog_density, 3.0f);
  EXPECT_EQ(d.light.fog_offset, -1.0f);
  EXPECT_EQ(d.light.lod_base, 0x800740u);
}

// The sun level is clamped to 0..1, and NaN gives 0. The fog density is the magnitude of w35, so
// -0.5 gives 0.5, but NaN, infinity and -2e30 give 0.
TEST_F(R3dViewport, SunLevelAndFogDensityNeutraliseNonFiniteWords) {
  struct row {
    float word;
    float sun_level;    // from the word as w7
    float fog_density;  // from the word as w35
  };
  const row rows[] = {
      {1.5f, 1.0f, 1.5f}, {-0.5f, 0.0f, 0.5f}, {k_nan, 0.0f, 0.0f},
      {-k_inf, 0.0f, 0.0f}, {1e30f, 1.0f, 1e30f}, {-2e30f, 0.0f, 0.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.word);
    words_t w = plain_viewport();
    w[7] = fw(r.word);
    w[35] = fw(r.word);
    const r3d_vp_decoded_t d = decode(w);
    EXPECT_EQ(d.light.sun_level, r.sun_level);
    EXPECT_EQ(d.light.fog_density, r.fog_density);
  }
}

TEST_F(R3dViewport, UnusableProjectionLeavesTheExtensionZero) {
  const float bad[] = {0.0f, -0.0f, k_nan};
  for (int which = 8; which <= 9; which++) {
    for (float b : bad) {
      SCOPED_TRACE(testing::Message() << "w" << which << " = " << b);
      words_t w = plain_viewport();
      w[which] = fw(b);
      w[7] = fw(0.5f);
      w[23] = 0x800740;
      w[36] = 0xFFFFFFFF;
      r3d_vp_decoded_t d;
      // The fill pattern makes stale bytes visible: the memcmp below passes only if the decoder
      // clears the whole lighting part itself.
      std::memset(&d, 0x5A, sizeof d);
      EXPECT_EQ(r3d_sc_vp_from_words(w.data(), 0, 0, &d), 0u);
      EXPECT_EQ(d.valid, 0);
      const r3d_lighting_t zero{};
      EXPECT_EQ(std::memcmp(&d.light, &zero, sizeof zero), 0);
      EXPECT_EQ(d.record.spot_fog_level, 1.0f);  // the record is still decoded
    }
  }
}

// The flag is the inverse of bit 18; the rows with the other bits set show that they have no
// influence.
TEST_F(R3dViewport, NoNegativeLightFollowsModeWordBit18) {
  struct row {
    uint32_t word3;
    int flag;
  };
  const row rows[] = {{0, 1}, {1u << 18, 0}, {~(1u << 18), 1}, {0xFFFFFFFF, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.word3);
    kt_jtag_modeword[3] = r.word3;
    EXPECT_EQ(decode(plain_viewport()).light.no_negative_light, r.flag);
  }
}

// A culling RAM hi of the test's own, holding viewport nodes from its start.
class R3dViewportDecode : public R3dViewport {
 protected:
  void SetUp() override {
    R3dViewport::SetUp();
    // Room for 70 nodes, more than the 64 viewports the work state takes, so that a 65th node is
    // readable and can be refused only because of the limit. The work state points into this
    // vector, so tests write in place and do not resize it.
    hi_.assign(k_vp_read_words * 70, 0);
    r3d_work()->mem.cull_hi = hi_.data();
    r3d_work()->mem.cull_hi_bytes = hi_.size() * 4;
  }
  void put(uint32_t index, const words_t& w) {
    std::copy(w.begin(), w.end(), hi_.begin() + index * k_vp_read_words);
  }
  static uint32_t address(uint32_t index) { return k_hi_base + index * k_vp_read_words; }

  std::vector<uint32_t> hi_;
};

// The results tell the two outcomes apart: 2 when lighting values were taken, 1 when only a record
// was added.
TEST_F(R3dViewportDecode, AppendsRecordsAndTakesLightingOnlyWhenUsable) {
  r3d_work_t* work = r3d_work();
  words_t lit = plain_viewport();
  lit[0] = 0x10;  // priority 2
  lit[23] = 0x800740;
  lit[36] = 255u << 8;
  words_t unlit = plain_viewport();
  unlit[0] = 0x28;  // priority 1, switched off
  unlit[8] = 0;
  unlit[23] = 0x800900;
  put(0, lit);
  put(1, unlit);
  // Stale counts in both slots show that a decode empties the draw lists of the viewport it adds.
  work->opaque[0].count = 5;
  work->translucent[0].count = 6;
  work->opaque[1].count = 7;
  work->translucent[1].count = 8;

  uint32_t word0 = 0xDEAD;
  EXPECT_EQ(viewport_decode(address(0), &word0), 2);
  EXPECT_EQ(word0, 0x10u);
  EXPECT_EQ(work->viewport_count, 1u);
  EXPECT_EQ(work->current_viewport, 0u);
  EXPECT_EQ(work->viewports[0].priority, 2);
  EXPECT_EQ(work->viewports[0].width, 159.75f);
  EXPECT_EQ(work->opaque[0].count, 0u);
  EXPECT_EQ(work->translucent[0].count, 0u);
  EXPECT_EQ(work->light.lod_base, 0x800740u);
  EXPECT_EQ(work->light.ambient, 1.0f);

  EXPECT_EQ(viewport_decode(address(1), &word0), 1);
  EXPECT_EQ(word0, 0x28u);
  EXPECT_EQ(work->viewport_count, 2u);
  EXPECT_EQ(work->current_viewport, 1u);
  EXPECT_EQ(work->viewports[1].priority, 1);
  EXPECT_EQ(work->opaque[1].count, 0u);
  EXPECT_EQ(work->translucent[1].count, 0u);
  // The earlier viewport's lighting values stay in force.
  EXPECT_EQ(work->light.lod_base, 0x800740u);
  EXPECT_EQ(work->light.ambient, 1.0f);
}

TEST_F(R3dViewportDecode, UnreadableWordsAddNothing) {
  const uint32_t words = uint32_t(hi_.size());
  // The first address leaves the node one word short at the end of the memory, the second lies in
  // the gap below it and the third just past its address range. A refused decode must leave word0
  // as it was.
  const uint32_t unreadable[] = {k_hi_base + words - k_vp_read_words + 1, 0x100000, 0x840000};
  for (uint32_t a : unreadable) {
    SCOPED_TRACE(a);
    uint32_t word0 = 0xDEAD;
    EXPECT_EQ(viewport_decode(a, &word0), 0);
    EXPECT_EQ(word0, 0xDEADu);
    EXPECT_EQ(r3d_work()->viewport_count, 0u);
  }
  // The last whole node of the memory is still read.
  EXPECT_EQ(viewport_decode(k_hi_base + words - k_vp_read_words, nullptr), 1);
}

TEST_F(R3dViewportDecode, The65thViewportAddsNothing) {
  r3d_work_t* work = r3d_work();
  for (uint32_t i = 0; i < 65; i++) {
    words_t w = plain_viewport();
    w[0] = i << 8;
    put(i, w);
  }
  for (uint32_t i = 0; i < 64; i++) ASSERT_EQ(viewport_decode(address(i), nullptr), 2) << i;
  // The refused node's own w23 is 0, so this marker would be overwritten if its lighting values
  // were taken before the limit was checked.
  work->light.lod_base = 0x1234;
  uint32_t word0 = 0xDEAD;
  EXPECT_EQ(viewport_decode(address(64), &word0), 0);
  EXPECT_EQ(word0, 0xDEADu);
  EXPECT_EQ(work->viewport_count, 64u);
  EXPECT_EQ(work->current_viewport, 63u);
  EXPECT_EQ(work->light.lod_base, 0x1234u);
}

}  // namespace
