/*
 * Fills a back-end row with functions that all work on one global fake: reset, write, status and
 * field append a line to its call log, while out only hands back the scripted pairs. A test
 * installs the row through fresh_fake_drive() or fit_fake_drive(), then scripts and inspects the
 * fake through fake_drive().
 */
#include "tests/support/drive/drive_fake.h"

#include <cstdio>

#include "tests/support/drive/drive_fixture.h"

namespace kt_test {

namespace {

drive_fake g_drive;

std::string hex(const char* call, int n, const uint8_t* bytes) {
  std::string text = call;
  // Exactly a space, two hex digits and the terminator.
  char byte[4];
  for (int i = 0; i < n; i++) {
    std::snprintf(byte, sizeof byte, " %02X", unsigned(bytes[i]));
    text += byte;
  }
  return text;
}

void fake_reset(uint8_t dip1, uint8_t dip2) {
  const uint8_t dips[] = {dip1, dip2};
  g_drive.calls.push_back(hex("reset", 2, dips));
}

void fake_write(uint8_t command) {
  g_drive.calls.push_back(hex("write", 1, &command));
  g_drive.written.push_back(command);
}

uint8_t fake_status() {
  g_drive.calls.push_back("status");
  if (g_drive.statuses.empty()) return 0xFF;
  // With statuses {1, 2} the reads give 1, 2, 2 and so on: the index stops at the last entry while
  // statuses_read keeps counting.
  size_t at = g_drive.statuses_read < g_drive.statuses.size() ? g_drive.statuses_read
                                                              : g_drive.statuses.size() - 1;
  g_drive.statuses_read++;
  return g_drive.statuses[at];
}

void fake_field(uint8_t steer) { g_drive.calls.push_back(hex("field", 1, &steer)); }

const drive_board_out* fake_out() { return &g_drive.out; }

const drive_board_ops k_fake_drive = {
    .name = "recording drive board",
    .reset = fake_reset,
    .write = fake_write,
    .status = fake_status,
    .field = fake_field,
    .out = fake_out,
    .state = nullptr,
};

}  // namespace

drive_fake& fake_drive() { return g_drive; }

const drive_board_ops* fresh_fake_drive() {
  g_drive = drive_fake{};
  return &k_fake_drive;
}

void fit_fake_drive(std::vector<uint8_t> statuses) {
  drive_board_reset();
  drive_board_set_backend(fresh_fake_drive());
  // Must follow fresh_fake_drive(), which replaces the whole fake and would wipe the script.
  g_drive.statuses = std::move(statuses);
  use_drive_image(drive_rom().image());
  drive_board_fit(1);
}

void fake_drive_pairs(std::initializer_list<std::pair<uint8_t, uint8_t>> pairs) {
  g_drive.out.pairs = 0;
  for (const auto& [select, value] : pairs) {
    // Pairs beyond the output's capacity are dropped.
    if (g_drive.out.pairs == k_drive_pairs) break;
    g_drive.out.select[g_drive.out.pairs] = select;
    g_drive.out.value[g_drive.out.pairs] = value;
    g_drive.out.pairs++;
  }
}

}  // namespace kt_test
