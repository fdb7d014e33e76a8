// The nv file (its size rules, the ".new" fallback, the layout and the safe
// replacement), the link session's snapshot, and the link boot's decoding of
// the settings EEPROM. Files live in a fresh temporary directory per test.
#include "runtime/startup/nvram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "link/netplay.h"
#include "program/bringup.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/startup/boards.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The file is the battery RAM followed by the settings EEPROM's 64 words at two bytes each: 131072
// + 2 * 64 = 131200. The load takes no other size, so the cases below probe 131199 and 131201.
constexpr uint32_t k_file_size = 131200;
constexpr uint32_t k_ram_bytes = 131072;
// Battery-RAM offsets of the settings mirror, end exclusive: 123168 - 122912 = 256 bytes. Only the
// link snapshot test uses them; it changes bytes just inside and just outside both edges.
constexpr uint32_t k_mirror_begin = 122912;
constexpr uint32_t k_mirror_end = 123168;

// Fixture that gives each test its own folder and an nv path in it, and clears the state that
// would otherwise pass between tests in one process: what the nv code remembers, and the netplay
// role.
class NvFile : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kaltorrecomp_nvram_reset();
    netplay_set_role_for_tests(0);
    // With an empty dir_ the nv path would become "/vornrace.nv" at the file system's root. A
    // fatal failure here keeps the test body from running.
    ASSERT_FALSE(dir_.empty());
  }
  // Some tests leave the role at 1 or 2, and role 2 changes both loading and saving, so it goes
  // back to 0 before the base fixture takes the board down.
  void TearDown() override {
    netplay_set_role_for_tests(0);
    kaltorrecomp_nvram_reset();
    GuestTest::TearDown();
  }

  // The text with every "{nv}" replaced by the nv path.
  std::string with_path(std::string text) const {
    // Each search starts again from the beginning of the text, so the loop ends only because the
    // nv path itself does not contain "{nv}". The 4 is the length of that placeholder.
    for (size_t at; (at = text.find("{nv}")) != std::string::npos;) text.replace(at, 4, path_);
    return text;
  }

  // Members are initialised in the order they are declared: the folder has to exist before dir_
  // takes its path, and path_ is built from dir_. Reordering these three lines would read members
  // not yet constructed.
  kt_test::scratch_dir scratch_{"nvram"};
  std::string dir_ = scratch_.path();
  std::string path_ = dir_ + "/vornrace.nv";
};

// ---- helpers -------------------------------------------------------------------

// A file image whose bytes depend on their offset and on seed, so that two
// seeds give two different images everywhere.
Bytes image(uint32_t size, uint8_t seed) {
  Bytes b(size);
  // i * 7 alone repeats every 256 bytes; the i >> 9 term adds one more for each 512-byte block, so
  // a block loaded at the wrong offset shows. With seed 0x11, byte 0 is 0x11 and byte 512 is 0x12
  // (3584 is a multiple of 256, plus 1). Images of one seed but different sizes share their
  // beginning.
  for (uint32_t i = 0; i < size; i++) b[i] = uint8_t(i * 7 + (i >> 9) + seed);
  return b;
}

// Opening truncates, so a longer file from an earlier step leaves no tail behind. The stream
// follows a symbolic link at the path and reports no error to the caller.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that is missing or cannot be opened reads as empty, the same as a file of 0 bytes. Tests
// that care about the difference also ask fs::exists or list the folder.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the live battery RAM, not a copy: set_memories and the snapshot test write through this
// pointer. A wrong size is recorded as a failure, but the pointer is still returned.
uint8_t* backup() {
  uint64_t size = 0;
  uint8_t* ram = bus_backup(&size);
  EXPECT_EQ(size, k_ram_bytes);
  return ram;
}

uint16_t* ee_words() { return bus_eeprom()->words; }

// The memories as a file image: the battery RAM, then each EEPROM word low
// byte first.
Bytes memories() {
  Bytes b(backup(), backup() + k_ram_bytes);
  for (int k = 0; k < k_eeprom_words; k++) {
    b.push_back(uint8_t(ee_words()[k]));
    b.push_back(uint8_t(ee_words()[k] >> 8));
  }
  return b;
}

// Fills both memories so that memories() gives the image.
void set_memories(const Bytes& file) {
  // The assertion leaves only this helper, not the calling test: an image of the wrong size fails
  // the test, but the memories keep their old contents and the caller goes on.
  ASSERT_EQ(file.size(), k_file_size);
  std::memcpy(backup(), file.data(), k_ram_bytes);
  for (int k = 0; k < k_eeprom_words; k++) {
    // The inverse of memories(): the first byte of each pair is the low one. File bytes 0x54, 0x4B
    // at offsets 131072 and 131073 give word 0 the value 0x4B54.
    ee_words()[k] = uint16_t(file[k_ram_bytes + 2 * k] | file[k_ram_bytes + 2 * k + 1] << 8);
  }
}

// Builds the exact line a successful load logs, newline included. The hash covers the file's bytes
// in file order, so a test that matches this line also checks that the right file was read, not
// just one of the right size.
std::string loaded_line(uint32_t n, const std::string& from, const Bytes& bytes) {
  char line[512];
  std::snprintf(line, sizeof line,
                "[kaltorrecomp] battery RAM: %u bytes from %s (backup RAM + EEPROM, FNV-1a %08X)\n",
                n, from.c_str(), kt_nv_hash(bytes.data(), bytes.size()));
  return line;
}

// ---- hashes ------------------------------------------------------------------------

