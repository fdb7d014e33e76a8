// The presenter programs (the post-processing and upscaling passes' GPU
// programs) drawn on GL through the raw rig over small synthetic pictures,
// each held to its CPU statement in tests/support/render/fx_reference.h within a
// stated tolerance and to a golden picture of its own (tests/render/gl/golden;
// VORN_REWRITE_GOLDEN=1 rewrites them): the brightness pass, the CRT glow's
// bright pass and blur, the CRT composite over the three preset rows with
// curvature off and on, jinc2 drawn with the 2D colour vertex program, and
// MMPX 2x. Each program is drawn as its pass draws it: over the whole
// viewport from the vertex index alone, its sources at texture slots 0 and
// 1 through the linear or the unfiltered sampler, its 48-byte block at
// constant slot 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/render/gl/gl_program_rig.h"
#include "tests/render/gl/gl_fixtures.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/support/render/fx_reference.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/rng.h"

namespace {

using namespace kt_test;

// ---- tolerances ----------------------------------------------------------------------------
//
// Measured on llvmpipe (Mesa 22.3) against the CPU statements, which work in
// double; each bound is set a little above what was seen, for the reason
// given.

// Sampling between texels: llvmpipe's linear filter weighs the texels
// with 8-bit fractions, so a filtered value may land on the next 1/255
// step from the exact one (a black and white pair averages to 128/255, not
// 127.5/255), and the brightness, glow and CRT arithmetic carries that
// through. Seen: every pixel within 1, none by more; by 1 up to 51% of the
// pixels of the upscaled brightness case, all of the bright pass's 2 x 2
// checker averages, 29% of the CRT composite with gain 1.5. Bound: within
// 1, and 1% of the pixels by 2, for a gain that doubles a step.
constexpr picture_tolerance k_filtered{1, 0.01, 2};
// jinc2's taps are unfiltered; its weights come from sin in float. Seen:
// channels that land on a half step (127.5) one step off: 2 pixels of 750
// in the overlay case, 6 alphas of 420 (1.4%) in the soft band. Bound:
// exact but for 3% by 1.
constexpr picture_tolerance k_jinc2{0, 0.03, 1};

// A GL picture against its own golden file: the same machine draws it to
// the bit, but llvmpipe on another processor (other vector widths, other
// code for sin, exp2 and the filters) may round the last bit of a channel
// differently.
constexpr picture_tolerance k_against_golden{1, 0.01, 2};
// MMPX only copies texels, and the programs that draw opaque (jinc2 too,
// from an opaque picture) write alpha 1: there is nothing to round.
constexpr picture_tolerance k_copies{0, 0, 0};

// ---- pictures ------------------------------------------------------------------------------

struct picture {
  int width = 0, height = 0;
  std::vector<gl_rgba8> pixels;
  gl_rgba8& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  [[nodiscard]] const gl_rgba8& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

constexpr gl_rgba8 k_black{0, 0, 0, 255}, k_white{255, 255, 255, 255};
constexpr gl_rgba8 k_clear{7, 77, 177, 99};  // the target before a draw

picture filled(int width, int height, gl_rgba8 colour) {
  return {width, height, std::vector<gl_rgba8>(size_t(width) * size_t(height), colour)};
}

// Red across, green down, blue half, opaque.
picture gradient(int width, int height) {
  picture p = filled(width, height, k_black);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++)
      p.at(x, y) = {uint8_t(255 * x / (width - 1)), uint8_t(255 * y / (height - 1)), 128, 255};
  }
  return p;
}

// A grey ramp from 0 at the left to 255 at the right.
picture ramp(int width, int height) {
  picture p = filled(width, height, k_black);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const auto v = uint8_t(255 * x / (width - 1));
      p.at(x, y) = {v, v, v, 255};
    }
  }
  return p;
}

picture checker(int width, int height, int cell, gl_rgba8 even, gl_rgba8 odd) {
  picture p = filled(width, height, even);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      if ((x / cell + y / cell) % 2) p.at(x, y) = odd;
    }
  }
  return p;
}

// left of column split one colour, from it on the other.
picture vertical_edge(int width, int height, int split, gl_rgba8 left, gl_rgba8 right) {
  picture p = filled(width, height, left);
  for (int y = 0; y < height; y++) {
    for (int x = split; x < width; x++) p.at(x, y) = right;
  }
  return p;
}

