// The raw-GL rig of the program tests. See gl_program_rig.h.
#include "tests/render/gl/gl_program_rig.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "render/gl/gl_programs.h"

namespace kt_test {
namespace {

// Runs shader programs from the shared program table on a bare OpenGL context, so that tests can
// look at their pixels or their raw vertex outputs. gl_rig_open creates the GL objects and sets
// the context state that later draws rely on, and gl_rig_close undoes both. In between, a test
// links a program, uploads constants and textures, then either clears, draws and reads back, or
// captures through transform feedback. Both routes share one vertex array and its stream buffers.
// A failed build returns 0 with text in why, while errors from uploads and draws stay pending in
// GL until gl_rig_errors collects them.
std::string shader_log(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string text(size_t(length > 0 ? length : 0), '\0');
  if (length > 0) glGetShaderInfoLog(shader, length, nullptr, text.data());
  return text;
}

std::string program_log(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  // The length GL reports counts the terminating null, and is 0 when there is no log; then the
  // second call is skipped.
  std::string text(size_t(length > 0 ? length : 0), '\0');
  if (length > 0) glGetProgramInfoLog(program, length, nullptr, text.data());
  return text;
}

// The embedded program of that name compiled, or 0 with the reason.
GLuint compile(const char* name, rd_stage stage, std::string* why) {
  // The stage is checked along with the name, so a vertex program passed as the pixel program is
  // refused here with a clear reason.
  const gl_program_text* text = gl_program_find(name);
  if (!text || text->stage != stage) {
    *why = std::string("no ") + (stage == k_rd_vertex_stage ? "vertex" : "pixel") + " program named " + name;
    return 0;
  }
  GLuint shader = glCreateShader(stage == k_rd_vertex_stage ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  // The null length array tells GL that the source is null-terminated.
  glShaderSource(shader, 1, &text->glsl, nullptr);
  glCompileShader(shader);
  GLint done = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &done);
  if (!done) {
    *why = std::string(name) + " does not compile: " + shader_log(shader);
    // The log has to be read before this, since it goes with the shader.
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Takes over the program: a failed link deletes it, a good one is listed in the rig for
// gl_rig_close to delete. Callers therefore never delete it themselves. names only serves the
// error text.
GLuint link(gl_program_rig* rig, GLuint program, const char* names, std::string* why) {
  glLinkProgram(program);
  GLint done = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &done);
  if (!done) {
    *why = std::string(names) + " do not link: " + program_log(program);
    glDeleteProgram(program);
    return 0;
  }
  rig->programs.push_back(program);
  return program;
}

// Puts a new texture in the slot in place of the one there. The storage made below is immutable,
// so another size or format needs a new texture object and not just a new upload.
void bind_texture(gl_program_rig* rig, uint32_t slot, GLenum format, int width, int height, GLenum layout, GLenum type,
                  const void* texels, GLuint sampler) {
  // Slots 0 to 4 exist; a higher one is ignored without an error, which leaves the program reading
  // whatever that unit holds.
  if (slot >= 5) return;
  GLuint& texture = rig->textures[slot];
  if (texture) glDeleteTextures(1, &texture);
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, format, width, height);
  // Rows are tightly packed. At GL's default alignment of 4, a 3-texel row of 16-bit values (6
  // bytes) would be read as 8 bytes, and each later row would start too far on.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTextureSubImage2D(texture, 0, 0, 0, width, height, layout, type, texels);
  glBindTextureUnit(slot, texture);
  // A bound sampler object overrides the texture's own filter and wrap settings, so those are
  // never set.
  glBindSampler(slot, sampler);
}

// Describes one attribute of the bound vertex array. The pointer calls record the buffer bound to
// GL_ARRAY_BUFFER at that moment, so the right buffer must be bound first.
void attribute(GLuint index, GLint size, GLenum type, GLsizei stride, size_t offset, GLuint divisor) {
  glEnableVertexAttribArray(index);
  if (type == GL_FLOAT) {
    glVertexAttribPointer(index, size, type, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
  } else {
    glVertexAttribIPointer(index, size, type, stride, reinterpret_cast<const void*>(offset));
  }
  // Divisor 0 steps the attribute once a vertex, 1 once an instance.
  glVertexAttribDivisor(index, divisor);
}

// The mesh stream (locations 0-5) and the instance stream (6-10) with
// their layouts.
void mesh_streams(gl_program_rig* rig, const gm_vertex_t* vertices, uint32_t count, const r3d_gpu_inst_t* instances,
                  uint32_t ninst) {
  // The vertex array stays bound on return, ready for the draw; the caller ends with
  // unbind_streams.
  glBindVertexArray(rig->vertex_array);
  glBindBuffer(GL_ARRAY_BUFFER, rig->vertices);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(gm_vertex_t)), vertices, GL_STREAM_DRAW);
  constexpr GLsizei vs = sizeof(gm_vertex_t);
  // Offsets and stride follow the struct, but locations and component counts are written out here,
  // so a change to the struct's fields or to the program's inputs must be matched by hand.
  attribute(0, 4, GL_FLOAT, vs, offsetof(gm_vertex_t, position), 0);
  attribute(1, 4, GL_FLOAT, vs, offsetof(gm_vertex_t, normal), 0);
  attribute(2, 4, GL_FLOAT, vs, offsetof(gm_vertex_t, face_normal), 0);
  attribute(3, 4, GL_FLOAT, vs, offsetof(gm_vertex_t, position_sum), 0);
  attribute(4, 2, GL_FLOAT, vs, offsetof(gm_vertex_t, uv), 0);
  attribute(5, 4, GL_UNSIGNED_INT, vs, offsetof(gm_vertex_t, state), 0);
  // Rebinding does not disturb locations 0-5, which already hold on to the vertex buffer.
  glBindBuffer(GL_ARRAY_BUFFER, rig->instances);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(ninst * sizeof(r3d_gpu_inst_t)), instances, GL_STREAM_DRAW);
  constexpr GLsizei is = sizeof(r3d_gpu_inst_t);
  attribute(6, 4, GL_FLOAT, is, offsetof(r3d_gpu_inst_t, r0), 1);
  attribute(7, 4, GL_FLOAT, is, offsetof(r3d_gpu_inst_t, r1), 1);
  attribute(8, 4, GL_FLOAT, is, offsetof(r3d_gpu_inst_t, r2), 1);
  attribute(9, 4, GL_FLOAT, is, offsetof(r3d_gpu_inst_t, im), 1);
  attribute(10, 4, GL_UNSIGNED_INT, is, offsetof(r3d_gpu_inst_t, iu), 1);
}