TEST(NvHash, KnownVectors) {
  // "123456789" is the customary check input for CRCs, and 0x31C3 is its result for the CRC-16
  // with polynomial 0x1021 and start value 0 (XMODEM). The FNV-1a values are the 32-bit variant's;
  // a zero length gives each function's start value back.
  const std::string check = "123456789";
  EXPECT_EQ(kt_nv_crc16(check.data(), check.size()), 0x31C3);
  EXPECT_EQ(kt_nv_crc16("", 0), 0x0000);
  EXPECT_EQ(kt_nv_hash("", 0), 0x811C9DC5u);
  EXPECT_EQ(kt_nv_hash("a", 1), 0xE40C292Cu);
  EXPECT_EQ(kt_nv_hash("foobar", 6), 0xBF9CF968u);
}

// ---- loading -----------------------------------------------------------------------

// Every file in the folder, by its name after the nv file's ("" the nv file
// itself, ".new", ".bad" ...), with its bytes.
using Listing = std::vector<std::pair<std::string, Bytes>>;
Listing listing(const std::string& dir) {
  Listing files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename();
    // Drops the 11 characters of "vornrace.nv". The name is not checked first, and substr throws
    // for one shorter than that, so this helper suits only folders whose files all start with the
    // nv file's name.
    files.emplace_back(name.substr(std::strlen("vornrace.nv")), read_file(e.path()));
  }
  // A directory iterator promises no order, so both this list and the expected one are sorted
  // before they are compared.
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(NvFile, LoadTakesAWholeDotNewThenAWholeFileAndTheSaveKeepsWhatWasNotUsed) {
  constexpr long k_absent = -1;
  // What stands in the folder: each name after the nv file's, and whose
  // bytes it holds (m the old main file, n the ".new" file, s the save).
  struct entry {
    const char* suffix;
    char bytes;
  };
  // One start-up and the save after it: the sizes of the two files found (k_absent for no file,
  // which differs from 0 for an empty one), the exact log of the load, and the folder's contents
  // after each of the two steps.
  struct load_case {
    const char* what;
    long main_size;
    long new_size;
    int used;  // 0 neither, 1 the file, 2 the ".new" file
    std::string log;  // "{hash}" stands for the loaded line
    std::vector<entry> after_load;
    std::vector<entry> after_save;
  };
  const std::string renamed =
      "[kaltorrecomp] battery RAM: {nv}.new was a whole save not yet in place -- renamed to {nv}\n";
  // A whole ".new" file wins over the main file and is renamed at load; a main file of the wrong
  // size is moved to ".bad" just before that rename. When there is no whole ".new", the load only
  // announces the copy it will keep, and the damaged file stays where it is until the save. A
  // whole main file that is replaced leaves no ".bad" copy.
  const load_case cases[] = {
      {"a whole file", k_file_size, k_absent, 1, "{hash}", {{"", 'm'}}, {{"", 's'}}},
      {"a whole .new is newer than a whole file: it takes its place", k_file_size, k_file_size, 2,
       "{hash}" + renamed, {{"", 'n'}}, {{"", 's'}}},
      {"no file, a whole .new: it becomes the file", k_absent, k_file_size, 2, "{hash}" + renamed,
       {{"", 'n'}}, {{"", 's'}}},
      {"one byte short, a whole .new beside it: the short one kept aside first", k_file_size - 1,
       k_file_size, 2,
       "[kaltorrecomp] {nv}: 131199 bytes, not the 131200 of the backup RAM + EEPROM -- not used\n"
       "{hash}"
       "[kaltorrecomp] the unused {nv} is kept as {nv}.bad\n" + renamed,
       {{"", 'n'}, {".bad", 'm'}}, {{"", 's'}, {".bad", 'm'}}},
      {"a whole file, a .new one byte short", k_file_size, k_file_size - 1, 1,
       "[kaltorrecomp] {nv}.new: 131199 bytes, not the 131200 of the backup RAM + EEPROM -- not "
       "used\n"
       "[kaltorrecomp] {nv}.new is kept as {nv}.new.bad when the game saves\n"
       "{hash}",
       {{"", 'm'}, {".new", 'n'}}, {{"", 's'}, {".new.bad", 'n'}}},
      {"a whole file, a .new one byte over", k_file_size, k_file_size + 1, 1,
       "[kaltorrecomp] {nv}.new: 131201 bytes, not the 131200 of the backup RAM + EEPROM -- not "
       "used\n"
       "[kaltorrecomp] {nv}.new is kept as {nv}.new.bad when the game saves\n"
       "{hash}",
       {{"", 'm'}, {".new", 'n'}}, {{"", 's'}, {".new.bad", 'n'}}},
      {"a whole file, an empty .new", k_file_size, 0, 1,
       "[kaltorrecomp] {nv}.new: 0 bytes, not the 131200 of the backup RAM + EEPROM -- not used\n"
       "[kaltorrecomp] {nv}.new is kept as {nv}.new.bad when the game saves\n"
       "{hash}",
       {{"", 'm'}, {".new", 'n'}}, {{"", 's'}, {".new.bad", 'n'}}},
      {"one byte over", k_file_size + 1, k_absent, 0,
       "[kaltorrecomp] {nv}: 131201 bytes, not the 131200 of the backup RAM + EEPROM -- not used\n"
       "[kaltorrecomp] {nv} is kept as {nv}.bad when the game saves\n"
       "[kaltorrecomp] battery RAM: the board's power-on contents (no whole file)\n",
       {{"", 'm'}}, {{"", 's'}, {".bad", 'm'}}},
      {"far too long: its own size, not the bytes read", 200000, k_absent, 0,
       "[kaltorrecomp] {nv}: 200000 bytes, not the 131200 of the backup RAM + EEPROM -- not used\n"
       "[kaltorrecomp] {nv} is kept as {nv}.bad when the game saves\n"
       "[kaltorrecomp] battery RAM: the board's power-on contents (no whole file)\n",
       {{"", 'm'}}, {{"", 's'}, {".bad", 'm'}}},
      {"no file at all", k_absent, k_absent, 0,
       "[kaltorrecomp] battery RAM: no {nv} -- the board's power-on contents\n", {}, {{"", 's'}}},
      {"no file, a short .new", k_absent, 10, 0,
       "[kaltorrecomp] {nv}.new: 10 bytes, not the 131200 of the backup RAM + EEPROM -- not used\n"
       "[kaltorrecomp] {nv}.new is kept as {nv}.new.bad when the game saves\n"
       "[kaltorrecomp] battery RAM: no {nv} -- the board's power-on contents\n",
       {{".new", 'n'}}, {{"", 's'}, {".new.bad", 'n'}}},
      {"an empty file, an over-long .new", 0, k_file_size + 1, 0,
       "[kaltorrecomp] {nv}: 0 bytes, not the 131200 of the backup RAM + EEPROM -- not used\n"
       "[kaltorrecomp] {nv}.new: 131201 bytes, not the 131200 of the backup RAM + EEPROM -- not "
       "used\n"
       "[kaltorrecomp] {nv} is kept as {nv}.bad when the game saves\n"
       "[kaltorrecomp] {nv}.new is kept as {nv}.new.bad when the game saves\n"
       "[kaltorrecomp] battery RAM: the board's power-on contents (no whole file)\n",
       {{"", 'm'}, {".new", 'n'}}, {{"", 's'}, {".bad", 'm'}, {".new.bad", 'n'}}},
  };
  const std::string fresh = path_ + ".new";
  for (const load_case& c : cases) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    // An absent file's size of -1 is turned into 0 before the cast, since uint32_t(-1) would ask
    // for an image of 4294967295 bytes.
    Bytes main_bytes = image(c.main_size < 0 ? 0 : uint32_t(c.main_size), 0x11);
    Bytes new_bytes = image(c.new_size < 0 ? 0 : uint32_t(c.new_size), 0x22);
    if (c.main_size != k_absent) write_file(path_, main_bytes);
    if (c.new_size != k_absent) write_file(fresh, new_bytes);
    // A third seed fills the memories before the load. When neither file is used they must still
    // hold exactly this image, which shows that a rejected file is not copied in even partly.
    Bytes before = image(k_file_size, 0x33);
    set_memories(before);
    const Bytes saved = image(k_file_size, 0x44);
    auto files = [&](const std::vector<entry>& entries) {
      Listing want;
      for (const entry& e : entries) {
        const Bytes& bytes = e.bytes == 'm' ? main_bytes : e.bytes == 'n' ? new_bytes : saved;
        want.emplace_back(e.suffix, bytes);
      }
      std::sort(want.begin(), want.end());
      return want;
    };

    kt_test::capture_log_begin();
    int loaded = nv_load(path_.c_str());
    std::string log = kt_test::capture_log_end();

    EXPECT_EQ(loaded, c.used != 0) << c.what;
    std::string want = with_path(c.log);
    // Cases that use no file have no "{hash}" in their log, so nothing is replaced for them. When
    // the ".new" file is used, the loaded line names the ".new" path, because it is logged before
    // the rename line.
    if (size_t at = want.find("{hash}"); at != std::string::npos) {
      want.replace(at, 6, c.used == 1 ? loaded_line(k_file_size, path_, main_bytes)
                                      : loaded_line(k_file_size, fresh, new_bytes));
    }
    EXPECT_EQ(log, want) << c.what;
    // Both memories, the battery RAM and the EEPROM, hold the file used.
    const Bytes& expected = c.used == 1 ? main_bytes : c.used == 2 ? new_bytes : before;
    EXPECT_TRUE(memories() == expected) << c.what;
    EXPECT_TRUE(listing(dir_) == files(c.after_load)) << c.what;

    // The save runs in the same case as the load because it acts on what that load found: a file
    // noted as unused is moved aside first, while a used one is simply replaced.
    set_memories(saved);
    kt_test::capture_log_begin();
    EXPECT_EQ(nv_save(path_.c_str()), 1) << c.what;
    kt_test::capture_log_end();
    EXPECT_TRUE(listing(dir_) == files(c.after_save)) << c.what;
  }
}

