// The diagnostic switches: the meanings each reader gives a value, the copy
// kept from the first read, and the reset that reaches every cache keyed by
// the generation.
#include "runtime/core/switches.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The table's row for this test; the environment knows it by its name.
constexpr kt_sw k_key = kt_sw::KT_SWITCHES_TEST_PROBE;
const char* const k_name = kt_switch_name(k_key);

class Switches : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    unsetenv(k_name);
    kt_switches_reset();
  }
  static void set(const char* value) {
    if (value) {
      ASSERT_EQ(setenv(k_name, value, 1), 0);
    } else {
      unsetenv(k_name);
    }
    kt_switches_reset();
  }
};

TEST_F(Switches, AKeyReadsTheVariableOfItsRowsName) {
  EXPECT_STREQ(k_name, "KT_SWITCHES_TEST_PROBE");
  EXPECT_STREQ(kt_switch_name(kt_sw::KT_UI_TRACE), "KT_UI_TRACE");
  EXPECT_STREQ(kt_switch_name(kt_sw::R3D_PICK), "R3D_PICK");
  set("probe");
  EXPECT_STREQ(kt_switch_value(k_key), "probe");
}

TEST_F(Switches, EachMeaningOverTheSameValues) {
  struct Case {
    const char* value;  // null: unset
    int set, text, on, not_zero, is_zero;
  } cases[] = {
      {nullptr, 0, 0, 0, 0, 0}, {"", 1, 0, 0, 1, 0},   {"0", 1, 1, 0, 0, 1},
      {"00", 1, 1, 0, 0, 0},    {"1", 1, 1, 1, 1, 0},  {"yes", 1, 1, 1, 1, 0},
      {" 1", 1, 1, 1, 1, 0},    {"0x5", 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    set(c.value);
    EXPECT_EQ(kt_switch_set(k_key), c.set);
    EXPECT_EQ(kt_switch_text(k_key) != nullptr, bool(c.text));
    EXPECT_EQ(kt_switch_on(k_key), c.on);
    EXPECT_EQ(kt_switch_not_zero(k_key), c.not_zero);
    EXPECT_EQ(kt_switch_is(k_key, "0"), c.is_zero);
    EXPECT_EQ(kt_switch_value_given(kt_switch_value(k_key)), c.text);
    EXPECT_EQ(kt_switch_value_on(kt_switch_value(k_key)), c.on);
  }
}

TEST_F(Switches, NumbersTakeAnyBaseAndClampToInt32) {
  struct Case {
    const char* value;
    int given;
    int32_t number;
  } cases[] = {
      {nullptr, 0, -7},          {"", 0, -7},
      {"12", 1, 12},             {"0x1F", 1, 31},
      {"010", 1, 8},             {"-3", 1, -3},
      {"99999999999", 1, INT32_MAX}, {"-99999999999", 1, INT32_MIN},
      {"junk", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    set(c.value);
    int32_t n = -7;
    EXPECT_EQ(kt_switch_number(k_key, &n), c.given);
    EXPECT_EQ(n, c.number);
  }
}

TEST_F(Switches, TheFirstReadIsKeptUntilTheReset) {
  set("1");
  const char* first = kt_switch_value(k_key);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "1");

  // The environment changing is not seen, and the text handed out stays put.
  ASSERT_EQ(setenv(k_name, "0", 1), 0);
  EXPECT_EQ(kt_switch_value(k_key), first);
  EXPECT_EQ(kt_switch_on(k_key), 1);
  unsetenv(k_name);
  EXPECT_EQ(kt_switch_set(k_key), 1);

  // An unset switch is kept as unset too; the text handed out before the
  // reset still reads.
  kt_switches_reset();
  EXPECT_STREQ(first, "1");
  EXPECT_EQ(kt_switch_value(k_key), nullptr);
  ASSERT_EQ(setenv(k_name, "1", 1), 0);
  EXPECT_EQ(kt_switch_value(k_key), nullptr);
  kt_switches_reset();
  EXPECT_STREQ(kt_switch_value(k_key), "1");
}

// A kept meaning is worked out once per reset: the meaning is not asked
// again until the reset, and after it sees the switch as it is then.
TEST_F(Switches, AKeptMeaningIsWorkedOutOncePerReset) {
  static int asked;
  asked = 0;
  auto number = [](const char* v) {
    asked++;
    return v ? std::atoi(v) : -1;
  };
  kt_switch_kept kept;
  set("7");
  EXPECT_EQ(kt_switch_keep(&kept, k_key, number), 7);
  ASSERT_EQ(setenv(k_name, "9", 1), 0);
  EXPECT_EQ(kt_switch_keep(&kept, k_key, number), 7);
  EXPECT_EQ(asked, 1);
  kt_switches_reset();
  EXPECT_EQ(kt_switch_keep(&kept, k_key, number), 9);
  set(nullptr);
  EXPECT_EQ(kt_switch_keep(&kept, k_key, kt_switch_value_on), 0);
  EXPECT_EQ(asked, 2);
}

TEST_F(Switches, AResetMakesEveryKeyedCacheStale) {
  uint32_t zeroed = 0;  // a cache never filled
  EXPECT_EQ(kt_switches_stale(&zeroed), 1);
  EXPECT_EQ(kt_switches_stale(&zeroed), 0);

  uint32_t other = kt_switches_generation();
  EXPECT_EQ(kt_switches_stale(&other), 0);
  kt_switches_reset();
  EXPECT_NE(kt_switches_generation(), 0u);
  EXPECT_EQ(kt_switches_stale(&zeroed), 1);
  EXPECT_EQ(kt_switches_stale(&other), 1);
  EXPECT_EQ(kt_switches_stale(&other), 0);
}

}  // namespace
