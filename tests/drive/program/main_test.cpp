// The drive program's main program from reset on the synthetic image,
// field by field through the runner: the motor start's phases and pairs,
// the main loop's modes on the game's commands, mode 4's effects, the
// supervision on switch inputs the port hook sets, and a long scripted run
// that hashes the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "drive/program/dl_machine.h"
#include "drive/program/dl_ram.h"
#include "drive/program/drive_native.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using pair = std::pair<uint8_t, uint8_t>;

constexpr int k_second = 58;  // fields, near enough for the waits' bounds

std::vector<uint8_t> image() {
  return kt_test::drive_rom()
      .timer_tables()
      .table(0x3219, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x71})
      .table(0x31C9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x74})
      .table(0x1A79, {0xF9, 0x1B, 0x31, 0x42})  // row 4's entry 0: spring 0x1BF9, 0x31, 0x42
      .table(0x1A81, {0xF9, 0x1B, 0x33, 0x44})  // and entry 2
      .table(0x31A1, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47})  // torque of 0x6n
      .table(0x31A9, {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D,
                      0x5E, 0x5F})  // the start-up's gain table
      .table(0x3C2B, {50, 0x00, 0x00})  // stop entry 3: 50 x 10 ms
      .fix_sum()
      .image();
}

// The board from reset with its pairs and status kept per field.
class board {
 public:
  explicit board(uint8_t dip1 = 0xEF) {
    kt_test::use_drive_image(image());
    drive_native.reset(dip1, 0xFF);
  }
  // One field: the pairs it wrote, repeats of the tick's held pair dropped.
  std::vector<pair> field(uint8_t steer = 0x80) {
    drive_native.field(steer);
    const drive_board_out* o = drive_native.out();
    std::vector<pair> out;
    for (int i = 0; i < o->pairs; i++) {
      pair p{o->select[i], o->value[i]};
      if (last_ != p) out.push_back(p);
      last_ = p;
    }
    fields_++;
    return out;
  }
  // Fields until the status reads byte (at most max): the pairs on the way.
  std::vector<pair> until_status(uint8_t byte, int max, uint8_t steer = 0x80) {
    std::vector<pair> all;
    for (int i = 0; i < max && status() != byte; i++) {
      auto f = field(steer);
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  }
  // Fields with every pair the writer sent, a pair a tick.
  std::vector<pair> ticks(int n) {
    std::vector<pair> all;
    for (int i = 0; i < n; i++) {
      field();
      const drive_board_out* o = drive_native.out();
      for (int k = 0; k < o->pairs; k++) all.push_back({o->select[k], o->value[k]});
    }
    return all;
  }
  std::vector<pair> run(int n, uint8_t steer = 0x80) {
    std::vector<pair> all;
    for (int i = 0; i < n; i++) {
      auto f = field(steer);
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  }
  // A command and the pairs of the next fields.
  std::vector<pair> command(uint8_t c, int fields = 3) {
    drive_native.write(c);
    return run(fields);
  }
  uint8_t status() const { return drive_native.out()->status; }
  int fields() const { return fields_; }
  // Up to the main loop in mode 1, no command sent.
  void to_main_loop() {
    until_status(0xCC, 700);
    until_status(0xFF, 100);
  }

 private:
  pair last_{0, 0};
  int fields_ = 0;
};

bool has(const std::vector<pair>& pairs, std::vector<pair> run) {
  for (size_t i = 0; i + run.size() <= pairs.size(); i++)
    if (std::equal(run.begin(), run.end(), pairs.begin() + long(i))) return true;
  return false;
}

const std::vector<pair> k_stop_set{{0xFE, 0x80}, {0xFD, 0x00}, {0xFC, 0x0A}, {0xFC, 0x0B}, {0xFB, 0xFF}, {0xFF, 0xFF}};

class DriveMain : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_port_hooks_use(nullptr); }
};

// ---- the motor start -----------------------------------------------------------------------