// Must run while the rig's vertex array is still bound, as it edits that array. Without it,
// locations 6-10 would stay enabled after a mesh draw and also be fetched by the next
// gl_rig_draw_cpu, which sets only 0-4.
void unbind_streams() {
  for (GLuint i = 0; i <= 10; i++) {
    glDisableVertexAttribArray(i);
    glVertexAttribDivisor(i, 0);
  }
  glBindVertexArray(0);
}

// Runs draw with the rasterizer off and the capture buffer at binding 0,
// and answers what it captured.
template <class Draw>
std::vector<uint8_t> capture(gl_program_rig* rig, GLuint program, size_t bytes, Draw draw) {
  std::vector<uint8_t> out(bytes, 0);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, rig->captured);
  // Fresh storage of exactly the expected size on each capture, so nothing of an earlier one can
  // be read back.
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, rig->captured);
  glUseProgram(program);
  glEnable(GL_RASTERIZER_DISCARD);
  // The mode must agree with the primitive type that draw uses. With points each vertex is written
  // once, in draw order, and any vertex count works.
  glBeginTransformFeedback(GL_POINTS);
  draw();
  glEndTransformFeedback();
  glDisable(GL_RASTERIZER_DISCARD);
  // Waits for the GPU to finish writing. It has to come before the unbinding below, which also
  // clears the generic binding that this call reads through.
  glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(bytes), out.data());
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
  return out;
}

}  // namespace

