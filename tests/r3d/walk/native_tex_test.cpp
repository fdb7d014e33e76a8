// The native texture path: the texture mode, the upload queue and its
// commit, the changed rows (also taken from another thread), the private
// page, gamma tables and uploads for the hook, content keys, residency and
// high-definition replacements, the call hash of the texture calls and the
// comparison with the emulated sheet.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_tex.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t k_width = 2048;
constexpr uint64_t k_mix = 0x9FFAAC085635BC91ull;

// FNV-1a 64 written out here, so expected keys and hashes do not come from
// the code under test.
uint64_t fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}
uint64_t fnv_u32(uint64_t h, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return fnv(h, b, 4);
}

// A 16-bit 32 x 32 level-0 upload at (32 * x32, 32 * y32) of a page, its
// unit k = base + k; the sheet's (x, y) of it is unit 1 at the origin.
uint32_t header_at(uint32_t x32, uint32_t y32 = 0, uint32_t page = 0, uint32_t mip = 1) {
  return x32 | y32 << 7 | page << 20 | 1u << 23 | mip << 24;
}
Bytes units_from(uint16_t base) {
  Bytes b(2048);
  for (uint32_t k = 0; k < 1024; k++) {
    b[2 * k] = uint8_t(base + k);
    b[2 * k + 1] = uint8_t((base + k) >> 8);
  }
  return b;
}
// The same units as the texture ROM holds them: big-endian words, the
// even unit in each word's low half.
Bytes rom_units_from(uint16_t base) {
  Bytes b(2048);
  for (uint32_t n = 0; n < 512; n++) {
    uint16_t even = uint16_t(base + 2 * n), odd = uint16_t(base + 2 * n + 1);
    b[4 * n] = uint8_t(odd >> 8), b[4 * n + 1] = uint8_t(odd);
    b[4 * n + 2] = uint8_t(even >> 8), b[4 * n + 3] = uint8_t(even);
  }
  return b;
}

void send(uint32_t header, const Bytes& data, int rom = 0) {
  r3d_api_tex_send(header, data.data(), uint32_t(data.size()), rom);
}

std::vector<uint32_t> taken_rows() {
  uint32_t rows[64];
  if (!r3d_api_tex_rows_take(rows)) return {};
  std::vector<uint32_t> out;
  for (uint32_t r = 0; r < 2048; r++) {
    if (rows[r >> 5] >> (r & 31) & 1) out.push_back(r);
  }
  return out;
}
std::vector<uint32_t> row_range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t r = first; r < first + count; r++) out.push_back(r);
  return out;
}

const r3d_ntex_stats_t& stats() { return *r3d_ntex_stats(); }

// Tests that choose the modes by their switches leave the defaults behind
// for suites that follow without a board reset.
class R3dNativeTexModes : public ::testing::Test {
 protected:
  void TearDown() override {
    kt_test::set_switch("KT_R3D_TEX", nullptr);
    kt_test::set_switch("KT_R3D_EMU", nullptr);
    kt_test::reset_board();
  }
};

// ---- the texture mode -----------------------------------------------------------------------

TEST_F(R3dNativeTexModes, FollowsItsSwitchThenRecordingAndTheMemoryMode) {
  struct Case {
    const char* tex;  // KT_R3D_TEX
    const char* emu;  // KT_R3D_EMU
    bool recording_off;
    int mode;
  } cases[] = {
      {nullptr, nullptr, false, 1}, {nullptr, "2", false, 2}, {nullptr, "1", false, 0},
      {nullptr, nullptr, true, 0},  {"0", nullptr, false, 0}, {"2", nullptr, false, 2},
      {"-3", nullptr, false, 0},    {"", nullptr, false, 1},  {"1", "1", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "KT_R3D_TEX=" << (c.tex ? c.tex : "(unset)") << " KT_R3D_EMU="
                                    << (c.emu ? c.emu : "(unset)") << " recording off " << c.recording_off);
    kt_test::scoped_switch tex("KT_R3D_TEX", c.tex);
    kt_test::scoped_switch emu("KT_R3D_EMU", c.emu);
    kt_test::reset_board();
    if (c.recording_off) r3d_api_game_enable(0);
    EXPECT_EQ(r3d_ntex_mode(), c.mode);
    EXPECT_EQ(r3d_api_tex_active(), c.mode > 0 ? 1 : 0);
    EXPECT_EQ(r3d_api_tex_sheet_live() != nullptr, c.mode > 0);
    uint32_t rows[64];
    // Memory mode 1 draws from the emulated sheet: no rows to take.
    bool takes = c.mode > 0 && !(c.emu && std::string(c.emu) == "1");
    EXPECT_EQ(r3d_api_tex_rows_take(rows), takes ? 1 : 0);
  }
}