TEST_F(NvFile, ADamagedDotNewIsKeptUnderANameOfItsOwnWhenTheGameSaves) {
  // An older copy is never replaced; both the start-up line and the save's
  // name the copy made.
  const std::string fresh = path_ + ".new";
  // With ".new.bad" already taken, the damaged 77-byte file has to get the next name,
  // ".new.bad.2". Three images of different sizes and seeds make it clear afterwards which file
  // ended up under which name.
  write_file(fresh + ".bad", image(3, 0x01));
  write_file(path_, image(k_file_size, 0x02));
  write_file(fresh, image(77, 0x03));
  kt_test::capture_log_begin();
  EXPECT_EQ(nv_load(path_.c_str()), 1);
  set_memories(image(k_file_size, 0x04));
  EXPECT_EQ(nv_save(path_.c_str()), 1);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find(with_path("[kaltorrecomp] {nv}.new is kept as {nv}.new.bad.2 when the game "
                               "saves\n")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(with_path("[kaltorrecomp] the unused {nv}.new is kept as {nv}.new.bad.2\n")),
            std::string::npos)
      << log;
  EXPECT_TRUE(read_file(fresh + ".bad") == image(3, 0x01));
  EXPECT_TRUE(read_file(fresh + ".bad.2") == image(77, 0x03));
  EXPECT_TRUE(read_file(path_) == image(k_file_size, 0x04));
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(NvFile, TheSecondNetplayMachineUsesAWholeDotNewWhereItStands) {
  const std::string fresh = path_ + ".new";
  write_file(path_, image(k_file_size, 0x05));
  write_file(fresh, image(k_file_size, 0x06));
  // In role 2 the load still prefers the whole ".new" file but leaves the folder alone: the log is
  // the loaded line alone, without the rename line, and both files keep their names and bytes.
  netplay_set_role_for_tests(2);
  kt_test::capture_log_begin();
  EXPECT_EQ(nv_load(path_.c_str()), 1);
  EXPECT_EQ(kt_test::capture_log_end(), loaded_line(k_file_size, fresh, image(k_file_size, 0x06)));
  EXPECT_TRUE(memories() == image(k_file_size, 0x06));
  EXPECT_TRUE(listing(dir_) == (Listing{{"", image(k_file_size, 0x05)},
                                        {".new", image(k_file_size, 0x06)}}));
}

// ---- saving ------------------------------------------------------------------------

TEST_F(NvFile, SaveWritesBothMemoriesInTheFileLayoutAndLoadRestoresThem) {
  // No nv_load has run since the fixture's reset, so the save has no unused file on record. That
  // is why this one is replaced without a ".bad" copy and without a log line, unlike the
  // wrong-sized files in the load cases.
  write_file(path_, image(100, 0x44));  // an old file of the wrong size is replaced
  Bytes saved = image(k_file_size, 0x55);
  set_memories(saved);
  // This changes the memories after set_memories, so from here on the file is compared with the
  // live memories and not with saved.
  ee_words()[0] = 0x4B54;  // guest bytes 'K', 'T'

  kt_test::capture_log_begin();
  EXPECT_EQ(nv_save(path_.c_str()), 1);
  EXPECT_EQ(kt_test::capture_log_end(), "");

  Bytes file = read_file(path_);
  ASSERT_EQ(file.size(), k_file_size);
  EXPECT_TRUE(Bytes(file.begin(), file.begin() + k_ram_bytes) ==
              Bytes(backup(), backup() + k_ram_bytes));
  EXPECT_EQ(file[k_ram_bytes], 0x54);  // low byte first
  EXPECT_EQ(file[k_ram_bytes + 1], 0x4B);
  EXPECT_FALSE(fs::exists(path_ + ".new"));

  // The image is taken before the board is reset, and the assertion after the reset proves the
  // memories really differ. Without it, a load that restored nothing could still pass.
  Bytes live = memories();
  kt_test::reset_board();
  ASSERT_FALSE(memories() == live);
  EXPECT_EQ(nv_load(path_.c_str()), 1);
  EXPECT_TRUE(memories() == live);
}

TEST_F(NvFile, FailedSaveKeepsTheOldFileAndSaysWhyOnTheConsole) {
  struct fail_case {
    const char* what;
    void (*obstruct)(const std::string& nv);  // null: the writes fail
    bool old_file_stands;                     // else a folder stands at the path
    const char* why;
  };
  // The first case blocks the ".new" name, the second cuts the writing off, and the third puts a
  // folder where the finished file should go. The old file has to be removed in the third, as a
  // folder cannot be created over it.
  const fail_case cases[] = {
      {"a folder has the .new file's name",
       [](const std::string& nv) { fs::create_directory(nv + ".new"); }, true, "Is a directory"},
      {"the writes fail (disk full)", nullptr, true, "File too large"},
      {"a folder has the nv file's name",
       [](const std::string& nv) {
         fs::remove(nv);
         fs::create_directory(nv);
       },
       false, "Is a directory"},
  };
  Bytes old_file = image(k_file_size, 0x66);
  for (const fail_case& c : cases) {
    // An earlier case can leave a folder under either name, which would stop write_file from
    // creating the old file. The error_code overload keeps remove_all from throwing.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    fs::remove_all(path_ + ".new", ignored);
    write_file(path_, old_file);
    if (c.obstruct) c.obstruct(path_);
    set_memories(image(k_file_size, 0x77));

    kt_test::capture_log_begin();
    // A file-size limit stands in for a full disk (its signal ignored).
    kt_test::file_size_limit limit(c.obstruct ? 0 : 4096);
    EXPECT_EQ(nv_save(path_.c_str()), 0) << c.what;
    limit.lift();
    EXPECT_EQ(kt_test::capture_log_end(),
              with_path("[kaltorrecomp] {nv}: the save FAILED (the old file kept)\n"
                        "[kaltorrecomp] {nv} could not be saved (" + std::string(c.why) +
                        "); the old file, if any, is kept\n"))
        << c.what;
    if (c.old_file_stands) {
      // Still the old regular file: not replaced by what was written.
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path_))) << c.what;
      EXPECT_TRUE(read_file(path_) == old_file) << c.what;
    } else {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path_))) << c.what;
    }
    // Nothing written is left beside it (a folder that was there stays).
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path_ + ".new"))) << c.what;
  }
}

