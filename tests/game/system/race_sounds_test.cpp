// The race sounds driven through a synthetic player car, the commands seen
// in the sound-command ring (nothing drains it here: interrupts stay off;
// each step takes what it queued and empties the ring again).
#include "game/system/race_sounds.h"

#include <cstdint>
#include <vector>

#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

using commands = std::vector<uint32_t>;

constexpr uint32_t k_car_at = 0x200000;
constexpr uint32_t k_other_at = 0x201000;
constexpr uint32_t k_model_at = 0x202000;

void plant_float(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }

class RaceSounds : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    sound_queue_reset();
    plant32(k_player_car, k_car_at);
  }

  // The commands queued since the last call, oldest first; the ring is
  // left empty.
  static commands taken() {
    commands out;
    uint32_t read = peek8(k_queue_read);
    for (uint32_t i = 0; i < peek8(k_queue_count); i++) {
      out.push_back(peek32(k_queue_ring + (read + 4 * i) % k_queue_ring_bytes));
    }
    plant8(k_queue_read, peek8(k_queue_write));
    plant8(k_queue_count, 0);
    return out;
  }

  // A routine by guest address with its argument in r16; returns r3.
  static uint32_t run(uint32_t routine, uint32_t r16 = 0) {
    kt_ctx.r[16] = r16;
    kt_call(routine);
    return kt_ctx.r[3];
  }
};

// ---- the engine
// -------------------------------------------------------------------------

// Engine speed 400 of 0..1000 at a scale of 127 is note 51 (50.8). The
// note goes out once; the load accumulator takes note - 96 on every update
// and reads the whole word, whose high half each update clears.
TEST_F(RaceSounds, AnUnchangedNoteSendsNothingButTheLoadStillMoves) {
  plant_float(k_engine_speed_scale, 1.0f);
  plant_float(k_note_scale, 127.0f);
  plant_float(k_model_at + 0x290, 0.0f);
  plant_float(k_model_at + 0x2D0, 1000.0f);
  car_record().u32(0x148, 400).u32(0x290, k_model_at).plant(k_car_at);
  plant8(k_chosen_car, 5);
  plant32(k_engine_load, 200);

  run(k_fn_engine_sound_update);
  EXPECT_EQ(taken(), (commands{0xA07033, 0xA47033}));
  EXPECT_EQ(peek8(k_engine_last_note), 51);
  EXPECT_EQ(peek32(k_engine_load), 155u);
  EXPECT_EQ(kt_ctx.r[6], 2u);  // the last queueing's count

  run(k_fn_engine_sound_update);
  EXPECT_EQ(taken(), commands{});
  EXPECT_EQ(peek32(k_engine_load), 110u);

  plant16(k_engine_load, 1);  // 0x10000 + 110 + 51 - 96 is above the top
  run(k_fn_engine_sound_update);
  EXPECT_EQ(taken(), commands{});
  EXPECT_EQ(peek32(k_engine_load), 3000u);

  // An empty engine range gives no number: the note is the lowest.
  plant_float(k_model_at + 0x2D0, 0.0f);
  run(k_fn_engine_sound_update);
  EXPECT_EQ(taken(), (commands{0xA07001, 0xA47001}));
  // So does a model record outside RAM, whose range is not read.
  plant_float(k_model_at + 0x2D0, 1000.0f);
  run(k_fn_engine_sound_update);
  EXPECT_EQ(taken(), (commands{0xA07033, 0xA47033}));
  car_record().u32(0x148, 400).u32(0x290, 0xF0040000).plant(k_car_at);
  run(k_fn_engine_sound_update);
  EXPECT_EQ(taken(), (commands{0xA07001, 0xA47001}));
}

// The level climbs by up to 2 and falls by exactly 1 a call toward the
// target, and stays within 112..127; a negative shift timer aims at 255.
TEST_F(RaceSounds, ThrottleLevelClimbsByTwoFallsByOneWithinItsRange) {
  struct step {
    uint8_t level;
    uint32_t target;
    int8_t shift_timer;
    uint8_t expect;
  };
  const step steps[] = {
      {127, 0, 0, 126},   {113, 0, 0, 112},   {112, 0, 0, 112},          {112, 255, 0, 114},
      {126, 255, 0, 127}, {127, 255, 0, 127}, {120, 121, 0, 121},        {120, 120, 0, 120},
      {120, 0, -1, 122},  {90, 0, 0, 112},    {120, 0xFFFFFFFF, 0, 119},
  };
  for (const step &s : steps) {
    SCOPED_TRACE(testing::Message() << int(s.level) << " toward " << s.target);
    car_record().u32(0xE4, s.target).u8(0x14C, uint8_t(s.shift_timer)).plant(k_car_at);
    plant8(k_throttle_level, s.level);
    run(k_fn_engine_note_throttle, 40);
    EXPECT_EQ(peek8(k_throttle_level), s.expect);
    EXPECT_EQ(taken(), (commands{0xA07028, 0xA47028, 0xA07500u | s.expect}));
  }
}