TEST_F(DriveMain, FromResetThePhasesReportInTurnAndTheMainLoopBeginsAtField647) {
  board b;
  std::vector<std::pair<uint8_t, int>> phases;  // status and its first field
  std::vector<pair> pairs;
  for (int f = 1; f <= 700; f++) {
    auto p = b.field();
    pairs.insert(pairs.end(), p.begin(), p.end());
    if (phases.empty() || phases.back().first != b.status()) phases.push_back({b.status(), f});
  }
  ASSERT_EQ(phases.size(), 6u);
  EXPECT_EQ(phases[0].first, 0xFF) << "the start-up's own write";
  EXPECT_EQ(phases[1], std::make_pair(uint8_t(0xCF), 15)) << "from the first tick";
  EXPECT_EQ(phases[2].first, 0xCE);
  EXPECT_NEAR(phases[2].second - phases[1].second, 8 * 57.5, 2);
  EXPECT_EQ(phases[3].first, 0xCD);
  EXPECT_NEAR(phases[3].second - phases[2].second, 57.5, 2);
  EXPECT_EQ(phases[4].first, 0xCC);
  EXPECT_NEAR(phases[4].second - phases[3].second, 57.5, 2);
  EXPECT_EQ(phases[5].first, 0xFF) << "status_bits once the sequence ends";
  EXPECT_NEAR(phases[5].second, 647, 1);
  EXPECT_TRUE(has(pairs, {{0xFE, 0x80}, {0xFD, 0x00}, {0xFC, 0x0A}, {0xFC, 0x0B}, {0xF9, 0x9F}}));
  EXPECT_TRUE(has(pairs, {{0xF8, 0xF9}, {0xFE, 0x80}, {0xFD, 0x66}, {0xF8, 0xFA}, {0xFA, 0xF8}, {0xFA, 0x0E},
                          {0xFA, 0x4F}, {0xFB, 0x05}, {0xFE, 0x80}, {0xFD, 0x00}, {0xFF, 0xFF}}))
      << "the eight pairs, then the three";
  EXPECT_TRUE(has(pairs, k_stop_set)) << "mode 1's entry";
  EXPECT_EQ(dl_var::main_mode.get(), 0x01);
  EXPECT_EQ(dl_var::aux_centre.get(), 0x80);
  EXPECT_EQ(dl_var::steer_centre.get(), 0x80);
  EXPECT_EQ(dl_var::dip_table.get(), 0x1A79);
}

// Commands in the phases that take them, with the steering the field has.
TEST_F(DriveMain, ThePhasesTakeOnlyTheBytesTheyWait) {
  struct trace {
    const char* what;
    uint8_t phase;               // the status at which the commands go
    std::vector<uint8_t> bytes;  // each sent two fields apart
    uint8_t steer;
    uint8_t aux_centre, steer_centre, curve_bank, main_mode, status;
  };
  const trace traces[] = {
      {"0x84 in 0xCE", 0xCE, {0x84}, 0x80, 0x84, 0x80, 0xFF, 0x01, 0xFF},
      {"0xA0 in 0xCE dropped", 0xCE, {0xA0}, 0x80, 0x80, 0x80, 0xFF, 0x01, 0xFF},
      {"0x9F in 0xCD dropped", 0xCD, {0x9F}, 0x80, 0x80, 0x80, 0xFF, 0x01, 0xFF},
      {"0x78 in 0xCD", 0xCD, {0x78}, 0x78, 0x80, 0x78, 0xFF, 0x01, 0xFF},
      {"0xB1 then 0xB0 in 0xCC", 0xCC, {0xB1, 0xB0}, 0x80, 0x80, 0x80, 0x00, 0x01, 0xFF},
      {"0xCA in 0xCE", 0xCE, {0xCA}, 0x80, 0x80, 0x80, 0xFF, 0x20, 0xEF},
      {"0xCA in 0xCC", 0xCC, {0xCA}, 0x80, 0x80, 0x80, 0xFF, 0x20, 0xEF},
  };
  for (const trace& t : traces) {
    SCOPED_TRACE(t.what);
    board b;
    b.until_status(t.phase, 700, t.steer);
    ASSERT_EQ(b.status(), t.phase);
    for (uint8_t c : t.bytes) b.command(c);
    b.until_status(t.status, 300, t.steer);
    EXPECT_EQ(b.status(), t.status) << "status_bits, the auxiliary output off in mode 0x20";
    EXPECT_EQ(dl_var::aux_centre.get(), t.aux_centre);
    EXPECT_EQ(dl_var::steer_centre.get(), t.steer_centre);
    EXPECT_EQ(dl_var::curve_bank.get(), t.curve_bank);
    EXPECT_EQ(dl_var::main_mode.get(), t.main_mode);
    if (t.curve_bank == 0x00) EXPECT_EQ(dl_var::dip_table.get(), 0x1AF9 + 4 * 0x20);
  }
}

TEST_F(DriveMain, TheWheelIsPushedToTheCentreOnceOrUntilError22) {
  {
    board b;
    b.until_status(0xCD, 700, 0x7F);
    std::vector<pair> pairs = b.run(2 * k_second, 0x7F);
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), pair{0xFE, 0x6C}), 1);
    EXPECT_EQ(b.status(), 0xCD) << "pushing";
    b.run(2, 0x80);
    EXPECT_EQ(b.status(), 0xCC) << "the reading at the centre ends the push";
  }
  {
    board b;
    b.until_status(0xCD, 700, 0x70);
    int from = b.fields();
    b.until_status(0xE9, 20 * k_second, 0x70);
    EXPECT_EQ(b.status(), 0xE9);
    EXPECT_NEAR(b.fields() - from, 16 * 57.5, 3) << "three pushes of 5 s after 1 s";
  }
}

