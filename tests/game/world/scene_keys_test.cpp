// Scene keys: the split-halves form of the key tables in backup RAM, the
// defaults and the course loaders (with the fallback for a broken block),
// the seek and weighing of course keys along the path, the blend's single
// rounding, the key scripts, and the a-step with the key editor on.
#include <string>
#include <vector>

#include "game/system/backup.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/scene_keys.h"
#include "game/world/scene_params.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// Fixed guest addresses for the scratch data, spaced well apart: the parameter slot, the player's
// car and a key script. The blending tests reuse the script's address for their operands, so a
// test should not need both at once.
constexpr uint32_t k_slot = 0x110000;
constexpr uint32_t k_car = 0x108000;
constexpr uint32_t k_script = 0x118000;

uint32_t bits(float v) { return kt_float_bits(v); }
float f_at(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f(uint32_t address, float v) { plant32(address, bits(v)); }

// One key before it is packed. In the table it takes 16 words: the node, the position and then the
// lighting words, so the first lighting word lies 16 bytes into the 64-byte record.
struct course_key {
  int32_t node;
  float x, y, z;
  float base;  // lighting word i is base + i
};

// A table as the key editor writes it: the header, then every course's
// block {copy of key n at node -1, keys 0..n, copy of key 0 at node 999}.
std::vector<uint32_t> table_words(const std::vector<std::vector<course_key>>& courses) {
  // The header is reserved first with zeros and filled in as each block is appended, since a
  // course's offset is known only once the blocks before it are in place.
  std::vector<uint32_t> words(k_key_table_header / 4, 0);
  auto record = [&](const course_key& k, int32_t node) {
    words.push_back(static_cast<uint32_t>(node));
    words.push_back(bits(k.x));
    words.push_back(bits(k.y));
    words.push_back(bits(k.z));
    for (uint32_t i = 0; i < k_key_lighting_words; i++) words.push_back(bits(k.base + float(i)));
  };
  for (size_t c = 0; c < courses.size(); c++) {
    const std::vector<course_key>& keys = courses[c];
    // The offset names key 0, not the wrap record in front of it, hence the extra record length.
    // It must be taken before the first record is appended, while the word count still marks the
    // start of this block.
    words[2 * c] = static_cast<uint32_t>(4 * words.size() + k_scene_key_bytes);
    // The header holds n, the index of the last key, not the number of keys: course 1's three keys
    // give 2. A course needs at least one key, or this subtraction wraps and the wrap records have
    // nothing to copy.
    words[2 * c + 1] = static_cast<uint32_t>(keys.size() - 1);
    record(keys.back(), k_key_wrap_before);
    for (const course_key& k : keys) record(k, k.node);
    record(keys.front(), k_key_wrap_after);
  }
  return words;
}

// Course 1's keys at nodes 10, 20, 30; every other course one key.
std::vector<std::vector<course_key>> game_courses(float base = 100.0f) {
  // The other courses get lighting far from course 1's (1000 against 100 with the default base),
  // so a loader reading the wrong course's block shows up in the values.
  std::vector<std::vector<course_key>> courses(k_key_courses, {{5, 0, 0, 0, base + 900.0f}});
  courses[1] = {{10, 0.0f, 0.0f, 0.0f, base},
                {20, 30.0f, 0.0f, 40.0f, base + 20.0f},
                {30, 60.0f, 2.0f, 80.0f, base + 40.0f}};
  return courses;
}

// Writes plain consecutive words, the form the default tables have in the program image.
void plant_words(uint32_t address, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); i++) plant32(address + 4 * uint32_t(i), words[i]);
}
// Writes through the split-halves form. The addresses are the table's own, four bytes a value; the
// doubling to backup words happens inside key_backup_write.
void backup_words(uint32_t table, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); i++) key_backup_write(table + 4 * uint32_t(i), words[i]);
}

