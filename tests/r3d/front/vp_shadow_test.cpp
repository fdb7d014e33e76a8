// The viewport shadow: which bits each of the game's partial updates may
// touch, the check against the game's finished image and its heal, the
// commit's viewport and root records as a build reads them from the
// snapshot set, and the call hash of every call.
#include "r3d/front/r3d_vp_shadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/walk/r3d_walk.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/core/hash.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using vp_words = std::vector<uint32_t>;

constexpr uint32_t k_vp_address = 0x800000;
constexpr uint32_t k_header_address = k_vp_address + k_vp_words;

float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }

// A seed whose bits are mixed in every word, and its complement, so that a
// bit a setter must keep is seen both ways.
vp_words pattern(bool inverted = false) {
  vp_words words(k_vp_words);
  for (uint32_t i = 0; i < k_vp_words; i++) {
    uint32_t w = (i + 1) * 0x9E3779B1u ^ 0xC3A5F00Fu;
    words[i] = inverted ? ~w : w;
  }
  return words;
}

vp_words as_words(const uint32_t* words) { return vp_words(words, words + k_vp_words); }

// Recording on, as at start-up with the native copy, in a fresh field.
class R3dVpShadow : public testing::Test {
 protected:
  void SetUp() override {
    r3d_recorder_reset();
    r3d_vp_shadow_reset();
    r3d_api_prealloc();
    ASSERT_EQ(r3d_api_game_frame_begin(), 1);
  }
  void TearDown() override {
    r3d_recorder_reset();
    r3d_vp_shadow_reset();
  }

  // The recorded field as a build reads it.
  static const r3d_snap_set_t* flushed() {
    r3d_api_native_flush();
    return r3d_snap_read();
  }

  // The shadow as it stands, read back through a commit in a field of its
  // own; empty when the commit left no record.
  static vp_words committed_shadow() {
    r3d_api_game_viewport_commit(k_vp_address, nullptr);
    const r3d_snap_set_t* set = flushed();
    if (set->viewport_count != 1) return {};
    return as_words(set->viewports[0].shadow);
  }

  static void seed(const vp_words& words) { ASSERT_EQ(r3d_api_game_vp_seed(words.data()), 1); }
};

// ---- the partial updates --------------------------------------------------------------

enum class vp_call { flags, rect, projection, sun_level, sun_dir, fog_spot };

// Calls a setter with its arguments as words, floats by their bits.
int invoke(vp_call call, const uint32_t* a) {
  switch (call) {
    case vp_call::flags: {
      r3d_api_vp_flags_t flags;
      std::memcpy(&flags, a, sizeof flags);
      return r3d_api_game_vp_flags(&flags);
    }
    case vp_call::rect: return r3d_api_game_vp_rect(a[0], a[1], a[2], a[3]);
    case vp_call::projection:
      return r3d_api_game_vp_projection(as_float(a[0]), as_float(a[1]), as_float(a[2]),
                                        as_float(a[3]));
    case vp_call::sun_level: return r3d_api_game_vp_sun_level(as_float(a[0]));
    case vp_call::sun_dir:
      return r3d_api_game_vp_sun_dir(as_float(a[0]), as_float(a[1]), as_float(a[2]));
    case vp_call::fog_spot: {
      r3d_api_fog_spot_t fields;
      std::memcpy(&fields, a, sizeof fields);
      return r3d_api_game_vp_fog_spot(&fields);
    }
  }
  return 0;
}

// One argument of a setter and the bits of the viewport words it owns (the
// flags own the same bits in two words).
struct field_row {
  const char* name;
  vp_call call;
  int arg;
  uint32_t word;
  uint32_t mask;
  int word2 = -1;
};