TEST_F(DriveMain, InputZeroNeverOnEndsInError20After30Seconds) {
  const dl_port_hooks off{nullptr, 0x01};
  dl_port_hooks_use(&off);
  board b;
  b.until_status(0xE0, 40 * k_second);
  EXPECT_EQ(b.status(), 0xE0);
  EXPECT_NEAR(b.fields(), 15 + 30 * 57.5, 6);
}

// The supervision on inputs the port hook turns off in mode 1: input 0
// off restarts the motor start after 30 s, whose tries then end in error
// 23; input 1 off ends in error 24 after three strobes a second apart.
TEST_F(DriveMain, InputsOffInTheMainLoopRestartOrEndInAnError) {
  struct supervision_case {
    uint8_t switches;
    std::vector<std::pair<uint8_t, int>> statuses;  // in turn, each this many seconds after the last
  };
  const supervision_case cases[] = {
      {0x01, {{0xCF, 30}, {0xE1, 30}}},
      {0x02, {{0xE2, 3}}},
  };
  for (const supervision_case& c : cases) {
    SCOPED_TRACE(int(c.switches));
    board b;
    b.to_main_loop();
    const dl_port_hooks off{nullptr, c.switches};
    dl_port_hooks_use(&off);
    for (auto [status, seconds] : c.statuses) {
      int from = b.fields();
      b.until_status(status, (seconds + 10) * k_second);
      EXPECT_EQ(b.status(), status);
      EXPECT_NEAR(b.fields() - from, seconds * 57.5, 6);
    }
    dl_port_hooks_use(nullptr);
  }
}

// ---- the main modes -------------------------------------------------------------------------

TEST_F(DriveMain, Mode1PushesTheWheelBackOnceASideAndStopsInTheBand) {
  board b(0xCF);  // DIP bank 1 bit 5 clear: curve bank 0, the return on
  b.to_main_loop();
  std::vector<pair> pairs = b.run(29 * k_second, 0x70);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), pair{0xFE, 0x6D}), 0) << "before 30 s";
  pairs = b.run(3 * k_second, 0x70);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), pair{0xFE, 0x6D}), 1) << "once";
  EXPECT_TRUE(has(b.run(2, 0x7E), {{0xFF, 0x80}})) << "inside the band";
  pairs = b.run(32 * k_second, 0x83);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), pair{0xFE, 0x93}), 1) << "the next return, from above";
}

// The blink cycle from mode 1's entry: 60 s steady, 10 s of a random
// blink, steady again.
TEST_F(DriveMain, Mode1BlinksAfter60SecondsFor10) {
  board b;
  b.to_main_loop();
  const int from = b.fields();
  auto lamp_at = [&](int seconds) {
    b.run(seconds * 575 / 10 - b.fields() + from);
    return dl_var::mode1_lamp.get();
  };
  EXPECT_EQ(lamp_at(59), 0x01);
  EXPECT_EQ(lamp_at(61), 0x02);
  EXPECT_LE(dl_var::blink_sel.get(), 0x07);
  EXPECT_EQ(lamp_at(69), 0x02);
  EXPECT_EQ(lamp_at(71), 0x01);
  EXPECT_EQ(dl_var::blink_sel.get(), 0x00);
}

// 0xC2 after mode 1's stop set was queued again: sequence A once the set
// is out, and at its end the output held.
TEST_F(DriveMain, Mode1PlaysSequenceAOnceAsked) {
  board b;
  b.to_main_loop();
  drive_native.write(0xC1);
  std::vector<pair> p = b.run(1);
  drive_native.write(0xC2);
  std::vector<pair> q = b.run(3);
  p.insert(p.end(), q.begin(), q.end());
  std::vector<pair> expected = k_stop_set;
  expected.insert(expected.end(), {{0xFE, 0x11}, {0xFE, 0x12}, {0xFE, 0x13}});
  EXPECT_TRUE(has(p, expected)) << "the image's sequence A after the stop set";
  EXPECT_EQ(dl_var::mode1_seq.get(), 0x00);
  EXPECT_EQ(dl_var::out_mode.get(), 0x00);
  EXPECT_EQ(dl_var::seq_a_run.get(), 0x00);
}