// Shared setting of the tests: course 1 is selected, the player's car is at a known address and
// the module's state is reset. Keys are not loaded here, so a test must plant and load its own or
// call load_course_keys first.
class SceneKeysTest : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    scene_keys_reset();
    plant32(k_player_car, k_car);
    plant8(k_course, 1);
    // No fog zones on any course: the fog cut only follows its target.
    for (uint32_t c = 0; c < k_key_courses; c++)
      plant32(k_course_fog_zones + 4 * c, k_fog_zone_no_list);
  }
  void car_at(uint16_t node, float x, float y, float z, bool backwards = false) {
    // The whole word is written, so a later call without backwards turns the car forwards again.
    // Bit 3 is the one that reverses the search along the keys.
    plant32(k_car, backwards ? 0x00000008 : 0);
    plant16(k_car + 250, node);
    plant_f(k_car + 28, x);
    plant_f(k_car + 32, y);
    plant_f(k_car + 36, z);
  }
  // Both default tables of the program image, stored and loaded as the
  // game does after a backup clear.
  void load_course_keys() {
    // The order matters: the image's table has to be planted before it is stored to backup RAM,
    // and stored before the loader reads it from there. This leaves the cursor at keys 0 and 0.
    plant_words(k_key_defaults_a, table_words(game_courses()));
    scene_keys_store_defaults();
    scene_keys_load_a(k_slot);
  }
  uint32_t cursor() const { return k_slot + k_key_slot_course_cursor; }
  // Read as signed because key B can be -1, the wrap record in front of key 0.
  int32_t index(uint32_t field) const { return static_cast<int32_t>(peek32(cursor() + field)); }
};

// ---- backup words and defaults -----------------------------------------------------------------

TEST_F(SceneKeysTest, ValuesKeepTheirHalvesInTwoBackupWordsAsTheJournalReadsThem) {
  key_backup_write(k_key_table_a + 8, 0x11223344);
  // Value offset 8 doubles to 0x10, as each four-byte value takes two backup words, and table a
  // starts at 0x8000 in the backup area.
  uint32_t word = k_backup_base + 0x8010;
  EXPECT_EQ(key_backup_word(k_key_table_a + 8), word);
  // Each half sits byte-swapped in the upper half of its word: 0x1122 reads back as 0x2211, and
  // 0x3344 in the next word as 0x4433.
  EXPECT_EQ(kt_r32(word) >> 16, 0x2211u);
  EXPECT_EQ(kt_r32(word + 4) >> 16, 0x4433u);
  EXPECT_EQ(key_backup_read(k_key_table_a + 8), 0x11223344u);
  // The journal's logical view of the same bytes: high half first.
  EXPECT_EQ(bkup_read32(bkup_logical(word)), 0x11223344u);
}

TEST_F(SceneKeysTest, DefaultsFillBothTablesWordForWordAndCharge) {
  // Each word carries its own offset under a nibble that names its table, so a word that is lost,
  // shifted or taken from the other table cannot match.
  for (uint32_t at = 0; at < k_key_table_a_bytes; at += 4)
    plant32(k_key_defaults_a + at, 0xA0000000 | at);
  for (uint32_t at = 0; at < k_key_table_b_bytes; at += 4)
    plant32(k_key_defaults_b + at, 0xB0000000 | at);
  uint64_t before = kt_cyc;
  scene_keys_store_defaults();
  // The guest cycles charged for storing both tables are checked as an exact sum, so a change to
  // how the copy is charged fails here even when the data is right.
  EXPECT_EQ(kt_cyc - before, 69524u);
  for (uint32_t at = 0; at < k_key_table_a_bytes; at += 4) {
    // Table a is read back through the journal's view instead of key_backup_read, so a matching
    // mistake in the module's own write and read cannot hide.
    ASSERT_EQ(bkup_read32(bkup_logical(k_backup_base + 0x8000 + 2 * at)), 0xA0000000 | at) << at;
  }
  for (uint32_t at = 0; at < k_key_table_b_bytes; at += 4) {
    ASSERT_EQ(key_backup_read(k_key_table_b + at), 0xB0000000 | at) << at;
  }
  // The last value of table b ends at backup offset 0x15ACF.
  EXPECT_EQ(bkup_read32(bkup_logical(k_backup_base + 0x15AC8)),
            0xB0000000 | (k_key_table_b_bytes - 4));
}

// ---- loading ----------------------------------------------------------------------------------

