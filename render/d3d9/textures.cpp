// The Direct3D 9 back end's textures, targets and the screen quad: the
// memory accounting of what it makes, the texture sheet with its private
// page, the texture-cache atlas and its control texture, the ring of
// instance tables and index buffers for merged runs, the render target with
// its multisampling and depth, and the quad. See backend.h.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "r3d/walk/r3d_native_tex.h"
#include "render/d3d9/backend.h"
#include "render/d9/atlas.h"
#include "runtime/core/log.h"
#include "runtime/core/xout.h"

namespace {

d3d9_state_t& S = g_d3d9;

constexpr const char* k_mem_tag = "r3d_d3d9";
// One sheet row in bytes, at two bytes a texel. This is the amount copied, while the step between
// rows in a locked texture is its pitch.
constexpr uint32_t k_row_bytes = k_d3d9_sheet_w * 2;
constexpr uint32_t k_private_rows = 1024;
constexpr uint32_t k_private_lines = 4;
// One mask bit in be_sheet_tiles covers this much of a row: 32 texels of two bytes. The 64 bits of
// a mask thus span 4096 bytes.
constexpr uint32_t k_tile_bytes = 64;
constexpr uint32_t k_ctl_row_bytes = k_d3d9_tctl_w * 4;
constexpr uint32_t k_mem_page = 4096, k_row_align = 256;
constexpr uint32_t k_probe_samples[4] = {2, 4, 6, 8};
constexpr uint32_t k_quad_floats = 6;

// Set after a failed creation so that the sheet uploads do not try, and log, again each time;
// d3d9_ops_release clears it.
int g_sheet_failed;

uint32_t texel_bytes(d3d9_format f) { return f == k_d3d9_rgba32f ? 16 : f == k_d3d9_a8l8 ? 2 : 4; }

bool sheet_ready() {
  if (S.sheet.id) return true;
  if (g_sheet_failed) return false;
  S.sheet = mk_tex_(k_d3d9_sheet_w, d3d9_sheet_rows(), k_d3d9_a8l8, "the texture sheet");
  g_sheet_failed = !S.sheet.id;
  return S.sheet.id != 0;
}

// Steps by the lock's pitch, which the driver may make larger than the row's own bytes.
uint8_t* sheet_row(const d3d9_locked& l, uint32_t row) { return l.bits + size_t(row) * l.pitch; }

void probe_multisampling() {
  char list[512] = "";
  size_t used = 0;
  for (uint32_t samples : k_probe_samples) {
    uint32_t quality = 0, unused = 0;
    const int colour = S.dev->multisample_ok(samples, 0, &quality);
    const int depth = S.dev->multisample_ok(samples, 1, &unused);
    used += size_t(std::snprintf(list + used, sizeof list - used, " %dx %s/%s (quality levels %lu)", int(samples),
                                 colour ? "yes" : "no", depth ? "yes" : "no", (unsigned long)quality));
    // snprintf returns the length it wanted, not what it wrote, so a cut line could push the
    // position past the array. The clamp keeps at least one byte for the next call.
    used = std::min(used, sizeof list - 1);
  }
  kt_log_write("[d3d9] msaa: the adapter's multisampling (colour A8R8G8B8 / depth D24S8):%s\n", list);
}

}  // namespace

// ---- the accounting ----

uint64_t d3d9_texture_bytes(uint32_t width, uint32_t height, d3d9_format format) {
  // Rounds each row up to 256 bytes and the whole up to 4096. A two-byte texture of 100 by 10 has
  // rows of 200 bytes, counted as 256, which makes 2560 and is booked as 4096. It is an estimate
  // for the accounting and does not ask the device.
  const uint64_t row = (uint64_t(texel_bytes(format)) * width + k_row_align - 1) / k_row_align * k_row_align;
  return (row * height + k_mem_page - 1) / k_mem_page * k_mem_page;
}

