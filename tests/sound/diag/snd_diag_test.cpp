// The sound board's diagnostics: the hashes come out the same whatever the
// threads do and across a save and load, are zero while off; the injection
// and RAM-dump switches are parsed as they should be and act at their field.
#include "sound/diag/snd_diag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/dsp_diag_bench.h"
#include "runtime/core/stage.h"
#include "runtime/core/state_stream.h"
#include "sound/dmb/dmb.h"
#include "sound/driver/cpu/bus.h"
#include "sound/board/replay.h"
#include "sound/ssp/front.h"
#include "sound/ssp/chip.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/sound/sound_board.h"
#include "tests/support/runtime/state_file.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::sound_threads;

// ---- a driver whose writes follow a counter kept in sound RAM 1, so a
// state's RAM carries it ----

constexpr uint32_t k_counter = 0x1000;

// Steps the counter and returns its new value, so the first slice on cleared RAM sees 1. The value
// stays in the host's own byte order, since the same memcpy reads it back, here and in the
// RAM-dump test. Nothing is cached outside the RAM, which is what lets a loaded state pick the
// sequence up where the saved one stood.
uint32_t counter_next() {
  uint8_t* p = sound_board_memory()->ram1 + k_counter;
  uint32_t c = 0;
  std::memcpy(&c, p, 4);
  c++;
  std::memcpy(p, &c, 4);
  return c;
}

// One slice of driver work, decided wholly by the counter, so two runs with the same count make
// the same writes in the same order. The divisors overlap on purpose of variety: count 15 meets
// both 3 and 5 and makes two register writes, while count 7 makes none.
void writer_slice() {
  const uint32_t c = counter_next();
  // The address is offset 0x0A in one of 32 blocks of 32 bytes. Count 9 goes to chip 1 at 9 * 32 +
  // 0x0A = 0x12A with value 9; count 33 wraps to block 1, address 0x2A, with value 33.
  if (c % 3 == 0) snd_reg_write(int(c & 1), (c % 32) * 32 + 0x0A, c & 0xFF, 0xFFFF);
  // The shift binds tighter than the mask, so the chip is bit 3 of the count: 5 goes to chip 0, 10
  // to chip 1.
  if (c % 5 == 0) snd_reg_write(int(c >> 3 & 1), 0x408, c & 0x1F, 0xFFFF);  // the monitor select
  if (c % 97 == 0) snd_bus_wr8(k_bus_bank_register, c & 0x10);
  if (c % 41 == 0) snd_midi_out_byte(0, c & 0x7F);
}

// Makes at least one slice, then another for as long as the hook returns non-zero. With no hook
// installed a call is a single slice, so the loop can't run on without end.
void writer_run() {
  do writer_slice();
  while (snd_slice_hook && snd_slice_hook());
}

void writer_nothing() {}
void writer_irq(int) {}
// Gives fixed register values, since this driver keeps its only progress in sound RAM.
void writer_get(int32_t registers[16], uint16_t* status, uint32_t* pc) {
  // The array parameter is really a pointer, so the size is spelled out; sizeof registers would
  // give only the size of a pointer.
  std::memset(registers, 0, 16 * sizeof(int32_t));
  *status = 0x2000;
  *pc = 0x1000;
}
void writer_set(const int32_t*, uint16_t, uint32_t) {}
void writer_ck(const snd_checkpoint_blob*) {}
int writer_yes(uint32_t) { return 1; }
const char* writer_runs() { return nullptr; }

// The initialisers go by position, so their order must follow the members of snd_driver_ops.
// writer_yes fills two neighbouring slots.
const snd_driver_ops k_writer = {"register writer", writer_nothing, writer_run, writer_irq,  writer_get,
                                 writer_set,        writer_ck,      writer_yes, writer_yes, writer_runs};

// ---- a music board that writes its ports from the bytes it is fed, its
// diagnostic port with many repeats ----

struct port_board {
  uint8_t last;
  // Spelled-out padding: ports_state streams the struct as raw bytes, and a named member is zeroed
  // with the rest by g_ports = {}, so no undefined bytes get into a state.
  uint8_t pad[3];
  uint32_t samples;
};
port_board g_ports;

