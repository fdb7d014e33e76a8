// Layer sets on a synthetic set table, layer entries, level table and RAM
// tone bank, driven by system commands through the An handler: the start's
// walk over the value ranges, the releases, the record and chip a channel
// picks, the voice limit and the tone past the bank, then the operations on
// the sounding layers and the level and pitch of one layer. Register writes
// are seen through the chips' trace hook.
#include "sound/driver/program/layers.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sound/driver/drv_an_rig.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::rd16;
using kt_test::rd8;
using kt_test::voice_at;

using kt_test::reg_write;
using kt_test::traced;
std::vector<reg_write>& g_writes = kt_test::traced_writes();

constexpr uint32_t k_sets = 0x60A800;
constexpr uint32_t k_set_0 = 0x60A820;
constexpr uint32_t k_set_1 = 0x60A920;
constexpr uint32_t k_curve = 0x60B000;
constexpr uint32_t k_levels = 0x60B100;
constexpr uint32_t k_limit = 8;
constexpr uint32_t k_search_from = 4;  // the free-voice search's first record: slot 0 stays free

constexpr uint32_t record_at(uint32_t r) { return k_ram_tracks + set_record::bytes * r; }
constexpr uint32_t layer_at(uint32_t set, uint32_t n) { return set + 4 + layer_entry::bytes * n; }
constexpr uint32_t level_byte(uint32_t i) { return i == 100 ? 255 : i + 100; }
// The total level from a level-curve value c under the set volume s.
constexpr uint32_t total_level(uint32_t c, uint32_t s) { return (254 - ((level_byte(c >> 1) * s) >> 8)) >> 1; }

// Layer entries for the level curve and pitch alone: x_0 = 0x10, y_0 =
// 0x20, the value scale and pitch base of each case.
constexpr uint32_t k_curves = 0x60AC00;
struct curve_case {
  const char* what;
  uint32_t value, scale, base;
  uint32_t level, pitch_word, register_word;
};
constexpr curve_case k_curve_cases[] = {
    {"below x_1", 0x18, 0x100, 0x2000, (0x08 * 0x200 >> 8) + 0x20, 0x2018, 0x0018},
    {"below x_3", 0x40, 0x100, 0x2000, (0x10 * 0x80 >> 8) + 0x50, 0x2040, 0x0040},
    {"past x_4", 0x75, 0x100, 0x2000, 0x70, 0x2075, 0x0075},
    {"octave field 7", 0x10, 0x000, 0x1C00 + 0x123, 0x20, 0x1D23, 0x7800 + 0x123},
};

struct layer_def {
  uint32_t tone, low, high, level, envelope;
};

