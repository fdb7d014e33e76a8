// The update check and installer on a fake server, in a scratch folder:
// the check's answers, the install's refusals before anything is fetched,
// its downloads, swaps and list of old copies, the rules on starting, the
// shut-down, the cleanup of old copies and the relaunch.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "menus/update/update.h"
#include "menus/update/update_parse.h"
#include "tests/menus/update/update_fixture.h"
#include "tests/support/runtime/switch_env.h"
#include "tests/support/runtime/wait.h"

namespace update_test {
namespace {

using Update = UpdateTest;

// Only version.txt is served, without lists or a signature, since a check reads nothing else.
TEST_F(Update, TheCheckReadsTheServersVersion) {
  struct row {
    const char* what;
    std::function<void(fake_server&)> serve;
    int32_t state;
    const char* message;
    const char* server_version;
  };
  // "v0.0.9z" is older than our 0.0.15 because the parts are compared as numbers; as text, "9"
  // would come after "15".
  const row rows[] = {
      {"newer, after a byte-order mark and blank lines",
       [](fake_server& s) { s.files["version.txt"] = "\xEF\xBB\xBF\n\r\n v1.0.2a\r\n"; }, UPDATE_AVAILABLE, "",
       "v1.0.2a"},
      {"the same", [](fake_server& s) { s.files["version.txt"] = "0.0.15"; }, UPDATE_CURRENT, "", "0.0.15"},
      {"older", [](fake_server& s) { s.files["version.txt"] = "v0.0.9z"; }, UPDATE_CURRENT, "", "v0.0.9z"},
      {"two numbers", [](fake_server& s) { s.files["version.txt"] = "v1.2\n"; }, UPDATE_CHECK_FAILED,
       "BAD VERSION FILE ON THE SERVER", ""},
      {"four numbers", [](fake_server& s) { s.files["version.txt"] = "1.2.3.4"; }, UPDATE_CHECK_FAILED,
       "BAD VERSION FILE ON THE SERVER", ""},
      {"no file", [](fake_server&) {}, UPDATE_CHECK_FAILED, "NO VERSION FILE ON THE SERVER", ""},
      {"no answer", [](fake_server& s) { s.unreachable = {"version.txt"}; }, UPDATE_CHECK_FAILED,
       "CANNOT REACH THE UPDATE SERVER", ""},
  };
  for (const row& r : rows) {
    // The module is reset before the server, so no fetch can still be reading the maps that
    // server_.reset() clears.
    update_reset();
    server_.reset();
    r.serve(server_);
    start();
    const update_status s = check();
    EXPECT_EQ(s.state, r.state) << r.what;
    EXPECT_STREQ(s.message, r.message) << r.what;
    EXPECT_STREQ(s.server_version, r.server_version) << r.what;
    EXPECT_STREQ(s.our_version, "v0.0.15");
    EXPECT_EQ(s.asked, 1);
  }
}

TEST_F(Update, UpdatesAreOffWithoutAnHttpsAddressOrAFolder) {
  struct row {
    const char* url;
    const char* exe;
    const char* message;
  };
  const std::string exe = app("vornrace");
  // "NOT-SET" switches updates off in the host as well as in the path, and so does any scheme but
  // https. The last row has a good address but no path for the program, which gets a message of
  // its own.
  const row rows[] = {
      {"https://NOT-SET.example/", exe.c_str(), "UPDATES ARE NOT SET UP YET"},
      {"https://example.test/NOT-SET/", exe.c_str(), "UPDATES ARE NOT SET UP YET"},
      {"http://updates.test/vorn/", exe.c_str(), "UPDATES ARE NOT SET UP YET"},
      {"ftp://updates.test/vorn/", exe.c_str(), "UPDATES ARE NOT SET UP YET"},
      {nullptr, exe.c_str(), "UPDATES ARE NOT SET UP YET"},  // the built-in address
      {"https://updates.test/vorn/", "", "UPDATES ARE NOT AVAILABLE"},
  };
  for (const row& r : rows) {
    update_reset();
    update_set_url(r.url);
    update_set_fetcher(server_.fetcher());
    update_start_at(r.exe);
    update_check_start(0);
    update_status s;
    // Read at once, without settled(): the refusal has to stand when update_check_start returns.
    update_info(&s);
    EXPECT_EQ(s.state, UPDATE_OFF) << (r.url ? r.url : "built in");
    EXPECT_STREQ(s.message, r.message) << (r.url ? r.url : "built in");
    EXPECT_EQ(s.asked, 0);
    // An install asked for while updates are off gives the same message, but as a failure and no
    // longer as UPDATE_OFF.
    update_install_start();
    update_info(&s);
    EXPECT_EQ(s.state, UPDATE_FAILED);
    EXPECT_STREQ(s.message, r.message);
  }
  // server_ is not reset between the rows, so this covers all of them.
  EXPECT_TRUE(server_.asked().empty());
}

TEST_F(Update, TheBaseUrlGetsItsSlashAndTheSwitchComesFirst) {
  // The return value is the length of the address as taken, before the slash is added: 16 here,
  // although update_url() then holds 17 characters.
  EXPECT_EQ(update_set_url("https://a.test/x"), 16);
  EXPECT_STREQ(update_url(), "https://a.test/x/");
  EXPECT_EQ(update_set_url("https://a.test/x/"), 17);
  EXPECT_STREQ(update_url(), "https://a.test/x/");
  const std::string longest = "https://a.test/" + std::string(600, 'p');
  // 615 characters are cut to 511.
  EXPECT_EQ(update_set_url(longest.c_str()), 511);
  EXPECT_EQ(std::strlen(update_url()), 511u);  // no room for the slash
  {
    kt_test::scoped_switch url("KT_UPDATE_URL", "https://switch.test/u");
    EXPECT_EQ(update_set_url("https://a.test/x/"), 21);
    EXPECT_STREQ(update_url(), "https://switch.test/u/");
  }
  kt_test::scoped_switch empty("KT_UPDATE_URL", "");
  update_set_url("");
  EXPECT_NE(std::strstr(update_url(), "NOT-SET"), nullptr);
}

// What the install refuses: each row changes a good release, and nothing
// of the folder changes.
TEST_F(Update, TheInstallRefusesWhatItCannotTrust) {
  struct row {
    const char* what;
    std::function<void(fake_server&, const test_key&)> serve;
    const char* message;
    bool fetched_files;  // a listed file was asked before the refusal
  };
  // Makes a row's change from a manifest text and signs the result, so the refusal comes from the
  // list itself and not from a stale signature. The text is captured by value because the inner
  // lambda outlives this call.
  auto manifest = [](const std::string& text) {
    return [text](fake_server& s, const test_key& k) {
      s.files["manifest.txt"] = text;
      sign(s.files, k);
    };
  };
  // A second key pair the module is never told of; its signature is well formed but does not match
  // the key in use.
  const test_key stranger;
  std::string paths_257;
  // f0 to f256, one more than the 256 that a manifest may list.
  for (int i = 0; i < 257; i++) paths_257 += "f" + std::to_string(i) + "\n";
  const row rows[] = {
      {"a two-dot part", manifest("vornrace\ndata/../../x\n"), "BAD FILE LIST ON THE SERVER", false},
      {"an empty part", manifest("data//a.bin\n"), "BAD FILE LIST ON THE SERVER", false},
      {"a single-dot part", manifest("./vornrace\n"), "BAD FILE LIST ON THE SERVER", false},
      {"a leading slash", manifest("/etc/passwd\n"), "BAD FILE LIST ON THE SERVER", false},
      {"a backslash", manifest("data\\a.bin\n"), "BAD FILE LIST ON THE SERVER", false},
      {"257 paths", manifest(paths_257), "BAD FILE LIST ON THE SERVER", false},
      {"the settings file", manifest("vornrace.ini\n"), "BAD FILE LIST ON THE SERVER", false},
      {"a path twice", manifest("data/a.bin\nDATA/a.bin\n"), "BAD FILE LIST ON THE SERVER", false},
      {"a 39-digit digest",
       [](fake_server& s, const test_key& k) {
         // The first line of hashes.txt is "vornrace|", 40 digits and a line end: 9 + 40 + 1 = 50
         // characters. substr(50) drops it, so only vornrace's digest is changed.
         s.files["hashes.txt"] = "vornrace|" + std::string(39, 'a') + "\n" + s.files["hashes.txt"].substr(50);
         sign(s.files, k);
       },
       "BAD FILE LIST ON THE SERVER", false},
      {"a 41-digit digest",
       [](fake_server& s, const test_key& k) {
         s.files["hashes.txt"] = "vornrace|" + std::string(41, 'a') + "\n" + s.files["hashes.txt"].substr(50);
         sign(s.files, k);
       },
       "BAD FILE LIST ON THE SERVER", false},
      {"two digests for a path",
       [](fake_server& s, const test_key& k) {
         // The right digest for vornrace stays in place and a different one is added, which has to
         // be refused and not settled by taking the first or the last.
         s.files["hashes.txt"] += "vornrace|" + std::string(40, 'a') + "\n";
         sign(s.files, k);
       },
       "BAD FILE LIST ON THE SERVER", false},
      {"no hashes.txt", [](fake_server& s, const test_key&) { s.status["hashes.txt"] = 404; },
       "NO FILE LIST ON THE SERVER", false},
      {"no manifest.txt", [](fake_server& s, const test_key&) { s.status["manifest.txt"] = 404; },
       "NO FILE LIST ON THE SERVER", false},
      {"no signature", [](fake_server& s, const test_key&) { s.status["hashes.txt.sig"] = 404; },
       "BAD FILE LIST ON THE SERVER", false},
      {"a signature of another key", [&stranger](fake_server& s, const test_key&) { sign(s.files, stranger); },
       "BAD FILE LIST ON THE SERVER", false},
      {"a signature of other texts",
       [](fake_server& s, const test_key&) { s.files["hashes.txt"] += "# changed after signing\n"; },
       "BAD FILE LIST ON THE SERVER", false},
      {"a signature file without a signature", [](fake_server& s, const test_key&) { s.files["hashes.txt.sig"] = "x"; },
       "BAD FILE LIST ON THE SERVER", false},
      {"an unreachable list", [](fake_server& s, const test_key&) { s.unreachable = {"hashes.txt"}; },
       "CANNOT REACH THE UPDATE SERVER", false},
      {"a digest that does not match the last file",
       [](fake_server& s, const test_key&) { s.files["data/fresh.txt"] = "tampered"; }, "FILE CHECK FAILED", true},
      {"a file missing on the server", [](fake_server& s, const test_key&) { s.files.erase("data/a.bin"); },
       "A FILE IS MISSING ON THE SERVER", true},
      {"a body shorter than its length",
       [](fake_server& s, const test_key&) { s.claimed_length["data/fresh.txt"] = 99; }, "DOWNLOAD FAILED", true},
      {"an unreachable file", [](fake_server& s, const test_key&) { s.unreachable = {"data/a.bin"}; },
       "DOWNLOAD FAILED", true},
  };
  // Taken once before the loop. Since no row may change the folder, each of them can be compared
  // with the same state.
  const std::map<std::string, std::string> before = tree(app_);
  for (const row& r : rows) {
    update_reset();
    server_.reset();
    // Published anew for each row, as the previous one has changed its texts or files.
    server_.files = publish("v0.0.16", release_, key_);
    r.serve(server_, key_);
    start();
    const update_status s = install();
    EXPECT_EQ(s.state, UPDATE_FAILED) << r.what;
    EXPECT_STREQ(s.message, r.message) << r.what;
    // vornrace is the first file of the release, so whether it was asked shows whether the install
    // got past the lists.
    EXPECT_EQ(server_.was_asked("vornrace"), r.fetched_files) << r.what;
    // Some rows fail at data/fresh.txt, after earlier files have been downloaded. An equal tree
    // shows that their ".new" copies were removed as well.
    EXPECT_EQ(tree(app_), before) << r.what << ": the folder changed";
    EXPECT_EQ(update_relaunch_armed(), 0);
  }
}

// The first two rows offer nothing newer than our 0.0.15. In the third, v0.0.17 is newer and
// properly signed, but the check had offered v0.0.16, so the install must not take it.
TEST_F(Update, TheInstallTakesOnlyANewerVersionThatWasOffered) {
  struct row {
    const char* offered;
    const char* served;
  };
  const row rows[] = {{"v0.0.15", "v0.0.15"}, {"v0.0.14", "v0.0.14"}, {"v0.0.16", "v0.0.17"}};
  for (const row& r : rows) {
    update_reset();
    server_.reset();
    server_.files = publish(r.served, release_, key_);
    // The check sees the offered version; the served one is put back below, before the install.
    server_.files["version.txt"] = r.offered;
    start();
    check();
    server_.files["version.txt"] = r.served;
    // Signed again with the served version, so that a refusal cannot be put down to the signature.
    sign(server_.files, key_);
    update_install_start();
    const update_status s = settled();
    EXPECT_EQ(s.state, UPDATE_FAILED) << r.offered << " then " << r.served;
    EXPECT_STREQ(s.message, "BAD VERSION FILE ON THE SERVER");
    // The version is looked at before the lists, so a refusal here costs no further request.
    EXPECT_FALSE(server_.was_asked("manifest.txt"));
  }
  // Without a key nothing is asked at all.
  update_reset();
  server_.reset();
  server_.files = publish("v0.0.16", release_, key_);
  start();
  // After start(), which would otherwise set the fixture's key again.
  update_set_key("");
  const update_status s = install();
  EXPECT_EQ(s.state, UPDATE_FAILED);
  EXPECT_STREQ(s.message, "BAD FILE LIST ON THE SERVER");
  EXPECT_FALSE(server_.was_asked("manifest.txt"));
}

TEST_F(Update, AGoodInstallSwapsEveryFileAndListsTheOldOnes) {
  server_.files = publish("v0.0.16", release_, key_, true);  // upper-case digests match too
  start();
  update_status s = install();
  EXPECT_EQ(s.state, UPDATE_INSTALLED) << s.message;
  EXPECT_STREQ(s.message, "");
  EXPECT_STREQ(s.server_version, "v0.0.16");
  // Files are counted from 1, so the last of three reads 3 of 3, and its name stays in the status
  // after the install.
  EXPECT_EQ(s.file_index, 3);
  EXPECT_EQ(s.file_count, 3);
  EXPECT_EQ(s.percent, 100);
  EXPECT_STREQ(s.file, "data/fresh.txt");
  EXPECT_EQ(update_relaunch_armed(), 1);
  const std::map<std::string, std::string> files = tree(app_);
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"vornrace", "the new program"},
                       {"vornrace.old", "the old program"},
                       {"data/a.bin", std::string("new\0data", 8)},
                       {"data/a.bin.old", "old data"},
                       {"data/fresh.txt", "added"},  // new: no ".old", not listed
                       {"update_old.txt", "vornrace.old\ndata/a.bin.old\n"},
                   }));
  // Installed is final for the run: a check or another install is ignored.
  const size_t asked = server_.asked().size();
  update_check_start(1);
  update_install_start();
  update_info(&s);
  EXPECT_EQ(s.state, UPDATE_INSTALLED);
  EXPECT_EQ(server_.asked().size(), asked);
}