picture with_pixel(picture p, int x, int y, gl_rgba8 colour) {
  p.at(x, y) = colour;
  return p;
}

// A picture drawn as rows of characters, each a colour of the palette.
struct swatch {
  char key;
  gl_rgba8 colour;
};
picture art(std::initializer_list<const char*> rows, std::initializer_list<swatch> palette) {
  picture p = filled(int(std::strlen(*rows.begin())), int(rows.size()), k_black);
  int y = 0;
  for (const char* row : rows) {
    for (int x = 0; x < p.width; x++) {
      for (const swatch& s : palette) {
        if (s.key == row[x]) p.at(x, y) = s.colour;
      }
    }
    y++;
  }
  return p;
}

fx_image image_of(const picture& p) {
  return fx_image_from_bytes(reinterpret_cast<const uint8_t*>(p.pixels.data()), p.width, p.height);
}

picture picture_of(const fx_image& image) {
  const std::vector<uint8_t> bytes = fx_image_bytes(image);
  picture p = filled(image.width, image.height, k_black);
  std::memcpy(p.pixels.data(), bytes.data(), bytes.size());
  return p;
}

picture crop(const picture& p, int left, int top, int width, int height) {
  picture out = filled(width, height, k_black);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) out.at(x, y) = p.at(left + x, top + y);
  }
  return out;
}

// The colour as 0x00RRGGBB words, the alpha as a grey picture, and the
// whole pixel as 0xRRGGBBAA.
std::vector<uint32_t> colour_words(const picture& p) {
  std::vector<uint32_t> words;
  for (const gl_rgba8& c : p.pixels) words.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
  return words;
}
std::vector<uint32_t> alpha_words(const picture& p) {
  std::vector<uint32_t> words;
  for (const gl_rgba8& c : p.pixels) words.push_back(uint32_t(c.a) * 0x010101u);
  return words;
}
std::vector<uint32_t> rgba_words(const picture& p) {
  std::vector<uint32_t> words;
  for (const gl_rgba8& c : p.pixels)
    words.push_back(uint32_t(c.r) << 24 | uint32_t(c.g) << 16 | uint32_t(c.b) << 8 | c.a);
  return words;
}
bool all_opaque(const picture& p) {
  return std::all_of(p.pixels.begin(), p.pixels.end(), [](const gl_rgba8& c) { return c.a == 255; });
}

std::string golden(const std::string& name) { return golden_dir(__FILE__) + "/fx_" + name + ".ppm"; }

// The GL picture against the CPU statement's, colour and alpha, and
// against its golden file (the alpha's own file when it is not opaque)
// unless told not to.
enum golden_use { k_with_golden, k_without_golden };
void expect_picture(const std::string& name, const picture& drawn, const picture& reference,
                    const picture_tolerance& colour, const picture_tolerance& alpha, golden_use use = k_with_golden) {
  ASSERT_EQ(drawn.width, reference.width);
  ASSERT_EQ(drawn.height, reference.height);
  const int w = drawn.width, h = drawn.height;
  const std::vector<uint32_t> got = colour_words(drawn), want = colour_words(reference);
  EXPECT_TRUE(pictures_within("fx_" + name + ".against_reference", got.data(), want.data(), w, h, colour));
  const std::vector<uint32_t> got_alpha = alpha_words(drawn), want_alpha = alpha_words(reference);
  EXPECT_TRUE(
      pictures_within("fx_" + name + ".alpha_against_reference", got_alpha.data(), want_alpha.data(), w, h, alpha));
  if (use == k_without_golden) return;
  const picture_tolerance& to_golden = colour.channel == 0 && colour.share == 0 ? k_copies : k_against_golden;
  EXPECT_TRUE(golden_picture_within(golden(name), got.data(), w, h, to_golden));
  if (!all_opaque(reference)) {
    EXPECT_TRUE(golden_picture_within(golden(name + "_alpha"), got_alpha.data(), w, h, to_golden));
  }
}

// ---- the fixture ---------------------------------------------------------------------------

