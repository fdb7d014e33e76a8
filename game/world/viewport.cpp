// The viewport and render-state upload: the dirty parts of the render state
// into the viewport node image, the image and a fresh root node into the
// culling copy as the next viewport, every step mirrored into the scene
// model's viewport shadow; and the close with the screen node.
#include "game/world/viewport.h"

#include <bit>

#include "game/system/matrix.h"
#include "game/system/port_additions.h"
#include "game/system/trig.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;


// The width of the game's own picture, which widening scales from.
constexpr double k_picture_width = 496;

// Image words and their fields, as the board reads them.
constexpr uint32_t k_word_flags = 0;
// The two link words are rewritten by put_viewport on every upload. Only their low 24 bits are
// replaced, so the top byte keeps whatever the image held.
constexpr uint32_t k_word_next_link = 1;
constexpr uint32_t k_word_root_link = 2;
constexpr uint32_t k_word_pixel_size = 3;
constexpr uint32_t k_word_sun_dir = 4;  // 4-6: z, -x, y
constexpr uint32_t k_word_sun_level = 7;
constexpr uint32_t k_word_projection = 8;  // 8-11: px, py, cy, cx
constexpr uint32_t k_word_normals = 12;    // 12-19
constexpr uint32_t k_word_extent = 20;
constexpr uint32_t k_word_init_cleared = 21;  // bits 0-11
constexpr uint32_t k_word_matrix_table = 22;
constexpr uint32_t k_word_lod_table = 23;
constexpr uint32_t k_word_origin = 26;
constexpr uint32_t k_word_flags_copy = 27;
constexpr uint32_t k_word_fog = 28;  // 28-37

// Links and table addresses share this field: an insert through the mask changes the low 24 bits
// and leaves the top byte of the word alone.
constexpr uint32_t k_link_mask = 0x00FFFFFF;
constexpr uint32_t k_high_field = 16;

// The root node's type bits, and the kind of the scene model's root record.
constexpr uint32_t k_root_type_mask = 0x7;
constexpr uint32_t k_root_type = 5;
constexpr uint32_t k_api_root_kind = 3;

// The flag bits that each value of the state block goes to: rotation and
// mask, in the order of the scene model's flags record.
struct flag_field {
  // The value is rotated left and then masked, so bits that fall outside the field are dropped.
  // For example, a value of 5 with rotation 3 and mask 0x18 becomes 0x28 and then 0x08.
  uint32_t value_at;
  uint32_t rotate;
  uint32_t mask;
};
// The order matters: r3d_node_apply_flags hands the five values to the scene model by position, so
// a reordered row would put a value in the wrong member of its flags record.
constexpr flag_field k_flag_fields[5] = {
    {k_vp_priority, 3, 0x18},   {k_vp_flag_bits8_9, 8, 0x300}, {k_vp_flag_bit2, 2, 0x04},
    {k_vp_flag_bit5, 5, 0x20}, {k_vp_flag_bit7, 7, 0x80},
};

// These bits are cleared once an upload has handled them; flag bits outside this mask stay set for
// the next upload.
constexpr uint32_t k_dirty_changes = 0x3F000000;
// The bit of the next node's word 1 that makes the viewport's group value
// stack start with the override value; the screen node sets it.
constexpr uint32_t k_node_word1_override = 0x00000002;
constexpr uint32_t k_level_max = 255;
// The limit is symmetric and keeps the offset inside the 16-bit field of image word 37: the lowest
// value, -0x7FFF, is stored as 0x8001.
constexpr int32_t k_fog_offset_limit = 0x7FFF;

// What the upload leaves in the guest registers besides what the guest
// memory holds: the inverse view's translation terms of the view matrix
// upload (unscaled cofactor terms, as the guest's inversion leaves them).
struct upload_left {
  // Set only while render_state_upload_abi runs, so native callers of the upload leave the
  // recorded terms untouched.
  bool on;
  double inverse_terms[3];
};
upload_left g_left;

// One record serves every upload: put_root overwrites it before passing its address to the scene
// model, so it describes the latest viewport only.
r3d_api_root_t g_api_root;

float f32_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }
void put_f32(uint32_t address, float v) { kt_w32(address, kt_float_bits(v)); }
// The value must already be shifted to its field, since only the mask is applied here.
uint32_t insert(uint32_t word, uint32_t value, uint32_t mask) {
  return (word & ~mask) | (value & mask);
}

// ---- the image -------------------------------------------------------------------------------

