// The course ground: the 128 x 128 grid of 16-unit cells over the course,
// each cell naming a list of the ground polygons that touch it; the probes
// that find the polygon and the height under a point (planar for placing
// cars on the road, curved for the player car's body); and the ground
// search that walks one cell's list, keeps the polygons whose outline holds
// the point and chooses the one whose height lies nearest the point's own.
//
// The course set-up writes the tables (ground_map.h names the words that
// point at them); this module only reads them. Arithmetic is single
// precision: each difference, product and sum is rounded to a float as it
// is formed, kept in double precision between roundings.
//
// Routine rows (CARS_GROUND_ROUTINES in car_routines.h) and their native
// routines where the names differ:
//   ground_cell        ground_grid_cell
//   ground_probe       ground_probe_car (ground_probe_mode, mode 8)
//   ground_probe_fine  ground_probe_fine (ground_probe_mode, mode 2)
//   ground_search      ground_search
//   edge_side          ground_edge_side (the inside test's early exit)
//   solve_quadratic    ground_solve_quadratic
//   patch_height       patch_height (the search's curved branch)
#pragma once
#include <cstdint>

#include "game/cars/car_routines.h"
#include "game/cars/ground_map.h"
#include "game/system/system_services.h"

// ---- the grid ------------------------------------------------------------------------------

constexpr uint32_t k_ground_columns = 128;
constexpr uint32_t k_ground_cells = k_ground_columns * k_ground_columns;
constexpr int32_t k_ground_cell_shift = 4;      // 16 units a cell
constexpr int32_t k_ground_grid_origin = 1024;  // the grid starts at x = z = -1024
constexpr uint32_t k_ground_cell_mask = k_ground_columns - 1;
constexpr uint32_t k_ground_row_shift = 7;

// A list is a u32 count, then that many u32 entries: the polygon number in
// the low half and the flags below in the high half (handed to the caller
// whole as the entry's flag half, entry >> 16).
constexpr uint32_t k_ground_entry_polygon = 0x0000FFFF;
constexpr uint32_t k_ground_entry_three_sided = 0x00010000;  // edge c2 -> c3 not tested
constexpr uint32_t k_ground_entry_split = 0x00020000;        // two triangles / bilinear map
constexpr uint32_t k_ground_entry_take_at_once = 0x00040000;  // ends the search when inside
constexpr uint32_t k_ground_entry_flag_shift = 16;

// Attribute byte: the surface kind in bits 0-4 (kind 1 is the road).
constexpr uint32_t k_ground_kind_bits = 31;
constexpr int32_t k_ground_kind_road = 1;

// ---- ground_quad (64 bytes, big-endian f32 unless said) -----------------------------------

constexpr uint32_t k_quad_corner_bytes = 8;  // corner k: f32 x at +8k, f32 z at +8k + 4
constexpr uint32_t k_quad_corner_x = 0;
constexpr uint32_t k_quad_corner_z = 4;
constexpr uint32_t k_quad_heights = 32;      // f32 y of corner k at +32 + 4k
constexpr uint32_t k_quad_reference = 48;    // f32 x, y, z: the reference point
constexpr uint32_t k_quad_reference_y = 52;  // the single reference height
constexpr uint32_t k_quad_word60 = 60;       // u16, not read by the ground code
constexpr uint32_t k_quad_direction = 62;    // u16: the polygon's direction angle
constexpr uint32_t k_quad_bytes = 64;
constexpr uint32_t k_patch_record_bytes = 48;  // four corner normals, corner k at +12k

constexpr uint32_t quad_corner_x(uint32_t k) { return k_quad_corner_x + k_quad_corner_bytes * k; }
constexpr uint32_t quad_corner_z(uint32_t k) { return k_quad_corner_z + k_quad_corner_bytes * k; }
constexpr uint32_t quad_height(uint32_t k) { return k_quad_heights + 4 * k; }
static_assert(quad_corner_z(3) == 28 && quad_height(0) == 32 && quad_height(3) == 44);
static_assert(k_quad_reference == quad_height(4) && k_quad_reference_y == k_quad_reference + 4);
static_assert(k_quad_direction + 2 == k_quad_bytes && k_quad_word60 + 2 == k_quad_direction);

// ---- native records ------------------------------------------------------------------------

// A polygon's four corners c0..c3, each (x, y, z) holding a single-precision
// value: x and z from the quad, y from its heights. Edge k runs from ck to
// c(k + 1) mod 4. The guest keeps the same twelve values in f20-f31.
struct ground_corners {
  double c[4][3];
};
constexpr int k_cx = 0, k_cy = 1, k_cz = 2;

// What a probe found under a point is a ground_probe_result
// (system_services.h): the height when nothing was found is
// K(k_ground_default_height_k).

// The search's height modes (the guest's condition-field bits).
constexpr int k_ground_mode_planar = 8;
constexpr int k_ground_mode_bilinear = 4;
constexpr int k_ground_mode_curved = 2;

