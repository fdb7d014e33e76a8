// The backup clear: the nine steps against the same services run by hand
// on random backup bytes, and the page's dialog on scripted switch edges.
#include "game/testmode/book/backup_clear.h"

#include <cstdint>
#include <random>
#include <vector>

#include "game/race/best_times.h"
#include "game/race/hud.h"
#include "game/system/backup.h"
#include "game/system/coins.h"
#include "game/system/system_map.h"
#include "game/testmode/book/bookkeep.h"
#include "game/testmode/testmode_map.h"
#include "game/world/camera_views.h"
#include "game/world/scene_keys.h"
#include "runtime/devices/bus.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

// Reads the whole backup through the bus a byte at a time, so two snapshots can be compared for
// any difference.
std::vector<uint8_t> backup_bytes() {
  std::vector<uint8_t> out(k_backup_size);
  for (uint32_t i = 0; i < k_backup_size; i++) out[i] = uint8_t(bus_read8(k_backup_base + i));
  return out;
}
void backup_fill(const std::vector<uint8_t>& bytes) {
  for (uint32_t i = 0; i < k_backup_size; i++) bus_write8(k_backup_base + i, bytes[i]);
}
// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::vector<uint8_t> random_bytes(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(k_backup_size);
  for (uint8_t& b : out) b = uint8_t(random());
  return out;
}

// Plants the tables and texts the dialog reads from guest memory, then drives the page one frame
// at a time through its guest entry points.
class BackupClear : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    // A signature and a version to sign with.
    plant_text(k_factory_settings, "VORNRC");
    plant32(k_program_version, 0x00010203);
    // The answers: no at column 30 of row 12, yes at column 30 of row 14.
    for (uint32_t a = 0; a < 2; a++) {
      // An answer's record starts with its column, its row and the address of its text. For a = 1
      // that is 30, 14 and 0x140008.
      const uint32_t row = k_clear_answers + k_clear_answer_bytes * a;
      plant32(row, 30);
      plant32(row + 4, 12 + 2 * a);
      plant32(row + 8, 0x140000 + 8 * a);
    }
    plant_text(0x140000, "NO");
    plant_text(0x140008, "YES");
    // Three words in step order: the tests see the step read 1 after the first frame and 2 once
    // the clear has run.
    plant32(k_clear_steps, k_fn_backupclear_enter);
    plant32(k_clear_steps + 4, k_fn_backupclear_frame);
    plant32(k_clear_steps + 8, k_fn_backupclear_done);
    // Bare string formats make the printed text equal the planted strings, so the cell test can
    // compare them exactly.
    for (uint32_t f : {k_clear_no_format, k_clear_mark_format, k_clear_yes_format,
                       k_clear_move_format, k_clear_result_format})
      plant_text(f, "%s");
    plant_text(k_clear_erase_format, " ");
    plant_text(k_clear_title_format, "BACKUP DATA CLEAR");
    plant_text(k_clear_help_formats[0], "H1");
    plant_text(k_clear_help_formats[1], "H2");
    plant_text(k_cursor_glyph, ">");
    plant_text(k_clear_result_text, "DONE");
  }
  // One frame of the page with the edges given.
  static void frame(uint32_t edges) {
    // Without the reset, texts from earlier frames would still be counted with this frame's.
    kt_test::command_list_reset();
    plant32(k_switch_pressed, edges);
    kt_call(k_fn_backupclear_step);
  }
  static void open() {
    plant8(k_test_page, 0x40);
    plant8(k_page_answer, 1);  // left over from a bookkeeping page
    kt_call(k_fn_backupclear_open);
    EXPECT_EQ(peek8(k_test_page), 0x41);
  }
};

TEST_F(BackupClear, TheFullClearRunsTheNineServicesInOrder) {
  // Both runs start from the same random bytes, so a byte that only one of them writes shows up as
  // a difference.
  const std::vector<uint8_t> random = random_bytes(7);
  backup_fill(random);
  kt_call(k_fn_backup_clear_all);
  const std::vector<uint8_t> cleared = backup_bytes();
  backup_fill(random);
  bkup_wipe();
  cam_views_store_defaults();
  best_times_defaults_write();
  scene_keys_store_defaults();
  credits_clear();
  coin_totals_clear();
  bookkeep_clear();
  sect_best_reset();
  bkup_write_signature();
  EXPECT_TRUE(backup_bytes() == cleared);
  EXPECT_EQ(bkup_startup_checks(0), 1) << "the signature passes";
  for (uint32_t key = k_bookkeep_games; key <= k_bookkeep_play_shortest; key += 4) {
    EXPECT_EQ(bk_get32(key), 0u) << std::hex << key;
  }
  // The main counters' clear alone: ten words and no more.
  backup_fill(random);
  bookkeep_clear();
  // The ten words are the first 40 bytes of the backup; bytes 40 to 43 must keep their random
  // values, which catches a clear that runs one word too far.
  for (uint32_t i = 0; i < 44; i++) {
    EXPECT_EQ(bus_read8(k_backup_base + i), i < 40 ? 0 : random[i]) << i;
  }
}

