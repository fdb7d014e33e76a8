// The Direct3D 9 back end's start-up self-test on Linux: its mesh, face and
// pose builders, its checksum, and its verdicts and counts over synthetic
// pictures made here (a back end that forgets the first vertex, a draw
// that ignores its first index, a misplaced runs slot, a probe row that
// arrives in the wrong slot, blends that ignore the previous pose or
// shrink a turn, a multisampled picture no better than the plain one);
// then the whole self-test at start-up over the memory-backed device,
// whose pictures are one flat colour: its switches, its lines, its
// failures and the outcomes it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "render/d3d9/frame_state.h"
#include "render/d3d9/selftest.h"
#include "render/d3d9/selftest_parts.h"
#include "render/d9/draw.h"
#include "tests/render/d3d9/d3d9_fixture.h"
#include "tests/render/d3d9/d3d9_up_fixture.h"

namespace {

using kt_test::scoped_switch;

// ---- synthetic pictures ----

struct picture {
  uint32_t w = k_st_w, h = k_st_h;
  // Rows from the top, w pixels each, 0xRRGGBB in each word. It starts black, which the verdicts
  // read as nothing drawn.
  std::vector<uint32_t> px = std::vector<uint32_t>(size_t(k_st_w) * k_st_h, 0);
  picture() = default;
  picture(uint32_t width, uint32_t height) : w(width), h(height), px(size_t(width) * height, 0) {}
  // The right and bottom edges are exclusive, so a quad's corners can be passed as they are: 16 to
  // 112 fills 96 columns. There is no clipping; the corners must lie inside the picture.
  void rect(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) px[size_t(y) * w + x] = colour;
  }
  // A convex polygon of pixel corners (either winding), filled at pixel
  // centres.
  void polygon(const double (*c)[2], int n, uint32_t colour, double scale = 1) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Dividing by the scale takes the centre back to the corners' units, so one set of corners
        // fills a picture of twice the size when scale is 2.
        const double px_ = (x + 0.5) / scale, py_ = (y + 0.5) / scale;
        int pos = 0, neg = 0;
        for (int k = 0; k < n; ++k) {
          const double* a = c[k];
          const double* b = c[(k + 1) % n];
          // The sign tells on which side of edge a-b the pixel's centre lies. A centre exactly on
          // the edge gives 0 and counts for neither side.
          const double cross = (b[0] - a[0]) * (py_ - a[1]) - (b[1] - a[1]) * (px_ - a[0]);
          pos += cross > 0;
          neg += cross < 0;
        }
        // A centre with edges on both sides of it is outside. All of one sign, whichever it is,
        // means inside, which is why the winding does not matter and centres on an edge are
        // filled.
        if (!(pos && neg)) px[size_t(y) * w + x] = colour;
      }
  }
  const uint32_t* data() const { return px.data(); }
};

// Case 0's quad (pixels 16 to 112 by 16 to 128) placed by three rows.
void posed_quad(picture* p, const float rows[12], uint32_t colour) {
  const double corners[4][2] = {{16, 16}, {112, 16}, {112, 128}, {16, 128}};
  double placed[4][2];
  for (int k = 0; k < 4; ++k) {
    // Pixels become clip positions on the 512 x 384 picture: (16, 16) gives -0.9375 and 0.916667,
    // at z = -1.
    const double x = corners[k][0] / 256 - 1, y = 1 - corners[k][1] / 192, z = -1;
    const double cx = rows[0] * x + rows[1] * y + rows[2] * z + rows[3];
    const double cy = rows[4] * x + rows[5] * y + rows[6] * z + rows[7];
    // The way back from clip space to pixels. Depth is not divided by and the third row is not
    // used, so this holds only for poses that leave z at -1.
    placed[k][0] = (cx + 1) * 256;
    placed[k][1] = (1 - cy) * 192;
  }
  p->polygon(placed, 4, colour);
}

