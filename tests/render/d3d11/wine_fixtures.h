// The fixtures the Direct3D 11 back end's test under wine draws through the
// picture core, drawn the same way by the GL test that keeps their golden
// pictures (tests/render/gl/gl_wine_forms_test.cpp): the hand-built scene of the
// CPU path (soft_scene's), and a hand-built GPU frame with two viewports of
// different priorities, lit, table-coloured, textured, cut-out, culled and
// translucent draws; the GPU frame again through the brightness pass of the
// presenter programs. Each has two golden pictures, drawn with the R3D
// programs as they are and with their simplified forms (wine_forms.h).
// Nothing here depends on a test framework: the Windows test has none.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "render/device.h"
#include "tests/support/render/soft_scene.h"

namespace kt_test::wine {

enum fixture_kind : int { k_cpu_scene = 0, k_gpu_field = 1 };
constexpr int k_fixture_count = 3;

struct fixture {
  fixture_kind kind;
  const char* name;  // in its golden pictures' names
  const char* what;  // what it draws, in a line
  // The layers' size, which the viewports are mapped from, and the back
  // buffer's, which is read back.
  int canvas_width, canvas_height;
  int view_width, view_height;
  uint32_t background;  // the canvas below the 3D picture
  // The R3D programs its picture is drawn with.
  const char* programs[4];
  // The picture's brightness in thousandths: other than 1000, the
  // finishing chain draws it through the presenter's full-screen programs.
  int brightness_milli;
  const char* presenter_programs[2];  // null when it draws with none
};
extern const fixture k_fixtures[k_fixture_count];

// The file name of a fixture's golden picture drawn with the simplified
// forms (wine_<name>_forms.ppm) or with the programs as they are
// (wine_<name>_real.ppm).
std::string golden_name(const fixture& f, bool forms);

// A fixture's field as a build hands it over; the frame points into this
// record, which therefore is not copied.
class field {
 public:
  explicit field(fixture_kind kind);
  field(const field&) = delete;
  field& operator=(const field&) = delete;
  const r3d_frame_t* frame() const { return &frame_; }

 private:
  void build_gpu_field();

  soft::scene scene_;  // the CPU path's field
  // The GPU frame's records.
  std::vector<r3d_vp_t> viewports_;
  std::vector<r3d_gpu_vp_t> gpu_viewports_;
  std::vector<gm_vertex_t> arena_v_;
  std::vector<uint32_t> arena_i_;
  std::vector<r3d_gpu_inst_t> instances_;
  std::vector<r3d_gpu_draw_t> draws_;
  std::vector<uint32_t> colour_table_;
  std::vector<uint16_t> sheet_;
  r3d_gpu_frame_t gpu_{};
  r3d_frame_t frame_{};
};

// One picture of the field through the picture core set up on the device
// with the render thread off (rc_setup at the fixture's canvas), drawn as
// the platform hands a field over: the canvas filled with the background
// below the 3D picture, a transparent overlay above it, the back buffer of
// the fixture's view size read back, with the fixture's brightness (the
// filters set back to their defaults after). Empty when the read-back
// fails.
std::vector<uint32_t> draw(const render_device_ops* device, const fixture& f, const r3d_frame_t* frame);

}  // namespace kt_test::wine
