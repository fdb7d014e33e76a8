// The assembled forms of the Direct3D 9 back end's required programs, for
// its Windows test: hand-written vs_3_0 and ps_3_0 texts that wine's
// assembler (D3DAssemble) builds where its HLSL compiler cannot build the
// real programs. Each is named after the program it stands in for and
// computes only what the test's fixtures need, exactly:
//   vs3d9   the instance's rows from the constants (c5 to c7), or with
//           c10.x set from the instance table by the vertex's slot,
//           applied to the position, the view's projection (c0), the half-pixel move
//           (c4) and the depth (c3.z); the colour the vertex's direct colour
//           (TEXCOORD4.w, 0xRRGGBB as a number), alpha 1; the texture
//           coordinates, the texture's origin in the sheet and whether the
//           state word has the textured bit
//   ps3d9   the colour it is handed, textured times the sheet's texel
//           point-sampled at the coordinates (format 0 alone: 15-bit
//           colour; one level, no wrap or mirror, page 0, no atlas)
//   vsquad  the position and texture coordinates as they are
//   psquad  the texel of sampler 0 at the coordinates
// A compiler record over them (the back end's test seam in place of
// D3DCompile) gives a row its form, and refuses every row without one.
#pragma once

#include "render/d3d9/backend.h"

namespace kt_test::wine {

struct d3d9_form {
  const char* entry;
  const char* text;
};
// The form of that entry point, or null.
const d3d9_form* d3d9_form_find(const char* entry);
// The compiler record: load gives 1 when the system's compiler library
// has D3DAssemble; compile assembles the row's form.
const d3d9_compiler_t* d3d9_forms_compiler();

}  // namespace kt_test::wine