TEST_F(NvFile, ALinkNamedLikeTheNewFileIsNeverFollowed) {
  std::string elsewhere = dir_ + "/elsewhere";
  write_file(elsewhere, image(10, 0x01));
  fs::create_symlink(elsewhere, path_ + ".new");
  set_memories(image(k_file_size, 0x02));
  EXPECT_EQ(nv_save(path_.c_str()), 1);
  EXPECT_TRUE(read_file(elsewhere) == image(10, 0x01));
  EXPECT_TRUE(read_file(path_) == image(k_file_size, 0x02));
  // symlink_status looks at the link itself. The name has to be gone altogether, while the 10
  // bytes at the link's end are unchanged.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_ + ".new")));
}

TEST_F(NvFile, AFileThatWasNotUsedIsKeptAsBadWhenTheGameSaves) {
  // Each round leaves an unused file of its own, made unreadable (mode 000)
  // as a user's file can be: it is kept under a name of its own, an older
  // copy is never replaced, and the new file gets a new file's mode instead
  // of the unusable one.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const struct {
    const char* kept_as;
  } rounds[] = {{".bad"}, {".bad.2"}, {".bad.3"}};
  uint8_t round = 0;
  for (const auto& r : rounds) {
    round++;
    // The rounds write 1001, 1002 and 1003 bytes, so each file is unusable for its size as well.
    // The load must return 0 even in a process that may read files of mode 000, such as one run as
    // root.
    Bytes wrong = image(1000 + round, round);
    write_file(path_, wrong);
    ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
    kt_test::capture_log_begin();
    EXPECT_EQ(nv_load(path_.c_str()), 0);
    set_memories(image(k_file_size, 0x40 + round));
    EXPECT_EQ(nv_save(path_.c_str()), 1);
    std::string log = kt_test::capture_log_end();
    const std::string kept = path_ + r.kept_as;
    // Both the start-up line and the save's name the copy made.
    EXPECT_NE(
        log.find(with_path("[kaltorrecomp] {nv} is kept as ") + kept + " when the game saves\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(with_path("[kaltorrecomp] the unused {nv} is kept as ") + kept + "\n"),
              std::string::npos)
        << log;
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // With a umask of 022 the new file gets 0666 & ~022 = 0644. The mask 07777 drops the file-type
    // bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << int(round);
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u) << "the user's file moves as it was";
    // The kept copy still has mode 000 here, and read_file would return no bytes for it, so it is
    // made readable before its contents are compared.
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    EXPECT_TRUE(read_file(kept) == wrong) << int(round);
    EXPECT_TRUE(read_file(path_) == image(k_file_size, 0x40 + round)) << int(round);
  }
  EXPECT_TRUE(read_file(path_ + ".bad") == image(1001, 1)) << "the first copy stays";
  // A whole file is simply replaced, keeping its own mode, and a later save
  // keeps no copy.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  kt_test::capture_log_begin();
  // This load accepts the file left by the last round, so nothing is on record as unused and the
  // save makes no ".bad.4". Mode 0640 differs from what a new file gets under the common umask
  // 022, which shows that the old mode was carried over.
  EXPECT_EQ(nv_load(path_.c_str()), 1);
  EXPECT_EQ(nv_save(path_.c_str()), 1);
  kt_test::capture_log_end();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(path_ + ".bad.4"));
}

