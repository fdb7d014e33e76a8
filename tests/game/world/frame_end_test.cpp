// The frame end: the DMA list it builds (as the SCSI controller reads it),
// the LOD slots it sends from the change bitmaps, the list run on the
// runtime's SCSI controller and the flush, its charges and timing points,
// the state that nested work finds at each point, and the stop of a frame
// that overran an area.
#include "game/world/frame_end.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "game/world/frame_cycle.h"
#include "game/world/lod.h"
#include "game/world/nodes.h"
#include "game/world/scsidma.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_board.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/point_log.h"
#include "tests/support/r3d/scene_recorder.h"
#include "tests/support/runtime/stop_recorder.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::point_log;
using kt_test::plant32;
using kt_test::scene_call;

constexpr uint32_t k_list = k_guest_cull_hi_copy + k_dma_list_offset;
constexpr uint32_t k_list_limit = k_guest_cull_hi_copy + k_dma_list_limit_offset;
constexpr uint32_t k_stack = 0x1EFF00;
constexpr uint32_t k_level_1 = 0x8058A8;
constexpr uint32_t k_level_4 = 0x805CE8;
constexpr uint32_t k_screen_node_slot = k_cull_matrix_table + 12 * 33;

uint32_t list_word(uint32_t at) { return __builtin_bswap32(peek32(at)); }
uint32_t position(uint32_t level) { return peek32(k_list_positions + 4 * level); }
uint32_t start(uint32_t level) { return peek32(k_list_starts + 4 * level); }

struct move {
  uint32_t words, id;
  bool operator==(const move&) const = default;
};
std::ostream& operator<<(std::ostream& os, const move& m) {
  return os << "{" << m.words << " words from " << std::hex << m.id << std::dec << "}";
}

// The list from its start to the write pointer as the controller reads it:
// its moves, each checked for its guest source and board address, and
// whether the end instruction closes it.
struct decoded_list {
  std::vector<move> moves;
  bool ended = false;
  bool well_formed = true;
};

decoded_list decode_list() {
  decoded_list list;
  uint32_t end = peek32(k_dma_write);
  uint32_t at = k_list;
  for (; at + k_scripts_move_bytes <= end; at += k_scripts_move_bytes) {
    uint32_t op = list_word(at);
    if (op == k_scripts_end) break;
    uint32_t id = (list_word(at + 8) - 0x8C000000) / 4;
    list.well_formed &= (op & 0xFF000003) == k_scripts_move && list_word(at + 8) % 4 == 0 &&
                        list_word(at + 4) == k_guest_cull_hi_copy + 4 * (id - 0x800000);
    list.moves.push_back({(op & 0x00FFFFFF) / 4, id});
  }
  if (at + k_dma_end_bytes == end) {
    list.ended = list_word(at) == k_scripts_end && list_word(at + 4) == k_scripts_end_operand;
  } else {
    list.well_formed &= at == end;
  }
  return list;
}

uint32_t sent_bitmap() { return peek32(k_frame_parity) == 0 ? k_lod_changed_0 : k_lod_changed_1; }
uint32_t kept_bitmap() { return peek32(k_frame_parity) == 0 ? k_lod_changed_1 : k_lod_changed_0; }

void mark(uint32_t bitmap, uint32_t slot) {
  uint32_t cell = bitmap + 4 * (slot / 32);
  plant32(cell, peek32(cell) | 0x80000000u >> (slot % 32));
}
bool marked(uint32_t bitmap, uint32_t slot) {
  return peek32(bitmap + 4 * (slot / 32)) & 0x80000000u >> (slot % 32);
}
void clear_bitmaps() {
  for (uint32_t w = 0; w < 16; w++) plant32(k_lod_changed_0 + 4 * w, 0);
}

