// The event pump: quitting, the platform's hot keys, typed text and mouse
// clicks for the menus, joystick events for the wheel module, the one game
// controller the platform uses as its pad, the rate shown in the title, the
// window commands and the restart of the program.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/wheel.h"
#include "link/netplay.h"
#include "menus/ui.h"
#include "os/os_process.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/host_services.h"
#include "runtime/core/log.h"
#include "runtime/devices/input.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/nvram.h"
#include "runtime/startup/port.h"
#include "runtime/startup/savestate.h"

namespace {

// The typed-text queue holds 64 characters between two reads; text_put drops whatever comes after
// that.
constexpr int k_text_max = 64;
// The test against this is "no more than", so the title changes once at least 1000 ms have passed
// since the last change.
constexpr uint64_t k_rate_every_ms = 999;
constexpr size_t k_args_bytes = 65536;
constexpr int k_args_max = 256;

// The one open pad, owned here: null while there is none, and a second controller is not opened
// while it is set.
SDL_GameController* g_pad;
int g_text_on;
char g_text_q[k_text_max];
int g_text_n;
// Bit 0 is a left click and bit 1 a right one; they gather over several pumps until
// events_take_mouse clears them.
int g_mclick;
int g_mwheel;
int g_kcap_on;

// The time and frame count at which the current measuring span began.
uint64_t g_rate_ticks;
uint64_t g_rate_fields;
int g_rate_started;

uint32_t g_command_event;  // SDL's event type for queued window commands; 0 before start

events_spawn_fn g_spawn = os_spawn;

// The command line of this run, kept for the restart.
char g_args[k_args_bytes];
// One entry more than the limit given to os_self_args: the spawn call gets the list without a
// count, so its end has to be marked in the list itself.
char* g_argv[k_args_max + 1];

void text_put(char c) {
  if (g_text_n < k_text_max) g_text_q[g_text_n++] = c;
}

// Flips the live state and copies it to the saved one, so the two agree afterwards even if they
// differed before; command 140 flips the live state alone.
void toggle_fullscreen() {
  if (!platform_window()) return;
  opt_record* o = opt();
  o->live_fullscreen = !o->live_fullscreen;
  o->fullscreen = o->live_fullscreen;
  (void)settings_save();
  apply_video();
}

// Looks through every action's scancode, so that key_down can leave a key to the game when the
// player has bound it.
bool key_bound(SDL_Scancode code) {
  const int32_t* km = settings_key_map();
  for (int a = 0; a < k_key_actions; a++) {
    if (km[a] == int32_t(code)) return true;
  }
  return false;
}

// The key rules; false when the program is to quit.
bool key_down(const SDL_KeyboardEvent& key, int* save) {
  SDL_Scancode code = key.keysym.scancode;
  bool alt = (key.keysym.mod & KMOD_ALT) != 0;
  // Text mode takes every key: printable characters come separately as SDL_TEXTINPUT, and only
  // Backspace, Enter and Escape are queued here, as codes 8, 13 and 27. Escape therefore cannot
  // quit while text is being typed.
  if (g_text_on) {
    if (code == SDL_SCANCODE_BACKSPACE) text_put(8);
    if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && !alt) text_put(13);
    if (code == SDL_SCANCODE_ESCAPE) text_put(27);
    return true;
  }
  // A held key would otherwise flip mute or full screen again with each repeat. While a key is
  // being captured no hot key acts, Escape included.
  if (key.repeat || g_kcap_on) return true;
  // With the menus enabled Escape is no quit key here; without them false ends the program.
  if (code == SDL_SCANCODE_ESCAPE) return ui_enabled() != 0;
  if (code == SDL_SCANCODE_RETURN) {
    if (alt) toggle_fullscreen();
    return true;
  }
  // A bound key loses its host function: with F9 bound to an action it no longer mutes. Escape and
  // Enter are handled above, so binding them changes nothing here.
  if (key_bound(code)) return true;
  opt_record* o = opt();
  switch (code) {
    case SDL_SCANCODE_F9:
      // The text is chosen before the flip, so it names the state about to begin: a muted game
      // shows "sound on".
      platform_set_status(o->mute ? "sound on" : "sound muted");
      o->mute = !o->mute;
      *save = 1;
      break;
    case SDL_SCANCODE_F10:
      wheel_toggle_log();
      break;
    case SDL_SCANCODE_F11:
      toggle_fullscreen();
      break;
    default:
      break;
  }
  return true;
}

void controller_added(int device_index, int* save) {
  *save = 1;
  // A controller the wheel module claims is left to it, and an open pad is kept when another
  // controller arrives.
  if (g_pad || wheel_claims_controller(device_index)) return;
  g_pad = SDL_GameControllerOpen(device_index);
  if (!g_pad) {
    kt_log_write("[platform] pad: controller %d could not be opened: %s\n", device_index,
                 SDL_GetError());
    return;
  }
  // The device index can shift as devices come and go; the instance id stays with this connection,
  // so the wheel module and the force row are given the id.
  SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_pad));
  wheel_set_pad_id(id);
  platform_force().pad_open(id);
}

