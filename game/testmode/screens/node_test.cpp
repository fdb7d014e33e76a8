// The node test screen.
#include "game/testmode/screens/node_test.h"

#include "game/cars/car_map.h"
#include "game/cars/controls.h"
#include "game/race/overlay.h"
#include "game/system/io.h"
#include "game/system/matrix.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/screens/screen_kit.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// The registered frame's charge, and its extras: the selected node's mark,
// a scaled node with and without its node value, a button edge and a
// steering word below centre.
constexpr uint32_t k_frame_insns = 7161;
constexpr uint32_t k_frame_loops = 263;
constexpr uint32_t k_frame_offset = 20;
constexpr uint32_t k_mark_insns = 3;
constexpr uint32_t k_scale_value_insns = 25;
constexpr uint32_t k_scale_insns = 16;
constexpr uint32_t k_button_insns = 4;
constexpr uint32_t k_left_insns = 2;

// The selected node's object and its node-word mark; the node value's word
// 1 keeps the value's bits above bit 1, the mark, and sets bit 0.
constexpr uint32_t k_selected_object = 2;
constexpr uint32_t k_word1_mark = 0x00000002;
constexpr uint32_t k_word1_value_bit = 0x00000001;
constexpr uint32_t k_word1_value_mask = ~uint32_t{3};
constexpr uint32_t k_last_node = k_nodetest_nodes - 1;

// The node lines (row i + 1, column 3) and the selection's four lines.
constexpr uint32_t k_node_cell = text_cell(k_text_layer_0, 3, 1);
constexpr uint32_t k_row_bytes = 128;
constexpr uint32_t k_scale_cell = text_cell(k_text_layer_0, 3, 40);
constexpr uint32_t k_selected_cell = text_cell(k_text_layer_0, 3, 41);
constexpr uint32_t k_switch_b_cell = text_cell(k_text_layer_0, 3, 42);
constexpr uint32_t k_switch_a_cell = text_cell(k_text_layer_0, 3, 43);

float float_at(uint32_t address) { return kt_bits_float(kt_r32(address)); }
// The scales are float words 4 bytes apart, so node 3 reads and writes k_nt_scales + 12.
uint32_t scale_cell(uint32_t node) { return k_nt_scales + 4 * node; }

// The tree's position floats, in the tree's order.
constexpr uint32_t position(uint32_t k) { return k_nt_positions + 4 * k; }

// Node 0 skips the identity because tree_draw has already translated the matrix for the root, and
// a reset here would lose that position. The matrix is returned with the node's scale on it, so
// callers translate a node after this call. The charged form differs from the plain one only in
// the pace_add calls.
uint32_t begin_node(uint32_t node, bool charged) {
  if (node > 0) mtx_identity();
  uint32_t object = 0;
  if (node == kt_r8(k_nt_selected)) {
    object = k_selected_object;
    if (kt_r8(k_nt_switch_a) == 1) {
      // The mark is set before the scale is handled, because the rebuild of word 1 below carries
      // over this bit and drops the rest of the old word.
      kt_w32(k_node_word1, kt_r32(k_node_word1) | k_word1_mark);
      if (charged) pace_add(k_mark_insns);
    }
  }
  const uint32_t scale_bits = kt_r32(scale_cell(node));
  const float s = kt_bits_float(scale_bits);
  // A NaN on either side counts as a different scale.
  if (!(s == float_at(k_image_one))) {
    // A scale of exactly 1 skips this block, so such a node gets neither a matrix scale nor a node
    // value of its own.
    mtx_scale(s, s, s);
    const bool hand_down = kt_r8(k_nt_switch_b) == 1;
    if (hand_down) {
      // The word at k_group_top is itself the address of a float, hence the double read. A scale
      // of 0.5 under a group float of 2.0 gives a value of 1.0.
      const float value = s * float_at(kt_r32(k_group_top));
      const uint32_t value_bits = kt_float_bits(value);
      kt_w32(k_group_value, value_bits);
      // The two low bits of the float give way to flags. A value of 1.1 has the bits 0x3F8CCCCD;
      // the mask leaves 0x3F8CCCCC, and a marked node writes 0x3F8CCCCF. k_group_value above keeps
      // the value unaltered.
      kt_w32(k_node_word1,
             (value_bits & k_word1_value_mask) | (kt_r32(k_node_word1) & k_word1_mark) | k_word1_value_bit);
    }
    if (charged) pace_add(hand_down ? k_scale_value_insns : k_scale_insns);
  }
  const uint32_t words[2] = {node, scale_bits};
  (void)con_printf_args(k_node_cell + k_row_bytes * node, k_nt_node_format, 2, words);
  return object;
}

// The root is handled ahead of the loop because its matrix, translated and scaled, is stored as
// the view matrix, which has to happen before the viewport is opened. The other nodes each start
// again from the identity.
void tree_draw(bool charged) {
  const float zero = float_at(k_image_zero);
  mtx_identity();
  test_lights(kt_r32(k_image_zero), kt_r32(k_image_zero), kt_r32(k_nt_light_z));
  mtx_translate(zero, float_at(k_nt_root_y), float_at(k_nt_root_z));
  const uint32_t root = begin_node(0, charged);
  render_dirty(k_dirty_view_matrix | k_dirty_sun_dir);
  mtx_store(k_view_matrix);
  if (charged) pace_upload();
  viewport_open();
  r3d_list_put_object(root);
  // The loop starts at 1, so row 0 of the table just keeps row numbers equal to node numbers.
  for (uint32_t node = 1; node < k_nodetest_nodes; node++) {
    const nodetest_row& row = nodetest_tree[node];
    const uint32_t object = begin_node(node, charged);
    mtx_translate(float_at(row.x), float_at(row.y), zero);
    if (row.group) {
      // A group is opened first and its object put in the list inside it, while a plain node is
      // added in one call.
      node_group_begin();
      r3d_list_put_object(object);
    } else {
      (void)node_add_object(object);
    }
    // Closing comes after the node is placed, so the node still belongs to the groups it closes.
    // Row 6 closes group 5 and leaves 4 open for group 7; row 9 then closes 7 and 4. The closes in
    // the table must add up to the groups opened, 8 of each.
    for (uint32_t k = 0; k < row.closes; k++) (void)node_group_end();
  }
}

