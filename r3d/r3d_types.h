// The scene model's shared types: the build result of a field as the
// runtime, the renderers, the presenters and the asset dump receive it.
#pragma once
#include <cstdint>

// The texture sheet is 2048 texels of 16 bits wide.
constexpr int k_r3d_sheet_width = 2048;
constexpr int k_r3d_sheet_rows = 2048;

// The build result of one field. r3d_build owns it and rewrites it at every
// build, so it and every pointer in it stay valid until the next build; the
// others only read it. A presenter uploads the texture sheet from it, again
// only when the generation moved. The viewports, the CPU vertices and
// batches and the GPU frame join this record with the builds that make
// them.
struct r3d_frame_t {
  // The texture sheet, k_r3d_sheet_width texels a row, or null when there
  // is none.
  const uint16_t* sheet;
  // Changes whenever texels of the sheet change.
  int32_t sheet_generation;
  // k_r3d_sheet_rows, or 3072 while the imported car's page (rows 2048 to
  // 3071) is in use.
  int32_t sheet_rows;
};
