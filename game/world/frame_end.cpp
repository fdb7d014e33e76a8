// The frame end: the last viewport closed, the field's DMA list built from
// the state block, run by the SCSI DMA engine and flushed, and the frame's
// limits checked after the sending.
//
// The end is timed to the guest instruction: every charge and timing point
// below is one of the guest routine's, and the end-of-field host work may
// run nested at any timing point, so the state block, the bitmaps and the
// list are consistent before each one.
#include "game/world/frame_end.h"

#include "game/world/frame_cycle.h"
#include "game/world/lod.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/scsidma.h"
#include "game/world/transfer.h"
#include "game/world/viewport.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

// The list begins where the list area of culling memory high ends.
static_assert(k_dma_list_offset == 4 * (k_list_area_end - k_cull_viewports));

namespace {

// ---- the charges, in guest instructions -----------------------------------------------------

// Each followed by a timing point: the entry, and the work around the close
// of the last viewport.
constexpr uint32_t k_entry_insns[] = {1, 4, 4, 13, 2, 13, 4, 10};
constexpr uint32_t k_close_lead_insns[] = {14, 42, 2};
constexpr uint32_t k_close_before_insns[] = {4, 13, 4};
constexpr uint32_t k_close_after_insns[] = {1, 14, 4, 4, 14, 4};
// A loop of eleven passes before the close, each a back-edge; the last
// pass is longer.
constexpr uint32_t k_close_loop_entry_insns = 27;
constexpr uint32_t k_close_loop_passes = 11;
constexpr uint32_t k_close_loop_pass_insns = 6;
constexpr uint32_t k_close_loop_last_insns = 8;

constexpr uint32_t k_chain_end_insns = 10;
constexpr uint32_t k_list_begin_insns = 1;
constexpr uint32_t k_list_reset_insns = 6;
constexpr uint32_t k_list_begun_insns = 4;
// A part of culling memory is sent when it holds words, else passed over.
constexpr uint32_t k_move_insns = 20;
constexpr uint32_t k_no_move_insns = 3;
constexpr uint32_t k_view_slots_done_insns = 6;
constexpr uint32_t k_node_slots_done_insns = 5;

// The LOD walk: its start, each bitmap word's visit and its end (the last
// word's longer), and each changed slot: its start, a word copied, the
// mirror call and its end (its move charged as any part's).
constexpr uint32_t k_lod_walk_insns = 11;
constexpr uint32_t k_lod_word_insns = 4;
constexpr uint32_t k_lod_word_done_insns = 3;
constexpr uint32_t k_lod_last_word_done_insns = 15;
constexpr uint32_t k_lod_slot_insns = 23;
constexpr uint32_t k_lod_copy_word_insns = 6;
constexpr uint32_t k_lod_mirrored_insns = 4;
constexpr uint32_t k_lod_slot_done_insns = 1;

constexpr uint32_t k_lists_insns = 3;
constexpr uint32_t k_level_insns = 6;
constexpr uint32_t k_level_done_insns = 2;
constexpr uint32_t k_list_end_lead_insns = 3;
constexpr uint32_t k_list_end_insns = 9;
constexpr uint32_t k_list_ended_insns = 5;

constexpr uint32_t k_run_done_insns = 1;
constexpr uint32_t k_wait_lead_insns = 6;
constexpr uint32_t k_wait_done_insns = 17;
constexpr uint32_t k_flush_insns = 3;

// The checks: 170 instructions when every one passes. The guest gives only
// the whole; it is split here by check, so that a frame stopped at one has
// been charged up to that check.
constexpr uint32_t k_check_area_insns = 5;  // viewports, nodes, node matrix slots
constexpr uint32_t k_check_list_insns = 7;  // the DMA list's write pointer
constexpr uint32_t k_check_levels_insns = 4;
constexpr uint32_t k_check_level_insns = 9;  // levels 0-14 against the next start
constexpr uint32_t k_check_last_insns = 9;   // level 15 against the area's end
static_assert(3 * k_check_area_insns + k_check_list_insns + k_check_levels_insns +
                  (k_list_levels - 1) * k_check_level_insns + k_check_last_insns ==
              170);

// ---- what the frame end writes ----------------------------------------------------------------

// Word 1 of the last viewport ends the viewport chain.
constexpr uint32_t k_chain_end_word = 0x01000000;
constexpr uint32_t k_chain_end_back = k_viewport_words - 1;
constexpr uint32_t k_lod_bitmap_words = (k_lod_changed_1 - k_lod_changed_0) / 4;
// The frame the frame end opens on the guest stack around the flush.
constexpr uint32_t k_flush_frame_bytes = 256;

uint32_t copy_base() { return kt_r32(k_cull_copy_base); }
uint32_t list_position(uint32_t level) { return kt_r32(k_list_positions + 4 * level); }
uint32_t list_start(uint32_t level) { return kt_r32(k_list_starts + 4 * level); }

void put_list_word(uint32_t at, uint32_t word) { kt_w32(at, __builtin_bswap32(word)); }

// The frame's DMA list while it is built. It never holds more than 153
// moves and the end: a frame sends one move for its viewports, one a
// changed LOD slot, three for the matrix slots and the nodes and one a
// level, 148 at most for the 128 slots that the LOD routines mark. Only
// bits of slots 128-255 in a bitmap (the guest's own overrun) could ask
// for more; such a move is not written, so that the list stays inside its
// area, but counted, and the frame then fails the list check as the
// guest's overrun would.
struct dma_list {
  uint32_t limit;    // guest address of the list area's end
  uint32_t refused;  // moves that found no room
};

bool list_has_room(const dma_list& list) {
  uint32_t at = kt_r32(k_dma_write);
  return at <= list.limit && list.limit - at >= k_scripts_move_bytes + k_dma_end_bytes;
}

void add_move(dma_list& list, uint32_t count, uint32_t id) {
  if (count == 0) return;
  if (!list_has_room(list)) {
    list.refused++;
    return;
  }
  r3d_dma_add(count, id);
}

// A part of count words from id when it holds words.
void add_part(dma_list& list, bool holds_words, uint32_t count, uint32_t id) {
  if (holds_words) {
    kt_cyc += k_move_insns;
    add_move(list, count, id);
  } else {
    kt_cyc += k_no_move_insns;
  }
}

// ---- the steps ------------------------------------------------------------------------------

void close_last_viewport() {
  for (uint32_t n : k_close_lead_insns) kt_charge_tp(n);
  kt_cyc += k_close_loop_entry_insns;
  kt_loop_passes(k_close_loop_pass_insns, k_close_loop_passes - 1);
  kt_cyc += k_close_loop_last_insns;
  kt_loop_edge();
  kt_timing_point();
  for (uint32_t n : k_close_before_insns) kt_charge_tp(n);
  r3d_viewport_close();
  for (uint32_t n : k_close_after_insns) kt_charge_tp(n);
}

void end_viewport_chain() {
  kt_cyc += k_chain_end_insns;
  uint32_t id = kt_r32(k_next_viewport) - k_chain_end_back;
  cull_write(id, k_chain_end_word);
  world_scene().chain_end(id, k_chain_end_word);
}

dma_list begin_list() {
  kt_charge_tp(k_list_begin_insns);
  kt_cyc += k_list_reset_insns;
  r3d_dma_list_reset();
  kt_timing_point();
  kt_charge_tp(k_list_begun_insns);
  return {copy_base() + k_dma_list_limit_offset, 0};
}

void add_viewports(dma_list& list) {
  uint32_t next = kt_r32(k_next_viewport);
  add_part(list, next != k_cull_viewports, next - k_cull_viewports, k_cull_viewports);
  kt_timing_point();
}

// One changed slot: its words from the LOD table into the culling copy
// (both hold them in the board's order), mirrored, and its move.
void send_lod_slot(dma_list& list, uint32_t slot) {
  kt_cyc += k_lod_slot_insns;
  uint32_t id = k_cull_lod_table + k_cull_lod_slot_words * slot;
  uint32_t source = k_lod_table + k_lod_slot_bytes * slot;
  uint32_t words[k_cull_lod_slot_words];
  for (uint32_t w = 0; w < k_cull_lod_slot_words; w++) {
    words[w] = __builtin_bswap32(kt_r32(source + 4 * w));
    kt_cyc += k_lod_copy_word_insns;
  }
  cull_write_run(id, words, k_cull_lod_slot_words);
  world_scene().lod_dma(slot, words);
  kt_charge_tp(k_lod_mirrored_insns);
  kt_cyc += k_move_insns;
  add_move(list, k_cull_lod_slot_words, id);
  kt_timing_point();
  kt_cyc += k_lod_slot_done_insns;
}

// The slots marked in the bitmap that the frame parity selects, each
// cleared as it goes out; the other bitmap keeps its marks for the next
// frame, so every change is sent twice. A word's bits are taken as its
// visit finds them, highest (slot 32 x word) first, so the walk ends after
// at most 32 slots a word.
void add_lod_slots(dma_list& list) {
  uint32_t bitmap = kt_r32(k_frame_parity) == 0 ? k_lod_changed_0 : k_lod_changed_1;
  kt_cyc += k_lod_walk_insns;
  for (uint32_t w = 0; w < k_lod_bitmap_words; w++) {
    kt_cyc += k_lod_word_insns;
    uint32_t cell = bitmap + 4 * w;
    for (uint32_t left = kt_r32(cell); left != 0;) {
      uint32_t from_top = static_cast<uint32_t>(__builtin_clz(left));
      uint32_t bit = 0x80000000u >> from_top;
      left &= ~bit;
      kt_w32(cell, kt_r32(cell) & ~bit);
      send_lod_slot(list, 32 * w + from_top);
    }
    kt_cyc += w + 1 == k_lod_bitmap_words ? k_lod_last_word_done_insns : k_lod_word_done_insns;
  }
}

// View slots 0 up to the last one written, then the node slots from the
// first node slot on.
void add_matrix_slots(dma_list& list) {
  uint32_t views = kt_r32(k_next_view_slot);
  add_part(list, views != 0, k_cull_matrix_words * views, k_cull_matrix_table);
  kt_timing_point();
  kt_charge_tp(k_view_slots_done_insns);
  uint32_t node_slots = kt_r32(k_next_node_slot) - k_first_node_slot;
  add_part(list, node_slots != 0, k_cull_matrix_words * node_slots,
           k_cull_matrix_table + k_cull_matrix_words * k_first_node_slot);
  kt_timing_point();
  kt_charge_tp(k_node_slots_done_insns);
}

void add_nodes(dma_list& list) {
  uint32_t next = kt_r32(k_next_node);
  add_part(list, next != k_cull_node_pool, next - k_cull_node_pool, k_cull_node_pool);
  kt_timing_point();
}

void add_lists(dma_list& list) {
  kt_cyc += k_lists_insns;
  for (uint32_t level = 0; level < k_list_levels; level++) {
    kt_charge_tp(k_level_insns);
    uint32_t start = list_start(level);
    uint32_t position = list_position(level);
    add_part(list, position != start, position - start, start);
    kt_timing_point();
    kt_cyc += k_level_done_insns;
  }
}

void end_list(const dma_list& list) {
  kt_charge_tp(k_list_end_lead_insns);
  kt_cyc += k_list_end_insns;
  r3d_dma_list_end();
  kt_timing_point();
  kt_cyc += k_list_ended_insns;
  if (list.refused) {
    kt_log_write("[world] the DMA list is full: %u moves of the frame not sent\n", list.refused);
  }
}

// The list run by the SCSI DMA engine and waited for, both as guest calls.
void send_list() {
  kt_ctx.r[3] = copy_base() + k_dma_list_offset;
  kt_dcall(k_fn_scsidma_run, [] { scsidma_run_abi(); });
  kt_timing_point();
  kt_charge_tp(k_run_done_insns);
  kt_cyc += k_wait_lead_insns;
  kt_dcall(k_fn_scsidma_wait, [] { scsidma_wait_abi(); });
  kt_charge_tp(k_wait_done_insns);
}

// The flush word of the board as a guest call from a stack frame of the
// frame end's, in which the callee keeps its return address.
void flush_board() {
  kt_cyc += k_flush_insns;
  kt_ctx.r[1] -= k_flush_frame_bytes;
  kt_ctx.r[3] = k_r3d_unit;
  kt_dcall(k_fn_r3d_flush, [] {
    kt_w32(kt_ctx.r[1] + 4, kt_ctx.lr);
    r3d_flush_abi();
  });
  kt_ctx.r[1] += k_flush_frame_bytes;
  kt_timing_point();
}

bool within(uint32_t value, uint32_t limit, uint32_t insns) {
  kt_cyc += insns;
  return value <= limit;
}

// Every area of the frame inside its capacity; the levels 0-13 are loop
// passes with a back-edge each.
bool frame_within_limits(const dma_list& list) {
  if (!within(kt_r32(k_next_viewport), k_cull_lod_table, k_check_area_insns)) return false;
  if (!within(kt_r32(k_next_node), k_cull_matrix_table, k_check_area_insns)) return false;
  if (!within(kt_r32(k_next_node_slot), k_matrix_slots, k_check_area_insns)) return false;
  uint32_t list_limit = copy_base() + k_dma_list_limit_offset;
  if (!within(kt_r32(k_dma_write), list_limit, k_check_list_insns) || list.refused) return false;
  kt_cyc += k_check_levels_insns;
  for (uint32_t level = 0; level < k_last_list_level; level++) {
    if (!within(list_position(level), list_start(level + 1), k_check_level_insns)) return false;
    if (level + 1 < k_last_list_level) kt_loop_edge();
  }
  return within(list_position(k_last_list_level), k_list_area_end, k_check_last_insns);
}

}  // namespace