// This runs after the tree is drawn, so a press or a turn of the wheel shows in the tree one frame
// later, though selection_print already prints the new values.
void buttons_and_scale(bool charged) {
  const uint32_t edges = kt_r32(k_switch_pressed);
  if (edges & k_sw_view_1) {
    const uint32_t selected = kt_r8(k_nt_selected);
    // Node 15 is followed by node 0, and a number above 15 also goes back to 0.
    kt_w8(k_nt_selected, selected >= k_last_node ? 0 : selected + 1);
  }
  if (edges & k_sw_view_2) kt_w8(k_nt_switch_b, kt_r8(k_nt_switch_b) ^ 1);
  if (edges & k_sw_view_3) kt_w8(k_nt_switch_a, kt_r8(k_nt_switch_a) ^ 1);
  if (charged) {
    for (const uint32_t bit : {k_sw_view_1, k_sw_view_2, k_sw_view_3}) {
      // The charge is per button, so three edges in one frame add 12 instructions.
      if (edges & bit) pace_add(k_button_insns);
    }
  }
  const int32_t steering = static_cast<int32_t>(kt_r32(k_control_steering));
  if (charged && steering < 0) pace_add(k_left_insns);
  // The selection is read again because VIEW 1 may have just moved it; this frame's steering goes
  // to the newly selected node.
  const uint32_t selected = kt_r8(k_nt_selected);
  const float scale = float_at(scale_cell(selected)) + static_cast<float>(steering) * float_at(k_nt_scale_step);
  kt_w32(scale_cell(selected), kt_float_bits(scale));
}

void selection_print() {
  const uint32_t selected = kt_r8(k_nt_selected);
  (void)test_printf1(k_scale_cell, k_nt_scale_format, kt_r32(scale_cell(selected)));
  (void)test_printf1(k_selected_cell, k_nt_selected_format, selected);
  (void)test_printf1(k_switch_b_cell, k_nt_switch_b_format, kt_r8(k_nt_switch_b));
  (void)test_printf1(k_switch_a_cell, k_nt_switch_a_format, kt_r8(k_nt_switch_a));
}

// Both frame forms share this body, which leaves the frame open: the caller has to end it, by the
// native or the charged call.
void nodetest_draw(bool charged) {
  adc_update();
  controls_read();
  r3d_frame_begin();
  tree_draw(charged);
  buttons_and_scale(charged);
  selection_print();
}

}  // namespace

// Groups 1 > 2 > object 3; groups 4 > 5 > object 6, then group 7 in 4 with
// objects 8 and 9; groups 10 > 11 > object 12, then group 13 in 10 with
// objects 14 and 15. Node 0 (the root object) is placed by its own floats.
const nodetest_row nodetest_tree[k_nodetest_nodes] = {
    {0, 0, false, 0},
    {k_image_zero, position(0), true, 0},
    {k_image_zero, position(1), true, 0},
    {k_image_zero, position(2), false, 2},
    {position(3), position(4), true, 0},
    {k_image_zero, position(5), true, 0},
    {k_image_zero, position(6), false, 1},
    {position(7), position(8), true, 0},
    {k_image_zero, position(9), false, 0},
    {position(10), position(11), false, 2},
    {k_image_one, position(12), true, 0},
    {k_image_zero, position(13), true, 0},
    {k_image_zero, position(14), false, 1},
    {k_image_one, position(15), true, 0},
    {k_image_zero, position(16), false, 0},
    {k_image_one, position(17), false, 2},
};

void nodetest_enter() {
  kt_w8(k_test_page, kt_r8(k_test_page) + 1);
  text_layers_clear();
  r3d_render_state_defaults();
  (void)fade_quads_reset();
  kt_w8(k_nt_selected, 0);
  kt_w8(k_nt_switch_a, 1);
  kt_w8(k_nt_switch_b, 1);
  // The start scale is copied from the same word begin_node compares with, so no node counts as
  // scaled until the wheel changes it.
  for (uint32_t node = 0; node < k_nodetest_nodes; node++) copy_word(scale_cell(node), k_image_one);
}

uint32_t nodetest_begin_node(uint32_t node) { return begin_node(node, false); }

void nodetest_frame() {
  nodetest_draw(false);
  (void)r3d_frame_end();
  (void)test_exit_check();
}

// ---- adapters -------------------------------------------------------------------------------

void nodetest_frame_abi() {
  // The extras that pace_add counts during the draw depend on this frame's state and are separate
  // from the fixed charge handed to pace_settle.
  pace_begin();
  nodetest_draw(true);
  r3d_frame_end_asm();
  pace_settle(k_frame_insns, k_frame_loops, k_frame_offset);
  (void)test_exit_check();
}

// The node in r17 (left one higher), its object in r16.
void nodetest_begin_node_abi() {
  kt_ctx.r[16] = nodetest_begin_node(kt_ctx.r[17]);
  kt_ctx.r[17]++;
}

TESTMODE_NODE_TEST_ROUTINES(KT_ROUTINE_FORMS)
