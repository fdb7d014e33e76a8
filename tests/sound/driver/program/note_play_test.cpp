// A note through the whole driver: the program up from its reset, a note
// on arriving at SSP 1's MIDI input, the interrupt queueing it, the
// foreground loop dispatching it to the note on, and the slot sounding a
// resident loop until the note off lets it decay; the same note sent by
// the game's sound-command queue through the UART and the board's fields.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/program/dsp_programs.h"
#include "sound/driver/program/irq.h"
#include "sound/driver/program/notes.h"
#include "sound/driver/program/reset.h"
#include "sound/driver/program/seq.h"
#include "sound/driver/program/system.h"
#include "sound/board/sound.h"
#include "tests/sound/driver/drv_rig.h"
#include "tests/sound/driver/game_queue.h"
#include "tests/sound/driver/note_program.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/sound_board.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::part_at;
using kt_test::rd8;

constexpr uint32_t k_sample = 0x10000;  // a square wave of 256 bytes, in RAM 1
constexpr uint32_t k_field_samples = 735;

class DriverNotePlay : public kt_test::DriverRig {
 protected:
  void program(kt_test::snd_program& p) override { kt_test::note_program(p); }
  void SetUp() override {
    DriverRig::SetUp();
    cpu_->slice_limit = cpu_->slice_length;
    for (int i = 0; i < 200000 && kt_test::rd16(k_ram_ok_word) != k_ok_word; i++) snd_driver_c()->run();
    ASSERT_EQ(kt_test::rd16(k_ram_ok_word), k_ok_word) << "the reset ran";
    kt_test::note_part();
    snd_bus_wr32(k_ram_tones + 4, 0x80000000 | k_sample);
    snd_bus_wr32(k_ram_tones + 8, 0x80000100);
    snd_bus_wr32(k_ram_tones + 12, k_sample);
    for (uint32_t i = 0; i < 0x100; i++) snd_bus_wr8(k_sample + i, i < 0x80 ? 0x60 : 0xA0);
  }
  // A field of samples, a slice of the program before each: the largest
  // magnitude SSP 1 gave.
  static int32_t field() {
    int32_t out[1][2];
    int32_t peak = 0;
    for (uint32_t i = 0; i < k_field_samples; i++) {
      snd_driver_c()->run();
      out[0][0] = out[0][1] = 0;
      snd_chip_sample(0, out, 0);
      peak = std::max({peak, std::abs(out[0][0]), std::abs(out[0][1])});
    }
    return peak;
  }
  static void send(uint8_t status, uint8_t note, uint8_t velocity) {
    for (uint8_t b : {status, note, velocity}) ASSERT_EQ(snd_midi_in(b), 1);
  }
};

TEST_F(DriverNotePlay, ANoteOnSoundsUntilItsNoteOffLetsItDecay) {
  EXPECT_EQ(field(), 0);
  send(0x90, 0x3C, 0x7F);
  int32_t peak = 0;
  for (int f = 0; f < 4; f++) peak = std::max(peak, field());
  EXPECT_GT(peak, 0) << "the note sounds";
  EXPECT_EQ(rd8(k_ram_voices + k_voice_flags) & k_flag_keyed, k_flag_keyed);
  send(0x90, 0x3C, 0x00);
  for (int f = 0; f < 6; f++) field();
  EXPECT_EQ(field(), 0) << "decayed to silence";
}

