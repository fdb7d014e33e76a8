// The programs of the shared program texts (render/shaders/: the R3D
// programs and the presenter programs), turned into GLSL 4.50 when the
// program is built and kept here as text; the device compiles them by name.
#pragma once

#include "render/device.h"

struct gl_program_text {
  const char* name;  // the entry point in the program text
  rd_stage stage;
  const char* glsl;
};

// The program of that name, or null.
const gl_program_text* gl_program_find(const char* name);
// Every program, in the order the build lists them; count programs.
const gl_program_text* gl_programs(int* count);
