/*
 * Checks how a run starts and stops: reading the command line, finding and refusing ROM images,
 * and what the per-field hook does at fixed field counts. The command-line tests are tables of
 * arguments with the results expected. The image tests put real files, folders and pipes into a
 * scratch directory, load them into a zeroed kaltorrecomp_cfg and look at the data pointers and
 * sizes left there. Console text is caught between capture_log_begin and capture_log_end, so the
 * code under test must run between the two. Paths that end the process run as death tests, in a
 * child whose exit status and error output are matched.
 */
#include "runtime/startup/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program/field_hook.h"
#include "program/field_work.h"
#include "runtime/core/host_services.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/startup/romset.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// Hands the parser pointers straight into the strings of args, and the result may point into them
// too, so the caller must keep args alive and unchanged while it uses the result. The program name
// is static for the same reason. The argv array itself ends with this call and has no closing null
// pointer: only the count bounds it.
kt_cmdline parse(std::vector<std::string>& args) {
  std::vector<char*> argv;
  static std::string program = "vornrace";
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  return kt_cmdline_parse(int(argv.size()), argv.data());
}

// What the ignored arguments of a parse are, as the console names them:
// "arg" for no option and no number, "arg!" for an option without its value.
std::vector<std::string> ignored(const kt_cmdline& cl) {
  std::vector<std::string> out;
  for (const kt_cmdline_ignored& g : cl.ignored) {
    out.push_back(std::string(g.arg) + (g.missing_value ? "!" : ""));
  }
  return out;
}

TEST(CommandLine, OptionsNumbersAndWhatIsIgnored) {
  using Names = std::vector<std::string>;
  // Expected results for one argument list. Several rows fix that a later argument undoes an
  // earlier number: in "600 --rom dir" the stop field ends as 0, not 600, and "600 --zip" also
  // gives 0 because the option lacks its value. "600 --help" keeps 600. Numbers follow C prefixes,
  // so "0x10" is 16 and "010" is 8, while "08" has a digit that octal lacks and is ignored.
  struct Case {
    std::vector<std::string> args;
    std::string zip, roms;
    uint64_t stop;
    bool dump;
    bool help;
    Names ignored;
  } cases[] = {
      {{}, "vorn.zip", "roms", 0, false, false, {}},
      {{"600"}, "vorn.zip", "roms", 600, false, false, {}},
      {{"0x10"}, "vorn.zip", "roms", 16, false, false, {}},
      {{"010"}, "vorn.zip", "roms", 8, false, false, {}},
      {{"0"}, "vorn.zip", "roms", 0, false, false, {}},
      // The number must be the whole argument; what is none still stands for 0.
      {{"600x"}, "vorn.zip", "roms", 0, false, false, {"600x"}},
      {{"08"}, "vorn.zip", "roms", 0, false, false, {"08"}},
      {{"0x"}, "vorn.zip", "roms", 0, false, false, {"0x"}},
      {{"99999999999999999999999"}, "vorn.zip", "roms", 0, false, false,
       {"99999999999999999999999"}},  // past 64 bits
      {{"abc"}, "vorn.zip", "roms", 0, false, false, {"abc"}},
      {{"-5"}, "vorn.zip", "roms", 0, false, false, {"-5"}},
      {{"600", "--rom", "dir"}, "vorn.zip", "roms", 0, false, false, {"--rom", "dir"}},
      {{"--zip", "a.zip", "--roms", "dir", "7"}, "a.zip", "dir", 7, false, false, {}},
      {{"--zip", "a.zip", "--zip", "b.zip"}, "b.zip", "roms", 0, false, false, {}},
      {{"600", "--zip"}, "vorn.zip", "roms", 0, false, false, {"--zip!"}},
      {{"--env", "600", "--console", "12"}, "vorn.zip", "roms", 12, false, false, {}},
      {{"--halvex-dump", "pack.bin"}, "vorn.zip", "roms", 0, true, false, {}},
      {{"--zip", "--help"}, "--help", "roms", 0, false, false, {}},  // a value, not the option
      {{"600", "--help"}, "vorn.zip", "roms", 600, false, true, {}},
      {{"-h", "--rom"}, "vorn.zip", "roms", 0, false, true, {"--rom"}},
  };
  // The cases are not const because parse needs writable characters for argv.
  for (Case& c : cases) {
    kt_cmdline cl = parse(c.args);
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    EXPECT_EQ(cl.zip_path, c.zip) << what;
    EXPECT_EQ(cl.roms_dir, c.roms) << what;
    EXPECT_EQ(cl.stop_after, c.stop) << what;
    // Only the presence of a dump path is compared; the path itself is not.
    EXPECT_EQ(cl.halvex_dump != nullptr, c.dump) << what;
    EXPECT_EQ(cl.help != 0, c.help) << what;
    EXPECT_EQ(ignored(cl), c.ignored) << what;
  }
}

