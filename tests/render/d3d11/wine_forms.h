// The simplified forms of the R3D programs (tests/render/d3d11/programs/), which a
// compiler that takes only a small part of the language compiles (wine's):
// one text whose entry points are named after the programs they stand in
// for. The Windows test of the Direct3D 11 back end keeps the text as HLSL
// and gives each form to the device in place of the program wine refuses;
// the GL tests keep each form converted to GLSL when they are built and
// give it to the GL device, so that the GL golden pictures of the same
// fixtures are drawn with the same forms.
#pragma once

#include "render/device.h"

struct wine_form {
  const char* name;  // the program it stands in for, and its entry point
  rd_stage stage;
  const char* text;  // HLSL in the Windows test, GLSL in the GL tests
};

// The form of that program, or null when it has none.
const wine_form* wine_form_find(const char* name);
// Every form, in the order tests/render/d3d11/programs/forms.cmake lists them;
// count forms.
const wine_form* wine_forms(int* count);