// Slot s of the LOD table, stored as the board reads it: words that name
// their slot.
uint32_t table_word(uint32_t slot, uint32_t w) { return 0x4C000000 | slot << 8 | w; }
void plant_lod_table(uint32_t slots) {
  for (uint32_t s = 0; s < slots; s++) {
    for (uint32_t w = 0; w < 8; w++) {
      plant32(k_lod_table + 32 * s + 4 * w, __builtin_bswap32(table_word(s, w)));
    }
  }
}

uint64_t cull_hi_moves() { return r3d_board_stats()->dma_moves[k_dma_cull_hi]; }
uint64_t cull_hi_bytes() { return r3d_board_stats()->dma_bytes[k_dma_cull_hi]; }
uint64_t triggers() { return r3d_board_stats()->triggers; }

class WorldFrameEnd : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    r3d_lists_init();
    clear_bitmaps();
    // The list runs on the runtime's controller, stepped from its interrupt.
    scsidma_init();
    kt_ctx.msr = k_msr_ee;
    kt_ctx.r[1] = k_stack;
    open_frame();
  }

  // A frame with one viewport open, into which nothing was put.
  void open_frame() {
    r3d_frame_begin();
    r3d_render_state_flush();
    rec->clear();
  }
};

// ---- the DMA list routines ------------------------------------------------------------------

// Through their guest entries: a move's three words and the end's two,
// stored byte-reversed; r2 is the copy's base after a move, and a move of
// no words adds nothing.
TEST_F(WorldFrameEnd, ListRoutinesWriteMovesAndTheEndByteReversed) {
  kt_call(k_fn_dma_list_reset);
  EXPECT_EQ(peek32(k_dma_write), 0x000F76B0u);
  struct Case {
    uint32_t count, id, op, source, board;
  };
  const Case cases[] = {
      {58, 0x800000, 0xC00000E8, 0x000E0010, 0x8E000000},
      {8, 0x800740 + 8 * 127, 0xC0000020, 0x000E2CF0, 0x8E002CE0},
      {1, 0x804DA8, 0xC0000004, 0x000F36B0, 0x8E0136A0},
      {0x3FFFFF, 0x802A80, 0xC0FFFFFC, 0x000EAA10, 0x8E00AA00},
  };
  uint32_t at = k_list;
  for (const Case& c : cases) {
    kt_ctx.r[2] = 0;
    kt_ctx.r[3] = c.count;
    kt_ctx.r[4] = c.id;
    kt_call(k_fn_dma_add);
    EXPECT_EQ(kt_ctx.r[2], 0x000E0010u);
    EXPECT_EQ(peek32(at), __builtin_bswap32(c.op)) << c.count;
    EXPECT_EQ(peek32(at + 4), __builtin_bswap32(c.source)) << c.count;
    EXPECT_EQ(peek32(at + 8), __builtin_bswap32(c.board)) << c.count;
    at += 12;
    EXPECT_EQ(peek32(k_dma_write), at);
  }
  kt_ctx.r[2] = 0x1234;
  kt_ctx.r[3] = 0;
  kt_call(k_fn_dma_add);
  EXPECT_EQ(peek32(k_dma_write), at);
  EXPECT_EQ(kt_ctx.r[2], 0x1234u);
  kt_call(k_fn_dma_list_end);
  EXPECT_EQ(peek32(at), 0x00000898u);
  EXPECT_EQ(peek32(at + 4), 0x01000000u);
  EXPECT_EQ(peek32(k_dma_write), at + 8);
}

// ---- what a frame sends ---------------------------------------------------------------------