// One rig for all the cases of a test; each case sizes its target.
class GlFx : public kt_test::gl_rig_test {
 protected:
  void SetUp() override { open_rig(16, 16); }

  struct pass {
    GLuint program = 0;
    const picture* slot0 = nullptr;
    const picture* slot1 = nullptr;
    bool linear = true;
    std::vector<float> constants;
  };
  // Draws the pass into a target of width x height, over the viewport of
  // view_width x view_height at (left, top) (the whole target when 0),
  // and reads the target back.
  picture draw(const pass& p, int width, int height, int left = 0, int top = 0, int view_width = 0,
               int view_height = 0) {
    std::string why;
    EXPECT_TRUE(gl_rig_resize(&rig_, width, height, &why)) << why;
    gl_rig_clear(&rig_, k_clear);
    const picture* slots[2] = {p.slot0, p.slot1};
    for (uint32_t slot = 0; slot < 2; slot++) {
      if (slots[slot])
        gl_rig_texture_rgba8(&rig_, slot, slots[slot]->width, slots[slot]->height, slots[slot]->pixels.data(),
                             p.linear);
    }
    gl_rig_constant_floats(&rig_, p.constants.data(), p.constants.size());
    gl_rig_viewport(&rig_, left, top, view_width ? view_width : width, view_height ? view_height : height);
    gl_rig_draw_2d(&rig_, p.program);
    const std::vector<gl_rgba8> read = gl_rig_read(&rig_);
    EXPECT_EQ(gl_rig_errors(), "");
    return {width, height, read};
  }
};

// The constants of a source of that size: its size and their reciprocals.
std::vector<float> source_size(const picture& p) {
  return {float(p.width), float(p.height), 1.0f / float(p.width), 1.0f / float(p.height)};
}

// ---- the brightness pass -------------------------------------------------------------------

TEST_F(GlFx, BrightnessPassScalesTheColourAndDrawsOpaque) {
  const GLuint p = program("fullscreen_vs", "fullscreen_ps");
  ASSERT_NE(p, 0u);
  struct brightness_case {
    const char* name;
    picture source;
    int width, height;
    float gain;
  };
  const brightness_case cases[] = {
      {"brightness_unit", gradient(32, 24), 32, 24, 1.0f},
      {"brightness_saturates", gradient(32, 24), 32, 24, 1.5f},
      // The source's alpha is not the output's.
      {"brightness_dim_translucent", checker(32, 24, 3, {200, 100, 40, 0}, {90, 250, 180, 128}), 32, 24, 0.5f},
      // A target larger than the source: the linear sampler between texels.
      {"brightness_upscaled", gradient(16, 12), 40, 30, 2.0f},
  };
  for (const brightness_case& c : cases) {
    SCOPED_TRACE(c.name);
    const picture drawn = draw({p, &c.source, nullptr, true, {c.gain, 0, 0, 0}}, c.width, c.height);
    const picture want = picture_of(fx_ref_brightness(image_of(c.source), c.width, c.height, c.gain));
    expect_picture(c.name, drawn, want, k_filtered, k_copies);
  }
}

// ---- the glow's bright pass and blur -------------------------------------------------------

TEST_F(GlFx, BloomPassKeepsOnlyWhatIsBrighterThanTheThreshold) {
  const GLuint p = program("fullscreen_vs", "crt_bloom_ps");
  ASSERT_NE(p, 0u);
  struct bloom_case {
    const char* name;
    picture source;
    bool dark;  // nothing reaches the threshold: black to the bit
  };
  const bloom_case cases[] = {
      {"bloom_ramp", ramp(64, 48), false},
      // 101/255 is just below 0.40 everywhere.
      {"bloom_dim", filled(64, 48, {101, 101, 101, 255}), true},
      // The brightest channel decides, and the colour is kept.
      {"bloom_red", filled(64, 48, {230, 20, 60, 255}), false},
      // Each quarter-size pixel filters 2 x 2 of the 4 x 4 source pixels it
      // covers: a checker of 2-pixel cells averages to grey.
      {"bloom_checker", checker(64, 48, 2, k_black, k_white), false},
      {"bloom_gradient", gradient(64, 48), false},
  };
  for (const bloom_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.source.width / 4, h = c.source.height / 4;
    const picture drawn = draw({p, &c.source, nullptr, true, {}}, w, h);
    const picture want = picture_of(fx_ref_bloom(image_of(c.source), w, h));
    expect_picture(c.name, drawn, want, k_filtered, k_copies);
    if (c.dark) {
      EXPECT_TRUE(std::all_of(drawn.pixels.begin(), drawn.pixels.end(),
                              [](const gl_rgba8& d) { return d.r == 0 && d.g == 0 && d.b == 0 && d.a == 255; }));
    }
  }
}

