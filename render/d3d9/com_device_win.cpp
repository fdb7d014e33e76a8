// The device record over Direct3D 9 (see com_device.h). Objects are kept
// in tables by the handle this file numbers; a handle it does not know, and
// {0}, do nothing. Textures and buffers live in the managed pool, the
// render target, its multisampled surface and the depth surfaces in the
// default pool, which the back end releases before a Reset. The clears
// touch the depth surface only while one is bound, and its stencil only
// when its format has one, as Direct3D refuses a clear of what is not
// there. Built into the Windows back end only.
#ifdef _WIN32
#include "render/d3d9/com_device.h"

#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <unordered_map>

#include "render/d3d9/backend.h"
#include "render/d3d9/r3d_d3d9.h"
#include "render/d3d9/rules.h"
#include "render/d3d9/tg2d_layers.h"
#include "runtime/core/switches.h"

namespace {

// Carries out the back end's device calls on Direct3D 9 and hands them out as one table of
// functions. Creating calls store a COM object in the shared state g under a fresh number; later
// calls look that number up and pass the object on. The object must exist before the device, and
// the device before any resource, as most calls quietly do nothing or report failure without one.
// Binding a target also records whether depth and stencil are present, which the clears read.
// Releasing the device first releases whatever is still in the tables.
template <typename T>
void drop(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

struct com_texture {
  IDirect3DTexture9* texture;
  d3d9_format format;
};
// One pointer is set and the other null, and this is how the calls tell the two kinds apart;
// lock_buffer takes the index buffer whenever vertices is null.
struct com_buffer {
  IDirect3DVertexBuffer9* vertices;
  IDirect3DIndexBuffer9* indices;
};
// Holds one reference of its own, even when the surface belongs to a texture or the swap chain.
struct com_surface {
  IDirect3DSurface9* surface;
  int stencil;  // a depth surface whose format has a stencil
};
// The creating stage fills one pointer; the other stays null.
struct com_shader {
  IDirect3DVertexShader9* vs;
  IDirect3DPixelShader9* ps;
};

struct com_state {
  IDirect3D9* object = nullptr;
  IDirect3DDevice9* device = nullptr;
  HWND window = nullptr;
  // One counter serves all four tables, so a texture and a buffer don't share a number unless it
  // wraps.
  uint32_t last = 0;
  std::unordered_map<uint32_t, com_texture> textures;
  std::unordered_map<uint32_t, com_buffer> buffers;
  std::unordered_map<uint32_t, com_surface> surfaces;
  std::unordered_map<uint32_t, com_shader> shaders;
  // Indexed by the declaration's own enum value, not by a numbered handle.
  IDirect3DVertexDeclaration9* decls[k_d3d9_decls] = {};
  // What set_target last bound, kept here so that the clears need not ask the device.
  int depth_bound = 0, stencil_bound = 0;
  // Written by release_device and kept afterwards, so that d3d9_com_alive can report on a device
  // that is gone.
  uint32_t device_refs = 0, left_at_release = 0;
};
com_state g;

// Zero means no object, so it is skipped on wrap: after 4,294,967,295 the first increment gives 0
// and the second gives 1.
uint32_t next_id() { return ++g.last ? g.last : ++g.last; }

// Null for an unknown number, 0 included. The pointer leads into the map: it survives other
// insertions but not the erasing of its own entry.
template <typename M>
auto* find(M& table, uint32_t id) {
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

D3DFORMAT format_of(d3d9_format f) {
  switch (f) {
    case k_d3d9_a8l8: return D3DFMT_A8L8;
    case k_d3d9_rgba32f: return D3DFMT_A32B32G32R32F;
    default: return D3DFMT_A8R8G8B8;
  }
}

D3DFORMAT depth_format_of(d3d9_depth_format f) {
  switch (f) {
    case k_d3d9_d24fs8: return D3DFMT_D24FS8;
    case k_d3d9_d24s8: return D3DFMT_D24S8;
    default: return D3DFMT_D32F_LOCKABLE;
  }
}

// Direct3D's enumerators from 2 to 16 equal their sample counts, so the cast is direct. The value
// 1 is the nonmaskable type there, not one sample, and so becomes none, as do 0 and 17.
D3DMULTISAMPLE_TYPE samples_of(uint32_t samples) {
  return samples >= 2 && samples <= 16 ? D3DMULTISAMPLE_TYPE(samples) : D3DMULTISAMPLE_NONE;
}

// Takes over the caller's reference; a null surface becomes number 0, the empty handle.
uint32_t add_surface(IDirect3DSurface9* s, int stencil) {
  if (!s) return 0;
  const uint32_t id = next_id();
  g.surfaces[id] = com_surface{s, stencil};
  return id;
}

// ---- textures ----

d3d9_tex create_texture(uint32_t w, uint32_t h, d3d9_format f) {
  IDirect3DTexture9* t = nullptr;
  // One level and no usage flags. Every failure, a missing device included, gives the empty handle
  // and stores nothing.
  if (!g.device || FAILED(g.device->CreateTexture(w, h, 1, 0, format_of(f), D3DPOOL_MANAGED, &t, nullptr)) || !t)
    return d3d9_tex{0};
  const uint32_t id = next_id();
  g.textures[id] = com_texture{t, f};
  return d3d9_tex{id};
}
void release_texture(d3d9_tex t) {
  com_texture* x = find(g.textures, t.id);
  if (!x) return;
  drop(x->texture);
  g.textures.erase(t.id);
}
// Answers 1 with the address and pitch, and the caller then owes an unlock; on 0 nothing is locked
// and out is unchanged.
int lock_texture(d3d9_tex t, const d3d9_rect* r, d3d9_locked* out) {
  com_texture* x = find(g.textures, t.id);
  if (!x) return 0;
  D3DLOCKED_RECT locked{};
  RECT rect{};
  // Direct3D wants edges, not sizes: x = 10 with width 20 becomes left 10, right 30, the right
  // edge exclusive. Without a rectangle the whole level is locked.
  if (r) rect = RECT{LONG(r->x), LONG(r->y), LONG(r->x + r->width), LONG(r->y + r->height)};
  if (FAILED(x->texture->LockRect(0, &locked, r ? &rect : nullptr, 0)) || !locked.pBits) return 0;
  *out = d3d9_locked{static_cast<uint8_t*>(locked.pBits), uint32_t(locked.Pitch)};
  return 1;
}
void unlock_texture(d3d9_tex t) {
  if (com_texture* x = find(g.textures, t.id)) x->texture->UnlockRect(0);
}

// ---- buffers ----

d3d9_buf create_vertex_buffer(uint32_t bytes) {
  IDirect3DVertexBuffer9* b = nullptr;
  // Usage 0 leaves out the write-only flag, because the arena reads an old buffer back when it
  // grows. The vertex format is 0 too, as the layout comes from a declaration.
  if (!g.device || FAILED(g.device->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &b, nullptr)) || !b)
    return d3d9_buf{0};
  const uint32_t id = next_id();
  g.buffers[id] = com_buffer{b, nullptr};
  return d3d9_buf{id};
}
d3d9_buf create_index_buffer(uint32_t bytes, uint32_t index_bytes) {
  IDirect3DIndexBuffer9* b = nullptr;
  // Two bytes select 16-bit indices; any other size is taken as 32-bit.
  const D3DFORMAT f = index_bytes == 2 ? D3DFMT_INDEX16 : D3DFMT_INDEX32;
  if (!g.device || FAILED(g.device->CreateIndexBuffer(bytes, 0, f, D3DPOOL_MANAGED, &b, nullptr)) || !b)
    return d3d9_buf{0};
  const uint32_t id = next_id();
  g.buffers[id] = com_buffer{nullptr, b};
  return d3d9_buf{id};
}
// Drops this table's reference only. A buffer still bound to the device lives on until it is
// unbound, which is why the arena unbinds before it releases.
void release_buffer(d3d9_buf b) {
  com_buffer* x = find(g.buffers, b.id);
  if (!x) return;
  drop(x->vertices);
  drop(x->indices);
  g.buffers.erase(b.id);
}
uint8_t* lock_buffer(d3d9_buf b, uint32_t offset, uint32_t bytes) {
  com_buffer* x = find(g.buffers, b.id);
  if (!x) return nullptr;
  void* p = nullptr;
  // Offset and size both 0 lock the whole buffer. The flags are 0, so existing contents are kept
  // and a partial write leaves the rest intact.
  const HRESULT hr = x->vertices ? x->vertices->Lock(offset, bytes, &p, 0) : x->indices->Lock(offset, bytes, &p, 0);
  return SUCCEEDED(hr) ? static_cast<uint8_t*>(p) : nullptr;
}
void unlock_buffer(d3d9_buf b) {
  com_buffer* x = find(g.buffers, b.id);
  if (!x) return;
  if (x->vertices) x->vertices->Unlock();
  if (x->indices) x->indices->Unlock();
}

// ---- the render target ----

d3d9_tex create_target_texture(uint32_t w, uint32_t h) {
  IDirect3DTexture9* t = nullptr;
  if (!g.device ||
      FAILED(g.device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr)) ||
      !t)
    return d3d9_tex{0};
  const uint32_t id = next_id();
  // Shares the table with ordinary textures, so set_texture can sample the finished target by its
  // handle.
  g.textures[id] = com_texture{t, k_d3d9_argb8};
  return d3d9_tex{id};
}
d3d9_surf texture_level0(d3d9_tex t) {
  com_texture* x = find(g.textures, t.id);
  IDirect3DSurface9* s = nullptr;
  // GetSurfaceLevel adds a reference, so the surface handle has to be released as well as the
  // texture; a leftover one would make a later Reset fail.
  if (!x || FAILED(x->texture->GetSurfaceLevel(0, &s))) return d3d9_surf{0};
  return d3d9_surf{add_surface(s, 0)};
}
int multisample_ok(uint32_t samples, int depth, uint32_t* quality_levels) {
  *quality_levels = 0;
  // Counts that map to no multisampling, such as 0 and 1, answer 0 without asking the driver.
  if (!g.object || samples_of(samples) == D3DMULTISAMPLE_NONE) return 0;
  DWORD levels = 0;
  const D3DFORMAT f = depth ? D3DFMT_D24S8 : D3DFMT_A8R8G8B8;
  // Asks for the windowed case on the default adapter. For depth no level count is requested, so a
  // supported depth format answers 1 with quality_levels still 0.
  if (FAILED(g.object->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, f, TRUE, samples_of(samples),
                                                  depth ? nullptr : &levels)))
    return 0;
  *quality_levels = uint32_t(levels);
  return 1;
}
d3d9_surf create_ms_target(uint32_t w, uint32_t h, uint32_t samples) {
  IDirect3DSurface9* s = nullptr;
  if (!g.device || FAILED(g.device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, samples_of(samples), 0, FALSE, &s,
                                                       nullptr)))
    return d3d9_surf{0};
  return d3d9_surf{add_surface(s, 0)};
}
d3d9_surf create_depth(uint32_t w, uint32_t h, d3d9_depth_format f, uint32_t samples) {
  IDirect3DSurface9* s = nullptr;
  if (!g.device || FAILED(g.device->CreateDepthStencilSurface(w, h, depth_format_of(f), samples_of(samples), 0,
                                                              FALSE, &s, nullptr)))
    return d3d9_surf{0};
  // The two 24-bit formats carry a stencil and the lockable 32-bit float one does not; set_target
  // later reads this flag to choose what a clear may touch.
  return d3d9_surf{add_surface(s, f != k_d3d9_d32f_lockable)};
}
void release_surface(d3d9_surf s) {
  com_surface* x = find(g.surfaces, s.id);
  if (!x) return;
  drop(x->surface);
  g.surfaces.erase(s.id);
}

