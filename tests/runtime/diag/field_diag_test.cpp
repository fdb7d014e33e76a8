/*
 * Checks the diagnostics that run once per field: hashes of the machine's state, screenshots, RAM
 * dumps, pokes, watches and the region override. Text switches go into a field_diag_config,
 * field_diag_configure turns them into the settings that field_diag_current shows, and
 * field_diag_step then does the work for a given field number. Most tests drive these steps
 * directly with chosen numbers, while the last two go through on_field as the frame hook. Settings
 * and the open hash file are shared by the whole process, so field_diag_reset has to run between
 * tests, and also before a test reads back its hash file.
 */
#include "runtime/diag/field_diag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program/field_hook.h"
#include "program/field_work.h"
#include "runtime/core/host_services.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/startup.h"
#include "sound/diag/snd_diag.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/sound/sound_board.h"
#include "tests/support/runtime/switch_env.h"

namespace {

// Resets the diagnostics on both sides of a test, so neither settings nor an open hash file pass
// from one test to the next. The base class prepares the guest first.
class FieldDiag : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    field_diag_reset();
  }
  void TearDown() override { field_diag_reset(); }

  // Configures and returns the log lines the configuration printed.
  std::string configure(const field_diag_config& c) {
    kt_test::capture_log_begin();
    field_diag_configure(&c);
    return kt_test::capture_log_end();
  }
  // Runs the fields' diagnostics and returns the log.
  std::string run(uint64_t first, uint64_t last) {
    kt_test::capture_log_begin();
    // Both ends are included, so run(3, 3) is a single field. The caller chooses the numbers, so a
    // test may leave fields out or repeat one.
    for (uint64_t f = first; f <= last; f++) field_diag_step(f);
    return kt_test::capture_log_end();
  }
};

// The search resumes one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Runs of white space count as one separator, so a column keeps its index whatever the spacing of
// the line.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The words of each line of a file.
std::vector<std::vector<std::string>> file_lines(const std::string& path) {
  std::istringstream text(kt_test::file_bytes(path));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(words(line));
  return lines;
}

// Sixteen lower-case digits with leading zeros, plus the terminator, fill the 17 bytes. The cast
// makes the argument the type that %llx expects, whichever type uint64_t is on the platform.
std::string hex16(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", (unsigned long long)v);
  return text;
}

// ---- the hashes ------------------------------------------------------------------------

// Values worked through the algorithm's steps by hand (in a calculator, not
// in code shaped like the implementation). The empty input is the short
// seed 0x346556C21BDC9AAF plus length 0, then the avalanche; one zero byte
// adds the length 1 and one mixing step whose XOR is of 0; 32 zero bytes are
// one stripe of rounds over zero words, so the lanes are rotl(seed, 31) x
// prime 1 before the merge.
TEST(Hash64, PinnedValues) {
  // Rising bytes make the order matter, which zeros can't show: a swapped lane or a wrong byte
  // order would change these hashes.
  std::vector<uint8_t> counting(100);
  for (size_t i = 0; i < counting.size(); i++) counting[i] = uint8_t(i);
  std::vector<uint8_t> zeros(32, 0);
  struct Case {
    const uint8_t* bytes;
    size_t n;
    uint64_t hash;
  } cases[] = {
      {nullptr, 0, 0x9090306C6E91ED59ull},
      {zeros.data(), 1, 0x4686204C93007F24ull},
      {zeros.data(), 31, 0x7D40B2D7A5CFDA10ull},  // the longest input without a stripe
      {zeros.data(), 32, 0x390C86F196C45EB9ull},  // one stripe, no byte left
      {counting.data(), 32, 0x69588587CA7E6DDDull},
      {counting.data(), 33, 0xB7187FB5C67475FEull},   // a stripe and one byte
      {counting.data(), 100, 0x54CA5AB39553BE2Full},  // three stripes and four bytes
  };
  // The first case passes a null pointer with length 0, so an empty input must be hashed without
  // reading through the pointer.
  for (const Case& c : cases) EXPECT_EQ(hash64(c.bytes, c.n), c.hash) << c.n << " bytes";
  // Stripes are read as little-endian words at any alignment.
  std::vector<uint8_t> shifted(101);
  // The same 100 bytes moved up by one, so that at least one of the two copies starts at an odd
  // address.
  std::memcpy(shifted.data() + 1, counting.data(), 100);
  EXPECT_EQ(hash64(shifted.data() + 1, 100), 0x54CA5AB39553BE2Full);
}