TEST_F(GlFx, BlurPassSpreadsNineGaussianTapsAlongItsStep) {
  const GLuint p = program("fullscreen_vs", "crt_blur_ps");
  ASSERT_NE(p, 0u);
  const picture dark = filled(24, 16, k_black);
  const picture dot = with_pixel(dark, 12, 8, k_white);
  const picture dot_at_edge = with_pixel(dark, 1, 8, {255, 128, 0, 255});
  // Half translucent: the blur's output is opaque whatever it reads.
  const picture edge = vertical_edge(24, 16, 10, {40, 40, 200, 90}, {250, 220, 30, 255});
  const picture coloured = gradient(24, 16);
  struct blur_case {
    const char* name;
    const picture& source;
    bool across;
  };
  const blur_case cases[] = {
      {"blur_dot_across", dot, true},
      {"blur_dot_down", dot, false},
      // Taps past the left edge read the edge column.
      {"blur_dot_at_edge", dot_at_edge, true},
      {"blur_edge_across", edge, true},
      // Along an edge nothing changes.
      {"blur_edge_down", edge, false},
      {"blur_gradient_down", coloured, false},
  };
  for (const blur_case& c : cases) {
    SCOPED_TRACE(c.name);
    const float su = c.across ? 1.0f / float(c.source.width) : 0.0f;
    const float sv = c.across ? 0.0f : 1.0f / float(c.source.height);
    const picture drawn = draw({p, &c.source, nullptr, true, {su, sv, 0, 0}}, c.source.width, c.source.height);
    const picture want = picture_of(fx_ref_blur(image_of(c.source), su, sv));
    expect_picture(c.name, drawn, want, k_filtered, k_copies);
  }
}

// ---- the CRT composite ---------------------------------------------------------------------

// Scan-line strength, beam width minimum and maximum, mask strength, mask
// type, glow strength: off, the aperture grille, the shadow mask.
constexpr float k_crt_presets[3][6] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.35f, 0.9f, 1.6f, 0.3f, 0.0f, 0.2f},
    {0.5f, 0.8f, 1.4f, 0.45f, 1.0f, 0.35f},
};

fx_crt_constants crt_constants(int preset, bool curved, float gain, float lines) {
  const float* row = k_crt_presets[preset];
  return {row[0], row[1], row[2], row[3], row[4], row[5], curved ? 0.12f : 0.0f, curved ? 0.25f : 0.0f, gain, lines};
}

std::vector<float> crt_block(const fx_crt_constants& k, int width, int height) {
  return {k.scanline,  k.beam_min, k.beam_max, k.mask,  k.mask_type,  k.glow,
          k.curvature, k.vignette, k.gain,     k.lines, float(width), float(height)};
}

// A quarter-size glow: bright in a blob left of the middle, dark elsewhere.
picture glow_blob(int width, int height) {
  picture p = filled(width, height, k_black);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const int dx = x - width / 3, dy = y - height / 2;
      const int v = std::max(0, 255 - 12 * (dx * dx + dy * dy));
      p.at(x, y) = {uint8_t(v), uint8_t(v * 3 / 4), uint8_t(v / 2), 255};
    }
  }
  return p;
}

