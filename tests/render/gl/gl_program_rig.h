// A raw-GL rig for testing the R3D programs on their own, apart from the GL
// device: it links the embedded GLSL of the shared program text, draws into
// a framebuffer of its own (RGBA8 colour, D32F depth) with the Direct3D
// conventions the programs are written for (upper-left origin, depth 0..1
// cleared to 0 and tested "greater"), binds the constant block at binding 0
// and each texture at the unit of its register, captures a vertex
// program's outputs with transform feedback, and reads the picture back top
// row first. Every call needs the test context current on the thread.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/core/constants.h"

namespace kt_test {

struct gl_rgba8 {
  uint8_t r, g, b, a;
};

struct gl_program_rig {
  int width = 0, height = 0;
  GLuint framebuffer = 0, colour = 0, depth = 0;
  GLuint constants = 0;  // the block B, uniform buffer binding 0
  GLuint nearest = 0;    // sampler object for the integer textures (and an unfiltered layer)
  GLuint linear = 0;     // sampler object for filtered colour textures
  GLuint vertex_array = 0;
  GLuint vertices = 0, instances = 0, captured = 0;  // buffers
  GLuint textures[5] = {};                           // by register number t0..t4
  std::vector<GLuint> programs;
};

// Makes the framebuffer of width x height pixels and the rig's objects, and
// sets the depth and clip conventions; false with the reason in why.
bool gl_rig_open(gl_program_rig* rig, int width, int height, std::string* why);
// Deletes everything the rig made.
void gl_rig_close(gl_program_rig* rig);
// Remakes the framebuffer's colour and depth at width x height (contents
// undefined) and draws over all of it; false with the reason in why.
bool gl_rig_resize(gl_program_rig* rig, int width, int height, std::string* why);
// Draws into the rectangle of width x height pixels whose top-left pixel is
// (x, y), counted from the top-left of the framebuffer, as a Direct3D
// viewport is.
void gl_rig_viewport(gl_program_rig* rig, int x, int y, int width, int height);
// "" or the pending GL errors, as text.
std::string gl_rig_errors();

// The named vertex and pixel programs of the program text linked together;
// 0 with the compiler's or the linker's text in why.
GLuint gl_rig_program(gl_program_rig* rig, const char* vertex, const char* pixel, std::string* why);
// The named vertex program linked alone for transform feedback of the named
// outputs, interleaved in that order; 0 with the reason in why.
GLuint gl_rig_capture_program(gl_program_rig* rig, const char* vertex, const std::vector<std::string>& outputs,
                              std::string* why);

void gl_rig_constants(gl_program_rig* rig, const rc_cb_t& block);
// count floats (at most the block's size) at the start of the constant
// block and zeros after them: the block of a program that reads only its
// first rows.
void gl_rig_constant_floats(gl_program_rig* rig, const float* values, size_t count);
// An integer texture (R16UI or R32UI) at register t<slot>, read unfiltered.
void gl_rig_texture_u16(gl_program_rig* rig, uint32_t slot, int width, int height, const uint16_t* texels);
void gl_rig_texture_u32(gl_program_rig* rig, uint32_t slot, int width, int height, const uint32_t* texels);
// An RGBA8 texture at register t<slot>, texels as r, g, b, a bytes, row 0
// first; read through the nearest or the linear sampler.
void gl_rig_texture_rgba8(gl_program_rig* rig, uint32_t slot, int width, int height, const gl_rgba8* texels,
                          bool linear);

void gl_rig_clear(gl_program_rig* rig, gl_rgba8 colour);
// CPU-path vertices drawn as triangles with their 64-byte layout.
void gl_rig_draw_cpu(gl_program_rig* rig, GLuint program, const r3d_vertex_t* vertices, uint32_t count);
// Mesh vertices drawn as triangles, once for every instance.
void gl_rig_draw_meshes(gl_program_rig* rig, GLuint program, const gm_vertex_t* vertices, uint32_t count,
                        const r3d_gpu_inst_t* instances, uint32_t ninst);
// Three vertices and no vertex buffer, with the depth test off.
void gl_rig_draw_2d(gl_program_rig* rig, GLuint program);
// The picture, row 0 at the top.
std::vector<gl_rgba8> gl_rig_read(gl_program_rig* rig);

// The outputs of every mesh vertex for every instance (instance by
// instance), stride bytes each, captured with the rasterizer off.
std::vector<uint8_t> gl_rig_capture_meshes(gl_program_rig* rig, GLuint program, const gm_vertex_t* vertices,
                                           uint32_t count, const r3d_gpu_inst_t* instances, uint32_t ninst,
                                           size_t stride);
// The outputs of count vertices drawn with no vertex buffer.
std::vector<uint8_t> gl_rig_capture_ids(gl_program_rig* rig, GLuint program, uint32_t count, size_t stride);

}  // namespace kt_test