// ---- programs ----

d3d9_shader create_shader(d3d9_stage stage, const uint8_t* code, uint32_t bytes, int32_t* result) {
  *result = 0;
  // Shader code is a run of 32-bit tokens, and Direct3D's create calls take no length, so the size
  // can be checked here and nowhere later: 0, 3 or 10 bytes are refused.
  if (!g.device || !code || bytes < 4 || bytes % 4) {
    *result = int32_t(D3DERR_INVALIDCALL);
    return d3d9_shader{0};
  }
  com_shader x{nullptr, nullptr};
  const DWORD* tokens = reinterpret_cast<const DWORD*>(code);
  const HRESULT hr =
      stage == k_d3d9_vertex ? g.device->CreateVertexShader(tokens, &x.vs) : g.device->CreatePixelShader(tokens, &x.ps);
  // A success code without an object is turned into E_FAIL, so result is non-zero whenever the
  // handle is empty.
  if (FAILED(hr) || (!x.vs && !x.ps)) {
    *result = int32_t(FAILED(hr) ? hr : E_FAIL);
    return d3d9_shader{0};
  }
  const uint32_t id = next_id();
  g.shaders[id] = x;
  return d3d9_shader{id};
}
void release_shader(d3d9_shader s) {
  com_shader* x = find(g.shaders, s.id);
  if (!x) return;
  drop(x->vs);
  drop(x->ps);
  g.shaders.erase(s.id);
}

