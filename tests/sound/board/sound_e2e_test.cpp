// The whole sound path at once, over a synthetic program ROM and sample
// ROM, a music board image and an MP2 section the test makes: the game
// queues commands, the UART's transmit interrupt sends them, they enter
// SSP 1's MIDI input and the driver's queue, the foreground loop uploads an
// effect program and keys a voice that streams a sine from the sample ROM,
// the chips and the effect program make the samples, the mixer adds the
// music board's track, and the host's audio sink receives the frames. The
// frames are measured with sox, and the same 600 fields come out
// bit-identical with the threads on and off and across a save and load.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/core/hash.h"
#include "sound/dmb/dmb.h"
#include "sound/dmb/dmb_driver.h"
#include "sound/dmb/dmb_program.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/reset.h"
#include "sound/board/sound.h"
#include "tests/sound/driver/drv_an_rig.h"
#include "tests/sound/driver/game_queue.h"
#include "tests/sound/driver/note_program.h"
#include "tests/support/sound/dmb_image.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/sound/mpeg_fixture.h"
#include "tests/support/sound/sound_board.h"
#include "tests/support/runtime/state_file.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/sound/wav_measure.h"

namespace {

using kt_test::rd8;

constexpr int k_rate = 44100;
constexpr int k_fields = 600;
constexpr int k_save_field = 300;

// The program image's tables.
constexpr uint32_t k_dsp_table = 0x60A000;
constexpr uint32_t k_dsp_block = k_dsp_table + 0x40;
constexpr uint32_t k_dsp_program = 3;
// A chip's registers: the first program step's words and DSP output 0.
constexpr uint32_t k_reg_step_0 = 0x800;
constexpr uint32_t k_reg_efreg_0 = 0xEC0;

// The tone: one cycle of a sine every 40 bytes, 400 cycles looped, 8-bit
// in the sample ROM, played an octave down at FNS 0x200: 0.75 bytes a
// sample, so 44,100 x 0.75 / 40 = 826.875 Hz.
constexpr uint32_t k_period = 40;
constexpr uint32_t k_tone_bytes = k_period * 400;
constexpr uint32_t k_fns = 0x200;
constexpr uint32_t k_octave_down = 0xF;
constexpr double k_tone_hz = k_rate * ((1024.0 + k_fns) / 2048.0) / k_period;
// The pitch word the note's voice is given: the octave in bits 11-14.
constexpr uint32_t k_pitch_word = k_octave_down << 11 | k_fns;

// The music: a 440 Hz sine on the left (660 Hz on the right), MP2.
constexpr double k_music_hz = 440.0;
constexpr double k_music_seconds = 10.0;

// When the game queues its commands, by field (the sink's seconds follow
// from them: 766.68 frames a field).
constexpr int k_upload_field = 1;   // the effect program onto SSP 1's chip
constexpr int k_note_on_field = 3;  // the tone
constexpr int k_music_field = 110;  // music board track 1
constexpr int k_note_off_field = 300;  // the voice sounds until the save
constexpr uint32_t k_upload = 0xA00800 | k_dsp_program;
constexpr uint32_t k_note_on = 0x903C7F, k_note_off = 0x903C00;
constexpr uint32_t k_track_1 = 0xAF6F01;

// The effect program: COEF 0 = 0x7FF8 (a gain of 4095/4096), then zeros up
// to the first step; step 0 takes MIXS 0 times COEF 0, step 1 adds the
// result into EFREG 0, and zero steps fill the rest of the program. Its preset returns EFREG 0 at full level on the
// centre (slot 0's byte 0x17 = 0xE0).
void effect_program(kt_test::snd_program& p) {
  p.u32(k_rom_dsp_programs, k_dsp_table).u16(k_dsp_table, k_dsp_program);
  p.u16(k_dsp_table + 2 + 2 * k_dsp_program, k_dsp_block - k_dsp_table);
  const uint32_t image = k_dsp_block + 2;
  const uint8_t bytes[] = {
      0xE0, 0x7F, 0xF8,  // COEF 0
      0x8F, 0x7E,        // 127 zero words: COEF 1-63 and the ring addresses
      0x90, 0xE0, 0xA8, 0x00, 0x92, 0x90,  // step 0: X = MIXS 0, Y = COEF 0, B = 0
      0x90, 0x90, 0xE0, 0x10, 0x02, 0x90,  // step 1: EFREG 0 += the result
      0x8F, 0xFF, 0x8F, 0xF7,              // steps 2-127 zero: the write of step 126 starts the DSP
      0xF0,
  };
  for (uint32_t i = 0; i < sizeof bytes; i++) p.u8(image + i, bytes[i]);
  const uint32_t preset = image + ((sizeof bytes + 1) & ~1u);
  p.u16(k_dsp_block, preset - k_dsp_block);
  // One entry (type 1: parameter 0 into COEF 1), one variant of six bytes:
  // its data word, then the return list of one pair.
  p.u8(preset, 1).u16(preset + 2, 0).u8(preset + 4, 0).u8(preset + 5, 6).u8(preset + 6, 2);
  p.words(preset + 8, {0x0100, 0x0200});
  p.words(preset + 12, {0x0000, 0x0000, 0x00E0});
}

// The driver program's tables, its own reset, the closing instructions the
// system commands go on at, the effect program and the sample ROM.
void program_image(kt_test::snd_program& p) {
  p.own_routines();
  kt_test::note_program(p);
  // Every note an octave down, at one FNS whatever its semitone.
  for (uint32_t n = 0; n < 128; n++) p.u8(k_rom_keys + n, k_octave_down << 4 | (n % 12));
  for (uint32_t k = 0; k < 192; k++) p.u16(k_rom_fns + 2 * k, k_fns);
  kt_test::an_tails(p);
  effect_program(p);
  // Two stream buffers a chip.
  p.u8(k_rom_ld, 2);
  std::vector<uint8_t> rom(k_tone_bytes);
  for (uint32_t i = 0; i < k_tone_bytes; i++) {
    rom[i] = uint8_t(int8_t(std::lround(48.0 * std::sin(2 * 3.14159265358979323846 * (i % k_period) / k_period))));
  }
  p.samples(std::move(rom));
}

// After the reset: part 0 on channel 0 plays program 0, whose one layered
// record gives every note tone 0 at full send into MIXS 0; tone 0 streams
// the sine from the sample ROM, looping over all of it.
void program_records() {
  kt_test::note_part();
  snd_bus_wr8(kt_test::part_at(0) + part_record::psend, 0x07);
  snd_bus_wr32(k_ram_tones + 4, k_bus_sample_base);
  snd_bus_wr32(k_ram_tones + 8, 0x80000000u | k_tone_bytes);
  snd_bus_wr32(k_ram_tones + 12, k_bus_sample_base);
}

// The music board's image: track 1 plays the whole MP2 section once at
// full volume, in stereo.
kt_test::dmb_image_layout music_layout(uint32_t mpeg_bytes) {
  kt_test::dmb_image_layout layout;
  layout.sections = {{0, mpeg_bytes}};
  layout.tracks = {{.fade_in_step = 0, .volume = 0, .channel_mode = 0, .first_section = 0, .script = {0xF0}}};
  return layout;
}

// Where the sound's threads run in a run.
struct threads_case {
  const char* name;
  const char* sound_thread;  // KT_SOUND_THREAD
  const char* dmb_thread;    // KT_DMB_THREAD
  const char* dsp_thread;    // KT_DSP_THREAD
};
const threads_case k_all_on = {"every thread on", nullptr, nullptr, "1"};
const threads_case k_all_off = {"every thread off", "0", nullptr, "0"};
const threads_case k_board_only = {"the board's thread alone", nullptr, "0", "0"};
const threads_case k_dsp_only = {"the DSP's thread alone", "0", nullptr, "1"};

uint64_t frames_hash(const std::vector<int16_t>& stereo, size_t from = 0) {
  uint64_t h = k_fnv1a64_basis;
  for (size_t i = from; i < stereo.size(); i++) {
    const uint16_t v = uint16_t(stereo[i]);
    h = kt_fnv1a64_byte(kt_fnv1a64_byte(h, uint8_t(v)), uint8_t(v >> 8));
  }
  return h;
}

class SoundEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static kt_test::scratch_dir dir{"sound_e2e"};
    mpeg_ = kt_test::encode_sine(dir.path(), {"mp2 44.1 stereo", true, k_rate, 2, 192}, k_music_seconds, k_music_hz);
  }
  void TearDown() override {
    kt_test::game_queue_down();
    kt_test::snd_program::down();
    dmb_detach();
    dmbc_set_routines(nullptr, 0);
    kt_test::sound_board_down();
    kt_test::reset_board();
  }

  // Everything at power-on, the switches of the case set, the program up
  // and its reset run, the music board attached and booting, and the
  // game's queue ready.
  void up(const threads_case& threads) {
    ASSERT_FALSE(mpeg_.empty()) << "twolame made no MP2";
    kt_test::reset_board();
    kt_test::set_switch("KT_SOUND_THREAD", threads.sound_thread);
    kt_test::set_switch("KT_DMB_THREAD", threads.dmb_thread);
    kt_test::set_switch("KT_DSP_THREAD", threads.dsp_thread);
    program_ = kt_test::snd_program();
    program_image(program_);
    snd_cpu* cpu = program_.up();
    cpu->slice_limit = cpu->slice_length;
    for (int i = 0; i < 200000 && kt_test::rd16(k_ram_ok_word) != k_ok_word; i++) snd_driver_c()->run();
    ASSERT_EQ(kt_test::rd16(k_ram_ok_word), k_ok_word) << "the driver's reset ran";
    program_records();
    image_ = kt_test::dmb_program_image(music_layout(uint32_t(mpeg_.size())));
    sound_set_dmb_ops(dmb_board_ops());
    dmbp_install();
    sound_set_dmb(image_.data(), image_.size(), mpeg_.data(), mpeg_.size());
    ASSERT_EQ(dmb_present(), 1);
    kt_test::game_queue_up();
  }

  // Fields from..to-1, the game's commands queued at their fields; a check
  // may look at the board, idle, before each field.
  template <typename Check>
  void fields(int from, int to, Check check) {
    for (int f = from; f < to; f++) {
      const uint32_t command = f == k_upload_field    ? k_upload
                               : f == k_note_on_field ? k_note_on
                               : f == k_music_field   ? k_track_1
                               : f == k_note_off_field ? k_note_off
                                                       : 0;
      if (command) {
        ASSERT_TRUE(kt_test::game_queue_send(command)) << "field " << f;
      }
      check(f);
      sound_run_field();
    }
    sound_idle();
  }
  void fields(int from, int to) {
    fields(from, to, [](int) {});
  }

  static std::vector<int16_t> sink() { return kt_test::fake_audio().stereo; }

  static std::vector<uint8_t> mpeg_;
  kt_test::snd_program program_;
  std::vector<uint8_t> image_;
};