// The byte is both kept, where it sets the level ports_sample adds on the left, and hashed at once
// as a write to port 0x10. Fed bytes therefore show in the audio as well as in the events.
void ports_midi(uint8_t byte) {
  g_ports.last = byte;
  sound_hash_dmb(0x10, byte);
}

// Adds to what the caller's samples already hold instead of replacing them. The small ramps of
// period 64 and 37 keep the output changing even when no byte has come in.
void ports_sample(int32_t* left, int32_t* right) {
  g_ports.samples++;
  // Writes every 50 samples a value that steps only every 400, so each full step is written eight
  // times: samples 400, 450 and on to 750 all write 1. These are the repeats the event-log test
  // expects to see dropped.
  if (g_ports.samples % 50 == 0) dmb_io_out(0xE8, uint8_t(g_ports.samples / 400));
  *left += int32_t(g_ports.last) * 8 + int32_t(g_ports.samples % 64);
  *right -= int32_t(g_ports.samples % 37);
}

// Carries the last byte and the sample count, on which all later output of this board depends.
// Without them the audio and the port writes after a load would differ from the run that never
// stopped.
void ports_state(kt_state_stream* s) { kt_state_io(s, &g_ports, sizeof g_ports); }
void ports_none(kt_state_stream*) {}
int ports_present() { return 1; }
int ports_zero() { return 0; }
void ports_init(const uint8_t*, uint64_t, const uint8_t*, uint64_t) {}
void ports_reset() { g_ports = {}; }

const dmb_ops k_ports = {"port writer", ports_init, ports_reset,  ports_present, ports_zero,
                         ports_zero,    ports_midi, ports_sample, ports_state,   ports_none};

// The members start at zero, so hashes{} is also the value expected while hashing is off.
struct hashes {
  uint64_t event = 0, audio = 0, combined = 0;
  bool operator==(const hashes& o) const {
    return event == o.event && audio == o.audio && combined == o.combined;
  }
};

hashes now() {
  hashes h;
  sound_hash(&h.event, &h.audio, &h.combined);
  return h;
}

// Brings up a fresh board with the two test doubles. Both are installed before sound_board_up, and
// hashing is switched on before any field runs, so that the hashes cover the run from its first
// field. Tests that use a switch set it before calling this. The function must return void for
// ASSERT_TRUE to compile.
void board_up(sound_threads threads, bool hash = true) {
  kt_test::reset_board();
  g_ports = {};
  sound_set_dmb_ops(&k_ports);
  sound_set_driver(&k_writer);
  ASSERT_TRUE(kt_test::sound_board_up(threads));
  if (hash) sound_hash_enable();
}

// Guest field `field`'s traffic, the same for a field number whatever came
// before it.
void field_traffic(uint32_t seed, int field) {
  // Seeding from the field number, not from a running generator, is what lets a test repeat part
  // of a run: seed 9, field 40 gives 9040 both in the unbroken run and after a load. The field may
  // send no bytes at all.
  kt_test::rng_t rng(seed * 1000 + uint32_t(field));
  const int n = int(rng.bits(3));
  for (int b = 0; b < n; b++) sound_uart_write(0, uint8_t(rng.bits(8)));
}

// Runs fields from up to but not including to, sending each field's bytes before the field runs.
// Callers read hashes or logs, or save a state, straight after this, so the closing sound_idle is
// where the threaded layouts catch up.
void run_fields(uint32_t seed, int from, int to) {
  for (int field = from; field < to; field++) {
    field_traffic(seed, field);
    sound_run_field();
  }
  sound_idle();
}

class SoundDiagnostics : public kt_test::GuestTest {
 protected:
  // Runs also when an ASSERT has left a test early. Several tests take the board down themselves,
  // so the call has to stand being made twice.
  void TearDown() override { kt_test::sound_board_down(); }
};

