// Screenshots: the KT_D3D_SHOT schedule and the PPM writer. See shot.h.
#include "render/core/shot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/os_file.h"
#include "render/core/packets.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// The fields the switch lists, read again only after a reset of the
// switches. The game thread asks at every submission; the direct path
// asks on the same thread, the lock only guards a reread.
struct shot_list {
  std::mutex lock;
  uint32_t read_at = 0;
  uint64_t fields[k_shot_fields];
  int count = 0;
};
shot_list g_shots;

// Numbers separated by commas; the list ends at the first word that is
// not a number, or at 64.
void parse_shots(const char* text) {
  g_shots.count = 0;
  while (text && *text && g_shots.count < k_shot_fields) {
    char* end = nullptr;
    errno = 0;
    unsigned long long field = std::strtoull(text, &end, 10);
    if (end == text || errno == ERANGE) break;
    g_shots.fields[g_shots.count++] = field;
    if (*end != ',') break;
    text = end + 1;
  }
}

}  // namespace

int shot_wanted(uint64_t field) {
  std::lock_guard<std::mutex> hold(g_shots.lock);
  if (kt_switches_stale(&g_shots.read_at)) parse_shots(kt_switch_text(kt_sw::KT_D3D_SHOT));
  for (int k = 0; k < g_shots.count; ++k)
    if (g_shots.fields[k] == field) return 1;
  return 0;
}

std::vector<uint8_t> shot_ppm(const uint32_t* pixels, uint32_t width, uint32_t height) {
  char header[64];
  int n = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
  std::vector<uint8_t> out(header, header + n);
  uint64_t count = uint64_t(width) * height;
  out.reserve(out.size() + count * 3);
  for (uint64_t k = 0; k < count; ++k) {
    uint32_t p = pixels[k];
    out.push_back(uint8_t(p >> 16));
    out.push_back(uint8_t(p >> 8));
    out.push_back(uint8_t(p));
  }
  return out;
}

int shot_write(const char* path) {
  const render_device_ops* device = pk_hooks().device;
  int width = 0, height = 0;
  if (!device->back_buffer_size(&width, &height) || width < 1 || height < 1) {
    kt_log_write("[%s] screenshot %s: there is no back buffer\n", device->tag, path);
    return 0;
  }
  std::vector<uint32_t> pixels(uint64_t(width) * uint64_t(height));
  if (!device->read_back(pixels.data(), width, height)) {
    kt_log_write("[%s] screenshot %s: the back buffer cannot be read back\n", device->tag, path);
    return 0;
  }
  std::vector<uint8_t> ppm = shot_ppm(pixels.data(), uint32_t(width), uint32_t(height));
  if (int error = os_file_replace(path, ppm.data(), ppm.size())) {
    kt_log_write("[%s] screenshot %s: cannot write it (%s)\n", device->tag, path, std::strerror(error));
    return 0;
  }
  return 1;
}
