// Platform start-up and the window: SDL's hints and joystick drivers, SDL
// itself, the settings, the wheel module, the one window with its size,
// full-screen state and title, and the orderly shut-down. The presenter and
// the canvas are present.cpp's; the events are events.cpp's.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/ui_sfx.h"
#include "host/wheel.h"
#include "os/os_file.h"
#include "render/presenter.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/bits.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/port.h"

namespace {

constexpr const char* k_default_settings = "kaltorrecomp.ini";
constexpr const char* k_separator = "  -  ";
constexpr uint64_t k_note_ms = 3000;
constexpr int k_dpi_default = 96;
constexpr int k_dpi_min = 48;
constexpr int k_dpi_max = 960;
constexpr uint32_t k_sdl_systems =
    SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;

SDL_Window* g_win;
int g_started;
char g_title[128];
char g_rate[48];
char g_net_status[160];
char g_note[160];
uint64_t g_note_until;  // on the title clock (ms); 0 = no note pending
char g_title_text[512];

uint64_t sdl_ms() { return SDL_GetTicks64(); }
platform_ms_clock g_ms_clock = sdl_ms;

// The joystick driver choice.
char g_ib_ini[16] = "auto";
int g_ib_step;  // 0 SDL's own order, 1 direct input only, 2 direct input plus xinput
int g_ib_pads;
char g_ib_pad[96];

void copy_cut(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

const char* hint_or_default(const char* name) {
  const char* v = SDL_GetHint(name);
  return v ? v : "(default)";
}

void set_joystick_hints(const char* xinput) {
  SDL_SetHint("SDL_JOYSTICK_WGI", "0");
  SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
  SDL_SetHint("SDL_XINPUT_ENABLED", xinput);
}

void log_hints() {
  kt_log_write(
      "input: hints JOYSTICK_WGI=%s JOYSTICK_RAWINPUT=%s XINPUT_ENABLED=%s; %d pad%s seen by the "
      "probe%s%s\n",
      hint_or_default("SDL_JOYSTICK_WGI"), hint_or_default("SDL_JOYSTICK_RAWINPUT"),
      hint_or_default("SDL_XINPUT_ENABLED"), g_ib_pads, g_ib_pads == 1 ? "" : "s",
      g_ib_pads > 0 ? ": " : "", g_ib_pads > 0 ? g_ib_pad : "");
}

// Reads the value of the last line of the settings file whose key is key
// (split as the settings' loader splits every line) into out, at most
// size - 1 characters; out is left as it was when there is none. Only a
// regular file is read, so a pipe of that name cannot stall the start.
void read_last_value(const char* path, const char* key, char* out, size_t size) {
  std::vector<uint8_t> bytes;
  uint64_t file_size = 0;
  if (os_file_read(path, k_settings_file_max, &bytes, &file_size, nullptr) != k_os_read_ok) return;
  std::string text(bytes.begin(), bytes.end());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::string line_key, value;
    if (settings_split_line(line.c_str(), &line_key, &value) && line_key == key) {
      copy_cut(out, size, value.c_str());
    }
  }
}

void read_input_backend(const char* path) { read_last_value(path, "input_backend", g_ib_ini, sizeof g_ib_ini); }

// The `renderer` line: "gpu" (the default) presents through the GPU back
// end when it starts, "sdl" always through the SDL renderer with the 3D
// drawn in software. The program never writes the line; a settings rewrite
// keeps the user's.
char g_renderer[16] = "gpu";

void read_renderer(const char* path) {
  copy_cut(g_renderer, sizeof g_renderer, "gpu");
  read_last_value(path, "renderer", g_renderer, sizeof g_renderer);
  if (std::strcmp(g_renderer, "gpu") != 0 && std::strcmp(g_renderer, "sdl") != 0) {
    kt_console_write("[settings] renderer=%s is not gpu or sdl: using gpu\n", g_renderer);
    copy_cut(g_renderer, sizeof g_renderer, "gpu");
  }
}

int losepad_steps() {
  const char* v = kt_switch_value(kt_sw::KT_INPUT_BACKEND_LOSEPAD);
  return v ? std::atoi(v) : 0;
}

// The pads SDL opens now; a diagnostic switch makes the first counts 0.
int count_pads(int step, char* desc) {
  int n = wheel_count_pads(desc);
  return step <= losepad_steps() ? 0 : n;
}

void restart_joysticks() {
  wheel_live_pause(1);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  wheel_virt_reattach();
}

// After SDL started with a limited driver choice: when the pad the default
// order saw is gone, widen the choice, and at last go back to SDL's own.
void lost_pad_check() {
  if (g_ib_step == 0 || g_ib_pads <= 0) return;
  char desc[96];
  int now = count_pads(1, desc);
  const char* step_name = g_ib_step == 1 ? "DirectInput-only" : "DirectInput+XInput";
  if (now >= g_ib_pads) {
    kt_log_write("input: %s keeps the pad (%d seen by the default order, %d now: %s)\n", step_name,
                 g_ib_pads, now, desc);
    if (g_ib_step == 2) kt_log_write("input: backend DirectInput+XInput (pad: %s)\n", desc);
    return;
  }
  if (g_ib_step == 1) {
    kt_log_write(
        "input: DirectInput-only LOST the pad (%s: %d seen by the default order, %d now): trying "
        "DirectInput+XInput (the wheel on DirectInput, the pad on XInput)\n",
        g_ib_pad, g_ib_pads, now);
    set_joystick_hints("1");
    platform_force().set_di_only(0);
    g_ib_step = 2;
    restart_joysticks();
    now = count_pads(2, desc);
    if (now >= g_ib_pads) {
      kt_log_write("input: backend DirectInput+XInput (pad: %s)\n", desc);
      log_hints();
      return;
    }
  }
  kt_log_write(
      "input: %s LOST the pad (%s: %d seen by the default order, %d now): back to SDL's default "
      "driver order\n",
      "DirectInput+XInput", g_ib_pad, g_ib_pads, now);
  SDL_ResetHint("SDL_JOYSTICK_WGI");
  SDL_ResetHint("SDL_JOYSTICK_RAWINPUT");
  SDL_ResetHint("SDL_XINPUT_ENABLED");
  platform_force().set_di_only(0);
  g_ib_step = 0;
  restart_joysticks();
  kt_log_write("input: backend default (the DirectInput steps lost the pad)\n");
}

void destroy_window() {
  if (g_win) SDL_DestroyWindow(g_win);
  g_win = nullptr;
}

// After SDL's start: the video driver it took must show a window, unless
// the user asked for one that does not. Without a display SDL would settle
// on its offscreen driver and the game would run unseen; that is the
// window that could not be opened instead, told on the console.
int video_driver_usable() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (platform_video_driver_allowed(driver, SDL_GetHint(SDL_HINT_VIDEODRIVER))) return 1;
  kt_console_write(
      "[kaltorrecomp] no display to open the window on: SDL found only its \"%s\" video driver "
      "(is DISPLAY or WAYLAND_DISPLAY set?). SDL_VIDEODRIVER=%s runs without a window on purpose.\n",
      driver ? driver : "", driver ? driver : "dummy");
  return 0;
}

}  // namespace