uint32_t image_get(uint32_t image, uint32_t word) {
  // The image lies in guest memory in the board's byte order. Reversing on read and on write lets
  // the masks in this file use the board's own bit positions.
  return __builtin_bswap32(kt_r32(image + 4 * word));
}
void image_put(uint32_t image, uint32_t word, uint32_t value) {
  kt_w32(image + 4 * word, __builtin_bswap32(value));
}
// A read-modify-write of one field, so fields sharing a word can be uploaded at different times
// without disturbing each other.
void image_insert(uint32_t image, uint32_t word, uint32_t value, uint32_t mask) {
  image_put(image, word, insert(image_get(image, word), value, mask));
}
// A float goes into its board word through the scratch word, as the guest
// stores it before it reverses the bytes.
void image_float(uint32_t image, uint32_t word, float v) {
  kt_w32(k_float_scratch, kt_float_bits(v));
  image_put(image, word, kt_float_bits(v));
}

void image_words(uint32_t words[k_vp_words]) {
  for (uint32_t w = 0; w < k_vp_words; w++) words[w] = image_get(k_vp_image, w);
}

// ---- the rectangle ---------------------------------------------------------------------------

// The viewport rectangle as the upload uses it: the left edge and width
// after the port's widening, and the width before it.
struct picture_rect {
  float x0, y0, width, height;
  float plain_width;
  bool widened;
};

picture_rect read_rect() {
  float x0 = f32_at(k_vp_rect);
  float y0 = f32_at(k_vp_rect + 4);
  // The rectangle is stored as two corners, so the width and height are differences. Corners at 8
  // and 504 give a width of 496.
  float width = float(sub(f32_at(k_vp_rect + 8), x0));
  float height = float(sub(f32_at(k_vp_rect + 12), y0));
  double x = x0, w = width;
  // The port may change the left edge and the width through these pointers. The width from before
  // the call is kept as plain_width, because the vertical field of view must still follow the
  // unwidened picture.
  bool widened = port_viewport_rect(&x, &w) != 0;
  return {static_cast<float>(x), y0, static_cast<float>(w), height, width, widened};
}

int32_t trunc_product(float a, float b) { return kt_sat_i32(mul(a, b)); }

// Scales the rectangle to board units, positions by one factor and sizes by another, and packs
// each vertical value above its horizontal one. The masks cut the values to their fields in the
// image, while the scene model receives them uncut.
void put_rect_words(uint32_t image, const picture_rect& r) {
  float k1 = f32_at(k_vp_rect_k1);
  float k2 = f32_at(k_vp_rect_k2);
  uint32_t y0 = static_cast<uint32_t>(trunc_product(r.y0, k1));
  uint32_t x0 = static_cast<uint32_t>(trunc_product(r.x0, k1));
  uint32_t height = static_cast<uint32_t>(trunc_product(r.height, k2));
  // The width is stored less one, the height as it is: a scaled width of 496 goes in as 495. The
  // subtraction comes after truncation, so a fractional width loses its fraction first.
  uint32_t width = static_cast<uint32_t>(trunc_product(r.width, k2)) - 1;
  image_insert(image, k_word_origin, y0 << k_high_field, 0x3FFF0000);
  image_insert(image, k_word_origin, x0, 0x00003FFF);
  image_insert(image, k_word_extent, height << k_high_field, 0x0FFF0000);
  image_insert(image, k_word_extent, width, 0x00000FFF);
  world_scene().vp_rect(y0, x0, height, width);
}

// ---- the projection --------------------------------------------------------------------------

struct projection {
  float px, py, cy, cx;
};

void put_projection(uint32_t image, const projection& p) {
  image_float(image, k_word_projection, p.px);
  image_float(image, k_word_projection + 1, p.py);
  image_float(image, k_word_projection + 2, p.cy);
  image_float(image, k_word_projection + 3, p.cx);
  world_scene().vp_projection(p.px, p.py, p.cy, p.cx);
}

// The four edge normals as (sine part, cosine part) pairs.
void put_normals(uint32_t image, const float normals[8]) {
  for (uint32_t i = 0; i < 8; i++) image_float(image, k_word_normals + i, normals[i]);
}

