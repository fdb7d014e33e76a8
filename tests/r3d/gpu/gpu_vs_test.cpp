// The GPU vertex program's CPU statement, held to the CPU model decode:
// seeded random models built into meshes and evaluated vertex by vertex for
// random instances and lighting must give the vertices and batch states the
// decode gives for the same node. Then the rules that are easy to get
// wrong at their edges, the comparison of a whole field, and the line of
// the extrapolated poses' statistics.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "r3d/front/r3d_output.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/gpu/r3d_gpu_vs.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_model.h"
#include "r3d/walk/r3d_work.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;

// 0x10000 words are 256 KiB of polygon RAM, while word addresses run over 2^20; tables_of() reads
// the addresses in between as zero.
constexpr uint32_t k_poly_words = 0x10000;
constexpr uint32_t k_model_at = 0x100;
constexpr uint32_t k_tables = 3;  // the instance reads the last one

// ---- random scenes ----

header_t random_header(rng_t& r, bool first, bool last) {
  header_t h{};
  // A later line overrides an earlier one, so about 5% of headers carry 0x300, 0.95 x 0.15 or
  // about 14% k_half_alpha, and the rest 0 or 1 in bit 8.
  uint32_t alpha_mode = r.bits(1) << 8;  // 0 or 1: as it is
  if (r.chance(0.15f)) alpha_mode = k_half_alpha;
  if (r.chance(0.05f)) alpha_mode = 0x300;  // never drawn
  // The low four bits mark vertices taken over from the polygon before, so the first polygon must
  // leave them clear. random_model() counts these same bits to know how many vertices to append.
  h[0] = (r.chance(0.5f) ? k_quad : 0) | (!first && r.chance(0.4f) ? r.bits(4) : 0) |
         (r.chance(0.4f) ? k_specular : 0) | alpha_mode | r.bits(6) << 26;
  const float n[3] = {r.uniform(-1, 1), r.uniform(-1, 1), r.uniform(-1, 1)};
  h[1] = normal(n[0]) | (r.chance(0.5f) ? k_direct_colour : 0) | (r.chance(0.5f) ? k_smooth : 0) |
         (r.chance(0.3f) ? k_double_sided : 0) | (r.chance(0.4f) ? k_fixed : 0) |
         (r.chance(0.5f) ? k_whole_texels : 0) | (last ? k_last : 0) | r.bits(1);
  h[2] = normal(n[1]) | r.bits(2);  // mirror bits
  h[3] = normal(n[2]) | r.bits(6);  // texture size codes
  h[4] = r.bits(32);                // colour or table index, texture x and page
  h[5] = r.bits(8);                 // texture y and x + 32
  h[6] = (r.chance(0.25f) ? r.bits(3) : 0) | r.bits(2) << 5 | r.bits(3) << 7 |
         (r.chance(0.7f) ? k_textured : 0) | r.bits(5) << 11 | (r.chance(0.25f) ? k_luminous : 0) |
         r.bits(1) << 17 | r.bits(5) << 18 | (r.chance(0.5f) ? k_opaque : 0) |
         (r.chance(0.3f) ? k_contour_bit : 0) | r.bits(7) << 24;
  if (h[6] == 0) h[6] = k_opaque;
  return h;
}

// Builds 6 to 21 polygons and marks the last one with k_last. A polygon stores just the vertices
// it does not reuse: a quad whose low bits are 0101 reuses two and appends two. A triangle with
// all four bits set would count four reused, so the count is capped at 3 and it appends none.
model_words random_model(rng_t& r) {
  model_words m;
  const uint32_t polygons = 6 + r.bits(4);
  for (uint32_t p = 0; p < polygons; p++) {
    const header_t h = random_header(r, p == 0, p + 1 == polygons);
    const uint32_t count = (h[0] & k_quad) ? 4 : 3;
    const uint32_t reused = std::min<uint32_t>(std::popcount(h[0] & 0xF), count);
    std::vector<vertex_words> vs;
    for (uint32_t i = reused; i < count; i++) {
      vs.push_back(vertex(r.uniform(-3, 3), r.uniform(-3, 3), r.uniform(-3, 3), r.bits(16), r.bits(16),
                          r.bits(24)));
    }
    m.add(h, vs);
  }
  return m;
}