TEST(Hash64, CanvasTakesTheLow24BitsAndTheSize) {
  const uint32_t plain[] = {0x00FF0000, 0x000000FF};
  // Differs from the first canvas in the top bytes alone, 0x12 and 0xFF, so both must hash alike.
  const uint32_t alpha[] = {0x12FF0000, 0xFF0000FF};
  EXPECT_EQ(field_diag_canvas_hash(plain, 2, 1), 0xB90B836427C55B9Eull);
  EXPECT_EQ(field_diag_canvas_hash(alpha, 2, 1), 0xB90B836427C55B9Eull);
  // The pixels are the same two in the same order; only the shape differs, so the size has to be
  // part of the hash.
  EXPECT_NE(field_diag_canvas_hash(plain, 1, 2), field_diag_canvas_hash(plain, 2, 1));
}

// ---- the switches ----------------------------------------------------------------------

TEST(FieldDiagSwitches, TheReaderTakesEachSwitchByItsName) {
  // Pairs a switch with the member it should fill, as a pointer to member, so one loop can look at
  // the whole record.
  struct Case {
    const char* name;
    const char* field_diag_config::*member;
  } cases[] = {
      {"KT_SHOT_EVERY", &field_diag_config::shot_every},
      {"KT_SHOT_WINDOW", &field_diag_config::shot_window},
      {"KT_HASH_EVERY", &field_diag_config::hash_every},
      {"KT_HASH_OUT", &field_diag_config::hash_out},
      {"KT_HASH_SKIP", &field_diag_config::hash_skip},
      {"KT_HASH_FRAME_PARTS", &field_diag_config::hash_frame_parts},
      {"KT_HASH_LOG", &field_diag_config::hash_log},
      {"KT_RENDER", &field_diag_config::render},
      {"KT_RAM_EVERY", &field_diag_config::ram_every},
      {"KT_DUMP_AT", &field_diag_config::dump_at},
      {"KT_POKE", &field_diag_config::poke},
      {"KT_WATCH", &field_diag_config::watch},
      {"KT_DEBUG_REGION", &field_diag_config::debug_region},
      {"KT_DROPPED", &field_diag_config::dropped},
      {"KT_DUMP_SCENE", &field_diag_config::dump_scene},
      {"KT_SAVE_NV", &field_diag_config::save_nv},
  };
  for (const Case& c : cases) {
    // "probe" is no valid number or range, so finding it in the record shows that the reader
    // passes the text on and leaves the parsing to field_diag_configure.
    kt_test::set_switch(c.name, "probe");
    field_diag_config config = field_diag_config_from_env();
    kt_test::set_switch(c.name, nullptr);
    // Looks at the other members too: the text must be in the one that belongs to the switch and
    // in no other, which catches two names that were swapped.
    for (const Case& other : cases) {
      const char* value = config.*other.member;
      EXPECT_EQ(value != nullptr && std::strcmp(value, "probe") == 0, &other == &c)
          << c.name << " read into " << other.name;
    }
  }
}

TEST_F(FieldDiag, NumbersAreDecimalHexOrOctalAndNothingElse) {
  // "0" is a proper way to say off and gets no message, while an empty or malformed text is also
  // off but is reported. 010 is octal, 8, and 09 fails because 9 is no octal digit.
  struct Case {
    const char* text;
    uint64_t period;  // 0: off
    bool said;        // a line says the value was not taken
  } cases[] = {
      {"100", 100, false}, {"0x10", 16, false},
      {"010", 8, false},   {"0", 0, false},
      {"", 0, true},       {"abc", 0, true},
      {"12x", 0, true},    {"-5", 0, true},
      {" 5", 0, true},     {"0x", 0, true},
      {"09", 0, true},     {"18446744073709551616", 0, true},  // one past the largest
  };
  for (const Case& c : cases) {
    // The braces leave the pointers null, which means not set and is passed over in silence,
    // unlike the empty text in the table.
    field_diag_config config{};
    config.hash_every = c.text;
    std::string log = configure(config);
    EXPECT_EQ(field_diag_current()->hash_every, c.period) << '"' << c.text << '"';
    EXPECT_EQ(count_of(log, "[diag] KT_HASH_EVERY"), c.said ? 1 : 0) << '"' << c.text << '"';
    EXPECT_EQ(field_diag_on, c.period != 0) << '"' << c.text << '"';
  }
}

