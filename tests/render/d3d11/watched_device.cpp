// The device record that keeps what is made and what is presented. See
// watched_device.h.
#include "tests/render/d3d11/watched_device.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace kt_test::wine {

namespace {

// The device that the wrappers below forward to. The record's entries are plain function pointers
// without a context argument, so this and the other state sit in file-level variables, and a
// second watched device would displace the first.
const render_device_ops* g_inner = nullptr;
render_device_ops g_watching{};
// What is made and not released, by kind.
std::set<std::pair<std::string, uint32_t>> g_live;
// The back buffer as the last present showed it.
std::vector<uint32_t> g_presented;
int g_presented_w = 0, g_presented_h = 0;

// An id of 0 counts as a creation that failed, so it is not recorded and cannot show up as
// something left behind.
void made(const char* kind, uint32_t id) {
  if (id) g_live.insert({kind, id});
}
// The kind is part of the key, so buffer 3 and texture 3 are separate entries. Erasing a pair that
// is not in the set does nothing.
void released(const char* kind, uint32_t id) { g_live.erase({kind, id}); }

rd_target create_target(int width, int height, int with_depth) {
  const rd_target t = g_inner->create_target(width, height, with_depth);
  made("target", t.id);
  return t;
}
void release_target(rd_target target) {
  released("target", target.id);
  g_inner->release_target(target);
}
rd_buffer create_buffer(rd_buffer_kind kind, uint64_t bytes, const uint8_t* initial, uint64_t initial_bytes) {
  const rd_buffer b = g_inner->create_buffer(kind, bytes, initial, initial_bytes);
  made("buffer", b.id);
  return b;
}
void release_buffer(rd_buffer buffer) {
  released("buffer", buffer.id);
  g_inner->release_buffer(buffer);
}
rd_texture create_texture(rd_texture_format format, int width, int height, rd_texture_use use) {
  const rd_texture t = g_inner->create_texture(format, width, height, use);
  made("texture", t.id);
  return t;
}
void release_texture(rd_texture texture) {
  released("texture", texture.id);
  g_inner->release_texture(texture);
}
rd_query create_query(rd_query_kind kind) {
  const rd_query q = g_inner->create_query(kind);
  made("query", q.id);
  return q;
}
void release_query(rd_query query) {
  released("query", query.id);
  g_inner->release_query(query);
}

void present(int sync_interval) {
  int width = 0, height = 0;
  // Cleared first, so that an empty picture stands for a failed size query or read-back; read_back
  // then answers 0 instead of an older picture.
  g_presented.clear();
  if (g_inner->back_buffer_size(&width, &height) && width > 0 && height > 0) {
    g_presented.resize(size_t(width) * size_t(height));
    if (!g_inner->read_back(g_presented.data(), width, height)) g_presented.clear();
  }
  g_presented_w = width, g_presented_h = height;
  g_inner->present(sync_interval);
}
// The top-left width x height of the picture presented last.
int read_back(uint32_t* pixels, int width, int height) {
  if (g_presented.empty() || width < 1 || height < 1 || width > g_presented_w || height > g_presented_h) return 0;
  // Copied row by row because the two widths may differ: from a picture 496 wide into a request
  // 100 wide, row 2 is read at pixel 992 and written at pixel 200.
  for (int row = 0; row < height; ++row)
    std::memcpy(pixels + size_t(row) * size_t(width), g_presented.data() + size_t(row) * size_t(g_presented_w),
                size_t(width) * sizeof(uint32_t));
  return 1;
}

}  // namespace

const render_device_ops* watched_device(const render_device_ops* device) {
  // The state is reset before the null test, so a null device also forgets the last one. A record
  // returned earlier must not be called after that, as its wrappers go through g_inner.
  g_inner = device;
  g_live.clear();
  g_presented.clear();
  g_presented_w = g_presented_h = 0;
  if (!device) return nullptr;
  // The whole record is copied before the replacements, so every entry not replaced below goes
  // straight to the device.
  g_watching = *device;
  g_watching.create_target = create_target;
  g_watching.release_target = release_target;
  g_watching.create_buffer = create_buffer;
  g_watching.release_buffer = release_buffer;
  g_watching.create_texture = create_texture;
  g_watching.release_texture = release_texture;
  g_watching.create_query = create_query;
  g_watching.release_query = release_query;
  g_watching.present = present;
  g_watching.read_back = read_back;
  return &g_watching;
}

std::string objects_left() {
  std::string text;
  // The set is sorted by kind and then by id, so the text does not depend on the order of
  // creation.
  for (const auto& [kind, id] : g_live) text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(id);
  return text;
}

}  // namespace kt_test::wine