// A node, its viewport's lighting and the board values: what both paths
// are given.
struct placement_t {
  // Row-major, with the translation in elements 3, 7 and 11.
  float matrix[16];
  r3d_node_state_t node;
  r3d_lighting_t light;
  uint32_t ctab;
  int spot, step;
};

// Draws one placement. The 3 x 3 part is not a rotation: its nine entries are independent, so
// sheared, shrunk and mirrored models occur and both windings get tested. Negative z is ahead of
// the camera. A vertex of random_model() moves at most 3 x 3 x 1 = 9 along z before the node's
// scale, against a translation of -30 to -8, so models lie mostly in front.
placement_t random_placement(rng_t& r) {
  placement_t p{};
  for (int row = 0; row < 3; row++) {
    for (int c = 0; c < 3; c++) p.matrix[4 * row + c] = r.uniform(-1, 1);
  }
  p.matrix[3] = r.uniform(-2, 2);
  p.matrix[7] = r.uniform(-2, 2);
  p.matrix[11] = r.uniform(-30, -8);
  p.matrix[15] = 1;
  // The special values 1 and 0 get a third of the draws each; a purely random scale would hardly
  // hit them.
  const float scales[3] = {1, 0, r.uniform(0.25f, 4)};
  // 0.9995 sits just below fully opaque, and the last entry makes about 0.25 x 0.2 = 5% of the
  // nodes fully transparent. Each entry is drawn whether or not it is picked, so the pick does not
  // shift the random numbers that follow.
  const float opacities[4] = {1, 0.9995f, r.uniform(0, 1), r.chance(0.2f) ? 0.0f : 1.0f};
  // The cast comes before the subtraction to keep it signed: the 13 bits 0 to 8191 become -4096 to
  // 4095.
  p.node = {scales[r.bits(32) % 3], opacities[r.bits(2)], int32_t(r.bits(13)) - 4096, int32_t(r.bits(13)) - 4096,
            r.bits(2), 0};
  r3d_lighting_t& l = p.light;
  // Left and bottom stay below zero, right and top above it, each by at least 0.25, so the view
  // window is at least 0.5 wide and high and cannot collapse.
  l.left = r.uniform(-1.5f, -0.25f), l.right = r.uniform(0.25f, 1.5f);
  l.bottom = r.uniform(-1.5f, -0.25f), l.top = r.uniform(0.25f, 1.5f);
  for (float& c : l.sun) c = r.uniform(-1, 1);
  l.sun_level = r.uniform(0, 1.2f);
  l.ambient = r.uniform(0, 0.8f);
  l.no_negative_light = r.chance(0.5f);
  l.fog_density = r.uniform(0, 0.1f);
  l.fog_offset = r.uniform(-0.5f, 1);
  // Some tables run past polygon RAM, one wraps at 2^20 words into the model.
  p.ctab = r.chance(0.2f) ? 0xFF800 : 0xC000 + r.bits(14);
  p.spot = r.chance(0.5f);
  // Both steps are needed, because the luminous boost and light above 1 are treated differently at
  // 16 and at 21.
  p.step = r.chance(0.3f) ? 16 : 21;
  return p;
}

// ---- the two paths' results ----

// Equal to the bit, or within 2e-5 (relative above magnitude 1).
bool close_enough(float a, float b) {
  // The bit test comes first so that the same NaN on both sides counts as equal; the subtraction
  // below would give NaN and fail. Zeros of opposite sign are not equal here but pass the
  // tolerance.
  if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b)) return true;
  // Below magnitude 1 the tolerance is absolute. Above it, it grows with the larger value: 1000
  // and 1000.01 pass, since 0.01 is below 2e-5 x 1000 = 0.02.
  const float scale = std::fmax(1.0f, std::fmax(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) <= 2e-5f * scale;
}

// The first float that differs, or "".
std::string vertex_difference(const r3d_vertex_t& cpu, const r3d_vertex_t& gpu) {
  // The vertex is compared as 16 consecutive floats, 64 bytes. A field added to r3d_vertex_t
  // beyond those would go unchecked, and the number in the message is the position in this array.
  float a[16], b[16];
  std::memcpy(a, &cpu, sizeof a);
  std::memcpy(b, &gpu, sizeof b);
  for (int i = 0; i < 16; i++) {
    // A negative last float means unlit, and its size carries nothing, so two negative values
    // agree whatever they are. Negative on one side alone still goes through the tolerance.
    const bool both_unlit = i == 15 && a[i] < 0 && b[i] < 0;
    if (!both_unlit && !close_enough(a[i], b[i])) {
      return "float " + std::to_string(i) + ": cpu " + std::to_string(a[i]) + " gpu " + std::to_string(b[i]);
    }
  }
  return "";
}

