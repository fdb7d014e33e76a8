/*
 * Checks how the dump's index files are read back, first line by line from strings and then as
 * whole files. The line tests need no files: they feed the hash and tile-line parsers good text
 * and near misses around their limits. The file tests run in DumpTest's scratch folder, where they
 * write an index.csv, load it into a dump_seen_set and compare the counts, the set and the bytes
 * left on disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "menus/dump/dump_index.h"
#include "menus/dump/dump_seen.h"
#include "tests/menus/dump/dump_fixture.h"
#include "tests/support/runtime/files.h"

namespace {

using dump_test::DumpTest;
using dump_test::write_file;

// The 17th character decides the length: in the 17-digit row it is a 0 where the comma must be.
// The header row fails on its first letter, h, so a header cannot pass for data.
TEST(DumpIndex, ALineOpensWithExactlySixteenHexDigitsAndAComma) {
  struct Case {
    const char* line;
    bool taken;
    uint64_t hash;
  } cases[] = {
      {"00000000000000ff,rest", true, 0xFF},
      {"DEADBEEFdeadbeef,", true, 0xDEADBEEFDEADBEEFull},
      {"0123456789abcdef,x", true, 0x0123456789ABCDEFull},
      {"0123456789abcde,x", false, 0},     // 15 digits
      {"0123456789abcdef0,x", false, 0},   // 17 digits
      {"0123456789abcdeg,x", false, 0},    // not a digit
      {"0x23456789abcdef,x", false, 0},    // no prefixes
      {"0123456789abcdef", false, 0},      // no comma
      {"", false, 0},
      {"hash,fmt,w,h,sheet_x,sheet_y,first_field,file,alpha_flag", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t hash = 0;
    EXPECT_EQ(dump_index_hash(c.line, &hash), c.taken) << c.line;
    // For a refused line the output is left unchecked, so callers must not rely on its value.
    if (c.taken) {
      EXPECT_EQ(hash, c.hash) << c.line;
    }
  }
}

// A complete line that is valid in every field; the test below reads it as it stands and again
// with a carriage return.
constexpr const char* k_good = "0000000000000001,00000000000000aa,8,12,256,2,77,tiles_00000000000000aa_3.png,3,17";

TEST(DumpIndex, ATileLineGivesItsTenFields) {
  dump_tile_line l;
  ASSERT_TRUE(dump_tile_line_parse(k_good, &l));
  EXPECT_EQ(l.tile_hash, 1u);
  EXPECT_EQ(l.palette_hash, 0xAAu);
  EXPECT_EQ(l.depth, 8);
  EXPECT_EQ(l.tile_no, 12u);
  EXPECT_EQ(l.palette_index, 256u);
  EXPECT_EQ(l.layer, 2);
  EXPECT_EQ(l.field, 77u);
  EXPECT_EQ(l.sheet_file, "tiles_00000000000000aa_3.png");
  EXPECT_EQ(l.chunk, 3);
  EXPECT_EQ(l.cell, 17);
  // A sheet has 256 cells, so cell 17 of sheet 3 is number 785 counted from the first sheet, and
  // the next free one is 786.
  EXPECT_EQ(dump_tile_line_next_cell(l), 3u * 256 + 17 + 1);
  ASSERT_TRUE(dump_tile_line_parse(std::string(k_good) + "\r", &l));  // an index edited elsewhere
}

// A cell outside 0-255 or a sheet outside 0-4,095, a missing or extra
// field, a depth other than 4 or 8 or a number that does not read: the
// line is not taken.
TEST(DumpIndex, ATileLineOutOfItsRangesIsNotTaken) {
  // Both hashes are valid, so each refusal in the table comes from the fields after them.
  const std::string head = "0000000000000001,00000000000000aa,";
  // Besides the limits themselves, the rows hold an empty file name, a number too large for 64
  // bits, a minus sign where the field is unsigned, and a space before a digit.
  const char* bad[] = {
      "8,12,256,2,77,s.png,3,256",   "8,12,256,2,77,s.png,3,-1",      "8,12,256,2,77,s.png,4096,0",
      "8,12,256,2,77,s.png,-1,0",    "8,12,256,2,77,s.png,3",         "8,12,256,2,77,s.png,3,17,9",
      "5,12,256,2,77,s.png,3,17",    "8,x,256,2,77,s.png,3,17",       "8,12,256,2,77,,3,17",
      "8,12,256,2,77,s.png,3,99999999999999999999", "8,12,-256,2,77,s.png,3,17", "8,12,256,2,77,s.png,3, 17",
  };
  for (const char* rest : bad) {
    dump_tile_line l;
    EXPECT_FALSE(dump_tile_line_parse(head + rest, &l)) << rest;
  }
  // A sheet file name may have 127 characters but not 128. The last check breaks the first hash
  // instead, with 15 digits.
  dump_tile_line l;
  EXPECT_FALSE(dump_tile_line_parse(head + "8,12,256,2,77," + std::string(128, 'n') + ",3,17", &l));
  EXPECT_TRUE(dump_tile_line_parse(head + "8,12,256,2,77," + std::string(127, 'n') + ",3,17", &l));
  EXPECT_FALSE(dump_tile_line_parse("000000000000001,00000000000000aa,8,12,256,2,77,s.png,3,17", &l));
}

// The last cell of the last sheet: the next free cell, 2^20, is worked out
// in unsigned arithmetic.
TEST(DumpIndex, TheNextCellOfTheLastSheetIsUnsigned) {
  dump_tile_line l;
  // 4095 * 256 + 255 + 1 = 1,048,576, one past the last cell of the highest sheet number that is
  // accepted.
  ASSERT_TRUE(dump_tile_line_parse("0000000000000001,00000000000000aa,4,1,0,0,1,s.png,4095,255", &l));
  EXPECT_EQ(dump_tile_line_next_cell(l), 1048576u);
}

// Six lines are written but four count: the header and the empty line are left out. Of those four,
// "garbage" and the 15-digit hash are unreadable, which leaves two hashes in the set.
TEST_F(DumpTest, AnIndexFillsTheSetAndReportsWhatItCannotRead) {
  write_file("index.csv",
             "hash,layer,field,file\n"
             "00000000000000a1,0,5,a.png\n"
             "\n"
             "garbage\n"
             "00000000000000a2,1,6,b.png\n"
             "0000000000000a3,1,6,c.png\n");
  dump_seen_set set;
  // The capture spans the load and the report, so the text compared below must be all that the two
  // print together.
  testing::internal::CaptureStderr();
  const dump_index_count count = dump_index_load_seen("index.csv", "hash,layer,field,file\n", &set);
  dump_index_report("index.csv", count);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count.lines, 4u);
  EXPECT_EQ(count.unreadable, 2u);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(0xA1));
  EXPECT_TRUE(set.contains(0xA2));
  EXPECT_EQ(said, "[asset dump] index.csv: 2 of its 4 lines cannot be read and were ignored; the file is kept as "
                  "it is\n");
}

// A last line cut short gets its end of line, and nothing else changes, so
// the next line appended stands alone.
TEST_F(DumpTest, AnIndexCutShortGetsItsEndOfLine) {
  const std::string text = "hash,layer,field,file\n00000000000000a1,0,5,a.png\n00000000000000a2,1";
  write_file("index.csv", text);
  dump_seen_set set;
  (void)dump_index_load_seen("index.csv", "hash,layer,field,file\n", &set);
  // The load itself mends the file; no append or header call comes before this check.
  EXPECT_EQ(kt_test::file_bytes("index.csv"), text + "\n");
  EXPECT_TRUE(set.contains(0xA2));  // its hash is whole
}

TEST_F(DumpTest, AMissingIndexIsAnEmptySetAndGetsItsHeader) {
  dump_seen_set set;
  const dump_index_count count = dump_index_load_seen("index.csv", "h\n", &set);
  EXPECT_EQ(count.lines, 0u);
  EXPECT_EQ(set.size(), 0u);
  // Loading does not create the file; dump_index_header does, and only the second part of this
  // test gives it a file that already has content, which must stay byte for byte.
  EXPECT_FALSE(dump_test::file_exists("index.csv"));
  dump_index_header("index.csv", "h\n");
  EXPECT_EQ(kt_test::file_bytes("index.csv"), "h\n");
  write_file("index.csv", "h\nx\n");
  dump_index_header("index.csv", "h\n");
  EXPECT_EQ(kt_test::file_bytes("index.csv"), "h\nx\n");
}

// The first line has 5,017 characters. Reading it in fixed pieces would count extra lines, and the
// later pieces would have no hash. Neither line equals the header passed in, so the first one
// counts as data too.
TEST_F(DumpTest, ALineLongerThanAnyBufferIsOneLine) {
  write_file("index.csv", "00000000000000a1," + std::string(5000, 'x') + "\n00000000000000a2,y\n");
  dump_seen_set set;
  const dump_index_count count = dump_index_load_seen("index.csv", "h\n", &set);
  EXPECT_EQ(count.lines, 2u);
  EXPECT_EQ(count.unreadable, 0u);
  EXPECT_EQ(set.size(), 2u);
}

TEST_F(DumpTest, TheFiveFoldersAreMadeOrUsedAsTheyAre) {
  EXPECT_EQ(dump_make_folders(), 1);
  // The second call finds the folders already there and must still report success, as a later run
  // in the same place does.
  EXPECT_EQ(dump_make_folders(), 1);
  for (const char* folder : k_dump_folders) EXPECT_TRUE(dump_test::file_exists(folder)) << folder;
}

}  // namespace
