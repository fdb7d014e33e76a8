// Coins and credits on the board's guest and backup memory: the settings
// bytes planted as the settings record holds them, coins arriving through
// the vblank switch record, the routines called by guest address.
#include "game/system/coins.h"

#include <string>
#include <vector>

#include "game/system/tasks.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_current = 0x100090;
constexpr uint32_t k_released = 0x100098;
constexpr uint32_t k_credit_word = 0xF00DE140;
constexpr uint32_t k_chute1_total = 0xF00DE120;  // logical u32s: two words each
constexpr uint32_t k_chute2_total = 0xF00DE128;
constexpr uint32_t k_coin_credit_total = 0xF00DE130;
constexpr uint32_t k_service_total = 0xF00DE138;

// The credits of a side: side 0 in bits 16-23 of the credit word, side 1 in
// bits 24-31.
uint32_t credits(int side) { return bus_read32(k_credit_word) >> (side ? 24 : 16) & 0xFF; }
void set_credits(uint32_t side0, uint32_t side1) {
  bus_write32(k_credit_word, side1 << 24 | side0 << 16 | (bus_read32(k_credit_word) & 0xFFFF));
}

// A battery-backed counter: its halfwords in the upper halves of two words,
// each with its bytes swapped.
uint32_t total(uint32_t address) {
  auto half = [](uint32_t word) { return (word >> 16 & 0xFF) << 8 | (word >> 24 & 0xFF); };
  return half(bus_read32(address)) << 16 | half(bus_read32(address + 4));
}

struct Settings {
  uint8_t mode = 0;
  uint8_t per_credit = 1;
  uint8_t chute1 = 1;
  uint8_t chute2 = 1;
  uint8_t bonus = 0;  // 1 = free play
  uint8_t high_max = 0;
};

// Plants the settings bytes and runs the coin set-up by its guest entry.
void coin_setup(const Settings& s) {
  plant8(0x10010E, s.mode);
  plant8(0x100113, s.per_credit);
  plant8(0x100114, s.chute1);
  plant8(0x100115, s.chute2);
  plant8(0x100116, s.bonus);
  plant8(0x100117, 0);
  plant8(0x100118, s.high_max);
  kt_call(k_fn_coin_init);
}

// One field of the vblank routine's coin work, with the switch words.
void field(uint32_t released, uint32_t current = 0) {
  plant32(k_current, current);
  plant32(k_released, released);
  coin_meters_update();
  kt_call(k_fn_coin_update);
}

class Coins : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
  }
};

// ---- arithmetic ---------------------------------------------------------------------------------

