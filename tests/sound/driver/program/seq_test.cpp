// The sequencer on a synthetic image: ticks of timer A playing event
// streams and segment lists written into sound RAM, checked by the entries
// they leave in the command queue and the bytes SSP 1's MIDI output got;
// the fades' steps; and the byte routines' routing and charges.
#include "sound/driver/program/seq.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/program/ram_map.h"
#include "sound/ssp/front.h"
#include "tests/sound/driver/drv_rig.h"

namespace {

using kt_test::rd16;
using kt_test::rd32;
using kt_test::rd8;
using bytes = std::vector<uint32_t>;

constexpr uint32_t k_stream = 0x4000;  // event streams and lists, in RAM 1
// The table's second record. The tests' plain streams run here because record 0, the music track,
// also drives the fades.
constexpr uint32_t k_track1 = k_track_table + track_record::bytes;

// The trace callback is a plain function, so what it sees goes into this global. SetUp clears it,
// and a test that plays several cases clears it between them.
bytes g_midi;
// Keeps only writes to register 0x407 of chip 0, in the order they were made, so g_midi can be
// compared byte for byte with the stream.
void midi_seen(int chip, uint32_t address, uint32_t value, uint32_t mask) {
  if (chip == 0 && address == 0x407) g_midi.push_back(value & 0xFF);
}

// Runs the timer A handler on hand-written track records. The usual order is put() for the stream,
// start() for the record, tick(), then a look at the queue bytes in RAM and at g_midi.
class DriverSeq : public kt_test::DriverRig {
 protected:
  void program(kt_test::snd_program& p) override {
    p.words(k_pc_timer_tail, {0x46FC, 0x2000, 0x4E73});
    // The word the tick loads into timer A again; the gate test reads it back from register 0x418.
    p.u16(k_rom_timer_a, 0x0280);
  }
  void SetUp() override {
    DriverRig::SetUp();
    g_midi.clear();
    snd_api_set_trace(midi_seen);
  }
  void TearDown() override {
    // The callback is global to the sound API, so it is removed before the rig is torn down.
    snd_api_set_trace(nullptr);
    DriverRig::TearDown();
  }
  static void put(uint32_t at, const bytes& b) {
    for (size_t i = 0; i < b.size(); i++) snd_bus_wr8(at + uint32_t(i), b[i]);
  }
  // A wait of 1 runs out at the very next tick, so the track plays at once. For a list track, data
  // takes the first list word itself and list the address of the word after it.
  static void start(uint32_t track, uint32_t flags, uint32_t data, uint32_t list = 0) {
    snd_bus_wr8(track + track_record::tflags, flags);
    snd_bus_wr16(track + track_record::twait, 1);
    snd_bus_wr32(track + track_record::tdata, data);
    snd_bus_wr32(track + track_record::tlist, list);
  }
  int32_t tick() { return kt_test::snd_run_handler(cpu_, k_pc_h_timer_a); }
  // The queue's bytes from its start, n entries.
  static bytes queued(uint32_t n) {
    // Reads from the ring's base and not from the write offset, so the result lines up only when
    // the offset started at 0. An entry is four bytes.
    bytes out;
    for (uint32_t i = 0; i < 4 * n; i++) out.push_back(rd8(midi_queue::ring + i));
    return out;
  }
};

// One tick of track 1 on a stream: the entries and MIDI-out bytes it left,
// the entries counted, the wait it stored and its flags after.
struct StreamCase {
  const char* name;
  // Bit 0x80 marks the track active, 0x40 sends its bytes to the command queue and 0x20 to MIDI
  // out; 0xE0 does both.
  uint32_t flags;
  bytes stream;
  bytes queue;
  bytes midi;
  uint32_t count;
  // Not compared when flags_after is 0, since a stopped track has no next wait.
  uint32_t wait;
  uint32_t flags_after;
  // Sets the fade-in rate byte to 5 for this case; the others run with it at 0.
  bool fade = false;
};

// A delta of 81 00 gives (0x81 & 0x7F) << 7 = 128. With 81 80 the second byte is ORed in whole,
// 0x80 | 0x80, which is still 128, and no third byte is read. A velocity of 0xC0 is played as
// 0x40, its top bit saying that another event follows without a delta. In the fade case the
// controller value goes out as 0, and the stream's 0x40 is then read as the wait.
const StreamCase k_stream_cases[] = {
    {"delta 1", 0xC0, {0x90, 0x3C, 0x40, 0x01}, {0x90, 0x3C, 0x40, 0}, {}, 1, 1, 0xC0},
    {"two-byte delta 81 00", 0xC0, {0x90, 0x3C, 0x40, 0x81, 0x00}, {0x90, 0x3C, 0x40, 0}, {}, 1, 128, 0xC0},
    {"second byte ORed whole", 0xC0, {0x90, 0x3C, 0x40, 0x81, 0x80}, {0x90, 0x3C, 0x40, 0}, {}, 1, 128, 0xC0},
    {"running status after delta 0", 0xC0, {0x90, 0x3C, 0x40, 0x00, 0x3E, 0x41, 0x02},
     {0x90, 0x3C, 0x40, 0, 0x90, 0x3E, 0x41, 0}, {}, 2, 2, 0xC0},
    {"more flag: no delta", 0xC0, {0x90, 0x3C, 0xC0, 0x3E, 0x41, 0x05}, {0x90, 0x3C, 0x40, 0, 0x90, 0x3E, 0x41, 0}, {},
     2, 5, 0xC0},
    {"Dn queues 9n with its key", 0xE0, {0xD2, 0x3C, 0x40, 0x05, 0x01}, {0x92, 0x3C, 0x40, 0x05},
     {0x92, 0x3C, 0x40}, 1, 1, 0xE0},
    {"Cn queued", 0xC0, {0xC3, 0x05, 0x01}, {0xC3, 0x05, 0, 0}, {}, 1, 1, 0xC0},
    {"Cn to MIDI out only", 0xA0, {0xC3, 0x05, 0x01}, {0, 0, 0, 0}, {0xC3, 0x05}, 0, 1, 0xA0},
    {"8n", 0xC0, {0x83, 0x10, 0x01}, {0x83, 0x10, 0x7F, 0}, {}, 1, 1, 0xC0},
    {"En", 0xC0, {0xE1, 0x40, 0x01}, {0xE1, 0, 0x40, 0}, {}, 1, 1, 0xC0},
    {"An keyed 0x80", 0xE0, {0xA0, 0x05, 0x40, 0x01}, {0xA0, 0x05, 0x40, 0x80}, {0xA0, 0x05, 0x40}, 1, 1, 0xE0},
    {"An 01 during a fade", 0xE0, {0xA0, 0x01, 0x40}, {0xA0, 0, 0, 0x80}, {0xA0, 0x01, 0}, 1, 0x40, 0xE0, true},
    {"tempo meta skipped", 0xC0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x40, 0x03},
     {0x90, 0x3C, 0x40, 0}, {}, 1, 3, 0xC0},
    {"FF 2F ends the track", 0xC0, {0xFF, 0x2F, 0x00}, {0, 0, 0, 0}, {}, 0, 1, 0},
    {"F1 ends the track", 0xC0, {0xF1}, {0, 0, 0, 0}, {}, 0, 1, 0},
    {"system exclusive to MIDI out", 0xE0, {0xF0, 0x02, 0x11, 0x22, 0x01}, {0, 0, 0, 0}, {0xF0, 0x11, 0x22}, 0, 1,
     0xE0},
};