TEST_F(RaceSounds, ShiftCarSendsTheShiftCueOrTheLoadCue) {
  struct step {
    uint8_t shift_timer;
    uint32_t load;
    commands extra;
    uint32_t load_after;
  };
  const step steps[] = {
      {0x20, 5, {0xA01151}, 0}, {0x1F, 3000, {0xA01157}, 0}, {0x1F, 2999, {}, 2999}};
  for (const step &s : steps) {
    car_record().u8(0x14C, s.shift_timer).plant(k_car_at);
    plant32(k_engine_load, s.load);
    run(k_fn_engine_note_shift, 7);
    commands expect{0xA07007, 0xA47007};
    expect.insert(expect.end(), s.extra.begin(), s.extra.end());
    EXPECT_EQ(taken(), expect);
    EXPECT_EQ(peek32(k_engine_load), s.load_after);
  }
}

// ---- tyres and echo
// ---------------------------------------------------------------------

// A small slide gives level 12 while 0 is stored: the silence goes out
// every field. The surface is sent when it changes.
TEST_F(RaceSounds, TyreSilenceGoesOutEveryFieldWhileTheSlideIsSmall) {
  plant_float(k_tyre_scale, 100.0f);
  car_record car;
  car.u16(0x176, 0).u8(0xA1, 3);
  car.plant(k_car_at);
  run(k_fn_tyre_sound_update);
  EXPECT_EQ(taken(), (commands{0xA27000, 0xA17002}));
  for (int field = 0; field < 3; field++) {
    run(k_fn_tyre_sound_update);
    EXPECT_EQ(taken(), commands{0xA27000});
    EXPECT_EQ(peek8(k_tyre_last_level), 0);
  }
  car.u8(0xA1, 9).plant(k_car_at);
  run(k_fn_tyre_sound_update);
  EXPECT_EQ(taken(), (commands{0xA27000, 0xA1704F}));
  car.u8(0xA1, 0x80).plant(k_car_at);
  run(k_fn_tyre_sound_update);
  EXPECT_EQ(taken(), commands{0xA27000});
  EXPECT_EQ(peek8(k_surface_last), 0x4F);
}

TEST_F(RaceSounds, EchoRisesBySevenAndFallsByThirtyOne) {
  car_record car;
  car.u8(0x107, 0x02).plant(k_car_at);
  plant8(k_echo_level, 118);
  run(k_fn_track_echo_update, k_car_at);
  run(k_fn_track_echo_update, k_car_at);
  run(k_fn_track_echo_update, k_car_at);
  EXPECT_EQ(taken(), (commands{0xA3707D, 0xA3707F}));
  car.u8(0x107, 0).plant(k_car_at);
  for (int i = 0; i < 6; i++) run(k_fn_track_echo_update, k_car_at);
  EXPECT_EQ(taken(), (commands{0xA37060, 0xA37041, 0xA37022, 0xA37003, 0xA37000}));
}

// ---- the event cues
// ---------------------------------------------------------------------

// The scrape starts on 0x2B and ends on 0x01, each once; the car's byte
// comes first, then the three bytes at 0x107060.
TEST_F(RaceSounds, ScrapeStartsOnceAndEndsOnce) {
  struct step {
    uint8_t car_byte, second_byte;
    commands expect;
  };
  const step steps[] = {
      {0x2B, 0, {0xA01109}},    {0x2B, 0, {}}, {0x00, 0x2B, {}},         {0x00, 0, {}},
      {0x00, 0x01, {0xA0110A}}, {0x01, 0, {}}, {0x05, 0x2B, {0xA01109}}, {0x01, 0x2B, {0xA0110A}},
  };
  car_record car;
  for (const step &s : steps) {
    SCOPED_TRACE(testing::Message() << int(s.car_byte) << " " << int(s.second_byte));
    car.u8(0xA3, s.car_byte).plant(k_car_at);
    plant8(k_scrape_bytes + 1, s.second_byte);
    run(k_fn_scrape_sound);
    EXPECT_EQ(taken(), s.expect);
  }
  car.u32(0, 0x00010000).u8(0xA3, 0x2B).plant(k_car_at);
  run(k_fn_scrape_sound);
  EXPECT_EQ(taken(), commands{});
}

