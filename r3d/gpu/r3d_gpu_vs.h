// The GPU vertex program stated on the CPU, and the field-wide comparison of
// the GPU path with the CPU path. gm_vs lights and projects one mesh vertex
// for one instance exactly as the vertex program for cached meshes does, and
// gives the CPU vertex and batch the model decode would give for the same
// polygon; it is the oracle the GPU back ends are held to. gm_compare runs
// it over a whole field built both ways (KT_R3D_GPU=2) and counts what
// agrees. The module also keeps the statistics of extrapolated poses that
// the interpolation feeds and r3d_gpu_lead_check_line prints.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"

// ---- the vertex program ----

// Lights and projects mesh vertex v for instance inst in the viewport whose
// constants are vp, with the board step (times ten), the colour tables
// (nctab tables of 4096 words; an entry past them reads 0) and the
// viewport's spot flag. Fills out and the batch's flags, texture origin,
// size and format (its other fields 0) and answers 1; answers 0, both
// outputs zeroed, when the vertex's polygon is not drawn: no alpha, or its
// side faces away. Pure: safe on any thread.
int gm_vs(const gm_vertex_t* v, const r3d_gpu_inst_t* inst, const r3d_gpu_vp_t* vp, int step, const uint32_t* ctab,
          uint32_t nctab, int spot, r3d_vertex_t* out, r3d_batch_t* batch);
// The same, for the alternative renderers' checker.
int r3d_gpu_vs_ref(const gm_vertex_t* v, const r3d_gpu_inst_t* inst, const r3d_gpu_vp_t* vp, int step,
                   const uint32_t* ctab, uint32_t nctab, int spot, r3d_vertex_t* out, r3d_batch_t* batch);

// ---- the comparison of a field ----

// With KT_R3D_GPU at 2 (read once): every triangle of the field's GPU draw
// lists, evaluated with gm_vs, against the next CPU triangle of the same
// viewport's batch list of the same kind. Runs on the building thread right
// after the CPU batches and the GPU frame were made, reading the calling
// thread's work state, the frame's records and the mesh arenas. Logs the
// first differences; the first run registers gm_cmp_report at exit.
void gm_compare();
// Prints the comparison's totals.
void gm_cmp_report();

// The totals since the reset. Vertices are counted by their worst float.
struct gm_cmp_counts_t {
  uint64_t lists;           // viewport lists compared
  uint64_t cpu_tris;        // triangles the CPU lists held
  uint64_t gpu_tris;        // triangles evaluated and not culled
  uint64_t exact;           // vertices equal to the bit
  uint64_t close;           // vertices within the tolerance
  uint64_t differing;       // vertices beyond it
  uint64_t state;           // triangles whose batch state differs
  uint64_t bad_draw_state;  // triangles drawn in a pass their flags do not ask for
  uint64_t count_mismatch;  // lists whose two sides hold different triangle counts
  uint64_t culled;          // triangles gm_vs culled
};
void gm_cmp_counts(gm_cmp_counts_t* out);

// ---- extrapolated poses ----

// One blending instance measured by the interpolation: the overshoot of its
// extrapolated pose half a field and one refresh past, and the field's own
// motion on screen, all in pixels of the 3D canvas.
void r3d_gpu_lead_note(float half_field_px, float refresh_px, float own_motion_px);
// The statistics of the instances noted since the last line, as one line
// into text (size bytes), after which they start again; an empty text when
// none was noted. Answers 0.
int r3d_gpu_lead_check_line(char* text, uint32_t size);

// ---- tests and start-up ----

// The pose statistics forgotten.
void r3d_gpu_lead_reset();
// Totals, the running count of logged differences and the pose statistics
// forgotten. The exit report, once registered, stays registered.
void r3d_gpu_vs_reset();