TEST_F(GlFx, CrtCompositeFollowsItsPresetsWithCurvatureOffAndOn) {
  const GLuint p = program("fullscreen_vs", "crt_ps");
  ASSERT_NE(p, 0u);
  const picture picture_in = gradient(96, 72);
  const picture glow = glow_blob(24, 18);
  const picture flat_grey = filled(96, 72, {150, 150, 150, 255});
  // Hard glow edges show where the glow is read: at the warped coordinate.
  const picture glow_cells = checker(24, 18, 2, k_black, {255, 160, 60, 255});
  // The real ratio: 384 virtual lines over 768 rows.
  const picture tall = gradient(16, 768);
  const picture tall_glow = glow_blob(4, 192);
  struct crt_case {
    const char* name;
    const picture& source;
    const picture& glow;
    int preset;
    bool curved;
    float gain, lines;
  };
  // Two output rows a virtual line, as 384 lines on 768 rows.
  const crt_case cases[] = {
      {"crt_preset0", picture_in, glow, 0, false, 1.0f, 36},
      {"crt_preset0_curved", picture_in, glow, 0, true, 1.0f, 36},
      {"crt_preset1", picture_in, glow, 1, false, 1.0f, 36},
      {"crt_preset1_curved", picture_in, glow, 1, true, 1.0f, 36},
      {"crt_preset2", picture_in, glow, 2, false, 1.0f, 36},
      {"crt_preset2_curved", picture_in, glow, 2, true, 1.0f, 36},
      {"crt_preset2_curved_gain", picture_in, glow, 2, true, 1.5f, 36},
      {"crt_preset2_curved_glow_cells", picture_in, glow_cells, 2, true, 1.0f, 36},
      // Scan lines and the mask alone on a flat field.
      {"crt_preset1_grey", flat_grey, glow, 1, false, 1.0f, 36},
      {"crt_preset2_grey", flat_grey, glow, 2, false, 1.0f, 36},
      {"crt_preset2_tall", tall, tall_glow, 2, false, 1.0f, 384},
  };
  for (const crt_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.source.width, h = c.source.height;
    const fx_crt_constants k = crt_constants(c.preset, c.curved, c.gain, c.lines);
    const picture drawn = draw({p, &c.source, &c.glow, true, crt_block(k, w, h)}, w, h);
    const picture want = picture_of(fx_ref_crt(image_of(c.source), image_of(c.glow), w, h, 0, 0, k));
    expect_picture(c.name, drawn, want, k_filtered, k_copies);
    // The bezel: with curvature the corners warp out of the picture and are
    // opaque black; without it nothing does.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}}) {
      const gl_rgba8 corner = drawn.at(x, y);
      const bool black = corner.r == 0 && corner.g == 0 && corner.b == 0 && corner.a == 255;
      EXPECT_EQ(black, c.curved) << "corner (" << x << ", " << y << ")";
    }
  }
}

// The mask counts the target's pixels, not the viewport's: drawn at an
// offset, the columns and the shadow mask's odd rows follow the target.
TEST_F(GlFx, CrtMaskFollowsTargetPixelsInAnOffsetViewport) {
  const GLuint p = program("fullscreen_vs", "crt_ps");
  ASSERT_NE(p, 0u);
  const picture source = filled(60, 40, {180, 180, 180, 255});
  const picture glow = filled(15, 10, k_black);
  struct offset_case {
    const char* name;
    int preset, left, top;
  };
  const offset_case cases[] = {
      {"crt_grille_offset", 1, 4, 3},
      {"crt_shadow_offset", 2, 5, 1},
  };
  for (const offset_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fx_crt_constants k = crt_constants(c.preset, false, 1.0f, 20);
    const picture target = draw({p, &source, &glow, true, crt_block(k, 60, 40)}, 70, 48, c.left, c.top, 60, 40);
    const picture want = picture_of(fx_ref_crt(image_of(source), image_of(glow), 60, 40, c.left, c.top, k));
    expect_picture(c.name, crop(target, c.left, c.top, 60, 40), want, k_filtered, k_copies);
    // Outside the viewport the target is as it was.
    EXPECT_TRUE(std::memcmp(&target.at(c.left - 1, c.top), &k_clear, sizeof k_clear) == 0);
  }
}

// ---- jinc2 ---------------------------------------------------------------------------------

