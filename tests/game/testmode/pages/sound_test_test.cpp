// The sound tests: the automatic test's entry, the pages' entries, and the
// frames of the four tests run as scenarios over synthetic lists, read back
// as the sound commands they queued and where they left the index and the
// page.
#include "game/testmode/pages/sound_test.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "game/system/sound_queue.h"
#include "game/system/system_routines.h"
#include "game/testmode/testmode_map.h"
#include "tests/game/testmode/page_picture.h"
#include "tests/game/testmode/testmode_test.h"
#include "tests/support/render/golden_picture.h"
#include "render/tilegen.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// Cells are addressed as layer base + 128 * row + 2 * column, so the name cell below is row 10,
// column 16. The other layers follow at steps of 0x2000.
constexpr uint32_t k_layer0 = 0xF10F8000;
constexpr uint32_t k_name_cell = k_layer0 + 128 * 10 + 32;
// Names get 16 bytes each, so "SOUND i" with its terminator fits, and 16 entries fit before the
// exit text at 0x140900.
constexpr uint32_t k_names = 0x140800;  // entry i's name at + 16 i
constexpr uint32_t k_exit_text = 0x140900;
constexpr uint8_t k_entered = 0x41;  // the page byte after the entry

// Bits of the word that frame() plants at 0x100094. They may be combined: k_play | k_select is
// 0x14, and the play is then sent before the offs of leaving.
constexpr uint32_t k_play = 0x00000010;
constexpr uint32_t k_next = 0x00000200;
constexpr uint32_t k_previous = 0x00000100;
constexpr uint32_t k_select = 0x00000004;

// An entry of a synthetic list.
struct entry {
  // The codes are added to a base command: on the manual page play 0x12 queues 0xA01100 + 0x12 =
  // 0xA01112. A stop code of 0xFFFF means no stop command, and a duration of 0 means the play is
  // never timed out.
  uint16_t play, stop, duration;
};

