/*
 * Compares a drawn picture or text with a stored one and turns the outcome into a GoogleTest
 * result. The exact form calls the tolerant one with zero limits, and both tolerant forms end in
 * one compare, which counts the differences, decides, and writes files only on a failure. Golden
 * files pass through the PPM reader and writer, which share a header format and hand names ending
 * in ".gz" to zlib. An environment switch, read at each golden comparison, makes it store its
 * input and skip comparing.
 */
#include "tests/support/render/golden_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "os/os_file.h"
#include "tests/support/runtime/files.h"

namespace kt_test {

namespace {

// Only the exact value "1" switches rewriting on; "0", "true" or an empty value leaves the golden
// files alone.
bool rewriting() {
  const char* v = std::getenv("VORN_REWRITE_GOLDEN");
  return v && std::strcmp(v, "1") == 0;
}

// Cuts the last extension only: "/a/golden/title.ppm.gz" gives "title.ppm", so its failure picture
// is named "title.ppm.actual.ppm".
std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// An empty TMPDIR counts as unset. Callers add the slash that follows.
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
  // Stopping once n reaches 1000000 keeps the value at 9999999 or less, so it fits an int however
  // many digits the file holds.
  while (*at < bytes.size() && bytes[*at] >= '0' && bytes[*at] <= '9' && n < 1000000) {
    n = n * 10 + (bytes[*at] - '0');
    ++*at;
  }
  *value = int(n);
  // At least one digit must have been read; the end of the data or another character in its place
  // fails here.
  return *at > start;
}

// A quarter of each channel in one shift; the mask drops the bits that slide in from the channel
// above. 0xFF8040 shifts to 0x3FE010 and is masked to 0x3F2010.
uint32_t dim(uint32_t p) { return (p >> 2) & 0x3F3F3F; }

// The largest difference of one channel between two pixels.
int channel_difference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    most = std::max(most, d);
  }
  return most;
}

// Borrows both pictures, which must each hold width x height pixels and outlive the comparison.
struct picture_pair {
  const uint32_t* pixels;
  const uint32_t* expected;
  int width, height;
};

struct differences {
  size_t differing = 0;  // any channel differs
  size_t over = 0;       // past the tolerance's channel difference
  size_t first = 0;      // the first pixel past it
  size_t worst = 0;      // the pixel of the largest difference
  int worst_by = 0;
  std::vector<uint32_t> diff;  // the diff picture
};

differences count_differences(const picture_pair& p, const picture_tolerance& t) {
  differences d;
  size_t n = size_t(p.width) * size_t(p.height);
  d.diff.resize(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t got = p.pixels[i] & 0xFFFFFF, want = p.expected[i] & 0xFFFFFF;
    int by = channel_difference(got, want);
    d.differing += by > 0;
    // The strict comparison keeps the earliest of equally bad pixels; identical pictures leave
    // worst at 0.
    if (by > d.worst_by) d.worst_by = by, d.worst = i;
    bool over = by > t.channel;
    // The count goes up only for a pixel past the tolerance, and its old value of 0 marks the
    // first such pixel.
    if (over && d.over++ == 0) d.first = i;
    d.diff[i] = over ? 0xFF0000 : dim(want);
  }
  return d;
}

std::string pixel_text(const picture_pair& p, size_t i) {
  char text[80];
  // The index runs row by row, so in a picture 496 wide pixel 1000 is (8, 2).
  std::snprintf(text, sizeof text, "(%zu, %zu): 0x%06X, expected 0x%06X", i % size_t(p.width),
                i / size_t(p.width), p.pixels[i] & 0xFFFFFF, p.expected[i] & 0xFFFFFF);
  return text;
}

// The one comparison behind every form: passes within the tolerance, else
// writes the pictures under stem (the expected one too when with_expected)
// and says what differed.
::testing::AssertionResult compare(const std::string& what, const std::string& stem, const picture_pair& p,
                                   const picture_tolerance& t, bool with_expected) {
  differences d = count_differences(p, t);
  size_t n = size_t(p.width) * size_t(p.height);
  // An empty picture has a share of 0; dividing 0 by 0 would give a NaN, which fails every
  // comparison.
  double share = n ? double(d.over) / double(n) : 0.0;
  // Both limits must hold. With 190464 pixels and a share of 0.001, 190 pixels may pass the
  // channel tolerance, yet a single one beyond cap still fails.
  if (share <= t.share && d.worst_by <= t.cap) return ::testing::AssertionSuccess();
  bool wrote = write_ppm(stem + ".actual.ppm", p.pixels, p.width, p.height) &&
               write_ppm(stem + ".diff.ppm", d.diff.data(), p.width, p.height) &&
               (!with_expected || write_ppm(stem + ".expected.ppm", p.expected, p.width, p.height));
  char counts[224];
  std::snprintf(counts, sizeof counts,
                "%zu of %zu pixels (%.2f%%) differ by more than %d in a channel (allowed %.2f%%), %zu differ "
                "at all; the largest difference is %d (cap %d)",
                d.over, n, 100.0 * share, t.channel, 100.0 * t.share, d.differing, d.worst_by, t.cap);
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << what << ": " << counts << "; worst at " << pixel_text(p, d.worst);
  // With a cap below the channel tolerance a picture can fail with no pixel past that tolerance,
  // and then there is no first one to name.
  if (d.over) failure << ", first past the tolerance at " << pixel_text(p, d.first);
  if (!wrote) return failure << "; could not write the pictures beside " << stem;
  failure << "; picture and diff written to " << stem << ".actual.ppm and " << stem << ".diff.ppm";
  if (with_expected) failure << " (the expected picture to " << stem << ".expected.ppm)";
  return failure;
}

}  // namespace

