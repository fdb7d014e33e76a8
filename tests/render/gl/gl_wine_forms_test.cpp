// The GL golden pictures of the Direct3D 11 back end's test under wine:
// its fixtures (tests/render/d3d11/wine_fixtures.h) drawn through the picture core
// on the GL device, once with the R3D programs as they are and once with
// the simplified forms that the Windows test draws with where wine's
// compiler refuses a program (tests/render/d3d11/programs), given to the device
// in the programs' place through its test hook. Each picture is held to
// its golden file (tests/render/gl/golden/wine_*; VORN_REWRITE_GOLDEN=1 rewrites
// them), the forms' picture to the programs' own within what their
// simpler arithmetic changes, and once the forms are taken back the device
// draws with its own programs again. And the hook itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/core/setup.h"
#include "render/gl/gl_device.h"
#include "tests/render/d3d11/wine_fixtures.h"
#include "tests/render/d3d11/wine_forms.h"
#include "tests/render/gl/gl_fixtures.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

namespace wine = kt_test::wine;

// ---- tolerances ----------------------------------------------------------------------------
//
// Measured on llvmpipe (Mesa 22.3); each bound is set a little above what
// was seen, for the reason given.

// A GL picture against its own golden file (as the other GL pictures).
constexpr kt_test::picture_tolerance k_gl_against_its_golden{1, 0.005, 16};

// The forms' picture against the real programs' of the same fixture. The
// CPU scene's floor loses its spot light (the forms leave it out) and its
// mip levels and bilinear filtering (the forms take one texel of level 0),
// so most of the floor differs, by up to the spot's whole light (42.5% of
// the pixels by more than 2, up to 247); the sprite, the inset and the
// background agree. The GPU field's textures are magnified, so the forms
// differ only where the real programs blend two texels, along each
// texel's edge (5.2% by more than 2, up to 88: a texel step of the
// checker is up to 200, so a misplaced texel differs by more).
struct forms_bound {
  kt_test::picture_tolerance tolerance;
  // At least this share of the pixels differs by more than the
  // tolerance's channel: the forms were drawn, not the programs.
  double differing_at_least;
};
// Brightness 1.5 makes each difference half as large again.
constexpr forms_bound k_forms_against_real[wine::k_fixture_count] = {
    {{2, 0.47, 255}, 0.30},
    {{2, 0.07, 100}, 0.03},
    {{2, 0.07, 150}, 0.03},
};

// ---- the picture core on the GL device -----------------------------------------------------

class GlWineForms : public kt_test::gl_core_test {
 protected:
  void TearDown() override {
    gl_device_test_text(nullptr, nullptr);
    gl_core_test::TearDown();
  }
  // The set-up again on a device opened afresh, so that every program is
  // created with the texts given now.
  void restart(const wine::fixture& f) {
    if (set_up_) rc_teardown();
    if (dev_) gl_device_close();
    set_up_ = false;
    dev_ = nullptr;
    start(f.canvas_width, f.canvas_height, f.view_width, f.view_height);
  }
  std::vector<uint32_t> picture(const wine::fixture& f) {
    const wine::field field(f.kind);
    std::vector<uint32_t> pixels = wine::draw(dev_, f, field.frame());
    EXPECT_EQ(pixels.size(), size_t(f.view_width) * size_t(f.view_height)) << "the back buffer was not read";
    return pixels;
  }
};

void give_forms() {
  int count = 0;
  const wine_form* forms = wine_forms(&count);
  for (int k = 0; k < count; ++k) gl_device_test_text(forms[k].name, forms[k].text);
}

// The share of the pixels whose largest channel difference passes the
// bound.
double share_differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int channel) {
  size_t over = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)) > channel) {
        ++over;
        break;
      }
  return a.empty() ? 0.0 : double(over) / double(a.size());
}