const field_row k_field_rows[] = {
    {"flags priority", vp_call::flags, 0, 0, 0x18, 27},
    {"flags bits 8-9", vp_call::flags, 1, 0, 0x300, 27},
    {"flags bit 2", vp_call::flags, 2, 0, 0x4, 27},
    {"flags not walked", vp_call::flags, 3, 0, 0x20, 27},
    {"flags bit 7", vp_call::flags, 4, 0, 0x80, 27},
    {"rect r1", vp_call::rect, 0, 26, 0x3FFF0000},
    {"rect r2", vp_call::rect, 1, 26, 0x3FFF},
    {"rect r3", vp_call::rect, 2, 20, 0x0FFF0000},
    {"rect r4", vp_call::rect, 3, 20, 0xFFF},
    {"projection a", vp_call::projection, 0, 8, 0xFFFFFFFF},
    {"projection b", vp_call::projection, 1, 9, 0xFFFFFFFF},
    {"projection c", vp_call::projection, 2, 10, 0xFFFFFFFF},
    {"projection d", vp_call::projection, 3, 11, 0xFFFFFFFF},
    {"sun level", vp_call::sun_level, 0, 7, 0xFFFFFFFF},
    {"sun x", vp_call::sun_dir, 0, 4, 0xFFFFFFFF},
    {"sun y", vp_call::sun_dir, 1, 5, 0xFFFFFFFF},
    {"sun z", vp_call::sun_dir, 2, 6, 0xFFFFFFFF},
    {"los y", vp_call::fog_spot, 0, 28, 0x3FFF0000},
    {"los x", vp_call::fog_spot, 1, 28, 0x3FFF},
    {"spot y", vp_call::fog_spot, 2, 29, 0xFFFF},
    {"spot x", vp_call::fog_spot, 3, 30, 0xFFFF},
    {"spot extent y", vp_call::fog_spot, 4, 29, 0xFF0000},
    {"spot extent x", vp_call::fog_spot, 5, 30, 0xFF0000},
    {"spot attenuation", vp_call::fog_spot, 6, 31, 0xFFFFFFFF},
    {"spot colour", vp_call::fog_spot, 7, 32, 0x3800},
    {"spot fog colour", vp_call::fog_spot, 8, 32, 0x700},
    {"word 32 low byte", vp_call::fog_spot, 9, 32, 0xFF},
    {"spot depth", vp_call::fog_spot, 10, 33, 0xFFFFFFFF},
    {"fog red", vp_call::fog_spot, 11, 34, 0xFF0000},
    {"fog green", vp_call::fog_spot, 12, 34, 0xFF00},
    {"fog blue", vp_call::fog_spot, 13, 34, 0xFF},
    {"fog density", vp_call::fog_spot, 14, 35, 0xFFFFFFFF},
    {"spot fog level", vp_call::fog_spot, 15, 36, 0xFF0000},
    {"ambient level", vp_call::fog_spot, 16, 36, 0xFF00},
    {"word 36 low byte", vp_call::fog_spot, 17, 36, 0xFF},
    {"fog-colour level", vp_call::fog_spot, 18, 37, 0xFF0000},
    {"fog offset", vp_call::fog_spot, 19, 37, 0xFFFF},
    {"LOD-table base", vp_call::fog_spot, 20, 23, 0xFFFFFF},
};

void set_row_bits(vp_words& words, const field_row& row, uint32_t value) {
  words[row.word] = (words[row.word] & ~row.mask) | (value & row.mask);
  if (row.word2 >= 0) words[row.word2] = (words[row.word2] & ~row.mask) | (value & row.mask);
}

