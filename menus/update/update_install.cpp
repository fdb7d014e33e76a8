// The install thread's steps: the version rules, the signed file list and
// its digests, the downloads into ".new" files, the swap with its rollback,
// and the list of old copies for the next start's cleanup. Nothing existing
// is touched before every file is downloaded and checked, and a failed swap
// puts every file back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "menus/update/update_fetch.h"
#include "menus/update/update_internal.h"
#include "menus/update/update_parse.h"
#include "menus/update/update_sha1.h"

namespace {

// A local name's longest text.
constexpr size_t k_local_max = 1099;
constexpr char k_fresh[] = ".new";
constexpr char k_old[] = ".old";
constexpr char k_bad_list[] = "BAD FILE LIST ON THE SERVER";
constexpr char k_unreachable[] = "CANNOT REACH THE UPDATE SERVER";

struct entry {
  std::string path;  // as listed, with slashes
  std::string digest;
  bool renamed = false;    // the old file is at its ".old" name
  bool installed = false;  // the new file is at its name
};

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// ---- the file list ---------------------------------------------------------------------

// The three lists and the signature, checked: the entries with their
// digests, or empty after a failure (reported).
std::vector<entry> signed_list(const upd_job& job, const std::string& version_txt) {
  std::string manifest, hashes, signature_txt, error;
  int result = upd_fetch_text(job.url, "manifest.txt", &manifest, &error);
  if (result != 0) {
    upd_fail(result > 0 ? "NO FILE LIST ON THE SERVER" : k_unreachable, "manifest.txt: " + error);
    return {};
  }
  const upd_file_list list = upd_manifest_parse(manifest.c_str());
  if (list.fault != upd_list_fault::none) {
    upd_fail(k_bad_list, list.detail);
    return {};
  }
  result = upd_fetch_text(job.url, "hashes.txt", &hashes, &error);
  if (result != 0) {
    upd_fail(result > 0 ? "NO FILE LIST ON THE SERVER" : k_unreachable, "hashes.txt: " + error);
    return {};
  }
  result = upd_fetch_text(job.url, "hashes.txt.sig", &signature_txt, &error);
  if (result != 0) {
    upd_fail(result > 0 ? k_bad_list : k_unreachable, "hashes.txt.sig: " + error);
    return {};
  }
  uint8_t signature[k_upd_signature_size];
  if (!upd_signature_parse(signature_txt, signature)) {
    upd_fail(k_bad_list, "hashes.txt.sig does not hold a signature of 128 hex digits");
    return {};
  }
  if (!upd_signature_good(job.key, signature, upd_signed_message(version_txt, manifest, hashes))) {
    upd_fail(k_bad_list, "hashes.txt.sig: the file list is not signed with update_key");
    return {};
  }
  const upd_digest_list digests = upd_hashes_assign(hashes.c_str(), list.paths);
  if (digests.fault != upd_digest_fault::none) {
    upd_fail(k_bad_list, digests.detail);
    return {};
  }
  std::vector<entry> entries(list.paths.size());
  for (size_t i = 0; i < entries.size(); i++) {
    entries[i].path = list.paths[i];
    entries[i].digest = digests.digests[i];
  }
  return entries;
}

// ---- the downloads -----------------------------------------------------------------------

// Every folder along the path (failures show at the file's creation).
void make_folders(const std::string& folder, const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    (void)::mkdir((folder + path.substr(0, slash)).c_str(), 0777);
  }
}

// A ".new" file made anew (an older one removed, never followed), with the
// permission bits of the file it replaces: a replaced program stays
// runnable. -1 with errno when it cannot be made.
int open_fresh(const std::string& fresh, const std::string& target) {
  struct stat st;
  if (::lstat(fresh.c_str(), &st) == 0 && ::unlink(fresh.c_str()) != 0) return -1;
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0 && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  return fd;
}

struct file_sink {
  int fd;
  upd_sha1_ctx sha1;
  int64_t bytes = 0;
  int32_t percent = 0;
};

