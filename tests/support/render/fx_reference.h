// Plain CPU statements of what each presenter program computes (the
// post-processing and upscaling passes' pixel programs), over small
// pictures of RGBA floats, for the GL tests to hold the programs to. Each
// samples its source as its pass binds it: linear filtering with clamp to
// the edge for the brightness pass, the glow's bright pass and blur and the
// CRT composite; unfiltered texels for jinc2 and MMPX. Output pixel (x, y)
// of a w x h viewport is evaluated at its centre, texture coordinate
// ((x + 0.5) / w, (y + 0.5) / h), as the passes' one triangle over the
// viewport interpolates it. The results are not limited to 0..1 unless the
// program limits them; fx_image_bytes rounds them as a UNORM8 target does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kt_test {

struct fx_rgba {
  float r, g, b, a;
};

// Row 0 at the top.
struct fx_image {
  int width = 0, height = 0;
  std::vector<fx_rgba> pixels;
  [[nodiscard]] const fx_rgba& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  fx_rgba& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

fx_image fx_image_filled(int width, int height, fx_rgba colour);
// Four bytes a pixel (red, green, blue, alpha), each / 255.
fx_image fx_image_from_bytes(const uint8_t* rgba, int width, int height);
// Each channel limited to 0..1 and rounded to the nearest of 256 steps.
std::vector<uint8_t> fx_image_bytes(const fx_image& image);

// The sampler's two filters, clamp to the edge, at texture coordinate (u, v).
fx_rgba fx_sample_point(const fx_image& image, double u, double v);
fx_rgba fx_sample_linear(const fx_image& image, double u, double v);

// ---- the programs ----

// Brightness: the colour times gain, limited to 0..1, opaque.
fx_image fx_ref_brightness(const fx_image& source, int width, int height, float gain);

// The glow's bright pass: the part above 0.40 of the brightest channel,
// ramped to the whole colour at 1, opaque.
fx_image fx_ref_bloom(const fx_image& source, int width, int height);

// One direction of the glow's 9-tap Gaussian, taps step_u, step_v apart in
// texture coordinates; the target has the source's size.
fx_image fx_ref_blur(const fx_image& source, float step_u, float step_v);

// The CRT composite's constants: the preset's six values, curvature and
// vignette, then gain and the number of virtual scan lines.
struct fx_crt_constants {
  float scanline, beam_min, beam_max, mask, mask_type, glow;
  float curvature, vignette;
  float gain, lines;
};
// The composite over a width x height viewport whose top-left pixel is
// (left, top) of the target: the phosphor mask follows target pixels.
fx_image fx_ref_crt(const fx_image& picture, const fx_image& glow, int width, int height, int left, int top,
                    const fx_crt_constants& constants);

// jinc2 from the source into a width x height viewport, times a white
// vertex colour.
fx_image fx_ref_jinc2(const fx_image& source, int width, int height);

// MMPX 2x: a picture twice the source's size each way.
fx_image fx_ref_mmpx(const fx_image& source);

}  // namespace kt_test