// An unknown option does not swallow the argument after it: '--rom' and 'DIR' get a line each, in
// command-line order. A known option at the end is worded differently, since it was recognized but
// has no value.
TEST(CommandLine, EachIgnoredArgumentIsNamedOnItsOwnLine) {
  std::vector<std::string> args = {"--rom", "DIR", "600x", "--zip"};
  kt_cmdline cl = parse(args);
  kt_test::capture_log_begin();
  kt_cmdline_tell(cl);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[kaltorrecomp] argument '--rom' is not a field number or an option -- ignored\n"
            "[kaltorrecomp] argument 'DIR' is not a field number or an option -- ignored\n"
            "[kaltorrecomp] argument '600x' is not a field number or an option -- ignored\n"
            "[kaltorrecomp] option '--zip' needs a value after it -- ignored\n");
  kt_test::capture_log_begin();
  kt_cmdline_usage();
  std::string usage = kt_test::capture_log_end();
  for (const char* says : {"--zip PATH", "--roms DIR", "--halvex-dump PATH", "FIELDS", "--help",
                           "vornrace.ini", "vornrace.nv"}) {
    EXPECT_NE(usage.find(says), std::string::npos) << says << " in:\n" << usage;
  }
}

// The file name after the last separator is replaced, and both '/' and '\\' count as separators,
// even mixed: "dir/sub\\x.zip" keeps "dir/sub\\". Without a separator the bare sibling name comes
// back.
TEST(CommandLine, SiblingArchiveLiesBesideTheRomSet) {
  struct Case {
    std::string rom, sibling;
  } cases[] = {
      {"D:\\games\\vorn.zip", "D:\\games\\velmarex.zip"},
      {"vorn.zip", "velmarex.zip"},
      {"/home/a/roms/vorn.zip", "/home/a/roms/velmarex.zip"},
      {"dir/sub\\x.zip", "dir/sub\\velmarex.zip"},
      {std::string(1001, 'd') + "/vorn.zip", "velmarex.zip"},  // directory too long
  };
  for (const Case& c : cases) {
    // Roomier than the longest row needs: 1001 directory characters, a slash, 12 for the name and
    // the closing null make 1015. The fallback to the bare name in that row therefore comes from a
    // limit inside kt_sibling_path, not from this buffer.
    char out[1100];
    kt_sibling_path(c.rom.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.sibling) << c.rom.substr(0, 40);
  }
}

// A new file of the given size, sparse: nothing is written.
int truncate_new(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  // Growing an empty file this way leaves a hole that reads as zeros, so even a size of 64 GiB
  // takes next to no disk space. Returns 0, or -1 on failure.
  int result = ftruncate(fd, size);
  close(fd);
  return result;
}