int take_piece(void* context, const uint8_t* bytes, size_t n, int64_t length) {
  file_sink* s = static_cast<file_sink*>(context);
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(s->fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    done += size_t(w);
  }
  upd_sha1_update(&s->sha1, bytes, n);
  s->bytes += int64_t(n);
  if (length > 0) {
    const int32_t percent = int32_t(std::min<int64_t>(100, s->bytes * 100 / length));
    if (percent != s->percent) {
      s->percent = percent;
      upd_set_percent(percent);
    }
  }
  return 1;
}

// Downloads entry i into its ".new" file and checks its digest.
bool download(const upd_job& job, const entry& e, size_t i, size_t count) {
  upd_set_progress(int32_t(i + 1), int32_t(count), e.path);
  const std::string target = job.folder + e.path;
  if (target.size() + sizeof k_fresh - 1 > k_local_max) {
    upd_fail("CANNOT WRITE THE UPDATE", e.path + ": path too long");
    return false;
  }
  make_folders(job.folder, e.path);
  const std::string fresh = target + k_fresh;
  file_sink sink{open_fresh(fresh, target), {}};
  if (sink.fd < 0) {
    upd_fail("CANNOT WRITE THE UPDATE", upd_format("%s.new: cannot create (error %d)", e.path.c_str(), errno));
    return false;
  }
  upd_sha1_init(&sink.sha1);
  const std::string url = job.url + e.path;
  upd_get request;
  request.url = url.c_str();
  request.sink = take_piece;
  request.sink_context = &sink;
  request.stop = upd_stop_flag();
  const upd_fetcher* fetcher = upd_fetcher_now();
  const int result = fetcher->get(fetcher, &request);
  std::string error = result != 0 ? request.error : "";
  if (result == 0 && request.length >= 0 && sink.bytes != request.length) {
    error = upd_format("%lld of %lld bytes", (long long)sink.bytes, (long long)request.length);
  }
  // The file reaches the disk before anything is swapped.
  const bool written = ::fsync(sink.fd) == 0;
  if (::close(sink.fd) != 0 || !written) {
    if (result == 0 && error.empty()) error = "write error";
  }
  if (result != 0 || !error.empty()) {
    upd_fail(result > 0 ? "A FILE IS MISSING ON THE SERVER" : "DOWNLOAD FAILED", e.path + ": " + error);
    return false;
  }
  char digest[k_upd_sha1_hex_size];
  upd_sha1_hex(&sink.sha1, digest);
  if (e.digest != digest) {
    upd_fail("FILE CHECK FAILED", upd_format("%s: SHA-1 %s, hashes.txt says %s: nothing installed", e.path.c_str(),
                                             digest, e.digest.c_str()));
    return false;
  }
  upd_log("fetched %s (%lld bytes, SHA-1 %s%s)", e.path.c_str(), (long long)sink.bytes, digest, " ok");
  return true;
}

// The ".new" files of entries [0, end) that are there.
void remove_fresh(const upd_job& job, const std::vector<entry>& entries, size_t end) {
  for (size_t i = 0; i < end; i++) {
    const std::string fresh = job.folder + entries[i].path + k_fresh;
    if (!exists(fresh)) continue;
    const int error = upd_files_now()->remove(fresh.c_str());
    if (error == 0) {
      upd_log("removed %s.new", entries[i].path.c_str());
    } else {
      upd_log("could not remove %s.new (error %lu)", entries[i].path.c_str(), (unsigned long)error);
    }
  }
}

// ---- the swap ----------------------------------------------------------------------------

