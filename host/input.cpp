// The input record and the input-board type. The record stays all zero
// until the first latch builds one from the controls.
#include "host/input.h"

#include <cstring>

#include "runtime/savestate.h"

namespace {
kt_input_record g_cur;
int g_board = k_board_light_gun;
}  // namespace

kt_input_record* kt_input() { return &g_cur; }

void kt_input_set_board(int type) { g_board = type; }

int kt_input_board() { return g_board; }

int input_state(kt_state_stream* s) {
  kt_state_io(s, &g_cur, sizeof g_cur);
  return kt_state_ok(s);
}

void kt_input_reset() {
  std::memset(&g_cur, 0, sizeof g_cur);
  g_board = k_board_light_gun;
}