TEST_F(Update, AReplacedProgramKeepsItsPermissions) {
  // A newly written file does not get the execute bits by itself, so 0750 on the new program can
  // only come from the old one.
  ASSERT_EQ(::chmod(app("vornrace").c_str(), 0750), 0);
  server_.files = publish("v0.0.16", release_, key_);
  start();
  ASSERT_EQ(install().state, UPDATE_INSTALLED);
  struct stat st;
  ASSERT_EQ(::stat(app("vornrace").c_str(), &st), 0);
  // The mask drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(Update, AFailedSwapPutsEveryFileBack) {
  server_.files = publish("v0.0.16", release_, key_);
  const std::map<std::string, std::string> before = tree(app_);
  // Set before start(), with one rename allowed: the new program is in place when the second file
  // fails.
  update_set_file_ops(rename_new_failing_after(1));
  start();
  const update_status s = install();
  EXPECT_EQ(s.state, UPDATE_FAILED);
  EXPECT_STREQ(s.message, "CANNOT REPLACE THE FILES");
  // Equality also means that no ".new" or ".old" copy and no update_old.txt is left behind.
  EXPECT_EQ(tree(app_), before);
  EXPECT_EQ(update_relaunch_armed(), 0);
}

// A download the fake holds until the test lets it go (or the module
// stops it).
struct gate {
  std::mutex lock;
  std::condition_variable cv;
  // held is set by the download's thread and open by the test, both under lock.
  bool held = false;
  bool open = false;
};
// Runs as on_get on the install's thread. Other names pass straight through, so the lists and
// vornrace are already served when it holds data/a.bin, the second file.
void hold_at_a_bin(fake_server* server, const std::string& name, upd_get* request) {
  if (name != "data/a.bin") return;
  gate* g = static_cast<gate*>(server->hold);
  std::unique_lock<std::mutex> hold(g->lock);
  g->held = true;
  g->cv.notify_all();
  // Until the test opens it or the module's stop is seen (polled: the
  // module does not know this gate).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!g->open && !(request->stop && request->stop->load()) && std::chrono::steady_clock::now() < end) {
    // wait_for lets go of the lock while it waits; otherwise the test could not set open. The
    // 60-second limit above lets a broken test end instead of hanging.
    g->cv.wait_for(hold, std::chrono::milliseconds(5));
  }
}