// ---- uploads --------------------------------------------------------------------------------

class R3dNativeTex : public kt_test::GuestTest {
 protected:
  uint16_t* sheet = nullptr;

  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_api_tex_prealloc();
    r3d_tex_init();
    sheet = r3d_api_tex_sheet();
    ASSERT_NE(sheet, nullptr);
    (void)taken_rows();  // the start marked every row
  }
  void TearDown() override { r3d_api_set_tex_hook(nullptr, nullptr); }

  uint16_t& texel(uint32_t x, uint32_t y) { return sheet[size_t(y) * k_width + x]; }
};

// The queued copy is the send's own: the caller's buffer may change at once.
TEST_F(R3dNativeTex, ASendWaitsForTheCommitAndARomCopyDoesNot) {
  int32_t generation = r3d_api_tex_generation();
  Bytes data = units_from(0x1000);
  send(header_at(0, 1), data);
  std::fill(data.begin(), data.end(), 0);
  EXPECT_EQ(texel(0, 32), 0);
  EXPECT_EQ(r3d_api_tex_generation(), generation);
  EXPECT_TRUE(taken_rows().empty());

  r3d_api_tex_commit();
  EXPECT_EQ(texel(0, 32), 0x1001);
  EXPECT_EQ(texel(8, 32), 0x1000 + 65);
  EXPECT_EQ(r3d_api_tex_generation(), generation + 1);
  EXPECT_EQ(taken_rows(), row_range(32, 32));

  send(header_at(1, 0, 1), rom_units_from(0x2000), 1);
  EXPECT_EQ(texel(32, 1024), 0x2001);
  EXPECT_EQ(texel(33, 1024), 0x2000);
  EXPECT_EQ(r3d_api_tex_generation(), generation + 2);
  EXPECT_EQ(taken_rows(), row_range(1024, 32));
}

// In send order at the commit, so the later send's texels stay; a ROM copy
// sent after a queued record lands first.
TEST_F(R3dNativeTex, SendsApplyInOrderAndTheQueueEmpties) {
  send(header_at(0), units_from(0x1000));
  send(header_at(0), units_from(0x2000));
  r3d_api_tex_commit();
  EXPECT_EQ(texel(0, 0), 0x2001);
  int32_t generation = r3d_api_tex_generation();
  r3d_api_tex_commit();
  EXPECT_EQ(r3d_api_tex_generation(), generation);

  send(header_at(0), units_from(0x3000));
  send(header_at(0), rom_units_from(0x4000), 1);
  EXPECT_EQ(texel(0, 0), 0x4001);
  r3d_api_tex_commit();
  EXPECT_EQ(texel(0, 0), 0x3001);
}

TEST_F(R3dNativeTex, MipModeThreePassesThroughTheQueueChangingNothing) {
  int32_t generation = r3d_api_tex_generation();
  uint32_t uploads = stats().uploads;
  send(header_at(0, 0, 0, 3), units_from(0x1000));
  send(header_at(0, 0, 0, 255), units_from(0x1000), 1);
  r3d_api_tex_commit();
  EXPECT_EQ(texel(0, 0), 0);
  EXPECT_EQ(r3d_api_tex_generation(), generation);
  EXPECT_EQ(stats().uploads, uploads);
  EXPECT_TRUE(taken_rows().empty());
}

