// The music-cue capture: which commands are cues, when the board releases a
// cue against the bytes it has moved into SSP 1, the ring's 63 entries, the
// soundtrack flag taken when the game announces the cue, and what a state
// load from another moment does to the cues waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/mix/cmusic.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/sound_board.h"
#include "tests/support/runtime/state_file.h"
#include "tests/support/runtime/switch_env.h"

namespace {

class SoundCues : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    ASSERT_TRUE(kt_test::sound_board_up(kt_test::sound_threads::inline_board));
    kt_test::keep_field_records();
  }
  void TearDown() override { kt_test::sound_board_down(); }
};

// The game's transmit routine: a command's three bytes, high byte first,
// then the announcement with the soundtrack option.
void send_command(uint32_t command, int soundtrack = 0) {
  for (int shift = 16; shift >= 0; shift -= 8) sound_uart_write(0, uint8_t(command >> shift));
  kaltorrecomp_port_soundtrack(soundtrack);
  kaltorrecomp_port_sound_cmd(command);
}

std::string byte_at(uint32_t sample, const char* byte) { return "byte " + std::to_string(sample) + " " + byte; }

// Sample of the n-th byte (from 0) to enter SSP 1 after power-on, when
// each is offered at its first chance: a byte is offered every 14 samples.
uint32_t nth_byte_sample(uint32_t n) { return 13 + 14 * n; }
// The first chance at or after a sample.
uint32_t next_offer(uint32_t sample) { return sample + (13 + 14 - sample % 14) % 14; }

TEST(CmIsCue, TestsTheCueBitsAndTheWholeWordOfTheAttractCue) {
  struct Case {
    uint32_t command;
    int cue;
  } cases[] = {
      {0xAF0000, 1},     {0xAF6F03, 1},     {0xAFFFFF, 1},     {0x01AF0000, 1},  // bits 16-23 0xAF
      {0xA01000, 1},     {0x01A01000, 0},   {0xFFA01000, 0},                     // the whole word
      {0xA00340, 1},     {0xFFA00340, 1},   {0xA00002, 1},     {0x12A00002, 1},  // low 24 bits
      {0xA01144, 1},     {0xA01154, 1},     {0x7FA01154, 1},                     // bit 4 ignored
      {0xA01164, 0},     {0xA01145, 0},     {0xA01010, 0},     {0xA00341, 0},
      {0x901234, 0},     {0xAE0000, 0},     {0x00AF, 0},       {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cm_is_cue(c.command), c.cue) << std::hex << c.command;
}

// A cue lands on the sample at which the last byte of its command enters
// SSP 1, after that byte; one announced with no byte in flight waits for
// the next byte that moves; a command that is no cue queues nothing.
TEST_F(SoundCues, ACueIsReleasedWithTheLastByteOfItsCommand) {
  kt_test::scoped_switch trace("KT_MUSIC_TRACE", "1");
  kt_test::capture_log_begin();
  send_command(0xA01000);
  send_command(0x901234);
  kaltorrecomp_port_sound_cmd(0x12AF6F03);  // nothing in flight after the six bytes
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[cue] field 0 cmd A01000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[cue] field 0 cmd 901234\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[cue] field 0 cmd AF6F03\n"), std::string::npos) << log;
  kt_test::sound_fields(2);
  const std::vector<std::string> sent = {
      byte_at(nth_byte_sample(0), "A0"), byte_at(nth_byte_sample(1), "10"), byte_at(nth_byte_sample(2), "00"),
      "cue " + std::to_string(nth_byte_sample(2)) + " A01000 0",
      byte_at(nth_byte_sample(3), "90"), byte_at(nth_byte_sample(4), "12"), byte_at(nth_byte_sample(5), "34"),
      "cue " + std::to_string(nth_byte_sample(5)) + " AF6F03 0",
  };
  EXPECT_EQ(kt_test::kept_event_texts(), sent);

  // Due already: released with the next byte, whenever that comes.
  kaltorrecomp_port_sound_cmd(0xA00340);
  kt_test::sound_fields(2);
  EXPECT_EQ(kt_test::kept_event_texts(), sent);
  sound_uart_write(0, 0x55);
  kt_test::sound_fields(1);
  std::vector<std::string> events = kt_test::kept_event_texts();
  ASSERT_EQ(events.size(), sent.size() + 2);
  const uint32_t at = next_offer(766 + 767 + 767 + 766);  // after the four fields before
  EXPECT_EQ(events[sent.size()], byte_at(at, "55"));
  EXPECT_EQ(events[sent.size() + 1], "cue " + std::to_string(at) + " A00340 0");
}

// 63 cues wait at most: the 64th is dropped, while its command's bytes
// still reach SSP 1; once the ring drains, cues queue again.
TEST_F(SoundCues, The64thWaitingCueIsDropped) {
  for (uint32_t i = 0; i < 64; i++) send_command(0xAF0000 + i);
  kt_test::sound_fields(5);
  std::vector<std::string> want;
  for (uint32_t i = 0; i < 64; i++) {
    for (uint32_t b = 0; b < 3; b++) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02X", unsigned(((0xAF0000 + i) >> (16 - 8 * b)) & 0xFF));
      want.push_back(byte_at(nth_byte_sample(3 * i + b), byte));
    }
    if (i < 63) {
      char cue[32];
      std::snprintf(cue, sizeof cue, "cue %u %06X 0", unsigned(nth_byte_sample(3 * i + 2)), unsigned(0xAF0000 + i));
      want.push_back(cue);
    }
  }
  EXPECT_EQ(kt_test::kept_event_texts(), want);

  send_command(0xAF1234);
  kt_test::sound_fields(1);
  std::vector<std::string> events = kt_test::kept_event_texts();
  ASSERT_EQ(events.size(), want.size() + 4);
  EXPECT_EQ(events.back().substr(0, 4), "cue ");
  EXPECT_NE(events.back().find(" AF1234 0"), std::string::npos);
}

