// A recording row of the D9 core's operations table: every slot filled,
// every call noted in order as one line with its arguments (the bytes it
// is handed by an FNV-1a hash), and begin's answers (merge_ok, tc_ok, the
// target's size) as the test sets them. The core's side values in force
// during a call (range_kept, prev_row, blend_u) are part of its line.
// Its context is the record itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "render/d9/ops.h"

namespace kt_test {

struct d9_ops_record {
  // ---- what begin answers ----
  uint32_t merge_ok = 0, tc_ok = 0;
  uint32_t target_w = 496, target_h = 384;
  uint32_t ctab_rows = 1;  // what ctab writes into its out value

  // ---- what the core did ----
  // As "sheet_rows 0 16", "sheet_tiles 2040 8 masks 1f..", "sheet_private 0 1024 #hash",
  // "reset 40 60 meshes 2 #hash", "range 0 8 0 12 kept 0 #hash", "begin field 3 serial 1 u 0",
  // "ctab 2", "clear_depth 1", "viewport 0 0 496 384", "state 2",
  // "draw 0 3 0 1 1 prev 0", "prep 3 runs 4 rows", "run 0 0 2 6 1 constants 0",
  // "tc_write 0 0 16 16", "tc_ctl 0 1", "tc_drop", "end field 3".
  std::vector<std::string> calls;

  // The table whose context is this record, every slot filled.
  r3d_d9_ops_t ops{};
  d9_ops_record();
  d9_ops_record(const d9_ops_record&) = delete;
  d9_ops_record& operator=(const d9_ops_record&) = delete;

  // How many calls begin with the text.
  int count(const std::string& prefix) const;
};

// The operation slots of a table that are null (by slot number).
std::vector<int> d9_null_operations(const r3d_d9_ops_t& ops);

}  // namespace kt_test
