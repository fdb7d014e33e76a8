// Viewport nodes decoded into viewport records and lighting values. The
// game packs a viewport's rectangle into 16-bit fields that wrap at 1024
// pixels, so on wider canvases positions and full-width sizes are restored
// here from the canvas width.
#include "r3d/walk/r3d_viewport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "r3d/walk/r3d_walk.h"
#include "runtime/devices/jtag.h"

namespace {

// The canvas width when the game has declared none.
constexpr int k_canvas_default = 496;
// Packed rectangle fields wrap at this many pixels, so only wider canvases
// need the repair.
constexpr int k_wrap = 1024;
constexpr int k_widest_unwrapped = k_wrap - 1;
// Step 1.6 boards limit the spot light to 1.
constexpr int k_step_light_clamp = 16;
// A spot ellipse's semi-axis is this over its size field; its centre's y
// counts up from the picture's last line.
constexpr float k_spot_extent_scale = 2047.0f;
constexpr float k_picture_lines = 384.0f;
// Floats beyond this magnitude are treated as not set.
constexpr float k_float_limit = 1e30f;
// Chip and bit of the JTAG mode words whose setting lets light go negative.
constexpr int k_negative_light_chip = 3;
constexpr uint32_t k_negative_light_bit = 1u << 18;

r3d_video_get_fn g_video_get;

float word_float(uint32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

float bit_level(uint32_t word, int bit) { return (word >> bit) & 1 ? 1.0f : 0.0f; }

float byte_level(uint32_t word, int shift) { return float((word >> shift) & 0xFF) / 255.0f; }

int16_t low_signed(uint32_t word) { return int16_t(word & 0xFFFF); }

// The canvas width rectangles are repaired for: the work state's override,
// else the width the game declared.
int canvas_width() {
  const r3d_work_t* w = r3d_work();
  if (w->canvas_override >= 1) return w->canvas_override - 1;
  return r3d_viewport_declared_width();
}

// A viewport at x 0 whose width is within a pixel of the canvas once the
// wrapped multiples of 1024 are added back spans the canvas.
float repaired_width(float width, int canvas) {
  float g = width;
  while (g + k_wrap <= canvas + 1) g += k_wrap;
  return std::fabs(g - canvas) <= 1 ? g : width;
}

// x gets back the multiples of 1024 that still keep the viewport on the
// canvas.
float repaired_x(float x, float width, int canvas) {
  while (x + k_wrap + width <= canvas + 1) x += k_wrap;
  return x;
}

void decode_rectangle(const uint32_t* w, int width_override, float width, r3d_vp_t* vp) {
  vp->priority = int32_t((w[0] >> 3) & 3);
  vp->x = float(w[26] & 0xFFFF) / 16.0f;
  vp->y = float(w[26] >> 16) / 16.0f;
  vp->width = float(w[20] & 0xFFFF) / 4.0f;
  vp->height = float(w[20] >> 16) / 4.0f;
  const int canvas = canvas_width();
  const bool wide = canvas > k_widest_unwrapped;
  if (width_override) {
    vp->width = width;
  } else if (wide && vp->x == 0) {
    vp->width = repaired_width(vp->width, canvas);
  }
  if (wide) vp->x = repaired_x(vp->x, vp->width, canvas);
}

void decode_spot(const uint32_t* w, r3d_vp_t* vp) {
  const uint32_t size_x = std::max(w[30] >> 16, 1u);
  const uint32_t size_y = std::max(w[29] >> 16, 1u);
  vp->spot_extent_x = std::round(k_spot_extent_scale / float(size_x));
  vp->spot_extent_y = std::round(k_spot_extent_scale / float(size_y));
  vp->spot_centre_x = float(low_signed(w[30])) / 8.0f;
  vp->spot_centre_y = k_picture_lines - float(low_signed(w[29])) / 8.0f;

  const float distance = word_float(w[33]);
  vp->spot_depth_limit =
      distance == 0 || std::isnan(distance) ? k_float_limit : 1.0f / distance;
  const float attenuation = word_float(w[31]);
  vp->spot_attenuation =
      std::isnan(attenuation) || std::fabs(attenuation) > k_float_limit ? 0.0f : attenuation;

  for (int c = 0; c < 3; c++) {
    vp->spot_colour[c] = bit_level(w[32], 13 - c);
    vp->spot_fog_colour[c] = bit_level(w[32], 10 - c);
  }
  vp->spot_fog_level = byte_level(w[36], 16);
  vp->light_clamp = r3d_step() == k_step_light_clamp;
  const bool lit = (w[32] & 0x3800) != 0;
  const bool fogged = (w[32] & 0x0700) != 0 && vp->spot_fog_level > 0;
  vp->spot_on = lit || fogged;
}

void decode_fog(const uint32_t* w, r3d_vp_t* vp) {
  const float level = float((w[37] >> 16) & 0xFF);
  for (int c = 0; c < 3; c++) {
    vp->fog_colour[c] = byte_level(w[34], 16 - 8 * c);
    vp->fog_scaled[c] = vp->fog_colour[c] * level / 255.0f;
  }
}

// Words 8 and 9 divide the frustum edges: 0 or NaN leave no usable
// projection.
bool projection_usable(float w8, float w9) {
  return w8 != 0 && w9 != 0 && !std::isnan(w8) && !std::isnan(w9);
}

void decode_lighting(const uint32_t* w, r3d_lighting_t* light) {
  const float w8 = word_float(w[8]), w9 = word_float(w[9]);
  const float w10 = word_float(w[10]), w11 = word_float(w[11]);
  light->left = -w11 / w8;
  light->right = (1 - w11) / w8;
  light->bottom = (w10 - 1) / w9;
  light->top = w10 / w9;
  light->sun[0] = word_float(w[5]);
  light->sun[1] = -word_float(w[6]);
  light->sun[2] = -word_float(w[4]);
  const float level = word_float(w[7]);
  light->sun_level = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
  light->ambient = byte_level(w[36], 8);
  light->no_negative_light = (kt_jtag_modeword[k_negative_light_chip] & k_negative_light_bit) == 0;
  const float density = std::fabs(word_float(w[35]));
  light->fog_density = std::isnan(density) || density > k_float_limit ? 0.0f : density;
  light->fog_offset = float(low_signed(w[37])) / 255.0f;
  light->lod_base = w[23] & 0xFFFFFF;
}

}  // namespace

uint32_t r3d_sc_vp_from_words(const uint32_t words[k_vp_read_words], int width_override,
                              float width, r3d_vp_decoded_t* out) {
  std::memset(out, 0, sizeof *out);
  decode_rectangle(words, width_override, width, &out->record);
  decode_spot(words, &out->record);
  decode_fog(words, &out->record);
  if (!projection_usable(word_float(words[8]), word_float(words[9]))) return 0;
  out->valid = 1;
  decode_lighting(words, &out->light);
  return out->light.lod_base;
}

int viewport_decode(uint32_t address, uint32_t* word0) {
  const uint32_t* words = mem_cull(address, k_vp_read_words);
  r3d_work_t* w = r3d_work();
  if (!words || w->viewport_count >= k_r3d_max_viewports) return 0;
  r3d_vp_decoded_t decoded;
  r3d_sc_vp_from_words(words, 0, 0, &decoded);

  const uint32_t n = w->viewport_count;
  w->viewports[n] = decoded.record;
  w->current_viewport = n;
  w->opaque[n].count = 0;
  w->translucent[n].count = 0;
  w->viewport_count = n + 1;
  if (word0) *word0 = words[0];
  if (!decoded.valid) return 1;
  w->light = decoded.light;
  return 2;
}

void r3d_scene_canvas_override(int width) { r3d_work()->canvas_override = width + 1; }

void r3d_viewport_set_video_source(r3d_video_get_fn get) { g_video_get = get; }

int r3d_viewport_declared_width() {
  int32_t width = k_canvas_default;
  if (!g_video_get || !g_video_get(&width, nullptr, nullptr, nullptr)) width = k_canvas_default;
  return width;
}
