// The update server's files read by the pure functions: tokens, versions,
// paths, the file list, the digests, the signed message and SHA-1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menus/update/update_parse.h"
#include "menus/update/update_sha1.h"
#include "menus/update/update_sign.h"

namespace {

TEST(UpdateParse, TheFirstTokenSkipsBlankLinesAndAByteOrderMark) {
  // The input opens with a UTF-8 byte-order mark, two blank lines and a space and a tab. The token
  // ends at the carriage return, and the next line is not looked at.
  const upd_token t = upd_first_token("\xEF\xBB\xBF\r\n\n  \tv1.0.2a\r\nmore", k_upd_version_max);
  EXPECT_EQ(t.text, "v1.0.2a");
  EXPECT_FALSE(t.cut);
  EXPECT_TRUE(upd_version_valid(t.text.c_str()));
  EXPECT_TRUE(upd_version_is_newer("v1.0.2", t.text.c_str()));
  // A token past the limit is cut and says so: "v1.2.3" and digits read
  // as a version would be a misreading.
  const upd_token long_one = upd_first_token("v1.2.345678901234567890123", k_upd_version_max);
  // The text is kept to exactly the limit, so the cut flag is what tells a caller that something
  // is lacking.
  EXPECT_TRUE(long_one.cut);
  EXPECT_EQ(long_one.text.size(), k_upd_version_max);
}

// The letter after the third number is optional and must be a single lower-case one; the "v" in
// front may be in either case. A trailing space is refused too, so text from a file goes through
// upd_first_token first.
TEST(UpdateParse, VersionsAreThreeNumbersAndOneLowerCaseLetter) {
  struct row {
    const char* text;
    int valid;
  };
  const row rows[] = {
      {"v1.2.3", 1}, {"V1.2.3", 1}, {"1.2.3b", 1}, {"0.0.15", 1}, {"1.2", 0},     {"1.2.3.4", 0}, {"1.2.3B", 0},
      {"1.2.3bc", 0}, {"v.1.2", 0}, {"1..2", 0},   {"", 0},       {"x1.2.3", 0}, {"1.2.3 ", 0},
  };
  for (const row& r : rows) EXPECT_EQ(upd_version_valid(r.text), r.valid) << '"' << r.text << '"';
  EXPECT_EQ(upd_version_valid(nullptr), 0);
}

// The comparison is laxer than upd_version_valid: "0.0.15B" counts as newer here although it is no
// valid version, and null counts as older than anything. Validity has to be checked apart from it.
TEST(UpdateParse, NewerComparesNumbersThenTheLetter) {
  struct row {
    const char* ours;
    const char* theirs;
    int newer;
  };
  // The first number that differs decides: for "0.0.99" against "0.1.0" it is the second, 0
  // against 1, and the 99 no longer matters. The letter counts only when all three numbers are
  // equal, and equal versions are not newer.
  const row rows[] = {
      {"0.0.15", "0.0.15a", 1}, {"0.0.15a", "0.0.15", 0}, {"v0.0.15", "0.0.15", 0}, {"0.0.15", "V0.0.15", 0},
      {"0.0.99", "0.1.0", 1},   {"0.1.0", "0.0.99", 0},   {"0.0.15", "0.0.15B", 1}, {"1.9.9z", "2.0.0", 1},
      {nullptr, "0.0.1", 1},    {"0.0.1", nullptr, 0},    {" \t1.0.0", "1.0.1", 1},
      // Numbers past the 32-bit range count as its largest value, not wrapped.
      {"1.0.0", "99999999999.0.0", 1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(upd_version_is_newer(r.ours, r.theirs), r.newer)
        << (r.ours ? r.ours : "null") << " against " << (r.theirs ? r.theirs : "null");
  }
}

// Parts between slashes may not be empty, "." or "..", and a path may have 200 characters but not
// 201. Backslashes, colons, stars and bytes outside ASCII are refused wherever they stand.
TEST(UpdateParse, ThePathRuleKeepsInsideTheFolder) {
  struct row {
    std::string path;
    int ok;
  };
  const std::vector<row> rows = {
      {"vornrace", 1},         {"data/file-1_2.bin", 1}, {"a b/c", 1},        {std::string(200, 'a'), 1},
      {"a/../b", 0},           {"..", 0},                {"a//b", 0},         {"./a", 0},
      {"a/.", 0},              {"/etc/passwd", 0},       {"\\a", 0},          {"a\\b", 0},
      {"a/", 0},               {"", 0},                  {std::string(201, 'a'), 0},
      {"caf\xC3\xA9", 0},      {"a:b", 0},               {"a*", 0},
  };
  for (const row& r : rows) EXPECT_EQ(upd_path_ok(r.path.c_str()), r.ok) << '"' << r.path << '"';
}

// upd_listed_path_refusal returns null for a path it accepts and a reason otherwise. Case does not
// matter. Device names such as "con" and parts ending in a dot or space are refused because
// Windows treats them specially: it drops such an ending, so "b." would name "b".
TEST(UpdateParse, AListedPathNeverNamesTheUsersFilesOrTheInstallsOwn) {
  const char* refused[] = {"vornrace.ini", "VORNRACE.NV", "vornrace.nv.bad", "vornrace.nv.new.bad.2", "online.ini",
                           "sub/online.ini", "vornrace.3.kts", "wheel_log.txt", "vornrace.ini.tmp-abc123",
                           "x.new", "x.OLD", "x.tmp", "update_old.txt", "con", "CON.txt", "lpt1", "dir/com9.bin",
                           "a./b", "a /b", "b."};
  for (const char* path : refused) EXPECT_NE(upd_listed_path_refusal(path), nullptr) << path;
  // Near misses that must pass: "console.txt" and "com10" only begin like device names, and the
  // last path only begins like the settings file.
  const char* accepted[] = {"vornrace", "vornrace.exe", "data/a.bin", "console.txt", "com10", "ui/a.wav",
                            "vornrace.ini.txt.example/readme"};
  for (const char* path : accepted) EXPECT_EQ(upd_listed_path_refusal(path), nullptr) << path;
}

TEST(UpdateParse, TheManifestSkipsCommentsAndBlankLinesAndTakesUpTo256Paths) {
  // Each line gives its first word, so "trailing words" is dropped, and the last line counts
  // without a line end.
  const upd_file_list list = upd_manifest_parse("\xEF\xBB\xBF# files\r\n\r\n  vornrace  trailing words\n#x\ndata/a.bin");
  EXPECT_EQ(list.fault, upd_list_fault::none);
  EXPECT_EQ(list.paths, (std::vector<std::string>{"vornrace", "data/a.bin"}));

  std::string many;
  for (int i = 0; i < 256; i++) many += "f" + std::to_string(i) + "\n";
  // The limit is inclusive: f0 to f255 pass, and f256 below is the 257th.
  EXPECT_EQ(upd_manifest_parse(many).paths.size(), 256u);
  const upd_file_list over = upd_manifest_parse(many + "f256\n");
  EXPECT_EQ(over.fault, upd_list_fault::too_many);
  EXPECT_EQ(over.detail, "manifest.txt: more than 256 files");

  struct row {
    const char* text;
    upd_list_fault fault;
    const char* detail;
  };
  // Duplicates are found without regard to case, since the two spellings would be one file on a
  // file system that ignores case. The message names the later spelling.
  const row rows[] = {
      {"a\n../b\n", upd_list_fault::refused_path, "manifest.txt: refused path \"../b\""},
      {"online.ini\n", upd_list_fault::refused_path,
       "manifest.txt: refused path \"online.ini\" (one of the user's own files)"},
      {"Data/A.bin\ndata/a.bin\n", upd_list_fault::listed_twice, "manifest.txt lists \"data/a.bin\" twice"},
      {"# only\n\n", upd_list_fault::empty, "manifest.txt is empty"},
  };
  for (const row& r : rows) {
    const upd_file_list l = upd_manifest_parse(r.text);
    EXPECT_EQ(l.fault, r.fault) << r.text;
    EXPECT_EQ(l.detail, r.detail) << r.text;
  }
  // A refused path is shown by its first 80 characters.
  const std::string deep = std::string(100, 'd') + "/../x";
  EXPECT_EQ(upd_manifest_parse(deep).detail, "manifest.txt: refused path \"" + std::string(80, 'd') + "\"");
}

TEST(UpdateParse, DigestsAreFortyDigitsInEitherCaseAndAgreeWithThemselves) {
  const std::string d40(40, 'a'), D40(40, 'A'), b40(40, 'b');
  const std::vector<std::string> paths = {"x", "y/z"};
  // The line without a bar is skipped, blanks round the path and digest are dropped, and so is the
  // word after the digest. x is given twice, but the two digests differ only in case, so there is
  // no conflict. The result follows the order of paths, in lower case.
  const upd_digest_list good =
      upd_hashes_assign("no bar here\n  x | " + D40 + "  extra\r\ny/z|" + b40 + "\nx|" + d40 + "\n", paths);
  EXPECT_EQ(good.fault, upd_digest_fault::none);
  EXPECT_EQ(good.digests, (std::vector<std::string>{d40, b40}));

  struct row {
    std::string hashes;
    upd_digest_fault fault;
    std::string detail;
  };
  // A digest of 39 or 41 digits is not taken at all, so its path is reported as missing. "Y/Z"
  // does not serve "y/z": unlike the manifest's check for duplicates, paths are matched with their
  // case.
  const std::vector<row> rows = {
      {"x|" + std::string(39, 'a') + "\ny/z|" + b40, upd_digest_fault::missing, "hashes.txt has no SHA-1 for x"},
      {"x|" + std::string(41, 'a') + "\ny/z|" + b40, upd_digest_fault::missing, "hashes.txt has no SHA-1 for x"},
      {"x|" + d40 + "\nY/Z|" + b40, upd_digest_fault::missing, "hashes.txt has no SHA-1 for y/z"},
      {"x|" + d40 + "\nx|" + b40 + "\ny/z|" + b40, upd_digest_fault::conflict,
       "hashes.txt gives x two different SHA-1s"},
  };
  for (const row& r : rows) {
    const upd_digest_list l = upd_hashes_assign(r.hashes, paths);
    EXPECT_EQ(l.fault, r.fault) << r.hashes;
    EXPECT_EQ(l.detail, r.detail) << r.hashes;
  }
}

TEST(UpdateParse, TheSignedMessageFramesEachFileByItsLength) {
  // Each file is framed as its name, its length in bytes and its text: "v1\n" has 3 bytes. Without
  // the lengths, "v1\na" with "\n" and "v1\n" with "a\n" would both join to "v1\na\n"; framed,
  // they read 4 and 1 against 3 and 2.
  EXPECT_EQ(upd_signed_message("v1\n", "a\n", ""), "version.txt 3\nv1\nmanifest.txt 2\na\nhashes.txt 0\n");
  // Bytes moved from one file to the next make another message.
  EXPECT_NE(upd_signed_message("v1\na", "\n", ""), upd_signed_message("v1\n", "a\n", ""));
  uint8_t key[k_upd_key_size];
  // Blanks round the digits are dropped, and 64 digits fill 32 bytes, so key[31] is the last one.
  EXPECT_TRUE(upd_key_parse(" " + std::string(64, 'F') + "\r\n", key));
  EXPECT_EQ(key[31], 0xFF);
  EXPECT_FALSE(upd_key_parse(std::string(63, 'f'), key));
  // The length is right here, 62 + 2 = 64, so it is the "g" that is refused.
  EXPECT_FALSE(upd_key_parse(std::string(62, 'f') + "fg", key));
  uint8_t signature[k_upd_signature_size];
  EXPECT_TRUE(upd_signature_parse(std::string(128, '0') + "\n", signature));
  // A signature that is too long is refused, not cut to its first 128 digits.
  EXPECT_FALSE(upd_signature_parse(std::string(130, '0'), signature));
}

// FIPS 180-4's examples and the one-million-"a" message, whole and fed in
// pieces that straddle the blocks.
TEST(UpdateSha1, KnownDigestsWholeAndInPieces) {
  struct row {
    std::string message;
    const char* digest;
  };
  // SHA-1 pads with one marker byte and an 8-byte length: 55 + 1 + 8 is exactly one 64-byte block,
  // while 56 bytes need a second one.
  const std::vector<row> rows = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // The padding's edges: the length fits the last block, just does not, a whole block.
      {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
      {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
      {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
  };
  for (const row& r : rows) {
    char whole[k_upd_sha1_hex_size];
    upd_sha1(r.message.data(), r.message.size(), whole);
    EXPECT_STREQ(whole, r.digest) << r.message.size() << " bytes";
    // Pieces of 63 and 65 bytes shift against the 64-byte blocks with every call, 64 always ends
    // on a block's edge, and 1 fills a block byte by byte.
    for (size_t piece : {1u, 7u, 63u, 64u, 65u}) {
      upd_sha1_ctx ctx;
      upd_sha1_init(&ctx);
      // For the empty message the loop does not run, so the digest comes from init and hex alone.
      for (size_t at = 0; at < r.message.size(); at += piece) {
        // The last piece may be shorter: a million bytes in pieces of 7 leave 1 byte at the end.
        upd_sha1_update(&ctx, r.message.data() + at, std::min(piece, r.message.size() - at));
      }
      char pieces[k_upd_sha1_hex_size];
      upd_sha1_hex(&ctx, pieces);
      EXPECT_STREQ(pieces, whole) << r.message.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
