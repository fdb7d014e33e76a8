// The MPEG decoder: the frame scanner on frames, garbage and cut bytes;
// every encoding of the music tests decoded at its own rate and channels;
// and a handle rebuilt from its trail, which goes on decoding the same bits
// as the handle that was fed the stream.
#include "sound/dmb/mpeg.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/runtime/files.h"
#include "tests/support/sound/mpeg_fixture.h"

namespace {

class Mpeg : public ::testing::Test {
 protected:
  kt_test::scratch_dir dir_{"mpeg"};
};

TEST_F(Mpeg, TheScannerFindsWholeFramesFromAnyOffset) {
  const std::vector<uint8_t> bytes = kt_test::encode_sine(dir_.path(), {"mp3", false, 44100, 2, 128}, 0.2);
  const std::vector<uint32_t> frames = kt_test::mpeg_frame_offsets(bytes);
  ASSERT_GT(frames.size(), 5u);
  EXPECT_EQ(frames[0], 0u);
  mpeg_header h;
  ASSERT_EQ(mpeg_scan(bytes.data() + frames[2], bytes.size() - frames[2], &h), 1);
  EXPECT_EQ(h.offset, 0u);
  EXPECT_EQ(h.bytes, frames[3] - frames[2]);
  EXPECT_EQ(h.hz, 44100);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.samples, 1152);

  // Behind bytes that hold no header, the frame is found past them.
  std::vector<uint8_t> prefixed(300, 0x00);
  prefixed.insert(prefixed.end(), bytes.begin() + frames[2], bytes.begin() + frames[4]);
  ASSERT_EQ(mpeg_scan(prefixed.data(), prefixed.size(), &h), 1);
  EXPECT_EQ(h.offset, 300u);
  // A frame cut short is not taken (the scanner may find a false sync in
  // its audio bytes further on); no header at all: no frame left.
  const int cut = mpeg_scan(bytes.data() + frames[2], frames[3] - frames[2] - 1, &h);
  EXPECT_TRUE(cut == 0 || h.offset > 0);
  const std::vector<uint8_t> zeros(4096, 0), sync(4096, 0xFF);
  EXPECT_EQ(mpeg_scan(zeros.data(), zeros.size(), &h), 0);
  EXPECT_EQ(mpeg_scan(sync.data(), sync.size(), &h), 0) << "0xFF bytes are no valid header";
  EXPECT_EQ(mpeg_scan(nullptr, 100, &h), 0);
}

TEST_F(Mpeg, EveryEncodingDecodesAtItsRateAndChannels) {
  for (const kt_test::mpeg_encoding& e : kt_test::mpeg_encodings()) {
    SCOPED_TRACE(e.name);
    const std::vector<uint8_t> bytes = kt_test::encode_sine(dir_.path(), e, 0.5);
    mpeg_decoder* d = mpeg_decoder_new();
    ASSERT_NE(d, nullptr);
    int16_t pcm[k_mpeg_pcm_samples];
    uint64_t at = 0, samples = 0;
    int32_t peak = 0;
    mpeg_frame_info info;
    for (;;) {
      const int n = mpeg_decode_frame(d, bytes.data() + at, bytes.size() - at, pcm, &info);
      if (info.frame_bytes <= 0) break;
      at += uint64_t(info.frame_bytes);
      EXPECT_EQ(info.hz, e.hz);
      EXPECT_EQ(info.channels, e.channels);
      samples += uint64_t(n);
      for (int i = 0; i < n * info.channels; i++) peak = std::max(peak, std::abs(int32_t(pcm[i])));
    }
    EXPECT_EQ(at, bytes.size()) << "every byte belongs to a frame";
    EXPECT_GE(samples, uint64_t(e.hz / 2));
    EXPECT_LE(samples, uint64_t(e.hz / 2 + 4 * 1152));
    EXPECT_GT(peak, 8000) << "the sine of 12,000 comes out";
    mpeg_decoder_free(d);
  }
}

// The stream the trail's view serves.
const std::vector<uint8_t>* g_stream;

const uint8_t* view(uint32_t address, uint32_t* available) {
  if (address >= g_stream->size()) return *available = 0, nullptr;
  *available = uint32_t(g_stream->size() - address);
  return g_stream->data() + address;
}

TEST_F(Mpeg, ATrailRebuildsTheDecoderAcrossSwaps) {
  const std::vector<uint8_t> bytes = kt_test::encode_sine(dir_.path(), {"mp3", false, 48000, 2, 0}, 4.0);
  g_stream = &bytes;
  const std::vector<uint32_t> frames = kt_test::mpeg_frame_offsets(bytes);
  ASSERT_GT(frames.size(), 150u);
  mpeg_decoder* fed = mpeg_decoder_new();
  mpeg_decoder* rebuilt = mpeg_decoder_new();
  mpeg_trail trail, copy;
  mpeg_trail_reset(fed, &trail);
  int16_t a[k_mpeg_pcm_samples], b[k_mpeg_pcm_samples];
  mpeg_frame_info info;
  // Every 7th frame a handle is rebuilt from a copy of the trail; over the
  // next three frames it gives the bits the fed handle gives.
  uint32_t compare_until = 0;
  for (uint32_t i = 0; i < frames.size(); i++) {
    ASSERT_LE(trail.count, k_mpeg_trail_max);
    if (i % 7 == 0) {
      std::memcpy(&copy, &trail, sizeof copy);
      ASSERT_EQ(mpeg_trail_load(rebuilt, &copy, view), 1) << i;
      compare_until = i + 3;
    }
    const uint32_t at = frames[i];
    const int n = mpeg_trail_decode(fed, &trail, bytes.data() + at, bytes.size() - at, at, a, &info, view);
    if (i >= compare_until) continue;
    const int m = mpeg_trail_decode(rebuilt, &copy, bytes.data() + at, bytes.size() - at, at, b, &info, view);
    ASSERT_EQ(n, m) << "frame " << i;
    ASSERT_EQ(std::memcmp(a, b, size_t(n) * 2 * size_t(info.channels)), 0) << "frame " << i;
  }
  EXPECT_EQ(trail.tag, k_mpeg_trail_tag);
  // A trail without its tag resets the decoder and the trail.
  std::memset(&copy, 0, sizeof copy);
  copy.count = 5;
  EXPECT_EQ(mpeg_trail_load(rebuilt, &copy, view), 0);
  EXPECT_EQ(copy.count, 0u);
  EXPECT_EQ(copy.tag, k_mpeg_trail_tag);
  mpeg_decoder_free(fed);
  mpeg_decoder_free(rebuilt);
}

}  // namespace
