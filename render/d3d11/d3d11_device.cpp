// The device-operations record over Direct3D 11. It owns the device, the
// immediate context, the swap chain and every object the picture core asks
// for (targets, buffers, textures, programs, queries), and the fixed states:
// blending off or alpha, depth "greater" with or without writes or off,
// solid fill with no culling and depth clipping, with or without the
// scissor, and the point and linear samplers. Direct3D's conventions are
// the record's own, so nothing is converted. Objects are named by handles
// this file numbers; a handle it does not know, and {0}, do nothing. The
// record refuses, without asking Direct3D, what the GL back end refuses, so
// that both draw the same for the same calls. The state is file-scope: one
// device exists at a time, used by one thread at a time.
#include "render/d3d11/d3d11_device.h"

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "render/d3d11/d3d11_compile.h"
#include "render/d3d11/d3d11_layouts.h"
#include "render/d3d11/d3d11_programs.h"
#include "render/device_rules.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// ---- limits ----

// The resource, sampler and constant slots of a stage that the record
// serves: as many as the GL back end's units, and Direct3D's own counts of
// samplers and constant buffers.
constexpr uint32_t k_view_slots = 16;
constexpr uint32_t k_sampler_slots = D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT;
constexpr uint32_t k_constant_slots = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;
constexpr int k_stages = 2;
constexpr int k_layouts = 3;
constexpr uint32_t k_max_stride = D3D11_REQ_MULTI_ELEMENT_STRUCTURE_SIZE_IN_BYTES;
constexpr int k_max_texture_size = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
constexpr uint32_t k_constant_align = 16;  // a constant buffer's size is a multiple of 16 bytes
constexpr UINT k_swap_buffers = 2;

constexpr DXGI_FORMAT k_colour_format = DXGI_FORMAT_B8G8R8A8_UNORM;
constexpr DXGI_FORMAT k_depth_format = DXGI_FORMAT_D32_FLOAT;

struct texture_format {
  DXGI_FORMAT format;
  uint32_t texel_bytes;
};

// B8G8R8A8 pixels are the bytes B, G, R, A (a 0xAARRGGBB word in memory).
texture_format format_of(rd_texture_format format) {
  switch (format) {
    case k_rd_r16ui: return {DXGI_FORMAT_R16_UINT, 2};
    case k_rd_r32ui: return {DXGI_FORMAT_R32_UINT, 4};
    default: return {k_colour_format, 4};
  }
}

// ---- the objects ----

template <typename T>
void drop(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

struct d3d_target {
  ID3D11Texture2D* colour = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11ShaderResourceView* srv = nullptr;  // none for the back buffer, which no program reads
  ID3D11Texture2D* depth = nullptr;
  ID3D11DepthStencilView* dsv = nullptr;
  int width = 0, height = 0;
};

struct d3d_buffer {
  ID3D11Buffer* buffer;
  rd_buffer_kind kind;
  uint64_t bytes;
};

struct d3d_texture {
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* srv;
  rd_texture_format format;
  rd_texture_use use;
  int width, height;
};

struct d3d_program {
  ID3D11VertexShader* vs;
  ID3D11PixelShader* ps;
  rd_stage stage;
  const char* name;
  std::vector<uint8_t> code;  // a vertex program's, for its input layouts
  int layout_ok[k_layouts];   // -1 not yet checked
  ID3D11InputLayout* input[k_layouts];
};

struct d3d_query {
  ID3D11Query* query;
  rd_query_kind kind;
  int begun, ended;
};

struct d3d_device_state {
  bool open = false;
  HWND hwnd = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swap = nullptr;  // none without a window
  uint32_t last_handle = 0;

  d3d_target back;  // target 0
  std::unordered_map<uint32_t, d3d_target> targets;
  std::unordered_map<uint32_t, d3d_buffer> buffers;
  std::unordered_map<uint32_t, d3d_texture> textures;
  std::unordered_map<uint32_t, d3d_program> programs;
  std::unordered_map<uint32_t, d3d_query> queries;

  bool bound = false;  // a target is bound: draws and clears go to it
  uint32_t bound_target = 0;
  bool bound_depth = false;

  ID3D11BlendState* blend[2] = {};
  ID3D11DepthStencilState* depth[3] = {};
  ID3D11RasterizerState* raster = nullptr;
  ID3D11RasterizerState* raster_scissor = nullptr;
  ID3D11SamplerState* sampler[2] = {};

  ID3D11ShaderResourceView* views[k_stages][k_view_slots] = {};  // what each resource slot holds
  uint32_t constants[k_stages][k_constant_slots] = {};            // the buffer in each constant slot
  uint32_t streams[2] = {};
  uint32_t strides[2] = {};
  uint32_t indices = 0;

  bool draw_ready = false;  // the last set_programs was taken
  rd_layout layout = k_rd_layout_none;
};

d3d_device_state g;

// What tests have put in place of the programs' own (d3d11_device_test_*).
std::string g_refused;
d3d11_test_refusal g_refused_how = k_d3d11_refuse_program;
struct test_text {
  std::string hlsl;
  std::string entry;  // empty: the program's own
};
std::map<std::string, test_text> g_test_texts;
int g_test_no_device = 0;
std::map<std::string, std::vector<uint8_t>> g_test_code;

bool refused(const char* name, d3d11_test_refusal how) {
  return !g_refused.empty() && g_refused_how == how && name && g_refused == name;
}

// ---- small helpers ----

using rd_rules::clamp_unit;
using rd_rules::find;
using rd_rules::inside;
using rd_rules::triangles_inside;

template <typename Table>
uint32_t new_handle(const Table& table) {
  return rd_rules::new_handle(&g.last_handle, table);
}

d3d_target* target_of(uint32_t id) { return id == 0 ? &g.back : find(g.targets, id); }

bool size_fits(int width, int height) {
  return width > 0 && height > 0 && width <= k_max_texture_size && height <= k_max_texture_size;
}

D3D11_BOX box_of(uint64_t x, uint64_t y, uint64_t width, uint64_t height) {
  return D3D11_BOX{UINT(x), UINT(y), 0, UINT(x + width), UINT(y + height), 1};
}

// A 2D texture of one level and one sample.
D3D11_TEXTURE2D_DESC texture_desc(int width, int height, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind,
                                  UINT cpu_access) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = UINT(width);
  desc.Height = UINT(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = cpu_access;
  return desc;
}

// ---- resource slots ----

void set_view(int stage, uint32_t slot, ID3D11ShaderResourceView* view) {
  g.views[stage][slot] = view;
  if (stage == k_rd_vertex_stage)
    g.context->VSSetShaderResources(slot, 1, &view);
  else
    g.context->PSSetShaderResources(slot, 1, &view);
}

// A view leaves every slot it is bound on: a target is never read while it
// is drawn to, nor anything after it is gone.
void unbind_view_everywhere(ID3D11ShaderResourceView* view) {
  if (!view) return;
  for (int stage = 0; stage < k_stages; ++stage)
    for (uint32_t slot = 0; slot < k_view_slots; ++slot)
      if (g.views[stage][slot] == view) set_view(stage, slot, nullptr);
}

// ---- targets ----

// The colour's views, the depth view, the depth texture, the colour.
void drop_target(d3d_target* t) {
  unbind_view_everywhere(t->srv);
  drop(t->rtv);
  drop(t->srv);
  drop(t->dsv);
  drop(t->depth);
  drop(t->colour);
  *t = d3d_target{};
}

// The D32_FLOAT depth buffer of a target, cleared to 0.
bool make_depth(d3d_target* t) {
  const D3D11_TEXTURE2D_DESC desc =
      texture_desc(t->width, t->height, k_depth_format, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0);
  if (FAILED(g.device->CreateTexture2D(&desc, nullptr, &t->depth)) ||
      FAILED(g.device->CreateDepthStencilView(t->depth, nullptr, &t->dsv)))
    return false;
  g.context->ClearDepthStencilView(t->dsv, D3D11_CLEAR_DEPTH, 0.0f, 0);
  return true;
}

// A colour texture (B8G8R8A8, sampled too) and optionally a depth buffer,
// both cleared to 0.
bool make_target(int width, int height, bool with_depth, d3d_target* t) {
  *t = d3d_target{};
  if (!size_fits(width, height)) return false;
  t->width = width;
  t->height = height;
  const D3D11_TEXTURE2D_DESC desc =
      texture_desc(width, height, k_colour_format, D3D11_USAGE_DEFAULT,
                   D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0);
  bool made = SUCCEEDED(g.device->CreateTexture2D(&desc, nullptr, &t->colour)) &&
              SUCCEEDED(g.device->CreateRenderTargetView(t->colour, nullptr, &t->rtv)) &&
              SUCCEEDED(g.device->CreateShaderResourceView(t->colour, nullptr, &t->srv)) &&
              (!with_depth || make_depth(t));
  if (!made) {
    drop_target(t);
    return false;
  }
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  g.context->ClearRenderTargetView(t->rtv, zero);
  return true;
}

// The back buffer of a device with no window: a target that no program
// reads.
bool make_own_back_buffer(int width, int height, d3d_target* t) {
  if (!make_target(width, height, true, t)) return false;
  drop(t->srv);
  return true;
}

// The back buffer: the swap chain's buffer 0, or a texture of the device's
// own without a window, with its depth buffer.
bool make_back_buffer(int width, int height) {
  if (!g.swap) return make_own_back_buffer(width, height, &g.back);
  d3d_target& t = g.back;
  t = d3d_target{};
  bool made = SUCCEEDED(g.swap->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&t.colour))) &&
              SUCCEEDED(g.device->CreateRenderTargetView(t.colour, nullptr, &t.rtv));
  if (made) {
    D3D11_TEXTURE2D_DESC desc{};
    t.colour->GetDesc(&desc);
    t.width = int(desc.Width);
    t.height = int(desc.Height);
    made = make_depth(&t);
  }
  if (!made) drop_target(&t);
  return made;
}