// Gives both paths one shared polygon RAM and a single viewport. A test writes a model into poly_
// and passes its word address to the decode and to gm_build(), then compares what comes out. The
// modules behind them keep global state, which is reset before and after each test.
class GpuVs : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    reset();
    poly_.assign(k_poly_words, 0);
    w_ = r3d_work();
    w_->mem.poly = poly_.data();
    w_->mem.poly_bytes = poly_.size() * 4;
    w_->viewport_count = 1;
  }
  void TearDown() override {
    // The meshes live in the fixture, so they are released here even when an ASSERT leaves a test
    // early.
    for (gm_mesh_t& m : meshes_) gm_release_words(&m);
    reset();
  }
  static void reset() {
    r3d_gpu_frame_reset();
    r3d_gpu_mesh_reset();
    r3d_gpu_cache_reset();  // after the arenas: it installs its table again
    r3d_scene_reset();
    r3d_gpu_vs_reset();
  }

  // The colour tables gm_vs reads: junk in all but the last, which holds
  // the placement's table as polygon RAM has it.
  std::vector<uint32_t> tables_of(uint32_t base) const {
    std::vector<uint32_t> t(k_tables * k_gd_ctab_words, 0xDEADBEEF);
    for (uint32_t j = 0; j < k_gd_ctab_words; j++) {
      // Addresses wrap at 2^20 words. With base 0xFF800, entries 0 to 0x7FF lie past the RAM and
      // read 0, entry 0x800 wraps to word 0, and entry 0x900 is word 0x100, where the model
      // starts.
      const uint32_t at = (base + j) & 0xFFFFF;
      t[(k_tables - 1) * k_gd_ctab_words + j] = at < poly_.size() ? poly_[at] : 0;
    }
    return t;
  }

  // w_->mem.poly points into this vector, so tests refill it in place; resizing it after SetUp()
  // would leave that pointer dangling.
  std::vector<uint32_t> poly_;
  r3d_work_t* w_ = nullptr;
  // Adding to the end of a deque leaves references to its elements valid, so a mesh taken by
  // reference survives later additions.
  std::deque<gm_mesh_t> meshes_;
};

// ---- the oracle ----

