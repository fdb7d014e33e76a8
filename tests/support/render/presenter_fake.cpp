/*
 * Stands in for a GPU presenter with a table of functions that draw nothing: each turns its
 * arguments into one line of text for the host fake's call list. The functions take no context
 * argument, so they share the single g_presenter, where a test sets start's answer beforehand and
 * reads the last frame's pointers afterwards. A test calls fresh_fake_presenter before either,
 * since it wipes that state and hands out the table.
 */
#include "tests/support/render/presenter_fake.h"

#include <string>

#include "render/presenter.h"
#include "tests/support/host/host_fake.h"

namespace kt_test {

namespace {

presenter_fake g_presenter;

std::string size_text(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

void note(const std::string& call) { note_call("presenter " + call); }

int fake_start(render_native_window* window, int canvas_width, int canvas_height) {
  note("start " + size_text(canvas_width, canvas_height));
  g_presenter.window = window;
  return g_presenter.start_result;
}

void fake_frame(const r3d_frame_t* build, const uint32_t* canvas, const uint32_t* overlay, int x,
                int y, int width, int height, int smoothing) {
  note("frame " + std::to_string(x) + "," + std::to_string(y) + " " + size_text(width, height) +
       " smoothing " + std::to_string(smoothing));
  g_presenter.frames++;
  // Only the pointers are kept, so a test may look through them only while the caller's buffers
  // are alive.
  g_presenter.build = build;
  g_presenter.canvas = canvas;
  g_presenter.overlay = overlay;
}

void fake_resize(int width, int height) { note("resize " + size_text(width, height)); }
void fake_set_canvas(int width, int height) { note("set_canvas " + size_text(width, height)); }
void fake_set_internal(int width, int height) { note("set_internal " + size_text(width, height)); }

void fake_set_ui_layer(const uint32_t* pixels, int width, int height, uint32_t generation) {
  note(pixels ? "set_ui_layer " + size_text(width, height) + " gen " + std::to_string(generation)
              : "set_ui_layer none");
}

void fake_set_filters(int filter2d, int filter3d, int textures, int crt, int curve,
                      int brightness_milli) {
  std::string text = "set_filters";
  for (int v : {filter2d, filter3d, textures, crt, curve, brightness_milli}) {
    text += " " + std::to_string(v);
  }
  note(text);
}

void fake_shutdown() { note("shutdown"); }

const render_presenter_ops k_fake_presenter = {
    .start = fake_start,
    .frame = fake_frame,
    .resize = fake_resize,
    .set_canvas = fake_set_canvas,
    .set_internal = fake_set_internal,
    .set_ui_layer = fake_set_ui_layer,
    .set_filters = fake_set_filters,
    .shutdown = fake_shutdown,
};

}  // namespace

presenter_fake& fake_presenter() { return g_presenter; }

const render_presenter_ops* fresh_fake_presenter() {
  // Assigning over the object keeps references from fake_presenter valid, but their settings are
  // lost: start_result is 1 again. Calls already noted stay in the host's list.
  g_presenter = presenter_fake{};
  return &k_fake_presenter;
}

}  // namespace kt_test