// The declarations: the 3D vertex as eight rows of four floats (TEXCOORD0
// to 7), the quad's position and two texture coordinates, and the colour
// program's position and colour, each on stream 0.
constexpr D3DVERTEXELEMENT9 k_end = D3DDECL_END();
constexpr D3DVERTEXELEMENT9 element(WORD offset, BYTE type, BYTE usage, BYTE index) {
  return D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
}
// Answers 1 when the layout was made. It may be called again for the same declaration.
int create_decl(d3d9_decl d) {
  if (!g.device || d < 0 || d >= k_d3d9_decls) return 0;
  D3DVERTEXELEMENT9 e[9];
  if (d == k_d3d9_decl_3d) {
    // Offsets run 0, 16, up to 112, so the eight rows cover 128 bytes, the arena's vertex size.
    for (BYTE k = 0; k < 8; ++k) e[k] = element(WORD(16 * k), D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, k);
    e[8] = k_end;
  } else {
    e[0] = element(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
    // The second element starts after the four position floats: two floats make the quad's vertex
    // 24 bytes, four make the colour vertex 32.
    e[1] = element(16, d == k_d3d9_decl_quad ? D3DDECLTYPE_FLOAT2 : D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 0);
    e[2] = k_end;
  }
  // Releases the earlier declaration first, as the create call would overwrite its pointer and
  // lose the reference.
  drop(g.decls[d]);
  return SUCCEEDED(g.device->CreateVertexDeclaration(e, &g.decls[d])) && g.decls[d];
}
void release_decl(d3d9_decl d) {
  if (d >= 0 && d < k_d3d9_decls) drop(g.decls[d]);
}
// A declaration that was not created leaves the current one bound, unlike set_shader and
// set_texture, where an unknown handle unbinds.
void set_decl(d3d9_decl d) {
  if (g.device && d >= 0 && d < k_d3d9_decls && g.decls[d]) g.device->SetVertexDeclaration(g.decls[d]);
}
void set_shader(d3d9_stage stage, d3d9_shader s) {
  if (!g.device) return;
  // The empty handle unsets the stage. A handle made for the other stage does too, as its pointer
  // for this one is null.
  com_shader* x = find(g.shaders, s.id);
  if (stage == k_d3d9_vertex)
    g.device->SetVertexShader(x ? x->vs : nullptr);
  else
    g.device->SetPixelShader(x ? x->ps : nullptr);
}
// Counts registers of four floats, so regs = 3 reads 12 floats from values.
void set_consts(d3d9_stage stage, uint32_t first, const float* values, uint32_t regs) {
  if (!g.device || !regs) return;
  if (stage == k_d3d9_vertex)
    g.device->SetVertexShaderConstantF(first, values, regs);
  else
    g.device->SetPixelShaderConstantF(first, values, regs);
}

// ---- states ----

void set_texture(uint32_t sampler, d3d9_tex t) {
  if (!g.device) return;
  // An unknown or empty handle clears the sampler's texture, which also lets go of the device's
  // reference to the old one.
  com_texture* x = find(g.textures, t.id);
  g.device->SetTexture(sampler, x ? x->texture : nullptr);
}
void set_sampler(uint32_t sampler, int linear) {
  if (!g.device) return;
  const DWORD filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  g.device->SetSamplerState(sampler, D3DSAMP_MINFILTER, filter);
  g.device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, filter);
  // The textures made here have a single level, so there is no mip level to filter between.
  g.device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  g.device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  g.device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
}
void set_state(d3d9_rs state, uint32_t value) {
  if (!g.device) return;
  switch (state) {
    case k_d3d9_rs_depth_test: g.device->SetRenderState(D3DRS_ZENABLE, value ? D3DZB_TRUE : D3DZB_FALSE); break;
    case k_d3d9_rs_depth_write: g.device->SetRenderState(D3DRS_ZWRITEENABLE, value ? TRUE : FALSE); break;
    // Zero means that each pixel passes, not that the test is reversed; switching the test off
    // altogether is the depth_test state.
    case k_d3d9_rs_depth_greater: g.device->SetRenderState(D3DRS_ZFUNC, value ? D3DCMP_GREATER : D3DCMP_ALWAYS); break;
    case k_d3d9_rs_blend:
      g.device->SetRenderState(D3DRS_ALPHABLENDENABLE, value ? TRUE : FALSE);
      // Both factors are set even when blending goes off. At alpha 0.25, a source of 200 over 100
      // gives 50 + 75 = 125.
      g.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      g.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      break;
  }
}
void set_viewport(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!g.device) return;
  // The depth range is the full 0 to 1 for every viewport.
  D3DVIEWPORT9 v{DWORD(x), DWORD(y), DWORD(w), DWORD(h), 0.0f, 1.0f};
  g.device->SetViewport(&v);
}
// With a 24-bit format bound both flags are set, with the 32-bit float one just the depth flag,
// and with nothing bound the result is 0.
DWORD depth_flags() { return (g.depth_bound ? D3DCLEAR_ZBUFFER : 0) | (g.stencil_bound ? D3DCLEAR_STENCIL : 0); }
void clear_depth(float depth) {
  // Without rectangles Direct3D clears the current viewport, so the viewport set beforehand
  // decides how much depth is wiped.
  if (g.device && g.depth_bound) g.device->Clear(0, nullptr, depth_flags(), 0, depth, 0);
}

