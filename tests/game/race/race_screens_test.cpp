#include "game/race/race_screens.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/matrix.h"
#include "game/system/print.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::peek8;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::blanked;
using kt_test::closed;
using kt_test::drawn;
using kt_test::opened;
using kt_test::screen_op;

constexpr uint32_t k_task = 0x180000;
constexpr uint32_t k_player = 0x1A0000;

// What one field left: the screen's steps, the sounds and the drive bytes.
struct field_out {
  std::vector<screen_op> ops;
  std::vector<uint32_t> sounds;
  std::vector<uint8_t> drive;
  bool operator==(const field_out&) const = default;
  bool empty() const { return ops.empty() && sounds.empty() && drive.empty(); }
};

std::string ops_text(const std::vector<screen_op>& ops) {
  std::string s;
  char b[48];
  for (const screen_op& op : ops) {
    snprintf(b, sizeof b, "%c(%X,%X) ", op.kind, op.a, op.b);
    s += b;
  }
  return s;
}

class RaceScreens : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    plant32(k_slot_countdown, k_task);
    plant32(k_task, 1);
    plant32(k_player_car, k_player);
  }

  // Empties the command list and the sound and drive rings.
  static void outputs_reset() {
    kt_test::command_list_reset();
    plant8(k_queue_read, peek8(k_queue_write));
    plant8(k_queue_count, 0);
    plant8(k_drive_read, peek8(k_drive_write));
  }
  static field_out outputs() {
    field_out out{kt_test::screen_ops(), kt_test::sound_commands(), kt_test::drive_commands()};
    outputs_reset();
    return out;
  }

  // The countdown from the state timer: each field's output by its counter,
  // the fields that left nothing out.
  static std::map<int32_t, field_out> countdown(int32_t timer) {
    plant32(k_state_timer, uint32_t(timer));
    countdown_init(k_task);
    outputs_reset();
    std::map<int32_t, field_out> rows;
    for (int f = 0; f < 2000 && (peek32(k_task) & 1); f++) {
      countdown_frame(k_task);
      field_out out = outputs();
      if (!out.empty()) rows[int16_t(peek16(k_task + 6))] = out;
    }
    return rows;
  }
};

// ---- the START skip --------------------------------------------------------------------------------

TEST_F(RaceScreens, StartCutsTheStateShortInARaceOfOneUnit) {
  struct Case {
    uint8_t units, pressed;
    int32_t timer;
  } cases[] = {{0, 0x10, 1}, {1, 0x10, 1}, {1, 0x18, 1}, {1, 0x08, 300}, {2, 0x10, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.units) + " units, pressed " + std::to_string(c.pressed));
    plant8(k_link_racers, c.units);
    plant8(k_pressed_now, c.pressed);
    plant32(k_state_timer, 300);
    state_skip_on_start();
    EXPECT_EQ(int32_t(peek32(k_state_timer)), c.timer);
  }
}

// ---- the finish banner -------------------------------------------------------------------------------

// The banner opens its window and closes it again every field in which the
// state timer stands at 0.
TEST_F(RaceScreens, TheFinishBannerOpensAndClosesAtTimerZero) {
  outputs_reset();
  finish_banner_init(k_task);
  EXPECT_EQ(peek32(k_task + 12), k_fn_finish_banner_frame);
  field_out out = outputs();
  EXPECT_EQ(out.ops, (std::vector<screen_op>{opened(128, 128, 416, 200),
                                             drawn(51, 0xF10FA820)}));
  ASSERT_GE(out.sounds.size(), 2u);
  EXPECT_EQ(out.sounds.front(), 0xA0113Au);
  EXPECT_EQ(out.sounds.back(), 0xAF6F08u);
  for (int32_t timer : {5, 0, 0}) {
    plant32(k_state_timer, uint32_t(timer));
    finish_banner_frame(k_task);
    EXPECT_EQ(outputs().ops, timer == 0 ? std::vector<screen_op>{closed(128, 128, 416, 200)}
                                        : std::vector<screen_op>{});
  }
}