bool swap_in(const upd_job& job, std::vector<entry>& entries) {
  const upd_file_ops* files = upd_files_now();
  for (entry& e : entries) {
    const std::string target = job.folder + e.path;
    const std::string old = target + k_old;
    if (exists(target)) {
      if (exists(old)) (void)files->remove(old.c_str());
      if (const int error = files->rename_over(target.c_str(), old.c_str())) {
        upd_fail("CANNOT REPLACE THE FILES",
                 upd_format("%s -> %s.old: error %lu", e.path.c_str(), e.path.c_str(), (unsigned long)error));
        return false;
      }
      e.renamed = true;
    }
    if (const int error = files->rename_new((target + k_fresh).c_str(), target.c_str())) {
      upd_fail("CANNOT REPLACE THE FILES",
               upd_format("%s.new -> %s: error %lu", e.path.c_str(), e.path.c_str(), (unsigned long)error));
      return false;
    }
    e.installed = true;
    const char* how = target == job.exe_path ? " (the running exe: it was renamed to .old)"
                      : e.renamed            ? " (the old one is .old)"
                                             : " (new)";
    upd_log("installed %s%s", e.path.c_str(), how);
  }
  return true;
}

// Last file first: each new file removed and each old one put back.
void roll_back(const upd_job& job, const std::vector<entry>& entries) {
  const upd_file_ops* files = upd_files_now();
  for (size_t i = entries.size(); i-- > 0;) {
    const entry& e = entries[i];
    const std::string target = job.folder + e.path;
    if (e.installed) (void)files->remove(target.c_str());
    if (!e.renamed) continue;
    if (const int error = files->rename_over((target + k_old).c_str(), target.c_str())) {
      upd_log("could not put back %s (error %lu): its old copy is %s.old", e.path.c_str(), (unsigned long)error,
              e.path.c_str());
    } else {
      upd_log("put back %s", e.path.c_str());
    }
  }
  remove_fresh(job, entries, entries.size());
}

// The old copies for the next start's cleanup, added to what an earlier
// install left there that was not removed yet.
void list_old_copies(const upd_job& job, const std::vector<entry>& entries) {
  upd_wait_cleanup();
  const std::string list_path = job.folder + "update_old.txt";
  std::FILE* f = std::fopen(list_path.c_str(), "a");
  bool ok = f != nullptr;
  for (const entry& e : entries) {
    if (ok && e.renamed) ok = std::fprintf(f, "%s.old\n", e.path.c_str()) > 0;
  }
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) upd_log("update_old.txt could not be written: the .old copies stay where they are");
}

}  // namespace

void upd_install_run(const upd_job& job) {
  if (!job.has_key) {
    upd_fail(k_bad_list, "no update_key in the settings: the file list cannot be checked");
    return;
  }
  std::string version_txt, version;
  if (const char* message = upd_fetch_version(job.url, &version_txt, &version)) {
    upd_set_state(UPDATE_FAILED, message);
    return;
  }
  upd_set_server_version(version);
  // A server that offers an older version, or another one than the check
  // found, is not taken at its word.
  if (!upd_version_is_newer(k_upd_our_version, version.c_str())) {
    upd_fail("BAD VERSION FILE ON THE SERVER",
             upd_format("version.txt: %s is not newer than %s", version.c_str(), k_upd_our_version));
    return;
  }
  if (version != job.offered) {
    upd_fail("BAD VERSION FILE ON THE SERVER", upd_format("version.txt: %s is not the version offered (%s)",
                                                          version.c_str(), job.offered.c_str()));
    return;
  }
  upd_log("installing %s from %s (we run %s)", version.c_str(), job.url.c_str(), k_upd_our_version);
  std::vector<entry> entries = signed_list(job, version_txt);
  if (entries.empty()) return;
  const size_t count = entries.size();
  upd_log("%d file%s to fetch%s", int(count), count == 1 ? "" : "s", ", each checked against hashes.txt (SHA-1)");
  for (size_t i = 0; i < count; i++) {
    if (!download(job, entries[i], i, count)) {
      remove_fresh(job, entries, i + 1);
      return;
    }
  }
  if (upd_stop_flag()->load()) {
    upd_fail("DOWNLOAD FAILED", "the program is ending: nothing installed");
    remove_fresh(job, entries, count);
    return;
  }
  if (!swap_in(job, entries)) {
    roll_back(job, entries);
    return;
  }
  list_old_copies(job, entries);
  upd_log("update to %s installed (%d files): restarting", version.c_str(), int(count));
  upd_arm_relaunch();
  upd_set_state(UPDATE_INSTALLED, "");
}
