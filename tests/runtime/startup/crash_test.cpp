/*
 * Checks the crash report, the hang watch, the removal of diagnostic environment variables and the
 * start-up of logging. Code that crashes or changes the whole process runs in a forked child; the
 * parent then judges the wait status and the report file the child left behind. ReportTest gives
 * each of its tests its own report path, and small parsers take the written lines apart. The hang
 * tests feed the watch one tick per simulated second, so long stalls are checked without waiting
 * for them.
 */
#include "runtime/startup/crash.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/os_crash.h"
#include "runtime/core/log.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/wait.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

std::string exe_path() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned count. A failure gives
  // an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string exe_name() {
  std::string path = exe_path();
  return path.substr(path.rfind('/') + 1);
}

std::string as_pointer(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// A crash line taken apart.
struct CrashLine {
  unsigned code = 0;
  std::string module;
  unsigned long long offset = 0;
  void* pc = nullptr;
  void* base = nullptr;
  std::string tail;  // what follows the closing parenthesis
};

// Returns false when the line has another shape; fields of out converted before the mismatch may
// already be overwritten by then.
bool parse_crash_line(const std::string& line, CrashLine* out) {
  char module[256];
  int end = -1;
  // %n is not counted among the 5 conversions. It sets end only if the closing parenthesis matched
  // too, so an end still at -1 exposes a line cut off after the base address. The width 255 leaves
  // room for the terminator in module.
  if (std::sscanf(line.c_str(), "[crash] exception 0x%8X at %255[^+ ]+0x%llX (address %p, vornrace base %p)%n",
                  &out->code, module, &out->offset, &out->pc, &out->base, &end) != 5 ||
      end < 0) {
    return false;
  }
  out->module = module;
  out->tail = line.substr(size_t(end));
  return true;
}

// The frames of a hang report line after its prefix, or nothing when the
// line does not have the report's shape: " a+0xN < b+0xN ... < z+0xN\n".
std::vector<std::string> hang_frames(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 2 || line.back() != '\n' ||
      line[prefix.size()] != ' ') {
    return {};
  }
  // Drops the space after the prefix and the final newline, hence the 2.
  std::string rest = line.substr(prefix.size() + 1, line.size() - prefix.size() - 2);
  std::vector<std::string> frames;
  for (size_t start = 0;;) {
    size_t sep = rest.find(" < ", start);
    std::string frame = rest.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    // A frame needs a module name, then +0x and at least one upper-case hex digit up to its end.
    // "a+0x1F" passes; "+0x1F", "a+0x", "a+0x1f" and "a b+0x1F" each reject the whole line.
    size_t plus = frame.find("+0x");
    if (plus == 0 || plus == std::string::npos || plus + 3 == frame.size() ||
        frame.find_first_not_of("0123456789ABCDEF", plus + 3) != std::string::npos ||
        frame.find_first_of(" <") < plus) {
      return {};
    }
    frames.push_back(frame);
    if (sep == std::string::npos) return frames;
    start = sep + 3;
  }
}

// Runs body in a child process with standard error silenced and no core
// file, and returns the child's wait status.
int run_child(void (*body)()) {
  // Empties the stdio buffers first, so the child inherits no pending output that could appear
  // twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    body();
    // Ends the child without returning into the test framework or running exit handlers and static
    // destructors. A body that returns therefore yields exit status 0.
    _exit(0);
  }
  int status = 0;
  // A child that hangs is ended, so the test fails instead of waiting.
  if (!kt_test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    // Reaps the killed child, whose status then shows SIGKILL and fails the callers' checks on how
    // it ended.
    waitpid(pid, &status, 0);
  }
  return status;
}

// A report file in a fresh temporary directory.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    crash_set_report_path(path_.c_str());
  }
  // The report path is process-wide, so it must not outlast the test that owns the directory.
  void TearDown() override { crash_set_report_path(nullptr); }
  // A file that does not exist reads as an empty string, so tests can expect "no report" without
  // checking for the file.
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Whole lines, each with its newline.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string text = contents();
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(text.substr(start, nl - start + 1));
    }
    if (start < text.size()) out.push_back(text.substr(start));  // an unterminated tail
    return out;
  }
  // These three members must stay in this order: dir_ is initialised from scratch_ and path_ from
  // dir_.
  kt_test::scratch_dir scratch_{"vorn_crash_test"};
  std::string dir_ = scratch_.path();
  std::string path_ = dir_ + "/report.txt";
};

// ---- environment lock ----

