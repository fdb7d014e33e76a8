// MPEG fixtures made at test time: a sine written to a WAV by the test and
// encoded by lame (MP3) or twolame (MP2), and the frames of the result.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

struct mpeg_encoding {
  const char* name;  // for the test's trace
  bool mp2;          // twolame, else lame
  int hz;
  int channels;
  // A constant bitrate in kbps, or 0 for lame's variable bitrate.
  int kbps;
};

// The encodings the music tests run over: MP3 and MP2; 32, 44.1 and 48 kHz;
// mono and stereo; one at 32 kbps and one VBR.
const std::vector<mpeg_encoding>& mpeg_encodings();

// A WAV of a sine (Hz, amplitude out of 32767), the left channel at
// frequency and the right at 1.5 times it.
void write_sine_wav(const std::string& path, int hz, int channels, double seconds, double frequency,
                    int amplitude);

// The sine encoded in dir; empty (with a gtest failure) when the encoder
// failed.
std::vector<uint8_t> encode_sine(const std::string& dir, const mpeg_encoding& e, double seconds,
                                 double frequency = 440.0);

// The offsets of the frames our scanner finds in the bytes, in order.
std::vector<uint32_t> mpeg_frame_offsets(const std::vector<uint8_t>& bytes);

}  // namespace kt_test
