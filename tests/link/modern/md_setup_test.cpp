// The MODERN set-up: its switches with their ranges, the session's peer
// timeout, the set-up line, the dead-reckoning log's header, and the game's
// probes as the port hands them to the session.
#include "link/modern/md_setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "game/system/io.h"
#include "game/system/link_field.h"
#include "game/system/system_services.h"
#include "link/link_session.h"
#include "link/session_record.h"
#include "runtime/startup/port.h"
#include "tests/support/link/lan_session.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

// The set-up keeps state from one call to the next, such as the open log, so both it and the
// session are reset before and after each test.
class ModernSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    link_sess_reset();
    md_setup_reset();
  }
  void TearDown() override {
    md_setup_reset();
    link_sess_reset();
  }
  // Runs the set-up into the fixture's md and answers what it logged. md is kept between calls, so
  // a later call must overwrite what an earlier one left there.
  std::string setup() {
    return log_of([this] { md_setup(&md); });
  }
  link_md_setup md{};
};

TEST_F(ModernSetup, DefaultsOnALanAndOnline) {
  link_sess_clear();
  EXPECT_EQ(setup(),
            "[link] backend MODERN (after ring up: never stall, dead reckoning on lead 1.00 blend 2 snap 6.0 m cap 15 "
            "mode 0 blend floor 0.30 m), peer timeout 2000 ms, time scale 1.000\n");
  EXPECT_EQ(S.peer_timeout_ms, 2000u) << "a LAN session's 2,000 ms over the 5,000 set at open";
  EXPECT_EQ(md.time_scale, 1.0);
  EXPECT_EQ(md.period_us, 17384.0);
  EXPECT_EQ(md.paced, 0);
  EXPECT_EQ(md.dr_off, 0);
  EXPECT_EQ(md.height, 1);
  EXPECT_EQ(md.dr.gravity, 0.002963620023195719);
  EXPECT_EQ(md.dr.air, 0.3);
  EXPECT_EQ(md.dr.ground, nullptr);

  // The timeout stands at 2,000 from the call before, so 5,000 here shows that the set-up writes
  // the online value itself and does not just leave the old one.
  S.hub_mode = 1;
  (void)setup();
  EXPECT_EQ(S.peer_timeout_ms, 5000u);
  // With this mark set the set-up leaves peer_timeout_ms alone, even though the session is online.
  S.timeout_from_switch = 1;
  S.peer_timeout_ms = 750;
  (void)setup();
  EXPECT_EQ(S.peer_timeout_ms, 750u) << "a switch's timeout holds";
}

TEST_F(ModernSetup, TimeScaleOnlyFromItsRange) {
  struct scale_case {
    // 0.02 and 1 are taken; 0.01 and 1.5 lie outside the range. A refused value, like text that is
    // no number, gives scale 1 and is not clamped to the nearest limit.
    const char* text;
    double scale;
  } cases[] = {{"0.5", 0.5}, {"0.02", 0.02}, {"1", 1}, {"0.01", 1}, {"1.5", 1}, {"-1", 1}, {"fast", 1}, {"nan", 1}};
  link_sess_clear();
  for (const scale_case& c : cases) {
    scoped_switch scale("KT_LINK_TIMESCALE", c.text);
    (void)setup();
    EXPECT_EQ(md.time_scale, c.scale) << c.text;
    // A smaller scale makes a longer field: 17384 / 0.5 = 34768 us.
    EXPECT_EQ(md.period_us, 17384.0 / c.scale) << c.text;
  }
}

TEST_F(ModernSetup, SwitchesShapeTheParametersAndTheLine) {
  link_sess_clear();
  {
    // The values are lead, blend, snap, cap, mode and blend floor, in that order. The refused snap
    // keeps its default of 6.0, and the values after it are still read.
    scoped_switch dr("KT_LINK_DR", "2,3,-1,0,1,0.5");
    scoped_switch pace("KT_LINK_PACE", "1");
    scoped_switch height("KT_LINK_DR_HEIGHT", "0");
    scoped_switch air("KT_LINK_DR_AIR", "0.5");
    scoped_switch grav("KT_LINK_DR_GRAV", "0.01");
    scoped_switch scale("KT_LINK_TIMESCALE", "0.5");
    EXPECT_EQ(setup(),
              "[link] backend MODERN (after ring up: never stall, dead reckoning on lead 2.00 blend 3 snap 6.0 m cap 0 "
              "mode 1 blend floor 0.50 m), peer timeout 2000 ms, paced (KT_LINK_PACE), time scale 0.500\n")
        << "a snap of -1 is not taken";
    // The height switch has to reach both the set-up and the dead-reckoning parameters.
    EXPECT_EQ(md.height, 0);
    EXPECT_EQ(md.dr.height, 0);
    EXPECT_EQ(md.dr.air, 0.5);
    EXPECT_EQ(md.dr.gravity, 0.01);
  }
  {
    // The first block's switches ended with its scope, so all else is back at its default. "off"
    // leaves the parameters as they are, and a pace of "0" counts as not paced.
    scoped_switch dr("KT_LINK_DR", "off");
    scoped_switch pace("KT_LINK_PACE", "0");
    EXPECT_EQ(setup(),
              "[link] backend MODERN (after ring up: never stall, dead reckoning OFF lead 1.00 blend 2 snap 6.0 m cap "
              "15 mode 0 blend floor 0.30 m), peer timeout 2000 ms, time scale 1.000\n");
    EXPECT_EQ(md.dr_off, 1);
  }
}

