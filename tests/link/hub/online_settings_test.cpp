// The online settings: online.ini beside the settings file over the
// compiled record, the switches over both, the hex key rule, host_port and
// the texts for the user and the log. Every key is drawn for the run.
#include "link/hub/online_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "link/hub/sha256.h"
#include "os/os_random.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {
namespace {

// One random key in three forms: the raw bytes to compare with, and two spellings to feed to the
// parser. A failed draw is reported by EXPECT and construction goes on, because ASSERT returns
// from its function and cannot be used in a constructor.
struct throwaway_key {
  uint8_t bytes[k_online_key_size];
  std::string hex;       // 64 digits, lower case
  std::string pairs;     // 32 pairs split by ':', upper case
  throwaway_key() {
    EXPECT_EQ(os_random_fill(bytes, sizeof bytes), 0);
    // Room for two digits and the terminator. The zero padding in the formats matters: byte 0x0a
    // must give "0a", or the text would fall short of 64 digits.
    char two[4];
    for (size_t i = 0; i < sizeof bytes; ++i) {
      std::snprintf(two, sizeof two, "%02x", bytes[i]);
      hex += two;
      std::snprintf(two, sizeof two, "%02X", bytes[i]);
      // The ':' goes before each pair but the first, so the text has 64 digits and 31 separators,
      // 95 characters.
      pairs += (i ? ":" : "") + std::string(two);
    }
  }
};

// Each read goes through the one record `r` and replaces `log`, so the checks after a read must
// come before the next one.
class OnlineSettings : public ::testing::Test {
 protected:
  scratch_dir dir{"online_settings"};
  // Two separate keys let a test tell which source supplied the key: one goes into the file, the
  // other into a switch or a compiled record.
  throwaway_key key, other;
  online_settings_record r{};
  std::string log;

