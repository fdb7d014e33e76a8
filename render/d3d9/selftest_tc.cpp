// The self-test's texture-cache and multisampling checks: four textures
// drawn through the decoded atlas beside the pixel program's own decode
// of the sheet (the cache goes off for the run unless all four agree),
// and a scene of four triangles at 1x, multisampled and 2 x 2
// supersampled (reported only). See selftest.h.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/d3d9/selftest.h"
#include "render/d3d9/selftest_parts.h"
#include "render/d9/atlas.h"
#include "runtime/core/log.h"

namespace {

// Checks two drawing features by rendering the same content in different ways and comparing
// pixels. st_texcache fills the sheet with noise, and tc_case draws each case twice in one
// picture, for st_tc_compare to compare. st_msaa renders one scene into three targets, which
// st_msaa_compare judges against the larger one. Both work through the shared state S: a
// texture-cache failure sets S.tc_failed, while the multisampling check puts back the target size
// it found.
d3d9_state_t& S = g_d3d9;

constexpr uint32_t k_sheet_side = 2048;
constexpr uint32_t k_tc_side = 224, k_tc_pixels = k_tc_side * k_tc_side;  // 50,176
constexpr uint32_t k_reg_ix = 10;

struct tc_case_t {
  uint32_t format, mirror, width_code, height_code;
  float u0, u1, v0, v1;
  const char* what;
};
// Each quad is 224 pixels wide, so the first case shows 64 texels at 3.5 pixels each, and the last
// squeezes 640 texels of a 128-texel texture into the same width. Mirror 6 sets both the u bit (4)
// and the v bit (2).
constexpr tc_case_t k_tc[4] = {
    {0, 0, 0, 0, -16, 48, -8, 56, "magnified, across the wrap"},
    {7, 6, 0, 1, -24, 40, -40, 88, "magnified, across the wrap"},
    {9, 0, 1, 0, 0, 64, 0, 32, "magnified, across the wrap"},
    {0, 0, 2, 2, 0, 640, 0, 640, "minified, trilinear"},
};

// Gives the worst of the three colour channels: 0x102030 against 0x122730 differ by 2, 7 and 0, so
// the result is 7.
uint32_t max_channel_difference(uint32_t a, uint32_t b) {
  uint32_t s = 0;
  for (int shift = 0; shift <= 16; shift += 8)
    s = std::max<uint32_t>(s, uint32_t(std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF))));
  return s;
}

// One quad of the case through the atlas (q 0) or the sheet's decode (q 1).
void tc_quad(const tc_case_t& c, uint32_t word, uint32_t q) {
  // The quads start at x 16 and 272, both at y 16. st_tc_compare has the same numbers written in
  // and must change with them.
  const float x0 = q ? 272.0f : 16.0f, x1 = x0 + k_tc_side, y0 = 16, y1 = 16 + k_tc_side;
  uint32_t flags = k_gm_textured;
  if (c.mirror & 4) flags |= k_gm_mirror_u;
  if (c.mirror & 2) flags |= k_gm_mirror_v;
  const float px[4] = {x0, x1, x0, x1}, py[4] = {y0, y0, y1, y1};
  const float u[4] = {c.u0, c.u1, c.u0, c.u1}, v[4] = {c.v0, c.v0, c.v1, c.v1};
  gm_vertex_t vs[4];
  for (int k = 0; k < 4; ++k) {
    vs[k] = st_vertex(px[k], py[k], 0xFFFFFF);
    vs[k].state = flags;
    vs[k].texture = word;
    vs[k].uv[0] = u[k];
    vs[k].uv[1] = v[k];
  }
  static const uint32_t k_idx[6] = {0, 1, 2, 2, 1, 3};
  // Each quad has its own eight-entry range in both buffers, so the second upload does not
  // overwrite the first.
  st_upload(100 + 8 * q, vs, 4, 200 + 8 * q, k_idx, 6);
  // S.tc_pic and the third value of c10 both mark the atlas quad and have to agree. tc_case clears
  // S.tc_pic once both quads are drawn.
  S.tc_pic = q == 0 ? 1 : 0;
  const float c10[4] = {0, 1.0f / 32.0f, q == 0 ? 1.0f : 0.0f, S.ops->blend_u.value};
  S.dev->set_consts(k_d3d9_vertex, k_reg_ix, c10, 1);
  st_bind();
  st_draw(200 + 8 * q, 6, 100 + 8 * q, st_instance(0, 0), 1);
}

std::string counts_text(const uint32_t counts[14]) {
  std::string t;
  for (int k = 0; k < 14; ++k) {
    const std::string n = (k ? " " : "") + std::to_string(counts[k]);
    // Stops before a number that would not fit, so the text ends on a whole count.
    if (t.size() + n.size() > 159) break;
    t += n;
  }
  return t;
}