std::vector<uint8_t> SoundEndToEnd::mpeg_;

// The commands take the whole path and the sink hears them: the tone at
// the pitch its tone and FNS table give, then the music board's sine.
TEST_F(SoundEndToEnd, QueuedCommandsSoundThroughTheWholePath) {
  up(k_all_on);
  kt_test::keep_field_records();
  fields(0, k_fields, [](int f) {
    if (f == k_note_on_field + 10) {
      sound_idle();
      EXPECT_EQ(rd8(k_bus_ram1_base + k_ram_dsp_loaded), k_dsp_program) << "the effect program was uploaded";
      const uint32_t voice = k_ram_voices;
      EXPECT_EQ(rd8(voice + k_voice_flags) & (k_flag_keyed | k_flag_streaming), k_flag_keyed | k_flag_streaming)
          << "the note keyed a voice that streams from the sample ROM";
      EXPECT_EQ(kt_test::slot_word(0, 0, 0x10), k_pitch_word);
      // The effect program runs on the voice's send and its output is
      // returned into the chip's mix at the preset's level.
      EXPECT_EQ(kt_test::slot_word(0, 0, 0x16) & 0xFF, 0xE0u);
      EXPECT_EQ(snd_reg_read(0, k_reg_step_0 + 2), 0xA800u) << "step 0 in place";
      EXPECT_NE(snd_reg_read(0, k_reg_efreg_0), 0u) << "EFREG 0";
      EXPECT_EQ(dmb_record()->playing, 0) << "no music yet";
    }
    if (f == k_music_field + 20 || f == k_fields - 10) {
      sound_idle();
      EXPECT_EQ(dmb_record()->playing, 1) << "the music board plays track 1, field " << f;
    }
  });

  // The bytes left the UART and entered SSP 1, in order; the track's
  // command is announced to the custom soundtrack as a cue too.
  std::vector<std::string> bytes, cues;
  for (const std::string& e : kt_test::kept_event_texts()) {
    if (e.compare(0, 5, "byte ") == 0) bytes.push_back(e.substr(e.rfind(' ') + 1));
    if (e.compare(0, 4, "cue ") == 0) cues.push_back(e.substr(e.find(' ', 4) + 1));
  }
  EXPECT_EQ(bytes, (std::vector<std::string>{"A0", "08", "03", "90", "3C", "7F", "AF", "6F", "01", "90", "3C", "00"}));
  EXPECT_EQ(cues, std::vector<std::string>{"AF6F01 0"});
  // SSP 1 sounded while the tone played alone.
  const std::vector<kt_test::kept_field> kept = kt_test::kept_fields();
  ASSERT_EQ(kept.size(), size_t(k_fields));
  int32_t peak = 0;
  for (int f = k_note_on_field + 5; f < k_music_field; f++) {
    for (int32_t v : kept[size_t(f)].ssp1) peak = std::max(peak, std::abs(v));
  }
  EXPECT_GT(peak, 0);

  // The sink got every field, and they are not silent.
  const kt_test::audio_kept audio = kt_test::fake_audio();
  ASSERT_EQ(audio.blocks.size(), size_t(k_fields));
  bool sounded = false;
  for (int16_t s : audio.stereo) sounded |= s != 0;
  EXPECT_TRUE(sounded);

  // Measured as sound: the tone alone between its note on and the music,
  // the music alone after the note off's release.
  kt_test::scratch_dir dir{"sound_e2e_wav"};
  const std::string wav = dir / "mixed.wav";
  ASSERT_TRUE(kt_test::write_stereo_wav(wav, audio.stereo, k_rate));
  const double field_s = 766.6785 / k_rate;
  const double tone_from = (k_note_on_field + 10) * field_s, tone_s = (k_music_field - k_note_on_field - 12) * field_s;
  const double music_from = (k_note_off_field + 40) * field_s, music_s = (k_fields - k_note_off_field - 50) * field_s;
  const double tone_rms = kt_test::sox_rms(wav, tone_from, tone_s);
  const double music_rms = kt_test::sox_rms(wav, music_from, music_s, 1);
  EXPECT_GT(tone_rms, 0.01) << "the tone";
  EXPECT_GT(music_rms, 0.01) << "the music";
  const double tone_hz = kt_test::sox_dominant_hz(wav, tone_from, tone_s);
  EXPECT_NEAR(tone_hz, k_tone_hz, 0.02 * k_tone_hz);
  const double music_hz = kt_test::sox_dominant_hz(wav, music_from, music_s, 1);
  EXPECT_NEAR(music_hz, k_music_hz, 0.02 * k_music_hz);
  std::printf("tone: RMS %.4f at %.1f Hz (%.1f Hz wanted); music: RMS %.4f at %.1f Hz\n", tone_rms, tone_hz,
              k_tone_hz, music_rms, music_hz);
}