TEST_F(SoundDiagnostics, HashesAreTheSameWithEveryThreadLayout) {
  struct Mode {
    const char* name;
    sound_threads threads;
    const char* batch;
    const char* dsp_thread;
  } modes[] = {
      {"inline", sound_threads::inline_board, nullptr, nullptr},
      {"board thread", sound_threads::board_thread, nullptr, nullptr},
      {"board and mixer", sound_threads::board_and_mixer, nullptr, nullptr},
      {"a resume a sample", sound_threads::board_and_mixer, "0", nullptr},
      {"DSP thread", sound_threads::board_and_mixer, nullptr, "1"},
  };
  hashes want;
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    // Both switches are set before the board comes up and last until the end of this pass, so no
    // mode inherits the one before. A null stands for the default.
    kt_test::scoped_switch batch("KT_SND_BATCH", m.batch);
    kt_test::scoped_switch dsp("KT_DSP_THREAD", m.dsp_thread);
    board_up(m.threads);
    run_fields(5, 0, 150);
    const hashes got = now();
    kt_test::sound_board_down();
    // The inline run is the reference for the rest. It must be non-zero in all three hashes, or
    // hashes that never moved would agree in every mode and prove nothing.
    if (&m == &modes[0]) {
      want = got;
      EXPECT_NE(want.event, 0u);
      EXPECT_NE(want.audio, 0u);
      EXPECT_NE(want.combined, 0u);
      continue;
    }
    EXPECT_TRUE(got == want) << std::hex << got.event << " " << got.audio << " " << got.combined;
  }
  // Other traffic gives other hashes.
  board_up(sound_threads::board_and_mixer);
  run_fields(6, 0, 150);
  const hashes other = now();
  EXPECT_NE(other.event, want.event);
  EXPECT_NE(other.combined, want.combined);
}

TEST_F(SoundDiagnostics, HashesAreZeroWhileOff) {
  board_up(sound_threads::board_and_mixer, false);
  run_fields(5, 0, 20);
  EXPECT_TRUE(now() == hashes{});
}

// The monitor writes and the repeated diagnostic-port bytes reach the event
// hash but neither the log nor the ordered hash.
TEST_F(SoundDiagnostics, TheEventLogLeavesOutMonitorWritesAndRepeatedPortBytes) {
  const std::string path = testing::TempDir() + "snd_events.txt";
  // A file left by an earlier run must not be taken for this one's output.
  std::remove(path.c_str());
  {
    kt_test::scoped_switch log("KT_SND_LOG", path.c_str());
    board_up(sound_threads::board_thread);
    run_fields(5, 0, 30);
    // The board goes down inside the scope, while the switch is still set, and the log is read
    // only after that.
    kt_test::sound_board_down();
  }
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  int lines = 0, e8 = 0, monitor = 0, midi_out = 0;
  int last_e8 = -1;
  bool repeat = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long field = 0;
    unsigned sample = 0, kind = 0, a = 0, b = 0, c = 0;
    // The first three columns are decimal and the last three hexadecimal. A line of any other
    // shape ends the test instead of being miscounted.
    ASSERT_EQ(std::sscanf(line, "%llu %u %u %x %x %x", &field, &sample, &kind, &a, &b, &c), 6) << line;
    lines++;
    // Masking the low bit catches addresses 0x408 and 0x409 for both kinds 0 and 1.
    if (kind <= 1 && (a & ~1u) == 0x408) monitor++;
    if (kind == 3) midi_out++;
    if (kind == 4 && a == 0xE8) {
      e8++;
      // Compares with the port byte logged just before. The start value of -1 can't equal a byte,
      // so the first line never counts as a repeat.
      repeat |= int(b) == last_e8;
      last_e8 = int(b);
    }
  }
  std::fclose(f);
  // The lower bounds keep the test honest: an empty log would also have no monitor writes and no
  // repeats.
  EXPECT_GT(lines, 100);
  EXPECT_EQ(monitor, 0);
  EXPECT_GT(midi_out, 0);
  EXPECT_GT(e8, 2);
  EXPECT_FALSE(repeat);
}