TEST_F(SceneKeysTest, LoadACopiesTheCourseBlockAndClearsTheFogCut) {
  // Non-zero values go in before the load, so that a field the loader clears can be told from one
  // it leaves alone.
  plant_f(k_slot + k_params_fog_cut, 0.75f);
  plant_f(cursor() + k_cursor_weight, 0.5f);
  plant32(cursor() + k_cursor_b, 7);
  load_course_keys();
  EXPECT_EQ(peek32(k_slot + k_key_slot_table), k_key_table_a);
  EXPECT_EQ(peek32(k_slot + k_key_slot_buffer), k_key_buffer_a);
  EXPECT_EQ(peek32(k_slot + k_key_slot_pack), k_key_pack_area);
  // The cursor's base points at key 0, one record into the buffer, so that index -1 reaches the
  // leading wrap record without a special case.
  EXPECT_EQ(peek32(cursor() + k_cursor_base), k_key_buffer_a + 64);
  EXPECT_EQ(peek32(cursor() + k_cursor_count), 2u);
  EXPECT_EQ(peek32(cursor() + k_cursor_a), 0u);
  EXPECT_EQ(peek32(cursor() + k_cursor_b), 0u);
  EXPECT_EQ(f_at(cursor() + k_cursor_weight), 0.5f);  // the weight is not touched
  EXPECT_EQ(f_at(k_slot + k_params_fog_cut), 0.0f);
  // Wrap record, keys 0..2, wrap record.
  const int32_t nodes[] = {-1, 10, 20, 30, 999};
  // The first lighting word of each record: the leading wrap record repeats key 2 (140) and the
  // trailing one key 0 (100).
  const float firsts[] = {140.0f, 100.0f, 120.0f, 140.0f, 100.0f};
  for (uint32_t r = 0; r < 5; r++) {
    EXPECT_EQ(static_cast<int32_t>(peek32(k_key_buffer_a + 64 * r)), nodes[r]) << r;
    EXPECT_EQ(f_at(k_key_buffer_a + 64 * r + 16), firsts[r]) << r;
  }
}

TEST_F(SceneKeysTest, LoadBKeepsTheFogCut) {
  // A base of 300 marks the lighting as table b's; table a's defaults are not planted in this
  // test.
  plant_words(k_key_defaults_b, table_words(game_courses(300.0f)));
  scene_keys_store_defaults();
  plant_f(k_slot + k_params_fog_cut, 0.75f);
  scene_keys_load_b(k_slot);
  EXPECT_EQ(f_at(k_slot + k_params_fog_cut), 0.75f);
  EXPECT_EQ(peek32(k_slot + k_key_slot_table), k_key_table_b);
  EXPECT_EQ(peek32(cursor() + k_cursor_base), k_key_buffer_b + 64);
  EXPECT_EQ(f_at(k_key_buffer_b + 64 + 16), 300.0f);
}

// A backup table whose course block breaks the table's shape gives way to
// the program image's block, with a log line.
TEST_F(SceneKeysTest, BrokenBackupBlockFallsBackToTheDefaults) {
  struct breakage {
    const char* what;
    uint32_t value_index;  // which word of the backup table to spoil
    uint32_t value;
  };
  // The backup's keys start at 500 and the image's at 100, so key 0's lighting tells which source
  // was loaded.
  std::vector<uint32_t> good = table_words(game_courses(500.0f));
  // Words 2 and 3 of the table are course 1's header pair, its offset and its n. The cases below
  // spoil one of them or the node word of a wrap record.
  uint32_t off1 = good[2];
  // The first case is just over the limit: n = 126 means 127 keys and two wrap records, 129 in
  // all, where the buffer holds 128. The two wrap cases replace nodes -1 and 999 with 10 and 30,
  // nodes that belong to ordinary keys.
  const breakage cases[] = {
      {"more keys than the buffer holds", 3, 126},
      {"n far beyond the table", 3, 0xFFFFFFFF},
      {"offset past the table", 2, k_key_table_a_bytes},
      {"offset inside the header", 2, 8},
      {"offset between values", 2, off1 + 2},
      {"no wrap record before key 0", (off1 - 64) / 4, 10},
      {"no wrap record after key n", (off1 + 3 * 64) / 4, 30},
  };
  for (const breakage& b : cases) {
    SCOPED_TRACE(b.what);
    plant_words(k_key_defaults_a, table_words(game_courses()));
    // Each case starts from a fresh copy, so exactly one word is wrong at a time and a case cannot
    // pass because of an earlier one.
    std::vector<uint32_t> spoilt = good;
    spoilt[b.value_index] = b.value;
    backup_words(k_key_table_a, spoilt);
    kt_test::capture_log_begin();
    scene_keys_load_a(k_slot);
    std::string log = kt_test::capture_log_end();
    EXPECT_NE(log.find("defaults taken"), std::string::npos) << log;
    EXPECT_EQ(peek32(cursor() + k_cursor_count), 2u);
    EXPECT_EQ(f_at(k_key_buffer_a + 64 + 16), 100.0f);  // the image's key 0, not the backup's
  }
}

