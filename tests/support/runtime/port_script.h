// A scripted stand-in for the port and link hooks the game's routines call
// (runtime/startup/port.h's record): it answers what the test sets and
// records every announcement and result the game hands over.
//
//   kt_test::port_script port;  // in place for its scope
//   port.online_race = 1;
//   ... run the race flow ...
//   EXPECT_EQ(port.results.size(), 1u);
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "runtime/startup/port.h"

namespace kt_test {

class port_script {
 public:
  // Puts the script in the runtime's hooks' place until it is destroyed.
  // One script at a time.
  port_script();
  ~port_script();
  port_script(const port_script&) = delete;
  port_script& operator=(const port_script&) = delete;

  // The answers.
  int online_race = 0;
  uint32_t link_field = 0;
  int rivals_off = 0;
  int catchup_off = 0;
  int contact_off = 0;
  // unit_parked(unit) answers parked[unit] (units 0 to 8), 0 beyond.
  std::array<int, 9> parked{};

  // What the game handed over, in order.
  struct select_call {
    int32_t item, last, shown;
    std::array<int8_t, k_select_table_bytes> table;
  };
  struct name_entry_call {
    int32_t letters, cursor;
  };
  std::vector<std::array<uint8_t, 36>> results;  // the race-result records' bytes
  std::vector<select_call> selects;
  std::vector<name_entry_call> name_entries;
  std::vector<std::vector<kaltorrecomp_hud_item>> huds;  // one a call; null is no rows
  uint32_t contacts_skipped = 0;
};

// The record of the script's hooks, for the check that it fills every entry.
const kaltorrecomp_game_hooks& port_script_hooks();

}  // namespace kt_test