TEST_F(GlFx, Jinc2ResamplesAndHoldsColourToItsNearestTexels) {
  const GLuint p = program("vs2dc", "jinc2_ps");
  ASSERT_NE(p, 0u);
  constexpr gl_rgba8 k_clear_pane{0, 0, 0, 0};
  const picture hud = art(
      {
          "............",
          "............",
          "..########..",
          "..#oooooo#..",
          "..#o++++o#..",
          "..#o++++o#..",
          "..#oooooo#..",
          "..########..",
          "............",
          "............",
      },
      {{'.', k_clear_pane}, {'#', {255, 255, 255, 128}}, {'o', {255, 200, 0, 255}}, {'+', {30, 60, 255, 255}}});
  struct jinc2_case {
    const char* name;
    picture source;
    int width, height;
    bool flat;  // one colour: the normalised weights give it back to the bit
  };
  const jinc2_case cases[] = {
      {"jinc2_flat", filled(8, 6, {90, 160, 200, 255}), 21, 15, true},
      // Grey on both sides so that ringing past either would show: the
      // anti-ringing holds it to a fifth.
      {"jinc2_edge", vertical_edge(8, 8, 4, {64, 64, 64, 255}, {192, 192, 192, 255}), 32, 32, false},
      {"jinc2_gradient", gradient(10, 8), 23, 17, false},
      // Smaller than the source, as a 3D picture after its halvings.
      {"jinc2_checker_down", checker(24, 18, 1, {20, 40, 60, 255}, {230, 210, 190, 255}), 16, 12, false},
      // The overlay's soft edges keep their alpha: the alpha is resampled
      // but not held to the nearest texels' (that would flatten a band of
      // half-transparent pixels between clear and opaque ones).
      {"jinc2_hud", hud, 30, 25, false},
      {"jinc2_soft_band",
       art({"..ooo###..", "..ooo###..", "..ooo###..", "..ooo###..", "..ooo###..", "..ooo###.."},
           {{'.', k_clear_pane}, {'o', {200, 220, 255, 128}}, {'#', {200, 220, 255, 255}}}),
       35, 12, false},
  };
  for (const jinc2_case& c : cases) {
    SCOPED_TRACE(c.name);
    const picture drawn = draw({p, &c.source, nullptr, false, source_size(c.source)}, c.width, c.height);
    const picture want = picture_of(fx_ref_jinc2(image_of(c.source), c.width, c.height));
    expect_picture(c.name, drawn, want, k_jinc2, all_opaque(c.source) ? k_copies : k_jinc2);
    if (c.flat) {
      for (const gl_rgba8& d : drawn.pixels) ASSERT_EQ(std::memcmp(&d, &c.source.pixels[0], sizeof d), 0);
    }
  }
}

// ---- MMPX ----------------------------------------------------------------------------------

// A picture of the first count of four colours (the last transparent) in
// clumps: each pixel mostly repeats its left or upper neighbour, so that
// edges, runs and corners of every kind occur.
picture clumps(int width, int height, uint32_t seed, uint32_t count) {
  const gl_rgba8 colours[4] = {{20, 20, 30, 255}, {240, 200, 60, 255}, {60, 140, 230, 255}, {200, 40, 40, 0}};
  rng_t r(seed);
  picture p = filled(width, height, colours[0]);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const uint32_t pick = r.bits(3);
      if (pick < 3 && x > 0) {
        p.at(x, y) = p.at(x - 1, y);
      } else if (pick < 6 && y > 0) {
        p.at(x, y) = p.at(x, y - 1);
      } else {
        p.at(x, y) = colours[r.bits(2) % count];
      }
    }
  }
  return p;
}

// The picture turned: mirrored across (bit 0), mirrored down (bit 1), then
// rows and columns swapped (bit 2).
picture oriented(const picture& p, int orientation) {
  const bool swap = orientation & 4;
  picture out = filled(swap ? p.height : p.width, swap ? p.width : p.height, k_black);
  for (int y = 0; y < p.height; y++) {
    for (int x = 0; x < p.width; x++) {
      const int mx = orientation & 1 ? p.width - 1 - x : x, my = orientation & 2 ? p.height - 1 - y : y;
      (swap ? out.at(my, mx) : out.at(mx, my)) = p.at(x, y);
    }
  }
  return out;
}

constexpr gl_rgba8 k_ink{30, 30, 90, 255}, k_paper{250, 240, 210, 255}, k_paint{220, 60, 40, 255};
const std::initializer_list<swatch> k_art = {{'.', k_paper}, {'#', k_ink}, {'r', k_paint}};

