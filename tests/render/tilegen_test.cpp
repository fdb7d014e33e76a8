// The tile generator's layers: where the native picture lands in canvases
// of every width and under HUD rows, the pass and select rules, tile and
// palette decoding, colour offsets, clear mode; the fast renderer against
// the reference over random states; the live passes, their targets and the
// host's controls.
#include "render/tilegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "render/tg_snap.h"
#include "runtime/core/host_services.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr uint32_t k_background = 0x11111111;  // what a canvas held before the pass

// A tile-generator state built in host memory.
struct scene {
  std::vector<uint8_t> vram = std::vector<uint8_t>(k_vram_size, 0);
  uint32_t regs[k_tilegen_regs] = {};
  std::vector<tilegen_hud_row> hud;

  uint32_t reg_value(uint32_t address) const { return tilegen_reg(regs, address); }
  void reg(uint32_t address, uint32_t value) {
    regs[(address - k_tilegen_regs_base) / 4] = __builtin_bswap32(value);
  }
  void reg_or(uint32_t address, uint32_t bits) { reg(address, reg_value(address) | bits); }
  void u16(uint32_t at, uint32_t v) {
    vram[at] = uint8_t(v);
    vram[at + 1] = uint8_t(v >> 8);
  }
  void u32(uint32_t at, uint32_t v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  }
  void entry(int layer, int row, int column, uint32_t e) {
    u16(k_tilegen_name_tables + k_tilegen_name_table_step * layer + 2 * ((row * 64 + column) ^ 1), e);
  }
  void colour(uint32_t index, uint32_t c16) { u16(k_tilegen_palette + 4 * index, c16); }
  void select_all(uint32_t word) {
    for (int line = 0; line < k_tilegen_lines; line++) u32(k_tilegen_line_select + 4 * line, word);
  }
  void layer_on(int layer, uint32_t scroll = 0) { reg(k_tilegen_scroll + 4 * layer, 0x80000000u | scroll); }
  tilegen_state_view view() const { return {vram.data(), regs, hud.data(), int(hud.size())}; }
};

// 5-bit channels widened to 8 bits, alpha 0xFF.
uint32_t argb(uint32_t c16) {
  auto wide = [](uint32_t c) { return (c << 3 | c >> 2) & 0xFF; };
  return 0xFF000000u | wide(c16 & 31) << 16 | wide(c16 >> 5 & 31) << 8 | wide(c16 >> 10 & 31);
}

// Layer n shows native pixel k (scrolls 0) as palette index k, whose
// colour is the 15-bit value k: the 8-bit tile of column c is tile 1 + c
// (with palette base 0x100 from column 32 on), every pixel byte (8c + x).
void plant_ramp(scene* s, int layer) {
  for (int column = 0; column < 64; column++) {
    const uint32_t e = 1 + column + (column >= 32 ? 0x100 : 0);
    for (int row = 0; row < 64; row++) s->entry(layer, row, column, e);
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) s->vram[64 * e + 8 * y + (x ^ 3)] = uint8_t(column * 8 + x);
    }
  }
  for (uint32_t i = 0; i < 512; i++) s->colour(i, i);
}

// The ramp on layer 0 alone, its select bits all choosing the primary.
scene ramp_scene() {
  scene s;
  plant_ramp(&s, 0);
  s.layer_on(0);
  s.select_all(0xFFFFFFFF);
  return s;
}

using expect_fn = std::function<uint32_t(int x, int line)>;

// Native pixel x - offset of the ramp on lines above 384 where shown(k).
expect_fn ramp_at(int offset, std::function<bool(int k)> shown = nullptr, uint32_t outside = k_background) {
  return [=](int x, int line) {
    int k = x - offset;
    if (line >= k_tilegen_lines || k < 0 || k >= k_tilegen_width || (shown && !shown(k))) return outside;
    return argb(uint32_t(k));
  };
}

tilegen_hud_row hud_row(int x0, int y0, int x1, int y1, uint8_t anchor, uint8_t layers) {
  return {uint16_t(x0), uint16_t(y0), uint16_t(x1), uint16_t(y1), anchor, layers};
}

