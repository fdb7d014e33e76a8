// The menu sounds: three short sounds the host front end plays as the user
// works its pages, on four voices, through an SDL device of their own or,
// without one, mixed into the game-audio queue.
#pragma once
#include <cstdint>

// Loads "a.wav", "b.wav" and "c.wav" from the front end's folder (sounds 0,
// 1 and 2), converted to 44,100 Hz 16-bit stereo and with their silent
// lead-in trimmed; a file that cannot be loaded leaves its sound silent.
// The first load of a run also tries the sounds' own device.
void platform_ui_sfx_load(const char* folder);
// Plays sound 0 to 2; other numbers and silent sounds are ignored.
void platform_ui_sfx(int sound);
// The front end's per-field step: without the own device, keeps the voices
// audible while the game sends no audio.
void platform_ui_sfx_idle();
// The own device's callback, on SDL's audio thread under the device's lock.
void sfx_callback(void* userdata, uint8_t* buffer, int length);

// For the game-audio queue: mixes the voices into the first two channels
// of `frames` frames of out (of `channels` channels) with the voice gain,
// unless the sounds have their own device. Returns the voices that were
// active.
int ui_sfx_mix_into_game(int16_t* out, int channels, int frames, int gain);

// For the game-audio queue, when its device does not open: closes the own
// device (an audio driver may offer only one) and sends the voices to the
// game queue. 1 when there was one to close.
int ui_sfx_release_own_device();
// Closes the own device and its audio subsystem; the sounds stay loaded,
// the voices go idle and the next load tries the device again. SDL's
// shut-down calls it.
void ui_sfx_shutdown();
// Tests and start-up only: as the shut-down, and the sounds unloaded, the
// voices never set idle, the device switch back to the environment's.
void ui_sfx_reset();
// The "KT_UI_SFX_DEVICE" switch: -1 (the default) reads the environment,
// where exactly "0" keeps the sounds off a device of their own; 0 keeps
// them off, 1 tries the device.
void ui_sfx_set_own_device(int mode);

// ---- what tests and diagnostics read -----------------------------------------

constexpr int k_sfx_voices = 4;
constexpr int k_sfx_sounds = 3;

// A voice: the sound it plays (-1 idle) and its position in frames from
// the sound's first frame.
struct sfx_voice {
  int sound;
  uint32_t pos;
};

// The voice that takes sound n: the (highest-numbered) voice already
// playing it, else the first idle one, else the one furthest into its sound
// (the lower-numbered on a tie).
int sfx_pick_voice(const sfx_voice* voices, int sound);
// The first frame to play of `frames` stereo frames: 88 frames (2 ms)
// before the first whose louder channel exceeds a fiftieth of the peak, not
// below 0; 0 for a silent sound.
uint32_t sfx_lead_in(const int16_t* samples, uint32_t frames);

struct sfx_snapshot {
  int own_device;  // the sounds have their own device
  int ready;       // the voices were set idle once
  sfx_voice voices[k_sfx_voices];
  uint32_t start[k_sfx_sounds];   // first frame played
  uint32_t frames[k_sfx_sounds];  // frames from there; 0 = silent sound
};
sfx_snapshot ui_sfx_snapshot();
// The last own-device latency measured plus one (0 = none), not taken.
uint64_t ui_sfx_latency_peek();