// Builds the projection from four independent edge angles, so the centre need not lie in the
// middle. With a one of 1 and horizontal tangents 3 and -1, px is 1 / 4 and cx is 0.25; with 1 and
// -1 both are 0.5. Opposite edges must have different tangents, as their difference is a divisor.
void explicit_projection(uint32_t image, const picture_rect& r) {
  int32_t a[4];
  frustum_angles(true, a, r.widened);
  float t[4];
  for (int i = 0; i < 4; i++) t[i] = vorn_tan(static_cast<uint32_t>(a[i]));
  float one = f32_at(k_image_one);
  projection p;
  p.px = float(quo(one, sub(t[0], t[1])));
  p.py = float(quo(one, sub(t[2], t[3])));
  p.cx = -float(mul(t[1], p.px));
  p.cy = -float(mul(t[3], p.py));
  put_projection(image, p);
  // pixel_angle2 reads the angles from the state block again, so it needs the same widening flag
  // that produced a[] above.
  float pixel = pixel_angle2(true, r.width, r.height, p.px, p.py, r.widened);
  image_float(image, k_word_pixel_size, vorn_rsqrtf(pixel));
  float s[4], c[4];
  for (int i = 0; i < 4; i++) vorn_sincos(static_cast<uint32_t>(a[i]), &s[i], &c[i]);
  // For symmetric angles (h, -h, v, -v) these signs reduce to sh, ch, sv, cv, sh, -ch, sv, -cv,
  // the row field_of_view_projection writes directly. A sign changed in one routine must be
  // changed in the other.
  const float normals[8] = {-s[1], c[1], -s[3], c[3], s[0], -c[0], s[2], -c[2]};
  put_normals(image, normals);
}

// The horizontal tangent of a widened picture: scaled by the canvas width
// of the aspect setting over the picture's own.
float widen_tangent(float tangent) {
  uint32_t aspect = kt_r8(k_setting_aspect);
  // A setting beyond the table leaves the tangent as it was and keeps the lookup below in range.
  if (aspect >= k_port_aspects) return tangent;
  double canvas_width = port_aspects[aspect].canvas_width;
  return static_cast<float>(double{tangent} * canvas_width / k_picture_width);
}

// Builds a centred projection from one angle. The vertical tangent is the horizontal one times
// height over plain width: a tangent of 0.5 on a 496 by 384 picture gives about 0.387. It is taken
// before the widening below, so a wider picture shows more at the sides and the same height.
void field_of_view_projection(uint32_t image, const picture_rect& r) {
  uint32_t h = kt_r32(k_field_of_view) >> 1;
  float tangent = vorn_tan(h);
  float vertical = float(mul(tangent, quo(r.height, r.plain_width)));
  // The angle and the tangent are widened separately because both are used later: the tangent for
  // px, the angle for the edge normals.
  if (r.widened) {
    h = static_cast<uint32_t>(port_widen_angle(h));
    tangent = widen_tangent(tangent);
  }
  float k = f32_at(k_image_half);
  // k is both the numerator of the scales and the centre on both axes, which is what the explicit
  // form gives for symmetric edges when k is half of its one.
  projection p{float(quo(k, tangent)), float(quo(k, vertical)), k, k};
  put_projection(image, p);
  // With no explicit frustum the angles are not consulted, so the widening flag has no effect
  // here; the widening is already in the width and px.
  float pixel = pixel_angle2(false, r.width, r.height, p.px, p.py, false);
  image_float(image, k_word_pixel_size, vorn_rsqrtf(pixel));
  // The vertical angle is recovered from the tangent, so the normals match py. It is not the 3h/4
  // of frustum_angles, which the screen-space terms use.
  uint32_t v = static_cast<uint32_t>(vorn_atan(vertical));
  float sh, ch, sv, cv;
  vorn_sincos(h, &sh, &ch);
  vorn_sincos(v, &sv, &cv);
  const float normals[8] = {sh, ch, sv, cv, sh, -ch, sv, -cv};
  put_normals(image, normals);
}

// ---- fog and spot ----------------------------------------------------------------------------