TEST_F(BackupClear, TheDialogClearsOnlyOnYes) {
  // Each case lists the edges of successive frames after the opening one. The answer starts at no,
  // so 0x80000000 alone declines. In the second case 0x200 moves to yes and 0x400 confirms; in the
  // third 0x100 moves to yes, 0x8 moves back and the confirm declines; in the last the empty frame
  // changes nothing.
  struct Case {
    std::vector<uint32_t> edges;
    bool cleared;
  } cases[] = {
      {{0x80000000}, false},
      {{0x00000200, 0x00000400}, true},
      {{0x00000100, 0x00000008, 0x80000000}, false},
      {{0x40000000, 0, 0x00000004}, true},
  };
  const std::vector<uint8_t> random = random_bytes(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges.size());
    backup_fill(random);
    open();
    // The first frame only sets the page up: it takes the step from 0 to 1 and resets the answer
    // that open() left at 1.
    frame(0);
    EXPECT_EQ(peek8(k_page_step), 1);
    EXPECT_EQ(peek8(k_page_answer), 0) << "the answer starts at no";
    for (uint32_t e : c.edges) frame(e);
    // Declining leaves the page in the same frame, with no result shown and every backup byte as
    // it was.
    if (!c.cleared) {
      EXPECT_EQ(peek8(k_test_page), k_page_return);
      EXPECT_EQ(peek8(k_page_step), 0);
      EXPECT_TRUE(backup_bytes() == random);
      continue;
    }
    EXPECT_EQ(bkup_startup_checks(0), 1);
    EXPECT_EQ(peek8(k_page_step), 2);
    EXPECT_EQ(peek32(k_result_countdown), 60u);
    // The result shows for 60 fields, then the main menu.
    for (int f = 1; f < 60; f++) {
      frame(0x80000000);
      ASSERT_EQ(peek8(k_test_page), 0x41) << f;
    }
    frame(0);
    EXPECT_EQ(peek8(k_test_page), k_page_return);
    EXPECT_EQ(peek8(k_page_step), 0);
  }
}

// What the set-up and the moves print, cell by cell.
TEST_F(BackupClear, TheDialogsTextsStandWhereTheirTablesSay) {
  open();
  frame(0);
  // A text row is 128 bytes and a cell 2, so row 12, column 30 lies 1,536 + 60 = 1,596 bytes into
  // the layer.
  const auto cell = [](uint32_t row, uint32_t column) { return k_text_layer_0 + 128 * row + 2 * column; };
  std::vector<kt_test::printed_text> texts = kt_test::printed();
  // Stops here on a wrong count, since the loop below indexes the texts. The order of printing is
  // checked too, and the cursor stands two columns left of its answer, 30 - 2 = 28.
  ASSERT_EQ(texts.size(), 6u);
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {cell(12, 30), "NO"}, {cell(12, 28), ">"}, {cell(14, 30), "YES"},
      {cell(3, 22), "BACKUP DATA CLEAR"}, {cell(32, 20), "H1"}, {cell(33, 20), "H2"}};
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(texts[i].cell, want[i].first) << i;
    EXPECT_EQ(texts[i].text, want[i].second) << i;
  }
  // A move reprints nothing but the cursor: a blank over the old place on row 12, then the glyph
  // on row 14.
  frame(0x00000100);
  texts = kt_test::printed();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].cell, cell(12, 28));
  EXPECT_EQ(texts[0].text, " ");
  EXPECT_EQ(texts[1].cell, cell(14, 28));
  EXPECT_EQ(texts[1].text, ">");
  // The answer is now yes, so this confirms and the result text is the last thing printed.
  frame(0x80000000);
  texts = kt_test::printed();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().cell, cell(9, 26));
  EXPECT_EQ(texts.back().text, "DONE");
  // The exit leaves from any step.
  kt_call(k_fn_backupclear_exit);
  EXPECT_EQ(peek8(k_page_step), 0);
  EXPECT_EQ(peek8(k_test_page), k_page_return);
}

}  // namespace