TEST_F(ModernSetup, ParameterTextTakesWhatItsRulesAllow) {
  struct params_case {
    const char* text;
    // The count is of numbers read, not of numbers taken: "1.5,0" answers 2 although the blend of
    // 0 is refused and stays 2. "nan" is read and refused too, while "x" stops the reading at 0.
    int read;
    double lead;
    int blend;
    double cap, floor;
  } cases[] = {
      {"1.5", 1, 1.5, 2, 15, 0.3},
      {"1.5,0", 2, 1.5, 2, 15, 0.3},
      {"0,4,7,-1,2,-0.1", 6, 0, 4, 15, 0.3},
      {"nan,1", 2, 1, 1, 15, 0.3},
      {"x", 0, 1, 2, 15, 0.3},
  };
  for (const params_case& c : cases) {
    // The defaults go in first on every row, so a refused value shows up as its default.
    link_dr_params p;
    link_dr_params_default(&p);
    EXPECT_EQ(link_dr_params_env(&p, c.text), c.read) << c.text;
    EXPECT_EQ(p.lead, c.lead) << c.text;
    EXPECT_EQ(p.blend, c.blend) << c.text;
    EXPECT_EQ(p.cap, c.cap) << c.text;
    EXPECT_EQ(p.blend_floor, c.floor) << c.text;
  }
}

TEST_F(ModernSetup, TheLogIsWrittenAnewOnceThenAppended) {
  scratch_dir dir("md_drlog");
  const std::string path = dir / "dr.txt";
  // The temporary stream closes at the end of this statement, so the old text is in the file
  // before the set-up opens it.
  std::ofstream(path) << "older run\n";
  scoped_switch log("KT_LINK_DRLOG", path.c_str());
  link_sess_clear();
  S.unit = 2;
  S.units = 3;
  (void)setup();
  ASSERT_NE(md_dr_log(), nullptr);
  {
    scoped_switch scale("KT_LINK_TIMESCALE", "0.25");
    (void)setup();
  }
  // The log is closed before the file is read, so that both header lines have been written out.
  // The second shows the longer period, 17384 / 0.25 = 69536 us.
  md_dr_log_close();
  EXPECT_EQ(file_bytes(path),
            "# unit 2 units 3 period_us 17384.0 scale 1.0000 dr on 1.00 2 6.00 15.0 0 0.30\n"
            "# unit 2 units 3 period_us 69536.0 scale 0.2500 dr on 1.00 2 6.00 15.0 0 0.30\n");
}

// The game's port hands both of its probes to the session: the ground
// through the car simulation's record, the car position as it is.
int g_asks;
// Ignores the position and answers a fixed height, so a result of 3 together with one ask proves
// that the call came through to here.
int counting_ground(double, double, double, double* height) {
  g_asks++;
  *height = 3;
  return 1;
}

class GameProbes : public GuestTest {};

TEST_F(GameProbes, ThePortInstallsBothProbes) {
  link_sess_reset();
  // A copy of the current table with just the ground call replaced. It lives on this function's
  // stack, so the former table must be put back before the test returns.
  system_car_calls cars = system_cars();
  cars.link_ground = counting_ground;
  const system_car_calls* before = system_set_cars(&cars);
  kaltorrecomp_port_reset();
  io_port_settings();
  ASSERT_NE(link_sess_ground_probe(), nullptr);
  double height = 0;
  g_asks = 0;
  // The session's probe is called and not compared by address, because it reaches the ground
  // through the table set above.
  EXPECT_EQ(link_sess_ground_probe()(1, 2, 3, &height), 1);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(g_asks, 1);
  EXPECT_EQ(link_sess_car_probe(), &port_link_car_pos);
  system_set_cars(before);
  link_sess_reset();
}

}  // namespace
}  // namespace kt_test
