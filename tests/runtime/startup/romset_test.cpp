// The ROM set against a synthetic chip table with small chips (the program
// chips keep their real 512 KB, as the relocation needs a 2 MB program), over
// zip archives the tests write themselves.
#include "runtime/startup/romset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "runtime/startup/romreloc.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;
using members = std::vector<std::pair<std::string, bytes>>;

// Four of these make 4 * 0x80000 = 0x200000 bytes, so the last program offset the tests look at is
// 0x1FFFFF.
constexpr uint32_t k_program_chip = 0x80000;
// Chips that are swapped or interleaved need an even size, equal within their group. With these
// sizes a CROM group fills 4 * 8 = 32 bytes, so group 1 starts at offset 32 and group 2 at 64, and
// the whole VROM is 16 * 4 = 64 bytes.
constexpr uint32_t k_crom_chip = 8, k_vrom_chip = 4, k_sound_chip = 32, k_sample_chip = 6;
constexpr uint32_t k_dmb_chip = 128, k_drive_chip = 64;
// Far smaller than a slot, so the filler behind each chip can be tested. The odd one out, 8, makes
// the filler of the third slot start at 0x400000 + 8.
constexpr uint32_t k_mpeg_chips[4] = {16, 16, 8, 16};

uint32_t crc_of(const bytes& b) { return uint32_t(crc32(0L, b.data(), uInt(b.size()))); }

// Repeatable noise from an xorshift generator: the same size and seed give the same bytes, so a
// second SetUp rebuilds chips that still match an archive written earlier. A state of 0 would stay
// 0 for good; the + 1 keeps seed 0 away from it.
bytes pattern(uint32_t size, uint32_t seed) {
  bytes b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = uint8_t(x);
  }
  return b;
}

