// The update's tests: a throwaway Ed25519 key, a release published as the
// server's files (version.txt, manifest.txt, hashes.txt, hashes.txt.sig and
// the files), a fake fetcher that serves them from memory, and a fixture
// whose executable lives in a scratch folder of its own, with the module
// reset before and after.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "menus/update/update.h"
#include "menus/update/update_fetch.h"
#include "tests/support/runtime/files.h"

namespace update_test {

// An Ed25519 key pair made for the test.
class test_key {
 public:
  test_key();
  ~test_key();
  test_key(const test_key&) = delete;
  test_key& operator=(const test_key&) = delete;
  // The public key as update_key holds it, 64 hex digits.
  std::string public_hex() const;
  // The signature of message, 128 hex digits.
  std::string sign_hex(const std::string& message) const;

 private:
  void* pkey_;
};

// The server's files by name.
using server_files = std::map<std::string, std::string>;

// A release: version.txt, the manifest of the files' paths, their SHA-1s in
// hashes.txt (upper case when asked), the signature and the files.
server_files publish(const std::string& version, const std::vector<std::pair<std::string, std::string>>& files,
                     const test_key& key, bool upper_case_digests = false);
// hashes.txt.sig made anew over the three texts as they now stand.
void sign(server_files& files, const test_key& key);

// A fetcher that serves files under base from memory, in pieces of 7
// bytes, and notes every name asked.
class fake_server {
 public:
  std::string base = "https://updates.test/vorn/";
  server_files files;
  std::map<std::string, int> status;             // an HTTP status in place of the file
  std::map<std::string, int64_t> claimed_length;  // a Content-Length in place of the body's
  std::vector<std::string> unreachable;         // names that get no answer
  // Called before a file is served, with the request (to hold it, say).
  void (*on_get)(fake_server* server, const std::string& name, upd_get* request) = nullptr;
  void* hold = nullptr;  // on_get's own state

  const upd_fetcher* fetcher() { return &row_; }
  // Every file, answer and note dropped; base stays.
  void reset();
  // The names asked so far.
  std::vector<std::string> asked();
  bool was_asked(const std::string& name);

 private:
  static int get(const upd_fetcher* self, upd_get* request);
  std::mutex lock_;
  std::vector<std::string> asked_;
  upd_fetcher row_{get, nullptr, this};
};

// The operating system's file operations, but for the rename of a ".new"
// file into its place, which fails (EACCES) once the number given have
// gone through.
const upd_file_ops* rename_new_failing_after(int renames);

// Every file under folder (not folders), by path relative to it.
std::map<std::string, std::string> tree(const std::string& folder);
void write_file(const std::string& path, const std::string& bytes);

// The module reset, with its executable "vornrace" in app/ of a scratch
// folder beside "data/a.bin"; the server's key held.
class UpdateTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the module on app/vornrace with the fetcher given (the fake
  // server's by default) and the key.
  void start(const upd_fetcher* fetcher = nullptr);
  // Waits until no check or install thread runs; the status then.
  update_status settled();
  update_status check();
  // A check, then an install, each waited for.
  update_status install();
  std::string app(const std::string& name = "") const { return app_ + name; }

  kt_test::scratch_dir scratch_{"update"};
  std::string app_;  // ends in a slash
  test_key key_;
  fake_server server_;
  // The first files of the app folder, and a release that replaces two and
  // adds one.
  const std::vector<std::pair<std::string, std::string>> release_ = {
      {"vornrace", "the new program"}, {"data/a.bin", std::string("new\0data", 8)}, {"data/fresh.txt", "added"}};
};

}  // namespace update_test