// The game's side in front: the guest queues the command, the UART's
// transmit interrupt (once a guest millisecond, taken through the
// program's external vector) sends its bytes, and each field's end moves
// them to the board, which offers them to SSP 1 and runs the driver and
// the chips inline.
class DriverCommandPlay : public DriverNotePlay {
 protected:
  void SetUp() override {
    kt_test::reset_board();
    kt_test::set_switch("KT_SOUND_THREAD", "0");
    DriverNotePlay::SetUp();
    kt_test::game_queue_up();
    kt_test::keep_field_records();
  }
  void TearDown() override {
    DriverNotePlay::TearDown();
    kt_test::sound_board_down();
    kt_test::game_queue_down();
  }
  // The largest magnitude of SSP 1's samples in n board fields.
  static int32_t fields(int n) {
    const size_t before = kt_test::kept_fields().size();
    kt_test::sound_fields(n);
    const std::vector<kt_test::kept_field> kept = kt_test::kept_fields();
    EXPECT_EQ(kept.size(), before + size_t(n));
    int32_t peak = 0;
    for (size_t f = before; f < kept.size(); f++) {
      for (int32_t v : kept[f].ssp1) peak = std::max(peak, std::abs(v));
    }
    return peak;
  }
};

TEST_F(DriverCommandPlay, AQueuedCommandSoundsThroughTheUartUntilItsNoteOff) {
  EXPECT_EQ(fields(1), 0);
  ASSERT_TRUE(kt_test::game_queue_send(0x903C7F));
  EXPECT_GT(fields(4), 0) << "the note sounds";
  EXPECT_EQ(rd8(k_ram_voices + k_voice_flags) & k_flag_keyed, k_flag_keyed);
  std::vector<std::string> bytes;
  for (const std::string& e : kt_test::kept_event_texts()) bytes.push_back(e.substr(e.rfind(' ') + 1));
  EXPECT_EQ(bytes, (std::vector<std::string>{"90", "3C", "7F"})) << "SSP 1 got the command's bytes";
  ASSERT_TRUE(kt_test::game_queue_send(0x903C00));
  fields(6);
  EXPECT_EQ(fields(1), 0) << "decayed to silence";
}

// The same part playing a long sample streamed from the sample ROM: 8-bit
// at one sample a sample, so the ring must be refilled 735 bytes a field,
// and it holds the sample's bytes behind each refill.
class DriverStreamPlay : public DriverNotePlay {
 protected:
  static constexpr uint32_t k_rom_bytes = 0x40000;
  static uint8_t rom_byte(uint32_t i) { return uint8_t(0x40 + (i * 13 ^ i >> 7) % 0x80); }
  void program(kt_test::snd_program& p) override {
    DriverNotePlay::program(p);
    std::vector<uint8_t> rom(k_rom_bytes);
    for (uint32_t i = 0; i < k_rom_bytes; i++) rom[i] = rom_byte(i);
    p.samples(std::move(rom)).u8(k_rom_ld, 2);
    for (uint32_t n = 0; n < 128; n++) p.u8(k_rom_keys + n, n % 12);
    for (uint32_t k = 0; k < 192; k++) p.u16(k_rom_fns + 2 * k, 0);
  }
  void SetUp() override {
    DriverNotePlay::SetUp();
    snd_bus_wr32(k_ram_tones + 4, k_bus_sample_base);
    snd_bus_wr32(k_ram_tones + 8, k_rom_bytes);
    snd_bus_wr32(k_ram_tones + 12, 0);
  }
};

TEST_F(DriverStreamPlay, TheRingKeepsPaceWithAStreamedSample) {
  send(0x90, 0x3C, 0x7F);
  field();
  const uint32_t v = k_ram_voices;
  ASSERT_EQ(rd8(v + k_voice_flags) & k_flag_streaming, k_flag_streaming);
  const uint32_t r = k_ram_streams;
  const uint32_t ring = kt_test::rd32(r + k_stream_ring);
  for (int f = 1; f <= 200; f++) {
    EXPECT_GT(field(), 0) << f;
    const uint32_t streamed = kt_test::rd32(r + k_stream_source) - k_bus_sample_base;
    // Ahead of the player (one sample a sample since the note's field),
    // by no more than the ring and a refill.
    ASSERT_GE(streamed, k_field_samples * uint32_t(f)) << f;
    ASSERT_LE(streamed, k_field_samples * uint32_t(f) + 0x2400) << f;
    EXPECT_EQ((kt_test::rd32(r + k_stream_write) - ring) & 0x1FFF, streamed & 0x1FFF) << f;
    for (uint32_t n = streamed - 0x1000; n < streamed; n++) {
      ASSERT_EQ(rd8(ring + (n & 0x1FFF)), rom_byte(n)) << f << " " << n;
    }
    EXPECT_EQ(rd8(r + k_stream_flags) & 0x80, 0x80u) << f;
  }
}


