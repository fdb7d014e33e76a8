// Font loading and the "glyphs.json" scanner. The scanner reads only the
// few shapes the files use (a "cell" pair and a "glyphs" object of objects
// of numbers), skips anything else it can step over, and never reads past
// the end of the text, whatever the text holds.
#include "menus/art/ui_font.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "menus/art/ui_png.h"
#include "os/os_file.h"
#include "runtime/core/log.h"

namespace {

constexpr uint64_t k_glyph_file_max = 1u << 20;
constexpr size_t k_key_chars = 16;     // a glyph's key: 15 characters kept
constexpr size_t k_member_chars = 32;  // a member's key: 31 kept

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(*p)) p++;
  return p;
}

// The first occurrence of needle from p, or null.
const char* find(const char* p, const char* end, std::string_view needle) {
  std::string_view text(p, size_t(end - p));
  size_t at = text.find(needle);
  return at == std::string_view::npos ? nullptr : p + at;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal integer as strtol reads one (leading white space, a sign,
// digits), saturating at the int32 range; 0 and p itself when there is no
// digit.
const char* read_int(const char* p, const char* end, int32_t* value) {
  const char* q = p;
  while (q < end && (is_space(*q) || *q == '\v' || *q == '\f')) q++;
  bool negative = q < end && *q == '-';
  if (q < end && (*q == '-' || *q == '+')) q++;
  if (q == end || *q < '0' || *q > '9') {
    *value = 0;
    return p;
  }
  int64_t v = 0;
  for (; q < end && *q >= '0' && *q <= '9'; q++) v = std::min<int64_t>(v * 10 + (*q - '0'), INT64_C(1) << 32);
  if (negative) v = -v;
  *value = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  return q;
}

// A bracketed value from its opening bracket, brackets of any kind counted
// together and strings stepped over: the position after its close, or null
// when the text ends first.
const char* skip_bracketed(const char* p, const char* end) {
  int depth = 0;
  while (p < end) {
    char c = *p;
    if (c == '"') {
      p = json_str(p, end, nullptr, 0, nullptr);
      if (!p) return nullptr;
      continue;
    }
    p++;
    if (c == '[' || c == '{') depth++;
    if ((c == ']' || c == '}') && --depth == 0) return p;
  }
  return nullptr;
}

int16_t to_i16(int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// The numbers of a glyph's entry that it keeps.
void store_member(ui_glyph* g, const char* key, int32_t v) {
  struct member {
    const char* key;
    int16_t ui_glyph::*field;
  };
  static constexpr member k_members[] = {
      {"x", &ui_glyph::x},           {"y", &ui_glyph::y},
      {"w", &ui_glyph::w},           {"h", &ui_glyph::h},
      {"advance", &ui_glyph::advance}, {"xoffset", &ui_glyph::xoffset},
      {"yoffset", &ui_glyph::yoffset},
  };
  for (const member& m : k_members) {
    if (std::strcmp(key, m.key) == 0) g->*m.field = to_i16(v);
  }
}

// ---- the two parts of the file ----------------------------------------------------

// "cell": [w, h] anywhere in the text.
void scan_cell(const char* text, const char* end, ui_font* font, const char* name) {
  const char* p = find(text, end, "\"cell\"");
  if (p) p = static_cast<const char*>(std::memchr(p, '[', size_t(end - p)));
  if (!p) return;
  int32_t w = 0, h = 0;
  p = read_int(p + 1, end, &w);
  while (p < end && (*p == '\n' || *p == '\r' || *p == ' ' || *p == ',')) p++;
  read_int(p, end, &h);
  if (w < 1 || w > k_ui_cell_max || h < 1 || h > k_ui_cell_max) {
    kt_log_write("[ui] %s: cell %dx%d is outside 1..%d: %dx%d kept\n", name,
                 w, h, k_ui_cell_max, font->cell_w, font->cell_h);
    return;
  }
  font->cell_w = w;
  font->cell_h = h;
}

// One member of a glyph's entry, from its key's quote: the position after
// its value, or null when it is malformed.
const char* scan_member(const char* p, const char* end, ui_glyph* g) {
  char key[k_member_chars];
  p = json_str(p, end, key, sizeof key, nullptr);
  if (!p) return nullptr;
  p = skip_space(p, end);
  if (p == end || *p != ':') return nullptr;
  p = skip_space(p + 1, end);
  if (p == end) return nullptr;
  if (*p == '"') return json_str(p, end, nullptr, 0, nullptr);
  if (*p == '[' || *p == '{') return skip_bracketed(p, end);
  int32_t v;
  p = read_int(p, end, &v);
  store_member(g, key, v);
  return p;
}

// One entry from its key's quote: the position after its '}', or null
// when it is malformed.
const char* scan_entry(const char* p, const char* end, ui_font* font, int* stored) {
  char key[k_key_chars];
  size_t key_length = 0;
  p = json_str(p, end, key, sizeof key, &key_length);
  if (!p) return nullptr;
  p = skip_space(p, end);
  if (p == end || *p != ':') return nullptr;
  p = skip_space(p + 1, end);
  if (p == end || *p != '{') return nullptr;
  p++;
  ui_glyph g{};
  for (;;) {
    while (p < end && (is_space(*p) || *p == ',')) p++;
    if (p == end || (*p != '}' && *p != '"')) return nullptr;
    if (*p == '}') break;
    p = scan_member(p, end, &g);
    if (!p) return nullptr;
  }
  unsigned code = static_cast<unsigned char>(key[0]);
  if (key_length == 1 && code >= 1 && code < k_ui_glyphs) {
    g.present = 1;
    font->glyphs[code] = g;
    (*stored)++;
  }
  return p + 1;
}

// Where a box of length n at v along an atlas side of size keeps its
// pixels: the start cut to 0, the end to the side, the offset moved by the
// start's cut.
void clip_span(int16_t* v, int16_t* n, int16_t* offset, int32_t size) {
  int32_t begin = std::clamp<int32_t>(*v, 0, size);
  int32_t stop = std::clamp<int32_t>(int32_t(*v) + std::max<int32_t>(*n, 0), 0, size);
  *offset = to_i16(*offset + (begin - *v));
  *v = int16_t(begin);
  *n = int16_t(std::max(stop - begin, 0));
}

}  // namespace

const char* json_str(const char* p, const char* end, char* out, size_t size, size_t* length) {
  if (p >= end || *p != '"') return nullptr;
  p++;
  size_t kept = 0;
  auto keep = [&](char c) {
    if (kept + 1 < size) out[kept++] = c;
  };
  const char* result = nullptr;
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      result = p;
      break;
    }
    if (c != '\\') {
      keep(c);
      continue;
    }
    if (p == end) break;
    char e = *p++;
    if (e == 'n') {
      keep('\n');
    } else if (e == 't') {
      keep('\t');
    } else if (e == 'u') {
      // The hex number that follows, its low eight bits; then four
      // characters are stepped over, but never past the end of the text.
      uint32_t v = 0;
      for (const char* d = p; d < end && hex_digit(*d) >= 0; d++) v = (v << 4 | uint32_t(hex_digit(*d))) & 0xFF;
      keep(char(v));
      p += std::min<ptrdiff_t>(4, end - p);
    } else {
      keep(e);
    }
  }
  if (size > 0) out[kept] = 0;
  if (length) *length = kept;
  return result;
}

