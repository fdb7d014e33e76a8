// The stream every part's state function receives, and its block coding.
//
// A block is its u32 size followed by records {u32 zero count, u32 literal
// count, literal bytes} covering it in order; a run of 16 or more zeros
// always becomes a record's zero count. All integers are little-endian.
#include "runtime/core/state_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/core/log.h"

namespace {

// A zero run at least this long ends a literal.
constexpr uint32_t k_zero_run = 16;

bool put_u32(FILE* f, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return std::fwrite(b, 1, 4, f) == 4;
}

bool get_u32(FILE* f, uint32_t* v) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// Unaligned 8-byte loads: the scans below look at a block a word at a time.
inline uint64_t word_at(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The zero bytes from at up to the next nonzero byte or the end.
uint32_t zeros_from(const uint8_t* p, uint32_t at, uint32_t size) {
  uint32_t i = at;
  while (size - i >= 32 && (word_at(p + i) | word_at(p + i + 8) | word_at(p + i + 16) | word_at(p + i + 24)) == 0) {
    i += 32;
  }
  while (size - i >= 8 && word_at(p + i) == 0) i += 8;
  while (i < size && p[i] == 0) i++;
  return i - at;
}

// Where the literal that starts at the nonzero byte p[start] ends: at the
// first run of k_zero_run zero bytes after it, or at the end. Any such run
// covers a whole 8-byte word of the grid start + 1 + 8k, so only words of
// that grid are tested, and a zero word is widened to its run to see whether
// the run is long enough (the word before it is not zero, so the run starts
// at most 7 bytes before it). Shorter zero runs stay inside the literal.
uint32_t literal_end(const uint8_t* p, uint32_t start, uint32_t size) {
  uint32_t j = start + 1;
  while (j <= size && size - j >= 8) {
    if (word_at(p + j) != 0) {
      j += 8;
      continue;
    }
    uint32_t run_start = j;
    while (run_start > start && p[run_start - 1] == 0) run_start--;
    uint32_t run_end = j + 8;
    while (run_end < size && p[run_end] == 0 && run_end - run_start < k_zero_run) run_end++;
    if (run_end - run_start >= k_zero_run) return run_start;
    // The next run starts past this one; its grid word is the first at or
    // after the run's end.
    j += (run_end - j + 7) / 8 * 8;
  }
  return size;
}

// The block as its records.
bool save_block(FILE* f, const uint8_t* p, uint32_t size) {
  if (!put_u32(f, size)) return false;
  uint32_t at = 0;
  while (at < size) {
    uint32_t zeros = zeros_from(p, at, size);
    uint32_t lit_start = at + zeros;
    uint32_t lit_end = lit_start < size ? literal_end(p, lit_start, size) : size;
    uint32_t lit = lit_end - lit_start;
    if (!put_u32(f, zeros) || !put_u32(f, lit)) return false;
    if (lit && std::fwrite(p + lit_start, 1, lit, f) != lit) return false;
    at = lit_end;
  }
  return true;
}

// Reads past n bytes. A seek would succeed past the end of the file, and a
// check pass must fail wherever the load would.
bool skip_bytes(FILE* f, uint32_t n) {
  static uint8_t scratch[1 << 16];
  while (n > 0) {
    uint32_t part = n < sizeof scratch ? n : uint32_t(sizeof scratch);
    if (std::fread(scratch, 1, part, f) != part) return false;
    n -= part;
  }
  return true;
}

bool load_block(FILE* f, uint8_t* p, uint32_t size, bool apply) {
  uint32_t stored;
  if (!get_u32(f, &stored) || stored != size) return false;
  uint32_t at = 0;
  while (at < size) {
    uint32_t zeros, lit;
    if (!get_u32(f, &zeros) || !get_u32(f, &lit)) return false;
    if (zeros > size - at || lit > size - at - zeros) return false;
    if (zeros == 0 && lit == 0) return false;  // a record that covers nothing never ends
    if (apply) {
      std::memset(p + at, 0, zeros);
      if (lit && std::fread(p + at + zeros, 1, lit, f) != lit) return false;
    } else if (!skip_bytes(f, lit)) {
      return false;
    }
    at += zeros + lit;
  }
  return true;
}

}  // namespace

void kt_state_io(kt_state_stream* s, void* data, uint32_t size) {
  if (!s || !s->ok || !s->file) return;
  bool done;
  if (s->mode == kt_state_save) {
    done = save_block(s->file, static_cast<const uint8_t*>(data), size);
  } else {
    done = load_block(s->file, static_cast<uint8_t*>(data), size, s->mode == kt_state_load);
  }
  if (!done) s->ok = 0;
}

int kt_state_at_end(kt_state_stream* s) {
  if (!s || !s->ok || !s->file || s->mode == kt_state_save) return 0;
  int c = std::fgetc(s->file);
  if (c == EOF) return 1;
  std::ungetc(c, s->file);
  return 0;
}

int kt_state_saving(kt_state_stream* s) { return s ? s->mode : 0; }

int kt_state_ok(kt_state_stream* s) { return s ? s->ok : 0; }

void kt_state_io_judged(kt_state_stream* s, void* data, uint32_t size) {
  if (!s || s->mode != kt_state_check) {
    kt_state_io(s, data, size);
    return;
  }
  kt_state_stream local = *s;
  local.mode = kt_state_load;
  kt_state_io(&local, data, size);
  if (!kt_state_ok(&local)) kt_state_fail(s);
}

void kt_state_fail(kt_state_stream* s) {
  if (s) s->ok = 0;
}

namespace {

// The last refusal's text, as the status line shows it.
char g_refusal[256];

}  // namespace

void kt_state_refuse(kt_state_stream* s, const char* format, ...) {
  char text[sizeof g_refusal + 32];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kt_log_write("%s", text);
  kt_state_fail(s);
  // "[board] reason\n" is kept as "reason".
  const char* reason = text;
  if (reason[0] == '[') {
    if (const char* close = std::strchr(reason, ']')) reason = close[1] == ' ' ? close + 2 : close + 1;
  }
  std::snprintf(g_refusal, sizeof g_refusal, "%s", reason);
  size_t n = std::strlen(g_refusal);
  while (n > 0 && (g_refusal[n - 1] == '\n' || g_refusal[n - 1] == ' ')) g_refusal[--n] = '\0';
}

const char* kt_state_refusal() { return g_refusal; }

void kt_state_refusal_forget() { g_refusal[0] = '\0'; }