std::string golden_dir(const char* test_source) {
  std::string s = test_source;
  // A compiler cache can hand the compiler paths relative to the build
  // folder it runs in, and tests run in scratch folders: such a source path
  // is taken from the build folder.
  if (!s.empty() && s[0] != '/') s = std::string(VORN_BUILD_DIR) + "/" + s;
  size_t slash = s.find_last_of('/');
  // "/src/tests/draw_test.cpp" gives "/src/tests/golden". A relative path has gained a slash
  // above, so only an empty one falls back to ".".
  return (slash == std::string::npos ? std::string(".") : s.substr(0, slash)) + "/golden";
}

namespace {

bool gzipped(const std::string& path) { return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0; }

// A file's bytes, inflated when its name ends ".gz"; empty when it cannot
// be read.
std::string picture_file_bytes(const std::string& path) {
  if (!gzipped(path)) return file_bytes(path);
  std::string bytes;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return bytes;
  char chunk[65536];
  int n;
  while ((n = gzread(f, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(n));
  // A negative count is a read error partway; what was inflated so far is dropped, so the caller
  // sees an unreadable file and not a cut one.
  if (n < 0) bytes.clear();
  gzclose(f);
  return bytes;
}

// The bytes in the gzip format, at the best compression.
bool gzip_bytes(const std::string& in, std::string* out) {
  z_stream z{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip wrapper in place of its own.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // Room for the worst case, so that one deflate call with Z_FINISH can take in everything; the
  // string is cut to the real length afterwards.
  out->resize(deflateBound(&z, uLong(in.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = uInt(out->size());
  const int done = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return done == Z_STREAM_END;
}

}  // namespace

// The outputs are set only after every check has passed, so a false return leaves them as they
// were.
bool read_ppm(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height) {
  std::string bytes = picture_file_bytes(path);
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
  size_t at = 2;
  int w = 0, h = 0, maxval = 0;
  if (!header_number(bytes, &at, &w) || !header_number(bytes, &at, &h) ||
      !header_number(bytes, &at, &maxval) || maxval != 255 || w <= 0 || h <= 0) {
    return false;
  }
  at++;  // the one blank after maxval
  size_t n = size_t(w) * size_t(h);
  // Too few pixel bytes fail; extra bytes at the end are ignored.
  if (bytes.size() < at + 3 * n) return false;
  pixels->resize(n);
  for (size_t i = 0; i < n; i++) {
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
  if (gzipped(path)) {
    std::string packed;
    if (!gzip_bytes(bytes, &packed)) return false;
    bytes.swap(packed);
  }
  return os_file_replace(path.c_str(), bytes.data(), bytes.size()) == 0;
}

::testing::AssertionResult golden_picture_matches(const std::string& path, const uint32_t* pixels,
                                                  int width, int height) {
  return golden_picture_within(path, pixels, width, height, k_exact_picture);
}

::testing::AssertionResult golden_picture_within(const std::string& path, const uint32_t* pixels, int width,
                                                 int height, const picture_tolerance& tolerance) {
  // Comes before any reading, so a missing golden file or one of another size can be replaced too,
  // and the tolerance plays no part.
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
  // Must precede the comparison, which walks both pictures with one pixel count and would run past
  // the smaller.
  if (w != width || h != height) {
    return ::testing::AssertionFailure() << path << " is " << w << " x " << h << ", the picture "
                                         << width << " x " << height;
  }
  return compare(path, output_dir() + "/" + base_name(path), {pixels, want.data(), width, height}, tolerance,
                 false);
}

::testing::AssertionResult pictures_within(const std::string& name, const uint32_t* pixels,
                                           const uint32_t* expected, int width, int height,
                                           const picture_tolerance& tolerance) {
  // The name goes into the file names unshortened. The expected picture is written as well, since
  // it exists only in memory.
  return compare(name, output_dir() + "/" + name, {pixels, expected, width, height}, tolerance, true);
}

::testing::AssertionResult golden_text_matches(const std::string& path, const std::string& text) {
  if (rewriting()) {
    if (os_file_replace(path.c_str(), text.data(), text.size()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "could not rewrite " << path;
  }
  const std::string want = file_bytes(path);
  if (want == text) return ::testing::AssertionSuccess();
  const std::string actual = output_dir() + "/" + base_name(path) + ".actual.txt";
  const int written = os_file_replace(actual.c_str(), text.data(), text.size()) == 0;
  // The first line that differs, counted from 1.
  size_t at = 0, line = 1;
  // Ends at the first differing byte, or at the end of the shorter text when one begins with the
  // other.
  while (at < want.size() && at < text.size() && want[at] == text[at]) {
    if (want[at] == '\n') ++line;
    ++at;
  }
  const auto line_of = [](const std::string& s, size_t from) {
    // Searching back from the byte before keeps a difference that falls on a line break with the
    // line it ends. For "a\nbc" against "a\nbd" the difference is at 3, the line starts at 2, and
    // "bc" and "bd" are shown.
    const size_t start = from == 0 ? 0 : s.rfind('\n', from - 1) + 1;  // npos + 1 is 0
    return s.substr(start, s.find('\n', start) - start);
  };
  return ::testing::AssertionFailure() << path << " differs at line " << line << ":\n  golden: " << line_of(want, at)
                                       << "\n  now:    " << line_of(text, at) << "\n"
                                       << (written ? "the text is in " + actual : "the text could not be written")
                                       << " (VORN_REWRITE_GOLDEN=1 rewrites the golden file)";
}

}  // namespace kt_test
