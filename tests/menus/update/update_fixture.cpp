/*
 * Builds signed releases in memory, serves them through a fake fetcher and drives the update
 * module over a scratch folder, so a test needs no network. publish() makes the list texts and
 * sign() signs them with a test_key, whose public half start() gives to the module. The module
 * then calls fake_server::get from its own thread, which answers from the maps the test filled.
 * Only the names asked are kept under a lock, so the maps must not change while a fetch may run.
 * start() comes before check() and install(), which both return through settled().
 */
#include "tests/menus/update/update_fixture.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "menus/update/update_parse.h"
#include "menus/update/update_sha1.h"
#include "tests/support/runtime/wait.h"

namespace update_test {

namespace {

// The high half of each byte comes first and leading zeros stay, so 0x0F gives "0f" and 32 bytes
// always give 64 digits.
std::string hex(const uint8_t* bytes, size_t n) {
  static const char k_digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += k_digits[bytes[i] >> 4];
    out += k_digits[bytes[i] & 15];
  }
  return out;
}

// Goes down folder by folder with a growing prefix: a.bin in data/ is stored as "data/a.bin". A
// folder that cannot be opened adds nothing, so a missing one looks like an empty one.
void walk(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>* out) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    // lstat does not follow links, so a link to a folder is not walked into.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(path, prefix + name + "/", out);
    } else {
      (*out)[prefix + name] = kt_test::file_bytes(path);
    }
  }
  ::closedir(d);
}

// Atomic because the test sets it while the renames count it down from the module's side.
std::atomic<int> g_renames_left;

int rename_new_while_allowed(const char* from, const char* to) {
  // fetch_sub returns the value before the subtraction. With 1 allowed, the first rename sees 1
  // and goes through, the second sees 0 and fails, and all later ones see less.
  if (g_renames_left.fetch_sub(1) <= 0) return EACCES;
  return upd_os_file_ops()->rename_new(from, to);
}

}  // namespace

const upd_file_ops* rename_new_failing_after(int renames) {
  // Static, so the pointer returned stays good after the call. The table is built once, but the
  // count is set anew on every call, so only the latest one holds.
  static const upd_file_ops k_files = {upd_os_file_ops()->rename_over, rename_new_while_allowed,
                                       upd_os_file_ops()->remove};
  g_renames_left = renames;
  return &k_files;
}

// Key generation gives null on failure. public_hex() then returns an empty string, which SetUp's
// check for 64 digits catches.
test_key::test_key() : pkey_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

test_key::~test_key() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

std::string test_key::public_hex() const {
  uint8_t key[32];
  // n goes in as the buffer's size and comes back as the number of bytes written.
  size_t n = sizeof key;
  if (!pkey_ || EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(pkey_), key, &n) != 1) return "";
  return hex(key, n);
}

