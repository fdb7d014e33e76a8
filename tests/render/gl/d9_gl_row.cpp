// The GL row of the Direct3D 9 back end. See d9_gl_row.h.
#include "tests/render/gl/d9_gl_row.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "render/d3d9/r3d_d3d9.h"
#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/queue.h"

namespace kt_test {
namespace {

constexpr GLuint k_vertex_units = 10;  // vertex sampler k reads unit 10 + k
// These counts size the constant banks and, at 16 bytes a register, the uniform blocks: 224 bytes
// for vertex programs and 160 for pixel programs. The converted programs' blocks have to fit them.
constexpr uint32_t k_vs_regs = 14, k_ps_regs = 10;  // ps2d reads ten

// The copy is the memory a lock hands out; GL sees it when upload() runs. A target texture has no
// copy and a pitch of 0, so it must not be locked.
struct texture_t {
  GLuint name = 0;
  uint32_t width = 0, height = 0;
  d3d9_format format = k_d3d9_argb8;
  std::vector<uint8_t> copy;
  uint32_t pitch = 0;
};
// A buffer with its copy in main memory. The locked range is remembered from lock to unlock so
// that only those bytes are sent; index_bytes is 0 for a vertex buffer.
struct buffer_t {
  GLuint name = 0;
  std::vector<uint8_t> copy;
  uint32_t index_bytes = 0;
  uint32_t locked_at = 0, locked_bytes = 0;
};
// One of the two names is set. The texture name is borrowed from the textures map, which deletes
// it; the renderbuffer belongs to the surface.
struct surface_t {
  GLuint texture = 0;       // a target texture's level 0
  GLuint renderbuffer = 0;  // a depth surface
};

// Textures, buffers, surfaces and shaders draw their ids from one counter that starts at 1, so 0
// can stand for "none" and an id is not handed out twice while the row is open.
struct row_t {
  uint32_t next = 1;
  std::map<uint32_t, texture_t> textures;
  std::map<uint32_t, buffer_t> buffers;
  std::map<uint32_t, surface_t> surfaces;
  std::map<uint32_t, GLuint> shaders;
  // Linked programs by vertex and pixel shader id. A pair that failed to link is kept as 0, so it
  // is neither linked nor logged again.
  std::map<std::pair<uint32_t, uint32_t>, GLuint> programs;
  GLuint framebuffer = 0, vertex_array = 0, strip = 0, vs_block = 0, ps_block = 0;
  GLuint point = 0, linear = 0;
  // These are the row's own ids, looked up when a draw needs its program, whereas stream below
  // holds a GL name.
  uint32_t vs = 0, ps = 0;
  d3d9_decl decl = k_d3d9_decl_3d;
  GLuint stream = 0;
  uint32_t stride = 0;
  uint32_t index_bytes = 4;
  float vc[k_vs_regs][4] = {}, pc[k_ps_regs][4] = {};
  bool blend = false;
};
// The one state all the operations share. d9_gl_row_open overwrites it without deleting anything,
// so an open row has to be closed before it is opened again.
row_t g_row;

// Pixel samplers keep their number and vertex samplers move up behind them: k_d3d9_vsampler + 2
// becomes unit 12. Textures and sampler objects both go through here, so they meet on the same
// unit.
GLuint unit_of(uint32_t sampler) {
  return sampler >= k_d3d9_vsampler ? k_vertex_units + (sampler - k_d3d9_vsampler) : sampler;
}

// ---- textures ----

void upload(texture_t& t) {
  // Rows in the copy are packed without padding. An A8L8 row of 3 texels is 6 bytes, and GL's
  // default alignment of 4 would step 8 bytes to the next row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  switch (t.format) {
    case k_d3d9_argb8:
      // A 0xAARRGGBB word lies in little-endian memory as B, G, R, A, hence GL_BGRA.
      glTextureSubImage2D(t.name, 0, 0, 0, GLsizei(t.width), GLsizei(t.height), GL_BGRA, GL_UNSIGNED_BYTE,
                          t.copy.data());
      break;
    case k_d3d9_a8l8:
      glTextureSubImage2D(t.name, 0, 0, 0, GLsizei(t.width), GLsizei(t.height), GL_RG, GL_UNSIGNED_BYTE,
                          t.copy.data());
      break;
    case k_d3d9_rgba32f:
      glTextureSubImage2D(t.name, 0, 0, 0, GLsizei(t.width), GLsizei(t.height), GL_RGBA, GL_FLOAT, t.copy.data());
      break;
  }
}

d3d9_tex create_texture(uint32_t w, uint32_t h, d3d9_format f) {
  texture_t t;
  t.width = w;
  t.height = h;
  t.format = f;
  // The pitch is exactly the texels' bytes, 16, 2 or 4 each; lock_texture divides it by the width
  // to get the texel size back.
  t.pitch = w * (f == k_d3d9_rgba32f ? 16 : f == k_d3d9_a8l8 ? 2 : 4);
  t.copy.assign(size_t(t.pitch) * h, 0);
  glCreateTextures(GL_TEXTURE_2D, 1, &t.name);
  const GLenum inner = f == k_d3d9_rgba32f ? GL_RGBA32F : f == k_d3d9_a8l8 ? GL_RG8 : GL_RGBA8;
  glTextureStorage2D(t.name, 1, inner, GLsizei(w), GLsizei(h));
  if (f == k_d3d9_a8l8) {
    // Sampled as Direct3D 9 samples A8L8: (L, L, L, A).
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
    glTextureParameteriv(t.name, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  // New GL storage has undefined contents, so the zeroed copy is sent at once and an unwritten
  // texture samples as zeros.
  upload(t);
  const uint32_t id = g_row.next++;
  g_row.textures[id] = std::move(t);
  return d3d9_tex{id};
}
void release_texture(d3d9_tex t) {
  auto it = g_row.textures.find(t.id);
  if (it == g_row.textures.end()) return;
  glDeleteTextures(1, &it->second.name);
  g_row.textures.erase(it);
}
// Gives a pointer into the copy at the rectangle's corner. In a 16 texel wide ARGB texture the
// corner (3, 2) lies at 2 * 64 + 3 * 4 = 140 bytes. The rectangle's size is not used, and the
// caller must step rows by the returned pitch.
int lock_texture(d3d9_tex t, const d3d9_rect* r, d3d9_locked* out) {
  auto it = g_row.textures.find(t.id);
  if (it == g_row.textures.end()) return 0;
  texture_t& x = it->second;
  const uint32_t texel = x.pitch / x.width;
  *out = d3d9_locked{x.copy.data() + (r ? size_t(r->y) * x.pitch + size_t(r->x) * texel : 0), x.pitch};
  return 1;
}
// Sends the whole image whatever part was locked, since the rectangle is not remembered.
void unlock_texture(d3d9_tex t) {
  auto it = g_row.textures.find(t.id);
  if (it != g_row.textures.end()) upload(it->second);
}

// ---- buffers ----

d3d9_buf make_buffer(uint32_t bytes, uint32_t index_bytes) {
  // The zeroed copy also fills the GL buffer, so both sides start out equal and an unlock need
  // only send what was locked.
  buffer_t b;
  b.copy.assign(bytes, 0);
  b.index_bytes = index_bytes;
  glCreateBuffers(1, &b.name);
  glNamedBufferData(b.name, GLsizeiptr(bytes), b.copy.data(), GL_DYNAMIC_DRAW);
  const uint32_t id = g_row.next++;
  g_row.buffers[id] = std::move(b);
  return d3d9_buf{id};
}
d3d9_buf create_vertex_buffer(uint32_t bytes) { return make_buffer(bytes, 0); }
d3d9_buf create_index_buffer(uint32_t bytes, uint32_t index_bytes) { return make_buffer(bytes, index_bytes); }
void release_buffer(d3d9_buf b) {
  auto it = g_row.buffers.find(b.id);
  if (it == g_row.buffers.end()) return;
  glDeleteBuffers(1, &it->second.name);
  g_row.buffers.erase(it);
}
uint8_t* lock_buffer(d3d9_buf b, uint32_t offset, uint32_t bytes) {
  auto it = g_row.buffers.find(b.id);
  if (it == g_row.buffers.end()) return nullptr;
  buffer_t& x = it->second;
  // Offset 0 with size 0 means the whole buffer, as in a Direct3D 9 lock.
  if (offset == 0 && bytes == 0) bytes = uint32_t(x.copy.size());
  // The sum is made in 64 bits so that a large offset cannot wrap round and pass the check.
  if (uint64_t(offset) + bytes > x.copy.size()) return nullptr;
  x.locked_at = offset;
  x.locked_bytes = bytes;
  return x.copy.data() + offset;
}
void unlock_buffer(d3d9_buf b) {
  auto it = g_row.buffers.find(b.id);
  if (it == g_row.buffers.end()) return;
  buffer_t& x = it->second;
  if (x.locked_bytes)
    glNamedBufferSubData(x.name, GLintptr(x.locked_at), GLsizeiptr(x.locked_bytes), x.copy.data() + x.locked_at);
  // Emptying the range makes an unlock without a lock before it send nothing.
  x.locked_bytes = 0;
}

// ---- the target ----

d3d9_tex create_target_texture(uint32_t w, uint32_t h) {
  // Drawing fills this texture, so there is neither a copy nor a first upload; its contents are
  // undefined until d9_gl_row_begin clears it.
  texture_t t;
  t.width = w;
  t.height = h;
  glCreateTextures(GL_TEXTURE_2D, 1, &t.name);
  glTextureStorage2D(t.name, 1, GL_RGBA8, GLsizei(w), GLsizei(h));
  const uint32_t id = g_row.next++;
  g_row.textures[id] = std::move(t);
  return d3d9_tex{id};
}
// The surface takes over the texture's GL name but not its ownership, so it is of use only as long
// as the texture lives.
d3d9_surf texture_level0(d3d9_tex t) {
  auto it = g_row.textures.find(t.id);
  if (it == g_row.textures.end()) return d3d9_surf{0};
  const uint32_t id = g_row.next++;
  g_row.surfaces[id].texture = it->second.name;
  return d3d9_surf{id};
}
int multisample_ok(uint32_t, int, uint32_t* quality) {
  *quality = 0;
  return 0;  // the row draws single-sampled
}
d3d9_surf create_ms_target(uint32_t, uint32_t, uint32_t) { return d3d9_surf{0}; }
// Only the lockable 32-bit float depth without multisampling is offered; every other request gets
// surface 0.
d3d9_surf create_depth(uint32_t w, uint32_t h, d3d9_depth_format format, uint32_t samples) {
  if (format != k_d3d9_d32f_lockable || samples) return d3d9_surf{0};
  surface_t s;
  glCreateRenderbuffers(1, &s.renderbuffer);
  glNamedRenderbufferStorage(s.renderbuffer, GL_DEPTH_COMPONENT32F, GLsizei(w), GLsizei(h));
  const uint32_t id = g_row.next++;
  g_row.surfaces[id] = s;
  return d3d9_surf{id};
}
void release_surface(d3d9_surf s) {
  auto it = g_row.surfaces.find(s.id);
  if (it == g_row.surfaces.end()) return;
  // A surface over a target texture has no renderbuffer, and its texture is left to
  // release_texture.
  if (it->second.renderbuffer) glDeleteRenderbuffers(1, &it->second.renderbuffer);
  g_row.surfaces.erase(it);
}

// ---- programs ----

// A shader compiled, or a program linked; else its log on standard error.
bool made(GLuint object, bool program) {
  GLint done = 0;
  if (program)
    glGetProgramiv(object, GL_LINK_STATUS, &done);
  else
    glGetShaderiv(object, GL_COMPILE_STATUS, &done);
  if (done) return true;
  char log[2048] = "";
  if (program)
    glGetProgramInfoLog(object, sizeof log, nullptr, log);
  else
    glGetShaderInfoLog(object, sizeof log, nullptr, log);
  std::fprintf(stderr, "[d9-gl] %s: %s\n", program ? "the programs do not link" : "a program does not compile", log);
  return false;
}

// The code is GLSL text, passed with its length so that it need not end in a zero byte. On failure
// the log is printed, the result is negative, as a failed HRESULT is, and the id is 0.
d3d9_shader create_shader(d3d9_stage stage, const uint8_t* code, uint32_t bytes, int32_t* result) {
  const GLuint shader = glCreateShader(stage == k_d3d9_vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* text = reinterpret_cast<const char*>(code);
  const GLint length = GLint(bytes);
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  if (!made(shader, false)) {
    glDeleteShader(shader);
    *result = -1;
    return d3d9_shader{0};
  }
  *result = 0;
  const uint32_t id = g_row.next++;
  g_row.shaders[id] = shader;
  return d3d9_shader{id};
}
// GL keeps a deleted shader alive while a program has it attached, so pairs already linked stay
// usable. Their cache entries cannot be mistaken for a later shader's, as ids are not reused.
void release_shader(d3d9_shader s) {
  auto it = g_row.shaders.find(s.id);
  if (it == g_row.shaders.end()) return;
  glDeleteShader(it->second);
  g_row.shaders.erase(it);
}
// There is nothing to create: streams() lays out the attributes at each draw from the declaration
// last set.
int create_decl(d3d9_decl) { return 1; }
void set_decl(d3d9_decl d) { g_row.decl = d; }
void set_shader(d3d9_stage stage, d3d9_shader s) { (stage == k_d3d9_vertex ? g_row.vs : g_row.ps) = s.id; }
void set_consts(d3d9_stage stage, uint32_t first, const float* values, uint32_t regs) {
  float(*bank)[4] = stage == k_d3d9_vertex ? g_row.vc : g_row.pc;
  const uint32_t size = stage == k_d3d9_vertex ? k_vs_regs : k_ps_regs;
  // A register is four floats, 16 bytes. Registers past the bank are dropped: four vertex
  // registers from 12 on write only 12 and 13. GL gets the values in ready_to_draw.
  for (uint32_t r = 0; r < regs && first + r < size; ++r) std::memcpy(bank[first + r], values + 4 * r, 16);
}

// The linked pair of the current programs, or 0.
GLuint program_now() {
  const auto key = std::make_pair(g_row.vs, g_row.ps);
  auto it = g_row.programs.find(key);
  if (it != g_row.programs.end()) return it->second;
  // A missing shader gives 0 without a cache entry, because the pair was never tried.
  if (!g_row.shaders.count(g_row.vs) || !g_row.shaders.count(g_row.ps)) return 0;
  const GLuint p = glCreateProgram();
  glAttachShader(p, g_row.shaders[g_row.vs]);
  glAttachShader(p, g_row.shaders[g_row.ps]);
  glLinkProgram(p);
  if (!made(p, true)) {
    glDeleteProgram(p);
    return g_row.programs[key] = 0;
  }
  return g_row.programs[key] = p;
}

// ---- states ----

void set_texture(uint32_t sampler, d3d9_tex t) {
  // An unknown id, 0 included, unbinds the unit instead of leaving the previous texture there.
  auto it = g_row.textures.find(t.id);
  glBindTextureUnit(unit_of(sampler), it == g_row.textures.end() ? 0 : it->second.name);
}
// A bound sampler object overrides the texture's own filter and wrap settings, so two shared
// objects serve all textures.
void set_sampler(uint32_t sampler, int linear) { glBindSampler(unit_of(sampler), linear ? g_row.linear : g_row.point); }
void set_state(d3d9_rs state, uint32_t value) {
  switch (state) {
    case k_d3d9_rs_depth_test:
      if (value)
        glEnable(GL_DEPTH_TEST);
      else
        glDisable(GL_DEPTH_TEST);
      break;
    case k_d3d9_rs_depth_write:
      glDepthMask(value ? GL_TRUE : GL_FALSE);
      break;
    case k_d3d9_rs_depth_greater:
      // Larger depth is nearer here, which is why d9_gl_row_begin clears depth to 0. With the
      // state off every fragment passes, but depth can still be written while the test is enabled.
      glDepthFunc(value ? GL_GREATER : GL_ALWAYS);
      break;
    case k_d3d9_rs_blend:
      if (value)
        glEnable(GL_BLEND);
      else
        glDisable(GL_BLEND);
      break;
  }
}
void set_viewport(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // With the upper-left clip origin, window row 0 is the picture's top row.
  glViewport(GLint(x), GLint(y), GLsizei(w), GLsizei(h));
}
void clear_depth(float depth) {
  // glClear leaves depth untouched while depth writes are masked, so the mask is opened for the
  // clear and then put back as the draw states had it.
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  glDepthMask(GL_TRUE);
  glClearDepth(depth);
  glClear(GL_DEPTH_BUFFER_BIT);
  glDepthMask(mask);
}

// ---- drawing ----

void attribute(GLuint index, GLint size, GLuint offset) {
  // The offset is in bytes from the start of a vertex. All attributes read binding 0, so streams()
  // has to set a buffer and stride just once.
  glEnableVertexArrayAttrib(g_row.vertex_array, index);
  glVertexArrayAttribFormat(g_row.vertex_array, index, size, GL_FLOAT, GL_FALSE, offset);
  glVertexArrayAttribBinding(g_row.vertex_array, index, 0);
}

// The vertex array for the declaration over the stream.
void streams(GLuint buffer, uint32_t stride) {
  // Attributes left on from an earlier declaration would read beyond a shorter vertex, so all
  // eight are switched off before the needed ones are set.
  for (GLuint k = 0; k < 8; ++k) glDisableVertexArrayAttrib(g_row.vertex_array, k);
  if (g_row.decl == k_d3d9_decl_3d) {
    // Eight vectors of four floats, at 0, 16 and so on to 112, take up 128 bytes of the vertex.
    for (GLuint k = 0; k < 8; ++k) attribute(k, 4, 16 * k);
  } else if (g_row.decl == k_d3d9_decl_quad) {
    // Four floats and then two: the quad's attributes use the first 24 bytes of each vertex.
    attribute(0, 4, 0);
    attribute(1, 2, 16);
  } else {
    attribute(0, 4, 0);
    attribute(1, 4, 16);
  }
  glVertexArrayVertexBuffer(g_row.vertex_array, 0, buffer, 0, GLsizei(stride));
  glBindVertexArray(g_row.vertex_array);
}

// Gathers what a draw needs: the linked pair, both constant banks and their blocks. False means
// there is no linked pair, and the caller then drops the draw.
bool ready_to_draw() {
  const GLuint p = program_now();
  if (!p) return false;
  glUseProgram(p);
  // Both banks are sent in full for each draw, which spares tracking which registers changed. The
  // vertex block sits at binding 0 and the pixel block at binding 1, where the programs must
  // expect them.
  glNamedBufferSubData(g_row.vs_block, 0, sizeof g_row.vc, g_row.vc);
  glNamedBufferSubData(g_row.ps_block, 0, sizeof g_row.pc, g_row.pc);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, g_row.vs_block);
  glBindBufferBase(GL_UNIFORM_BUFFER, 1, g_row.ps_block);
  return true;
}

// Keeps the GL name and leaves the vertex array alone: the attribute layout depends on the
// declaration, which may still change before the draw.
void set_stream(d3d9_buf b, uint32_t stride) {
  auto it = g_row.buffers.find(b.id);
  g_row.stream = it == g_row.buffers.end() ? 0 : it->second.name;
  g_row.stride = stride;
}
void set_indices(d3d9_buf b) {
  auto it = g_row.buffers.find(b.id);
  // The index buffer is part of the vertex array's state, so it can be attached at once and stays
  // there when streams() changes the vertex buffer.
  glVertexArrayElementBuffer(g_row.vertex_array, it == g_row.buffers.end() ? 0 : it->second.name);
  g_row.index_bytes = it == g_row.buffers.end() ? 4 : it->second.index_bytes;
}
void draw_indexed(int32_t base, uint32_t, uint32_t, uint32_t first, uint32_t triangles) {
  if (!ready_to_draw()) return;
  streams(g_row.stream, g_row.stride);
  // GL wants a byte offset and an index count: first 6 with 2-byte indices starts at byte 12, and
  // 2 triangles read 6 indices. GL adds base to each index. The two unnamed parameters, the vertex
  // range, are not needed.
  const GLenum type = g_row.index_bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(triangles * 3), type,
                           reinterpret_cast<const void*>(uintptr_t(first) * g_row.index_bytes), base);
}
void draw_strip_up(const float* v, uint32_t count, uint32_t stride) {
  if (!ready_to_draw()) return;
  // The store is replaced at each call, so the buffer always fits the vertices and a strip drawn
  // before keeps its own data: 4 vertices of 24 bytes make 96 bytes.
  glNamedBufferData(g_row.strip, GLsizeiptr(count * stride), v, GL_STREAM_DRAW);
  streams(g_row.strip, stride);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(count));
}

// The entries are matched by position, so their order must follow the members of d3d9_dev_ops.
const d3d9_dev_ops k_ops = {
    create_texture, release_texture, lock_texture, unlock_texture, create_vertex_buffer, create_index_buffer,
    release_buffer, lock_buffer, unlock_buffer, create_target_texture, texture_level0, multisample_ok,
    create_ms_target, create_depth, release_surface, create_shader, release_shader, create_decl, set_decl,
    set_shader, set_consts, set_texture, set_sampler, set_state, set_viewport, clear_depth, set_stream,
    set_indices, draw_indexed, draw_strip_up,
};

// ---- the compiler: the programs converted when the tests were built ----

int compiler_load() { return 1; }
int32_t compiler_compile(const char*, uint32_t, const char*, const char*, const char* entry, const char*,
                         const uint8_t** code, uint32_t* bytes, const char** message) {
  // The entry point's name alone picks the program; the source text, target and the other
  // arguments play no part. The text found goes on to create_shader as if it were compiled code.
  const d9_gl_program* p = d9_gl_program_find(entry);
  if (!p) {
    *message = "not converted for the GL row";
    return -1;
  }
  *code = reinterpret_cast<const uint8_t*>(p->glsl);
  *bytes = uint32_t(std::strlen(p->glsl));
  return 0;
}
const d3d9_compiler_t k_compiler = {compiler_load, compiler_compile, "the GL row's converted programs"};

}  // namespace

