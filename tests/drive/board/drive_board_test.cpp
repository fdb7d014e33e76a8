// The drive board front against a recording back end: fitting and the one
// start of a run, the pair decode into torque, spring, vibration and gain,
// centring on the board's status, the missing image, the injected commands
// and the diagnostic log.
#include "drive/board/drive_board.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/drive/drive_fake.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::fake_drive;
using kt_test::fake_drive_pairs;
using kt_test::fit_fake_drive;
using pair_list = std::vector<std::pair<uint8_t, uint8_t>>;

// Both ends of each test clear these names, so a switch that a new test sets has to be added here
// or its value leaks into the tests after it.
constexpr const char* k_switches[] = {"KT_DRIVE_BOARD",  "KT_DRIVE_DIP1",       "KT_DRIVE_DIP2",
                                      "KT_DRIVE_LOG",    "KT_DRIVE_LOG_DETAIL", "KT_DRIVE_INJECT",
                                      "KT_DRIVE_EMU",    "KT_FFB_LOG"};

class DriveBoard : public kt_test::GuestTest {
 protected:
  // The switches are cleared before the base set-up runs, so a value left in the environment can't
  // change how a test's board starts.
  void SetUp() override {
    for (const char* name : k_switches) kt_test::set_switch(name, nullptr);
    GuestTest::SetUp();
  }
  void TearDown() override {
    // The board is reset while the test's switches still stand, and only then are they cleared.
    // The next test therefore begins with neither front state nor settings from this one.
    drive_board_reset();
    for (const char* name : k_switches) kt_test::set_switch(name, nullptr);
  }
};

// One field whose back end wrote the pairs.
const drive_board_out& field_of(const pair_list& pairs, int steer = 128) {
  // Only the pairs of the fake's output are replaced. A status that the test put there beforehand
  // stays, which the record and log tests rely on.
  drive_board_out& out = fake_drive().out;
  out.pairs = 0;
  for (const auto& [select, value] : pairs) {
    out.select[out.pairs] = select;
    out.value[out.pairs++] = value;
  }
  drive_board_field_tick(steer);
  // This is a reference to the front's own record and not a copy, so read it before running
  // another field.
  return *drive_board_last();
}

// ---- the decode ------------------------------------------------------------------------