TEST_F(FieldDiag, PeriodsWindowsAndRanges) {
  // Field numbers follow the decimal, hex or octal rule, so "10-0x14" is 10 to 20. The addresses
  // of the skipped range are hexadecimal with or without a prefix: "0x100-200" ends at 0x200.
  field_diag_config config{};
  config.shot_every = "5,shots";
  config.shot_window = "10-0x14";
  config.hash_skip = "0x100-200";
  config.ram_every = "7";
  config.dump_at = "9,stem";
  config.debug_region = "2";
  EXPECT_EQ(configure(config), "");
  const field_diag_settings& s = *field_diag_current();
  EXPECT_EQ(s.shot_every, 5u);
  EXPECT_STREQ(s.shot_dir, "shots");
  EXPECT_EQ(s.shot_files, 1);
  EXPECT_EQ(s.shot_first, 10u);
  EXPECT_EQ(s.shot_last, 20u);
  EXPECT_EQ(s.hash_skip, 1);
  EXPECT_EQ(s.skip_begin, 0x100u);
  EXPECT_EQ(s.skip_end, 0x200u);
  EXPECT_EQ(s.ram_every, 7u);
  // KT_RAM_EVERY was given without a folder, so the dumps go to the working folder.
  EXPECT_STREQ(s.ram_dir, ".");
  EXPECT_EQ(s.dump_at, 9u);
  EXPECT_STREQ(s.dump_name, "stem");
  EXPECT_EQ(s.debug_region, 2);

  // Texts that must be refused whole. A reversed range, a window without an end and a missing
  // folder after the comma count as errors, and 800001 ends one byte past guest RAM.
  struct Bad {
    const char* field_diag_config::*member;
    const char* text;
    const char* name;
  } bad[] = {
      {&field_diag_config::shot_every, "5,", "KT_SHOT_EVERY"},
      {&field_diag_config::shot_window, "20-10", "KT_SHOT_WINDOW"},
      {&field_diag_config::shot_window, "10", "KT_SHOT_WINDOW"},
      {&field_diag_config::hash_skip, "200-100", "KT_HASH_SKIP"},
      {&field_diag_config::hash_skip, "0-800001", "KT_HASH_SKIP"},
      {&field_diag_config::debug_region, "3", "KT_DEBUG_REGION"},
      {&field_diag_config::dump_at, "x,stem", "KT_DUMP_AT"},
      {&field_diag_config::hash_out, "", "KT_HASH_OUT"},
  };
  for (const Bad& b : bad) {
    // A fresh record for each text, so the one message can come from this switch alone.
    field_diag_config one{};
    one.*b.member = b.text;
    std::string log = configure(one);
    EXPECT_EQ(count_of(log, std::string("[diag] ") + b.name), 1) << b.name << " " << b.text;
    const field_diag_settings& off = *field_diag_current();
    // A refused text must leave the settings as if the switch had not been given: the window is
    // open from 0 to UINT64_MAX, region -1 stands for no override, and the hash file goes back to
    // hashes.txt.
    EXPECT_TRUE(off.shot_every == 0 && off.shot_first == 0 && off.shot_last == UINT64_MAX &&
                off.hash_skip == 0 && off.debug_region == -1 && off.dump_at == 0 &&
                std::strcmp(off.hash_out, "hashes.txt") == 0)
        << b.name << " " << b.text;
  }
}

// Joins n copies with commas, without one at the end, which would add an empty entry.
std::string repeated(const char* entry, int n) {
  std::string text;
  for (int i = 0; i < n; i++) text += (i ? "," : "") + std::string(entry);
  return text;
}

// There is room for 31 watches and 63 pokes; the entry after that is dropped with one message. In
// the third text zz:1, the size 9 and the bare colon are all malformed, yet they share a single
// line and the two good entries stay.
TEST_F(FieldDiag, ListsKeepTheirLimitAndSkipMalformedEntriesWithOneLine) {
  struct Case {
    bool poke;
    std::string text;
    int kept;
    int malformed_lines, too_many_lines;
  } cases[] = {
      {false, repeated("100:4", 31), 31, 0, 0},
      {false, repeated("100:4", 32), 31, 0, 1},
      {false, "100:4,zz:1,200:9,300:2,:", 2, 1, 0},
      {true, repeated("1-2:100:1:FF", 63), 63, 0, 0},
      {true, repeated("1-2:100:1:FF", 64), 63, 0, 1},
      {true, "1:100:1:1,bad,2:200:4:DEADBEEF,3:300:0:1", 2, 1, 0},
  };
  for (const Case& c : cases) {
    field_diag_config config{};
    (c.poke ? config.poke : config.watch) = c.text.c_str();
    std::string log = configure(config);
    const field_diag_settings& s = *field_diag_current();
    // The longest texts have hundreds of characters, so a failure message shows just the first 40.
    std::string shown = c.text.substr(0, 40);
    EXPECT_EQ(c.poke ? s.poke_count : s.watch_count, c.kept) << shown;
    EXPECT_EQ(count_of(log, "is not"), c.malformed_lines) << shown;
    EXPECT_EQ(count_of(log, "more than"), c.too_many_lines) << shown;
  }
  field_diag_config config{};
  config.watch = "100:4,zz:1,300:2";
  configure(config);
  // The entry after the malformed one must move up to index 1, so the list has no gap.
  EXPECT_EQ(field_diag_current()->watches[1].address, 0x300u);
  EXPECT_EQ(field_diag_current()->watches[1].size, 2u);
}

