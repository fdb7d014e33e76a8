// The custom soundtrack: with the game's soundtrack option on, ten music
// cues play MP3 files from a "Music" folder beside the program in place of
// the game's music. Nine replace the music board's tunes and follow its
// volume and channel mode; the attract cue replaces the sound board's
// output. Files are named by their track number: "07 extra.mp3" is track
// 7. The player decodes one frame at a time, resamples to 44,100 Hz and
// adds one sample per call into the mixer's music sum. A test may stand in
// for the player.
#pragma once
#include <cstdint>

// 1 for a music cue: any word whose bits 16-23 are 0xAF, the word 0xA01000
// exactly, or low 24 bits of 0xA00340, 0xA00002, 0xA01144 or 0xA01154.
// Main thread, any time.
int cm_is_cue(uint32_t command);

// The mixer's thread: a released cue with its soundtrack flag; the track's
// sample added into the music accumulators; whether the track replaces the
// music board's output or the sound board's.
void cm_cue(uint32_t command, uint32_t flag);
void cm_sample(int32_t* left, int32_t* right);
// Nothing to mix: no stand-in, no track playing or decoding, so that
// neither mute holds and a sample adds nothing. A cue can change it.
bool cm_silent();
int cm_mutes_dmb();
int cm_mutes_ssp();
// Main thread, while the mixer is idle: the track stops.
void cm_stop();

// Tests only: a player played by the test, whose calls take the place of
// the ones above (stop may be null); null removes it.
struct cm_stand_in {
  void (*cue)(uint32_t command, uint32_t flag);
  void (*sample)(int32_t* left, int32_t* right);
  int (*mutes_dmb)();
  int (*mutes_ssp)();
  void (*stop)();
};
void cm_set_stand_in(const cm_stand_in* player);