TEST(EnvLock, RemovesEveryDiagnosticSwitchAndNothingElse) {
  // Besides ordinary names, the list has the bare prefixes, names of thousands of characters, and
  // 300 more variables, which would expose a short name buffer or entries skipped while the
  // environment shrinks.
  std::vector<std::string> removed = {"KT_FIELDS", "R3D_X", "KT_", "R3D_",
                                      "KT_" + std::string(5000, 'L'), "R3D_" + std::string(3000, 'Q')};
  for (int i = 0; i < 300; i++) removed.push_back((i % 2 ? "KT_MANY_" : "R3D_MANY_") + std::to_string(i));
  // Near misses that must survive: the prefix further inside the name, without its underscore, or
  // in lower case.
  const std::vector<std::string> kept = {"XKT_A", "KT", "R3D", "kt_lower", "AKT_R3D_"};
  for (const std::string& name : removed) setenv(name.c_str(), "1", 1);
  for (const std::string& name : kept) setenv(name.c_str(), "keep", 1);

  vorn_public_env_lock();

  for (const std::string& name : removed) EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name.substr(0, 40);
  // Walks the environment itself, which also covers matching variables inherited from outside the
  // test.
  for (char** entry = environ; *entry; entry++) {
    EXPECT_NE(std::strncmp(*entry, "KT_", 3), 0) << *entry;
    EXPECT_NE(std::strncmp(*entry, "R3D_", 4), 0) << *entry;
  }
  for (const std::string& name : kept) {
    const char* value = std::getenv(name.c_str());
    EXPECT_STREQ(value, "keep") << name;
    unsetenv(name.c_str());
  }
}

// ---- crash line ----

using CrashReport = ReportTest;

// The fault functions take no arguments, so the pages reach them through globals that the child
// inherits across the fork.
void* g_read_only_page;
void* g_no_access_page;

// volatile keeps the compiler from dropping an access whose result nobody uses; the same holds for
// the read below.
void write_read_only() { *static_cast<volatile char*>(g_read_only_page) = 1; }
void read_no_access() { (void)*static_cast<volatile char*>(g_no_access_page); }
// The page is readable but not executable, so the jump itself faults and the reported instruction
// address is the page's own address.
void execute_data() { reinterpret_cast<void (*)()>(g_read_only_page)(); }
void abort_process() { std::abort(); }

struct FaultCase {
  const char* name;
  void (*fault)();
  int signal;
  std::string module;  // the module that holds the faulting instruction; empty: any
  std::string tail;    // what follows the closing parenthesis
};

TEST_F(CrashReport, EachFaultWritesOneLineAndTheProcessStillEnds) {
  // Mapped in the parent, so the child sees the pages at the same addresses and the expected texts
  // can be built before any fork.
  g_read_only_page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  g_no_access_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(g_read_only_page, MAP_FAILED);
  ASSERT_NE(g_no_access_page, MAP_FAILED);
  const FaultCase cases[] = {
      {"write", write_read_only, SIGSEGV, exe_name(), ", writing address " + as_pointer(g_read_only_page)},
      {"read", read_no_access, SIGSEGV, exe_name(), ", reading address " + as_pointer(g_no_access_page)},
      // No module holds the page: "?" and the offset from the executable.
      {"execute", execute_data, SIGSEGV, "?", ", executing address " + as_pointer(g_read_only_page)},
      // A sent signal carries no access.
      {"abort", abort_process, SIGABRT, "", ""},
  };
  // A forked child keeps the parent's memory layout, so its report must show this same base.
  const uintptr_t base = reinterpret_cast<uintptr_t>(os_exe_base());

  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reports are appended, so the previous case's line has to go before this one is counted.
    unlink(path_.c_str());
    // run_child takes a plain function pointer, which only a lambda without captures converts to.
    // The case's fault therefore travels in a static.
    static void (*fault)();
    fault = c.fault;
    int status = run_child([] {
      (void)os_crash_install(crash_filter);
      fault();
    });
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler comes next and ends the process its way.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#else
    // The filter only reports: the original signal must still end the process.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
#endif
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u) << contents();
    CrashLine line;
    ASSERT_TRUE(parse_crash_line(got[0], &line)) << got[0];
    // The code is the signal number, in eight digits.
    char opening[64];
    std::snprintf(opening, sizeof opening, "[crash] exception 0x%08X at ", unsigned(c.signal));
    EXPECT_EQ(got[0].rfind(opening, 0), 0u) << got[0];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(line.base), base);
    EXPECT_EQ(line.tail, c.tail + "\n");
    if (!c.module.empty()) {
      EXPECT_EQ(line.module, c.module);
    }
    EXPECT_EQ(line.module.find('/'), std::string::npos) << line.module;
    // Within the executable, and for "?", the offset is the instruction's
    // distance from the executable's base.
    if (c.module == exe_name() || c.module == "?") {
      // For example, a base of 0x5000 and an instruction at 0x5120 give offset 0x120, and
      // subtracting it leads back to 0x5000.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(line.pc) - line.offset, base) << got[0];
    }
    if (c.fault == execute_data) {
      EXPECT_EQ(line.pc, g_read_only_page);
    }
  }
  munmap(g_read_only_page, 4096);
  munmap(g_no_access_page, 4096);
}

