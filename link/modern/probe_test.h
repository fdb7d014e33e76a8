// The game-side probes' self-test (KT_LINK_PROBE_TEST): while the game's
// ground probe is installed, every block read of another unit decodes that
// unit's car and asks the game's probes around it, and a line counts what
// they found at the first read and at every 1,000th.
#pragma once
#include <cstdint>

#include "link/modern/dead_reckoning.h"

struct link_probe_test_counts {
  unsigned long reads;         // blocks of another unit probed
  unsigned long ground_under;  // reads whose car has ground under it
  unsigned long car_found;     // reads whose car the game's car probe found
  int off_course_ground;       // the last far-off point's answer
};

// A block read of unit `unit` (1 to 8, not this one), its 196-byte car
// record from block byte 68 on. Does nothing unless the switch reads above
// 0 and a ground probe is installed.
void link_probe_test_read(int unit, link_dr_image_view image);
// What was counted (tests), and back to no reads with the switch read anew.
link_probe_test_counts link_probe_test_counted();
void link_probe_test_reset();