TEST_F(DriveBoard, PairsDecodeIntoTorqueSpringVibrationAndGain) {
  // The expected values are those after the last pair of the row. Gain is 127 where the row sets
  // none, which is full scale and leaves the torque as decoded.
  struct row {
    const char* what;
    pair_list pairs;
    int torque, spring, vibration, gain;
  };
  // Torque rows fit two units a step away from a dead band at 0x7F to 0x81: 0x40 gives 2 * (0x7F -
  // 0x40) = 126, and 0xC0 gives -2 * (0xC0 - 0x81) = -126, held within 127 and -128. Gain then
  // scales by gain / 127, cut towards 0: -2 * 100 / 127 is -1. Spring rows fit 8n + 7 with n =
  // value >> 2, so 0x04 gives 15 and 0x7C gives 255. In the vibration pairs the low digit, 0 to 3,
  // picks the half-byte to fill and the high digit is its content; nothing changes until half-byte
  // 3 arrives.
  const row rows[] = {
      {"torque 0x00", {{0xFE, 0x00}}, 127, 0, 0, 127},
      {"torque 0x3F", {{0xFE, 0x3F}}, 127, 0, 0, 127},
      {"torque 0x40", {{0xFE, 0x40}}, 126, 0, 0, 127},
      {"torque 0x7E", {{0xFE, 0x7E}}, 2, 0, 0, 127},
      {"torque 0x7F", {{0xFE, 0x7F}}, 0, 0, 0, 127},
      {"torque 0x80", {{0xFE, 0x80}}, 0, 0, 0, 127},
      {"torque 0x81", {{0xFE, 0x81}}, 0, 0, 0, 127},
      {"torque 0x82", {{0xFE, 0x82}}, -2, 0, 0, 127},
      {"torque 0xC0", {{0xFE, 0xC0}}, -126, 0, 0, 127},
      {"torque 0xC1", {{0xFE, 0xC1}}, -128, 0, 0, 127},
      {"torque 0xFF", {{0xFE, 0xFF}}, -128, 0, 0, 127},
      {"gain 100, +2", {{0xFB, 0x80 | 100}, {0xFE, 0x7E}}, 1, 0, 0, 100},
      {"gain 100, -2", {{0xFB, 0x80 | 100}, {0xFE, 0x82}}, -1, 0, 0, 100},
      {"gain 64, -128 truncates towards 0", {{0xFB, 0x80 | 64}, {0xFE, 0xC1}}, -64, 0, 0, 64},
      {"gain 64, +127", {{0xFB, 0x80 | 64}, {0xFE, 0x00}}, 64, 0, 0, 64},
      {"gain 0", {{0xFB, 0x80}, {0xFE, 0x00}}, 0, 0, 0, 0},
      {"gain without bit 7", {{0xFB, 0x40}}, 0, 0, 0, 127},
      {"gain 5", {{0xFB, 0x85}}, 0, 0, 0, 5},
      {"spring 0x04", {{0xFC, 0x04}}, 0, 15, 0, 127},
      {"spring 0x7C", {{0xFC, 0x7C}}, 0, 255, 0, 127},
      {"spring 0x84 off", {{0xFC, 0x7C}, {0xFC, 0x84}}, 0, 0, 0, 127},
      {"vibration 0x10 0x02", {{0xFC, 0x11}, {0xFC, 0x22}, {0xFC, 0x03}}, 0, 0, 31, 127},
      {"vibration 0x0E 0x02", {{0xFC, 0xE0}, {0xFC, 0x22}, {0xFC, 0x03}}, 0, 0, 0, 127},
      {"vibration 0xFF 0xFF", {{0xFC, 0xF0}, {0xFC, 0xF1}, {0xFC, 0xF2}, {0xFC, 0xF3}}, 0, 0, 255, 127},
      {"vibration byte0 0", {{0xFC, 0xF2}, {0xFC, 0xF3}}, 0, 0, 0, 127},
      {"vibration waits for byte1's high nibble", {{0xFC, 0x11}, {0xFC, 0x22}}, 0, 0, 0, 127},
      {"stop keeps the gain",
       {{0xFB, 0x85}, {0xFE, 0x00}, {0xFC, 0x04}, {0xFC, 0x11}, {0xFC, 0x22}, {0xFC, 0x03}, {0xFF, 0x12}},
       0, 0, 0, 5},
      {"another selector does nothing", {{0xFE, 0x00}, {0xFD, 0x80}, {0x00, 0x00}}, 127, 0, 0, 127},
      {"a pair after another is decoded again", {{0xFE, 0x00}, {0xFF, 0x00}, {0xFE, 0x00}}, 127, 0, 0, 127},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row needs a newly fitted board, because gain, spring and the remembered pair last from
    // field to field. The row after "gain 0" expects 127 again.
    fit_fake_drive();
    const drive_board_out& out = field_of(r.pairs);
    EXPECT_EQ(out.torque, r.torque);
    EXPECT_EQ(out.spring, r.spring);
    EXPECT_EQ(out.vibration, r.vibration);
    EXPECT_EQ(out.gain, r.gain);
    EXPECT_EQ(out.pairs, r.pairs.size()) << "the pairs stay in the record";
  }
}

// A repeat decodes to the same values, so what shows that it is skipped is
// what the front remembers: the pair, across fields too.
TEST_F(DriveBoard, TheLastPairIsRememberedAcrossFields) {
  fit_fake_drive();
  field_of({{0xFE, 0x00}, {0xFC, 0x04}});
  // A field without pairs keeps the torque and spring of the field before; silence from the back
  // end is not a stop.
  const drive_board_out& out = field_of({});
  EXPECT_EQ(out.torque, 127);
  EXPECT_EQ(out.spring, 15);
  EXPECT_EQ(drive_board_view()->have_last_pair, 1);
  EXPECT_EQ(drive_board_view()->last_select, 0xFC);
  EXPECT_EQ(drive_board_view()->last_value, 0x04);
}

