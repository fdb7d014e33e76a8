/*
 * Replaces the field recorder's drawing steps with ones that log a line through note_call. The
 * pass and soft-draw steps also write one marker pixel, so a test can tell which step ran and into
 * which memory. fake_target redirects the passes that follow, until a null target sends them back
 * to the host fake's canvas. install_fake_drawing clears this shared state before it registers the
 * table, and remove_fake_drawing unregisters it.
 */
#include "tests/support/render/drawing_fake.h"

#include <string>

#include "render/field.h"
#include "tests/support/host/host_fake.h"

namespace kt_test {

namespace {

drawing_fake g_drawing;
uint32_t* g_target;  // the tile generator's redirected target; null: the canvas
int g_target_w, g_target_h;

const char* name_of(const uint32_t* pixels) {
  host_fake& host = fake_host();
  if (pixels && !host.canvas.empty() && pixels == host.canvas.data()) return "canvas";
  if (pixels && !host.overlay.empty() && pixels == host.overlay.data()) return "overlay";
  return "other";
}

void mark(uint32_t* pixels, int width, int height, int at, uint32_t value) {
  // A null target or one too small for the index is left unmarked.
  if (pixels && at < width * height) pixels[at] = value;
}

void fake_pass(int pass) {
  host_fake& host = fake_host();
  uint32_t* pixels = g_target ? g_target : (host.canvas.empty() ? nullptr : host.canvas.data());
  int width = g_target ? g_target_w : host.width;
  int height = g_target ? g_target_h : host.height;
  note_call("tilegen_pass " + std::to_string(pass) + " " + name_of(pixels));
  // Pass n marks pixel n with k_mark_pass + n, so different passes do not overwrite each other's
  // marks.
  mark(pixels, width, height, pass, k_mark_pass + uint32_t(pass));
}

void fake_target(uint32_t* pixels, int width, int height) {
  g_target = pixels;
  g_target_w = pixels ? width : 0;
  g_target_h = pixels ? height : 0;
  note_call(pixels ? "tilegen_target " + std::string(name_of(pixels)) + " " +
                         std::to_string(width) + "x" + std::to_string(height)
                   : "tilegen_target canvas");
}

void fake_soft_draw(const r3d_frame_t* build, uint32_t* pixels, int width, int height) {
  g_drawing.soft_build = build;
  note_call("soft_draw " + std::string(name_of(pixels)) + " " + std::to_string(width) + "x" +
            std::to_string(height));
  mark(pixels, width, height, 2, k_mark_soft);
}

const render_field_recorder k_fake_drawing = {
    .tilegen_pass = fake_pass,
    .tilegen_target = fake_target,
    .soft_draw = fake_soft_draw,
};

}  // namespace

drawing_fake& fake_drawing() { return g_drawing; }

void install_fake_drawing() {
  g_drawing = drawing_fake{};
  g_target = nullptr;
  g_target_w = g_target_h = 0;
  render_set_recorder(&k_fake_drawing);
}

void remove_fake_drawing() { render_set_recorder(nullptr); }

}  // namespace kt_test
