// The device-operations record over OpenGL 4.5 core. It owns every GL object
// the picture core asks for (targets, buffers, textures, programs, queries)
// and the fixed states, and reproduces the conventions the programs are
// written for: the upper-left origin (framebuffer memory row 0 is the
// picture's top, so nothing is flipped but the present), depth from zero to
// one compared with "greater", solid fill with no culling, the first vertex
// providing flat attributes, and integer textures always fetched through the
// nearest sampler. Objects are named by handles this file numbers; a handle
// it does not know, and {0}, do nothing. The state is file-scope: one device
// exists at a time, used from the thread its context is current on.
#include "render/gl/gl_device.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "render/device_rules.h"
#include "render/gl/gl_programs.h"
#include "runtime/core/log.h"

namespace {

// ---- limits and fixed tables ----

// Resource slots as Direct3D 11 numbers them at most that the programs use:
// texture slot N is texture unit N, constant slot N uniform buffer binding N.
constexpr uint32_t k_units = 16;
constexpr uint32_t k_sampler_slots = 16;
constexpr uint32_t k_constant_slots = 14;
constexpr int k_layouts = 3;
constexpr uint64_t k_timestamp_hz = 1000000000;  // GL timestamps count nanoseconds
constexpr GLuint64 k_ns_per_ms = 1000000;
constexpr int k_error_drain = 32;  // more queued errors than this are not read

// The sampler slot whose filter a texture unit follows: s0 serves t0 and t1,
// s1 serves t4; other units read through the point sampler.
int sampler_slot_of_unit(uint32_t unit) {
  if (unit == 0 || unit == 1) return 0;
  if (unit == 4) return 1;
  return -1;
}

// One vertex attribute of a layout: where the program reads it and where the
// stream holds it.
struct layout_attribute {
  GLuint location;
  GLuint stream;
  GLint components;
  bool integer;  // unsigned integers through the I formats
  GLuint offset;
};

// The 64-byte CPU vertex, one stream.
constexpr layout_attribute k_cpu_layout[] = {
    {0, 0, 4, false, 0}, {1, 0, 2, false, 16}, {2, 0, 4, false, 24}, {3, 0, 2, false, 40}, {4, 0, 4, false, 48},
};
// The 88-byte mesh vertex, and the 80-byte instance stepped once per instance.
constexpr layout_attribute k_gpu_layout[] = {
    {0, 0, 4, false, 0},  {1, 0, 4, false, 16}, {2, 0, 4, false, 32}, {3, 0, 4, false, 48},
    {4, 0, 2, false, 64}, {5, 0, 4, true, 72},  {6, 1, 4, false, 0},  {7, 1, 4, false, 16},
    {8, 1, 4, false, 32}, {9, 1, 4, false, 48}, {10, 1, 4, true, 64},
};

struct layout_table {
  const layout_attribute* attributes;
  int count;
  uint64_t stream_bytes[2];  // the bytes of one element that the attributes cover, per stream
};

layout_table layout_of(rd_layout layout) {
  switch (layout) {
    case k_rd_layout_cpu: return {k_cpu_layout, int(std::size(k_cpu_layout)), {64, 0}};
    case k_rd_layout_gpu: return {k_gpu_layout, int(std::size(k_gpu_layout)), {88, 80}};
    default: return {nullptr, 0, {0, 0}};
  }
}

struct texture_format {
  GLenum internal, format, type;
  uint32_t texel_bytes;
  bool integer;
};

// B8G8R8A8 pixels are the bytes B, G, R, A (a 0xAARRGGBB word in memory).
texture_format format_of(rd_texture_format format) {
  switch (format) {
    case k_rd_r16ui: return {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, true};
    case k_rd_r32ui: return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, true};
    default: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false};
  }
}

// ---- the objects ----

struct gl_target {
  GLuint colour = 0, depth = 0;
  GLuint fbo_colour = 0;  // draws to the colour alone
  GLuint fbo_depth = 0;   // colour and depth; 0 without a depth buffer
  int width = 0, height = 0;
};

struct gl_buffer {
  GLuint name;
  rd_buffer_kind kind;
  uint64_t bytes;
};

struct gl_texture {
  GLuint name;
  rd_texture_format format;
  int width, height;
};

struct gl_program {
  GLuint shader;
  rd_stage stage;
  const char* name;
  GLuint alone;           // the vertex shader linked alone, for its inputs; 0 until asked
  int layout_ok[k_layouts];  // -1 not yet checked
};

struct gl_query {
  GLuint name;  // 0 for the disjoint kind, which GL does not have
  rd_query_kind kind;
  int ended;
};

// What a texture unit holds and which sampler object it has.
struct gl_unit {
  GLuint texture = 0;
  bool integer = false;
  GLuint sampler = 0;
};

struct gl_device_state {
  bool open = false;
  render_native_window* window = nullptr;
  uint32_t last_handle = 0;
  GLint max_texture_size = 0;
  GLint max_stride = 0;

  gl_target back;  // target 0
  std::unordered_map<uint32_t, gl_target> targets;
  std::unordered_map<uint32_t, gl_buffer> buffers;
  std::unordered_map<uint32_t, gl_texture> textures;
  std::unordered_map<uint32_t, gl_program> programs;
  std::unordered_map<uint32_t, gl_query> queries;
  std::map<std::pair<uint32_t, uint32_t>, GLuint> pairs;  // linked (vertex, pixel); 0 refused

  bool bound = false;  // a target is bound: draws and clears go to it
  uint32_t bound_target = 0;
  bool bound_depth = false;

  GLuint vao[k_layouts] = {};
  GLuint sampler_point = 0, sampler_linear = 0;
  rd_filter slot_filter[k_sampler_slots] = {};
  gl_unit units[k_units];
  uint32_t streams[2] = {};
  uint32_t strides[2] = {};
  uint32_t indices = 0;