// ---- the ranking ------------------------------------------------------------------------------------

class Ranking : public RaceScreens {
 protected:
  static constexpr uint32_t k_block = 0x1C0000;
  void SetUp() override {
    RaceScreens::SetUp();
    plant32(k_best_block_rivals, k_block);
    plant32(k_best_times_rank, 5);
    plant32(k_state_timer, 100);
  }
};

// The screen waits for the game over's timer to fall to 228.
TEST_F(Ranking, OpensWhenTheTimerFallsTo228) {
  plant32(k_task + 12, 0x0003B7EC);
  plant32(k_state_timer, 229);
  ranking_screen_init(k_task);
  EXPECT_EQ(peek32(k_task + 12), 0x0003B7ECu);
  EXPECT_TRUE(outputs().empty());
  plant32(k_state_timer, 228);
  plant16(k_task + 6, 77);
  ranking_screen_init(k_task);
  EXPECT_EQ(peek32(k_task + 12), k_fn_ranking_screen_frame);
  EXPECT_EQ(peek16(k_task + 6), 0u);
  EXPECT_EQ(int16_t(peek16(k_layer_a_scroll_y)), -32);
  const field_out out = outputs();
  // The screen reset queues its own steps first.
  ASSERT_GE(out.ops.size(), 2u);
  EXPECT_EQ(out.ops[out.ops.size() - 2], opened(40, 160, 456, 208));
  EXPECT_EQ(out.ops.back(), drawn(50, 0xF10FAA0A));
  EXPECT_EQ(out.sounds.back(), 0xAF0308u);
}

// The counter at the start of the field decides the slide: 57 to 97 slide
// the window up 2 lines with one step, others take two steps.
TEST_F(Ranking, TheSlideFollowsTheCounterAtTheFieldsStart) {
  struct Case {
    uint16_t counter;
    bool slides;
  } cases[] = {{0, false}, {55, false}, {56, false}, {57, true}, {97, true}, {98, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    plant16(k_task + 6, c.counter);
    plant16(k_layer_b_scroll_y, 10);
    outputs_reset();
    ranking_screen_frame(k_task);
    EXPECT_EQ(peek16(k_task + 6), c.counter + (c.slides ? 1 : 2));
    EXPECT_EQ(peek16(k_layer_b_scroll_y), c.slides ? 12u : 10u);
    const std::vector<screen_op> ops = outputs().ops;
    const bool moved = !ops.empty() && ops[0] == closed(40, 150, 456, 198) &&
                       ops.size() >= 2 && ops[1] == opened(40, 148, 456, 196);
    EXPECT_EQ(moved, c.slides) << ops_text(ops);
  }
}

// The rows come at 57, 73 ... 121 on lines 44 to 60; the player's entry
// blinks from 177 on its rank's line: drawn with bit 0x8 of the counter,
// covered by the text without it.
TEST_F(Ranking, RowsAndTheBlinkOfTheNewEntry) {
  auto row_line = [](const std::vector<screen_op>& ops) -> int {
    for (const screen_op& op : ops) {
      if (op.kind == 'D' || op.kind == 'T') return int((op.kind == 'D' ? op.b : op.a) - k_tilemaps) / 128;
    }
    return -1;
  };
  struct Case {
    uint32_t rank;
    uint16_t counter;
    int line;
    char first;
  } cases[] = {
      {5, 56, -1, 0},  {5, 57, 44, 'D'}, {5, 73, 48, 'D'}, {5, 121, 60, 'D'}, {5, 122, -1, 0},
      {5, 177, 60, 'T'}, {5, 184, 60, 'D'}, {1, 184, 44, 'D'}, {1, 192, 44, 'T'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rank) + " at " + std::to_string(c.counter));
    plant32(k_best_times_rank, c.rank);
    plant16(k_task + 6, c.counter);
    plant16(k_layer_a_scroll_y, 0);
    outputs_reset();
    ranking_rows(k_task);
    const std::vector<screen_op> ops = outputs().ops;
    EXPECT_EQ(row_line(ops), c.line) << ops_text(ops);
    if (c.first != 0) {
      ASSERT_FALSE(ops.empty());
      EXPECT_EQ(ops[0].kind, c.first);
      EXPECT_EQ((ops[0].kind == 'D' ? ops[0].b : ops[0].a) % 128, 22u);
    }
    EXPECT_EQ(peek16(k_layer_a_scroll_y), c.counter >= 57 && c.counter <= 176 ? 2u : 0u);
  }
}