// Mode 4's entry waits while the supervision checks an input (its checks
// go on only in mode 1): the auxiliary output off at once, no pairs.
TEST_F(DriveMain, Mode4WaitsWhileTheSupervisionChecksAnInput) {
  board b;
  b.to_main_loop();
  const dl_port_hooks in1_off{nullptr, 0x02}, on{nullptr, 0x00};
  dl_port_hooks_use(&in1_off);
  b.run(3);
  EXPECT_EQ(dl_var::sup_state.get(), 0x04);
  dl_port_hooks_use(&on);
  std::vector<pair> p = b.command(0xC7, 2 * k_second);
  EXPECT_FALSE(has(p, {{0xFC, 0x0A}, {0xFC, 0x0B}}));
  EXPECT_EQ(dl_var::mode4_state.get(), 0x00);
  EXPECT_EQ(dl_var::status_bits.get() & 0x10, 0) << "the auxiliary output off";
  b.command(0xC1, 2 * k_second);
  EXPECT_EQ(dl_var::sup_state.get(), 0x00) << "input 1 on at the look";
  p = b.command(0xC7);
  EXPECT_TRUE(has(p, {{0xFC, 0x0A}, {0xFC, 0x0B}}));
  EXPECT_EQ(dl_var::mode4_state.get(), 0xFF);
}

// Mode 8 with the second input at aux_centre (the board's 0x80) is done
// once its short stop set is out; service calibration takes the steering.
TEST_F(DriveMain, Mode8EndsOnceItsStopSetIsSentAndCalibrationTakesTheSteering) {
  {
    board b;
    b.to_main_loop();
    auto p = b.command(0xC8);
    EXPECT_TRUE(has(p, {{0xFE, 0x80}, {0xFD, 0x00}, {0xFC, 0x0A}, {0xFC, 0x0B}, {0xFF, 0xFF}}));
    EXPECT_EQ(dl_var::mode8_state.get(), 0x07);
    EXPECT_EQ(dl_var::status_bits.get() & 0x10, 0x10);
  }
  {
    board b;
    b.to_main_loop();
    b.command(0xCA);
    drive_native.write(0x85);
    std::vector<pair> p = b.run(3, 0x85);
    EXPECT_TRUE(has(p, {{0xF8, 0xF9}, {0xFE, 0x80}, {0xF8, 0xFA}}));
    EXPECT_EQ(dl_var::steer_centre.get(), 0x85);
    EXPECT_EQ(dl_var::centre_offset.get(), 0x00) << "kept until the next motor start";
    EXPECT_EQ(dl_var::mode20_sel.get(), 0x00);
  }
}

TEST_F(DriveMain, Mode2TakesTheChosenGainTable) {
  for (auto [choice, table, sel] : {std::tuple{0x73, 0x31C9, 0x08}, std::tuple{0x77, 0x3219, 0x01}}) {
    board b;
    b.to_main_loop();
    b.command(0xC4);
    b.run(5);
    b.command(uint8_t(choice));
    b.run(2);
    EXPECT_EQ(dl_var::gain_table.get(), table) << std::hex << choice;
    EXPECT_EQ(dl_var::gain_table_sel.get(), sel);
  }
}

TEST_F(DriveMain, Mode4SendsTheCurveEntryAndGainThenRunsTheEffects) {
  board b;
  b.to_main_loop();
  b.command(0xC4);
  b.command(0x77);
  auto pairs = b.command(0xC7);
  EXPECT_TRUE(has(pairs, {{0xFC, 0x0A}, {0xFC, 0x0B}, {0xFB, 0x71}, {0xFE, 0x80}, {0xFD, 0x31}, {0xFC, 0x42}}));
  EXPECT_EQ(dl_var::mode4_state.get(), 0xFF);
  EXPECT_EQ(dl_var::out_mode.get(), 0x02);
  EXPECT_EQ(dl_var::spring_table.get(), 0x1BF9);
  EXPECT_TRUE(has(b.command(0x2F), {{0xFB, 0x71}})) << "gain entry 15 of the table";
}

// 0xCB: the stop set, the motor start again from 0xCE, then mode 1 where it
// was: mode1_state kept, so no second entry and no stop set after 0xCC.
TEST_F(DriveMain, Mode0x80RunsTheSequenceAgainFromPhaseCEIntoMode1AsItWas) {
  board b;
  b.to_main_loop();
  b.run(k_second);
  const uint8_t state = dl_var::mode1_state.get();
  EXPECT_TRUE(has(b.command(0xCB), k_stop_set));
  b.until_status(0xCE, 30);
  EXPECT_EQ(b.status(), 0xCE);
  EXPECT_EQ(b.until_status(0xCD, 2 * k_second).size(), 0u);
  b.until_status(0xCC, 2 * k_second);
  std::vector<pair> p = b.until_status(0xFF, 2 * k_second);
  EXPECT_EQ(b.status(), 0xFF);
  p = b.run(k_second);
  EXPECT_FALSE(has(p, k_stop_set));
  EXPECT_EQ(dl_var::main_mode.get(), 0x01);
  EXPECT_EQ(dl_var::mode1_state.get(), state);
}