TEST_F(SceneKeysTest, NoSoundBlockAnywhereGivesOneBlankKeyBetweenWraps) {
  std::vector<uint32_t> broken = table_words(game_courses());
  // An n of 500 is too large for the buffer. Storing the defaults copies the same broken block to
  // backup RAM, so the fallback finds no usable source either.
  broken[3] = 500;
  plant_words(k_key_defaults_a, broken);
  scene_keys_store_defaults();
  kt_test::capture_log_begin();
  scene_keys_load_a(k_slot);
  EXPECT_NE(kt_test::capture_log_end().find("no sound block"), std::string::npos);
  // A count of 0 means the single key 0, here blank, and the wrap records at nodes -1 and 999
  // still enclose it.
  EXPECT_EQ(peek32(cursor() + k_cursor_count), 0u);
  EXPECT_EQ(static_cast<int32_t>(peek32(k_key_buffer_a)), -1);
  EXPECT_EQ(peek32(k_key_buffer_a + 64), 0u);
  EXPECT_EQ(peek32(k_key_buffer_a + 128), 999u);
  // Nothing past the three records was written.
  EXPECT_EQ(peek32(k_key_buffer_a + 192), 0u);
}

// ---- seek and weigh ---------------------------------------------------------------------------

TEST_F(SceneKeysTest, SeekFindsKeyBAndWeighTheNeighbourBehind) {
  struct seek_case {
    const char* what;
    uint16_t node;
    bool backwards;
    int32_t start_b;
    int32_t b, a;
  };
  // Forwards, key B is the first key whose node is greater than the car's, so node 20 passes key 1
  // and gives B = 2. Backwards at node 15 it is key 0, with A = 1 behind the car. The walk goes
  // only in the direction of travel from where the cursor was left: from 400 it is brought to 3,
  // the trailing wrap copy, and not back to 1.
  const seek_case cases[] = {
      {"node 0 forwards: last and first key", 0, false, 2, 0, 2},
      {"node 0 backwards", 0, true, 0, 2, 0},
      {"between keys 0 and 1", 15, false, 0, 1, 0},
      {"on key 1's node: heading for key 2", 20, false, 0, 2, 1},
      {"past the last key: key 0's wrap copy", 35, false, 1, 3, 2},
      {"beyond node 999: stops on the wrap copy", 1500, false, 0, 3, 2},
      {"backwards between keys 0 and 1", 15, true, 2, 0, 1},
      {"backwards before key 0: key n's wrap copy", 5, true, 2, -1, 0},
      {"a cursor left far off stays in the buffer", 15, false, 400, 3, 2},
  };
  load_course_keys();
  for (const seek_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The position is away from every key, so neither distance is zero and only the indices are at
    // stake.
    car_at(c.node, 1.0f, 0.0f, 1.0f, c.backwards);
    plant32(cursor() + k_cursor_b, static_cast<uint32_t>(c.start_b));
    // The seek has to come first: it settles key B, and the weighing derives key A from it.
    scene_keys_seek(cursor());
    scene_keys_weigh(cursor());
    EXPECT_EQ(index(k_cursor_b), c.b);
    EXPECT_EQ(index(k_cursor_a), c.a);
  }
}

// A save state can leave any count in the cursor: the walk still ends
// inside the key buffer (key -1 .. 126) at once rather than after minutes.
TEST_F(SceneKeysTest, SeekWithAWildCountStaysInTheKeyBuffer) {
  struct wild_case {
    const char* what;
    uint32_t count;
    uint16_t node;
    bool backwards;
    int32_t start_b;
    int32_t b;
  };
  // Key -1 takes the first record, so the last usable index is two less than the number of
  // records: 126 for 128 records.
  const int32_t most = int32_t(k_key_buffer_records) - 2;
  // A huge count acts as the largest that fits: n = 125 with its wrap copy at 126, so backwards at
  // node 0 gives 125. The two counts with the top bit set behave like a count of 0, whose wrap
  // copy is key 1.
  const wild_case cases[] = {
      {"a huge count, a car beyond every node", 0x7FFFFFFE, 1500, false, 0, most},
      {"the largest count", 0xFFFFFFFF, 1500, false, 0, 1},
      {"a huge count, backwards at node 0", 0x7FFFFFFE, 0, true, 0, most - 1},
      {"a huge count, a cursor far beyond", 0x7FFFFFFE, 1500, false, 0x7FFFFFF0, most},
      {"a negative count", 0x80000000, 1500, false, 0, 1},
  };
  load_course_keys();
  for (const wild_case& c : cases) {
    SCOPED_TRACE(c.what);
    car_at(c.node, 1.0f, 0.0f, 1.0f, c.backwards);
    plant32(cursor() + k_cursor_count, c.count);
    plant32(cursor() + k_cursor_b, static_cast<uint32_t>(c.start_b));
    scene_keys_follow(k_slot);
    EXPECT_EQ(index(k_cursor_b), c.b);
    // Key A is bounded too, because the blend reads its record as well as key B's.
    EXPECT_GE(index(k_cursor_a), -1);
    EXPECT_LE(index(k_cursor_a), most);
  }
}

