// The modern force model on synthetic records, and the telemetry log's
// writer and readers.
#include "drive/ffb/force_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/support/runtime/files.h"

namespace {

// Indices into a record's words. c_cornering, c_lateral and c_grip hold floats as bit patterns and
// are written through set_float; the others are plain integers that the tests assign directly.
constexpr int c_in_race = 1, c_paused = 2, c_cornering = 7, c_lateral = 9, c_grip = 10,
              c_speed = 21, c_gnd0 = 36, c_gnd1 = 37;

// The memcpy moves the bit pattern. Assigning 2000.0f to the word would convert it to the integer
// 2000, which reads back as a tiny float.
void set_float(kaltorrecomp_ffb_telemetry* t, int column, float v) {
  std::memcpy(&t->words[column], &v, sizeof v);
}
float get_float(const kaltorrecomp_ffb_telemetry& t, int column) {
  float v;
  std::memcpy(&v, &t.words[column], sizeof v);
  return v;
}

// Racing, not paused, 60 km/h, both front wheels down, nothing else.
kaltorrecomp_ffb_telemetry racing() {
  kaltorrecomp_ffb_telemetry t{};
  t.words[c_in_race] = 1;
  t.words[c_speed] = 60;
  t.words[c_gnd0] = t.words[c_gnd1] = 1;
  return t;
}

TEST(Ffb2Model, ReferenceCorneringGivesASatTargetOfOne) {
  kaltorrecomp_ffb_telemetry t = racing();
  // 2000 is also the prof.sat_force_ref that the print test expects, so the ratio is 1, exactly at
  // the maximum and not clamped down to it.
  set_float(&t, c_cornering, 2000.0f);
  ffb2_state s{};
  ffb2_out out{};
  ffb2_field(&t, nullptr, &s, &out);
  EXPECT_FLOAT_EQ(s.target[k_ffb2_sat], 1.0f);
  EXPECT_FLOAT_EQ(out.sat_trail, 1.0f);
}

TEST(Ffb2Model, TrailFallsOffWithDemand) {
  kaltorrecomp_ffb_telemetry t = racing();
  set_float(&t, c_lateral, 1.1f);
  set_float(&t, c_grip, 1.0f);
  ffb2_state s{};
  ffb2_out out{};
  ffb2_field(&t, nullptr, &s, &out);
  // A lateral of 1.1 against a grip of 1.0 puts the demand past 1, where the trail must have
  // dropped from 1 to 0.65.
  EXPECT_NEAR(out.demand, 1.1f, 1e-6);
  EXPECT_NEAR(out.sat_trail, 0.65f, 1e-5);
}

// From T = 0 toward a steady T0 of 1, NORMAL slew allows 16 a second.
TEST(Ffb2Model, SlewRisesByItsRateEachStep) {
  kaltorrecomp_ffb_telemetry t = racing();
  set_float(&t, c_cornering, 1e7f);  // sat clamps at its maximum of 1
  ffb2_state s{};
  ffb2_field(&t, nullptr, &s, nullptr);
  ffb2_tick(&s, 0.0, nullptr);
  // Set by hand so that the slew is measured from a known 0, whatever the field and tick above
  // left there.
  s.prev_T = 0.0f;
  s.start[k_ffb2_sat] = 1.0f;  // the interpolation already at its target
  ffb2_out out{};
  float before = 0.0f;
  for (int i = 0; i < 5; i++) {
    ffb2_tick(&s, 0.002, &out);
    // 16 a second over 0.002 s is 0.032 a step. Five steps reach only 0.16, far from the target of
    // 1, so the slew limit decides every one of them.
    EXPECT_NEAR(out.T - before, 0.032f, 1e-6) << i;
    before = out.T;
  }
}

TEST(Ffb2Model, PausedZeroesTargetsAndLowersTheDamper) {
  kaltorrecomp_ffb_telemetry t = racing();
  set_float(&t, c_cornering, 2000.0f);
  t.words[56] = 2;    // a kick
  t.words[57] = 43;   // sparks
  t.words[32] = 0x100;  // a kerb
  ffb2_state s{};
  ffb2_out out{};
  // The first field fills the state with non-zero targets and envelopes. Without it the zeros
  // checked after the pause would prove nothing.
  ffb2_field(&t, nullptr, &s, &out);
  t.words[c_paused] = 1;
  ffb2_field(&t, nullptr, &s, &out);
  for (int i = 0; i < k_ffb2_terms; i++) EXPECT_EQ(s.target[i], 0.0f) << i;
  EXPECT_EQ(s.kerb_l, 0.0f);
  EXPECT_EQ(s.scrape_amp, 0.0f);
  EXPECT_EQ(s.impact_env, 0.0f);
  EXPECT_FLOAT_EQ(out.damper, 0.5f * 0.05f);
}

// A record after more than a field of ticks still runs a step, of length
// 0, so its targets act at once.
TEST(Ffb2Model, LateRecordRunsAZeroLengthStep) {
  kaltorrecomp_ffb_telemetry t = racing();
  ffb2_state s{};
  ffb2_field(&t, nullptr, &s, nullptr);
  // These ticks add up to 40 ms, which uses up the first record's whole field before the next
  // record comes.
  for (int i = 0; i < 20; i++) ffb2_tick(&s, 0.002, nullptr);
  // Read after the ticks, so that only the step run by the second field could change it.
  uint32_t seed = s.seed;
  t.words[60] = 6;  // a level impact of 1 (capped at 0.9)
  ffb2_out out{};
  ffb2_field(&t, nullptr, &s, &out);
  EXPECT_EQ(s.seed, seed) << "a zero-length step draws no noise";
  EXPECT_EQ(s.stepped, 0.0f);
  EXPECT_FLOAT_EQ(out.impact, 0.9f);
}

TEST(Ffb2Model, GainSetLimitsAndRefuses) {
  ffb2_gains g;
  ffb2_reference(&g);
  // A copy for a bytewise comparison: an unknown name must leave the whole struct as it was, not
  // just one member.
  const ffb2_gains before = g;
  EXPECT_EQ(ffb2_gain_set(&g, "prof.no_such", 1.0), 0);
  EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0);
  // A return of 1 means that the name is known, not that the value was taken as given: 1e9 is
  // capped at 1000000, a NaN becomes 0.1, and 1.9 for the integer slew is cut to 1, where rounding
  // would give 2.
  EXPECT_EQ(ffb2_gain_set(&g, "prof.sat_force_ref", 1e9), 1);
  EXPECT_EQ(g.prof.sat_force_ref, 1000000.0f);
  EXPECT_EQ(ffb2_gain_set(&g, "max_force", std::nan("")), 1);
  EXPECT_EQ(g.max_force, 0.1f);
  EXPECT_EQ(ffb2_gain_set(&g, "slew", 1.9), 1);
  EXPECT_EQ(g.slew, 1);
}

