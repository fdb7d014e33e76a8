// The boards' record in use, and its null row: nothing fitted, playing
// alone.
#include "runtime/startup/boards.h"

namespace {

void null_link_menu(int, int, int, int, int) {}
int null_link_lobby_switch(int, int, int, int, int) { return -1; }  // no lobby is ever open
int null_alone() { return 0; }
void null_step() {}

const kt_board_services* g_boards = &k_boards_null;

}  // namespace

const kt_board_services k_boards_null = {
    .link_menu = null_link_menu,
    .link_lobby_switch = null_link_lobby_switch,
    .netplay_role = null_alone,
    .netplay_active = null_alone,
    .link_board_fitted = null_alone,
    .take_down = null_step,
    .reset = null_step,
};

const kt_board_services* kt_boards() { return g_boards; }

const kt_board_services* kt_boards_install(const kt_board_services* boards) {
  const kt_board_services* replaced = g_boards;
  g_boards = boards ? boards : &k_boards_null;
  return replaced;
}