TEST_F(GpuVs, EveryMeshVertexOfRandomModelsMatchesTheCpuDecode) {
  // Counted so that the test cannot pass by drawing nothing, or by culling nothing, on both sides.
  uint64_t drawn = 0, culled = 0;
  // Model and placement come from one generator in a fixed sequence, so adding or removing a
  // random draw changes what the seeds after it stand for.
  for (uint32_t seed = 1; seed <= 300; seed++) {
    SCOPED_TRACE(seed);
    rng_t r(seed);
    // The whole RAM is filled before the model is copied in. That gives the colour tables random
    // contents and surrounds the model with junk, so a read past its end shows up as a difference.
    for (uint32_t& word : poly_) word = r.bits(32);
    const model_words model = random_model(r);
    std::copy(model.words.begin(), model.words.end(), poly_.begin() + k_model_at);
    const placement_t p = random_placement(r);

    // The decode's output is indexed from 0 below, so the counts left by the previous seed are
    // cleared first.
    w_->vertex_count = 0;
    w_->opaque[0].count = w_->translucent[0].count = 0;
    // The decode takes light, table base and spot switch from the work state, while gm_vs() gets
    // the same values as arguments further down.
    w_->light = p.light;
    w_->ctab = p.ctab;
    w_->viewports[0].spot_on = p.spot;
    r3d_model_decode(w_, k_model_at, p.matrix, p.node, {p.step, 1});
    // The batch each CPU vertex was drawn with.
    std::vector<const r3d_batch_t*> cpu_batch(w_->vertex_count, nullptr);
    // Opaque and translucent batches are ranges in one common vertex array. Turning them into a
    // pointer per vertex lets the loop below walk the vertices in drawing order without caring
    // which list a triangle went to.
    for (const r3d_batch_list_t* list : {&w_->opaque[0], &w_->translucent[0]}) {
      for (uint32_t b = 0; b < list->count; b++) {
        const r3d_batch_t& batch = list->batches[b];
        for (uint32_t i = 0; i < batch.vertex_count; i++) cpu_batch[batch.first_vertex + i] = &batch;
      }
    }

    gm_mesh_t& mesh = meshes_.emplace_back();
    ASSERT_EQ(gm_build(&mesh, k_model_at), k_gm_built);
    // The mesh's indices count from its own first vertex, so the base is the arena start plus
    // first_vertex.
    const gm_vertex_t* verts = gm_vertex_arena(nullptr, nullptr) + mesh.first_vertex;
    const uint32_t* all = gm_index_arena(nullptr, nullptr) + mesh.first_all;
    // The instance names the last table, the one holding real colours; reading another would give
    // 0xDEADBEEF.
    const r3d_gpu_inst_t inst = gd_instance_of(p.matrix, p.node, k_tables - 1);
    const r3d_gpu_vp_t vp = gd_viewport_of(p.light, nullptr);
    const std::vector<uint32_t> tables = tables_of(p.ctab);

    // Advances for drawn triangles only. The mesh keeps culled triangles and the CPU list does
    // not, so the two walks stay in step just as long as both paths agree on what to cull and on
    // the order.
    uint32_t cpu_at = 0;
    for (uint32_t t = 0; t + 3 <= mesh.all_count; t += 3) {
      SCOPED_TRACE("triangle at index " + std::to_string(t));
      r3d_vertex_t out[3];
      r3d_batch_t batch[3];
      int result[3];
      for (int k = 0; k < 3; k++) {
        result[k] = gm_vs(&verts[all[t + k]], &inst, &vp, p.step, tables.data(), k_tables, p.spot, &out[k],
                          &batch[k]);
      }
      // Culling is decided separately at each vertex. If one corner were dropped and another kept,
      // a distorted triangle would reach the screen, so the three results must match.
      ASSERT_TRUE(result[0] == result[1] && result[1] == result[2]) << "a polygon's vertices disagree";
      if (!result[0]) {
        culled++;
        continue;
      }
      drawn++;
      // Checked before the reads below, which would otherwise run past the end of the CPU vertices
      // and of cpu_batch.
      ASSERT_LE(cpu_at + 3, w_->vertex_count) << "the CPU path drew fewer triangles";
      for (int k = 0; k < 3; k++, cpu_at++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(vertex_difference(w_->vertices[cpu_at], out[k]), "");
        const r3d_batch_t* cb = cpu_batch[cpu_at];
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(batch[k].flags, cb->flags);
        EXPECT_EQ(batch[k].tex_origin, cb->tex_origin);
        EXPECT_EQ(batch[k].tex_size, cb->tex_size);
        EXPECT_EQ(batch[k].format, cb->format);
        // The OR is zero exactly when all four fields are zero: gm_vs() fills in the state of a
        // batch, not its place in a list.
        EXPECT_EQ(batch[k].viewport | batch[k].first_vertex | batch[k].vertex_count | batch[k].model, 0u);
      }
    }
    EXPECT_EQ(cpu_at, w_->vertex_count) << "the CPU path drew more triangles";
    // Stops at the first failing seed, so its messages are not buried under those of later ones.
    if (HasFailure()) return;
  }
  // The seeds reach both outcomes plenty of times.
  EXPECT_GT(drawn, 1000u);
  EXPECT_GT(culled, 1000u);
}

// ---- the rules at their edges ----

// A lit, untextured, opaque triangle vertex at the origin of a model 10
// units ahead of an identity camera, its polygon facing the viewer; white
// light from straight ahead.
struct single_t {
  gm_vertex_t v{};
  r3d_gpu_inst_t inst{};
  r3d_gpu_vp_t vp{};
  int step = 21;
  // The baseline light is 0.5 x 1 from the sun plus 0.5 ambient, exactly 1, so an unchanged vertex
  // keeps its own colour. Each test row then changes what it needs and can state its result as a
  // factor.
  single_t() {
    v.vertex_count = 3;
    v.face_normal[2] = 1;
    v.side = 1;
    v.material_alpha = 1;
    v.normal[2] = 1;
    v.state = k_gm_lit;
    v.direct_colour = 0x808080;
    inst.r0[0] = inst.r1[1] = inst.r2[2] = 1;
    inst.r2[3] = -10;
    inst.im[0] = inst.im[1] = 1;
    vp.proj[0] = vp.proj[2] = 1;
    vp.sun[2] = 1;
    vp.sun_level = 0.5f;
    vp.ambient = 0.5f;
  }
  // Without a table argument the vertex must use its direct colour. The spot argument is fixed at
  // 0, which is why the light term is expected to be -1.
  int run(r3d_vertex_t* out, r3d_batch_t* batch, const uint32_t* ctab = nullptr, uint32_t nctab = 0) const {
    return gm_vs(&v, &inst, &vp, step, ctab, nctab, 0, out, batch);
  }
};