TEST_F(DriveBoard, TheRecordKeepsTheBackEndsStatusAndPairs) {
  fit_fake_drive();
  fake_drive().out.status = 0x5A;
  fake_drive().out.spare = 0;
  // Selector 0x12 drives no output, yet its pair must still appear in the record at its own
  // position.
  const drive_board_out& out = field_of({{0xFE, 0x40}, {0x12, 0x34}});
  EXPECT_EQ(out.status, 0x5A);
  EXPECT_EQ(out.pairs, 2);
  EXPECT_EQ(out.select[1], 0x12);
  EXPECT_EQ(out.value[1], 0x34);
}

// ---- fitting and the start -------------------------------------------------------------------

TEST_F(DriveBoard, TheFirstUseStartsTheBoardOnceARun) {
  // Fitting alone makes no call to the back end. The first real use, here a status read, sends the
  // reset ahead of itself.
  fit_fake_drive();
  const drive_board_out* last = drive_board_last();
  EXPECT_EQ(last->status, 0xFF) << "a fitted board shows 0xFF until its first field";
  EXPECT_EQ(last->pairs, 0);
  EXPECT_TRUE(fake_drive().calls.empty()) << "fitting starts nothing";

  fake_drive().statuses = {0x00};
  EXPECT_EQ(drive_board_status_read(), 0x00);
  drive_board_cmd_write(0x41);
  // Removing the board makes a status read return -1, a value no status byte can have, and the
  // read doesn't reach the back end. Fitting it again continues the same run, so the expected
  // calls hold a single reset.
  drive_board_fit(0);
  EXPECT_EQ(drive_board_status_read(), -1) << "removed";
  drive_board_fit(1);
  drive_board_field_tick(0x90);
  // EF and FF are the DIP values used when neither DIP switch is set.
  EXPECT_EQ(fake_drive().calls,
            (std::vector<std::string>{"reset EF FF", "status", "write 41", "field 90"}));
  EXPECT_EQ(drive_board_steer(), 0x90);
}

// The digits are read as hexadecimal with or without the 0x prefix, so "12" means 0x12 and not
// twelve.
TEST_F(DriveBoard, TheDipSwitchesComeFromTheirSwitchesInHexadecimal) {
  kt_test::set_switch("KT_DRIVE_DIP1", "12");
  kt_test::set_switch("KT_DRIVE_DIP2", "0x3c");
  fit_fake_drive();
  drive_board_field_tick(128);
  EXPECT_EQ(fake_drive().calls.front(), "reset 12 3C");
}