TEST_F(GlFx, MmpxMagnifiesPixelArtTwice) {
  const GLuint p = program("fullscreen_vs", "mmpx_ps");
  ASSERT_NE(p, 0u);
  struct mmpx_case {
    const char* name;
    picture source;
  };
  const mmpx_case cases[] = {
      {"mmpx_flat", filled(6, 5, k_paint)},
      {"mmpx_diagonal",
       art({"........", "#.......", "##......", "###.....", "####....", "#####...", "######..", "#######."}, k_art)},
      {"mmpx_shallow",
       art({"............", "..........##", "........####", "......######", "....########", "..##########"}, k_art)},
      {"mmpx_steep",
       art({"......", ".....#", ".....#", "....##", "....##", "...###", "...###", "..####", "..####", ".#####"},
           k_art)},
      {"mmpx_checker", checker(8, 8, 1, k_ink, k_paper)},
      {"mmpx_dot", art({".......", ".......", ".......", "...#...", ".......", ".......", "......."}, k_art)},
      // One-pixel lines meeting and crossing, and a line ending on another.
      {"mmpx_lines", art({"...........", "...#.......", "...#.......", "#########..", "...#.......", "...#...#...",
                          "...#...#...", ".rrrrrr#...", ".......#...", ".......#...", "..........."},
                         k_art)},
      // Wedges with their tips against a darker or a lighter colour.
      {"mmpx_wedges", art({"..........", "....r.....", "...rrr....", "...rrr....", "..rrrrr...", "##########",
                           "####.#####", "###...####", "###...####", "##.....###"},
                          k_art)},
      // Two diagonal lines crossing: the pixels beside the crossing take half
      // of the line that meets them.
      {"mmpx_diagonal_cross", art({"..........", ".#.....#..", "..#...#...", "...#.#....", "....#.....", "...#.#....",
                                   "..#...#...", ".#.....#..", "..........", ".........."},
                                  k_art)},
      // Transparent pixels of different colours differ, but are equally
      // dark: the shape over them is treated by its own colour.
      {"mmpx_transparent",
       art({"abababab", "babababa", "ab####ab", "ba####ba", "ab##abab", "ba##baba", "abababab", "babababa"},
           {{'a', {255, 0, 0, 0}}, {'b', {0, 0, 255, 0}}, {'#', k_ink}})},
      // The shape's colour, transparent, is another colour.
      {"mmpx_transparent_ink",
       art({"aaaaaaaa", "a#aaaaaa", "a##aaaaa", "a###aaaa", "a####aaa", "a#####aa", "aaaaaaaa", "aaaaaaaa"},
           {{'a', {k_ink.r, k_ink.g, k_ink.b, 0}}, {'#', k_ink}})},
      // Shapes against the picture's edges, where the taps fall outside.
      {"mmpx_at_edges", art({"#..##", "##.##", "...#.", "r....", "rr..#"}, k_art)},
      {"mmpx_clumps", clumps(32, 24, 7, 4)},
      {"mmpx_clumps_two", clumps(32, 24, 3, 2)},
      {"mmpx_clumps_small", clumps(9, 7, 11, 4)},
  };
  // Each rule has a form for every side, corner or slope: each case is
  // drawn in the eight orientations of the square, so that every form meets
  // its shape. The golden file holds the first.
  for (const mmpx_case& c : cases) {
    for (int orientation = 0; orientation < 8; orientation++) {
      SCOPED_TRACE(std::string(c.name) + " in orientation " + std::to_string(orientation));
      const picture source = oriented(c.source, orientation);
      const picture drawn =
          draw({p, &source, nullptr, false, source_size(source)}, source.width * 2, source.height * 2);
      const picture want = picture_of(fx_ref_mmpx(image_of(source)));
      expect_picture(c.name + (orientation ? "_" + std::to_string(orientation) : std::string()), drawn, want, k_copies,
                     k_copies, orientation ? k_without_golden : k_with_golden);
      // Every output pixel is a texel of the source: none is made up, and
      // the colour that stands for outside the picture never shows.
      const std::vector<uint32_t> texels = rgba_words(source);
      for (uint32_t out : rgba_words(drawn)) {
        ASSERT_NE(std::find(texels.begin(), texels.end(), out), texels.end()) << std::hex << out;
      }
    }
  }
}

}  // namespace