TEST_F(NvFile, ALinkedFileIsReadAndSavedThroughItsLink) {
  // The user keeps the file elsewhere and links it in: the link stays a
  // link, the save lands in the file at its end, and what goes beside the
  // file (the ".new" file, a kept copy) goes beside that file.
  fs::create_directory(dir_ + "/data");
  // The link's text is relative and is resolved from the folder the link stands in, so
  // "data/board.nv" and target name the same file.
  const std::string target = dir_ + "/data/board.nv";
  fs::create_symlink("data/board.nv", path_);
  struct round_case {
    const char* what;
    long old_size;  // the file at the link's end; -1: none yet
    bool fresh_beside;  // a whole ".new" file stands beside it
    bool used;          // the load took a file
    const char* log;    // of the load; "{hash}" for the loaded line
  } rounds[] = {
      {"no file yet, a whole .new beside the target", -1, true, true, "{hash}{renamed}"},
      {"a whole file", k_file_size, false, true, "{hash}"},
      {"a whole file, a whole .new beside it", k_file_size, true, true, "{hash}{renamed}"},
      {"a file of the wrong size, an older copy kept", 200000, false, false,
       "[kaltorrecomp] {nv}: 200000 bytes, not the 131200 of the backup RAM + EEPROM -- not used\n"
       "[kaltorrecomp] {nv} is kept as {target}.bad.2 when the game saves\n"
       "[kaltorrecomp] battery RAM: the board's power-on contents (no whole file)\n"},
  };
  // This older copy beside the target pushes the last round's kept file to ".bad.2". Only that
  // round leaves a file unused, so the number does not depend on the rounds before it.
  write_file(target + ".bad", image(5, 0x05));
  uint8_t seed = 0x10;
  for (const round_case& r : rounds) {
    // The old file, the ".new" file and the save use seed, seed + 0x40 and seed + 0x80: 0x11, 0x51
    // and 0x91 in the first round, 0x14, 0x54 and 0x94 in the last. No two images in the test can
    // be confused.
    seed++;
    fs::remove(target);
    Bytes old_bytes = image(r.old_size < 0 ? 0 : uint32_t(r.old_size), seed);
    if (r.old_size >= 0) write_file(target, old_bytes);
    Bytes fresh_bytes = image(k_file_size, uint8_t(seed + 0x40));
    if (r.fresh_beside) write_file(target + ".new", fresh_bytes);

    kt_test::capture_log_begin();
    int loaded = nv_load(path_.c_str());
    std::string log = kt_test::capture_log_end();
    std::string want = with_path(r.log);
    if (size_t at = want.find("{target}"); at != std::string::npos) want.replace(at, 8, target);
    if (size_t at = want.find("{hash}"); at != std::string::npos) {
      // The loaded line names the main file by the link's path, as configured, but names a ".new"
      // file by its real place beside the target.
      want.replace(at, 6, r.fresh_beside ? loaded_line(k_file_size, target + ".new", fresh_bytes)
                                         : loaded_line(k_file_size, path_, old_bytes));
    }
    // A whole ".new" file takes the place of the file at the link's end.
    if (size_t at = want.find("{renamed}"); at != std::string::npos) {
      want.replace(at, 9, "[kaltorrecomp] battery RAM: " + target +
                              ".new was a whole save not yet in place -- renamed to " + target +
                              "\n");
    }
    EXPECT_EQ(log, want) << r.what;
    EXPECT_EQ(loaded, r.used ? 1 : 0) << r.what;
    EXPECT_TRUE(fs::is_symlink(path_)) << r.what;
    if (r.fresh_beside) {
      EXPECT_TRUE(read_file(target) == fresh_bytes) << r.what;
      EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".new"))) << r.what;
    }

    Bytes saved = image(k_file_size, uint8_t(seed + 0x80));
    set_memories(saved);
    kt_test::capture_log_begin();
    EXPECT_EQ(nv_save(path_.c_str()), 1) << r.what;
    log = kt_test::capture_log_end();
    EXPECT_TRUE(fs::is_symlink(path_)) << r.what;
    EXPECT_TRUE(read_file(target) == saved) << r.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".new"))) << r.what;
    // The name beside the link is checked too: a ".new" file there would mean the save had worked
    // from the link's own path instead of the target's.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_ + ".new"))) << r.what;
    if (!r.used) {
      EXPECT_EQ(log, with_path("[kaltorrecomp] the unused {nv} is kept as ") + target + ".bad.2\n");
      EXPECT_TRUE(read_file(target + ".bad.2") == old_bytes);
    }
  }
  EXPECT_TRUE(read_file(target + ".bad") == image(5, 0x05)) << "an older copy is never replaced";
  EXPECT_FALSE(fs::exists(path_ + ".bad"));
}

