// The GPU frame: leaves of a draw list turned into instances with their
// metadata, viewport records, colour tables and draw items; the items'
// pages; what happens when its arrays cannot grow; and a whole build with a
// GPU back end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/ppc/field_clock.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;

// A unit square in the plane z = 0, its corners in order round the edge. As a quad it becomes two
// triangles, 6 indices.
const std::vector<vertex_words> k_square = {vertex(1, 0, 0, 8, 8), vertex(1, 1, 0), vertex(0, 1, 0),
                                            vertex(0, 0, 0)};

// An opaque quad: 6 opaque indices.
model_words quad() { return model_words().add(header(k_quad, k_last), k_square); }
// An opaque quad, then a half-alpha quad, then a textured quad with texture
// translucency: 6 opaque indices and two runs of 6.
model_words mixed() {
  // k_last marks the end of the model, so it is on this third header and missing from the two
  // before it.
  header_t textured = header(k_quad, k_last, k_opaque | k_textured | 1);
  return model_words()
      .add(header(k_quad), k_square)
      .add(header(k_quad | k_half_alpha), k_square)
      .add(textured, k_square);
}

// Feeds hand-made viewport items and leaves straight into the GPU frame, without a scene or a
// walk. A test starts a field with gd_begin, hands over leaves through more() and reads the result
// with view(); the meshes come from the mesh cache, which decodes the models placed in poly_.
class GpuFrame : public kt_test::GuestTest {
 protected:
  // Both models and the one a test puts at 0x300 end below 0x400, where leaf() has its colour
  // table by default, so writing table words does not change a model.
  static constexpr uint32_t k_quad_at = 0x100;
  static constexpr uint32_t k_mixed_at = 0x200;

  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_scene_reset();
    poly_.assign(0x10000, 0);
    place(quad(), k_quad_at);
    place(mixed(), k_mixed_at);
    // The work area keeps this pointer, so poly_ must keep its size from here on.
    r3d_work()->mem.poly = poly_.data();
    r3d_work()->mem.poly_bytes = poly_.size() * 4;
    for (uint32_t i = 0; i < 4; i++) items_[i] = item(i);
  }
  void TearDown() override {
    // The allocator comes first, so a test that left allocations failing does not affect the
    // resets after it or the next test.
    r3d_alloc_reset();
    r3d_gpu_frame_reset();
    r3d_gpu_mesh_reset();
    r3d_gpu_cache_reset();
    r3d_scene_reset();
  }

  void place(const model_words& m, uint32_t at) { std::copy(m.words.begin(), m.words.end(), poly_.begin() + at); }

  // The items differ in priority, width and the camera's last column, so a record taken from the
  // wrong item shows. The light starts with the frustum's left, right, bottom and top.
  static r3d_dl_vp_t item(uint32_t i) {
    r3d_dl_vp_t it{};
    it.address = 0x1000 + i;
    it.record.priority = int32_t(i % 2);
    it.record.width = float(100 + i);
    it.light = {-1, 3, -2, 2, {0.5f, 0.25f, -1}, 0.75f, 0.125f, 1, 0.01f, 0.5f, 0};
    for (int r = 0; r < 3; r++) it.camera[r][r] = 1;
    it.camera[0][3] = float(i);
    return it;
  }
  // The matrix counts from 1 to 16, so a wrong row or column is visible in its values. The state
  // begins with the LOD scale, 2, and the opacity.
  static r3d_dl_leaf_t leaf(uint32_t model, float opacity = 1, uint32_t viewport = 0, uint32_t ctab = 0x400) {
    r3d_dl_leaf_t l{};
    l.model = model;
    l.viewport = viewport;
    l.ctab = ctab;
    for (int i = 0; i < 16; i++) l.matrix[i] = float(i + 1);
    l.state = {2, opacity, 5, 7, 3, 0};
    l.identity = 0x1234;
    l.snap = 1;
    l.owner = 0x99;
    return l;
  }
  // nvp counts items from the start of items_ and must not exceed its 4 entries.
  void more(uint32_t nvp, const std::vector<r3d_dl_leaf_t>& leaves) {
    gd_more_v(items_, nvp, leaves.data(), uint32_t(leaves.size()));
  }
  // The view holds pointers into the frame's arrays. Growth can replace those, so a test takes a
  // new view after adding leaves.
  static gd_view_t view() {
    gd_view_t v;
    gd_view(&v);
    return v;
  }
  // Goes through gd_list_item because a list's items lie on separate pages, not in one array.
  static std::vector<r3d_gpu_draw_t> items(const gm_draw_list_t& list) {
    std::vector<r3d_gpu_draw_t> out;
    for (uint32_t i = 0; i < list.count; i++) out.push_back(*gd_list_item(&list, i));
    return out;
  }

  std::vector<uint32_t> poly_;
  r3d_dl_vp_t items_[4];
};

