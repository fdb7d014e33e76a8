/*
 * Makes test audio in three stages: a 16-bit PCM WAV is written, an external encoder turns it into
 * MP3 or MP2, and the resulting file is read back into memory. The frame offsets come from running
 * the scanner over those bytes. The encoders are started through the shell, so lame and twolame
 * must be on the path for encode_sine() to succeed.
 */
#include "tests/support/sound/mpeg_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "sound/dmb/mpeg.h"
#include "tests/support/runtime/files.h"

namespace kt_test {

namespace {

void put16(FILE* f, uint32_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

void put32(FILE* f, uint32_t v) {
  put16(f, v & 0xFFFF);
  put16(f, v >> 16);
}

}  // namespace

const std::vector<mpeg_encoding>& mpeg_encodings() {
  static const std::vector<mpeg_encoding> list = {
      {"mp3 44.1 kHz stereo 128", false, 44100, 2, 128}, {"mp3 32 kHz mono 32", false, 32000, 1, 32},
      {"mp3 48 kHz stereo VBR", false, 48000, 2, 0},     {"mp2 48 kHz stereo 192", true, 48000, 2, 192},
      {"mp2 32 kHz mono 64", true, 32000, 1, 64},        {"mp2 44.1 kHz stereo 128", true, 44100, 2, 128},
  };
  return list;
}

void write_sine_wav(const std::string& path, int hz, int channels, double seconds, double frequency,
                    int amplitude) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  const uint32_t frames = uint32_t(seconds * hz);
  // Two bytes for each channel of each frame: one second of 44.1 kHz stereo is 176400 bytes.
  const uint32_t data_bytes = frames * uint32_t(channels) * 2;
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own eight-byte header, so it is the other 36 header bytes plus
  // the samples.
  put32(f, 36 + data_bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  // Format 1 is plain PCM.
  put16(f, 1);
  put16(f, uint32_t(channels));
  put32(f, uint32_t(hz));
  put32(f, uint32_t(hz * channels * 2));
  put16(f, uint32_t(channels * 2));
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, data_bytes);
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < frames; i++) {
    for (int c = 0; c < channels; c++) {
      // With the default 440 Hz the right channel carries 660 Hz, so swapped or merged channels
      // can be told apart.
      const double w = 2 * pi * frequency * (c ? 1.5 : 1.0) * i / hz;
      put16(f, uint32_t(int16_t(std::lround(amplitude * std::sin(w)))) & 0xFFFF);
    }
  }
  std::fclose(f);
}

std::vector<uint8_t> encode_sine(const std::string& dir, const mpeg_encoding& e, double seconds,
                                 double frequency) {
  // The names are fixed, so a second call in the same directory overwrites the first call's files;
  // the returned bytes are a copy and stay valid.
  const std::string wav = dir + "/sine.wav", out = dir + (e.mp2 ? "/sine.mp2" : "/sine.mp3");
  write_sine_wav(wav, e.hz, e.channels, seconds, frequency, 12000);
  char command[1024];
  // lame takes its resample rate in kHz: 44100 becomes 44.1. Naming the rate keeps lame from
  // choosing a lower one at a low bitrate.
  const double khz = e.hz / 1000.0;
  if (e.mp2) {
    std::snprintf(command, sizeof command, "twolame --quiet -b %d %s '%s' '%s' 2>&1", e.kbps,
                  e.channels == 1 ? "-m m" : "", wav.c_str(), out.c_str());
  } else if (e.kbps) {
    std::snprintf(command, sizeof command, "lame --quiet --resample %g -b %d --cbr %s '%s' '%s' 2>&1", khz, e.kbps,
                  e.channels == 1 ? "-m m" : "", wav.c_str(), out.c_str());
  } else {
    std::snprintf(command, sizeof command, "lame --quiet --resample %g -V 4 '%s' '%s' 2>&1", khz, wav.c_str(),
                  out.c_str());
  }
  // gtest's ASSERT macros need a void function, so these are EXPECTs and a failure still reaches
  // the return.
  EXPECT_EQ(std::system(command), 0) << command;
  const std::string bytes = file_bytes(out);
  EXPECT_FALSE(bytes.empty()) << command;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint32_t> mpeg_frame_offsets(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> offsets;
  uint64_t at = 0;
  mpeg_header h;
  while (at < bytes.size() && mpeg_scan(bytes.data() + at, bytes.size() - at, &h)) {
    // The scanner's offset counts from where the scan began. A 417-byte frame found 100 bytes in
    // is recorded at 100, and the next scan starts at 517.
    offsets.push_back(uint32_t(at + h.offset));
    at += h.offset + h.bytes;
  }
  return offsets;
}

}  // namespace kt_test