class DriverLayers : public kt_test::AnRig {
 protected:
  void image(kt_test::snd_program& p) override {
    p.cost_range(0x603322, 0x603710, 1);
    for (uint32_t pc : {k_pc_seq_exit, k_pc_start_tone_exit, k_pc_start_exit, k_pc_start_zero_exit, k_pc_pan_exit,
                        k_pc_mode_exit, k_pc_select_exit, k_pc_tempo_exit}) {
      p.words(pc, {kt_test::k_op_sr, 0x2000, kt_test::k_op_rts});
    }
    p.u32(k_rom_preset_table, k_sets).u16(k_sets, 1).u32(k_sets + 2, k_set_0).u32(k_sets + 6, k_set_1);
    // Set 0: a layer over 0x10-0x40, one switched off, one over 0x01-0x7F.
    set(p, k_set_0, 0x2B, 0x44,
        {{0x10, 0x10, 0x40, 0xA3, 0x52}, {0x11, 0x90, 0x7F, 0x61, 0x00}, {0x11, 0x01, 0x7F, 0x45, 0x13}});
    // Set 1: its second layer's tone lies past the bank.
    set(p, k_set_1, 0x00, 0x00,
        {{0x10, 0x01, 0x7F, 0x20, 0x00}, {0x20, 0x01, 0x7F, 0x20, 0x00}, {0x11, 0x01, 0x7F, 0x20, 0x00}});
    p.u32(k_rom_velocity, k_curve).u16(k_curve + 2, k_levels - k_curve);
    for (uint32_t i = 0; i < 128; i++) p.u8(k_levels + i, level_byte(i));
    for (uint32_t i = 0; i < 32; i++) p.u16(k_rom_release_times + 2 * i, 0x100 + i);
    p.u8(k_rom_lc, k_limit);
    uint32_t e = k_curves;
    for (const curve_case& c : k_curve_cases) {
      curve(p, e);
      p.u8(e + 2, 0x10).u8(e + 3, 0x20);
      p.u16(e + layer_entry::value_scale, c.scale).u16(e + layer_entry::pitch_base, c.base);
      e += layer_entry::bytes;
    }
  }
  // A set definition with layers whose level curve rises over five
  // breakpoints and whose pitch is 0x2000 + the value.
  static void set(kt_test::snd_program& p, uint32_t at, uint32_t send, uint32_t b4,
                  std::initializer_list<layer_def> layers) {
    p.u16(at, uint32_t(layers.size() - 1)).u8(at + 2, send).u8(at + 3, b4);
    uint32_t n = 0;
    for (const layer_def& l : layers) {
      const uint32_t e = layer_at(at, n++);
      p.u16(e, l.tone).u8(e + 2, l.low).u8(e + 3, l.high).u8(e + 4, l.level).u8(e + 5, l.envelope);
      curve(p, e);
    }
  }
  // x = 0x20, 0x30, 0x50, 0x70; y = 0x40, 0x50, 0x60, 0x70; slopes 2.0,
  // 1.0, 0.5, 0.5 (in 256ths).
  static void curve(kt_test::snd_program& p, uint32_t e) {
    p.u8(e + 6, 0x20).u8(e + 7, 0x40).u16(e + 8, 0x200);
    p.u8(e + 10, 0x30).u8(e + 11, 0x50).u16(e + 12, 0x100);
    p.u8(e + 14, 0x50).u8(e + 15, 0x60).u16(e + 16, 0x080);
    p.u8(e + 18, 0x70).u8(e + 19, 0x70).u16(e + 20, 0x080);
    p.u16(e + layer_entry::pitch_base, 0x2000).u16(e + layer_entry::value_scale, 0x100);
  }

  void SetUp() override {
    AnRig::SetUp();
    // The RAM tone bank: tones 0x10-0x12, the first two tracked, all
    // resident samples past the voice budget.
    snd_bus_wr16(k_ram_tones, 0x10);
    snd_bus_wr16(k_ram_tones + 2, 0x12);
    for (uint32_t i = 0; i < 3; i++) {
      const uint32_t t = k_ram_tones + 4 + 12 * i;
      snd_bus_wr32(t, 0x80001000);
      snd_bus_wr32(t + 4, i < 2 ? 0x80000000 : 0x00000100);
      snd_bus_wr32(t + 8, 0);
    }
    for (uint32_t base : {k_bus_ram1_base, k_bus_ram2_base}) {
      snd_bus_wr32(base + k_ram_voice_counts, 0);
      snd_bus_wr32(base + k_ram_free_search, voice_at(base, k_search_from));
      for (uint32_t k = 0; k < k_voices; k++) snd_bus_wr8(voice_at(base, k) + k_voice_flags, 0);
    }
    for (uint32_t r = 0; r < 8; r++) {
      for (uint32_t b = 0; b < set_record::bytes; b++) snd_bus_wr8(record_at(r) + b, 0);
      snd_bus_wr8(record_at(r) + set_record::set_send, 0x2B);
      snd_bus_wr8(record_at(r) + set_record::set_volume, 0xFF);
    }
    g_writes.clear();
    snd_api_set_trace(traced);
  }
  void TearDown() override {
    snd_api_set_trace(nullptr);
    AnRig::TearDown();
  }