TEST_F(FieldDiag, PokesOutsideGuestRamOrTooWideAreRefused) {
  // An entry reads fields, address, width and value, with the last three in hexadecimal. 0x100
  // needs more than one byte and is refused for width 1. The last entry is kept because its ends
  // are the same field: 0x10 and octal 020 are both 16.
  struct Case {
    const char* entry;
    bool kept;
  } cases[] = {
      {"1:7FFFFE:2:1234", true},                              // the last two bytes of RAM
      {"1:7FFFFF:2:1234", false},                             // its second byte past RAM
      {"1:800000:1:1", false},    {"1:FFFFFFFF:4:0", false},  // would wrap to the start
      {"1:F00C0000:4:0", false},                              // the battery RAM is no guest RAM
      {"1:100:1:100", false},                                 // a value wider than its byte
      {"1:100:5:1", false},       {"5-3:100:1:1", false},
      {"1-:100:1:1", false},      {"0x10-020:100:4:FFFFFFFF", true},
  };
  for (const Case& c : cases) {
    field_diag_config config{};
    config.poke = c.entry;
    configure(config);
    EXPECT_EQ(field_diag_current()->poke_count, c.kept ? 1 : 0) << c.entry;
  }
}

// ---- the field's work ------------------------------------------------------------------

TEST_F(FieldDiag, PokesWriteBigEndianWithinTheirFields) {
  field_diag_config config{};
  // The first poke covers fields 3 and 4, the second field 4 alone, so field 4 must apply both.
  config.poke = "3-4:1000:4:11223344,4:2000:2:ABCD";
  configure(config);
  ASSERT_TRUE(field_diag_on);
  run(1, 2);
  EXPECT_EQ(kt_test::peek32(0x1000), 0u);
  run(3, 3);
  EXPECT_EQ(kt_test::peek32(0x1000), 0x11223344u);
  EXPECT_EQ(kt_test::peek16(0x2000), 0u);
  // Clearing the word shows that the poke is written again in field 4 and does not merely persist
  // from field 3.
  kt_test::plant32(0x1000, 0);
  run(4, 4);
  EXPECT_EQ(kt_test::peek32(0x1000), 0x11223344u);
  EXPECT_EQ(kt_test::peek16(0x2000), 0xABCDu);
  // The byte behind the two-byte poke must stay 0, since a wider write would spill over into it.
  EXPECT_EQ(kt_test::peek8(0x2002), 0u);
  // Cleared once more: from field 5 on the range is over and the word has to stay 0.
  kt_test::plant32(0x1000, 0);
  run(5, 6);
  EXPECT_EQ(kt_test::peek32(0x1000), 0u);
}

TEST_F(FieldDiag, WatchesSpeakOnlyWhenTheValueChanges) {
  field_diag_config config{};
  // The second watch sits on the last byte of guest RAM, so reading more than its one byte would
  // run past the end.
  config.watch = "1234:2,7FFFFF:1";
  configure(config);
  // Planted after the configuration, so the baseline must be taken in the first field and not when
  // the watch is set up.
  kt_test::plant16(0x1234, 0x0102);
  EXPECT_EQ(run(1, 2), "");  // the first value is the baseline
  kt_test::plant16(0x1234, 0xBEEF);
  kt_test::plant8(0x7FFFFF, 0x5);
  // One line per changed watch in field 3 and nothing in field 4, when the values stay the same.
  // The values are printed without leading zeros.
  EXPECT_EQ(run(3, 4), "[watch] f3 001234 = BEEF\n[watch] f3 7FFFFF = 5\n");
  kt_test::plant16(0x1234, 0x0102);
  EXPECT_EQ(run(5, 5), "[watch] f5 001234 = 102\n");
}

