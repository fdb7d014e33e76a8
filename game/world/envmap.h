// Environment-mapped models and reflecting props: shiny surfaces get new
// texture coordinates every field from the direction in which the eye sees
// their reflection, and the edited model copies go to polygon RAM.
//
// Two mappings. The attract car's sphere map works in camera space: each
// marked vertex takes its coordinates from the reflection of the eye ray
// about the vertex normal (the per-vertex codes at k_reflect_codes, the
// reflection records at k_reflect_normals). The course's reflecting props
// map in world axes around the eye: u follows the reflection's turn away
// from the polygon's facing direction, v its height. Props are processed
// on alternate fields, and only when the player car's sight zone sees them.
//
// Model words are byte-reversed in guest memory (models.h); a polygon
// record is a 28-byte header and 16 bytes a vertex (x, y, z, texture word
// with u in the high half and v in the low half). All arithmetic is single
// precision, each product and sum rounded as formed.
//
// Native names of the rows: env_map_uv is env_map_uv_run, reflect_props_draw
// is reflect_props_draw_run; env_map_model is the copy walk with the current
// matrix.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

// ---- layouts --------------------------------------------------------------------------------

constexpr uint32_t k_envmap_header_bytes = 28;  // a polygon record's header
constexpr uint32_t k_envmap_vertex_bytes = 16;  // x, y, z, texture word
constexpr uint32_t k_envmap_texture_word = 12;  // within a vertex
// The sphere map's per-vertex code: compute; any other value k copies the
// texture word k - 12 bytes away from this vertex's.
constexpr int32_t k_envmap_code_compute = 12;
// A sphere-map reflection record: position, normal, scale (f32 each).
constexpr uint32_t k_envmap_record_bytes = 28;
constexpr uint32_t k_envmap_rec_position = 0;
constexpr uint32_t k_envmap_rec_normal = 12;
constexpr uint32_t k_envmap_rec_scale = 24;

// The course's prop row (16 bytes a course): first record, end of the
// records, and two words whose values less k_props_row_bias address the
// words that hold the sight-row base and the normal data's source.
constexpr uint32_t k_props_row_bytes = 16;
constexpr uint32_t k_props_row_first = 0;
constexpr uint32_t k_props_row_end = 4;
constexpr uint32_t k_props_row_sight = 8;
constexpr uint32_t k_props_row_normals = 12;
// A prop record.
constexpr uint32_t k_prop_record_bytes = 24;
constexpr uint32_t k_prop_number = 0;     // u32: low byte its sight row, bit 0 its parity
constexpr uint32_t k_prop_position = 4;   // f32 x3, world
constexpr uint32_t k_prop_model = 16;     // u32
constexpr uint32_t k_prop_yaw = 22;       // s16
// The reflecting props' sub-record A (a polygon-animation slot's 256 bytes).
constexpr uint32_t k_props_sight_number = 4;  // u8: the current prop's sight row
constexpr uint32_t k_props_sight_base = 16;   // u32: the course's sight-row base
constexpr uint32_t k_props_course = 32;       // u8
constexpr uint32_t k_props_copies = 36;       // u32 a prop: its model copy
constexpr uint32_t k_props_sub_record_bytes = 256;
// At most this many props' copies fit in the sub-record.
constexpr uint32_t k_props_max = (k_props_sub_record_bytes - k_props_copies) / 4;
static_assert(k_props_max == 55);
// The normal data copied at set-up: 384 blocks of 32 bytes.
constexpr uint32_t k_props_normal_blocks = 384;
// The props rest while the player car's flags word has k_car_flag_in_pit.
// The model ROM bank the props and the attract car read.
constexpr uint32_t k_envmap_crom_bank = 6;

// ---- the sphere map (attract car) -------------------------------------------------------

// A matrix as f20-f31 hold it: X axis, Y axis, Z axis, translation.
struct envmap_matrix {
  float v[12];
};
// The current matrix, rounded to single.
envmap_matrix envmap_matrix_current();

// What the car's frame routine leaves of the last vertex computed: f4..f9
// (the turned normal, then the unit eye ray), CR0 (the threshold compared
// with the normal's z) and the floating status (the class of v before
// rounding); `set` is false while no vertex was computed (nothing to leave).
struct envmap_left {
  bool set;
  double f[6];       // f4..f9
  uint32_t cr0;      // CR0 as the floating compare leaves it (LT GT EQ unordered)
  uint32_t fprf;     // the floating status's result class
};

// One vertex: from the reflection record (position, normal, scale) and M,
// its texture word (as a value, not byte-reversed) into *texture and v
// into *v; false, nothing written, when the view-space normal's z is below
// the threshold (the vertex keeps last field's coordinates).
bool env_map_uv_run(const envmap_matrix& m, uint32_t record, uint32_t* texture, int32_t* v,
                    envmap_left* left);
// The same with the current matrix.
bool env_map_uv(uint32_t record, uint32_t* texture, int32_t* v);
// Sphere-maps the copy at a of length words with M, reading the codes and
// records from their start; the texture words are stored byte-reversed.
void env_map_model_run(uint32_t copy, uint32_t length_words, const envmap_matrix& m,
                       envmap_left* left);
// The same with the current matrix.
void env_map_model(uint32_t copy, uint32_t length_words);
// Writes the leftovers of the car's frame routine (nothing when unset).
void envmap_left_apply(const envmap_left& left);

// ---- the prop mapping -------------------------------------------------------------------

// One prop vertex: position p (guest address of 3 f32), normal n (rotated),
// d and e: the texture word (a value) and v.
uint32_t envmap_uv(const envmap_matrix& m, uint32_t position, const float n[3], float d, float e,
                   int32_t* v);
// The same with the current matrix.
uint32_t reflect_envmap_uv(uint32_t position, const float n[3], float d, float e, int32_t* v);

// ---- the props --------------------------------------------------------------------------

// Sets up the course's props in sub-record a and the slot record. A course
// row that lists more props than the sub-record holds keeps the first 55
// (logged once); a prop whose copy found no room keeps -1 and is not drawn.
void reflect_props_init(uint32_t a, uint32_t slot);
// The per-field update of sub-record a without register leftovers.
void reflect_props_draw(uint32_t a);
// The same, leaving what the guest routine leaves: r0 = lr; r6 the last
// processed prop's model directory entry; the last polygon's mapping inputs
// in f7 (d) and f12..f15 (e, the turned normal), the last vertex's unit eye
// ray in f4..f6, its reflection in f8..f10 and u before rounding in f0, and
// the floating status's class of that u; f12..f19 rounded to single.
void reflect_props_draw_run(uint32_t a);

// Tests: forget the once-only notes.
void envmap_reset();