int platform_video_driver_allowed(const char* driver, const char* asked) {
  if (!driver) return 0;
  if (SDL_strcasecmp(driver, "offscreen") != 0 && SDL_strcasecmp(driver, "dummy") != 0) return 1;
  // SDL_VIDEODRIVER may list several drivers, separated by commas.
  for (const char* at = asked; at && *at;) {
    const char* end = std::strchr(at, ',');
    size_t n = end ? size_t(end - at) : std::strlen(at);
    if (n == std::strlen(driver) && SDL_strncasecmp(at, driver, n) == 0) return 1;
    at = end ? end + 1 : nullptr;
  }
  return 0;
}

// ---- start-up and shut-down ----------------------------------------------------

int platform_init(int width, int height, const char* title) {
  if (g_started) platform_shutdown();
  const kaltorrecomp_cfg* cfg = kaltorrecomp_config();
  const char* path =
      cfg && cfg->settings_path && *cfg->settings_path ? cfg->settings_path : k_default_settings;
  settings_set_path(path);
  if (platform_force().pad_backend_hints(path)) {
    // SDL itself reads the pads through the platform's gamepad interface.
    SDL_SetHintWithPriority("SDL_XINPUT_ENABLED", "0", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority("SDL_JOYSTICK_RAWINPUT", "0", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority("SDL_JOYSTICK_WGI", "1", SDL_HINT_OVERRIDE);
  }
  // SDL would catch SIGTERM and SIGINT only while one of its subsystems is
  // up, and give them back to the default (which kills) whenever the last
  // one goes, as the probe of the wheels before SDL's start does: the
  // program's own handlers take them for the whole run instead.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  // DPI awareness and the program's icon, for the video drivers that read
  // these hints.
  SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
  SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON", "1");
  SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON_SMALL", "1");
  input_backend_decide();

  if (SDL_Init(k_sdl_systems) != 0) {
    kt_console_write("[kaltorrecomp] SDL could not start, so no window can be opened: %s\n",
                     SDL_GetError());
    return 0;
  }
  if (!video_driver_usable()) {
    SDL_Quit();
    return 0;
  }
  platform_x11_watch_reset();
  platform_x11_watch_begin();
  audio_start();
  events_start();
  settings_load();
  wheel_init(path);
  lost_pad_check();

  copy_cut(g_title, sizeof g_title, title);
  read_renderer(path);
  opt_record* o = opt();
  // A window for the GPU presenter's GL context when it is wanted; a video
  // driver without OpenGL (SDL's dummy one) gives a plain window, which the
  // SDL renderer draws into.
  g_win = nullptr;
  if (platform_gpu_wanted()) {
    gl_surface_attributes();
    g_win = SDL_CreateWindow(g_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             width * o->scale, height * o->scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL);
  }
  if (!g_win) {
    g_win = SDL_CreateWindow(g_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             width * o->scale, height * o->scale, SDL_WINDOW_RESIZABLE);
  }
  if (!g_win) {
    kt_console_write("[kaltorrecomp] the window could not be opened: %s\n", SDL_GetError());
    wheel_shutdown();
    SDL_Quit();
    return 0;
  }
  platform_x11_watch(g_win);
  if (!present_start(g_win, width, height)) {
    present_stop();
    destroy_window();
    wheel_shutdown();
    SDL_Quit();
    return 0;
  }
  platform_x11_watch(g_win);  // the window SDL's renderer may have made anew
  g_started = 1;
  apply_video();
  log_window();
  update_title();
  return 1;
}

namespace {

// The audio devices close before SDL goes, and their modules forget them,
// so that a new start opens them afresh.
void close_audio() {
  ui_sfx_shutdown();
  audio_shutdown();
}

}  // namespace

void platform_shutdown() {
  if (!g_started) {
    close_audio();   // opened by blocks that came without a window
    present_stop();  // a canvas made without a window
    return;
  }
  (void)settings_save();
  wheel_shutdown();
  platform_force().pad_close();
  events_close_pad();
  close_audio();
  present_stop();
  haptic_close_all();
  if (platform_display_lost() != k_display_kept) {
    // SDL's window and video teardown would wait for ever for the X
    // server's answers, or for the events of a window that is gone: only
    // what needs no display is closed.
    g_win = nullptr;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_AUDIO |
                      SDL_INIT_TIMER);
  } else {
    destroy_window();
    SDL_Quit();
  }
  g_started = 0;
  // The title's parts belong to the window that is gone.
  g_rate[0] = g_net_status[0] = g_note[0] = g_title_text[0] = '\0';
  g_note_until = 0;
}

SDL_Window* platform_window() { return g_win; }

int platform_started() { return g_started; }

const char* platform_input_backend_ini() { return g_ib_ini; }

int platform_gpu_wanted() { return std::strcmp(g_renderer, "sdl") != 0 && !kt_switch_set(kt_sw::KT_SOFT3D); }

// ---- title and status ------------------------------------------------------------

uint64_t platform_now_ms() { return g_ms_clock(); }

void platform_set_ms_clock(platform_ms_clock clock) { g_ms_clock = clock ? clock : sdl_ms; }

void platform_set_status(const char* text) {
  if (!text) text = "";
  if (std::strncmp(text, "netplay", 7) == 0) {
    copy_cut(g_net_status, sizeof g_net_status, text);
  } else {
    copy_cut(g_note, sizeof g_note, text);
    g_note_until = g_ms_clock() + k_note_ms;
  }
  update_title();
}

void update_title() {
  size_t used = 0;
  auto add = [&](const char* part, bool separated) {
    if (!part || !*part) return;
    int w = std::snprintf(g_title_text + used, sizeof g_title_text - used, "%s%s",
                          separated ? k_separator : "", part);
    if (w > 0) used += size_t(w);
    if (used >= sizeof g_title_text) used = sizeof g_title_text - 1;
  };
  g_title_text[0] = '\0';
  add(g_title, false);
  add(g_rate, true);
  add(g_net_status, true);
  add(kaltorrecomp_link_status(), true);
  if (g_ms_clock() < g_note_until) add(g_note, true);
  if (g_win && !platform_display_lost()) SDL_SetWindowTitle(g_win, g_title_text);
}

const char* platform_title_text() { return g_title_text; }

void platform_note_expire() {
  if (g_note_until == 0 || g_ms_clock() < g_note_until) return;
  g_note_until = 0;
  update_title();
}

void platform_show_rate(const char* text) {
  const char* link = kaltorrecomp_link_status();
  if (std::strcmp(text, g_rate) == 0 && !(link && *link)) return;
  copy_cut(g_rate, sizeof g_rate, text);
  update_title();
}

// ---- window size --------------------------------------------------------------------

void window_size_for(const window_size_in& in, int* width, int* height) {
  int64_t h = int64_t(in.dpi) * (int64_t(in.scale) * in.canvas_h) / k_dpi_default;
  int64_t w;
  if (in.aspect43) {
    double aspect =
        in.declared_aspect > 0 ? in.declared_aspect : in.canvas_w * (4.0 / 3.0) / 496.0;
    w = int64_t(double(h) * aspect + 0.5);
  } else {
    w = in.canvas_h > 0 ? int64_t(in.canvas_w) * h / in.canvas_h : 0;
  }
  if (in.bounds_w > 0 && in.bounds_h > 0) {
    int64_t max_w = int64_t(in.bounds_w) * 95 / 100;
    if (w > max_w) {
      h = h * max_w / w;
      w = max_w;
    }
    int64_t max_h = int64_t(in.bounds_h) * 95 / 100;
    if (h > max_h) {
      w = w * max_h / h;
      h = max_h;
    }
  }
  *width = int(w);
  *height = int(h);
}

void apply_video() {
  if (!g_win) return;
  opt_record* o = opt();
  SDL_SetWindowFullscreen(g_win, o->live_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  if (!o->live_fullscreen) {
    window_size_in in{};
    in.dpi = win_dpi();
    in.scale = o->scale;
    platform_framebuffer(&in.canvas_w, &in.canvas_h);
    in.aspect43 = o->aspect43;
    int32_t aw = 0, ah = 0;
    if (kaltorrecomp_port_video_get(nullptr, &aw, &ah, nullptr) && aw > 0 && ah > 0) {
      in.declared_aspect = double(aw) / double(ah);
    }
    SDL_Rect bounds{};
    int display = SDL_GetWindowDisplayIndex(g_win);
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &bounds) == 0) {
      in.bounds_w = bounds.w;
      in.bounds_h = bounds.h;
    }
    int w = 0, h = 0;
    window_size_for(in, &w, &h);
    int old_w = 0, old_h = 0;
    SDL_GetWindowSize(g_win, &old_w, &old_h);
    if (w > 0 && h > 0 && (w != old_w || h != old_h)) {
      SDL_SetWindowSize(g_win, w, h);
      // The window was placed for its old size (at start-up the unclamped
      // one, which can put the title bar above the screen): centre it
      // again. A window whose size stays is left where the user put it.
      if (display >= 0) {
        SDL_SetWindowPosition(g_win, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                              SDL_WINDOWPOS_CENTERED_DISPLAY(display));
      }
    }
  }
  present_apply_smooth();
  SDL_ShowCursor(o->cursor == 2 ? SDL_ENABLE : SDL_DISABLE);
}