// Per tick in mode 4: each effect command's pairs as the output writer sends
// them, the centring table in between.
TEST_F(DriveMain, Mode4SendsEachEffectCommandsPairsTickByTick) {
  board b;
  b.to_main_loop();
  b.command(0xC7);
  struct effect {
    uint8_t command;
    std::vector<pair> sent;
  };
  const effect effects[] = {
      {0x12, {{0xFE, 0x80}, {0xFD, 0x33}, {0xFC, 0x44}}},
      {0x25, {{0xFB, 0x55}}},
      {0x63, {{0xFD, 0x00}, {0xFE, 0x43}}},
  };
  for (const effect& e : effects) {
    SCOPED_TRACE(int(e.command));
    drive_native.write(e.command);
    std::vector<pair> p = b.ticks(k_second);
    EXPECT_TRUE(has(p, e.sent));
  }
  // The stop holds 50 x 10 ms, then the centring's pairs come back.
  drive_native.write(0x93);
  std::vector<pair> p = b.ticks(k_second);
  EXPECT_NEAR(std::count(p.begin(), p.end(), pair{0xFF, 0xFF}), 250, 3);
  auto end = std::find(p.rbegin(), p.rend(), pair{0xFF, 0xFF}).base();
  EXPECT_TRUE(std::equal(end, end + 3, std::vector<pair>{{0xFE, 0x80}, {0xFD, 0x33}, {0xFC, 0x44}}.begin()));
}

// ---- a long scripted run ------------------------------------------------------------------

uint64_t fnv(uint64_t h, uint8_t byte) { return (h ^ byte) * 0x100000001B3ull; }

// Fields from..to of the script: commands at fixed fields, the steering a
// slow sweep; each field's pairs and status folded into h.
uint64_t script(int from, int to, uint64_t h) {
  for (int f = from; f < to; f++) {
    switch (f) {
      case 700: drive_native.write(0xC4); break;
      case 760: drive_native.write(0x73); break;
      case 820: drive_native.write(0xC7); break;
      case 900: drive_native.write(0x12); break;
      case 1000: drive_native.write(0x25); break;
      case 1100: drive_native.write(0x44); break;
      case 1400: drive_native.write(0x93); break;
      case 1700: drive_native.write(0x63); break;
      case 2000: drive_native.write(0xC1); break;
      case 2400: drive_native.write(0xCA); break;
      case 2500: drive_native.write(0x81); break;
      default: break;
    }
    drive_native.field(uint8_t(0x60 + (f / 7) % 0x40));
    const drive_board_out* o = drive_native.out();
    h = fnv(h, o->status);
    for (int i = 0; i < o->pairs; i++) h = fnv(fnv(h, o->select[i]), o->value[i]);
  }
  return h;
}

TEST_F(DriveMain, AScripted3000FieldRunHashesTheSameEveryTimeAndAcrossASaveAndLoad) {
  constexpr uint64_t k_seed = 0xCBF29CE484222325ull;
  kt_test::use_drive_image(image());
  drive_native.reset(0xEF, 0xFF);
  uint64_t whole = script(0, 3000, k_seed);
  drive_native.reset(0xEF, 0xFF);
  EXPECT_EQ(script(0, 3000, k_seed), whole);

  drive_native.reset(0xEF, 0xFF);
  uint64_t half = script(0, 1500, k_seed);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  kt_state_stream save{f, kt_state_save, 1};
  drive_native.state(&save);
  ASSERT_TRUE(kt_state_ok(&save));
  script(1500, 2000, half);  // a different future, thrown away
  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  drive_native.state(&load);
  ASSERT_TRUE(kt_state_ok(&load));
  std::fclose(f);
  EXPECT_EQ(script(1500, 3000, half), whole);
  EXPECT_EQ(dl_ctx.fault, 0);

  // The hash stays in the build's results, compared between the builds.
  const std::string results = VORN_GUEST_RESULTS;
  std::filesystem::create_directories(results);
  std::ofstream out(results + "/drive_main_hash.txt", std::ios::binary);
  out << std::hex << whole << "\n";
  out.close();
  EXPECT_TRUE(out) << "cannot write " << results;
}

}  // namespace