struct render_case {
  const char* what;
  int width, height, pass, clear;
  std::function<void(scene*)> setup;
  expect_fn expect;
};

const render_case k_cases[] = {
    {"496 wide: offset 0", 496, 384, 0, 0, nullptr, ramp_at(0)},
    {"640 wide: centred at 72", 640, 384, 0, 0, nullptr, ramp_at(72)},
    {"640 wide: anchor 1 pins its lines to 0, a row of another layer is passed over", 640, 384, 0, 0,
     [](scene* s) {
       s->hud = {hud_row(0, 0, 496, 384, k_tilegen_anchor_right, 2), hud_row(0, 10, 496, 20, 1, 1)};
     },
     [](int x, int line) { return ramp_at(line >= 10 && line < 20 ? 0 : 72)(x, line); }},
    {"640 wide: anchor 2 pins to 144, any other anchor centres", 640, 384, 0, 0,
     [](scene* s) { s->hud = {hud_row(0, 0, 496, 100, 2, 1), hud_row(0, 100, 496, 384, 7, 1)}; },
     [](int x, int line) { return ramp_at(line < 100 ? 144 : 72)(x, line); }},
    {"overlapping HUD rows: the earlier one decides", 640, 384, 0, 0,
     [](scene* s) { s->hud = {hud_row(-5, 0, 248, 384, 1, 1), hud_row(0, 0, 496, 384, 2, 1)}; },
     [](int x, int line) {
       return x < 248 ? ramp_at(0)(x, line) : ramp_at(144, [](int k) { return k >= 248; })(x, line);
     }},
    {"400 wide: native pixels 48..447", 400, 384, 0, 0, nullptr, ramp_at(-48)},
    {"495 wide: pixel 495 dropped", 495, 384, 0, 0, nullptr, ramp_at(0)},
    {"taller than 384: the lines below stay", 496, 390, 0, 0, nullptr, ramp_at(0)},
    {"taller than 384 in clear mode: the lines below become 0", 496, 390, 0, 1, nullptr,
     ramp_at(0, nullptr, 0)},
    {"layer below the 3D picture: not in pass 1", 496, 384, 1, 0, nullptr, ramp_at(0, [](int) { return false; })},
    {"layer above the 3D picture: in pass 1", 496, 384, 1, 0,
     [](scene* s) { s->reg_or(k_tilegen_layer_ctrl, 1u << 8); }, ramp_at(0)},
    {"layer above the 3D picture: not in pass 0", 496, 384, 0, 0,
     [](scene* s) { s->reg_or(k_tilegen_layer_ctrl, 1u << 8); }, ramp_at(0, [](int) { return false; })},
    {"select of an undrawn alternate shows nothing there", 496, 384, 0, 0,
     [](scene* s) {
       plant_ramp(s, 1);  // layer 1 has pixels but is off
       s->select_all(0x7FFFFFFF);
     },
     ramp_at(0, [](int k) { return k >= 32; })},
    {"X scroll 16 moves the select columns: mask bit 15 holds pixels 0..15", 496, 384, 0, 0,
     [](scene* s) {
       s->layer_on(0, 16);
       s->select_all(0x80000000);
     },
     [](int x, int) { return x < 16 ? argb(uint32_t(x + 16)) : k_background; }},
    {"X scroll 16: mask bit 14 holds pixels 16..47", 496, 384, 0, 0,
     [](scene* s) {
       s->layer_on(0, 16);
       s->select_all(0x40000000);
     },
     [](int x, int) { return x >= 16 && x < 48 ? argb(uint32_t(x + 16)) : k_background; }},
    {"line scroll: the line's table scrolls and the select columns are the screen's", 496, 384, 0, 0,
     [](scene* s) {
       s->layer_on(0, 100 | 0x8000);
       for (int line = 0; line < k_tilegen_lines; line++) s->u16(k_tilegen_line_scroll + 2 * line, 0xFE00 | 3);
       s->select_all(0x80000000);
     },
     [](int x, int) { return x < 32 ? argb(uint32_t(x + 3)) : k_background; }},
    {"colour offset: red byte 0x80 gives red 0, others clamp", 496, 384, 0, 0,
     [](scene* s) { s->reg(k_tilegen_reg16, 0x00807F40); },
     [](int x, int) {
       uint32_t c = argb(uint32_t(x));
       uint32_t green = std::min<uint32_t>((c >> 8 & 0xFF) + 254, 255);
       uint32_t blue = std::min<uint32_t>((c & 0xFF) + 128, 255);
       return 0xFF000000u | green << 8 | blue;
     }},
    {"empty entry draws nothing though palette 0 is opaque; pixel 0 draws base + 0", 496, 384, 0, 0,
     [](scene* s) {
       for (int row = 0; row < 64; row++) s->entry(0, row, 0, 0);
       std::memset(&s->vram[64 * 2], 0, 64);  // column 1's tile: every pixel 0
     },
     [](int x, int) { return x < 8 ? k_background : x < 16 ? argb(0) : argb(uint32_t(x)); }},
    {"4-bit tiles: tile (entry * 2 + bit 15), high nibble first from byte 3", 496, 384, 0, 0,
     [](scene* s) {
       s->reg_or(k_tilegen_layer_ctrl, 1u << 12);
       for (int row = 0; row < 64; row++) {
         for (int column = 0; column < 64; column++) s->entry(0, row, column, 0x8030);
       }
       for (int y = 0; y < 8; y++) s->u32(32 * (0x30 * 2 + 1) + 4 * y, 0x01234567);
     },
     [](int x, int) { return argb(0x30 + uint32_t(x & 7)); }},
    {"no layer drawn in clear mode: all 0", 496, 390, 1, 1, nullptr, [](int, int) { return 0u; }},
};

