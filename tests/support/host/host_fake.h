// A recording stand-in for the host services, so that runtime and game
// tests run fields without a window: it keeps a canvas in memory, answers
// what a test tells it to, and notes every service the runtime asked for.
// The guest fixture installs a fresh one for every test.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/core/host_services.h"

struct kt_input_record;
struct r3d_frame_t;
struct render_presenter_ops;

namespace kt_test {

struct host_fake {
  // ---- what the runtime is answered ----
  int init_result = 1;
  int close_at_poll = 0;  // this poll (1 the first) finds the window closed; 0 never
  int gpu3d = 0;          // 1: the 3D picture goes to a GPU presenter, with an overlay
  int ui_covering = 0;
  int ui_enabled = 0;
  int ui_link_owned = 0;
  // The pause overlay holds the game for this many paused passes.
  int paused_passes = 0;
  int surround = 0;  // the answer to audio_surround
  // With gpu3d on, the GPU presenter present_3d hands the field to, as the
  // platform does: the build, the canvas and the overlay into the whole
  // canvas's rectangle, smoothing 0 (null: present_3d is only noted).
  const render_presenter_ops* presenter = nullptr;
  // The answers of haptic_open: the device's number (0 none, -1 it does
  // not open, with haptic_why), and what it can play (k_haptic_ bits).
  int haptic_device = 0;
  uint32_t haptic_effects = 0;
  const char* haptic_why = "";
  // How many effects the device holds (haptic_effects_max) and the axes of
  // every joystick (joystick_axes).
  int haptic_count = 16;
  int joystick_axes = 3;
  // Operations that fail on cue: the next haptic_fail[op] calls of op
  // ("new", "update", "run", "stop", "gain", "autocenter", "open") fail, each
  // leaving "fake: <op> failed" as the error.
  std::map<std::string, int> haptic_fail;
  // The device went away: every operation on an open device fails, and
  // haptic_open answers -1, each with the error "fake: the device is gone".
  int haptic_gone = 0;
  // The game controllers: what pad_has_rumble and pad_has_triggers answer,
  // the name and path (null: none), the GUID's bytes and text; the next
  // pad_fail rumble calls fail, with the error "fake: rumble failed".
  int pad_rumble = 1;
  int pad_triggers = 1;
  const char* pad_name = "fake pad";
  const char* pad_path = nullptr;
  uint8_t pad_guid[16] = {};
  const char* pad_guid_text = "00000000000000000000000000000000";
  int pad_fail = 0;
  // The open pad's joystick id, as pad_joystick answers it (-1: none).
  int32_t pad_joystick = -1;
  // The clocks: the millisecond tick, and the performance counter, counting
  // microseconds.
  uint64_t ticks_ms = 0;
  uint64_t counter = 0;
  // Called with the record the latch is building, in place of the controls.
  void (*on_sample)(kt_input_record* record) = nullptr;
  // The answer of the scripted input: 1 when a script drives the record.
  // on_scripted is called with each record it is handed (never null).
  int scripted = 0;
  void (*on_scripted)(kt_input_record* record, uint64_t field) = nullptr;

  // ---- what the runtime did ----
  // The services that act (not those that only answer), in call order:
  // "init 496x384 title", "shutdown", "set_canvas 496x384", "present",
  // "present_3d", "present_ui", "poll", "sample",
  // "haptic_open 7" (the joystick), "haptic_close 1" (the device),
  // "ui_init", "ui_field", "ui_sim_paused_field", "asset_dump_field",
  // "asset_dump_shutdown", "update_shutdown". set_status is kept in `status` instead. The
  // presenter and drawing fakes note their calls here too, so that one list
  // holds a field's whole order.
  // The haptic services note themselves here too: "haptic_new 1 constant
  // -9830" (the device, the kind and its level or coefficient),
  // "haptic_update 1 #0 spring 32767" (the effect's id after the #),
  // "haptic_run 1 #0", "haptic_stop 1 #0", "haptic_destroy 1 #0",
  // "haptic_gain 1 100", "haptic_autocenter 1 0", "timer_add 100",
  // "timer_remove 1". A failed one ends in " failed".
  // The pad's motors: "pad_rumble 7 65535 22937 120" (the pad, the
  // levels and the milliseconds) and "pad_rumble_triggers 7 0 65535 120".
  std::vector<std::string> calls;
  std::vector<std::string> status;
  // The effects made, by id: the record last sent and whether it plays.
  struct effect_kept {
    kt_haptic_effect effect;
    int running;
    int destroyed;
  };
  std::vector<effect_kept> effects;
  std::string haptic_error;
  // The timer the module started (null: none, or removed) and its interval.
  kt_host_tick timer_tick = nullptr;
  uint32_t timer_interval = 0;
  int polls = 0;  // polls so far
  // The fields of the records the scripted input was handed, and how often
  // it was asked for its set-up alone (a null record). Kept apart from
  // `calls`, as every latch asks it.
  std::vector<uint64_t> scripted_fields;
  int scripted_setups = 0;
  std::vector<uint32_t> canvas;
  std::vector<uint32_t> overlay;
  int width = 0;
  int height = 0;
  const r3d_frame_t* presented_build = nullptr;  // the last build present_3d was given
  // How often `call` (a whole entry of `calls`) was made.
  int count(const std::string& call) const;
};

// The game audio the fake was handed, kept whole: every block as it came,
// stereo (left, right) and four-channel (front left, front right, rear
// left, rear right) frames apart. The sound board's mixer hands it blocks
// on a thread of its own, so the fake keeps them under a lock and a test
// reads a copy.
struct audio_block {
  int channels;  // 2 or 4
  int frames;    // as handed in, whatever the count
};
struct audio_kept {
  std::vector<audio_block> blocks;
  std::vector<int16_t> stereo;
  std::vector<int16_t> quad;
  // Frames of the blocks of that many channels.
  uint64_t frames(int channels) const;
};
audio_kept fake_audio();

// The fake the fixture installed, as the test left it.
host_fake& fake_host();
// A fresh fake, installed as the runtime's host.
void install_fake_host();
// The record of the fake's services.
const kt_host_services* fake_host_services();

// The haptic calls among the entries of `calls` from index `first` on (those
// that begin "haptic_").
std::vector<std::string> haptic_calls_since(size_t first);
// Runs the timer's tick once, as the host's timer thread would: 1 when a
// timer was running.
int fire_fake_timer();

// Appends to the list of calls of the installed fake.
void note_call(const std::string& call);

}  // namespace kt_test