// A region that cannot be made or a picture that cannot be read returns false, which counts as a
// failed case and turns the cache off.
bool tc_case(uint32_t n, const uint16_t* image) {
  const tc_case_t& c = k_tc[n];
  const uint32_t x = 256 + 128 * n, y = 512, page = n % 2;
  if (r3d_d9_tc_test(S.ops, image, x, y, page, c.format, c.mirror, c.width_code, c.height_code) < 0) {
    kt_log_write("[d9-selftest] texture cache case %u: the region could not be made\n", n);
    return false;
  }
  // Packs x into bits 0 to 10, y from 11, the page into 21, the format from 22 and the size codes
  // from 26 and 29. Case 1 (x 384, y 512, page 1, format 7, height code 1) gives 0x21F00180.
  // Mirroring is not in the word; tc_quad passes it in the vertex flags.
  const uint32_t word = x | y << 11 | page << 21 | c.format << 22 | c.width_code << 26 | c.height_code << 29;
  st_pic_begin();
  st_drop();
  tc_quad(c, word, 0);
  tc_quad(c, word, 1);
  S.tc_pic = 0;
  std::vector<uint32_t> pic;
  const bool read = st_pic_read(&pic);
  st_drop();
  if (!read) return false;
  const st_tc_compare_t m = st_tc_compare(pic.data());
  if (m.past)
    kt_log_write("[d9-selftest]   case %u: %u pixels past 4 / 255 (at most %d): by columns of 16 pixels (u %g .. %g, "
                 "%g texels a column): %s | by rows (v %g .. %g, %g texels a row): %s\n",
                 n, m.past, int(m.largest), double(c.u0), double(c.u1), double(c.u1 - c.u0) / 14,
                 counts_text(m.columns).c_str(), double(c.v0), double(c.v1), double(c.v1 - c.v0) / 14,
                 counts_text(m.rows).c_str());
  const bool pass = st_tc_pass(m);
  kt_log_write("[d9-selftest] texture cache case %u (format %u%s, %ux%u, %s): %u of %u pixels within 4 / 255 of "
               "ps3d9's own decode (%u the same, %u black in it) -- %s\n",
               n, c.format, c.mirror ? ", mirrored u v" : "", 32u << c.width_code, 32u << c.height_code, c.what,
               m.within, k_tc_pixels, m.same, m.black, pass ? "PASS" : "FAIL");
  return pass;
}

// ---- multisampling ----

constexpr float k_tri[4][6] = {{20, 40, 490, 90, 60, 360},
                               {300, 20, 505, 370, 150, 300},
                               {100, 200, 410, 216, 100, 207},
                               {250, 100, 262, 380, 244, 380}};
constexpr uint32_t k_tri_col[4] = {0xFFFFFF, 0xFF2020, 0x20FF20, 0x2040FF};

void st_aa_scene(uint32_t width, uint32_t height) {
  gm_vertex_t v[12];
  uint32_t idx[12];
  // Pixels of the 512 x 384 frame: the clip position is the same at any
  // target size.
  for (uint32_t k = 0; k < 12; ++k) {
    // Vertex k is corner k % 3 of triangle k / 3: vertex 7 is corner 1 of triangle 2, at (410,
    // 216).
    v[k] = st_vertex(k_tri[k / 3][2 * (k % 3)], k_tri[k / 3][2 * (k % 3) + 1], k_tri_col[k / 3]);
    idx[k] = k;
  }
  st_upload(64, v, 12, 96, idx, 12);
  st_seam()->pic_start(0);
  st_pass(width, height);
  st_bind();
  st_draw(96, 12, 64, st_instance(0, 0));
}

bool st_aa_pic(uint32_t width, uint32_t height, uint32_t samples, std::vector<uint32_t>* out) {
  // Set before make_target, which has to see the wanted sample count. It stays set on success, and
  // st_msaa clears it at the end.
  S.ms_want = samples;
  if (make_target(width, height) != 0) {
    S.ms_want = 0;
    return false;
  }
  st_drop();
  st_aa_scene(width, height);
  out->assign(size_t(width) * height, 0);
  // When S.rt0 exists, the drawn target is first resolved into it, and the picture is read from
  // there.
  if (S.rt0.id) S.dev->stretch(S.rt, S.rt0);
  S.dev->end_scene();
  const bool read = S.dev->read_target(S.rt0.id ? S.rt0 : S.rt, width, height, out->data()) != 0;
  for (uint32_t& p : *out) p &= 0xFFFFFF;
  st_drop();
  if (!read) out->clear();
  return read;
}

}  // namespace

// ---- the pure parts ----

