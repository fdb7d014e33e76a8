// The MPEG frame decoder over libmpg123: the header scanner, one handle per
// decoder fed one whole frame at a time, and the trail of fed frames that
// rebuilds a handle after a load.
#include "sound/dmb/mpeg.h"

#include <mpg123.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/core/log.h"

namespace {

// The decoder every handle uses: the SIMD ones round differently, so only
// the plain one gives the same samples on every CPU.
constexpr const char* k_decoder_name = "generic";

// Kilobits per second by [MPEG-1?][layer 1-3 as 0-2][index 1-14].
constexpr uint16_t k_bitrates[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
};
// Hertz by [version bits][index]; version bits 1 are reserved.
constexpr int32_t k_rates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// The header at p (4 bytes), or 0 when it is none. Free-format frames
// (bitrate index 0) have no length of their own and are not taken.
int parse_header(const uint8_t* p, mpeg_header* h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;
  const int layer_bits = (p[1] >> 1) & 3;
  const int bitrate_index = p[2] >> 4;
  const int rate_index = (p[2] >> 2) & 3;
  if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  if ((p[3] & 3) == 2) return 0;  // reserved emphasis
  const int layer = 4 - layer_bits;
  const bool mpeg1 = version == 3;
  const uint32_t bitrate = uint32_t(k_bitrates[mpeg1][layer - 1][bitrate_index]) * 1000;
  const uint32_t hz = uint32_t(k_rates[version][rate_index]);
  const uint32_t padding = (p[2] >> 1) & 1;
  if (layer == 1) {
    h->bytes = (12 * bitrate / hz + padding) * 4;
    h->samples = 384;
  } else if (layer == 2 || mpeg1) {
    h->bytes = 144 * bitrate / hz + padding;
    h->samples = 1152;
  } else {
    h->bytes = 72 * bitrate / hz + padding;
    h->samples = 576;
  }
  h->hz = int32_t(hz);
  h->channels = (p[3] >> 6) == 3 ? 1 : 2;
  return 1;
}

std::once_flag g_library_once;
bool g_library_ok;

void library_init() {
  g_library_ok = mpg123_init() == MPG123_OK;
  if (!g_library_ok) kt_log_write("[mpeg] the MPEG decoder library did not start: no MPEG audio\n");
}

// A handle fed whole frames: our own signed 16-bit output at every rate,
// mono or stereo; no messages, no gapless trimming, no resampling, no
// read-ahead for the next header (the next frame is not fed yet) and no
// resync inside the library (we feed whole frames we found).
mpg123_handle* handle_new() {
  std::call_once(g_library_once, library_init);
  if (!g_library_ok) return nullptr;
  int error = 0;
  mpg123_handle* h = mpg123_new(k_decoder_name, &error);
  if (!h) {
    kt_log_write("[mpeg] no MPEG decoder handle (%s)\n", mpg123_plain_strerror(error));
    return nullptr;
  }
  const long flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_NO_RESYNC;
  bool ok = mpg123_param(h, MPG123_FLAGS, flags, 0) == MPG123_OK && mpg123_open_feed(h) == MPG123_OK &&
            mpg123_format_none(h) == MPG123_OK;
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; ok && i < rate_count; i++) {
    ok = mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
  }
  if (!ok) {
    kt_log_write("[mpeg] the MPEG decoder handle could not be set up (%s)\n", mpg123_strerror(h));
    mpg123_delete(h);
    return nullptr;
  }
  return h;
}

// Feeds one frame and takes what it gives: the samples per channel, 0
// when the library wants more or gives nothing.
int feed_frame(mpg123_handle* h, const uint8_t* frame, uint32_t bytes, int channels,
               int16_t pcm[k_mpeg_pcm_samples]) {
  if (!h || mpg123_feed(h, frame, bytes) != MPG123_OK) return 0;
  for (int tries = 0; tries < 4; tries++) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t audio_bytes = 0;
    const int r = mpg123_decode_frame(h, &number, &audio, &audio_bytes);
    if (r == MPG123_NEW_FORMAT) continue;
    if (r != MPG123_OK || !audio || audio_bytes == 0) return 0;
    const size_t frame_bytes = size_t(channels) * 2;
    size_t samples = audio_bytes / frame_bytes;
    if (samples > size_t(k_mpeg_frame_samples)) samples = k_mpeg_frame_samples;
    if (pcm) std::memcpy(pcm, audio, samples * frame_bytes);
    return int(samples);
  }
  return 0;
}

}  // namespace

int mpeg_scan(const uint8_t* data, uint64_t n, mpeg_header* out) {
  if (!data) return 0;
  for (uint64_t i = 0; i + 4 <= n; i++) {
    mpeg_header h;
    if (data[i] != 0xFF || !parse_header(data + i, &h)) continue;
    if (uint64_t(h.bytes) > n - i) continue;
    h.offset = uint32_t(i);
    *out = h;
    return 1;
  }
  return 0;
}

struct mpeg_decoder {
  mpg123_handle* handle;
};