// Gives each test a scratch directory of its own to fill with image files. scratch_ must stay
// declared before dir_, because members are initialized in that order and dir_ is read from it.
class LooseImages : public ::testing::Test {
 protected:
  // An empty path means no directory to work in; a fatal failure here keeps the test body from
  // running, which would otherwise write to "/".
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void write(const std::string& name, size_t size) {
    std::ofstream f(dir_ + "/" + name, std::ios::binary);
    std::string bytes(size, '\x5A');
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  kt_test::scratch_dir scratch_{"vorn_images"};
  std::string dir_ = scratch_.path();
};

TEST_F(LooseImages, ProgramIsRequiredAndTheRestAreOptional) {
  kaltorrecomp_cfg cfg{};
  EXPECT_EQ(kt_load_loose_images(dir_.c_str(), &cfg), k_loose_absent);
  write("vorn_prog.bin", 1024);
  write("vorn_drive.bin", 64);
  kt_test::capture_log_begin();
  ASSERT_EQ(kt_load_loose_images(dir_.c_str(), &cfg), k_loose_loaded);
  EXPECT_EQ(kt_test::capture_log_end(), "");  // absent optional images are no news
  EXPECT_EQ(cfg.roms[k_rom_program].size, 1024u);
  // The last byte is checked, so a read that stops short of the full 1024 bytes shows up.
  EXPECT_EQ(cfg.roms[k_rom_program].data[1023], 0x5A);
  EXPECT_EQ(cfg.roms[k_rom_drive].size, 64u);
  EXPECT_EQ(cfg.roms[k_rom_crom].data, nullptr);
  EXPECT_EQ(cfg.roms[k_rom_mpeg].data, nullptr);
  // A path too long for the image path buffer finds nothing.
  std::string long_dir(600, 'x');
  EXPECT_EQ(kt_load_loose_images(long_dir.c_str(), &cfg), k_loose_absent);
}

// The music board's streamed mode: the MPEG image goes to the file and
// leaves memory, its size kept; a file that cannot be written is no stream,
// and the image is gone all the same.
TEST_F(LooseImages, TheMpegImageIsSpooledToItsFileAndFreed) {
  kaltorrecomp_cfg cfg{};
  write("vorn_prog.bin", 1024);
  write("vorn_mpeg.bin", 5000);
  ASSERT_EQ(kt_load_loose_images(dir_.c_str(), &cfg), k_loose_loaded);
  const std::string spooled = dir_ + "/spooled.bin";
  ASSERT_EQ(kt_startup_mpeg_spool(&cfg, spooled.c_str()), 0);
  EXPECT_EQ(cfg.roms[k_rom_mpeg].data, nullptr);
  EXPECT_EQ(cfg.roms[k_rom_mpeg].size, 5000u);
  std::ifstream f(spooled, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string(5000, '\x5A'));

  // Spooling dropped only the copy in memory. vorn_mpeg.bin still lies in the folder, so loading
  // again brings the image back for the failing case.
  ASSERT_EQ(kt_load_loose_images(dir_.c_str(), &cfg), k_loose_loaded);
  EXPECT_EQ(kt_startup_mpeg_spool(&cfg, (dir_ + "/no/such/folder.bin").c_str()), -1);
  EXPECT_EQ(cfg.roms[k_rom_mpeg].data, nullptr);
}

// Each case puts something unusable at the program image's path and expects exactly one console
// line. Opening a pipe for reading normally waits for a writer, so a loader that did so would hang
// here. The huge file is 1 << 36 = 68719476736 bytes, whose low 32 bits are all zero: a size cut
// to 32 bits would pass for an empty file. The last case is 2097152 + 1 bytes, the smallest size
// that is too large.
TEST_F(LooseImages, WhatIsNoImageIsRefusedByNameAndNeverBlocks) {
  std::string at = dir_ + "/";
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    const char* line;  // after the path
  } cases[] = {
      {"an empty file", [](const std::string& p) { std::ofstream(p, std::ios::binary); },
       ": the file is empty -- not used\n"},
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
       ": not a regular file -- not used\n"},
      {"a pipe without a writer",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       ": not a regular file -- not used\n"},
      {"a huge sparse file",
       [](const std::string& p) { ASSERT_EQ(truncate_new(p, off_t(1) << 36), 0); },
       ": 68719476736 bytes, more than the 2097152 of the program image -- not used\n"},
      {"one byte over the program image",
       [](const std::string& p) { ASSERT_EQ(truncate_new(p, 2097153), 0); },
       ": 2097153 bytes, more than the 2097152 of the program image -- not used\n"},
  };
  for (const Case& c : cases) {
    std::string program = at + "vorn_prog.bin";
    // The previous case left a file, folder or pipe under this name, and mkdir and mkfifo fail on
    // a name that exists.
    std::filesystem::remove_all(program);
    c.make(program);
    kaltorrecomp_cfg cfg{};
    kt_test::capture_log_begin();
    EXPECT_EQ(kt_load_loose_images(dir_.c_str(), &cfg), k_loose_refused) << c.what;
    EXPECT_EQ(kt_test::capture_log_end(), program + c.line) << c.what;
    EXPECT_EQ(cfg.roms[k_rom_program].data, nullptr) << c.what;
  }
  // An optional image is refused the same way, and the program still loads.
  std::filesystem::remove_all(at + "vorn_prog.bin");
  write("vorn_prog.bin", 2097152);  // exactly the image's size
  // One byte over the drive image's 65536, while the program image above sits exactly at its own
  // limit and must be accepted.
  ASSERT_EQ(truncate_new(at + "vorn_drive.bin", 65537), 0);
  kaltorrecomp_cfg cfg{};
  kt_test::capture_log_begin();
  EXPECT_EQ(kt_load_loose_images(dir_.c_str(), &cfg), k_loose_loaded);
  EXPECT_EQ(kt_test::capture_log_end(),
            at + "vorn_drive.bin: 65537 bytes, more than the 65536 of the drive program image -- "
                 "not used\n");
  EXPECT_EQ(cfg.roms[k_rom_drive].data, nullptr);
}

