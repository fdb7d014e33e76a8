// The key editor on a synthetic scene slot: insertion, replacement and
// deletion in node order with the wrap keys kept, the full table's refusal,
// the selection by the steering, the parameter rows' steps and clamps, the
// packed image in backup RAM, and the sun's arrow.
#include <cstdint>
#include <vector>

#include "game/testmode/dev/editor.h"
#include "game/testmode/dev/key_editor.h"
#include "game/testmode/dev/key_table.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/bus.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek_f32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

constexpr uint32_t k_slot = 0x170000;
constexpr uint32_t k_buffer = 0x11C000;  // key -1 of the slot's table
constexpr uint32_t k_pack = 0x120000;
constexpr uint32_t k_table = 0x70004000;  // table a's logical offset in backup RAM
constexpr uint32_t k_car = 0x178000;

class KeyEditor : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    plant32(k_slot + 56, k_table);
    plant32(k_slot + 60, k_buffer);
    plant32(k_slot + 64, k_pack);
    plant32(k_slot + 68, k_buffer + 64);
    plant32(k_player_car, k_car);
  }

  // Keys of the given nodes, key i's lighting words 0x100 i + w, and the
  // wrap keys.
  static void plant_keys(const std::vector<uint32_t>& nodes) {
    for (uint32_t i = 0; i < nodes.size(); i++) {
      const uint32_t key = k_buffer + 64 * (i + 1);
      plant32(key, nodes[i]);
      for (uint32_t w = 0; w < 12; w++) plant32(key + 16 + 4 * w, 0x100 * i + w);
    }
    plant32(k_slot + 72, uint32_t(nodes.size() - 1));
    key_run_wrap(k_slot);
  }
  // The node words of keys -1 to last + 1.
  static std::vector<uint32_t> nodes() {
    std::vector<uint32_t> out;
    const int32_t last = int32_t(peek32(k_slot + 72));
    for (int32_t i = -1; i <= last + 1; i++) out.push_back(peek32(k_buffer + 64 * uint32_t(i + 1)));
    return out;
  }
  static uint32_t lighting(int32_t key, uint32_t word) {
    return peek32(k_buffer + 64 * uint32_t(key + 1) + 16 + 4 * word);
  }
  static void stage(uint32_t node, uint32_t light) {
    plant32(k_key_staging, node);
    for (uint32_t w = 0; w < 12; w++) plant32(k_key_staging + 16 + 4 * w, light + w);
  }
};

// ---- the table ----------------------------------------------------------------------------------