// A channel of 0x80 as a float, about 0.502.
constexpr float k_grey = 128 / 255.0f;

TEST_F(GpuVs, NothingIsDrawnWithoutAlphaOrFromASideThatFacesAway) {
  struct row_t {
    const char* name;
    void (*change)(single_t&);
    int drawn;
  };
  // The sign tested is that of side x (face normal . S'), and only a result above 0 is culled. The
  // baseline gives 1 x (0 - 3 x 10) = -30 and is drawn; turning the normal gives +30, and turning
  // the side as well gives -30 again. A NaN is not above 0, so it draws.
  const row_t rows[] = {
      {"facing the viewer", [](single_t&) {}, 1},
      {"instance alpha 0", [](single_t& s) { s.inst.im[0] = 0; }, 0},
      {"material alpha 0", [](single_t& s) { s.v.material_alpha = 0; }, 0},
      {"facing away", [](single_t& s) { s.v.face_normal[2] = -1; }, 0},
      {"the second side of a polygon facing away", [](single_t& s) { s.v.face_normal[2] = s.v.side = -1; }, 1},
      {"edge on: exactly 0 is drawn", [](single_t& s) { s.v.face_normal[0] = 1, s.v.face_normal[2] = 0; }, 1},
      // S' = sum + count x T: 35 - 3 x 10 faces away, 35 - 4 x 10 does not.
      {"a triangle's translation counts three times", [](single_t& s) { s.v.position_sum[2] = 35; }, 0},
      {"a quad's four times", [](single_t& s) { s.v.position_sum[2] = 35, s.v.vertex_count = 4; }, 1},
      {"a NaN product draws", [](single_t& s) { s.v.position_sum[2] = NAN; }, 1},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    single_t s;
    row.change(s);
    r3d_vertex_t out;
    r3d_batch_t batch;
    // Filled with a non-zero pattern so that the zeros checked below must have been written by
    // gm_vs().
    std::memset(&out, 0x55, sizeof out);
    std::memset(&batch, 0x55, sizeof batch);
    EXPECT_EQ(s.run(&out, &batch), row.drawn);
    if (row.drawn) continue;
    EXPECT_EQ(out.position[3], 0.0f);
    EXPECT_EQ(batch.flags | batch.tex_origin, 0u);
  }
}

TEST_F(GpuVs, LuminousBoostsAndSpecularEdgesFollowTheBoardStepAndTheShade) {
  struct row_t {
    const char* name;
    void (*change)(single_t&);
    float factor;  // of the colour
    float specular;
  };
  // Rows that assign state drop k_gm_lit and become luminous; rows that use |= stay lit. Fixed
  // luminous gives 1 + 0.25 + 0.5 = 1.75, smooth luminous 1 + 0 + 0.5 = 1.5. With the normal at a
  // right angle to the sun only the ambient 0.5 is left. A sun level of 0.75 gives 1.25, which
  // step 16 holds at 1.
  const row_t rows[] = {
      {"luminous fixed shading at step 21: 1 + shade + ambient",
       [](single_t& s) { s.v.state = k_gm_fixed, s.v.shade = 0.25f; }, 1.75f, 0},
      {"luminous smooth at step 21", [](single_t& s) { s.v.state = k_gm_smooth; }, 1.5f, 0},
      {"luminous at step 16", [](single_t& s) { s.v.state = k_gm_fixed, s.v.shade = 0.25f, s.step = 16; }, 1, 0},
      {"smooth specular with s = 0",
       [](single_t& s) {
         s.v.state |= k_gm_smooth | k_gm_specular | 63u << k_gm_spec_level_shift;
         s.v.normal[0] = 1, s.v.normal[2] = 0;
       },
       0.5f, 0},
      {"smooth specular with s = 1",
       [](single_t& s) { s.v.state |= k_gm_smooth | k_gm_specular | 63u << k_gm_spec_level_shift; }, 1,
       0.5f * 1.6f},
      {"light above 1 at step 21", [](single_t& s) { s.vp.sun_level = 0.75f; }, 1.25f, 0},
      {"light above 1 at step 16 leaves the colour", [](single_t& s) { s.vp.sun_level = 0.75f, s.step = 16; }, 1, 0},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    single_t s;
    row.change(s);
    r3d_vertex_t out;
    r3d_batch_t batch;
    ASSERT_EQ(s.run(&out, &batch), 1);
    // The factors are sums of quarters, which a float holds exactly, so the colours can be
    // compared without a tolerance.
    for (int c = 0; c < 3; c++) EXPECT_EQ(out.colour[c], k_grey * row.factor);
    EXPECT_EQ(out.specular, row.specular);
    EXPECT_EQ(out.colour[3], 1.0f);
    EXPECT_EQ(out.light_term, -1.0f);
  }
}