// Puts the lists and texts at the fixed addresses the page routines read, then calls those
// routines directly, one call for a frame. The page byte, index, timer and sound queue live in
// planted memory, so a test that runs several cases must set them back itself.
class SoundTest : public kt_test::TestmodeTest {
 protected:
  // A list at its count word: the entries (count is their number unless
  // given), each named "SOUND i".
  static void plant_list(uint32_t list, const std::vector<entry>& entries, int32_t count = -1) {
    // A count of 0 has to remain distinct from "not given", hence the negative default: the count
    // word can then say 0 while an entry is still in memory behind it.
    plant32(list, count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (uint32_t i = 0; i < entries.size(); i++) {
      // A 12-byte record follows the 4-byte count word: the name's address at 0, play at 4, stop
      // at 6, duration at 8. The halfword at 10 is not written. Entry 1 thus starts at list + 16.
      const uint32_t at = list + 4 + 12 * i;
      plant32(at, k_names + 16 * i);
      plant16(at + 4, entries[i].play);
      plant16(at + 6, entries[i].stop);
      plant16(at + 8, entries[i].duration);
      plant_text(k_names + 16 * i, "SOUND " + std::to_string(i));
    }
  }

  static void plant_texts() {
    // Two titles for each of the manual, engine and music pages. Each text carries the low 12 bits
    // of its own address, 0x8ED30 giving "TITLE D30", so a page that draws another page's title is
    // caught.
    const uint32_t titles[] = {0x8ED30, 0x8ED50, 0x8EDC8, 0x8EDE8, 0x8EE60, 0x8EE8C};
    for (uint32_t t : titles) {
      char title[16];
      std::snprintf(title, sizeof title, "TITLE %X", t & 0xFFF);
      plant_text(t, title);
    }
    for (uint32_t t : {0x8ED8C, 0x8EE24, 0x8EEC8}) plant_text(t, "%s");
    // Sixteen spaces, which a frame prints at the name's cell before the name, so that a shorter
    // name leaves nothing of a longer one behind.
    for (uint32_t t : {0x8ED90, 0x8EE28, 0x8EECC, 0x8ECF8}) plant_text(t, "                ");
    for (uint32_t t : {0x8EDC4, 0x8EE5C, 0x8EF00, 0x8ED2C}) plant_text(t, "%s");
    plant_text(k_exit_text, "PRESS TEST TO EXIT");
    plant32(0x8A284, k_exit_text);
  }

  void SetUp() override {
    TestmodeTest::SetUp();
    plant_texts();
  }
  void TearDown() override {
    sound_queue_reset();
    TestmodeTest::TearDown();
  }

  // The edges are planted anew for each call, so a press lasts exactly one frame and passing 0
  // releases it.
  static void frame(uint32_t routine, uint32_t edges) {
    plant32(0x100094, edges);
    kt_call(routine);
  }
};

TEST_F(SoundTest, TheAutomaticTestsEntryClearsItsWordsAndDrawsItsPage) {
  plant_text(k_sndtest_auto_title_format, "AUTO");
  plant_text(k_sndtest_auto_foot_format, "%s");
  plant_text(0x140800, "EXIT");
  plant32(k_exit_text_word, 0x140800);
  plant8(k_test_page, 0x2C);
  // The index, the drive test's countdown beside it, the timer and what
  // follows it.
  plant32(0x106A10, 0x00070002);
  plant32(0x106A18, 0x00000120);
  // A marker just past the timer, to show that the clearing stops at 0x106A18.
  plant32(0x106A1C, 0x12345678);
  kt_call(k_fn_sndtest_auto_enter);
  EXPECT_EQ(peek8(k_test_page), 0x2D);
  EXPECT_EQ(peek32(0x106A10), 0u);
  EXPECT_EQ(peek32(0x106A18), 0u);
  EXPECT_EQ(peek32(0x106A1C), 0x12345678u);
  const std::vector<kt_test::screen_op> ops = kt_test::screen_ops();
  // The order counts as well as the cells: the four layers come first and the texts after them, at
  // row 3, column 20 and row 44, column 19.
  EXPECT_EQ(ops, (std::vector<kt_test::screen_op>{{'K', k_layer0, 0},
                                                  {'K', k_layer0 + 0x2000, 0},
                                                  {'K', k_layer0 + 0x4000, 0},
                                                  {'K', k_layer0 + 0x6000, 0},
                                                  {'T', k_layer0 + 128 * 3 + 40, k_fn_text_draw},
                                                  {'T', k_layer0 + 128 * 44 + 38, k_fn_text_draw}}));
  EXPECT_EQ(kt_test::printed().at(1).text, "EXIT");
}

enum class page { manual, engine, music, automatic };

// One run of a page from index 0 and timer 0. The commands are those of the whole run in the order
// queued, and the index is the one left after the last frame.
struct Scenario {
  const char* name;
  page test;
  std::vector<entry> entries;
  int32_t count;                 // -1: the entries' number
  std::vector<uint32_t> edges;   // one frame each
  std::vector<uint32_t> commands;
  uint16_t index;
  uint32_t leaves_on;            // the frame (from 1) that sets page 0x31; 0 none
};

// Stop codes are sign-extended before they are added: 0xFFFE is -2, and 0xA01100 - 2 = 0xA010FE.
// In the step during a play, the timer of 3 runs on while the index moves to 1, so the stop sent
// is the new entry's 7, not the played entry's 5, and the new duration 9 is not loaded. The music
// page's timeout sends music off even with stop code 0xFFFF. The automatic run with a count of 0
// starts its entry in frame 1 and, with duration 2, leaves in frame 3.
const Scenario k_scenarios[] = {
    {"play twice restarts, one stop", page::manual, {{0x12, 0x0005, 3}, {0x13, 0x0006, 3}}, -1,
     {k_play, k_play, 0, 0, 0}, {0xA01112, 0xA01112, 0xA01105}, 0, 0},
    {"a duration of 0 never times out", page::manual, {{0x12, 0x0005, 0}}, -1,
     {k_play, 0, 0, 0, 0}, {0xA01112}, 0, 0},
    {"one entry: next and previous stay at 0", page::manual, {{0x12, 0x0005, 3}}, -1,
     {k_next, k_previous}, {0xA00001, 0xA00001}, 0, 0},
    {"previous on 0 selects the last", page::manual, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, -1,
     {k_previous}, {0xA00001}, 2, 0},
    {"next wraps to 0", page::manual, {{1, 1, 1}, {2, 2, 2}}, -1,
     {k_next, k_next}, {0xA00001, 0xA00001}, 0, 0},
    {"select with play: play, then both offs", page::manual, {{0x12, 0x0005, 3}}, -1,
     {k_play | k_select}, {0xA01112, 0xAF0318, 0xA00001}, 0, 1},
    {"stop code FFFF sends none", page::manual, {{0x12, 0xFFFF, 1}}, -1,
     {k_play, 0}, {0xA01112}, 0, 0},
    {"stop code 0005", page::manual, {{0x12, 0x0005, 1}}, -1,
     {k_play, 0}, {0xA01112, 0xA01105}, 0, 0},
    {"stop code FFFE is sign-extended", page::manual, {{0x12, 0xFFFE, 1}}, -1,
     {k_play, 0}, {0xA01112, 0xA010FE}, 0, 0},
    {"a step during a play times out the new entry", page::manual,
     {{0x12, 0x0005, 3}, {0x13, 0x0007, 9}}, -1,
     {k_play, k_next, 0, 0}, {0xA01112, 0xA00001, 0xA01107}, 1, 0},
    {"engine play sends two commands", page::engine, {{0x05, 0xFFFF, 3}, {0x06, 0, 0}}, -1,
     {k_play, k_next, 0, 0, 0}, {0xA07405, 0xA0703F, 0xA00001}, 1, 0},
    {"music plays, times out and steps with music off", page::music,
     {{0x21, 0xFFFF, 2}, {0x22, 0xFFFF, 2}}, -1,
     {k_play, 0, 0, k_next}, {0xAF6F21, 0xAF0318, 0xAF0318}, 1, 0},
    {"automatic: one idle frame between entries, the last leaves", page::automatic,
     {{0x12, 0x0005, 1}, {0x13, 0xFFFF, 1}}, -1,
     {0, 0, 0, 0}, {0xA01112, 0xA01105, 0xA01113}, 0, 4},
    {"automatic: select leaves with both offs", page::automatic, {{0x12, 0x0005, 5}}, -1,
     {0, k_select}, {0xA01112, 0xAF0318, 0xA00001}, 0, 2},
    {"automatic: a count of 0 leaves after one slot", page::automatic, {{0x12, 0xFFFF, 2}}, 0,
     {0, 0, 0}, {0xA01112}, 0, 3},
};

TEST_F(SoundTest, FramesSendTheirCommandsAndMoveTheIndex) {
  for (const Scenario& s : k_scenarios) {
    SCOPED_TRACE(s.name);
    kt_test::command_list_reset();
    // The scenarios share one board, so an index, a running timer or queued commands from the one
    // before would change this one's result.
    plant32(0x106A10, 0);
    plant32(0x106A18, 0);
    plant32(0x100060, 0);  // the sound queue's offsets and count: empty again
    uint32_t routine = 0;
    // The manual and automatic pages read the same list at 0x8AC58 and differ only in the routine;
    // the engine and music pages have lists of their own.
    switch (s.test) {
      case page::manual:
        plant_list(0x8AC58, s.entries, s.count);
        routine = k_fn_sndtest_manual_frame;
        break;
      case page::automatic:
        plant_list(0x8AC58, s.entries, s.count);
        routine = k_fn_sndtest_auto_frame;
        break;
      case page::engine:
        plant_list(0x8B3F8, s.entries, s.count);
        routine = k_fn_sndtest_engine_frame;
        break;
      case page::music:
        plant_list(0x8B388, s.entries, s.count);
        routine = k_fn_sndtest_music_frame;
        break;
    }
    for (uint32_t f = 1; f <= s.edges.size(); f++) {
      // The page byte is put back before every frame, so a page set in an earlier frame cannot
      // pass for this frame's. Frames count from 1, which lets a leaves_on of 0 match none of
      // them.
      plant8(k_test_page, k_entered);
      frame(routine, s.edges[f - 1]);
      EXPECT_EQ(peek8(k_test_page), f == s.leaves_on ? k_page_sound_menu : k_entered) << "frame " << f;
    }
    // Nothing sends the queue out between the frames, so it still holds every command of the run.
    EXPECT_EQ(kt_test::sound_commands(), s.commands);
    EXPECT_EQ(peek16(0x106A10), s.index);
  }
}

// The manual pages' entries: the next page, the index 0, the timer 0 but
// for the engine test's, and the titles at their cells, the third with the
// exit text.
TEST_F(SoundTest, EntriesResetTheirStateAndDrawTheirTitles) {
  struct Case {
    uint32_t routine;
    std::string first_title;
    uint32_t timer_after;
  } cases[] = {{k_fn_sndtest_manual_enter, "TITLE D30", 0},
               {k_fn_sndtest_engine_enter, "TITLE DC8", 0x120},
               {k_fn_sndtest_music_enter, "TITLE E60", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_title);
    kt_test::command_list_reset();
    plant8(k_test_page, 0x40);
    plant16(0x106A10, 7);
    plant16(0x106A12, 0x55);
    // Planted nonzero so that a cleared timer can be told from an untouched one: the engine page's
    // entry leaves the 0x120 standing.
    plant32(0x106A18, 0x120);
    kt_call(c.routine);
    EXPECT_EQ(peek8(k_test_page), 0x41);
    EXPECT_EQ(peek16(0x106A10), 0);
    EXPECT_EQ(peek16(0x106A12), 0x55);  // the halfword beside the index stays
    EXPECT_EQ(peek32(0x106A18), c.timer_after);
    const std::vector<kt_test::screen_op> ops = kt_test::screen_ops();
    ASSERT_GE(ops.size(), 4u);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(ops[i], (kt_test::screen_op{'K', k_layer0 + 0x2000 * i, 0}));
    const std::vector<kt_test::shown_text> shown = kt_test::shown_texts();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], (kt_test::shown_text{k_layer0 + 128 * 3 + 40, c.first_title}));
    EXPECT_EQ(shown[1].cell, k_layer0 + 128 * 33 + 40);
    EXPECT_EQ(shown[2], (kt_test::shown_text{k_layer0 + 128 * 44 + 38, "PRESS TEST TO EXIT"}));
  }
}