// The reset clears rows 0-2047 and marks them all; the take clears them.
TEST_F(R3dNativeTex, AfterAResetTheTakeGivesEveryRowThenNone) {
  send(header_at(0), units_from(0x1000), 0);
  r3d_api_tex_commit();
  texel(5, 2048) = 0x7777;  // the private page
  int32_t generation = r3d_api_tex_generation();
  r3d_api_tex_reset();
  EXPECT_EQ(texel(0, 0), 0);
  EXPECT_EQ(texel(5, 2048), 0x7777);
  EXPECT_EQ(r3d_api_tex_generation(), generation + 1);
  EXPECT_EQ(taken_rows(), row_range(0, 2048));
  EXPECT_TRUE(taken_rows().empty());
}

// The renderer's take on its own thread races the game thread's uploads;
// every marked row reaches one take or another, none is lost.
TEST_F(R3dNativeTex, RowsTakenOnAnotherThreadLoseNoRow) {
  std::atomic<bool> done{false};
  uint32_t seen[64] = {};
  std::thread renderer([&] {
    uint32_t rows[64];
    while (!done.load()) {
      if (r3d_api_tex_rows_take(rows)) {
        for (int k = 0; k < 64; k++) seen[k] |= rows[k];
      }
    }
  });
  Bytes data = units_from(0x1000);
  for (uint32_t page = 0; page < 2; page++) {
    for (uint32_t y32 = 0; y32 < 32; y32++) send(header_at(0, y32, page), data, 1);
  }
  done.store(true);
  renderer.join();
  uint32_t rows[64];
  ASSERT_EQ(r3d_api_tex_rows_take(rows), 1);
  for (int k = 0; k < 64; k++) EXPECT_EQ(seen[k] | rows[k], 0xFFFFFFFFu) << "rows " << 32 * k;
}

// ---- the private page -----------------------------------------------------------------------

