// The update end to end over HTTPS: libcurl's fetcher against python's
// http.server on 127.0.0.1 (tests/menus/https_server.py) with a throwaway
// certificate for that address, trusted through the fetcher's CA option,
// and a release signed with a throwaway key.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "menus/update/update.h"
#include "menus/update/update_fetch.h"
#include "tests/menus/update/update_fixture.h"

// POSIX leaves the declaration of environ to the program. Both spawns below pass it on, so the
// children run in the test's own environment.
extern char** environ;

namespace update_test {
namespace {

constexpr char k_python[] = "/usr/bin/python3";
constexpr char k_openssl[] = "/usr/bin/openssl";

// Runs a program to its end: its exit status, or -1.
int run(const std::vector<std::string>& args) {
  // posix_spawn wants an array of non-const pointers ended by a null, hence the const_cast. The
  // pointers lead into args, which outlives the call.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first argument has to be a full path such as
  // k_openssl.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // Waits again when a signal interrupts waitpid: status would still be 0 then, which reads as an
  // exit with success.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status, so it gives -1 like a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server process: started with its standard output on a pipe, from
// which its port is read; ended by its pid.
class https_server {
 public:
  // Returns true only once the server has printed its port. If it starts but prints none, pid_
  // stays set, so the destructor still ends it.
  bool start(const std::string& cert, const std::string& key, const std::string& folder) {
    int out[2];
    // O_CLOEXEC closes both pipe ends in the child at exec. The copy that adddup2 makes as
    // descriptor 1 does not inherit the flag, so it is the one write end the server keeps.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {k_python, VORN_HTTPS_SERVER, cert, key, folder};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&pid_, k_python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      // The destructor signals any positive pid_, so a failed spawn must leave it at -1.
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    // The parent's write end is closed by now, so a server that dies before printing gives read()
    // an end of file at once instead of a wait to the deadline.
    port_ = read_port(out[0]);
    ::close(out[0]);
    // Refuses both the -1 of a timeout and the 0 that atoi gives for a line without a number.
    return port_ > 0;
  }
  ~https_server() {
    // kill() with 0 or -1 would signal the whole process group or every process it may reach, so a
    // server that never started must stop here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Collects the ended process so that it does not stay as a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  int port() const { return port_; }

 private:
  // The first line, within a deadline.
  static int read_port(int fd) {
    std::string line;
    // The steady clock does not jump when the system's time is set, so the 60 seconds are real
    // ones.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{fd, POLLIN, 0};
      // A timeout (0) and an error such as an interrupting signal (-1) both go round again, and
      // the deadline check above decides when to give up.
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // 0 bytes means that the server closed its output before a whole line came.
      if (n <= 0) return -1;
      line.append(buffer, size_t(n));
    }
    return std::atoi(line.c_str());
  }
  pid_t pid_ = -1;
  int port_ = -1;
};

// Adds a certificate, a site folder and a running server to UpdateTest's scratch folder and key.
// Each test gets a server of its own, which ends with the fixture's members, before the base's
// scratch_ goes.
class UpdateHttps : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (::access(k_python, X_OK) != 0 || ::access(k_openssl, X_OK) != 0) {
      GTEST_SKIP() << "python3 and openssl are needed (scripts/deps.sh test)";
    }
    cert_ = scratch_ / "cert.pem";
    const std::string cert_key = scratch_ / "cert_key.pem";
    // A self-signed certificate with an unencrypted key (-nodes), so nobody is asked for a
    // passphrase. The IP entry in subjectAltName is what a client compares with the address in the
    // URL.
    ASSERT_EQ(run({k_openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", cert_key, "-out", cert_, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"}),
              0);
    site_ = scratch_ / "site/";
    ASSERT_EQ(::mkdir(site_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((site_ + "vorn").c_str(), 0755), 0);
    // base_ can only be built after this, because the port is known once the server has started.
    ASSERT_TRUE(server_process_.start(cert_, cert_key, site_));
    base_ = "https://127.0.0.1:" + std::to_string(server_process_.port()) + "/vorn/";
    // Borrows libcurl's get function but names this test's certificate as the CA. The pointer
    // stays good because cert_ is a member and is not changed after this.
    trusting_ = upd_fetcher{upd_curl_fetcher()->get, cert_.c_str(), nullptr};
  }

  // The release's files on the site.
  void serve(const server_files& files) {
    for (const auto& [name, bytes] : files) {
      const std::string path = site_ + "vorn/" + name;
      // Makes the file's folder first: "data/a.bin" needs site/vorn/data. One level is made, and
      // the error for a folder that already exists is ignored.
      const size_t slash = path.rfind('/');
      ::mkdir(path.substr(0, slash).c_str(), 0755);
      write_file(path, bytes);
    }
  }

  // The address, key and fetcher are set before update_start_at, as in UpdateTest::start, but with
  // the real server's address.
  void start_https(const upd_fetcher* fetcher) {
    update_set_url(base_.c_str());
    update_set_key(key_.public_hex().c_str());
    update_set_fetcher(fetcher);
    update_start_at(app("vornrace").c_str());
  }

  std::string cert_;
  std::string site_;
  std::string base_;
  https_server server_process_;
  upd_fetcher trusting_{};
};

TEST_F(UpdateHttps, AGoodInstallSwapsThreeFilesAndArmsTheRelaunch) {
  serve(publish("v0.0.16", release_, key_));
  start_https(&trusting_);
  const update_status s = install();
  ASSERT_EQ(s.state, UPDATE_INSTALLED) << s.message;
  EXPECT_EQ(update_relaunch_armed(), 1);
  // The whole tree is compared, so a ".new" file left behind would fail the test as well. The
  // explicit length 8 keeps the null byte inside a.bin's text.
  EXPECT_EQ(tree(app_), (std::map<std::string, std::string>{
                            {"vornrace", "the new program"},
                            {"vornrace.old", "the old program"},
                            {"data/a.bin", std::string("new\0data", 8)},
                            {"data/a.bin.old", "old data"},
                            {"data/fresh.txt", "added"},
                            {"update_old.txt", "vornrace.old\ndata/a.bin.old\n"},
                        }));
}

TEST_F(UpdateHttps, AWrongDigestLeavesNoNewFile) {
  server_files files = publish("v0.0.16", release_, key_);
  // Changed after publish() has signed, so the signature and the lists still hold and only the
  // file's own digest disagrees.
  files["data/a.bin"] = "not what was signed";
  serve(files);
  const std::map<std::string, std::string> before = tree(app_);
  start_https(&trusting_);
  const update_status s = install();
  EXPECT_EQ(s.state, UPDATE_FAILED);
  EXPECT_STREQ(s.message, "FILE CHECK FAILED");
  EXPECT_EQ(tree(app_), before);
}

TEST_F(UpdateHttps, ASwapFailingAtTheSecondFileRollsBackByteForByte) {
  serve(publish("v0.0.16", release_, key_));
  const std::map<std::string, std::string> before = tree(app_);
  // One rename goes through and the next gets EACCES, so one new file is already in place when the
  // swap fails and has to be taken out again.
  update_set_file_ops(rename_new_failing_after(1));
  start_https(&trusting_);
  const update_status s = install();
  EXPECT_EQ(s.state, UPDATE_FAILED);
  EXPECT_STREQ(s.message, "CANNOT REPLACE THE FILES");
  EXPECT_EQ(tree(app_), before);
  EXPECT_EQ(update_relaunch_armed(), 0);
}

// version.txt says v0.0.16 and moved.txt says v0.0.17, so the version reported shows whether the
// redirect was followed. "{port}" is written to the redirect file as it stands; nothing here fills
// it in.
TEST_F(UpdateHttps, TheServerMustBeTrustedAndRedirectsStayOnHttps) {
  struct row {
    const char* what;
    bool trust;
    const char* redirect;  // version.txt's redirect, or null
    int32_t state;
  };
  const row rows[] = {
      {"a certificate the system does not trust", false, nullptr, UPDATE_CHECK_FAILED},
      {"a redirect to https", true, "https://127.0.0.1:{port}/vorn/moved.txt", UPDATE_AVAILABLE},
      {"a redirect to http", true, "http://127.0.0.1:{port}/vorn/moved.txt", UPDATE_CHECK_FAILED},
  };
  for (const row& r : rows) {
    // The rows share one module and one server, so each starts with the module reset and the
    // previous row's redirect file removed.
    update_reset();
    ::unlink((site_ + "vorn/version.txt.redirect").c_str());
    serve({{"version.txt", "v0.0.16\n"}, {"moved.txt", "v0.0.17\n"}});
    if (r.redirect) serve({{"version.txt.redirect", r.redirect}});
    // The plain libcurl fetcher does not know the test's certificate, so the first row fails
    // though the server answers.
    start_https(r.trust ? &trusting_ : upd_curl_fetcher());
    const update_status s = check();
    EXPECT_EQ(s.state, r.state) << r.what;
    if (r.state == UPDATE_CHECK_FAILED) {
      EXPECT_STREQ(s.message, "CANNOT REACH THE UPDATE SERVER") << r.what;
    } else {
      EXPECT_STREQ(s.server_version, "v0.0.17") << r.what;
    }
  }
}

}  // namespace
}  // namespace update_test