  // Fills the record from an online.ini of `text` ("KEY" and "OTHER" stand
  // for the keys' 64 digits), keeping the log.
  int read(const std::string& text) {
    // Opening the stream empties an earlier online.ini, and the temporary is destroyed at the end
    // of this statement, so the text is flushed and closed before read_only() looks at the file.
    std::ofstream(dir / "online.ini") << with_keys(text);
    return read_only();
  }
  // Reads the folder as it stands, without writing online.ini, so a test can change the switches
  // or the compiled record over the same file. Without `compiled` the program's own built-in
  // record is used.
  int read_only(const online_cfg* compiled = nullptr) {
    capture_log_begin();
    int configured = compiled ? online_settings_from(&r, dir.path().c_str(), *compiled)
                              : online_settings(&r, dir.path().c_str());
    log = capture_log_end();
    return configured;
  }
  // Both loops end because the inserted hex is lower case and can never contain a marker. Text
  // after a marker stays: "KEYZ" becomes 64 digits and a 'Z'. The setting name hub_key is not
  // touched, as the search is case-sensitive.
  std::string with_keys(std::string text) const {
    for (size_t at; (at = text.find("OTHER")) != std::string::npos;) text.replace(at, 5, other.hex);
    for (size_t at; (at = text.find("KEY")) != std::string::npos;) text.replace(at, 3, key.hex);
    return text;
  }
  bool has_key(const throwaway_key& k) const { return std::memcmp(r.key, k.bytes, sizeof r.key) == 0; }
};

TEST_F(OnlineSettings, FileLines) {
  // The source text names the origin of host and key separately. It is compared only in the
  // configured cases, where both come from the file.
  const std::string file_source = "host from online.ini, key from online.ini (no hub built in)";
  // A refused value must not undo an earlier good one: the 63-digit key follows a valid one, so
  // that case stays configured, while the key with 'g' stands alone and does not. In the last case
  // the hub_host text lies beyond the 299 characters of a comment line; were the tail read as a
  // line of its own, the host would be "evil".
  struct file_case {
    const char* name;
    const char* text;
    int configured;
    const char* host;
    int port;
    const char* logged;  // a line the log holds, or null for an empty log
  } cases[] = {
      {"host and key", "hub_host=hub.example\nhub_key=KEY\n", 1, "hub.example", 17266, nullptr},
      {"host:port", "hub_host = hub.example:5000 \r\nhub_key = KEY\r\n", 1, "hub.example", 5000, nullptr},
      {"host:70000 keeps 17266", "hub_host=hub.example:70000\nhub_key=KEY\n", 1, "hub.example", 17266, nullptr},
      {"hub_port 0 is ignored", "hub_host=h\nhub_port=0\nhub_key=KEY\n", 1, "h", 17266,
       "hub_port is not a port from 1 to 65535: ignored"},
      {"hub_port 65536 is ignored", "hub_host=h\nhub_port=65536\nhub_key=KEY\n", 1, "h", 17266,
       "hub_port is not a port from 1 to 65535: ignored"},
      {"hub_port 65535", "hub_host=h\nhub_port=65535\nhub_key=KEY\n", 1, "h", 65535, nullptr},
      {"a key of 63 digits", "hub_host=h\nhub_key=KEY\nhub_key=0123456789012345678901234567890123456789012345678901234567890"
                             "12\n", 1, "h", 17266, "[link] online.ini: hub_key is not 64 hex digits: ignored\n"},
      {"a key with 'g'", "hub_host=h\nhub_key=g123456789012345678901234567890123456789012345678901234567890123\n", 0, "h",
       17266, "[link] online.ini: hub_key is not 64 hex digits: ignored\n"},
      {"an empty key is ignored silently", "hub_host=h\nhub_key=\n", 0, "h", 17266, nullptr},
      {"comment lines hold nothing", "# hub_host=a\n  ; hub_host=b\n\t[hub_host=c]\nhub_key=KEY\n", 0, "", 17266, nullptr},
      {"no '='", "hub_host hub.example\nhub_key=KEY\n", 0, "", 17266, nullptr},
      {"two hub_host lines: the second wins", "hub_host=first\nhub_host=second\nhub_key=KEY\n", 1, "second", 17266,
       nullptr},
      {"an empty hub_host changes nothing", "hub_host=first\nhub_host=\nhub_key=KEY\n", 1, "first", 17266, nullptr},
      {"other keys are ignored", "hub_host=h\nhub_name=x\nhub_key=KEY\n", 1, "h", 17266, nullptr},
      {"the tail of a long line is no line",
       "hub_key=KEY\n#                                                                                                 "
       "                                                                                                               "
       "                                                                                                 hub_host=evil\n",
       0, "", 17266, "[link] online.ini: line 2 is longer than 299 characters: ignored\n"},
  };
  for (const file_case& c : cases) {
    EXPECT_EQ(read(c.text), c.configured) << c.name;
    EXPECT_STREQ(r.host, c.host) << c.name;
    EXPECT_EQ(r.port, c.port) << c.name;
    // The else without braces is sound here because gtest's macros are built to stand in an
    // unbraced if and else.
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
    else
      EXPECT_EQ(log, "") << c.name;
    if (c.configured) {
      EXPECT_TRUE(has_key(key)) << c.name;
      EXPECT_STREQ(r.source, file_source.c_str()) << c.name;
      EXPECT_STREQ(r.status, "") << c.name;
    } else {
      // Host and key are both needed: this status is expected with a host but no key, and with a
      // key but no host.
      EXPECT_STREQ(r.status, "ONLINE NOT CONFIGURED (ONLINE.INI)") << c.name;
    }
  }
}

TEST_F(OnlineSettings, AnInvalidKeyLeavesTheEarlierOne) {
  // The two lengths fail in different ways: 65 digits leave half a byte over, while 66 digits form
  // whole bytes but one more than the 32 that fit.
  const std::string bad[] = {
      "0123456789012345678901234567890123456789012345678901234567890123" "4",  // 65 digits
      "0123456789012345678901234567890123456789012345678901234567890123" "45",  // 33 bytes
  };
  for (const std::string& b : bad) {
    // The valid key comes first, so the result 1 and the unchanged bytes show that the bad line
    // was skipped and did not clear the key.
    EXPECT_EQ(read("hub_host=h\nhub_key=KEY\nhub_key=" + b + "\n"), 1) << b.size();
    EXPECT_TRUE(has_key(key)) << b.size();
    EXPECT_NE(log.find("hub_key is not 64 hex digits: ignored"), std::string::npos);
  }
  EXPECT_EQ(read("hub_host=h\nhub_key=" + key.pairs + "\n"), 1) << "32 pairs split by ':'";
  EXPECT_TRUE(has_key(key));
}

TEST_F(OnlineSettings, TheSwitchesWinOverTheFile) {
  // Written once and read again by each block. The second hub_host line wins, so the file's own
  // answer is host "second" and port 4000.
  std::ofstream(dir / "online.ini") << with_keys("hub_host=first\nhub_host=second:4000\nhub_key=KEY\n");
  {
    scoped_switch hub("KT_LINK_HUB", "switched.example:6000");
    scoped_switch bad_key("KT_LINK_HUB_KEY", "not a key");
    EXPECT_EQ(read_only(), 1);
    EXPECT_STREQ(r.host, "switched.example");
    EXPECT_EQ(r.port, 6000);
    EXPECT_TRUE(has_key(key)) << "an invalid switched key is ignored";
    EXPECT_EQ(log, "") << "and says nothing";
    EXPECT_STREQ(r.source, "host from KT_LINK_HUB, key from online.ini (no hub built in)");
  }
  {
    // Only the key is switched here, so host and port must come from the file again. This also
    // needs the switches of the block before to be gone, hence the separate scopes.
    scoped_switch good_key("KT_LINK_HUB_KEY", other.pairs.c_str());
    EXPECT_EQ(read_only(), 1);
    EXPECT_STREQ(r.host, "second");
    EXPECT_EQ(r.port, 4000);
    EXPECT_TRUE(has_key(other));
    EXPECT_STREQ(r.source, "host from online.ini, key from KT_LINK_HUB_KEY (no hub built in)");
  }
  {
    scoped_switch empty("KT_LINK_HUB", "");
    EXPECT_EQ(read_only(), 1);
    EXPECT_STREQ(r.host, "second") << "an empty switch is not set";
  }
}

TEST_F(OnlineSettings, WithoutAFileOrWithAnUnreadableOne) {
  // Nothing has been written to the folder yet, so the compiled record alone decides the port and
  // the source text.
  EXPECT_EQ(read_only(), 0);
  EXPECT_STREQ(r.status, "ONLINE NOT CONFIGURED (ONLINE.INI)");
  EXPECT_STREQ(r.source, "host from compiled, key from compiled (no hub built in)");
  EXPECT_EQ(r.port, 17266);
  EXPECT_EQ(log, "") << "no file is no fault";

  // A folder with the file's name exists but cannot be read as text. Unlike a file stripped of its
  // permissions, it also fails for root.
  ASSERT_EQ(mkdir((dir / "online.ini").c_str(), 0700), 0);
  EXPECT_EQ(read_only(), 0);
  EXPECT_NE(log.find("[link] online.ini: cannot read " + (dir / "online.ini")), std::string::npos) << log;
}

TEST_F(OnlineSettings, TheCompiledRecord) {
  // Other tests here rest on these values: "(no hub built in)" in the source texts, 17266 as the
  // port when none is given, and use_settings letting online.ini count.
  const online_cfg* built = online_cfg_get();
  EXPECT_TRUE(!built->host || !*built->host) << "no hub is built in";
  EXPECT_TRUE(!built->key_hex || !*built->key_hex) << "no key is built in";
  EXPECT_EQ(built->port, 17266);
  EXPECT_NE(built->use_settings, 0);

  // This file would be enough to configure the hub, so the 0 below comes from use_settings being 0
  // and not from a missing setting.
  std::ofstream(dir / "online.ini") << with_keys("hub_host=h\nhub_key=KEY\n");
  // The null last field shows up as "(?)" in the source text.
  const online_cfg closed = {nullptr, 0, nullptr, 0, nullptr};
  EXPECT_EQ(read_only(&closed), 0) << "a build that forbids online.ini";
  EXPECT_STREQ(r.status, "ONLINE NOT AVAILABLE IN THIS BUILD");
  EXPECT_STREQ(r.source, "host from compiled, key from compiled (?)");
  EXPECT_EQ(r.port, 17266) << "port 0 means 17266";

  // use_settings is 0 again, so the file's host "h" and its key must lose to these. The record
  // only points at the text of `other`, which lives as long as the fixture.
  const online_cfg carried = {"built.example", 9000, other.pairs.c_str(), 0, "this test"};
  EXPECT_EQ(read_only(&carried), 1) << "a build that carries its hub";
  EXPECT_STREQ(r.host, "built.example");
  EXPECT_EQ(r.port, 9000);
  EXPECT_TRUE(has_key(other));
  EXPECT_STREQ(r.source, "host from compiled, key from compiled (this test)");
}

TEST_F(OnlineSettings, TheKeyIsNeverLoggedOnlyItsFingerprint) {
  // Two bad lines carry the whole key: one as a key with a 'Z' too many, one as a port. Both are
  // refused and logged, which gives the log a chance to repeat the value.
  EXPECT_EQ(read("hub_host=h\nhub_key=KEY\nhub_key=KEYZ\nhub_port=KEY\n"), 1);
  uint8_t digest[k_sha256_size];
  sha256({key.bytes, sizeof key.bytes}, digest);
  char expected[9];
  // Comparing as text fixes the byte order: a digest starting 0A 1B 2C 3D must give the number
  // 0x0A1B2C3D, first byte highest.
  std::snprintf(expected, sizeof expected, "%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
  char shown[9];
  std::snprintf(shown, sizeof shown, "%08X", r.key_fingerprint);
  EXPECT_STREQ(shown, expected);
  EXPECT_EQ(r.key_fingerprint, online_key_fingerprint(key.bytes));
  // The key's hex is lower case, so the log is lowered too; otherwise a key printed in upper case
  // would slip past the search.
  std::string lower = log;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(log, "") << "the bad lines were logged";
  // Searching for the first 16 digits also catches a log that shows only the start of the key.
  EXPECT_EQ(lower.find(key.hex.substr(0, 16)), std::string::npos) << "but not the key: " << log;
  EXPECT_EQ(std::string(r.source).find(key.hex.substr(0, 8)), std::string::npos);
}

TEST(OnlineKey, TheHexRule) {
  // Sixteen bytes from 00 to FF, written twice: upper case, then lower. That is why bytes 15 and
  // 31 are both FF below. The cases with 'g' and '-' replace the first digit, so they keep 64
  // characters and fail by the character, not the length.
  const std::string digits = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  struct key_case {
    const char* name;
    std::string text;
    int valid;
  } cases[] = {
      {"64 digits of both cases", digits, 1},
      {"blanks, tabs, line ends and ':' between", " 00:11\t22\r\n" + digits.substr(6), 1},
      {"63 digits", digits.substr(1), 0},
      {"65 digits", digits + "0", 0},
      {"66 digits: a 33rd byte", digits + "00", 0},
      {"a letter past f", "g" + digits.substr(1), 0},
      {"a sign", "-" + digits.substr(1), 0},
      {"empty", "", 0},
  };
  for (const key_case& c : cases) {
    uint8_t key[k_online_key_size];
    EXPECT_EQ(online_key_parse(c.text.c_str(), key), c.valid) << c.name;
    // The array is not initialised, so its bytes are looked at only after a successful parse.
    if (c.valid) {
      EXPECT_EQ(key[0], 0x00) << c.name;
      EXPECT_EQ(key[1], 0x11) << c.name;
      EXPECT_EQ(key[15], 0xFF) << c.name;
      EXPECT_EQ(key[31], 0xFF) << c.name;
    }
  }
  uint8_t key[k_online_key_size];
  EXPECT_EQ(online_key_parse(nullptr, key), 0);
}

TEST(OnlineKey, HostPort) {
  // The last ':' splits host from port, so "a:b:7000" gives "a:b" and 7000. A port that is out of
  // range or has letters after it is dropped, yet the host is still cut at the ':'.
  struct host_case {
    const char* text;
    const char* host;
    int port;  // 100 when left
  } cases[] = {
      {"hub.example", "hub.example", 100},
      {"  hub.example \t\r\n", "hub.example", 100},
      {"hub.example:5000", "hub.example", 5000},
      {"10.0.0.7:65535", "10.0.0.7", 65535},
      {"hub.example:70000", "hub.example", 100},
      {"hub.example:0", "hub.example", 100},
      {"hub.example:12ab", "hub.example", 100},
      {"a:b:7000", "a:b", 7000},
      {":7000", "", 7000},
  };
  for (const host_case& c : cases) {
    online_settings_record r{};
    // 100 differs from the default 17266, so a port left alone can be told from one reset to the
    // default.
    r.port = 100;
    host_port(&r, c.text);
    EXPECT_STREQ(r.host, c.host) << c.text;
    EXPECT_EQ(r.port, c.port) << c.text;
  }
  online_settings_record r{};
  // A length of exactly 127 shows that the long host is cut and still terminated.
  host_port(&r, std::string(200, 'h').c_str());
  EXPECT_EQ(std::strlen(r.host), 127u) << "the host is at most 127 characters";
}

TEST(OnlineKey, TheSettingsFolder) {
  // The path is cut at its last separator of either kind, so "a/b\vornrace.ini" gives "a/b". The
  // separator itself goes, except for a file in the root, where "/" must remain. No separator
  // gives an empty folder.
  struct dir_case {
    const char* path;
    const char* dir;
  } cases[] = {
      {"/home/player/vornrace.ini", "/home/player"},
      {"vornrace.ini", ""},
      {"C:\\games\\vorn\\vornrace.ini", "C:\\games\\vorn"},
      {"a/b\\vornrace.ini", "a/b"},
      {"/vornrace.ini", "/"},
      {"", ""},
  };
  for (const dir_case& c : cases) {
    char dir[64];
    online_dir_of(c.path, dir, sizeof dir);
    EXPECT_STREQ(dir, c.dir) << c.path;
  }
  online_settings_file("/srv/vorn/vornrace.ini");
  EXPECT_STREQ(online_settings_dir(), "/srv/vorn");
  // The settings path is kept between calls, so null clears it here and the tests that follow do
  // not inherit this folder.
  online_settings_file(nullptr);
  EXPECT_STREQ(online_settings_dir(), "");
}

}  // namespace
}  // namespace kt_test
