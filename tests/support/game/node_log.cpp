#include "tests/support/game/node_log.h"

#include <bit>

namespace kt_test {

node_log::node_log(const scene_recorder& recorder) {
  for (const scene_event& e : recorder.of(scene_call::node)) {
    // The node took 0x1004F0 as its word 2 (the enable bit is cleared after
    // it), and 0x1002E4 stays as it was.
    node_row row{e.node.object, {}, e.node.words1_3[1], e.or_word};
    for (size_t i = 0; i < row.matrix.size(); i++)
      row.matrix[i] = std::bit_cast<float>(e.node.matrix[i]);
    rows_.push_back(row);
  }
}

std::vector<uint32_t> node_log::objects() const {
  std::vector<uint32_t> out;
  for (const node_row& row : rows_) out.push_back(row.object);
  return out;
}

}  // namespace kt_test
