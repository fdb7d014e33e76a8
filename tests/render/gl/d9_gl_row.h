// The GL row of the Direct3D 9 back end: its device record filled over GL
// 4.5 on the test context, so that the back end's operations draw with the
// back end's own program text converted to GLSL when the tests are built
// (glslang's HLSL front end in its Direct3D 9 mode, then spirv-cross). It
// keeps the conventions the programs are written for (upper-left origin,
// depth 0 to 1 cleared to 0 and tested "greater"), textures and buffers as
// GL objects behind CPU copies that a lock hands out and an unlock sends
// up, the vertex sampler registers on units of their own, and the two
// constant banks as uniform blocks. The picture is one framebuffer of the
// target texture and its depth surface. Every call needs the test context
// current on the thread.
#pragma once
#include <cstdint>
#include <vector>

#include "render/d3d9/backend.h"
#include "render/d3d9/selftest.h"
#include "render/device.h"

struct d9_gl_program {
  const char* name;  // the entry point in the program text
  rd_stage stage;
  const char* glsl;
};
// The converted program of that entry, or null.
const d9_gl_program* d9_gl_program_find(const char* name);
const d9_gl_program* d9_gl_programs(int* count);

namespace kt_test {

// The row's device record and compiler (the converted programs by entry).
const d3d9_dev_ops* d9_gl_row_ops();
const d3d9_compiler_t* d9_gl_row_compiler();
// Sets the GL state the row draws with (call once the context is current).
void d9_gl_row_open();
// Deletes every GL object the row made; the back end's handles go stale.
void d9_gl_row_close();
// Binds the current target (g_d3d9.rt and g_d3d9.ds) and clears its
// colour to 0x00RRGGBB and its depth to 0.
void d9_gl_row_begin(uint32_t background);
// The target's picture, 0x00RRGGBB, rows top first.
std::vector<uint32_t> d9_gl_row_read();

// The back end set up over the row by start-up's device-free half (the
// switches read, the programs made from the converted text, the table
// filled), then a target of w x h, the ring and the atlas, and the table's begin and end filled as the back
// end's begin fills them for the 3D pass: the target cleared to the
// background, the picture's state reset, merging and the atlas as they
// may be, set3d. GL has no half-pixel offset. The D9 core's queue is set
// up to apply in line. false when a step failed.
bool d9_gl_row_setup(r3d_d9_ops_t* ops, uint32_t width, uint32_t height, uint32_t background);
// The begin the set-up put in the table.
void d9_gl_row_3d_begin(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet);
// One field through the core: submitted (a 496 x 384 canvas), taken,
// applied and drawn; the picture read back.
std::vector<uint32_t> d9_gl_row_field(r3d_d9_ops_t* ops, const r3d_frame_t* build, uint64_t field);
// The back end's self-test over the row: its pictures on the row's target,
// read back as the row reads them; the checks of the Direct3D 9 device
// alone left out.
const d3d9_st_seam_t* d9_gl_row_selftest_seam();

}  // namespace kt_test
