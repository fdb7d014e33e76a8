// A recording GPU presenter, so that a picture test sees what was asked of
// the presenter and in which order: a row of the presenter record that
// notes every call in the recording host's list of calls (prefixed
// "presenter ") and keeps what the last frame was handed.
#pragma once
#include <cstdint>

struct r3d_frame_t;
struct render_native_window;
struct render_presenter_ops;

namespace kt_test {

struct presenter_fake {
  // ---- what the caller is answered ----
  int start_result = 1;

  // ---- what the caller did ----
  // Noted as "presenter start 496x384", "presenter frame 0,0 496x384
  // smoothing 0", "presenter resize 800x600", "presenter set_canvas
  // 496x384", "presenter set_internal 0x0", "presenter set_ui_layer 800x600
  // gen 3" (or "presenter set_ui_layer none"), "presenter set_filters 1 0 1
  // 2 0 1000", "presenter shutdown".
  render_native_window* window = nullptr;  // the window start was given
  int frames = 0;
  // What the last frame was handed.
  const r3d_frame_t* build = nullptr;
  const uint32_t* canvas = nullptr;
  const uint32_t* overlay = nullptr;
};

// The fake as the test left it.
presenter_fake& fake_presenter();
// A fresh fake; its row, for the test to offer or install.
const render_presenter_ops* fresh_fake_presenter();

}  // namespace kt_test
