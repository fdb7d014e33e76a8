// UI folders made at test time, written through stb_image_write.
#include "tests/support/menus/ui_art.h"

#include <stb_image_write.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace kt_test {

ui_picture& ui_picture::fill(int x, int y, int w, int h, uint32_t colour) {
  // Clipping at both ends keeps at(), which checks nothing, inside the pixels: a box at x = -2
  // that is 5 wide fills columns 0 to 2.
  for (int v = std::max(y, 0); v < std::min(y + h, height); v++) {
    for (int u = std::max(x, 0); u < std::min(x + w, width); u++) at(u, v) = colour;
  }
  return *this;
}

namespace {

// The encoder may hand over its output in several pieces, so each is added to the end of the
// string.
void append(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), size_t(size));
}

// The picture's PNG file.
std::string png_bytes(const ui_picture& picture) {
  std::vector<uint8_t> rgba(picture.pixels.size() * 4);
  for (size_t i = 0; i < picture.pixels.size(); i++) {
    // PNG wants the bytes in the order red, green, blue, alpha: 0xFF203040 becomes 20 30 40 FF.
    // Shifts give this on a machine of either byte order.
    uint32_t p = picture.pixels[i];
    rgba[4 * i] = uint8_t(p >> 16), rgba[4 * i + 1] = uint8_t(p >> 8);
    rgba[4 * i + 2] = uint8_t(p), rgba[4 * i + 3] = uint8_t(p >> 24);
  }
  std::string out;
  // An empty string stands for a failed encoding; write_png and write_ui_art both test for it.
  if (!stbi_write_png_to_func(append, &out, picture.width, picture.height, 4, rgba.data(),
                              picture.width * 4)) {
    out.clear();
  }
  return out;
}

// The pieces' files, encoded once a process: a design-size picture takes
// the encoder a quarter of a second.
const std::vector<std::string>& piece_files() {
  // Kept in the order of ui_art_pieces, since write_ui_art pairs file and name by index. A piece
  // that failed to encode keeps its place as an empty string.
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (const ui_art_piece& p : ui_art_pieces()) {
      // Everything outside the piece's box stays 0, which is fully transparent.
      ui_picture picture(1920, 1080, 0);
      picture.fill(p.x, p.y, p.w, p.h, p.colour);
      out.push_back(png_bytes(picture));
    }
    return out;
  }();
  return files;
}

}  // namespace

bool write_png(const std::string& path, const ui_picture& picture) {
  // Encoded before the file is opened, so a failed encoding leaves an existing file as it was.
  std::string bytes = png_bytes(picture);
  return !bytes.empty() && write_text(path, bytes);
}

const std::vector<ui_art_piece>& ui_art_pieces() {
  static const std::vector<ui_art_piece> pieces = {
      {"Background.png", 0, 0, 1920, 1080, 0xFF203040},
      {"disclaimersplash.png", 0, 0, 1920, 1080, 0xFF102030},
      {"ContentWindow.png", 100, 200, 300, 150, 0xC0405060},
      {"headerbar.png", 10, 20, 40, 10, 0xFF506070},
      {"tooltipbar.png", 0, 1000, 1920, 40, 0xE0607080},
      {"menutitle.png", 700, 50, 520, 90, 0xFF708090},
      {"VRLogo.png", 1500, 60, 200, 100, 0xFFFF8000},
      {"pauseol.png", 600, 400, 720, 280, 0x80000000},
  };
  return pieces;
}

ui_picture ui_font_atlas() {
  ui_picture atlas(32, 8, 0xFFFFFFFF);
  for (int g = 0; g < 4; g++) {
    atlas.at(8 * g + 1, 0) = 0x80FFFFFF;
    atlas.at(8 * g + 2, 0) = 0x00FFFFFF;
  }
  return atlas;
}