  // The byte r of a slot's registers as last written, or -1.
  static int written(int chip, uint32_t slot, uint32_t r) {
    const uint32_t address = 32 * slot + (r & ~1u);
    const uint32_t mask = (r & 1) ? 0x00FF : 0xFF00;
    for (auto w = g_writes.rbegin(); w != g_writes.rend(); ++w) {
      if (w->chip == chip && w->address == address && (w->mask & mask)) return int((w->value & mask) >> ((r & 1) ? 0 : 8));
    }
    return -1;
  }
  static int written_word(int chip, uint32_t slot, uint32_t r) {
    for (auto w = g_writes.rbegin(); w != g_writes.rend(); ++w) {
      if (w->chip == chip && w->address == 32 * slot + r && w->mask == 0xFFFF) return int(w->value);
    }
    return -1;
  }
  // Writes to byte 0 of slot 0 with the key-execute bit: the chip-wide key
  // execute.
  static int key_executes(int chip) {
    int n = 0;
    for (const reg_write& w : g_writes) n += w.chip == chip && w.address == 0 && (w.mask & 0xFF00) && (w.value & 0x1000);
    return n;
  }
  // The slots past slot 0 whose byte 0 got exactly 0x10: key execute with
  // key-on clear.
  static std::vector<uint32_t> keyed_off(int chip) {
    std::vector<uint32_t> slots;
    for (const reg_write& w : g_writes) {
      if (w.chip == chip && (w.address & 0x1F) == 0 && w.address > 0 && w.address < 0x400 && w.mask == 0xFF00 && w.value >> 8 == 0x10) {
        slots.push_back(w.address >> 5);
      }
    }
    return slots;
  }

  uint32_t active(uint32_t r) const { return rd8(record_at(r) + set_record::set_active); }
  uint32_t slot_of(uint32_t r, uint32_t n) const { return rd8(record_at(r) + set_record::set_slots + n); }
};

// ---- the start ----

// A layer over 0x10-0x40 starts at 0x20, is only re-tuned at 0x30, is
// released at 0x41 and starts on a new voice at 0x40; the switched-off
// layer never starts, and the layer over 0x01-0x7F sounds throughout.
TEST_F(DriverLayers, TheValueWalkStartsRetunesAndReleasesLayers) {
  EXPECT_EQ(command(0xA2, 0x60, 0x20), k_return);
  ASSERT_EQ(active(2), 0x05u);
  const uint32_t first = slot_of(2, 0), other = slot_of(2, 2);
  EXPECT_NE(first, other);
  const uint32_t voice = voice_at(k_bus_ram1_base, first);
  EXPECT_EQ(rd8(voice + k_voice_flags) & (k_flag_limited | k_flag_keyed), k_flag_limited | k_flag_keyed);
  EXPECT_EQ(rd8(voice + k_voice_pitch), 0u) << "the layer number";
  EXPECT_EQ(rd8(voice + k_voice_stream), 0x20u) << "set_cur";
  EXPECT_EQ(rd8(voice + k_voice_channel), 0xFFu);
  EXPECT_EQ(rd8(voice + k_voice_rank), 0x80u);
  EXPECT_EQ(rd8(k_ram_voice_counts + k_count_limited), 2u);
  EXPECT_EQ(rd8(k_ram_voice_counts + k_count_stream_limited), 0u) << "tones past the budget";
  EXPECT_EQ(rd16(voice + k_voice_release), 0x100u + 5) << "release rate 2 x 2 + 1";
  EXPECT_EQ(written_word(0, first, 0x08), 11) << "attack rate 2 x 5 + 1";
  EXPECT_EQ(written_word(0, first, 0x0A), 5);
  EXPECT_EQ(written(0, first, 0x15), 0x2B);
  EXPECT_EQ(written(0, first, 0x16), 0xA3);
  EXPECT_EQ(rd8(record_at(2) + set_record::set_level), 0x45u) << "the last layer started";
  EXPECT_EQ(key_executes(0), 1);
  EXPECT_EQ(key_executes(1), 1);
  // 0x20 lies on the second segment's start: y_1.
  EXPECT_EQ(rd8(voice + k_voice_level), 0x40u);
  EXPECT_EQ(written_word(0, first, 0x10), 0x20);

  g_writes.clear();
  EXPECT_EQ(command(0xA2, 0x60, 0x30), k_return);
  EXPECT_EQ(active(2), 0x05u);
  EXPECT_EQ(slot_of(2, 0), first);
  EXPECT_EQ(rd8(voice + k_voice_level), 0x50u);
  EXPECT_EQ(written_word(0, first, 0x10), 0x30);
  EXPECT_EQ(written(0, first, 0x0D), int(total_level(0x50, 0xFF)));
  EXPECT_EQ(written_word(0, first, 0x08), -1) << "no new start";
  EXPECT_TRUE(keyed_off(0).empty());

  g_writes.clear();
  EXPECT_EQ(command(0xA2, 0x60, 0x41), k_return);
  EXPECT_EQ(active(2), 0x04u);
  EXPECT_EQ(keyed_off(0), std::vector<uint32_t>{first});
  EXPECT_EQ(rd8(voice + k_voice_flags) & k_flag_countdown, k_flag_countdown);
  EXPECT_EQ(rd16(voice + k_voice_countdown), 0x105u);

  EXPECT_EQ(command(0xA2, 0x60, 0x40), k_return);
  EXPECT_EQ(active(2), 0x05u);
  EXPECT_NE(slot_of(2, 0), first) << "the released voice is still busy";
  EXPECT_EQ(slot_of(2, 2), other);
}