TEST_F(DriverSeq, ATickPlaysEachKindOfEvent) {
  for (const StreamCase& c : k_stream_cases) {
    SCOPED_TRACE(c.name);
    // Entries left by the previous case would hide a missing write. Cases that expect nothing
    // queued compare against these zeros.
    for (uint32_t i = 0; i < 0x40; i++) snd_bus_wr8(midi_queue::ring + i, 0);
    snd_bus_wr16(midi_queue::wr, 0);
    snd_bus_wr8(midi_queue::count, 0);
    snd_bus_wr8(k_ram_fade_in, c.fade ? 5 : 0);
    g_midi.clear();
    put(k_stream, c.stream);
    start(k_track1, c.flags, k_stream);
    tick();
    EXPECT_EQ(queued(uint32_t(c.queue.size() / 4)), c.queue);
    EXPECT_EQ(g_midi, c.midi);
    EXPECT_EQ(rd8(midi_queue::count), c.count);
    // The write offset counts bytes, four to an entry.
    EXPECT_EQ(rd16(midi_queue::wr), 4 * c.count);
    EXPECT_EQ(rd8(k_track1 + track_record::tflags), c.flags_after);
    if (c.flags_after) {
      EXPECT_EQ(rd16(k_track1 + track_record::twait), c.wait);
      // The data pointer must stop just past the delta, so every stream byte was consumed and none
      // beyond it.
      EXPECT_EQ(rd32(k_track1 + track_record::tdata), k_stream + c.stream.size());
    }
  }
}

