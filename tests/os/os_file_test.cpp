// Whole-file rewrites and reads: what stands beside or in place of the
// target (an old temporary file, a link, a folder, a pipe), a read-only
// target, a full disk, and the leftovers of a killed save.
#include "os/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/runtime/files.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture object and so its own scratch folder. Files are set up and
// checked with the standard library, apart from replace(), so a fault in the code under test can't
// hide itself in the checks.
class OsFile : public testing::Test {
 protected:
  // With an empty dir_, path("x") would give "/x" and the tests would write in the root folder. A
  // fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // A file that can't be opened reads as "", the same as an empty one, so a check against "" alone
  // doesn't prove that the file is there.
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the next call looks at it.
  static void write(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static int replace(const std::string& p, const std::string& text) {
    return os_file_replace(p.c_str(), text.data(), text.size());
  }
  // The folder's entries, sorted.
  std::vector<std::string> names() const {
    // Directory order is unspecified, hence the sort. Links are listed under their own names and
    // subfolders aren't entered.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Must stay above dir_: members are initialised in the order of declaration, and dir_ is taken
  // from this one.
  kt_test::scratch_dir scratch_{"os_file"};
  std::string dir_ = scratch_.path();
};

using Names = std::vector<std::string>;

TEST_F(OsFile, ReplacesWholeAndLeavesOnlyTheTarget) {
  std::string target = path("vornrace.ini");
  write(target, "an old and longer text");
  // 0640 differs from both mkstemp's 0600 and the 0644 of a new file, so only a copied mode passes
  // the check below.
  chmod(target.c_str(), 0640);
  ASSERT_EQ(replace(target, "new"), 0);
  EXPECT_EQ(read(target), "new");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the permissions are kept
  EXPECT_EQ(names(), Names{"vornrace.ini"});

  // A new file gets the usual permissions of a new file, not mkstemp's 0600.
  mode_t mask = umask(022);
  // Under umask 022 a request for 0666 gives 0644. No bytes at all is still a valid content and
  // makes a file of size 0.
  ASSERT_EQ(replace(path("fresh"), ""), 0);
  // The umask belongs to the whole process, so it is put back for whatever runs next.
  umask(mask);
  ASSERT_EQ(stat(path("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(OsFile, NothingBesideTheTargetIsFollowedOrOverwritten) {
  std::string target = path("shot.ppm");
  std::string elsewhere = path("elsewhere");
  write(elsewhere, "keep me");
  // Names an earlier scheme used, and a link where a temporary could go.
  write(target + ".tmp", "a user's own file");
  // If a temporary were written through this link, "keep me" in elsewhere would be lost.
  fs::create_symlink(elsewhere, target + ".tmp2");
  ASSERT_EQ(replace(target, "picture"), 0);
  EXPECT_EQ(read(target), "picture");
  EXPECT_EQ(read(elsewhere), "keep me");
  EXPECT_EQ(read(target + ".tmp"), "a user's own file");
  EXPECT_TRUE(fs::is_symlink(target + ".tmp2"));
}

TEST_F(OsFile, LinksAreFollowedToTheirEndAndStayLinks) {
  fs::create_directory(path("sub"));
  write(path("real.ini"), "old");
  write(path("sub/final.nv"), "old");
  // Relative links, as users make them; the second hop is read from the
  // folder of the link it stands in.
  fs::create_symlink("real.ini", path("vornrace.ini"));
  // chain.nv leads to sub/mid, whose text final.nv is joined to sub and gives sub/final.nv. Joined
  // to the top folder instead, it would make a stray final.nv that names() would show.
  fs::create_symlink("sub/mid", path("chain.nv"));
  fs::create_symlink("final.nv", path("sub/mid"));
  fs::create_symlink("made-later.ini", path("dangling.ini"));
  struct Case {
    std::string link, target;
  } cases[] = {
      {"vornrace.ini", "real.ini"},
      {"chain.nv", "sub/final.nv"},
      {"dangling.ini", "made-later.ini"},  // a link to a file not made yet makes it
  };
  for (const Case& c : cases) {
    std::string target;
    // Asked before the replace, so for dangling.ini the end of the link is found while
    // made-later.ini doesn't exist yet.
    ASSERT_EQ(os_file_target(path(c.link).c_str(), &target), 0) << c.link;
    EXPECT_EQ(target, path(c.target)) << c.link;
    ASSERT_EQ(replace(path(c.link), "through " + c.link), 0) << c.link;
    EXPECT_TRUE(fs::is_symlink(path(c.link))) << c.link;
    EXPECT_EQ(read(path(c.target)), "through " + c.link) << c.link;
  }
  EXPECT_TRUE(fs::is_symlink(path("sub/mid")));
  EXPECT_EQ(names(), (Names{"chain.nv", "dangling.ini", "made-later.ini", "real.ini", "sub",
                            "vornrace.ini"}));
}

TEST_F(OsFile, ALinkThatLeadsNowhereIsRefusedAndNamed) {
  // Here the folder is missing too, so unlike a link to a file not made yet, there is no place to
  // make the file in.
  fs::create_symlink("missing/board.nv", path("gone.nv"));
  fs::create_symlink("loop-b", path("loop-a"));
  fs::create_symlink("loop-a", path("loop-b"));
  struct Case {
    std::string link;
    int error;
    std::string why;
  } cases[] = {
      {"gone.nv", ENOENT,
       "No such file or directory; " + path("gone.nv") + " is a link to missing/board.nv"},
      {"loop-a", ELOOP,
       "Too many levels of symbolic links; " + path("loop-a") + " is a link to loop-b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace(path(c.link), "lost?"), c.error) << c.link;
    // The reason is the system's text for the error, followed by the link and its own text. For a
    // loop that is the first hop only: loop-a names loop-b.
    EXPECT_EQ(os_file_why(path(c.link).c_str(), c.error), c.why) << c.link;
    EXPECT_TRUE(fs::is_symlink(path(c.link))) << c.link;
  }
  EXPECT_EQ(names(), (Names{"gone.nv", "loop-a", "loop-b"}));  // nothing made, nothing left
  // No link stands at this name, so the system's text comes back with nothing added.
  EXPECT_EQ(os_file_why(path("plain").c_str(), ENOSPC), "No space left on device");
}

TEST_F(OsFile, StaleTemporariesOfTheTargetAreRemovedAndOthersKept) {
  std::string target = path("vornrace.ini");
  write(target, "old");
  // What killed saves left: of this target, of another one, and lookalikes.
  write(target + ".tmp-a1B2c3", "half");
  // The pattern is ".tmp-" and six characters. toolong1 has eight and stays; dir123 has six but is
  // a folder, so it stays as well.
  write(target + ".tmp-Zz9Yy8", "half");
  write(path("other.ini.tmp-a1B2c3"), "not ours");
  write(target + ".tmp-toolong1", "not the pattern");
  fs::create_directory(target + ".tmp-dir123");
  ASSERT_EQ(replace(target, "new"), 0);
  EXPECT_EQ(names(), (Names{"other.ini.tmp-a1B2c3", "vornrace.ini", "vornrace.ini.tmp-dir123",
                            "vornrace.ini.tmp-toolong1"}));
}

TEST_F(OsFile, FailuresKeepTheOldFileAndLeaveNoTemporary) {
  std::string target = path("vornrace.nv");
  write(target, "old");
  fs::create_directory(path("a_folder"));
  struct Case {
    std::string target;
    int error;
  } cases[] = {
      {path("no_such_dir/f"), ENOENT},
      {path("a_folder"), EISDIR},
      {"", EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(replace(c.target, "text"), c.error) << c.target;
  EXPECT_TRUE(fs::is_directory(path("a_folder")));

  // A target made read-only is left alone, even for root.
  chmod(target.c_str(), 0444);
  // Renaming over a file needs write permission on its folder, not on the file, so a bare rename
  // would replace this one in spite of its 0444.
  EXPECT_EQ(replace(target, "new"), EACCES);
  EXPECT_EQ(read(target), "old");
  chmod(target.c_str(), 0644);

  // A folder that cannot be written: the target stays as it was.
  if (geteuid() != 0) {
    // Without write permission on the folder no temporary can be made in it. Root isn't held back
    // by these bits, hence the condition around this part.
    chmod(dir_.c_str(), 0555);
    EXPECT_EQ(replace(target, "new"), EACCES);
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(read(target), "old");
  }
  EXPECT_EQ(names(), (Names{"a_folder", "vornrace.nv"}));
}

TEST_F(OsFile, AFullDiskKeepsTheOldFile) {
  std::string target = path("vornrace.nv");
  write(target, "old");
  std::string big(64 * 1024, 'x');
  kt_test::file_size_limit limit(4096);
  // The size limit stands in for the full disk: 64 KiB can't fit under 4096 bytes, so the write
  // fails partway with EFBIG. The result is held until the limit is lifted, so the checks run
  // without it.
  int error = replace(target, big);
  limit.lift();
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names(), Names{"vornrace.nv"});
}

TEST_F(OsFile, APipeOrDeviceTargetIsWrittenInPlace) {
  ASSERT_EQ(os_file_replace("/dev/null", "x", 1), 0);
  // A rename onto the name would have left a regular file where the device was.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(OsFile, WriteNewNeverFollowsWhatHasItsName) {
  std::string target = path("vornrace.nv");
  std::string fresh = target + ".new";
  std::string elsewhere = path("elsewhere");
  write(elsewhere, "keep me");
  write(target, "old");
  chmod(target.c_str(), 0600);
  fs::create_symlink(elsewhere, fresh);
  // The second path only lends its permissions; the bytes go to the first. The link there gives
  // way to a regular file.
  ASSERT_EQ(os_file_write_new(fresh.c_str(), target.c_str(), "save", 4), 0);
  EXPECT_FALSE(fs::is_symlink(fresh));
  EXPECT_EQ(read(fresh), "save");
  EXPECT_EQ(read(elsewhere), "keep me");
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // as the file it will replace
  ASSERT_EQ(os_file_rename(fresh.c_str(), target.c_str()), 0);
  EXPECT_EQ(read(target), "save");
  EXPECT_EQ(names(), (Names{"elsewhere", "vornrace.nv"}));

  // The rename freed this name. A link in the way is replaced, but a folder is refused.
  fs::create_directory(fresh);
  EXPECT_EQ(os_file_write_new(fresh.c_str(), target.c_str(), "save", 4), EISDIR);
}

TEST_F(OsFile, WriteNewCopiesOnlyPermissionsItsOwnerCanUse) {
  // The bits of the file to be replaced, or a new file's where the owner
  // could not both read and write it.
  const struct {
    // Copied only when the owner has both bits of 0600: 0200 lacks read, 0400 lacks write, and
    // 0044 gives the owner nothing.
    mode_t like;
    bool copied;
  } cases[] = {{0600, true}, {0640, true}, {0000, false}, {0200, false}, {0400, false}, {0044, false}};
  mode_t mask = umask(022);
  for (const auto& c : cases) {
    std::string target = path("vornrace.nv");
    std::string fresh = target + ".new";
    write(target, "old");
    // Set after the write, since a mode such as 0000 would keep an ordinary user from opening the
    // file.
    ASSERT_EQ(chmod(target.c_str(), c.like), 0);
    ASSERT_EQ(os_file_write_new(fresh.c_str(), target.c_str(), "save", 4), 0);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.copied ? c.like : 0644u) << std::oct << c.like;
    fs::remove(fresh);
    // Removed each round, because the next write() may not be able to open a file left with a mode
    // like 0400.
    fs::remove(target);
  }
  umask(mask);
}

TEST_F(OsFile, RenameNoReplaceNeverTakesANameInUse) {
  const std::string from = path("vornrace.new"), taken = path("vornrace"), free_name = path("vornrace2");
  write(from, "new");
  write(taken, "old");
  EXPECT_EQ(os_rename_no_replace(from.c_str(), taken.c_str()), EEXIST);
  // fs::exists() would call this name free, as it follows the link. The refusal shows that the
  // name itself counts.
  fs::create_symlink("nowhere", path("dangling"));
  EXPECT_EQ(os_rename_no_replace(from.c_str(), path("dangling").c_str()), EEXIST);
  EXPECT_EQ(read(from), "new");
  EXPECT_EQ(read(taken), "old");
  ASSERT_EQ(os_rename_no_replace(from.c_str(), free_name.c_str()), 0);
  EXPECT_EQ(read(free_name), "new");
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(OsFile, KeepAsideNeverReplacesAnEarlierCopy) {
  std::string target = path("vornrace.nv");
  const char* const kept_as[] = {".bad", ".bad.2", ".bad.3"};
  for (const char* suffix : kept_as) {
    // Each copy holds its own suffix as text, so the loop at the end can tell if a later round
    // overwrote or mixed them up.
    write(target, suffix);
    std::string kept;
    // Asking for the name doesn't take it: the call that follows still gets the same one.
    EXPECT_EQ(os_file_aside_name(target.c_str(), ".bad"), target + suffix);
    ASSERT_EQ(os_file_keep_aside(target.c_str(), ".bad", &kept), 0);
    EXPECT_EQ(kept, target + suffix);
    EXPECT_FALSE(fs::exists(target));
  }
  for (const char* suffix : kept_as) EXPECT_EQ(read(target + suffix), suffix);
  // A link that leads nowhere takes its name as well.
  fs::create_symlink("nowhere", target + ".bad.4");
  EXPECT_EQ(os_file_aside_name(target.c_str(), ".bad"), target + ".bad.5");
  // The last round moved the target away, so there is nothing left to keep.
  EXPECT_EQ(os_file_keep_aside(target.c_str(), ".bad", nullptr), ENOENT);
}

TEST_F(OsFile, ReadTakesOnlyRegularFilesUpToTheLimit) {
  write(path("four"), "abcd");
  write(path("empty"), "");
  fs::create_directory(path("folder"));
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);  // no writer: must not block
  // The limit is inclusive: four bytes pass with a limit of 4 and not with 3, where the true size
  // is still reported but no content is.
  struct Case {
    std::string name;
    uint64_t limit;
    os_read_result result;
    uint64_t size;
    std::string content;
  } cases[] = {
      {"four", 4, k_os_read_ok, 4, "abcd"},
      {"four", 3, k_os_read_too_big, 4, ""},
      {"empty", 4, k_os_read_ok, 0, ""},
      {"missing", 4, k_os_read_absent, 0, ""},
      {"folder", 4, k_os_read_not_regular, 0, ""},
      {"pipe", 4, k_os_read_not_regular, 0, ""},
  };
  for (const Case& c : cases) {
    // Filled with junk beforehand, so each case proves that both outputs are set, also when
    // nothing is read.
    std::vector<uint8_t> out{1, 2, 3};
    uint64_t size = 99;
    EXPECT_EQ(os_file_read(path(c.name).c_str(), c.limit, &out, &size, nullptr), c.result) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.content) << c.name;
  }
  // A huge sparse file is refused by its size, without reading it.
  int fd = open(path("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // 1 << 36 is 64 GiB, all hole and hardly any disk space. The cast comes first because the shift
  // would overflow an int.
  ASSERT_EQ(ftruncate(fd, off_t(1) << 36), 0);
  close(fd);
  std::vector<uint8_t> out;
  uint64_t size = 0;
  EXPECT_EQ(os_file_read(path("sparse").c_str(), 1 << 20, &out, &size, nullptr), k_os_read_too_big);
  EXPECT_EQ(size, uint64_t(1) << 36);
  EXPECT_TRUE(out.empty());
}

}  // namespace