// ---- drawing ----

void set_stream(d3d9_buf b, uint32_t stride) {
  if (!g.device) return;
  com_buffer* x = find(g.buffers, b.id);
  // An empty handle unbinds the stream, which is how the arena detaches a buffer it is about to
  // release. An index buffer's handle does the same, as its vertices pointer is null.
  g.device->SetStreamSource(0, x ? x->vertices : nullptr, 0, stride);
}
void set_indices(d3d9_buf b) {
  if (!g.device) return;
  com_buffer* x = find(g.buffers, b.id);
  g.device->SetIndices(x ? x->indices : nullptr);
}
void draw_indexed(int32_t base, uint32_t min_vertex, uint32_t vertices, uint32_t first, uint32_t triangles) {
  // Direct3D adds base to each index before fetching, and min_vertex counts from that base. An
  // empty draw is skipped, as a primitive count of 0 is invalid.
  if (g.device && triangles)
    g.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(base), min_vertex, vertices, first, triangles);
}
void draw_strip_up(const float* v, uint32_t count, uint32_t stride) {
  // Four vertices make two triangles. The test for three also keeps count - 2 from wrapping.
  // DrawPrimitiveUP leaves stream 0 unset, so an indexed draw afterwards needs set_stream again.
  if (g.device && count >= 3) g.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, count - 2, v, stride);
}
void draw_list_up(const float* v, uint32_t count, uint32_t stride) {
  // Whole triangles only: seven vertices draw two and the last one is ignored.
  if (g.device && count >= 3) g.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count / 3, v, stride);
}

