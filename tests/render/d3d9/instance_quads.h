// The instance quads: four meshes of one 8 x 8 pixel square, each flat in a
// colour of its own, drawn as one merged run whose instances come from the
// instance table by the vertex's slot, on a 64 x 64 target. Each mesh's
// instance row scales and places its square somewhere else, so a row taken
// for the wrong slot moves a colour or changes its size. The meshes get
// their slots in the reverse of their order in the arena (mesh 3 first),
// so a row taken by the mesh's place instead of its slot shows too. The
// squares' edges lie a quarter of a pixel past pixel edges, as the flat
// quad's do (flat_quad.h), so each covers exactly its placement's pixels.
// The GL row draws it with the real programs into a golden picture
// (tests/render/gl/golden); the Windows test draws it with the assembled
// forms and holds it to that picture. The caller has set up the back end
// and made the target, uploads the meshes, begins the pass (which binds the
// arena's buffers), draws them and then frees the slots.
#pragma once
#include <cstdint>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/d3d9/backend.h"
#include "render/d9/packet.h"
#include "render/d9/slots.h"
#include "tests/render/d3d9/flat_quad.h"

namespace kt_test {

constexpr uint32_t k_instance_quads_side = 64;
constexpr uint32_t k_instance_quads_background = 0x203040;
constexpr const char* k_instance_quads_golden = "d9_instance_quads.ppm";
constexpr uint32_t k_instance_quads = 4;

// A mesh's colour and its instance's placement: the square's top-left
// pixel and its scale across and down (whole numbers, so every edge stays a
// quarter of a pixel past a pixel edge).
struct instance_quad {
  uint32_t colour;
  uint32_t left, top;
  uint32_t scale_x, scale_y;
};
constexpr instance_quad k_instance_quad[k_instance_quads] = {{0xFF0000, 4, 4, 1, 1},
                                                             {0x40C0FF, 20, 6, 2, 1},
                                                             {0x00FF00, 6, 24, 1, 3},
                                                             {0xFFC040, 36, 36, 3, 2}};

// The mesh whose square covers the pixel, or -1.
inline int instance_quad_at(uint32_t x, uint32_t y) {
  for (uint32_t k = 0; k < k_instance_quads; ++k) {
    const instance_quad& q = k_instance_quad[k];
    if (x >= q.left && x < q.left + 8 * q.scale_x && y >= q.top && y < q.top + 8 * q.scale_y) return int(k);
  }
  return -1;
}

// The meshes' vertices (mesh k at vertices 4 k) and indices (mesh k's at
// 6 k, relative to its first vertex) reset into the arena, each mesh's
// range given its slot first (mesh 3's first).
inline void instance_quads_upload(r3d_d9_ctx_t* ctx) {
  // The square in model space: 8 pixels of 1/32 of clip space each.
  const float corners[4][2] = {{0, 0}, {0.25f, 0}, {0.25f, -0.25f}, {0, -0.25f}};
  std::vector<gm_vertex_t> v;
  std::vector<uint32_t> indices;
  std::vector<gm_mesh_range_t> meshes;
  for (uint32_t k = 0; k < k_instance_quads; ++k) {
    for (const auto& c : corners) {
      v.push_back(flat_vertex(c[0], c[1]));
      v.back().direct_colour = k_instance_quad[k].colour;
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(i);
    meshes.push_back(gm_mesh_range_t{4 * k, 4, 6 * k, 6});
  }
  r3d_d9_slots_reset();
  for (uint32_t k = k_instance_quads; k-- > 0;) r3d_d9_slot_range(4 * k, 4);
  be_reset(ctx, v.data(), uint32_t(v.size()), indices.data(), uint32_t(indices.size()), meshes.data(),
           uint32_t(meshes.size()));
}

// The meshes drawn in the flat pass as one merged run: each mesh's
// instance row written to the instance table at its slot (the rows given
// by slot, not compacted), the run's indices merged, the run drawn. Answers
// false when a mesh has no slot.
inline bool instance_quads_draw(r3d_d9_ops_t* ops) {
  flat_pass_begin(ops, k_instance_quads_side);
  static r3d_d9_inst_consts_t rows[k_instance_quads];
  static r3d_gpu_draw_t draws[k_instance_quads];
  static r3d_d9_packet_t packet;
  uint32_t row_slots[k_instance_quads];
  for (uint32_t k = 0; k < k_instance_quads; ++k) {
    const int slot = r3d_d9_mesh_slot(4 * k);
    if (slot < 0 || slot >= int(k_instance_quads)) return false;
    const instance_quad& q = k_instance_quad[k];
    r3d_d9_inst_consts_t& r = rows[slot];
    r = r3d_d9_inst_consts_t{};
    // x' = scale_x x + left edge, y' = scale_y y + top edge, z as it is;
    // the edges a quarter of a pixel (1/128) past the placement's.
    r.f[0] = float(q.scale_x);
    r.f[3] = -1.0f + float(q.left) / 32.0f + 1.0f / 128;
    r.f[5] = float(q.scale_y);
    r.f[7] = 1.0f - float(q.top) / 32.0f - 1.0f / 128;
    r.f[10] = 1;
    r.f[12] = 1;
    r.f[13] = 1;
    row_slots[k] = uint32_t(slot);
    draws[k] = r3d_gpu_draw_t{6 * k, 6, 4 * k, 0, 0, 0, 0, 0};
  }
  packet = r3d_d9_packet_t{};
  packet.gframe.draws = draws;
  packet.gframe.ndraws = k_instance_quads;
  packet.frame.gpu = &packet.gframe;
  const r3d_d9_run_t run{0, k_instance_quads, 6 * k_instance_quads, 1};
  const uint32_t compact = ops->rows_compact_range_kept.first;
  ops->rows_compact_range_kept.first = 0;
  be_prep(ops->ctx, &packet, &run, 1, rows, row_slots, k_instance_quads);
  be_run(ops->ctx, 0, &run, draws, nullptr);
  ops->rows_compact_range_kept.first = compact;
  return true;
}

}  // namespace kt_test