// ---- leaves ----

TEST_F(GpuFrame, ALeafBecomesAnInstanceWithItsMetadataAndItsViewportARecord) {
  gd_begin(1);
  more(1, {leaf(k_quad_at)});
  const gd_view_t v = view();
  ASSERT_EQ(v.ninst, 1u);
  const r3d_gpu_inst_t& inst = v.inst[0];
  // Rows 0 and 2 of the leaf's matrix, its elements 0 to 3 and 8 to 11.
  const float r0[4] = {1, 2, 3, 4}, r2[4] = {9, 10, 11, 12};
  EXPECT_EQ(std::memcmp(inst.r0, r0, sizeof r0), 0);
  EXPECT_EQ(std::memcmp(inst.r2, r2, sizeof r2), 0);
  EXPECT_EQ(inst.im[0], 1.0f);
  EXPECT_EQ(inst.im[1], 0.5f);  // the reciprocal of the LOD scale
  // The first integer is the number of the colour table in this field, 0 for the first one, not
  // its address. The other three are carried over from the leaf's state.
  EXPECT_EQ(inst.iu[0], 0u);
  EXPECT_EQ(inst.iu[1], 5u);
  EXPECT_EQ(inst.iu[2], 7u);
  EXPECT_EQ(inst.iu[3], 3u);
  const r3d_gpu_meta_t& meta = v.meta[0];
  EXPECT_EQ(meta.identity, 0x1234u);
  EXPECT_EQ(meta.snap, 1u);
  EXPECT_EQ(meta.owner, 0x99u);
  EXPECT_EQ(meta.model, k_quad_at);

  // The frustum -1..3 by -2..2 gives the projection.
  const r3d_gpu_vp_t& vp = v.vp[0];
  // The window is 4 wide and 4 high, so both scales are 2 / 4 = 0.5. Its centre is off the axis
  // across, (3 - 1) / 4 = 0.5, but not vertically, (2 - 2) / 4 = 0.
  EXPECT_EQ(vp.proj[0], 0.5f);
  EXPECT_EQ(vp.proj[1], 0.5f);
  EXPECT_EQ(vp.proj[2], 0.5f);
  EXPECT_EQ(vp.proj[3], 0.0f);
  EXPECT_EQ(vp.sun[2], -1.0f);
  EXPECT_EQ(vp.sun_level, 0.75f);
  EXPECT_EQ(vp.no_negative_light, 1);
  EXPECT_EQ(vp.fog_offset, 0.5f);
  EXPECT_EQ(vp.camera[0], 1.0f);
  // Converting an item also puts its viewport record into the work area, here with item 0's width
  // of 100.
  EXPECT_EQ(r3d_work()->viewports[0].width, 100.0f);

  // A zero LOD scale leaves normals unscaled.
  r3d_dl_leaf_t flat = leaf(k_quad_at);
  // The reciprocal of 0 would be infinite, so 1 is used instead.
  flat.state.scale = 0;
  gd_begin(1);
  more(1, {flat});
  EXPECT_EQ(view().inst[0].im[1], 1.0f);
}

