// Pictures of the Windows test. See picture_compare.h.
#include "tests/render/d3d11/picture_compare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kt_test::wine {

namespace {

// The largest difference of one channel between two pixels.
int channel_difference(uint32_t a, uint32_t b) {
  // Shifts 0, 8 and 16 take blue, green and red, so the top byte never counts. 0x102030 against
  // 0x10252E differs by 2, 5 and 0, which gives 5.
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8)
    most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return most;
}

// Skips blanks and "#" comments of a PPM header, then reads a number.
bool header_number(const std::vector<unsigned char>& bytes, size_t* at, int* value) {
  while (*at < bytes.size()) {
    const unsigned char ch = bytes[*at];
    if (ch == '#') {
      while (*at < bytes.size() && bytes[*at] != '\n') ++*at;
    } else if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
      ++*at;
    } else {
      break;
    }
  }
  const size_t start = *at;
  // The bound on n ends the loop after at most seven significant digits, before a 32-bit long
  // could overflow; further digits stay unread for the next call.
  long n = 0;
  while (*at < bytes.size() && bytes[*at] >= '0' && bytes[*at] <= '9' && n < 1000000)
    n = n * 10 + (bytes[(*at)++] - '0');
  *value = int(n);
  // False when no digit stood here, as at the end of the bytes.
  return *at > start;
}

// A file that cannot be opened gives no bytes, as an empty one does; read_ppm refuses both by
// their size.
std::vector<unsigned char> file_bytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  unsigned char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

bool read_ppm(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height) {
  const std::vector<unsigned char> bytes = file_bytes(path);
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
  size_t at = 2;
  int w = 0, h = 0, maxval = 0;
  if (!header_number(bytes, &at, &w) || !header_number(bytes, &at, &h) || !header_number(bytes, &at, &maxval) ||
      maxval != 255 || w <= 0 || h <= 0)
    return false;
  // Exactly one byte is skipped: a pixel byte may itself have the value of a blank or of '#', so
  // skipping blanks as in the header could eat pixels.
  ++at;  // the one blank after maxval
  const size_t n = size_t(w) * size_t(h);
  // The outputs are first written after this test, so a refused file leaves the caller's values as
  // they were. Bytes beyond the pixels are ignored.
  if (bytes.size() < at + 3 * n) return false;
  pixels->resize(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* p = bytes.data() + at + 3 * i;
    (*pixels)[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  *width = w;
  *height = h;
  return true;
}

bool write_ppm(const std::string& path, const uint32_t* pixels, int width, int height) {
  // Binary mode, since text mode on Windows would write each pixel byte of value 10 as two bytes.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  const size_t n = size_t(width) * size_t(height);
  std::vector<unsigned char> rgb(3 * n);
  for (size_t i = 0; i < n; ++i) {
    rgb[3 * i] = (pixels[i] >> 16) & 0xFF;
    rgb[3 * i + 1] = (pixels[i] >> 8) & 0xFF;
    rgb[3 * i + 2] = pixels[i] & 0xFF;
  }
  const bool written = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  // fclose comes first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only then.
  return std::fclose(f) == 0 && written;
}

difference compare(const uint32_t* pixels, const uint32_t* expected, int width, int height, const tolerance& t) {
  difference d;
  d.pixels = size_t(width) * size_t(height);
  for (size_t i = 0; i < d.pixels; ++i) {
    const int by = channel_difference(pixels[i], expected[i]);
    d.differing += by > 0;
    d.over += by > t.channel;
    // Strictly greater, so among equal differences the first pixel is kept.
    if (by > d.largest) d.largest = by, d.worst = i;
  }
  const double share = d.pixels ? double(d.over) / double(d.pixels) : 0.0;
  // An empty picture is never within. With a share of 0.005, 61 of 12288 pixels may be over but 62
  // may not, and a single pixel past the cap fails alone.
  d.within = d.pixels > 0 && share <= t.share && d.largest <= t.cap;
  return d;
}

// The width turns the worst pixel's index into x and y: index 761 at width 248 is (17, 3).
std::string describe(const difference& d, const tolerance& t, int width) {
  char text[320];
  const double share = d.pixels ? double(d.over) / double(d.pixels) : 0.0;
  std::snprintf(text, sizeof text,
                "%zu of %zu pixels (%.2f%%) differ by more than %d (allowed %.2f%%), %zu differ at all; the largest "
                "difference is %d (cap %d) at (%zu, %zu)",
                d.over, d.pixels, 100.0 * share, t.channel, 100.0 * t.share, d.differing, d.largest, t.cap,
                width > 0 ? d.worst % size_t(width) : 0, width > 0 ? d.worst / size_t(width) : 0);
  return text;
}

std::vector<uint32_t> diff_picture(const uint32_t* pixels, const uint32_t* expected, size_t count, int channel) {
  std::vector<uint32_t> diff(count);
  // Shifting by 2 quarters each channel, and the mask clears the bits that slid in from the
  // channel above: 0x80FF40 becomes 0x203F10.
  for (size_t i = 0; i < count; ++i)
    diff[i] = channel_difference(pixels[i], expected[i]) > channel ? 0xFF0000u : (expected[i] >> 2) & 0x3F3F3Fu;
  return diff;
}

}  // namespace kt_test::wine