TEST_F(FieldDiag, RegionIsWrittenOnlyOverTheFactorySettings) {
  field_diag_config config{};
  config.debug_region = "1";
  configure(config);
  // Only the first case meets the three conditions: the signature is right and both centres are
  // 0x80. Each other case breaks exactly one of them.
  struct Case {
    bool signature;
    uint8_t steer, cabin;
    uint8_t region;
  } cases[] = {
      {true, 0x80, 0x80, 1},
      {false, 0x80, 0x80, 7},
      {true, 0x80, 0x7F, 7},
      {true, 0x00, 0x80, 7},
  };
  for (const Case& c : cases) {
    kt_test::plant_bytes(k_factory_settings, c.signature ? "KTKORD" : "KTKORX", 6);
    kt_test::plant8(k_factory_steer_centre, c.steer);
    kt_test::plant8(k_factory_cabin_centre, c.cabin);
    // 7 differs from the configured region 1, so a write can't go unnoticed.
    kt_test::plant8(k_factory_region, 7);
    run(1, 1);
    EXPECT_EQ(kt_test::peek8(k_factory_region), c.region) << c.signature << " " << int(c.steer);
  }
}

TEST_F(FieldDiag, ShotsAndTheRenderFilterKeepTheWindowEdges) {
  kt_test::scratch_dir dir("vorn_shots");
  // The small canvas fixes the picture's size, which the file's header must repeat.
  ASSERT_TRUE(kt_host()->init(4, 2, "test"));
  std::string every = "10," + dir.path();
  field_diag_config config{};
  config.shot_every = every.c_str();
  config.shot_window = "20-40";
  // From the stop field on, fields are rendered although they lie outside the window; 100 and 101
  // are tested below.
  config.stop_field = 100;
  configure(config);
  EXPECT_EQ(run(1, 45), "");
  // The numbers sit on and beside the edges. 20, 30 and 40 are multiples of 10 inside the window,
  // both edges included; 50 is a multiple outside it, and 29 and 39 are inside but no multiples.
  for (uint64_t f : {19, 20, 29, 30, 39, 40, 41, 50}) {
    bool wanted = f == 20 || f == 30 || f == 40;
    char name[32];
    std::snprintf(name, sizeof name, "shot_%06llu.ppm", (unsigned long long)f);
    EXPECT_EQ(std::filesystem::exists(dir / name), wanted) << f;
    EXPECT_EQ(render_want(f), wanted) << f;
  }
  // "P6", the size "4 2" and the maximum 255, each with its line break, make 3 + 4 + 4 = 11
  // characters.
  EXPECT_EQ(kt_test::file_bytes(dir / "shot_000020.ppm").substr(0, 11), "P6\n4 2\n255\n");
  EXPECT_TRUE(render_want(100));
  EXPECT_TRUE(render_want(101));

  // "-" takes the shots' fields but writes nothing.
  field_diag_config none{};
  none.shot_every = "10,-";
  configure(none);
  size_t before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  run(1, 30);
  EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(dir.path()), {})), before);
  EXPECT_TRUE(render_want(30));
  EXPECT_FALSE(render_want(31));
  kt_host()->shutdown();
}

// The hash file's text after fields 1 to n over the same guest state.
std::string hash_run(const std::string& path, uint64_t n) {
  // The board is reset before the word is planted, so two runs start from the same state and the
  // planted word is in both.
  kt_test::reset_board();
  field_diag_reset();
  kt_test::plant32(0x4000, 0xCAFEF00D);
  field_diag_config config{};
  config.hash_every = "2";
  config.hash_out = path.c_str();
  field_diag_configure(&config);
  kt_test::capture_log_begin();
  for (uint64_t f = 1; f <= n; f++) field_diag_step(f);
  kt_test::capture_log_end();
  field_diag_reset();  // closes the file
  return kt_test::file_bytes(path);
}

TEST_F(FieldDiag, HashLinesAreTheSameForTheSameRun) {
  kt_test::scratch_dir dir("vorn_hashes");
  std::string first = hash_run(dir / "a.txt", 6);
  std::string second = hash_run(dir / "b.txt", 6);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  // A period of 2 over six fields.
  EXPECT_EQ(count_of(first, "\n"), 3);  // fields 2, 4 and 6
  std::vector<std::string> w = words(first.substr(0, first.find('\n')));
  // field, RAM, video RAM, battery RAM, device log hash and count, triggers,
  // build, scene API, three sound hashes, canvas.
  ASSERT_EQ(w.size(), 13u);
  EXPECT_EQ(w[0], "2");
  uint64_t size = 0;
  uint8_t* vram = bus_vram(&size);
  // Nothing has written to the guest since the run, so hashing its memory now must give what the
  // file's line holds.
  EXPECT_EQ(w[1], hex16(hash64(bus_ram(), k_ram_size)));
  EXPECT_EQ(w[2], hex16(hash64(vram, size)));
  EXPECT_EQ(w[12], "-");  // the host has no canvas
}