TEST_F(NvFile, ALinkThatLeadsNowhereIsToldAndNothingIsWritten) {
  // Both links fail to resolve, but with different system errors: a missing folder on the way, and
  // a link that points at itself. The "{nv}" inside why is filled in together with the rest of the
  // expected line.
  struct link_case {
    const char* what;
    const char* link_to;
    const char* why;
  } cases[] = {
      {"into a missing folder", "missing/board.nv",
       "No such file or directory; {nv} is a link to missing/board.nv"},
      {"a loop", "vornrace.nv", "Too many levels of symbolic links; {nv} is a link to vornrace.nv"},
  };
  for (const link_case& c : cases) {
    // fs::remove takes away the link itself and does not follow it, so this also works for the
    // link that loops.
    fs::remove(path_);
    fs::create_symlink(c.link_to, path_);
    set_memories(image(k_file_size, 0x31));
    kt_test::capture_log_begin();
    EXPECT_EQ(nv_load(path_.c_str()), 0) << c.what;
    EXPECT_EQ(nv_save(path_.c_str()), 0) << c.what;
    std::string log = kt_test::capture_log_end();
    EXPECT_NE(log.find(with_path("[kaltorrecomp] {nv} could not be saved (" + std::string(c.why) +
                                 "); the old file, if any, is kept\n")),
              std::string::npos)
        << c.what << ": " << log;
    EXPECT_TRUE(fs::is_symlink(path_)) << c.what;
    EXPECT_TRUE(memories() == image(k_file_size, 0x31)) << c.what;
    // The folder must hold nothing but the link: no ".new" file, no kept copy, and no "missing"
    // folder created to make the save succeed.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"vornrace.nv"}) << c.what;
  }
}

TEST_F(NvFile, WhatIsNotARegularFileIsNeitherReadNorMovedAside) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);  // no writer: opening must not block
  set_memories(image(k_file_size, 0x09));
  kt_test::capture_log_begin();
  // Opening a FIFO for reading normally waits for a writer, so a load that did so would hang the
  // test here. The expected log also lacks the "is kept as" line that a regular file of the wrong
  // size gets.
  EXPECT_EQ(nv_load(path_.c_str()), 0);
  EXPECT_EQ(kt_test::capture_log_end(),
            with_path("[kaltorrecomp] {nv}: not a regular file -- not used\n"
                      "[kaltorrecomp] battery RAM: the board's power-on contents (no whole "
                      "file)\n"));
  EXPECT_TRUE(memories() == image(k_file_size, 0x09));
  EXPECT_FALSE(fs::exists(path_ + ".bad"));
}

TEST_F(NvFile, ConfiguredPathIsLoadedAtInitAndSavedExceptOnTheSecondNetplayMachine) {
  Bytes first = image(k_file_size, 0x88);
  write_file(path_, first);
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  cfg.nv_path = path_.c_str();
  kt_test::capture_log_begin();
  ASSERT_TRUE(kaltorrecomp_init(&cfg));
  EXPECT_NE(kt_test::capture_log_end().find(loaded_line(k_file_size, path_, first)),
            std::string::npos);
  EXPECT_TRUE(memories() == first);

  Bytes changed = image(k_file_size, 0x99);
  set_memories(changed);
  // Role 2 must not write at all: the file keeps the first image though the memories have changed,
  // and no ".new" file appears. The same call in role 1 then writes the changed memories, so the
  // role alone made the difference.
  netplay_set_role_for_tests(2);
  kaltorrecomp_save_nvram();
  EXPECT_TRUE(read_file(path_) == first);
  EXPECT_FALSE(fs::exists(path_ + ".new"));

  netplay_set_role_for_tests(1);
  kaltorrecomp_save_nvram();
  EXPECT_TRUE(read_file(path_) == changed);
  kaltorrecomp_shutdown();
}

// ---- the link snapshot ----------------------------------------------------------------

