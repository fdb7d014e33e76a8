// Start-up, the window and presentation through SDL's software renderer on
// the dummy video driver, read back pixel by pixel.
#include <SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drive/ffb/pad_rumble.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "r3d/base/r3d_types.h"
#include "render/presenter.h"
#include "runtime/core/host_services.h"
#include "runtime/devices/input.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/render/presenter_fake.h"
#include "tests/support/runtime/records.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"

namespace {

// A windowed picture exactly the canvas's size.
const char k_one_to_one[] = "fullscreen=0\nscale=1\naspect43=0\n";

class Present : public host_test::PlatformTest {
 protected:
  // The dummy driver shows nothing, so the presenter would not draw: these
  // tests read back what it draws.
  void SetUp() override {
    host_test::PlatformTest::SetUp();
    platform_set_present_unseen(1);
  }
  void TearDown() override {
    platform_set_present_unseen(0);
    host_test::PlatformTest::TearDown();
  }
  // What the window shows after the last present, as 0xRRGGBB.
  uint32_t at(int x, int y) {
    SDL_Renderer* r = SDL_GetRenderer(platform_window());
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(r, &w, &h);
    if (x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEF;
    uint32_t pixel = 0;
    SDL_Rect one{x, y, 1, 1};
    SDL_RenderReadPixels(r, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
    return pixel & 0xFFFFFF;
  }
  void fill_canvas(uint32_t colour) {
    int w = 0, h = 0;
    uint32_t* fb = platform_framebuffer(&w, &h);
    for (int i = 0; i < w * h; i++) fb[i] = colour;
  }
  static int red(uint32_t p) { return int(p >> 16); }
};

TEST_F(Present, TheCanvasReachesTheWindowAsDrawn) {
  start(k_one_to_one);
  EXPECT_EQ(platform_overlay(), nullptr);
  EXPECT_EQ(platform_gpu3d(), 0);
  int w = 0, h = 0;
  uint32_t* fb = platform_framebuffer(&w, &h);
  ASSERT_EQ(w, 496);
  ASSERT_EQ(h, 384);
  // The top bytes hold 0, as the tile layers leave them: still opaque.
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) fb[y * w + x] = uint32_t(x * 0x010307 ^ y * 0x0B0500) & 0xFFFFFF;
  }
  platform_present();
  SDL_Renderer* r = SDL_GetRenderer(platform_window());
  std::vector<uint32_t> shown(size_t(w) * h);
  ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), w * 4), 0);
  int wrong = 0;
  for (int i = 0; i < w * h; i++) wrong += (shown[i] & 0xFFFFFF) != fb[i];
  EXPECT_EQ(wrong, 0);
}

TEST_F(Present, TheBarsBesideThePictureAreBlackWhenThePictureNarrows) {
  start("fullscreen=0\nscale=1\naspect43=1\n");
  SDL_SetWindowSize(platform_window(), 700, 384);
  fill_canvas(0xFFFFFF);
  platform_present();  // 4:3 in 700 x 384: 512 wide from x = 94
  EXPECT_EQ(at(93, 100), 0u);
  EXPECT_EQ(at(94, 100), 0xFFFFFFu);
  EXPECT_EQ(at(605, 100), 0xFFFFFFu);
  EXPECT_EQ(at(606, 100), 0u);
  // The canvas's own proportion: 496 wide from x = 102, and the columns the
  // wider picture covered are bars again.
  opt()->aspect43 = 0;
  platform_present();
  for (int x : {94, 101, 598, 605}) EXPECT_EQ(at(x, 100), 0u) << x;
  EXPECT_EQ(at(102, 100), 0xFFFFFFu);
  EXPECT_EQ(at(597, 100), 0xFFFFFFu);
  // A taller window: bars above and below, 384 lines from y = 58.
  SDL_SetWindowSize(platform_window(), 496, 500);
  platform_present();
  EXPECT_EQ(at(10, 57), 0u);
  EXPECT_EQ(at(10, 58), 0xFFFFFFu);
  EXPECT_EQ(at(10, 441), 0xFFFFFFu);
  EXPECT_EQ(at(10, 442), 0u);
}

