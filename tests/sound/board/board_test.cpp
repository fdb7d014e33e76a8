// The sound board's spine: when it comes up, how many samples its fields
// make, how the guest's bytes are paced into SSP 1 and become line events,
// how it runs its driver and goes on without one that stopped, what SSP 1's
// callbacks reach, and what its main save-state part keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sound/board/board_records.h"
#include "sound/mix/cmusic.h"
#include "sound/dmb/dmb.h"
#include "sound/driver/cpu/charge.h"
#include "sound/ssp/front.h"
#include "sound/ssp/chip.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/console_capture.h"
#include "tests/support/sound/dmb_fake.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/sound/snd_program.h"
#include "tests/support/sound/sound_board.h"
#include "tests/support/sound/sound_driver_fake.h"
#include "tests/support/runtime/state_file.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::sound_threads;

class SoundBoard : public kt_test::GuestTest {
 protected:
  void TearDown() override { kt_test::sound_board_down(); }
};

void send(std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) sound_uart_write(0, b);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put_le32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*b)[at + i] = uint8_t(v >> (8 * i));
}

// ---- coming up ----

// A board that does not come up leaves every entry point idle: no thread,
// no audio, the UART an idle ready port. A program image it cannot use is
// named on the console with the reason; the switch goes unsaid.
TEST_F(SoundBoard, ARefusedBoardStartsNoThreadAndMakesNoSound) {
  const uint8_t program[16] = {};
  struct Case {
    const char* what;
    const uint8_t* program;
    uint64_t size;
    const char* no_sound;  // the switch's value, or null
    const char* says;      // on the console
  } cases[] = {
      {"no program", nullptr, 16, nullptr,
       "[sound] no sound board: the sound program image cannot be used (there is none); the game runs without "
       "sound\n"},
      {"a program shorter than its vectors", program, 15, nullptr,
       "[sound] no sound board: the sound program image cannot be used (it is shorter than the 68000's 16 bytes of "
       "reset vectors); the game runs without sound\n"},
      {"KT_NO_SOUND", program, 16, "1", ""},
      {"KT_NO_SOUND empty", program, 16, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::reset_board();
    kt_test::scoped_switch no_sound("KT_NO_SOUND", c.no_sound);
    {
      const kt_test::console_capture console;
      sound_init(c.program, c.size, nullptr, 0);
      EXPECT_EQ(console.text(), c.says);
    }
    EXPECT_FALSE(sound_present());
    send({0x90, 0x40, 0x7F});
    kt_test::sound_fields(3);
    EXPECT_FALSE(sound_board_threaded());
    EXPECT_FALSE(sound_mixer_threaded());
    EXPECT_TRUE(kt_test::fake_audio().blocks.empty());
    EXPECT_EQ(sound_uart_read(1), 5u);
  }
  kt_test::reset_board();
  ASSERT_TRUE(kt_test::sound_board_up());
  kt_test::sound_fields(3);
  EXPECT_TRUE(sound_board_threaded());
  EXPECT_TRUE(sound_mixer_threaded());
  EXPECT_EQ(kt_test::fake_audio().blocks.size(), 3u);
}

// Which threads the first field starts, by their switches.
TEST_F(SoundBoard, TheFirstFieldStartsTheThreadsItsSwitchesAllow) {
  struct Case {
    const char* what;
    const char* name;
    const char* value;
    bool board, mixer;
    const char* says;
  } cases[] = {
      {"default", "KT_SOUND_THREAD", nullptr, true, true,
       "[sound] the DMB and the mixer run on their own thread, a field behind the board (hardware thread -1)"},
      {"board inline", "KT_SOUND_THREAD", "0", false, false, ""},
      {"mixer on the board's thread", "KT_DMB_THREAD", "0", true, false,
       "[sound] the DMB and the mixer run on the board's thread (KT_DMB_THREAD=0 or a sound debug log)"},
      {"a replay self-test", "KT_SND_REPLAY", "1", true, false, "on the board's thread"},
      {"a DMB log", "KT_DMB_LOG", "dmb.log", true, false, "on the board's thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::reset_board();
    kt_test::scoped_switch sw(c.name, c.value);
    sound_init(kt_test::k_sound_program, sizeof kt_test::k_sound_program, nullptr, 0);
    kt_test::capture_log_begin();
    kt_test::sound_fields(2);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(sound_board_threaded(), c.board ? 1 : 0);
    EXPECT_EQ(sound_mixer_threaded(), c.mixer ? 1 : 0);
    EXPECT_EQ(log.find("[sound] the board runs on its own thread (KT_SOUND_THREAD=1)") != std::string::npos, c.board)
        << log;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(kt_test::fake_audio().frames(2), 766u + 767u);
  }
}

// The DSP passes get their own thread only by their switch and with blocks
// to hand it; the shut-down joins it, and the fields sound the same.
TEST_F(SoundBoard, TheDspThreadStartsOnlyByItsSwitchWithBlocks) {
  struct Case {
    const char* value;
    int block;  // 0: as start-up sets it
    bool runs;
    const char* says;
  };
  const Case cases[] = {
      {nullptr, 0, false, ""},
      {"0", 0, false, ""},
      {"1", 0, true, "[dsp] the SSP DSP passes on their own thread, a block of 64 behind the voices (KT_DSP_THREAD=1)"},
      {"1", 1, false, "[dsp] KT_DSP_THREAD: the DSP runs per sample (KT_DSP_BLOCK=1): no stage of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.value ? c.value : "unset") << " block " << c.block);
    kt_test::reset_board();
    kt_test::scoped_switch sw("KT_DSP_THREAD", c.value);
    sound_init(kt_test::k_sound_program, sizeof kt_test::k_sound_program, nullptr, 0);
    EXPECT_EQ(snd_dsp_block_get(), 64);
    if (c.block) snd_dsp_block_set(c.block);
    kt_test::capture_log_begin();
    kt_test::sound_fields(2);
    const std::string log = kt_test::capture_log_end();
    EXPECT_EQ(sn_dsp_async_on(), c.runs ? 1 : 0);
    EXPECT_EQ(log.find("[dsp]") != std::string::npos, c.says[0] != 0) << log;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    sound_shutdown();
    EXPECT_EQ(sn_dsp_async_on(), 0);
  }
}

// The shut-down joins both threads; later fields still make their sound,
// inline.
TEST_F(SoundBoard, AfterTheShutDownFieldsRunInline) {
  ASSERT_TRUE(kt_test::sound_board_up());
  kt_test::sound_fields(2);
  sound_shutdown();
  EXPECT_FALSE(sound_board_threaded());
  EXPECT_FALSE(sound_mixer_threaded());
  sound_run_field();
  EXPECT_EQ(kt_test::fake_audio().blocks.size(), 3u);
}

// RAM 1 starts with the program's 16 bytes of vectors and nothing more;
// RAM 2 is zero. An installed driver is reset; the music board is
// attached unless "KT_NO_DMB" says not.
TEST_F(SoundBoard, StartUpCopiesTheVectorsResetsTheDriverAndAttachesTheDmb) {
  uint8_t program[32];
  for (int i = 0; i < 32; i++) program[i] = uint8_t(0xA0 + i);
  const uint8_t mpeg[8] = {};
  sound_set_driver(kt_test::fresh_fake_driver());
  sound_set_dmb_ops(kt_test::fresh_fake_dmb());
  sound_init(program, sizeof program, nullptr, 0);
  sound_set_dmb(program, 24, mpeg, sizeof mpeg);
  ASSERT_TRUE(sound_present());
  EXPECT_EQ(kt_test::fake_driver().calls, std::vector<std::string>{"reset"});
  EXPECT_EQ(kt_test::fake_dmb().calls, std::vector<std::string>{"init 24 8"});
  EXPECT_EQ(kt_test::fake_dmb().program, program);

  kt_test::state_file file;
  ASSERT_TRUE(file.save({sound_state}).ok);
  EXPECT_EQ(file.block_sizes(), (std::vector<uint32_t>{0x80000, 0x80000, 552, 532, 7008, 7008, 592}));
  std::vector<std::vector<uint8_t>> blocks = file.blocks();
  std::vector<uint8_t> ram1(0x80000, 0);
  std::memcpy(ram1.data(), program, 16);
  EXPECT_TRUE(blocks[0] == ram1);
  EXPECT_TRUE(blocks[1] == std::vector<uint8_t>(0x80000, 0));

  kt_test::sound_board_down();
  kt_test::scoped_switch no_dmb("KT_NO_DMB", "1");
  sound_set_dmb_ops(kt_test::fresh_fake_dmb());
  sound_init(program, sizeof program, nullptr, 0);
  sound_set_dmb(program, 24, mpeg, sizeof mpeg);
  EXPECT_TRUE(kt_test::fake_dmb().calls.empty());
}

// ---- fields and samples ----

// 766.6785 samples a field: 10,000 fields make exactly 7,666,785, in
// fields of 766 and 767.
TEST_F(SoundBoard, TenThousandFieldsMakeTheirExactSampleCount) {
  ASSERT_TRUE(kt_test::sound_board_up());
  kt_test::sound_fields(10000);
  const kt_test::audio_kept audio = kt_test::fake_audio();
  ASSERT_EQ(audio.blocks.size(), 10000u);
  EXPECT_EQ(audio.frames(2), 7666785u);
  int long_fields = 0;
  for (const kt_test::audio_block& b : audio.blocks) {
    ASSERT_TRUE(b.frames == 766 || b.frames == 767) << b.frames;
    if (b.frames == 767) long_fields++;
  }
  EXPECT_EQ(long_fields, 6785);
}

// Batch mode resumes the driver once a field and runs its samples from the
// slice ends; per-sample mode resumes it once a sample. Either way the
// driver runs one slice per sample.
TEST_F(SoundBoard, TheDriverRunsOneSliceASampleInBothModes) {
  struct Case {
    const char* what;
    const char* batch;  // KT_SND_BATCH
    int runs;           // per three fields
    const char* says;
  } cases[] = {
      {"batch", nullptr, 3, "[sound] the 68000 driver runs a field per resume"},
      {"per sample", "0", 766 + 767 + 767, "[sound] the 68000 driver is resumed once per sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::reset_board();
    kt_test::scoped_switch batch("KT_SND_BATCH", c.batch);
    sound_set_driver(kt_test::fresh_fake_driver());
    ASSERT_TRUE(kt_test::sound_board_up());
    kt_test::fake_driver().calls.clear();
    kt_test::capture_log_begin();
    kt_test::sound_fields(3);
    std::string log = kt_test::capture_log_end();
    const kt_test::sound_driver_fake& fake = kt_test::fake_driver();
    EXPECT_EQ(fake.slices, 766u + 767u + 767u);
    EXPECT_EQ(int(fake.calls.size()), c.runs);
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(kt_test::fake_audio().frames(2), 766u + 767u + 767u);
    kt_test::sound_board_down();
  }
}

// A byte written during a field enters SSP 1 at the first sample of the
// board's field at which the pacing count wraps, every 14 samples from
// power-on and across fields; a refused byte is offered again 14 samples
// later and makes no line event until it is taken.
TEST_F(SoundBoard, BytesEnterSsp1FourteenSamplesApartAfterEachRefusal) {
  for (sound_threads threads : {sound_threads::inline_board, sound_threads::board_and_mixer}) {
    for (int refusals : {0, 1, 54, 60}) {
      SCOPED_TRACE(std::string(kt_test::sound_threads_name(threads)) + ", refused " + std::to_string(refusals));
      kt_test::reset_board();
      ASSERT_TRUE(kt_test::sound_board_up(threads));
      kt_test::keep_field_records();
      snd_midi_refuse_for_test(refusals);
      send({0x90, 0x40, 0x7F, 0x80, 0x01});
      kt_test::sound_fields(3);
      std::vector<std::string> want;
      const char* bytes[] = {"90", "40", "7F", "80", "01"};
      for (int j = 0; j < 5; j++) {
        want.push_back("byte " + std::to_string(13 + 14 * (refusals + j)) + " " + bytes[j]);
      }
      EXPECT_EQ(kt_test::kept_event_texts(), want);
      kt_test::sound_board_down();
    }
  }
}

// A field keeps 256 line events; a byte whose event finds the record full
// still enters SSP 1. (Records are not mixed here, so their events pile up
// from field to field.)
TEST_F(SoundBoard, TheLineEventPastTheRecordsRoomIsDroppedAndItsByteStillMoves) {
  ASSERT_TRUE(kt_test::sound_board_up(sound_threads::inline_board));
  kt_test::keep_field_records(false);
  for (int i = 0; i < 255; i++) sound_uart_write(0, uint8_t(i));
  kt_test::sound_fields(5);  // 55 bytes a field at most
  ASSERT_EQ(kt_test::kept_fields().back().events.size(), 255u);
  send({0xE0, 0xE1, 0xE2});
  kt_test::capture_log_begin();
  kt_test::sound_fields(1);
  std::string log = kt_test::capture_log_end();
  const kt_test::kept_field last = kt_test::kept_fields().back();
  ASSERT_EQ(last.events.size(), 256u);
  EXPECT_EQ(last.events[255].byte, 0xE0);
  EXPECT_NE(log.find("[sound] mix stage: more than 256 line events in a field (dropped)\n"), std::string::npos);

  // The command ring is empty: every byte was taken.
  kt_test::state_file file;
  ASSERT_TRUE(file.save({sound_state}).ok);
  const std::vector<uint8_t> board = file.blocks()[2];
  EXPECT_EQ(le32(board, 264), le32(board, 268));
}

// ---- a driver program that stops ----

constexpr uint32_t k_wave = 0x10000;  // in sound RAM 1

// SSP 1's slot 0 keyed on over a looping wave of constant bytes at full
// direct level: a chip that runs makes a steady sound of it.
void key_a_steady_voice() {
  for (uint32_t i = 0; i < 0x100; i++) sound_board_memory()->ram1[k_wave + i] = 64;
  const auto slot = [](uint32_t word, uint32_t value) { snd_reg_write(0, word, value, 0xFFFF); };
  snd_reg_write(0, 0x400, 15, 0xFFFF);  // MVOL
  slot(0x00, 0x20 | (k_wave >> 16));    // looping, the start's top bits
  slot(0x02, k_wave & 0xFFFF);
  slot(0x04, 0x10);
  slot(0x06, 0x80);
  slot(0x08, 31);      // attack in one sample
  slot(0x0A, 0x3FE0);  // decay 1 holds the level
  slot(0x16, 0xE000);  // DISDL 7
  slot(0x00, 0x20 | (k_wave >> 16) | 0x1800);  // KYONB with a key execute
}

// A program that runs and never stops: it charges its cycles forever.
uint32_t runs_for_ever(snd_cpu* cpu) {
  for (;;) snd_cy(cpu, 8);
}

bool silent(const kt_test::kept_field& f) {
  for (int32_t v : f.ssp1) {
    if (v) return false;
  }
  for (int32_t v : f.ssp2) {
    if (v) return false;
  }
  return true;
}

// A driver program whose reset vector points where no routine stands stops
// in its first slice: the board says so once on the console and runs on
// silent, its fields made whole and the guest's bytes still taken (they
// reach the music board's line); the chips the program set up would sound
// otherwise. Save states, the shut-down and the fields inline after it go
// on as for a board without a driver, and never say it again.
TEST_F(SoundBoard, ADriverProgramThatStopsIsToldOnceAndTheBoardRunsOnSilent) {
  const std::string told =
      "[sound] the sound program image failed: no routine for pc 600100 (a7 0007F000). The sound board stops, and "
      "the game runs on without sound\n";
  for (bool stops : {false, true}) {
    SCOPED_TRACE(stops ? "a program that stops" : "a program that runs");
    kt_test::reset_board();
    kt_test::snd_program p;
    p.reset(0x7F000, 0x600100).words(0x600100, {0x4E71});  // a nop, which no routine stands for
    if (!stops) p.routine(0x600100, runs_for_ever);
    p.up();
    key_a_steady_voice();
    kt_test::keep_field_records();
    const kt_test::console_capture console;
    send({0x90, 0x40, 0x7F});
    kt_test::sound_fields(3);
    ASSERT_TRUE(sound_board_threaded());
    std::vector<kt_test::kept_field> fields = kt_test::kept_fields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].samples + fields[1].samples + fields[2].samples, 766u + 767u + 767u);
    EXPECT_EQ(kt_test::kept_event_texts(), (std::vector<std::string>{"byte 13 90", "byte 27 40", "byte 41 7F"}));
    if (!stops) {
      EXPECT_FALSE(silent(fields[1])) << "the voice sounds while the program runs";
      EXPECT_EQ(console.text(), "");
      kt_test::snd_program::down();
      continue;
    }
    for (const kt_test::kept_field& f : fields) EXPECT_TRUE(silent(f));
    EXPECT_EQ(console.count(told), 1) << console.text();

    kt_test::state_file file;
    ASSERT_TRUE(file.save({sound_state, sound_state_ext, sound_state_tail}).ok);
    kt_test::sound_fields(2);
    ASSERT_TRUE(file.check({sound_state, sound_state_ext, sound_state_tail}).ok);
    ASSERT_TRUE(file.load({sound_state, sound_state_ext, sound_state_tail}).ok);
    kt_test::sound_fields(2);
    sound_shutdown();
    EXPECT_FALSE(sound_board_threaded());
    EXPECT_FALSE(sound_mixer_threaded());
    send({0x80});
    kt_test::sound_fields(30);
    fields = kt_test::kept_fields();
    ASSERT_EQ(fields.size(), 37u);
    for (const kt_test::kept_field& f : fields) EXPECT_TRUE(silent(f));
    ASSERT_EQ(fields[7].events.size(), 1u) << "the byte sent after the seventh field is taken in the eighth";
    EXPECT_EQ(fields[7].events[0].byte, 0x80);
    EXPECT_EQ(console.count(told), 1) << console.text();
    kt_test::snd_program::down();
  }
}

// ---- SSP 1's callbacks ----

// The driver is handed the highest level SSP 1 asserts each time a level
// changes; levels outside 1..7 are ignored.
TEST_F(SoundBoard, TheDriverSeesTheHighestInterruptLevelAsserted) {
  sound_set_driver(kt_test::fresh_fake_driver());
  ASSERT_TRUE(kt_test::sound_board_up());
  kt_test::fake_driver().calls.clear();
  struct Step {
    int level, raised;
  } steps[] = {{3, 1}, {5, 1}, {0, 1}, {8, 1}, {-1, 0}, {5, 0}, {1, 1}, {3, 0}, {1, 0}, {7, 1}};
  for (const Step& s : steps) ssp1_irq(s.level, s.raised);
  const std::vector<std::string> want = {"set_irq 3", "set_irq 5", "set_irq 3", "set_irq 3",
                                         "set_irq 1", "set_irq 0", "set_irq 7"};
  EXPECT_EQ(kt_test::fake_driver().calls, want);
}

// Bytes out of SSP 1's MIDI output reach the guest's receive ring at the
// next field's start; the reply ring holds 255 of them.
TEST_F(SoundBoard, Ssp1sMidiOutputReachesTheGuestAFieldLater) {
  ASSERT_TRUE(kt_test::sound_board_up());
  for (int i = 0; i < 300; i++) ssp1_midi_out(uint8_t(i));
  EXPECT_EQ(sound_uart_read(1), 5u) << "nothing to read before the field";
  sound_run_field();
  EXPECT_EQ(sound_uart_read(1), 7u);
  for (int i = 0; i < 255; i++) ASSERT_EQ(sound_uart_read(0), uint32_t(i)) << i;
  EXPECT_EQ(sound_uart_read(1), 5u);
  EXPECT_EQ(sound_uart_read(0), 0u);
}

// ---- the main save-state part ----

// The 68000's record: the registers and the status word as its fields, and
// on load the rebuilt status word handed back at the next field with the
// interrupt level SSP 1 asserts.
TEST_F(SoundBoard, The68000sRecordKeepsItsRegistersAndFlags) {
  struct Case {
    uint16_t status;   // as saved
    uint16_t loaded;   // as rebuilt: the trace bit is not kept
    uint32_t fields[7];  // supervisor, X, N, not-Z, V, C, mask
  } cases[] = {
      {0x0000, 0x0000, {0, 0, 0, 1, 0, 0, 0}},
      {0x2704, 0x2704, {1, 0, 0, 0, 0, 0, 0x700}},
      {0x231F, 0x231F, {1, 0x100, 0x80, 0, 0x80, 0x100, 0x300}},
      {0xA500, 0x2500, {1, 0, 0, 1, 0, 0, 0x500}},
  };
  const uint32_t offsets[7] = {0x154, 0x15C, 0x160, 0x164, 0x168, 0x16C, 0x170};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    kt_test::reset_board();
    sound_set_driver(kt_test::fresh_fake_driver());
    ASSERT_TRUE(kt_test::sound_board_up());
    kt_test::sound_driver_fake& fake = kt_test::fake_driver();
    for (int i = 0; i < 16; i++) fake.registers[i] = int32_t(0x11111111u * uint32_t(i % 15 + 1) + uint32_t(i));
    fake.status = c.status;
    fake.pc = 0x601BD4;
    ssp1_irq(4, 1);
    kt_test::state_file file;
    ASSERT_TRUE(file.save({sound_state}).ok);
    const std::vector<uint8_t> rec = file.blocks()[6];
    for (int i = 0; i < 16; i++) EXPECT_EQ(le32(rec, 4 + 4 * i), uint32_t(fake.registers[i])) << i;
    EXPECT_EQ(le32(rec, 0x88), 0x601BD4u);
    for (int i = 0; i < 7; i++) EXPECT_EQ(le32(rec, offsets[i]), c.fields[i]) << std::hex << offsets[i];
    EXPECT_EQ(le32(rec, 0), 0u);

    fake.calls.clear();
    ASSERT_TRUE(file.load({sound_state}).ok);
    EXPECT_TRUE(fake.calls.empty()) << "the load waits for the next field";
    sound_run_field();
    sound_idle();
    char set_cpu[48];
    std::snprintf(set_cpu, sizeof set_cpu, "set_cpu sr %04X pc 601BD4", unsigned(c.loaded));
    ASSERT_GE(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0], set_cpu);
    EXPECT_EQ(fake.calls[1], "set_irq 4");
    for (int i = 0; i < 16; i++) EXPECT_EQ(fake.loaded[i], fake.registers[i]) << i;
    kt_test::sound_board_down();
  }
}