std::string test_key::sign_hex(const std::string& message) const {
  uint8_t signature[64];
  size_t n = sizeof signature;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes the message itself, so OpenSSL wants a null digest here and the whole message
  // in one EVP_DigestSign call.
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
                  EVP_DigestSign(ctx, signature, &n, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  // Runs on success and failure alike; OpenSSL accepts null here.
  EVP_MD_CTX_free(ctx);
  return ok ? hex(signature, n) : "";
}

server_files publish(const std::string& version, const std::vector<std::pair<std::string, std::string>>& files,
                     const test_key& key, bool upper_case_digests) {
  server_files out;
  out["version.txt"] = version + "\n";
  std::string manifest = "# the files of " + version + "\n", hashes;
  for (const auto& [path, bytes] : files) {
    char digest[k_upd_sha1_hex_size];
    upd_sha1(bytes.data(), bytes.size(), digest);
    std::string d = digest;
    if (upper_case_digests) std::transform(d.begin(), d.end(), d.begin(), ::toupper);
    manifest += path + "\n";
    hashes += path + "|" + d + "\n";
    out[path] = bytes;
  }
  out["manifest.txt"] = manifest;
  out["hashes.txt"] = hashes;
  // Last, because the signature covers the three texts as they stand at this point. A test that
  // changes one later has to call sign() again, or leaves the signature stale on purpose.
  sign(out, key);
  return out;
}

void sign(server_files& files, const test_key& key) {
  // operator[] adds an empty entry for a text that is missing, so signing also puts that file on
  // the server.
  files["hashes.txt.sig"] =
      key.sign_hex(upd_signed_message(files["version.txt"], files["manifest.txt"], files["hashes.txt"])) + "\n";
}

// The answers are cleared without the lock, so no fetch may be running; the tests call
// update_reset() first.
void fake_server::reset() {
  files.clear();
  status.clear();
  claimed_length.clear();
  unreachable.clear();
  on_get = nullptr;
  hold = nullptr;
  std::lock_guard<std::mutex> held(lock_);
  asked_.clear();
}

std::vector<std::string> fake_server::asked() {
  // Copies the list under the lock, as a download may be adding to it on another thread.
  std::lock_guard<std::mutex> hold(lock_);
  return asked_;
}

bool fake_server::was_asked(const std::string& name) {
  const std::vector<std::string> names = asked();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns 0 once the whole body is delivered, the HTTP status when it is not 200, and -1 when
// there is no answer, a stop or a sink that refuses.
int fake_server::get(const upd_fetcher* self, upd_get* request) {
  fake_server* server = static_cast<fake_server*>(self->context);
  const std::string url = request->url;
  request->length = -1;
  if (url.compare(0, server->base.size(), server->base) != 0) {
    std::snprintf(request->error, sizeof request->error, "bad url %s", url.c_str());
    return -1;
  }
  const std::string name = url.substr(server->base.size());
  {
    // The name is noted before any failure, so refused requests count as asked too. The lock is
    // let go before on_get, which may hold the thread for long while the test calls asked().
    std::lock_guard<std::mutex> hold(server->lock_);
    server->asked_.push_back(name);
  }
  if (server->on_get) server->on_get(server, name, request);
  if (std::find(server->unreachable.begin(), server->unreachable.end(), name) != server->unreachable.end()) {
    std::snprintf(request->error, sizeof request->error, "no answer (the fake's)");
    return -1;
  }
  // Checked after on_get, so a download held there and then stopped ends here without sending a
  // byte.
  if (request->stop && request->stop->load()) {
    std::snprintf(request->error, sizeof request->error, "stopped");
    return -1;
  }
  auto status = server->status.find(name);
  auto file = server->files.find(name);
  // A status set by the test wins; otherwise a known file gives 200 and an unknown one 404.
  const int code = status != server->status.end() ? status->second : file == server->files.end() ? 404 : 200;
  if (code != 200) {
    std::snprintf(request->error, sizeof request->error, "HTTP %d", code);
    return code;
  }
  const std::string& body = file->second;
  auto claimed = server->claimed_length.find(name);
  request->length = claimed != server->claimed_length.end() ? claimed->second : int64_t(body.size());
  // "the new program" has 15 bytes and arrives as 7, 7 and 1. For an empty body the sink is never
  // called.
  for (size_t at = 0; at < body.size(); at += 7) {
    const size_t n = std::min<size_t>(7, body.size() - at);
    if (!request->sink(request->sink_context, reinterpret_cast<const uint8_t*>(body.data() + at), n,
                       request->length)) {
      std::snprintf(request->error, sizeof request->error, "write error");
      return -1;
    }
  }
  return 0;
}

std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  walk(folder, "", &out);
  return out;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from write_file only; the caller goes on with the test marked as
  // failed.
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void UpdateTest::SetUp() {
  // Comes first, so nothing set by an earlier test reaches this one.
  update_reset();
  ASSERT_FALSE(scratch_.path().empty());
  app_ = scratch_ / "app/";
  ASSERT_EQ(::mkdir(app_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(app("data").c_str(), 0755), 0);
  write_file(app("vornrace"), "the old program");
  write_file(app("data/a.bin"), "old data");
  ASSERT_EQ(key_.public_hex().size(), 64u);
}

void UpdateTest::TearDown() { update_reset(); }

void UpdateTest::start(const upd_fetcher* fetcher) {
  update_set_url(server_.base.c_str());
  update_set_key(key_.public_hex().c_str());
  update_set_fetcher(fetcher ? fetcher : server_.fetcher());
  update_start_at(app("vornrace").c_str());
}

update_status UpdateTest::settled() {
  // EXPECT and not ASSERT, because the function has to return a status: a timeout is reported, and
  // the caller still gets the status as it stands.
  EXPECT_TRUE(kt_test::wait_until([] { return update_busy() == 0; }));
  update_status status;
  update_info(&status);
  return status;
}

update_status UpdateTest::check() {
  update_check_start(1);
  return settled();
}

update_status UpdateTest::install() {
  // The check's result is not looked at, so a test of a refusal can go through the same two steps
  // as a good install.
  check();
  update_install_start();
  return settled();
}

}  // namespace update_test