using OnField = kt_test::GuestTest;

TEST_F(OnField, LinkIdentityIsWrittenFromField100) {
  // A marker other than 0, so that the hook's later write of 0 can be told from no write at all.
  kt_w8(0x10011E, 0x55);
  kaltorrecomp_start_fields();
  kaltorrecomp_set_frame_hook(on_field);
  while (kaltorrecomp_frame_count() < 99) kaltorrecomp_end_frame();
  EXPECT_EQ(kt_r8(0x10011E), 0x55);  // the game's own value stands
  // Takes the count from 99 to 100, the first field at which the hook writes the byte.
  kaltorrecomp_end_frame();
  EXPECT_EQ(kt_r8(0x10011E), 0);  // no comm board fitted
}

// In dir, fields with the per-field hook and a stop field of 3, which ends
// the process.
[[noreturn]] void run_to_stop_field(const std::string& dir) {
  // The screenshot goes to the relative path shot.ppm, so the working directory decides where it
  // lands.
  if (chdir(dir.c_str()) != 0) std::exit(9);
  kt_host()->init(496, 384, "test");
  kt_set_stop_after(3);
  kaltorrecomp_set_frame_hook(on_field);
  // Ten fields are more than the stop field of 3, so a hook that fails to stop runs on to the exit
  // below instead of looping forever.
  for (int i = 0; i < 10; i++) kaltorrecomp_end_frame();
  std::exit(8);  // not reached
}

TEST_F(OnField, StopFieldWritesTheScreenshotAndExitsWithZero) {
  kt_test::scratch_dir scratch("vorn_stop");
  std::string dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  // The pattern is matched against the child's error output, and its parentheses are escaped to
  // stand for themselves. The file the child wrote outlives it, so the parent can read it
  // afterwards.
  EXPECT_EXIT(run_to_stop_field(dir), ::testing::ExitedWithCode(0), "captured shot.ppm after 3 fields \\(0 R3D frames\\)");
  std::ifstream shot(dir + "/shot.ppm", std::ios::binary);
  std::string header;
  std::getline(shot, header);
  // P6 is the mark of a binary PPM.
  EXPECT_EQ(header, "P6");
}