// A file whose sound ends before its tail resumes the driver from the
// record in the tail's call; a check pass makes no load pending.
TEST_F(SoundBoard, AStateWithoutItsTailResumesTheDriverAtOnce) {
  sound_set_driver(kt_test::fresh_fake_driver());
  ASSERT_TRUE(kt_test::sound_board_up(sound_threads::inline_board));
  kt_test::fake_driver().pc = 0x600120;
  kt_test::state_file file;
  ASSERT_TRUE(file.save({sound_state}).ok);
  kt_test::fake_driver().calls.clear();
  ASSERT_TRUE(file.check({sound_state, sound_state_tail}).ok);
  ASSERT_TRUE(file.load({sound_state, sound_state_tail}).ok);
  EXPECT_EQ(kt_test::fake_driver().calls, (std::vector<std::string>{"set_cpu sr 0000 pc 600120", "set_irq 0"}));
  kt_test::fake_driver().calls.clear();
  sound_run_field();
  EXPECT_EQ(kt_test::fake_driver().calls, std::vector<std::string>{"run"}) << "nothing pending any more";
}

// Ring indices, the pacing count and the carried remainder of a loaded
// state are brought within their ranges, so that a damaged file cannot
// reach past a ring.
TEST_F(SoundBoard, ALoadedStateKeepsItsIndicesWithinTheirRings) {
  ASSERT_TRUE(kt_test::sound_board_up(sound_threads::inline_board));
  kt_test::state_file file;
  ASSERT_TRUE(file.save({sound_state}).ok);
  std::vector<std::vector<uint8_t>> blocks = file.blocks();
  put_le32(&blocks[2], 264, 0x1234);     // command read
  put_le32(&blocks[2], 268, 0xFFFF0037);  // command write
  put_le32(&blocks[2], 528, 300);
  put_le32(&blocks[2], 532, 0x80000001);
  put_le32(&blocks[2], 536, 41);  // pacing
  put_le32(&blocks[2], 544, 1500000);  // remainder
  put_le32(&blocks[3], 256, 0x1FF);
  put_le32(&blocks[3], 260, 0x100);
  put_le32(&blocks[3], 520, 0xFFFFFFFF);
  put_le32(&blocks[3], 524, 0x2FE);
  kt_test::state_file damaged;
  damaged.code(blocks);
  ASSERT_TRUE(damaged.load({sound_state}).ok);
  ASSERT_TRUE(file.save({sound_state}).ok);
  blocks = file.blocks();
  EXPECT_EQ(le32(blocks[2], 264), 0x34u);
  EXPECT_EQ(le32(blocks[2], 268), 0x37u);
  EXPECT_EQ(le32(blocks[2], 528), 44u);
  EXPECT_EQ(le32(blocks[2], 532), 1u);
  EXPECT_EQ(le32(blocks[2], 536), 41u % 14);
  EXPECT_EQ(le32(blocks[2], 544), 500000u);
  EXPECT_EQ(le32(blocks[3], 256), 0xFFu);
  EXPECT_EQ(le32(blocks[3], 260), 0u);
  EXPECT_EQ(le32(blocks[3], 520), 0xFFu);
  EXPECT_EQ(le32(blocks[3], 524), 0xFEu);
  // The rings work on from there: the reply ring's bytes reach the guest.
  sound_run_field();
  EXPECT_EQ(sound_uart_read(1) & 2u, 2u);
}

}  // namespace