int back_buffer_size(int* width, int* height) {
  if (!g.open || !g.back.rtv) return 0;
  if (width) *width = g.back.width;
  if (height) *height = g.back.height;
  return 1;
}

void unbind_targets() {
  g.context->OMSetRenderTargets(0, nullptr, nullptr);
  g.bound = false;
}

// Without a window the new back buffer is made first, so that a failure
// keeps the old one; the swap chain's buffers can only be resized once
// nothing holds them. Either way no target is bound after it.
int resize_back_buffer(int width, int height) {
  if (!g.open) return 0;
  unbind_targets();
  if (!size_fits(width, height)) {
    kt_log_write("[d3d11] the back buffer cannot be resized to %dx%d\n", width, height);
    return 0;
  }
  if (!g.swap) {
    d3d_target made;
    if (!make_own_back_buffer(width, height, &made)) {
      kt_log_write("[d3d11] the back buffer cannot be resized to %dx%d\n", width, height);
      return 0;
    }
    drop_target(&g.back);
    g.back = made;
    return 1;
  }
  drop_target(&g.back);
  const HRESULT hr = g.swap->ResizeBuffers(0, UINT(width), UINT(height), DXGI_FORMAT_UNKNOWN, 0);
  if (FAILED(hr) || !make_back_buffer(width, height)) {
    kt_log_write("[d3d11] the back buffer cannot be resized to %dx%d (%08lX)\n", width, height,
                 static_cast<unsigned long>(hr));
    return 0;
  }
  return 1;
}

rd_target create_target(int width, int height, int with_depth) {
  if (!g.open) return {0};
  d3d_target t;
  if (!make_target(width, height, with_depth == 1, &t)) return {0};
  uint32_t id = new_handle(g.targets);
  g.targets[id] = t;
  return {id};
}

void release_target(rd_target target) {
  d3d_target* t = find(g.targets, target.id);
  if (!t) return;
  if (g.bound && g.bound_target == target.id) unbind_targets();
  drop_target(t);
  g.targets.erase(target.id);
}

void bind_target(rd_target target, int with_depth) {
  d3d_target* t = target_of(target.id);
  if (!t || !t->rtv) return;
  unbind_view_everywhere(t->srv);
  g.bound = true;
  g.bound_target = target.id;
  g.bound_depth = with_depth == 1 && t->dsv != nullptr;
  g.context->OMSetRenderTargets(1, &t->rtv, g.bound_depth ? t->dsv : nullptr);
}

// Clears cover the whole target whatever the scissor says.
void clear_colour(float red, float green, float blue, float alpha) {
  if (!g.bound) return;
  d3d_target* t = target_of(g.bound_target);
  if (!t || !t->rtv) return;
  const float value[4] = {red, green, blue, alpha};
  g.context->ClearRenderTargetView(t->rtv, value);
}

void clear_depth(float depth) {
  if (!g.bound || !g.bound_depth) return;
  d3d_target* t = target_of(g.bound_target);
  if (!t || !t->dsv) return;
  g.context->ClearDepthStencilView(t->dsv, D3D11_CLEAR_DEPTH, clamp_unit(depth), 0);
}

// The rectangle must start inside the back buffer; it is cut to what both
// the back buffer and the destination hold.
void copy_back_buffer(rd_target destination, int x, int y, int width, int height) {
  d3d_target* d = find(g.targets, destination.id);
  if (!d || !g.back.colour || x < 0 || y < 0 || x >= g.back.width || y >= g.back.height) return;
  width = std::min({width, g.back.width - x, d->width});
  height = std::min({height, g.back.height - y, d->height});
  if (width <= 0 || height <= 0) return;
  const D3D11_BOX box = box_of(uint64_t(x), uint64_t(y), uint64_t(width), uint64_t(height));
  g.context->CopySubresourceRegion(d->colour, 0, 0, 0, 0, g.back.colour, 0, &box);
}