r3d_api_fog_spot_t fog_spot_fields() {
  // The fields are gathered once, so that the image and the scene model are filled from the same
  // numbers. Values read with kt_r32 are passed on as raw words; they are cut to their fields only
  // when they are packed.
  r3d_api_fog_spot_t f;
  float los_scale = f32_at(k_los_pixel_scale);
  float spot_scale = f32_at(k_spot_scale);
  f.los_y = static_cast<uint32_t>(trunc_product(f32_at(k_los_pixel_y), los_scale));
  f.los_x = static_cast<uint32_t>(trunc_product(f32_at(k_los_pixel_x), los_scale));
  f.spot_y = static_cast<uint32_t>(trunc_product(f32_at(k_spot_y), spot_scale));
  f.spot_x = static_cast<uint32_t>(trunc_product(f32_at(k_spot_x), spot_scale));
  f.spot_extent_y = kt_r32(k_spot_extent_y);
  f.spot_extent_x = kt_r32(k_spot_extent_x);
  f.spot_attenuation = kt_r32(k_spot_attenuation);
  f.spot_colour = kt_r32(k_spot_colour);
  f.spot_fog_colour = kt_r32(k_spot_fog_colour);
  f.word32_low = static_cast<uint32_t>(level_byte(k_word32_low_level, k_word32_level_scale));
  float depth = f32_at(k_spot_depth);
  float floor = f32_at(k_spot_depth_floor);
  // The floor bounds the reciprocal below: with a floor of 0.5 and a one of 1, the stored value
  // cannot exceed 2 however small the depth is.
  if (depth < floor) depth = floor;
  f.spot_depth = kt_float_bits(f32_at(k_image_one) / depth);
  f.fog_red = kt_r32(k_fog_red);
  f.fog_green = kt_r32(k_fog_green);
  f.fog_blue = kt_r32(k_fog_blue);
  f.fog_density = kt_r32(k_fog_density);
  f.spot_fog_level = static_cast<uint32_t>(level_byte(k_spot_fog_level, k_level_scale));
  f.ambient_level = static_cast<uint32_t>(level_byte(k_ambient_level, k_level_scale));
  f.word36_low = static_cast<uint32_t>(level_byte(k_word36_low_level, k_level_scale));
  f.fog_colour_level = static_cast<uint32_t>(level_byte(k_fog_colour_level, k_level_scale));
  int32_t offset = trunc_product(f32_at(k_fog_offset), f32_at(k_fog_offset_scale));
  if (offset > k_fog_offset_limit) offset = k_fog_offset_limit;
  if (offset < -k_fog_offset_limit) offset = -k_fog_offset_limit;
  f.fog_offset = static_cast<uint32_t>(offset);
  // Each slot covers a fixed number of words in the table, so the slot number only moves the base;
  // slot 0 gives the table's start.
  f.lod_base = k_cull_lod_table + k_cull_lod_slot_words * kt_r32(k_vp_lod_slot);
  return f;
}

// Packs the record into ten consecutive words from word 28 on, plus the table address in word 23.
// Every packed field is inserted under its own mask, so bits that no mask covers keep their
// earlier contents.
void put_fog_spot_words(uint32_t image, const r3d_api_fog_spot_t& f) {
  uint32_t w = k_word_fog;
  image_insert(image, w, f.los_y << 16, 0x3FFF0000);
  image_insert(image, w, f.los_x, 0x00003FFF);
  image_insert(image, w + 1, f.spot_y, 0x0000FFFF);
  image_insert(image, w + 2, f.spot_x, 0x0000FFFF);
  image_insert(image, w + 1, f.spot_extent_y << 16, 0x00FF0000);
  image_insert(image, w + 2, f.spot_extent_x << 16, 0x00FF0000);
  // The record holds the bit pattern of a float; turning it back into one only satisfies
  // image_float, which also leaves it in the guest's scratch word.
  image_float(image, w + 3, kt_bits_float(f.spot_attenuation));
  image_insert(image, w + 4, f.spot_colour << 11, 0x00003800);
  image_insert(image, w + 4, f.spot_fog_colour << 8, 0x00000700);
  image_insert(image, w + 4, f.word32_low, 0x000000FF);
  image_float(image, w + 5, kt_bits_float(f.spot_depth));
  image_insert(image, w + 6, f.fog_red << 16, 0x00FF0000);
  image_insert(image, w + 6, f.fog_green << 8, 0x0000FF00);
  image_insert(image, w + 6, f.fog_blue, 0x000000FF);
  image_float(image, w + 7, kt_bits_float(f.fog_density));
  image_insert(image, w + 8, f.spot_fog_level << 16, 0x00FF0000);
  image_insert(image, w + 8, f.ambient_level << 8, 0x0000FF00);
  image_insert(image, w + 8, f.word36_low, 0x000000FF);
  image_insert(image, w + 9, f.fog_colour_level << 16, 0x00FF0000);
  image_insert(image, w + 9, f.fog_offset, 0x0000FFFF);
  image_insert(image, k_word_lod_table, f.lod_base, k_link_mask);
}

// ---- the viewport and its root node ----------------------------------------------------------

void put_viewport(uint32_t v, bool recording) {
  uint32_t words[k_vp_words];
  image_words(words);
  // The scene model gets the image as the dirty parts left it, still with the links of the
  // previous upload; the new links go in afterwards.
  if (recording) world_scene().vp_verify(words);
  // Both links are computed rather than looked up, so they must agree with other places: the next
  // link with the address r3d_render_state_upload stores in k_next_viewport at its end, the root
  // link with the id put_root writes to.
  image_insert(k_vp_image, k_word_next_link, v + k_viewport_words, k_link_mask);
  image_insert(k_vp_image, k_word_root_link, v + k_vp_words, k_link_mask);
  image_words(words);
  cull_write_run(v, words, k_vp_words);
  if (recording) world_scene().viewport_words(v, words);
}