// One field at all ones and the call's others at zero, then the other way
// round, over a seed and its complement: the field's bits take its value,
// the other fields' bits theirs, and every bit no field of the call owns
// keeps the seed.
TEST_F(R3dVpShadow, EachSetterTouchesExactlyItsFieldsBits) {
  for (const field_row& row : k_field_rows) {
    for (bool inverted : {false, true}) {
      for (uint32_t value : {0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(std::string(row.name) + (inverted ? ", inverted seed" : ", seed") +
                     (value ? ", field all ones" : ", field zero"));
        uint32_t args[21];
        std::fill(std::begin(args), std::end(args), ~value);
        args[row.arg] = value;
        vp_words expected = pattern(inverted);
        for (const field_row& other : k_field_rows)
          if (other.call == row.call) set_row_bits(expected, other, ~value);
        set_row_bits(expected, row, value);

        ASSERT_EQ(r3d_api_game_frame_begin(), 1);
        seed(pattern(inverted));
        ASSERT_EQ(invoke(row.call, args), 1);
        vp_words shadow = committed_shadow();
        ASSERT_EQ(shadow.size(), k_vp_words);
        for (uint32_t w = 0; w < k_vp_words; w++)
          EXPECT_EQ(shadow[w], expected[w]) << "word " << w;
      }
    }
  }
}

// The game's width can need more than the word's 12 bits: the word keeps
// the low bits, the record's float the whole width, and the check against
// the game's image leaves those low bits alone while the rectangle stands.
TEST_F(R3dVpShadow, RectangleWiderThanTwelveBitsKeepsItsWidthInTheFloat) {
  const uint32_t r4 = 0x1ABD;
  seed(pattern());
  r3d_api_game_vp_rect(0x0123, 0x0456, 0x789, r4);
  r3d_api_game_viewport_commit(k_vp_address, nullptr);
  const r3d_snap_set_t* set = flushed();
  ASSERT_EQ(set->viewport_count, 1u);
  const r3d_vp_rec_t& first = set->viewports[0];
  EXPECT_EQ(first.shadow[20], (pattern()[20] & 0xF000F000) | 0x07890ABD);
  EXPECT_EQ(first.shadow[26], (pattern()[26] & 0xC000C000) | 0x01230456);
  EXPECT_EQ(first.rect_set, 1u);
  EXPECT_EQ(first.width_px, 1711.25f);

  // The game packs its own word 20 with other low bits: no difference.
  vp_words image = as_words(first.shadow);
  image[20] ^= 0xFFF;
  r3d_api_game_vp_verify(image.data());
  r3d_api_game_viewport_commit(k_vp_address, nullptr);
  set = flushed();
  ASSERT_EQ(set->viewport_count, 2u);
  EXPECT_EQ(set->viewports[1].rect_set, 1u);
  EXPECT_EQ(set->viewports[1].width_px, 1711.25f);
  EXPECT_EQ(set->viewports[1].shadow[20], first.shadow[20]);
  EXPECT_EQ(as_words(set->viewports[1].node), image);
}

// ---- verification -------------------------------------------------------------------------

constexpr uint64_t k_compared_words = 0x3FF4900FF1ull;

struct verify_case {
  std::string name;
  bool rect;                 // the rectangle call ran after the seed
  uint32_t word, flip;       // the image differs from the shadow by these bits
  bool stale;
};

std::vector<verify_case> verify_cases() {
  std::vector<verify_case> cases = {
      {"identical, rectangle set", true, 0, 0, false},
      {"identical, no rectangle", false, 0, 0, false},
      {"word 0 outside bits 3-5", false, 0, 0xFFFFFFC7, false},
      {"word 20 low bits, rectangle set", true, 20, 0xFFF, false},
      {"word 20 low bits, no rectangle", false, 20, 0x001, true},
      {"word 20 high bits, rectangle set", true, 20, 0x1000, true},
      {"word 0 bit 3", true, 0, 0x08, true},
      {"word 0 bit 5", true, 0, 0x20, true},
  };
  for (uint32_t w = 1; w < k_vp_words; w++) {
    if (w == 20) continue;
    bool compared = (k_compared_words >> w) & 1;
    cases.push_back({"word " + std::to_string(w), true, w, 0x80000001, compared});
  }
  return cases;
}

// The verification compares only the words and bits the shadow models: a
// difference there makes the commit leave no viewport record; anything else
// leaves the shadow and the rectangle flag as they were and records the
// game's image beside it.
TEST_F(R3dVpShadow, VerificationComparesOnlyTheModelledBits) {
  for (const verify_case& c : verify_cases()) {
    SCOPED_TRACE(c.name);
    r3d_vp_shadow_reset();
    ASSERT_EQ(r3d_api_game_frame_begin(), 1);
    seed(pattern());
    if (c.rect) r3d_api_game_vp_rect(1, 2, 3, 4);
    vp_words shadow = committed_shadow();
    ASSERT_EQ(shadow.size(), k_vp_words);
    vp_words image = shadow;
    image[c.word] ^= c.flip;

    CaptureStderr();
    EXPECT_EQ(r3d_api_game_vp_verify(image.data()), 1);
    GetCapturedStderr();
    r3d_api_game_viewport_commit(k_vp_address, nullptr);
    const r3d_snap_set_t* set = flushed();
    if (c.stale) {
      EXPECT_EQ(set->viewport_count, 1u);
      continue;
    }
    ASSERT_EQ(set->viewport_count, 2u);
    EXPECT_EQ(as_words(set->viewports[1].shadow), shadow);
    EXPECT_EQ(as_words(set->viewports[1].node), image);
    EXPECT_EQ(set->viewports[1].rect_set, c.rect ? 1u : 0u);
  }
}

std::vector<std::string> mismatch_lines(const std::string& log) {
  std::vector<std::string> lines;
  const std::string tag = "[r3d-game] viewport node word ";
  size_t at = 0;
  while ((at = log.find(tag, at)) != std::string::npos) {
    size_t end = log.find('\n', at);
    lines.push_back(log.substr(at, end - at + 1));
    at = end;
  }
  return lines;
}

// A mismatch takes the game's whole image (the unchecked words too) and
// drops the rectangle flag; that commit gets no viewport record but its
// root still gets one. Only the run's first six differing words are logged.
TEST_F(R3dVpShadow, MismatchHealsFromTheImageAndLogsTheFirstSix) {
  seed(pattern());
  r3d_api_game_vp_rect(1, 2, 3, 4);
  vp_words image = pattern();
  image[0] ^= 0x08;
  for (uint32_t w = 4; w <= 11; w++) image[w] ^= 0x100;
  image[1] ^= 0xFFFF;  // not compared, but taken by the heal

  CaptureStderr();
  r3d_api_game_vp_verify(image.data());
  std::vector<std::string> lines = mismatch_lines(GetCapturedStderr());
  ASSERT_EQ(lines.size(), 6u);
  char first[96];
  std::snprintf(first, sizeof first, "[r3d-game] viewport node word 00: shadow %08X node %08X\n",
                pattern()[0], image[0]);
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[5].substr(0, 33), "[r3d-game] viewport node word 08:");

  r3d_api_root_t root{};
  root.address = k_header_address;
  r3d_api_game_viewport_commit(k_vp_address, &root);
  const r3d_snap_set_t* set = flushed();
  EXPECT_EQ(set->viewport_count, 0u);
  EXPECT_EQ(set->root_count, 1u);

  // A later mismatch of the run is healed the same way but not logged.
  vp_words second = image;
  second[35] ^= 1;
  CaptureStderr();
  r3d_api_game_vp_verify(second.data());
  EXPECT_TRUE(mismatch_lines(GetCapturedStderr()).empty());
  r3d_api_game_viewport_commit(k_vp_address, nullptr);
  EXPECT_EQ(flushed()->viewport_count, 0u);

  // The healed shadow agrees with the game's image from then on.
  r3d_api_game_vp_verify(second.data());
  r3d_api_game_viewport_commit(k_vp_address, nullptr);
  set = flushed();
  ASSERT_EQ(set->viewport_count, 1u);
  EXPECT_EQ(as_words(set->viewports[0].shadow), second);
  EXPECT_EQ(set->viewports[0].rect_set, 0u);
}

