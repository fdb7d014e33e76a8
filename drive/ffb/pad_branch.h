// The pad's rumble, inside: the per-field branch the wheel's field ends
// with, the fold and the MODERN mix as operations, and the pad's state for
// tests. The public face is drive/ffb/pad_rumble.h.
#pragma once
#include <cstdint>

#include "drive/board/drive_board.h"
#include "drive/ffb/pad_rumble.h"
#include "drive/ffb/force_model.h"

// 1 when a pad with rumble takes the board's output in this field: a pad
// whose motors can be driven, and either no haptic wheel open or the input
// device PAD. in: the game's input settings.
int ffb_pad_rumble_active(const int32_t in[k_ffb_input_words]);
// The start of a field: a pad other than the open one is opened.
void ffb_pad_field(int32_t pad);
// The pad's branch of the field, after the wheel's.
void ffb_pad_field_with(const drive_board_out& out, int steer, const int32_t in[k_ffb_input_words],
                        const int32_t ffb2[k_ffb2_setting_words]);

// On a route without trigger motors the triggers' levels go into the heavy
// and light motors: heavy + left + right and light + (left + right) / 2,
// each at most 65535. With trigger motors the motors stay as they are.
void ffb_pad_fold(int32_t heavy, int32_t light, int32_t left, int32_t right, int has_triggers,
                  int32_t* out_heavy, int32_t* out_light);
// The MODERN breakdown as four pad levels 0..1 (heavy, light, left, right):
// the impact, scrape and spin on the heavy motor and both triggers, the
// road on the light motor, and the steering forces on the trigger of
// their side (swapped by flip). Non-finite terms count as 0.
void ffb2_pad_mix(float out[4], const ffb2_out& breakdown, int flip);
// A level 0..1 as a 16-bit motor level; a level that is not finite is 0.
int32_t ffb_pad_level16(float v);

// The route's name for the log, from the joystick's GUID and its path
// (may be null).
const char* ffb_pad_route_name(const uint8_t guid[16], const char* path);

// The pad's state, for tests.
struct ffb_pad_view {
  int32_t pad;  // k_ffb_no_joystick when none
  int32_t rumble, trig, wgi_out, err;
  int32_t prev_spring;
  uint64_t hit_until;
  int32_t pw[4];
  int32_t pw_wgi;
  uint64_t pw_m, pw_t;
  int32_t di_only;
};
ffb_pad_view ffb_pad_view_get();
// Tests only: no pad and every state back to the start of a run.
void ffb_pad_reset();