// A state saved at field 40 and loaded after other fields ran on gives the
// hashes of the run that never left it.
TEST_F(SoundDiagnostics, HashesRunOnAcrossASaveAndLoad) {
  for (sound_threads threads : {sound_threads::inline_board, sound_threads::board_and_mixer}) {
    SCOPED_TRACE(kt_test::sound_threads_name(threads));
    board_up(threads);
    run_fields(9, 0, 80);
    const hashes want = now();
    kt_test::sound_board_down();

    board_up(threads);
    run_fields(9, 0, 40);
    kt_test::state_file file;
    // Saving follows run_fields, which has idled the board. The load below names the same three
    // state functions in the same order.
    ASSERT_TRUE(file.save({sound_state, sound_state_ext, sound_state_tail}).ok);
    run_fields(21, 0, 17);
    // Shows that the foreign traffic really moved the hashes, so that the match at the end can
    // only come from the load having put them back.
    EXPECT_FALSE(now() == want);
    ASSERT_TRUE(file.load({sound_state, sound_state_ext, sound_state_tail}).ok);
    // Numbers the fields from 40 again, which gives them the very bytes the unbroken run had
    // there.
    run_fields(9, 40, 80);
    EXPECT_TRUE(now() == want);
    kt_test::sound_board_down();
  }
}

// Each entry is field:hexbytes, parted by commas. A bad entry is dropped alone: "1:00,bad,2:01"
// keeps both its neighbours. The last case has a field number too large for the 32-bit field.
TEST_F(SoundDiagnostics, InjectionEntriesAreParsedAndBadOnesRefused) {
  const std::string bytes64(128, 'a');
  struct Case {
    std::string value;
    std::vector<std::pair<uint32_t, std::string>> want;  // field, bytes in hex
  } cases[] = {
      {"3:0A0b,12:FF", {{3, "0a0b"}, {12, "ff"}}},
      {"3:0A0", {}},                       // odd digits
      {"3:0G", {}},                        // no hex digit
      {"3:", {}},                          // no bytes
      {"x:00,:00,4-00", {}},               // no field number, no colon
      {"1:" + bytes64, {{1, bytes64}}},    // 64 bytes
      {"1:" + bytes64 + "aa", {}},         // 65 bytes
      {"1:00,bad,2:01", {{1, "00"}, {2, "01"}}},
      {"99999999999:00", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    kt_test::scoped_switch inject("KT_SND_INJECT", c.value.c_str());
    // Comes after the switch is set, so that the entries are parsed from the new value and not
    // kept from the case before.
    snd_diag_reset();
    uint32_t n = 0;
    const snd_inject_entry* e = snd_inject_entries(&n);
    // Must be an ASSERT, because the loop below indexes c.want by n.
    ASSERT_EQ(n, c.want.size());
    for (uint32_t i = 0; i < n; i++) {
      std::string hex;
      for (uint32_t b = 0; b < e[i].count; b++) {
        char two[3];
        // Lower case with two digits a byte, the form of the expected strings, so input "0A0b"
        // compares as "0a0b".
        std::snprintf(two, sizeof two, "%02x", e[i].bytes[b]);
        hex += two;
      }
      EXPECT_EQ(e[i].field, c.want[i].first);
      EXPECT_EQ(hex, c.want[i].second);
    }
  }
  std::string many;
  // Writes 4,100 well-formed entries, so that the count is held by k_inject_entries_max and not by
  // bad input.
  for (int i = 0; i < 4100; i++) many += std::to_string(i) + ":00,";
  kt_test::scoped_switch inject("KT_SND_INJECT", many.c_str());
  snd_diag_reset();
  uint32_t n = 0;
  (void)snd_inject_entries(&n);
  EXPECT_EQ(n, k_inject_entries_max);
}

// The bytes enter the board at the end of their guest field and reach SSP
// 1's MIDI input in the board's next field.
TEST_F(SoundDiagnostics, InjectedBytesEnterAtTheirField) {
  kt_test::scoped_switch inject("KT_SND_INJECT", "2:9011,2:7F");
  board_up(sound_threads::inline_board, false);
  // The records are turned on before the first field, so that index f below is the f-th field run.
  kt_test::keep_field_records();
  for (int i = 0; i < 5; i++) sound_run_field();
  sound_idle();
  const std::vector<kt_test::kept_field> fields = kt_test::kept_fields();
  ASSERT_EQ(fields.size(), 5u);
  std::vector<int> bytes_in(5);
  std::vector<uint8_t> seen;
  for (size_t f = 0; f < fields.size(); f++) {
    for (const snd_line_event& e : fields[f].events) {
      if (e.kind != k_line_byte) continue;
      bytes_in[f]++;
      seen.push_back(e.byte);
    }
  }
  // Both entries name field 2, so their two bytes and one byte arrive together, three in the third
  // record, and in the order of the switch.
  EXPECT_EQ(bytes_in, (std::vector<int>{0, 0, 3, 0, 0}));
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x90, 0x11, 0x7F}));
}