TEST_F(KeyEditor, InsertionKeepsNodeOrderAndRewritesBothWrapKeys) {
  struct Case {
    const char* what;
    uint32_t node;
    key_insert_result result;
    std::vector<uint32_t> nodes;
    int32_t new_index;
  } cases[] = {
      {"at an existing node: replaced, the count kept", 20, {1, 10, 1, 3},
       {0xFFFFFFFF, 10, 20, 30, 999}, 1},
      {"below every node: index 0", 5, {0, 0xFFFFFFFF, 0, 3},
       {0xFFFFFFFF, 5, 10, 20, 30, 999}, 0},
      {"between", 25, {2, 20, 0, 3}, {0xFFFFFFFF, 10, 20, 25, 30, 999}, 2},
      {"above every node", 40, {3, 30, 0, 3}, {0xFFFFFFFF, 10, 20, 30, 40, 999}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plant_keys({10, 20, 30});
    stage(c.node, 0xAB00);
    EXPECT_EQ(key_insert(k_slot, k_key_staging), c.result);
    EXPECT_EQ(nodes(), c.nodes);
    EXPECT_EQ(lighting(c.new_index, 3), 0xAB03u);
    // Key -1 is a copy of the last key, the key after the last one of key 0.
    const int32_t last = int32_t(peek32(k_slot + 72));
    EXPECT_EQ(lighting(-1, 5), lighting(last, 5));
    EXPECT_EQ(lighting(last + 1, 5), lighting(0, 5));
  }
  // The only key replaced by one of its node.
  plant_keys({42});
  stage(42, 0xAB00);
  EXPECT_EQ(key_insert(k_slot, k_key_staging), (key_insert_result{0, 0xFFFFFFFF, 1, 1}));
  EXPECT_EQ(nodes(), (std::vector<uint32_t>{0xFFFFFFFF, 42, 999}));
  EXPECT_EQ(lighting(0, 0), 0xAB00u);
}

TEST_F(KeyEditor, DeletionRemovesTheSelectedKeyButNeverTheLastOneLeft) {
  plant_keys({10, 20, 30});
  plant16(k_key_selected, 1);
  EXPECT_EQ(key_delete(k_slot), 1);
  EXPECT_EQ(nodes(), (std::vector<uint32_t>{0xFFFFFFFF, 10, 30, 999}));
  EXPECT_EQ(lighting(1, 0), 0x200u);

  plant_keys({42});
  plant16(k_key_selected, 0);
  EXPECT_EQ(key_delete(k_slot), -1);
  EXPECT_EQ(nodes(), (std::vector<uint32_t>{0xFFFFFFFF, 42, 999}));
}

TEST_F(KeyEditor, AFullTableRefusesANewNodeButTakesAReplacement) {
  std::vector<uint32_t> full;
  for (uint32_t i = 0; i < 126; i++) full.push_back(2 * i);
  plant_keys(full);
  plant32(k_buffer + 64 * 128, 0x5A5A5A5A);  // the record past the buffer
  stage(7, 0);
  kt_test::capture_log_begin();
  EXPECT_EQ(key_insert(k_slot, k_key_staging), (key_insert_result{-1, 0, 0, 126}));
  EXPECT_EQ(kt_test::capture_log_end(),
            "[keys] slot 00170000 holds 126 keys, as many as its buffer takes: the key at node 7 "
            "not saved\n");
  EXPECT_EQ(peek32(k_slot + 72), 125u);
  EXPECT_EQ(peek32(k_buffer + 64 * 127), 999u);
  EXPECT_EQ(peek32(k_buffer + 64 * 128), 0x5A5A5A5Au);
  stage(8, 0xCD00);
  EXPECT_EQ(key_insert(k_slot, k_key_staging).replaced, 1u);
  EXPECT_EQ(peek32(k_slot + 72), 125u);
  EXPECT_EQ(lighting(4, 0), 0xCD00u);
}

TEST_F(KeyEditor, SaveAndLoadGoBetweenTheCarTheSlotAndTheKeys) {
  plant_keys({10, 30});
  plant16(k_car + 250, 20);
  plant_f32(k_car + 28, 1.5f);
  for (uint32_t w = 0; w < 12; w++) plant32(k_slot + 148 + 4 * w, 0xEE00 + w);
  key_save(k_slot);
  EXPECT_EQ(nodes(), (std::vector<uint32_t>{0xFFFFFFFF, 10, 20, 30, 999}));
  EXPECT_EQ(lighting(1, 11), 0xEE0Bu);
  EXPECT_EQ(peek_f32(k_buffer + 64 * 2 + 4), 1.5f);

  plant16(k_key_selected, 2);
  key_load(k_slot);
  EXPECT_EQ(peek16(k_car + 250), 30);
  EXPECT_EQ(peek32(k_slot + 148), 0x100u);
}

// ---- the page ---------------------------------------------------------------------------------

TEST_F(KeyEditor, TheSelectionMovesOnEverySixteenthFieldWithinTheKeys) {
  plant_keys({10, 20, 30, 40});
  plant8(k_key_file_item, 0);
  struct Case {
    uint32_t field;
    int32_t steering;
    uint16_t from, to;
  } cases[] = {{32, 48, 0, 3}, {33, 48, 0, 0}, {48, 100, 1, 3}, {64, -16, 2, 1}, {80, -100, 2, 0}};
  for (const Case& c : cases) {
    plant32(k_frame_counter, c.field);
    plant32(k_wheel_word, uint32_t(c.steering));
    plant16(k_key_selected, c.from);
    keyedit_file_item(k_slot);
    EXPECT_EQ(peek16(k_key_selected), c.to) << c.field << " " << c.steering;
    EXPECT_EQ(peek32(k_key_info), 10u + 10 * c.to);
  }
  // The car's items show the car's node.
  plant8(k_key_file_item, 2);
  plant16(k_car + 250, 77);
  keyedit_file_item(k_slot);
  EXPECT_EQ(peek32(k_key_info), 77u);
}

TEST_F(KeyEditor, TheRowsStepTheirValuesAndOnlyTheClampedOnesAreClamped) {
  plant_keys({10});
  plant_f32(0x89CB8, 2.0f);  // g: the squared rows step by 4 a steering unit
  plant32(k_wheel_word, 5);
  plant32(k_switch_pressed, 0);
  struct Case {
    uint8_t row;
    uint32_t offset;
    float before, after;
  } cases[] = {
      {11, 188, 0.5f, 1.0f},   // clamped to the image's one
      {10, 184, 0.5f, 20.5f},  // never clamped
      {1, 148, -3.0f, 1.0f},
  };
  for (const Case& c : cases) {
    plant8(k_editor_cursor, c.row);
    plant_f32(k_slot + c.offset, c.before);
    keyedit_page(k_slot);
    EXPECT_EQ(peek_f32(k_slot + c.offset), c.after) << int(c.row);
  }
  plant_f32(k_slot + 188, -2.0f);
  plant32(k_wheel_word, 0);
  plant8(k_editor_cursor, 11);
  keyedit_page(k_slot);
  EXPECT_EQ(peek_f32(k_slot + 188), 0.0f);  // and to the image's zero below
  // The turn rows take half the steering as an angle.
  plant32(k_wheel_word, uint32_t(-5));
  plant8(k_editor_cursor, 5);
  keyedit_page(k_slot);
  EXPECT_EQ(peek16(k_slot + 42), 0xFFFD);
  EXPECT_EQ(peek16(k_slot + 40), 0);
}

// ---- the packed image ---------------------------------------------------------------------------

TEST_F(KeyEditor, ABackupWritesEachValueAsItsTwoByteReversedWords) {
  plant8(k_course, 0);
  plant_keys({10});
  plant32(k_buffer + 64 + 16, 0x12345678);  // key 0's first lighting word
  key_backup(k_slot);
  // Key 0 of course 0 stands 40 + 64 bytes into the image.
  uint64_t size = 0;
  const uint8_t* backup = bus_backup(&size);
  const uint32_t at = key_backup_word(k_table + 40 + 64 + 16) - k_backup_base;
  EXPECT_EQ(std::vector<uint8_t>(backup + at, backup + at + 8),
            (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0x78, 0x56, 0x34, 0x12}));
}

