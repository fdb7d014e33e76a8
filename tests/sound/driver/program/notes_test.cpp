// Note on and note off: the parts each reaches and the chip each serves,
// the key execute, the scan's choice of voices, the release's countdown
// and what each path costs on a table of one cycle a halfword.
#include "sound/driver/program/notes.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/program/note_on.h"
#include "tests/sound/driver/drv_rig.h"

namespace {

using kt_test::part_at;
using kt_test::rd16;
using kt_test::rd32;
using kt_test::rd8;
using kt_test::slot_at;
using kt_test::voice_at;

constexpr uint32_t k_entry = 0x4800;  // a queued message

// What the note-on body saw at each call.
struct body_call {
  uint32_t a0, d3, d5, a3, chip_base, mask;
  size_t writes_before;  // register writes made before it
};
std::vector<body_call> g_calls;

using kt_test::reg_write;
using kt_test::traced;
std::vector<reg_write>& g_writes = kt_test::traced_writes();

uint32_t recording_body(snd_cpu* cpu) {
  g_calls.push_back({uint32_t(cpu->a[0]), uint32_t(cpu->d[3]), uint32_t(cpu->d[5]),
                     uint32_t(cpu->a[3]), rd32(k_chip_base), uint32_t(cpu->sr) & 0x0700,
                     g_writes.size()});
  cpu->d[5] = 0x55;  // the loop's saved copy comes back
  return snd_rts(cpu);
}

class DriverNotes : public kt_test::DriverRig {
 protected:
  void program(kt_test::snd_program& p) override { p.cost_range(0x600838, 0x601210, 1); }
  void SetUp() override {
    DriverRig::SetUp();
    for (uint32_t i = 0; i < k_parts_max; i++) part(i, 0, 0);
    g_calls.clear();
    g_writes.clear();
    snd_api_set_trace(traced);
  }
  void TearDown() override {
    snd_api_set_trace(nullptr);
    DriverRig::TearDown();
  }
  // A voice of chip's slot k sounding key on channel (in place of the
  // rig's, which names its owning part).
  uint32_t voice(int chip, uint32_t k, uint32_t flags, uint32_t key, uint32_t channel) {
    const uint32_t v = voice_at(chip ? k_bus_ram2_base : k_bus_ram1_base, k);
    snd_bus_wr8(v + k_voice_flags, flags);
    snd_bus_wr16(v + k_voice_key, key);
    snd_bus_wr8(v + k_voice_channel, channel);
    return v;
  }
  // The message (status, note, velocity, key byte) queued, a3 on its
  // note and d5 its channel, as the dispatch leaves them.
  void message(uint32_t status, uint32_t note, uint32_t velocity, uint32_t key) {
    snd_bus_wr8(k_entry, status);
    snd_bus_wr8(k_entry + 1, note);
    snd_bus_wr8(k_entry + 2, velocity);
    snd_bus_wr8(k_entry + 3, key);
    cpu_->a[3] = int32_t(k_entry + 1);
    cpu_->d[5] = int32_t(status & 0x0F);
  }
  // The key offs written to word 0x00's high byte of chip's slots past
  // slot 0, which takes the key execute.
  std::vector<uint32_t> keyed_off(int chip) const {
    std::vector<uint32_t> slots;
    for (const reg_write& w : g_writes) {
      if (w.chip == chip && (w.address & 0x1F) == 0 && w.address > 0 && w.address < 0x400 && w.mask == 0xFF00 &&
          w.value >> 8 == 0x10) {
        slots.push_back(w.address >> 5);
      }
    }
    return slots;
  }
};

// Two parts of channel 3, one on each chip, between a part of channel 4
// and a free one of channel 3: the body runs twice in table order, each
// time with its part's chip and the mask at 2, then both chips execute
// their key states once, slot 0's own bits kept.
TEST_F(DriverNotes, ANoteOnRunsTheBodyForEachListeningPartThenExecutesBothChips) {
  kt_test::snd_stand_in(k_pc_h_note_on, recording_body);
  part(1, 4, 0x01);
  part(2, 3, 0x01);
  part(5, 3, 0x21);
  part(9, 3, 0x00);
  snd_voice_put(0, 0, 0x100, 0x08);
  g_writes.clear();
  message(0x93, 0x3C, 0x64, 0x07);
  cpu_->d[3] = int32_t(0xAAAAAAAAu);
  EXPECT_EQ(call(k_pc_h_midi_9n), k_return);
  ASSERT_EQ(g_calls.size(), 2u);
  const uint32_t chips[] = {0, k_bus_ram2_base};
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(g_calls[i].a0, part_at(i ? 5 : 2)) << i;
    EXPECT_EQ(g_calls[i].d3, 0x3Cu) << "the whole register: " << i;
    EXPECT_EQ(g_calls[i].d5, 3u) << i;
    EXPECT_EQ(g_calls[i].a3, k_entry + 3) << i;
    EXPECT_EQ(g_calls[i].chip_base, chips[i]) << i;
    EXPECT_EQ(g_calls[i].mask, 0x0200u) << i;
    EXPECT_EQ(g_calls[i].writes_before, 0u) << i;
  }
  EXPECT_EQ(rd16(k_note_key), 0x073Cu);
  EXPECT_EQ(rd8(k_note_velocity), 0x64u);
  ASSERT_EQ(g_writes.size(), 2u);
  EXPECT_EQ(g_writes[0].chip, 0);
  EXPECT_EQ(g_writes[0].value >> 8, 0x18u);
  EXPECT_EQ(g_writes[1].chip, 1);
  EXPECT_EQ(g_writes[1].value >> 8, 0x10u);
  for (const reg_write& w : g_writes) EXPECT_EQ(w.address, 0u);
  EXPECT_EQ(uint32_t(cpu_->d[5]), 3u) << "restored after each part";
  EXPECT_EQ(uint32_t(cpu_->d[7]) & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(uint32_t(cpu_->a[0]), k_ram_parts_end);
  EXPECT_EQ(uint32_t(cpu_->sr), 0x2000);
}

// The scan takes the voices sounding the key on the channel on the part's
// chip: not one being set up (0x10), held (0x02), released (0x20), of
// another key byte, of the sequencer's layer (channel 0xFF) or on the
// other chip; a timed, streamed or ramped one it does take. Two parts of
// the channel on the chips both release theirs.
TEST_F(DriverNotes, ANoteOffReleasesTheKeysSoundingVoicesOfEachPartsChip) {
  part(0, 3, 0x01);
  part(4, 3, 0x21);
  const uint32_t taken[] = {voice(0, 1, 0x40, 0x073C, 3), voice(0, 5, 0x41, 0x073C, 3),
                            voice(0, 9, 0xC4, 0x073C, 3), voice(1, 2, 0x40, 0x073C, 3)};
  const uint32_t left[] = {voice(0, 2, 0x50, 0x073C, 3), voice(0, 3, 0x42, 0x073C, 3),
                           voice(0, 4, 0x60, 0x073C, 3), voice(0, 6, 0x40, 0x003C, 3),
                           voice(0, 7, 0x40, 0x073C, 0xFF), voice(0, 8, 0x40, 0x073C, 4),
                           voice(0, 10, 0x40, 0x073D, 3)};
  std::vector<uint32_t> flags;
  for (uint32_t v : left) flags.push_back(rd8(v + k_voice_flags));
  message(0x83, 0x3C, 0x40, 0x07);
  EXPECT_EQ(call(k_pc_h_midi_8n), k_return);
  for (uint32_t v : taken) EXPECT_EQ(rd8(v + k_voice_flags) & 0x21, 0x21u) << std::hex << v;
  for (size_t i = 0; i < std::size(left); i++) EXPECT_EQ(rd8(left[i] + k_voice_flags), flags[i]) << i;
  EXPECT_EQ(keyed_off(0), (std::vector<uint32_t>{1, 5, 9}));
  EXPECT_EQ(keyed_off(1), (std::vector<uint32_t>{2}));
  EXPECT_EQ(uint32_t(cpu_->a[3]), k_entry + 1);
  EXPECT_EQ(uint32_t(cpu_->d[6]) & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(uint32_t(cpu_->a[0]), k_ram_parts_end);
  EXPECT_EQ(uint32_t(cpu_->d[3]) & 0xFFFF, 0x073Cu) << "the last scan's key";
  EXPECT_EQ(uint32_t(cpu_->d[7]) & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(uint32_t(cpu_->a[4]), k_bus_ram2_base + 0x800);
  EXPECT_EQ(uint32_t(cpu_->sr), 0x2000);
}

// Two parts of the channel on one chip: the first part's pedal holds the
// key's voices of both, and the second finds nothing left to release.
TEST_F(DriverNotes, TheFirstPartsSustainDecidesForTheChannelsVoicesOnItsChip) {
  part(0, 3, 0x41);
  part(1, 3, 0x01);
  const uint32_t a = voice(0, 1, 0x40, 0x3C, 3);
  const uint32_t b = voice(0, 2, 0x40, 0x3C, 3);
  message(0x83, 0x3C, 0x40, 0x00);
  EXPECT_EQ(call(k_pc_h_midi_8n), k_return);
  EXPECT_EQ(rd8(a + k_voice_flags), 0x42u);
  EXPECT_EQ(rd8(b + k_voice_flags), 0x42u);
  EXPECT_TRUE(keyed_off(0).empty());
}

// A note on of velocity 0 goes through the body into the scan: the key's
// voice is released, and the chips still execute their key states.
TEST_F(DriverNotes, ANoteOnOfVelocityZeroReleasesTheKey) {
  part(3, 9, 0x01);
  const uint32_t v = voice(0, 4, 0x40, 0x0050, 9);
  message(0x99, 0x50, 0x00, 0x00);
  EXPECT_EQ(call(k_pc_h_midi_9n), k_return);
  EXPECT_EQ(rd8(v + k_voice_flags), 0x61u);
  EXPECT_EQ(keyed_off(0), (std::vector<uint32_t>{4}));
  EXPECT_EQ(g_writes.back().chip, 1) << "the key execute last";
}

// The release: held under the part's pedal; else keyed off, released and
// counting down from its release time, a shorter countdown kept and a
// time of 0 finishing at the next tick.
TEST_F(DriverNotes, AReleaseHoldsOrCountsDownTheShorterTime) {
  struct Case {
    uint32_t part_flags, release, left;
    uint32_t flags_after, release_after, left_after;
  } const cases[] = {
      {0x41, 30, 50, 0x42, 30, 50}, {0x01, 0, 77, 0x61, 0, 1},   {0x01, 30, 50, 0x61, 30, 30},
      {0x01, 50, 30, 0x61, 50, 30}, {0x01, 20, 30, 0x61, 20, 20}, {0x01, 40, 0, 0x61, 40, 40},
  };
  for (const Case& c : cases) {
    g_writes.clear();
    part(0, 3, c.part_flags);
    const uint32_t v = voice(1, 6, 0x40, 0x3C, 3);
    snd_bus_wr16(v + k_voice_release, c.release);
    snd_bus_wr16(v + k_voice_countdown, c.left);
    cpu_->a[0] = int32_t(part_at(0));
    cpu_->a[4] = int32_t(v);
    cpu_->d[0] = int32_t(0xDDDD0000u);
    EXPECT_EQ(call(k_pc_h_voice_release), k_return);
    EXPECT_EQ(rd8(v + k_voice_flags), c.flags_after) << c.release << "/" << c.left;
    EXPECT_EQ(rd16(v + k_voice_release), c.release_after) << c.release << "/" << c.left;
    EXPECT_EQ(rd16(v + k_voice_countdown), c.left_after) << c.release << "/" << c.left;
    if (c.part_flags & k_part_sustain) {
      EXPECT_TRUE(g_writes.empty());
    } else {
      EXPECT_EQ(keyed_off(1), (std::vector<uint32_t>{6}));
      EXPECT_EQ(uint32_t(cpu_->a[5]), slot_at(1, 6));
      EXPECT_EQ(uint32_t(cpu_->d[0]), 0xDDDD0000u | c.release);
    }
  }
}

// The costs on the table of one cycle a halfword: the note on with one
// part on SSP 1 and a body that costs its rts; the note off with one part
// on SSP 2 releasing one voice.
TEST_F(DriverNotes, EachHandlerChargesItsCode) {
  kt_test::snd_stand_in(k_pc_h_note_on, recording_body);
  part(0, 5, 0x01);
  message(0x95, 0x3C, 0x64, 0x00);
  int32_t cycles = 0;
  call(k_pc_h_midi_9n, &cycles);
  const int32_t free_parts = 18 * 24 + 28;
  const int32_t on_part = 2 + 8 + 2 + 8 + 18 + 2 + 2 + 3 + 10 + 18 + 16 + 2 + 18 + 2 + 10;
  EXPECT_EQ(cycles, 11 + on_part + free_parts + 4 + 4 + 16) << "note on";

  part(0, 5, 0x21);
  const uint32_t v = voice(1, 0, 0x40, 0x3C, 5);
  snd_bus_wr16(v + k_voice_release, 40);
  snd_bus_wr16(v + k_voice_countdown, 0);
  message(0x85, 0x3C, 0x40, 0x00);
  call(k_pc_h_midi_8n, &cycles);
  const int32_t off_part = 2 + 8 + 2 + 8 + 2 + 2 + 3 + 8 + 4 + 10 + 18 + 10 + 2 + 2 + 10;
  const int32_t release = 3 + 10 + 13 + 8 + 2 + 10 + 2;
  const int32_t released = 6 + 8 + 2 + 8 + 2 + 8 + 18 + release + 16 + 2 + 10;
  const int32_t scan = 3 + 2 + 17 + 6 + released + 30 * 28 + 32 + 16;
  EXPECT_EQ(cycles, 3 + off_part + free_parts + 16 + scan) << "note off";
}

}  // namespace
