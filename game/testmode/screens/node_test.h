// The node test: a fixed tree of 16 scene nodes (groups and objects), each
// under its own uniform scale, which the steering wheel changes for the
// selected node. Switch A marks the selected node in its node word;
// switch B makes a scaled node hand its scale down to the node written
// next, through the render state's node value. VIEW 1 selects the next
// node, VIEW 2 flips switch B and VIEW 3 switch A.
//
// The registered frame entry charges its guest time (screen_kit.h) and ends
// the frame with the charged call; the native form ends it directly.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// One row of the tree: the guest addresses of the node's x and y floats,
// whether it opens a group, and the groups closed after it.
struct nodetest_row {
  uint32_t x, y;
  bool group;
  uint8_t closes;
};
constexpr uint32_t k_nodetest_nodes = 16;
extern const nodetest_row nodetest_tree[k_nodetest_nodes];

void nodetest_enter();
// One node's set-up before it is placed: the identity for nodes above 0,
// the selection's mark, the node's scale (and with switch B its node value)
// and its line of text; answers the node's object (2 for the selected
// node, else 0).
uint32_t nodetest_begin_node(uint32_t node);
void nodetest_frame();
