// The scenery cell grid: a 32 x 32 grid of square cells over the course,
// through which the scenery task casts a fan of rays from the camera each
// field when the course has no precomputed scenery table. A ray walks cell
// by cell until it meets an opaque cell; every cell entered is marked seen,
// and a seen cell that holds scenery joins the cell list. The list is then
// sorted into 128 depth buckets of 8 units and turned into model ids,
// nearest first.
//
// Grid space is world space moved by half the extent on x and z, so the
// grid covers 0..E on both axes. Indexes outside 0..31 (a camera outside
// the extent) mark nothing.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"

// The cell-size record the ray routines take: 1 / c, c and 1.0.
struct grid_cell_record {
  float inv_cell;
  float cell;
  float one;
};

// One axis of a ray.
struct grid_axis {
  int32_t direction;  // -1 or 1
  int32_t cell;       // the current cell
  int32_t end;        // the end cell
  float delta;        // tDelta: the ray's length from one boundary to the next
  float next;         // tMax: its length to the next boundary
  float start;        // the start coordinate in cell units
};

// ---- the set-up ------------------------------------------------------------------------

// The grid's words from the course extent E: the float extents, the
// cell-size record, the quadrant corners and the 128 border points (each
// side by adding c from its start point).
void grid_set_up();

// ---- marking ---------------------------------------------------------------------------

// Clears the seen and near rows and the cell list.
void grid_clear();
// Marks a cell seen (and its near row too when copy is set), appending it
// to the cell list the first time when it holds scenery; answers 1 when
// the cell is opaque.
uint32_t grid_mark(uint32_t ix, uint32_t iz, bool copy);
// A ray's start cell: grid_mark with the near copy; the registered entry,
// which takes no boundary distance.
uint32_t grid_start_in(uint32_t ix, uint32_t iz);
// A cell a ray enters on its step'th step (near copy below step 5).
uint32_t grid_step_into(uint32_t ix, uint32_t iz, uint32_t step);

// ---- rays ------------------------------------------------------------------------------

// One axis from a to b for a ray of length L (in units of c x length).
grid_axis grid_axis_start(float length, float a, float b, const grid_cell_record& record);
// Walks one ray from (x0, z0) to (x1, z1), marking what it enters.
void grid_cast_ray(float x0, float z0, float x1, float z1, float inv_cell, float cell,
                   float one);
// The border index of a point on the grid's edge, -1 (or a value outside
// 0..127) for any other.
int32_t grid_edge_point(float x, float z, float inv_cell);
// Casts the ray at angle a from (gx, gz) (grid space) to the grid's edge;
// answers the border index where it ends.
int32_t grid_fan_edge(uint32_t angle, float gx, float gz, float inv_cell, float cell, float one);
// The quarter-turn fan from a + 0x2000 to a + 0x6000 from world (x, z).
void grid_cast_fan(uint32_t angle, float x, float z);
// The cells rays have entered (their start cells included) since start-up,
// the measure of a ray cast's work.
[[nodiscard]] uint64_t grid_cells_entered();

// ---- the set-up's border and the sort --------------------------------------------------

// The border side's directions.
enum class grid_side : uint32_t { x_grows = 0, x_shrinks = 8, z_grows = 16, z_shrinks = 24 };
// Stores (x, z) at table + 8 x index for index first..last, moving x or z
// by step in the direction after each.
void grid_edge_side(uint32_t table, int32_t first, int32_t last, float x, float z, float step,
                    grid_side side);
// Sorts the cell list into the depth buckets by the current matrix.
void grid_sort_cells();
// The model list from the buckets, nearest first; answers its count.
uint32_t grid_cells_to_models();
// Forgets the once-logged cuts (for tests).
void grid_reset();