// ---- the device ----

void client_size(void* window, uint32_t* w, uint32_t* h) {
  *w = *h = 0;
  // Both sizes stay 0 for a null window, a failed query or an empty client area, such as that of a
  // minimised window.
  RECT r{};
  if (window && GetClientRect(static_cast<HWND>(window), &r) && r.right > r.left && r.bottom > r.top) {
    *w = uint32_t(r.right - r.left);
    *h = uint32_t(r.bottom - r.top);
  }
}
int create_object() {
  // Calling it again keeps the existing object and answers 1.
  if (!g.object) g.object = Direct3DCreate9(D3D_SDK_VERSION);
  return g.object != nullptr;
}
void release_object() { drop(g.object); }

// Shared by create_device and reset, so that a reset changes the size and nothing else.
D3DPRESENT_PARAMETERS presentation(uint32_t w, uint32_t h) {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = w;
  p.BackBufferHeight = h;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = g.window;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = FALSE;
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}
int create_device(void* window, uint32_t w, uint32_t h) {
  // Needs create_object first, and refuses a second device, which would overwrite the pointer to
  // the living one.
  if (!g.object || g.device) return 0;
  g.window = static_cast<HWND>(window);
  D3DPRESENT_PARAMETERS p = presentation(w, h);
  if (FAILED(g.object->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g.window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &p, &g.device))) {
    g.device = nullptr;
    return 0;
  }
  // No automatic depth surface is requested, so a new device starts with no depth bound and the
  // flags must say so.
  g.depth_bound = g.stencil_bound = 0;
  return g.device != nullptr;
}
// Whatever the back end left is released before the device, so that
// nothing outlives it; the device's own last count says whether anything
// else still held it.
void release_device() {
  // Counted before anything is dropped, so it shows what the back end had not released itself.
  g.left_at_release = uint32_t(g.textures.size() + g.buffers.size() + g.surfaces.size() + g.shaders.size());
  for (IDirect3DVertexDeclaration9* d : g.decls) g.left_at_release += d != nullptr;
  // The loops null the pointers but keep the entries, since erasing inside them would invalidate
  // the iteration; the maps are emptied below.
  for (auto& [id, x] : g.textures) drop(x.texture);
  for (auto& [id, x] : g.buffers) {
    drop(x.vertices);
    drop(x.indices);
  }
  for (auto& [id, x] : g.surfaces) drop(x.surface);
  for (auto& [id, x] : g.shaders) {
    drop(x.vs);
    drop(x.ps);
  }
  for (IDirect3DVertexDeclaration9*& d : g.decls) drop(d);
  g.textures.clear();
  g.buffers.clear();
  g.surfaces.clear();
  g.shaders.clear();
  if (g.device) {
    // Clears the device's own hold on the last declaration and programs before its final release.
    g.device->SetVertexDeclaration(nullptr);
    g.device->SetVertexShader(nullptr);
    g.device->SetPixelShader(nullptr);
    // Release answers the references that remain: 0 means the device is gone, anything more that
    // something still holds it. Without a device the earlier value stays.
    g.device_refs = uint32_t(g.device->Release());
  }
  g.device = nullptr;
  g.window = nullptr;
}
d3d9_surf back_buffer() {
  IDirect3DSurface9* s = nullptr;
  // Each call takes a new reference under a new handle, and all of them must be released before a
  // reset.
  if (!g.device || FAILED(g.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s))) return d3d9_surf{0};
  return d3d9_surf{add_surface(s, 0)};
}
int32_t reset(uint32_t w, uint32_t h) {
  if (!g.device) return int32_t(D3DERR_INVALIDCALL);
  D3DPRESENT_PARAMETERS p = presentation(w, h);
  // Reset unbinds the depth surface, so the flags are cleared first; the caller has to bind its
  // targets again. Any default-pool object still alive makes the call fail.
  g.depth_bound = g.stencil_bound = 0;
  const HRESULT hr = g.device->Reset(&p);
  return SUCCEEDED(hr) ? 0 : int32_t(hr);
}
// Passes on Direct3D's own result: 0 when the device can draw, otherwise a code that tells a lost
// device from one ready to be reset.
int32_t cooperative() { return g.device ? int32_t(g.device->TestCooperativeLevel()) : int32_t(D3DERR_INVALIDCALL); }
void begin_scene() {
  if (!g.device) return;
  g.device->BeginScene();
  // Set again in each scene, so both hold after a reset has returned the render states to their
  // defaults.
  g.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  g.device->SetRenderState(D3DRS_LIGHTING, FALSE);
}
void end_scene() {
  if (g.device) g.device->EndScene();
}
void set_target(d3d9_surf colour, d3d9_surf depth) {
  if (!g.device) return;
  com_surface* c = find(g.surfaces, colour.id);
  com_surface* d = find(g.surfaces, depth.id);
  // Direct3D refuses a null target 0, so an unknown colour handle keeps the current one. A
  // successful change also sets the viewport to the whole target, so a custom viewport must be set
  // after this call.
  if (c) g.device->SetRenderTarget(0, c->surface);
  // Unlike the colour target, an empty depth handle does unbind, and both flags below then become
  // 0.
  g.device->SetDepthStencilSurface(d ? d->surface : nullptr);
  g.depth_bound = d != nullptr;
  g.stencil_bound = d && d->stencil;
}
void clear(uint32_t colour, float depth) {
  // Colour, depth and stencil go in one call, the stencil to 0; what isn't bound is left out by
  // depth_flags.
  if (g.device) g.device->Clear(0, nullptr, D3DCLEAR_TARGET | depth_flags(), colour, depth, 0);
}
void stretch(d3d9_surf from, d3d9_surf to) {
  com_surface* a = find(g.surfaces, from.id);
  com_surface* b = find(g.surfaces, to.id);
  // Null rectangles copy the whole surface; from a multisampled source this is what resolves the
  // samples.
  if (g.device && a && b) g.device->StretchRect(a->surface, nullptr, b->surface, nullptr, D3DTEXF_NONE);
}
int32_t present() {
  if (!g.device) return int32_t(D3DERR_INVALIDCALL);
  const HRESULT hr = g.device->Present(nullptr, nullptr, nullptr, nullptr);
  // Any success code becomes 0, so callers can treat every non-zero value as a failure, such as a
  // lost device.
  return SUCCEEDED(hr) ? 0 : int32_t(hr);
}