// The first tick stores a wait of 2, the second counts it down to 1, and the third reaches 0 and
// plays the second note.
TEST_F(DriverSeq, AWaitOfOneTickPlaysTheNextGroupAtTheFollowingTick) {
  put(k_stream, {0x90, 0x3C, 0x40, 0x02, 0x90, 0x3E, 0x40, 0x01});
  start(k_track1, 0xC0, k_stream);
  tick();
  EXPECT_EQ(rd8(midi_queue::count), 1u);
  tick();
  EXPECT_EQ(rd8(midi_queue::count), 1u) << "one tick of the wait of 2 left";
  tick();
  EXPECT_EQ(queued(2), (bytes{0x90, 0x3C, 0x40, 0, 0x90, 0x3E, 0x40, 0}));
}

TEST_F(DriverSeq, SeqFastPlaysOneGroupATickWhateverTheWaits) {
  put(k_stream, {0x90, 0x3C, 0x40, 0x7F, 0x90, 0x3E, 0x40, 0x7F});
  start(k_track1, 0xC0, k_stream);
  // With this byte set a track plays at every tick; waits of 0x7F would otherwise hold the second
  // note back for 127 ticks.
  snd_bus_wr8(k_ram_no_wait, 0xFF);
  tick();
  tick();
  EXPECT_EQ(queued(2), (bytes{0x90, 0x3C, 0x40, 0, 0x90, 0x3E, 0x40, 0}));
  EXPECT_EQ(rd16(k_track1 + track_record::twait), 0x7Fu) << "stored, not counted";
}

TEST_F(DriverSeq, ALoopingListQueuesItsMarkerAndPlaysItsStreamAgain) {
  const uint32_t list = k_stream + 0x100;
  put(k_stream, {0x90, 0x3C, 0x40, 0x01, 0xFF, 0x2F, 0x00});
  // A marker word with its top bit set is queued with its low three bytes first and its top byte
  // last: 80 B0 07 40 becomes B0 07 40 80.
  snd_bus_wr32(list, 0x80B00740);
  snd_bus_wr32(list + 4, k_stream);
  snd_bus_wr32(list + 8, k_list_jump);
  snd_bus_wr32(list + 12, list);
  // Flag 0x08 makes this a list track, so FF 2F moves on to the next list word instead of ending
  // the track. The second tick meets FF 2F, follows the jump back to the list's start, queues the
  // marker again and replays the note.
  start(k_track_table, 0xC8, snd_bus_rd32(list), list + 4);
  tick();
  tick();
  EXPECT_EQ(queued(4), (bytes{0xB0, 0x07, 0x40, 0x80, 0x90, 0x3C, 0x40, 0, 0xB0, 0x07, 0x40, 0x80, 0x90, 0x3C, 0x40, 0}));
  EXPECT_EQ(rd8(midi_queue::count), 4u);
  // The jump restarted the list, and the marker and the stream address were read again, which
  // leaves the pointer on the jump word.
  EXPECT_EQ(rd32(k_track_table + track_record::tlist), list + 8);
}