// A time that did not enter shows the banner alone: no rows, no count, and
// the window closes at a timer of 0.
TEST_F(Ranking, RankZeroShowsTheBannerAlone) {
  plant32(k_best_times_rank, 0);
  plant16(k_task + 6, 57);
  outputs_reset();
  ranking_screen_frame(k_task);
  EXPECT_EQ(peek16(k_task + 6), 57u);
  EXPECT_TRUE(outputs().empty());
  plant32(k_state_timer, 0);
  ranking_screen_frame(k_task);
  EXPECT_EQ(outputs().ops, (std::vector<screen_op>{closed(40, 160, 456, 208)}));
}

// ---- the countdown ------------------------------------------------------------------------------------

// A standing start: the beats 57 fields apart with drive 199 at the first,
// the go blinking 8 fields on and 8 off, the end at -96; the band's cells
// are never touched.
TEST_F(RaceScreens, TheStandingStartTimeline) {
  plant16(k_task + k_task_band, 0x1234);
  plant8(k_scroll_flags, 0x41);
  tilegen_put(k_layer_b_lines + 2 * 192, 0x55555555);
  const std::map<int32_t, field_out> rows = countdown(285);
  const std::vector<std::pair<int32_t, field_out>> expected = {
      {171, {{opened(168, 136, 368, 336), drawn(339, 0xF10FA8B8)}, {0xA0110C}, {199}}},
      {114, {{drawn(338, 0xF10FA8B8)}, {0xA0110D}, {}}},
      {57, {{drawn(337, 0xF10FA8B8)}, {0xA0110E}, {}}},
      {0, {{drawn(340, 0xF10FA8AA)}, {0xA0110B}, {}}},
      {-1, {{drawn(340, 0xF10FA8AA)}, {}, {}}},
      {-8, {{drawn(340, 0xF10FA8AA)}, {}, {}}},
      {-9, {{blanked(0xF10FA8AA)}, {}, {}}},
      {-95, {{blanked(0xF10FA8AA)}, {}, {}}},
      {-96, {{blanked(0xF10FA8AA), closed(168, 136, 368, 336)}, {}, {}}},
  };
  for (const auto& [c, out] : expected) {
    SCOPED_TRACE(c);
    ASSERT_EQ(rows.count(c), 1u);
    EXPECT_EQ(rows.at(c), out) << ops_text(rows.at(c).ops);
  }
  // Four beats, 95 fields of blinking, the end; then the task has stopped.
  EXPECT_EQ(rows.size(), 100u);
  EXPECT_EQ(peek32(k_task) & 1, 0u);
  EXPECT_EQ(peek16(k_task + k_task_band), 0x1234u);
  EXPECT_EQ(peek8(k_scroll_flags), 0x41u);
  EXPECT_EQ(tilegen_word(k_layer_b_lines + 2 * 192), 0x55555555u);
}