// A multisampled surface is resolved into a plain target first, as
// GetRenderTargetData reads single-sampled surfaces only.
int read_target(d3d9_surf from, uint32_t w, uint32_t h, uint32_t* pixels) {
  com_surface* x = find(g.surfaces, from.id);
  if (!g.device || !x || !w || !h) return 0;
  D3DSURFACE_DESC desc{};
  // A surface larger than asked for is accepted and its top left w by h pixels are read; a smaller
  // one is refused, as its rows would run out.
  if (FAILED(x->surface->GetDesc(&desc)) || desc.Width < w || desc.Height < h) return 0;
  // Both formats have four bytes a pixel, which the row copy below counts on.
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return 0;
  IDirect3DSurface9* source = x->surface;
  IDirect3DSurface9* resolved = nullptr;
  IDirect3DSurface9* copy = nullptr;
  int ok = 0;
  if (desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
    if (FAILED(g.device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                            &resolved, nullptr)) ||
        FAILED(g.device->StretchRect(source, nullptr, resolved, nullptr, D3DTEXF_NONE))) {
      // StretchRect may fail after the surface was made, so it is released here; drop also accepts
      // a null one.
      drop(resolved);
      return 0;
    }
    source = resolved;
  }
  D3DLOCKED_RECT locked{};
  // GetRenderTargetData needs a system-memory surface of the same size and format as its source,
  // hence the surface's full size here and not w by h.
  if (SUCCEEDED(g.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr)) &&
      SUCCEEDED(g.device->GetRenderTargetData(source, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    // Copied row by row because the pitch may be wider than the row: at w = 100 and a pitch of
    // 512, row 2 is read from byte 1,024 and written from pixel 200.
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(pixels + size_t(y) * w, static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                  size_t(w) * 4);
    copy->UnlockRect();
    ok = 1;
  }
  // Success and failure both come through here, so the temporary surfaces are released either way.
  drop(copy);
  drop(resolved);
  return ok;
}