TEST_F(Update, ACheckDuringAnInstallIsIgnored) {
  // Lives on the test's stack while the install's thread uses it, so the install has to be over
  // before the test returns; settled() sees to that below.
  gate g;
  server_.files = publish("v0.0.16", release_, key_);
  server_.on_get = hold_at_a_bin;
  server_.hold = &g;
  start();
  check();
  // Called directly, because install() would wait for an end that the closed gate holds back.
  update_install_start();
  {
    std::unique_lock<std::mutex> hold(g.lock);
    // The predicate covers a download that reached the gate before this wait began.
    ASSERT_TRUE(g.cv.wait_for(hold, std::chrono::seconds(60), [&] { return g.held; }));
  }
  update_status s;
  update_info(&s);
  EXPECT_EQ(s.state, UPDATE_INSTALLING);
  EXPECT_EQ(s.file_index, 2);
  EXPECT_STREQ(s.file, "data/a.bin");
  // Compared again after the two ignored calls: an unchanged generation shows that they did not
  // touch the status.
  const int32_t generation = s.generation;
  update_check_start(1);
  update_install_start();
  update_info(&s);
  EXPECT_EQ(s.state, UPDATE_INSTALLING);
  EXPECT_EQ(s.generation, generation);
  EXPECT_EQ(s.asked, 1);
  {
    std::lock_guard<std::mutex> hold(g.lock);
    g.open = true;
  }
  g.cv.notify_all();
  EXPECT_EQ(settled().state, UPDATE_INSTALLED);
  const std::vector<std::string> asked = server_.asked();
  // One request from the check and one from the install, which reads the version again. A third
  // would mean that the ignored check had run.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "version.txt"), 2);
}

