// The music board's streamed mode: the MPEG ROM read from a file through
// eight pages. The pages go by use, frames that cross a page's end read
// whole, a read that fails gives silence, and the player's samples are
// those of the resident ROM.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/dmb/dmb.h"
#include "tests/support/files.h"
#include "tests/support/mpeg_fixture.h"

namespace {

constexpr uint32_t k_page = 65536;

class DmbStream : public ::testing::Test {
 protected:
  void SetUp() override { dmb_detach(); }
  void TearDown() override { dmb_detach(); }

  // The bytes to a file; its path.
  std::string write(const std::vector<uint8_t>& bytes, size_t count) {
    const std::string path = dir_ / "vorn_mpeg.bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(count));
    return path;
  }
  // Streams the image (the file holding its first count bytes) and
  // attaches the board to it.
  void attach_streamed(const std::vector<uint8_t>& image, size_t count) {
    ASSERT_EQ(dmb_stream_open(write(image, count).c_str(), image.size()), 0);
    dmb_init(program_, sizeof program_, nullptr, image.size());
    ASSERT_EQ(dmb_present(), 1);
  }
  static void set(uint8_t high_port, uint32_t a) {
    dmb_io_out(high_port, uint8_t(a >> 16));
    dmb_io_out(uint8_t(high_port + 1), uint8_t(a >> 8));
    dmb_io_out(uint8_t(high_port + 2), uint8_t(a));
  }
  static void play(uint32_t start, uint32_t end) {
    set(0xE2, start);
    set(0xE5, end);
    dmb_io_out(0xE0, 2);
  }
  static std::vector<int32_t> run(int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; i++) {
      int32_t l = 0, r = 0;
      dmb_sample(&l, &r);
      out.push_back(l);
      out.push_back(r);
    }
    return out;
  }
  // A section of a page that holds no frame: its one view, then a stop.
  static void touch(uint32_t page, uint32_t offset = 0) {
    play(page * k_page + offset, page * k_page + offset + 100);
    run(2);
    ASSERT_EQ(dmb_record()->playing, 0);
  }
  static uint64_t reads() {
    uint64_t r = 0, f = 0;
    dmb_stream_stats(&r, &f);
    return r;
  }
  static uint64_t failures() {
    uint64_t r = 0, f = 0;
    dmb_stream_stats(&r, &f);
    return f;
  }

  kt_test::scratch_dir dir_{"dmb_stream"};
  uint8_t program_[256] = {};
};

// Eight pages stay; a ninth takes the place of the one used longest ago,
// not of the one loaded first. From the middle of a page on the next one
// is read ahead.
TEST_F(DmbStream, PagesGoByTheirLastUse) {
  const std::vector<uint8_t> image(12 * k_page, 0);
  attach_streamed(image, image.size());
  for (uint32_t page = 0; page < 8; page++) touch(page);
  EXPECT_EQ(reads(), 8u);
  touch(0);
  EXPECT_EQ(reads(), 8u) << "a page held is not read again";
  touch(8);  // evicts page 1, the least recently used
  EXPECT_EQ(reads(), 9u);
  touch(0);
  EXPECT_EQ(reads(), 9u) << "page 0 was used again, so it stayed";
  touch(1);
  EXPECT_EQ(reads(), 10u);
  touch(10, 0x8000);  // page 10 and, read ahead, page 11
  EXPECT_EQ(reads(), 12u);
  touch(11);
  EXPECT_EQ(reads(), 12u);
  EXPECT_EQ(failures(), 0u);
}

// A page the file cannot give is counted and reads as no frame: the
// section ends in silence.
TEST_F(DmbStream, AFailedReadIsCountedAndGivesSilence) {
  const kt_test::mpeg_encoding e = {"mp3 44.1 kHz stereo 128", false, 44100, 2, 128};
  const std::vector<uint8_t> mp3 = kt_test::encode_sine(dir_.path(), e, 0.5);
  ASSERT_FALSE(mp3.empty());
  std::vector<uint8_t> image(4 * k_page, 0);
  std::copy(mp3.begin(), mp3.end(), image.begin() + 2 * k_page);
  // The file ends inside page 1: page 2, where the frames lie, is missing.
  attach_streamed(image, k_page + 100);
  play(2 * k_page, uint32_t(2 * k_page + mp3.size()));
  for (int32_t v : run(4000)) ASSERT_EQ(v, 0);
  EXPECT_EQ(dmb_record()->playing, 0);
  EXPECT_EQ(failures(), 1u);
  // The page past the file's own end is a short read as well.
  touch(1);
  EXPECT_EQ(failures(), 2u);
}

// Streamed, the player gives the resident ROM's samples bit for bit,
// across page ends and loop jumps, for every encoding.
TEST_F(DmbStream, TheSamplesAreTheResidentROMs) {
  for (const kt_test::mpeg_encoding& e : kt_test::mpeg_encodings()) {
    SCOPED_TRACE(e.name);
    const std::vector<uint8_t> mp3 = kt_test::encode_sine(dir_.path(), e, 4.0);
    ASSERT_FALSE(mp3.empty());
    // Placed to cross the first page's end past the read-ahead point.
    const uint32_t at = k_page - 3000;
    std::vector<uint8_t> image(at + mp3.size() + k_page, 0);
    std::copy(mp3.begin(), mp3.end(), image.begin() + at);
    const std::vector<uint32_t> frames = kt_test::mpeg_frame_offsets(mp3);
    ASSERT_GT(frames.size(), 40u);
    const auto session = [&] {
      play(at, uint32_t(at + mp3.size()));
      set(0xE2, at + frames[20]);
      set(0xE5, at + frames[frames.size() - 2]);
      return run(6 * 44100);
    };
    dmb_detach();
    dmb_init(program_, sizeof program_, image.data(), image.size());
    const std::vector<int32_t> resident = session();
    int32_t peak = 0;
    for (int32_t v : resident) peak = std::max(peak, std::abs(v));
    ASSERT_GT(peak, 1000) << "the section plays";
    dmb_detach();
    attach_streamed(image, image.size());
    // The file serves even with an image given.
    dmb_init(program_, sizeof program_, image.data(), image.size());
    ASSERT_EQ(session(), resident);
    EXPECT_EQ(failures(), 0u);
    EXPECT_GE(reads(), 2u);
  }
}

// A file that cannot be opened leaves nothing open: the board without an
// image stays absent, and a later open starts from nothing.
TEST_F(DmbStream, AFailedOpenKeepsNothing) {
  EXPECT_EQ(dmb_stream_open((dir_ / "missing.bin").c_str(), 8192), -1);
  EXPECT_EQ(dmb_stream_open(nullptr, 8192), -1);
  dmb_init(program_, sizeof program_, nullptr, 8192);
  EXPECT_EQ(dmb_present(), 0);
  const std::vector<uint8_t> image(2 * k_page, 0);
  const std::string path = write(image, image.size());
  ASSERT_EQ(dmb_stream_open(path.c_str(), 4095), 0);
  EXPECT_EQ(dmb_stream_open(path.c_str(), 4095), 0) << "already open";
  dmb_init(program_, sizeof program_, nullptr, 4095);
  EXPECT_EQ(dmb_present(), 0) << "a stream under 4,096 bytes is refused";
  dmb_init(program_, sizeof program_, nullptr, image.size());
  EXPECT_EQ(dmb_present(), 1);
  EXPECT_EQ(reads(), 0u);
}

}  // namespace
