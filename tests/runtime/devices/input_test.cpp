/*
 * Checks how one latch builds the input record the game reads. A latch takes the host's sample,
 * adds the join buttons of a fitted exchange, then sets the cheat and option words from locally
 * held state. Tests therefore register or set things first, latch, and only then read the record
 * through kt_input(). The fake host's on_sample hook stands in for real controls, and the last
 * test covers the conversion from window points to gun coordinates.
 */
#include "runtime/devices/input.h"

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"

namespace {

class InputRecord : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_input_reset();
  }
};

TEST_F(InputRecord, IsAllZeroUntilTheFirstLatchThenDefaults) {
  kt_input_record zero{};
  EXPECT_EQ(std::memcmp(kt_input(), &zero, sizeof zero), 0);
  kt_input_latch();
  const kt_input_record* r = kt_input();
  EXPECT_EQ(r->buttons, 0u);
  // The defaults are the middle of the gun range, rounded down: (147 + 652) / 2 = 399 across and
  // (79 + 464) / 2 = 271 down.
  EXPECT_EQ(r->gun1_x, 399);
  EXPECT_EQ(r->gun2_x, 399);
  EXPECT_EQ(r->gun1_y, 271);
  EXPECT_EQ(r->gun2_y, 271);
  EXPECT_EQ(r->steer, 128);
  EXPECT_EQ(r->accel, 0);
  EXPECT_EQ(r->brake, 0);
  EXPECT_EQ(r->spare, 0);
  EXPECT_EQ(r->gear, 0);
  EXPECT_EQ(r->cheats, 0u);
}

TEST_F(InputRecord, ActionsPulseForOneLatchAndSwitchesStay) {
  kt_cheat_add(2, "switch");
  kt_cheat_add_action(5, "action");
  EXPECT_EQ(kt_cheats_set_local((1u << 2) | (1u << 5)), 1u << 2);  // actions never stay on
  kt_cheat_pulse(5);
  // A second pulse before the latch must not carry over: bit 5 shows in the next record and is
  // gone from the one after.
  kt_cheat_pulse(5);
  kt_input_latch();
  EXPECT_EQ(kt_input()->cheats, (1u << 2) | (1u << 5));
  kt_input_latch();
  EXPECT_EQ(kt_input()->cheats, 1u << 2);
  EXPECT_EQ(kt_cheat_label(40), nullptr);
  EXPECT_EQ(kt_cheat_is_action(5), 1);
  kt_cheat_pulse(40);  // ignored
}

// The host samples the controls into the record; the cheat and option
// words are the runtime's and come after, whatever the sample left there.
TEST_F(InputRecord, TheLatchTakesTheHostsSampleAndAddsItsOwnWords) {
  kt_test::fake_host().on_sample = [](kt_input_record* r) {
    r->buttons = k_btn_start;
    r->steer = 200;
    r->cheats = r->options = 0xFFFFFFFF;
  };
  kt_cheats_set_local(1u << 3);
  kt_options_set_local_all(0x21);
  kt_input_latch();
  EXPECT_EQ(kt_test::fake_host().calls, std::vector<std::string>{"sample"});
  EXPECT_EQ(kt_input()->buttons, k_btn_start);
  EXPECT_EQ(kt_input()->steer, 200);
  EXPECT_EQ(kt_input()->cheats, 1u << 3);
  EXPECT_EQ(kt_input()->options, 0x21u);
}

// The link's exchange adds its join buttons to the record and may write the
// current record itself, in which case the latch answers its result and
// leaves the record it built; the null exchange is playing alone.
uint64_t g_exchange_field = ~0ull;

TEST_F(InputRecord, TheLatchCallsTheFittedInputExchange) {
  static constexpr kt_input_exchange k_joining = {
      [](uint64_t field) {
        // A lambda without captures is needed for a plain function pointer, so the field number
        // leaves through a global; ~0 there means the call never came.
        g_exchange_field = field;
        return k_btn_start2;
      },
      [](kt_input_record* next, kt_input_record* current, uint64_t) {
        *current = *next;
        // Marks the current record after the copy, so 0x77 survives only if the latch does not
        // store its own record over it.
        current->spare = 0x77;
        return 3;
      }};
  kt_test::fake_host().on_sample = [](kt_input_record* r) { r->buttons = k_btn_coin1; };

  kt_input_exchange_fit(nullptr);
  EXPECT_EQ(kt_input_latch(), 0);
  EXPECT_EQ(kt_input()->buttons, k_btn_coin1) << "playing alone adds no buttons";
  EXPECT_EQ(kt_input()->spare, 0);

  kt_input_exchange_fit(&k_joining);
  EXPECT_EQ(kt_input_exchange_fitted(), &k_joining);
  EXPECT_EQ(kt_input_latch(), 3);
  EXPECT_NE(g_exchange_field, ~0ull);
  EXPECT_EQ(kt_input()->buttons, k_btn_coin1 | k_btn_start2);
  EXPECT_EQ(kt_input()->spare, 0x77) << "the exchange's record, not the latch's";
}

TEST_F(InputRecord, OptionsKeepALoadedChoiceOnlyWhenItFits) {
  static const char* const choices[] = {"a", "b", "c", "d", "e", "f"};
  struct Case {
    uint32_t count;
    uint32_t expected;
  } cases[] = {{3, 1}, {6, 5}};
  // Option 2 sits in bits 8 to 11. Loaded choice 5 is out of range for 3 choices, so default 1
  // applies; with 6 choices it is kept.
  for (const Case& c : cases) {
    kt_input_reset();
    kt_options_set_local_all(5u << 8);  // option 2 loaded as choice 5
    kt_option_add(2, "opt", choices, c.count, 1);
    EXPECT_EQ(kt_option_local(2), c.expected) << c.count;
  }
  // Options registered without a loaded value take their default.
  kt_input_reset();
  // Only the low four bits of the default count: 0x13 gives choice 3.
  kt_option_add(1, "opt", choices, 6, 0x13);
  EXPECT_EQ(kt_option_local(1), 3u);
  kt_input_latch();
  EXPECT_EQ(kt_option(1), 3u);
  EXPECT_EQ(kt_option_choice(1, 3), choices[3]);
  EXPECT_EQ(kt_option_choice(1, 6), nullptr);
  EXPECT_EQ(kt_option_label(9), nullptr);
}

// Pixels 0 to w - 1 span 147 to 652, and 0 to h - 1 span 79 to 464. Points outside are clamped to
// the edge, so x = 600 of 496 gives 652. A side one pixel long has no span and gives the low end.
TEST_F(InputRecord, ScreenPointsBecomeGunCoordinates) {
  struct Case {
    int x, y, w, h;
    uint16_t gx, gy;
  } cases[] = {
      {0, 0, 496, 384, 147, 79},   {495, 383, 496, 384, 652, 464},
      {600, -5, 496, 384, 652, 79}, {300, 0, 1, 384, 147, 79},
      {0, 500, 1, 1, 147, 79},
  };
  for (const Case& c : cases) {
    uint16_t gx = 0, gy = 0;
    kt_gun_from_screen(c.x, c.y, c.w, c.h, &gx, &gy);
    EXPECT_EQ(gx, c.gx) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
    EXPECT_EQ(gy, c.gy) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
  }
}

}  // namespace
