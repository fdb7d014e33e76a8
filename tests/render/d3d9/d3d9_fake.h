// A memory-backed stand-in of the Direct3D 9 back end's device record:
// textures and buffers are byte arrays whose locks hand out pointers into
// them (or, on request, a pointer a lock of another driver would give), the
// constants and bound objects are kept as registers, and every state and
// drawing call is noted as a line. Creation can be refused by kind, the
// adapter's sample counts and depth formats chosen, so that the back end's
// fallbacks run. One fake a process; tests reset it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render/d3d9/device.h"

namespace kt_test {

struct d3d9_fake {
  struct texture {
    uint32_t width = 0, height = 0;
    d3d9_format format = k_d3d9_argb8;
    uint32_t pitch = 0;
    std::vector<uint8_t> bits;
    int locks = 0;
  };
  struct buffer {
    std::vector<uint8_t> bytes;
    uint32_t index_bytes = 0;  // 0: a vertex buffer
    int locks = 0;
  };
  std::map<uint32_t, texture> textures;
  std::map<uint32_t, buffer> buffers;
  uint32_t next_id = 1;
  uint32_t surfaces = 0, shaders = 0;  // alive
  // "release tex 5" (buf, surf, shader, decl; "release device", "release object"), "reset 800 600",
  // "target 3 4", "clear 16711935 0", "stretch 3 2", "present", "read_target 3 496 384",
  // "draw 0 0 96 3 1", "strip 4", "viewport 0 0 496 384", "clear_depth 0", "texture 257 7", "indices 3",
  // "stream 2 128", "state 3 1", "sampler 0 0", "vs 5", "ps 6", "decl 0".
  std::vector<std::string> calls;
  float vconsts[16][4] = {}, pconsts[10][4] = {};
  std::vector<float> last_strip;

  // ---- what it refuses ----
  std::function<bool(uint32_t, uint32_t, d3d9_format)> refuse_texture;
  bool refuse_buffers = false;
  bool refuse_target = false;
  std::vector<uint32_t> samples_offered = {4};  // as wine offers
  std::vector<int> depth_formats = {0, 1, 2};   // the ones it makes
  bool refuse_decls = false;
  // Buffer locks of an offset return the buffer's start, as a driver that
  // ignores the offset does.
  bool lock_ignores_offset = false;
  // The device: what start-up, the picture's frame and shut-down meet.
  uint32_t client_w = 640, client_h = 480;
  bool refuse_object = false, refuse_device = false, no_back_buffer = false, refuse_read = false;
  int object = 0, device = 0;  // alive
  int32_t reset_result = 0;
  std::vector<int32_t> cooperative;      // answered in turn, then 0
  std::vector<int32_t> present_results;  // answered in turn, then 0
  uint32_t read_fill = 0x00FF00FF;       // what a read-back gives

  // ---- reading back ----
  texture* tex(d3d9_tex t) { return textures.count(t.id) ? &textures[t.id] : nullptr; }
  buffer* buf(d3d9_buf b) { return buffers.count(b.id) ? &buffers[b.id] : nullptr; }
  // How many calls begin with the text.
  int count(const std::string& prefix) const;
  // The calls that begin with the text.
  std::vector<std::string> lines(const std::string& prefix) const;
};

// The fake, reset to a fresh one.
d3d9_fake& d3d9_fake_reset();
d3d9_fake& d3d9_fake_now();
const d3d9_dev_ops* d3d9_fake_ops();

}  // namespace kt_test