// One viewport and nothing in it: the viewport, the changed LOD slots, view
// slots 0 and 1 (the defaults' view matrix), the screen node's matrix slot,
// the screen node, level 0's one word and the end; the chain ends at the
// viewport's word 1.
TEST_F(WorldFrameEnd, OneEmptyViewportSendsTheFramesParts) {
  plant_lod_table(128);
  mark(sent_bitmap(), 40);
  mark(sent_bitmap(), 5);
  uint64_t moves_before = cull_hi_moves();
  uint64_t bytes_before = cull_hi_bytes();
  EXPECT_EQ(r3d_frame_end(), 0x805DA8u);

  decoded_list list = decode_list();
  const std::vector<move> expected = {
      {58, 0x800000}, {8, 0x800740 + 8 * 5}, {8, 0x800740 + 8 * 40}, {24, 0x802A80},
      {12, k_screen_node_slot}, {10, 0x800B40}, {1, 0x804DA8},
  };
  EXPECT_EQ(list.moves, expected);
  EXPECT_TRUE(list.ended);
  EXPECT_TRUE(list.well_formed);
  EXPECT_EQ(cull_read(0x804DA8), 0x800B40u | k_list_end_mark);
  EXPECT_EQ(cull_read(0x800001), 0x01000000u);

  // The scene model hears the field's end, then the chain's.
  std::vector<scene_call> order;
  for (const kt_test::scene_event& e : rec->events()) {
    if (e.call == scene_call::frame_end || e.call == scene_call::chain_end) order.push_back(e.call);
  }
  EXPECT_EQ(order, (std::vector<scene_call>{scene_call::frame_end, scene_call::chain_end}));
  EXPECT_EQ(rec->last(scene_call::chain_end).a, 0x800001u);
  EXPECT_EQ(rec->last(scene_call::chain_end).b, 0x01000000u);

  // The controller copied each move to culling memory high, step by step
  // as the engine expected.
  EXPECT_EQ(cull_hi_moves() - moves_before, expected.size());
  uint64_t bytes = 0;
  for (const move& m : expected) bytes += 4 * m.words;
  EXPECT_EQ(cull_hi_bytes() - bytes_before, bytes);
  EXPECT_EQ(kt_test::peek8(k_scsi_mismatches), 0);
  EXPECT_EQ(kt_test::peek8(k_scsi_running), 0);
}

// A change marked in both bitmaps goes out in the next two frames and not
// in a third, the bitmap that is sent cleared as it goes.
TEST_F(WorldFrameEnd, LodSlotMarkedOnceGoesOutInTwoFrames) {
  mark(k_lod_changed_0, 70);
  mark(k_lod_changed_1, 70);
  const move slot_70 = {8, 0x800740 + 8 * 70};
  for (int frame = 0; frame < 3; frame++) {
    SCOPED_TRACE(frame);
    if (frame > 0) open_frame();
    uint32_t kept = kept_bitmap();
    r3d_frame_end();
    decoded_list list = decode_list();
    EXPECT_EQ(std::count(list.moves.begin(), list.moves.end(), slot_70), frame < 2 ? 1 : 0);
    EXPECT_EQ(rec->count(scene_call::lod_dma), frame < 2 ? 1u : 0u);
    EXPECT_FALSE(marked(sent_bitmap(), 70));
    EXPECT_EQ(marked(kept, 70), frame == 0);
  }
}

// Bits go highest first, word by word: each slot's words copied from the
// LOD table into the culling copy and mirrored as the board reads them.
TEST_F(WorldFrameEnd, LodSlotsGoOutHighestBitFirstFromTheTable) {
  plant_lod_table(128);
  for (uint32_t slot : {127u, 2u, 33u, 0u, 1u}) mark(sent_bitmap(), slot);
  r3d_frame_end();

  const uint32_t order[] = {0, 1, 2, 33, 127};
  std::vector<move> lod_moves;
  for (const move& m : decode_list().moves) {
    if (m.id >= k_cull_lod_table && m.id < k_cull_node_pool) lod_moves.push_back(m);
  }
  std::vector<kt_test::scene_event> mirrored = rec->of(scene_call::lod_dma);
  ASSERT_EQ(lod_moves.size(), 5u);
  ASSERT_EQ(mirrored.size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    uint32_t slot = order[i];
    EXPECT_EQ(lod_moves[i], (move{8, 0x800740 + 8 * slot})) << i;
    EXPECT_EQ(mirrored[i].a, slot) << i;
    for (uint32_t w = 0; w < 8; w++) {
      EXPECT_EQ(cull_read(0x800740 + 8 * slot + w), table_word(slot, w)) << slot << " " << w;
      EXPECT_EQ(mirrored[i].words.at(w), table_word(slot, w)) << slot << " " << w;
    }
  }
  for (uint32_t w = 0; w < 8; w++) EXPECT_EQ(peek32(sent_bitmap() + 4 * w), 0u) << w;
}

