// The GPU frame record over a test's own arrays: every test build that
// fakes a GPU frame keeps the same arrays under the same names (arena_v,
// arena_i, dirty, gpu_vp, inst, draws, ctab) and points the record at them
// here.
#pragma once
#include <cstdint>

#include "r3d/gpu/r3d_gpu_frame.h"

namespace kt_test {

// Whole arenas (ndirty -1) unless whole is 0, when the listed ranges are
// dirty; one colour table.
template <class Build>
r3d_gpu_frame_t gpu_frame_over(const Build& b, uint32_t arena_gen, int whole, int32_t step) {
  r3d_gpu_frame_t g{};
  g.verts = b.arena_v.data();
  g.nverts = uint32_t(b.arena_v.size());
  g.idx = b.arena_i.data();
  g.nidx = uint32_t(b.arena_i.size());
  g.arena_gen = arena_gen;
  g.dirty = b.dirty.data();
  g.ndirty = whole ? -1 : int32_t(b.dirty.size());
  g.vp = b.gpu_vp.data();
  g.inst = b.inst.data();
  g.ninst = uint32_t(b.inst.size());
  g.draws = b.draws.data();
  g.ndraws = uint32_t(b.draws.size());
  g.ctab = b.ctab.data();
  g.nctab = 1;
  g.step = step;
  return g;
}

}  // namespace kt_test
