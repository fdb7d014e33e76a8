// The scene model's shared types: the build result of a field as the
// runtime, the renderers, the presenters and the asset dump receive it, with
// its viewport records, CPU vertices and batches.
#pragma once
#include <cstddef>
#include <cstdint>

// The texture sheet is 2048 texels of 16 bits wide.
constexpr int k_r3d_sheet_width = 2048;
constexpr int k_r3d_sheet_rows = 2048;

// At most this many viewports a field.
constexpr uint32_t k_r3d_max_viewports = 64;

// A viewport of the field: where it lies on the canvas, its priority, and
// the fog and spot-light values its pixels use.
struct r3d_vp_t {
  float x, y;           // top-left corner in canvas pixels (y down from the picture's top)
  float width, height;  // in canvas pixels
  int32_t priority;     // 0..3: drawn by ascending priority
  float fog_scaled[3];  // the fog colour times the fog-colour level
  int32_t spot_on;
  int32_t light_clamp;  // the spot-light model limits its light to 1
  float spot_centre_x, spot_centre_y;
  float spot_extent_x, spot_extent_y;  // semi-axes of the spot ellipse
  float spot_depth_limit;
  float spot_attenuation;
  float spot_colour[3];
  float spot_fog_colour[3];
  float spot_fog_level;
  float fog_colour[3];
};
static_assert(sizeof(r3d_vp_t) == 26 * 4);

// A CPU vertex, laid out as the renderers bind it: 16 floats, no gaps.
struct r3d_vertex_t {
  float position[4];      // clip space
  float uv[2];            // texels, before mirroring and wrapping
  float colour[4];        // shading and polygon colour applied, 0..1
  float fog;              // 0..1 towards the fog colour
  float specular;         // added to the lit colour
  float light_colour[3];  // for the spot-light model
  float light_term;       // negative: the spot-light model leaves the vertex
};
static_assert(sizeof(r3d_vertex_t) == 16 * 4);
// The scene model writes a vertex, and the software rasterizer reads its
// attributes, as four rows of four floats: position; uv and colour 0-1;
// colour 2-3, fog and specular; light colour and term.
static_assert(offsetof(r3d_vertex_t, uv) == 16 && offsetof(r3d_vertex_t, colour) == 24 &&
              offsetof(r3d_vertex_t, fog) == 40 && offsetof(r3d_vertex_t, specular) == 44 &&
              offsetof(r3d_vertex_t, light_colour) == 48 && offsetof(r3d_vertex_t, light_term) == 60);

// Render flags of a batch.
constexpr uint32_t k_batch_textured = 0x01;
constexpr uint32_t k_batch_mirror_u = 0x02;
constexpr uint32_t k_batch_mirror_v = 0x04;
constexpr uint32_t k_batch_contour = 0x08;
constexpr uint32_t k_batch_translucent = 0x10;
constexpr uint32_t k_batch_poly_alpha = 0x20;
constexpr uint32_t k_batch_tex_alpha = 0x40;

// A run of consecutive vertices drawn as triangles with one render state.
struct r3d_batch_t {
  uint32_t flags;
  uint32_t tex_origin;  // x in bits 0-10, y in the page in 16-25, page in 26-27
  uint32_t tex_size;    // width in bits 0-15, height in 16-31
  uint8_t format;       // texel format 0..11
  uint8_t viewport;     // index of the viewport record
  uint8_t reserved[2];  // zero; not hashed
  uint32_t first_vertex;
  uint32_t vertex_count;  // a multiple of 3
  uint32_t model;         // the model whose polygons started the batch
};
static_assert(sizeof(r3d_batch_t) == 28);
static_assert(offsetof(r3d_batch_t, first_vertex) == 16);

struct r3d_gpu_frame_t;

// The build result of one field. r3d_build owns it and rewrites it at every
// build, so it and every pointer in it stay valid until the next build; the
// others only read it. A presenter uploads the texture sheet from it, again
// only when the generation moved.
struct r3d_frame_t {
  const r3d_vp_t* viewports;  // in decode order
  uint32_t viewport_count;
  const r3d_vertex_t* vertices;  // null or stale while the count is 0
  uint32_t vertex_count;
  const r3d_batch_t* batches;  // in drawing order
  uint32_t batch_count;
  // The texture sheet, k_r3d_sheet_width texels a row, or null when there
  // is none.
  const uint16_t* sheet;
  // Changes whenever texels of the sheet change.
  int32_t sheet_generation;
  // k_r3d_sheet_rows, or 3072 while the imported car's page (rows 2048 to
  // 3071) is in use.
  int32_t sheet_rows;
  // Set only when GPU frames are made.
  const r3d_gpu_frame_t* gpu;
};