// Filled by position, so the order must match the fields of d3d9_dev_ops. Neighbours of the same
// signature, such as begin_scene and end_scene, would swap without a compile error.
const d3d9_dev_ops k_ops = {
    create_texture, release_texture, lock_texture, unlock_texture, create_vertex_buffer, create_index_buffer,
    release_buffer, lock_buffer, unlock_buffer, create_target_texture, texture_level0, multisample_ok,
    create_ms_target, create_depth, release_surface, create_shader, release_shader, create_decl, set_decl,
    set_shader, set_consts, set_texture, set_sampler, set_state, set_viewport, clear_depth, set_stream,
    set_indices, draw_indexed, draw_strip_up, client_size, create_object, release_object, create_device,
    release_device, back_buffer, reset, cooperative, release_decl, begin_scene, end_scene, set_target, clear,
    stretch, present, read_target, draw_list_up,
};

// ---- the GPU 2D layers' calls ----

// A rectangle of render target 0 (the whole target for null) cleared to a
// colour; the layers' targets have no depth surface.
void clear_rect(const d3d9_rect* r, uint32_t argb) {
  if (!g.device) return;
  if (!r) {
    g.device->Clear(0, nullptr, D3DCLEAR_TARGET, argb, 0.0f, 0);
    return;
  }
  // Edges again, not sizes: x = 8 with width 16 clears columns 8 to 23.
  const D3DRECT rect{LONG(r->x), LONG(r->y), LONG(r->x + r->width), LONG(r->y + r->height)};
  g.device->Clear(1, &rect, D3DCLEAR_TARGET, argb, 0.0f, 0);
}
void scissor(const d3d9_rect* r) {
  if (!g.device) return;
  // The rectangle is set before the test is switched on, so no draw is clipped to an older one;
  // null switches the test off and leaves the rectangle.
  if (r) {
    const RECT rect{LONG(r->x), LONG(r->y), LONG(r->x + r->width), LONG(r->y + r->height)};
    g.device->SetScissorRect(&rect);
  }
  g.device->SetRenderState(D3DRS_SCISSORTESTENABLE, r ? TRUE : FALSE);
}
// The rest start-up fills from the device record.
const tg2d_dev_t k_2d = {nullptr, clear_rect, scissor, nullptr, nullptr, nullptr};

}  // namespace