// Each level whose position moved from its start sends its words; the
// others add no move. The screen node's word is level 0's.
TEST_F(WorldFrameEnd, ALevelWithoutWordsAddsNoMove) {
  plant32(k_list_positions + 4 * 1, k_level_1 + 3);
  plant32(k_list_positions + 4 * 4, k_level_4 + 64);  // full
  r3d_frame_end();
  std::vector<move> level_moves;
  for (const move& m : decode_list().moves) {
    if (m.id >= k_cull_lists) level_moves.push_back(m);
  }
  const std::vector<move> expected = {
      {position(0) - start(0), 0x804DA8}, {3, k_level_1}, {64, k_level_4}};
  EXPECT_EQ(level_moves, expected);
}

// ---- charges and timing points --------------------------------------------------------------

// The frame end's own charges between its own timing points, counted by
// hand from the guest routine for a frame of one viewport and two changed
// LOD slots; what its guest calls and interrupt routines spent is left out.
TEST_F(WorldFrameEnd, ChargesAndTimingPointsFollowTheHandCount) {
  mark(sent_bitmap(), 0);
  mark(sent_bitmap(), 1);
  std::vector<uint32_t> hand = {
      1, 4, 4, 13, 2, 13, 4, 10,     // entry
      14, 42, 2, 27 + 10 * 6 + 8,    // before the close, with its loop of eleven
      4, 13, 4, 1, 14, 4, 4, 14, 4,  // around the close
      10 + 1, 6, 4,                  // the chain end and the list's reset
      20,                            // viewports
      11 + 4 + 23 + 8 * 6 + 4, 20,   // the walk, word 0 and slot 0; its move
      1 + 23 + 8 * 6 + 4, 20,        // slot 1
      1 + 3 + 6 * (4 + 3) + 4 + 15 + 20, 6,  // words 1-7 of the bitmap; view slots
      20, 5,                         // node slots
      20,                            // nodes
      3 + 6, 20,                     // level 0
  };
  for (int level = 1; level < 16; level++) hand.insert(hand.end(), {2 + 6, 3});
  hand.insert(hand.end(), {
                              2 + 3, 9,      // the end
                              5, 1, 6 + 17,  // the run and the wait
                              3,             // the flush
                          });
  ASSERT_EQ(hand.size(), 72u);

  constexpr uint32_t k_caller = 0x00012340;
  kt_ctx.lr = k_caller;
  kt_loop_n = 0;
  point_log log;
  uint32_t triggers_before = uint32_t(triggers());
  log.run([] { frame_end_close_and_send(); });

  std::vector<uint32_t> own;
  point_log::point last = log.at_start();
  auto own_since = [&last](const point_log::point& p) { return point_log::own_between(last, p); };
  for (const point_log::point& p : log.points()) {
    if (p.lr != k_caller) continue;
    own.push_back(own_since(p));
    last = p;
  }
  EXPECT_EQ(own, hand);
  EXPECT_EQ(own_since(log.at_end()), 170u);  // the checks
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  EXPECT_EQ(peek32(k_stack - 256 + 4), k_host_return);
  EXPECT_EQ(triggers() - triggers_before, 1u);  // the flush arrived
}