// Words 0xA01200 + i at the crash table. Speeds 100 and 150: d = 50.
TEST_F(RaceSounds, CrashVoiceWaitsForTheHitByteToClear) {
  for (uint32_t i = 0; i < 8; i++) plant32(k_crash_words_near + 4 * i, 0xA01200 + i);
  car_record car;
  car.u32(0x18, 100).u8(0x1F7, 0).plant(k_car_at);
  car_record().u32(0x18, 150).plant(k_other_at);
  plant32(k_crash_other, k_other_at);

  EXPECT_EQ(run(k_fn_crash_voice, k_car_at), 1u);
  EXPECT_EQ(taken(), commands{0xA01205});
  EXPECT_EQ(run(k_fn_crash_voice, k_car_at), 0u);
  EXPECT_EQ(taken(), commands{});
  car.u8(0x1F7, 0xFF).plant(k_car_at);
  EXPECT_EQ(run(k_fn_crash_voice, k_car_at), 0u);
  EXPECT_EQ(taken(), commands{});
  car.u8(0x1F7, 3).plant(k_car_at);
  EXPECT_EQ(run(k_fn_crash_voice, k_car_at), 1u);
  EXPECT_EQ(taken(), commands{0xA01205});
}

TEST_F(RaceSounds, CrashVoiceChoosesItsWordBySpeedDifference) {
  for (uint32_t i = 0; i < 8; i++) plant32(k_crash_words_near + 4 * i, 0xA01200 + i);
  struct step {
    uint8_t kind;
    int32_t other_speed;
    uint32_t word;
  };
  // The player drives at 1,000.
  const step steps[] = {
      {1, 1010, 0},
      {1, 989, 1},
      {1, 1030, 1},
      {1, 1031, 2},
      {1, 920, 2},
      {1, 919, 3},
      {0, 1040, 4},
      {0, 959, 5},
      {0, 1080, 5},
      {0, 1081, 6},
      {0, 880, 6},
      {0, 879, 7},
      {1, int32_t(0x80000000u + 1000), 3},  // the largest difference is no small one
  };
  for (const step &s : steps) {
    SCOPED_TRACE(testing::Message() << int(s.kind) << " " << s.other_speed);
    car_record().u32(0x18, 1000).u8(0x1F7, 0).plant(k_car_at);
    car_record().u32(0x18, uint32_t(s.other_speed)).plant(k_other_at);
    plant32(k_crash_other, k_other_at);
    plant8(k_crash_kind, s.kind);
    plant8(k_race_cue_flags, 0);
    EXPECT_EQ(run(k_fn_crash_voice, k_car_at), 1u);
    EXPECT_EQ(taken(), commands{0xA01200 + s.word});
  }
}

TEST_F(RaceSounds, RunoffSoundsOnceAndEndsWhenTheCarStops) {
  car_record car;
  car.u32(0x18, 50).u16(0x19E, 0x04).plant(k_car_at);
  run(k_fn_runoff_sound, k_car_at);
  run(k_fn_runoff_sound, k_car_at);
  EXPECT_EQ(taken(), (commands{0xA57408, 0xA5707F}));
  car.u16(0x19E, 0).u16(0x1A0, 0x08).plant(k_car_at);
  run(k_fn_runoff_sound, k_car_at);
  EXPECT_EQ(taken(), (commands{0xA57407, 0xA5707F}));
  car.u32(0x18, 0).plant(k_car_at);
  run(k_fn_runoff_sound, k_car_at);
  run(k_fn_runoff_sound, k_car_at);
  EXPECT_EQ(taken(), commands{0xA57000});
  EXPECT_EQ(peek8(k_race_cue_flags) & 0x06, 0);
}

TEST_F(RaceSounds, RaceStartSendsBothChannelsThenTheCarsTwoWords) {
  plant8(k_chosen_car, 2);
  plant32(k_start_commands + 16, 0xA01501);
  plant32(k_start_commands + 20, 0xA01502);
  plant32(k_engine_load, 0x12345678);
  run(k_fn_race_sound_start);
  EXPECT_EQ(taken(), (commands{0xA0755F, 0xA4755F, 0xA01501, 0xA01502}));
  EXPECT_EQ(peek32(k_engine_load), 0u);
}