void controller_removed(SDL_JoystickID instance, int* save) {
  *save = 1;
  // Another controller's removal leaves the pad alone, though the settings are still saved and the
  // video applied after the pump.
  if (!g_pad || SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_pad)) != instance) return;
  // The force row and the wheel module let go of the pad before its handle is closed.
  platform_force().pad_close();
  wheel_set_pad_id(-1);
  SDL_GameControllerClose(g_pad);
  g_pad = nullptr;
}

void rate_display() {
  uint64_t now = platform_now_ms();
  uint64_t fields = kaltorrecomp_frame_count();
  // The first call has nothing to compare with, so it only sets the starting point.
  if (!g_rate_started) {
    g_rate_started = 1;
    g_rate_ticks = now;
    g_rate_fields = fields;
    return;
  }
  uint64_t elapsed = now - g_rate_ticks;
  if (elapsed <= k_rate_every_ms) return;
  // For example, 61 fields in 1016 ms give 61 * 1000 / 1016 = 60.04, shown as "60.0 Hz". The check
  // above keeps the divisor from being 0.
  double field_rate = double(fields - g_rate_fields) * 1000.0 / double(elapsed);
  double presented = kaltorrecomp_present_rate();
  char text[48];
  if (presented > 0) {
    std::snprintf(text, sizeof text, "%.0f fps  %.1f Hz", presented, field_rate);
  } else {
    std::snprintf(text, sizeof text, "%.1f Hz", field_rate);
  }
  g_rate_ticks = now;
  g_rate_fields = fields;
  platform_show_rate(text);
}

// Starts the program anew with this run's command line once the settings
// and the nv file are saved; returns only when it could not.
void relaunch() {
  // The settings and the nv file are written before the spawn, because the new process may read
  // them as soon as it starts. Netplay is shut down first too and stays down if the restart fails.
  int argc = os_self_args(g_args, sizeof g_args, g_argv, k_args_max);
  (void)settings_save();
  netplay_shutdown();
  kaltorrecomp_save_nvram();
  // On Linux this path leads to the running program's own file, whatever name it was started by.
  // Without a command line nothing is spawned.
  if (argc > 0 && g_spawn("/proc/self/exe", g_argv) > 0) kaltorrecomp_quit(0);
  kt_log_write("[platform] restart failed%s\n", argc > 0 ? "" : ": the command line cannot be read");
  platform_set_status("could not restart");
}

// Most ranges carry their value as the distance from a base number: 115 selects slot 5 and 132
// scale 2. A number that matches no branch changes nothing here.
void command_body(int command) {
  opt_record* o = opt();
  if (command == 100) {
    kt_state_request_save(o->slot);
  } else if (command == 101) {
    kt_state_request_load(o->slot);
  } else if (command == 102) {
    relaunch();
  } else if (command >= 111 && command <= 119) {
    o->slot = command - 110;
  } else if (command >= 131 && command <= 134) {
    // A scale is a window size, so choosing one leaves full screen.
    o->live_fullscreen = 0;
    o->scale = command - 130;
  } else if (command == 140) {
    o->live_fullscreen = !o->live_fullscreen;
  } else if (command == 141 || command == 142) {
    o->smooth = command - 141;
  } else if (command == 143) {
    o->scanlines = !o->scanlines;
  } else if (command == 144 || command == 145) {
    o->aspect43 = command == 144;
  } else if (command == 160) {
    o->mouse = !o->mouse;
  } else if (command >= 170 && command <= 172) {
    o->pad = command - 170;
  } else if (command >= 180 && command <= 182) {
    o->cursor = command - 180;
  } else if (command >= 190 && command <= 192) {
    o->sinden = command - 190;
  } else if (command >= 200 && command <= 231) {
    // The 32 numbers match the 32 bits of the cheat mask: 205 flips bit 5 (0x20). An action cheat
    // is pulsed instead and leaves the mask as it is.
    int n = command - 200;
    if (kt_cheat_is_action(n)) {
      kt_cheat_pulse(n);
    } else {
      kt_cheats_set_local(kt_cheats_local() ^ (1u << n));
    }
  } else if (command >= 240 && command <= 367) {
    // Eight options of 16 values each: 275 gives option (275 - 240) / 16 = 2 and value 275 % 16 =
    // 3. The value needs no subtraction because 240 is a multiple of 16.
    int option = (command - 240) / 16;
    uint32_t value = uint32_t(command % 16);
    // Options stay fixed during netplay, and picking the value already set does not restart the
    // program.
    if (!netplay_active() && value != kt_option_local(option)) {
      kt_option_set_local(option, value);
      relaunch();
    }
  } else if (command == 380) {
    o->mute = !o->mute;
  } else if (command >= 381 && command <= 384) {
    o->mute = 0;
    // 381 to 384 give 100, 75, 50 and 25, and choosing a volume also ends the mute.
    o->volume = 100 - (command - 381) * 25;
  } else if (command == 400 || command == 401) {
    // Hosting or joining would restart into a two-machine session, but the
    // exchange cannot be switched on in this build: say so instead of
    // restarting into a game played alone.
    platform_set_status("hosting and joining games are not available in this build");
  } else if (command == 402) {
    netplay_shutdown();
    platform_set_status("netplay: disconnected");
  } else if (command >= 411 && command <= 420) {
    o->net_delay = command - 410;
  }
}

}  // namespace