// The gate is never opened here, so the module's stop flag is the only thing that ends the hold
// before its time limit.
TEST_F(Update, TheShutDownCutsADownloadShortAndJoins) {
  gate g;
  server_.files = publish("v0.0.16", release_, key_);
  server_.on_get = hold_at_a_bin;
  server_.hold = &g;
  const std::map<std::string, std::string> before = tree(app_);
  start();
  check();
  update_install_start();
  {
    std::unique_lock<std::mutex> hold(g.lock);
    ASSERT_TRUE(g.cv.wait_for(hold, std::chrono::seconds(60), [&] { return g.held; }));
  }
  update_shutdown();
  // Read directly after the call: update_shutdown() must not return while the install's thread
  // still runs, as that thread uses the gate on this stack.
  EXPECT_EQ(update_busy(), 0);
  update_status s;
  update_info(&s);
  EXPECT_EQ(s.state, UPDATE_FAILED);
  EXPECT_STREQ(s.message, "DOWNLOAD FAILED");
  // vornrace was already downloaded when the stop came, so its ".new" copy has to be removed too.
  EXPECT_EQ(tree(app_), before) << "the first file's .new stays";
  // Nothing starts after it.
  update_check_start(1);
  update_info(&s);
  EXPECT_EQ(s.state, UPDATE_FAILED);
}

