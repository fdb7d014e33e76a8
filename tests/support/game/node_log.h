// The node log: the object nodes a drawing routine added, as rows a test
// compares whole (the object id, the node's 3 x 4 matrix in the scene
// model's table order, and the render-state words it began under: the
// attribute word it took from 0x1004F0 and the word 0x1002E4 ORed into
// another of its words), read from a scene_recorder's node events.
//
//   kt_test::node_log log(*rec);
//   ASSERT_EQ(log.rows().size(), 2u);
//   EXPECT_EQ(log.rows()[0].object, 0xE000u);
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/r3d/scene_recorder.h"

namespace kt_test {

struct node_row {
  uint32_t object;
  std::array<float, 12> matrix;
  uint32_t attribute_template;  // 0x1004F0 at the node
  uint32_t or_word;             // 0x1002E4 at the node
  bool operator==(const node_row&) const = default;
};

class node_log {
 public:
  // Every node event the recorder holds now, in order.
  explicit node_log(const scene_recorder& recorder);

  const std::vector<node_row>& rows() const { return rows_; }
  // The objects alone, in order.
  std::vector<uint32_t> objects() const;

 private:
  std::vector<node_row> rows_;
};

}  // namespace kt_test