// Each case with the fast renderer (direct and bounds-tested writes) and
// the reference, over a canvas that held k_background.
TEST(TilegenPicture, NativePixelsLandWhereTheCanvasAndHudRowsSay) {
  for (const render_case& c : k_cases) {
    scene s = ramp_scene();
    if (c.setup) c.setup(&s);
    for (int variant = 0; variant < 3; variant++) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << (variant == 2 ? "reference" : "fast")
                                      << (variant == 1 ? " bounds-tested" : ""));
      std::vector<uint32_t> pixels(size_t(c.width) * size_t(c.height), k_background);
      if (variant == 2) {
        tilegen_render_pass_ref(c.pass, pixels.data(), c.width, c.height, s.view(), c.clear);
      } else {
        tilegen_render_pass_fast(c.pass, pixels.data(), c.width, c.height, s.view(), c.clear, variant == 0);
      }
      int wrong = 0;
      for (int line = 0; line < c.height && wrong < 3; line++) {
        for (int x = 0; x < c.width && wrong < 3; x++) {
          uint32_t want = c.expect(x, line);
          uint32_t got = pixels[size_t(line) * size_t(c.width) + size_t(x)];
          if (got == want) continue;
          wrong++;
          ADD_FAILURE() << "at (" << x << ", " << line << "): " << std::hex << got << ", want " << want;
        }
      }
    }
  }
}

// ---- the fast renderer against the reference ---------------------------------------------

uint64_t next(uint64_t* state) {  // splitmix64
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void fill_random(uint8_t* bytes, size_t n, uint64_t* state) {
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = next(state);
    std::memcpy(bytes + i, &v, std::min<size_t>(8, n - i));
  }
}

