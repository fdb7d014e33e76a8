// The program's records, installed before main.
#include "program/install.h"

#include "link/board/comm_board.h"
#include "link/netplay.h"
#include "program/bringup.h"
#include "program/field_work.h"
#include "program/port_boards.h"
#include "program/state_sections.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/startup/boards.h"
#include "runtime/startup/port.h"
#include "runtime/startup/savestate.h"

namespace {

const kt_board_services k_boards_program = {
    .link_menu = comm_board_menu,
    .link_lobby_switch = comm_board_lobby_switch,
    .netplay_role = netplay_role,
    .netplay_active = netplay_active,
    .link_board_fitted = comm_board_fitted,
    .take_down = program_take_down,
    .reset = program_reset,
};

// The field clock hands every field to the field's work, and the runtime
// reaches the boards, from before main on.
const bool g_installed = (program_install(), true);

}  // namespace

void program_install() {
  kt_boards_install(&k_boards_program);
  kaltorrecomp_port_boards_install(&k_port_boards_program);
  kt_state_sections_install(&k_state_sections_program);
  kt_field_set_handover(kaltorrecomp_end_frame, kaltorrecomp_begin_frame);
}
