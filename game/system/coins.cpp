// Coins and credits, as guest routines at their guest addresses. The vblank
// routine runs the meters every field and the coin work while the test mode
// is not asked for.
#include "game/system/coins.h"

#include "game/system/backup.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// Switch bits: the two coin chutes in the released word, the two service
// buttons in the current word.
constexpr uint32_t k_chute1_bit = 0x00000001;
constexpr uint32_t k_chute2_bit = 0x00000002;
constexpr uint32_t k_service_bits = 0x00000008 | 0x40000000;

constexpr uint8_t k_free_play_on = 1;
constexpr uint8_t k_separate_credits = 1;
constexpr uint8_t k_credit_max_low = 9;
constexpr uint8_t k_credit_max_high = 24;

// A hold gives its service credit on the field it reaches this count.
constexpr uint8_t k_service_hold_fields = 7;
constexpr uint8_t k_service_credits_max = 9;

// A meter pulse: output on from phase 1, off at phase 7, idle again after
// phase 14.
constexpr uint8_t k_meter_off_phase = 7;
constexpr uint8_t k_meter_last_phase = 14;

constexpr uint32_t k_preset_bytes = 4;

// The battery-backed counters (logical 32-bit values) and credit bytes.
constexpr uint32_t k_total_chute1 = bkup_logical(k_backup_coin_totals);
constexpr uint32_t k_total_chute2 = k_total_chute1 + 4;
constexpr uint32_t k_total_coin_credits = k_total_chute1 + 8;
constexpr uint32_t k_total_service = k_total_chute1 + 12;
constexpr uint32_t k_total_words = 8;
constexpr uint32_t k_credits = bkup_logical(k_backup_credits);  // + side

bool free_play() { return kt_r8(k_free_play) == k_free_play_on; }
bool separate_credits() { return kt_r8(k_credit_mode) == k_separate_credits; }

void set_credits(uint32_t side, uint32_t credits) { bkup_write8(k_credits + side, credits); }

void count_up(uint32_t total) { bkup_write32(total, bkup_read32(total) + 1); }

void byte_up(uint32_t cell) { kt_w8(cell, kt_r8(cell) + 1); }

// The side whose credits a check or a spend of request a uses.
uint32_t request_side(uint32_t a) { return (separate_credits() && a != 1) ? 1 : 0; }

// The price of a start: the settings byte of the two flags.
uint32_t start_price(uint32_t first, uint32_t second) {
  return kt_r8(k_setting_prices + 2 * (first != 0) + (second != 0));
}

void meter_update(uint32_t meter) {
  uint32_t bit = 1u << meter;
  uint8_t phase = uint8_t(kt_r8(k_meter_phase + meter));
  uint8_t pending = uint8_t(kt_r8(k_meter_pending + meter));
  if (phase == 0) {
    if (pending == 0) return;
    kt_w8(k_meter_pending + meter, pending - 1);
    kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) | bit);
    kt_w8(k_meter_phase + meter, 1);
  } else if (phase < k_meter_last_phase) {
    phase++;
    if (phase == k_meter_off_phase) kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & ~bit);
    kt_w8(k_meter_phase + meter, phase);
  } else {
    kt_w8(k_meter_phase + meter, 0);
  }
}

}  // namespace

uint32_t credits_of(uint32_t side) { return bkup_read8(k_credits + side); }

// ---- set-up ---------------------------------------------------------------------------

void coin_init() {
  kt_w8(k_service_credits, 0);
  kt_w8(k_coin_activity, 0);
  uint8_t mode = uint8_t(kt_r8(k_setting_credit_mode));
  kt_w8(k_credit_mode, mode);
  if (kt_r8(k_setting_coin_preset) != 0) {
    coin_load_preset();
    if (mode != 0) kt_w8(k_chute2_value, kt_r8(k_chute1_value));
  } else {
    kt_w8(k_coins_per_credit, kt_r8(k_setting_coins));
    kt_w8(k_chute1_value, kt_r8(k_setting_chute1_value));
    kt_w8(k_chute2_value,
          kt_r8(mode == k_separate_credits ? k_setting_chute1_value : k_setting_chute2_value));
    kt_w8(k_free_play, kt_r8(k_setting_bonus));
  }
  coin_fractions_clear();
  coin_meters_clear();
  credit_added_clear();
  kt_w8(k_credit_max, kt_r8(k_setting_high_credit_max) == 1 ? k_credit_max_high : k_credit_max_low);
}

// The guest leaves condition field 0 from the settings byte compared with 1.
void coin_init_abi() {
  coin_init();
  kt_set_cr0(int32_t(kt_r8(k_setting_high_credit_max)) - 1);
}

// The preset number is a settings byte: every value reads four bytes of
// the program image.
void coin_load_preset() {
  uint32_t preset = k_coin_presets + k_preset_bytes * kt_r8(k_setting_coin_preset);
  for (uint32_t i = 0; i < k_preset_bytes; i++) kt_w8(k_coins_per_credit + i, kt_r8(preset + i));
}

// ---- coins and the service button -----------------------------------------------------

void coin_update() {
  if (kt_r32(k_switch_released) & (k_chute1_bit | k_chute2_bit)) {
    coin_chutes();
    return;
  }
  if (!(kt_r32(k_switch_record) & k_service_bits)) {
    kt_w8(k_service_hold, 0);
    return;
  }
  uint8_t hold = uint8_t(kt_r8(k_service_hold));
  if (hold >= k_service_hold_fields) return;
  hold++;
  kt_w8(k_service_hold, hold);
  // The service credit's answer changes nothing here.
  if (hold == k_service_hold_fields) static_cast<void>(service_credit());
}