const d3d9_dev_ops* d9_gl_row_ops() { return &k_ops; }
const d3d9_compiler_t* d9_gl_row_compiler() { return &k_compiler; }

// Needs a current GL context with direct state access. It makes the shared objects and sets the
// fixed GL state the draws count on; d9_gl_row_close undoes this.
void d9_gl_row_open() {
  g_row = row_t{};
  glCreateFramebuffers(1, &g_row.framebuffer);
  glCreateVertexArrays(1, &g_row.vertex_array);
  glCreateBuffers(1, &g_row.strip);
  glCreateBuffers(1, &g_row.vs_block);
  // Only the size is reserved here; ready_to_draw fills the block before its first use.
  glNamedBufferData(g_row.vs_block, sizeof g_row.vc, nullptr, GL_DYNAMIC_DRAW);
  glCreateBuffers(1, &g_row.ps_block);
  glNamedBufferData(g_row.ps_block, sizeof g_row.pc, nullptr, GL_DYNAMIC_DRAW);
  glCreateSamplers(1, &g_row.point);
  glCreateSamplers(1, &g_row.linear);
  for (GLuint s : {g_row.point, g_row.linear}) {
    const GLint filter = s == g_row.point ? GL_NEAREST : GL_LINEAR;
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, filter);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, filter);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // Takes over Direct3D's conventions: row 0 at the top and clip depth from 0 to 1. Without it
  // pictures would be read upside down and depth would be squeezed into half its range.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  // Colours must reach the target as the programs wrote them, without an sRGB conversion.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_RASTERIZER_DISCARD);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The blend function is set once; k_d3d9_rs_blend only switches blending on and off.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void d9_gl_row_close() {
  glUseProgram(0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Covers the ten pixel units and the three vertex units after them, so no binding of the row
  // stays behind in the context.
  for (GLuint unit = 0; unit < k_vertex_units + 3; ++unit) {
    glBindTextureUnit(unit, 0);
    glBindSampler(unit, 0);
  }
  for (auto& [key, p] : g_row.programs)
    if (p) glDeleteProgram(p);
  for (auto& [id, s] : g_row.shaders) glDeleteShader(s);
  for (auto& [id, t] : g_row.textures) glDeleteTextures(1, &t.name);
  for (auto& [id, b] : g_row.buffers) glDeleteBuffers(1, &b.name);
  // The textures behind target surfaces went with the textures map above; only depth renderbuffers
  // are left to delete.
  for (auto& [id, s] : g_row.surfaces)
    if (s.renderbuffer) glDeleteRenderbuffers(1, &s.renderbuffer);
  const GLuint buffers[3] = {g_row.strip, g_row.vs_block, g_row.ps_block};
  glDeleteBuffers(3, buffers);
  glDeleteSamplers(1, &g_row.point);
  glDeleteSamplers(1, &g_row.linear);
  glDeleteVertexArrays(1, &g_row.vertex_array);
  glDeleteFramebuffers(1, &g_row.framebuffer);
  // From here on GL's default values come back, so that other users of the same context do not
  // inherit the row's clip and depth rules.
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  glDepthFunc(GL_LESS);
  glClearDepth(1.0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  g_row = row_t{};
}

// Attaches the back end's current target and depth surface anew each time, as they may have been
// remade. An id not in the map detaches that attachment.
void d9_gl_row_begin(uint32_t background) {
  auto colour = g_row.surfaces.find(g_d3d9.rt.id);
  auto depth = g_row.surfaces.find(g_d3d9.ds.id);
  glNamedFramebufferTexture(g_row.framebuffer, GL_COLOR_ATTACHMENT0,
                            colour == g_row.surfaces.end() ? 0 : colour->second.texture, 0);
  glNamedFramebufferRenderbuffer(g_row.framebuffer, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                 depth == g_row.surfaces.end() ? 0 : depth->second.renderbuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, g_row.framebuffer);
  glViewport(0, 0, GLsizei(g_d3d9.rt_w), GLsizei(g_d3d9.rt_h));
  // The background is 0xRRGGBB: 0x3366CC clears to 0.2, 0.4, 0.8.
  glClearColor(float(background >> 16 & 0xFF) / 255.0f, float(background >> 8 & 0xFF) / 255.0f,
               float(background & 0xFF) / 255.0f, 1.0f);
  // The last draw may have left depth writes off, and the clear below would then skip the depth
  // buffer.
  glDepthMask(GL_TRUE);
  glClearDepth(0.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::vector<uint32_t> d9_gl_row_read() {
  const uint32_t w = g_d3d9.rt_w, h = g_d3d9.rt_h;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, g_row.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // With the upper-left origin the framebuffer's first row is the top one.
  glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  std::vector<uint32_t> out(size_t(w) * h);
  // The bytes arrive as R, G, B, A and become 0x00RRGGBB with alpha dropped: 12, 34, 56 in hex
  // give 0x00123456.
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = uint32_t(rgba[4 * k]) << 16 | uint32_t(rgba[4 * k + 1]) << 8 | rgba[4 * k + 2];
  return out;
}

// ---- the back end over the row ----

namespace {
// Kept by d9_gl_row_setup for d9_gl_row_3d_begin, which is not passed the table; it must stay
// alive as long as pictures are drawn.
r3d_d9_ops_t* g_ops = nullptr;
uint32_t g_background = 0;
}  // namespace

// Stands in the table as its begin step. The target is attached and cleared first, then the
// per-picture values are reset and worked out again, and set3d() comes last, once they are in
// place.
void d9_gl_row_3d_begin(r3d_d9_ctx_t*, const r3d_d9_packet_t* packet) {
  d9_gl_row_begin(g_background);
  d3d9_picture_reset(packet);
  g_d3d9.target_w = g_d3d9.rt_w;
  g_d3d9.target_h = g_d3d9.rt_h;
  // The texture cache counts as usable only when it is switched on and its atlas texture exists.
  g_d3d9.tc_ok = g_d3d9.tc_pic = r3d_d9_tc_on() && g_d3d9.atlas.id ? 1 : 0;
  g_ops->tc_ok_budget.first = uint32_t(g_d3d9.tc_ok);
  // Draws may be merged only with a working ring, no limit on draws and index mode 0; any one of
  // these failing turns merging off for the picture.
  g_ops->merge_ok.first = !g_d3d9.ring_failed && !g_d3d9.draw_limit && g_d3d9.idx_mode == 0 ? 1 : 0;
  g_ops->target_size = r3d_d9_pair_t{g_d3d9.rt_w, g_d3d9.rt_h};
  set3d();
}

// The row is opened first because the steps after it create objects through its operations. They
// run in order and stop at the first nonzero result; on false the row is still open, and closing
// it is left to the caller.
bool d9_gl_row_setup(r3d_d9_ops_t* ops, uint32_t width, uint32_t height, uint32_t background) {
  d9_gl_row_open();
  r3d_d9_queue_init();
  r3d_d9_inline(1);
  g_ops = ops;
  g_background = background;
  if (d3d9_start_table(d9_gl_row_ops(), ops, d9_gl_row_compiler()) != 0 || make_target(width, height) != 0 ||
      ring_make() != 0 || tc_make_tex() != 0)
    return false;
  // Set only after d3d9_start_table has been given the table, so that nothing it stores there can
  // replace these two.
  ops->begin = d9_gl_row_3d_begin;
  ops->end = [](r3d_d9_ctx_t*, const r3d_d9_packet_t*) {};
  // GL has pixel centres at half coordinates, so the half-pixel shift Direct3D 9 needs is 0 here.
  ops->half_pixel_depth_k.first = 0.0f;
  return true;
}

// Puts one field through the queue and returns the target's pixels. If no packet was taken,
// nothing is drawn and the target is read as it was.
std::vector<uint32_t> d9_gl_row_field(r3d_d9_ops_t* ops, const r3d_frame_t* build, uint64_t field) {
  r3d_d9_submit(build, nullptr, nullptr, 496, 384, 0, 0, 0, 0, 1, 0, 0, 0, 0, 496.0 / 384.0, field, 0);
  r3d_d9_packet_t* batch[k_d9_packets];
  const int n = r3d_d9_take(batch, k_d9_packets, 0);
  for (int i = 0; i < n; ++i) {
    // Each packet is applied, in order, because later ones may build on its uploads; only the last
    // one's picture is drawn.
    r3d_d9_apply(batch[i], ops);
    if (i == n - 1) r3d_d9_draw(batch[i], ops);
    r3d_d9_release(batch[i]);
  }
  return d9_gl_row_read();
}

namespace {
void selftest_pic_start(uint32_t colour) { d9_gl_row_begin(colour & 0xFFFFFF); }
// The caller's array must have room for the whole target, rt_w * rt_h pixels.
int selftest_pic_read(uint32_t* pixels) {
  const std::vector<uint32_t> p = d9_gl_row_read();
  std::copy(p.begin(), p.end(), pixels);
  return 1;
}
const d3d9_st_seam_t k_selftest_seam = {selftest_pic_start, selftest_pic_read, 0};
}  // namespace

const d3d9_st_seam_t* d9_gl_row_selftest_seam() { return &k_selftest_seam; }

}  // namespace kt_test