// ---- the cleanup of old copies ----------------------------------------------------

std::atomic<int> g_refused_removes;
// Refuses each path that contains "b.old" with EBUSY, as for a file in use, and passes the others
// to the system's own remove.
int remove_refusing_b(const char* path) {
  if (std::strstr(path, "b.old")) {
    g_refused_removes++;
    return EBUSY;
  }
  return upd_os_file_ops()->remove(path);
}
const upd_file_ops k_b_stays = {upd_os_file_ops()->rename_over, upd_os_file_ops()->rename_new, remove_refusing_b};

TEST_F(Update, TheCleanupRemovesTheListedOldCopiesOnly) {
  // Lies in the scratch folder, one level above app/, where the "../outside.old" line in the list
  // points.
  write_file(scratch_ / "outside.old", "not ours");
  write_file(app("a.old"), "1");
  ASSERT_EQ(::mkdir(app("sub").c_str(), 0755), 0);
  write_file(app("sub/b.old"), "2");
  write_file(app("keep.txt"), "3");
  // Two lines to remove, one with a carriage return, then four to pass over: a path leading out of
  // the folder, an absolute path, a name without ".old" and a copy that is already gone. None of
  // these four may keep the list from being removed.
  write_file(app("update_old.txt"), "a.old\r\nsub/b.old\n../outside.old\n/tmp/x.old\nkeep.txt\ngone.old\n");
  start();
  // start() alone sets the cleanup off; no check or install is needed.
  ASSERT_TRUE(kt_test::wait_until([] { return update_cleanup_done() == 1; }));
  const std::map<std::string, std::string> files = tree(app_);
  EXPECT_EQ(files.count("a.old"), 0u);
  EXPECT_EQ(files.count("sub/b.old"), 0u);
  EXPECT_EQ(files.count("keep.txt"), 1u);
  EXPECT_EQ(files.count("update_old.txt"), 0u) << "every copy is gone: the list goes too";
  EXPECT_EQ(kt_test::file_bytes(scratch_ / "outside.old"), "not ours");
}