std::string ui_glyphs_json() {
  std::string text = "{\n  \"cell\": [8, 8],\n  \"glyphs\": {\n";
  for (int g = 0; g < 4; g++) {
    char entry[128];
    // The third glyph, g = 2, is 'C' at x = 16. The last entry gets no comma, which JSON would
    // reject.
    std::snprintf(entry, sizeof entry,
                  "    \"%c\": {\"x\": %d, \"y\": 0, \"w\": 8, \"h\": 8, \"advance\": 8, "
                  "\"xoffset\": 0, \"yoffset\": 0}%s\n",
                  'A' + g, 8 * g, g < 3 ? "," : "");
    text += entry;
  }
  return text + "  }\n}\n";
}

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool whole = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed even after a short write, and the close counts too: buffered bytes may fail
  // only when they are flushed there.
  return std::fclose(f) == 0 && whole;
}

// The results of mkdir are ignored because the folders may already exist; a folder that could not
// be made shows when the files in it fail to open. Only the last level of dir is made, so its
// parent must exist.
bool write_ui_font(const std::string& dir, const char* font) {
  ::mkdir(dir.c_str(), 0777);
  std::string folder = dir + "/" + font;
  ::mkdir(folder.c_str(), 0777);
  return write_png(folder + "/atlas.png", ui_font_atlas()) &&
         write_text(folder + "/glyphs.json", ui_glyphs_json());
}

namespace {

bool write_full_font(const std::string& dir, const char* font) {
  // Codes 32 to 126, the printable ASCII characters, in one row of 760 x 8 pixels.
  constexpr int k_first_glyph = 32, k_glyphs = 95;
  ::mkdir(dir.c_str(), 0777);
  const std::string folder = dir + "/" + font;
  ::mkdir(folder.c_str(), 0777);
  ui_picture atlas(8 * k_glyphs, 8, 0);
  std::string json = "{\n  \"cell\": [8, 8],\n  \"glyphs\": {\n";
  for (int g = 0; g < k_glyphs; ++g) {
    const int code = k_first_glyph + g;
    // Column u shows bit u of the code, inverted on odd rows, and the eighth column stays clear as
    // a gap. For 'A' (65, bits 0 and 6 set) columns 0 and 6 are lit on even rows and columns 1 to
    // 5 on odd ones.
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 7; ++u)
        if (code != ' ' && (((code >> (u % 7)) ^ v) & 1)) atlas.at(8 * g + u, v) = 0xFFFFFFFF;
    char entry[160];
    // A quote or a backslash needs a backslash before it to be a valid JSON key.
    const char* escape = code == '"' || code == '\\' ? "\\" : "";
    std::snprintf(entry, sizeof entry,
                  "    \"%s%c\": {\"x\": %d, \"y\": 0, \"w\": 8, \"h\": 8, \"advance\": 8, \"xoffset\": 0, "
                  "\"yoffset\": 0}%s\n",
                  escape, char(code), 8 * g, g + 1 < k_glyphs ? "," : "");
    json += entry;
  }
  json += "  }\n}\n";
  return write_png(folder + "/atlas.png", atlas) && write_text(folder + "/glyphs.json", json);
}

}  // namespace

bool write_ui_art_all_glyphs(const std::string& dir) {
  // The order matters: write_ui_art puts the four-glyph fonts into the same two folders, and the
  // full fonts then overwrite them.
  return write_ui_art(dir) && write_full_font(dir, "text8") && write_full_font(dir, "attract24");
}

bool write_ui_art(const std::string& dir) {
  ::mkdir(dir.c_str(), 0777);
  const std::vector<std::string>& files = piece_files();
  for (size_t i = 0; i < files.size(); i++) {
    // Stops at the first failure; the files written before it stay in the folder.
    if (files[i].empty() || !write_text(dir + "/" + ui_art_pieces()[i].file, files[i])) return false;
  }
  return write_ui_font(dir, "text8") && write_ui_font(dir, "attract24");
}

}  // namespace kt_test