// A frame prints the label and then the current entry's name over it; the
// automatic test prints only when it starts an entry.
TEST_F(SoundTest, FramesPrintTheCurrentName) {
  plant_list(0x8AC58, {{1, 1, 3}, {2, 2, 3}});
  // Index 1 rather than 0, so the name shown must come from the index and not from the start of
  // the list.
  plant16(0x106A10, 1);
  frame(k_fn_sndtest_manual_frame, 0);
  EXPECT_EQ(kt_test::shown_texts(), (std::vector<kt_test::shown_text>{
                                        {k_name_cell, "                "}, {k_name_cell, "SOUND 1"}}));
  kt_test::command_list_reset();
  // A timer of 0 makes the automatic test start an entry on its next frame, which prints label and
  // name. The frame after that falls within the duration of 3 and adds nothing, so the total stays
  // at 2.
  plant32(0x106A18, 0);
  frame(k_fn_sndtest_auto_frame, 0);
  EXPECT_EQ(kt_test::shown_texts().size(), 2u);
  frame(k_fn_sndtest_auto_frame, 0);
  EXPECT_EQ(kt_test::shown_texts().size(), 2u);
}

// The adapters leave r3 the leave check's answer and, after a command, the
// queue's registers (r6 the number queued).
TEST_F(SoundTest, AdaptersLeaveTheLeaveChecksAnswerAndTheQueuesRegisters) {
  plant_list(0x8AC58, {{0x12, 0x0005, 3}});
  plant8(k_test_page, k_entered);
  frame(k_fn_sndtest_manual_frame, k_play);
  // r3 is 0 to stay on the page and 1 to leave. r6 counts what is in the queue: 1 after the play,
  // then 3 once the leave check has added its two offs.
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.r[6], 1u);
  frame(k_fn_sndtest_exit_check, k_select);
  EXPECT_EQ(kt_ctx.r[3], 1u);
  EXPECT_EQ(kt_ctx.r[6], 3u);
  // Silencing queues the same two offs again, making five commands in all; the page byte keeps the
  // value the leave check gave it.
  kt_call(k_fn_sndtest_silence);
  EXPECT_EQ(kt_test::sound_commands(),
            (std::vector<uint32_t>{0xA01112, 0xAF0318, 0xA00001, 0xAF0318, 0xA00001}));
  EXPECT_EQ(peek8(k_test_page), k_page_sound_menu);
}