TEST_F(R3dNativeTex, ThePrivatePageArmsOnceAndGrowsTheRows) {
  EXPECT_EQ(r3d_api_tex_sheet_rows(), 2048);
  EXPECT_EQ(r3d_api_tex_private_armed(), 0);
  EXPECT_EQ(r3d_api_tex_private_reserved(), 1);
  int32_t generation = r3d_api_tex_generation();
  const uint16_t texels[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  r3d_api_tex_private(100, 7, 2, 2, 0, texels);
  EXPECT_EQ(texel(100, 2048 + 7), 0x1111);
  EXPECT_EQ(texel(101, 2048 + 8), 0x4444);
  EXPECT_EQ(r3d_api_tex_sheet_rows(), 3072);
  EXPECT_EQ(r3d_api_tex_private_armed(), 1);
  EXPECT_EQ(r3d_api_tex_private_gen(), 1);
  EXPECT_EQ(r3d_api_tex_generation(), generation + 1);
  r3d_tex_init();  // neither the page nor the flag is reset
  EXPECT_EQ(texel(100, 2048 + 7), 0x1111);
  EXPECT_EQ(r3d_api_tex_sheet_rows(), 3072);
}

// Memory mode 1 draws from the emulated sheet, which takes the store while
// the native path is off.
TEST_F(R3dNativeTexModes, ThePrivateStoreReachesTheEmulatedSheet) {
  kt_test::set_switch("KT_R3D_EMU", "1");
  kt_test::reset_board();
  r3d_tex_init();
  ASSERT_NE(r3d_sheet(), nullptr);
  int32_t generation = r3d_sheet_gen();
  const uint16_t texels[1] = {0x1234};
  r3d_api_tex_private(3, 4, 1, 1, 0, texels);
  EXPECT_EQ(r3d_sheet()[size_t(2048 + 4) * k_width + 3], 0x1234);
  EXPECT_EQ(r3d_sheet_gen(), generation + 1);
  EXPECT_EQ(r3d_api_tex_sheet(), nullptr);
  EXPECT_EQ(r3d_api_tex_sheet_rows(), 3072);
}

// ---- the texture hook -----------------------------------------------------------------------

struct hook_call {
  int kind, x, y, w, h;
  const uint16_t* data;
  std::vector<uint16_t> table;
};
std::vector<hook_call> g_hook_calls;
int record_hook(void* user, int kind, int x, int y, int w, int h, const uint16_t* data) {
  hook_call c{kind, x, y, w, h, data, {}};
  if (kind == 2) c.table.assign(data, data + w);
  g_hook_calls.push_back(c);
  return *static_cast<int*>(user);
}

TEST_F(R3dNativeTex, GammaTablesTakeTheLowBytesOfUpTo256Words) {
  g_hook_calls.clear();
  EXPECT_EQ(r3d_ntex_gamma(0x40, nullptr, 0), 0);  // no hook: counted all the same
  EXPECT_EQ(stats().gamma_tables, 1u);
  int answer = 7;
  r3d_api_set_tex_hook(record_hook, &answer);
  std::vector<uint32_t> words(300);
  for (uint32_t i = 0; i < 300; i++) words[i] = 0xABCD0000u | i * 3;
  EXPECT_EQ(r3d_ntex_gamma(0x3C0, words.data(), 300), 7);
  EXPECT_EQ(r3d_ntex_gamma(0x80, words.data(), 0), 7);
  EXPECT_EQ(stats().gamma_tables, 3u);
  ASSERT_EQ(g_hook_calls.size(), 2u);
  const hook_call& full = g_hook_calls[0];
  EXPECT_EQ(full.kind, 2);
  EXPECT_EQ(full.x, 15);  // (0x3C0 >> 6) & 15
  EXPECT_EQ(full.w, 256);
  EXPECT_EQ(full.h, 1);
  ASSERT_EQ(full.table.size(), 256u);
  for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(full.table[i], (i * 3) & 0xFF) << i;
  EXPECT_EQ(g_hook_calls[1].x, 2);
  EXPECT_EQ(g_hook_calls[1].w, 0);
}

// An applied upload shows the hook its page, place, size and first texel.
TEST_F(R3dNativeTex, AppliedUploadsNotifyTheHook) {
  g_hook_calls.clear();
  int answer = 0;
  r3d_api_set_tex_hook(record_hook, &answer);
  send(header_at(2, 3, 1), units_from(0x1000));
  EXPECT_TRUE(g_hook_calls.empty());
  r3d_api_tex_commit();
  ASSERT_EQ(g_hook_calls.size(), 1u);
  const hook_call& c = g_hook_calls[0];
  EXPECT_EQ(c.kind, 1);
  EXPECT_EQ(c.x, 64);
  EXPECT_EQ(c.y, 96);
  EXPECT_EQ(c.w, 32);
  EXPECT_EQ(c.h, 32);
  EXPECT_EQ(c.data, &texel(64, 1024 + 96));
  EXPECT_EQ(*c.data, 0x1001);

  int32_t generation = r3d_api_tex_generation();
  EXPECT_EQ(r3d_api_tex_upload(0, 1, 2, 3, 4, nullptr), 0);
  EXPECT_EQ(r3d_api_tex_upload(5, 1, 2, 3, 4, nullptr), 0);
  EXPECT_EQ(r3d_api_tex_generation(), generation + 1);  // kinds 0 and 1 only
}

// ---- content keys and residency -------------------------------------------------------------

TEST(R3dNativeTexKeys, TheKeyHashesFormatSizeAndMaskedTexelsLowByteFirst) {
  const uint16_t texels[2] = {0x1234, 0xFFFF};
  const uint8_t bytes[] = {0x05, 0x02, 0x00, 0x01, 0x00, 0x34, 0x00, 0xFF, 0x00};
  EXPECT_EQ(r3d_api_tex_key(5, 2, 1, texels, 0x00FF), fnv(0xCBF29CE484222325ull, bytes, sizeof bytes));

  struct Case {
    uint32_t format, mask;
  } cases[] = {{0, 0xFFFFFFFF}, {1, 0x000000FF}, {3, 0xFFFFFF00}, {7, 0xFFFFFFFF},
               {8, 0x0000000F}, {10, 0x00000F00}, {11, 0xFFFFF000}, {13, 0x000000FF}};
  for (const Case& c : cases) EXPECT_EQ(r3d_api_tex_fmt_mask(c.format), c.mask) << c.format;
}

// Rows are taken modulo 2048: a rectangle named on the private page is
// keyed by the texels of page 0's same rows.
TEST_F(R3dNativeTex, ResidencyKeysAreComputedOncePerGeneration) {
  send(header_at(0), units_from(0x1000));
  r3d_api_tex_commit();
  texel(3, 2048 + 1) = 0x9999;
  auto key_of_rows = [&](uint32_t y) {
    std::vector<uint16_t> t;
    for (uint32_t r = 0; r < 4; r++) {
      for (uint32_t c = 0; c < 8; c++) t.push_back(texel(c, y + r));
    }
    return r3d_api_tex_key(3, 8, 4, t.data(), r3d_texel_mask(3));
  };
  uint32_t computed = stats().key_computations;
  uint64_t key = r3d_api_tex_resident(3, 0, 0, 8, 4);
  EXPECT_EQ(key, key_of_rows(0));
  EXPECT_EQ(r3d_api_tex_resident(3, 0, 0, 8, 4), key);
  EXPECT_EQ(stats().key_computations, computed + 1);

  send(header_at(0), units_from(0x2000));
  r3d_api_tex_commit();
  uint64_t changed = r3d_api_tex_resident(3, 0, 0, 8, 4);
  EXPECT_EQ(stats().key_computations, computed + 2);
  EXPECT_EQ(changed, key_of_rows(0));
  EXPECT_NE(changed, key);

  EXPECT_EQ(r3d_api_tex_resident(3, 0, 2048 + 1, 8, 4), key_of_rows(1));
}

TEST_F(R3dNativeTexModes, WithoutASheetThereIsNoKey) {
  kt_test::set_switch("KT_R3D_TEX", "0");
  kt_test::reset_board();
  EXPECT_EQ(r3d_api_tex_resident(0, 0, 0, 8, 8), 0u);
  EXPECT_EQ(r3d_api_tex_hd(0, 0, 0, 8, 8), nullptr);
}

struct provider_state {
  int asked = 0;
  uint32_t width = 64;
  uint64_t key = 0;
};
const uint8_t k_pixels[4] = {1, 2, 3, 4};
int provide(void* user, uint64_t key, uint32_t, uint32_t w, uint32_t h, r3d_hd_desc_t* out) {
  auto* p = static_cast<provider_state*>(user);
  p->asked++;
  p->key = key;
  *out = {p->width, h * 2, k_pixels};
  return w == 8 ? 1 : 0;
}

// Asked once for a rectangle per generation, yes or no; installing the
// provider moves the generation.
TEST_F(R3dNativeTex, ReplacementsAreAskedOncePerGeneration) {
  EXPECT_EQ(r3d_api_tex_hd(0, 0, 0, 8, 8), nullptr);  // no provider
  provider_state p;
  int32_t generation = r3d_api_tex_generation();
  r3d_api_set_hd_provider(provide, &p);
  EXPECT_EQ(r3d_api_tex_generation(), generation + 1);

  const r3d_hd_desc_t* d = r3d_api_tex_hd(0, 0, 0, 8, 8);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->width, 64u);
  EXPECT_EQ(d->height, 16u);
  EXPECT_EQ(d->pixels, k_pixels);
  EXPECT_EQ(p.key, r3d_api_tex_resident(0, 0, 0, 8, 8));
  EXPECT_EQ(r3d_api_tex_hd(0, 0, 0, 8, 8), d);
  EXPECT_EQ(p.asked, 1);

  EXPECT_EQ(r3d_api_tex_hd(0, 0, 0, 16, 8), nullptr);  // the provider says no
  EXPECT_EQ(r3d_api_tex_hd(0, 0, 0, 16, 8), nullptr);
  EXPECT_EQ(p.asked, 2);

  p.width = 0;  // a yes without a width is a no
  send(header_at(0), units_from(0x1000));
  r3d_api_tex_commit();
  EXPECT_EQ(r3d_api_tex_hd(0, 0, 0, 8, 8), nullptr);
  EXPECT_EQ(p.asked, 3);
  EXPECT_EQ(stats().hd_lookups, 3u);
  r3d_api_set_hd_provider(nullptr, nullptr);
}