TEST_F(DriveBoard, TheBoardSwitchFitsTheBoardWithoutADevice) {
  struct row {
    const char* value;
    int fitted;
    int centre_on_status;
  };
  // "2" fits the board as "1" does and also turns on centring by status. An empty value counts as
  // "0".
  const row rows[] = {{"1", 1, 0}, {"2", 1, 1}, {"0", 0, 0}, {"", 0, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    drive_board_reset();
    kt_test::set_switch("KT_DRIVE_BOARD", r.value);
    // The back end and image are put in place by hand, because fit_fake_drive would fit the board
    // itself and hide what the switch does.
    drive_board_set_backend(kt_test::fresh_fake_drive());
    kt_test::use_drive_image(kt_test::drive_rom().image());
    EXPECT_EQ(drive_board_fitted(), r.fitted);
    EXPECT_EQ(drive_board_view()->centre_on_status, r.centre_on_status);
  }
}

// A wheel takes precedence: fitting one turns centring on status off, and a pad is then refused
// with 0. Removing through the pad call leaves no device fitted at all, after which a pad is
// accepted again.
TEST_F(DriveBoard, APadCentresOnStatusUntilAWheelComes) {
  drive_board_set_backend(kt_test::fresh_fake_drive());
  EXPECT_EQ(drive_board_fit_pad(1), 1);
  EXPECT_EQ(drive_board_view()->centre_on_status, 1);
  EXPECT_EQ(drive_board_fit(1), 1);
  EXPECT_EQ(drive_board_view()->centre_on_status, 0);
  EXPECT_EQ(drive_board_fit_pad(1), 0) << "a pad after a wheel";
  EXPECT_EQ(drive_board_view()->centre_on_status, 0);
  EXPECT_EQ(drive_board_fit_pad(0), 0);
  EXPECT_EQ(drive_board_view()->device_fitted, 0);
  EXPECT_EQ(drive_board_fit_pad(1), 1) << "a pad once nothing is fitted";
}

TEST_F(DriveBoard, CentringOnStatusHandsTheBoardTheCentre) {
  struct row {
    uint8_t status;
    int steer_seen;
  };
  // What counts is the high digit of the status: 0xC0 to 0xCF replace the steering with the
  // centre, 128, while the neighbours 0xB5 and 0xD0 let 0x20 through.
  const row rows[] = {{0xC5, 128}, {0xC0, 128}, {0xCF, 128}, {0xB5, 0x20}, {0xD0, 0x20}};
  for (const row& r : rows) {
    SCOPED_TRACE(int(r.status));
    fit_fake_drive({r.status});
    // fit_fake_drive fits the board as a wheel does, so it has to be removed first or the pad
    // would be refused.
    drive_board_fit(0);
    drive_board_fit_pad(1);
    drive_board_field_tick(0x20);
    EXPECT_EQ(drive_board_steer(), r.steer_seen);
    EXPECT_EQ(fake_drive().calls.back(), r.steer_seen == 128 ? "field 80" : "field 20");
  }
}

TEST_F(DriveBoard, ANewFitRestartsTheFieldCount) {
  fit_fake_drive();
  field_of({});
  field_of({});
  EXPECT_EQ(drive_board_view()->field_count, 2u);
  // Fitting a board that is already fitted changes nothing. Only removal followed by a new fit
  // sets the count to 0 and the status back to 0xFF, whatever the back end holds, here 0x33.
  drive_board_fit(1);
  EXPECT_EQ(drive_board_view()->field_count, 2u) << "already fitted";
  drive_board_fit(0);
  fake_drive().out.status = 0x33;
  drive_board_fit(1);
  EXPECT_EQ(drive_board_view()->field_count, 0u);
  EXPECT_EQ(drive_board_last()->status, 0xFF);
}

// ---- the image -------------------------------------------------------------------------------

TEST_F(DriveBoard, WithoutItsImageTheBoardIsNotFittedAndSaysSoOnce) {
  struct row {
    const char* what;
    std::vector<uint8_t> image;
  };
  // The image has to be exactly 65,536 bytes; one byte less or more is treated like no image.
  const row rows[] = {{"none", {}}, {"65,535 bytes", std::vector<uint8_t>(65535, 0)},
                      {"65,537 bytes", std::vector<uint8_t>(65537, 0)}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    drive_board_reset();
    drive_board_set_backend(kt_test::fresh_fake_drive());
    kt_test::use_drive_image(r.image);
    kt_test::capture_log_begin();
    // The line is written only once a device asks for the board. The calls that follow all find
    // the image missing, yet together they add a single line and none reaches the back end.
    EXPECT_EQ(drive_board_fitted(), 0) << "nothing fitted: no line";
    drive_board_fit(1);
    EXPECT_EQ(drive_board_fitted(), 0);
    drive_board_cmd_write(0x41);
    EXPECT_EQ(drive_board_status_read(), -1);
    drive_board_field_tick(128);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(log,
              "drive: no drive board ROM (the drive program's chip in vorn.zip, or "
              "roms/vorn_drive.bin): board not fitted\n");
    EXPECT_TRUE(fake_drive().calls.empty());
  }
}

// The front stores the caller's pointer and makes no copy, so the buffer must stay alive and in
// place while the board may use it. A caller that doesn't need the size may pass null.
TEST_F(DriveBoard, TheImageIsHeldByReference) {
  std::vector<uint8_t> image(65536, 0x5A);
  drive_board_set_rom(image.data(), image.size());
  uint64_t size = 0;
  EXPECT_EQ(drive_rom_get(&size), image.data());
  EXPECT_EQ(size, 65536u);
  EXPECT_EQ(drive_rom_get(nullptr), image.data());
}

// ---- injected commands -----------------------------------------------------------------------

std::string hex_bytes(int n, uint8_t first) {
  std::string text;
  // Two digits and the terminating zero.
  char byte[3];
  for (int i = 0; i < n; i++) {
    std::snprintf(byte, sizeof byte, "%02X", unsigned(uint8_t(first + i)));
    text += byte;
  }
  return text;
}

TEST_F(DriveBoard, InjectedCommandsReachTheBoardAtTheirFields) {
  // Each entry is a field number, a colon and bytes in hexadecimal. The two entries for field 2
  // are written in list order within that field, and "3:" writes nothing.
  kt_test::set_switch("KT_DRIVE_INJECT", "0:41,2:4243,2:44,3:");
  fit_fake_drive();
  std::vector<std::vector<uint8_t>> written;
  for (int f = 0; f < 4; f++) {
    // Emptied before each field, so that every element of the result holds the bytes of one field
    // alone.
    fake_drive().written.clear();
    drive_board_field_tick(128);
    written.push_back(fake_drive().written);
  }
  EXPECT_EQ(written, (std::vector<std::vector<uint8_t>>{{0x41}, {}, {0x42, 0x43, 0x44}, {}}));
}

TEST_F(DriveBoard, TheInjectedListStopsAtItsFirstMalformedEntryAndKeepsItsBounds) {
  std::string many;
  for (int i = 0; i < 1025; i++) many += (i ? "," : "") + std::to_string(i) + ":41";
  struct row {
    const char* what;
    std::string value;
    int entries;
    int last_count;  // bytes of the last entry kept
  };
  // An entry holds up to 64 bytes and the list up to 1,024 entries. A bad entry ends the list: the
  // good "3:41" after "2:4G" is dropped too, while the entries before it stay. Field numbers must
  // fit 32 bits, so 4294967295 passes and 4294967296 doesn't.
  const row rows[] = {
      {"64 bytes", "5:" + hex_bytes(64, 0), 1, 64},
      {"65 bytes", "1:41,5:" + hex_bytes(65, 0), 1, 1},
      {"1,025 entries", many, 1024, 1},
      {"an odd digit", "1:41,2:414,3:41", 1, 1},
      {"not hex", "1:41,2:4G,3:41", 1, 1},
      {"no colon", "1:41,241,3:41", 1, 1},
      {"no field", "1:41,:41,3:41", 1, 1},
      {"a space", "1:41, 2:41", 1, 1},
      {"an empty entry", "1:41,,2:41", 1, 1},
      {"field past 32 bits", "4294967296:41", 0, 0},
      {"the last 32-bit field", "4294967295:41", 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Without the reset, the list parsed for the previous row would still be in force when the
    // view is taken.
    drive_board_reset();
    kt_test::set_switch("KT_DRIVE_INJECT", r.value.c_str());
    const drive_board_state* state = drive_board_view();
    ASSERT_EQ(state->inject_count, r.entries);
    // With no entries kept, the index below would be -1.
    if (r.entries > 0) {
      EXPECT_EQ(state->inject[r.entries - 1].count, r.last_count);
    }
  }
}

TEST_F(DriveBoard, AnAtSignNamesAFileOfInjectedCommands) {
  FILE* f = std::fopen("inject.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("0:41,1:42 \n\t\n", f);
  std::fclose(f);
  kt_test::set_switch("KT_DRIVE_INJECT", "@inject.txt");
  EXPECT_EQ(drive_board_view()->inject_count, 2) << "trailing white space dropped";

  drive_board_reset();
  kt_test::set_switch("KT_DRIVE_INJECT", "@missing.txt");
  kt_test::capture_log_begin();
  // A file that can't be opened gives an empty list and a log line with its name.
  EXPECT_EQ(drive_board_view()->inject_count, 0);
  EXPECT_NE(kt_test::capture_log_end().find("missing.txt"), std::string::npos);
}

// ---- the log ---------------------------------------------------------------------------------

std::string crc_text(const std::vector<uint8_t>& bytes) {
  char text[9];
  // An empty vector may hand out a null pointer, so the value for no bytes, 0, is given without
  // calling zlib.
  uint32_t crc = bytes.empty() ? 0 : uint32_t(crc32(0L, bytes.data(), uInt(bytes.size())));
  std::snprintf(text, sizeof text, "%08X", unsigned(crc));
  return text;
}

TEST_F(DriveBoard, TheLogHasALineAField) {
  kt_test::set_switch("KT_DRIVE_LOG", "drive.log");
  fit_fake_drive();
  kt_test::capture_log_begin();
  // Commands written before a field are collected and shown on that field's line, so 41 and 9C
  // appear together as 419C. A field without commands shows two dashes.
  drive_board_cmd_write(0x41);
  drive_board_cmd_write(0x9C);
  fake_drive().out.status = 0xE0;
  field_of({{0xFE, 0x82}, {0xFC, 0x04}}, 0x7F);
  fake_drive().out.status = 0xE1;
  field_of({});
  // The capture began after fitting, so this line comes from the start at the first command and
  // not from the fit.
  EXPECT_EQ(kt_test::capture_log_end(), "drive: board fitted (recording drive board), DIP1 EF DIP2 FF\n");
  // The log is closed before it is read back, so that both lines are certain to be in the file.
  drive_board_close();
  // The wh value is the CRC-32 of the pairs laid out as select, value, select, value. Field 1 has
  // no pairs and shows zeros there, but repeats torque -2 and spring 15 because they are still in
  // force.
  EXPECT_EQ(kt_test::file_bytes("drive.log"),
            "f=0 steer=7F cmd=419C st=E0 w=2 wh=" + crc_text({0xFE, 0x82, 0xFC, 0x04}) +
                " torque=-2 spring=15 vib=0 gain=127\n"
                "f=1 steer=80 cmd=-- st=E1 w=0 wh=00000000 torque=-2 spring=15 vib=0 gain=127\n");
}

TEST_F(DriveBoard, TheDetailedLogListsThePairsAndNotesAtMost64Commands) {
  // The value "1" picks the default name, drive_log.txt; another value, as in the test above, is
  // the file name itself.
  kt_test::set_switch("KT_DRIVE_LOG", "1");
  kt_test::set_switch("KT_DRIVE_LOG_DETAIL", "1");
  fit_fake_drive();
  // The line keeps the first 64 of the 70 bytes, 00 to 3F. The limit applies to the log alone, not
  // to what the board is sent.
  for (int i = 0; i < 70; i++) drive_board_cmd_write(uint8_t(i));
  field_of({{0x12, 0x34}, {0xFB, 0x85}});
  drive_board_close();
  EXPECT_EQ(fake_drive().written.size(), 70u) << "every byte reaches the board";
  EXPECT_EQ(kt_test::file_bytes("drive_log.txt"),
            "f=0 steer=80 cmd=" + hex_bytes(64, 0) + " st=00 w=2 wh=" +
                crc_text({0x12, 0x34, 0xFB, 0x85}) +
                " torque=0 spring=0 vib=0 gain=5 | 12:34 FB:85\n");
}

TEST_F(DriveBoard, TheCheckValueIsTheCommonCrc32) {
  // The CRC-32 of these nine digits is the customary check value for the algorithm, so a wrong
  // polynomial, bit order or final inversion shows up here.
  const std::string check = "123456789";
  EXPECT_EQ(drive_crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(drive_crc32(nullptr, 0), 0u);
}

TEST_F(DriveBoard, TheFittedLineNeedsOneOfItsSwitches) {
  struct row {
    const char* name;
    const char* value;
    bool line;
  };
  const row rows[] = {{nullptr, nullptr, false},
                      {"KT_FFB_LOG", "1", true},
                      {"KT_DRIVE_EMU", "1", true},
                      {"KT_FFB_LOG", "0", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name ? r.name : "none");
    // The switch of the row before would otherwise still be set and could produce the line for
    // this one.
    for (const char* name : k_switches) kt_test::set_switch(name, nullptr);
    if (r.name) kt_test::set_switch(r.name, r.value);
    fit_fake_drive();
    kt_test::capture_log_begin();
    // The fitted line is written when the board starts, and this field is its first use. Capturing
    // around the fit alone would find nothing.
    drive_board_field_tick(128);
    EXPECT_EQ(!kt_test::capture_log_end().empty(), r.line);
  }
}

}  // namespace
