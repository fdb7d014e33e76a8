// The host platform without a window: the canvas lives in memory, nothing
// is shown, the event pump has nothing to report and no control is read,
// so the record keeps its defaults. The window and presenter replace this.
#include "host/platform.h"

#include <cstdlib>

#include "runtime/stage.h"

namespace {
uint32_t* g_fb;
int g_w;
int g_h;
}  // namespace

int platform_init(int width, int height, const char* /*title*/) {
  platform_set_canvas(width, height);
  return g_fb != nullptr;
}

void platform_shutdown() {
  std::free(g_fb);
  g_fb = nullptr;
  g_w = g_h = 0;
}

void platform_set_status(const char*) {}

void platform_set_canvas(int width, int height) {
  if (width == g_w && height == g_h && g_fb) return;
  if (width <= 0 || height <= 0) return;
  uint32_t* fb = static_cast<uint32_t*>(std::calloc(size_t(width) * size_t(height), 4));
  if (!fb) return;
  std::free(g_fb);
  g_fb = fb;
  g_w = width;
  g_h = height;
}

uint32_t* platform_framebuffer(int* width, int* height) {
  if (width) *width = g_w;
  if (height) *height = g_h;
  return g_fb;
}

uint32_t* platform_overlay() { return nullptr; }
int platform_gpu3d() { return 0; }
void platform_present() {}
void platform_present_3d(const void*) {}
void platform_present_ui() {}
uint64_t platform_ticks_us() { return kt_stage_now_us(); }

int platform_poll() { return 1; }
void platform_sample(kt_input_record*) {}
void platform_ffb_field() {}