TEST_F(GpuVs, BatchStateComesFromTheWordsTheInstanceAndTheAlpha) {
  struct row_t {
    const char* name;
    uint32_t state, texture, page_bits;
    float alpha;
    uint32_t flags, origin, size, format;
  };
  // Texture x 2000 and y 1000 with the instance's offsets 100 and 50 wrap
  // to 52 and 26.
  const uint32_t placed = 2000 | 1000u << k_gm_tex_y_shift | 10u << k_gm_tex_format_shift |
                          2u << k_gm_tex_width_shift | 7u << k_gm_tex_height_shift;
  const uint32_t textured = k_gm_lit | k_gm_textured;
  // The placement wraps at 2048 across and 1024 down: 2000 + 100 - 2048 = 52 and 1000 + 50 - 1024
  // = 26. The texture's page bit is flipped by the low page bit: 0 with 1 adds 2048 to y, 1 with 1
  // adds nothing. Size codes 2 and 7 give 32 << 2 = 128 and 32 << 7 = 4096.
  const row_t rows[] = {
      {"untextured at alpha 0.5", k_gm_lit, 0, 0, 0.5f, 0x30, 0, 0, 0},
      {"untextured opaque", k_gm_lit, 0, 0, 1, 0, 0, 0, 0},
      {"the private page, mirrored in U, contour, texture alpha",
       textured | k_gm_mirror_u | k_gm_contour | k_gm_tex_alpha, placed, 2 | 1, 1, 0x5B, 52 | (26 + 2048) << 16,
       128 | 4096u << 16, 10},
      {"the page flipped back, mirrored in V, at alpha 0.5", textured | k_gm_mirror_v, placed | k_gm_tex_page, 1,
       0.5f, 0x35, 52 | 26 << 16, 128 | 4096u << 16, 10},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    single_t s;
    s.v.state = row.state;
    s.v.texture = row.texture;
    s.inst.im[0] = row.alpha;
    // The offsets are set for the untextured rows too, whose origin must still come out as 0.
    s.inst.iu[1] = 100;
    s.inst.iu[2] = 50;
    s.inst.iu[3] = row.page_bits;
    r3d_vertex_t out;
    r3d_batch_t batch;
    ASSERT_EQ(s.run(&out, &batch), 1);
    EXPECT_EQ(batch.flags, row.flags);
    EXPECT_EQ(batch.tex_origin, row.origin);
    EXPECT_EQ(batch.tex_size, row.size);
    EXPECT_EQ(batch.format, row.format);
  }
}