// ---- the call hash --------------------------------------------------------------------------

// Each call counts once: the tag, then its words; a send mixes the ROM
// flag in, then hashes its length and data when they are at most 256 KB.
TEST_F(R3dNativeTex, TextureCallsExtendTheCallHash) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7};
  for (int rom : {0, 1}) {
    uint64_t h = r3d_api_hash(), calls = r3d_api_hash_calls();
    send(0x01800000, data, rom);
    h = fnv_u32((h ^ 0x18) * k_mix, 0x01800000);
    h = (h ^ uint64_t(rom)) * k_mix;
    h = fnv(fnv_u32(h, 7), data.data(), data.size());
    EXPECT_EQ(r3d_api_hash(), h) << rom;
    EXPECT_EQ(r3d_api_hash_calls(), calls + 1);
  }

  Bytes large(0x40001, 0x5A);
  uint64_t h = r3d_api_hash();
  send(0x01800000, large);
  EXPECT_EQ(r3d_api_hash(), fnv_u32((h ^ 0x18) * k_mix, 0x01800000) * k_mix);

  std::vector<uint32_t> words(300, 0x01020304);
  h = r3d_api_hash();
  r3d_api_tex_gamma(0x40, words.data(), 300);
  uint64_t expected = fnv_u32(fnv_u32((h ^ 0x19) * k_mix, 0x40), 300);
  for (int i = 0; i < 256; i++) expected = fnv_u32(expected, 0x01020304);
  EXPECT_EQ(r3d_api_hash(), expected);

  h = r3d_api_hash();
  uint64_t calls = r3d_api_hash_calls();
  r3d_api_tex_reset();
  EXPECT_EQ(r3d_api_hash(), (h ^ 0x1A) * k_mix);
  EXPECT_EQ(r3d_api_hash_calls(), calls + 1);
}