mpeg_decoder* mpeg_decoder_new() {
  auto* d = static_cast<mpeg_decoder*>(std::calloc(1, sizeof(mpeg_decoder)));
  if (!d) return nullptr;
  d->handle = handle_new();
  if (!d->handle) {
    std::free(d);
    return nullptr;
  }
  return d;
}

void mpeg_decoder_free(mpeg_decoder* d) {
  if (!d) return;
  if (d->handle) mpg123_delete(d->handle);
  std::free(d);
}

int mpeg_decoder_reset(mpeg_decoder* d) {
  if (!d) return 0;
  if (d->handle) mpg123_delete(d->handle);
  d->handle = handle_new();
  return d->handle ? 1 : 0;
}

namespace {

int decode_found(mpeg_decoder* d, const uint8_t* data, const mpeg_header& h, int16_t pcm[k_mpeg_pcm_samples],
                 mpeg_frame_info* info) {
  info->frame_bytes = int32_t(h.offset + h.bytes);
  info->channels = h.channels;
  info->hz = h.hz;
  return feed_frame(d ? d->handle : nullptr, data + h.offset, h.bytes, h.channels, pcm);
}

}  // namespace

int mpeg_decode_frame(mpeg_decoder* d, const uint8_t* data, uint64_t n, int16_t pcm[k_mpeg_pcm_samples],
                      mpeg_frame_info* info) {
  mpeg_header h;
  *info = {};
  if (!mpeg_scan(data, n, &h)) return 0;
  return decode_found(d, data, h, pcm, info);
}

// ---- the trail ----

namespace {

// Feeds the frame at a stream address to the handle, output dropped. 0
// when no whole frame starts there.
int prime_one(mpg123_handle* h, uint32_t address, mpeg_view_fn view) {
  uint32_t available = 0;
  const uint8_t* p = view ? view(address, &available) : nullptr;
  mpeg_header header;
  if (!p || available < 4 || !parse_header(p, &header) || header.bytes > available) return 0;
  (void)feed_frame(h, p, header.bytes, header.channels, nullptr);
  return 1;
}

int prime(mpeg_decoder* d, const uint32_t* addresses, uint32_t count, mpeg_view_fn view) {
  if (!mpeg_decoder_reset(d)) return 0;
  for (uint32_t i = 0; i < count; i++) {
    if (!prime_one(d->handle, addresses[i], view)) return 0;
  }
  return 1;
}

void trail_clear(mpeg_trail* t) {
  std::memset(t, 0, sizeof *t);
  t->tag = k_mpeg_trail_tag;
}

}  // namespace

void mpeg_trail_reset(mpeg_decoder* d, mpeg_trail* t) {
  (void)mpeg_decoder_reset(d);
  trail_clear(t);
}

int mpeg_trail_decode(mpeg_decoder* d, mpeg_trail* t, const uint8_t* data, uint64_t n, uint32_t address,
                      int16_t pcm[k_mpeg_pcm_samples], mpeg_frame_info* info, mpeg_view_fn view) {
  mpeg_header h;
  *info = {};
  if (!mpeg_scan(data, n, &h)) return 0;
  const int samples = decode_found(d, data, h, pcm, info);
  if (t->count == k_mpeg_trail_max) {
    // Cannot happen with the swap below; kept so the array never overruns.
    std::memmove(t->address, t->address + 1, (k_mpeg_trail_max - 1) * sizeof t->address[0]);
    t->count--;
  }
  t->address[t->count++] = address + h.offset;
  t->since_swap++;
  if (t->since_swap < k_mpeg_swap_frames) return samples;
  // The swap: a fresh handle that has seen only the last 16 frames, which
  // is what a load rebuilds from the trail.
  const uint32_t keep = t->count < k_mpeg_prime_frames ? t->count : k_mpeg_prime_frames;
  std::memmove(t->address, t->address + (t->count - keep), keep * sizeof t->address[0]);
  std::memset(t->address + keep, 0, (k_mpeg_trail_max - keep) * sizeof t->address[0]);
  t->count = keep;
  t->since_swap = 0;
  if (!prime(d, t->address, t->count, view)) {
    // A frame that was just decoded is there again, so this does not fail
    // short of a library failure; the decoder then starts afresh.
    mpeg_trail_reset(d, t);
  }
  return samples;
}

int mpeg_trail_load(mpeg_decoder* d, mpeg_trail* t, mpeg_view_fn view) {
  const bool holds = t->tag == k_mpeg_trail_tag && t->count <= k_mpeg_trail_max &&
                     t->since_swap <= t->count && t->since_swap < k_mpeg_swap_frames;
  if (holds) {
    for (uint32_t i = t->count; i < k_mpeg_trail_max; i++) {
      if (t->address[i] != 0) {
        mpeg_trail_reset(d, t);
        return 0;
      }
    }
    if (prime(d, t->address, t->count, view)) return 1;
  }
  mpeg_trail_reset(d, t);
  return 0;
}
