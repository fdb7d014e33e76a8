// The memory-backed device of the Direct3D 9 back end's tests. See
// d3d9_fake.h.
#include "tests/render/d3d9/d3d9_fake.h"

#include <cstring>

namespace kt_test {

namespace {

// Backs the table of device calls with one process-wide record, so that tests can run back-end
// code and inspect what it asked for. Textures and buffers live as bytes in maps keyed by handle
// id, surfaces and shaders only as live counts. These four kinds draw their ids from one counter
// that starts at 1, which leaves 0 to mean a failed creation. Many calls also append a text line
// to a log that the tests search by prefix. A case has to call d3d9_fake_reset first, or the log,
// refusals and counts of the previous one carry over.
d3d9_fake g_fake;

// The word and the numbers are joined by single spaces, as in "draw 0 0 96 3 1". Tests compare
// whole lines, so the format and the order of the numbers must not change.
std::string line(const char* what, std::initializer_list<long long> numbers) {
  std::string s = what;
  for (long long n : numbers) s += " " + std::to_string(n);
  return s;
}
void note(const char* what, std::initializer_list<long long> numbers) { g_fake.calls.push_back(line(what, numbers)); }

uint32_t bytes_per_texel(d3d9_format f) { return f == k_d3d9_rgba32f ? 16 : f == k_d3d9_a8l8 ? 2 : 4; }

d3d9_tex create_texture(uint32_t w, uint32_t h, d3d9_format f) {
  // A refusal comes before the id is taken and the line is noted, so counting create_texture lines
  // counts only textures that were made.
  if (g_fake.refuse_texture && g_fake.refuse_texture(w, h, f)) return d3d9_tex{0};
  d3d9_fake::texture t;
  t.width = w;
  t.height = h;
  t.format = f;
  // Rows are packed without padding: 496 texels of 4 bytes give a pitch of 1,984. Tests that
  // compare several rows as one block depend on this.
  t.pitch = w * bytes_per_texel(f);
  t.bits.assign(size_t(t.pitch) * h, 0);
  const uint32_t id = g_fake.next_id++;
  g_fake.textures[id] = std::move(t);
  note("create_texture", {w, h, f});
  return d3d9_tex{id};
}
void release_texture(d3d9_tex t) {
  g_fake.textures.erase(t.id);
  note("release tex", {t.id});
}
int lock_texture(d3d9_tex t, const d3d9_rect* r, d3d9_locked* out) {
  d3d9_fake::texture* x = g_fake.tex(t);
  if (!x) return 0;
  x->locks++;
  // The offset of the rectangle's corner: with 4-byte texels and a pitch of 256, x 3 and y 2 start
  // at 2 * 256 + 3 * 4 = 524. A null rectangle locks from the first byte and, unlike a rectangle,
  // leaves no line in the log.
  const size_t at = r ? size_t(r->y) * x->pitch + size_t(r->x) * bytes_per_texel(x->format) : 0;
  *out = d3d9_locked{x->bits.data() + at, x->pitch};
  if (r) note("lock_rect", {r->x, r->y, r->width, r->height});
  return 1;
}
void unlock_texture(d3d9_tex) {}

d3d9_buf make_buffer(uint32_t bytes, uint32_t index_bytes) {
  if (g_fake.refuse_buffers) return d3d9_buf{0};
  const uint32_t id = g_fake.next_id++;
  g_fake.buffers[id].bytes.assign(bytes, 0);
  g_fake.buffers[id].index_bytes = index_bytes;
  note(index_bytes ? "create_ib" : "create_vb", {bytes, index_bytes});
  return d3d9_buf{id};
}
d3d9_buf create_vertex_buffer(uint32_t bytes) { return make_buffer(bytes, 0); }
d3d9_buf create_index_buffer(uint32_t bytes, uint32_t index_bytes) { return make_buffer(bytes, index_bytes); }
void release_buffer(d3d9_buf b) {
  g_fake.buffers.erase(b.id);
  note("release buf", {b.id});
}
uint8_t* lock_buffer(d3d9_buf b, uint32_t offset, uint32_t bytes) {
  d3d9_fake::buffer* x = g_fake.buf(b);
  // The sum is taken in 64 bits because offset 0xFFFFFFF0 plus 0x20 bytes would wrap to 0x10 in 32
  // bits and pass the check.
  if (!x || uint64_t(offset) + bytes > x->bytes.size()) return nullptr;
  x->locks++;
  return x->bytes.data() + (g_fake.lock_ignores_offset ? 0 : offset);
}
void unlock_buffer(d3d9_buf) {}

d3d9_tex create_target_texture(uint32_t w, uint32_t h) {
  if (g_fake.refuse_target) return d3d9_tex{0};
  note("create_target", {w, h});
  // Only the size is recorded; bits stays empty and pitch 0, so the entry serves for taking a
  // surface, not for reading texels.
  const uint32_t id = g_fake.next_id++;
  g_fake.textures[id].width = w;
  g_fake.textures[id].height = h;
  return d3d9_tex{id};
}
d3d9_surf texture_level0(d3d9_tex t) {
  if (!g_fake.tex(t)) return d3d9_surf{0};
  // Asking twice for the same texture counts two surfaces with different ids, and each needs its
  // own release before the count returns to 0.
  g_fake.surfaces++;
  return d3d9_surf{g_fake.next_id++};
}
bool offered(uint32_t samples) {
  for (uint32_t s : g_fake.samples_offered)
    if (s == samples) return true;
  return false;
}
int multisample_ok(uint32_t samples, int, uint32_t* quality) {
  *quality = offered(samples) ? 1 : 0;
  return offered(samples);
}
d3d9_surf create_ms_target(uint32_t w, uint32_t h, uint32_t samples) {
  // Noted before the refusal, so an attempt that fails still shows in the log. create_depth does
  // the same, which lets a test follow a fallback from one attempt to the next.
  note("create_ms_target", {w, h, samples});
  if (!offered(samples)) return d3d9_surf{0};
  g_fake.surfaces++;
  return d3d9_surf{g_fake.next_id++};
}
d3d9_surf create_depth(uint32_t w, uint32_t h, d3d9_depth_format f, uint32_t samples) {
  note("create_depth", {w, h, f, samples});
  // The format must be listed and the sample count be 0 or on offer. With the default lists,
  // format 1 with 4 samples succeeds and with 2 samples gives the zero surface.
  for (int made : g_fake.depth_formats)
    if (made == f && (samples == 0 || offered(samples))) {
      g_fake.surfaces++;
      return d3d9_surf{g_fake.next_id++};
    }
  return d3d9_surf{0};
}
void release_surface(d3d9_surf s) {
  // A zero handle was never counted. Lowering the unsigned count for it would wrap to a huge
  // number when nothing is alive.
  if (s.id) g_fake.surfaces--;
  note("release surf", {s.id});
}

d3d9_shader create_shader(d3d9_stage stage, const uint8_t*, uint32_t, int32_t* result) {
  *result = 0;
  g_fake.shaders++;
  note("create_shader", {stage});
  return d3d9_shader{g_fake.next_id++};
}
void release_shader(d3d9_shader s) {
  g_fake.shaders--;
  note("release shader", {s.id});
}
int create_decl(d3d9_decl d) { return g_fake.refuse_decls && d != k_d3d9_decl_colour ? 0 : 1; }
void set_decl(d3d9_decl d) { note("decl", {d}); }
void set_shader(d3d9_stage stage, d3d9_shader s) { note(stage == k_d3d9_vertex ? "vs" : "ps", {s.id}); }
void set_consts(d3d9_stage stage, uint32_t first, const float* values, uint32_t regs) {
  float(*bank)[4] = stage == k_d3d9_vertex ? g_fake.vconsts : g_fake.pconsts;
  const uint32_t size = stage == k_d3d9_vertex ? 16 : 10;
  // Registers past the end of the bank are dropped: 4 registers from 14 on write only 14 and 15 of
  // the vertex bank. The noted line still gives the count that was asked for.
  for (uint32_t r = 0; r < regs && first + r < size; ++r) std::memcpy(bank[first + r], values + 4 * r, 16);
  note(stage == k_d3d9_vertex ? "vconsts" : "pconsts", {first, regs});
}
void set_texture(uint32_t sampler, d3d9_tex t) { note("texture", {sampler, t.id}); }
void set_sampler(uint32_t sampler, int linear) { note("sampler", {sampler, linear}); }
void set_state(d3d9_rs state, uint32_t value) { note("state", {state, value}); }
void set_viewport(uint32_t x, uint32_t y, uint32_t w, uint32_t h) { note("viewport", {x, y, w, h}); }
// The log holds whole numbers, so a depth of 0.5 is noted as 0.
void clear_depth(float depth) { note("clear_depth", {(long long)depth}); }
void set_stream(d3d9_buf b, uint32_t stride) { note("stream", {b.id, stride}); }
void set_indices(d3d9_buf b) { note("indices", {b.id}); }
void draw_indexed(int32_t base, uint32_t min, uint32_t vertices, uint32_t first, uint32_t triangles) {
  note("draw", {base, min, vertices, first, triangles});
}
void draw_list_up(const float*, uint32_t count, uint32_t stride) { note("list", {count, stride}); }
void draw_strip_up(const float* v, uint32_t count, uint32_t stride) {
  // The stride is in bytes: 4 vertices of 32 bytes keep 32 floats. They are copied, so a test can
  // read them after the caller's array is gone.
  g_fake.last_strip.assign(v, v + count * stride / 4);
  note("strip", {count, stride});
}

void client_size(void*, uint32_t* w, uint32_t* h) {
  *w = g_fake.client_w;
  *h = g_fake.client_h;
}
int create_object() {
  if (g_fake.refuse_object) return 0;
  g_fake.object = 1;
  return 1;
}
void release_object() {
  g_fake.object = 0;
  note("release object", {});
}
int create_device(void*, uint32_t w, uint32_t h) {
  note("create_device", {w, h});
  if (g_fake.refuse_device) return 0;
  g_fake.device = 1;
  return 1;
}
void release_device() {
  g_fake.device = 0;
  note("release device", {});
}
d3d9_surf back_buffer() {
  if (g_fake.no_back_buffer) return d3d9_surf{0};
  g_fake.surfaces++;
  return d3d9_surf{g_fake.next_id++};
}
int32_t reset(uint32_t w, uint32_t h) {
  note("reset", {w, h});
  return g_fake.reset_result;
}
int32_t cooperative() {
  if (g_fake.cooperative.empty()) return 0;
  const int32_t r = g_fake.cooperative.front();
  g_fake.cooperative.erase(g_fake.cooperative.begin());
  return r;
}
void release_decl(d3d9_decl d) { note("release decl", {d}); }
void begin_scene() { note("begin_scene", {}); }
void end_scene() { note("end_scene", {}); }
void set_target(d3d9_surf c, d3d9_surf d) { note("target", {c.id, d.id}); }
void clear(uint32_t colour, float depth) { note("clear", {colour, (long long)depth}); }
void stretch(d3d9_surf from, d3d9_surf to) { note("stretch", {from.id, to.id}); }
int32_t present() {
  note("present", {});
  const int32_t r = g_fake.present_results.empty() ? 0 : g_fake.present_results.front();
  if (!g_fake.present_results.empty()) g_fake.present_results.erase(g_fake.present_results.begin());
  return r;
}
int read_target(d3d9_surf from, uint32_t w, uint32_t h, uint32_t* pixels) {
  note("read_target", {from.id, w, h});
  if (g_fake.refuse_read) return 0;
  for (size_t k = 0; k < size_t(w) * h; ++k) pixels[k] = g_fake.read_fill;
  return 1;
}

// The entries are matched to the record's fields by position. Two neighbours of the same
// signature, such as begin_scene and end_scene, could be swapped without a compile error.
const d3d9_dev_ops k_ops = {
    create_texture, release_texture, lock_texture, unlock_texture, create_vertex_buffer, create_index_buffer,
    release_buffer, lock_buffer, unlock_buffer, create_target_texture, texture_level0, multisample_ok,
    create_ms_target, create_depth, release_surface, create_shader, release_shader, create_decl, set_decl,
    set_shader, set_consts, set_texture, set_sampler, set_state, set_viewport, clear_depth, set_stream,
    set_indices, draw_indexed, draw_strip_up, client_size, create_object, release_object, create_device,
    release_device, back_buffer, reset, cooperative, release_decl, begin_scene, end_scene, set_target, clear,
    stretch, present, read_target, draw_list_up,
};

}  // namespace

int d3d9_fake::count(const std::string& prefix) const { return int(lines(prefix).size()); }

// The prefix need not end at a word: "clear" also returns the clear_depth lines, and "draw 1"
// returns "draw 10 ...".
std::vector<std::string> d3d9_fake::lines(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// Rebuilding in place keeps the address, so a pointer to the fake stays usable, but pointers into
// its textures and buffers do not. Ids start at 1 again, so an old handle may name a new object.
d3d9_fake& d3d9_fake_reset() {
  g_fake.~d3d9_fake();
  new (&g_fake) d3d9_fake();
  return g_fake;
}
d3d9_fake& d3d9_fake_now() { return g_fake; }
const d3d9_dev_ops* d3d9_fake_ops() { return &k_ops; }

}  // namespace kt_test