// ---- the commit ------------------------------------------------------------------------

TEST_F(R3dVpShadow, CommitWithoutRootAddsOneViewportRecord) {
  vp_words expected = pattern();
  expected[20] = (expected[20] & 0xF000F000) | 0x7FF;
  expected[26] &= 0xC000C000;
  vp_words image = expected;
  image[20] |= 0xFFF;  // word 20's low bits are not checked after the rectangle

  seed(pattern());
  r3d_api_game_vp_rect(0, 0, 0, 0x7FF);
  r3d_api_game_vp_verify(image.data());
  r3d_api_game_viewport_commit(k_vp_address + 0x30, nullptr);
  const r3d_snap_set_t* set = flushed();
  ASSERT_EQ(set->viewport_count, 1u);
  EXPECT_EQ(set->root_count, 0u);
  const r3d_vp_rec_t& record = set->viewports[0];
  EXPECT_EQ(record.address, k_vp_address + 0x30);
  EXPECT_EQ(as_words(record.shadow), expected);
  EXPECT_EQ(as_words(record.node), image);
  EXPECT_EQ(record.rect_set, 1u);
  EXPECT_EQ(record.width_px, 511.75f);
}

// Setters before the first seed change the shadow, but nothing is recorded
// until a seed has happened; the header node still reaches the native copy.
TEST_F(R3dVpShadow, NoRecordBeforeTheSeed) {
  EXPECT_EQ(r3d_api_game_vp_seeded(), 0);
  r3d_api_game_vp_sun_level(2.5f);
  r3d_api_game_vp_verify(pattern().data());
  r3d_api_root_t root{};
  root.address = k_header_address;
  for (uint32_t i = 0; i < k_cull_node_words; i++) root.node[i] = 0xA0000000u | i;
  r3d_api_game_viewport_commit(k_vp_address, &root);
  r3d_api_board_dma_hi((k_header_address - k_cull_hi_word_base) * 4, k_cull_node_words * 4);
  const r3d_snap_set_t* set = flushed();
  EXPECT_EQ(set->viewport_count, 0u);
  EXPECT_EQ(set->root_count, 0u);
  const uint32_t* hi = r3d_api_native_hi(nullptr);
  ASSERT_NE(hi, nullptr);
  for (uint32_t i = 0; i < k_cull_node_words; i++)
    EXPECT_EQ(hi[k_header_address - k_cull_hi_word_base + i], 0xA0000000u | i) << i;

  seed(pattern());
  EXPECT_EQ(r3d_api_game_vp_seeded(), 1);
  vp_words shadow = committed_shadow();
  ASSERT_EQ(shadow.size(), k_vp_words);
  EXPECT_EQ(shadow[7], pattern()[7]);  // the seed replaced the early setter's word
}