// The single cues, each from its own field; a car outside RAM sends none.
TEST_F(RaceSounds, SingleCuesFollowTheirFields) {
  struct cue {
    const char *what;
    uint32_t routine;
    car_record car;
    uint8_t brake_bytes;
    commands expect;
  };
  const cue cues[] = {
      {"spin", k_fn_spin_voice, car_record().u8(0xB7, 0x1C), 0, {0xA01108}},
      {"spin, other side",
       k_fn_spin_voice,
       car_record().u8(0xB7, 0x1C).u16(0x1A2, 0x40),
       0,
       {0xA01107}},
      {"no spin", k_fn_spin_voice, car_record().u8(0xB7, 0x1B), 0, {}},
      {"1129", k_fn_cue_1129, car_record().u8(0xA2, 7), 0, {0xA01129}},
      {"114E", k_fn_cue_114E, car_record().u16(0xEE, 0x91), 0, {0xA0114E}},
      {"1116", k_fn_cue_1116, car_record(), 0x04, {0xA01116}},
      {"brake", k_fn_brake_hard_cue, car_record().u32(0x18, 150).u32(0xBC, 0xFF), 0, {0xA0114A}},
      {"brake, too slow", k_fn_brake_hard_cue, car_record().u32(0x18, 149).u32(0xBC, 0xFF), 0, {}},
      {"brake, byte negative",
       k_fn_brake_hard_cue,
       car_record().u32(0x18, 150).u32(0xBC, 0xFF),
       0x80,
       {}},
  };
  for (const cue &c : cues) {
    SCOPED_TRACE(c.what);
    c.car.plant(k_car_at);
    plant8(k_effect_status2, c.brake_bytes);
    plant8(k_race_cue_flags, 0);
    run(c.routine, k_car_at);
    EXPECT_EQ(taken(), c.expect);
    run(c.routine, 0xF0040000);
    EXPECT_EQ(taken(), c.routine == k_fn_cue_1116 ? c.expect : commands{});
  }
}

TEST_F(RaceSounds, BrakeCueOnceUntilTheConditionLapses) {
  car_record car;
  car.u32(0x18, 200).u32(0xBC, 0xFF).plant(k_car_at);
  run(k_fn_brake_hard_cue, k_car_at);
  run(k_fn_brake_hard_cue, k_car_at);
  EXPECT_EQ(taken(), commands{0xA0114A});
  car.u32(0xBC, 0).plant(k_car_at);
  run(k_fn_brake_hard_cue, k_car_at);
  car.u32(0xBC, 0xFF).plant(k_car_at);
  run(k_fn_brake_hard_cue, k_car_at);
  EXPECT_EQ(taken(), commands{0xA0114A});
}

// A camera of identity: near 1, far 100, half width 50. The point must lie
// within the box and nearer its sides than its far face.
TEST_F(RaceSounds, NearCameraCueOnlyInsideTheBox) {
  for (uint32_t i = 0; i < 12; i++) plant32(k_camera_matrix + 4 * i, 0);
  for (uint32_t i : {0, 4, 8}) plant_float(k_camera_matrix + 4 * i, 1.0f);
  plant_float(k_camera_near, 1.0f);
  plant_float(k_image_ten, 100.0f);
  plant_float(k_camera_wide, 50.0f);
  struct point {
    double x, y, z;
    uint32_t sent;
  };
  const point points[] = {{10, 10, 95, 1},  {-10, -10, 95, 1}, {10, 10, 50, 0}, {60, 10, 95, 0},
                          {10, 10, 100, 0}, {10, 4, 95, 0},    {10, 10, 0.5, 0}};
  for (const point &p : points) {
    SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
    kt_ctx.r[1] = 0x7F0000;
    kt_ctx.f[20] = 3.0;
    kt_ctx.r[3] = 0xA01600;
    kt_ctx.f[1] = p.x, kt_ctx.f[2] = p.y, kt_ctx.f[3] = p.z;
    kt_call(k_fn_cue_near_camera);
    EXPECT_EQ(kt_ctx.r[3], p.sent);
    EXPECT_EQ(taken(), p.sent ? commands{0xA01600} : commands{});
    EXPECT_EQ(kt_ctx.f[20], 3.0);  // the current matrix is kept
    EXPECT_EQ(kt_ctx.r[1], 0x7F0000u);
  }
}

// ---- course sounds, commentary, overtakes
// -----------------------------------------------

TEST_F(RaceSounds, CourseTwoSoundsEachCueOnceInEvery1024Frames) {
  std::vector<std::pair<uint32_t, uint32_t>> heard;
  for (uint32_t frame = 0; frame < 3 * 1024; frame++) {
    plant32(k_frame_counter, frame);
    run(k_fn_course2_sound);
    for (uint32_t c : taken()) heard.push_back({frame, c});
  }
  std::vector<std::pair<uint32_t, uint32_t>> expect;
  for (uint32_t base = 0; base < 3 * 1024; base += 1024) {
    expect.push_back({base + 128, 0xA01111});
    expect.push_back({base + 256, 0xA01110});
    expect.push_back({base + 512, 0xA01112});
  }
  EXPECT_EQ(heard, expect);
}