// Overwrites the struct without freeing anything, so a rig that is already open must be closed
// first.
bool gl_rig_open(gl_program_rig* rig, int width, int height, std::string* why) {
  *rig = gl_program_rig{};
  rig->width = width;
  rig->height = height;
  glCreateRenderbuffers(1, &rig->colour);
  glNamedRenderbufferStorage(rig->colour, GL_RGBA8, width, height);
  glCreateRenderbuffers(1, &rig->depth);
  glNamedRenderbufferStorage(rig->depth, GL_DEPTH_COMPONENT32F, width, height);
  glCreateFramebuffers(1, &rig->framebuffer);
  glNamedFramebufferRenderbuffer(rig->framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rig->colour);
  glNamedFramebufferRenderbuffer(rig->framebuffer, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rig->depth);
  if (glCheckNamedFramebufferStatus(rig->framebuffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *why = "the rig's framebuffer is incomplete";
    // Closing a half-built rig works because GL's delete calls ignore the name 0, which the fields
    // not yet filled still hold.
    gl_rig_close(rig);
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, rig->framebuffer);
  glViewport(0, 0, width, height);
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_DEPTH_TEST);
  // Depth is reversed: a larger value wins, and the clear value 0 is the farthest. A fragment at
  // exactly depth 0 fails against a cleared target.
  glDepthFunc(GL_GREATER);
  glClearDepth(0.0);
  // Whatever an earlier test of the process left on the context.
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_RASTERIZER_DISCARD);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  glCreateBuffers(1, &rig->constants);
  // Only reserves the storage; its contents are undefined until gl_rig_constants or
  // gl_rig_constant_floats writes them. Those write in place, so the binding made next stays
  // valid.
  glNamedBufferData(rig->constants, sizeof(rc_cb_t), nullptr, GL_DYNAMIC_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, rig->constants);
  glCreateSamplers(1, &rig->nearest);
  glSamplerParameteri(rig->nearest, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(rig->nearest, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glCreateSamplers(1, &rig->linear);
  glSamplerParameteri(rig->linear, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(rig->linear, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLuint s : {rig->nearest, rig->linear}) {
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glCreateVertexArrays(1, &rig->vertex_array);
  glCreateBuffers(1, &rig->vertices);
  glCreateBuffers(1, &rig->instances);
  glCreateBuffers(1, &rig->captured);
  // Also picks up errors left pending by earlier GL calls on this context, which then fail the
  // opening.
  const std::string errors = gl_rig_errors();
  if (!errors.empty()) {
    *why = "setting up the rig: " + errors;
    gl_rig_close(rig);
    return false;
  }
  return true;
}

void gl_rig_close(gl_program_rig* rig) {
  // A program in use is only marked for deletion, so it is released first.
  glUseProgram(0);
  for (GLuint p : rig->programs) glDeleteProgram(p);
  for (GLuint slot = 0; slot < 5; slot++) {
    glBindSampler(slot, 0);
    glBindTextureUnit(slot, 0);
  }
  glDeleteTextures(5, rig->textures);
  GLuint buffers[] = {rig->constants, rig->vertices, rig->instances, rig->captured};
  glDeleteBuffers(4, buffers);
  glDeleteSamplers(1, &rig->nearest);
  glDeleteSamplers(1, &rig->linear);
  glDeleteVertexArrays(1, &rig->vertex_array);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &rig->framebuffer);
  glDeleteRenderbuffers(1, &rig->colour);
  glDeleteRenderbuffers(1, &rig->depth);
  // From here on the context goes back to GL's defaults for clip space and depth, for tests that
  // share it.
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  glDepthFunc(GL_LESS);
  glClearDepth(1.0);
  glDisable(GL_DEPTH_TEST);
  *rig = gl_program_rig{};
}

// On failure the rig stays open with its new buffers, and the caller still has to close it.
bool gl_rig_resize(gl_program_rig* rig, int width, int height, std::string* why) {
  GLuint renderbuffers[2] = {rig->colour, rig->depth};
  glDeleteRenderbuffers(2, renderbuffers);
  glCreateRenderbuffers(1, &rig->colour);
  glNamedRenderbufferStorage(rig->colour, GL_RGBA8, width, height);
  glCreateRenderbuffers(1, &rig->depth);
  glNamedRenderbufferStorage(rig->depth, GL_DEPTH_COMPONENT32F, width, height);
  // The framebuffer object is kept, but it must be given the new renderbuffers, as the old ones
  // are gone.
  glNamedFramebufferRenderbuffer(rig->framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rig->colour);
  glNamedFramebufferRenderbuffer(rig->framebuffer, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rig->depth);
  rig->width = width;
  rig->height = height;
  // This also drops any smaller rectangle set by gl_rig_viewport.
  glViewport(0, 0, width, height);
  if (glCheckNamedFramebufferStatus(rig->framebuffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *why = "the rig's framebuffer is incomplete at that size";
    return false;
  }
  const std::string errors = gl_rig_errors();
  if (!errors.empty()) {
    *why = "resizing the rig: " + errors;
    return false;
  }
  return true;
}

void gl_rig_viewport(gl_program_rig*, int x, int y, int width, int height) {
  // With the upper-left clip origin, window row 0 is the picture's top row.
  glViewport(x, y, width, height);
}

// Reading an error clears it, so a second call straight after returns "". Two pending errors give,
// for example, "GL error 0x0500, GL error 0x0502".
std::string gl_rig_errors() {
  std::string text;
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
    char one[32];
    std::snprintf(one, sizeof one, "%sGL error 0x%04X", text.empty() ? "" : ", ", unsigned(e));
    text += one;
  }
  return text;
}

GLuint gl_rig_program(gl_program_rig* rig, const char* vertex, const char* pixel, std::string* why) {
  GLuint vs = compile(vertex, k_rd_vertex_stage, why);
  if (!vs) return 0;
  GLuint ps = compile(pixel, k_rd_pixel_stage, why);
  if (!ps) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, ps);
  // Deleting an attached shader only marks it; it lives until the program goes, so the program
  // alone needs tracking.
  glDeleteShader(vs);
  glDeleteShader(ps);
  return link(rig, program, (std::string(vertex) + " and " + pixel).c_str(), why);
}

GLuint gl_rig_capture_program(gl_program_rig* rig, const char* vertex, const std::vector<std::string>& outputs,
                              std::string* why) {
  GLuint vs = compile(vertex, k_rd_vertex_stage, why);
  if (!vs) return 0;
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glDeleteShader(vs);
  std::vector<const char*> names;
  for (const std::string& o : outputs) names.push_back(o.c_str());
  // The list of captured outputs takes effect at the next link, so it must be set before link is
  // called.
  glTransformFeedbackVaryings(program, GLsizei(names.size()), names.data(), GL_INTERLEAVED_ATTRIBS);
  return link(rig, program, vertex, why);
}

// Replaces the whole block. GL keeps commands in order, so draws already issued still use the old
// values, and a test can alternate constants and draws.
void gl_rig_constants(gl_program_rig* rig, const rc_cb_t& block) {
  glNamedBufferSubData(rig->constants, 0, sizeof block, &block);
}

void gl_rig_constant_floats(gl_program_rig* rig, const float* values, size_t count) {
  float block[sizeof(rc_cb_t) / sizeof(float)] = {};
  // Extra floats are cut off, and with count 0 values is not touched and may be null. A count of 4
  // fills the first 16 bytes and leaves the rest zero.
  if (count) std::memcpy(block, values, std::min(count, std::size(block)) * sizeof(float));
  glNamedBufferSubData(rig->constants, 0, sizeof block, block);
}

// Integer textures cannot be filtered: with the linear sampler the texture would be incomplete,
// hence nearest here and for the 32-bit form.
void gl_rig_texture_u16(gl_program_rig* rig, uint32_t slot, int width, int height, const uint16_t* texels) {
  bind_texture(rig, slot, GL_R16UI, width, height, GL_RED_INTEGER, GL_UNSIGNED_SHORT, texels, rig->nearest);
}

void gl_rig_texture_u32(gl_program_rig* rig, uint32_t slot, int width, int height, const uint32_t* texels) {
  bind_texture(rig, slot, GL_R32UI, width, height, GL_RED_INTEGER, GL_UNSIGNED_INT, texels, rig->nearest);
}

void gl_rig_texture_rgba8(gl_program_rig* rig, uint32_t slot, int width, int height, const gl_rgba8* texels,
                          bool linear) {
  bind_texture(rig, slot, GL_RGBA8, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels,
               linear ? rig->linear : rig->nearest);
}

void gl_rig_clear(gl_program_rig* rig, gl_rgba8 colour) {
  glBindFramebuffer(GL_FRAMEBUFFER, rig->framebuffer);
  glClearColor(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
  glClearDepth(0.0);
  // A clear ignores the viewport, so the whole target is reset even after gl_rig_viewport chose a
  // part of it.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void gl_rig_draw_cpu(gl_program_rig* rig, GLuint program, const r3d_vertex_t* vertices, uint32_t count) {
  glBindVertexArray(rig->vertex_array);
  glBindBuffer(GL_ARRAY_BUFFER, rig->vertices);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(r3d_vertex_t)), vertices, GL_STREAM_DRAW);
  constexpr GLsizei stride = sizeof(r3d_vertex_t);
  // The five attributes take 4 + 2 + 4 + 2 + 4 = 16 floats, which is the whole 64-byte vertex.
  attribute(0, 4, GL_FLOAT, stride, offsetof(r3d_vertex_t, position), 0);
  attribute(1, 2, GL_FLOAT, stride, offsetof(r3d_vertex_t, uv), 0);
  attribute(2, 4, GL_FLOAT, stride, offsetof(r3d_vertex_t, colour), 0);
  attribute(3, 2, GL_FLOAT, stride, offsetof(r3d_vertex_t, fog), 0);
  attribute(4, 4, GL_FLOAT, stride, offsetof(r3d_vertex_t, light_colour), 0);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(count));
  unbind_streams();
}

