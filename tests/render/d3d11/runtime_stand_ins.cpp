// The runtime's services the picture core calls, as the Windows test gives
// them. See runtime_stand_ins.h. (The Linux build takes each from its own
// module: the log from runtime/core/log.cpp, the fatal end from fatal.cpp,
// the clock from stage.cpp, the field count from field_clock.cpp, file
// replacement from os/, the switch and the runner from the scene model's
// draw list.)
#include "tests/render/d3d11/runtime_stand_ins.h"

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "os/os_file.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_drawlist.h"
#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/ppc/field_clock.h"

namespace {

// The log's lines; the render thread may write while the harness reads.
std::mutex g_log_lock;
std::vector<std::string> g_log;
int g_echo = 0;
int g_gpu_geometry = 0;

}  // namespace

namespace kt_test::wine {

size_t log_mark() {
  const std::lock_guard<std::mutex> hold(g_log_lock);
  return g_log.size();
}

std::string log_since(size_t mark) {
  const std::lock_guard<std::mutex> hold(g_log_lock);
  std::string text;
  for (size_t k = mark; k < g_log.size(); ++k) text += g_log[k];
  return text;
}

void log_echo(int on) { g_echo = on; }

int gpu_geometry_asked() { return g_gpu_geometry; }

}  // namespace kt_test::wine

// ---- the log ----

void kt_log_vwrite(const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  const std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_echo) std::printf("      log: %s", line.c_str());
  g_log.push_back(line);
}

void kt_log_write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kt_log_vwrite(format, args);
  va_end(args);
}

// Every line is kept as it is written.
void kt_log_drain() {}

// ---- fatal errors ----

// No start-up installs an exit here: the message is logged and shown on
// standard error, and the process ends at once with the status.
void kt_fatal(int status, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kt_log_write("%s", text);
  std::fputs(text, stderr);
  std::fflush(stderr);
  std::_Exit(status);
}

// ---- the clock and the field count ----

uint64_t kt_stage_now_us() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// No game runs here: every picture is of field 0.
uint64_t kaltorrecomp_frame_count() { return 0; }

// ---- files ----

// The new contents go to "<path>.new" and replace the file in one rename.
int os_file_replace(const char* path, const void* bytes, size_t n) {
  const std::string temporary = std::string(path) + ".new";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return errno ? errno : EIO;
  const bool written = std::fwrite(bytes, 1, n, f) == n;
  if (std::fclose(f) != 0 || !written) {
    std::remove(temporary.c_str());
    return EIO;
  }
  if (!MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::remove(temporary.c_str());
    return EIO;
  }
  return 0;
}

// ---- the scene model ----

// No scene model builds here: the harness hands its own frames over, and
// no list of leaves wants the band workers.
void r3d_gpu_enable(int on) { g_gpu_geometry = on; }
void r3d_gpu_ack() {}
void r3d_dl_set_runner(r3d_dl_runner_fn, int) {}