TEST_F(Present, APictureNobodyCanSeeIsNotDrawn) {
  struct Case {
    const char* driver;
    uint32_t flags;
    int seen;
  } cases[] = {
      {"x11", SDL_WINDOW_SHOWN, 1},
      {"wayland", SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE, 1},
      {"x11", SDL_WINDOW_SHOWN | SDL_WINDOW_MINIMIZED, 0},
      {"x11", SDL_WINDOW_HIDDEN, 0},
      {"x11", 0, 0},  // not shown yet
      {"dummy", SDL_WINDOW_SHOWN, 0},
      {"offscreen", SDL_WINDOW_SHOWN, 0},
      {nullptr, SDL_WINDOW_SHOWN, 0},  // no video driver at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(present_seen_for(c.driver, c.flags), c.seen)
        << (c.driver ? c.driver : "none") << " " << c.flags;
  }
  // On the dummy driver the window keeps what it showed until the picture
  // is asked for where nobody sees it.
  start(k_one_to_one);
  platform_set_present_unseen(0);
  fill_canvas(0xFFFFFF);
  platform_present();
  EXPECT_EQ(at(100, 100), 0u);
  platform_set_present_unseen(1);
  platform_present();
  EXPECT_EQ(at(100, 100), 0xFFFFFFu);
}

TEST_F(Present, ScanLinesOnlyWhenThePictureIsTwiceTheCanvasHigh) {
  struct Case {
    int window_w, window_h;
    bool lines;
  } cases[] = {{496, 384, true}, {372, 288, false}};  // 2x and 1.5x a 192-line canvas
  for (const Case& c : cases) {
    start("fullscreen=0\nscale=2\naspect43=0\nscanlines=1\n", 248, 192);
    SDL_SetWindowSize(platform_window(), c.window_w, c.window_h);
    fill_canvas(0xFFFFFF);
    platform_present();
    EXPECT_EQ(at(10, 0), 0xFFFFFFu) << c.window_h;
    if (c.lines) {
      EXPECT_NEAR(red(at(10, 1)), 159, 2);  // black at alpha 96 over white
      EXPECT_NEAR(red(at(10, 383)), 159, 2);
    } else {
      EXPECT_EQ(at(10, 1), 0xFFFFFFu);
    }
    platform_shutdown();
  }
}

TEST_F(Present, LightGunBorderThickness) {
  struct Case {
    int sinden, thickness;
  } cases[] = {{1, 15 * 384 / 1000 + 1}, {2, 30 * 384 / 1000 + 1}};
  for (const Case& c : cases) {
    start((std::string(k_one_to_one) + "sinden=" + std::to_string(c.sinden) + "\n").c_str());
    platform_present();
    int t = c.thickness;
    EXPECT_EQ(at(t - 1, 100), 0xFFFFFFu) << c.sinden;
    EXPECT_EQ(at(t, 100), 0u) << c.sinden;
    EXPECT_EQ(at(100, 384 - t), 0xFFFFFFu) << c.sinden;
    EXPECT_EQ(at(100, 383 - t), 0u) << c.sinden;
    EXPECT_EQ(at(496 - t, 200), 0xFFFFFFu) << c.sinden;
    platform_shutdown();
  }
}

TEST_F(Present, FirstGunCrosshairWithItsShadowAndGap) {
  start((std::string(k_one_to_one) + "cursor=1\n").c_str());
  fill_canvas(0x808080);
  kt_input_record* in = kt_input();
  in->gun1_x = 399;
  in->gun1_y = 271;
  in->gun2_x = 200;  // the second gun has no crosshair without a pad or netplay
  in->gun2_y = 150;
  platform_present();
  int x = 496 * 252 / 505, y = 384 * 192 / 385, m = 384 / 40 + 4;
  const uint32_t red_arm = 0xFF4040;
  EXPECT_EQ(at(x + 5, y), red_arm);
  EXPECT_EQ(at(x - m, y), red_arm);
  EXPECT_EQ(at(x, y - 5), red_arm);
  EXPECT_EQ(at(x, y + m), red_arm);
  EXPECT_EQ(at(x, y), 0x808080u);          // the centre's gap
  EXPECT_EQ(at(x + m + 1, y), 0x808080u);  // past the arm
  EXPECT_NEAR(red(at(x + 1, y + 5)), 128 * 95 / 255, 2);  // the shadow beside an arm
  int x2 = 496 * (200 - 147) / 505, y2 = 384 * (150 - 79) / 385;
  EXPECT_EQ(at(x2 + 5, y2), 0x808080u);
}

