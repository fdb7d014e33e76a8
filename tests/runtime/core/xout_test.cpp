/*
 * Works on real files in a scratch folder, through the slot table and the whole-file writer, and
 * compares answers, file contents and the log on standard error. A slot runs from kt_out_open
 * through writes, printfs and replaces to kt_out_close, whose line sums up writes, bytes and the
 * size found. Slots are shared by the whole process, so the fixture resets them before and after
 * each test. kt_out_file takes no slot. The last test holds the memory-accounting calls to empty
 * texts and zeros.
 */
#include "runtime/core/xout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/runtime/files.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class OutFiles : public testing::Test {
 protected:
  void SetUp() override {
    kt_out_reset();
    // An empty folder name would make path() give names directly under the root.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { kt_out_reset(); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // No temporary file of a whole-file write is left in the folder.
  bool no_temporaries() const {
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.path().filename().string().find(".tmp") != std::string::npos) return false;
    return true;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Declared before dir_, whose initialiser asks it for the path.
  kt_test::scratch_dir scratch_{"xout"};
  std::string dir_ = scratch_.path();
};

TEST_F(OutFiles, WritesAndPrintfsAreCountedAndTheCloseLineGivesTheAccount) {
  kt_out_slot* s = kt_out_open(path("trace.txt").c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(kt_out_write(s, "abc", 3), 0);
  EXPECT_EQ(kt_out_write(s, "ignored", 0), 0);  // an empty write is not a write
  EXPECT_EQ(kt_out_printf(s, "%d-%s", 42, "x"), 0);
  EXPECT_EQ(kt_out_flush(s), 0);
  CaptureStderr();
  EXPECT_EQ(kt_out_close(s), 0);
  EXPECT_EQ(GetCapturedStderr(), "[xout] trace.txt: closing, 2 writes, 7 bytes written, size 7\n");
  EXPECT_EQ(read(path("trace.txt")), "abc42-x");
}

TEST_F(OutFiles, LogLinesNameTheFileByThePartAfterItsLastSeparator) {
  // The backslash is an ordinary character in file names here, so this is one folder called a\b.
  // The log still treats it, like the colon, as a separator.
  fs::create_directories(path("a\\b"));
  fs::create_directories(path("c"));
  std::string long_name(70, 'n');
  struct Case {
    const char* relative;
    std::string shown;
  } cases[] = {
      {"a\\b/after_slash.txt", "after_slash.txt"},  // backslash, then slash
      {"c/x\\after_backslash.txt", "after_backslash.txt"},
      {"c/drive:after_colon.txt", "after_colon.txt"},
      {"plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) {
    kt_out_slot* s = kt_out_open(path(c.relative).c_str());
    ASSERT_NE(s, nullptr) << c.relative;
    CaptureStderr();
    kt_out_close(s);
    EXPECT_EQ(GetCapturedStderr(), "[xout] " + c.shown + ": closing, 0 writes, 0 bytes written, size 0\n")
        << c.relative;
  }
  kt_out_slot* s = kt_out_open(path(long_name).c_str());
  ASSERT_NE(s, nullptr);
  CaptureStderr();
  kt_out_close(s);
  // rfind from position 0 asks whether the output starts with the text: the name cut to
  // k_out_name_max, with nothing of the rest before the colon.
  EXPECT_EQ(GetCapturedStderr().rfind("[xout] " + long_name.substr(0, k_out_name_max) + ": closing", 0), 0u);
}

TEST_F(OutFiles, SeventeenthOpenFindsNoSlotAndFreedSlotsAreReusedLowestFirst) {
  std::vector<kt_out_slot*> slots;
  for (int i = 0; i < k_out_slots; ++i) {
    slots.push_back(kt_out_open(path("f" + std::to_string(i)).c_str()));
    ASSERT_NE(slots.back(), nullptr) << i;
  }
  std::string extra = path("f16");
  CaptureStderr();
  EXPECT_EQ(kt_out_open(extra.c_str()), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "[xout] " + extra + ": no free slot (16 files open)\n");
  EXPECT_FALSE(fs::exists(extra));

  CaptureStderr();
  kt_out_close(slots[7]);
  kt_out_close(slots[3]);
  GetCapturedStderr();
  // Slot 7 was closed first, yet slot 3 comes back first: the choice goes by position, not by
  // order of closing.
  EXPECT_EQ(kt_out_open(path("g1").c_str()), slots[3]);
  EXPECT_EQ(kt_out_open(path("g2").c_str()), slots[7]);
}

TEST_F(OutFiles, CreateFailureNamesTheSystemErrorAndTakesNoSlot) {
  std::string missing = path("no_such_dir/f.txt");
  CaptureStderr();
  EXPECT_EQ(kt_out_open(missing.c_str()), nullptr);
  EXPECT_EQ(kt_out_open(nullptr), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "[xout] " + missing + ": create FAILED, error 2 (0x00000002)\n" +
                                     "[xout] (null): create FAILED, error 22 (0x00000016)\n");
  // Opening the full number of slots succeeds only if neither failed open kept one.
  for (int i = 0; i < k_out_slots; ++i) EXPECT_NE(kt_out_open(path("f" + std::to_string(i)).c_str()), nullptr);
}

TEST_F(OutFiles, ReplaceWithShorterTextLeavesOnlyItAndTheCloseLineSaysTheSizeDiffers) {
  kt_out_slot* s = kt_out_open(path("status.txt").c_str());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(kt_out_write(s, "a longer first text", 19), 0);
  EXPECT_EQ(kt_out_replace(s, "short", 5), 0);
  // Read before the close and without a flush, so the replace itself must have brought the text to
  // the file.
  EXPECT_EQ(read(path("status.txt")), "short");
  CaptureStderr();
  EXPECT_EQ(kt_out_close(s), 0);
  // The replace counts as a write and its bytes add up: 19 + 5 = 24 against a size of 5, hence the
  // remark.
  EXPECT_EQ(GetCapturedStderr(),
            "[xout] status.txt: closing, 2 writes, 24 bytes written, size 5 (differs: replaced or short)\n");
}

TEST_F(OutFiles, SizeCheckNeedsAWrite) {
  // Bytes that reached the file another way only count against the slot's
  // own writes once it has made some.
  std::string p = path("shared.txt");
  kt_out_slot* s = kt_out_open(p.c_str());
  ASSERT_NE(s, nullptr);
  // The temporary stream closes at the end of the statement, so its five bytes are in the file
  // when the slot looks at the size.
  std::ofstream(p, std::ios::app) << "other";
  CaptureStderr();
  kt_out_close(s);
  EXPECT_EQ(GetCapturedStderr(), "[xout] shared.txt: closing, 0 writes, 0 bytes written, size 5\n");
}

TEST_F(OutFiles, OnlyTheFirstFailureIsLoggedAndTheCloseLinePointsBackToIt) {
  // /dev/full opens normally and refuses every write for lack of space, which is error 28.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  kt_out_slot* s = kt_out_open("/dev/full");
  ASSERT_NE(s, nullptr);
  CaptureStderr();
  EXPECT_EQ(kt_out_write(s, "abcd", 4), -1);
  EXPECT_EQ(kt_out_printf(s, "%s", "more"), -1);
  // Fails at the truncate, before anything is counted, so the closing line says 2 writes: the
  // write and the printf, each counted although no byte went out.
  EXPECT_EQ(kt_out_replace(s, "xy", 2), -1);  // a device cannot be truncated
  EXPECT_EQ(kt_out_close(s), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "[xout] full: write FAILED, error 28 (0x0000001C), 0 of 4 bytes; 1 writes / 0 bytes so far\n"
            "[xout] full: closing, 2 writes, 0 bytes written, size 0 -- see the FAILED line above\n");

  s = kt_out_open("/dev/full");
  ASSERT_NE(s, nullptr);
  CaptureStderr();
  // On a newly opened slot this is the first failure, so the truncate gets the line that the slot
  // before kept for its write.
  EXPECT_EQ(kt_out_replace(s, "xyz", 3), -1);
  kt_out_close(s);
  EXPECT_EQ(GetCapturedStderr(),
            "[xout] full: truncate FAILED, error 22 (0x00000016), 0 of 3 bytes; 0 writes / 0 bytes so far\n"
            "[xout] full: closing, 0 writes, 0 bytes written, size 0 -- see the FAILED line above\n");
}

TEST_F(OutFiles, NullAndClosedSlotsAreRefusedWithoutALine) {
  kt_out_slot* s = kt_out_open(path("once.txt").c_str());
  ASSERT_NE(s, nullptr);
  CaptureStderr();
  kt_out_close(s);
  // Ends the capture, since googletest allows only one at a time, and drops the closing line.
  GetCapturedStderr();
  CaptureStderr();
  for (kt_out_slot* bad : {static_cast<kt_out_slot*>(nullptr), s}) {
    EXPECT_EQ(kt_out_write(bad, "a", 1), -1);
    // An open slot answers 0 to an empty write; here the slot is refused whatever the length.
    EXPECT_EQ(kt_out_write(bad, "a", 0), -1);
    EXPECT_EQ(kt_out_printf(bad, "a"), -1);
    EXPECT_EQ(kt_out_flush(bad), -1);
    EXPECT_EQ(kt_out_replace(bad, "a", 1), -1);
    EXPECT_EQ(kt_out_close(bad), -1);
  }
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(OutFiles, PrintfCutsLongTextTo2047Bytes) {
  kt_out_slot* s = kt_out_open(path("long.txt").c_str());
  ASSERT_NE(s, nullptr);
  std::string text(3000, 'x');
  // Cutting is not a failure: the answer is 0 though 2047 of the 3000 bytes are written.
  EXPECT_EQ(kt_out_printf(s, "%s", text.c_str()), 0);
  CaptureStderr();
  EXPECT_EQ(kt_out_close(s), 0);
  GetCapturedStderr();
  EXPECT_EQ(read(path("long.txt")), std::string(k_out_printf_max - 1, 'x'));
}

TEST_F(OutFiles, CloseAllClosesEveryOpenSlot) {
  for (int i = 0; i < 3; ++i) kt_out_write(kt_out_open(path("f" + std::to_string(i)).c_str()), "x", 1);
  kt_out_flush_all();
  CaptureStderr();
  kt_out_close_all();
  std::string lines = GetCapturedStderr();
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(lines.find("[xout] f" + std::to_string(i) + ": closing, 1 writes, 1 bytes written, size 1\n"),
              std::string::npos);
  for (int i = 0; i < k_out_slots; ++i) EXPECT_NE(kt_out_open(path("g" + std::to_string(i)).c_str()), nullptr);
}

using OutFile = OutFiles;

TEST_F(OutFile, ReplacesTheWholeFileEvenWithEverySlotTaken) {
  for (int i = 0; i < k_out_slots; ++i) ASSERT_NE(kt_out_open(path("f" + std::to_string(i)).c_str()), nullptr);
  std::string p = path("settings.txt");
  std::ofstream(p) << "an old and longer text";
  CaptureStderr();
  EXPECT_EQ(kt_out_file(p.c_str(), "new"), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(read(p), "new");
  EXPECT_TRUE(no_temporaries());
}

TEST_F(OutFile, FailureAnswersMinusOneAndLeavesNoTemporaryFile) {
  fs::create_directories(path("a_directory"));
  // The first target has no folder to be written in; the second is a folder, which a file cannot
  // replace, and it must still be there afterwards.
  struct Case {
    std::string target;
  } cases[] = {{path("no_such_dir/f.txt")}, {path("a_directory")}};
  for (const Case& c : cases) {
    CaptureStderr();
    EXPECT_EQ(kt_out_file(c.target.c_str(), "text"), -1) << c.target;
    EXPECT_NE(GetCapturedStderr().find("FAILED"), std::string::npos) << c.target;
    EXPECT_TRUE(no_temporaries()) << c.target;
  }
  EXPECT_TRUE(fs::is_directory(path("a_directory")));
  CaptureStderr();
  EXPECT_EQ(kt_out_file(nullptr, "text"), -1);
  EXPECT_EQ(kt_out_file(path("x").c_str(), nullptr), -1);
  GetCapturedStderr();
}

TEST_F(OutFile, SymbolicLinkIsWrittenThroughAndKept) {
  std::string target = path("target.txt");
  std::string link = path("link.txt");
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);
  // Renaming a temporary file onto the link's own path would turn the link into a plain file and
  // leave the target "old", so the link has to be followed first.
  EXPECT_EQ(kt_out_file(link.c_str(), "through"), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "through");
}

TEST(MemAccounting, LeavesEmptyTextsAndZeros) {
  char a[8] = "xxxxxxx", b[8] = "xxxxxxx";
  uint64_t bytes = 7;
  uint32_t count = 7, count2 = 7;
  kt_mem_heap_record record;
  // Every byte is set, so a value the call skips cannot pass for zero.
  std::memset(&record, 0xAB, sizeof record);

  EXPECT_EQ(kt_mem_account(a, sizeof a, &bytes), 0);
  EXPECT_STREQ(a, "");
  EXPECT_EQ(bytes, 0u);

  // Made non-empty again, or the previous call's result would pass for this one's.
  a[0] = 'x';
  kt_mem_heap(&record, a, sizeof a, b, sizeof b);
  EXPECT_STREQ(a, "");
  EXPECT_STREQ(b, "");
  for (uint64_t v : record.values) EXPECT_EQ(v, 0u);

  bytes = 7;
  a[0] = 'x';
  kt_mem_play_text(a, sizeof a, "tag", &count, &count2, &bytes);
  EXPECT_STREQ(a, "");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(count2, 0u);
  EXPECT_EQ(bytes, 0u);

  for (void (*empties)(char*, size_t) : {kt_alloc_failed_note, kt_mem_phys_text}) {
    a[0] = 'x';
    empties(a, sizeof a);
    EXPECT_STREQ(a, "");
  }
  // Zero-sized and null buffers are left alone.
  kt_mem_account(nullptr, 0, nullptr);
  // With size 0 there is no room even for a terminator, and the null outputs must not be written.
  // From here on the calls need only return.
  kt_mem_play_text(a, 0, nullptr, nullptr, nullptr, nullptr);
  kt_mem_phys_("r3d", "label", -4096);
  kt_mem_play_begin();
}

}  // namespace