  bool scissor_on = false;
  bool depth_mask = false;
  bool draw_ready = false;  // the last set_programs was taken
  rd_layout layout = k_rd_layout_none;
};

gl_device_state g;

// The program a test has refused, and how (gl_device_test_refuse).
std::string g_refused;
gl_test_refusal g_refused_how = k_gl_refuse_program;

bool refused(const char* name, gl_test_refusal how) {
  return !g_refused.empty() && g_refused_how == how && name && g_refused == name;
}

// The texts tests give programs in place of their own (gl_device_test_text).
std::map<std::string, std::string> g_test_texts;

const char* glsl_of(const gl_program_text* text) {
  const auto replaced = g_test_texts.find(text->name);
  return replaced == g_test_texts.end() ? text->glsl : replaced->second.c_str();
}

// ---- small helpers ----

// Clears GL's queued errors; answers whether there were any.
bool gl_errors_taken() {
  bool any = false;
  for (int k = 0; k < k_error_drain && glGetError() != GL_NO_ERROR; ++k) any = true;
  return any;
}

using rd_rules::clamp_unit;
using rd_rules::find;
using rd_rules::inside;
using rd_rules::triangles_inside;

template <typename Table>
uint32_t new_handle(const Table& table) {
  return rd_rules::new_handle(&g.last_handle, table);
}

GLuint buffer_name(uint32_t id) {
  gl_buffer* b = find(g.buffers, id);
  return b ? b->name : 0;
}

gl_target* target_of(uint32_t id) { return id == 0 ? &g.back : find(g.targets, id); }

// ---- targets ----

void drop_target(gl_target* t) {
  glDeleteFramebuffers(1, &t->fbo_colour);
  glDeleteFramebuffers(1, &t->fbo_depth);
  glDeleteTextures(1, &t->colour);
  glDeleteTextures(1, &t->depth);
  *t = gl_target{};
}

