// The boards as the runtime's start-up, quit and nv file reach them: one
// record that the program (program/, which knows every board) installs
// before the run. The runtime names no board itself; without the program
// the null row answers as a machine with no board brought up, playing
// alone.
#pragma once

struct kt_board_services {
  // The link boot's settings handed to the comm board as its menu's, and
  // again as a lobby switch (the comm board's answer, -1 when no lobby is
  // open).
  void (*link_menu)(int link, int players, int contact, int auto_join, int leaver);
  int (*link_lobby_switch)(int link, int players, int contact, int auto_join, int leaver);
  // Netplay: 0 alone, 1 the first machine of a pair, 2 the second, which
  // mirrors the first one's board (and saves no nv file); and whether a
  // session runs.
  int (*netplay_role)();
  int (*netplay_active)();
  // 1 while a comm board is fitted: a linked race runs in lockstep with
  // other machines.
  int (*link_board_fitted)();
  // The boards' part of the one shut-down, between the fatal error's
  // hand-over and the output files' close: every board thread stopped and
  // joined, the board and the host taken down if they came up.
  void (*take_down)();
  // Tests and start-up only: the program's field work and bring-up back to
  // their start, with the runtime's configuration record.
  void (*reset)();
};

extern const kt_board_services k_boards_null;
// The record in use (never null).
const kt_board_services* kt_boards();
// Installs the program's record (null: the null row); answers the record
// replaced. Not touched by kaltorrecomp_reset.
const kt_board_services* kt_boards_install(const kt_board_services* boards);