TEST_F(SoundTest, TheManualPageMatchesItsPicture) {
  plant_list(0x8AC58, {{0x12, 0x0005, 3}, {0x13, 0x0005, 3}});
  plant8(k_test_page, 0x40);
  kt_call(k_fn_sndtest_manual_enter);
  // The step moves the index from 0 to 1, and a further frame without a press draws the page again
  // before the picture is taken.
  frame(k_fn_sndtest_manual_frame, k_next);
  frame(k_fn_sndtest_manual_frame, 0);
  int width = 0, height = 0;
  const std::vector<uint32_t> picture = kt_test::page_picture({16, 2, 44}, &width, &height);
  // An EXPECT, not an ASSERT, so that a mismatch still goes on to reset the tile generator.
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/sound_test_manual.ppm",
                                              picture.data(), width, height));
  tilegen_reset();
}

// A music play reaches the host's command service whole, with the custom
// soundtrack's flag when that option is chosen, as the transmit interrupt
// sends it byte by byte.
std::vector<std::pair<int, uint32_t>> g_host;

TEST_F(SoundTest, AMusicPlayReachesTheHostWithTheSoundtracksFlag) {
  // The queue must be empty first: the three interrupts below are just enough for one three-byte
  // command, and an older one would use them up.
  sound_queue_reset();
  // Both callbacks write to one list so that their order shows: a flag is kept as {flag, 0} and a
  // command as {-1, command}. The flag has to arrive before the command it applies to.
  sound_queue_set_host_for_test([](int flag) { g_host.push_back({flag, 0}); },
                                [](uint32_t command) { g_host.push_back({-1, command}); });
  g_host.clear();
  plant8(k_soundtrack_option, 1);
  plant_list(0x8B388, {{0x21, 0xFFFF, 2}});
  plant8(k_test_page, k_entered);
  frame(k_fn_sndtest_music_frame, k_play);
  // One interrupt for each byte of 0xAF6F21; the host gets the command once, as a whole, and not
  // in three parts.
  for (int i = 0; i < 3; i++) sound_tx_irq();
  EXPECT_EQ(g_host, (std::vector<std::pair<int, uint32_t>>{{1, 0}, {-1, 0xAF6F21}}));
}

}  // namespace