// A random state whose features each show up often: empty entries, opaque
// and transparent colours, line scroll, both tile modes, passes, HUD rows
// reaching past the picture on every side.
void randomise(scene* s, uint64_t* state) {
  fill_random(&s->vram[k_tilegen_line_scroll], 0x100000 - k_tilegen_line_scroll, state);
  fill_random(&s->vram[k_tilegen_palette], k_vram_size - k_tilegen_palette, state);
  for (uint32_t e = 0; e < 64 * 64 * 4; e++) {
    uint64_t r = next(state);
    uint32_t at = k_tilegen_name_tables + 2 * e;
    if (r % 5 == 0) s->u16(at, 0);
    if (r % 7 == 0) s->u16(at, uint32_t(r >> 8) & 0x80FF);  // low tiles and palettes, often reused
  }
  for (uint32_t i = 0; i < 32768; i++) {
    if (next(state) % 3) s->vram[k_tilegen_palette + 4 * i + 1] &= 0x7F;  // mostly opaque
  }
  for (int n = 0; n < k_tilegen_layers; n++) {
    uint64_t r = next(state);
    uint32_t scroll = uint32_t(r) & 0x01FF81FF;
    if (r >> 40 & 3) scroll |= 0x80000000;
    if (r >> 42 & 3) scroll &= ~0x8000u;  // line scroll in a quarter of the layers
    s->reg(k_tilegen_scroll + 4 * n, scroll);
  }
  s->reg(k_tilegen_layer_ctrl, uint32_t(next(state)) & 0xFF00);
  uint64_t r = next(state);
  s->reg(k_tilegen_reg16, r & 1 ? uint32_t(r >> 8) & 0xFFFFFF : 0);
  s->reg(k_tilegen_reg17, r & 2 ? uint32_t(r >> 32) & 0xFFFFFF : 0);
  s->hud.resize(next(state) % 18);
  for (tilegen_hud_row& row : s->hud) {
    uint64_t h = next(state);
    int x0 = int(h % 560) - 30, y0 = int(h >> 10 & 511) - 60;
    row = hud_row(x0, y0, x0 + int(h >> 20 & 511), y0 + int(h >> 30 & 255), uint8_t(h >> 40 & 3),
                  uint8_t(h >> 44 & 15));
  }
}

TEST(TilegenPicture, FastRendererEqualsTheReferenceOverRandomStates) {
  constexpr uint64_t k_seed = 0x7117E6E1;
  constexpr int k_runs = 200;
  scene s;
  uint64_t pattern = k_seed;
  fill_random(s.vram.data(), k_tilegen_line_scroll, &pattern);  // the tiles stay; the rest changes a run
  uint64_t layer_pixels = 0;  // so that the states are seen to draw
  for (int run = 0; run < k_runs; run++) {
    uint64_t state = k_seed + uint64_t(run);
    SCOPED_TRACE(testing::Message() << "seed " << std::hex << k_seed + uint64_t(run));
    randomise(&s, &state);
    // A third of the states keep one select word over bands of lines, so
    // that a pair's pieces are kept from line to line while HUD rows start
    // and end under them.
    if (run % 3 == 0) {
      uint64_t select_state = state ^ 0x5E1EC7;
      uint32_t word = 0;
      for (int line = 0; line < k_tilegen_lines; line++) {
        if (line % 48 == 0) word = uint32_t(next(&select_state));
        s.u32(k_tilegen_line_select + 4 * uint32_t(line), word);
      }
    }
    const int widths[] = {496, 640, 1184, 400, 495, 1 + int(next(&state) % 1300)};
    const int width = widths[run % 6];
    const int height = 1 + int(next(&state) % 420);
    const int pass = run & 1, clear = run >> 1 & 1, direct = run >> 2 & 1;
    std::vector<uint32_t> before(size_t(width) * size_t(height));
    fill_random(reinterpret_cast<uint8_t*>(before.data()), before.size() * 4, &state);
    std::vector<uint32_t> ref = before;
    tilegen_render_pass_ref(pass, ref.data(), width, height, s.view(), clear);
    // Every form of whole tile rows this processor has, widest first.
    for (int form = 2; form >= 0; form--) {
      if (tilegen_tile_form(form) != form) continue;
      std::vector<uint32_t> fast = before;
      tilegen_render_pass_fast(pass, fast.data(), width, height, s.view(), clear, direct);
      if (form == 0) {
        for (size_t i = 0; i < fast.size(); i++) layer_pixels += fast[i] != before[i] && fast[i] != 0;
      }
      auto first = std::mismatch(fast.begin(), fast.end(), ref.begin());
      if (first.first != fast.end()) {
        size_t at = size_t(first.first - fast.begin());
        tilegen_tile_form(-1);
        FAIL() << width << " x " << height << " pass " << pass << " clear " << clear << " direct " << direct
               << " form " << form << ": first difference at (" << at % size_t(width) << ", "
               << at / size_t(width) << "): fast " << std::hex << *first.first << ", reference " << *first.second;
      }
    }
    tilegen_tile_form(-1);
  }
  EXPECT_GT(layer_pixels, uint64_t(k_runs) * 20000);
}