// ---- the pump --------------------------------------------------------------------------

int platform_poll() {
  if (!platform_started()) return 1;
  // Nothing more can be shown once the display or the window is gone: the
  // program ends with status 1, saying why.
  if (platform_display_lost() != k_display_kept) {
    platform_tell_display_lost();
    return k_poll_display_lost;
  }
  // A termination request quits as a closed window does.
  if (os_quit_requested()) return 0;
  // Gathers the wish to save from all events of this pump, so the settings are written and the
  // video applied once after the loop.
  int save = 0;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        return 0;
      case SDL_KEYDOWN:
        if (!key_down(e.key, &save)) return 0;
        break;
      case SDL_TEXTINPUT:
        if (g_text_on) {
          for (const char* c = e.text.text; *c; c++) {
            // SDL sends UTF-8; the bytes of a character outside ASCII fail this range test and are
            // dropped one by one.
            if (*c >= 32 && *c <= 126) text_put(*c);
          }
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) g_mclick |= 1;
        if (e.button.button == SDL_BUTTON_RIGHT) g_mclick |= 2;
        break;
      case SDL_MOUSEWHEEL:
        g_mwheel += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        break;
      case SDL_JOYAXISMOTION:
      case SDL_JOYHATMOTION:
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYBUTTONUP:
        wheel_joy_event(&e);
        break;
      case SDL_JOYDEVICEADDED:
      case SDL_JOYDEVICEREMOVED:
        if (wheel_handle_event(&e)) save = 1;
        break;
      case SDL_CONTROLLERDEVICEADDED:
        // SDL puts a device index in this field for an added controller but an instance id for a
        // removed one, so the two handlers take different numbers.
        controller_added(e.cdevice.which, &save);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        controller_removed(e.cdevice.which, &save);
        break;
      default:
        if (g_command_event && e.type == g_command_event && !platform_command(e.user.code)) return 0;
        break;
    }
  }
  if (save) {
    (void)settings_save();
    apply_video();
  }
  platform_note_expire();
  rate_display();
  return 1;
}

int platform_command(int command) {
  // Only the low 16 bits count: 0x10067 is taken as 103, which asks to quit before anything is
  // changed or saved.
  command &= 0xFFFF;
  if (command == 103) return 0;
  command_body(command);
  (void)settings_save();
  apply_video();
  return 1;
}

// Only queues the command; it runs later inside platform_poll, on the polling thread. Before
// events_start has registered the event type the command is dropped.
void platform_post_command(int command) {
  if (!g_command_event) return;
  SDL_Event e{};
  e.type = g_command_event;
  e.user.code = command;
  SDL_PushEvent(&e);
}

int32_t platform_pad_joystick() {
  return g_pad ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_pad))
               : k_force_no_joystick;
}

// ---- text and mouse ------------------------------------------------------------------

int platform_ui_text_mode(int on) {
  int was = g_text_on;
  g_text_on = on != 0;
  if (g_text_on) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
  // Both switching on and switching off empty the queue, so no old characters reach the next text
  // field.
  g_text_n = 0;
  return was;
}

// One read empties the queue, even what did not fit: with 5 characters queued and max 3, 3 are
// copied and 2 are lost. No closing zero is written, so the caller must use the count.
int platform_ui_text(char* dst, int max) {
  if (max < 0 || !dst) max = 0;
  int n = g_text_n < max ? g_text_n : max;
  if (n > 0) std::memcpy(dst, g_text_q, size_t(n));
  g_text_n = 0;
  return n;
}

int events_take_mouse(int* wheel) {
  int clicks = g_mclick;
  if (wheel) *wheel = g_mwheel;
  g_mclick = 0;
  g_mwheel = 0;
  return clicks;
}

void events_set_kbcap(int on) { g_kcap_on = on != 0; }

int platform_ui_kbcap_on() { return g_kcap_on; }

int events_text_on() { return g_text_on; }

// ---- the pad --------------------------------------------------------------------------

SDL_GameController* platform_pad() { return g_pad; }

void events_start() {
  // SDL does not take event types back, so the type is registered once and events_reset keeps it
  // for a later start.
  if (!g_command_event) {
    uint32_t type = SDL_RegisterEvents(1);
    if (type != uint32_t(-1)) g_command_event = type;
  }
}

void events_close_pad() {
  if (g_pad) SDL_GameControllerClose(g_pad);
  g_pad = nullptr;
}

void events_set_spawn(events_spawn_fn spawn) { g_spawn = spawn ? spawn : os_spawn; }

void events_reset() {
  events_close_pad();
  g_text_on = g_text_n = 0;
  g_mclick = g_mwheel = 0;
  g_kcap_on = 0;
  g_rate_started = 0;
  g_rate_ticks = g_rate_fields = 0;
  g_spawn = os_spawn;
}