void d3d9_mem_add(uint32_t object, const char* label, int64_t bytes) {
  // Zero marks a free entry in the table, so it can never be booked as an object.
  if (!object) return;
  for (d3d9_mem_entry_t& e : S.mem) {
    if (e.object) continue;
    e = d3d9_mem_entry_t{object, label, bytes};
    kt_mem_phys_(k_mem_tag, label, bytes);
    return;
  }
  // The object stays usable, only uncounted; d3d9_mem_remove later finds no entry for it and
  // subtracts nothing, so the total stays consistent.
  kt_log_write("[d3d9] the memory table's %u entries are full: %s (%lld bytes) not booked\n", k_d3d9_mem_entries,
               label, (long long)bytes);
}

void d3d9_mem_remove(uint32_t object) {
  if (!object) return;
  for (d3d9_mem_entry_t& e : S.mem) {
    if (e.object != object) continue;
    // Subtracts the amount stored when the object was booked, so the caller need not know the size
    // any more.
    kt_mem_phys_(k_mem_tag, e.label, -e.bytes);
    e = d3d9_mem_entry_t{};
    return;
  }
}

d3d9_tex mk_tex_(uint32_t width, uint32_t height, d3d9_format format, const char* label) {
  const d3d9_tex t = S.dev->create_texture(width, height, format);
  if (!t.id) {
    kt_log_write("[d3d9] texture %dx%d could not be created\n", int(width), int(height));
    return t;
  }
  // Booked under a key made from the handle; d3d9_release_tex builds the same key to take it off
  // again. Textures made by a direct call to the device are not in the table.
  d3d9_mem_add(d3d9_key_tex(t), label, int64_t(d3d9_texture_bytes(width, height, format)));
  // This list feeds r3d_d3d9_gpu_mem. Once it is full, further textures are still made and booked
  // but no longer listed.
  if (S.listed < k_d3d9_listed_textures) {
    S.textures_made[S.listed].width = width;
    S.textures_made[S.listed].height = height;
    S.textures_made[S.listed].format = format;
    S.listed++;
  }
  return t;
}

void d3d9_release_tex(d3d9_tex* texture) {
  if (!texture->id) return;
  // The entry is removed while the handle is still valid, since the key is made from it; clearing
  // the handle afterwards makes a second call harmless.
  d3d9_mem_remove(d3d9_key_tex(*texture));
  S.dev->release_texture(*texture);
  *texture = d3d9_tex{0};
}

void d3d9_release_surf(d3d9_surf* surface) {
  if (surface->id) S.dev->release_surface(*surface);
  *surface = d3d9_surf{0};
}

void d3d9_release_target() {
  d3d9_release_surf(&S.rt);
  d3d9_release_surf(&S.ds);
  // Released without d3d9_mem_remove because make_target creates it directly on the device and
  // never books it.
  if (S.rtex.id) S.dev->release_texture(S.rtex);
  S.rtex = d3d9_tex{0};
  d3d9_release_surf(&S.rt0);
  // Clears the size as well, so that the reuse test in make_target cannot match a target that is
  // gone.
  S.rt_w = S.rt_h = S.rt_ms = 0;
}

void d3d9_release_buf(d3d9_buf* buffer) {
  if (!buffer->id) return;
  d3d9_mem_remove(d3d9_key_buf(*buffer));
  S.dev->release_buffer(*buffer);
  *buffer = d3d9_buf{0};
}

void d3d9_ops_release() {
  // Releases the objects but not the device, unlike d3d9_release_all, and leaves the declarations
  // alone.
  d3d9_release_buf(&S.vb);
  d3d9_release_buf(&S.ib);
  for (d3d9_tex& t : S.ctab) d3d9_release_tex(&t);
  d3d9_release_tex(&S.sheet);
  d3d9_release_tex(&S.atlas);
  d3d9_release_tex(&S.tctl);
  for (uint32_t k = 0; k < k_d3d9_ring_sets; ++k) {
    d3d9_release_buf(&S.ring_ib[k]);
    d3d9_release_tex(&S.ring_it[k]);
  }
  d3d9_release_target();
  for (uint32_t k = 0; k < k_d3d9_shader_rows; ++k) {
    if (S.vs[k].id) S.dev->release_shader(S.vs[k]);
    if (S.ps[k].id) S.dev->release_shader(S.ps[k]);
    S.vs[k] = S.ps[k] = d3d9_shader{0};
  }
  std::free(S.imir);
  S.imir = nullptr;
  S.imir_cap = S.imir_len = 0;
  // Lets the next upload try to create the sheet again.
  g_sheet_failed = 0;
}