// A colour texture (RGBA8, sampled too) and optionally a D32F depth
// buffer, both cleared to 0, with a framebuffer for each way of binding.
bool make_target(int width, int height, bool with_depth, gl_target* t) {
  *t = gl_target{};
  if (width <= 0 || height <= 0 || width > g.max_texture_size || height > g.max_texture_size) return false;
  gl_errors_taken();
  t->width = width;
  t->height = height;
  glCreateTextures(GL_TEXTURE_2D, 1, &t->colour);
  glTextureStorage2D(t->colour, 1, GL_RGBA8, width, height);
  glClearTexImage(t->colour, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glCreateFramebuffers(1, &t->fbo_colour);
  glNamedFramebufferTexture(t->fbo_colour, GL_COLOR_ATTACHMENT0, t->colour, 0);
  bool complete = glCheckNamedFramebufferStatus(t->fbo_colour, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (with_depth) {
    glCreateTextures(GL_TEXTURE_2D, 1, &t->depth);
    glTextureStorage2D(t->depth, 1, GL_DEPTH_COMPONENT32F, width, height);
    glClearTexImage(t->depth, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glCreateFramebuffers(1, &t->fbo_depth);
    glNamedFramebufferTexture(t->fbo_depth, GL_COLOR_ATTACHMENT0, t->colour, 0);
    glNamedFramebufferTexture(t->fbo_depth, GL_DEPTH_ATTACHMENT, t->depth, 0);
    complete = complete &&
               glCheckNamedFramebufferStatus(t->fbo_depth, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (gl_errors_taken() || !complete) {
    drop_target(t);
    return false;
  }
  return true;
}

void unbind_unit(uint32_t unit);

// A colour texture leaves every unit it is bound on: a target is never read
// while it is drawn to, nor after it is gone.
void unbind_texture_everywhere(GLuint texture) {
  if (texture == 0) return;
  for (uint32_t u = 0; u < k_units; ++u)
    if (g.units[u].texture == texture) unbind_unit(u);
}

int back_buffer_size(int* width, int* height) {
  if (!g.open || g.back.colour == 0) return 0;
  if (width) *width = g.back.width;
  if (height) *height = g.back.height;
  return 1;
}

// The new textures are made first, so that a failure keeps the old back
// buffer. Like the swap chain's resize it leaves no target bound.
int resize_back_buffer(int width, int height) {
  if (!g.open) return 0;
  gl_target made;
  if (!make_target(width, height, true, &made)) {
    kt_log_write("[gl] the back buffer cannot be resized to %dx%d\n", width, height);
    return 0;
  }
  drop_target(&g.back);
  g.back = made;
  g.bound = false;
  return 1;
}

rd_target create_target(int width, int height, int with_depth) {
  if (!g.open) return {0};
  gl_target t;
  if (!make_target(width, height, with_depth == 1, &t)) return {0};
  uint32_t id = new_handle(g.targets);
  g.targets[id] = t;
  return {id};
}

void release_target(rd_target target) {
  gl_target* t = find(g.targets, target.id);
  if (!t) return;
  unbind_texture_everywhere(t->colour);
  if (g.bound && g.bound_target == target.id) g.bound = false;
  drop_target(t);
  g.targets.erase(target.id);
}

void bind_target(rd_target target, int with_depth) {
  gl_target* t = target_of(target.id);
  if (!t || t->colour == 0) return;
  unbind_texture_everywhere(t->colour);
  g.bound = true;
  g.bound_target = target.id;
  g.bound_depth = with_depth == 1 && t->fbo_depth != 0;
  glBindFramebuffer(GL_FRAMEBUFFER, g.bound_depth ? t->fbo_depth : t->fbo_colour);
}

// Clears cover the whole target whatever the scissor says, as Direct3D's do.
void clear_colour(float red, float green, float blue, float alpha) {
  if (!g.bound) return;
  const GLfloat value[4] = {red, green, blue, alpha};
  if (g.scissor_on) glDisable(GL_SCISSOR_TEST);
  glClearBufferfv(GL_COLOR, 0, value);
  if (g.scissor_on) glEnable(GL_SCISSOR_TEST);
}

// The depth write mask does not hold a clear back either.
void clear_depth(float depth) {
  if (!g.bound || !g.bound_depth) return;
  const GLfloat value = clamp_unit(depth);
  if (g.scissor_on) glDisable(GL_SCISSOR_TEST);
  if (!g.depth_mask) glDepthMask(GL_TRUE);
  glClearBufferfv(GL_DEPTH, 0, &value);
  if (!g.depth_mask) glDepthMask(GL_FALSE);
  if (g.scissor_on) glEnable(GL_SCISSOR_TEST);
}

// The rectangle must start inside the back buffer; it is cut to what both
// the back buffer and the destination hold.
void copy_back_buffer(rd_target destination, int x, int y, int width, int height) {
  gl_target* d = find(g.targets, destination.id);
  if (!d || g.back.colour == 0 || x < 0 || y < 0 || x >= g.back.width || y >= g.back.height) return;
  width = std::min({width, g.back.width - x, d->width});
  height = std::min({height, g.back.height - y, d->height});
  if (width <= 0 || height <= 0) return;
  glCopyImageSubData(g.back.colour, GL_TEXTURE_2D, 0, x, y, 0, d->colour, GL_TEXTURE_2D, 0, 0, 0, 0, width, height,
                     1);
}

// ---- buffers ----

bool cpu_writable(rd_buffer_kind kind) {
  return kind == k_rd_dynamic_vertex || kind == k_rd_constants || kind == k_rd_upload;
}

// Every buffer takes sub-range writes; the CPU-writable kinds map too. The
// bytes behind the initial ones are zero.
rd_buffer create_buffer(rd_buffer_kind kind, uint64_t bytes, const uint8_t* initial, uint64_t initial_bytes) {
  if (!g.open || kind < k_rd_vertex_arena || kind > k_rd_upload || bytes == 0 ||
      bytes > uint64_t(PTRDIFF_MAX))
    return {0};
  const uint64_t given = initial ? std::min(initial_bytes, bytes) : 0;
  GLbitfield flags = GL_DYNAMIC_STORAGE_BIT | (cpu_writable(kind) ? GL_MAP_WRITE_BIT : 0);
  gl_errors_taken();
  GLuint name = 0;
  glCreateBuffers(1, &name);
  glNamedBufferStorage(name, GLsizeiptr(bytes), nullptr, flags);
  if (gl_errors_taken()) {
    glDeleteBuffers(1, &name);
    return {0};
  }
  if (given) glNamedBufferSubData(name, 0, GLsizeiptr(given), initial);
  if (given < bytes)
    glClearNamedBufferSubData(name, GL_R8UI, GLintptr(given), GLsizeiptr(bytes - given), GL_RED_INTEGER,
                              GL_UNSIGNED_BYTE, nullptr);
  if (gl_errors_taken()) {
    glDeleteBuffers(1, &name);
    return {0};
  }
  uint32_t id = new_handle(g.buffers);
  g.buffers[id] = gl_buffer{name, kind, bytes};
  return {id};
}

void bind_vertices(rd_buffer stream0, uint32_t stride0, rd_buffer stream1, uint32_t stride1);
void bind_indices(rd_buffer indices);

// GL forgets a deleted buffer only in the vertex array that is bound; the
// streams are dropped from all of them so that no draw reads a stale one.
void release_buffer(rd_buffer buffer) {
  gl_buffer* b = find(g.buffers, buffer.id);
  if (!b) return;
  glDeleteBuffers(1, &b->name);
  g.buffers.erase(buffer.id);
  if (g.streams[0] == buffer.id || g.streams[1] == buffer.id) {
    rd_buffer s0{g.streams[0] == buffer.id ? 0 : g.streams[0]};
    rd_buffer s1{g.streams[1] == buffer.id ? 0 : g.streams[1]};
    bind_vertices(s0, g.strides[0], s1, g.strides[1]);
  }
  if (g.indices == buffer.id) bind_indices({0});
}

// A write that does not fit is refused whole.
void write_buffer(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes) {
  gl_buffer* b = find(g.buffers, buffer.id);
  if (!b || !source || bytes == 0 || !inside(offset, bytes, b->bytes)) return;
  glNamedBufferSubData(b->name, GLintptr(offset), GLsizeiptr(bytes), source);
}

// Maps [offset, offset + bytes) for writing, copies and unmaps: false when
// the map failed or the data was lost before the unmap.
bool mapped_copy(const gl_buffer& b, uint64_t offset, const uint8_t* source, uint64_t bytes, GLbitfield how) {
  void* at = glMapNamedBufferRange(b.name, GLintptr(offset), GLsizeiptr(bytes), GL_MAP_WRITE_BIT | how);
  if (!at) {
    gl_errors_taken();
    return false;
  }
  std::memcpy(at, source, bytes);
  return glUnmapNamedBuffer(b.name) == GL_TRUE;
}

int fill_dynamic(rd_buffer buffer, const uint8_t* source, uint64_t bytes) {
  gl_buffer* b = find(g.buffers, buffer.id);
  if (!b || !cpu_writable(b->kind) || bytes > b->bytes || (bytes && !source)) return 0;
  if (bytes == 0) return 1;
  return mapped_copy(*b, 0, source, bytes, GL_MAP_INVALIDATE_BUFFER_BIT);
}

int read_buffer(rd_buffer buffer, uint64_t offset, uint8_t* destination, uint64_t bytes) {
  gl_buffer* b = find(g.buffers, buffer.id);
  if (!b || !inside(offset, bytes, b->bytes) || (bytes && !destination)) return 0;
  if (bytes) glGetNamedBufferSubData(b->name, GLintptr(offset), GLsizeiptr(bytes), destination);
  return 1;
}

// With discard the whole buffer may go; without, the caller vouches that
// the GPU no longer reads the bytes written, so GL need not wait for it.
int map_write(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes, int discard) {
  gl_buffer* b = find(g.buffers, buffer.id);
  if (!b || !cpu_writable(b->kind) || !inside(offset, bytes, b->bytes) || (bytes && !source)) return 0;
  if (bytes == 0) return 1;
  return mapped_copy(*b, offset, source, bytes, discard ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_UNSYNCHRONIZED_BIT);
}

// Ranges that do not fit, or that overlap within one buffer, copy nothing.
void copy_buffer(rd_buffer destination, uint64_t destination_offset, rd_buffer source, uint64_t source_offset,
                 uint64_t bytes) {
  gl_buffer* d = find(g.buffers, destination.id);
  gl_buffer* s = find(g.buffers, source.id);
  if (!d || !s || bytes == 0 || !inside(destination_offset, bytes, d->bytes) ||
      !inside(source_offset, bytes, s->bytes))
    return;
  if (d == s && destination_offset < source_offset + bytes && source_offset < destination_offset + bytes) return;
  glCopyNamedBufferSubData(s->name, d->name, GLintptr(source_offset), GLintptr(destination_offset),
                           GLsizeiptr(bytes));
}

// ---- textures ----

rd_texture create_texture(rd_texture_format format, int width, int height, rd_texture_use use) {
  if (!g.open || format < k_rd_bgra8 || format > k_rd_r32ui || use < k_rd_tex_default || use > k_rd_tex_dynamic ||
      width <= 0 || height <= 0 || width > g.max_texture_size || height > g.max_texture_size)
    return {0};
  const texture_format f = format_of(format);
  gl_errors_taken();
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &name);
  glTextureStorage2D(name, 1, f.internal, width, height);
  // Filtering an integer texture makes it incomplete: texelFetch would read 0.
  glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glClearTexImage(name, 0, f.format, f.type, nullptr);
  if (gl_errors_taken()) {
    glDeleteTextures(1, &name);
    return {0};
  }
  uint32_t id = new_handle(g.textures);
  g.textures[id] = gl_texture{name, format, width, height};
  return {id};
}

void release_texture(rd_texture texture) {
  gl_texture* t = find(g.textures, texture.id);
  if (!t) return;
  unbind_texture_everywhere(t->name);
  glDeleteTextures(1, &t->name);
  g.textures.erase(texture.id);
}

// Source row 0 is texture row y. The rectangle is cut to the texture; one
// that misses it, or rows shorter than the rectangle, are refused.
int write_texture(rd_texture texture, int x, int y, int width, int height, const uint8_t* source,
                  uint32_t row_pitch) {
  gl_texture* t = find(g.textures, texture.id);
  if (!t || !source) return 0;
  const texture_format f = format_of(t->format);
  rd_rules::write_cut cut{};
  const rd_rules::cut_result r =
      rd_rules::cut_write(x, y, width, height, t->width, t->height, f.texel_bytes, source, row_pitch, &cut);
  if (r != rd_rules::cut_result::cut) return r == rd_rules::cut_result::nothing ? 1 : 0;
  const int64_t x0 = cut.x0, y0 = cut.y0, x1 = cut.x1, y1 = cut.y1;
  const uint8_t* first = cut.first;
  const GLsizei w = GLsizei(x1 - x0), h = GLsizei(y1 - y0);
  if (row_pitch % f.texel_bytes == 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(row_pitch / f.texel_bytes));
    glTextureSubImage2D(t->name, 0, GLint(x0), GLint(y0), w, h, f.format, f.type, first);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    for (GLsizei r = 0; r < h; ++r)
      glTextureSubImage2D(t->name, 0, GLint(x0), GLint(y0) + r, w, 1, f.format, f.type,
                          first + uint64_t(r) * row_pitch);
  }
  return 1;
}

// The rectangle must lie inside the texture and the rows hold it; GL packs
// them at the pitch when it is a whole number of texels, else row by row.
int read_texture(rd_texture texture, int x, int y, int width, int height, uint8_t* destination,
                 uint32_t row_pitch) {
  gl_texture* t = find(g.textures, texture.id);
  if (!t || !destination) return 0;
  const texture_format f = format_of(t->format);
  const rd_rules::cut_result r =
      rd_rules::check_read(x, y, width, height, t->width, t->height, f.texel_bytes, row_pitch);
  if (r != rd_rules::cut_result::cut) return r == rd_rules::cut_result::nothing ? 1 : 0;
  const uint64_t row_bytes = uint64_t(width) * f.texel_bytes;
  const uint64_t bytes = uint64_t(height - 1) * row_pitch + row_bytes;
  gl_errors_taken();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (row_pitch % f.texel_bytes == 0 && bytes <= uint64_t(INT32_MAX)) {
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(row_pitch / f.texel_bytes));
    glGetTextureSubImage(t->name, 0, x, y, 0, width, height, 1, f.format, f.type, GLsizei(bytes), destination);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  } else {
    for (int r = 0; r < height; ++r)
      glGetTextureSubImage(t->name, 0, x, y + r, 0, width, 1, 1, f.format, f.type, GLsizei(row_bytes),
                           destination + uint64_t(r) * row_pitch);
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return gl_errors_taken() ? 0 : 1;
}

// ---- texture units and samplers ----

// An integer texture always has the nearest sampler; a colour texture has
// the filter of the sampler slot its unit is paired with.
void refresh_sampler(uint32_t unit) {
  gl_unit& u = g.units[unit];
  const int slot = sampler_slot_of_unit(unit);
  const bool linear = !u.integer && slot >= 0 && g.slot_filter[slot] == k_rd_linear;
  const GLuint want = linear ? g.sampler_linear : g.sampler_point;
  if (u.sampler == want) return;
  glBindSampler(unit, want);
  u.sampler = want;
}

void set_unit(uint32_t unit, GLuint texture, bool integer) {
  gl_unit& u = g.units[unit];
  if (u.texture != texture) glBindTextureUnit(unit, texture);
  u.texture = texture;
  u.integer = integer;
  refresh_sampler(unit);
}

void unbind_unit(uint32_t unit) { set_unit(unit, 0, false); }

void bind_texture(rd_stage, uint32_t slot, rd_texture texture) {
  if (!g.open || slot >= k_units) return;
  gl_texture* t = find(g.textures, texture.id);
  if (!t) {
    unbind_unit(slot);
    return;
  }
  set_unit(slot, t->name, format_of(t->format).integer);
}

// Target 0, the back buffer, is never read by a program. A target that is
// bound for drawing is not bound for reading: the slot is left empty.
void bind_target_texture(rd_stage, uint32_t slot, rd_target target) {
  if (!g.open || slot >= k_units) return;
  gl_target* t = find(g.targets, target.id);
  if (!t || (g.bound && g.bound_target == target.id)) {
    unbind_unit(slot);
    return;
  }
  set_unit(slot, t->colour, false);
}

void bind_sampler(rd_stage, uint32_t slot, rd_filter filter) {
  if (!g.open || slot >= k_sampler_slots || (filter != k_rd_point && filter != k_rd_linear)) return;
  g.slot_filter[slot] = filter;
  for (uint32_t u = 0; u < k_units; ++u)
    if (sampler_slot_of_unit(u) == int(slot)) refresh_sampler(u);
}

void bind_constants(rd_stage, uint32_t slot, rd_buffer constants) {
  if (!g.open || slot >= k_constant_slots) return;
  glBindBufferBase(GL_UNIFORM_BUFFER, slot, buffer_name(constants.id));
}

// ---- vertex streams ----

// A stride GL cannot take binds no buffer.
GLuint stream_name(uint32_t id, uint32_t stride) { return GLint(stride) <= g.max_stride ? buffer_name(id) : 0; }

void bind_vertices(rd_buffer stream0, uint32_t stride0, rd_buffer stream1, uint32_t stride1) {
  if (!g.open) return;
  g.streams[0] = buffer_name(stream0.id) ? stream0.id : 0;
  g.streams[1] = buffer_name(stream1.id) ? stream1.id : 0;
  g.strides[0] = stride0;
  g.strides[1] = stride1;
  const GLuint name0 = stream_name(g.streams[0], stride0), name1 = stream_name(g.streams[1], stride1);
  const GLsizei s0 = name0 ? GLsizei(stride0) : 0, s1 = name1 ? GLsizei(stride1) : 0;
  glVertexArrayVertexBuffer(g.vao[k_rd_layout_cpu], 0, name0, 0, s0);
  glVertexArrayVertexBuffer(g.vao[k_rd_layout_gpu], 0, name0, 0, s0);
  glVertexArrayVertexBuffer(g.vao[k_rd_layout_gpu], 1, name1, 0, s1);
}

void bind_indices(rd_buffer indices) {
  if (!g.open) return;
  const GLuint name = buffer_name(indices.id);
  g.indices = name ? indices.id : 0;
  for (GLuint vao : g.vao) glVertexArrayElementBuffer(vao, name);
}

// How many elements of a stream the layout can read whole; UINT64_MAX when
// the layout does not read the stream.
uint64_t elements_in_stream(int stream) {
  const uint64_t need = layout_of(g.layout).stream_bytes[stream];
  if (need == 0) return UINT64_MAX;
  gl_buffer* b = find(g.buffers, g.streams[stream]);
  if (!b || stream_name(g.streams[stream], g.strides[stream]) == 0 || b->bytes < need) return 0;
  if (g.strides[stream] == 0) return UINT64_MAX;
  return (b->bytes - need) / g.strides[stream] + 1;
}

// ---- programs ----

const char* stage_name(rd_stage stage) { return stage == k_rd_vertex_stage ? "vertex" : "pixel"; }

// A shader's or a program's info log as one line of text.
std::string info_log(GLuint object, bool program) {
  GLint length = 0;
  (program ? glGetProgramiv : glGetShaderiv)(object, GL_INFO_LOG_LENGTH, &length);
  std::string text(size_t(std::max(length, 1)), '\0');
  (program ? glGetProgramInfoLog : glGetShaderInfoLog)(object, GLsizei(text.size()), nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "refused with no message" : text;
}

rd_program create_program(rd_stage stage, const char* name) {
  if (!g.open || !name) return {0};
  const gl_program_text* text = gl_program_find(name);
  if (!text) {
    kt_log_write("[gl] program %s: %s\n", name, "no such program");
    return {0};
  }
  if (text->stage != stage) {
    kt_log_write("[gl] program %s: no such %s program\n", name, stage_name(stage));
    return {0};
  }
  if (refused(name, k_gl_refuse_program)) {
    kt_log_write("[gl] program %s: refused for a test\n", name);
    return {0};
  }
  GLuint shader = glCreateShader(stage == k_rd_vertex_stage ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* glsl = glsl_of(text);
  glShaderSource(shader, 1, &glsl, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    kt_log_write("[gl] program %s: %s\n", name, info_log(shader, false).c_str());
    glDeleteShader(shader);
    return {0};
  }
  uint32_t id = new_handle(g.programs);
  g.programs[id] = gl_program{shader, stage, text->name, 0, {-1, -1, -1}};
  return {id};
}

// Links the shaders into a program: 0, with the log line, when refused.
GLuint link_shaders(GLuint vertex, GLuint pixel, const char* what) {
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  if (pixel) glAttachShader(program, pixel);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    kt_log_write("[gl] program %s: %s\n", what, info_log(program, true).c_str());
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// The float or unsigned integer width of an input's type; false for any
// other type, which no layout supplies.
bool input_kind(GLenum type, bool* integer, GLint* components) {
  switch (type) {
    case GL_FLOAT: *integer = false, *components = 1; return true;
    case GL_FLOAT_VEC2: *integer = false, *components = 2; return true;
    case GL_FLOAT_VEC3: *integer = false, *components = 3; return true;
    case GL_FLOAT_VEC4: *integer = false, *components = 4; return true;
    case GL_UNSIGNED_INT: *integer = true, *components = 1; return true;
    case GL_UNSIGNED_INT_VEC2: *integer = true, *components = 2; return true;
    case GL_UNSIGNED_INT_VEC3: *integer = true, *components = 3; return true;
    case GL_UNSIGNED_INT_VEC4: *integer = true, *components = 4; return true;
    default: return false;
  }
}

// Every active input of the program (built-ins aside) is an attribute of
// the layout at its location, of the same base type and width.
bool inputs_supplied(GLuint program, rd_layout layout) {
  const layout_table table = layout_of(layout);
  GLint inputs = 0;
  glGetProgramInterfaceiv(program, GL_PROGRAM_INPUT, GL_ACTIVE_RESOURCES, &inputs);
  for (GLint k = 0; k < inputs; ++k) {
    const GLenum properties[2] = {GL_LOCATION, GL_TYPE};
    GLint values[2] = {-1, 0};
    glGetProgramResourceiv(program, GL_PROGRAM_INPUT, GLuint(k), 2, properties, 2, nullptr, values);
    if (values[0] < 0) continue;
    bool integer = false;
    GLint components = 0;
    if (!input_kind(GLenum(values[1]), &integer, &components)) return false;
    const layout_attribute* end = table.attributes + table.count;
    const layout_attribute* a = std::find_if(table.attributes, end, [&](const layout_attribute& a) {
      return a.location == GLuint(values[0]);
    });
    if (a == end || a->integer != integer || a->components != components) return false;
  }
  return true;
}

int check_layout(rd_program vertex, rd_layout layout) {
  gl_program* p = find(g.programs, vertex.id);
  if (!p || p->stage != k_rd_vertex_stage || layout < k_rd_layout_cpu || layout > k_rd_layout_none) return 0;
  if (refused(p->name, k_gl_refuse_layout)) return 0;
  if (p->layout_ok[layout] < 0) {
    if (p->alone == 0) p->alone = link_shaders(p->shader, 0, p->name);
    p->layout_ok[layout] = p->alone && inputs_supplied(p->alone, layout) ? 1 : 0;
  }
  return p->layout_ok[layout];
}

// The pair linked once; a refusal is kept too, so it is logged once.
GLuint linked_pair(uint32_t vertex, uint32_t pixel) {
  auto at = g.pairs.find({vertex, pixel});
  if (at != g.pairs.end()) return at->second;
  const gl_program& v = g.programs[vertex];
  const gl_program& p = g.programs[pixel];
  const std::string what = std::string(v.name) + " with " + p.name;
  GLuint program = link_shaders(v.shader, p.shader, what.c_str());
  g.pairs[{vertex, pixel}] = program;
  return program;
}

int set_programs(rd_program vertex, rd_program pixel, rd_layout layout) {
  g.draw_ready = false;
  gl_program* v = find(g.programs, vertex.id);
  gl_program* p = find(g.programs, pixel.id);
  if (!v || !p || v->stage != k_rd_vertex_stage || p->stage != k_rd_pixel_stage) return 0;
  if (!check_layout(vertex, layout)) return 0;
  GLuint program = linked_pair(vertex.id, pixel.id);
  if (!program) return 0;
  glUseProgram(program);
  glBindVertexArray(g.vao[layout]);
  g.layout = layout;
  g.draw_ready = true;
  return 1;
}

// ---- fixed states ----

void set_blend(rd_blend blend) {
  if (!g.open) return;
  if (blend == k_rd_blend_alpha) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
  } else {
    glDisable(GL_BLEND);
  }
}

void set_depth(rd_depth depth) {
  if (!g.open || depth < k_rd_depth_write || depth > k_rd_depth_off) return;
  if (depth == k_rd_depth_off)
    glDisable(GL_DEPTH_TEST);
  else
    glEnable(GL_DEPTH_TEST);
  g.depth_mask = depth == k_rd_depth_write;
  glDepthMask(g.depth_mask ? GL_TRUE : GL_FALSE);
}

void set_scissor_test(int on) {
  if (!g.open) return;
  g.scissor_on = on != 0;
  if (g.scissor_on)
    glEnable(GL_SCISSOR_TEST);
  else
    glDisable(GL_SCISSOR_TEST);
}

// With the upper-left clip origin, window y counts from framebuffer memory
// row 0, the picture's top: Direct3D's top-left y as it stands.
void set_viewport(float x, float y, float width, float height, float depth_min, float depth_max) {
  if (!g.open || !(width >= 0) || !(height >= 0)) return;
  glViewportIndexedf(0, x, y, width, height);
  glDepthRangeIndexed(0, clamp_unit(depth_min), clamp_unit(depth_max));
}

void set_scissor(int x, int y, int width, int height) {
  if (!g.open) return;
  glScissor(x, y, std::max(width, 0), std::max(height, 0));
}

// ---- drawing ----

void draw_indexed_instanced(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                            int32_t base_vertex, uint32_t first_instance) {
  if (!g.draw_ready || !g.bound || instance_count == 0) return;
  gl_buffer* indices = find(g.buffers, g.indices);
  if (!indices) return;
  const uint32_t count = triangles_inside(index_count, first_index, indices->bytes / 4);
  const uint64_t instances = elements_in_stream(1);
  if (first_instance >= instances) return;
  instance_count = uint32_t(std::min<uint64_t>(instance_count, instances - first_instance));
  if (count == 0 || elements_in_stream(0) == 0) return;
  glDrawElementsInstancedBaseVertexBaseInstance(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT,
                                                reinterpret_cast<const void*>(uintptr_t(first_index) * 4),
                                                GLsizei(instance_count), base_vertex, first_instance);
}

void draw(uint32_t vertex_count, uint32_t first_vertex) {
  if (!g.draw_ready || !g.bound || elements_in_stream(1) == 0) return;
  const uint32_t count = triangles_inside(vertex_count, first_vertex, elements_in_stream(0));
  if (count == 0) return;
  glDrawArrays(GL_TRIANGLES, GLint(first_vertex), GLsizei(count));
}

// ---- read-back, fence and present ----

// Memory row 0 is the picture's top, so the rows come out top first as they
// are; BGRA with the reversed packing gives 0xAARRGGBB words.
int read_back(uint32_t* pixels, int width, int height) {
  if (!g.open || !pixels || width <= 0 || height <= 0 || width > g.back.width || height > g.back.height) return 0;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  glGetTextureSubImage(g.back.colour, 0, 0, 0, 0, width, height, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                       GLsizei(bytes), pixels);
  return 1;
}

int wait_idle(uint32_t timeout_ms) {
  if (!g.open) return 0;
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (!fence) return 0;
  const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(timeout_ms) * k_ns_per_ms);
  glDeleteSync(fence);
  return waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED;
}

// Framebuffer 0 shows its memory row 0 at the bottom: the one blit turns the
// picture over. The scissor would cut a blit, so it is off meanwhile.
// Framebuffer 0 is bound as the draw framebuffer for the blit: a driver
// learns the window's new size only when it checks the bound framebuffers,
// and a named blit into an unbound framebuffer 0 would be cut to the size
// the window had when framebuffer 0 was last bound.
void present(int sync_interval) {
  if (!g.open) return;
  render_native_window* w = g.window;
  if (!w->swap) {
    glFlush();
    return;
  }
  int width = 0, height = 0;
  if (w->drawable_size) w->drawable_size(w->user, &width, &height);
  if (width > 0 && height > 0) {
    const bool same = width == g.back.width && height == g.back.height;
    GLint drawn_into = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn_into);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (g.scissor_on) glDisable(GL_SCISSOR_TEST);
    glBlitNamedFramebuffer(g.back.fbo_colour, 0, 0, 0, g.back.width, g.back.height, 0, height, width, 0,
                           GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
    if (g.scissor_on) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawn_into));
  }
  w->swap(w->user, sync_interval);
}

// ---- queries ----

rd_query create_query(rd_query_kind kind) {
  if (!g.open || (kind != k_rd_query_disjoint && kind != k_rd_query_timestamp)) return {0};
  GLuint name = 0;
  if (kind == k_rd_query_timestamp) {
    gl_errors_taken();
    glCreateQueries(GL_TIMESTAMP, 1, &name);
    if (gl_errors_taken() || name == 0) {
      glDeleteQueries(1, &name);
      return {0};
    }
  }
  uint32_t id = new_handle(g.queries);
  g.queries[id] = gl_query{name, kind, 0};
  return {id};
}

void release_query(rd_query query) {
  gl_query* q = find(g.queries, query.id);
  if (!q) return;
  glDeleteQueries(1, &q->name);
  g.queries.erase(query.id);
}

// GL timestamps need no bracket: a disjoint query only marks its span.
void begin_query(rd_query query) {
  gl_query* q = find(g.queries, query.id);
  if (q && q->kind == k_rd_query_disjoint) q->ended = 0;
}

void end_query(rd_query query) {
  gl_query* q = find(g.queries, query.id);
  if (!q) return;
  if (q->kind == k_rd_query_timestamp) glQueryCounter(q->name, GL_TIMESTAMP);
  q->ended = 1;
}

// GL has no disjoint event: its ticks are nanoseconds and always trusted.
int query_result(rd_query query, uint64_t* value, int* disjoint) {
  gl_query* q = find(g.queries, query.id);
  if (!q || !q->ended) return 0;
  uint64_t result = k_timestamp_hz;
  if (q->kind == k_rd_query_timestamp) {
    GLuint available = GL_FALSE;
    glGetQueryObjectuiv(q->name, GL_QUERY_RESULT_AVAILABLE, &available);
    if (available != GL_TRUE) return 0;
    GLuint64 ticks = 0;
    glGetQueryObjectui64v(q->name, GL_QUERY_RESULT, &ticks);
    result = ticks;
  }
  if (value) *value = result;
  if (disjoint) *disjoint = 0;
  return 1;
}

const render_device_ops k_record = {
    "gl",
    back_buffer_size, resize_back_buffer, create_target,  release_target,      bind_target,
    clear_colour,     clear_depth,        copy_back_buffer, create_buffer,     release_buffer,
    write_buffer,     fill_dynamic,       read_buffer,    create_texture,      release_texture,
    write_texture,    read_texture,       create_program,     check_layout,   set_programs,        set_blend,
    set_depth,        set_scissor_test,   bind_vertices,  bind_indices,        bind_texture,
    bind_target_texture, bind_sampler,    bind_constants, set_viewport,        set_scissor,
    draw_indexed_instanced, draw,         read_back,      wait_idle,           present,
    map_write,        copy_buffer,        create_query,   release_query,       begin_query,
    end_query,        query_result,
};

// ---- opening and closing ----

// GL 4.5 core on a desktop context, or the reason it is not.
bool context_usable() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!version) {
    kt_log_write("[gl] no GL context is current\n");
    return false;
  }
  GLint major = 0, minor = 0, profile = 0;
  if (epoxy_is_desktop_gl()) {
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major > 3 || (major == 3 && minor >= 2)) glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  }
  if (major * 10 + minor >= 45 && (profile & GL_CONTEXT_CORE_PROFILE_BIT)) return true;
  kt_log_write("[gl] the context is \"%s\" (%s): OpenGL 4.5 core is needed\n", version,
               (profile & GL_CONTEXT_CORE_PROFILE_BIT) ? "core profile" : "not a core profile");
  gl_errors_taken();
  return false;
}

