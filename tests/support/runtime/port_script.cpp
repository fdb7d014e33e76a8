/*
 * Routes the game's port and link hooks to the one port_script in place. The hooks are plain
 * functions with no context argument, so the constructor leaves the script in a file-level pointer
 * and gives the runtime the hook table; the destructor undoes both. Answers are read from the
 * script's fields at each call, so a test can change one midway. What the game hands over is
 * copied into the script's vectors in call order.
 */
#include "tests/support/runtime/port_script.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kt_test {

namespace {

port_script* g_script;

port_script& script() { return *g_script; }

int online_race() { return script().online_race; }
uint32_t link_field() { return script().link_field; }
int rivals_off() { return script().rivals_off; }
int catchup_off() { return script().catchup_off; }
int contact_off() { return script().contact_off; }
void contact_skipped() { script().contacts_skipped++; }
int unit_parked(int unit) {
  // A negative unit is turned away before the cast to size_t could make it a huge index.
  return unit >= 0 && unit < int(script().parked.size()) ? script().parked[size_t(unit)] : 0;
}

void result(const link_race_result* record) {
  std::array<uint8_t, 36> bytes{};
  // A null record is kept as 36 zero bytes, so the call still counts in results.
  if (record) std::memcpy(bytes.data(), record, bytes.size());
  script().results.push_back(bytes);
}

void select(int32_t item, int32_t last, int32_t shown, const int8_t* table) {
  port_script::select_call call{item, last, shown, {}};
  if (table) std::memcpy(call.table.data(), table, call.table.size());
  script().selects.push_back(call);
}

void name_entry(int32_t letters, int32_t cursor) {
  script().name_entries.push_back({letters, cursor});
}

void hud(const kaltorrecomp_hud_item* rows, int32_t count) {
  std::vector<kaltorrecomp_hud_item> kept;
  for (int32_t i = 0; rows && i < count; i++) kept.push_back(rows[i]);
  script().huds.push_back(kept);
}

const kaltorrecomp_game_hooks k_hooks = {
    .link_online_race = online_race,
    .link_field = link_field,
    .link_result = result,
    .link_rivals_off = rivals_off,
    .link_catchup_off = catchup_off,
    .link_contact_off = contact_off,
    .link_contact_skipped = contact_skipped,
    .link_unit_parked = unit_parked,
    .port_select = select,
    .port_name_entry = name_entry,
    .port_hud = hud,
};

}  // namespace

port_script::port_script() {
  if (g_script) ADD_FAILURE() << "a second port script while one is in place";
  g_script = this;
  kaltorrecomp_hooks_use(&k_hooks);
}

port_script::~port_script() {
  kaltorrecomp_hooks_use(nullptr);
  g_script = nullptr;
}

const kaltorrecomp_game_hooks& port_script_hooks() { return k_hooks; }

}  // namespace kt_test
