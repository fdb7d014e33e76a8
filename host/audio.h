// The game-audio queue, as frame pacing reads it.
#pragma once
#include <cstdint>

// 1 while the game-audio device is open and playing, with the bytes queued
// and its channel count; 0 otherwise (the outputs then untouched).
int audio_queue_state(uint32_t* queued_bytes, int* channels);