// The vertex array of each layout: formats, locations and streams fixed,
// buffers bound later.
void make_vertex_arrays() {
  glCreateVertexArrays(k_layouts, g.vao);
  for (int l = 0; l < k_layouts; ++l) {
    const layout_table table = layout_of(rd_layout(l));
    for (int k = 0; k < table.count; ++k) {
      const layout_attribute& a = table.attributes[k];
      if (a.integer)
        glVertexArrayAttribIFormat(g.vao[l], a.location, a.components, GL_UNSIGNED_INT, a.offset);
      else
        glVertexArrayAttribFormat(g.vao[l], a.location, a.components, GL_FLOAT, GL_FALSE, a.offset);
      glVertexArrayAttribBinding(g.vao[l], a.location, a.stream);
      glEnableVertexArrayAttrib(g.vao[l], a.location);
    }
  }
  glVertexArrayBindingDivisor(g.vao[k_rd_layout_gpu], 1, 1);
  glBindVertexArray(g.vao[k_rd_layout_none]);
}

GLuint make_sampler(GLenum filter) {
  GLuint s = 0;
  glCreateSamplers(1, &s);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, filter);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, filter);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, FLT_MAX);
  return s;
}

// Direct3D's conventions: its pixel y and row order, depth 0 to 1 reversed
// (cleared to 0, nearer passes "greater"), no culling, solid fill, depth
// clipped, the first vertex's flat attributes, no dithering.
void set_conventions() {
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glClearDepth(0.0);
  glDepthFunc(GL_GREATER);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glDisable(GL_DEPTH_CLAMP);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  glDisable(GL_DITHER);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_PRIMITIVE_RESTART);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g.max_texture_size);
  glGetIntegerv(GL_MAX_VERTEX_ATTRIB_STRIDE, &g.max_stride);
}