TEST_F(SceneKeysTest, WeightIsTheShareOfTheDistanceToKeyB) {
  load_course_keys();
  car_at(15, 10.0f, 1.0f, 12.0f);
  scene_keys_follow(k_slot);
  // Key A (0) at the origin, key B (1) at (30, 0, 40).
  float d_a = static_cast<float>(vorn_sqrt_keep(float(float(100.0f + 1.0f) + 144.0f)));
  float ax = 10.0f - 30.0f, az = 12.0f - 40.0f;
  float d_b = static_cast<float>(vorn_sqrt_keep(float(float(ax * ax + 1.0f) + az * az)));
  // The weight belongs to key A, so it grows with the distance from key B: about 34.42 / (15.65 +
  // 34.42) = 0.687. Lighting word 0 then comes to about 106.3, nearer to A's 100 than to B's 120.
  float w = d_b / (d_a + d_b);
  EXPECT_EQ(f_at(cursor() + k_cursor_weight), w);
  float rest = 1.0f - w;
  for (uint32_t i = 0; i < k_key_lighting_words; i++) {
    float expect = static_cast<float>(double(100.0f + i) * w + float((120.0f + i) * rest));
    EXPECT_EQ(f_at(k_slot + k_params_lighting + 4 * i), expect) << i;
  }
}

TEST_F(SceneKeysTest, CarOnKeyBTakesKeyBsLighting) {
  load_course_keys();
  car_at(25, 60.0f, 2.0f, 80.0f);  // heading for key 2, standing on it
  scene_keys_follow(k_slot);
  // The distance to key B is zero, so key A's share is zero and the lighting is key 2's own, with
  // no rounding left over.
  EXPECT_EQ(f_at(cursor() + k_cursor_weight), 0.0f);
  for (uint32_t i = 0; i < k_key_lighting_words; i++) {
    EXPECT_EQ(f_at(k_slot + k_params_lighting + 4 * i), 140.0f + float(i)) << i;
  }
}

TEST_F(SceneKeysTest, PastTheLastKeyBlendsTowardsKeyZero) {
  load_course_keys();
  // Node 35 lies between key 2 at node 30 and the wrap copy at node 999, so the copy is key B. The
  // distance to it is zero and the lighting is key 0's.
  car_at(35, 0.0f, 0.0f, 0.0f);  // on key 0's position, which its wrap copy keeps
  scene_keys_follow(k_slot);
  EXPECT_EQ(index(k_cursor_b), 3);
  EXPECT_EQ(f_at(k_slot + k_params_lighting), 100.0f);
}

TEST_F(SceneKeysTest, KeysInOnePlaceWithTheCarOnThemWeighZero) {
  std::vector<std::vector<course_key>> courses = game_courses();
  // Key 1 moves onto key 0 at the origin, where the car stands as well. Both distances are then
  // zero and the weight would be 0 / 0; it has to come out as 0, which selects key B's 120.
  courses[1][1].x = 0.0f;
  courses[1][1].z = 0.0f;
  plant_words(k_key_defaults_a, table_words(courses));
  scene_keys_store_defaults();
  scene_keys_load_a(k_slot);
  car_at(15, 0.0f, 0.0f, 0.0f);
  scene_keys_follow(k_slot);
  // The bit pattern is compared, so a negative zero fails too, which a float comparison would let
  // through.
  EXPECT_EQ(peek32(cursor() + k_cursor_weight), bits(0.0f));
  EXPECT_EQ(f_at(k_slot + k_params_lighting), 120.0f);
}

// ---- blending -----------------------------------------------------------------------------------

TEST_F(SceneKeysTest, BlendKeepsKeyAsProductInDoubleAndRoundsOnce) {
  const float a = 1.74000001f, b = 4.78000021f, w = 1.0f / 3.0f;
  plant_f(0x118000, a);
  plant_f(0x118100, b);
  // The arguments run destination, key B, key A, count and weight, with key B before key A
  // although the weight is A's share.
  blend_floats(0x118200, 0x118100, 0x118000, 1, w);
  float rest = 1.0f - w;
  // The product of two floats fits a double exactly, so the first term is not rounded; the second
  // is rounded to float before the sum.
  float once = static_cast<float>(double(a) * w + float(b * rest));
  float twice = float(a * w) + float(b * rest);
  // Guards the choice of numbers: if both ways of rounding agreed, the check below would prove
  // nothing.
  ASSERT_NE(once, twice);
  EXPECT_EQ(f_at(0x118200), once);
}