TEST_F(DriverSeq, ListMarkersStopOrClearTheTracks) {
  const uint32_t list = k_stream + 0x100;
  // The clear marker on track 1 clears track 2 before its tick.
  put(k_stream, {0x90, 0x3C, 0x40, 0x01});
  snd_bus_wr32(list, k_list_clear);
  start(k_track1, 0xC8, snd_bus_rd32(list), list + 4);
  start(k_track1 + 16, 0xC0, k_stream);
  tick();
  // Track 2 had a note due in this same tick. The whole table is zero and the queue empty, so the
  // clear took effect before the tick reached track 2.
  for (uint32_t i = 0; i < k_track_table_bytes; i++) ASSERT_EQ(rd8(k_track_table + i), 0u) << i;
  EXPECT_EQ(rd8(midi_queue::count), 0u);
  // The stop marker, and an undefined one, stop only their track.
  for (uint32_t marker : {k_list_stop, 0x90000000u}) {
    snd_bus_wr32(list, marker);
    start(k_track1, 0xC8, snd_bus_rd32(list), list + 4);
    start(k_track1 + 16, 0xC0, k_stream);
    tick();
    EXPECT_EQ(rd8(k_track1), 0u) << std::hex << marker;
    EXPECT_EQ(rd8(k_track1 + 16), 0xC0u) << std::hex << marker;
  }
}

// A length of 0 stands for 65,536, so MIDI out gets F0 and then that many data bytes, 65,537 in
// all. The last one is 65535 & 0x7F = 0x7F, and the closing 01 is the delta.
TEST_F(DriverSeq, AZeroLengthSystemExclusiveSends65536Bytes) {
  bytes stream = {0xF0, 0x00};
  for (uint32_t i = 0; i < 65536; i++) stream.push_back(i & 0x7F);
  stream.push_back(0x01);
  put(0x10000, stream);
  start(k_track1, 0xA0, 0x10000);
  tick();
  ASSERT_EQ(g_midi.size(), 65537u);
  EXPECT_EQ(g_midi[1], 0u);
  EXPECT_EQ(g_midi[65536], 0x7Fu);
  EXPECT_EQ(rd16(k_track1 + track_record::twait), 1u);
}