// ---- the sheet ----

uint32_t d3d9_sheet_rows() {
  // Decided on the first call and then kept, since zero means not decided. The private page has to
  // be reserved before anything asks for the row count, or the sheet is made without it.
  if (!S.sheet_rows) S.sheet_rows = r3d_api_tex_private_reserved() ? k_d3d9_sheet_rows_private : k_d3d9_sheet_rows;
  return S.sheet_rows;
}

void be_sheet(r3d_d9_ctx_t*, const uint16_t* shadow) {
  if (!sheet_ready()) return;
  d3d9_locked l{};
  if (!S.dev->lock_texture(S.sheet, nullptr, &l) || !l.bits) return;
  // Covers only the shared rows; the private page below them is written by be_sheet_private and
  // survives a whole upload.
  for (uint32_t r = 0; r < k_d3d9_sheet_rows; ++r)
    std::memcpy(sheet_row(l, r), shadow + size_t(r) * k_d3d9_sheet_w, k_row_bytes);
  S.dev->unlock_texture(S.sheet);
  // Tells be_sheet_tiles that the texture holds a full copy, so partial updates are enough from
  // now on.
  S.sheet_whole = 1;
}

void be_sheet_rows(r3d_d9_ctx_t*, const uint16_t* shadow, uint32_t first_row, uint32_t rows) {
  if (!sheet_ready()) return;
  d3d9_locked l{};
  if (!S.dev->lock_texture(S.sheet, nullptr, &l) || !l.bits) return;
  // A range past the last shared row goes on at row 0. The 64-bit counter keeps first_row + k from
  // overflowing before the remainder is taken.
  for (uint64_t k = 0; k < rows; ++k) {
    const uint32_t r = uint32_t((first_row + k) % k_d3d9_sheet_rows);
    std::memcpy(sheet_row(l, r), shadow + size_t(r) * k_d3d9_sheet_w, k_row_bytes);
  }
  S.dev->unlock_texture(S.sheet);
  S.n.sheet_rows_copied += rows;
}

void be_sheet_tiles(r3d_d9_ctx_t* ctx, const uint16_t* shadow, uint32_t first_row, uint32_t rows,
                    const uint64_t* masks) {
  if (!sheet_ready()) return;
  // Tiles only patch what is there, so until one full copy has gone in the masks are ignored and
  // the whole sheet is sent.
  if (!S.sheet_whole) {
    be_sheet(ctx, shadow);
    S.n.sheet_rows_copied += k_d3d9_sheet_rows;
    return;
  }
  bool any = false;
  // Looks for a set bit first, so that a call with nothing changed does not lock the texture.
  for (uint32_t k = 0; k < rows && !any; ++k) any = masks[k] != 0;
  if (!any) return;
  d3d9_locked l{};
  if (!S.dev->lock_texture(S.sheet, nullptr, &l) || !l.bits) return;
  for (uint32_t k = 0; k < rows; ++k) {
    const uint32_t r = uint32_t((uint64_t(first_row) + k) % k_d3d9_sheet_rows);
    const auto* from = reinterpret_cast<const uint8_t*>(shadow + size_t(r) * k_d3d9_sheet_w);
    uint64_t m = masks[k];
    while (m) {
      // Joins neighbouring tiles into one copy. For a mask with bits 1, 2, 3 and 5 the first run
      // is 1 to 4, which copies 192 bytes at offset 64; clearing the bits below 4 leaves bit 5,
      // which is copied alone. The loop condition keeps zero away from the bit count, whose result
      // would be undefined.
      const int start = __builtin_ctzll(m);
      int end = start;
      while (end < 64 && (m >> end & 1)) ++end;
      std::memcpy(sheet_row(l, r) + size_t(start) * k_tile_bytes, from + size_t(start) * k_tile_bytes,
                  size_t(end - start) * k_tile_bytes);
      // A run that reaches the last tile ends at 64, and shifting a 64-bit value by 64 is
      // undefined, so that case clears the mask directly.
      m &= end == 64 ? 0 : ~0ull << end;
    }
  }
  S.dev->unlock_texture(S.sheet);
}

