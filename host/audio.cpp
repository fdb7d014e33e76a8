// The game-audio queue, not yet opened: no device plays, so pacing keeps
// the plain field period.
#include "host/audio.h"

int audio_queue_state(uint32_t*, int*) { return 0; }