// The flag a cue carries is the option when the game announced it, not
// when it is released.
TEST_F(SoundCues, TheSoundtrackFlagIsTakenAtTheAnnouncement) {
  send_command(0xAF6F06, 1);
  kaltorrecomp_port_soundtrack(0);
  send_command(0xAF6F05, 0);
  kaltorrecomp_port_soundtrack(1);
  kaltorrecomp_port_soundtrack(7);  // any nonzero option is on
  send_command(0xAF6F04, 7);
  kt_test::sound_fields(1);
  std::vector<std::string> cues;
  for (const std::string& e : kt_test::kept_event_texts()) {
    if (e.rfind("cue ", 0) == 0) cues.push_back(e.substr(e.find(' ', 4) + 1));
  }
  EXPECT_EQ(cues, (std::vector<std::string>{"AF6F06 1", "AF6F05 0", "AF6F04 1"}));
}

int g_stops;
void count_stop() { g_stops++; }
void no_cue(uint32_t, uint32_t) {}
void no_sample(int32_t*, int32_t*) {}
int no_mute() { return 0; }
const cm_stand_in k_counting_player = {no_cue, no_sample, no_mute, no_mute, count_stop};

// A state from another moment brings other rings: the cues waiting now are
// dropped and the custom track stopped, and later cues are released against
// the loaded rings. A check pass, and a load of this moment's own state,
// change nothing.
TEST_F(SoundCues, ALoadFromAnotherMomentDropsTheWaitingCues) {
  g_stops = 0;
  cm_set_stand_in(&k_counting_player);
  kt_test::state_file earlier;
  ASSERT_TRUE(earlier.save({sound_state}).ok);

  send_command(0xAF6F01);
  kt_test::state_file now;
  ASSERT_TRUE(now.save({sound_state}).ok);
  ASSERT_TRUE(earlier.check({sound_state}).ok);
  ASSERT_TRUE(now.load({sound_state}).ok);
  EXPECT_EQ(g_stops, 0);
  kt_test::sound_fields(1);
  EXPECT_EQ(kt_test::kept_event_texts().back(), "cue " + std::to_string(nth_byte_sample(2)) + " AF6F01 0");

  kt_test::keep_field_records();
  send_command(0xAF6F02);
  ASSERT_TRUE(earlier.load({sound_state}).ok);
  EXPECT_EQ(g_stops, 1);
  sound_uart_write(0, 0x11);
  send_command(0xAF6F03);
  kt_test::sound_fields(1);
  std::vector<std::string> events = kt_test::kept_event_texts();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], byte_at(nth_byte_sample(0), "11")) << "the loaded pacing starts afresh";
  EXPECT_EQ(events[4], "cue " + std::to_string(nth_byte_sample(3)) + " AF6F03 0");
}

}  // namespace