// The same 600 fields give the same samples whatever the threads, and a
// state saved at field 300 and loaded runs on to the same samples. The
// hash stays in the build's results, where the run over both builds
// compares it with the other build's.
TEST_F(SoundEndToEnd, SixHundredFieldsAreBitIdenticalWithAnyThreadsAndAcrossALoad) {
  up(k_all_off);
  fields(0, k_fields);
  const std::vector<int16_t> reference = sink();
  ASSERT_EQ(reference.size(), size_t(2 * 460007));
  const uint64_t hash = frames_hash(reference);

  for (const threads_case& threads : {k_all_on, k_board_only, k_dsp_only}) {
    SCOPED_TRACE(threads.name);
    TearDown();
    up(threads);
    kt_test::state_file saved;
    size_t at_save = 0;
    fields(0, k_save_field);
    at_save = sink().size();
    ASSERT_TRUE(saved.save({sound_state, sound_state_ext, sound_state_tail}).ok);
    fields(k_save_field, k_fields);
    const std::vector<int16_t> run = sink();
    EXPECT_EQ(frames_hash(run), hash);
    EXPECT_TRUE(run == reference);

    // Loaded, the second half again.
    ASSERT_TRUE(saved.load({sound_state, sound_state_ext, sound_state_tail}).ok);
    fields(k_save_field, k_fields);
    const std::vector<int16_t> again = sink();
    ASSERT_EQ(again.size(), run.size() + (run.size() - at_save));
    EXPECT_EQ(frames_hash(again, run.size()), frames_hash(reference, at_save)) << "the loaded state runs on alike";
  }

  const std::string results = VORN_GUEST_RESULTS;
  std::filesystem::create_directories(results);
  std::ofstream out(results + "/sound_e2e_hash.txt", std::ios::binary);
  char line[64];
  std::snprintf(line, sizeof line, "%016llx %zu\n", static_cast<unsigned long long>(hash), reference.size() / 2);
  out << line;
  out.close();
  EXPECT_TRUE(out) << "cannot write " << results;
}

}  // namespace