// ---- buffers ----

bool cpu_writable(rd_buffer_kind kind) {
  return kind == k_rd_dynamic_vertex || kind == k_rd_constants || kind == k_rd_upload;
}

// The staging kind is a dynamic buffer with the vertex binding, which it is
// never bound by: a dynamic buffer must have a binding, and this one lets
// it be mapped without overwrite.
D3D11_BUFFER_DESC buffer_desc(rd_buffer_kind kind, uint64_t bytes) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = UINT(bytes);
  desc.Usage = cpu_writable(kind) ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
  desc.CPUAccessFlags = cpu_writable(kind) ? D3D11_CPU_ACCESS_WRITE : 0;
  switch (kind) {
    case k_rd_index_arena: desc.BindFlags = D3D11_BIND_INDEX_BUFFER; break;
    case k_rd_constants:
      desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
      desc.ByteWidth = UINT((bytes + k_constant_align - 1) / k_constant_align * k_constant_align);
      break;
    default: desc.BindFlags = D3D11_BIND_VERTEX_BUFFER; break;
  }
  return desc;
}

// Initial bytes come in a block of the buffer's whole size, zero behind
// them; without any the buffer starts as Direct3D makes it.
rd_buffer create_buffer(rd_buffer_kind kind, uint64_t bytes, const uint8_t* initial, uint64_t initial_bytes) {
  if (!g.open || kind < k_rd_vertex_arena || kind > k_rd_upload || bytes == 0 ||
      bytes > uint64_t(UINT32_MAX) - k_constant_align)
    return {0};
  const D3D11_BUFFER_DESC desc = buffer_desc(kind, bytes);
  const uint64_t given = initial ? std::min(initial_bytes, bytes) : 0;
  std::vector<uint8_t> block;
  D3D11_SUBRESOURCE_DATA data{};
  if (given) {
    block.assign(desc.ByteWidth, 0);
    std::memcpy(block.data(), initial, given);
    data.pSysMem = block.data();
  }
  ID3D11Buffer* buffer = nullptr;
  if (FAILED(g.device->CreateBuffer(&desc, given ? &data : nullptr, &buffer))) return {0};
  uint32_t id = new_handle(g.buffers);
  g.buffers[id] = d3d_buffer{buffer, kind, bytes};
  return {id};
}

void bind_vertices(rd_buffer stream0, uint32_t stride0, rd_buffer stream1, uint32_t stride1);
void bind_indices(rd_buffer indices);

void release_buffer(rd_buffer buffer) {
  d3d_buffer* b = find(g.buffers, buffer.id);
  if (!b) return;
  ID3D11Buffer* object = b->buffer;
  g.buffers.erase(buffer.id);
  if (g.streams[0] == buffer.id || g.streams[1] == buffer.id) {
    rd_buffer s0{g.streams[0] == buffer.id ? 0 : g.streams[0]};
    rd_buffer s1{g.streams[1] == buffer.id ? 0 : g.streams[1]};
    bind_vertices(s0, g.strides[0], s1, g.strides[1]);
  }
  if (g.indices == buffer.id) bind_indices({0});
  // Direct3D would keep it alive in a constant slot that still holds it.
  ID3D11Buffer* none = nullptr;
  for (uint32_t slot = 0; slot < k_constant_slots; ++slot) {
    if (g.constants[k_rd_vertex_stage][slot] == buffer.id) g.context->VSSetConstantBuffers(slot, 1, &none);
    if (g.constants[k_rd_pixel_stage][slot] == buffer.id) g.context->PSSetConstantBuffers(slot, 1, &none);
  }
  for (auto& stage : g.constants)
    for (uint32_t& held : stage)
      if (held == buffer.id) held = 0;
  object->Release();
}

// A sub-resource update of a default-usage buffer; a write that does not
// fit is refused whole.
void write_buffer(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes) {
  d3d_buffer* b = find(g.buffers, buffer.id);
  if (!b || cpu_writable(b->kind) || !source || bytes == 0 || !inside(offset, bytes, b->bytes)) return;
  const D3D11_BOX box = box_of(offset, 0, bytes, 1);
  g.context->UpdateSubresource(b->buffer, 0, &box, source, 0, 0);
}

// Maps a CPU-writable buffer, copies at offset and unmaps: false when the
// map failed.
bool mapped_copy(const d3d_buffer& b, uint64_t offset, const uint8_t* source, uint64_t bytes, D3D11_MAP how) {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(g.context->Map(b.buffer, 0, how, 0, &mapped)) || !mapped.pData) return false;
  std::memcpy(static_cast<uint8_t*>(mapped.pData) + offset, source, bytes);
  g.context->Unmap(b.buffer, 0);
  return true;
}

int fill_dynamic(rd_buffer buffer, const uint8_t* source, uint64_t bytes) {
  d3d_buffer* b = find(g.buffers, buffer.id);
  if (!b || !cpu_writable(b->kind) || bytes > b->bytes || (bytes && !source)) return 0;
  if (bytes == 0) return 1;
  return mapped_copy(*b, 0, source, bytes, D3D11_MAP_WRITE_DISCARD);
}

// Through a staging copy of the range.
int read_buffer(rd_buffer buffer, uint64_t offset, uint8_t* destination, uint64_t bytes) {
  d3d_buffer* b = find(g.buffers, buffer.id);
  if (!b || !inside(offset, bytes, b->bytes) || (bytes && !destination)) return 0;
  if (bytes == 0) return 1;
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = UINT(bytes);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Buffer* staging = nullptr;
  if (FAILED(g.device->CreateBuffer(&desc, nullptr, &staging))) return 0;
  const D3D11_BOX box = box_of(offset, 0, bytes, 1);
  g.context->CopySubresourceRegion(staging, 0, 0, 0, 0, b->buffer, 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const bool read = SUCCEEDED(g.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)) && mapped.pData;
  if (read) {
    std::memcpy(destination, mapped.pData, bytes);
    g.context->Unmap(staging, 0);
  }
  staging->Release();
  return read ? 1 : 0;
}

// With discard the whole buffer may go; without, the caller vouches that
// the GPU no longer reads the bytes written.
int map_write(rd_buffer buffer, uint64_t offset, const uint8_t* source, uint64_t bytes, int discard) {
  d3d_buffer* b = find(g.buffers, buffer.id);
  if (!b || !cpu_writable(b->kind) || !inside(offset, bytes, b->bytes) || (bytes && !source)) return 0;
  if (bytes == 0) return 1;
  return mapped_copy(*b, offset, source, bytes, discard ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE);
}