TEST_F(Update, ACopyThatStaysKeepsTheListAndTheShutDownEndsTheRounds) {
  write_file(app("a.old"), "1");
  write_file(app("b.old"), "2");
  write_file(app("update_old.txt"), "a.old\nb.old\n");
  // A global, so a count from an earlier run in the same process has to be cleared.
  g_refused_removes = 0;
  update_set_file_ops(&k_b_stays);
  start();
  // A few rounds 250 ms apart, then the shut-down ends the rest at once.
  ASSERT_TRUE(kt_test::wait_until([] { return g_refused_removes >= 2; }));
  const auto before = std::chrono::steady_clock::now();
  update_shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  // Done means that the rounds are over, not that every copy is gone: b.old is still there.
  EXPECT_EQ(update_cleanup_done(), 1);
  EXPECT_LT(g_refused_removes, 80);
  const std::map<std::string, std::string> files = tree(app_);
  EXPECT_EQ(files.count("a.old"), 0u);
  EXPECT_EQ(files.count("b.old"), 1u);
  // The list stays whole, with a.old in it although that copy is removed. This does no harm at the
  // next start, since a listed copy that is gone is passed over.
  EXPECT_EQ(files.at("update_old.txt"), "a.old\nb.old\n");
}

// ---- the relaunch -----------------------------------------------------------------------

std::vector<std::string> g_spawned;
// Starts nothing: it notes the path first and then each argument up to the null that ends argv.
int record_spawn(const char* path, char* const argv[]) {
  g_spawned.push_back(path);
  for (int i = 0; argv[i]; i++) g_spawned.push_back(argv[i]);
  return 4242;
}

TEST_F(Update, TheRelaunchStartsThePathGivenAtStartWithTheSameArguments) {
  g_spawned.clear();
  update_set_spawn(record_spawn);
  server_.files = publish("v0.0.16", release_, key_);
  start();
  update_relaunch_at_exit();
  EXPECT_TRUE(g_spawned.empty()) << "nothing installed, nothing started";
  update_reset();
  // Set again after the reset and before start(), so that the relaunch after the install cannot
  // start a real program.
  update_set_spawn(record_spawn);
  start();
  ASSERT_EQ(install().state, UPDATE_INSTALLED);
  update_relaunch_at_exit();
  ASSERT_FALSE(g_spawned.empty());
  // The path the program had at start names the new program now; the
  // process's own link would name the ".old" one after a swap.
  EXPECT_EQ(g_spawned[0], app("vornrace"));
  // The path plus all of the test program's own arguments, argv[0] included, as GoogleTest keeps
  // them.
  EXPECT_EQ(g_spawned.size(), 1 + size_t(testing::internal::GetArgvs().size()));
  EXPECT_EQ(g_spawned[1], testing::internal::GetArgvs()[0]);
  // The relaunch disarms itself, so the second call below adds nothing to the record.
  EXPECT_EQ(update_relaunch_armed(), 0);
  update_relaunch_at_exit();
  EXPECT_EQ(g_spawned.size(), 1 + size_t(testing::internal::GetArgvs().size())) << "once";
}

}  // namespace
}  // namespace update_test