TEST(Ffb2Model, KnobTableAndPrintFollowTheGains) {
  // Pins byte offsets in ffb2_gains, so moving a member shows up here. Entry 40 lies behind entry
  // 56 in the struct: the table's order is not the struct's order.
  EXPECT_EQ(ffb2_knobs[54].offset, 160u);
  EXPECT_EQ(ffb2_knobs[56].offset, 168u);
  EXPECT_EQ(ffb2_knobs[40].offset, 172u);
  kt_test::scratch_dir dir("ffb2");
  std::string path = dir / "gains.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ffb2_gains g;
  // Percentages become fractions, 50 to 0.5 and 80 to 0.8, while the road mode 0 and the slew 2
  // pass through unchanged.
  kaltorrecomp_ffb2_settings settings = {1, 50, 100, 100, 50, 0, 80, 2};
  ffb2_gains_from_settings(&g, &settings);
  ffb2_gain_print(f, &g);
  std::fclose(f);
  std::string text = kt_test::file_bytes(path);
  // rfind with position 0 matches only at the start of the text, so the order of these first eight
  // lines is fixed. The jolt line below may stand anywhere.
  EXPECT_EQ(text.rfind("steering_load=0.5\nroad_detail=1\nimpact=1\ndamping=0.5\nroad_mode=0\n"
                       "max_force=0.8\nslew=2\nprof.sat_force_ref=2000\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("prof.car_jolt_hz=12\n"), std::string::npos);
}

TEST(Ffb2Model, SeedsGiveTheirNoise) {
  ffb2_state a{}, b{};
  ffb2_init(&a, 0);
  EXPECT_EQ(a.seed, k_ffb2_seed);
  ffb2_init(&b, 0);
  kaltorrecomp_ffb_telemetry t = racing();
  t.words[32] = t.words[33] = 0x0C;  // rough under both fronts
  ffb2_out oa{}, ob{};
  for (int i = 0; i < 30; i++) {
    ffb2_field(&t, nullptr, &a, &oa);
    ffb2_field(&t, nullptr, &b, &ob);
    ASSERT_EQ(std::memcmp(&oa, &ob, sizeof oa), 0) << i;
  }
  // Two silent outputs would also compare equal; this shows that there was road output to compare.
  EXPECT_NE(oa.road_l, 0.0f);
}

// Random words, non-finite floats among them, never give a non-finite
// output or a torque beyond 1.
TEST(Ffb2Model, AnyRecordKeepsOutputsFinite) {
  // The fixed seed makes a failing record number repeatable.
  std::mt19937 rng(7);
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1e38f, -1e38f};
  // One state lives through all the records, so a NaN that got into it would spoil later outputs
  // and be caught there.
  ffb2_state s{};
  ffb2_gains g;
  ffb2_reference(&g);
  for (int record = 0; record < 2000; record++) {
    kaltorrecomp_ffb_telemetry t{};
    for (int i = 0; i < k_ffb_tel_words; i++) {
      uint32_t r = rng();
      t.words[i] = int32_t(r);
      // A quarter of the float words get one of the odd values; the rest keep random bits, which
      // can be non-finite too. Half of the integer words are drawn from -3 to 3, to hit small
      // codes and flags that a random 32-bit value would rarely give.
      if (ffb2_tel_cols[i].is_float && (r & 3) == 0) set_float(&t, i, odd[r % 5]);
      if (!ffb2_tel_cols[i].is_float && (r & 1)) t.words[i] = int32_t(r % 7) - 3;
    }
    // Forces every third record to be racing and unpaused, so that this path is not left to
    // chance.
    if (record % 3 == 0) t.words[c_in_race] = 1, t.words[c_paused] = 0;
    g.road_mode = record & 1;
    ffb2_out out{};
    ffb2_field(&t, &g, &s, &out);
    // Steps of 0 to 8 ms, zero-length ones included.
    for (int k = 0; k < 4; k++) ffb2_tick(&s, (rng() % 9) * 0.001, &out);
    // Reads the breakdown as an array, which relies on fifteen floats lying next to each other
    // from sat on. A member of another type among them would break the loop.
    const float* v = &out.sat;
    for (int i = 0; i < 15; i++) ASSERT_TRUE(std::isfinite(v[i])) << record << " " << i;
    ASSERT_LE(std::fabs(out.T), 1.0f);
  }
}

// ---- the telemetry log ----

std::string header_text() {
  kt_test::scratch_dir dir("ffb2csv");
  std::string path = dir / "h.csv";
  FILE* f = std::fopen(path.c_str(), "w");
  ffb2_csv_header(f);
  std::fclose(f);
  return kt_test::file_bytes(path);
}

TEST(Ffb2Csv, HeaderMapsTheColumnsAndNotTheBreakdown) {
  ffb2_csv_map map;
  ASSERT_EQ(ffb2_csv_parse_header(header_text().c_str(), &map), 1);
  // 77 telemetry columns, then the 15 of the breakdown. The latter are counted but map to -1, as
  // they have no word in a record.
  ASSERT_EQ(map.count, 77 + 15);
  for (int i = 0; i < 77; i++) EXPECT_EQ(map.column[i], i);
  for (int i = 77; i < 92; i++) EXPECT_EQ(map.column[i], -1);
  EXPECT_EQ(ffb2_csv_parse_header("\n", &map), 0);
  EXPECT_EQ(map.count, 0);
  EXPECT_EQ(ffb2_csv_parse_header("sat,T", &map), 0);
  // The count covers the header's fields even when none is a telemetry column and the result is 0.
  EXPECT_EQ(map.count, 2);
  std::string wide;
  for (int i = 0; i < 200; i++) wide += "field,";
  EXPECT_EQ(ffb2_csv_parse_header(wide.c_str(), &map), 1);
  EXPECT_EQ(map.count, k_ffb2_csv_fields_max);
}

TEST(Ffb2Csv, RowRoundTripsAndRefusesWhatIsNotARow) {
  kaltorrecomp_ffb_telemetry t{};
  for (int i = 0; i < k_ffb_tel_words; i++) {
    if (ffb2_tel_cols[i].is_float) {
      // Values with long fractions, compared for exact equality below, so the row must be written
      // with enough digits to give back the same float.
      set_float(&t, i, float(i) * -0.123456789f + 1e-7f);
    } else {
      t.words[i] = (i - 40) * 1234567;
    }
  }
  ffb2_out out{};
  out.T = 0.5f;
  kt_test::scratch_dir dir("ffb2csv");
  std::string path = dir / "r.csv";
  FILE* f = std::fopen(path.c_str(), "w");
  ffb2_csv_row(f, &t, &out);
  std::fclose(f);
  std::string row = kt_test::file_bytes(path);
  // The 0.5 is T between two zero neighbours, which checks its place in the row as well as the six
  // decimals.
  EXPECT_NE(row.find(",0.000000,0.500000,0.000000,"), std::string::npos) << row;

  ffb2_csv_map map;
  ffb2_csv_parse_header(header_text().c_str(), &map);
  kaltorrecomp_ffb_telemetry back{};
  ASSERT_EQ(ffb2_csv_parse_row(row.c_str(), &map, &back), 1);
  for (int i = 0; i < k_ffb_tel_words; i++) {
    if (ffb2_tel_cols[i].is_float) {
      EXPECT_EQ(get_float(back, i), get_float(t, i)) << i;
    } else {
      EXPECT_EQ(back.words[i], t.words[i]) << i;
    }
  }
  EXPECT_EQ(ffb2_csv_parse_row(("x" + row).c_str(), &map, &back), 0);
  EXPECT_EQ(ffb2_csv_parse_row((" " + row).c_str(), &map, &back), 0);
  // An integer column saturates; a non-finite one ends the row with 0.
  ffb2_csv_parse_header("field,wheel", &map);
  ASSERT_EQ(ffb2_csv_parse_row("9e99,-9e99", &map, &back), 1);
  EXPECT_EQ(back.words[0], INT32_MAX);
  // wheel is the second field of this header but lands in word 4: the map goes by name, not by
  // position.
  EXPECT_EQ(back.words[4], INT32_MIN);
  EXPECT_EQ(ffb2_csv_parse_row("1,inf", &map, &back), 0);
  EXPECT_EQ(ffb2_csv_parse_row("1,,", &map, &back), 0);
}

}  // namespace