// The group value stack starts again one word up for the viewport, with
// the override value when the next node asks for it.
void restart_group_stack() {
  // This reads the pending node word 1, which root_words clears, so it has to run before put_root;
  // afterwards the override request would be gone.
  uint32_t value = kt_r32(k_node_word1) & k_node_word1_override ? kt_r32(k_group_value)
                                                                : kt_r32(k_group_stack);
  kt_w32(k_group_stack_viewport, value);
  kt_w32(k_group_top, k_group_stack_viewport);
}

// Builds the root from the guest's template and consumes the pending node words on the way. A
// second call would give a different root, since word 1 is zero by then and the one-time bits of
// word 2 are gone.
void root_words(uint32_t root[k_cull_node_words]) {
  for (uint32_t w = 0; w < k_cull_node_words; w++) root[w] = kt_r32(k_root_template + 4 * w);
  root[0] = (root[0] & ~k_root_type_mask) | k_root_type;
  root[1] = kt_r32(k_node_word1);
  kt_w32(k_node_word1, 0);
  uint32_t word2 = kt_r32(k_node_word2);
  root[2] = (root[2] & 0xFFFF0000) | (word2 & 0x0000FFFF);
  kt_w32(k_node_word2, word2 & ~k_node_word2_once);
  // The slot is the one r3d_view_matrix_upload last stored. When the view matrix was not dirty,
  // the new root therefore shares the slot of an earlier viewport.
  root[3] = kt_r32(k_view_slot) | kt_r32(k_node_word3_flags);
  root[7] = insert(root[7], kt_r32(k_list_positions), k_link_mask);
}

// Writes the root directly behind the viewport's words, where the viewport's root link already
// points, and then commits the same words to the scene model together with the viewport they
// belong to.
void put_root(uint32_t v) {
  uint32_t root[k_cull_node_words];
  root_words(root);
  kt_w32(k_list_lasts, 0);
  uint32_t id = v + k_vp_words;
  cull_write_run(id, root, k_cull_node_words);
  g_api_root.word0 = k_api_root_kind;
  g_api_root.address = id;
  for (uint32_t w = 0; w < k_cull_node_words; w++) g_api_root.node[w] = root[w];
  world_scene().viewport_commit(v, &g_api_root);
}