int ui_glyphs_scan(const char* text, size_t length, ui_font* font, const char* name) {
  if (length == 0) return 0;
  const char* end = static_cast<const char*>(std::memchr(text, 0, length));  // a NUL ends the text
  if (!end) end = text + length;
  scan_cell(text, end, font, name);
  const char* p = find(text, end, "\"glyphs\"");
  if (p) p = static_cast<const char*>(std::memchr(p, '{', size_t(end - p)));
  if (!p) return 0;
  p = skip_space(p + 1, end);
  int stored = 0;
  while (p < end && *p == '"') {
    p = scan_entry(p, end, font, &stored);
    if (!p) return -1;
    p = skip_space(p, end);
    if (p < end && *p == ',') p++;
    p = skip_space(p, end);
  }
  return stored;
}

void ui_glyphs_clip(ui_font* font) {
  for (ui_glyph& g : font->glyphs) {
    clip_span(&g.x, &g.w, &g.xoffset, font->atlas_w);
    clip_span(&g.y, &g.h, &g.yoffset, font->atlas_h);
  }
}

int font_load(ui_font* font, const char* ui_folder) {
  char folder[k_ui_path_max + 1];
  if (!ui_join_path(ui_folder, font->folder, &folder)) {
    kt_log_write("[ui] cannot load %s/%s: the path is too long\n", ui_folder, font->folder);
    return 0;
  }
  ui_font next{font->folder, font->scale, font->cell_w, font->cell_h, ui_pixels(), 0, 0, {}};
  next.atlas = load_png(folder, "atlas.png", &next.atlas_w, &next.atlas_h);
  if (!next.atlas) return 0;

  char path[k_ui_path_max + 1] = "";
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  int error = 0;
  os_read_result read = ui_join_path(folder, "glyphs.json", &path)
                            ? os_file_read(path, k_glyph_file_max, &bytes, &size, &error)
                            : k_os_read_failed;
  if (read != k_os_read_ok) {
    kt_log_write("[ui] cannot open %s\n", path);
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(bytes.data());
  if (ui_glyphs_scan(text, bytes.size(), &next, path) <= 0) {
    kt_log_write("[ui] %s: no glyphs\n", path);
    return 0;
  }
  ui_glyphs_clip(&next);
  *font = std::move(next);
  return 1;
}