TEST_F(R3dVpShadow, UnseededShadowRecordsNothingUntilSeededAgain) {
  seed(pattern());
  r3d_vp_shadow_unseed();
  EXPECT_EQ(r3d_api_game_vp_seeded(), 0);
  r3d_api_game_viewport_commit(k_vp_address, nullptr);
  EXPECT_EQ(flushed()->viewport_count, 0u);
  seed(pattern(true));
  EXPECT_EQ(committed_shadow(), pattern(true));
}

struct root_case {
  const char* name;
  uint32_t slot_word;   // header-node word 3; its low 12 bits are the slot
  int writes;           // matrix-slot writes before the commit
  bool recorded, has_matrix;
};

// The header node becomes a root record with the matrix last written to its
// slot; slot 0 has none, and a slot never written leaves the root out.
TEST_F(R3dVpShadow, RootRecordTakesTheLatestMatrixOfItsSlot) {
  const root_case cases[] = {
      {"slot 0", 0xABC00000, 0, true, false},
      {"slot never written", 0xABC00005, 0, false, false},
      {"slot written once", 0xABC00005, 1, true, true},
      {"slot written twice", 0xABC00005, 2, true, true},
  };
  for (const root_case& c : cases) {
    SCOPED_TRACE(c.name);
    r3d_recorder_reset();
    r3d_vp_shadow_reset();
    r3d_api_prealloc();
    ASSERT_EQ(r3d_api_game_frame_begin(), 1);
    uint32_t matrix[k_cull_matrix_words];
    for (int n = 0; n < c.writes; n++) {
      for (uint32_t i = 0; i < k_cull_matrix_words; i++)
        matrix[i] = std::bit_cast<uint32_t>(float(i + 1) + 100.0f * float(n));
      r3d_api_game_mtx_slot(5, matrix);
    }
    seed(pattern());
    r3d_api_root_t root{};
    root.address = k_header_address;
    for (uint32_t i = 0; i < k_cull_node_words; i++) root.node[i] = 0x10 + i;
    root.node[3] = c.slot_word;
    r3d_api_game_viewport_commit(k_vp_address, &root);

    const r3d_snap_set_t* set = flushed();
    EXPECT_EQ(set->viewport_count, 1u);
    ASSERT_EQ(set->root_count, c.recorded ? 1u : 0u);
    if (!c.recorded) continue;
    const r3d_node_rec_t& rec = set->roots[0];
    EXPECT_EQ(rec.generation, r3d_rec_field_generation());
    EXPECT_EQ(rec.kind, uint32_t(k_node_root));
    EXPECT_EQ(rec.address, k_header_address);
    EXPECT_EQ(std::memcmp(rec.words, root.node, sizeof rec.words), 0);
    EXPECT_EQ(rec.identity, 0u);
    EXPECT_EQ(rec.fresh, 0u);
    EXPECT_EQ(rec.has_matrix, c.has_matrix ? 1u : 0u);
    float expected[16] = {};
    if (c.has_matrix) r3d_sc_mat_from_words(matrix, expected);
    for (int i = 0; i < 16; i++) EXPECT_EQ(rec.matrix[i], expected[i]) << "matrix " << i;
  }
}

TEST_F(R3dVpShadow, SixtyFifthCommitOfAFieldGetsNoRecords) {
  seed(pattern());
  r3d_api_root_t root{};
  root.address = k_header_address;
  for (uint32_t n = 0; n <= k_rec_viewports; n++)
    r3d_api_game_viewport_commit(k_vp_address + n, &root);
  const r3d_snap_set_t* set = flushed();
  EXPECT_EQ(set->viewport_count, k_rec_viewports);
  EXPECT_EQ(set->root_count, k_rec_roots);
  EXPECT_EQ(set->viewports[k_rec_viewports - 1].address, k_vp_address + k_rec_viewports - 1);
}

// ---- recording off and the call hash ------------------------------------------------