// Each part depends on its own bit alone. Changing the view matrix does not refresh the sun
// direction, although that is computed from the matrix, and switching between explicit frustum and
// field of view reaches the image only when the rectangle bit is set too.
void upload_dirty_parts(uint32_t flags, bool explicit_frustum) {
  if (flags & k_dirty_vp_flags) r3d_node_apply_flags(k_vp_image);
  if (flags & k_dirty_rect) r3d_viewport_upload(k_vp_image, explicit_frustum);
  if (flags & k_dirty_view_matrix) r3d_view_matrix_upload();
  if (flags & k_dirty_sun_level) r3d_sun_level_upload(k_vp_image);
  if (flags & k_dirty_sun_dir) r3d_sun_dir_upload(k_vp_image);
  if (flags & k_dirty_fog_spot) r3d_fog_spot_upload(k_vp_image);
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

void frustum_angles(bool explicit_frustum, int32_t out[4], bool widen) {
  if (explicit_frustum) {
    for (uint32_t i = 0; i < 4; i++) {
      out[i] = static_cast<int32_t>(kt_r32(k_frustum_angles + 4 * i));
    }
  } else {
    // The state block holds the full angle, so it is halved first. A field of view of 0x2000 gives
    // h = 0x1000 and v = 0xC00, and the unsigned subtraction from 0 yields the opposite edges,
    // -0x1000 and -0xC00.
    uint32_t h = kt_r32(k_field_of_view) >> 1;
    uint32_t v = (3 * h) >> 2;
    out[0] = static_cast<int32_t>(h);
    out[1] = static_cast<int32_t>(0 - h);
    out[2] = static_cast<int32_t>(v);
    out[3] = static_cast<int32_t>(0 - v);
  }
  if (widen) {
    out[0] = port_widen_angle(static_cast<uint32_t>(out[0]));
    out[1] = port_widen_angle(static_cast<uint32_t>(out[1]));
  }
}

float pixel_angle2(bool explicit_frustum, float width, float height, float px, float py,
                   bool widen) {
  float one = f32_at(k_image_one);
  float g = float(quo(one, mul(px, width)));
  float e = float(quo(one, mul(py, height)));
  if (explicit_frustum) {
    int32_t a[4];
    frustum_angles(true, a, widen);
    float zero = f32_at(k_image_zero);
    // The comparisons are strict, so an edge lying exactly on the centre counts as not straddling.
    // Note the argument order: this takes low then high, while span takes high then low.
    auto straddles = [zero](int32_t low, int32_t high) {
      return vorn_tan(static_cast<uint32_t>(low)) < zero &&
             zero < vorn_tan(static_cast<uint32_t>(high));
    };
    auto span = [](int32_t high, int32_t low) {
      return vorn_tan(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
    };
    // Each axis is decided by itself; one may use the tangent of the whole angle while the other
    // keeps the value from its projection scale.
    if (!straddles(a[1], a[0])) g = float(quo(span(a[0], a[1]), width));
    if (!straddles(a[3], a[2])) e = float(quo(span(a[2], a[3]), height));
  }
  return float(add(mul(g, g), mul(e, e)));
}

// Truncation comes before the limit: a product of 254.9 gives 254, and 300.7 gives 300 and then
// 255.
int32_t level_byte(uint32_t address, uint32_t scale_address) {
  int32_t level = trunc_product(f32_at(address), f32_at(scale_address));
  return level > static_cast<int32_t>(k_level_max) ? static_cast<int32_t>(k_level_max) : level;
}

float sun_dir_in_view(float out[3]) {
  // The view matrix has to become the current matrix for the rotation, so the caller's matrix is
  // set aside and put back before returning.
  mtx_saved saved = mtx_save();
  mtx_load(k_view_matrix);
  const double sun[3] = {kt_rf32(k_sun_dir), kt_rf32(k_sun_dir + 4), kt_rf32(k_sun_dir + 8)};
  double d[3];
  mtx_apply_dir(sun, d);
  mtx_restore(saved);
  for (int i = 0; i < 3; i++) out[i] = static_cast<float>(d[i]);
  return out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
}

// ---- the image routines -----------------------------------------------------------------------

void r3d_viewport_node_init() {
  // The template lies in the guest's own byte order and image_put reverses it, so the image cannot
  // be filled by a plain memory copy.
  for (uint32_t w = 0; w < k_vp_words; w++) {
    image_put(k_vp_image, w, kt_r32(k_viewport_template + 4 * w));
  }
  image_insert(k_vp_image, k_word_matrix_table, k_cull_matrix_table, k_link_mask);
  image_insert(k_vp_image, k_word_lod_table, k_cull_lod_table, k_link_mask);
  image_insert(k_vp_image, k_word_init_cleared, 0, 0x00000FFF);
  uint32_t words[k_vp_words];
  // Taken after the table addresses and the cleared bits are in, so the scene model's shadow
  // starts out equal to the finished image.
  image_words(words);
  world_scene().vp_seed(words);
}

// Puts every flag into both word 0 and word 27, which keeps the two words in step. A priority of 2
// becomes 0x10 in each, while the scene model gets the values unrotated.
void r3d_node_apply_flags(uint32_t image) {
  uint32_t values[5];
  for (int i = 0; i < 5; i++) {
    const flag_field& f = k_flag_fields[i];
    values[i] = kt_r32(f.value_at);
    uint32_t bits = std::rotl(values[i], static_cast<int>(f.rotate));
    image_insert(image, k_word_flags, bits, f.mask);
    image_insert(image, k_word_flags_copy, bits, f.mask);
  }
  const r3d_api_vp_flags_t flags{values[0], values[1], values[2], values[3], values[4]};
  world_scene().vp_flags(&flags);
}

// The rectangle is read once and its widening carried into the projection, so the picture and the
// frustum are always widened together.
void r3d_viewport_upload(uint32_t image, bool explicit_frustum) {
  picture_rect r = read_rect();
  put_rect_words(image, r);
  if (explicit_frustum) {
    explicit_projection(image, r);
  } else {
    field_of_view_projection(image, r);
  }
}

void r3d_fog_spot_upload(uint32_t image) {
  r3d_api_fog_spot_t fields = fog_spot_fields();
  put_fog_spot_words(image, fields);
  world_scene().vp_fog_spot(&fields);
}

// Takes a fresh slot on each call instead of overwriting the last one, so viewports already
// written keep their matrix. The view matrix must go to its slot before mat_invert, which leaves
// the inverse as the current matrix for mtx_store.
void r3d_view_matrix_upload() {
  mtx_saved saved = mtx_save();
  mtx_load(k_view_matrix);
  uint32_t slot = kt_r32(k_next_view_slot);
  mtx_to_slot(slot);
  kt_w32(k_next_view_slot, slot + 1);
  kt_w32(k_view_slot, slot);
  double cofactors[12];
  mat_invert(cofactors);
  if (g_left.on) {
    for (int i = 0; i < 3; i++) g_left.inverse_terms[i] = cofactors[9 + i];
  }
  mtx_store(k_view_inverse);
  mtx_restore(saved);
}

void r3d_sun_level_upload(uint32_t image) {
  float level = f32_at(k_sun_level);
  image_float(image, k_word_sun_level, level);
  world_scene().vp_sun_level(level);
}

void r3d_sun_dir_upload(uint32_t image) {
  float d[3];
  float length2 = sun_dir_in_view(d);
  float words[3];
  // The length is tested first because the reciprocal square root has no usable value for zero.
  if (length2 != f32_at(k_image_zero)) {
    float scale = vorn_rsqrtf(length2);
    for (float& c : d) c = float(mul(c, scale));
    // The view-space components are reordered for the board as z, -x, y: a direction of (0.6, 0,
    // 0.8) is stored as 0.8, -0.6, 0.
    words[0] = d[2], words[1] = -d[0], words[2] = d[1];
  } else {
    // A direction of no length packs as three zero words.
    float zero = f32_at(k_image_zero);
    words[0] = words[1] = words[2] = zero;
  }
  for (uint32_t i = 0; i < 3; i++) image_float(image, k_word_sun_dir + i, words[i]);
  world_scene().vp_sun_dir(words[0], words[1], words[2]);
}

// Derives the terms r3d_screen_matrix_node uses: u0 to u2 as a translation, u3 as the scale of the
// y axis. For tangents 1, -1, 0.75, -0.75 and a picture of 496 by 384, the span is 2 and k is 248,
// so u0 and u1 are 0, u2 is -248 and u3 is 0.96875.
void r3d_screen_space_update(bool explicit_frustum) {
  picture_rect r = read_rect();
  int32_t a[4];
  frustum_angles(explicit_frustum, a, r.widened);
  float t[4];
  for (int i = 0; i < 4; i++) t[i] = vorn_tan(static_cast<uint32_t>(a[i]));
  float span = float(sub(t[0], t[1]));
  float k = float(quo(r.width, span));
  float u0 = float(mul(mul(f32_at(k_image_half), add(t[0], t[1])), k));
  float u1 = float(mul(mul(f32_at(k_screen_u1_scale), add(t[2], t[3])), k));
  float u2 = -k;
  float u3 = float(quo(mul(quo(r.width, r.height), sub(t[2], t[3])), span));
  put_f32(k_screen_terms, u0);
  put_f32(k_screen_term_1, u1);
  put_f32(k_screen_term_2, u2);
  put_f32(k_screen_term_3, u3);
}

// ---- the upload and the close -----------------------------------------------------------------

void r3d_render_state_upload() {
  uint32_t flags = kt_r32(k_render_flags);
  bool explicit_frustum = flags & k_dirty_explicit_frustum;
  bool recording = world_scene().enabled() != 0;
  // When recording is on but the shadow was never seeded, it is seeded here, before the dirty
  // parts run. Those parts send only their own changes, so the shadow needs the whole image
  // underneath them.
  if (recording && !world_scene().vp_seeded()) {
    uint32_t words[k_vp_words];
    image_words(words);
    world_scene().vp_seed(words);
  }
  upload_dirty_parts(flags, explicit_frustum);
  // Runs on every upload, whatever bits are set, so the terms follow the current state block even
  // when the rectangle was not dirty.
  r3d_screen_space_update(explicit_frustum);
  // The flags are read again instead of reusing the copy from the start, so a bit outside the mask
  // that changed during the upload is kept.
  kt_w32(k_render_flags, kt_r32(k_render_flags) & ~k_dirty_changes);
  uint32_t v = kt_r32(k_next_viewport);
  put_viewport(v, recording);
  restart_group_stack();
  put_root(v);
  // Advanced last, by the same stride as the next link written into this viewport, so the next
  // upload lands where that link points.
  kt_w32(k_next_viewport, v + k_viewport_words);
}

// Needs an upload before it: the inverse view and the four screen terms are whatever the last
// uploads left in guest memory. The current matrix is borrowed and restored.
void r3d_screen_matrix_node() {
  mtx_saved saved = mtx_save();
  mtx_load(k_view_inverse);
  mtx_translate(kt_rf32(k_screen_terms), kt_rf32(k_screen_term_1), kt_rf32(k_screen_term_2));
  double u3 = kt_rf32(k_screen_term_3);
  // Points into the guest's floating registers, where the current matrix lives, so the loop scales
  // three of its elements in place.
  double* y_axis = &kt_ctx.f[k_mtx_first_reg + 3];
  for (int i = 0; i < 3; i++) y_axis[i] = mul(y_axis[i], u3);
  // Added with an or, so that other bits already pending in word 1 survive.
  kt_w32(k_node_word1, kt_r32(k_node_word1) | k_node_word1_override);
  node_add_object(kt_r32(k_word_100010));
  mtx_restore(saved);
}

uint32_t r3d_viewport_close() {
  // Read before the node is added, because this is the address the screen node will take; it is
  // turned into the answer at the end.
  uint32_t node = kt_r32(k_next_node);
  // The swap returns the owner in force, which is put back right after the node is added, so
  // closing the list runs under the caller's owner.
  uint32_t owner = world_scene().owner_swap(k_screen_owner);
  r3d_screen_matrix_node();
  world_scene().owner_swap(owner);
  r3d_list_close();
  return cull_guest(kt_r32(k_cull_copy_base), node);
}

// ---- adapters ---------------------------------------------------------------------------------

namespace {

uint32_t image_arg() { return kt_ctx.r[18]; }
bool explicit_arg() { return kt_ctx.r[16] & k_dirty_explicit_frustum; }

void round_single(int first, int last) {
  for (int i = first; i <= last; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

// The floating registers the guest's upload leaves: the view inverse's
// translation terms when the view matrix went up, and the registers its
// parts keep as single-precision values (f9-f11 across the sun direction,
// f12 and f13 across the rectangle and the fog, f14-f19 always).
void leave_upload_floats(uint32_t flags) {
  // The order matters when both bits are set: the inverse terms are placed first, and the sun
  // direction's rounding then applies to them.
  if (flags & k_dirty_view_matrix) {
    for (int i = 0; i < 3; i++) kt_ctx.f[9 + i] = g_left.inverse_terms[i];
  }
  if (flags & k_dirty_sun_dir) round_single(9, 11);
  if (flags & (k_dirty_rect | k_dirty_fog_spot)) round_single(12, 13);
  round_single(14, 19);
}

}  // namespace

void viewport_upload_abi() { r3d_viewport_upload(image_arg(), explicit_arg()); }
void screen_space_update_abi() { r3d_screen_space_update(explicit_arg()); }

void render_state_upload_abi() {
  // Saved before the upload, which clears the dirty bits; leave_upload_floats needs to know which
  // parts ran.
  uint32_t flags = kt_r32(k_render_flags);
  g_left.on = true;
  r3d_render_state_upload();
  g_left.on = false;
  // Read after the upload, when it already holds the id following the viewport just written.
  render_state_upload_int_regs(kt_r32(k_next_viewport));
  leave_upload_floats(flags);
}

// Sets registers only and stores nothing in memory: r5 and r10 are addresses worked out from the
// stack pointer, and the condition field is set as for a result of 0.
void render_state_upload_int_regs(uint32_t next) {
  kt_ctx.r[2] = cull_guest(kt_r32(k_cull_copy_base), next);
  kt_ctx.r[3] = 0;
  kt_ctx.r[4] = kt_r32(k_group_stack_viewport);
  kt_ctx.r[5] = kt_ctx.r[1] - 64;
  kt_ctx.r[6] = next;
  kt_ctx.r[9] = 0;
  kt_ctx.r[10] = kt_ctx.r[1] - 24;
  kt_ctx.xer |= k_xer_ca;
  kt_set_cr0(0);
}

void viewport_close_abi() {
  // Taken before the close adds the screen node, since the comparison below uses the node's own
  // address rather than the one after it.
  uint32_t node = kt_r32(k_next_node);
  kt_ctx.r[5] = r3d_viewport_close();
  kt_ctx.xer |= k_xer_ca;
  kt_set_crf_cmp(0, static_cast<int32_t>(node), 0);
  viewport_close_leave();
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_viewport_node_init KT_NATIVE(r3d_viewport_node_init)
// Each of these definitions ties a row name to the r3d_ routine that serves it. They must stand
// before the list below, which expands the rows into their registered forms.
#define KT_ROUTINE_OF_node_apply_flags KT_NATIVE(r3d_node_apply_flags)
#define KT_ROUTINE_OF_fog_spot_upload KT_NATIVE(r3d_fog_spot_upload)
#define KT_ROUTINE_OF_view_matrix_upload KT_NATIVE(r3d_view_matrix_upload)
#define KT_ROUTINE_OF_sun_level_upload KT_NATIVE(r3d_sun_level_upload)
#define KT_ROUTINE_OF_sun_dir_upload KT_NATIVE(r3d_sun_dir_upload)
#define KT_ROUTINE_OF_screen_matrix_node KT_NATIVE(r3d_screen_matrix_node)
WORLD_VIEWPORT_ROUTINES(KT_ROUTINE_FORMS)