// Value 0 releases exactly the tracked layers, the switched-off one too,
// and makes no key execute; a non-zero value never releases the
// switched-off layer.
TEST_F(DriverLayers, ValueZeroReleasesTheTrackedLayersWithoutAKeyExecute) {
  const uint32_t rec = record_at(1);
  snd_bus_wr8(rec + set_record::set_slots + 0, 5);
  snd_bus_wr8(rec + set_record::set_slots + 1, 9);
  snd_bus_wr8(rec + set_record::set_slots + 2, 7);
  snd_bus_wr8(rec, 0x05);
  EXPECT_EQ(command(0xA1, 0x60, 0x00), k_return);
  EXPECT_EQ(keyed_off(0), (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(key_executes(0) + key_executes(1), 0);
  EXPECT_EQ(active(1), 0u);

  snd_bus_wr8(rec, 0x02);
  g_writes.clear();
  EXPECT_EQ(command(0xA1, 0x60, 0x7F), k_return);
  EXPECT_EQ(active(1), 0x06u) << "the off layer kept, layer 2 started";
  EXPECT_TRUE(keyed_off(0).empty());
  g_writes.clear();
  EXPECT_EQ(command(0xA1, 0x60, 0x00), k_return);
  EXPECT_EQ(keyed_off(0), (std::vector<uint32_t>{9, slot_of(1, 2)}));
}

// The low end compares unsigned and the high end signed: 0x90 lies inside
// 0x10-0x40 and 0x01-0x7F alike.
TEST_F(DriverLayers, TheHighEndComparesSignedAndTheLowEndUnsigned) {
  EXPECT_EQ(command(0xA0, 0x60, 0x90), k_return);
  EXPECT_EQ(active(0), 0x05u);
}

// Channels 3 and 0x0B share record 3; 0x0B plays on SSP 2.
TEST_F(DriverLayers, ChannelBitThreeChoosesTheChipAndTheLowBitsTheRecord) {
  struct Case {
    uint32_t channel;
    uint32_t base;
    int chip;
  };
  for (const Case c : {Case{0x03, k_bus_ram1_base, 0}, Case{0x0B, k_bus_ram2_base, 1}}) {
    snd_bus_wr8(record_at(3), 0);
    g_writes.clear();
    EXPECT_EQ(command(0xA0 | c.channel, 0x60, 0x20), k_return);
    EXPECT_EQ(kt_test::rd32(k_chip_base), c.base) << c.channel;
    EXPECT_EQ(rd8(k_ram_set_cur), 0x30u);
    EXPECT_EQ(active(3), 0x05u) << c.channel;
    const uint32_t slot = slot_of(3, 0);
    EXPECT_EQ(rd8(voice_at(c.base, slot) + k_voice_stream), 0x30u) << c.channel;
    EXPECT_EQ(written(c.chip, slot, 0x16), 0xA3) << c.channel;
    EXPECT_EQ(written(1 - c.chip, slot, 0x16), -1) << c.channel;
    EXPECT_EQ(key_executes(0), 1) << "both chips, whatever the channel";
    EXPECT_EQ(key_executes(1), 1);
  }
}

// At the voice limit nothing starts, but a sounding layer is still updated
// and released.
TEST_F(DriverLayers, AtTheVoiceLimitSoundingLayersAreStillUpdatedAndReleased) {
  EXPECT_EQ(command(0xA0, 0x60, 0x20), k_return);
  snd_bus_wr8(record_at(0), 0x01);  // layer 2 left to end by itself
  snd_bus_wr8(k_ram_voice_counts + k_count_limited, k_limit);
  const uint32_t voice = voice_at(k_bus_ram1_base, slot_of(0, 0));
  EXPECT_EQ(command(0xA0, 0x60, 0x30), k_return);
  EXPECT_EQ(active(0), 0x01u) << "layer 2 not started again";
  EXPECT_EQ(rd8(voice + k_voice_level), 0x50u);
  EXPECT_EQ(command(0xA0, 0x60, 0x41), k_return);
  EXPECT_EQ(active(0), 0u);
}

// A tone past the bank's last ends the start at that layer: the layer
// before it started, the one after it not visited, no key execute. A tone
// below the bank's first does the same with one line.
TEST_F(DriverLayers, ATonePastTheBankEndsTheStartWithoutAKeyExecute) {
  snd_bus_wr8(record_at(0) + set_record::set_number, 1);
  EXPECT_EQ(command(0xA0, 0x60, 0x20), k_return);
  EXPECT_EQ(active(0), 0x01u);
  EXPECT_EQ(key_executes(0) + key_executes(1), 0);

  snd_bus_wr8(record_at(0), 0);
  snd_bus_wr16(k_ram_tones, 0x11);  // tone 0x10 is now below the bank
  g_writes.clear();
  kt_test::capture_log_begin();
  EXPECT_EQ(command(0xA0, 0x60, 0x20), k_return);
  EXPECT_EQ(kt_test::capture_log_end(), "[snd] layer tone 010 below the bank's first 0011\n");
  EXPECT_EQ(active(0), 0u);
  EXPECT_TRUE(g_writes.empty());
}

// Sub-commands whose low three bits are 6 or 7 do nothing; 0x68 starts as
// 0x60 does; without a set table nothing at all happens.
TEST_F(DriverLayers, SubCommandsSixAndSevenAndAMissingTableDoNothing) {
  for (uint32_t sub : {0x66u, 0x67u, 0x6Eu, 0x6Fu}) {
    EXPECT_EQ(command(0xA0, sub, 0x20), k_return);
    EXPECT_EQ(active(0), 0u) << sub;
  }
  EXPECT_TRUE(g_writes.empty());
  EXPECT_EQ(command(0xA0, 0x68, 0x20), k_return);
  EXPECT_EQ(active(0), 0x05u);
}

class DriverLayersNone : public DriverLayers {
 protected:
  void image(kt_test::snd_program& p) override {
    DriverLayers::image(p);
    p.u32(k_rom_preset_table, 0xFFFFFFFF);
  }
};

TEST_F(DriverLayersNone, WithoutLayerSetsEveryCommandIsIgnored) {
  snd_bus_wr32(k_chip_base, 0x12345678);
  for (uint32_t sub : {0x60u, 0x61u, 0x64u, 0x65u}) EXPECT_EQ(command(0xA8, sub, 0x20), k_return);
  EXPECT_EQ(kt_test::rd32(k_chip_base), 0x12345678u);
  EXPECT_EQ(rd8(record_at(0) + set_record::set_volume), 0xFFu);
  EXPECT_TRUE(g_writes.empty());
}

// ---- the operations ----

// Volume sets the level bits (clamped to 7), mode the select bits; each
// keeps the other's bits and reaches every sounding layer's slot.
TEST_F(DriverLayers, VolumeAndModeSetTheirBitsOfTheEffectSend) {
  EXPECT_EQ(command(0xA0, 0x60, 0x20), k_return);
  const uint32_t s0 = slot_of(0, 0), s2 = slot_of(0, 2);
  struct Case {
    uint32_t sub, value, send;
  };
  for (const Case c : {Case{0x62, 6, 0x2E}, Case{0x62, 7, 0x2F}, Case{0x62, 200, 0x2F}, Case{0x63, 0x13, 0x1B}}) {
    snd_bus_wr8(record_at(0) + set_record::set_send, 0x2B);
    EXPECT_EQ(command(0xA0, c.sub, c.value), k_return);
    EXPECT_EQ(rd8(record_at(0) + set_record::set_send), c.send) << c.value;
    EXPECT_EQ(written(0, s0, 0x15), int(c.send)) << c.value;
    EXPECT_EQ(written(0, s2, 0x15), int(c.send)) << c.value;
  }
}

// Pan replaces the pan bits through the pan code and keeps the level bits.
TEST_F(DriverLayers, PanSetsThePanCodeAndKeepsTheLevel) {
  EXPECT_EQ(command(0xA0, 0x60, 0x20), k_return);
  const uint32_t s0 = slot_of(0, 0);
  struct Case {
    uint32_t pan, code;
  };
  for (const Case c : {Case{0, 0x1F}, Case{63, 0x10}, Case{64, 0x00}, Case{127, 0x0F}}) {
    EXPECT_EQ(command(0xA0, 0x61, c.pan), k_return);
    EXPECT_EQ(rd8(record_at(0) + set_record::set_level), 0x40u | c.code) << c.pan;
    EXPECT_EQ(written(0, s0, 0x16), int(0x40 | c.code)) << c.pan;
  }
}

// Tempo stores (2v + 1) AND 0xFF and re-levels each sounding layer from its
// level-curve value: at vlevel 200 under 255 the product is 65,025 and the
// total level 0.
TEST_F(DriverLayers, TempoSetsTheVolumeAndRelevelsTheLayers) {
  EXPECT_EQ(command(0xA0, 0x60, 0x20), k_return);
  const uint32_t s0 = slot_of(0, 0);
  snd_bus_wr8(voice_at(k_bus_ram1_base, s0) + k_voice_level, 200);
  struct Case {
    uint32_t value, volume;
    int tl;
  };
  for (const Case c : {Case{0, 1, 127}, Case{127, 255, 0}, Case{128, 1, 127}, Case{0x40, 0x81, int(total_level(200, 0x81))}}) {
    EXPECT_EQ(command(0xA0, 0x65, c.value), k_return);
    EXPECT_EQ(rd8(record_at(0) + set_record::set_volume), c.volume) << c.value;
    EXPECT_EQ(written(0, s0, 0x0D), c.tl) << c.value;
  }
}

// On a record with no sounding layer the operations still update the
// record and write no slot.
TEST_F(DriverLayers, OperationsOnAnIdleRecordWriteNoSlot) {
  for (uint32_t sub : {0x61u, 0x62u, 0x63u, 0x65u}) EXPECT_EQ(command(0xA4, sub, 0x0A), k_return);
  EXPECT_TRUE(g_writes.empty());
  EXPECT_EQ(rd8(record_at(4) + set_record::set_level), 0x1Du);
  EXPECT_EQ(rd8(record_at(4) + set_record::set_send), 0x57u);
  EXPECT_EQ(rd8(record_at(4) + set_record::set_volume), 0x15u);
}

// Select takes a set number up to the highest and loads the header's bytes;
// a higher number or a busy record leaves the record as it was.
TEST_F(DriverLayers, SelectChoosesASetOnlyOnAnIdleRecord) {
  const uint32_t rec = record_at(5);
  snd_bus_wr8(rec + set_record::set_level, 0x77);
  snd_bus_wr8(rec + set_record::set_volume, 0x10);
  EXPECT_EQ(command(0xA5, 0x64, 2), k_return);
  EXPECT_EQ(rd8(rec + set_record::set_level), 0x77u) << "number 2 is above the highest";
  EXPECT_EQ(command(0xA5, 0x64, 1), k_return);
  EXPECT_EQ(rd8(rec + set_record::set_number), 1u);
  EXPECT_EQ(rd8(rec + set_record::set_level), 0u);
  EXPECT_EQ(rd8(rec + set_record::set_send), 0u);
  EXPECT_EQ(rd8(rec + set_record::set_volume), 0xFFu);
  EXPECT_EQ(command(0xA5, 0x64, 0), k_return);
  EXPECT_EQ(rd8(rec + set_record::set_send), 0x2Bu);
  EXPECT_EQ(rd8(rec + set_record::set_b4), 0x44u);
  snd_bus_wr8(rec, 0x01);
  EXPECT_EQ(command(0xA5, 0x64, 1), k_return);
  EXPECT_EQ(rd8(rec + set_record::set_number), 0u);
}

// An idle volume change charges its code by the table (one a halfword
// here), the branches and the eight passes of its loop, then the closing
// pair from the program.
TEST_F(DriverLayers, AVolumeChangeChargesItsCode) {
  cpu_->a[0] = int32_t(record_at(6));
  snd_bus_wr8(kt_test::AnRig::k_entry + 2, 6);
  cpu_->a[3] = int32_t(kt_test::AnRig::k_entry + 2);
  int32_t cycles = 0;
  EXPECT_EQ(call(k_pc_h_op_volume, &cycles), k_return);
  EXPECT_EQ(cycles, 3 + 10 + 10 + 8 * (2 + 10 + 1) + 7 * 10 + 14 + 2 + 16);
}

// ---- the level and pitch of one layer ----

// The level curve interpolates on the segment that holds the value and
// takes y_4 past the last breakpoint; the pitch word goes to the register
// form with the octave field's top bit turned.
TEST_F(DriverLayers, TheLevelCurveInterpolatesAndThePitchTakesTheRegisterForm) {
  snd_bus_wr8(record_at(0) + set_record::set_volume, 0xFF);
  const uint32_t voice = voice_at(k_bus_ram1_base, 6);
  uint32_t e = k_curves;
  for (const curve_case& c : k_curve_cases) {
    cpu_->d[0] = int32_t(c.value);
    cpu_->a[0] = int32_t(record_at(0));
    cpu_->a[2] = int32_t(e);
    cpu_->a[4] = int32_t(voice);
    cpu_->a[5] = int32_t(kt_test::slot_at(0, 6));
    e += layer_entry::bytes;
    g_writes.clear();
    EXPECT_EQ(call(k_pc_h_tempo), k_return) << c.what;
    EXPECT_EQ(rd8(voice + k_voice_level), c.level) << c.what;
    EXPECT_EQ(written(0, 6, 0x0D), int(total_level(c.level, 0xFF))) << c.what;
    EXPECT_EQ(rd16(k_note_key), c.pitch_word) << c.what;
    EXPECT_EQ(written_word(0, 6, 0x10), int(c.register_word)) << c.what;
    EXPECT_EQ(uint32_t(cpu_->d[0]), c.value) << c.what;
  }
}

}  // namespace