// A x w + B x (1 - w) with A x w kept whole: where B's rounded product
// falls beside a tie of the sum, one rounding and two differ. With A = w =
// 1 + 2^-12 the product is 1 + 2^-11 + 2^-24, a tie; B x (1 - w) = 2^-60.
TEST_F(SceneKeysTest, BlendRoundsTheTieOfTheSumOnce) {
  // The tie lies halfway between 0x3F801000 and 0x3F801001, and ties go to the even 0x3F801000.
  // Since 1 - w is -2^-12, B = -2^-48 adds 2^-60 and the right result is 0x3F801001. A sum first
  // rounded to double loses the 2^-60 and falls back to the tie. The last case rounds down either
  // way.
  const float p = 1.0f + 0x1p-12f;
  struct Case {
    const char* name;
    float a, b, w;
    uint32_t bits;
  } cases[] = {
      {"pushed up by B's part", p, -0x1p-48f, p, 0x3F801001},
      {"the negative twin", -p, 0x1p-48f, p, 0xBF801001},
      {"pulled down by B's part", p, 0x1p-48f, p, 0x3F801000},
  };
  for (const Case& c : cases) {
    plant_f(0x118000, c.a);
    plant_f(0x118100, c.b);
    blend_floats(0x118200, 0x118100, 0x118000, 1, c.w);
    EXPECT_EQ(peek32(0x118200), c.bits) << c.name;
  }
}

// ---- scripts
// --------------------------------------------------------------------------------------

void plant_script_key(uint32_t at, int32_t time, float base, uint32_t v5 = 0) {
  // A script key is 64 bytes like a course key, but its first word is a time. The twelve floats
  // start at byte 16, and words 1 to 3 are left as they were.
  plant32(at, static_cast<uint32_t>(time));
  for (uint32_t i = 0; i < 12; i++) plant_f(at + 16 + 4 * i, base + float(i));
  // This comes after the floats because it replaces one of them, the sixth. Zero means no
  // replacement, so a literal zero word cannot be planted this way.
  if (v5 != 0) plant32(at + k_key_view_v5, v5);
}

TEST_F(SceneKeysTest, ViewScriptRunsBetweenItsKeysAndLoops) {
  plant_script_key(k_script, 0, 10.0f);
  plant_script_key(k_script + 64, 10, 30.0f);
  plant32(k_script + 128, 0x80000000);  // end marker: the same script again
  plant32(k_script + 132, k_script);
  // The view cursor lies 20 bytes after the course cursor, so this is the same weight that is read
  // back through view below.
  plant_f(cursor() + 20 + k_cursor_weight, 0.25f);
  scene_view_script_set(k_slot, k_script);
  uint32_t view = k_slot + k_key_slot_view_cursor;
  EXPECT_EQ(f_at(view + k_cursor_weight), 0.25f);  // not touched by the start
  // Each step weighs and blends at the current count and then advances it, so step 0 shows key 0
  // exactly. Step 9 has weight 0.1 and gives 28; step 10 already starts again at 10, so key 1's
  // own 30 is never shown.
  for (int32_t field = 0; field <= 10; field++) {
    scene_view_script_step(k_slot);
    SCOPED_TRACE(field);
    if (field < 10) {
      float w = float(10 - field) / 10.0f;
      EXPECT_EQ(f_at(view + k_cursor_weight), w);
      float expect = static_cast<float>(double(10.0f) * w + float(30.0f * (1.0f - w)));
      EXPECT_EQ(f_at(k_slot + k_params_viewport), expect);
      EXPECT_EQ(peek32(view + k_cursor_count), uint32_t(field + 1));
    }
  }
  // Field 10 passed key 1 onto the end marker: the script began again.
  EXPECT_EQ(peek32(view + k_cursor_base), k_script);
  EXPECT_EQ(peek32(view + k_cursor_a), 0u);
  EXPECT_EQ(peek32(view + k_cursor_b), 1u);
  EXPECT_EQ(peek32(view + k_cursor_count), 1u);
  EXPECT_EQ(f_at(k_slot + k_params_viewport), 10.0f);
}