// Nested end-of-field work may run at any timing point: at every one the
// list holds whole moves behind its write pointer (and the end once it is
// written); a slot is either still marked, or copied into the culling copy
// and cleared, and at most one such slot waits for its move.
TEST_F(WorldFrameEnd, NestedWorkFindsTheStateConsistentAtEveryPoint) {
  plant_lod_table(128);
  const std::vector<uint32_t> slots = {3, 4, 31, 32, 100};
  for (uint32_t slot : slots) mark(sent_bitmap(), slot);
  uint32_t bitmap = sent_bitmap();
  r3d_dma_list_reset();

  size_t moves_seen = 0;
  bool ended_seen = false;
  int bad_points = 0;
  int point = 0;
  point_log log([&] {
    point++;
    decoded_list list = decode_list();
    bool ok = list.well_formed && list.moves.size() >= moves_seen && (!ended_seen || list.ended);
    int waiting = 0;
    for (uint32_t slot : slots) {
      move m = {8, 0x800740 + 8 * slot};
      bool in_list = std::count(list.moves.begin(), list.moves.end(), m) == 1;
      if (marked(bitmap, slot)) {
        ok &= !in_list;
        continue;
      }
      ok &= cull_read(m.id + 7) == table_word(slot, 7);
      if (!in_list) waiting++;
    }
    ok &= waiting <= 1;
    if (!ok && bad_points++ == 0) ADD_FAILURE() << "inconsistent at timing point " << point;
    moves_seen = list.moves.size();
    ended_seen = list.ended;
  });
  log.run([] { r3d_frame_end(); });
  EXPECT_TRUE(ended_seen);
  EXPECT_EQ(moves_seen, 5u + slots.size());
  EXPECT_GT(point, 72);
}

// ---- overruns -------------------------------------------------------------------------------

// A frame past any capacity has been sent, flushed included, when the game
// program stops for good. The list itself never passes its area.
TEST_F(WorldFrameEnd, AnOverrunFrameIsSentThenStops) {
  struct Case {
    const char* name;
    void (*overrun)();
  };
  const Case cases[] = {
      {"33 viewports", [] { plant32(k_next_viewport, 0x800000 + 58 * 33); }},
      {"801 nodes", [] { plant32(k_next_node, 0x802A8A); }},
      {"751 matrix slots", [] { plant32(k_next_node_slot, 751); }},
      {"level 3 into level 4", [] { plant32(k_list_positions + 4 * 3, k_level_4 + 1); }},
      {"a word in level 15", [] { plant32(k_list_positions + 4 * 15, 0x805DA9); }},
      {"LOD bits past slot 127", [] {
         for (uint32_t w = 0; w < 8; w++) plant32(sent_bitmap() + 4 * w, 0xFFFFFFFF);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_frame();
    clear_bitmaps();
    c.overrun();
    plant32(k_list_limit, 0x5A5A5A5A);
    uint64_t moves_before = cull_hi_moves();
    uint64_t triggers_before = triggers();
    kt_test::stop_result stop = kt_test::run_to_stop([] { r3d_frame_end(); });
    EXPECT_EQ(stop.by, kt_test::stop_kind::hang);
    decoded_list list = decode_list();
    EXPECT_TRUE(list.ended);
    EXPECT_LE(list.moves.size(), k_dma_list_moves);
    EXPECT_EQ(peek32(k_list_limit), 0x5A5A5A5Au);
    EXPECT_EQ(cull_hi_moves() - moves_before, list.moves.size());
    EXPECT_EQ(triggers() - triggers_before, 1u);
  }
}

// A frame at every capacity passes: 32 viewports, the last node and node
// slot, every level full.
TEST_F(WorldFrameEnd, AFrameAtEveryCapacityPasses) {
  plant32(k_next_viewport, 0x800740);
  plant32(k_next_node, 0x802A80 - 10);
  plant32(k_next_node_slot, 749);
  // The screen node's word fills level 0.
  plant32(k_list_positions, start(1) - 1);
  for (uint32_t level = 1; level < 15; level++) {
    plant32(k_list_positions + 4 * level, start(level + 1));
  }
  kt_test::stop_result stop = kt_test::run_to_stop([] { r3d_frame_end(); });
  EXPECT_EQ(stop.by, kt_test::stop_kind::none);
}

}  // namespace