TEST_F(GpuVs, TableColoursComeFromTheInstancesTableAndReadZeroPastTheTables) {
  std::vector<uint32_t> tables(2 * k_gd_ctab_words, 0);
  // Entry 7 of the second table, red in the high byte: the channels are 1, 128 / 255 and 0. The
  // first table stays zero, so reading the wrong one is noticed.
  tables[k_gd_ctab_words + 7] = 0xFF8000;
  single_t s;
  s.v.state = k_gm_fixed;  // luminous: the colour times 1 + 0 + 0.5
  s.v.colour_index = 7;
  s.v.direct_colour = 0x808080;  // not read
  s.v.state |= k_gm_table_colour;
  r3d_vertex_t out;
  r3d_batch_t batch;
  s.inst.iu[0] = 1;
  ASSERT_EQ(s.run(&out, &batch, tables.data(), 2), 1);
  EXPECT_EQ(out.colour[0], 1.5f);
  EXPECT_EQ(out.colour[1], 128 / 255.0f * 1.5f);
  EXPECT_EQ(out.colour[2], 0.0f);
  // 2 is the first index past the two tables. 0xFFFFFFFF is the largest one, where a bounds check
  // that adds 1 would wrap to 0 and let it through.
  for (uint32_t table : {2u, 0xFFFFFFFFu}) {
    s.inst.iu[0] = table;
    ASSERT_EQ(s.run(&out, &batch, tables.data(), 2), 1);
    EXPECT_EQ(out.colour[0], 0.0f);
    EXPECT_EQ(out.colour[1], 0.0f);
  }
}

// ---- a field built both ways ----

TEST_F(GpuVs, AFieldBuiltBothWaysAgreesUntilItsArenaVerticesAreChanged) {
  constexpr uint32_t k_quad_at = 0x100;
  rng_t r(7);
  for (uint32_t& word : poly_) word = r.bits(32);
  const std::vector<vertex_words> square = {vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0), vertex(0, 0, 0)};
  const model_words quad = model_words().add(header(k_quad, k_last), square);
  std::copy(quad.words.begin(), quad.words.end(), poly_.begin() + k_quad_at);
  r3d_dl_vp_t vps[2]{};
  std::vector<r3d_dl_leaf_t> leaves(1);
  // First a quad facing the viewer in viewport 0, then random models in
  // both viewports; the second viewport has spot lighting.
  leaves[0].model = k_quad_at;
  leaves[0].ctab = k_r3d_ctab_start;
  const float ahead[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -10, 0, 0, 0, 1};
  std::memcpy(leaves[0].matrix, ahead, sizeof ahead);
  leaves[0].state = {1, 1, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 2; i++) {
    vps[i].light = random_placement(r).light;
    // Viewport 0 gets priority 1 and viewport 1 gets 0.
    vps[i].record.priority = int32_t(1 - i);
  }
  vps[1].record.spot_on = 1;
  for (uint32_t i = 0; i < 8; i++) {
    // Each model has a slot of 0x200 words; a longer one would lose its tail to the next copy.
    const uint32_t at = 0x400 + 0x200 * i;
    const model_words model = random_model(r);
    std::copy(model.words.begin(), model.words.end(), poly_.begin() + at);
    const placement_t p = random_placement(r);
    // The reference is good only until the next emplace_back(), which may move the leaves.
    r3d_dl_leaf_t& leaf = leaves.emplace_back();
    leaf.viewport = i % 2;
    leaf.model = at;
    leaf.ctab = p.ctab;
    std::memcpy(leaf.matrix, p.matrix, sizeof leaf.matrix);
    leaf.state = p.node;
  }
  // Built after the last leaf is added, because it keeps the raw pointer from leaves.data().
  const r3d_drawlist_t list{vps, 2, leaves.data(), uint32_t(leaves.size()), nullptr, 0, k_r3d_ctab_start};
  gm_cmp_counts_t c;

  // Without the switch at 2 nothing is compared.
  render_any(&list);
  gm_compare();
  gm_cmp_counts(&c);
  EXPECT_EQ(c.lists, 0u);

  scoped_switch compared("KT_R3D_GPU", "2");
  r3d_drawlist_reset();  // the switch is read again
  capture_log_begin();
  render_any(&list);  // both ways, then compared
  EXPECT_EQ(capture_log_end(), "");
  gm_cmp_counts(&c);
  // Two viewports with an opaque and a translucent list each.
  EXPECT_EQ(c.lists, 4u);
  EXPECT_GT(c.cpu_tris, 20u);
  EXPECT_EQ(c.gpu_tris, c.cpu_tris);
  // Triangles are counted once but exact matches per vertex, hence the factor 3.
  EXPECT_EQ(c.exact, 3 * c.gpu_tris);
  EXPECT_EQ(c.close + c.differing + c.state + c.bad_draw_state + c.count_mismatch, 0u);
  EXPECT_GT(c.culled, 0u);

  // The quad's first vertex, shared by its two triangles, moved in u.
  gd_view_t view;
  gd_view(&view);
  // The quad was the first leaf and is fully opaque, so it heads the opaque list of viewport 0.
  // The checks below make sure of its two triangles before the arena is changed.
  const r3d_gpu_draw_t* first = gd_list_item(&view.lists.opaque[0], 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->index_count, 6u);
  gm_vertex_t* quad_vertices = gm_vertex_arena(nullptr, nullptr) + first->base_vertex;
  const uint32_t corner = gm_index_arena(nullptr, nullptr)[first->first_index];
  quad_vertices[corner].uv[0] += 1;
  // Clears the counters, so the next gm_compare() judges the field already built again from zero,
  // without another render.
  r3d_gpu_vs_reset();
  capture_log_begin();
  gm_compare();
  gm_cmp_report();
  std::string log = capture_log_end();
  EXPECT_NE(log.find("[r3d-gpu] triangle differs (vp 0 list 0 model 000100):\n"), std::string::npos) << log;
  gm_cmp_counts(&c);
  // One arena vertex was changed, but each of the two triangles that use it counts its own copy.
  EXPECT_EQ(c.differing, 2u);
  EXPECT_EQ(c.exact, 3 * c.gpu_tris - 2);
  const std::string report = "[r3d-gpu] compare: lists 4  cpu tris " + std::to_string(c.cpu_tris) +
                             "  gpu-emulated tris " + std::to_string(c.gpu_tris) + "  exact " +
                             std::to_string(c.exact) +
                             "  within 2e-5 0  differing vertices 2  differing state 0  bad draw state 0  count "
                             "mismatch 0  (GPU-culled tris " +
                             std::to_string(c.culled) + ")\n";
  EXPECT_NE(log.find(report), std::string::npos) << log;

  // The quad turned away on the GPU side only: the CPU list keeps two
  // triangles more than the GPU draws.
  quad_vertices[corner].uv[0] -= 1;
  // Each vertex carries its own copy of the face normal and culls by it, so all four must be
  // turned.
  for (uint32_t i = 0; i < 4; i++) quad_vertices[i].face_normal[2] = -1;
  r3d_gpu_vs_reset();
  capture_log_begin();
  gm_compare();
  log = capture_log_end();
  EXPECT_NE(log.find("[r3d-gpu] vp 0 list 0: CPU path has 2 more triangles"), std::string::npos) << log;
  gm_cmp_counts(&c);
  // The mismatch is counted once for the list, not once for each of its two missing triangles.
  EXPECT_EQ(c.count_mismatch, 1u);
  EXPECT_EQ(c.gpu_tris + 2, c.cpu_tris);
}