TEST_F(KeyEditor, ABackupNeverWrittenPacksOneZeroKeyForTheOtherCourses) {
  plant8(k_course, 2);
  plant_keys({10, 20});
  const uint32_t end = key_table_pack(k_slot);
  uint32_t o = 40;
  for (uint32_t course = 0; course < 5; course++) {
    SCOPED_TRACE(course);
    const uint32_t last = course == 2 ? 1 : 0;
    EXPECT_EQ(peek32(k_pack + 8 * course), o + 64);
    EXPECT_EQ(peek32(k_pack + 8 * course + 4), last);
    EXPECT_EQ(peek32(k_pack + o), 0xFFFFFFFFu);
    EXPECT_EQ(peek32(k_pack + o + 64 * (last + 2)), 999u);
    if (course != 2) EXPECT_EQ(peek32(k_pack + o + 64 + 16), 0u);
    o += 64 * (last + 3);
  }
  EXPECT_EQ(end, k_pack + o);
}

TEST_F(KeyEditor, AnotherCoursesStoredBlockComesBackFromTheBackup) {
  plant8(k_course, 0);
  plant_keys({10, 20, 30});
  key_backup(k_slot);
  plant8(k_course, 1);
  plant_keys({5});
  key_table_pack(k_slot);
  EXPECT_EQ(peek32(k_pack + 4), 2u);  // course 0 as stored
  EXPECT_EQ(peek32(k_pack + 40 + 64 * 2), 20u);
  EXPECT_EQ(peek32(k_pack + 40 + 64 * 2 + 16 + 4), 0x101u);
  EXPECT_EQ(peek32(k_pack + 12), 0u);  // course 1 from the slot
  EXPECT_EQ(peek32(k_pack + 40 + 64 * 5 + 64), 5u);
}

// ---- the sun ---------------------------------------------------------------------------------------

TEST_F(KeyEditor, TheSunIsDrawnOnlyOnAKeyPageOfTheOpenEditor) {
  plant32(k_view_editor_flags, 0);
  EXPECT_EQ(keyedit_draw_sun(), k_keyedit_closed);
  plant32(k_view_editor_flags, 1);
  plant8(k_editor_page, 2);
  EXPECT_EQ(keyedit_draw_sun(), k_keyedit_not_keys);
  plant8(k_editor_page, 3);
  plant8(0x89CD4 + 3, 4);
  plant_f32(0x89CD0, 10.0f);
  const uint32_t slot = scene_task(4);
  EXPECT_EQ(keyedit_draw_sun(), k_keyedit_sun_short);
  EXPECT_TRUE(kt_test::node_log(*rec).rows().empty());
  plant_f32(slot + 164, 1.0f);
  EXPECT_EQ(keyedit_draw_sun(), k_keyedit_sun_drawn);
  EXPECT_EQ(kt_test::node_log(*rec).objects(), (std::vector<uint32_t>{9}));
  // Called by its guest address, the answer is in r3.
  kt_call(k_fn_keyedit_draw_sun);
  EXPECT_EQ(kt_ctx.r[3], k_keyedit_sun_drawn);
}

}  // namespace
