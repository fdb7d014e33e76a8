// Coins and credits: coin-switch releases and the service button become
// credits, kept with the bookkeeping counters in battery-backed RAM; the two
// coin meters are pulsed; the race flow checks and spends the price of a
// start.
//
// Each side (0, and 1 when the credit mode keeps separate credits) has its
// credits in battery-backed RAM and its coin fraction and bonus counter in
// guest RAM. The credits come from the nv file: a side already at or above
// its maximum gets no more, and spending never takes a side below 0.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "game/system/system_routines.h"

// The coin settings from the settings record or its preset, and the
// working state cleared.
void coin_init();
// Copies the preset the settings name into the working coin bytes.
void coin_load_preset();
// The per-field coin and service-button work.
void coin_update();
// Counts the coin-switch releases of this field.
void coin_chutes();
// One service credit a side: 1, or 0 when refused.
uint32_t service_credit();
// Adds coins for a side, as far as its maximum allows.
void coin_to_credits(uint32_t side, uint32_t coins);
// The coin arithmetic: the bonus coins of the interval (0 = none), then the
// credits of coins per credit (0 = none: the coins stay in the fraction).
// Updates the bonus counter and the fraction; returns the credits.
uint32_t coin_count(uint32_t coins, uint32_t* bonus, uint32_t* fraction, uint32_t per_credit,
                    uint32_t interval);
// Advances both meters' pulses by one field.
void coin_meters_update();
// Whether the credits of request a reach the price of a start with the two
// flags; always 1 in free play.
uint32_t credits_enough(uint32_t a, uint32_t first, uint32_t second);
// Takes the price from the credits of request a; nothing in free play.
void credits_spend(uint32_t a, uint32_t first, uint32_t second);
void credit_added();
void credit_added_clear();
// Clearing the counters, credits, fractions, bonus counters and meters.
void coin_totals_clear();
void credits_clear();
void coin_fractions_clear();
void coin_bonus_clear();
void coin_meters_clear();

// The credits of a side.
uint32_t credits_of(uint32_t side);