TEST_F(SceneKeysTest, ViewKeyWithSymmetricFrustumBlendsOnlyTheRectangleAndAngle) {
  plant_script_key(k_script, 0, 10.0f, k_params_symmetric);
  plant_script_key(k_script + 64, 8, 30.0f);
  // A value that no blend here produces, so a word left alone can be recognised.
  for (uint32_t i = 0; i < 8; i++) plant_f(k_slot + k_params_viewport + 4 * i, -1.5f);
  uint32_t view = k_slot + k_key_slot_view_cursor;
  // The cursor is set by hand because the blend alone is tested; no step moves the count or the
  // weight.
  plant32(view + k_cursor_base, k_script);
  plant32(view + k_cursor_a, 0);
  plant32(view + k_cursor_b, 1);
  plant_f(view + k_cursor_weight, 0.5f);
  scene_view_blend(k_slot, view);
  for (uint32_t i = 0; i < 5; i++)
    EXPECT_EQ(f_at(k_slot + k_params_viewport + 4 * i), 20.0f + float(i));
  // With the mark in key A, the sixth word is passed on as the mark itself and not blended, and
  // the last two words keep what the slot held.
  EXPECT_EQ(peek32(k_slot + k_params_angle_pos_x), k_params_symmetric);
  EXPECT_EQ(f_at(k_slot + k_params_angle_neg_y), -1.5f);
  EXPECT_EQ(f_at(k_slot + k_params_angle_pos_y), -1.5f);
  // Key A with an explicit frustum: all eight words blend.
  plant_f(k_script + k_key_view_v5, 15.0f);
  scene_view_blend(k_slot, view);
  EXPECT_EQ(f_at(k_slot + k_params_angle_pos_x), 0.5f * 15.0f + 0.5f * 35.0f);
  EXPECT_EQ(f_at(k_slot + k_params_angle_pos_y), 0.5f * 17.0f + 0.5f * 37.0f);
}

TEST_F(SceneKeysTest, StateScriptCopiesKeyAsWordsBlendsTheFloatsAndKeepsR16) {
  // The state script lies in the program image at a fixed place.
  plant_script_key(k_state_script, 0, 2.0f);
  plant_script_key(k_state_script + 64, 4, 6.0f);
  plant32(k_state_script + 128, 0x80000000);
  plant32(k_state_script + 132, k_state_script);
  // A marker in the slot that neither the start of the script nor its steps may overwrite.
  plant32(k_slot + k_params_lod_slot, 0x55);
  scene_state_script_init(k_slot);
  // The step has to hand r16 back unchanged; this value makes any leftover visible.
  kt_ctx.r[16] = 0x1234;
  scene_state_script_step(k_slot);  // w = 1: key 0 exactly
  // The count is now 1 and the keys are 4 apart, so key A's weight is (4 - 1) / 4.
  scene_state_script_step(k_slot);  // w = 3/4
  EXPECT_EQ(kt_ctx.r[16], 0x1234u);
  // The first four words are key A's even at weight 3/4; blended, the first would be 3 instead of
  // 2.
  for (uint32_t i = 0; i < 4; i++)
    EXPECT_EQ(f_at(k_slot + k_params_state + 4 * i), 2.0f + float(i));
  // These are the key's fifth to eighth floats, from 6 in key A and 10 in key B, so the first
  // gives 6 x 0.75 + 10 x 0.25 = 7.
  for (uint32_t i = 0; i < 4; i++) {
    float expect = static_cast<float>(double(6.0f + i) * 0.75f + float((10.0f + i) * 0.25f));
    EXPECT_EQ(f_at(k_slot + k_params_blended + 4 * i), expect) << i;
  }
  EXPECT_EQ(peek32(k_slot + k_params_lod_slot), 0x55u);
}

TEST_F(SceneKeysTest, ScriptKeysAtOneTimeWeighZero) {
  plant_script_key(k_script, 3, 10.0f);
  plant_script_key(k_script + 64, 3, 30.0f);
  uint32_t view = k_slot + k_key_slot_view_cursor;
  // Both keys have time 3 and the count stands on it, so the span to divide by is zero. The weight
  // has to be a plain 0, which selects key B.
  plant32(view + k_cursor_base, k_script);
  plant32(view + k_cursor_a, 0);
  plant32(view + k_cursor_b, 1);
  plant32(view + k_cursor_count, 3);
  scene_slot_weigh(view);
  EXPECT_EQ(peek32(view + k_cursor_weight), bits(0.0f));
}

// ---- key steps
// ------------------------------------------------------------------------------------