TEST_F(Present, CanvasChangesOnlyWhenItsSizeDoes) {
  start("fullscreen=0\nscale=1\naspect43=1\n");
  uint32_t* before = platform_framebuffer(nullptr, nullptr);
  SDL_SetWindowSize(platform_window(), 300, 300);
  platform_set_canvas(496, 384);  // unchanged: not even the window is sized anew
  EXPECT_EQ(platform_framebuffer(nullptr, nullptr), before);
  int ww = 0, wh = 0;
  SDL_GetWindowSize(platform_window(), &ww, &wh);
  EXPECT_EQ(ww, 300);
  EXPECT_EQ(wh, 300);

  platform_set_canvas(640, 384);
  int w = 0, h = 0;
  uint32_t* fb = platform_framebuffer(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 384);
  EXPECT_EQ(fb[640 * 384 - 1], 0u);
  SDL_GetWindowSize(platform_window(), &ww, &wh);
  EXPECT_EQ(ww, 661);  // 384 x (640 x 4/3 / 496), windowed with aspect43 on
  EXPECT_EQ(wh, 384);
  fb[0] = 0x00FF00;
  platform_present();
  EXPECT_EQ(at(0, 0), 0x00FF00u);
}

TEST_F(Present, TheWindowStaysWithinTheDisplay) {
  // The window is created at the canvas times the scale (992 x 768, and
  // 1488 x 1152, more than the dummy display's 1024 x 768), then kept to
  // 95 % of the display at 4:3 and centred again, so no edge lies off it.
  for (int scale : {2, 3}) {
    start(("fullscreen=0\nscale=" + std::to_string(scale) + "\n").c_str());
    int ww = 0, wh = 0, wx = 0, wy = 0;
    SDL_GetWindowSize(platform_window(), &ww, &wh);
    SDL_GetWindowPosition(platform_window(), &wx, &wy);
    SDL_Rect bounds, usable;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
    EXPECT_LE(ww, usable.w * 95 / 100) << scale;
    EXPECT_LE(wh, usable.h * 95 / 100) << scale;
    EXPECT_NEAR(double(ww) / wh, 4.0 / 3.0, 0.01) << scale;
    EXPECT_EQ(wx, bounds.x + (bounds.w - ww) / 2) << scale;
    EXPECT_EQ(wy, bounds.y + (bounds.h - wh) / 2) << scale;

    // A window the user moved stays there while its size does not change.
    SDL_SetWindowPosition(platform_window(), 5, 7);
    apply_video();
    SDL_GetWindowPosition(platform_window(), &wx, &wy);
    EXPECT_EQ(wx, 5) << scale;
    EXPECT_EQ(wy, 7) << scale;
    platform_shutdown();
  }
}

