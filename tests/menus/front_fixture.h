// The front end against a fake game, clock, platform, link and updater:
// one record of the neighbours the tests set and read, installed in place
// of the board's row, and a fixture that runs fields as the runtime does
// (the latch's filter, then the end of the field).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/hub/records.h"
#include "link/lobby/lobby.h"
#include "menus/ui_env.h"
#include "runtime/devices/input.h"

namespace kt_test {

struct front_fake {
  // The runtime and the game.
  uint64_t field = 1;
  uint64_t us = 1000000;
  uint32_t state = 0;
  int link_status = 0;
  int ram_loaded = 1;
  int scripted = 0;
  int restarts = 0;
  std::vector<int> quits;
  std::vector<std::string> screenshots;
  int32_t native_lines = 0;
  int boots = 0;
  int switch_rc = -1;
  int switches = 0;
  // What the game declares back.
  int32_t declared_input[12] = {};
  int32_t aspect_w = 4, aspect_h = 3, declared_lines = 0;
  int declared_framerate = 0, declared_vsync = 1;
  // The settings EEPROM: its bytes, and every commit as (offset, value) pairs.
  uint8_t ee[128] = {};
  int ee_valid = 1;
  int ee_unreadable = 0;
  std::vector<std::vector<std::pair<int, int>>> commits;
  std::vector<int> commit_ram;
  // The art.
  int gfx_ok = 1;
  int have_pause = 1;
  int pause_x = 660, pause_y = 340, pause_w = 600, pause_h = 400;
  // The platform.
  int ui_default = 1;
  uint32_t buttons = 0;
  int mouse = 0, mouse_x = 0, mouse_y = 0, mouse_w = 1920, mouse_h = 1080, wheel = 0;
  int pointer = -1;
  int32_t raw[4] = {};
  std::string typed;
  int text_mode = 0;
  std::vector<int> sounds;
  std::map<std::string, int> settings;
  int fullscreen = 0;
  std::string name;
  int cap_stops = 0, padmap_resets = 0, kbmap_resets = 0;
  std::vector<std::pair<int, int>> padmap_sets, kbmap_sets;
  int reset_binds = 3;
  // The link.
  int fitted = 0;
  int awaiting = 0;
  int cancels = 0;
  link_ui_info info{};
  std::vector<std::pair<int, uint32_t>> cmds;
  // The updater.
  update_status update{};
  int can_install = 0;
  std::vector<int> checks;
  int installs = 0;
  int newer = 1;
  // The wheel's capture: what the next polls hear, as (description, binding)
  // pairs, each heard once; the bindings the keys hold now; cap_apply
  // answers apply_ok and records (key, binding).
  std::vector<std::pair<std::string, std::string>> heard;
  std::string last_binding;
  std::map<std::string, std::string> bound_now;
  int apply_ok = 1;
  std::vector<std::pair<std::string, std::string>> applied;
  std::vector<int> cap_begins;
  int cap_resets = 0;
  // The mapping captures: what the polls answer; the pad map's sources.
  int padcap_answer = -1, kbcap_answer = -1;
  int padcap_begins = 0, kbcap_begins = 0, padcap_stops = 0, kbcap_stops = 0;
  int padmap[14] = {};
  // The records: the fetch's answer, the poll's answer and page, and every
  // fetch as (course, mode, rows, board).
  int fetch_rc = 0;
  int poll_rc = 0;
  link_records_page page{};
  std::vector<std::vector<int>> fetches;
  int polls = 0;
};

front_fake& fake();
// The fake's row, for a test that puts some of the board's own entries in
// a copy of it and installs that after front_fake_install.
const ui_env& front_fake_row();
// A fresh front end over the fake's defaults (the settings keys all
// known), and the board's row back with the front end reset.
void front_fake_install();
void front_fake_remove();
// One field as the runtime runs it: the latch's record (with the game's own
// buttons) through the filter, then the field's end; the fake's clock
// moves a field on. Returns the record the game got.
kt_input_record front_fake_field(uint32_t record_buttons);
// A fresh front end on and booted from SPLASH into ATTRACT, the game in
// its attract (for the benches, outside a test).
void front_fake_boot();

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // ui_init with the fake front end's defaults: a valid EEPROM with the
  // coin setting at 27.
  void start();
  // One field: the latch's record through the filter, then the field's end;
  // the clock moves a field on. Returns the record the game got.
  kt_input_record field(uint32_t record_buttons = 0);
  void fields(int n);
  // Holds buttons for one field, then lets go for enough time that the next
  // press is accepted.
  void press(uint32_t buttons);
  // Runs fields until the phase is p (at most limit); true when it is.
  bool run_to_phase(int phase, int limit);
  // Boots from SPLASH into ATTRACT with the game in its attract.
  void boot_to_attract();
  // From the attract into MAIN.
  void open_menu();
};

}  // namespace kt_test
