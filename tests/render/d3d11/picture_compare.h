// Pictures of the Windows test: a binary PPM read or written, and a picture
// held to another within a tolerance of the same three bounds as the GL
// tests' golden pictures (tests/support/render/golden_picture.h, which stands on a
// test framework and POSIX files this build has neither of). Pixels are
// 0x00RRGGBB; the top byte is ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kt_test::wine {

// A pixel counts as equal when none of its channels differs by more than
// channel; at most share (0 to 1) of the pixels may differ by more, and none
// by more than cap.
struct tolerance {
  int channel = 0;
  double share = 0;
  int cap = 255;
};

// The pixels of a binary PPM (P6, maxval 255); false when it cannot be read.
bool read_ppm(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height);
// Writes pixels as a binary PPM; false when it cannot.
bool write_ppm(const std::string& path, const uint32_t* pixels, int width, int height);

// How two pictures of one size differ.
struct difference {
  size_t pixels = 0;     // in each picture
  size_t differing = 0;  // any channel differs
  size_t over = 0;       // past the tolerance's channel difference
  int largest = 0;       // the largest difference of a channel
  size_t worst = 0;      // the pixel of the largest difference
  bool within = false;   // inside the tolerance
};
difference compare(const uint32_t* pixels, const uint32_t* expected, int width, int height, const tolerance& t);
// "812 of 47616 pixels (1.71%) differ by more than 2 (allowed 3.00%), 990
// differ at all; the largest difference is 40 (cap 64) at (17, 3)".
std::string describe(const difference& d, const tolerance& t, int width);
// The diff picture: pixels past the tolerance red, the rest the expected
// picture dimmed.
std::vector<uint32_t> diff_picture(const uint32_t* pixels, const uint32_t* expected, size_t count, int channel);

}  // namespace kt_test::wine