// The sample may be left out and is then 0, but a prefix is required: "7" alone arms nothing and
// leaves every member zero or empty.
TEST_F(SoundDiagnostics, TheRamDumpSwitchTakesBothForms) {
  struct Case {
    const char* value;
    int armed, field, sample;
    const char* prefix;
  } cases[] = {
      {"5:100,out/ram", 1, 5, 100, "out/ram"},
      {"7,pre", 1, 7, 0, "pre"},
      {"7", 0, 0, 0, ""},
      {"a:b,c", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    kt_test::scoped_switch dump("KT_SND_RAMDUMP", c.value);
    snd_diag_reset();
    const snd_ramdump_at* r = snd_ramdump_setting();
    EXPECT_EQ(r->armed, c.armed);
    EXPECT_EQ(r->field, c.field);
    EXPECT_EQ(r->sample, c.sample);
    EXPECT_STREQ(r->prefix, c.prefix);
  }
  // At its field and sample both RAMs are written whole: the counter the
  // driver keeps shows how far into the field it was.
  const std::string prefix = testing::TempDir() + "snd_ram";
  const std::string value = "3:200," + prefix;
  kt_test::scoped_switch dump("KT_SND_RAMDUMP", value.c_str());
  // Resumes the driver for each sample, so that the counter in the dump stands exactly at the
  // sample asked for and not at the end of a batch.
  kt_test::scoped_switch batch("KT_SND_BATCH", "0");
  board_up(sound_threads::inline_board, false);
  for (int i = 0; i < 5; i++) sound_run_field();
  for (int ram = 1; ram <= 2; ram++) {
    const std::string path = prefix + "_" + std::to_string(ram) + ".bin";
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    // One byte more than a RAM holds, so a file that is too long would also fail the size check.
    std::vector<uint8_t> bytes(0x80000 + 1);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), 0x80000u);
    std::fclose(f);
    if (ram == 1) {
      uint32_t c = 0;
      std::memcpy(&c, bytes.data() + k_counter, 4);
      // Fields 0 to 2 make 2,300 slices, and sample 200 of field 3 brings the counter to 2,500.
      EXPECT_EQ(c, 766u + 767u + 767u + 200u) << "three fields of slices and 200 more";
    }
  }
}