// A pass drawn a range of rows at a time, the ranges in any order and on
// other threads, draws what the whole pass draws: over random states, with
// ranges that start and end inside a name-table row and inside HUD rows.
TEST(TilegenPicture, PassesInRangesOfRowsDrawTheWholePass) {
  constexpr uint64_t k_seed = 0x5A17CE;
  scene s;
  uint64_t pattern = k_seed;
  fill_random(s.vram.data(), k_tilegen_line_scroll, &pattern);
  for (int run = 0; run < 60; run++) {
    uint64_t state = k_seed + uint64_t(run);
    SCOPED_TRACE(testing::Message() << "seed " << std::hex << k_seed + uint64_t(run));
    randomise(&s, &state);
    const int width = run % 3 ? 496 : 640, height = run % 4 ? 384 : 200 + int(next(&state) % 300);
    std::vector<uint32_t> before(size_t(width) * size_t(height));
    fill_random(reinterpret_cast<uint8_t*>(before.data()), before.size() * 4, &state);
    tilegen_rows_job job{};
    job.state = s.view();
    job.shown = 0xF;
    job.any_drawn[0] = job.any_drawn[1] = true;
    job.pixels = nullptr;
    job.width = width;
    job.height = height;
    // Cuts at random rows, some a row apart, the ranges drawn last first,
    // every other one on a thread of its own.
    std::vector<int> cuts = {0, height};
    for (int i = 0; i < 6; i++) cuts.push_back(int(next(&state) % uint64_t(height + 1)));
    cuts.push_back(cuts.back() + 1 > height ? height : cuts.back() + 1);
    std::sort(cuts.begin(), cuts.end());
    for (int pass = 0; pass < 2; pass++) {
      std::vector<uint32_t> whole = before, ranged = before;
      tilegen_render_pass_fast(pass, whole.data(), width, height, s.view(), 0, 1);
      job.pixels = ranged.data();
      std::vector<std::thread> others;
      for (size_t i = cuts.size() - 1; i-- > 0;) {
        if (i % 2) {
          others.emplace_back([&job, pass, &cuts, i] { tilegen_render_rows(job, pass, cuts[i], cuts[i + 1]); });
        } else {
          tilegen_render_rows(job, pass, cuts[i], cuts[i + 1]);
        }
      }
      for (std::thread& t : others) t.join();
      auto first = std::mismatch(ranged.begin(), ranged.end(), whole.begin());
      if (first.first != ranged.end()) {
        size_t at = size_t(first.first - ranged.begin());
        FAIL() << width << " x " << height << " pass " << pass << ": first difference at (" << at % size_t(width)
               << ", " << at / size_t(width) << "): ranges " << std::hex << *first.first << ", whole "
               << *first.second;
      }
    }
  }
}

// The fast renderer keeps converted colours from one call to the next while
// the palette words and the colour offset stay; whatever the game changes
// between two fields must show in the second picture all the same.
TEST(TilegenPicture, ChangesBetweenCallsShowInTheNextPicture) {
  struct change_case {
    const char* what;
    std::function<void(scene*)> change;
  };
  const change_case cases[] = {
      {"a colour rewritten", [](scene* s) { s->colour(40, 0x1234); }},
      {"a colour made transparent", [](scene* s) { s->colour(300, 0x8000); }},
      {"a transparent colour made opaque", [](scene* s) { s->colour(301, 0x7C00); }},
      {"the colour offset", [](scene* s) { s->reg(k_tilegen_reg16, 0x00F01020); }},
      {"the colour offset back to 0", [](scene* s) { s->reg(k_tilegen_reg16, 0); }},
      {"a tile's pixels", [](scene* s) { s->vram[64 * 6 + 3] = 0x7F; }},
      {"a name-table entry", [](scene* s) { s->entry(0, 0, 3, 0x120); }},
  };
  scene s = ramp_scene();
  s.colour(301, 0x8000);
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> fast(496 * 16, k_background);
    tilegen_render_pass_fast(0, fast.data(), 496, 16, s.view(), 0, 1);  // the colours as they were
    c.change(&s);
    // The same words at another address must count as the same palette.
    const scene moved = s;
    fast.assign(496 * 16, k_background);
    tilegen_render_pass_fast(0, fast.data(), 496, 16, moved.view(), 0, 1);
    std::vector<uint32_t> ref(496 * 16, k_background);
    tilegen_render_pass_ref(0, ref.data(), 496, 16, s.view(), 0);
    EXPECT_TRUE(fast == ref);
  }
}

