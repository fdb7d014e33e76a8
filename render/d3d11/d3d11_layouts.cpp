// The layouts' tables and the input-signature check. See d3d11_layouts.h.
#include "render/d3d11/d3d11_layouts.h"

#include <cstring>
#include <iterator>

namespace {

constexpr d3d11_element k_cpu_layout[] = {
    {"POSITION", 0, 0, 4, false, 0}, {"TEXCOORD", 0, 0, 2, false, 16}, {"COLOR", 0, 0, 4, false, 24},
    {"TEXCOORD", 1, 0, 2, false, 40}, {"TEXCOORD", 2, 0, 4, false, 48},
};
constexpr d3d11_element k_gpu_layout[] = {
    {"POSITION", 0, 0, 4, false, 0},     {"POSITION", 1, 0, 4, false, 16}, {"POSITION", 2, 0, 4, false, 32},
    {"POSITION", 3, 0, 4, false, 48},    {"TEXCOORD", 0, 0, 2, false, 64}, {"BLENDINDICES", 0, 0, 4, true, 72},
    {"TEXCOORD", 4, 1, 4, false, 0},     {"TEXCOORD", 5, 1, 4, false, 16}, {"TEXCOORD", 6, 1, 4, false, 32},
    {"TEXCOORD", 7, 1, 4, false, 48},    {"BLENDINDICES", 1, 1, 4, true, 64},
};

// ---- the container ----

constexpr uint64_t k_header_bytes = 32;  // magic, checksum, version, size, chunk count
constexpr uint64_t k_chunk_header_bytes = 8;
constexpr uint64_t k_element_bytes = 24;
// Signature component types.
constexpr uint32_t k_component_uint32 = 1;
constexpr uint32_t k_component_float32 = 3;

uint32_t word_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // the container is little-endian, as the machine is
  return v;
}

bool fourcc_is(const uint8_t* p, const char* name) { return std::memcmp(p, name, 4) == 0; }

// The container's own size, or 0 when the bytes are not a container.
uint64_t container_bytes(const uint8_t* code, uint64_t bytes) {
  if (!code || bytes < k_header_bytes || !fourcc_is(code, "DXBC")) return 0;
  const uint64_t size = word_at(code + 24);
  const uint64_t chunks = word_at(code + 28);
  if (size < k_header_bytes || size > bytes || chunks > (size - k_header_bytes) / 4) return 0;
  for (uint64_t k = 0; k < chunks; ++k) {
    const uint64_t at = word_at(code + k_header_bytes + 4 * k);
    if (at < k_header_bytes || at > size || size - at < k_chunk_header_bytes) return 0;
    if (word_at(code + at + 4) > size - at - k_chunk_header_bytes) return 0;
  }
  return size;
}

// The data of the container's first chunk of that name; null when none.
const uint8_t* chunk(const uint8_t* code, const char* name, uint64_t* chunk_bytes) {
  const uint64_t chunks = word_at(code + 28);
  for (uint64_t k = 0; k < chunks; ++k) {
    const uint64_t at = word_at(code + k_header_bytes + 4 * k);
    if (!fourcc_is(code + at, name)) continue;
    *chunk_bytes = word_at(code + at + 4);
    return code + at + k_chunk_header_bytes;
  }
  return nullptr;
}

bool same_semantic(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The components an input declares: its mask runs from x up.
uint32_t components_of(uint32_t mask) {
  uint32_t n = 0;
  while (n < 4 && (mask >> n) != 0) ++n;
  return n;
}

// One input of the signature against the layout.
bool supplied(const d3d11_layout_table& table, const char* semantic, uint32_t index, uint32_t component_type,
              uint32_t mask) {
  if (component_type != k_component_uint32 && component_type != k_component_float32) return false;
  const bool integer = component_type == k_component_uint32;
  for (int k = 0; k < table.count; ++k) {
    const d3d11_element& e = table.elements[k];
    if (e.semantic_index == index && same_semantic(e.semantic, semantic))
      return e.integer == integer && e.components == components_of(mask);
  }
  return false;
}

}  // namespace

d3d11_layout_table d3d11_layout_of(rd_layout layout) {
  switch (layout) {
    case k_rd_layout_cpu: return {k_cpu_layout, int(std::size(k_cpu_layout)), {64, 0}};
    case k_rd_layout_gpu: return {k_gpu_layout, int(std::size(k_gpu_layout)), {88, 80}};
    default: return {nullptr, 0, {0, 0}};
  }
}

int d3d11_code_is_container(const uint8_t* code, uint64_t bytes) { return container_bytes(code, bytes) != 0; }

// The input signature: a count, the offset of the first element, then the
// elements of 24 bytes (name offset, semantic index, system value,
// component type, register, mask and read mask); the names lie in the chunk
// at their offsets.
int d3d11_inputs_supplied(const uint8_t* code, uint64_t bytes, rd_layout layout) {
  const uint64_t size = container_bytes(code, bytes);
  if (size == 0) return 0;
  uint64_t length = 0;
  const uint8_t* isgn = chunk(code, "ISGN", &length);
  if (!isgn || length < 8) return 0;
  const uint64_t count = word_at(isgn), first = word_at(isgn + 4);
  if (first > length || count > (length - first) / k_element_bytes) return 0;
  const d3d11_layout_table table = d3d11_layout_of(layout);
  for (uint64_t k = 0; k < count; ++k) {
    const uint8_t* e = isgn + first + k * k_element_bytes;
    const uint64_t name_at = word_at(e);
    if (name_at >= length || !std::memchr(isgn + name_at, 0, size_t(length - name_at))) return 0;
    const char* semantic = reinterpret_cast<const char*>(isgn + name_at);
    const uint32_t system_value = word_at(e + 8);
    if (system_value != 0) continue;  // the vertex or instance index: Direct3D gives it
    if (!supplied(table, semantic, word_at(e + 4), word_at(e + 12), e[20])) return 0;
  }
  return 1;
}