// The timing report comes at the shut-down, with the parts when asked.
TEST_F(SoundDiagnostics, TheTimingReportComesAtTheShutDown) {
  for (const char* value : {"1", "2"}) {
    SCOPED_TRACE(value);
    kt_test::scoped_switch time("KT_SND_TIME", value);
    board_up(sound_threads::board_and_mixer, false);
    run_fields(1, 0, 5);
    // Capture begins after the fields have run, so whatever is found was logged by the shut-down
    // itself.
    kt_test::capture_log_begin();
    sound_shutdown();
    const std::string log = kt_test::capture_log_end();
    EXPECT_NE(log.find("[snd-time] 5 fields, board "), std::string::npos) << log;
    const bool parts = value[0] == '2';
    for (const char* part : {"[snd-prof] 68000 driver ", "[snd-prof] SSP 1 ", "[snd-prof] DMB ", "[snd-prof] mixer/clip "}) {
      // Works both ways: with "2" each part must be there, with "1" none may be.
      EXPECT_EQ(log.find(part) != std::string::npos, parts) << part << log;
    }
    // Each chip's own breakdown follows: every sample's DSP pass is
    // counted, all of them on the board's thread here.
    for (const char* chip : {"[snd-prof]   SSP 1: ", "[snd-prof]   SSP 2: "}) {
      const size_t at = log.find(chip);
      ASSERT_EQ(at != std::string::npos, parts) << chip << log;
      if (!parts) continue;
      // Starting at -1 tells a figure that was never read from one reported as zero.
      double slots = -1, voices = -1, dsp = -1, passes = -1, thread = -1, thread_passes = -1;
      ASSERT_EQ(std::sscanf(log.c_str() + at + std::strlen(chip),
                            "%lf slots playing, voices %lf us/field, DSP %lf us/field (%lf passes a field), on the "
                            "DSP's thread %lf us/field (%lf passes a field)",
                            &slots, &voices, &dsp, &passes, &thread, &thread_passes),
                6)
          << log.substr(at);
      EXPECT_EQ(slots, 0.0);
      EXPECT_GT(voices, 0.0);
      EXPECT_GT(dsp, 0.0);
      EXPECT_EQ(passes, 767.0);
      EXPECT_EQ(thread_passes, 0.0);
    }
    kt_test::sound_board_down();
  }
}

// The where-report names the board's stage with its thread, and nothing
// without it.
TEST_F(SoundDiagnostics, TheWhereReportFollowsTheThreads) {
  char text[512];
  uint64_t id = 7;
  board_up(sound_threads::inline_board, false);
  run_fields(1, 0, 3);
  // The buffer starts uninitialised, so the empty string shows that the call writes it even when
  // it has nothing to report.
  EXPECT_EQ(sound_board_where(text, sizeof text, &id), 0);
  EXPECT_STREQ(text, "");
  kt_test::sound_board_down();
  board_up(sound_threads::board_and_mixer, false);
  run_fields(1, 0, 3);
  // The text can be compared whole because run_fields has idled the board: both threads have
  // finished three fields and stand at sample 0.
  EXPECT_EQ(sound_board_where(text, sizeof text, &id), 1);
  EXPECT_STREQ(text, "board thread: 3 fields made, now between fields (sample 0); DMB thread: 3 fields mixed, waiting "
                     "for a field (sample 0)");
  EXPECT_NE(id, 0u);
  EXPECT_EQ(sound_dsp_thread_hw(), -1);
}

// Every read the replay log takes or gives back is a line; reads outside
// the RAMs are not logged and make none.
TEST_F(SoundDiagnostics, TheReadTraceShowsLoggedAndReplayedReads) {
  kt_test::scoped_switch trace("KT_SND_RLTRACE", "1");
  board_up(sound_threads::inline_board, false);
  uint8_t* ram2 = sound_board_memory()->ram2;
  // Laid out for three reads in a row, high byte first: 5A at 0x100, 1234 at 0x101 and DEADBEEF at
  // 0x103. The wider two start at odd addresses.
  const uint8_t bytes[7] = {0x5A, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF};
  std::memcpy(ram2 + 0x100, bytes, sizeof bytes);
  snd_rl_open_for_test();
  kt_test::capture_log_begin();
  snd_rl_set_mode(k_rl_logging);
  EXPECT_EQ(snd_bus_rd8(k_bus_ram2_base + 0x100), 0x5Au);
  EXPECT_EQ(snd_bus_rd16(k_bus_ram2_base + 0x101), 0x1234u);
  EXPECT_EQ(snd_bus_rd32(k_bus_ram2_base + 0x103), 0xDEADBEEFu);
  (void)snd_bus_rd16(k_bus_program_base);
  // With the RAM cleared, the old values can only come from the log during replay. The live read
  // at the end sees the zero, and adds no line to the trace.
  std::memset(ram2 + 0x100, 0, sizeof bytes);
  // Replay has to start from the first logged read, so the log is rewound between the two modes.
  snd_rl_rewind_for_test();
  snd_rl_set_mode(k_rl_replaying);
  EXPECT_EQ(snd_bus_rd8(k_bus_ram2_base + 0x100), 0x5Au);
  EXPECT_EQ(snd_bus_rd16(k_bus_ram2_base + 0x101), 0x1234u);
  snd_rl_set_mode(k_rl_live);
  EXPECT_EQ(snd_bus_rd8(k_bus_ram2_base + 0x100), 0u);
  EXPECT_EQ(kt_test::capture_log_end(),
            "L rd8 200100 5A\nL rd16 200101 1234\nL rd32 200103 DEADBEEF\nP rd8 200100 5A\nP rd16 200101 1234\n");
}