std::string logged(const std::function<void()>& body) {
  // The capture is global, so calls must not be nested: the body's lines are collected between
  // begin and end and returned as one string.
  kt_test::capture_log_begin();
  body();
  return kt_test::capture_log_end();
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// ---- builders and the checksum ----

TEST(D3d9Selftest, TheChecksumIsZlibsOverRedGreenBlue) {
  // "123456789" as three pixels, alpha set and ignored: CRC-32's check value.
  const uint32_t px[3] = {0xFF313233, 0x00343536, 0x80373839};
  EXPECT_EQ(st_crc(px, 3), 0xCBF43926u);
  // No pixels give 0, the same value the repeat's line prints as its CRC when nothing was read.
  EXPECT_EQ(st_crc(px, 0), 0u);
}

TEST(D3d9Selftest, TheCaseMeshPutsItsQuadInItsCellAndItsDecoysBelow) {
  for (uint32_t a : {0u, 5u, 7u}) {
    // The mesh is 16 vertices and 9 indices, of which the quad uses 3, 7, 12 and 14. The gaps
    // between them make a wrong index or first vertex land on something other than a corner.
    gm_vertex_t v[16];
    uint32_t idx[9];
    st_mesh(a, v, idx);
    const st_quad_t q = st_case_quad(a);
    const auto pixel = [](const gm_vertex_t& g) {
      return std::pair<float, float>((g.position[0] + 1) * 256, (1 - g.position[1]) * 192);
    };
    // Vertex 3 is the quad's top-left corner and vertex 14 its bottom-right.
    EXPECT_NEAR(pixel(v[3]).first, q.x0, 1e-3) << a;
    EXPECT_NEAR(pixel(v[3]).second, q.y0, 1e-3) << a;
    EXPECT_NEAR(pixel(v[14]).first, q.x1, 1e-3) << a;
    EXPECT_NEAR(pixel(v[14]).second, q.y1, 1e-3) << a;
    EXPECT_EQ(v[12].direct_colour, k_st_col[a]);
    // The decoys are magenta and lie at row 300 or lower, while the lowest quads end at row 272
    // (160 + 112). Magenta in a picture therefore means that wrong vertices were fetched.
    for (uint32_t d : {0u, 1u, 2u, 4u, 15u}) {
      EXPECT_EQ(v[d].direct_colour, k_st_magenta);
      EXPECT_GE(pixel(v[d]).second, 299.9f);
    }
    // The first triangle is made of decoys, and the two after it make the quad. A draw has to
    // start at the fourth index to show the quad alone.
    EXPECT_EQ(std::vector<uint32_t>(idx, idx + 9), (std::vector<uint32_t>{0, 1, 2, 3, 7, 12, 12, 7, 14}));
    EXPECT_EQ(v[3].position[2], -1.0f);
    EXPECT_EQ(v[3].vertex_count, 1.0f);
    EXPECT_EQ(v[3].material_alpha, 1.0f);
  }
  // Case 6 is the third cell of the second row: 16 + 2 * 128 = 272 across and 16 + 144 = 160 down.
  EXPECT_EQ(st_case_quad(6).x0, 272u);
  EXPECT_EQ(st_case_quad(6).y0, 160u);
}

TEST(D3d9Selftest, TheRepeatMeshLandsAtItsClipPositionInPerspective) {
  gm_vertex_t v[72];
  st_repeat_mesh(v);
  // Vertex 40: triangle 13, corner 1.
  const double u = 18.3 * 13 + 40 + 13.37, depth = 3.0 * 13 / 24 + 1;
  // The stored position is the clip position times the depth, so dividing by -z must bring it
  // back. Here the depth is 2.625 and u is 291.27, which gives about 0.138 across.
  EXPECT_NEAR(v[40].position[0] / -v[40].position[2], u / 256 - 1, 1e-6);
  EXPECT_NEAR(v[40].position[1] / -v[40].position[2], 1 - (0.31 * 13 + 77.9) / 192, 1e-6);
  EXPECT_NEAR(-v[40].position[2], depth, 1e-6);
  EXPECT_EQ(v[40].direct_colour, 13 * 0x090703u + 0x204060u);
  // Vertices 39 to 41 are one triangle and share its colour.
  EXPECT_EQ(v[39].direct_colour, v[41].direct_colour);
}

TEST(D3d9Selftest, AFaceCarriesItsNormalCullingVectorFlagsAndTableIndex) {
  const float n[3] = {0, -1, 0}, s[3] = {0, 1, 0};
  gm_vertex_t v[6];
  // The face is two triangles without indices, six vertices in all. The values are chosen so that
  // each argument can be told apart in the fields it goes to.
  sc_face_vertices(9, 0x123456, n, s, 0x401, 77, v);
  const st_quad_t q = st_cull_cell(9);
  EXPECT_EQ(q.x0, 72u);
  EXPECT_EQ(q.y0, 72u);
  // The last vertex lies on the cell's right edge.
  EXPECT_FLOAT_EQ((v[5].position[0] + 1) * 256, float(q.x1));
  // Every vertex must carry the same face data, since any one of them may decide the culling or
  // the colour.
  for (const gm_vertex_t& g : v) {
    EXPECT_EQ(g.normal[1], -1.0f);
    EXPECT_EQ(g.face_normal[1], -1.0f);
    EXPECT_EQ(g.position_sum[1], 1.0f);
    EXPECT_EQ(g.side, 1.0f);
    EXPECT_EQ(g.state, 0x401u);
    EXPECT_EQ(g.colour_index, 77u);
    EXPECT_EQ(g.direct_colour, 0x123456u);
  }
}

TEST(D3d9Selftest, TheTurnedPoseTurnsTheMovedQuadAboutItsOwnCentre) {
  picture m, t;
  posed_quad(&m, st_pose('M').r, 0xFF0000);
  posed_quad(&t, st_pose('T').r, 0xFF0000);
  const st_red_t rm = st_red(m.data()), rt = st_red(t.data());
  // The quad's pixel indices run from 16 to 111 across, mean 63.5, and pose M moves it by 128
  // pixels to 191.5.
  EXPECT_NEAR(rm.cx, 191.5, 0.01);
  EXPECT_NEAR(rt.cx, rm.cx, 0.5);
  EXPECT_NEAR(rt.cy, rm.cy, 0.5);
  // Turned edges cross pixel centres irregularly, so the area is only equal to within 2%.
  EXPECT_NEAR(double(rt.count), double(rm.count), rm.count * 0.02);  // the turn keeps its area
  // Centre and area alone would also match an unturned quad; the pictures must differ for the turn
  // to have happened.
  EXPECT_NE(st_differ(m.data(), t.data()), 0u);
}

// ---- the cases' and the runs' verdicts ----

picture cases_drawn(int half_only) {
  picture p;
  for (uint32_t a = 0; a < k_st_cases; ++a) {
    const st_quad_t q = st_case_quad(a);
    if (!half_only) {
      p.rect(q.x0, q.y0, q.x1, q.y1, k_st_col[a]);
      continue;
    }
    // Triangle (3, 7, 12): the upper-left half of the quad.
    const double tri[3][2] = {{double(q.x0), double(q.y0)}, {double(q.x1), double(q.y0)}, {double(q.x0), double(q.y1)}};
    p.polygon(tri, 3, k_st_col[a]);
  }
  return p;
}

TEST(D3d9Selftest, TheCasesVerdictCountsPixelsAndFaults) {
  // One fault count per case, as the buffer read-back would report it; zero means that the buffers
  // held what was packed.
  const int none[k_st_cases] = {};
  const picture whole = cases_drawn(0);
  // The verdict returns how many cases pass. A whole quad is 96 x 112 = 10,752 pixels.
  std::string log = logged([&] { EXPECT_EQ(st_cases_verdict(whole.data(), none), 8); });
  EXPECT_TRUE(has(log, "[d9-selftest] case 0 abs32 base 37                  PASS: 10752 of 10752 pixels in place, "
                       "0 elsewhere; buffers hold what was packed\n"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest] 8 of 8 cases pass; decoy (magenta) pixels 0, other colours 0;")) << log;
  EXPECT_TRUE(has(log, "(pixel 0x00FF0000 at the centre of case 0)\n")) << log;

  // Case 0's buffers differ (nine indices): the picture alone does not pass it.
  const int faults[k_st_cases] = {9};
  log = logged([&] { EXPECT_EQ(st_cases_verdict(whole.data(), faults), 7); });
  EXPECT_TRUE(has(log, "[d9-selftest] case 0 abs32 base 37                  FAIL: 10752 of 10752 pixels in place, "
                       "0 elsewhere; buffers DIFFER from what was packed\n"))
      << log;

  // A draw that ignores its first index: the decoys' line has no area and
  // half of each quad is drawn.
  const picture half = cases_drawn(1);
  log = logged([&] { EXPECT_EQ(st_cases_verdict(half.data(), none), 0); });
  EXPECT_TRUE(has(log, "[d9-selftest] 0 of 8 cases pass; decoy (magenta) pixels 0, other colours 0")) << log;
  const st_classes_t c = st_classify(half.data(), 1);
  // The filled triangle is half of the 10,752 pixels, give or take the centres on its diagonal,
  // and half is too few to count as in place.
  EXPECT_NEAR(double(c.in_place[3]), 10752 / 2.0, 100);
  EXPECT_FALSE(st_case_in_place(c, 3));

  // A null picture stands for a failed read-back: no case passes, and one line replaces the whole
  // report.
  log = logged([] { EXPECT_EQ(st_cases_verdict(nullptr, nullptr), 0); });
  EXPECT_EQ(log, "[d9-selftest] the picture could not be read back: no verdict\n");
}

TEST(D3d9Selftest, TheRunsFailOnOneSlotErrorEvenWithEveryMeshInPlace) {
  const picture whole = cases_drawn(0);
  // The second argument is the number of slot errors. The verdict answers 0 when runs may be used
  // and -1 when every draw must go alone, so a perfect picture does not outweigh an error.
  std::string log = logged([&] { EXPECT_EQ(st_runs_verdict(whole.data(), 0), 0); });
  EXPECT_TRUE(has(log, ": 8 of 8 in place (pixels in place: 10752 10752 10752 10752 10752 10752 10752 10752; "
                       "elsewhere 0, other colours 0) -- PASS: the game's draws go in runs\n"))
      << log;
  log = logged([&] { EXPECT_EQ(st_runs_verdict(whole.data(), 1), -1); });
  EXPECT_TRUE(has(log, "8 of 8 in place")) << log;
  EXPECT_TRUE(has(log, "-- FAIL: every draw alone for this run (c5..c9, round 16's way)\n")) << log;
  // Magenta is only another colour here.
  picture decoy = whole;
  // A block of 10 x 10 magenta pixels is reported as 100 of other colours and is not enough to
  // fail the runs.
  decoy.rect(0, 300, 10, 310, k_st_magenta);
  log = logged([&] { EXPECT_EQ(st_runs_verdict(decoy.data(), 0), 0); });
  EXPECT_TRUE(has(log, "other colours 100)")) << log;
}

// ---- the controls ----

TEST(D3d9Selftest, AProbeCentreNamesTheSlotThatArrived) {
  EXPECT_EQ(st_slot_pattern(3), 0x6040BFu);
  EXPECT_EQ(st_probe_slot(0x6040BF), 3u);
  EXPECT_TRUE(st_probe_is_pattern(0x6040BF));
  // Each channel may be off by 2: 5E, 3F and BE are 2, 1 and 1 below the pattern of slot 3. The
  // next line's green is off by 16 and matches no pattern.
  EXPECT_TRUE(st_probe_is_pattern(0x5E3FBE));  // green and blue near the pattern's
  EXPECT_FALSE(st_probe_is_pattern(0x6050BF));
  // Every probe control drew slot 3's pattern: only control 6 passes, and
  // each line names slot 3.
  picture p;
  // Controls 4 to 10 are the probes, and control k expects the pattern of slot k - 3. Painting
  // slot 3's everywhere therefore satisfies control 6 alone.
  for (uint32_t k = 4; k <= 10; ++k) {
    const st_quad_t q = st_control_cell(k);
    p.rect(q.x0, q.y0, q.x1, q.y1, st_slot_pattern(3));
  }
  // Controls 0 to 3 and 11 find their cells black and fail too, which leaves one of twelve. A cell
  // is 96 x 96 = 9,216 pixels.
  const std::string log = logged([&] { EXPECT_EQ(st_controls_verdict(p.data()), 1); });
  EXPECT_TRUE(has(log, "[d9-selftest] control  6 probe TEXCOORD3                      PASS:  9216 of 9216 pixels; "
                       "the centre 6040BF = slot 3's pattern\n"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest] control  4 probe TEXCOORD1                      FAIL:     0 of 9216 pixels; "
                       "the centre 6040BF = slot 3's pattern\n"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest] control  0 2D path (vsquad, DrawPrimitiveUP)    FAIL:     0 of 9216 pixels in "
                       "place, 0 elsewhere (centre 000000)\n"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest] controls: 1 of 12 pass")) << log;
}

TEST(D3d9Selftest, ControlsAllowTwoInAChannelAndCountStrayPixels) {
  picture p;
  for (uint32_t k : {0u, 1u, 2u, 3u, 11u}) {
    const st_quad_t q = st_control_cell(k);
    // The red cells are drawn as FD0202, off by the full 2 in all three channels, and must still
    // count as in place.
    p.rect(q.x0, q.y0, q.x1, q.y1, k_sa_col[k] == 0xFF0000 ? 0xFD0202 : k_sa_col[k]);
  }
  // 401 of control 1's colour elsewhere fail it.
  p.rect(0, 380, 401, 381, k_sa_col[1]);
  // Five cells are painted and the seven probe cells stay black. Control 1 has all its own pixels
  // but loses to the strays, so controls 0, 2, 3 and 11 are the four that pass.
  const std::string log = logged([&] { EXPECT_EQ(st_controls_verdict(p.data()), 4); });
  EXPECT_TRUE(has(log, "control  0 2D path (vsquad, DrawPrimitiveUP)    PASS:  9216 of 9216 pixels in place, 0 "
                       "elsewhere (centre FD0202)"))
      << log;
  EXPECT_TRUE(has(log, "control  1 vs3d9 from user memory               FAIL:  9216 of 9216 pixels in place, 401 "
                       "elsewhere"))
      << log;
}

TEST(D3d9Selftest, TheCullVerdictWantsTheBackFaceCulledWhereTheVariantCulls) {
  picture p;
  // Each variant has eight cells in a row of its own, cell 8 * v + f. Variants 0 and 2 get every
  // face, the back face included, and variant 1 stays black.
  for (uint32_t v : {0u, 2u})
    for (uint32_t f = 0; f < 8; ++f) {
      const st_quad_t q = st_cull_cell(8 * v + f);
      p.rect(q.x0, q.y0, q.x1, q.y1, k_sc_faces[f].colour);
    }
  // The last argument says that this variant culls, so the back face's 48 x 48 = 2,304 pixels are
  // a failure here. The same picture passes whole for variant 2, which does not cull.
  const st_cull_result_t flat = st_cull_verdict(p.data(), 0, "vs3d9 (flat)", 1);
  EXPECT_EQ(flat.passed, 7u);
  EXPECT_EQ(flat.line, "[d9-selftest] cull vs3d9 (flat) : up PASS DOWN PASS +x PASS -x PASS +z PASS -z PASS back "
                       "FAIL(2304 px, 8080F0) lit-down PASS");
  EXPECT_EQ(st_cull_verdict(p.data(), 2, "vs3d9nc", 0).passed, 8u);
  // r10's cells are black: every face fails but the culled one.
  const st_cull_result_t r10 = st_cull_verdict(p.data(), 1, "vs3d9r10", 1);
  // With nothing drawn, only the face that should be missing is right.
  EXPECT_EQ(r10.passed, 1u);
  EXPECT_TRUE(has(r10.line, " DOWN FAIL(0 px, 000000)")) << r10.line;

  // The first good variant in order wins. When none is good the choice falls back to 0 instead of
  // leaving the game without a vertex shader.
  const struct {
    bool good[3];
    int choice;
  } rows[] = {{{true, true, true}, 0}, {{false, true, true}, 1}, {{false, false, true}, 2}, {{false, false, false}, 0}};
  for (const auto& r : rows) EXPECT_EQ(st_vs_choice(r.good), r.choice);
  // Entry 77 has a strong colour of its own in both tables, unlike the entries checked beside it,
  // so a face with that index shows which table was read.
  EXPECT_EQ(st_table_a(77), 0x3366CCu);
  EXPECT_EQ(st_table_a(65), 0x010203u);
  EXPECT_EQ(st_table_b(77), 0xC08020u);
  EXPECT_EQ(st_table_b(2), 0xFFFFFFu - 0x020406u);
}

// ---- the pose blend ----

// One mode's eight pictures as a blend rule draws them.
using blend_rule = void (*)(const float cur[12], const float prev[12], float u, float out[12]);
void the_core_blend(const float cur[12], const float prev[12], float u, float out[12]) {
  // Uses the core's own blend on the CPU as the right answer, with u = 0 giving the newest pose
  // and u = 1 the previous one.
  r3d_d9_blend_rows(cur, prev, u, out);
}
// The 48 bytes are the twelve floats of one pose.
void ignores_previous(const float cur[12], const float*, float, float out[12]) { std::memcpy(out, cur, 48); }
// Blends each number on its own. Halfway through a turn the rows come out shorter than one, and
// nothing here restores their length.
void plain_lerp(const float cur[12], const float prev[12], float u, float out[12]) {
  for (int k = 0; k < 12; ++k) out[k] = (1 - u) * cur[k] + u * prev[k];
}

std::vector<picture> blend_pictures(blend_rule rule) {
  // The order is the one in which the verdict reads its eight pictures, so it must not change. The
  // first two are plain poses for comparison. u is 1 - t: 0.5 is halfway, and -0.25 is t = 1.25,
  // past the newest pose.
  const struct {
    char newest, previous;
    float u;
  } plan[8] = {{'N', 'N', 0}, {'I', 'I', 0}, {'N', 'I', 0}, {'N', 'I', 1}, {'N', 'I', 0.5f}, {'N', 'I', -0.25f},
               {'M', 'M', 0}, {'M', 'T', 0.5f}};
  std::vector<picture> out(8);
  // Newest is passed before previous; swapped, the pictures for u = 0 and u = 1 would change
  // places.
  for (int n = 0; n < 8; ++n) {
    float rows[12];
    rule(st_pose(plan[n].newest).r, st_pose(plan[n].previous).r, plan[n].u, rows);
    posed_quad(&out[n], rows, 0xFF0000);
  }
  return out;
}

int blend_points(const std::vector<picture>& p, int mode, std::string* log) {
  const uint32_t* ptrs[8];
  // The verdict takes bare pixel pointers; they stay valid because the pictures are held by the
  // caller until it returns.
  for (int n = 0; n < 8; ++n) ptrs[n] = p[n].data();
  int points = 0;
  *log = logged([&] { points = st_interp_verdict(ptrs, mode); });
  return points;
}

TEST(D3d9Selftest, TheBlendVerdictScoresTheCoresBlendAndCatchesTwoWrongOnes) {
  std::string log;
  // Each mode scores at most 4. The extrapolation's centre follows from the move of 256 pixels,
  // from 63.5 to 319.5: a quarter more is 64 pixels, hence 383.5.
  EXPECT_EQ(blend_points(blend_pictures(the_core_blend), 1, &log), 4);
  EXPECT_TRUE(has(log, "[d9-selftest] interp (round 23, from the instance texture): t = 1.25 (u -0.25, the "
                       "extrapolation) PASS -- the quad's centre at (383.50, 71.50), expected (383.50, 71.50), 10752 "
                       "pixels of 10752\n"))
      << log;
  // A path that ignores the previous pose: t = 0 and the move fail.
  EXPECT_EQ(blend_points(blend_pictures(ignores_previous), 0, &log), 2);
  EXPECT_TRUE(has(log, "[d9-selftest] interp (round 22, a draw alone, c11..c13): t = 1 (u 0) PASS")) << log;
  EXPECT_TRUE(has(log, "; t = 0 (u 1) FAIL -- ")) << log;
  // The picture stays at the newest pose, 319.5, where the midpoint of 63.5 and 319.5 is 191.5.
  EXPECT_TRUE(has(log, "; t = 0.5 of a move FAIL -- the quad's centre at (319.50, 71.50), the midpoint (191.50, 71.50)"))
      << log;
  // The summary takes the points of both modes together and passes only at the full 8, so one
  // faultless mode with 4 is not enough.
  std::string summary = logged([] { EXPECT_EQ(st_interp_summary(4), 0); });
  EXPECT_EQ(summary, "[d9-selftest] interp: 4 of 8 -- FAIL: every picture at t = 1 for this run (present=vsync without "
                     "the interpolation)\n");
  // Rows interpolated without rescaling shrink the turn to about three
  // quarters: the turn alone fails.
  const std::vector<picture> lerp = blend_pictures(plain_lerp);
  EXPECT_EQ(blend_points(lerp, 1, &log), 3);
  EXPECT_TRUE(has(log, "t = 0.5 of a 60-degree turn FAIL -- ")) << log;
  // Halfway through 60 degrees each row has length cos 30 = 0.866, and 0.866 squared is 0.75 of
  // the area. The centre stays right, so only the pixel count gives this fault away.
  const double share = double(st_red(lerp[7].data()).count) / st_red(lerp[6].data()).count;
  EXPECT_NEAR(share, 0.75, 0.03);
  summary = logged([] { EXPECT_EQ(st_interp_summary(8), 1); });
  EXPECT_TRUE(has(summary, "8 of 8 -- PASS: the GPU blends the two poses")) << summary;
}

// ---- the texture cache and multisampling ----

TEST(D3d9Selftest, TheTextureCacheComparisonCountsBandsAndBlack) {
  uint16_t first[4];
  std::vector<uint16_t> sheet(2048 * 2048);
  st_tc_sheet(sheet.data());
  uint32_t x = 132369102u;
  // Repeats the sheet's first four steps by hand: each texel is bits 12 to 27 of the running
  // 32-bit value, which wraps around. The sheet is thereby fixed, the same on each run.
  for (uint16_t& t : first) {
    x = x * 1664525u + 1013904223u;
    t = uint16_t(x >> 12);
  }
  EXPECT_EQ(std::vector<uint16_t>(sheet.begin(), sheet.begin() + 4), std::vector<uint16_t>(first, first + 4));

  // Two squares of 224 x 224 = 50,176 pixels are compared pixel by pixel, the atlas's on the left
  // and the sheet's 256 to its right. Red differs by 4 here, so all are within the tolerance and
  // none is the same.
  picture p;
  p.rect(16, 16, 240, 240, 0x808080);
  p.rect(272, 16, 496, 240, 0x848080);
  st_tc_compare_t c = st_tc_compare(p.data());
  EXPECT_EQ(c.within, 50176u);
  EXPECT_EQ(c.same, 0u);
  EXPECT_TRUE(st_tc_pass(c));
  // Columns 32 to 47 of the atlas quad off by 5: band 2 only, 98% still within.
  p.rect(48, 16, 64, 240, 0x898080);
  // 0x89 against 0x84 is 5, one past what is allowed. Bands are 16 pixels wide and counted from
  // the square's edge, so column 48 is 32 into it and falls in band 2. Each row band holds 16 x 16
  // of these pixels.
  c = st_tc_compare(p.data());
  EXPECT_EQ(c.past, 16u * 224);
  EXPECT_EQ(c.columns[2], 16u * 224);
  EXPECT_EQ(c.rows[0], 16u * 16);
  EXPECT_EQ(c.largest, 5u);
  EXPECT_FALSE(st_tc_pass(c));  // 3,584 past: fewer than 98% within
  // Half of the sheet's decode black: fails however close.
  picture dark;
  // The right square is filled only down to row 128, which is 112 of its 224 rows. Against black
  // the difference is just 1, so closeness alone would pass a decode that drew nothing there.
  dark.rect(16, 16, 240, 240, 0x000001);
  dark.rect(272, 16, 496, 128, 0x000001);
  c = st_tc_compare(dark.data());
  EXPECT_EQ(c.within, 50176u);
  EXPECT_FALSE(st_tc_pass(c));
}

TEST(D3d9Selftest, MultisamplingPassesOnlyWhenItAveragesTheEdges) {
  const double tri[3][2] = {{20, 40}, {490, 90}, {60, 360}};
  // The reference is twice the size each way, so each picture pixel has four reference pixels to
  // be averaged from.
  picture reference(1024, 768), plain;
  reference.polygon(tri, 3, 0xFFFFFF, 2);
  plain.polygon(tri, 3, 0xFFFFFF);
  picture averaged;
  for (uint32_t y = 0; y < k_st_h; ++y)
    for (uint32_t x = 0; x < k_st_w; ++x) {
      const uint32_t* r = reference.data() + size_t(2 * y) * 1024 + 2 * x;
      // The picture is grey, so one channel is enough. Adding 2 before the shift rounds to
      // nearest: two white pixels of four give (510 + 2) >> 2 = 128.
      const uint32_t g = ((r[0] & 0xFF) + (r[1] & 0xFF) + (r[1024] & 0xFF) + (r[1025] & 0xFF) + 2) >> 2;
      averaged.px[size_t(y) * k_st_w + x] = g * 0x010101u;
    }
  // The averaged picture is built with the same averaging as the comparison expects, so its mean
  // error is exactly 0 and no pixel is off.
  const st_msaa_t good = st_msaa_compare(reference.data(), plain.data(), averaged.data());
  EXPECT_TRUE(good.pass);
  EXPECT_GT(good.edge, 0u);
  EXPECT_EQ(good.off, 0u);
  EXPECT_EQ(good.ms_mean, 0.0);
  EXPECT_GT(good.averaged, 0u);
  // A multisampled target that came out plain is no better than plain.
  const st_msaa_t same = st_msaa_compare(reference.data(), plain.data(), plain.data());
  // Passing takes more than a small error: the multisampled picture must come closer to the
  // reference than the plain one, and here the two errors are equal.
  EXPECT_FALSE(same.pass);
  EXPECT_EQ(same.ms_mean, same.plain_mean);
  const std::string line = st_msaa_line("none (the multisampled target was not made)", same);
  EXPECT_EQ(line.rfind("[d9-selftest] msaa none (the multisampled target was not made): FAIL -- ", 0), 0u) << line;
}

// ---- the repeat and the Lock probe's lines ----

TEST(D3d9Selftest, TheRepeatTakesTheFirstPictureReadAsItsReference) {
  // The first member is the number of pictures drawn; the rest are results and start at zero. With
  // none read back none differs, and the line says PASS.
  st_repeat_t r{60, 0, 0, 0, 0, 0};
  EXPECT_EQ(st_repeat_line(r),
            "[d9-selftest] repeat (round 18, the wobble): one perspective mesh drawn 60 times, 0 read back: 0 the same "
            "picture as the first (CRC 00000000) -- PASS: the 3D path draws the same picture every time\n");
  picture a, b;
  a.rect(100, 100, 110, 110, 0x204060);
  b.rect(102, 100, 112, 110, 0x204060);
  double centre[2];
  // The first picture added becomes the reference and counts as the same as itself, so a, a, b
  // gives 2 the same and 1 different.
  st_repeat_add(&r, a.data(), centre);
  st_repeat_add(&r, a.data(), centre);
  st_repeat_add(&r, b.data(), centre);
  EXPECT_EQ(r.read, 3u);
  EXPECT_EQ(r.same, 2u);
  EXPECT_EQ(r.differ, 1u);
  EXPECT_EQ(r.crc, st_crc(a.data(), k_st_pixels));
  EXPECT_TRUE(has(st_repeat_line(r), "3 read back: 2 the same picture as the first (CRC ")) << st_repeat_line(r);
  // The second square is the first moved 2 pixels right, so the centre of the covered pixels moves
  // by exactly 2.
  EXPECT_TRUE(has(st_repeat_line(r), " -- FAIL: 1 pictures differ, the covered pixels' centre moved by up to 2.000 "
                                     "pixels: "))
      << st_repeat_line(r);
}

TEST(D3d9Selftest, TheLockProbeLinesSayWhetherTheOffsetIsHonoured) {
  // The arguments are the offset asked for, the start seen with flags 0 and the start seen with
  // the uploads' flags. Both must equal the offset: the second call fails on the uploads' flags
  // alone.
  EXPECT_EQ(st_lock_line("vertex", 4736, 4736, 4736),
            "[d9-selftest] Lock(4736) on a vertex buffer: start +4736 (flags 0), +4736 (the uploads' flags); expected "
            "+4736 -- the offset is honoured\n");
  EXPECT_EQ(st_lock_line("vertex", 4736, 4736, 0),
            "[d9-selftest] Lock(4736) on a vertex buffer: start +4736 (flags 0), +0 (the uploads' flags); expected "
            "+4736 -- THE OFFSET IS NOT HONOURED (run 8's shattered 3D; the uploads now write at start + offset)\n");
  // A start before the buffer's beginning is printed with its minus sign. The longer explanation
  // belongs to vertex buffers only.
  EXPECT_EQ(st_lock_line("index", 4004, -4004, 0),
            "[d9-selftest] Lock(4004) on an index buffer: start -4004 (flags 0), +0 (the uploads' flags); expected "
            "+4004 -- THE OFFSET IS NOT HONOURED\n");
}

// ---- the read-back of the buffers, over the memory-backed device ----

using D3d9SelftestBuffers = kt_test::D3d9Test;

TEST_F(D3d9SelftestBuffers, AnAbsoluteModeThatForgetsTheFirstVertexDiffers) {
  st_set(0, 4096, 0, 1);
  gm_vertex_t v[16];
  uint32_t idx[9];
  st_mesh(0, v, idx);
  // The mesh goes in at vertex 37 and its indices at position 1001. Neither is 0, so a base that
  // gets lost on the way shows.
  st_upload(37, v, 16, 1001, idx, 9);
  // Stored as they are: 37 + each index was right.
  std::string log = logged([&] { EXPECT_EQ(st_readback(37, v, 1001, idx, 0), 0); });
  EXPECT_EQ(log, "");
  log = logged([&] { EXPECT_EQ(st_readback(37, v, 1001, idx, 1), 0); });
  EXPECT_TRUE(has(log, "[d9-selftest]   IB @1001 (32-bit): 37 38 39 40 44 49 49 44 51; 0 of 9 indices differ\n"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest]   VB @37: vertex 3 holds pos -0.9375 0.916667 -1 rgb 1.67117e+07 (packed: "
                       "-0.9375 0.916667 -1 1.67117e+07); 0 of 8 vertices differ\n"))
      << log;
  // Overwrites the stored indices with the ones relative to the mesh, four bytes each, as if 37
  // had not been added.
  std::memcpy(index_buffer().bytes.data() + 4 * 1001, idx, sizeof idx);
  // All nine now differ, and the line is printed without being asked for. The vertices still
  // match, so they get no line.
  log = logged([&] { EXPECT_EQ(st_readback(37, v, 1001, idx, 0), 9); });
  EXPECT_EQ(log, "[d9-selftest]   IB @1001 (32-bit): 0 1 2 3 7 12 12 7 14; 9 of 9 indices differ\n");
  // A vertex moved in the buffer, and no index buffer at all.
  fake_->buf(g_d3d9.vb)->bytes[38 * k_d3d9_vertex_bytes] ^= 1;
  d3d9_release_buf(&g_d3d9.ib);
  // The result is 2: one for the vertex and one for the index buffer that could not be locked.
  log = logged([&] { EXPECT_EQ(st_readback(37, v, 1001, idx, 0), 2); });
  EXPECT_TRUE(has(log, "; 1 of 8 vertices differ\n")) << log;
  EXPECT_TRUE(has(log, "[d9-selftest]   IB @1001: Lock failed\n")) << log;
  st_restore_final();
}

// ---- the whole self-test at start-up ----

using D3d9SelftestStartup = kt_test::D3d9Up;

TEST_F(D3d9SelftestStartup, NothingRunsWithoutTheSwitchOrWithAValueNotBeginning1) {
  for (const char* value : {static_cast<const char*>(nullptr), "0", "yes", ""}) {
    scoped_switch on("KT_D9_SELFTEST", value);
    std::string log;
    ASSERT_EQ(up(&log), 1);
    EXPECT_FALSE(has(log, "[d9-selftest]")) << (value ? value : "unset");
    EXPECT_FALSE(has(log, "[build-bench]"));
    // The state of a run without the self-test: runs merged, poses blended, the texture cache not
    // ruled out and the flat shader in use.
    EXPECT_EQ(r3d_d9_merge_on(), 1);
    EXPECT_EQ(r3d_d9_pose_blend_is_off(), 0);
    EXPECT_EQ(g_d3d9.tc_failed, 0);
    EXPECT_STREQ(g_d3d9.vs_name, "flat");
    // Each value needs a start-up of its own, so the device is shut down before the next.
    r3d_d3d9_shutdown();
  }
}

TEST_F(D3d9SelftestStartup, OnAFlatPictureEveryPictureCheckFailsAndStartUpGoesOn) {
  scoped_switch on("KT_D9_SELFTEST", "1");
  // Every read-back is black from here on, as if no draw had reached the target.
  fake_->read_fill = 0;
  std::string log;
  ASSERT_EQ(up(&log), 1) << log;
  EXPECT_TRUE(has(log, "[d9-selftest] the 3D path on known meshes (the Lock probe, 12 controls, the cull and "
                       "colour-table controls, 8 cases; r3d_d3d9 selftest)\n"));
  EXPECT_TRUE(has(log, "[d9-selftest] Lock(4736) on a vertex buffer: start +4736 (flags 0), +4736 (the uploads' "
                       "flags); expected +4736 -- the offset is honoured\n"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest] Lock(4004) on an index buffer: start +4004")) << log;
  EXPECT_TRUE(has(log, "[build-bench] vertex buffer: 4 MB copied in ")) << log;
  EXPECT_TRUE(has(log, "[d9-selftest] controls: 0 of 12 pass")) << log;
  EXPECT_TRUE(has(log, "-- FAIL: every draw alone for this run")) << log;
  // Identical black pictures still satisfy two of the eight comparisons, which is far from the
  // full score the blend needs.
  EXPECT_TRUE(has(log, "[d9-selftest] interp: 2 of 8 -- FAIL")) << log;
  EXPECT_TRUE(has(log, "[d9-selftest] texture cache (round 17: the decoded atlas against ps3d9's own decode): 0 of 4 "
                       "-- FAIL"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest] msaa 4x (the PC's adapter offers no 2x): FAIL -- ")) << log;
  EXPECT_TRUE(has(log, "[d9-selftest] 0 of 8 cases pass")) << log;
  EXPECT_TRUE(has(log, "[d9-selftest] the game's vertex shader: flat (KT_D9_VS=auto")) << log;
  // The outcomes for the rest of the run.
  EXPECT_EQ(r3d_d9_merge_on(), 0);
  EXPECT_EQ(r3d_d9_pose_blend_is_off(), 1);
  EXPECT_EQ(g_d3d9.tc_failed, 1);
  EXPECT_EQ(tc_make_tex(), -1);
  const d3d9_st_outcomes_t o = d3d9_st_outcomes();
  EXPECT_EQ(o.runs_off, 1);
  EXPECT_STREQ(o.vs, "flat");
  // Nothing else changed: the settings as configured, the buffers dropped,
  // the target 512 x 384.
  EXPECT_EQ(g_d3d9.idx_mode, 0);
  EXPECT_EQ(g_d3d9.vb_max, k_d3d9_vb_max_default);
  EXPECT_EQ(g_d3d9.nogrow, 1);
  EXPECT_EQ(g_d3d9.st_on, 0);
  EXPECT_EQ(g_d3d9.experiment, 0);
  EXPECT_EQ(g_d3d9.draw_limit, 0u);
  // The test's buffers are gone, and the game's first upload has to make its own.
  EXPECT_EQ(g_d3d9.vb.id, 0u);
  EXPECT_EQ(g_d3d9.rt_w, k_st_w);
  EXPECT_EQ(g_d3d9.rt_h, k_st_h);
  EXPECT_EQ(g_d3d9.rt_ms, 0u);
  EXPECT_EQ(r3d_d3d9_ready(), 1);
}

TEST_F(D3d9SelftestStartup, TheFollowingPicturesDrawAloneAndWithoutTheCacheOnceTheChecksFailed) {
  // The same field is drawn both ways, first without the self-test, so the difference in the two
  // flags below comes from its verdicts alone.
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "after the self-test" : "without it");
    scoped_switch on("KT_D9_SELFTEST", checked ? "1" : nullptr);
    fake_->read_fill = 0;
    ASSERT_EQ(up(), 1);
    // Has the packet taken and consumed by this test itself, so the flags can be read straight
    // after the picture.
    r3d_d9_inline(1);
    kt_test::d9_field f;
    r3d_d9_submit(f.frame(), nullptr, nullptr, 496, 384, 0, 0, 0, 0, 1, 0, 0, 640, 480, 4.0 / 3.0, 1, 0);
    r3d_d9_packet_t* batch[k_d9_packets];
    const int n = r3d_d9_take(batch, k_d9_packets, 0);
    ASSERT_EQ(n, 1);
    consume(batch, n);
    EXPECT_EQ(g_d3d9f.be.merge_ok.first, checked ? 0u : 1u);
    // The cache is refused for this picture, yet the picture is still drawn, as the count below
    // shows.
    EXPECT_EQ(g_d3d9.tc_ok, checked ? 0 : 1);
    EXPECT_EQ(r3d_d3d9_view().pictures, 1u);
    r3d_d3d9_shutdown();
    // Shutting the device down is not enough here: the verdict on the runs is also held by the
    // core, and it must not reach the next pass or test.
    kt_test::d9_core_fresh();
  }
}

TEST_F(D3d9SelftestStartup, SwitchesLeaveOutChecksOrForceTheVertexProgram) {
  const struct {
    const char* name;
    const char* value;
    const char* present;
    // Text that must not appear. Together with the text that must, it tells a check that was left
    // out from a self-test that did not run at all.
    const char* absent;
  } rows[] = {
      {"KT_BUILD_BENCH", "0", "[d9-selftest] controls:", "[build-bench]"},
      {"KT_BUILD_BENCH", "1", "[build-bench] vertex buffer: 4 MB copied", "not run"},
      {"KT_D9_REPEAT", "0", "[d9-selftest] controls:", "[d9-selftest] repeat"},
      {"KT_D9_LOCK_SIM", "1",
       "[d9-selftest] Lock(4736) on a vertex buffer: start +0 (flags 0), +0 (the uploads' flags); expected +4736 -- "
       "THE OFFSET IS NOT HONOURED (run 8's shattered 3D",
       "the offset is honoured"},
      {"KT_D9_VS", "r10", "[d9-selftest] the game's vertex shader: r10 (KT_D9_VS=r10)\n", "KT_D9_VS=auto:"},
      {"KT_D9_VS", "auto", "[d9-selftest] the game's vertex shader: flat (KT_D9_VS=auto: the first of", "(KT_D9_VS=auto)"},
  };
  for (const auto& r : rows) {
    scoped_switch on("KT_D9_SELFTEST", "1");
    scoped_switch sw(r.name, r.value);
    std::string log;
    ASSERT_EQ(up(&log), 1);
    EXPECT_TRUE(has(log, r.present)) << r.name << "=" << r.value << "\n" << log;
    EXPECT_FALSE(has(log, r.absent)) << r.name << "=" << r.value;
    // The simulated Lock fault must show on the index buffer too, which a row's single text cannot
    // check as well.
    if (std::string(r.name) == "KT_D9_LOCK_SIM")
      EXPECT_TRUE(has(log, "[d9-selftest] Lock(4004) on an index buffer: start +0 (flags 0), +0 (the uploads' flags); "
                           "expected +4004 -- THE OFFSET IS NOT HONOURED\n"));
    r3d_d3d9_shutdown();
    // Clears what this row's verdicts left in the core, so that the next switch is tried from the
    // same start.
    kt_test::d9_core_fresh();
  }
}

TEST_F(D3d9SelftestStartup, PicturesThatCannotBeReadGiveNoVerdictsAndKeepTheOutcomes) {
  scoped_switch on("KT_D9_SELFTEST", "1");
  // Now the read-back itself fails. That says nothing about the drawing, so each check has to tell
  // it apart from a black picture.
  fake_->refuse_read = true;
  std::string log;
  ASSERT_EQ(up(&log), 1);
  EXPECT_TRUE(has(log, "[d9-selftest] controls: the picture could not be read back: no verdict\n")) << log;
  EXPECT_TRUE(has(log, "[d9-selftest] cull controls: the picture could not be read back: no verdict\n")) << log;
  EXPECT_TRUE(has(log, "one perspective mesh drawn 60 times, 0 read back: 0 the same picture as the first (CRC "
                       "00000000) -- PASS"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest] runs: the picture could not be read back: the runs stay on\n")) << log;
  EXPECT_TRUE(has(log, "[d9-selftest] interp: a picture could not be read back: no verdict (the blend stays on)\n"))
      << log;
  EXPECT_TRUE(has(log, "[d9-selftest] msaa: a picture could not be read back: no verdict\n")) << log;
  EXPECT_TRUE(has(log, "[d9-selftest] the picture could not be read back: no verdict\n")) << log;
  EXPECT_FALSE(has(log, "cull vs3d9")) << log;
  // Without a verdict the runs and the blend stay on, where the black pictures of the earlier test
  // turned both off.
  EXPECT_EQ(r3d_d9_merge_on(), 1);
  EXPECT_EQ(r3d_d9_pose_blend_is_off(), 0);
  EXPECT_EQ(g_d3d9.tc_failed, 1);  // a texture-cache case without its picture fails
  EXPECT_EQ(g_d3d9.st_on, 0);
}

TEST_F(D3d9SelftestStartup, WithoutATargetNothingRuns) {
  scoped_switch on("KT_D9_SELFTEST", "1");
  // With no target to draw into, the self-test ends after a single line, before its heading, and
  // start-up still succeeds with the runs left on.
  fake_->refuse_target = true;
  std::string log;
  ASSERT_EQ(up(&log), 1);
  EXPECT_TRUE(has(log, "[d9-selftest] no target: not run\n")) << log;
  EXPECT_FALSE(has(log, "[d9-selftest] the 3D path")) << log;
  EXPECT_EQ(r3d_d9_merge_on(), 1);
}

}  // namespace