TEST_F(GlWineForms, EachFixtureMatchesItsGoldenPicturesWithTheProgramsAndWithTheirForms) {
  int count = 0;
  ASSERT_NE(wine_forms(&count), nullptr);
  ASSERT_EQ(count, 7) << "every R3D program has a form";
  std::vector<uint32_t> plain_real[2];  // by kind, at brightness 1
  for (int k = 0; k < wine::k_fixture_count; ++k) {
    const wine::fixture& f = wine::k_fixtures[k];
    SCOPED_TRACE(f.name);
    const int w = f.view_width, h = f.view_height;
    ASSERT_NO_FATAL_FAILURE(restart(f));
    if (IsSkipped()) return;
    ASSERT_EQ(rc_objects_made().gpu_geometry, 1);
    const std::vector<uint32_t> real = picture(f);
    EXPECT_TRUE(kt_test::golden_picture_within(kt_test::gl_golden(wine::golden_name(f, false).c_str()), real.data(),
                                               w, h, k_gl_against_its_golden));

    if (f.brightness_milli == 1000) {
      plain_real[f.kind] = real;
    } else {
      ASSERT_EQ(plain_real[f.kind].size(), real.size()) << "the fixture at brightness 1 comes first";
      EXPECT_GE(share_differing(real, plain_real[f.kind], 2), 0.5) << "the brightness pass was not drawn";
    }

    give_forms();
    ASSERT_NO_FATAL_FAILURE(restart(f));
    ASSERT_EQ(rc_objects_made().gpu_geometry, 1) << "the forms keep the geometry programs' layout";
    const std::vector<uint32_t> forms = picture(f);
    EXPECT_TRUE(kt_test::golden_picture_within(kt_test::gl_golden(wine::golden_name(f, true).c_str()),
                                               forms.data(), w, h, k_gl_against_its_golden));
    const forms_bound& bound = k_forms_against_real[k];
    EXPECT_TRUE(kt_test::pictures_within(std::string("wine_forms_against_real.") + f.name, forms.data(), real.data(),
                                         w, h, bound.tolerance));
    EXPECT_GE(share_differing(forms, real, bound.tolerance.channel), bound.differing_at_least)
        << "the forms' picture is too close to the programs' own: the forms were not drawn";

    gl_device_test_text(nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(restart(f));
    const std::vector<uint32_t> again = picture(f);
    EXPECT_TRUE(kt_test::pictures_within(std::string("wine_real_again.") + f.name, again.data(), real.data(), w, h,
                                         kt_test::k_exact_picture));
  }
}

// ---- the hook ------------------------------------------------------------------------------

class GlDeviceTestText : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    gl_device_test_text(nullptr, nullptr);
    if (dev_) gl_device_close();
  }
  const render_device_ops* dev_ = nullptr;
};

// A text given to a program is what the device compiles it from, until it
// is taken back: a form makes the program, a text that does not compile
// refuses it with the compiler's message, and taking either back gives the
// program its own text. A text given to no program of the device's makes
// nothing of its name.
TEST_F(GlDeviceTestText, TheProgramIsCompiledFromTheTextGivenUntilItIsTakenBack) {
  VORN_GL_WINDOW(window);
  dev_ = gl_device_open(window, 64, 48);
  ASSERT_NE(dev_, nullptr);
  const wine_form* form = wine_form_find("ps3d");
  ASSERT_NE(form, nullptr);
  struct row {
    const char* what;
    const char* name;
    rd_stage stage;
    const char* text;
    bool made;
    const char* log;
  };
  const row rows[] = {
      {"its form", "ps3d", k_rd_pixel_stage, form->text, true, ""},
      {"a text that does not compile", "ps3d", k_rd_pixel_stage, "#version 450\nvoid main() { nothing }\n", false,
       "[gl] program ps3d: "},
      {"no program of that name", "ps3e", k_rd_pixel_stage, form->text, false, "[gl] program ps3e: no such program\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    gl_device_test_text(r.name, r.text);
    kt_test::capture_log_begin();
    const rd_program given = dev_->create_program(r.stage, r.name);
    const std::string log = kt_test::capture_log_end();
    EXPECT_EQ(given.id != 0, r.made);
    EXPECT_NE(log.find(r.log), std::string::npos) << log;
    gl_device_test_text(r.name, nullptr);
    EXPECT_NE(dev_->create_program(k_rd_pixel_stage, "ps3d").id, 0u) << "its own text again";
  }
}

}  // namespace