// The first crash is reported in the file and on the user's console, which
// also names the file; a second one is not reported at all.
std::string g_console_path;

TEST_F(CrashReport, OnlyTheFirstCrashIsReported) {
  g_read_only_page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(g_read_only_page, MAP_FAILED);
  // Set before the fork and kept in a global, because the child's lambda captures nothing.
  g_console_path = dir_ + "/console.txt";
  run_child([] {
    kt_console_set(open(g_console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    (void)os_crash_install(crash_filter);
    // A hand-made fault with a null instruction address, which the line shows as "?+0x0" and
    // "(nil)"; SIGBUS appears as 00000007. The repeated call and the real write fault after it
    // must add nothing to the file or the console.
    os_fault first = {SIGBUS, 1, k_os_access_write, nullptr, reinterpret_cast<const void*>(0x1234)};
    crash_filter(&first);
    crash_filter(&first);
    write_read_only();
  });
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u) << contents();
  EXPECT_EQ(got[0].rfind("[crash] exception 0x00000007 at ?+0x0 (address (nil), vornrace base ", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("), writing address 0x1234\n"), std::string::npos) << got[0];
  std::ifstream console(g_console_path);
  std::stringstream seen;
  seen << console.rdbuf();
  EXPECT_EQ(seen.str(), got[0] + "[crash] the report is in " + path_ + "\n");
  munmap(g_read_only_page, 4096);
}

TEST_F(CrashReport, NothingIsWrittenWithoutAPath) {
  crash_set_report_path(nullptr);
  EXPECT_EQ(crash_write("[crash] lost\n"), 0);
  crash_set_report_path(path_.c_str());
  EXPECT_EQ(crash_write("one\n"), 1);
  EXPECT_EQ(crash_write("two\n"), 1);
  // The text written while no path was set is absent, so it was not held back for later either.
  EXPECT_EQ(contents(), "one\ntwo\n");
}

TEST(CrashLogInit, SilencesOutputStartsTheWatchAndPlacesTheReportBesideTheExecutable) {
  int status = run_child([] {
    // Each failed check sets its own bit and the child exits with the sum, so 10 would mean that
    // checks 2 and 8 failed.
    int failed = 0;
    vorn_win_log_init();
    std::string exe = exe_path();
    if (crash_report_path() != exe.substr(0, exe.rfind('/') + 1) + "vornrace_crash.txt") failed |= 1;
    struct stat null_dev, out, err;
    // Compares device numbers, which identify /dev/null whichever descriptor it was opened
    // through.
    if (stat("/dev/null", &null_dev) != 0 || fstat(STDOUT_FILENO, &out) != 0 ||
        fstat(STDERR_FILENO, &err) != 0 || out.st_rdev != null_dev.st_rdev ||
        err.st_rdev != null_dev.st_rdev) {
      failed |= 2;
    }
    auto threads = [] {
      int n = 0;
      // The kernel lists one directory entry per thread here; names beginning with a dot are not
      // threads.
      if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* d = readdir(tasks)) n += d->d_name[0] != '.';
        closedir(tasks);
      }
      return n;
    };
    int with_watch = threads();
    if (with_watch < 2 || !hang_watch_running()) failed |= 4;
    // The shut-down's last step wakes the watch from its wait and joins it.
    hang_watch_stop();
    // A joined thread can stay listed for a moment while the kernel reaps it.
    int left = threads();
    // Waits at most 200 times 10 ms, about two seconds.
    for (int wait = 0; wait < 200 && left != with_watch - 1; wait++) {
      usleep(10000);
      left = threads();
    }
    if (hang_watch_running() || left != with_watch - 1) failed |= 8;
    // Has to exit here: returning would let run_child exit with 0 and hide the failures.
    _exit(failed);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: report path, 2: standard streams, 4: watch thread, 8: watch not joined";
}

// ---- hang watch ----

using HangWatch = ReportTest;

struct ScheduleCase {
  uint64_t field;
  uint32_t stall_seconds;
  std::vector<uint32_t> reports;
};

// From field 60 on, reports come every 4 s from 4 to 24 and then at each full minute; below 60
// they run from 15 to 35. Field 0 is never reported, and a 3 s stall ends before its first report.
const ScheduleCase k_schedule_cases[] = {
    {10, 40, {15, 19, 23, 27, 31, 35}},
    {59, 200, {15, 19, 23, 27, 31, 35}},
    {60, 130, {4, 8, 12, 16, 20, 24, 60, 120}},
    {500, 250, {4, 8, 12, 16, 20, 24, 60, 120, 180, 240}},
    {500, 3, {}},
    {0, 200, {}},
};

TEST(HangSchedule, ReportsAtTheScheduledSeconds) {
  for (const ScheduleCase& c : k_schedule_cases) {
    std::vector<uint32_t> reports;
    for (uint32_t s = 0; s <= c.stall_seconds; s++) {
      if (hang_should_report(s, c.field)) reports.push_back(s);
    }
    EXPECT_EQ(reports, c.reports) << "field " << c.field;
  }
}

TEST_F(HangWatch, StallIsReportedOnScheduleAndItsEndNoted) {
  for (const ScheduleCase& c : k_schedule_cases) {
    SCOPED_TRACE("field " + std::to_string(c.field));
    unlink(path_.c_str());
    hang_watch_reset();  // this thread is the one sampled
    // The first tick counts as second 0, so a stall of 250 s takes 251 ticks. The different field
    // in the next tick ends it: field 500 gives "moves again after 250 s (field 501)".
    for (uint32_t s = 0; s <= c.stall_seconds; s++) hang_watch_tick(c.field);
    hang_watch_tick(c.field + 1);

    std::vector<uint32_t> reports;
    std::string end;
    for (const std::string& line : lines()) {
      unsigned seconds = 0;
      unsigned long long field = 0;
      // Stays -1 unless the fixed text after the field number matched as well, since sscanf
      // returns 2 either way.
      int n = -1;
      if (std::sscanf(line.c_str(), "[hang] the game has not moved for %u s (field %llu): the main thread is at%n",
                      &seconds, &field, &n) == 2 && n > 0) {
        EXPECT_EQ(field, c.field);
        EXPECT_TRUE(end.empty()) << "a report after the stall ended";
        reports.push_back(seconds);
      } else if (line.rfind("[hang] the game moves again", 0) == 0) {
        EXPECT_TRUE(end.empty()) << "a second end line";
        end = line;
      } else {
        ADD_FAILURE() << "unexpected line: " << line;
      }
    }
    EXPECT_EQ(reports, c.reports);
    std::string expected_end;
    // A stall too short to be reported gets no end line either.
    if (!c.reports.empty()) {
      expected_end = "[hang] the game moves again after " + std::to_string(c.stall_seconds) + " s (field " +
                     std::to_string(c.field + 1) + ")\n";
    }
    EXPECT_EQ(end, expected_end);
  }
}

TEST_F(HangWatch, ReportWalksTheStackOfTheWatchedThread) {
  // Makes the calling thread the watched one, so it must run here and not in the thread that
  // writes the report.
  hang_watch_reset();
  int written = 0;
  // This thread waits in join while the other samples it.
  std::thread watch([&] { written = hang_report(7, 42); });
  watch.join();
  EXPECT_EQ(written, 1);

  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u) << contents();
  const std::string& line = got[0];
  EXPECT_LE(line.size(), 1953u);
  std::vector<std::string> frames =
      hang_frames(line, "[hang] the game has not moved for 7 s (field 42): the main thread is at");
  EXPECT_GE(frames.size(), 3u) << line;
  EXPECT_LE(frames.size(), 16u) << line;
  // The walk reaches past the C library into this test's own code.
  int in_exe = 0;
  // rfind with position 0 matches only at the start, so this counts the frames whose module is the
  // executable.
  for (const std::string& frame : frames) in_exe += frame.rfind(exe_name() + "+0x", 0) == 0;
  EXPECT_GT(in_exe, 0) << line;
}

TEST_F(HangWatch, ThreadThatCannotBeSampledGetsNoReport) {
  // 1 means the thread has blocked its signals and is being watched; 2 lets it end. The report is
  // requested between the two, while the thread is certainly alive.
  std::atomic<int> stage{0};
  std::thread blocked([&] {
    sigset_t all;
    sigfillset(&all);
    // With its signals blocked the thread cannot be sampled, so hang_report must return 0 and
    // write nothing.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    hang_watch_reset();
    stage = 1;
    kt_test::wait_until([&] { return stage == 2; });
  });
  ASSERT_TRUE(kt_test::wait_until([&] { return stage == 1; })) << "the thread never started";
  EXPECT_EQ(hang_report(5, 99), 0);
  stage = 2;
  blocked.join();
  hang_watch_reset();  // never leave an ended thread watched
  EXPECT_EQ(contents(), "");
}

}  // namespace