void gl_rig_draw_meshes(gl_program_rig* rig, GLuint program, const gm_vertex_t* vertices, uint32_t count,
                        const r3d_gpu_inst_t* instances, uint32_t ninst) {
  mesh_streams(rig, vertices, count, instances, ninst);
  glUseProgram(program);
  glDrawArraysInstanced(GL_TRIANGLES, 0, GLsizei(count), GLsizei(ninst));
  unbind_streams();
}

void gl_rig_draw_2d(gl_program_rig* rig, GLuint program) {
  // The 2D layer is drawn without depth, as its depth 0 never passes "greater".
  glDisable(GL_DEPTH_TEST);
  // A core profile context refuses to draw without a vertex array, even when no attribute is
  // enabled.
  glBindVertexArray(rig->vertex_array);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glEnable(GL_DEPTH_TEST);
}

std::vector<gl_rgba8> gl_rig_read(gl_program_rig* rig) {
  // Sized from the rig's current width and height, which gl_rig_resize keeps up to date.
  std::vector<gl_rgba8> pixels(size_t(rig->width) * size_t(rig->height));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, rig->framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // With the upper-left origin the framebuffer's first row is the top one.
  glReadPixels(0, 0, rig->width, rig->height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// Vertex k of instance i starts at byte (i x count + k) x stride: with 32 vertices of 96 bytes,
// instance 1 begins at 3072. stride must equal the total size of the outputs the program was
// linked to capture.
std::vector<uint8_t> gl_rig_capture_meshes(gl_program_rig* rig, GLuint program, const gm_vertex_t* vertices,
                                           uint32_t count, const r3d_gpu_inst_t* instances, uint32_t ninst,
                                           size_t stride) {
  mesh_streams(rig, vertices, count, instances, ninst);
  std::vector<uint8_t> out = capture(rig, program, size_t(count) * ninst * stride,
                                     [&] { glDrawArraysInstanced(GL_POINTS, 0, GLsizei(count), GLsizei(ninst)); });
  unbind_streams();
  return out;
}

std::vector<uint8_t> gl_rig_capture_ids(gl_program_rig* rig, GLuint program, uint32_t count, size_t stride) {
  // No attributes are enabled, so the program has only its vertex number to tell the vertices
  // apart.
  glBindVertexArray(rig->vertex_array);
  std::vector<uint8_t> out =
      capture(rig, program, size_t(count) * stride, [&] { glDrawArrays(GL_POINTS, 0, GLsizei(count)); });
  glBindVertexArray(0);
  return out;
}

}  // namespace kt_test