void be_sheet_private(r3d_d9_ctx_t*, const uint16_t* rows, uint32_t first_row, uint32_t count) {
  // Does nothing when the sheet was sized without the private page, as the rows below the shared
  // ones would lie outside the texture.
  if (d3d9_sheet_rows() != k_d3d9_sheet_rows_private || first_row >= k_private_rows || !count) return;
  if (!sheet_ready()) return;
  // Cuts the range at the end of the page: from row 1000, a request for 100 rows writes 24. The
  // test above keeps the subtraction from wrapping.
  const uint32_t n = std::min(count, k_private_rows - first_row);
  d3d9_locked l{};
  if (!S.dev->lock_texture(S.sheet, nullptr, &l) || !l.bits) return;
  // The source starts with the first row to write, unlike the shadow of the shared sheet, which is
  // indexed by absolute row.
  for (uint32_t k = 0; k < n; ++k)
    std::memcpy(sheet_row(l, k_d3d9_sheet_rows + first_row + k), rows + size_t(k) * k_d3d9_sheet_w, k_row_bytes);
  S.dev->unlock_texture(S.sheet);
  S.n.private_writes++;
  if (S.private_said < k_private_lines) {
    S.private_said++;
    kt_log_write("[d3d9] the private texture page: rows %u..%u of the sheet texture written (the Halvex's livery)\n",
                 k_d3d9_sheet_rows + first_row, k_d3d9_sheet_rows + first_row + n - 1);
  }
}

// ---- the texture-cache atlas ----

int tc_make_tex() {
  // A failure is remembered, so later calls return at once instead of trying the large allocation
  // again.
  if (S.tc_failed) return -1;
  if (S.atlas.id && S.tctl.id) return 0;
  uint32_t w = 0, h = 0;
  r3d_d9_tc_size(&w, &h);
  if (!S.atlas.id) S.atlas = mk_tex_(w, h, k_d3d9_argb8, "the atlas");
  if (!S.tctl.id) S.tctl = mk_tex_(k_d3d9_tctl_w, k_d3d9_tctl_h, k_d3d9_argb8, "the atlas's control texture");
  if (!S.atlas.id || !S.tctl.id) {
    kt_log_write("[texcache] the atlas (%ux%u) or the control texture could not be made: every texture by the old "
                 "path\n",
                 w, h);
    // The two are used as a pair, so when one fails the other is given back too.
    d3d9_release_tex(&S.atlas);
    d3d9_release_tex(&S.tctl);
    S.tc_failed = 1;
    return -1;
  }
  S.atlas_w = w;
  S.atlas_h = h;
  d3d9_locked l{};
  if (S.dev->lock_texture(S.tctl, nullptr, &l) && l.bits) {
    // Clears the control texture so that no page starts with undefined words; the atlas itself is
    // not cleared.
    for (uint32_t r = 0; r < k_d3d9_tctl_h; ++r) std::memset(l.bits + size_t(r) * l.pitch, 0, k_ctl_row_bytes);
    S.dev->unlock_texture(S.tctl);
  }
  kt_log_write("[texcache] the atlas: %ux%u A8R8G8B8 (%.0f MB), the control texture %ux%u\n", w, h,
               double(w) * h * 4 / (1024.0 * 1024.0), k_d3d9_tctl_w, k_d3d9_tctl_h);
  return 0;
}

void be_tc_write(r3d_d9_ctx_t*, uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* texels) {
  // Rejects a rectangle that is empty or leaves the atlas; it is not clipped, so nothing of it is
  // written.
  if (!S.atlas.id || !width || !height || !d3d9_within(x, width, S.atlas_w) || !d3d9_within(y, height, S.atlas_h))
    return;
  const d3d9_rect rect{x, y, width, height};
  d3d9_locked l{};
  if (!S.dev->lock_texture(S.atlas, &rect, &l) || !l.bits) return;
  // The lock covers only the rectangle, so its pointer already stands at x, y. The source is
  // packed tightly, with width texels to a row.
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(l.bits + size_t(r) * l.pitch, texels + size_t(r) * width, size_t(width) * 4);
  S.dev->unlock_texture(S.atlas);
  S.n.tc_bytes += uint64_t(width) * height * 4;
}