// r3 coins, r4 bonus counter, r5 fraction, r7 coins per credit, r8 bonus
// interval: r4 and r5 come back updated and the credits are added to r6.
TEST_F(Coins, CoinArithmetic) {
  struct Case {
    const char* name;
    uint32_t coins, bonus, fraction, per_credit, interval, r6;
    uint32_t bonus_after, fraction_after, r6_after;
  } cases[] = {
      {"first of two coins a credit", 1, 0, 0, 2, 0, 0, 0, 1, 0},
      {"second of two coins a credit", 1, 0, 1, 2, 0, 0, 0, 0, 1},
      {"fourth coin of a bonus interval of 4 counts twice", 1, 3, 0, 1, 4, 0, 0, 0, 2},
      {"bonus counter below the interval", 1, 1, 0, 1, 4, 0, 2, 0, 1},
      {"bonus and coins per credit together", 3, 2, 1, 2, 4, 10, 1, 1, 12},
      {"no coins per credit: the coins stay in the fraction", 2, 0, 3, 0, 0, 7, 0, 5, 7},
      {"a coin worth three credits", 3, 0, 0, 1, 0, 4, 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_ctx.r[3] = c.coins;
    kt_ctx.r[4] = c.bonus;
    kt_ctx.r[5] = c.fraction;
    kt_ctx.r[6] = c.r6;
    kt_ctx.r[7] = c.per_credit;
    kt_ctx.r[8] = c.interval;
    kt_call(k_fn_coin_count);
    EXPECT_EQ(kt_ctx.r[4], c.bonus_after);
    EXPECT_EQ(kt_ctx.r[5], c.fraction_after);
    EXPECT_EQ(kt_ctx.r[6], c.r6_after);
  }
}

// ---- coins to credits -----------------------------------------------------------------------------

// Coins arrive one released word a field; the chute counters and meters
// count every coin, the credits only as far as the maximum allows.
TEST_F(Coins, CoinsBecomeCredits) {
  struct Case {
    const char* name;
    Settings settings;
    uint32_t credits_before[2];
    uint8_t fractions_before[2];
    std::vector<uint32_t> fields;  // the released word of each field
    uint32_t credits_after[2];
    uint8_t fractions_after[2];
    uint32_t chute1, chute2, coin_credits;
    uint8_t pending[2];
    uint8_t credit_added;
  } cases[] = {
      {"the first coin of two leaves a fraction", {.per_credit = 2}, {0, 0}, {0, 0}, {1},
       {0, 0}, {1, 0}, 1, 0, 0, {1, 0}, 1},
      {"the second coin of two makes a credit", {.per_credit = 2}, {0, 0}, {0, 0}, {1, 1},
       {1, 0}, {0, 0}, 2, 0, 1, {2, 0}, 1},
      {"a bonus interval of 4 counts four coins as five", {.bonus = 4}, {0, 0}, {0, 0}, {1, 1, 1, 1},
       {5, 0}, {0, 0}, 4, 0, 5, {4, 0}, 1},
      {"at 8 of 9 a coin worth two gives one and clears both fractions", {.chute1 = 2}, {8, 0}, {0, 1},
       {1}, {9, 0}, {0, 0}, 1, 0, 1, {1, 0}, 1},
      {"the high maximum is 24", {.chute1 = 2, .high_max = 1}, {23, 0}, {0, 0}, {1},
       {24, 0}, {0, 0}, 1, 0, 1, {1, 0}, 1},
      {"credits above the maximum from the nv file stay", {}, {200, 0}, {0, 0}, {1},
       {200, 0}, {0, 0}, 1, 0, 0, {1, 0}, 0},
      {"free play counts coins but gives no credits", {.bonus = 1}, {0, 0}, {0, 0}, {1, 2},
       {0, 0}, {0, 0}, 1, 1, 0, {2, 0}, 0},
      {"no coins per credit: coins gather in the fraction", {.per_credit = 0}, {0, 0}, {0, 0}, {1, 1, 1},
       {0, 0}, {3, 0}, 3, 0, 0, {3, 0}, 1},
      {"shared credits: chute 2 pays side 0 with its own value and meter", {.chute2 = 3}, {0, 0},
       {0, 0}, {2}, {3, 0}, {0, 0}, 0, 1, 3, {0, 1}, 1},
      {"separate credits: chute 2 pays side 1 at chute 1's value", {.mode = 1, .chute2 = 3}, {0, 0},
       {0, 0}, {2}, {0, 1}, {0, 0}, 0, 1, 1, {1, 0}, 1},
      {"separate credits: side 1 at its maximum leaves side 0's fraction", {.mode = 1, .chute1 = 2},
       {0, 8}, {1, 1}, {2}, {0, 9}, {1, 0}, 0, 1, 1, {1, 0}, 1},
      {"both chutes in one field", {.chute2 = 2}, {0, 0}, {0, 0}, {3}, {3, 0}, {0, 0}, 1, 1, 3,
       {1, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::reset_board();
    kt_test::freeze_registry();
    coin_setup(c.settings);
    set_credits(c.credits_before[0], c.credits_before[1]);
    plant8(0x1000F0, c.fractions_before[0]);
    plant8(0x1000F1, c.fractions_before[1]);
    for (uint32_t released : c.fields) {
      plant32(k_current, 0);
      plant32(k_released, released);
      kt_call(k_fn_coin_update);
    }
    EXPECT_EQ(credits(0), c.credits_after[0]);
    EXPECT_EQ(credits(1), c.credits_after[1]);
    EXPECT_EQ(peek8(0x1000F0), c.fractions_after[0]);
    EXPECT_EQ(peek8(0x1000F1), c.fractions_after[1]);
    EXPECT_EQ(total(k_chute1_total), c.chute1);
    EXPECT_EQ(total(k_chute2_total), c.chute2);
    EXPECT_EQ(total(k_coin_credit_total), c.coin_credits);
    EXPECT_EQ(peek8(0x1000FC), c.pending[0]);
    EXPECT_EQ(peek8(0x1000FD), c.pending[1]);
    EXPECT_EQ(peek8(0x10000B), c.credit_added);
    EXPECT_EQ(peek8(0x1000E5), 1);  // coin activity
  }
}

// ---- the service button ----------------------------------------------------------------------------

// A hold gives one credit, on its seventh field; a release starts a new
// hold. Either service button counts.
TEST_F(Coins, HoldingTheServiceButtonGivesOneCredit) {
  coin_setup({});
  std::string seen;
  for (int f = 0; f < 10; f++) {
    field(0, 0x00000008);
    seen += char('0' + credits(0));
  }
  field(0, 0);
  for (int f = 0; f < 7; f++) {
    field(0, 0x40000000);
    seen += char('0' + credits(0));
  }
  EXPECT_EQ(seen, "0000001111" "1111112");
  EXPECT_EQ(total(k_service_total), 2u);
  EXPECT_EQ(peek8(0x1000FB), 2);
}

// At most nine service credits between coins; a coin allows nine more.
// With separate credits each side gets one; free play refuses them all.
TEST_F(Coins, ServiceCreditsAreLimited) {
  coin_setup({.high_max = 1});
  for (int i = 0; i < 9; i++) EXPECT_EQ(service_credit(), 1u) << i;
  EXPECT_EQ(service_credit(), 0u);
  EXPECT_EQ(credits(0), 9u);
  field(1);
  EXPECT_EQ(service_credit(), 1u);
  EXPECT_EQ(credits(0), 11u);

  kt_test::reset_board();
  kt_test::freeze_registry();
  coin_setup({.mode = 1});
  set_credits(8, 9);
  plant8(0x1000F0, 1);
  EXPECT_EQ(service_credit(), 1u);
  EXPECT_EQ(credits(0), 9u);
  EXPECT_EQ(credits(1), 9u);
  EXPECT_EQ(peek8(0x1000F0), 0);  // side 0 reached its maximum
  EXPECT_EQ(total(k_service_total), 1u);
  EXPECT_EQ(peek8(0x10000B), 1);

  kt_test::reset_board();
  kt_test::freeze_registry();
  coin_setup({.bonus = 1});
  EXPECT_EQ(service_credit(), 0u);
  EXPECT_EQ(total(k_service_total), 0u);
}

// ---- meters ------------------------------------------------------------------------------------------

// The meters as the vblank routine runs them, then the coin work: a pulse
// starts the field after its coin, holds for 6 fields and the next starts
// no sooner than 15 fields after it. Each character is one field's output.
TEST_F(Coins, MeterTiming) {
  struct Case {
    const char* name;
    Settings settings;
    std::vector<std::pair<int, uint32_t>> coins;  // {field, released word}
    const char* meter1;
    const char* meter2;
  } cases[] = {
      {"one coin", {}, {{0, 1}},
       "0111111000000000000000000", "0000000000000000000000000"},
      {"two coins a few fields apart", {}, {{0, 1}, {3, 1}},
       "0111111000000000111111000", "0000000000000000000000000"},
      {"chute 2 of its own value", {.chute2 = 2}, {{0, 2}},
       "0000000000000000000000000", "0111111000000000000000000"},
      {"chute 2 of chute 1's value", {}, {{0, 2}},
       "0111111000000000000000000", "0000000000000000000000000"},
      {"both chutes at once, each its own meter", {.chute2 = 2}, {{2, 3}},
       "0001111110000000000000000", "0001111110000000000000000"},
      {"free play still pulses", {.bonus = 1}, {{0, 1}},
       "0111111000000000000000000", "0000000000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::reset_board();
    kt_test::freeze_registry();
    coin_setup(c.settings);
    std::string meter1, meter2;
    for (int f = 0; f < 25; f++) {
      uint32_t released = 0;
      for (const auto& [at, word] : c.coins) {
        if (at == f) released = word;
      }
      field(released);
      meter1 += char('0' + (peek8(0x1000E4) & 1));
      meter2 += char('0' + (peek8(0x1000E4) >> 1 & 1));
    }
    EXPECT_EQ(meter1, c.meter1);
    EXPECT_EQ(meter2, c.meter2);
  }
}

// ---- the price of a start ------------------------------------------------------------------------------

// Prices 1 to 4 stand at 0x10010F + 2 x first flag + second flag. A request
// other than 1 uses side 1 when the sides keep separate credits. The spend
// never takes credits below 0; a price of 0 lets every request start.
TEST_F(Coins, PriceOfAStart) {
  struct Case {
    const char* name;
    Settings settings;
    uint32_t a, first, second;
    uint32_t before[2];
    uint8_t first_price;
    uint32_t enough;
    uint32_t after[2];
  } cases[] = {
      {"one credit pays a start", {}, 0, 0, 0, {1, 0}, 1, 1, {0, 0}},
      {"the start check's request", {}, 1, 0, 0, {1, 0}, 1, 1, {0, 0}},
      {"the start check's request, no credits", {}, 1, 0, 0, {0, 0}, 1, 0, {0, 0}},
      {"no credits", {}, 0, 0, 0, {0, 0}, 1, 0, {0, 0}},
      {"both flags: the fourth price", {}, 0, 1, 1, {5, 0}, 1, 1, {1, 0}},
      {"flags count as 0 or 1", {}, 0, 7, 9, {4, 0}, 1, 1, {0, 0}},
      {"short: the spend stops at 0", {}, 0, 1, 1, {3, 0}, 1, 0, {0, 0}},
      {"shared credits: every request uses side 0", {}, 2, 0, 1, {5, 0}, 1, 1, {3, 0}},
      {"separate credits: request 0 uses side 1", {.mode = 1}, 0, 1, 0, {5, 2}, 1, 0, {5, 0}},
      {"separate credits: request 1 uses side 0", {.mode = 1}, 1, 1, 0, {5, 2}, 1, 1, {2, 2}},
      {"free play: always enough, nothing spent", {.bonus = 1}, 0, 0, 0, {0, 0}, 1, 1, {0, 0}},
      {"a price of 0: enough without credits", {}, 0, 0, 0, {0, 0}, 0, 1, {0, 0}},
      {"a price of 0 takes nothing", {}, 0, 0, 0, {2, 0}, 0, 1, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coin_setup(c.settings);
    plant8(0x10010F, c.first_price);
    plant8(0x100110, 2);
    plant8(0x100111, 3);
    plant8(0x100112, 4);
    set_credits(c.before[0], c.before[1]);
    kt_ctx.r[3] = c.a;
    kt_ctx.r[4] = c.first;
    kt_ctx.r[5] = c.second;
    kt_call(k_fn_credits_enough);
    EXPECT_EQ(kt_ctx.r[3], c.enough);
    if (c.a == 1 && c.first == 0 && c.second == 0) {
      EXPECT_EQ(game_can_start(), c.settings.bonus == 1 ? 0 : int32_t(c.enough));
    }
    kt_ctx.r[3] = c.a;
    kt_ctx.r[4] = c.first;
    kt_ctx.r[5] = c.second;
    kt_call(k_fn_credits_spend);
    EXPECT_EQ(credits(0), c.after[0]);
    EXPECT_EQ(credits(1), c.after[1]);
  }
}

// ---- set-up and clearing ---------------------------------------------------------------------------------

// The coin bytes come from the settings or from the preset the settings
// name; a non-zero credit mode gives chute 2 the value of chute 1 in a
// preset, only mode 1 does so from the settings. Condition field 0 compares
// the credit-maximum byte with 1.
TEST_F(Coins, CoinInitTakesTheSettingsOrAPreset) {
  struct Case {
    const char* name;
    uint8_t preset, mode, high_max;
    uint8_t coin_bytes[4];  // 0x1000F5-0x1000F8
    uint8_t max;
    uint32_t cr0;
  } cases[] = {
      {"settings", 0, 0, 0, {2, 1, 3, 4}, 9, k_cr_lt},
      {"settings, separate credits", 0, 1, 1, {2, 1, 1, 4}, 24, k_cr_eq},
      {"settings, mode 2", 0, 2, 2, {2, 1, 3, 4}, 9, k_cr_gt},
      {"preset 2", 2, 0, 0, {5, 6, 7, 8}, 9, k_cr_lt},
      {"preset 2, mode 2", 2, 2, 0, {5, 6, 6, 8}, 9, k_cr_lt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant8(0x100113, 2);
    plant8(0x100114, 1);
    plant8(0x100115, 3);
    plant8(0x100116, 4);
    const uint8_t row[4] = {5, 6, 7, 8};
    kt_test::plant_bytes(0x5F128 + 4 * 2, row, 4);
    plant8(0x100117, c.preset);
    plant8(0x10010E, c.mode);
    plant8(0x100118, c.high_max);
    // Working state the set-up clears.
    for (uint32_t cell : {0x10000Bu, 0x1000E5u, 0x1000F0u, 0x1000F1u, 0x1000FBu, 0x1000FCu, 0x1000FDu,
                          0x1000FEu, 0x1000FFu}) {
      plant8(cell, 3);
    }
    plant8(0x1000F2, 3);  // a bonus counter, which stays
    kt_call(k_fn_coin_init);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek8(0x1000F5 + i), c.coin_bytes[i]) << i;
    EXPECT_EQ(peek8(0x1000F4), c.mode);
    EXPECT_EQ(peek8(0x1000F9), c.max);
    EXPECT_EQ(kt_crf(0), c.cr0);
    for (uint32_t cell : {0x10000Bu, 0x1000E5u, 0x1000F0u, 0x1000F1u, 0x1000FBu, 0x1000FCu, 0x1000FDu,
                          0x1000FEu, 0x1000FFu}) {
      EXPECT_EQ(peek8(cell), 0) << std::hex << cell;
    }
    EXPECT_EQ(peek8(0x1000F2), 3);
  }
}

// Each clear touches its own bytes: the counters' eight words, or the two
// credit bytes (the credit word's lower half kept) with the fractions.
TEST_F(Coins, ClearsTouchOnlyTheirOwnBytes) {
  for (uint32_t a = 0xF00DE11C; a <= 0xF00DE144; a += 4) bus_write32(a, 0x12345678);
  for (uint32_t cell = 0x1000F0; cell <= 0x1000FF; cell++) plant8(cell, 7);
  kt_call(k_fn_coin_totals_clear);
  EXPECT_EQ(bus_read32(0xF00DE11C), 0x12345678u);
  for (uint32_t a = 0xF00DE120; a <= 0xF00DE13C; a += 4) EXPECT_EQ(bus_read32(a), 0u) << std::hex << a;
  EXPECT_EQ(bus_read32(0xF00DE140), 0x12345678u);
  kt_call(k_fn_credits_clear);
  EXPECT_EQ(bus_read32(0xF00DE140), 0x00005678u);
  EXPECT_EQ(bus_read32(0xF00DE144), 0x12345678u);
  kt_call(k_fn_coin_bonus_clear);
  kt_call(k_fn_coin_meters_clear);
  const uint8_t expected[16] = {0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(peek8(0x1000F0 + i), expected[i]) << i;
}

}  // namespace