// The display's DPI as SDL reports it; values outside 48..960 (or none)
// count as 96.
int win_dpi() {
  if (!g_win) return k_dpi_default;
  int display = SDL_GetWindowDisplayIndex(g_win);
  float ddpi = 0;
  if (display < 0 || SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) != 0) return k_dpi_default;
  int dpi = kt_sat_i32(double(ddpi) + 0.5);
  return dpi >= k_dpi_min && dpi <= k_dpi_max ? dpi : k_dpi_default;
}

void fx_apply() {
  opt_record* o = opt();
  if (o->filter2d < 0 || o->filter2d > 3) o->filter2d = 0;
  o->filter3d = o->filter3d != 0;
  o->textures = o->textures != 0;
  o->curve = o->curve != 0;
  if (o->crt < 0 || o->crt > 2) o->crt = 0;
  if (o->brightness_milli < 500) o->brightness_milli = 500;
  if (o->brightness_milli > 2000) o->brightness_milli = 2000;
  present_presenter()->set_filters(o->filter2d, o->filter3d, o->textures, o->crt, o->curve,
                                   o->brightness_milli);
}

void log_window() {
  if (!g_win) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(g_win, &w, &h);
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(g_win, &top, &left, &bottom, &right) != 0) {
    kt_log_write("[sdl] window: client %dx%d\n", w, h);
    return;
  }
  unsigned dpi = unsigned(win_dpi());
  kt_log_write("[sdl] window: client %ldx%ld, frame %ldx%ld, menu bar %s, dpi %u (%u %%), %s\n",
               long(w), long(h), long(w + left + right), long(h + top + bottom), "off", dpi,
               dpi * 100 / 96, opt()->live_fullscreen ? "full screen" : "windowed");
}