TEST_F(SceneKeysTest, EditorInItsModeTakesTheAStepsPlace) {
  load_course_keys();
  car_at(15, 10.0f, 1.0f, 12.0f);
  // A lighting value the keys cannot give, so it survives only if the a-step does not blend.
  plant_f(k_slot + k_params_lighting, -7.0f);
  plant8(k_keyedit_switches, 0x01);
  plant8(k_keyedit_mode, 3);
  // The stack pointer and the slot go in through r1 and r12, as this form of the step takes its
  // argument from the guest registers. Afterwards r1 has to be back at this value and r18 has to
  // hold the car's address.
  kt_ctx.r[1] = 0x7F000;
  kt_ctx.r[12] = k_slot;
  scene_keys_a_step_abi();
  EXPECT_EQ(f_at(k_slot + k_params_lighting), -7.0f);
  EXPECT_EQ(kt_ctx.r[18], k_car);
  EXPECT_EQ(kt_ctx.r[1], 0x7F000u);
  // In the other table's mode the a-step follows its keys.
  plant8(k_keyedit_mode, 4);
  scene_keys_a_step(k_slot);
  EXPECT_EQ(index(k_cursor_b), 1);
  EXPECT_NE(f_at(k_slot + k_params_lighting), -7.0f);
}

TEST_F(SceneKeysTest, AStepEndsOnTheSkyFogOfTheBlendedLighting) {
  load_course_keys();
  car_at(25, 60.0f, 2.0f, 80.0f);  // on key 2: L9 = 149, L11 = 151
  // A small negative gain leaves the value far above one: -0.001 x 149 + 151 is about 150.85, so
  // the upper clamp is what is tested.
  plant_f(k_sky_fog_gain, -0.001f);
  kt_ctx.r[12] = k_slot;
  scene_keys_a_step_abi();
  EXPECT_EQ(f_at(k_slot + k_params_sky_fog), 1.0f);  // clamped to one
  float v = static_cast<float>(double(-0.001f) * 149.0 + 151.0f);
  // The registers keep what the clamp worked with: f0 the excess over one, about 149.85, and f6
  // the limit of 1.
  EXPECT_EQ(kt_ctx.f[0], double(v - 1.0f));
  EXPECT_EQ(kt_ctx.f[6], 1.0);
  EXPECT_NE(kt_ctx.cr & 0x20000000, 0u);  // index B is not 0
}

TEST_F(SceneKeysTest, AStepLeavesTheGlareTransformAndTheZonesTurningTerm) {
  struct zone_case {
    const char* what;
    int16_t kind;
    bool backwards;
    uint32_t r17;
    uint32_t cr;
  };
  // The turning term is the heading less the car's angle: 0x1000 - 0x3000 = -0x2000, or
  // 0xFFFFE000. For the negative kind it is the complement, 0x1FFF. Forwards the step adds
  // 0x20000000 to the preset condition bits; backwards it leaves them as they were.
  const zone_case cases[] = {
      {"cut against the road", 5, false, 0xFFFFE000, 0x60000000},
      {"cut along the road", -1, false, 0x1FFF, 0x60000000},
      {"no cut: r17 kept", 0, false, 0xABCD, 0x60000000},
      {"backwards: the condition field kept", 5, true, 0xFFFFE000, 0x40000000},
  };
  load_course_keys();
  constexpr uint32_t director = 0x109000;
  constexpr uint32_t zones = 0x109400;
  plant32(k_camera_director_word, director);
  plant16(director + k_director_heading, 0x1000);
  // The table has one word per course, so byte 4 is course 1's entry and replaces the no-list
  // value from SetUp.
  plant32(k_course_fog_zones + 4, zones);
  for (const zone_case& c : cases) {
    SCOPED_TRACE(c.what);
    plant16(zones, 0xFFFF);
    plant16(zones + 2, static_cast<uint16_t>(c.kind));
    car_at(25, 60.0f, 2.0f, 80.0f, c.backwards);
    plant16(k_car + 422, 0x3000);
    // Both registers are preset for each case, because some cases expect them to come through
    // untouched.
    kt_ctx.r[17] = 0xABCD;
    kt_ctx.cr = 0x40000000;
    kt_ctx.r[12] = k_slot;
    // The seek walks only in the direction of travel, so each case starts on the proper side of
    // node 25: from key 1 forwards, which leads to key 2, and from key 2 backwards, which leads to
    // key 1.
    plant32(cursor() + k_cursor_b, c.backwards ? 2 : 1);
    scene_keys_a_step_abi();
    EXPECT_EQ(kt_ctx.r[17], c.r17);
    EXPECT_EQ(kt_ctx.cr, c.cr);
    EXPECT_EQ(kt_ctx.f[8], double(vorn_sin(0x1000)));
    // Compared as bits so that only a positive zero passes; the two checks below would also accept
    // a negative one.
    EXPECT_EQ(kt_float_bits(float(kt_ctx.f[7])), 0u);
    EXPECT_EQ(kt_ctx.f[4], 0.0);
    EXPECT_EQ(kt_ctx.f[5], 0.0);
  }
}

}  // namespace
