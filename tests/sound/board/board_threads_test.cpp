// The board's and the mixer's threads change nothing of what the board
// makes: the same guest traffic gives the same field records and the same
// frames inline, with the board's thread alone, and with both threads, with
// the driver resumed once a field or once a sample.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/dmb/dmb.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/sound_board.h"
#include "tests/support/sound/sound_driver_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::sound_threads;

// A music board whose output follows the bytes it is fed, so that the
// frames show when each byte arrived. It runs on the thread that mixes.
struct echo_board {
  uint8_t last = 0;
  int32_t bytes = 0;
};
echo_board g_echo;

void echo_midi(uint8_t byte) {
  g_echo.last = byte;
  g_echo.bytes++;
}

void echo_sample(int32_t* left, int32_t* right) {
  *left += int32_t(g_echo.last) * 16;
  *right -= g_echo.bytes;
}

void echo_none(kt_state_stream*) {}
int echo_present() { return 1; }
int echo_zero() { return 0; }
void echo_init(const uint8_t*, uint64_t, const uint8_t*, uint64_t) {}
void echo_reset() {}

const dmb_ops k_echo = {"echo board", echo_init, echo_reset, echo_present, echo_zero, echo_zero,
                        echo_midi,    echo_sample, echo_none, echo_none, [] {}};

// What a run of the board made.
struct run_result {
  std::vector<kt_test::kept_field> fields;
  std::vector<int16_t> frames;
  uint64_t slices = 0;
};

// 300 fields of seeded guest traffic: bytes in bursts, commands announced
// (cues among them) with the soundtrack option changing.
run_result run(sound_threads threads, const char* batch, uint32_t seed) {
  kt_test::reset_board();
  kt_test::scoped_switch batch_switch("KT_SND_BATCH", batch);
  g_echo = {};
  sound_set_dmb_ops(&k_echo);
  sound_set_driver(kt_test::fresh_fake_driver());
  EXPECT_TRUE(kt_test::sound_board_up(threads));
  kt_test::keep_field_records();
  kt_test::rng_t rng(seed);
  const uint32_t commands[] = {0xAF6F01, 0xA01000, 0x901234, 0xA01154, 0xB00740, 0xAF0000};
  for (int field = 0; field < 300; field++) {
    int ops = int(rng.bits(3));
    for (int op = 0; op < ops; op++) {
      if (rng.chance(0.6f)) {
        int n = 1 + int(rng.bits(3));
        for (int b = 0; b < n; b++) sound_uart_write(0, uint8_t(rng.bits(8)));
      } else {
        uint32_t command = commands[rng.bits(8) % 6];
        for (int shift = 16; shift >= 0; shift -= 8) sound_uart_write(0, uint8_t(command >> shift));
        kaltorrecomp_port_soundtrack(int(rng.bits(1)));
        kaltorrecomp_port_sound_cmd(command);
      }
    }
    sound_run_field();
  }
  sound_idle();
  run_result r{kt_test::kept_fields(), kt_test::fake_audio().stereo, kt_test::fake_driver().slices};
  kt_test::sound_board_down();
  return r;
}

class SoundBoardThreads : public kt_test::GuestTest {
 protected:
  void TearDown() override { kt_test::sound_board_down(); }
};

TEST_F(SoundBoardThreads, EveryThreadLayoutMakesTheSameFields) {
  struct Mode {
    sound_threads threads;
    const char* batch;
  } modes[] = {
      {sound_threads::inline_board, nullptr},
      {sound_threads::board_thread, nullptr},
      {sound_threads::board_and_mixer, nullptr},
      {sound_threads::board_and_mixer, "0"},
  };
  for (uint32_t seed : {1u, 77u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const run_result want = run(modes[0].threads, modes[0].batch, seed);
    ASSERT_EQ(want.fields.size(), 300u);
    size_t events = 0, cues = 0;
    for (const kt_test::kept_field& f : want.fields) {
      events += f.events.size();
      for (const snd_line_event& e : f.events) cues += e.kind == k_line_cue;
    }
    EXPECT_GT(events, 300u) << "the traffic reaches the board";
    EXPECT_GT(cues, 20u);
    EXPECT_EQ(want.frames.size(), 2 * want.slices);
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(kt_test::sound_threads_name(m.threads)) + (m.batch ? ", a resume a sample" : ""));
      const run_result got = run(m.threads, m.batch, seed);
      ASSERT_EQ(got.fields.size(), want.fields.size());
      for (size_t i = 0; i < got.fields.size(); i++) ASSERT_TRUE(got.fields[i] == want.fields[i]) << "field " << i;
      EXPECT_TRUE(got.frames == want.frames);
      EXPECT_EQ(got.slices, want.slices);
    }
  }
}

}  // namespace