// ---- the comparison -------------------------------------------------------------------------

TEST_F(R3dNativeTexModes, MemoryModeTwoComparesWheneverAGenerationMoved) {
  kt_test::set_switch("KT_R3D_EMU", "2");
  kt_test::reset_board();
  ASSERT_EQ(r3d_ntex_mode(), 2);
  std::vector<uint16_t> emulated(k_tex_texels, 0);
  ASSERT_NE(r3d_api_tex_sheet(), nullptr);
  emulated[size_t(5) * k_width + 9] = 0x1234;
  emulated[size_t(6) * k_width + 1] = 0x1234;
  kt_test::capture_log_begin();
  r3d_api_tex_check(emulated.data(), 1);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[r3d-tex] native and emulated sheets differ in 2 texels; the first at (9, 5)"),
            std::string::npos)
      << log;
  r3d_api_tex_check(emulated.data(), 1);  // nothing moved
  EXPECT_EQ(r3d_ntex_stats()->checks, 1u);
  std::fill(emulated.begin(), emulated.end(), 0);
  r3d_api_tex_check(emulated.data(), 2);
  const r3d_ntex_stats_t& s = *r3d_ntex_stats();
  EXPECT_EQ(s.checks, 2u);
  EXPECT_EQ(s.mismatching_checks, 1u);
  EXPECT_EQ(s.mismatching_texels, 2u);
}

}  // namespace