void release_objects() {
  glUseProgram(0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  for (uint32_t u = 0; u < k_units; ++u) {
    glBindTextureUnit(u, 0);
    glBindSampler(u, 0);
  }
  for (auto& [id, t] : g.targets) drop_target(&t);
  drop_target(&g.back);
  for (auto& [id, b] : g.buffers) glDeleteBuffers(1, &b.name);
  for (auto& [id, t] : g.textures) glDeleteTextures(1, &t.name);
  for (auto& [id, p] : g.programs) {
    glDeleteShader(p.shader);
    glDeleteProgram(p.alone);
  }
  for (auto& [key, program] : g.pairs) glDeleteProgram(program);
  for (auto& [id, q] : g.queries) glDeleteQueries(1, &q.name);
  glDeleteVertexArrays(k_layouts, g.vao);
  glDeleteSamplers(1, &g.sampler_point);
  glDeleteSamplers(1, &g.sampler_linear);
  g = gl_device_state{};
}

}  // namespace

const render_device_ops* gl_device_open(render_native_window* window, int canvas_width, int canvas_height) {
  if (g.open) {
    kt_log_write("[gl] a device is open already\n");
    return nullptr;
  }
  if (!window || !window->make_current || !window->make_current(window->user, 1)) {
    kt_log_write("[gl] the window's context cannot be made current\n");
    return nullptr;
  }
  if (!context_usable()) {
    window->make_current(window->user, 0);
    return nullptr;
  }
  g.window = window;
  g.open = true;
  set_conventions();
  make_vertex_arrays();
  g.sampler_point = make_sampler(GL_NEAREST);
  g.sampler_linear = make_sampler(GL_LINEAR);
  for (uint32_t u = 0; u < k_units; ++u) refresh_sampler(u);
  int width = 0, height = 0;
  if (window->drawable_size) window->drawable_size(window->user, &width, &height);
  // A window with no area yet (minimised) gets a back buffer of the canvas
  // size; the core resizes it to the window later.
  if (width < 1 || height < 1) {
    width = std::max(canvas_width, 1);
    height = std::max(canvas_height, 1);
  }
  if (!make_target(width, height, true, &g.back)) {
    kt_log_write("[gl] the back buffer (%dx%d) cannot be made\n", width, height);
    release_objects();
    window->make_current(window->user, 0);
    return nullptr;
  }
  bind_target({0}, 1);
  glViewport(0, 0, width, height);
  glScissor(0, 0, width, height);
  return &k_record;
}

void gl_device_close() {
  if (!g.open) return;
  render_native_window* window = g.window;
  release_objects();
  window->make_current(window->user, 0);
}

void gl_device_attach(int on) {
  if (!g.open) return;
  g.window->make_current(g.window->user, on ? 1 : 0);
}

void gl_device_test_refuse(const char* name, gl_test_refusal how) {
  g_refused = name ? name : "";
  g_refused_how = how;
}

void gl_device_test_text(const char* name, const char* glsl) {
  if (!name) {
    g_test_texts.clear();
  } else if (!glsl) {
    g_test_texts.erase(name);
  } else {
    g_test_texts[name] = glsl;
  }
}