void be_tc_ctl(r3d_d9_ctx_t*, const uint32_t* words, uint32_t first_page, uint32_t pages) {
  // The control texture has 96 pages; a call past them writes what fits.
  if (!S.tctl.id || first_page >= k_d3d9_tctl_h) return;
  // Cut to the pages that remain; the early return keeps first_page below the height, so the
  // subtraction cannot wrap.
  const uint32_t n = std::min(pages, k_d3d9_tctl_h - first_page);
  if (!n) return;
  d3d9_locked l{};
  if (!S.dev->lock_texture(S.tctl, nullptr, &l) || !l.bits) return;
  for (uint32_t k = 0; k < n; ++k)
    std::memcpy(l.bits + size_t(first_page + k) * l.pitch, words + size_t(k) * k_d3d9_tctl_w, k_ctl_row_bytes);
  S.dev->unlock_texture(S.tctl);
}

void be_tc_drop(r3d_d9_ctx_t*) {
  // Only writes the log line; the atlas texture stays as it is.
  kt_log_write("[texcache] the atlas dropped whole: full, or a new course's textures (the GPU idled first)\n");
}

// ---- the ring of merged runs ----

int ring_make() {
  if (S.ring_failed) return -1;
  // Creates only what a set lacks, so a call after a complete one makes nothing. Sets finished
  // before a failure stay in place until the release functions take them, while ring_failed turns
  // merging off.
  for (uint32_t k = 0; k < k_d3d9_ring_sets; ++k) {
    if (!S.ring_ib[k].id) {
      const uint32_t bytes = k_d3d9_ring_indices * 4;
      S.ring_ib[k] = S.dev->create_index_buffer(bytes, 4);
      if (S.ring_ib[k].id) {
        d3d9_mem_add(d3d9_key_buf(S.ring_ib[k]), "the pictures' index buffers", bytes);
        S.ring_base[k] = S.dev->lock_buffer(S.ring_ib[k], 0, 0);
        if (S.ring_base[k]) S.dev->unlock_buffer(S.ring_ib[k]);
      }
    }
    if (!S.ring_it[k].id) S.ring_it[k] = mk_tex_(k_d3d9_itab_w, k_d3d9_itab_h, k_d3d9_rgba32f, "the instance tables");
    if (!S.ring_ib[k].id || !S.ring_it[k].id) {
      kt_log_write("[d9-merge] the picture's index buffers / instance textures could not be made: every draw alone\n");
      S.ring_failed = 1;
      return -1;
    }
  }
  return 0;
}

// ---- the render target ----

