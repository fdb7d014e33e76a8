/*
 * Compares a rendered picture with a golden PPM file and, where they differ, leaves evidence for a
 * person to look at. The comparison reads the golden file into 0xRRGGBB words, checks the size,
 * then walks the pixels once, counting differences and building a diff picture along the way. On a
 * mismatch the actual picture and the diff go to the temporary directory, and the failure message
 * names both. With VORN_REWRITE_GOLDEN set to 1 the golden file is written from the given picture
 * instead, and nothing is compared.
 */
#include "tests/support/golden_picture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/os_file.h"
#include "tests/support/files.h"

namespace kt_test {

namespace {

// Only the exact text "1" turns rewriting on; unset, empty or "true" leaves the comparison in
// force.
bool rewriting() {
  const char* v = std::getenv("VORN_REWRITE_GOLDEN");
  return v && std::strcmp(v, "1") == 0;
}

// The directory is cut first, so a dot in a folder name does no harm: "a.b/road.ppm" gives "road".
std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string output_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Skips blanks and "#" comments of a PPM header, then reads a number.
bool header_number(const std::string& bytes, size_t* at, int* value) {
  while (*at < bytes.size()) {
    char ch = bytes[*at];
    if (ch == '#') {
      while (*at < bytes.size() && bytes[*at] != '\n') ++*at;
    } else if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
      ++*at;
    } else {
      break;
    }
  }
  size_t start = *at;
  long n = 0;
  // The bound stops the number at seven digits, at most 9,999,999, so it fits an int.
  while (*at < bytes.size() && bytes[*at] >= '0' && bytes[*at] <= '9' && n < 1000000) {
    n = n * 10 + (bytes[*at] - '0');
    ++*at;
  }
  *value = int(n);
  // False when no digit was found.
  return *at > start;
}

// Quarters each channel; the mask drops the bits shifted in from the channel above. 0x80FF40
// becomes 0x203F10. No channel exceeds 0x3F, so a matching pixel never looks like the diff's pure
// red.
uint32_t dim(uint32_t p) { return (p >> 2) & 0x3F3F3F; }

}  // namespace

// "tests/a/b_test.cpp" gives "tests/a/golden"; a bare file name gives "./golden".
std::string golden_dir(const char* test_source) {
  std::string s = test_source;
  size_t slash = s.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : s.substr(0, slash)) + "/golden";
}

// On failure the outputs keep their old values, as they are set only after every check has passed.
bool read_ppm(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height) {
  std::string bytes = file_bytes(path);
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
  size_t at = 2;
  int w = 0, h = 0, maxval = 0;
  if (!header_number(bytes, &at, &w) || !header_number(bytes, &at, &h) ||
      !header_number(bytes, &at, &maxval) || maxval != 255 || w <= 0 || h <= 0) {
    return false;
  }
  // Just one byte is skipped, since a first pixel byte may itself equal a blank or "#".
  at++;  // the one blank after maxval
  size_t n = size_t(w) * size_t(h);
  if (bytes.size() < at + 3 * n) return false;
  pixels->resize(n);
  for (size_t i = 0; i < n; i++) {
    // Read as unsigned, because a plain char of 0x80 or more could be negative and spill into the
    // higher channels.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 3 * i);
    (*pixels)[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  *width = w;
  *height = h;
  return true;
}

bool write_ppm(const std::string& path, const uint32_t* pixels, int width, int height) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; i++) {
    bytes += char((pixels[i] >> 16) & 0xFF);
    bytes += char((pixels[i] >> 8) & 0xFF);
    bytes += char(pixels[i] & 0xFF);
  }
  return os_file_replace(path.c_str(), bytes.data(), bytes.size()) == 0;
}

::testing::AssertionResult golden_picture_matches(const std::string& path, const uint32_t* pixels,
                                                  int width, int height) {
  if (rewriting()) {
    if (write_ppm(path, pixels, width, height)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "could not rewrite " << path;
  }
  std::vector<uint32_t> want;
  int w = 0, h = 0;
  if (!read_ppm(path, &want, &w, &h)) {
    return ::testing::AssertionFailure()
           << "no readable golden picture at " << path << " (VORN_REWRITE_GOLDEN=1 writes it)";
  }
  if (w != width || h != height) {
    return ::testing::AssertionFailure() << path << " is " << w << " x " << h << ", the picture "
                                         << width << " x " << height;
  }
  size_t n = size_t(w) * size_t(h), differ = 0, first = 0;
  std::vector<uint32_t> diff(n);
  for (size_t i = 0; i < n; i++) {
    // Pixels read from the file have a zero top byte, so the given picture's top byte is masked
    // off before comparing.
    uint32_t got = pixels[i] & 0xFFFFFF;
    diff[i] = got == want[i] ? dim(want[i]) : 0xFF0000;
    // The count goes up only on a difference, and the first one also records its index.
    if (got != want[i] && differ++ == 0) first = i;
  }
  if (differ == 0) return ::testing::AssertionSuccess();
  std::string stem = output_dir() + "/" + base_name(path);
  bool wrote = write_ppm(stem + ".actual.ppm", pixels, width, height) &&
               write_ppm(stem + ".diff.ppm", diff.data(), width, height);
  char where[96];
  // The index becomes column and row: at width 640, index 1283 is (3, 2).
  std::snprintf(where, sizeof where, "first at (%zu, %zu): 0x%06X, golden 0x%06X", first % size_t(w),
                first / size_t(w), pixels[first] & 0xFFFFFF, want[first]);
  return ::testing::AssertionFailure()
         << differ << " pixels differ from " << path << ", " << where << "; "
         << (wrote ? "picture and diff written to " + stem + ".actual.ppm and " + stem + ".diff.ppm"
                   : "could not write the diff picture beside " + stem);
}

}  // namespace kt_test
