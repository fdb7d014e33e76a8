// Golden pictures: a test's picture (0x00RRGGBB pixels) compared exactly
// with a binary PPM kept beside the tests. On a mismatch the picture drawn
// and a diff picture (differing pixels red, the rest the expected picture
// dimmed) are written to $TMPDIR (else /tmp) and the failure says where.
//
// To rewrite the golden files on purpose, run the tests with
// VORN_REWRITE_GOLDEN=1: each compared picture then replaces its file and
// the comparison passes. (Not a "KT_"/"R3D_" name: the program removes
// those from the environment.)
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

// The folder "golden" beside a test source; pass __FILE__.
std::string golden_dir(const char* test_source);

// The pixels of a binary PPM (P6, maxval 255); false when it cannot be read.
bool read_ppm(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height);
// Writes pixels as a binary PPM (replacing the file whole); false on failure.
bool write_ppm(const std::string& path, const uint32_t* pixels, int width, int height);

// Compares the picture with the golden file at path (or rewrites it, see
// above).
::testing::AssertionResult golden_picture_matches(const std::string& path, const uint32_t* pixels,
                                                  int width, int height);

}  // namespace kt_test