// The sound board's three columns are its hashes once its fields are made,
// zeros while its hashing is off.
TEST_F(FieldDiag, HashLinesCarryTheSoundBoardsHashes) {
  kt_test::scratch_dir dir("vorn_hashes");
  const std::string path = dir / "s.txt";
  field_diag_config config{};
  config.hash_every = "1";
  config.hash_out = path.c_str();
  configure(config);
  ASSERT_TRUE(kt_test::sound_board_up());
  kt_test::sound_fields(2);
  // Field 1 comes before the hashing is turned on, which makes it the line of zeros.
  run(1, 1);
  sound_hash_enable();
  uint64_t want[2][3] = {};
  for (int i = 0; i < 2; i++) {
    for (int f = 0; f < 3; f++) sound_run_field();  // left running: the line waits for them
    run(2 + uint64_t(i), 2 + uint64_t(i));
    // Taken after the line was written and with no further sound field started, so both must
    // describe the same point.
    sound_hash(&want[i][0], &want[i][1], &want[i][2]);
  }
  // The board is taken down and the hash file closed before the lines are read back.
  kt_test::sound_board_down();
  field_diag_reset();
  const std::vector<std::vector<std::string>> lines = file_lines(path);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& w : lines) ASSERT_EQ(w.size(), 13u);
  // Three columns of 16 digits each, joined into one string of 48.
  EXPECT_EQ(lines[0][9] + lines[0][10] + lines[0][11], std::string(48, '0'));
  for (int i = 0; i < 2; i++) {
    for (int k = 0; k < 3; k++) EXPECT_EQ(lines[1 + i][9 + k], hex16(want[i][k])) << "line " << i + 1 << " hash " << k;
  }
  EXPECT_NE(want[0][1], want[1][1]);  // the audio hash moves with the fields
}

// The columns are read through the sound board's row: without it the line
// carries zeros, whatever the board itself hashes.
TEST_F(FieldDiag, HashLinesCarryZerosForTheSoundBoardWithoutItsRow) {
  kt_test::scratch_dir dir("vorn_hashes");
  const std::string path = dir / "s.txt";
  field_diag_config config{};
  config.hash_every = "1";
  config.hash_out = path.c_str();
  configure(config);
  // Must come before the sound board is brought up: the board then runs and hashes, but the field
  // diagnostics have no row through which to ask it.
  kt_test::take_boards_out();
  ASSERT_TRUE(kt_test::sound_board_up());
  kt_test::sound_fields(2);
  run(1, 1);
  sound_hash_enable();
  uint64_t made[3] = {};
  for (int f = 0; f < 3; f++) sound_run_field();
  run(2, 2);
  // Asks the board directly, as proof that the zeros in the file are not simply what the board had
  // to offer.
  sound_hash(&made[0], &made[1], &made[2]);
  kt_test::sound_board_down();
  field_diag_reset();
  const std::vector<std::vector<std::string>> lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& w : lines) {
    ASSERT_EQ(w.size(), 13u);
    EXPECT_EQ(w[9] + w[10] + w[11], std::string(48, '0'));
  }
  EXPECT_NE(made[1], 0u) << "the board itself hashed its audio";
}

TEST_F(FieldDiag, HashLineSkipsItsRangeWithoutTouchingRamAndLogsEveryHundredth) {
  kt_test::scratch_dir dir("vorn_hashes");
  ASSERT_TRUE(kt_host()->init(2, 1, "test"));
  std::string path = dir / "h.txt";
  field_diag_config config{};
  config.hash_every = "100";
  config.hash_out = path.c_str();
  // The range covers the word planted at 0x1000, whose value would otherwise enter the RAM hash.
  config.hash_skip = "1000-1004";
  config.hash_frame_parts = "1";
  config.render = "1";  // every field rendered: the canvas is hashed
  configure(config);
  kt_test::plant32(0x1000, 0x12345678);
  std::string log = run(1, 200);
  // Fields 100 and 200 are both hundredths, so their lines appear in the log as well as in the
  // file.
  EXPECT_EQ(count_of(log, "[hash] "), 2);
  // The skipping must happen in the calculation only; the guest still finds its value.
  EXPECT_EQ(kt_test::peek32(0x1000), 0x12345678u);
  field_diag_reset();
  std::string text = kt_test::file_bytes(path);
  ASSERT_EQ(count_of(text, "\n"), 2);
  EXPECT_EQ(log, "[hash] " + text.substr(0, text.find('\n') + 1) + "[hash] " +
                     text.substr(text.find('\n') + 1));
  std::vector<std::string> w = words(text.substr(0, text.find('\n')));
  // The usual 13 words, the bar and eight partial hashes: 13 + 1 + 8.
  ASSERT_EQ(w.size(), 22u);  // with " |" and eight parts
  // Now the word is really cleared, and the hash of the whole RAM must equal the one in the file.
  // So skipped bytes count as zeros; they are not cut out of the input.
  kt_test::plant32(0x1000, 0);
  EXPECT_EQ(w[1], hex16(hash64(bus_ram(), k_ram_size)));
  int width = 0, height = 0;
  const uint32_t* canvas = kt_host()->framebuffer(&width, &height);
  EXPECT_EQ(w[12], hex16(field_diag_canvas_hash(canvas, width, height)));
  EXPECT_EQ(w[13], "|");
  kt_host()->shutdown();
}

