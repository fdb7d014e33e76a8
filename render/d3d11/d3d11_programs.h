// The programs of the shared program texts (render/shaders/: the R3D
// programs and the presenter programs) as the Direct3D 11 back end keeps
// them: each text as it stands, with the entry point and profile the device
// compiles it for, and precompiled code where the build carries it.
#pragma once
#include <cstdint>

#include "render/device.h"

struct d3d11_program_text {
  const char* name;     // the name the device creates it by
  rd_stage stage;
  const char* source;   // the text's name in the compiler's messages
  const char* entry;    // its entry point in the text
  const char* profile;  // vs_5_0, ps_5_0, vs_4_0 or ps_4_0
  const char* hlsl;
  uint32_t hlsl_bytes;
  const uint8_t* code;  // precompiled code; null when the build has none
  uint32_t code_bytes;
  int r3d;  // 1 for an R3D program, whose code is taken only when KT_R3D_BAKED asks
};

// The program of that name, or null.
const d3d11_program_text* d3d11_program_find(const char* name);
// Every program, in the order the build lists them; count programs.
const d3d11_program_text* d3d11_programs(int* count);