// ---- extrapolated poses ----

TEST_F(GpuVs, TheLeadLineSumsUpTheNotedInstancesAndStartsAgain) {
  char text[1024];
  // Filled with text so that the empty string must come from the call.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(r3d_gpu_lead_check_line(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // 99 of 100 in the first quarter pixel is not past 99%: the 99th
  // percentile is the edge of the bucket of the last one, 10 px. One refresh
  // past, every one lies beyond the histogram's 64 px.
  for (int i = 0; i < 99; i++) r3d_gpu_lead_note(0.1f, 100, 2.5f);
  // The mean is (99 x 0.1 + 10) / 100 = 0.199. Buckets are 0.25 px wide, so 10 falls in the one
  // from 10 to 10.25, whose upper edge is reported. The second value, 100 px, is capped at 64 in
  // the percentile but kept whole in the mean and the maximum.
  r3d_gpu_lead_note(10, 100, 2.5f);
  EXPECT_EQ(r3d_gpu_lead_check_line(text, sizeof text), 0);
  EXPECT_STREQ(text,
               "[r3d-lead] 100 blending instances: present=vsync_lead's overshoot (extrapolated pose against the "
               "next field's motion), in pixels of the 3D canvas -- half a field past: mean 0.199, 99th % 10.25; "
               "one refresh (0.96 field) past: mean 100.000, 99th % 64.00, max 100.0; the field's own motion on "
               "screen (one field of latency) mean 2.50 px");
  // Writing the line cleared the sums, so a second call has nothing to report.
  EXPECT_EQ(r3d_gpu_lead_check_line(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