// Ranges that do not fit, or that overlap within one buffer, copy nothing.
// A copy within one buffer goes through a buffer of its own, as a region
// may not be copied within its own resource. A dynamic buffer takes no
// copy.
void copy_buffer(rd_buffer destination, uint64_t destination_offset, rd_buffer source, uint64_t source_offset,
                 uint64_t bytes) {
  d3d_buffer* d = find(g.buffers, destination.id);
  d3d_buffer* s = find(g.buffers, source.id);
  if (!d || !s || cpu_writable(d->kind) || bytes == 0 || !inside(destination_offset, bytes, d->bytes) ||
      !inside(source_offset, bytes, s->bytes))
    return;
  const D3D11_BOX from = box_of(source_offset, 0, bytes, 1);
  if (d != s) {
    g.context->CopySubresourceRegion(d->buffer, 0, UINT(destination_offset), 0, 0, s->buffer, 0, &from);
    return;
  }
  if (destination_offset < source_offset + bytes && source_offset < destination_offset + bytes) return;
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = UINT(bytes);
  desc.Usage = D3D11_USAGE_DEFAULT;
  ID3D11Buffer* between = nullptr;
  if (FAILED(g.device->CreateBuffer(&desc, nullptr, &between))) return;
  g.context->CopySubresourceRegion(between, 0, 0, 0, 0, s->buffer, 0, &from);
  const D3D11_BOX all = box_of(0, 0, bytes, 1);
  g.context->CopySubresourceRegion(d->buffer, 0, UINT(destination_offset), 0, 0, between, 0, &all);
  between->Release();
}

// ---- textures ----