// A rolling start: the band slides from -512 until the counter reaches
// 285 and ends at 284, the pedal prompt shows while the counter is above
// 191 and the gear prompt while it is not negative, 24 fields of every 32.
TEST_F(RaceScreens, TheRollingStartTimeline) {
  plant8(k_rolling_start_flag, 1);
  plant8(k_transmission, 1);
  plant32(k_player + k_car_gear, 2);
  const std::map<int32_t, field_out> rows = countdown(684);
  const screen_op pedal = drawn(319, 0xF10F88A8), gear = drawn(318, 0xF10F85B8);
  const std::vector<std::pair<int32_t, field_out>> expected = {
      {667, {{pedal, gear, closed(0, 192, 504, 240), opened(504, 192, 504, 240)}, {}, {}}},
      {285, {{pedal, gear, closed(0, 192, 504, 240), opened(0, 192, -16, 240)}, {}, {}}},
      {284, {{pedal, gear, blanked(0xF10FAC00), closed(0, 192, 512, 240)}, {}, {}}},
      {192, {{blanked(0xF10F88A8), blanked(0xF10F85B8)}, {}, {}}},
      {191, {{gear}, {}, {}}},
      {171, {{gear, opened(168, 136, 368, 336), drawn(339, 0xF10FA8B8)}, {0xA0110C}, {199}}},
      {0, {{blanked(0xF10F85B8), drawn(340, 0xF10FA8AA)}, {0xA0110B}, {}}},
      {-96, {{blanked(0xF10FA8AA), closed(168, 136, 368, 336)}, {}, {}}},
  };
  for (const auto& [c, out] : expected) {
    SCOPED_TRACE(c);
    ASSERT_EQ(rows.count(c), 1u);
    EXPECT_EQ(rows.at(c), out) << ops_text(rows.at(c).ops);
  }
  // The band's end left every line of it unscrolled and layer B whole.
  for (uint32_t line = 192; line <= 240; line += 2) {
    EXPECT_EQ(tilegen_word(k_layer_b_lines + 2 * line), 0x80008000u) << line;
  }
  EXPECT_EQ(peek8(k_scroll_flags) & 0x20, 0u);
}

