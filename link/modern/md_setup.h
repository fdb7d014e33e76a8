// The MODERN back end's set-up, run when a MODERN session is released: the
// time scale and field period, pacing, the dead-reckoning parameters and
// the road height flag from the diagnostic switches, the session's peer
// timeout, the set-up line and the dead-reckoning log's header.
#pragma once
#include <cstdint>
#include <cstdio>

#include "link/modern/dead_reckoning.h"

// The field period at time scale 1, in microseconds; a slower time scale
// lengthens it.
inline constexpr double k_md_field_us = 17384.0;
// The peer timeout MODERN sets unless a switch gave one.
inline constexpr uint32_t k_md_timeout_lan_ms = 2000;
inline constexpr uint32_t k_md_timeout_online_ms = 5000;

// The set-up values of the session's MODERN record, which its receive and
// field begin read.
struct link_md_setup {
  double time_scale;  // 0.02 to 1
  double period_us;   // k_md_field_us / time_scale
  uint8_t paced;
  uint8_t dr_off;
  int32_t height;  // the road height flag
  link_dr_params dr;
};

// Fills `md` from the switches, sets the session's peer timeout (2,000 ms
// on a LAN, 5,000 ms online) unless a switch gave one, writes the set-up
// line and, with KT_LINK_DRLOG, opens the dead-reckoning log with its
// header: truncated the first time in the process, appended to later.
void md_setup(link_md_setup* md);

// The dead-reckoning log the last set-up opened, or null.
FILE* md_dr_log();
// Closes it (at the session's end; a later set-up opens it again).
void md_dr_log_close();
// Tests only: the log closed and the process's first opening not yet made.
void md_setup_reset();
