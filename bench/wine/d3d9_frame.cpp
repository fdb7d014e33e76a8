// The Direct3D 9 back end's frame under wine, beside the Direct3D 11
// presenter's, in one run on one hidden 496 x 384 window: each draws the
// same empty field (no 3D build, no canvas, no overlay) and presents it,
// on the calling thread, for a warm-up and then for the timed fields. The
// Direct3D 9 back end runs with the test's assembled forms (the real
// programs cannot be built under wine); its picture is the D9 core's
// submission, take and apply, the target's clear, the stretch into the
// window and the present. The Direct3D 11 one is the picture core's
// composition of the same field, its R3D programs in their simplified
// forms as in its own test under wine. Prints fields a second of each and
// their ratio; exits 1 when either could not start.
//   vorn_d3d9_frame_bench.exe [FIELDS]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "render/core/setup.h"
#include "render/d3d11/d3d11_device.h"
#include "render/d3d11/d3d11_presenter.h"
#include "render/d3d11/d3d11_window.h"
#include "render/d3d9/com_device.h"
#include "render/d3d9/r3d_d3d9.h"
#include "render/d9/queue.h"
#include "tests/render/d3d11/runtime_stand_ins.h"
#include "tests/render/d3d11/wine_forms.h"
#include "tests/render/d3d11/wine_run.h"
#include "tests/render/d3d9/wine/assembled_forms.h"

namespace {

constexpr int k_width = 496, k_height = 384;
constexpr int k_warm_up = 30;

template <typename F>
double fields_a_second(int fields, F frame) {
  for (int k = 0; k < k_warm_up; ++k) frame();
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < fields; ++k) frame();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return s > 0 ? fields / s : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int fields = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 600;
  kt_test::wine::run_begin();
  const HWND window = kt_test::wine::hidden_window("vorn_d3d9_frame_bench", k_width, k_height);
  if (!window) return 1;

  r3d_d9_queue_init();
  r3d_d3d9_use(d3d9_com_ops(), kt_test::wine::d3d9_forms_compiler());
  size_t mark = kt_test::wine::log_mark();
  if (!r3d_d3d9_init(window, k_width, k_height)) {
    std::printf("FAIL: the Direct3D 9 back end did not start:\n%s", kt_test::wine::log_since(mark).c_str());
    return 1;
  }
  const double d3d9 =
      fields_a_second(fields, [] { r3d_d3d9_frame(nullptr, nullptr, nullptr, 0, 0, k_width, k_height, 0); });
  r3d_d3d9_shutdown();

  int forms = 0;
  const wine_form* form = wine_forms(&forms);
  for (int k = 0; k < forms; ++k) d3d11_device_test_text(form[k].name, form[k].text);
  rc_presenter_threading(k_pk_thread_off);
  const render_presenter_ops* d3d11 = render_d3d11_presenter();
  render_native_window native{window, 0, 0};
  mark = kt_test::wine::log_mark();
  if (!d3d11->start(&native, k_width, k_height)) {
    std::printf("FAIL: the Direct3D 11 presenter did not start:\n%s", kt_test::wine::log_since(mark).c_str());
    return 1;
  }
  const double eleven =
      fields_a_second(fields, [d3d11] { d3d11->frame(nullptr, nullptr, nullptr, 0, 0, k_width, k_height, 0); });
  d3d11->shutdown();
  DestroyWindow(window);

  std::printf("r3d_d3d9_frame (assembled forms), empty field: %.0f fields a second\n", d3d9);
  std::printf("the Direct3D 11 presenter's frame, empty field: %.0f fields a second\n", eleven);
  std::printf("Direct3D 9 / Direct3D 11: %.2f (%d fields each)\n", eleven > 0 ? d3d9 / eleven : 0.0, fields);
  return 0;
}