// A field of every feature at once, both passes over a patterned canvas
// wider than the picture, from both renderers: pair A above the 3D picture
// with a colour offset, one layer of each pair in 4-bit tiles, line scroll
// on layer 3, HUD rows pinning bands left and right. The golden file holds
// the picture so that neither renderer drifts with the other.
TEST(TilegenPicture, BothPassesOfAFieldMatchTheGoldenPicture) {
  constexpr int k_w = 560, k_h = 48;
  scene s;
  uint64_t state = 0x60D1E7;
  fill_random(s.vram.data(), k_tilegen_line_scroll, &state);
  randomise(&s, &state);
  s.reg(k_tilegen_layer_ctrl, 0x3 << 8 | 0x6 << 12);
  s.reg(k_tilegen_reg16, 0x00F01030);
  s.reg(k_tilegen_reg17, 0);
  for (int n = 0; n < 4; n++) s.layer_on(n, uint32_t(7 * n + 3) << 16 | uint32_t(41 * n + 13) | (n == 3 ? 0x8000 : 0));
  s.hud = {hud_row(0, 0, 120, 16, k_tilegen_anchor_left, 1), hud_row(400, 8, 496, 40, k_tilegen_anchor_right, 3),
           hud_row(60, 30, 200, 48, k_tilegen_anchor_right, 12)};
  for (int variant = 0; variant < 3; variant++) {
    SCOPED_TRACE(variant == 2 ? "reference" : variant == 1 ? "fast bounds-tested" : "fast");
    std::vector<uint32_t> pixels(size_t(k_w) * k_h);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (i / 7 + i / size_t(k_w)) & 1 ? 0xFF202020 : 0xFF404040;
    for (int pass = 0; pass < 2; pass++) {
      if (variant == 2) {
        tilegen_render_pass_ref(pass, pixels.data(), k_w, k_h, s.view(), 0);
      } else {
        tilegen_render_pass_fast(pass, pixels.data(), k_w, k_h, s.view(), 0, variant == 0);
      }
    }
    EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/tilegen_field.ppm",
                                                pixels.data(), k_w, k_h));
  }
}

// ---- parameters and controls ------------------------------------------------------------

class TilegenControls : public kt_test::GuestTest {
 protected:
  void TearDown() override { tilegen_reset(); }
};