// A numbered run whose shot cannot be written says why on the console and
// ends with status 1, leaving what stood at the path as it was.
TEST_F(OnField, StopFieldThatCannotWriteTheShotSaysWhyAndExitsWithOne) {
  struct Case {
    const char* what;
    void (*obstruct)(const std::string& path);
    const char* why;
  } cases[] = {
      {"a folder named shot.ppm",
       [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, "Is a directory"},
      {"a read-only shot.ppm",
       [](const std::string& p) {
         std::ofstream(p) << "old";
         // Replacing a read-only file by a rename needs write permission on the folder only, so
         // writing through a temporary file would not by itself give this refusal.
         ASSERT_EQ(chmod(p.c_str(), 0444), 0);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    kt_test::scratch_dir scratch("vorn_stop_fail");
    std::string dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    c.obstruct(dir + "/shot.ppm");
    std::string before = kt_test::file_bytes(dir + "/shot.ppm");
    EXPECT_EXIT(run_to_stop_field(dir), ::testing::ExitedWithCode(1),
        "shot.ppm could not be written \\(" + std::string(c.why) +
            "\\): the run stops after 3 fields without it")
        << c.what;
    EXPECT_EQ(kt_test::file_bytes(dir + "/shot.ppm"), before) << c.what;
    // The one entry allowed is the obstacle itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1)
        << c.what << ": a temporary file was left";
  }
}

// ---- the ROM set or the loose images ---------------------------------------------

// An archive the set check refuses ends the start with status 2, although a
// program image waits in the roms folder. The console says why: an archive
// refused only because this build's chip table is empty is not blamed.
TEST(StartupRoms, RefusedArchiveEndsTheStartAndTheConsoleSaysWhy) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);  // the error box must not open
  kt_test::scratch_dir scratch("vorn_startup_roms");
  std::string dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  std::string zip = dir + "/vorn.zip", roms = dir + "/roms";
  ASSERT_EQ(mkdir(roms.c_str(), 0755), 0);
  std::ofstream(roms + "/vorn_prog.bin") << "a program";
  const std::string member = "readme.txt", text = "not a chip";
  int code = 0;
  zip_t* za = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr);
  // The last argument 0 leaves the buffer with the caller, and libzip reads it only when the
  // archive is closed, so text must live until then.
  zip_source_t* source = zip_source_buffer(za, text.data(), text.size(), 0);
  ASSERT_GE(zip_file_add(za, member.c_str(), source, 0), 0);
  // Closing is what writes the archive to disk; before this the path holds nothing for the check
  // to open.
  ASSERT_EQ(zip_close(za), 0);

  // Synthetic tables: one with the set's number of chip rows (none of them
  // the member), one that knows the member only as a clone program chip.
  std::vector<std::string> names;
  for (int i = 0; i < k_rs_chip_count; i++) names.push_back("chip" + std::to_string(i));
  // The rows hold pointers into names, so names must be complete first: a later push_back could
  // move its strings and leave the pointers dangling.
  std::vector<romset_chip> rows;
  for (const std::string& name : names) rows.push_back({name.c_str(), 2, 0});
  romset_tables with_rows{};
  with_rows.chips = rows.data();
  with_rows.chip_count = k_rs_chip_count;
  // Taken over the member's uncompressed bytes, the same checksum a zip directory records, so the
  // clone table matches the member by content and not by name.
  uint32_t clone_crc =
      uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
  // The chip table stays empty here as well, yet the "not checked" message must not appear: a
  // clone match is reported even without chip rows.
  romset_tables clone_only{};
  clone_only.clone_crcs = &clone_crc;
  clone_only.clone_count = 1;

  const std::string split_set = "Incorrect Vorn Race ROM Present - Please use the split set.\n";
  const std::string unchecked =
      zip + " was not checked: this build's ROM set chip table is not filled in, so no archive "
            "can be accepted yet.\nTo start from the loose images in the folder " + roms +
      " instead, move the archive away or pass --zip with another path.\n";
  // Each text in says must occur somewhere in the console output, and none in never may. The first
  // row also forbids the member's name, since nothing in the archive is to blame there.
  struct Case {
    const char* what;
    const romset_tables* tables;  // null: this build's
    std::vector<std::string> says, never;
  } cases[] = {
      {"this build's empty chip table", nullptr, {unchecked}, {split_set, member}},
      {"a member that is no chip of the set", &with_rows,
       {"romset: refused: readme.txt is not a file of the standard vorn set\n", split_set},
       {unchecked}},
      {"a clone program chip", &clone_only,
       {"romset: refused: readme.txt is a clone-set (vornau) program chip", split_set},
       {unchecked}},
  };
  for (const Case& c : cases) {
    // The tables stay set for the whole process until replaced. The loop checks with EXPECT, not
    // ASSERT, so a failure still reaches the reset after it.
    romset_set_tables(c.tables);
    // Filled by position, so this line depends on the order of kt_cmdline's members.
    kt_cmdline cl{zip.c_str(), roms.c_str(), 0, nullptr, 0, {}};
    kaltorrecomp_cfg cfg{};
    kt_test::capture_log_begin();
    EXPECT_EQ(kt_startup_roms(cl, &cfg), 2) << c.what;
    std::string console = kt_test::capture_log_end();
    for (const std::string& line : c.says) {
      EXPECT_NE(console.find(line), std::string::npos) << c.what << ": " << console;
    }
    for (const std::string& line : c.never) {
      EXPECT_EQ(console.find(line), std::string::npos) << c.what << ": " << console;
    }
    EXPECT_EQ(cfg.roms[k_rom_program].data, nullptr) << c.what;  // the loose image was not read
  }
  // Back to this build's own tables: the synthetic ones are locals of this test and must not stay
  // in use after it.
  romset_set_tables(nullptr);
}

}  // namespace