// The tick re-arms timer A and clears its pending bit every time, and
// plays nothing while a tick runs or 128 to 252 entries wait.
TEST_F(DriverSeq, TheTickRunsBelowTheQueueGateAndOutsideATick) {
  struct Gate {
    uint32_t count, busy;
    bool runs;
  };
  // The counts sit on both edges of the gate: 127 runs, 128 and 252 do not, 253 runs again. The
  // last case has an empty queue and is stopped by the busy byte alone.
  for (const Gate g : {Gate{0x7F, 0, true}, Gate{0x80, 0, false}, Gate{0xFC, 0, false}, Gate{0xFD, 0, true},
                       Gate{0, 0x80, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << g.count << " " << g.busy);
    put(k_stream, {0x90, 0x3C, 0x40, 0x01});
    start(k_track1, 0xC0, k_stream);
    snd_bus_wr8(midi_queue::count, g.count);
    snd_bus_wr8(k_ram_seq_busy, g.busy);
    // Set beforehand so that finding it cleared shows the tick got past the gate.
    snd_bus_wr8(k_ram_busy, 1);
    const int32_t a7 = cpu_->a[7];
    tick();
    // The handler must leave the stack pointer where it was on both the playing and the skipping
    // path.
    EXPECT_EQ(cpu_->a[7], a7);
    EXPECT_EQ(snd_reg_read(0, 0x418), 0x0280u);
    EXPECT_EQ(rd8(midi_queue::count), (g.count + (g.runs ? 1 : 0)) & 0xFF);
    EXPECT_EQ(rd8(k_ram_busy), g.runs ? 0u : 1u);
    EXPECT_EQ(rd8(k_ram_seq_busy), g.busy);
  }
}

TEST_F(DriverSeq, TheTickKeepsTheRegistersOfWhatItInterrupted) {
  put(k_stream, {0x90, 0x3C, 0x40, 0x01});
  start(k_track1, 0xC0, k_stream);
  // Each register gets its own value, so a swapped restore shows as well as a missing one.
  for (int r = 0; r < 4; r++) cpu_->a[r] = 0x1110 * (r + 1);
  cpu_->d[0] = 0x12345678;
  cpu_->d[1] = 0x0BADF00D;
  tick();
  for (int r = 0; r < 4; r++) EXPECT_EQ(cpu_->a[r], 0x1110 * (r + 1)) << r;
  EXPECT_EQ(cpu_->d[0], 0x12345678);
  EXPECT_EQ(cpu_->d[1], 0x0BADF00D);
}

// ---- the fades ----

class DriverFade : public DriverSeq {
 protected:
  // Steps of the fade through its handler entry until its rate byte
  // clears (at most limit): the levels queued, the closing entry as 0x100
  // + its value.
  bytes run(uint32_t pc, uint32_t rate_byte, int limit = 64) {
    bytes sent;
    // The fade handler takes the queue's write address in a1 and the track table in a2. They are
    // set once, outside the loop, because a1 has to carry on from one entry to the next.
    cpu_->a[1] = int32_t(midi_queue::ring);
    cpu_->a[2] = int32_t(k_track_table);
    for (int i = 0; i < limit && rd8(rate_byte); i++) {
      const uint32_t a1 = uint32_t(cpu_->a[1]);
      const uint32_t before = rd8(midi_queue::count);
      EXPECT_EQ(call(pc), uint32_t(k_return));
      // A step that is not yet due only counts down and queues nothing.
      if (rd8(midi_queue::count) == before) continue;
      EXPECT_EQ(rd8(a1), 0xA0u);
      EXPECT_EQ(rd8(a1 + 3), 0u);
      // A second byte of 1 marks a level entry. Any other is the closing entry, so 0x102 in a
      // result means it carried the value 2.
      sent.push_back(rd8(a1 + 1) == 1 ? rd8(a1 + 2) : 0x100 + rd8(a1 + 2));
    }
    return sent;
  }
  static void fade_out_setup(uint32_t rate, uint32_t master) {
    snd_bus_wr8(k_ram_master_volume, master);
    snd_bus_wr8(k_ram_fade_out, rate);
    snd_bus_wr8(k_ram_fade_ticks, rate);
    snd_bus_wr8(k_ram_fade_saved, master);
    // Levels are half the master volume: 0x51 starts at 40, so the first step sends 36.
    snd_bus_wr8(k_ram_fade_level, master >> 1);
    snd_bus_wr8(k_track_table, 0xC8);
  }
  static void fade_in_setup(uint32_t rate, uint32_t target) {
    snd_bus_wr8(k_ram_fade_in, rate);
    snd_bus_wr8(k_ram_fade_ticks, rate);
    snd_bus_wr8(k_ram_fade_saved, target);
    snd_bus_wr8(k_ram_fade_level, 0);
  }
};

// From 40 the ten levels 36 to 0 go out and then the closing entry, which makes 11 entries and 44
// bytes. The master volume is overwritten first to show that the end restores the saved copy, and
// the music track is cleared.
TEST_F(DriverFade, AFadeOutStepsDownByFourThenStopsTheMusic) {
  fade_out_setup(1, 0x51);
  snd_bus_wr8(k_ram_master_volume, 0x11);  // as the fade's own entries left it
  EXPECT_EQ(run(k_pc_h_fade_out, k_ram_fade_out), (bytes{36, 32, 28, 24, 20, 16, 12, 8, 4, 0, 0x102}));
  EXPECT_EQ(rd8(k_ram_master_volume), 0x51u);
  EXPECT_EQ(rd8(k_track_table), 0u);
  EXPECT_EQ(rd8(midi_queue::count), 11u);
  EXPECT_EQ(rd16(midi_queue::wr), 44u);
  // A level below 4 ends at the first step.
  fade_out_setup(1, 7);
  // 7 >> 1 is 3, too little for a step of 4, so only the closing entry is sent.
  EXPECT_EQ(run(k_pc_h_fade_out, k_ram_fade_out), (bytes{0x102}));
}

TEST_F(DriverFade, AFadeInStepsUpToItsTarget) {
  fade_in_setup(1, 10);
  // After 8 the next step would pass the target, so the target itself, 10, is sent and the fade
  // ends without storing it as the level.
  EXPECT_EQ(run(k_pc_h_fade_in, k_ram_fade_in), (bytes{4, 8, 10}));
  EXPECT_EQ(rd8(k_ram_fade_level), 8u) << "left at the last step's value";
  fade_in_setup(1, 4);
  EXPECT_EQ(run(k_pc_h_fade_in, k_ram_fade_in), (bytes{4}));
}

TEST_F(DriverFade, AStepFallsDueEveryRateTicksOfAnActiveMusicTrack) {
  fade_in_setup(3, 40);
  put(k_stream, {0x90, 0x3C, 0x40, 0x7F});
  start(k_track_table, 0x88, k_stream);
  // The long wait keeps the track's own note from playing, so whatever reaches the queue comes
  // from the fade.
  snd_bus_wr16(k_track_table + track_record::twait, 0x7F);
  tick();
  tick();
  EXPECT_EQ(rd8(midi_queue::count), 0u);
  EXPECT_EQ(rd8(k_ram_fade_ticks), 1u) << "only the count moved";
  tick();
  EXPECT_EQ(queued(1), (bytes{0xA0, 0x01, 4, 0}));
  // The music track held: the fade rests.
  snd_bus_wr8(k_track_table, 0x08);
  for (int i = 0; i < 5; i++) tick();
  // The count was reloaded with the rate when the step fell due, and five ticks with the active
  // bit clear have not moved it.
  EXPECT_EQ(rd8(k_ram_fade_ticks), 3u);
  EXPECT_EQ(rd8(midi_queue::count), 1u);
  // A rate of 0 runs no fade.
  snd_bus_wr8(k_track_table, 0x88);
  snd_bus_wr8(k_ram_fade_in, 0);
  tick();
  EXPECT_EQ(rd8(k_ram_fade_ticks), 3u);
}

// ---- the byte output ----

class DriverEmit : public DriverSeq {
 protected:
  // Sets the cycle costs the emit tests add up. A conditional branch has its taken cost, 10, in
  // the table and is charged 8 when it falls through. The last group belongs to the routine that
  // serves MIDI out only.
  void program(kt_test::snd_program& p) override {
    DriverSeq::program(p);
    // btst #5,0(a2); beq; btst #4,MOFULL; bne; move.b d1,MOBUF; btst #6,0(a2); beq; move.b d1,(a1)+
    p.cost(0x603128, 16).cost(0x60312E, 10).cost(0x603130, 20).cost(0x603138, 10).cost(0x60313A, 20);
    p.cost(0x603140, 16).cost(0x603146, 10).cost(0x603148, 8);
    p.cost(0x603232, 16).cost(0x603238, 10).cost(0x60323A, 20).cost(0x603242, 10).cost(0x603244, 20);
  }
  int32_t emit(uint32_t pc, uint32_t flags, uint32_t byte) {
    snd_bus_wr8(k_track1, flags);
    cpu_->a[1] = int32_t(midi_queue::ring);
    cpu_->a[2] = int32_t(k_track1);
    // The high byte 0x12 is there to show that the routines leave the whole of d1 alone, not just
    // the byte they send.
    cpu_->d[1] = int32_t(0x1200 | byte);
    int32_t cycles = 0;
    EXPECT_EQ(call(pc, &cycles), uint32_t(k_return));
    return cycles;
  }
};

TEST_F(DriverEmit, TheTracksFlagsRouteTheByte) {
  // Both flag tests cost 16 and both branches are taken at 10, then 16 for the return. Each flag
  // that is set turns its 10 into 8 and adds the work it guards.
  EXPECT_EQ(emit(k_pc_h_emit_byte, 0x80, 0x3C), 16 + 10 + 16 + 10 + 16);
  EXPECT_EQ(uint32_t(cpu_->a[1]), midi_queue::ring);
  EXPECT_TRUE(g_midi.empty());
  EXPECT_EQ(emit(k_pc_h_emit_byte, 0xC0, 0x3D), 16 + 10 + 16 + 8 + 8 + 16);
  EXPECT_EQ(rd8(midi_queue::ring), 0x3Du);
  EXPECT_EQ(uint32_t(cpu_->a[1]), midi_queue::ring + 1);
  EXPECT_TRUE(g_midi.empty());
  EXPECT_EQ(emit(k_pc_h_emit_byte, 0xE0, 0x3E), 16 + 8 + 20 + 8 + 20 + 16 + 8 + 8 + 16);
  EXPECT_EQ(rd8(midi_queue::ring), 0x3Eu);
  EXPECT_EQ(g_midi, (bytes{0x3E}));
  // The queue bit means nothing to this routine: with 0xC0 it sends no byte and returns after its
  // one test.
  EXPECT_EQ(emit(k_pc_h_emit_midi_out, 0xC0, 0x3F), 16 + 10 + 16);
  EXPECT_EQ(emit(k_pc_h_emit_midi_out, 0xA0, 0x3F), 16 + 8 + 20 + 8 + 20 + 16);
  EXPECT_EQ(g_midi, (bytes{0x3E, 0x3F}));
  EXPECT_EQ(cpu_->d[1], 0x123F) << "d1 unchanged";
}

TEST_F(DriverEmit, AFullMidiOutIsReportedOnceAByteAndNotWaitedFor) {
  // Sets bit 4 of the high byte at 0x404, the output-full bit the routines test before they write.
  snd_reg_write(0, 0x404, 0x1000, 0xFF00);
  testing::internal::CaptureStderr();
  const int32_t byte = emit(k_pc_h_emit_byte, 0xA0, 0x11);
  const int32_t out = emit(k_pc_h_emit_midi_out, 0xA0, 0x12);
  const std::string log = testing::internal::GetCapturedStderr();
  // The full branch is taken, 10 instead of 8, and adds 56 once; the byte is then written all the
  // same.
  EXPECT_EQ(byte, 16 + 8 + 20 + 10 + 56 + 20 + 16 + 10 + 16);
  EXPECT_EQ(out, 16 + 8 + 20 + 10 + 56 + 20 + 16);
  EXPECT_EQ(g_midi, (bytes{0x11, 0x12}));
  EXPECT_EQ(log, "[snd] MIDI out busy in emit_byte\n[snd] MIDI out busy in emit_midi_out\n");
}

// A slice that ends inside the branch's own charge, where an interrupt
// handler sets the track's MIDI-out bit: the branch goes the way the bit
// is after the charge.
int midi_bit_set() {
  snd_bus_wr8(k_track1, rd8(k_track1) | k_tf_midi);
  return 1;
}

TEST_F(DriverEmit, ABranchOnTheFlagsTakesTheValueLeftDuringItsCharge) {
  // 16 for the flag test and 10 for the branch, so the slice runs out inside the branch's charge.
  // The track starts without the MIDI-out bit, and the byte reaches MIDI out only because the hook
  // set it by then.
  cpu_->slice_limit = 16 + 10;
  snd_slice_hook = midi_bit_set;
  emit(k_pc_h_emit_byte, 0xC0, 0x3C);
  // The hook is global and would go on firing in later tests.
  snd_slice_hook = nullptr;
  EXPECT_EQ(g_midi, (bytes{0x3C}));
  EXPECT_EQ(rd8(midi_queue::ring), 0x3Cu);
}

TEST_F(DriverSeq, AnEntryPcOfNoEventIsReportedAndReadsNothing) {
  cpu_->a[3] = int32_t(k_stream);
  testing::internal::CaptureStderr();
  // For an address that starts no event the call returns 0, logs the address and leaves the stream
  // pointer in a3 unmoved.
  EXPECT_EQ(seq_event(cpu_, 0x603000), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[snd] seq_event 603000\n");
  EXPECT_EQ(uint32_t(cpu_->a[3]), k_stream);
}

}  // namespace