TEST_F(NvFile, LinkSessionSavesTheOperatorsSettingsAndTheRestAsAtQuit) {
  struct snapshot_case {
    const char* what;
    bool change_eeprom;
    bool change_mirror;
    const char* log;
  };
  // A change in either memory is enough for the log line, which reports the two separately. With
  // neither changed the save is silent, although other battery-RAM bytes did change.
  const snapshot_case cases[] = {
      {"both changed", true, true,
       "[link] the game changed its settings during the link session: the nv file keeps the "
       "operator's (settings EEPROM changed, battery-RAM mirror changed)\n"},
      {"only the EEPROM", true, false,
       "[link] the game changed its settings during the link session: the nv file keeps the "
       "operator's (settings EEPROM changed, battery-RAM mirror same)\n"},
      {"only the mirror", false, true,
       "[link] the game changed its settings during the link session: the nv file keeps the "
       "operator's (settings EEPROM same, battery-RAM mirror changed)\n"},
      {"neither", false, false, ""},
  };
  for (const snapshot_case& c : cases) {
    // Each case needs a snapshot of its own; the reset drops the state of the case before, so the
    // comparison is with this case's at_start.
    kaltorrecomp_nvram_reset();
    Bytes at_start = image(k_file_size, 0xA0);
    set_memories(at_start);
    kaltorrecomp_link_snapshot();

    // Bookkeeping on either side of the mirror changes during the session.
    for (uint32_t at : {0u, 1000u, k_mirror_begin - 1, k_mirror_end, k_ram_bytes - 1}) {
      // Offsets 122911 and 123168 are the nearest neighbours of the mirror. XOR with 0xFF changes
      // a byte whatever it held, and these changes must reach the file, unlike those inside the
      // mirror.
      backup()[at] ^= 0xFF;
    }
    if (c.change_mirror) {
      backup()[k_mirror_begin] ^= 0xFF;
      backup()[k_mirror_end - 1] ^= 0xFF;
    }
    // Word 32 holds guest bytes 64 and 65 and lies at file offset 131072 + 64 = 131136. The mask
    // 0x0101 flips one bit in each of its bytes.
    if (c.change_eeprom) ee_words()[32] ^= 0x0101;
    Bytes at_quit = memories();

    kt_test::capture_log_begin();
    EXPECT_EQ(nv_save(path_.c_str()), 1) << c.what;
    EXPECT_EQ(kt_test::capture_log_end(), c.log) << c.what;

    // The expected file starts from the memories at quit; then the 256 mirror bytes and all 128
    // EEPROM bytes are put back to their values at the snapshot.
    Bytes want = at_quit;
    std::copy(at_start.begin() + k_mirror_begin, at_start.begin() + k_mirror_end,
              want.begin() + k_mirror_begin);
    std::copy(at_start.begin() + k_ram_bytes, at_start.end(), want.begin() + k_ram_bytes);
    EXPECT_TRUE(read_file(path_) == want) << c.what;
    EXPECT_TRUE(memories() == at_quit) << c.what << ": the save leaves the live memories";
  }
}

// ---- the link boot ---------------------------------------------------------------------

// Guest byte n of the EEPROM: byte 2k is the high byte of word k.
void set_ee_byte(uint32_t n, uint8_t value) {
  // Byte 65 lies in word 32 and is odd, so it is the low half; byte 6 is the high half of word 3.
  // The other half of the word is kept. The file stores the low byte first, so within a word guest
  // order and file order are opposite.
  uint16_t& word = ee_words()[n / 2];
  word = n % 2 == 0 ? uint16_t((word & 0x00FF) | value << 8) : uint16_t((word & 0xFF00) | value);
}

uint8_t ee_byte(uint32_t n) {
  uint16_t word = ee_words()[n / 2];
  return uint8_t(n % 2 == 0 ? word >> 8 : word);
}

// Stores the CRC of bytes 12 to 69 in bytes 6 and 7.
void seal_eeprom() {
  // 58 bytes from byte 12 end at byte 69, which takes in the link settings at 65 to 69. The CRC's
  // own place at 6 and 7 lies outside, so storing it does not change what it covers.
  uint8_t block[58];
  for (uint32_t i = 0; i < sizeof block; i++) block[i] = ee_byte(12 + i);
  uint16_t crc = kt_nv_crc16(block, sizeof block);
  set_ee_byte(6, uint8_t(crc >> 8));
  set_ee_byte(7, uint8_t(crc));
}

// A valid EEPROM: the signature, link 2, players byte 3, contact 0x0B, auto
// join and leaver on, the mirror equal, the CRC right.
void valid_eeprom() {
  for (int k = 0; k < k_eeprom_words; k++) ee_words()[k] = uint16_t(0x1357 * (k + 1));
  const char* signature = "KTKORD";
  for (uint32_t i = 0; i < 6; i++) set_ee_byte(i, uint8_t(signature[i]));
  // Link, players, contact, auto join and leaver, in that order, at bytes 65 to 69 and again 58
  // bytes higher at 123 to 127. The mirror here is this second copy within the EEPROM, not the one
  // in battery RAM.
  const uint8_t link[5] = {2, 3, 0x0B, 1, 1};
  for (uint32_t i = 0; i < 5; i++) {
    set_ee_byte(65 + i, link[i]);
    set_ee_byte(123 + i, link[i]);
  }
  // Sealing comes last because the CRC covers bytes written above; anything changed in 12 to 69
  // afterwards needs another seal.
  seal_eeprom();
}