// The presenter is chosen once at start-up. A GPU presenter that starts
// gets the picture settings (clamped), every picture with the field's build
// and the canvas and overlay, the canvas's new size, and the shut-down; one
// that cannot start, or the switch asking for the SDL renderer, leaves the
// SDL renderer to show the picture, with no overlay, and is asked nothing
// more.
TEST_F(Present, TheGpuPresenterShowsThePictureOnlyWhenItStarts) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* what;
    int starts;
    bool soft3d;
    const char* renderer;  // the settings' renderer line, or null for none
    bool gpu;
    Calls at_start, at_field, at_end;
  } cases[] = {
      {"it starts", 1, false, nullptr, true,
       {"presenter start 496x384", "presenter set_filters 0 1 0 2 1 2000"},
       {"presenter resize 496x384", "presenter set_internal 0x0", "presenter set_ui_layer none",
        "presenter frame 0,0 496x384 smoothing 0", "presenter set_canvas 640x384"},
       {"presenter shutdown"}},
      {"it cannot start", 0, false, nullptr, false, {"presenter start 496x384"}, {}, {}},
      {"KT_SOFT3D asks for the SDL renderer", 1, true, nullptr, false, {}, {}, {}},
      {"renderer=sdl asks for the SDL renderer", 1, false, "renderer=sdl\n", false, {}, {}, {}},
      {"renderer=gpu is the default", 1, false, "renderer=gpu\n", true,
       {"presenter start 496x384", "presenter set_filters 0 1 0 2 1 2000"},
       {"presenter resize 496x384", "presenter set_internal 0x0", "presenter set_ui_layer none",
        "presenter frame 0,0 496x384 smoothing 0", "presenter set_canvas 640x384"},
       {"presenter shutdown"}},
      {"an unknown renderer value is taken as gpu", 1, false, "renderer=GPU\n", true,
       {"presenter start 496x384", "presenter set_filters 0 1 0 2 1 2000"},
       {"presenter resize 496x384", "presenter set_internal 0x0", "presenter set_ui_layer none",
        "presenter frame 0,0 496x384 smoothing 0", "presenter set_canvas 640x384"},
       {"presenter shutdown"}},
  };
  const char settings[] = "fullscreen=0\nscale=1\naspect43=0\nfilter2d=7\nfilter3d=3\ncrt=2\n"
                          "curve=1\nbrightness_milli=2500\n";
  r3d_frame_t build{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string>& calls = kt_test::fake_host().calls;
    calls.clear();
    present_offer_gpu(kt_test::fresh_fake_presenter());
    kt_test::fake_presenter().start_result = c.starts;
    if (c.soft3d) kt_test::set_switch("KT_SOFT3D", "");
    start((std::string(settings) + (c.renderer ? c.renderer : "")).c_str());
    kt_test::set_switch("KT_SOFT3D", nullptr);
    EXPECT_EQ(calls, c.at_start);
    EXPECT_EQ(platform_gpu3d(), int(c.gpu));
    EXPECT_EQ(platform_overlay() != nullptr, c.gpu);
    EXPECT_EQ(present_sdl_renderer(), int(!c.gpu));
    // An offered presenter gets a window record of its own, not the
    // platform's window.
    if (c.gpu) {
      EXPECT_NE(kt_test::fake_presenter().window, nullptr);
      EXPECT_NE(kt_test::fake_presenter().window, reinterpret_cast<render_native_window*>(platform_window()));
    }

    calls.clear();
    platform_present_3d(&build);
    if (c.gpu) {
      EXPECT_EQ(kt_test::fake_presenter().build, &build);
      EXPECT_EQ(kt_test::fake_presenter().canvas, platform_framebuffer(nullptr, nullptr));
      EXPECT_EQ(kt_test::fake_presenter().overlay, platform_overlay());
    }
    platform_set_canvas(640, 384);
    EXPECT_EQ(calls, c.at_field);

    calls.clear();
    platform_shutdown();
    EXPECT_EQ(calls, c.at_end);
  }
  present_offer_gpu(nullptr);
}

// Without a GPU presenter on offer the build's own GL presenter is tried;
// SDL's dummy video driver gives no GL context, so the SDL renderer shows
// the picture.
TEST_F(Present, TheBuildsOwnPresenterLeavesTheSdlRenderer) {
  start(k_one_to_one);
  EXPECT_EQ(present_presenter(), render_presenter_null());
  EXPECT_EQ(present_sdl_renderer(), 1);
}

// The wheel's haptic device is reached through the host services: kept
// while it plays a constant force, closed again at once when it cannot, and
// reported on standard error either way; a simulated wheel asks the host
// nothing.
using HostHaptics = kt_test::GuestTest;