void st_tc_sheet(uint16_t* texels) {
  // A fixed seed gives the same noise on each run. The step wraps modulo 2^32, where the lowest
  // bits of such a generator repeat quickly, so the texel is taken from bit 12 up.
  uint32_t x = 132369102u;
  for (uint32_t n = 0; n < k_sheet_side * k_sheet_side; ++n) {
    x = x * 1664525u + 1013904223u;
    texels[n] = uint16_t(x >> 12);
  }
}

st_tc_compare_t st_tc_compare(const uint32_t* pixels) {
  st_tc_compare_t m{};
  for (uint32_t y = 16; y < 16 + k_tc_side; ++y)
    for (uint32_t k = 0; k < k_tc_side; ++k) {
      // a is the atlas quad and b the sheet's own decode, at the same place 256 pixels further
      // right.
      const uint32_t a = pixels[y * k_st_w + 16 + k] & 0xFFFFFF, b = pixels[y * k_st_w + 272 + k] & 0xFFFFFF;
      const uint32_t s = max_channel_difference(a, b);
      m.largest = std::max(m.largest, s);
      if (s <= 4) m.within++;
      if (s == 0) m.same++;
      if (b == 0) m.black++;
      if (s > 4) {
        m.past++;
        // Bins of 16 pixels show where the misses lie: k = 37 at y = 50 goes to column 2 and row
        // 2. 224 / 16 gives the 14 bins.
        m.columns[k / 16]++;
        m.rows[(y - 16) / 16]++;
      }
    }
  return m;
}

st_msaa_t st_msaa_compare(const uint32_t* ref, const uint32_t* plain, const uint32_t* ms) {
  st_msaa_t m{};
  const uint32_t rw = 2 * k_st_w;
  // Pixel (x, y) of the picture corresponds to the 2 x 2 block at (2x, 2y) of the reference, which
  // is twice as wide and high.
  const auto block_same = [&](uint32_t x, uint32_t y, uint32_t colour) {
    const uint32_t* r = ref + size_t(2 * y) * rw + 2 * x;
    return (r[0] & 0xFFFFFF) == colour && (r[1] & 0xFFFFFF) == colour && (r[rw] & 0xFFFFFF) == colour &&
           (r[rw + 1] & 0xFFFFFF) == colour;
  };
  double ms_sum = 0, plain_sum = 0, diag_sum = 0;
  for (uint32_t y = 0; y < k_st_h; ++y)
    for (uint32_t x = 0; x < k_st_w; ++x) {
      const uint32_t* r = ref + size_t(2 * y) * rw + 2 * x;
      const uint32_t a = r[0] & 0xFFFFFF, b = r[1] & 0xFFFFFF, c = r[rw] & 0xFFFFFF, d = r[rw + 1] & 0xFFFFFF;
      const uint32_t mp = ms[y * k_st_w + x], pp = plain[y * k_st_w + x];
      if (a == b && a == c && a == d) {
        bool interior = true;
        for (int dy = -1; dy <= 1 && interior; ++dy)
          for (int dx = -1; dx <= 1 && interior; ++dx) {
            const int nx = int(x) + dx, ny = int(y) + dy;
            if ((dx || dy) && nx >= 0 && ny >= 0 && nx < int(k_st_w) && ny < int(k_st_h))
              interior = block_same(uint32_t(nx), uint32_t(ny), a);
          }
        // A block of one colour beside a different one is left out of both counts: sample
        // positions could colour it either way. Neighbours beyond the frame are not asked.
        if (!interior) continue;
        m.interior++;
        if (max_channel_difference(mp, a) > 2) m.off++;
        continue;
      }
      m.edge++;
      double ms_d = 0, plain_d = 0, diag_d = 0;
      bool averaged = false;
      for (int shift = 0; shift <= 16; shift += 8) {
        const int ca = int(a >> shift & 0xFF), cb = int(b >> shift & 0xFF), cc = int(c >> shift & 0xFF),
                  cd = int(d >> shift & 0xFF);
        // The added 2 and 1 round the averages. For samples 255, 255, 255 and 0, the block
        // averages 191 and its diagonal 128, so even ideal two-sample output differs from the
        // reference by 63.
        const int w = (ca + cb + cc + cd + 2) >> 2, diag = (ca + cd + 1) >> 1;
        const int lo = std::min({ca, cb, cc, cd}), hi = std::max({ca, cb, cc, cd});
        const int mv = int(mp >> shift & 0xFF), pv = int(pp >> shift & 0xFF);
        ms_d += std::abs(mv - w);
        plain_d += std::abs(pv - w);
        diag_d += std::abs(diag - w);
        // A blend must lie more than 8 inside the block's range: between 0 and 255, a value of 128
        // counts, while a plain 0 or 255 does not.
        if (hi - lo > 8 && mv > lo + 8 && mv < hi - 8) averaged = true;
      }
      ms_sum += ms_d / 3;
      plain_sum += plain_d / 3;
      diag_sum += diag_d / 3;
      m.averaged += averaged;
    }
  // With no edge pixels the means stay 0 rather than dividing by zero, and the verdict below fails
  // on m.edge.
  if (m.edge) {
    m.ms_mean = ms_sum / double(m.edge);
    m.plain_mean = plain_sum / double(m.edge);
    m.diag_mean = diag_sum / double(m.edge);
  }
  // If the plain mean is 40, the multisampled one may be at most 30. A target that was in truth
  // single-sampled would give equal means and no averaged pixels. diag_mean is reported but not
  // judged.
  m.pass = m.edge > 0 && m.off == 0 && m.ms_mean <= 0.75 * m.plain_mean && m.averaged > 0;
  return m;
}