const d3d9_dev_ops* d3d9_com_ops() { return &k_ops; }
const tg2d_dev_t* d3d9_com_2d() { return &k_2d; }

d3d9_com_alive_t d3d9_com_alive() {
  uint32_t decls = 0;
  // Declarations sit in a fixed array, so the filled slots are counted, while the tables give
  // their own sizes.
  for (IDirect3DVertexDeclaration9* d : g.decls) decls += d != nullptr;
  return d3d9_com_alive_t{uint32_t(g.textures.size()), uint32_t(g.buffers.size()), uint32_t(g.surfaces.size()),
                          uint32_t(g.shaders.size()), decls, g.device != nullptr, g.object != nullptr,
                          g.device_refs, g.left_at_release};
}

void r3d_d3d9_use_system() {
  r3d_d3d9_use(d3d9_com_ops(), d3d9_compiler_system());
  r3d_d3d9_use_2d(d3d9_com_2d());
}

int r3d_d3d9_platform_start(void* window, int width, int height) {
  // Decided before anything is installed, so a start that isn't chosen leaves the current device
  // record and compiler alone.
  if (!r3d_d3d9_chosen(kt_switch_value(kt_sw::KT_D3D9), kt_switch_set(kt_sw::KT_SOFT3D) ? 1 : 0, 1)) return 0;
  r3d_d3d9_use_system();
  return r3d_d3d9_init(window, width, height);
}
#endif