// ---- the DMA list ---------------------------------------------------------------------------

void r3d_dma_list_reset() { kt_w32(k_dma_write, copy_base() + k_dma_list_offset); }

void r3d_dma_add(uint32_t count, uint32_t id) {
  if (count == 0) return;
  uint32_t at = kt_r32(k_dma_write);
  put_list_word(at, k_scripts_move | 4 * count);
  put_list_word(at + 4, cull_guest(copy_base(), id));
  put_list_word(at + 8, k_cull_lo_base + 4 * id);
  kt_w32(k_dma_write, at + k_scripts_move_bytes);
}

void r3d_dma_list_end() {
  uint32_t at = kt_r32(k_dma_write);
  put_list_word(at, k_scripts_end);
  put_list_word(at + 4, k_scripts_end_operand);
  kt_w32(k_dma_write, at + k_dma_end_bytes);
}

// ---- the frame end --------------------------------------------------------------------------

uint32_t frame_end_close_and_send() {
  for (uint32_t n : k_entry_insns) kt_charge_tp(n);
  close_last_viewport();
  world_scene().frame_end();
  end_viewport_chain();
  dma_list list = begin_list();
  add_viewports(list);
  add_lod_slots(list);
  add_matrix_slots(list);
  add_nodes(list);
  add_lists(list);
  end_list(list);
  send_list();
  flush_board();
  // A frame that overran an area has been sent already; the game program
  // stops here for good.
  if (!frame_within_limits(list)) hang();
  return list_position(k_last_list_level);
}

// ---- adapters ---------------------------------------------------------------------------------

void dma_add_abi() {
  uint32_t count = kt_ctx.r[3];
  r3d_dma_add(count, kt_ctx.r[4]);
  if (count != 0) kt_ctx.r[2] = copy_base();
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_dma_list_reset KT_NATIVE(r3d_dma_list_reset)
#define KT_ROUTINE_OF_dma_list_end KT_NATIVE(r3d_dma_list_end)
WORLD_FRAME_END_ROUTINES(KT_ROUTINE_FORMS)