TEST_F(TilegenControls, ParametersFollowTheRegistersTheHostEnablesAndTheLayerMask) {
  scene s;
  s.reg(k_tilegen_layer_ctrl, 0x5 << 8 | 0x6 << 12);  // layers 0 and 2 above; 1 and 2 4-bit
  for (int n = 0; n < 4; n++) s.reg(k_tilegen_scroll + 4 * n, 0x80000000u | uint32_t(10 + n) << 16 | 0x8000 | (20 + n));
  s.reg(k_tilegen_reg16, 0x123456);
  s.reg(k_tilegen_reg17, 0xABCDEF);
  int on[4], four[4], x[4], y[4];
  uint32_t offsets[2];
  EXPECT_EQ(tilegen_layer_params(s.regs, 1, on, four, x, y, offsets), 0xABCDEFu);
  EXPECT_EQ(std::vector<int>(on, on + 4), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(std::vector<int>(four, four + 4), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(std::vector<int>(x, x + 4), (std::vector<int>{20, 21, 22, 23}));
  EXPECT_EQ(std::vector<int>(y, y + 4), (std::vector<int>{10, 11, 12, 13}));
  EXPECT_EQ(offsets[0], 0x123456u);
  tilegen_layer_params(s.regs, 0, on, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::vector<int>(on, on + 4), (std::vector<int>{0, 1, 0, 1}));

  tilegen_enable_layer(3, 0);
  tilegen_enable_layer(4, 0);  // ignored
  tilegen_enable_layer(-1, 0);
  tilegen_layer_params(s.regs, 0, on, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::vector<int>(on, on + 4), (std::vector<int>{0, 1, 0, 0}));
  kt_test::scoped_switch mask("KT_LAYER_MASK", "0x4");
  tilegen_layer_params(s.regs, 1, on, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::vector<int>(on, on + 4), (std::vector<int>{0, 0, 1, 0}));
}

// ---- the live passes ---------------------------------------------------------------------

tilegen_hud_row g_live_rows[2];
int g_live_count;

int live_hud(tilegen_hud_row rows[k_tilegen_hud_rows]) {
  std::memcpy(rows, g_live_rows, sizeof g_live_rows);
  return g_live_count;
}

class TilegenLive : public TilegenControls {
 protected:
  void SetUp() override {
    TilegenControls::SetUp();
    scene s = ramp_scene();
    uint64_t size = 0;
    uint8_t* vram = bus_vram(&size);
    ASSERT_EQ(size, k_vram_size);
    std::memcpy(vram, s.vram.data(), k_vram_size);
    std::memcpy(bus_tilegen_regs(), s.regs, sizeof s.regs);
  }
  void TearDown() override {
    tilegen_set_hud_source(nullptr);
    TilegenControls::TearDown();
  }
  static uint32_t canvas_at(int x, int line) { return kt_test::fake_host().canvas[size_t(line) * 640 + x]; }
};

// The passes draw into the host's canvas, or the target while one is set,
// over what was there; HUD rows come from the source start-up hands over.
TEST_F(TilegenLive, PassesDrawTheLiveStateIntoTheCanvasOrTheTarget) {
  tilegen_render_pass(0);  // headless: no canvas, nothing to draw into
  ASSERT_TRUE(kt_host()->init(640, 384, "test"));
  kt_test::fake_host().canvas.assign(640 * 384, k_background);
  std::vector<uint32_t> target(496 * 2, k_background);
  tilegen_set_target(target.data(), 496, 2);
  tilegen_render_pass(0);
  EXPECT_EQ(target[1 * 496 + 5], argb(5));
  EXPECT_EQ(canvas_at(72, 0), k_background);

  tilegen_set_target(nullptr, 0, 0);
  g_live_rows[0] = hud_row(0, 1, 496, 2, k_tilegen_anchor_right, 1);
  g_live_count = 20;  // more than the table holds: the rows it has
  tilegen_set_hud_source(live_hud);
  tilegen_render_pass(0);
  EXPECT_EQ(canvas_at(71, 0), k_background);
  EXPECT_EQ(canvas_at(72, 0), argb(0));
  EXPECT_EQ(canvas_at(144, 1), argb(0));
  EXPECT_EQ(canvas_at(72, 1), k_background);

  kt_test::fake_host().canvas.assign(640 * 384, k_background);
  tilegen_render_pass(1);  // nothing lies above the 3D picture
  EXPECT_EQ(canvas_at(72, 0), k_background);
}

TEST_F(TilegenLive, LayerRendersClearAndDrawNothingWithoutState) {
  std::vector<uint32_t> pixels(496 * 2, k_background);
  tilegen_render_layer(1, pixels.data(), 496, 2);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 496 * 2);
  pixels.assign(496 * 2, k_background);
  tilegen_render_layer(0, pixels.data(), 496, 2);
  EXPECT_EQ(pixels[7], argb(7));
  tilegen_render_layer(0, pixels.data(), 0, 2);  // no width: untouched
  EXPECT_EQ(pixels[7], argb(7));

  tilegen_render_layer_state(0, pixels.data(), 496, 2, nullptr);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 496 * 2);
  pixels.assign(496 * 2, k_background);
  tilegen_render_layer_state(0, pixels.data(), 496, -1, nullptr);
  EXPECT_EQ(pixels[0], k_background);

  bus_shutdown();  // no video memory: the pass draws nothing
  tilegen_set_target(pixels.data(), 496, 2);
  tilegen_render_pass(0);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), k_background), 496 * 2);
}