// ---- the grid and the probes (ground.cpp) -------------------------------------------------

// The cell of (x, z): each rounded to an integer (nearest, ties to even,
// saturating), col = ((x + 1024) >> 4) & 127, row likewise from z,
// cell = col | row << 7. Points outside [-1024, 1024) wrap round the grid.
// A coordinate to an integer as the grid's conversion gives it: the nearest
// integer (ties to even); NaN and any value outside the 32-bit range give
// 0x80000000, whichever side it lies.
[[nodiscard]] int32_t ground_round(double v);
[[nodiscard]] int32_t ground_grid_cell(double x, double z);

// The polygon and height under (x, y, z) in the given search mode; y chooses
// among overlapping polygons. Nothing found: the default height, the
// caller's two defaults, kind mask 1.
void ground_probe_mode(ground_probe_result* result, int mode, double x, double y, double z,
                       int32_t default_polygon, int32_t default_road_polygon);
// Mode 8 (planar) and mode 2 (curved).
void ground_probe_car(ground_probe_result* result, double x, double y, double z,
                      int32_t default_polygon, int32_t default_road_polygon);
void ground_probe_fine(ground_probe_result* result, double x, double y, double z,
                       int32_t default_polygon, int32_t default_road_polygon);

// ---- the search (ground_search.cpp) -------------------------------------------------------

// Walks list `list_index` for the polygon under (x, z) whose height lies
// nearest y, in mode 8 (planar), 4 (bilinear) or else curved. Returns the
// polygon or -1; *height gets the chosen height (the starting best height
// when none was chosen); *entry_flags gets the chosen entry's flag half and
// is written only when a polygon was chosen.
[[nodiscard]] int32_t ground_search(uint32_t list_index, double x, double y, double z, int mode,
                                    double* height, uint32_t* entry_flags);

// The inside test of one polygon: (x, z) lies on or to the right of every
// edge (s <= Z); a three-sided polygon skips the edge from c2 to c3.
[[nodiscard]] bool ground_inside(const ground_corners& c, double x, double z, bool three_sided);
// The same test on a polygon's x and z corners held as floats, at a point
// whose x and z are singles: ground_inside's answer, on float operations
// (each rounds as the double one rounded to single does), with zero the
// image's zero and no leftover notes.
// Inline: the polygon-at-a-point walk runs it on every entry.
[[nodiscard, gnu::always_inline]] inline bool ground_inside_singles(const float cx[4],
                                                                   const float cz[4], float x,
                                                                   float z, bool three_sided,
                                                                   float zero) {
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    if (k == 2 && three_sided) continue;
    const int next = (k + 1) & 3;
    const float ex = cx[next] - cx[k], ez = cz[next] - cz[k];
    const float px = x - cx[k], pz = z - cz[k];
    const float second = px * ez;
    const float s = ex * pz - second;
    if (s > zero) return false;
  }
  return true;
}
// a·d − b·c, each product rounded to single precision.
[[nodiscard]] double ground_edge_side(double a, double b, double c, double d);

// Heights of an inside polygon at (x, z).
[[nodiscard]] double plane_height(const ground_corners& c, const double a[3], const double b[3],
                                  double x, double z);
[[nodiscard]] double split_height(const ground_corners& c, double x, double z);
[[nodiscard]] double bilinear_height(const ground_corners& c, double x, double z);
// The curved height: (x, z) located in the quad, then the patch of the
// record at patch_address (ground_patch.h).
[[nodiscard]] double patch_height(const ground_corners& c, uint32_t patch_address, double x,
                                  double z);
// The same with the corners taken from the guest's f20-f31 (rounded back).
[[nodiscard]] double ground_patch_height(uint32_t patch_address, double x, double z);

// Roots of a·r² + b·r + c = 0: their number (0, 1 or 2); both outputs start
// at Z. With b = 0 only the non-negative root is reported.
[[nodiscard]] int ground_solve_quadratic(double a, double b, double c, double* root1,
                                         double* root2);

// ---- register leftovers of the guest search ------------------------------------------------
//
// Notes for the registers the guest search routines leave to their guest
// callers, made only while an adapter has switched them on; native results
// never depend on them.
struct ground_search_left_record {
  int32_t enabled;
  uint32_t mask;     // bit i: FPR i noted (i < 12)
  int32_t carry;     // sets XER[CA]
  int32_t fpclass;   // the FPSCR result class, -1 = none
  int32_t bilinear;  // the bilinear mode ran
  double fpr[12];
};
void ground_search_left_begin();
void ground_search_left_note(int i, double value);
void ground_search_left_class(int32_t code);
void ground_search_left_carry();
void ground_search_left(ground_search_left_record* out);
// Whether notes are being taken (callers skip work that only feeds them).
[[nodiscard]] bool ground_search_left_on();
// Whether the search charges each curved height as the guest search's call
// of the patch routine (the guest-facing adapters switch it on); returns
// the former setting.
bool ground_search_charge_patches(bool on);
// Module state reset for tests.
void ground_search_reset();