TEST_F(HostHaptics, TheWheelsHapticDeviceIsOpenedAndClosedThroughTheHost) {
  using Calls = std::vector<std::string>;
  const std::string caps_without_spring =
      "ffb: wheel damper=no friction=no (MODERN)\n"
      "ffb: wheel constant=yes spring=no sine=yes, effects 16 (autocenter no, gain no); no spring "
      "support: centring is emulated as a constant force proportional to -steer * spring\n";
  struct Case {
    const char* what;
    int32_t joystick;
    int device;
    uint32_t effects;
    const char* why;
    int kept;
    Calls calls;  // the opening, then the closing
    std::string report;
  } cases[] = {
      {"a constant force", 7, 3, k_haptic_constant | k_haptic_sine, "", 1,
       {"haptic_open 7", "haptic_new 3 constant 0", "haptic_run 3 #0", "timer_add 100",
        "timer_remove 1", "haptic_stop 3 #0", "haptic_destroy 3 #0", "haptic_close 3"},
       caps_without_spring},
      {"no constant force", 7, 2, k_haptic_spring, "", 0, {"haptic_open 7", "haptic_close 2"},
       "ffb: wheel damper=no friction=no (MODERN)\n"
       "ffb: wheel constant=no spring=yes sine=no, effects 16 (autocenter no, gain no)\n"},
      {"no haptic device", 7, 0, 0, "", 0, {"haptic_open 7"},
       "ffb: wheel constant=no spring=no sine=no, effects 0 (no haptic device: )\n"},
      {"a device that does not open", 5, -1, 0, "it is busy", 0, {"haptic_open 5"},
       "ffb: wheel constant=no spring=no sine=no, effects 0 (no haptic device: it is busy)\n"},
      {"a simulated wheel", k_ffb_no_joystick, 3, k_haptic_constant, "", 0, {},
       "ffb: wheel constant=no spring=no sine=no, effects 0 (simulated wheel: no haptic "
       "device)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::host_fake& host = kt_test::fake_host();
    host.calls.clear();
    host.effects.clear();
    host.haptic_device = c.device;
    host.haptic_effects = c.effects;
    host.haptic_why = c.why;
    kt_test::capture_log_begin();
    ffb_wheel_open(c.joystick, "wheel");
    EXPECT_EQ(kt_test::capture_log_end(), c.report);
    EXPECT_EQ(ffb_has_haptic(), c.kept);
    kt_test::capture_log_begin();
    ffb_close();
    (void)kt_test::capture_log_end();  // the session's summary
    EXPECT_EQ(ffb_has_haptic(), 0);
    EXPECT_EQ(host.calls, c.calls);
  }
}

// The host's repeating timer runs its tick on SDL's timer thread until it
// is removed; a timer without a tick is refused.
std::atomic<int> g_timer_ticks{0};
void count_tick() { g_timer_ticks.fetch_add(1); }

TEST_F(Present, ARepeatingTimerTicksUntilRemoved) {
  start(k_one_to_one);
  EXPECT_EQ(platform_timer_add(5, nullptr), 0);
  int timer = platform_timer_add(5, count_tick);
  ASSERT_GT(timer, 0);
  EXPECT_TRUE(kt_test::wait_until([] { return g_timer_ticks.load() >= 3; }));
  platform_timer_remove(timer);
  platform_timer_remove(timer);  // once removed, nothing more to do
  platform_timer_remove(0);
}

// On the platform, a joystick without a haptic device (SDL's virtual ones
// have none) gets none, and the wheel module's opening says so.
TEST_F(Present, AJoystickWithoutAHapticDeviceGetsNone) {
  start(k_one_to_one);
  int index = host_test::attach_virtual(SDL_JOYSTICK_TYPE_WHEEL, 0x1234, 0x5678, 3, 4, "Virtual");
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joy = SDL_JoystickOpen(index);
  ASSERT_NE(joy, nullptr) << SDL_GetError();
  uint32_t effects = 0xFF;
  char why[64] = "x";
  EXPECT_EQ(platform_haptic_open(SDL_JoystickInstanceID(joy), &effects, why, sizeof why), 0);
  EXPECT_EQ(effects, 0u);
  EXPECT_STREQ(why, "");
  EXPECT_EQ(platform_haptic_open(-5, &effects, why, sizeof why), 0);  // no such joystick
  kt_test::capture_log_begin();
  ffb_open(joy, "Virtual");
  std::string said = kt_test::capture_log_end();
  EXPECT_EQ(said.rfind("ffb: Virtual constant=no spring=no sine=no, effects 0 (no haptic device: ", 0),
            0u)
      << said;
  EXPECT_EQ(ffb_has_haptic(), 0);
  SDL_JoystickClose(joy);
  host_test::detach_virtuals();
}

// Every host the runtime can be given fills every service: an empty one
// would be a call through null in the middle of a field.
// Without a display SDL settles on its offscreen driver: only a driver the
// user named in SDL_VIDEODRIVER may run the program without a window.
TEST(VideoDriver, OffscreenAndDummyOnlyWhenAskedFor) {
  const struct {
    const char *driver, *asked;
    int allowed;
  } cases[] = {
      {"x11", nullptr, 1},         {"wayland", "x11", 1},           {"offscreen", nullptr, 0},
      {"dummy", nullptr, 0},       {"offscreen", "x11", 0},         {"offscreen", "offscreen", 1},
      {"dummy", "DUMMY", 1},       {"offscreen", "x11,offscreen", 1}, {"dummy", "dummyx", 0},
      {"offscreen", "", 0},        {nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_video_driver_allowed(c.driver, c.asked), c.allowed)
        << (c.driver ? c.driver : "(none)") << " asked " << (c.asked ? c.asked : "(unset)");
  }
}

TEST(HostServices, EveryHostFillsEveryService) {
  kt_host_install(nullptr);
  struct Case {
    const char* what;
    const kt_host_services* host;
  } cases[] = {
      {"the platform", platform_services()},
      {"the headless host", kt_host()},
      {"the recording fake", kt_test::fake_host_services()},
  };
  for (const Case& c : cases) EXPECT_TRUE(kt_test::every_entry_filled(*c.host)) << c.what;
}

using Status = host_test::PlatformTest;

uint64_t frozen_ms() { return 1000; }

TEST_F(Status, NetplayTextStaysAndOtherTextIsANote) {
  start(k_one_to_one);
  platform_set_ms_clock(frozen_ms);  // the note cannot run out on a slow machine
  platform_set_status("netplay: waiting");
  EXPECT_STREQ(SDL_GetWindowTitle(platform_window()), "test  -  netplay: waiting");
  platform_set_status("saved");
  EXPECT_STREQ(SDL_GetWindowTitle(platform_window()), "test  -  netplay: waiting  -  saved");
  platform_set_status("netplay: disconnected");
  EXPECT_STREQ(SDL_GetWindowTitle(platform_window()), "test  -  netplay: disconnected  -  saved");
  platform_set_ms_clock(nullptr);
}

using InputBackend = host_test::ScratchDir;

TEST_F(InputBackend, TheLastLineChoosesAndBadValuesFallBackToAuto) {
  struct Case {
    const char* file;
    const char* chosen;
    const char* log;
  } cases[] = {
      {"input_backend=dinput\ninput_backend=default\r\n", "default",
       "input: backend default (input_backend=default: SDL's own driver order, no hints)\n"},
      {"input_backend=dinput\n\tinput_backend = default\n", "default",  // blanks around the key
       "input: backend default (input_backend=default: SDL's own driver order, no hints)\n"},
      {"input_backend=default\ninput_backendx=dinput\n", "default",  // another key
       "input: backend default (input_backend=default: SDL's own driver order, no hints)\n"},
      {"input_backend=Auto\n", "auto",
       "input: input_backend=Auto is not auto|dinput|dinput+xinput|default: using auto\n"
       "input: backend default (no force-feedback wheel attached; 0 pads: SDL's own driver "
       "order)\n"},
      {"scale=2\n", "auto",
       "input: backend default (no force-feedback wheel attached; 0 pads: SDL's own driver "
       "order)\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(host_test::write_text("vornrace.ini", c.file));
    settings_set_path("vornrace.ini");
    kt_test::capture_log_begin();
    input_backend_decide();
    EXPECT_EQ(kt_test::capture_log_end(), c.log) << c.file;
    EXPECT_STREQ(platform_input_backend_ini(), c.chosen) << c.file;
  }
}

TEST_F(Present, ASettingsPathThatIsNoFileNeitherStallsNorIsOverwritten) {
  // A pipe without a writer would block a plain open for ever.
  ASSERT_EQ(mkfifo("kaltorrecomp.ini", 0600), 0);
  kt_test::capture_log_begin();
  start(nullptr);
  EXPECT_STREQ(platform_input_backend_ini(), "auto");
  EXPECT_EQ(settings_save(), 0);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[settings] kaltorrecomp.ini cannot be read (not a regular file): defaults, "
                     "and it is not overwritten\n"),
            std::string::npos)
      << log;
  struct stat st;
  ASSERT_EQ(lstat("kaltorrecomp.ini", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