// A sequence started by the game: the system command 0xA0 0x10 0x00 sent
// through the UART starts effect sequence 0 of group 0, whose stream the
// timer A tick plays into the command queue: two notes one after the
// other, each sounding through SSP 1 until its note off.
class DriverSequencePlay : public DriverCommandPlay {
 protected:
  static constexpr uint32_t k_sequences = 0x60C000;
  static constexpr uint32_t k_header = k_sequences + 0x10;
  void program(kt_test::snd_program& p) override {
    DriverCommandPlay::program(p);
    // Timer A (bit 6) at level 3 beside MIDI in at level 5, a tick every
    // 64 samples.
    p.u16(k_rom_irq_words, 0x00C0).u16(k_rom_timer_a, 0x00C0);
    p.u16(k_rom_irq_words + 2 * 3, 0x0048).u16(k_rom_irq_words + 2 * 6, 0x0048);
    p.u16(k_rom_irq_words + 2 * 7, 0x0040).u16(k_rom_irq_words + 2 * 8, 0x0008);
    p.autovector(3, k_pc_h_timer_a);
    p.words(k_pc_timer_tail, {0x46FC, 0x2700, 0x4E73});
    p.words(k_pc_an_effect_end, {0x46FC, 0x2000, 0x4E75});
    // One group of one sequence: an effect routed to the queue. Note 0x3C
    // for 20 ticks, then note 0x40 for 20 ticks, then the end of track.
    p.u32(k_rom_sequences, k_sequences).u16(k_sequences, 0).u16(k_sequences + 2, 4);
    p.u16(k_sequences + 4, 0).u16(k_sequences + 6, k_header - k_sequences);
    const uint8_t stream[] = {0xC0, 0x90, 0x3C, 0x7F, 20, 0x3C, 0x00, 0x00, 0x40, 0x7F, 20,
                              0x40, 0x00, 0x01, 0xFF, 0x2F, 0x00};
    for (uint32_t i = 0; i < sizeof stream; i++) p.u8(k_header + i, stream[i]);
  }
  static uint32_t keyed(uint32_t k) { return rd8(k_ram_voices + k_record_bytes * k + k_voice_flags) & k_flag_keyed; }
  static uint32_t key_of(uint32_t k) { return kt_test::rd16(k_ram_voices + k_record_bytes * k + k_voice_key) & 0xFF; }
};

TEST_F(DriverSequencePlay, AStartedSequencePlaysItsTwoNotesThroughTheQueue) {
  EXPECT_EQ(fields(1), 0);
  ASSERT_TRUE(kt_test::game_queue_send(0xA01000));
  EXPECT_GT(fields(1), 0) << "the first note sounds";
  EXPECT_EQ(rd8(k_track_table + 16 + track_record::tflags), 0xC0u) << "on effect track 1";
  EXPECT_EQ(keyed(0), k_flag_keyed);
  EXPECT_EQ(key_of(0), 0x3Cu);
  fields(2);
  EXPECT_EQ(rd8(k_track_table + 16 + track_record::tflags), 0xC0u);
  bool second = false;
  for (uint32_t k = 0; k < k_voices; k++) second |= keyed(k) && key_of(k) == 0x40;
  EXPECT_TRUE(second) << "the second note took a voice";
  EXPECT_GT(fields(1), 0);
  fields(8);
  EXPECT_EQ(rd8(k_track_table + 16 + track_record::tflags), 0u) << "the end of track stopped it";
  EXPECT_EQ(fields(1), 0) << "both notes decayed";
}

}  // namespace
