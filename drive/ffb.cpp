// Force feedback, not yet driven: no hint is set and no motor turns. The
// wheel's haptic device is opened through the host and checked for a
// constant force, so that the wheel choice knows whether the wheel has force
// feedback; no effect is played. No force-feedback key is read, and none is
// written: a save keeps the file's own force-feedback lines as they stand.
#include "drive/ffb.h"

#include "runtime/core/host_services.h"

namespace {
int g_haptic;  // the host's number of the wheel's haptic device; 0 none
int g_simulated;
ffb_steer_source g_steer_source;
constexpr int k_why_size = 160;
}  // namespace

int ffb_pad_backend_hints(const char*) { return 0; }
void ffb_set_di_only(int) {}
void ffb_pad_open(int32_t) {}
void ffb_pad_close() {}
void ffb_field(int32_t) {}

void ffb_wheel_open(int32_t joystick, const char* name) {
  ffb_close();
  if (!name || !*name) name = "?";
  if (joystick == k_ffb_no_joystick) {
    g_simulated = 1;
    std::fprintf(stderr,
                 "ffb: %s constant=no spring=no sine=no, effects 0 (simulated wheel: no haptic "
                 "device)\n",
                 name);
    return;
  }
  g_simulated = 0;
  uint32_t effects = 0;
  char why[k_why_size] = "";
  int device = kt_host()->haptic_open(joystick, &effects, why, k_why_size);
  if (device == 0) {
    std::fprintf(stderr, "ffb: %s has no haptic device\n", name);
    return;
  }
  if (device < 0) {
    std::fprintf(stderr, "ffb: %s: haptic device does not open: %s\n", name, why);
    return;
  }
  std::fprintf(stderr, "ffb: %s constant=%s spring=%s sine=%s, effects 0\n", name,
               effects & k_haptic_constant ? "yes" : "no", effects & k_haptic_spring ? "yes" : "no",
               effects & k_haptic_sine ? "yes" : "no");
  if (effects & k_haptic_constant) {
    g_haptic = device;
  } else {
    kt_host()->haptic_close(device);
  }
}

void ffb_close() {
  if (g_haptic) kt_host()->haptic_close(g_haptic);
  g_haptic = 0;
  g_simulated = 0;
}

int ffb_has_haptic() { return g_haptic ? 1 : 0; }

void ffb_ini_load(const char*) {}
void ffb_ini_write(FILE*) {}

void ffb_set_steer_source(ffb_steer_source source) { g_steer_source = source; }
ffb_steer_source ffb_steer_source_get() { return g_steer_source; }

// The settings' defaults: no polling of its own, centring as a constant force.
int ffb_legacy_poll() { return 0; }
int ffb_legacy_const() { return 1; }

void ffb2_thread_stop() {}
int ffb2_thread_running() { return 0; }