// With recording off every call but the seeded query answers 0 and leaves
// the shadow alone.
TEST_F(R3dVpShadow, RecordingOffLeavesTheShadowAlone) {
  seed(pattern());
  r3d_api_game_enable(0);
  uint32_t ones[21];
  std::fill(std::begin(ones), std::end(ones), 0xFFFFFFFFu);
  for (vp_call call : {vp_call::flags, vp_call::rect, vp_call::projection, vp_call::sun_level,
                       vp_call::sun_dir, vp_call::fog_spot})
    EXPECT_EQ(invoke(call, ones), 0);
  EXPECT_EQ(r3d_api_game_vp_seed(pattern(true).data()), 0);
  EXPECT_EQ(r3d_api_game_vp_verify(pattern(true).data()), 0);
  EXPECT_EQ(r3d_api_game_viewport_commit(k_vp_address, nullptr), 0);
  EXPECT_EQ(r3d_api_game_vp_seeded(), 1);
  r3d_api_game_enable(1);
  EXPECT_EQ(committed_shadow(), pattern());
}

struct hash_case {
  const char* name;
  uint32_t tag;
  std::function<void()> call;
  vp_words words;  // the words after the tag
  std::vector<uint64_t> extra_mix = {};  // a mix and more words (the commit)
  vp_words extra_words = {};
};

uint64_t fold_words(uint64_t h, const vp_words& words) {
  return kt_fnv1a64(words.data(), words.size() * 4, h);
}

// Each call extends the run's hash by its tag and its arguments in order,
// whether or not recording is on; the seeded query and the verification do
// not.
TEST_F(R3dVpShadow, EveryCallExtendsTheCallHash) {
  const uint32_t one = std::bit_cast<uint32_t>(1.0f), two = std::bit_cast<uint32_t>(-2.0f);
  r3d_api_vp_flags_t flags = {1, 2, 3, 4, 5};
  r3d_api_fog_spot_t fog;
  vp_words fog_words(21);
  for (uint32_t i = 0; i < 21; i++) fog_words[i] = 0x100 + i;
  std::memcpy(&fog, fog_words.data(), sizeof fog);
  r3d_api_root_t root{};
  root.word0 = 0xDEAD;
  root.address = k_header_address;
  vp_words root_words = {k_header_address};
  for (uint32_t i = 0; i < k_cull_node_words; i++) root_words.push_back(root.node[i] = 0x20 + i);

  const hash_case cases[] = {
      {"seed", 6, [] { r3d_api_game_vp_seed(pattern().data()); }, pattern()},
      {"flags", 7, [&] { r3d_api_game_vp_flags(&flags); }, {1, 2, 3, 4, 5}},
      {"rect", 8, [] { r3d_api_game_vp_rect(9, 8, 7, 6); }, {9, 8, 7, 6}},
      {"projection", 9, [] { r3d_api_game_vp_projection(1.0f, -2.0f, 1.0f, 1.0f); },
       {one, two, one, one}},
      {"sun level", 0xA, [] { r3d_api_game_vp_sun_level(-2.0f); }, {two}},
      {"sun direction", 0xB, [] { r3d_api_game_vp_sun_dir(-2.0f, 1.0f, -2.0f); }, {two, one, two}},
      {"fog and spot", 0xC, [&] { r3d_api_game_vp_fog_spot(&fog); }, fog_words},
      {"commit", 0xD, [] { r3d_api_game_viewport_commit(0x800123, nullptr); }, {0x800123}, {0}},
      {"commit with root", 0xD, [&] { r3d_api_game_viewport_commit(0x800123, &root); },
       {0x800123}, {1}, root_words},
  };
  for (int recording : {1, 0}) {
    r3d_api_game_enable(recording);
    for (const hash_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (recording ? "" : ", recording off"));
      uint64_t h = r3d_api_hash(), calls = r3d_api_hash_calls();
      c.call();
      h = fold_words((h ^ c.tag) * k_call_hash_tag_mix, c.words);
      for (uint64_t mix : c.extra_mix) h = (h ^ mix) * k_call_hash_tag_mix;
      h = fold_words(h, c.extra_words);
      EXPECT_EQ(r3d_api_hash(), h);
      EXPECT_EQ(r3d_api_hash_calls(), calls + 1);
    }
    uint64_t h = r3d_api_hash(), calls = r3d_api_hash_calls();
    (void)r3d_api_game_vp_seeded();
    CaptureStderr();
    r3d_api_game_vp_verify(pattern().data());
    GetCapturedStderr();
    EXPECT_EQ(r3d_api_hash(), h);
    EXPECT_EQ(r3d_api_hash_calls(), calls);
  }
}

}  // namespace
