// PNG reading through stb_image: the file is read whole first (a regular
// file, of a bounded size), its signature checked, and only then decoded,
// with four channels asked for whatever the file's colour type and depth.
#include "menus/art/ui_png.h"

#include <stb_image.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "os/os_file.h"
#include "runtime/core/log.h"

namespace {

// Far above any picture a 1920 x 1080 design needs.
constexpr uint64_t k_png_file_max = 64ull << 20;
constexpr uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct stb_free {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

ui_pixels refuse(const char* path, const char* why) {
  kt_log_write("[ui] cannot load %s\n", path);
  kt_log_write("[ui] %s: %s\n", path, why);
  return ui_pixels();
}

}  // namespace

bool ui_join_path(const char* folder, const char* name, char (*path)[k_ui_path_max + 1]) {
  int n = std::snprintf(*path, sizeof *path, "%s/%s", folder, name);
  return n >= 0 && n <= k_ui_path_max;
}

ui_pixels load_png(const char* folder, const char* name, int* width, int* height) {
  char path[k_ui_path_max + 1];
  if (!ui_join_path(folder, name, &path)) return refuse(path, "the path is too long");
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  int error = 0;
  os_read_result read = os_file_read(path, k_png_file_max, &bytes, &size, &error);
  if (read == k_os_read_absent) return refuse(path, "no such file");
  if (read != k_os_read_ok) {
    char why[160];
    return refuse(path, kt_read_refusal(why, sizeof why, read, k_png_file_max, error));
  }
  if (bytes.size() < sizeof k_png_signature ||
      std::memcmp(bytes.data(), k_png_signature, sizeof k_png_signature) != 0) {
    return refuse(path, "not a PNG file");
  }
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<unsigned char, stb_free> rgba(
      stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4));
  if (!rgba) {
    const char* reason = stbi_failure_reason();
    char why[160];
    std::snprintf(why, sizeof why, "does not decode (%s)", reason ? reason : "no reason given");
    return refuse(path, why);
  }
  ui_pixels out = ui_pixels_alloc(w, h);
  if (!out) return refuse(path, "out of memory");
  const unsigned char* p = rgba.get();
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; i++, p += 4) {
    out[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  *width = w;
  *height = h;
  return out;
}