// The diagnostic paths draw the picture of the plain one, and the checks
// among them find nothing to report; the register log speaks only when
// register 0x20 changes.
TEST_F(TilegenLive, DiagnosticSwitchesKeepThePicture) {
  std::vector<uint32_t> plain(640 * 8, k_background);
  tilegen_set_target(plain.data(), 640, 8);
  tilegen_render_pass(0);
  for (const char* name : {"KT_TILEGEN_REF", "KT_TILEGEN_CHECK", "KT_TILEGEN_JOBBENCH", "KT_TILEGEN_PERF"}) {
    SCOPED_TRACE(name);
    kt_test::scoped_switch on(name, "1");
    std::vector<uint32_t> pixels(640 * 8, k_background);
    tilegen_set_target(pixels.data(), 640, 8);
    kt_test::capture_log_begin();
    tilegen_render_pass(0);
    EXPECT_EQ(kt_test::capture_log_end(), "");
    EXPECT_TRUE(pixels == plain);
    tilegen_set_target(nullptr, 0, 0);
  }
  tilegen_set_target(plain.data(), 640, 8);
  kt_test::scoped_switch regs("KT_TILEGEN_REGS", "1");
  kt_test::capture_log_begin();
  tilegen_render_pass(0);
  tilegen_render_pass(1);
  bus_tilegen_regs()[8] = __builtin_bswap32(0x100);
  tilegen_render_pass(0);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[2d] layer registers: 0x20 00000000, offsets 00000000 00000000, scroll 80000000 00000000 00000000 "
            "00000000\n"
            "[2d] layer registers: 0x20 00000100, offsets 00000000 00000000, scroll 80000000 00000000 00000000 "
            "00000000\n");
}

// The field's passes in ranges of rows take the live state once: they draw
// what the whole passes draw, nothing with the 2D switched off, and leave
// the diagnostics' switches and a target to the whole passes.
TEST_F(TilegenLive, RowsJobTakesTheLiveStateOrLeavesItToTheWholePasses) {
  std::vector<uint32_t> whole(640 * 384, k_background), ranged = whole;
  g_live_rows[0] = hud_row(0, 1, 496, 2, k_tilegen_anchor_right, 1);
  g_live_count = 1;
  tilegen_set_hud_source(live_hud);
  tilegen_set_target(whole.data(), 640, 384);
  tilegen_render_pass(0);
  tilegen_render_pass(1);
  EXPECT_NE(whole[72], k_background);
  tilegen_rows_job job;
  EXPECT_FALSE(tilegen_rows_begin(&job, ranged.data(), 640, 384));  // a target is set
  tilegen_set_target(nullptr, 0, 0);
  ASSERT_TRUE(tilegen_rows_begin(&job, ranged.data(), 640, 384));
  g_live_count = 0;  // the job keeps the rows it took
  for (int pass = 0; pass < 2; pass++) {
    tilegen_render_rows(job, pass, 200, 384);
    tilegen_render_rows(job, pass, 0, 200);
  }
  EXPECT_TRUE(ranged == whole);
  for (const char* name : {"KT_TILEGEN_REF", "KT_TILEGEN_CHECK", "KT_TILEGEN_JOBBENCH", "KT_TILEGEN_PERF"}) {
    kt_test::scoped_switch on(name, "1");
    EXPECT_FALSE(tilegen_rows_begin(&job, ranged.data(), 640, 384)) << name;
  }
  kt_test::scoped_switch off("KT_NO_2D", "1");
  std::vector<uint32_t> untouched(640 * 384, k_background);
  ASSERT_TRUE(tilegen_rows_begin(&job, untouched.data(), 640, 384));
  tilegen_render_rows(job, 0, 0, 384);
  EXPECT_EQ(std::count(untouched.begin(), untouched.end(), k_background), 640 * 384);
}

TEST_F(TilegenLive, NoTwoDSwitchDrawsNothing) {
  kt_test::scoped_switch off("KT_NO_2D", "1");
  std::vector<uint32_t> pixels(496, k_background);
  tilegen_set_target(pixels.data(), 496, 1);
  tilegen_render_pass(0);
  EXPECT_EQ(pixels[0], k_background);
}

}  // namespace