TEST_F(RaceSounds, CourseOneSoundsItsProgressOncePerValue) {
  plant8(k_state_running, 20);
  run(k_fn_course1_sound);
  EXPECT_EQ(taken(), commands{0xA7740A});
  plant8(k_state_running, 21);
  for (uint8_t p : {3, 4, 4, 10, 35, 36, 200}) {
    plant8(k_course1_progress, p);
    run(k_fn_course1_sound);
  }
  EXPECT_EQ(taken(), (commands{0xA77000, 0xA77018, 0xA7707C, 0xA7707F, 0xA7707F}));
}

// The table walk stops at its end word and at the end of RAM.
TEST_F(RaceSounds, CommentarySaysTheTablesCommandForTheCounter) {
  constexpr uint32_t table = 0x300000, counter = 0x300100;
  plant32(table, 0), plant32(table + 4, 0xA01300);
  plant32(table + 8, 2), plant32(table + 12, 0xA01302);
  plant32(table + 16, 0xFFFFFFFF), plant32(table + 20, 0xA01399);
  kt_ctx.r[3] = counter, kt_ctx.r[4] = table;
  kt_call(k_fn_commentary_say);
  EXPECT_EQ(kt_ctx.r[3], 1u);
  EXPECT_EQ(taken(), commands{0xA01300});
  EXPECT_EQ(peek32(k_commentary_hold), 228u);
  EXPECT_EQ(peek8(counter), 1);
  EXPECT_EQ(commentary_say(counter, table), 0u);
  plant8(counter, 0xFF);
  EXPECT_EQ(commentary_say(counter, table), 0u);
  EXPECT_EQ(commentary_say(counter, k_ram_size - 8), 0u);
  EXPECT_EQ(taken(), commands{});
}

TEST_F(RaceSounds, CommentaryWaitsOutItsHoldThenSpeaksTheFirstTally) {
  plant32(0x6BFB4, 0xFFFFFFFF);
  plant32(0x6BFE4, 0), plant32(0x6BFE8, 0xA01320), plant32(0x6BFEC, 0xFFFFFFFF);
  car_record car;
  car.plant(k_car_at);
  plant32(k_commentary_hold, 3);
  EXPECT_EQ(int32_t(run(k_fn_commentary_update, k_car_at)), -1);
  EXPECT_EQ(peek32(k_commentary_hold), 2u);
  EXPECT_EQ(int32_t(run(k_fn_commentary_update, k_car_at)), -1);
  EXPECT_EQ(taken(), commands{});
  EXPECT_EQ(run(k_fn_commentary_update, k_car_at), 1u);
  EXPECT_EQ(taken(), commands{0xA01320});
  EXPECT_EQ(peek32(k_commentary_hold), 228u);
  // The lap remark at 114 fields after the lap's start, once.
  car.u32(0xCC, 1000).plant(k_car_at);
  plant32(k_race_fields, 1114);
  plant8(k_race_cue_flags, 0x20);
  EXPECT_EQ(int32_t(run(k_fn_commentary_update, k_car_at)), -1);
  EXPECT_EQ(taken(), commands{0xA01156});
  EXPECT_EQ(peek8(k_race_cue_flags), 0);
}

// The car that was behind is now ahead: its grid slot picks the voice;
// an inactive car and a pointer outside RAM give nothing.
TEST_F(RaceSounds, OvertakeVoiceForACarThatChangedSides) {
  for (uint32_t i = 0; i < 4; i++) plant32(k_overtake_words + 4 * i, 0xA01400 + i);
  plant8(k_state_running, 21);
  car_record().u32(0, 1).u8(4, 6).plant(k_other_at);
  plant32(k_overtake_pair + 4, k_other_at);
  car_record().u32(0xC4, k_other_at).plant(k_car_at);
  run(k_fn_overtake_voice);
  EXPECT_EQ(taken(), commands{0xA01402});
  EXPECT_EQ(peek32(k_overtake_pair), k_other_at);
  EXPECT_EQ(peek32(k_overtake_pair + 4), 0u);
  car_record().u32(0xC8, k_other_at).plant(k_car_at);
  car_record().u32(0, 0).plant(k_other_at);
  run(k_fn_overtake_voice);
  EXPECT_EQ(taken(), commands{});
  plant32(k_overtake_pair, 0xF0040000);
  car_record().u32(0xC8, 0xF0040000).plant(k_car_at);
  run(k_fn_overtake_voice);
  EXPECT_EQ(taken(), commands{});
}

}  // namespace