TEST_F(GpuFrame, OpacityAndTheMeshesListsChooseTheDraws) {
  // The mixed model has three quads, 18 indices. Drawn opaque it splits into 6 + 6 + 6 by list and
  // run; below the opacity threshold, between 0.998 and 0.999, the lists no longer matter and one
  // blended draw of state 2 covers the whole mesh.
  struct Case {
    const char* what;
    uint32_t model;
    float opacity;
    std::vector<std::pair<uint32_t, uint32_t>> opaque;       // {count, kill}
    std::vector<std::pair<uint32_t, uint32_t>> translucent;  // {state, count}
  } cases[] = {
      {"opaque", k_quad_at, 1, {{6, 0}}, {}},
      {"0.999 is still opaque", k_quad_at, 0.999f, {{6, 0}}, {}},
      {"0.998 is one blended draw of every triangle", k_quad_at, 0.998f, {}, {{2, 6}}},
      {"opacity 0 is not drawn", k_quad_at, 0, {}, {}},
      {"opaque indices, then an alpha run and a texture run", k_mixed_at, 1, {{6, 0}}, {{2, 6}, {1, 6}}},
      {"a translucent leaf draws all 18 as one", k_mixed_at, 0.5f, {}, {{2, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gd_begin(1);
    more(1, {leaf(c.model, c.opacity)});
    const gd_view_t v = view();
    std::vector<std::pair<uint32_t, uint32_t>> opaque, translucent;
    for (const r3d_gpu_draw_t& d : items(v.lists.opaque[0])) {
      EXPECT_EQ(d.state, 0);
      opaque.emplace_back(d.index_count, d.kill);
    }
    // Translucent draws may discard pixels whether they come from a run or from the leaf's own
    // opacity.
    for (const r3d_gpu_draw_t& d : items(v.lists.translucent[0])) {
      EXPECT_EQ(d.kill, 1);
      translucent.emplace_back(d.state, d.index_count);
    }
    EXPECT_EQ(opaque, c.opaque);
    EXPECT_EQ(translucent, c.translucent);
    // A leaf with opacity 0 does not even take an instance.
    EXPECT_EQ(v.ninst, c.opacity > 0 ? 1u : 0u);
  }
  // The draws of one mesh share its first vertex and follow its index ranges.
  const gm_mesh_t* mesh = gm_mesh_find(k_mixed_at);
  ASSERT_NE(mesh, nullptr);
  // The field of the last case is still there: the mixed model at half opacity, whose one draw
  // starts at the mesh's list of all triangles and not at the opaque one.
  const r3d_gpu_draw_t* d = gd_list_item(&view().lists.translucent[0], 0);
  EXPECT_EQ(d->first_index, mesh->first_all);
  EXPECT_EQ(d->base_vertex, mesh->first_vertex);
}

TEST_F(GpuFrame, AContourMeshsOpaqueDrawMayDiscardPixels) {
  header_t h = header(k_quad, k_last, k_opaque | k_textured | 1u << 7);
  // Word 6 is changed after header() has built it and before the model is placed: the contour bit
  // is set and the three lowest bits are cleared. The mesh stays in the opaque list, but its draw
  // has kill 1 where the plain quad has 0.
  h[6] |= k_contour_bit;
  h[6] &= ~7u;
  place(model_words().add(h, k_square), 0x300);
  gd_begin(1);
  more(1, {leaf(0x300)});
  const std::vector<r3d_gpu_draw_t> opaque = items(view().lists.opaque[0]);
  ASSERT_EQ(opaque.size(), 1u);
  EXPECT_EQ(opaque[0].kill, 1);
}

// The counts are totals so far: a call with the same totals adds nothing,
// and a viewport's camera is taken again from its item.
TEST_F(GpuFrame, GdMoreVConvertsOnlyWhatIsNew) {
  gd_begin(1);
  std::vector<r3d_dl_leaf_t> leaves = {leaf(k_quad_at), leaf(k_quad_at, 1, 1)};
  // Calls the function itself, because more() would hand over both leaves and this first call must
  // see one.
  gd_more_v(items_, 1, leaves.data(), 1);
  // Changed between two calls: row 2, column 3 is element 2 x 4 + 3 = 11 of the flat camera in the
  // record. The new value must arrive although viewport 0 was already converted.
  items_[0].camera[2][3] = 42;
  more(2, leaves);
  more(2, leaves);
  const gd_view_t v = view();
  EXPECT_EQ(v.ninst, 2u);
  EXPECT_EQ(v.nvp, 2u);
  EXPECT_EQ(v.lists.opaque[0].count, 1u);
  EXPECT_EQ(v.lists.opaque[1].count, 1u);
  EXPECT_EQ(v.vp[0].camera[11], 42.0f);
  EXPECT_EQ(v.meta[1].viewport, 1u);

  // A leaf whose viewport has no item is not drawn.
  gd_begin(1);
  // items_ has an entry 3, but the call announces one viewport, and that count decides.
  more(1, {leaf(k_quad_at, 1, 3)});
  EXPECT_EQ(view().ninst, 0u);
}

// ---- colour tables ----

TEST_F(GpuFrame, ColourTablesAreReadOncePerBaseAndTheMoreThan1024thSharesTableZero) {
  poly_[0x400] = 0xAABBCC00;
  poly_[0x400 + 4095] = 7;
  gd_begin(1);
  // Two viewports use the same base, so the words are read once and both instances refer to table
  // 0.
  more(2, {leaf(k_quad_at, 1, 0, 0x400), leaf(k_quad_at, 1, 1, 0x400)});
  gd_view_t v = view();
  EXPECT_EQ(v.nctab, 1u);
  EXPECT_EQ(v.inst[1].iu[0], 0u);
  EXPECT_EQ(v.ctab[0], 0xAABBCC00u);
  EXPECT_EQ(v.ctab[4095], 7u);

  // Words wrap at 2^20 and read 0 past the memory.
  gd_begin(1);
  // The fixture's memory ends at word 0x10000, so the table at 0x80000 reads as zeros. The one at
  // 0xFFFFF starts on the last address and goes on from 0, so its word 0x401 is the one at 0x400;
  // being the second table, it starts at 4096.
  more(1, {leaf(k_quad_at, 1, 0, 0x80000), leaf(k_quad_at, 1, 0, 0xFFFFF)});
  v = view();
  ASSERT_EQ(v.nctab, 2u);
  EXPECT_EQ(v.ctab[0], 0u);
  EXPECT_EQ(v.ctab[4096 + 0x401], 0xAABBCC00u);

  std::vector<r3d_dl_leaf_t> leaves;
  // 1026 different bases, 16 words apart. The last two find no free table and use table 0, so
  // their leaves are still drawn, with the colours of another base.
  for (uint32_t i = 0; i < 1026; i++) leaves.push_back(leaf(k_quad_at, 1, 0, i * 16));
  gd_begin(1);
  more(1, leaves);
  v = view();
  EXPECT_EQ(v.nctab, 1024u);
  EXPECT_EQ(v.ninst, 1026u);
  EXPECT_EQ(v.inst[1023].iu[0], 1023u);
  EXPECT_EQ(v.inst[1024].iu[0], 0u);
  EXPECT_EQ(v.inst[1025].iu[0], 0u);
  EXPECT_EQ(v.ctab_base[1023], 1023u * 16);
}

// ---- draw-item pages ----

TEST_F(GpuFrame, ItemsFillPagesOf256AndPast128PagesAreDroppedAndCounted) {
  gd_begin(1);
  r3d_gpu_draw_t item{};
  // The lists belong to the test while the pages come from the frame's common pool, so one list
  // can use up the pages another would need.
  gm_draw_list_t lists[2]{};
  for (uint32_t i = 0; i < 257; i++) {
    item.instance = i;
    // The first push takes a page and the 257th a second one, where item 256 is the first entry.
    gd_push(&lists[0], item);
  }
  gd_counts_t c;
  gd_counts(&c);
  EXPECT_EQ(c.pages_used, 2u);
  EXPECT_EQ(gd_list_item(&lists[0], 256)->instance, 256u);
  EXPECT_NE(lists[0].pages[0], lists[0].pages[1]);

  // The other 126 pages go to the second list; its next page is refused.
  for (uint32_t i = 0; i < 126 * 256; i++) gd_push(&lists[1], item);
  const uint64_t failures = r3d_gpu_grow_failures();
  // The list is exactly full, so this item needs page 129. It is dropped and counted, and the
  // list's own count does not change, so readers do not look for it.
  gd_push(&lists[1], item);
  gd_counts(&c);
  EXPECT_EQ(c.pages_used, 128u);
  EXPECT_EQ(c.items_past, 1u);
  EXPECT_EQ(lists[1].count, 126u * 256);
  EXPECT_EQ(r3d_gpu_grow_failures(), failures + 1);
  // The first list still has room on its page.
  gd_push(&lists[0], item);
  // Its second page holds 2 of 256 items, and a page already taken needs nothing from the pool.
  EXPECT_EQ(lists[0].count, 258u);

  // A new field starts with no pages in use; the peak stays.
  gd_begin(1);
  // The pages went back to the pool with gd_begin, so the two local lists name pages they no
  // longer own and must not be used further.
  gd_counts(&c);
  EXPECT_EQ(c.pages_used, 0u);
  EXPECT_EQ(c.pages_peak, 128u);
}

// ---- growth ----

TEST_F(GpuFrame, ArraysThatCannotGrowLoseTheLeafAndTheFieldGoesOn) {
  // No frame array can get its first memory, so both leaves and their colour table are lost
  // without stopping the program.
  r3d_alloc_install({.modules = k_r3d_alloc_frame, .succeed = 0});
  gd_begin(1);
  more(1, {leaf(k_quad_at), leaf(k_quad_at)});
  gd_counts_t c;
  gd_counts(&c);
  EXPECT_EQ(view().ninst, 0u);
  EXPECT_EQ(view().nctab, 0u);

  // Allowed again, the next field draws.
  r3d_alloc_reset();
  // The failure does not stick: a new field asks for the memory again.
  gd_begin(1);
  more(1, {leaf(k_quad_at)});
  EXPECT_EQ(view().ninst, 1u);
  EXPECT_EQ(view().lists.opaque[0].count, 1u);
}

TEST_F(GpuFrame, WhileArraysAreSharedGrowthRetiresTheOldOnes) {
  // With this on, arrays that are outgrown are set aside instead of freed, for a reader that still
  // holds pointers to them.
  gd_keep_arrays(1);
  gd_begin(1);
  std::vector<r3d_dl_leaf_t> leaves(1025, leaf(k_quad_at));
  // 1024 leaves fill the first capacity exactly, so old points at an array without room for one
  // more.
  more(1, {leaves.begin(), leaves.begin() + 1024});
  const r3d_gpu_inst_t* old = view().inst;
  // The same list with one more leaf: the 1025th causes the growth, and two arrays are set aside.
  more(1, leaves);
  gd_counts_t c;
  gd_counts(&c);
  EXPECT_EQ(c.retired, 2u);
  EXPECT_NE(view().inst, old);
  EXPECT_EQ(old[1023].iu[1], 5u);  // still readable until freed
  EXPECT_EQ(view().inst[1023].iu[1], 5u);
  EXPECT_EQ(view().ninst, 1025u);
  // From here on old points to freed memory, so it must be read before this call.
  gd_free_retired();
  gd_counts(&c);
  EXPECT_EQ(c.retired, 0u);
  // The setting outlives the test's own objects, so it is switched off again for whatever runs
  // next.
  gd_keep_arrays(0);
}

// ---- a whole build ----

class GpuFrameBuild : public GpuFrame {
 protected:
  // One quad at 10 units in front of the camera, as a model in the polygon
  // mirror and a scene written through the recording calls.
  static void write_scene() {
    // The quad lies in the plane x = 0, and its node moves it 10 along x, the way the camera
    // looks.
    header_t h = header(k_quad, k_last, k_opaque, 0);
    h[1] |= normal(-1);
    model_words m;
    m.add(h, {vertex(0, 0, 0), vertex(0, 1, 0), vertex(0, 1, 1), vertex(0, 0, 1)});
    // A zero result means the model was not stored. The assertion ends write_scene but not the
    // test that called it.
    ASSERT_NE(r3d_api_model_write(k_model_kind_upload, k_cause_other, 0x40, m.words.data(),
                                  uint32_t(m.words.size())),
              0u);
    const viewport_words vp = canvas_viewport(pool_node(0), 0xFF);
    scene_writer()
        .begin()
        .matrix(0, identity_matrix())
        .lod_words(0, {0, float_word(1), 0, float_word(1), 0, float_word(1), 0, float_word(1)})
        .node(translated_node(0, 0x40, 10, 0, 0))
        .viewport(k_cull_viewports, vp)
        .end()
        .dma_all()
        .flush();
  }
};

TEST_F(GpuFrameBuild, WithABackEndTheBuildMakesAGpuFrameAndCachedMeshesUploadNothing) {
  r3d_api_prealloc();
  write_scene();
  r3d_gpu_enable(1);
  const r3d_frame_t* f = r3d_build();
  ASSERT_NE(f->gpu, nullptr);
  const r3d_gpu_frame_t* g = f->gpu;
  // The CPU road's vertices and batches stay empty, because the GPU frame takes their place.
  EXPECT_EQ(f->vertex_count, 0u);
  EXPECT_EQ(f->batch_count, 0u);
  EXPECT_EQ(f->viewport_count, 1u);
  ASSERT_EQ(g->ninst, 1u);
  ASSERT_EQ(g->ndraws, 1u);
  EXPECT_EQ(g->draws[0].state, 0);
  EXPECT_EQ(g->draws[0].index_count, 6u);
  EXPECT_EQ(g->nverts, 4u);
  EXPECT_EQ(g->inst[0].r2[3], -10.0f);  // w = 10, as on the CPU road
  EXPECT_EQ(g->meta[0].model, 0x40u);
  EXPECT_EQ(g->ndirty, -1);  // the first upload is the whole arena
  EXPECT_EQ(g->step, r3d_step());
  EXPECT_EQ(g->pmv, nullptr);
  EXPECT_EQ(g->nnewest, 0u);
  EXPECT_EQ(g, r3d_gpu_frame());

  // Reports the whole-arena upload as done; otherwise the next build would ask for it again.
  r3d_gpu_ack();
  uint64_t built = 0;
  gm_built_counts(&built, nullptr);
  f = r3d_build();
  ASSERT_NE(f->gpu, nullptr);
  // The mesh is found unchanged in the cache: the quad is drawn again with nothing to upload and
  // nothing decoded.
  EXPECT_EQ(f->gpu->ndirty, 0);
  EXPECT_EQ(f->gpu->ndraws, 1u);
  uint64_t again = 0;
  gm_built_counts(&again, nullptr);
  EXPECT_EQ(again, built);

  // Without the back end the same scene is drawn on the CPU again.
  r3d_gpu_enable(0);
  f = r3d_build();
  EXPECT_EQ(f->gpu, nullptr);
  // The CPU road writes three vertices per triangle, 2 x 3 = 6, where the cached mesh shares its
  // corners and has 4.
  EXPECT_EQ(f->vertex_count, 6u);
  EXPECT_EQ(f->batch_count, 1u);
}

// KT_R3D_GHASH writes the field number and the frame's hash per GPU build;
// 2 also hashes the uploaded ranges.
TEST_F(GpuFrameBuild, TheHashSwitchWritesOneLinePerGpuBuild) {
  r3d_api_prealloc();
  write_scene();
  r3d_gpu_enable(1);
  // Starts without a file, so that lines of an earlier run cannot get into the comparison.
  std::remove("ghash.txt");
  std::string expected;
  {
    scoped_switch ghash("KT_R3D_GHASH", "1");
    for (int i = 0; i < 2; i++) {
      const r3d_frame_t* f = r3d_build();
      char line[64];
      // The line is rebuilt in the file's format. Its longest form, 20 digits, a space, 16 digits
      // and a line end, fits the 64 bytes.
      std::snprintf(line, sizeof line, "%llu %016llx\n", (unsigned long long)kaltorrecomp_frame_count(),
                    (unsigned long long)gd_frame_hash(f->gpu, 0));
      expected += line;
      // No upload is acknowledged in this test, so ranges are pending in both builds and the hash
      // that includes them differs.
      EXPECT_NE(gd_frame_hash(f->gpu, 1), gd_frame_hash(f->gpu, 0));
    }
    // Must come before the file is read, since lines still in its buffer would be missing.
    r3d_scene_reset();  // closes the file
  }
  EXPECT_EQ(file_bytes("ghash.txt"), expected);
  std::remove("ghash.txt");
}

TEST_F(GpuFrameBuild, TheListsLineNamesEveryCapacity) {
  r3d_api_prealloc();
  write_scene();
  r3d_gpu_enable(1);
  (void)r3d_build();
  char text[512];
  r3d_gpu_lists_text(text, sizeof text);
  // Fragments are compared instead of the whole line, because other numbers in it may vary.
  EXPECT_NE(std::strstr(text, "dirty "), nullptr) << text;
  EXPECT_NE(std::strstr(text, ", draw chunks 128 of 256 entries (past 0), instances 1024, "), nullptr) << text;
  EXPECT_NE(std::strstr(text, ", colour tables 16, mesh table "), nullptr) << text;
  char tiny[8];
  r3d_gpu_lists_text(tiny, sizeof tiny);
  // The text is cut to the buffer: 7 characters and the terminating zero.
  EXPECT_EQ(std::strlen(tiny), 7u);
}

TEST_F(GpuFrame, TheActiveSwitchForcesTheBackEndsChoice) {
  // Unset, the switch follows the back end; "0" turns the GPU road off although there is a back
  // end, and "1" turns it on without one.
  struct Case {
    const char* value;
    int backend, active;
  } cases[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"0", 1, 0}, {"1", 0, 1}, {"2", 1, 0}, {"5", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    scoped_switch gpu("KT_R3D_GPU", c.value);
    // The reset comes after the switch is set, so that a choice kept from the row before cannot
    // answer for this one.
    r3d_drawlist_reset();
    r3d_gpu_enable(c.backend);
    EXPECT_EQ(r3d_gpu_active(), c.active);
  }
}

}  // namespace