// Edits left unsealed inside bytes 12 to 69 always break the CRC: a CRC-16
// catches every change confined to one byte.
TEST_F(NvFile, LinkBootValidityRulesAndValueClamps) {
  struct edit {
    uint32_t byte;
    uint8_t value;
  };
  struct boot_case {
    const char* what;
    std::vector<edit> edits;
    bool reseal;  // the CRC recomputed after the edits
    int valid;
    kt_link_settings want;
  };
  const kt_link_settings off = {0, 2, 0, 0, 0};
  // The signature has to match in every case; beyond that, either a right CRC or link bytes equal
  // to their mirror is enough. The cases for bytes 11, 69 and 70 therefore also spoil the mirror,
  // so that the CRC alone decides. Values are then adjusted: contact 0x0B & 7 = 3, and players
  // bytes 3 and 6 give 5 and 8, while 7 falls back to 2.
  const boot_case cases[] = {
      {"every field read, contact its low 3 bits", {}, false, 1, {2, 5, 3, 1, 1}},
      {"link 4 is the highest mode", {{65, 4}, {123, 4}}, true, 1, {4, 5, 3, 1, 1}},
      {"link 5 is off", {{65, 5}, {123, 5}}, true, 1, {0, 5, 3, 1, 1}},
      {"players byte 6 gives 8", {{66, 6}, {124, 6}}, true, 1, {2, 8, 3, 1, 1}},
      {"players byte 7 gives 2", {{66, 7}, {124, 7}}, true, 1, {2, 2, 3, 1, 1}},
      {"auto join and leaver only on at 1", {{68, 2}, {126, 2}, {69, 0xFF}, {127, 0xFF}}, true, 1,
       {2, 5, 3, 0, 0}},
      {"a wrong signature", {{5, 'E'}}, true, 0, off},
      {"a CRC mismatch with the link bytes equal to their mirror", {{12, 0xEE}}, false, 1,
       {2, 5, 3, 1, 1}},
      {"a CRC mismatch with the mirror different", {{12, 0xEE}, {127, 0}}, false, 0, off},
      {"a right CRC with the mirror different", {{127, 0}}, true, 1, {2, 5, 3, 1, 1}},
      {"byte 11 lies outside the CRC", {{11, 0xEE}, {127, 0}}, false, 1, {2, 5, 3, 1, 1}},
      {"byte 70 lies outside the CRC", {{70, 0xEE}, {127, 0}}, false, 1, {2, 5, 3, 1, 1}},
      {"byte 69 lies inside the CRC", {{69, 0}, {127, 2}}, false, 0, off},
  };
  for (const boot_case& c : cases) {
    valid_eeprom();
    for (const edit& e : c.edits) set_ee_byte(e.byte, e.value);
    if (c.reseal) seal_eeprom();
    // No expected value is -1, so a field the call leaves unwritten is noticed. This matters for
    // rejected settings too: they return 0 but must still fill in the values of off.
    kt_link_settings got{-1, -1, -1, -1, -1};
    kt_test::capture_log_begin();
    EXPECT_EQ(kt_link_read_settings(&got), c.valid) << c.what;
    EXPECT_EQ(kt_test::capture_log_end(), "") << c.what;
    EXPECT_EQ(got.link, c.want.link) << c.what;
    EXPECT_EQ(got.players, c.want.players) << c.what;
    EXPECT_EQ(got.contact, c.want.contact) << c.what;
    EXPECT_EQ(got.auto_join, c.want.auto_join) << c.what;
    EXPECT_EQ(got.leaver, c.want.leaver) << c.what;
  }
}

// The boots and switches as a stand-in for the boards sees them: the
// program's own row would open a real lobby once an earlier test of the
// run has started the program.
int g_menus_seen, g_switches_seen, g_switch_answer;
// A copy of the null row with two entries replaced, so the other services still do nothing. The
// lambdas capture nothing, as they have to convert to plain function pointers, and therefore count
// in globals.
const kt_board_services k_counting_boards = [] {
  kt_board_services b = k_boards_null;
  b.link_menu = [](int, int, int, int, int) { g_menus_seen++; };
  b.link_lobby_switch = [](int, int, int, int, int) {
    g_switches_seen++;
    return g_switch_answer;
  };
  return b;
}();

TEST_F(NvFile, LobbySwitchAnswersForTheCommBoardAndIsNotABoot) {
  // The row is shared by the whole process, so the previous one is kept and put back at the end.
  // The checks in between are EXPECTs, which do not leave the test early and skip that.
  const kt_board_services* program_row = kt_boards_install(&k_counting_boards);
  g_menus_seen = g_switches_seen = 0;
  valid_eeprom();
  EXPECT_EQ(kaltorrecomp_link_boots(), 0);
  kaltorrecomp_link_boot();
  EXPECT_EQ(kaltorrecomp_link_boots(), 1);
  for (int answer : {-1, 0}) {  // no lobby open, then one that takes the switch
    g_switch_answer = answer;
    // The board's answer comes back unchanged, and the boot count stays at 1 after both switches.
    // Only the two kaltorrecomp_link_boot calls raise it, each with one link_menu call.
    EXPECT_EQ(kaltorrecomp_link_lobby_switch(), answer);
    EXPECT_EQ(kaltorrecomp_link_boots(), 1);
  }
  kaltorrecomp_link_boot();
  EXPECT_EQ(kaltorrecomp_link_boots(), 2);
  EXPECT_EQ(g_menus_seen, 2);
  EXPECT_EQ(g_switches_seen, 2);
  kt_boards_install(program_row);
}

TEST_F(NvFile, SettingsBytesFollowTheGuestNumbering) {
  valid_eeprom();
  // Word 40 holds bytes 80 and 81, high byte first, so 0xA1B2 reads as 0xA1 and then 0xB2. Byte
  // 127 is the low half of the last word, 63; byte 128 is past the end and reads as 0.
  ee_words()[40] = 0xA1B2;
  EXPECT_EQ(kaltorrecomp_link_settings_byte(0), 'K');
  EXPECT_EQ(kaltorrecomp_link_settings_byte(1), 'T');
  EXPECT_EQ(kaltorrecomp_link_settings_byte(65), 2);
  EXPECT_EQ(kaltorrecomp_link_settings_byte(80), 0xA1);
  EXPECT_EQ(kaltorrecomp_link_settings_byte(81), 0xB2);
  ee_words()[63] = 0x0102;
  EXPECT_EQ(kaltorrecomp_link_settings_byte(127), 0x02);
  EXPECT_EQ(kaltorrecomp_link_settings_byte(128), 0);
}

}  // namespace