// ---- the reports ----

// A music board that plays a level the test sets.
int32_t g_music_left, g_music_right;
// Adds a constant level to each side, so the expected RMS can be worked out by hand. Incoming MIDI
// bytes are ignored by level_midi and can't disturb it.
void level_sample(int32_t* left, int32_t* right) {
  *left += g_music_left;
  *right += g_music_right;
}
void level_midi(uint8_t) {}
const dmb_ops k_level = {"level", ports_init, ports_reset, ports_present, ports_zero,
                         ports_zero, level_midi, level_sample, ports_none, ports_none};

// Returns each occurrence of head with the rest of its line, without the newline and without
// anything before head. On a last line with no newline the length is huge and substr cuts it at
// the end of the text.
std::vector<std::string> lines_with(const std::string& log, const std::string& head) {
  std::vector<std::string> found;
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    found.push_back(log.substr(at, log.find('\n', at) - at));
  }
  return found;
}

// Every 500 fields one line of each source's level over those fields
// alone; nothing without the switch.
TEST_F(SoundDiagnostics, TheLevelSplitComesEvery500FieldsWithEachSourceApart) {
  for (const char* value : {"1", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value ? "on" : "off");
    kt_test::scoped_switch split("KT_SND_SPLIT", value);
    board_up(sound_threads::inline_board, false);
    // Has to follow board_up, which installs k_ports.
    sound_set_dmb_ops(&k_level);
    g_music_left = 300;
    g_music_right = -400;
    kt_test::capture_log_begin();
    // Stops one field short of the first report, so that the capture must hold no split line yet.
    run_fields(1, 0, 499);
    const std::string before = kt_test::capture_log_end();
    kt_test::capture_log_begin();
    run_fields(1, 499, 500);
    // Silenced right after field 500, so the second line reads 0 only if its sums began afresh
    // there.
    g_music_left = g_music_right = 0;
    run_fields(1, 500, 1000);
    const std::string log = kt_test::capture_log_end();
    kt_test::sound_board_down();
    EXPECT_TRUE(lines_with(before, "[snd-split]").empty()) << before;
    if (!value) {
      EXPECT_TRUE(lines_with(log, "[snd-split]").empty()) << log;
      continue;
    }
    // The music's figure joins both sides: the root of (300² + 400²) / 2 = 125,000 is 353.6,
    // printed as 354.
    EXPECT_EQ(lines_with(log, "[snd-split]"),
              (std::vector<std::string>{
                  "[snd-split] fields 500: rms SSP 1 (front) 0, SSP 2 (rear) 0, music (rear) 354",
                  "[snd-split] fields 1000: rms SSP 1 (front) 0, SSP 2 (rear) 0, music (rear) 0"}));
  }
}

