// The MPEG audio decoder of the music board and the custom soundtrack: our
// own frame header scanner in front of libmpg123 in feed mode, one frame at
// a time. Every handle uses the same named decoder, so that every CPU gives
// the same samples, and produces signed 16-bit samples at the stream's own
// rate, mono or stereo, quietly and without gapless trimming.
//
// The decoder's inner state cannot be saved as bytes, so a decoder that a
// save state has to rebuild keeps a trail instead (mpeg_trail): the
// addresses of the frames its present handle was fed. Every 64 frames the
// handle is swapped for a fresh one primed with the last 16, output
// dropped, so the trail stays short; priming a fresh handle with the trail
// rebuilds the decoder exactly.
#pragma once
#include <cstdint>

// The most samples one frame holds per channel, and in all.
constexpr int k_mpeg_frame_samples = 1152;
constexpr int k_mpeg_pcm_samples = 2 * k_mpeg_frame_samples;

// One frame header found by the scanner.
struct mpeg_header {
  uint32_t offset;  // bytes skipped before the frame
  uint32_t bytes;   // the frame's own length, header included
  int32_t channels;  // 1 or 2
  int32_t hz;
  int32_t samples;  // per channel
};

// Finds the first whole frame in data[0, n): a valid header whose frame
// ends within n. 1 with the header, or 0 when no frame is left.
int mpeg_scan(const uint8_t* data, uint64_t n, mpeg_header* out);

// What one decode did.
struct mpeg_frame_info {
  int32_t frame_bytes;  // bytes used, skipped ones included; 0 = no frame left
  int32_t channels;
  int32_t hz;
};

struct mpeg_decoder;

// A decoder with a handle of its own; null (with a log line) when the
// library or the handle cannot be had. Freed by mpeg_decoder_free.
mpeg_decoder* mpeg_decoder_new();
void mpeg_decoder_free(mpeg_decoder* d);
// A fresh handle: what was fed before is forgotten. 0 when no handle could
// be made (decodes then give nothing).
int mpeg_decoder_reset(mpeg_decoder* d);

// Decodes the first frame of data[0, n) into pcm (interleaved by channel).
// Returns the samples per channel, 0 when the frame gave none (the library
// wanted more or gave no output); info says the bytes used and the frame's
// channels and rate.
int mpeg_decode_frame(mpeg_decoder* d, const uint8_t* data, uint64_t n, int16_t pcm[k_mpeg_pcm_samples],
                      mpeg_frame_info* info);

// ---- the trail that rebuilds a decoder ----

constexpr uint32_t k_mpeg_trail_tag = 0x4C52544Du;  // "MTRL"
constexpr uint32_t k_mpeg_swap_frames = 64;
constexpr uint32_t k_mpeg_prime_frames = 16;
constexpr uint32_t k_mpeg_trail_max = k_mpeg_prime_frames + k_mpeg_swap_frames;

// Host bytes, little-endian, at the start of the decoder region of the
// music board's record; the rest of the region is zero.
struct mpeg_trail {
  uint32_t tag;         // k_mpeg_trail_tag, or 0 for no trail
  uint32_t since_swap;  // frames fed since the last swap
  uint32_t count;       // addresses held, at most k_mpeg_trail_max
  uint32_t address[k_mpeg_trail_max];  // oldest first
};
static_assert(sizeof(mpeg_trail) == 332);

// The bytes at an address of the stream, and how many may be read there
// (0 when none): how a primed handle finds its frames again.
using mpeg_view_fn = const uint8_t* (*)(uint32_t address, uint32_t* available);

// A fresh handle and an empty trail.
void mpeg_trail_reset(mpeg_decoder* d, mpeg_trail* t);
// mpeg_decode_frame at the stream's address with the frame noted in the
// trail, and the handle swapped after every 64 frames.
int mpeg_trail_decode(mpeg_decoder* d, mpeg_trail* t, const uint8_t* data, uint64_t n, uint32_t address,
                      int16_t pcm[k_mpeg_pcm_samples], mpeg_frame_info* info, mpeg_view_fn view);
// A loaded trail: a fresh handle primed with its frames, output dropped. A
// trail without its tag, or one that does not hold together, resets the
// decoder and the trail instead. 1 when the trail was primed.
int mpeg_trail_load(mpeg_decoder* d, mpeg_trail* t, mpeg_view_fn view);