// Every texture starts as zeros.
rd_texture create_texture(rd_texture_format format, int width, int height, rd_texture_use use) {
  if (!g.open || format < k_rd_bgra8 || format > k_rd_r32ui || use < k_rd_tex_default || use > k_rd_tex_dynamic ||
      !size_fits(width, height))
    return {0};
  const texture_format f = format_of(format);
  const D3D11_TEXTURE2D_DESC desc =
      use == k_rd_tex_dynamic
          ? texture_desc(width, height, f.format, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE,
                         D3D11_CPU_ACCESS_WRITE)
          : texture_desc(width, height, f.format, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
  const uint64_t pitch = uint64_t(width) * f.texel_bytes;
  std::vector<uint8_t> zeros(pitch * uint64_t(height), 0);
  const D3D11_SUBRESOURCE_DATA data{zeros.data(), UINT(pitch), 0};
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* srv = nullptr;
  if (FAILED(g.device->CreateTexture2D(&desc, &data, &texture))) return {0};
  if (FAILED(g.device->CreateShaderResourceView(texture, nullptr, &srv))) {
    texture->Release();
    return {0};
  }
  uint32_t id = new_handle(g.textures);
  g.textures[id] = d3d_texture{texture, srv, format, use, width, height};
  return {id};
}

void release_texture(rd_texture texture) {
  d3d_texture* t = find(g.textures, texture.id);
  if (!t) return;
  unbind_view_everywhere(t->srv);
  t->srv->Release();
  t->texture->Release();
  g.textures.erase(texture.id);
}

// Source row 0 is texture row y. The rectangle is cut to the texture; one
// that misses it, or rows shorter than the rectangle, are refused. A
// dynamic texture is mapped with discard: what lies outside the rectangle
// is lost.
int write_texture(rd_texture texture, int x, int y, int width, int height, const uint8_t* source,
                  uint32_t row_pitch) {
  d3d_texture* t = find(g.textures, texture.id);
  if (!t || !source) return 0;
  const texture_format f = format_of(t->format);
  rd_rules::write_cut cut{};
  const rd_rules::cut_result r =
      rd_rules::cut_write(x, y, width, height, t->width, t->height, f.texel_bytes, source, row_pitch, &cut);
  if (r != rd_rules::cut_result::cut) return r == rd_rules::cut_result::nothing ? 1 : 0;
  const int64_t x0 = cut.x0, y0 = cut.y0, x1 = cut.x1, y1 = cut.y1;
  const uint8_t* first = cut.first;
  if (t->use == k_rd_tex_default) {
    const D3D11_BOX box = box_of(uint64_t(x0), uint64_t(y0), uint64_t(x1 - x0), uint64_t(y1 - y0));
    g.context->UpdateSubresource(t->texture, 0, &box, first, row_pitch, 0);
    return 1;
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(g.context->Map(t->texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) || !mapped.pData) return 0;
  const uint64_t row_bytes = uint64_t(x1 - x0) * f.texel_bytes;
  uint8_t* into = static_cast<uint8_t*>(mapped.pData) + uint64_t(y0) * mapped.RowPitch + uint64_t(x0) * f.texel_bytes;
  for (int64_t r = 0; r < y1 - y0; ++r)
    std::memcpy(into + uint64_t(r) * mapped.RowPitch, first + uint64_t(r) * row_pitch, row_bytes);
  g.context->Unmap(t->texture, 0);
  return 1;
}

// The rectangle must lie inside the texture and the rows hold it; it comes
// back through a staging texture of its size.
int read_texture(rd_texture texture, int x, int y, int width, int height, uint8_t* destination,
                 uint32_t row_pitch) {
  d3d_texture* t = find(g.textures, texture.id);
  if (!t || !destination) return 0;
  const texture_format f = format_of(t->format);
  const rd_rules::cut_result r =
      rd_rules::check_read(x, y, width, height, t->width, t->height, f.texel_bytes, row_pitch);
  if (r != rd_rules::cut_result::cut) return r == rd_rules::cut_result::nothing ? 1 : 0;
  const uint64_t row_bytes = uint64_t(width) * f.texel_bytes;
  const D3D11_TEXTURE2D_DESC desc =
      texture_desc(width, height, f.format, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(g.device->CreateTexture2D(&desc, nullptr, &staging))) return 0;
  const D3D11_BOX box = box_of(uint64_t(x), uint64_t(y), uint64_t(width), uint64_t(height));
  g.context->CopySubresourceRegion(staging, 0, 0, 0, 0, t->texture, 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const bool read = SUCCEEDED(g.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)) && mapped.pData;
  if (read) {
    const uint8_t* from = static_cast<const uint8_t*>(mapped.pData);
    for (int r = 0; r < height; ++r)
      std::memcpy(destination + uint64_t(r) * row_pitch, from + uint64_t(r) * mapped.RowPitch, row_bytes);
    g.context->Unmap(staging, 0);
  }
  staging->Release();
  return read ? 1 : 0;
}

// ---- resource slots, samplers, constants ----

bool stage_known(rd_stage stage) { return stage == k_rd_vertex_stage || stage == k_rd_pixel_stage; }

void bind_texture(rd_stage stage, uint32_t slot, rd_texture texture) {
  if (!g.open || !stage_known(stage) || slot >= k_view_slots) return;
  d3d_texture* t = find(g.textures, texture.id);
  set_view(stage, slot, t ? t->srv : nullptr);
}

// Target 0, the back buffer, is never read by a program. A target that is
// bound for drawing is not bound for reading: the slot is left empty.
void bind_target_texture(rd_stage stage, uint32_t slot, rd_target target) {
  if (!g.open || !stage_known(stage) || slot >= k_view_slots) return;
  d3d_target* t = find(g.targets, target.id);
  const bool readable = t && !(g.bound && g.bound_target == target.id);
  set_view(stage, slot, readable ? t->srv : nullptr);
}

void bind_sampler(rd_stage stage, uint32_t slot, rd_filter filter) {
  if (!g.open || !stage_known(stage) || slot >= k_sampler_slots || (filter != k_rd_point && filter != k_rd_linear))
    return;
  ID3D11SamplerState* s = g.sampler[filter];
  if (stage == k_rd_vertex_stage)
    g.context->VSSetSamplers(slot, 1, &s);
  else
    g.context->PSSetSamplers(slot, 1, &s);
}

// Only a constant buffer goes in a constant slot; anything else empties it.
void bind_constants(rd_stage stage, uint32_t slot, rd_buffer constants) {
  if (!g.open || !stage_known(stage) || slot >= k_constant_slots) return;
  d3d_buffer* b = find(g.buffers, constants.id);
  ID3D11Buffer* buffer = b && b->kind == k_rd_constants ? b->buffer : nullptr;
  g.constants[stage][slot] = buffer ? constants.id : 0;
  if (stage == k_rd_vertex_stage)
    g.context->VSSetConstantBuffers(slot, 1, &buffer);
  else
    g.context->PSSetConstantBuffers(slot, 1, &buffer);
}

// ---- vertex streams ----

// A buffer a stream can take: one with the vertex binding, at a stride
// Direct3D takes.
ID3D11Buffer* stream_buffer(uint32_t id, uint32_t stride) {
  d3d_buffer* b = find(g.buffers, id);
  if (!b || b->kind == k_rd_index_arena || b->kind == k_rd_constants || stride > k_max_stride) return nullptr;
  return b->buffer;
}

void bind_vertices(rd_buffer stream0, uint32_t stride0, rd_buffer stream1, uint32_t stride1) {
  if (!g.open) return;
  g.streams[0] = find(g.buffers, stream0.id) ? stream0.id : 0;
  g.streams[1] = find(g.buffers, stream1.id) ? stream1.id : 0;
  g.strides[0] = stride0;
  g.strides[1] = stride1;
  ID3D11Buffer* buffers[2] = {stream_buffer(g.streams[0], stride0), stream_buffer(g.streams[1], stride1)};
  const UINT strides[2] = {buffers[0] ? stride0 : 0, buffers[1] ? stride1 : 0};
  const UINT offsets[2] = {0, 0};
  g.context->IASetVertexBuffers(0, 2, buffers, strides, offsets);
}

void bind_indices(rd_buffer indices) {
  if (!g.open) return;
  d3d_buffer* b = find(g.buffers, indices.id);
  if (b && b->kind != k_rd_index_arena) b = nullptr;
  g.indices = b ? indices.id : 0;
  g.context->IASetIndexBuffer(b ? b->buffer : nullptr, DXGI_FORMAT_R32_UINT, 0);
}

// How many elements of a stream the layout can read whole; UINT64_MAX when
// the layout does not read the stream.
uint64_t elements_in_stream(int stream) {
  const uint64_t need = d3d11_layout_of(g.layout).stream_bytes[stream];
  if (need == 0) return UINT64_MAX;
  d3d_buffer* b = find(g.buffers, g.streams[stream]);
  if (!b || !stream_buffer(g.streams[stream], g.strides[stream]) || b->bytes < need) return 0;
  if (g.strides[stream] == 0) return UINT64_MAX;
  return (b->bytes - need) / g.strides[stream] + 1;
}

// ---- programs ----

const char* stage_name(rd_stage stage) { return stage == k_rd_vertex_stage ? "vertex" : "pixel"; }

// The R3D programs are compiled from their text unless KT_R3D_BAKED asks
// for the precompiled ones.
kt_switch_kept g_sw_baked;
bool r3d_baked() { return kt_switch_keep(&g_sw_baked, kt_sw::KT_R3D_BAKED, kt_switch_value_on) != 0; }

// The program's precompiled code, a test's in place of the build's.
const uint8_t* code_of(const d3d11_program_text& row, uint32_t* bytes) {
  auto at = g_test_code.find(row.name);
  if (at != g_test_code.end()) {
    *bytes = uint32_t(at->second.size());
    return at->second.empty() ? nullptr : at->second.data();
  }
  *bytes = row.code_bytes;
  return row.code;
}

bool compile_text(const d3d11_program_text& row, std::vector<uint8_t>* code) {
  auto at = g_test_texts.find(row.name);
  if (at != g_test_texts.end()) {
    const test_text& t = at->second;
    return d3d11_compile(row.source, t.hlsl.data(), t.hlsl.size(), t.entry.empty() ? row.entry : t.entry.c_str(),
                         row.profile, code);
  }
  return d3d11_compile(row.source, row.hlsl, row.hlsl_bytes, row.entry, row.profile, code);
}

// The shader of the stage made from code; a code that is no container is
// refused before the device sees it.
HRESULT make_shader(rd_stage stage, const uint8_t* code, uint64_t bytes, d3d_program* p) {
  if (!d3d11_code_is_container(code, bytes)) return E_INVALIDARG;
  if (stage == k_rd_vertex_stage) return g.device->CreateVertexShader(code, SIZE_T(bytes), nullptr, &p->vs);
  return g.device->CreatePixelShader(code, SIZE_T(bytes), nullptr, &p->ps);
}

// An R3D program: from its text, or from its precompiled code when
// KT_R3D_BAKED asks.
bool make_r3d(const d3d11_program_text& row, d3d_program* p) {
  std::vector<uint8_t> code;
  if (r3d_baked()) {
    uint32_t bytes = 0;
    const uint8_t* baked = code_of(row, &bytes);
    if (!baked) {
      kt_log_write("[d3d11] r3d %s: no baked blob\n", row.name);
      return false;
    }
    code.assign(baked, baked + bytes);
  } else if (!compile_text(row, &code)) {
    return false;
  }
  const HRESULT hr = make_shader(row.stage, code.data(), code.size(), p);
  if (FAILED(hr)) {
    kt_log_write("[d3d11] r3d %s: the device refused the program (%08lX)\n", row.name,
                 static_cast<unsigned long>(hr));
    return false;
  }
  p->code = std::move(code);
  return true;
}

// A presenter program: from its precompiled code first, from its text when
// there is none or the device refuses it.
bool make_presenter(const d3d11_program_text& row, d3d_program* p) {
  uint32_t bytes = 0;
  const uint8_t* blob = code_of(row, &bytes);
  if (blob) {
    const HRESULT hr = make_shader(row.stage, blob, bytes, p);
    if (SUCCEEDED(hr)) {
      p->code.assign(blob, blob + bytes);
      return true;
    }
    kt_log_write("[d3d11] SHADER %s: THE PRECOMPILED BLOB WAS REFUSED (%08lX) -- FALLBACK: D3DCompile NOW\n",
                 row.name, static_cast<unsigned long>(hr));
  } else {
    kt_log_write("[d3d11] SHADER %s: NO PRECOMPILED BLOB IN THIS BUILD -- FALLBACK: D3DCompile NOW\n", row.name);
  }
  std::vector<uint8_t> code;
  if (!compile_text(row, &code)) return false;
  const HRESULT hr = make_shader(row.stage, code.data(), code.size(), p);
  if (FAILED(hr)) {
    kt_log_write("[d3d11] shader %s: the device refused the compiled program (%08lX)\n", row.name,
                 static_cast<unsigned long>(hr));
    return false;
  }
  p->code = std::move(code);
  return true;
}

void drop_program(d3d_program* p) {
  drop(p->vs);
  drop(p->ps);
  for (ID3D11InputLayout*& layout : p->input) drop(layout);
}

rd_program create_program(rd_stage stage, const char* name) {
  if (!g.open || !name) return {0};
  const d3d11_program_text* row = d3d11_program_find(name);
  if (!row) {
    kt_log_write("[d3d11] program %s: %s\n", name, "no such program");
    return {0};
  }
  if (row->stage != stage) {
    kt_log_write("[d3d11] program %s: no such %s program\n", name, stage_name(stage));
    return {0};
  }
  if (refused(name, k_d3d11_refuse_program)) {
    kt_log_write("[d3d11] program %s: refused for a test\n", name);
    return {0};
  }
  d3d_program p{nullptr, nullptr, stage, row->name, {}, {-1, -1, -1}, {}};
  if (!(row->r3d ? make_r3d(*row, &p) : make_presenter(*row, &p))) {
    drop_program(&p);
    return {0};
  }
  if (stage == k_rd_pixel_stage) p.code.clear();
  uint32_t id = new_handle(g.programs);
  g.programs[id] = std::move(p);
  return {id};
}

// The layout's input layout over the program's inputs; none for the
// layout without elements. Direct3D has its own word on the pair.
bool make_input_layout(d3d_program* p, rd_layout layout) {
  const d3d11_layout_table table = d3d11_layout_of(layout);
  if (table.count == 0) return true;
  D3D11_INPUT_ELEMENT_DESC elements[16] = {};
  for (int k = 0; k < table.count && k < 16; ++k) {
    const d3d11_element& e = table.elements[k];
    D3D11_INPUT_ELEMENT_DESC& d = elements[k];
    d.SemanticName = e.semantic;
    d.SemanticIndex = e.semantic_index;
    if (e.integer)
      d.Format = DXGI_FORMAT_R32G32B32A32_UINT;
    else
      d.Format = e.components == 2 ? DXGI_FORMAT_R32G32_FLOAT : DXGI_FORMAT_R32G32B32A32_FLOAT;
    d.InputSlot = e.stream;
    d.AlignedByteOffset = e.offset;
    d.InputSlotClass = e.stream == 1 ? D3D11_INPUT_PER_INSTANCE_DATA : D3D11_INPUT_PER_VERTEX_DATA;
    d.InstanceDataStepRate = e.stream == 1 ? 1 : 0;
  }
  return SUCCEEDED(g.device->CreateInputLayout(elements, UINT(std::min(table.count, 16)), p->code.data(),
                                               p->code.size(), &p->input[layout]));
}

int check_layout(rd_program vertex, rd_layout layout) {
  d3d_program* p = find(g.programs, vertex.id);
  if (!p || p->stage != k_rd_vertex_stage || layout < k_rd_layout_cpu || layout > k_rd_layout_none) return 0;
  if (refused(p->name, k_d3d11_refuse_layout)) return 0;
  if (p->layout_ok[layout] < 0)
    p->layout_ok[layout] =
        d3d11_inputs_supplied(p->code.data(), p->code.size(), layout) && make_input_layout(p, layout) ? 1 : 0;
  return p->layout_ok[layout];
}

int set_programs(rd_program vertex, rd_program pixel, rd_layout layout) {
  g.draw_ready = false;
  d3d_program* v = find(g.programs, vertex.id);
  d3d_program* p = find(g.programs, pixel.id);
  if (!v || !p || v->stage != k_rd_vertex_stage || p->stage != k_rd_pixel_stage) return 0;
  if (!check_layout(vertex, layout)) return 0;
  g.context->IASetInputLayout(v->input[layout]);
  g.context->VSSetShader(v->vs, nullptr, 0);
  g.context->PSSetShader(p->ps, nullptr, 0);
  g.layout = layout;
  g.draw_ready = true;
  return 1;
}

// ---- fixed states ----

void set_blend(rd_blend blend) {
  if (!g.open || (blend != k_rd_blend_off && blend != k_rd_blend_alpha)) return;
  g.context->OMSetBlendState(g.blend[blend], nullptr, 0xFFFFFFFFu);
}

void set_depth(rd_depth depth) {
  if (!g.open || depth < k_rd_depth_write || depth > k_rd_depth_off) return;
  g.context->OMSetDepthStencilState(g.depth[depth], 0);
}

void set_scissor_test(int on) {
  if (!g.open) return;
  g.context->RSSetState(on ? g.raster_scissor : g.raster);
}

void set_viewport(float x, float y, float width, float height, float depth_min, float depth_max) {
  if (!g.open || !(width >= 0) || !(height >= 0)) return;
  const D3D11_VIEWPORT viewport{x, y, width, height, clamp_unit(depth_min), clamp_unit(depth_max)};
  g.context->RSSetViewports(1, &viewport);
}

void set_scissor(int x, int y, int width, int height) {
  if (!g.open) return;
  const D3D11_RECT rect{x, y, LONG(int64_t(x) + std::max(width, 0)), LONG(int64_t(y) + std::max(height, 0))};
  g.context->RSSetScissorRects(1, &rect);
}

// ---- drawing ----

void draw_indexed_instanced(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                            int32_t base_vertex, uint32_t first_instance) {
  if (!g.draw_ready || !g.bound || instance_count == 0) return;
  d3d_buffer* indices = find(g.buffers, g.indices);
  if (!indices) return;
  const uint32_t count = triangles_inside(index_count, first_index, indices->bytes / 4);
  const uint64_t instances = elements_in_stream(1);
  if (first_instance >= instances) return;
  instance_count = uint32_t(std::min<uint64_t>(instance_count, instances - first_instance));
  if (count == 0 || elements_in_stream(0) == 0) return;
  g.context->DrawIndexedInstanced(count, instance_count, first_index, base_vertex, first_instance);
}

void draw(uint32_t vertex_count, uint32_t first_vertex) {
  if (!g.draw_ready || !g.bound || elements_in_stream(1) == 0) return;
  const uint32_t count = triangles_inside(vertex_count, first_vertex, elements_in_stream(0));
  if (count == 0) return;
  g.context->Draw(count, first_vertex);
}

// ---- read-back, fence and present ----

// Through a staging copy of the back buffer's top-left rectangle; its
// B, G, R, A bytes are the 0xAARRGGBB words asked for, rows top first.
int read_back(uint32_t* pixels, int width, int height) {
  if (!g.open || !pixels || !g.back.colour || width <= 0 || height <= 0 || width > g.back.width ||
      height > g.back.height)
    return 0;
  const D3D11_TEXTURE2D_DESC desc =
      texture_desc(width, height, k_colour_format, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(g.device->CreateTexture2D(&desc, nullptr, &staging))) return 0;
  const D3D11_BOX box = box_of(0, 0, uint64_t(width), uint64_t(height));
  g.context->CopySubresourceRegion(staging, 0, 0, 0, 0, g.back.colour, 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const bool read = SUCCEEDED(g.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)) && mapped.pData;
  if (read) {
    const uint8_t* from = static_cast<const uint8_t*>(mapped.pData);
    for (int r = 0; r < height; ++r)
      std::memcpy(pixels + uint64_t(r) * uint64_t(width), from + uint64_t(r) * mapped.RowPitch,
                  uint64_t(width) * 4);
    g.context->Unmap(staging, 0);
  }
  staging->Release();
  return read ? 1 : 0;
}

// An event query ended after the work, polled with the thread yielding
// between polls.
int wait_idle(uint32_t timeout_ms) {
  if (!g.open) return 0;
  D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
  ID3D11Query* event = nullptr;
  if (FAILED(g.device->CreateQuery(&desc, &event))) return 0;
  g.context->End(event);
  g.context->Flush();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int done = 0;
  for (;;) {
    BOOL finished = FALSE;
    const HRESULT hr = g.context->GetData(event, &finished, sizeof finished, 0);
    if (hr == S_OK && finished) {
      done = 1;
      break;
    }
    if (FAILED(hr) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::yield();
  }
  event->Release();
  return done;
}

// Without a window the picture stays in the back buffer, where read-backs
// find it; the work asked so far is sent on.
void present(int sync_interval) {
  if (!g.open) return;
  if (!g.swap) {
    g.context->Flush();
    return;
  }
  g.swap->Present(sync_interval ? 1 : 0, 0);
}

// ---- queries ----

rd_query create_query(rd_query_kind kind) {
  if (!g.open || (kind != k_rd_query_disjoint && kind != k_rd_query_timestamp)) return {0};
  D3D11_QUERY_DESC desc{kind == k_rd_query_disjoint ? D3D11_QUERY_TIMESTAMP_DISJOINT : D3D11_QUERY_TIMESTAMP, 0};
  ID3D11Query* query = nullptr;
  if (FAILED(g.device->CreateQuery(&desc, &query))) return {0};
  uint32_t id = new_handle(g.queries);
  g.queries[id] = d3d_query{query, kind, 0, 0};
  return {id};
}

void release_query(rd_query query) {
  d3d_query* q = find(g.queries, query.id);
  if (!q) return;
  q->query->Release();
  g.queries.erase(query.id);
}

// A timestamp has no begin; a disjoint query begun again starts over.
void begin_query(rd_query query) {
  d3d_query* q = find(g.queries, query.id);
  if (!q || q->kind != k_rd_query_disjoint) return;
  g.context->Begin(q->query);
  q->begun = 1;
  q->ended = 0;
}

// A disjoint query that was not begun is not ended either.
void end_query(rd_query query) {
  d3d_query* q = find(g.queries, query.id);
  if (!q || (q->kind == k_rd_query_disjoint && !q->begun)) return;
  g.context->End(q->query);
  q->begun = 0;
  q->ended = 1;
}

int query_result(rd_query query, uint64_t* value, int* disjoint) {
  d3d_query* q = find(g.queries, query.id);
  if (!q || !q->ended) return 0;
  uint64_t result = 0;
  int unreliable = 0;
  if (q->kind == k_rd_query_disjoint) {
    D3D11_QUERY_DATA_TIMESTAMP_DISJOINT data{};
    if (g.context->GetData(q->query, &data, sizeof data, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK) return 0;
    result = data.Frequency;
    unreliable = data.Disjoint ? 1 : 0;
  } else {
    UINT64 ticks = 0;
    if (g.context->GetData(q->query, &ticks, sizeof ticks, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK) return 0;
    result = ticks;
  }
  if (value) *value = result;
  if (disjoint) *disjoint = unreliable;
  return 1;
}

const render_device_ops k_record = {
    "d3d11",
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

const char* driver_name(D3D_DRIVER_TYPE driver) {
  return driver == D3D_DRIVER_TYPE_HARDWARE ? "the hardware driver" : "the software rasteriser (WARP)";
}

// The device at feature level 11_0, with the window's swap chain when there
// is a window: on the hardware driver, else on WARP.
bool make_device(int width, int height) {
  const D3D_FEATURE_LEVEL wanted = D3D_FEATURE_LEVEL_11_0;
  D3D_FEATURE_LEVEL got{};
  DXGI_SWAP_CHAIN_DESC swap{};
  swap.BufferDesc.Width = UINT(width);
  swap.BufferDesc.Height = UINT(height);
  swap.BufferDesc.Format = k_colour_format;
  swap.SampleDesc.Count = 1;
  swap.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  swap.BufferCount = k_swap_buffers;
  swap.OutputWindow = g.hwnd;
  swap.Windowed = TRUE;
  swap.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  HRESULT hr = DXGI_ERROR_UNSUPPORTED;
  for (D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    if (g_test_no_device) break;  // as when neither driver answers
    if (g.hwnd)
      hr = D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, &wanted, 1, D3D11_SDK_VERSION, &swap,
                                         &g.swap, &g.device, &got, &g.context);
    else
      hr = D3D11CreateDevice(nullptr, driver, nullptr, 0, &wanted, 1, D3D11_SDK_VERSION, &g.device, &got,
                             &g.context);
    if (SUCCEEDED(hr)) {
      kt_log_write("[d3d11] device at feature level %d_%d on %s%s\n", (got >> 12) & 15, (got >> 8) & 15,
                   driver_name(driver), g.hwnd ? "" : ", with no window");
      return true;
    }
  }
  kt_log_write("[d3d11] no device (%08lX)\n", static_cast<unsigned long>(hr));
  return false;
}

// The fixed states and the samplers.
bool make_states() {
  D3D11_BLEND_DESC blend{};
  blend.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  blend.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlend = D3D11_BLEND_ZERO;
  blend.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ZERO;
  blend.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  bool made = SUCCEEDED(g.device->CreateBlendState(&blend, &g.blend[k_rd_blend_off]));
  blend.RenderTarget[0].BlendEnable = TRUE;
  blend.RenderTarget[0].SrcBlend = D3D11_BLEND_SRC_ALPHA;
  blend.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  made = made && SUCCEEDED(g.device->CreateBlendState(&blend, &g.blend[k_rd_blend_alpha]));

  D3D11_DEPTH_STENCIL_DESC depth{};
  depth.DepthEnable = TRUE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  depth.DepthFunc = D3D11_COMPARISON_GREATER;
  made = made && SUCCEEDED(g.device->CreateDepthStencilState(&depth, &g.depth[k_rd_depth_write]));
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  made = made && SUCCEEDED(g.device->CreateDepthStencilState(&depth, &g.depth[k_rd_depth_nowrite]));
  depth.DepthEnable = FALSE;
  made = made && SUCCEEDED(g.device->CreateDepthStencilState(&depth, &g.depth[k_rd_depth_off]));

  D3D11_RASTERIZER_DESC raster{};
  raster.FillMode = D3D11_FILL_SOLID;
  raster.CullMode = D3D11_CULL_NONE;
  raster.DepthClipEnable = TRUE;
  made = made && SUCCEEDED(g.device->CreateRasterizerState(&raster, &g.raster));
  raster.ScissorEnable = TRUE;
  made = made && SUCCEEDED(g.device->CreateRasterizerState(&raster, &g.raster_scissor));

  D3D11_SAMPLER_DESC sampler{};
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MinLOD = 0.0f;
  sampler.MaxLOD = FLT_MAX;
  sampler.MaxAnisotropy = 1;
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  made = made && SUCCEEDED(g.device->CreateSamplerState(&sampler, &g.sampler[k_rd_point]));
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  made = made && SUCCEEDED(g.device->CreateSamplerState(&sampler, &g.sampler[k_rd_linear]));
  return made;
}

// The conventions every draw starts from: triangle lists, no blending, no
// depth test, no scissor, the point sampler in every sampler slot.
void set_conventions() {
  g.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  g.context->OMSetBlendState(g.blend[k_rd_blend_off], nullptr, 0xFFFFFFFFu);
  g.context->OMSetDepthStencilState(g.depth[k_rd_depth_off], 0);
  g.context->RSSetState(g.raster);
  ID3D11SamplerState* point[k_sampler_slots];
  std::fill(std::begin(point), std::end(point), g.sampler[k_rd_point]);
  g.context->VSSetSamplers(0, k_sampler_slots, point);
  g.context->PSSetSamplers(0, k_sampler_slots, point);
}

// Everything the record made, then the back buffer's views and depth, the
// swap chain, the context and the device.
void release_objects() {
  if (g.context) g.context->ClearState();
  for (auto& [id, t] : g.targets) drop_target(&t);
  for (auto& [id, b] : g.buffers) b.buffer->Release();
  for (auto& [id, t] : g.textures) {
    t.srv->Release();
    t.texture->Release();
  }
  for (auto& [id, p] : g.programs) drop_program(&p);
  for (auto& [id, q] : g.queries) q.query->Release();
  for (ID3D11BlendState*& s : g.blend) drop(s);
  for (ID3D11DepthStencilState*& s : g.depth) drop(s);
  for (ID3D11SamplerState*& s : g.sampler) drop(s);
  drop(g.raster);
  drop(g.raster_scissor);
  drop_target(&g.back);
  if (g.context) g.context->Flush();
  drop(g.swap);
  drop(g.context);
  drop(g.device);
  g = d3d_device_state{};
}

// The window's client size, or the record's own without a window; the
// canvas size where either has no area (a minimised window).
void starting_size(const render_native_window* window, int canvas_width, int canvas_height, int* width,
                   int* height) {
  *width = window->width;
  *height = window->height;
  if (window->hwnd) {
    RECT client{};
    *width = *height = 0;
    if (GetClientRect(static_cast<HWND>(window->hwnd), &client)) {
      *width = int(client.right - client.left);
      *height = int(client.bottom - client.top);
    }
  }
  if (*width < 1) *width = std::max(canvas_width, 1);
  if (*height < 1) *height = std::max(canvas_height, 1);
}

}  // namespace

const render_device_ops* d3d11_device_open(render_native_window* window, int canvas_width, int canvas_height) {
  if (g.open) {
    kt_log_write("[d3d11] a device is open already\n");
    return nullptr;
  }
  if (!window) {
    kt_log_write("[d3d11] no window record\n");
    return nullptr;
  }
  int width = 0, height = 0;
  starting_size(window, canvas_width, canvas_height, &width, &height);
  g.hwnd = static_cast<HWND>(window->hwnd);
  if (!make_device(width, height)) {
    release_objects();
    return nullptr;
  }
  g.open = true;
  if (!make_states()) {
    kt_log_write("[d3d11] the fixed states cannot be made\n");
    release_objects();
    return nullptr;
  }
  set_conventions();
  if (!make_back_buffer(width, height)) {
    kt_log_write("[d3d11] the back buffer (%dx%d) cannot be made\n", width, height);
    release_objects();
    return nullptr;
  }
  bind_target({0}, 1);
  set_viewport(0.0f, 0.0f, float(g.back.width), float(g.back.height), 0.0f, 1.0f);
  set_scissor(0, 0, g.back.width, g.back.height);
  return &k_record;
}

void d3d11_device_close() {
  if (!g.open) return;
  release_objects();
}

void d3d11_device_test_refuse(const char* name, d3d11_test_refusal how) {
  g_refused = name ? name : "";
  g_refused_how = how;
}

void d3d11_device_test_text(const char* name, const char* hlsl, const char* entry) {
  if (!name)
    g_test_texts.clear();
  else if (!hlsl)
    g_test_texts.erase(name);
  else
    g_test_texts[name] = test_text{hlsl, entry ? entry : ""};
}

void d3d11_device_test_code(const char* name, const uint8_t* code, uint32_t bytes) {
  if (!name)
    g_test_code.clear();
  else if (!code)
    g_test_code.erase(name);
  else
    g_test_code[name].assign(code, code + bytes);
}

void d3d11_device_test_no_compiler(int on) { d3d11_compile_test_missing(on); }

void d3d11_device_test_no_device(int on) { g_test_no_device = on ? 1 : 0; }
