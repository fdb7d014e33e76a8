// The rivals' draw order, detail levels and sight zone: the order list of
// the rival cars (nearest first after a few fields), each rival's detail
// tier from its depth in front of the camera, the count of cars at each
// detail level and their polygon cost, the fitting of those counts to the
// course's budget, and the player car's sight-bypass flag by path node.
// The car draw task runs them once a field before the rival pass.
#pragma once
#include <cstdint>

#include "game/course/cardraw_map.h"
#include "game/course/course_routines.h"

// The car record's tier from the update (0 not drawn, 1..5).
constexpr uint32_t k_car_draw_tier = 236;
// The sight-bypass flag of the car record's flags: while the player car
// and a rival both carry it, the rival is in sight whatever the sight test.
constexpr uint32_t k_car_flag_sight_bypass = 1u << 9;

// ---- the tiers ---------------------------------------------------------------------------

// The farthest depth drawn, the side margin, and the depths above which a
// car stays at tier 1, 2 and 3; tier 5 lies from 3 to 9 when the model's
// last cost step is not 0.
constexpr int32_t k_tier_depth_most = 199;
constexpr int32_t k_tier_side_margin = 14;
constexpr int32_t k_tier_depth_nearest = -1;
constexpr int32_t k_tier_1_above = 44;
constexpr int32_t k_tier_2_above = 34;
constexpr int32_t k_tier_3_from = 20;
constexpr int32_t k_tier_5_from = 3;
constexpr int32_t k_tier_5_to = 9;

// The fixed saving of moving one car down from level 5, 4, 3 and 2.
constexpr int32_t k_detail_saving[4] = {364, 380, 229, 267};

// ---- routines ----------------------------------------------------------------------------

// Builds the order list from the active rival records (depth unset);
// answers the count, also stored in k_draw_order_count.
uint32_t draw_order_init();
// Each field: every entry's depth through the camera matrix, its tier
// (car +236), the counts and cost by level, one bubble pass from the end.
void draw_order_update();
// Lowers the counts by level until their cost fits the course's budget.
void detail_fit_budget();
// Sets or clears the player car's sight-bypass flag by its path node.
void player_sight_zone();

// The detail counts as the fitting sees them: c[0] level 1 .. c[4] level 5.
struct detail_counts {
  uint32_t c[k_detail_levels];
};
// The fitting alone: counts and excess (cost less budget) in, the fitted
// counts out; linked play keeps the lowest level from taking cars while a
// higher level still has cars to give.
detail_counts detail_fit(detail_counts counts, int32_t excess, bool linked);