// The band steps 8 pixels and wraps from 504 to -512; at -512, 496 and 504
// the rectangle it opens is empty.
TEST_F(RaceScreens, TheBandWrapsAndItsEdgePositionsOpenNothing) {
  plant8(k_rolling_start_flag, 1);
  struct Case {
    int16_t before, after;
    bool empty;
  } cases[] = {{504, -512, true}, {488, 496, true}, {496, 504, true},
               {0, 8, false},     {-16, -8, false}, {480, 488, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    plant16(k_task + k_task_band, uint16_t(c.before));
    outputs_reset();
    countdown_rolling_start(k_task, 300);
    EXPECT_EQ(int16_t(peek16(k_task + k_task_band)), c.after);
    const uint32_t entry = 0x8000 | (uint32_t(c.after) & 0x1FF);
    EXPECT_EQ(tilegen_word(k_layer_b_lines + 2 * 240), entry << 16 | entry);
    const std::vector<screen_op> ops = outputs().ops;
    ASSERT_FALSE(ops.empty());
    ASSERT_EQ(ops.back().kind, 'O');
    EXPECT_EQ(line_mask_bits(ops.back().a, ops.back().b) == 0, c.empty) << ops_text(ops);
  }
  // A negative counter, or a standing start, runs no prompt.
  outputs_reset();
  countdown_rolling_start(k_task, -1);
  plant8(k_rolling_start_flag, 0);
  countdown_rolling_start(k_task, 300);
  EXPECT_TRUE(outputs().empty());
}

// The gear prompt shows only with the manual transmission out of gear 4,
// at the region's cell.
TEST_F(RaceScreens, TheGearPromptOnlyForAManualOutOfTopGear) {
  struct Case {
    uint8_t transmission, region;
    uint32_t gear;
    screen_op op;
  } cases[] = {
      {1, 0, 2, drawn(318, 0xF10F85B8)},
      {1, 0, 4, blanked(0xF10F85B8)},
      {0, 0, 2, blanked(0xF10F85B8)},
      {1, 1, 3, drawn(317, 0xF10F85AC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.transmission) + " in gear " + std::to_string(c.gear));
    plant8(k_transmission, c.transmission);
    plant8(k_region, c.region);
    plant32(k_player + k_car_gear, c.gear);
    outputs_reset();
    rolling_start_prompts(k_task, 191);
    EXPECT_EQ(outputs().ops, (std::vector<screen_op>{c.op}));
  }
}

// Two lines a word, the same entry in both halves; a band whose last line
// lies before its first writes nothing.
TEST_F(RaceScreens, LayerBScrollBandWritesTwoLinesAWord) {
  struct Case {
    uint32_t first, last, words;
  } cases[] = {{192, 240, 25}, {10, 11, 1}, {10, 10, 1}, {11, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
    for (uint32_t w = 0; w < 32; w++) tilegen_put(k_layer_b_lines + 2 * c.first + 4 * w, 0);
    layer_b_scroll_band(0x1234, c.first, c.last);
    for (uint32_t w = 0; w < 32; w++) {
      EXPECT_EQ(tilegen_word(k_layer_b_lines + 2 * c.first + 4 * w),
                w < c.words ? 0x80348034u : 0u) << w;
    }
  }
}

// ---- the link-entry grid -------------------------------------------------------------------------------

// n x n cells, rows a pitch apart down the Y axis and cells a pitch along
// X, each row starting at the pattern phase plus 2; the extras add two
// objects a cell; the current matrix is the caller's again afterwards.
TEST_F(RaceScreens, TheLinkEntryGridAddsItsNodesAndKeepsTheMatrix) {
  constexpr uint32_t k_table = 0x1D0000;
  for (uint32_t j = 0; j < 8; j++) {
    plant32(k_table + 4 * j, 0x100 + j);
    plant16(k_link_grid_extras + 4 * j, uint16_t(0x200 + j));
    plant16(k_link_grid_extras + 4 * j + 2, uint16_t(0x300 + j));
  }
  plant8(k_frame_counter_low, 0);
  plant16(k_task + 6, 1);  // the pattern phase 1
  mtx_identity();
  mtx_translate(5, 6, 7);
  std::array<double, 12> before;
  for (int i = 0; i < 12; i++) before[i] = kt_ctx.f[20 + i];
  struct Case {
    uint32_t n, extras;
    std::vector<uint32_t> objects;
  } cases[] = {
      {0, 1, {}},
      {1, 0, {0x101}},
      {2, 0, {0x101, 0x102, 0x103, 0x104}},
      {1, 1, {0x101, 0x201, 0x301}},
      {2, 1, {0x101, 0x201, 0x301, 0x102, 0x202, 0x302, 0x103, 0x203, 0x303, 0x104, 0x204,
              0x304}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.extras ? " with extras" : ""));
    rec.reset();
    rec = std::make_unique<kt_test::scene_recorder>();
    link_entry_row(k_task, k_table, 0, c.extras, c.n, 2.0f, 10.0f);
    kt_test::node_log log(*rec);
    EXPECT_EQ(log.objects(), c.objects);
    for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], before[i]) << i;
  }
  // With no scroll the cells' origins lie on the grid: u = p x 0.5 = 1,
  // the first row one pitch down from (-d, d) and u along, the cells a
  // pitch apart, all at the depth; the shift moves the grid u along X. The
  // object nodes carry them (the node log's translation first).
  const std::array<std::array<float, 3>, 4> origins = {
      {{-1, 0, 10}, {1, 0, 10}, {0, -2, 10}, {2, -2, 10}}};
  for (uint32_t shift : {0u, 1u}) {
    SCOPED_TRACE(shift ? "shifted" : "not shifted");
    rec.reset();
    rec = std::make_unique<kt_test::scene_recorder>();
    link_entry_row(k_task, k_table, shift, 0, 2, 2.0f, 10.0f);
    kt_test::node_log log(*rec);
    ASSERT_EQ(log.rows().size(), 4u);
    for (size_t i = 0; i < 4; i++) {
      const auto& m = log.rows()[i].matrix;
      const std::array<float, 3> at = {origins[i][0] + float(shift), origins[i][1],
                                       origins[i][2]};
      EXPECT_EQ((std::array<float, 3>{m[0], m[1], m[2]}), at) << i;
    }
  }
}

}  // namespace