// Three outputs point into a folder that does not exist and would fail in all five fields. One
// message for each shows that an output is given up after its first failure.
TEST_F(FieldDiag, FailingOutputsAreReportedOnceAndTheRunGoesOn) {
  ASSERT_TRUE(kt_host()->init(2, 1, "test"));
  field_diag_config config{};
  config.shot_every = "1,/nonexistent-dir";
  config.ram_every = "1,/nonexistent-dir";
  config.hash_every = "1";
  config.hash_out = "/nonexistent-dir/hashes.txt";
  config.poke = "1-5:500:1:AA";
  configure(config);
  std::string log = run(1, 5);
  EXPECT_EQ(count_of(log, "no more screenshots"), 1);
  EXPECT_EQ(count_of(log, "no more RAM dumps"), 1);
  EXPECT_EQ(count_of(log, "no hash lines are kept"), 1);
  EXPECT_EQ(count_of(log, "create FAILED"), 1);  // the hash file is not tried again
  // The byte still holds AA from the earlier fields, so it is cleared first. Field 6 is outside
  // the poke's range and leaves it at 0, and repeating field 5 shows that pokes still work after
  // the outputs have failed.
  kt_test::plant8(0x500, 0);
  run(6, 6);
  EXPECT_EQ(kt_test::peek8(0x500), 0u);
  run(5, 5);
  EXPECT_EQ(kt_test::peek8(0x500), 0xAAu);
  kt_host()->shutdown();
}

TEST_F(FieldDiag, DumpsAtAFieldWriteTheBatteryRam) {
  kt_test::scratch_dir dir("vorn_dumps");
  // The text after the comma is the start of a file name, not a folder: the battery RAM goes to
  // stem_backup.bin.
  std::string at = "3," + (dir / "stem");
  std::string ram_every = "2," + dir.path();
  field_diag_config config{};
  config.dump_at = at.c_str();
  config.ram_every = ram_every.c_str();
  configure(config);
  uint64_t size = 0;
  // bus_backup hands out the battery RAM itself and stores its size, so the marker is written in
  // place and must turn up at offset 5 of the file.
  bus_backup(&size)[5] = 0x42;
  // The last byte of the first two megabytes. It must be the last byte of the dump, which pins
  // where the dump ends.
  kt_test::plant8(0x1FFFFF, 0x99);
  std::string log = run(1, 4);
  std::string backup = kt_test::file_bytes(dir / "stem_backup.bin");
  ASSERT_EQ(backup.size(), size);
  EXPECT_EQ(backup[5], 0x42);
  EXPECT_EQ(count_of(log, "stem_backup.bin written"), 1);
  std::string ram = kt_test::file_bytes(dir / "ram_000002.bin");
  ASSERT_EQ(ram.size(), k_diag_ram_dump_bytes);
  // A char may be signed, and 0x99 would then be negative; the cast compares it as a byte.
  EXPECT_EQ(uint8_t(ram.back()), 0x99);
  EXPECT_TRUE(std::filesystem::exists(dir / "ram_000004.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ram_000003.bin"));
}

