#include "game/race/hud.h"

#include <string>
#include <utility>
#include <vector>

#include "game/race/hud_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/port.h"
#include "tests/support/game/hud_test.h"

namespace {

using kt_test::drawn;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;
using kt_test::peek32;
using kt_test::peek_f32;

// Every routine a part table names, each answered by a probe that logs its
// address with r12 and r16 and leaves r16 changed.
constexpr uint32_t k_probed[] = {
    k_fn_hud_wrong_way,     k_fn_hud_pit_notice,        k_fn_hud_lap_list,
    k_fn_hud_race_clock,    k_fn_hud_position,          k_fn_hud_link_position,
    k_fn_hud_other_cars_if_any, k_fn_hud_tacho,         k_fn_hud_gear,
    k_fn_hud_out_of_gear,   k_fn_hud_speed,             k_fn_hud_checkpoint,
    k_fn_hud_lap_time,      k_fn_engine_sound_update,   k_fn_tyre_sound_update,
    k_fn_race_sounds_update, k_fn_overtake_voice,       k_fn_hud_nothing,
    k_fn_hud_race_clock_stopped, k_fn_hud_speedo_frame_clear,
};

struct part_call {
  uint32_t address, r12, r16;
  bool operator==(const part_call&) const = default;
};
std::vector<part_call> g_calls;

template <uint32_t Address>
void probe_abi() {
  g_calls.push_back({Address, kt_ctx.r[12], kt_ctx.r[16]});
  kt_ctx.r[16] = 0xBAD;
}

template <size_t... I>
void probes_add(std::index_sequence<I...>) {
  (kt_test::add_routine(k_probed[I], probe_abi<k_probed[I]>, "part probe"), ...);
}

template <size_t N>
std::vector<part_call> calls_of(const std::array<uint32_t, N>& table, uint32_t record,
                                uint32_t car) {
  std::vector<part_call> out;
  for (uint32_t a : table) out.push_back({a, record, car});
  return out;
}

class Hud : public kt_test::HudTest {};

// The driver's table by driver, game state and race-over word; every part
// through the registry with the record and the player car, the port rows
// while the HUD record shows, the caller's r1 and r16 kept and CROM bank 4
// left selected.
TEST_F(Hud, TheDriverCallsItsTableInOrder) {
  probes_add(std::make_index_sequence<std::size(k_probed)>());
  plant32(k_identity_copy, bus_read32(k_rom_identity));
  enum table { parts, link, after };
  struct Case {
    const char* name;
    uint32_t driver;
    uint8_t state;
    int32_t race_over;
    uint32_t flags;
    table expect;
    int rows;
  } cases[] = {
      {"single race running", k_fn_hud_update, 21, 0, 1, parts, 4},
      {"single race over", k_fn_hud_update, 21, -1, 1, after, 4},
      {"single race, the HUD inactive", k_fn_hud_update, 21, 0, 0, parts, 0},
      {"linked race run, whatever the race-over word", k_fn_hud_update_link, 21, -1, 1, link, 4},
      {"linked race after the race run", k_fn_hud_update_link, 22, 0, 1, after, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    plant8(k_crom_bank, 0);
    plant8(k_state_running, c.state);
    plant32(k_race_over, uint32_t(c.race_over));
    plant32(k_record + k_hud_flags, c.flags);
    kt_ctx.r[12] = k_record;
    kt_ctx.r[16] = 0x1234;
    const uint32_t sp = kt_ctx.r[1];
    kt_call(c.driver);
    EXPECT_EQ(g_calls, c.expect == parts  ? calls_of(HUD_PARTS, k_record, k_car)
                       : c.expect == link ? calls_of(HUD_PARTS_LINK, k_record, k_car)
                                          : calls_of(HUD_PARTS_AFTER, k_record, k_car));
    EXPECT_EQ(kaltorrecomp_port_hud_get(nullptr), c.rows);
    EXPECT_EQ(kt_ctx.r[16], 0x1234u);
    EXPECT_EQ(kt_ctx.r[1], sp);
    EXPECT_EQ(kt_r8(k_crom_bank), k_hud_crom_bank);
  }
}

// The start: the driver by the link byte and the racers, the linked set-up
// with the racer count and the catch-up notice, the cleared words.
TEST_F(Hud, TheStartChoosesTheDriverAndItsSetUp) {
  struct Case {
    const char* name;
    uint8_t link, racers;
    uint32_t driver;
    std::vector<std::pair<uint32_t, std::string>> texts;
  } cases[] = {
      {"no link", 0, 0, k_fn_hud_update, {{at(54, 8), "K6"}, {at(10, 2), "L3"}}},
      {"a link with one unit racing", 1, 1, k_fn_hud_update, {{at(54, 8), "K6"}, {at(10, 2), "L3"}}},
      {"a linked race", 2, 3, k_fn_hud_update_link, {{at(54, 8), "U3"}, {at(10, 2), "L3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::command_list_reset();
    plant8(k_link_setting, c.link);
    plant8(k_link_racers, c.racers);
    plant32(k_race_cars, 6);
    plant8(k_race_laps, 3);
    plant32(k_catch_up_off, 1);
    for (uint32_t offset : {88u, 96u, 104u, 108u, 112u, 140u}) plant32(k_record + offset, 7);
    plant32(k_record + k_hud_flags, 0x0000000F);
    plant32(k_record + 4, 0x0000FFFF);
    hud_start(k_record);
    EXPECT_EQ(peek32(k_record + 12), c.driver);
    EXPECT_EQ(peek32(k_record + k_hud_flags), 0x00000007u);
    EXPECT_EQ(peek32(k_record + 4), 0x00000000u);  // the gear count, +6
    for (uint32_t offset : {88u, 96u, 104u, 108u, 112u, 140u}) {
      EXPECT_EQ(peek32(k_record + offset), 0u) << offset;
    }
    EXPECT_EQ(int32_t(peek32(k_record + k_hud_sect_fields)), -285);
    EXPECT_EQ(texts(), c.texts);
    // The catch-up notice is written straight into the cells of the linked
    // race alone.
    EXPECT_EQ(kt_r8(at(1, 1) ^ 2), c.link == 2 ? 'N' : 0);
  }
}

// The needle's turn: at rest, a quarter, above the top and below rest.
TEST_F(Hud, TheNeedleTurnsWithinItsRange) {
  plant8(k_chosen_car, 2);
  plant_f32(k_needle_factors + 8, 1.0f);
  struct Case {
    int32_t revs;
    uint16_t turn;
  } cases[] = {{0, 0x2800}, {0x2800, 0x0000}, {0x2000, 0x0800}, {100000, 0xD800}, {-5000, 0x2800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revs);
    plant32(k_car + k_car_shown_revs, uint32_t(c.revs));
    EXPECT_EQ(tacho_needle_turn(k_car), c.turn);
  }
}

// The trail's priming at a needle turn of 0: tip and base along the Y
// axis past the lift, the current matrix the caller's again.
TEST_F(Hud, TheStartPrimesTheNeedleTrail) {
  kt_test::program_window w = hud_image();
  w.table(k_needle_lift_k, {kt_float_bits(2.0f), kt_float_bits(3.0f)});
  w.table(k_needle_factors, {kt_float_bits(1.0f)});
  w.install();
  flow_ready();
  hud_ready();
  plant32(k_car + k_car_shown_revs, 0x2800);
  for (int i = 0; i < 12; i++) kt_ctx.f[20 + i] = 0.5 + i;
  hud_start(k_record);
  for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[20 + i], 0.5 + i) << i;
  const float base = 2.0f + 0.1f;
  EXPECT_EQ(peek_f32(k_record + 128), 0.0f);
  EXPECT_EQ(peek_f32(k_record + 132), 5.0f);
  EXPECT_EQ(peek_f32(k_record + 136), 0.0f);
  EXPECT_EQ(peek_f32(k_record + 156), 0.0f);
  EXPECT_EQ(peek_f32(k_record + 160), base);
  EXPECT_EQ(peek_f32(k_record + 164), 0.0f);
}

// The laps to run: a two-digit number starts a column further left.
TEST_F(Hud, TheLapTotalByDigits) {
  for (uint8_t laps : {9, 10}) {
    SCOPED_TRACE(int(laps));
    kt_test::command_list_reset();
    plant8(k_race_laps, laps);
    hud_draw_lap_total();
    EXPECT_EQ(texts(), (std::vector<std::pair<uint32_t, std::string>>{
                           {laps == 9 ? at(10, 2) : at(9, 2), (laps == 9 ? "L" : "W") +
                                                                  std::to_string(laps)}}));
    EXPECT_EQ(tiles(), (std::vector<kt_test::screen_op>{drawn(15, at(6, 1)), drawn(16, at(7, 2))}));
  }
}

}  // namespace