std::string st_msaa_line(const char* name, const st_msaa_t& m) {
  char line[600];
  std::snprintf(line, sizeof line,
                "[d9-selftest] msaa %s: %s -- %lu interior pixels, %lu off by more than 2 of 255; %lu edge pixels: "
                "mean |difference| from the 2x2 supersampled reference %.1f of 255 (1x: %.1f; at most 3/4 of it to "
                "pass; 2 samples on the diagonal of the reference's 4: %.1f), %lu averaged (between their samples' "
                "colours)\n",
                name, m.pass ? "PASS" : "FAIL", (unsigned long)m.interior, (unsigned long)m.off,
                (unsigned long)m.edge, m.ms_mean, m.plain_mean, m.diag_mean, (unsigned long)m.averaged);
  return line;
}

// ---- the checks ----

void st_texcache() {
  auto* image = static_cast<uint16_t*>(std::malloc(size_t(k_sheet_side) * k_sheet_side * sizeof(uint16_t)));
  // The atlas is not tried when the 8 MB sheet cannot be allocated. Either failure turns the cache
  // off.
  if (!image || tc_make_tex() != 0) {
    kt_log_write("[d9-selftest] texture cache: no atlas -- the cache off\n");
    S.tc_failed = 1;
    std::free(image);
    return;
  }
  st_tc_sheet(image);
  // The device's sheet and the image handed to tc_case must hold the same texels, or the two
  // decodes would differ for no fault of the atlas.
  be_sheet(S.ops->ctx, image);
  uint32_t passed = 0;
  for (uint32_t n = 0; n < 4; ++n) passed += tc_case(n, image);
  // Uploads zeros over the noise, so the test texels do not stay in the sheet.
  std::memset(image, 0, size_t(k_sheet_side) * k_sheet_side * sizeof(uint16_t));
  be_sheet(S.ops->ctx, image);
  std::free(image);
  kt_log_write("[d9-selftest] texture cache (round 17: the decoded atlas against ps3d9's own decode): %u of 4 -- %s\n",
               passed, passed == 4 ? "PASS: the game's textures from the atlas" : "FAIL: every texture by the old path for this run");
  if (passed != 4) S.tc_failed = 1;
}

void st_msaa() {
  uint32_t quality = 0;
  // Asks for 4 samples when 2 are refused and 4 accepted, and for 2 otherwise. S.rt_ms later tells
  // what the target really got.
  const uint32_t samples = !S.dev->multisample_ok(2, 0, &quality) && S.dev->multisample_ok(4, 0, &quality) ? 4 : 2;
  // Noted first, because each st_aa_pic call makes a target of its own size.
  const uint32_t tw = S.rt_w, th = S.rt_h;
  std::vector<uint32_t> ref, plain, ms;
  const bool got_ref = st_aa_pic(2 * k_st_w, 2 * k_st_h, 0, &ref);
  const bool got_plain = st_aa_pic(k_st_w, k_st_h, 0, &plain);
  const bool got_ms = st_aa_pic(k_st_w, k_st_h, samples, &ms);
  const uint32_t got = S.rt_ms;
  // Cleared before the target is made again below, so that one does not take over the test's
  // sample count.
  S.ms_want = 0;
  const char* name = got == 4   ? "4x (the PC's adapter offers no 2x)"
                     : got == 0 ? "none (the multisampled target was not made)"
                                : "2x";
  if (!got_ref || !got_plain || !got_ms)
    kt_log_write("[d9-selftest] msaa: a picture could not be read back: no verdict\n");
  else
    kt_log_write("%s", st_msaa_line(name, st_msaa_compare(ref.data(), plain.data(), ms.data())).c_str());
  if (tw > 0 && th > 0) (void)make_target(tw, th);
}
