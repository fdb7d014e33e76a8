// Golden pictures: a test's picture (0x00RRGGBB pixels; the top byte is
// ignored) compared with a binary PPM kept beside the tests, or with another
// picture in memory, exactly or within a stated tolerance. On a failure the
// picture drawn and a diff picture (pixels past the tolerance red, the rest
// the expected picture dimmed) are written to $TMPDIR (else /tmp) and the
// failure says where, with the counts and the worst pixel.
//
// To rewrite the golden files on purpose, run the tests with
// VORN_REWRITE_GOLDEN=1: each picture compared with a golden file then
// replaces it and the comparison passes. (Not a "KT_"/"R3D_" name: the
// program removes those from the environment.)
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

// The folder "golden" beside a test source; pass __FILE__.
std::string golden_dir(const char* test_source);

// The pixels of a binary PPM (P6, maxval 255), gzip-compressed when the
// name ends ".gz" (large pictures of few colours keep small so); false
// when it cannot be read.
bool read_ppm(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height);
// Writes pixels as a binary PPM (replacing the file whole), compressed when
// the name ends ".gz"; false on failure.
bool write_ppm(const std::string& path, const uint32_t* pixels, int width, int height);

// How far two pictures may differ. A pixel counts as equal when none of its
// channels differs by more than channel; at most share (0 to 1) of the
// pixels may differ by more, and none by more than cap.
struct picture_tolerance {
  int channel = 0;
  double share = 0;
  int cap = 255;
};
// The CPU paths' pictures must match to the bit.
constexpr picture_tolerance k_exact_picture{0, 0, 0};

// Compares the picture with the golden file at path exactly (or rewrites
// it, see above).
::testing::AssertionResult golden_picture_matches(const std::string& path, const uint32_t* pixels,
                                                  int width, int height);
// The same within a tolerance; rewritten like the exact compare.
::testing::AssertionResult golden_picture_within(const std::string& path, const uint32_t* pixels, int width,
                                                 int height, const picture_tolerance& tolerance);
// Compares two pictures in memory (never rewritten); name names the
// pictures written on a failure.
::testing::AssertionResult pictures_within(const std::string& name, const uint32_t* pixels,
                                           const uint32_t* expected, int width, int height,
                                           const picture_tolerance& tolerance);

// A text golden file (a recorded call stream, one call a line): the text
// must equal the file's; rewritten like the pictures. On a failure the
// text is written to $TMPDIR (else /tmp) as <name>.actual.txt and the
// failure gives the first line that differs.
::testing::AssertionResult golden_text_matches(const std::string& path, const std::string& text);

}  // namespace kt_test