// Under stage timing: the coroutine's round trip at the first field only,
// the DSP block line every 1,000 board fields with the flushes as the
// counters hold them, and the DSP thread's line only with that thread. The
// DSP's self-test runs as the benchmark programs install it.
TEST_F(SoundDiagnostics, StageTimingReportsTheCoroutineAndTheDspBlocks) {
  sound_set_stage_bench(snd_dsp_bench_boot);
  struct Mode {
    const char* stage;
    const char* dsp_thread;
  } modes[] = {{"1", nullptr}, {"1", "1"}, {nullptr, nullptr}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(std::string(m.stage ? "stage timing" : "no stage timing") + (m.dsp_thread ? ", DSP thread" : ""));
    kt_test::scoped_switch stage("KT_STAGE", m.stage);
    kt_test::scoped_switch dsp("KT_DSP_THREAD", m.dsp_thread);
    kt_test::scoped_switch bench("KT_DSP_BENCH", "0");  // the DSP's own start-up test only
    // Run after KT_STAGE is set and before the board comes up, so that the board runs under this
    // mode's setting.
    kt_stage_init();
    board_up(sound_threads::board_and_mixer, false);
    kt_test::capture_log_begin();
    // The split at 999 puts the report of field 1,000 into the second capture, apart from what the
    // start-up logs.
    run_fields(3, 0, 999);
    const std::string first = kt_test::capture_log_end();
    kt_test::capture_log_begin();
    run_fields(3, 999, 1001);
    const std::string log = kt_test::capture_log_end();
    uint64_t counters[k_sn_flush_reasons];
    // Copied while the board is still up, for comparing with the figures in the line.
    std::memcpy(counters, sn_dsp_fl, sizeof counters);
    kt_test::sound_board_down();
    // Turns stage timing off again before the checks, so that an ASSERT leaving the test early
    // doesn't leave it on for later tests.
    kt_test::set_switch("KT_STAGE", nullptr);
    kt_stage_init();

    const std::vector<std::string> coro = lines_with(first + log, "[coro] ");
    const std::vector<std::string> block = lines_with(first + log, "[dsp-block] ");
    const std::vector<std::string> stage_lines = lines_with(first + log, "[dsp-stage] ");
    if (!m.stage) {
      EXPECT_TRUE(coro.empty() && block.empty() && stage_lines.empty()) << first << log;
      continue;
    }
    ASSERT_EQ(coro.size(), 1u) << first;
    // Equal positions mean that the first "[coro]" is the start of this longer text.
    EXPECT_EQ(first.find("[coro] 100000 resume + yield round trips: "), first.find("[coro]")) << first;
    EXPECT_NE(coro[0].find(" per field = "), std::string::npos) << coro[0];
    const size_t self_test = first.find("[dsp] compiled DSP programs");
    // The order is checked only when the self-test has logged its line.
    if (self_test != std::string::npos) EXPECT_LT(first.find("[coro]"), self_test) << "the DSP's tests come after it";
    ASSERT_EQ(lines_with(log, "[dsp-block] ").size(), 1u) << log;
    ASSERT_EQ(block.size(), 1u) << first;
    unsigned long long flushes = 0, why[6] = {};
    int size = 0;
    double each = 0;
    ASSERT_EQ(std::sscanf(block[0].c_str(),
                          "[dsp-block] blocks of %d: %llu flushes, %lf passes each; why: field end %llu, full %llu, "
                          "voice %llu, 68000 %llu, register %llu, other %llu",
                          &size, &flushes, &each, &why[0], &why[1], &why[2], &why[3], &why[4], &why[5]),
              9)
        << block[0];
    EXPECT_EQ(size, 64);
    unsigned long long sum = 0;
    for (int r = 0; r < 6; r++) sum += why[r];
    // Every flush has exactly one reason, so the six counts must add up to the total.
    EXPECT_EQ(flushes, sum);
    // The line came at field 1,000's end; field 1,001 flushed once more
    // per chip at its end, and its full blocks.
    EXPECT_EQ(why[0] + 2, counters[0]);
    // The average lies above 1, so passes really are gathered into blocks, and can't exceed the
    // block size of 64.
    EXPECT_GT(each, 1.0);
    EXPECT_LE(each, 64.0);
    EXPECT_EQ(stage_lines.size(), m.dsp_thread ? 1u : 0u) << log;
    if (m.dsp_thread && !stage_lines.empty()) {
      unsigned long long blocks = 0;
      ASSERT_EQ(std::sscanf(stage_lines[0].c_str(), "[dsp-stage] %llu blocks on the DSP's thread", &blocks), 1);
      EXPECT_GT(blocks, 0u);
    }
  }
  // The hook is global, so it is taken out for the tests that follow.
  sound_set_stage_bench(nullptr);
}

}  // namespace