// Writes the archive: stored members (so a test can damage their bytes in
// place) or deflated ones, then the directories.
void write_zip(const std::string& path, const members& files, bool deflate = false,
               const std::vector<std::string>& dirs = {}) {
  int code = 0;
  // ZIP_TRUNCATE drops what an earlier case left at this path; without it the old members would
  // still be in the archive.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  // ASSERT macros need a function returning void, and they leave only this function: after a
  // failure here the calling test goes on.
  ASSERT_NE(za, nullptr) << code;
  for (const auto& [name, data] : files) {
    // With a last argument of 0 libzip neither copies nor frees the buffer. It reads the bytes as
    // late as zip_close, so the members must outlive that call, which the reference parameter
    // ensures.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    // Flags of 0 mean that a name already in the archive is an error, not a replacement, so a case
    // cannot hold two members of one name.
    zip_int64_t index = zip_file_add(za, name.c_str(), src, 0);
    ASSERT_GE(index, 0) << name;
    zip_set_file_compression(za, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  for (const std::string& dir : dirs) ASSERT_GE(zip_dir_add(za, dir.c_str(), 0), 0);
  // The archive reaches the disk only here; until then libzip has merely noted what to add.
  ASSERT_EQ(zip_close(za), 0);
}

// An archive with no member at all (libzip writes none): the end record alone.
void write_empty_zip(const std::string& path) {
  // The four signature bytes are followed by 18 zeros from the initializer, which give an entry
  // count, directory size and comment length of 0. That makes the 22 bytes a complete archive.
  static const char end_record[22] = {'P', 'K', 5, 6};
  std::ofstream(path, std::ios::binary).write(end_record, sizeof end_record);
}

// A file that cannot be opened reads as an empty vector, so a comparison with the expected bytes
// fails instead of the helper.
bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so the file is complete before the caller opens or examines it.
void write_file(const std::string& path, const bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}


// The synthetic set: 41 chips in the standard roles, their tables, and
// relocation tables that keep the program block as interleaved (one range
// whose CRC-32 is the interleaved block's).
class Romset : public ::testing::Test {
 public:  // the cases' lambdas change the set
  // Owns the text behind every name pointer in the chip rows and in the groups. Once SetUp has
  // taken those pointers, the vector must not grow or be reordered.
  std::vector<std::string> names;
  std::vector<bytes> data;
  std::vector<romset_chip> chips;
  romset_tables tables{};
  // Seed 999 lies outside the seeds 1 to 41 of the regular chips, so this chip has their size but
  // its own bytes and CRC-32.
  bytes clone_chip = pattern(k_program_chip, 999);
  uint32_t clone_crcs[1] = {};
  // Destination 0, source 0, the whole block: relocation copies every byte to where it already
  // was. SetUp fills in the CRC-32.
  romreloc_range identity{0, 0, k_rr_block_size, 0};
  romreloc_tables reloc{};
  // Must stay declared before zip_path, whose initializer uses it; members are initialized in the
  // order of declaration.
  kt_test::scratch_dir dir{"vorn_romset_test"};
  std::string zip_path = (dir / "vorn.zip");

  // The seed is the count after the push, so the first chip gets seed 1, the next 2, and so on.
  // Different contents let a test tell from a byte which chip it came from.
  int add(const std::string& name, uint32_t size) {
    names.push_back(name);
    data.push_back(pattern(size, uint32_t(names.size())));
    return int(names.size() - 1);
  }
  // Answers a pointer into the stored string, not into the argument, which is often a temporary.
  // An unknown name gives null.
  const char* name(const std::string& n) {
    for (const std::string& s : names)
      if (s == n) return s.c_str();
    return nullptr;
  }
  // The name must be one that was added, as the index comes straight from the search.
  const bytes& chip(const std::string& n) {
    return data[std::find(names.begin(), names.end(), n) - names.begin()];
  }

  // Works in a fixed order: all names and data first, then the rows and groups that point into
  // them, and last the relocation CRCs, which need the finished program chips. It appends to the
  // vectors, so a test that calls it again must clear them before.
  void SetUp() override {
    // Reserving room for all names keeps the strings from moving while they are added. Short
    // strings keep their text inside the object, so a move would change what c_str() answers.
    names.reserve(k_rs_chip_count);
    // The order of these calls fixes the row numbers: drive 0, dmb 1, prog 2 to 5, snd 6, mpeg 7
    // to 10, crom 11 to 22, smp 23 and 24, vrom 25 to 40. The cases that edit a row by number,
    // such as row 7 for mpeg0 or the last for vrom15, depend on it.
    add("drive.ic1", k_drive_chip);
    add("dmb.ic2", k_dmb_chip);
    for (int i = 0; i < 4; i++) add("prog" + std::to_string(i), k_program_chip);
    add("snd.ic3", k_sound_chip);
    for (int i = 0; i < 4; i++) add("mpeg" + std::to_string(i), k_mpeg_chips[i]);
    for (int g = 0; g < 3; g++)
      for (int i = 0; i < 4; i++) add("crom" + std::to_string(g) + std::to_string(i), k_crom_chip);
    for (int i = 0; i < 2; i++) add("smp" + std::to_string(i), k_sample_chip);
    for (int i = 0; i < 16; i++) add("vrom" + std::to_string(i), k_vrom_chip);
    ASSERT_EQ(names.size(), size_t(k_rs_chip_count));
    for (size_t i = 0; i < names.size(); i++) {
      chips.push_back({names[i].c_str(), uint32_t(data[i].size()), crc_of(data[i])});
    }
    // Taken after the last push_back, since a growing vector would leave this pointer behind.
    tables.chips = chips.data();
    tables.chip_count = int32_t(chips.size());
    clone_crcs[0] = crc_of(clone_chip);
    tables.clone_crcs = clone_crcs;
    tables.clone_count = 1;
    // The groups refer to chips by name; looking the name up among the added ones ensures that
    // each entry matches a row.
    for (int i = 0; i < 4; i++) tables.program[i] = name("prog" + std::to_string(i));
    for (int g = 0; g < 3; g++)
      for (int i = 0; i < 4; i++)
        tables.crom[g][i] = name("crom" + std::to_string(g) + std::to_string(i));
    for (int i = 0; i < 16; i++) tables.vrom[i] = name("vrom" + std::to_string(i));
    tables.sound = name("snd.ic3");
    for (int i = 0; i < 2; i++) tables.samples[i] = name("smp" + std::to_string(i));
    for (int i = 0; i < 4; i++) tables.mpeg[i] = name("mpeg" + std::to_string(i));
    tables.dmb = name("dmb.ic2");
    tables.drive = name("drive.ic1");
    // Tests change the tables after this call without installing them again and expect the change
    // to count, so the tables have to stay in place for the whole test.
    romset_set_tables(&tables);

    // The program as interleaved, from which the relocation's CRC is taken.
    bytes program(4 * k_program_chip);
    // Builds the interleave independently of the loader. Unit u of chip c goes to unit u * 4 + c
    // with its two bytes swapped: for chip 1 and unit 0, program bytes 2 and 3 are chip bytes 1
    // and 0.
    for (uint32_t c = 0; c < 4; c++) {
      const bytes& p = chip("prog" + std::to_string(c));
      for (uint32_t u = 0; u < k_program_chip / 2; u++) {
        program[2 * (u * 4 + c)] = p[2 * u + 1];
        program[2 * (u * 4 + c) + 1] = p[2 * u];
      }
    }
    // Taken over the block as interleaved, without the layout byte, because relocation checks the
    // CRC-32 before it sets that byte.
    identity.crc = uint32_t(crc32(0L, program.data() + k_rr_block_offset, k_rr_block_size));
    // Order counts: the relocation compares the four CRCs by position, so they follow the program
    // group, prog0 to prog3.
    for (int i = 0; i < 4; i++) reloc.chip_crcs[i] = crc_of(chip("prog" + std::to_string(i)));
    reloc.ranges = &identity;
    reloc.range_count = 1;
    // The single range spans the block and there are no fills or fix-ups, so the CRC-32 of the
    // range is also that of the block.
    reloc.block_crc = identity.crc;
    romreloc_set_tables(&reloc);
  }

  // Null brings back the build's own tables. Without this the next test would find pointers into a
  // fixture that no longer exists.
  void TearDown() override {
    romset_set_tables(nullptr);
    romreloc_set_tables(nullptr);
  }

  // A fresh copy for each call, so a case can drop or change members without touching the chips it
  // is compared with.
  members whole_set() {
    members m;
    for (size_t i = 0; i < names.size(); i++) m.emplace_back(names[i], data[i]);
    return m;
  }

  // Loads with the log captured; the result's images are freed by the caller.
  int load(romset_result* result, std::string* log) {
    kt_test::capture_log_begin();
    int ok = romset_load_zip(zip_path.c_str(), result);
    *log = kt_test::capture_log_end();
    return ok;
  }
};

std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// ---- the set check ---------------------------------------------------------

TEST_F(Romset, AcceptsTheWholeSetAndBuildsEveryImage) {
  // Deflated here, while most other tests store their members, so decompression is covered too.
  // The added folder entry must not count as a foreign member.
  write_zip(zip_path, whole_set(), true, {"docs/"});
  romset_result result;
  std::string log;
  ASSERT_EQ(load(&result, &log), 1) << log;
  EXPECT_EQ(result.refused, 0);
  EXPECT_STREQ(romset_report(), "");
  EXPECT_NE(log.find("romset: standard vorn (Export) program, relocated to the vornau layout\n"),
            std::string::npos);
  EXPECT_EQ(log.find("no DMB ROMs"), std::string::npos);

  // Indexed by image slot. In numbers: 0x200000 for the program, 96 for CROM, 64 for VROM, 32 for
  // sound, 12 for samples, 128, 64, and four whole MPEG slots whatever the chips' sizes.
  const uint64_t sizes[k_rom_count] = {4 * k_program_chip, 12 * k_crom_chip, 16 * k_vrom_chip,
                                       k_sound_chip,       2 * k_sample_chip, k_dmb_chip,
                                       k_drive_chip,       4 * k_rs_mpeg_slot};
  for (int slot = 0; slot < k_rom_count; slot++) {
    // ASSERT, because the checks below read through these pointers.
    ASSERT_NE(result.images[slot].data, nullptr) << slot;
    EXPECT_EQ(result.images[slot].size, sizes[slot]) << slot;
  }

  // Where chip bytes land: interleaves swap each 16-bit pair and put unit u
  // of chip c at unit u * n + c.
  struct Position {
    // Offset 73 of the CROM, traced: group 2 starts at 64, leaving 9; that is the second byte of
    // unit 4, which is unit 1 of chip 0. With the swap it comes from byte 2 of crom20. Samples are
    // swapped but follow one another, and DMB, drive and MPEG bytes keep their order.
    int slot;
    uint64_t offset;
    const char* chip;
    uint32_t byte;
  } positions[] = {
      {k_rom_program, 0, "prog0", 1},
      {k_rom_program, 1, "prog0", 0},
      {k_rom_program, 2, "prog1", 1},
      {k_rom_program, 7, "prog3", 0},
      {k_rom_program, 8, "prog0", 3},
      {k_rom_program, 0x110000 + 10, "prog1", 0x44003},  // inside the relocated block
      {k_rom_program, 0x1FFFFF, "prog3", 0x7FFFE},
      {k_rom_crom, 0, "crom00", 1},
      {k_rom_crom, 3, "crom01", 0},
      {k_rom_crom, 14, "crom03", 3},
      {k_rom_crom, 32, "crom10", 1},   // groups follow each other in table order
      {k_rom_crom, 73, "crom20", 2},
      {k_rom_crom, 95, "crom23", 6},
      {k_rom_vrom, 30, "vrom15", 1},
      {k_rom_vrom, 33, "vrom0", 2},
      {k_rom_vrom, 63, "vrom15", 2},
      {k_rom_sound, 0, "snd.ic3", 1},
      {k_rom_sound, 31, "snd.ic3", 30},
      {k_rom_samples, 0, "smp0", 1},
      {k_rom_samples, 6, "smp1", 1},
      {k_rom_samples, 11, "smp1", 4},
      {k_rom_dmb, 5, "dmb.ic2", 5},
      {k_rom_drive, 63, "drive.ic1", 63},
      {k_rom_mpeg, 0, "mpeg0", 0},
      {k_rom_mpeg, 0x200000 + 15, "mpeg1", 15},
      {k_rom_mpeg, 0x400000 + 7, "mpeg2", 7},
      {k_rom_mpeg, 0x600000, "mpeg3", 0},
  };
  for (const Position& p : positions) {
    EXPECT_EQ(result.images[p.slot].data[p.offset], chip(p.chip)[p.byte])
        << "slot " << p.slot << " offset " << std::hex << p.offset;
  }
  // The rest of each MPEG slot is 0xFF; the relocation set the layout byte.
  for (uint64_t offset : {uint64_t(16), uint64_t(0x400000 + 8), uint64_t(0x7FFFFF)}) {
    EXPECT_EQ(result.images[k_rom_mpeg].data[offset], 0xFF) << std::hex << offset;
  }
  EXPECT_EQ(result.images[k_rom_program].data[k_rr_block_offset + k_rr_layout_byte_at],
            k_rr_layout_byte);

  EXPECT_EQ(romset_zip_is_standard_split(zip_path.c_str()), 1);
  // A successful load hands the images to the caller, so the test has to release them.
  romset_free_images(&result);
}

TEST_F(Romset, RefusesAndReportsEveryProblem) {
  bytes changed = chip("crom11");
  // One flipped bit with the size unchanged, so only the CRC-32 can give the chip away.
  changed[3] ^= 0x40;
  bytes longer = chip("drive.ic1");
  longer.push_back(0);
  // The name must be present: erasing at the end iterator is undefined.
  auto drop = [](members& m, const char* n) {
    m.erase(std::find_if(m.begin(), m.end(), [&](const auto& e) { return e.first == n; }));
  };
  // Keeps the member's name and position and changes only its contents. A name that is not found
  // changes nothing.
  auto replace = [](members& m, const char* n, const bytes& b) {
    for (auto& e : m)
      if (e.first == n) e.second = b;
  };
  // A clone chip is known by its contents, not its name. In place of prog2 it therefore gives two
  // lines, one for the clone and one for the missing prog2, whereas a chip that is merely altered
  // is reported once and not also as missing.
  const std::string clone_crc = hex8(crc_of(clone_chip));
  struct Case {
    const char* what;
    std::function<void(members&)> change;
    std::vector<std::string> lines;
  } cases[] = {
      {"an extra member", [](members& m) { m.emplace_back("readme.txt", bytes{'h', 'i'}); },
       {"romset: refused: readme.txt is not a file of the standard vorn set\n"}},
      {"a name that tries to leave the folder",
       [](members& m) { m.emplace_back("../prog0", bytes{1}); },
       {"romset: refused: ../prog0 is not a file of the standard vorn set\n"}},
      {"a name too long for a line",
       [](members& m) { m.emplace_back(std::string(300, 'n'), bytes{1}); },
       {"romset: refused: " + std::string(200, 'n') +
        "... is not a file of the standard vorn set\n"}},
      {"another CRC-32", [&](members& m) { replace(m, "crom11", changed); },
       {"romset: refused: crom11 is not the standard vorn file (size 8 CRC32 " +
        hex8(crc_of(changed)) + ")\n"}},
      {"another size", [&](members& m) { replace(m, "drive.ic1", longer); },
       {"romset: refused: drive.ic1 is not the standard vorn file (size 65 CRC32 " +
        hex8(crc_of(longer)) + ")\n"}},
      {"a clone program chip beside a whole set",
       [&](members& m) { m.emplace_back("clone_prog.ic9", clone_chip); },
       {"romset: refused: clone_prog.ic9 is a clone-set (vornau) program chip (CRC32 " + clone_crc +
        ")\n"}},
      {"a clone program chip in place of a standard one",
       [&](members& m) { replace(m, "prog2", clone_chip); },
       {"romset: refused: prog2 is a clone-set (vornau) program chip (CRC32 " + clone_crc + ")\n",
        "romset: refused: prog2 missing from the zip\n"}},
      {"a missing MPEG chip", [&](members& m) { drop(m, "mpeg3"); },
       {"romset: refused: mpeg3 missing from the zip\n"}},
      {"several problems at once",
       [&](members& m) {
         // Three independent problems in one archive must give three lines, so the check may not
         // stop at the first.
         drop(m, "vrom7");
         replace(m, "crom11", changed);
         m.emplace_back("extra.bin", bytes(3));
       },
       {"romset: refused: crom11 is not the standard vorn file",
        "romset: refused: extra.bin is not a file of the standard vorn set\n",
        "romset: refused: vrom7 missing from the zip\n"}},
  };
  for (const Case& c : cases) {
    members m = whole_set();
    c.change(m);
    write_zip(zip_path, m);
    romset_result result;
    std::string log;
    EXPECT_EQ(load(&result, &log), 0) << c.what;
    EXPECT_EQ(result.refused, 1) << c.what;
    EXPECT_EQ(result.unchecked, 0) << c.what;  // a reason found in the archive
    // A refused archive leaves no image behind, not even from its good chips, so there is nothing
    // to free.
    for (const kt_rom_image& image : result.images) EXPECT_EQ(image.data, nullptr) << c.what;
    std::string report = romset_report();
    for (const std::string& line : c.lines) {
      EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << log;
      EXPECT_NE(report.find(line), std::string::npos) << c.what << ": " << report;
    }
    // Nothing beyond the case's problems is refused.
    EXPECT_EQ(size_t(std::count(report.begin(), report.end(), '\n')), c.lines.size()) << report;
    kt_test::capture_log_begin();
    // The check that loads nothing must reach the same verdict as the load.
    EXPECT_EQ(romset_zip_is_standard_split(zip_path.c_str()), 0) << c.what;
    kt_test::capture_log_end();
  }
}

// Without a chip table no member can be judged: every archive is refused
// unchecked, with the one line that says why and no member blamed. Only what
// needs no chip table (a clone program chip) still refuses an archive for a
// reason of its own.
TEST_F(Romset, WithoutAChipTableEveryArchiveIsRefusedUncheckedAndNoMemberIsBlamed) {
  const std::string no_table =
      "romset: refused: this build has no usable table of the standard vorn set (no chip table), "
      "so no archive can pass the check\n";
  // Both variants keep the clone CRCs and the groups and spoil only the chip rows: the first has
  // none, the second claims 40 of the 41.
  romset_tables no_rows = tables;
  no_rows.chips = nullptr;
  no_rows.chip_count = 0;
  romset_tables row_short = tables;
  row_short.chip_count = k_rs_chip_count - 1;
  members with_clone = whole_set();
  with_clone.emplace_back("clone_prog.ic9", clone_chip);
  struct Case {
    const char* what;
    const romset_tables* tables;  // null: this build's
    members archive;              // none: an archive without members
    int32_t unchecked;
    std::string report;
  } cases[] = {
      {"this build's tables, the whole set", nullptr, whole_set(), 1, no_table},
      {"this build's tables, an empty archive", nullptr, {}, 1, no_table},
      {"this build's tables, a member of no set", nullptr, {{"readme.txt", bytes{'h', 'i'}}}, 1,
       no_table},
      {"a chip table a row short", &row_short, whole_set(), 1, no_table},
      {"a clone program chip, known without a chip table", &no_rows, with_clone, 0,
       no_table + "romset: refused: clone_prog.ic9 is a clone-set (vornau) program chip (CRC32 " +
           hex8(crc_of(clone_chip)) + ")\n"},
  };
  for (const Case& c : cases) {
    romset_set_tables(c.tables);
    // An empty member list needs the handmade archive, as zip_close would leave no file to open.
    if (c.archive.empty()) write_empty_zip(zip_path);
    else write_zip(zip_path, c.archive);
    romset_result result;
    std::string log;
    EXPECT_EQ(load(&result, &log), 0) << c.what;
    EXPECT_EQ(result.refused, 1) << c.what;
    EXPECT_EQ(result.unchecked, c.unchecked) << c.what;
    // Compares the whole report, so one extra line blaming a member would fail. The clone case
    // expects two lines and has unchecked at 0, since the clone is a reason found in the archive
    // itself.
    EXPECT_EQ(std::string(romset_report()), c.report) << c.what;
    for (const kt_rom_image& image : result.images) EXPECT_EQ(image.data, nullptr) << c.what;
  }
}

TEST_F(Romset, TablesThatDoNotFormTheSetRefuseEveryArchive) {
  // Written once for all cases: SetUp makes the same chips each time, so the archive stays right
  // and only the tables are at fault.
  write_zip(zip_path, whole_set());
  struct Case {
    const char* what;
    std::function<void(Romset&)> change;
    // Each change breaks one rule alone. Repeating vrom0 leaves vrom1 unnamed; size 6 is even but
    // differs from the 4 of the other VROM chips; slot + 2 is even too, so only the slot limit is
    // exceeded.
    const char* reason;
  } cases[] = {
      {"a group names a chip twice", [](Romset& t) { t.tables.vrom[1] = t.tables.vrom[0]; },
       "(the groups do not name each chip once)"},
      {"a group names no chip", [](Romset& t) { t.tables.sound = nullptr; },
       "(the groups do not name each chip once)"},
      {"unequal chips in an interleave", [](Romset& t) { t.chips[t.chips.size() - 1].size = 6; },
       "(interleaved or swapped chips of unequal or odd size)"},
      {"an MPEG chip past its slot", [](Romset& t) { t.chips[7].size = k_rs_mpeg_slot + 2; },
       "(an MPEG chip larger than its slot)"},
  };
  for (const Case& c : cases) {
    // SetUp appends, so without clearing it would find 82 names and fail its own count. Running it
    // again also undoes the previous case's change, as it rewrites every row and group.
    names.clear();
    data.clear();
    chips.clear();
    SetUp();
    c.change(*this);
    kt_test::capture_log_begin();
    EXPECT_EQ(romset_zip_is_standard_split(zip_path.c_str()), 0) << c.what;
    kt_test::capture_log_end();
    EXPECT_NE(std::string(romset_report()).find(c.reason), std::string::npos) << romset_report();
    // The chips could be checked: a refusal of the set, not an unchecked one.
    romset_result result;
    std::string log;
    EXPECT_EQ(load(&result, &log), 0) << c.what;
    EXPECT_EQ(result.refused, 1) << c.what;
    EXPECT_EQ(result.unchecked, 0) << c.what;
  }
}

TEST_F(Romset, ArchiveThatCannotBeOpenedLeavesTheFlagClear) {
  romset_result result;
  std::string log;
  // load() reads zip_path, so assigning it is enough to point the next load at another file.
  zip_path = (dir / "absent.zip");
  EXPECT_EQ(load(&result, &log), 0);
  EXPECT_EQ(result.refused, 0);
  EXPECT_STREQ(romset_report(), "");  // absent is no problem: loose images follow

  zip_path = (dir / "vorn.zip");
  write_file(zip_path, bytes{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'});
  EXPECT_EQ(load(&result, &log), 0);
  EXPECT_EQ(result.refused, 0);
  for (const kt_rom_image& image : result.images) EXPECT_EQ(image.data, nullptr);
  // Unlike an absent file, one that exists but is no archive is reported, although refused stays 0
  // for both.
  EXPECT_NE(std::string(romset_report()).find("cannot be opened as a zip archive"),
            std::string::npos);
}

TEST_F(Romset, DamagedMembersLoseOnlyTheirImages) {
  write_zip(zip_path, whole_set());
  // The directory still claims the right CRC-32s; the stored bytes differ.
  bytes archive = read_file(zip_path);
  // Searches for the chip's raw bytes, which works only because the members are stored and not
  // deflated.
  for (const char* damaged : {"crom10", "mpeg1"}) {
    const bytes& c = chip(damaged);
    auto at = std::search(archive.begin(), archive.end(), c.begin(), c.end());
    ASSERT_NE(at, archive.end()) << damaged;
    // One bit changes and no length does, so the archive still opens and passes the set check, and
    // the damage shows only when the member is read.
    at[2] ^= 0x01;
  }
  write_file(zip_path, archive);

  romset_result result;
  std::string log;
  ASSERT_EQ(load(&result, &log), 1) << log;
  EXPECT_NE(log.find("romset: crom10 missing from the zip\n"), std::string::npos) << log;
  EXPECT_NE(log.find("romset: mpeg1 missing from the zip\n"), std::string::npos) << log;
  EXPECT_NE(log.find("romset: no DMB ROMs in the zip (no music)\n"), std::string::npos);
  // The CROM bank keeps the group appended before the damaged one.
  EXPECT_EQ(result.images[k_rom_crom].size, 4u * k_crom_chip);
  // One bad chip costs the whole MPEG image, though the other three are sound.
  EXPECT_EQ(result.images[k_rom_mpeg].data, nullptr);
  EXPECT_EQ(result.images[k_rom_mpeg].size, 0u);
  EXPECT_NE(result.images[k_rom_sound].data, nullptr);
  EXPECT_NE(result.images[k_rom_dmb].data, nullptr);
  romset_free_images(&result);
}

TEST_F(Romset, ProgramThatDoesNotRelocateIsNoProgram) {
  write_zip(zip_path, whole_set());
  // Only the block's CRC-32 is made wrong. The range still matches, so the failure comes from the
  // later check, as the expected log line shows.
  reloc.block_crc ^= 1;
  romset_result result;
  std::string log;
  EXPECT_EQ(load(&result, &log), 0);
  // The archive did pass the set check, so a failed load without a program is not a refusal.
  EXPECT_EQ(result.refused, 0);
  EXPECT_EQ(result.images[k_rom_program].data, nullptr);
  EXPECT_NE(log.find("does not relocate: block rebuilt to CRC"), std::string::npos) << log;
  EXPECT_NE(std::string(romset_report()).find("the zip gives no program"), std::string::npos);
  // The load failed, but images other than the program may have been built and still belong to the
  // caller.
  romset_free_images(&result);
}

// ---- spooling --------------------------------------------------------------

class RomsetSpool : public ::testing::Test {
 protected:
  kt_test::scratch_dir dir{"vorn_romset_test"};
  std::string path = (dir / "vorn_mpeg.bin");
  bytes image = pattern(3 * k_rs_chunk + 123, 7);  // several chunks and a partial one
  romset_result result{};

  void SetUp() override {
    // The result owns this copy and gives it up when spooled or freed, while image stays as the
    // reference to compare with.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(image.size()));
    std::memcpy(copy, image.data(), image.size());
    result.images[k_rom_mpeg] = kt_rom_image{copy, image.size()};
  }
  void TearDown() override { romset_free_images(&result); }

  // Tells a file that was kept from one that was replaced, which equal contents cannot show.
  // Answers 0 when there is no file.
  ino_t inode() {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_F(RomsetSpool, WritesTheImageAndFreesIt) {
  ASSERT_EQ(romset_mpeg_stream(&result, path.c_str()), 0);
  EXPECT_EQ(read_file(path), image);
  EXPECT_EQ(result.images[k_rom_mpeg].data, nullptr);
  // The size outlives the data, so the length of the spooled file is still known.
  EXPECT_EQ(result.images[k_rom_mpeg].size, image.size());
  // Fails even though the file on disk is complete: without an image there is nothing to compare
  // it with.
  EXPECT_EQ(romset_mpeg_stream(&result, path.c_str()), -1);  // the image is gone
}

TEST_F(RomsetSpool, KeepsAFileThatAlreadyHoldsTheImage) {
  write_file(path, image);
  ino_t before = inode();
  ASSERT_EQ(romset_mpeg_stream(&result, path.c_str()), 0);
  EXPECT_EQ(inode(), before);
  // The memory is released even when nothing had to be written.
  EXPECT_EQ(result.images[k_rom_mpeg].data, nullptr);
}

TEST_F(RomsetSpool, RewritesAFileThatDiffers) {
  // The three old files catch different shortcuts: the first has the right size and differs only
  // in its last byte, the second begins with the whole image, and the third is a prefix of it.
  bytes last_byte = image;
  last_byte.back() ^= 1;
  bytes one_more = image;
  one_more.push_back(0);
  bytes one_less(image.begin(), image.end() - 1);
  for (const bytes& old : {last_byte, one_more, one_less}) {
    // Each successful spool uses up the image, so every round needs a new one. Calling TearDown
    // first frees the copy that SetUp would otherwise overwrite.
    TearDown();
    SetUp();
    write_file(path, old);
    ino_t before = inode();
    ASSERT_EQ(romset_mpeg_stream(&result, path.c_str()), 0);
    // The old file still holds its inode while the new one is written, so the two numbers cannot
    // be equal.
    EXPECT_NE(inode(), before);  // written beside and renamed over
    EXPECT_EQ(read_file(path), image);
  }
}

TEST_F(RomsetSpool, KeepsTheImageWhenTheFileCannotBeWritten) {
  std::string nowhere = (dir / "no_such_folder/vorn_mpeg.bin");
  kt_test::capture_log_begin();
  EXPECT_EQ(romset_mpeg_stream(&result, nowhere.c_str()), -1);
  kt_test::capture_log_end();
  // A failed write must not cost the image, which is then the only copy the caller has.
  ASSERT_NE(result.images[k_rom_mpeg].data, nullptr);
  EXPECT_EQ(std::memcmp(result.images[k_rom_mpeg].data, image.data(), image.size()), 0);

  romset_result none{};
  EXPECT_EQ(romset_mpeg_stream(&none, path.c_str()), -1);
}

// ---- zip access ------------------------------------------------------------

struct chunk_record {
  std::vector<uint32_t> counts;
  bytes joined;
  size_t stop_at;  // the call (1-based) that answers 0; 0: never
};

// The count is recorded before the comparison, so its size is the 1-based number of this call, and
// a stop_at of 0 never matches. The chunk that brings the stop is recorded as well.
int record_chunk(void* user, const uint8_t* b, uint32_t count) {
  auto* r = static_cast<chunk_record*>(user);
  r->counts.push_back(count);
  r->joined.insert(r->joined.end(), b, b + count);
  return r->counts.size() == r->stop_at ? 0 : 1;
}

TEST(RomsetZip, StreamsMembersIn64KbChunksAndStopsOnZero) {
  kt_test::scratch_dir dir{"vorn_romset_test"};
  std::string path = (dir / "velmarex.zip");
  // Two full chunks and 100 bytes more, so the expected counts show both the chunk limit and a
  // short last chunk.
  bytes big = pattern(2 * k_rs_chunk + 100, 3);
  write_zip(path, {{"car/big.bin", big}, {"empty.bin", {}}}, true);
  const romset_zip_ops& ops = romset_halvex_zip_ops;
  void* zip = ops.open(path.c_str());
  ASSERT_NE(zip, nullptr);
  struct Case {
    const char* member;
    size_t stop_at;
    int result;
    // Stopping at call 3 gives result 0 although every byte was delivered: the callback's answer
    // counts even on the last chunk. An empty member succeeds without a single call, unlike an
    // absent one, which fails.
    std::vector<uint32_t> counts;
  } cases[] = {
      {"car/big.bin", 0, 1, {k_rs_chunk, k_rs_chunk, 100}},
      {"car/big.bin", 1, 0, {k_rs_chunk}},
      {"car/big.bin", 3, 0, {k_rs_chunk, k_rs_chunk, 100}},
      {"empty.bin", 0, 1, {}},
      {"big.bin", 0, 0, {}},  // names are compared whole
      {"absent.bin", 0, 0, {}},
  };
  // All cases share one open archive, so a stream that was stopped must not affect the next, which
  // starts again at the member's first byte.
  for (const Case& c : cases) {
    chunk_record r{{}, {}, c.stop_at};
    EXPECT_EQ(ops.stream(zip, c.member, record_chunk, &r), c.result)
        << c.member << " " << c.stop_at;
    EXPECT_EQ(r.counts, c.counts) << c.member << " " << c.stop_at;
    // Only a complete stream has the member's full contents; for the others the counts above are
    // the check.
    if (c.result == 1) {
      EXPECT_EQ(r.joined, std::string(c.member) == "car/big.bin" ? big : bytes{});
    }
  }
  ops.close(zip);
}

TEST(RomsetZip, OpenAnswersNullForWhatIsNoZip) {
  kt_test::scratch_dir dir{"vorn_romset_test"};
  std::string not_zip = (dir / "velmarex.zip");
  write_file(not_zip, bytes(100, 'x'));
  kt_test::capture_log_begin();
  EXPECT_EQ(hz_open(not_zip.c_str()), nullptr);
  EXPECT_EQ(hz_open((dir / "absent.zip").c_str()), nullptr);
  kt_test::capture_log_end();
  // Close must accept the null that a failed open gives.
  hz_close(nullptr);
}

}  // namespace