void coin_chutes() {
  kt_w8(k_service_credits, 0);
  kt_w8(k_coin_activity, 1);
  uint32_t released = kt_r32(k_switch_released);
  if (released & k_chute1_bit) {
    byte_up(k_meter_pending);
    count_up(k_total_chute1);
    coin_to_credits(0, kt_r8(k_chute1_value));
  }
  if (released & k_chute2_bit) {
    count_up(k_total_chute2);
    bool own_meter = kt_r8(k_chute1_value) != kt_r8(k_chute2_value);
    byte_up(k_meter_pending + (own_meter ? 1 : 0));
    coin_to_credits(1, kt_r8(k_chute2_value));
  }
}

uint32_t coin_count(uint32_t coins, uint32_t* bonus, uint32_t* fraction, uint32_t per_credit,
                    uint32_t interval) {
  if (interval != 0) {
    uint32_t toward = coins + *bonus;
    coins += toward / interval;
    *bonus = toward % interval;
  }
  if (per_credit == 0) {
    *fraction += coins;
    return 0;
  }
  uint32_t total = coins + *fraction;
  *fraction = total % per_credit;
  return total / per_credit;
}

// r3 coins, r4 bonus counter, r5 fraction, r7 coins per credit, r8 bonus
// interval: r4 and r5 updated, the credits added to r6.
void coin_count_abi() {
  uint32_t bonus = kt_ctx.r[4];
  uint32_t fraction = kt_ctx.r[5];
  uint32_t credits = coin_count(kt_ctx.r[3], &bonus, &fraction, kt_ctx.r[7], kt_ctx.r[8]);
  kt_ctx.r[4] = bonus;
  kt_ctx.r[5] = fraction;
  kt_ctx.r[6] += credits;
}

void coin_to_credits(uint32_t side, uint32_t coins) {
  if (free_play()) return;
  bool separate = separate_credits();
  if (!separate) side = 0;
  uint32_t max = kt_r8(k_credit_max);
  uint32_t credits = credits_of(side);
  if (credits >= max) return;
  uint32_t bonus = kt_r8(k_coin_bonus + side);
  uint32_t fraction = kt_r8(k_coin_fractions + side);
  uint32_t won = coin_count(coins, &bonus, &fraction, kt_r8(k_coins_per_credit), kt_r8(k_free_play));
  if (credits + won < max) {
    credits += won;
    kt_w8(k_coin_bonus + side, bonus);
    kt_w8(k_coin_fractions + side, fraction);
  } else {
    won = max - credits;
    credits = max;
    for (uint32_t s = 0; s < 2; s++) {
      if (separate && s != side) continue;
      kt_w8(k_coin_bonus + s, 0);
      kt_w8(k_coin_fractions + s, 0);
    }
  }
  set_credits(side, credits);
  bkup_write32(k_total_coin_credits, bkup_read32(k_total_coin_credits) + won);
  credit_added();
}

uint32_t service_credit() {
  if (free_play() || kt_r8(k_service_credits) >= k_service_credits_max) return 0;
  kt_w8(k_coin_activity, 1);
  byte_up(k_service_credits);
  uint32_t max = kt_r8(k_credit_max);
  bool given = false;
  for (uint32_t side = 0; side < (separate_credits() ? 2u : 1u); side++) {
    uint32_t credits = credits_of(side);
    if (credits >= max) continue;
    count_up(k_total_service);
    set_credits(side, ++credits);
    if (credits == max) kt_w8(k_coin_fractions + side, 0);
    given = true;
  }
  if (given) credit_added();
  return 1;
}

// ---- meters ---------------------------------------------------------------------------

void coin_meters_update() {
  meter_update(0);
  meter_update(1);
}

// ---- the price of a start -------------------------------------------------------------

uint32_t credits_enough(uint32_t a, uint32_t first, uint32_t second) {
  if (free_play()) return 1;
  return credits_of(request_side(a)) >= start_price(first, second) ? 1 : 0;
}

// Callers check first; credits that do not reach the price still go no
// lower than 0.
void credits_spend(uint32_t a, uint32_t first, uint32_t second) {
  if (free_play()) return;
  uint32_t side = request_side(a);
  uint32_t credits = credits_of(side);
  uint32_t price = start_price(first, second);
  set_credits(side, credits > price ? credits - price : 0);
}

void credit_added() { kt_w8(k_credit_added, 1); }
void credit_added_clear() { kt_w8(k_credit_added, 0); }

// ---- clearing -------------------------------------------------------------------------

void coin_totals_clear() {
  for (uint32_t i = 0; i < k_total_words; i++) kt_w32(k_backup_coin_totals + 4 * i, 0);
}

void credits_clear() {
  set_credits(0, 0);
  set_credits(1, 0);
  coin_fractions_clear();
}

void coin_fractions_clear() {
  kt_w8(k_coin_fractions, 0);
  kt_w8(k_coin_fractions + 1, 0);
}

void coin_bonus_clear() {
  kt_w8(k_coin_bonus, 0);
  kt_w8(k_coin_bonus + 1, 0);
}

void coin_meters_clear() {
  for (uint32_t meter = 0; meter < 2; meter++) {
    kt_w8(k_meter_pending + meter, 0);
    kt_w8(k_meter_phase + meter, 0);
  }
}

SYSTEM_COIN_ROUTINES(KT_ROUTINE_FORMS)
