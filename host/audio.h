// The game-audio queue: the blocks the sound module mixes, with the host
// volume applied and the menu sounds mixed in when they have no device of
// their own, pushed into a queued SDL audio device; and the queue's state,
// as frame pacing reads it.
#pragma once
#include <cstdint>

// 1 while the game-audio device is open and playing, with the bytes queued
// and its channel count; 0 otherwise (the outputs then untouched). Any
// thread.
int audio_queue_state(uint32_t* queued_bytes, int* channels);

// A stereo block (left, right) of 1 to 1,024 frames; other counts are
// ignored, but every call counts in the block counter. The first block
// opens the device; when no device opens, game audio is dropped from then
// on.
void platform_audio(const int16_t* samples, int frames);
// A four-channel block (front left, front right, rear left, rear right) of
// 1 to 1,024 frames. When no four-channel device opens, the block is folded
// down to stereo and goes the stereo way, and so does every later one.
void platform_audio_quad(const int16_t* samples, int frames);
// 1 when the `surround` setting is on and no device has failed: the sound
// module then sends four-channel blocks.
int platform_audio_surround();
// Opens the device with 2 or 4 channels, closing one of another count
// first. 1 on success (or when it is already open so).
[[nodiscard]] int audio_open(int channels);

// Starts the audio subsystem on the calling thread (the platform's start,
// on the main thread), so that the first block, on the mixer's thread,
// only opens the device; a failure is the audio's failure, as a failed
// open is.
void audio_start();
// Closes the device and its audio subsystem and forgets every failure and
// count, so that a later start opens afresh. SDL's shut-down calls it;
// tests too.
void audio_shutdown();

// The counters, for the menu sounds' idle step, diagnostics and tests.
struct audio_counts {
  uint32_t calls;      // blocks handed in (every stereo call, every opened quad block)
  uint32_t underruns;  // pauses for a nearly empty queue
  int open;            // the device is open
  int channels;        // its channel count (2 before the first open)
  int failed;          // no stereo device opened: all game audio is dropped
  int quad_failed;     // no four-channel device opened: stereo only
};
audio_counts audio_counts_now();