TEST_F(FieldDiag, TheDefaultsTurnEverythingOffAndWriteNothing) {
  std::string cwd = std::filesystem::current_path();
  // Counts what is in the working folder, where default file names such as hashes.txt would
  // appear.
  size_t before = std::distance(std::filesystem::directory_iterator(cwd), {});
  field_diag_config config = field_diag_config_from_env();  // the locked environment
  // A stop field by itself is no reason to turn the diagnostics on.
  config.stop_field = 50;
  EXPECT_EQ(configure(config), "");
  EXPECT_FALSE(field_diag_on);
  EXPECT_EQ(field_diag_current()->debug_region, -1);
  kt_test::plant8(k_factory_region, 7);
  EXPECT_EQ(run(1, 300), "");
  kt_test::capture_log_begin();
  // With hashing off, reaching the stop field must not add a hash line or a message.
  field_diag_stop(50);
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(cwd), {})), before);
  EXPECT_EQ(kt_test::peek8(k_factory_region), 7u);
}

TEST_F(FieldDiag, TheStopFieldAddsItsHashLineOnce) {
  kt_test::scratch_dir dir("vorn_hashes");
  std::string path = dir / "h.txt";
  field_diag_config config{};
  config.hash_every = "10";
  config.hash_out = path.c_str();
  config.stop_field = 15;
  configure(config);
  run(1, 15);
  // 15 is no multiple of 10, so the line for this field comes from the stop call.
  field_diag_stop(15);
  run(20, 20);
  field_diag_stop(20);  // the field's own line stands
  field_diag_reset();
  std::string text = kt_test::file_bytes(path);
  // Fields 10, 15 and 20. A second line for 20 would make it four.
  ASSERT_EQ(count_of(text, "\n"), 3);
  EXPECT_EQ(text.substr(0, 3), "10 ");
  EXPECT_EQ(words(text.substr(text.find('\n') + 1))[0], "15");
  EXPECT_EQ(count_of(text, "\n20 "), 1);
}

// ---- in the field's work ------------------------------------------------------------------

TEST_F(FieldDiag, TheHookRunsThemAndTheFilterLeavesUnwantedFieldsUndrawn) {
  kt_test::scratch_dir dir("vorn_hook");
  std::string path = dir / "h.txt";
  field_diag_config config{};
  config.poke = "2:600:1:77";
  config.hash_every = "4";
  config.hash_out = path.c_str();
  configure(config);
  ASSERT_TRUE(kt_host()->init(496, 384, "test"));
  kaltorrecomp_start_fields();
  // From here on each kaltorrecomp_end_frame runs on_field, so the calls below are fields 1 to 4.
  kaltorrecomp_set_frame_hook(on_field);
  kt_test::capture_log_begin();
  kaltorrecomp_end_frame();
  // The poke is meant for field 2, so after the first frame the byte is still 0.
  EXPECT_EQ(kt_test::peek8(0x600), 0u);
  kaltorrecomp_end_frame();
  EXPECT_EQ(kt_test::peek8(0x600), 0x77u);
  kaltorrecomp_end_frame();
  kaltorrecomp_end_frame();
  kt_test::capture_log_end();
  // Hashing alone renders no field before the stop field.
  EXPECT_EQ(kt_test::fake_host().count("present"), 0);
  // The file has to be closed before it is read.
  field_diag_reset();
  std::vector<std::string> w = words(kt_test::file_bytes(path));
  ASSERT_EQ(w.size(), 13u);
  EXPECT_EQ(w[0], "4");
  // Field 4 was hashed but not drawn, so its canvas column holds the dash.
  EXPECT_EQ(w[12], "-");
}

TEST_F(FieldDiag, TheStopFieldWritesItsHashLineBeforeTheRunEnds) {
  kt_test::scratch_dir scratch("vorn_stop");
  // EXPECT_EXIT runs the block in a child process, so the change of folder, the hook and the exit
  // don't reach this one. The folder is made out here so that its files can be read afterwards.
  // Status 9 would mean the folder could not be entered and 8 that the run went past its stop
  // field; the expected 0 comes from the stop itself.
  std::string dir = scratch.path();
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::exit(9);
        field_diag_config config{};
        config.hash_every = "100";
        config.stop_field = 3;
        field_diag_configure(&config);
        kt_host()->init(496, 384, "test");
        kt_set_stop_after(3);
        kaltorrecomp_set_frame_hook(on_field);
        for (int i = 0; i < 10; i++) kaltorrecomp_end_frame();
        std::exit(8);  // not reached
      },
      ::testing::ExitedWithCode(0), "captured shot.ppm after 3 fields");
  // No file name was configured, so the child wrote to the default hashes.txt in its working
  // folder. Its period is 100, which makes the line for field 3 the stop field's own.
  std::vector<std::string> w = words(kt_test::file_bytes(scratch / "hashes.txt"));
  ASSERT_EQ(w.size(), 13u);
  EXPECT_EQ(w[0], "3");
  EXPECT_NE(w[12], "-");  // the stop field is drawn
}

}  // namespace