// ---- joystick drivers ------------------------------------------------------------

void input_backend_decide() {
  copy_cut(g_ib_ini, sizeof g_ib_ini, "auto");
  g_ib_step = 0;
  g_ib_pads = 0;
  g_ib_pad[0] = '\0';
  read_input_backend(settings_path());
  if (const char* v = kt_switch_text(kt_sw::KT_INPUT_BACKEND)) copy_cut(g_ib_ini, sizeof g_ib_ini, v);

  static const char* const k_values[] = {"auto", "dinput", "dinput+xinput", "default"};
  bool known = false;
  for (const char* v : k_values) known = known || std::strcmp(g_ib_ini, v) == 0;
  if (!known) {
    kt_log_write("input: input_backend=%s is not auto|dinput|dinput+xinput|default: using auto\n",
                 g_ib_ini);
    copy_cut(g_ib_ini, sizeof g_ib_ini, "auto");
  }
  if (std::strcmp(g_ib_ini, "default") == 0) {
    kt_log_write("input: backend default (input_backend=default: SDL's own driver order, no hints)\n");
    return;
  }

  char text[128] = "";
  int wheel = wheel_backend_probe(text, g_ib_pad, &g_ib_pads);
  if (wheel < 0) {
    kt_log_write("input: backend default (%s)\n", text);
    return;
  }
  if (std::strcmp(g_ib_ini, "dinput+xinput") == 0) {
    set_joystick_hints("1");
    platform_force().set_di_only(0);
    g_ib_step = 2;
    kt_log_write("input: backend DirectInput+XInput (input_backend=dinput+xinput%s%s)\n",
                 wheel > 0 ? "; force-feedback wheel: " : "; no force-feedback wheel seen",
                 wheel > 0 ? text : "");
  } else if (std::strcmp(g_ib_ini, "auto") == 0 && wheel == 0) {
    kt_log_write(
        "input: backend default (no force-feedback wheel attached; %d pad%s: SDL's own driver "
        "order)\n",
        g_ib_pads, g_ib_pads == 1 ? "" : "s");
    return;
  } else {
    set_joystick_hints("0");
    platform_force().set_di_only(1);
    g_ib_step = 1;
    if (wheel > 0) {
      kt_log_write("input: backend DirectInput (force-feedback wheel attached: %s%s)\n", text,
                   std::strcmp(g_ib_ini, "dinput") == 0 ? "; input_backend=dinput" : "");
    } else {
      kt_log_write("input: backend DirectInput (input_backend=dinput; no force-feedback wheel seen)\n");
    }
  }
  log_hints();
}