int make_target(uint32_t width, uint32_t height) {
  const uint32_t want = S.ms_off ? 0 : S.ms_want;
  // Only 0, 2 and 4 samples come out of this: 4 stays 4 and any other non-zero request, 8 for
  // instance, becomes 2.
  const uint32_t samples_wanted = want == 4 ? 4 : want ? 2 : 0;
  // Keeps the target when size and samples match. After a fallback ms_off makes the wanted count
  // 0, which equals the stored rt_ms, so the target is not rebuilt on each call.
  if (width == S.rt_w && height == S.rt_h && S.rt.id && S.rtex.id && samples_wanted == S.rt_ms) return 0;
  d3d9_release_target();
  uint32_t samples = samples_wanted;
  // Made in both modes: without multisampling its top level is drawn into directly, and with it
  // that level is held in rt0 beside the multisampled surface.
  S.rtex = S.dev->create_target_texture(width, height);
  int depth = -1;
  if (S.rtex.id) {
    if (samples) {
      // The adapter is asked and logged once, at the first multisampled target.
      if (!S.ms_probed++) probe_multisampling();
      S.rt0 = S.dev->texture_level0(S.rtex);
      S.rt = S.dev->create_ms_target(width, height, samples);
      if (!S.rt.id) {
        kt_log_write(
            "[d3d9] msaa: the %dx multisampled target %dx%d could not be made (the adapter's line above): drawn "
            "without MSAA\n",
            int(samples), int(width), int(height));
        S.ms_off = 1;
        samples = 0;
        // The surface moves from rt0 to rt and rt0 is emptied, so that it has one owner and is
        // released once.
        S.rt = S.rt0;
        S.rt0 = d3d9_surf{0};
      }
    } else {
      S.rt = S.dev->texture_level0(S.rtex);
    }
    // Tries the depth formats in order and keeps the first the device accepts. It uses the sample
    // count left after a fallback, because Direct3D 9 wants colour and depth to have the same
    // multisampling.
    for (int f = 0; f < k_d3d9_depth_formats && S.rt.id && !S.ds.id; ++f) {
      S.ds = S.dev->create_depth(width, height, d3d9_depth_format(f), samples);
      if (S.ds.id) depth = f;
    }
  }
  // One missing part fails the whole target; the parts already made are released, so the next call
  // starts from nothing.
  if (!S.rtex.id || !S.rt.id || !S.ds.id) {
    kt_log_write("[d3d9] target %dx%d could not be created\n", int(width), int(height));
    d3d9_release_target();
    return -1;
  }
  S.depth_format = depth;
  if (samples)
    kt_log_write("[d3d9] target %dx%d (depth format %d), %dx multisampled (resolved by StretchRect before the "
                 "present)\n",
                 int(width), int(height), depth, int(samples));
  else
    kt_log_write("[d3d9] target %dx%d (depth format %d)\n", int(width), int(height), depth);
  S.rt_w = width;
  S.rt_h = height;
  S.rt_ms = samples;
  return 0;
}

// ---- the screen quad ----

void d3d9_quad_vertices(float x0, float y0, float x1, float y1, uint32_t target_w, uint32_t target_h,
                        float out[24]) {
  // Half a target pixel, so that texel centres fall on pixel centres.
  const float dx = -1.0f / float(target_w), dy = 1.0f / float(target_h);
  // In triangle strip order, with y1 as the top edge, since texture row 0 goes with it.
  const float corners[4][4] = {{x0, y1, 0, 0}, {x1, y1, 1, 0}, {x0, y0, 0, 1}, {x1, y0, 1, 1}};
  for (int k = 0; k < 4; ++k) {
    // Each vertex is six floats: x, y, z, w and the two texture coordinates. Clip space is 2 wide,
    // so half a pixel is 1 / width: on a target 1280 wide, x moves by -0.00078125.
    float* v = out + k * k_quad_floats;
    v[0] = corners[k][0] + dx;
    v[1] = corners[k][1] + dy;
    v[2] = 0;
    v[3] = 1;
    v[4] = corners[k][2];
    v[5] = corners[k][3];
  }
}

void quad(float x0, float y0, float x1, float y1, uint32_t target_w, uint32_t target_h) {
  float v[24];
  d3d9_quad_vertices(x0, y0, x1, y1, target_w, target_h, v);
  // The vertices are passed from the stack, so no vertex buffer is needed. The declaration and
  // shaders must already be bound, which quad_state does.
  S.dev->draw_strip_up(v, 4, k_quad_floats * sizeof(float));
}

void quad_state(int blend, int linear) {
  S.dev->set_decl(k_d3d9_decl_quad);
  S.dev->set_shader(k_d3d9_vertex, S.vs[k_row_vsquad]);
  S.dev->set_shader(k_d3d9_pixel, S.ps[k_row_psquad]);
  // Keeps the record of the bound pixel program in step with the device.
  S.cur_ps = S.ps[k_row_psquad];
  // Depth test and write go off so that the quad covers the target and leaves the depth buffer
  // alone. Nothing here restores the earlier states, so 3D drawing after a quad has to set its
  // own.
  S.dev->set_state(k_d3d9_rs_depth_test, 0);
  S.dev->set_state(k_d3d9_rs_depth_write, 0);
  S.dev->set_state(k_d3d9_rs_blend, blend ? 1 : 0);
  S.dev->set_sampler(0, linear ? 1 : 0);
}
