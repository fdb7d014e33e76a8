// The asset dump's job ring and writer thread.
#include "menus/dump/dump_writer.h"

#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "os/os_file.h"
#include "stb_image_write.h"

namespace {

// The ring of jobs, under g_lock.
struct job_ring {
  dump_job jobs[k_dump_queue_jobs];
  size_t head = 0;
  size_t count = 0;
};

job_ring g_q;
bool g_busy;      // the writer is writing a job it took
bool g_stopping;  // the writer is to end
bool g_held;      // tests: the writer takes no job
std::mutex g_lock;
// A job queued or finished, a hold lifted, a stop asked.
std::condition_variable g_cv;
std::thread g_writer;  // touched by the game thread alone

// stb_image_write's sink: the encoded bytes gathered in a string.
void gather(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// "<path>.tmp" written whole, then renamed over path. Nothing changes at
// path when any step fails.
void replace_file(const std::string& path, const void* bytes, size_t n) {
  const std::string temp = path + ".tmp";
  if (os_file_write_new(temp.c_str(), path.c_str(), bytes, n) != 0) return;
  if (os_file_rename(temp.c_str(), path.c_str()) != 0) std::remove(temp.c_str());
}

void append_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void writer() {
  std::unique_lock<std::mutex> hold(g_lock);
  for (;;) {
    g_cv.wait(hold, [] { return g_stopping || (g_q.count > 0 && !g_held); });
    if (g_stopping) return;
    dump_job job = std::move(g_q.jobs[g_q.head]);
    g_q.head = (g_q.head + 1) % k_dump_queue_jobs;
    g_q.count--;
    g_busy = true;
    hold.unlock();
    dump_write_job(job);
    job = dump_job{};  // the buffers freed outside the lock
    hold.lock();
    g_busy = false;
    g_cv.notify_all();
  }
}

}  // namespace

std::string dump_png_bytes(const uint8_t* rgba, int width, int height) {
  std::string png;
  if (!rgba || width <= 0 || height <= 0) return png;
  if (!stbi_write_png_to_func(gather, &png, width, height, 4, rgba, 4 * width)) png.clear();
  return png;
}

void dump_write_job(const dump_job& job) {
  if (!job.png_path.empty() && job.rgba) {
    const std::string png = dump_png_bytes(job.rgba.get(), job.width, job.height);
    if (!png.empty()) replace_file(job.png_path, png.data(), png.size());
  }
  if (!job.raw_path.empty() && job.raw) replace_file(job.raw_path, job.raw.get(), job.raw_size);
  if (!job.index_path.empty() && !job.index_text.empty()) append_file(job.index_path, job.index_text);
}

int dump_writer_start() {
  if (g_writer.joinable()) return 1;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_stopping = false;
  }
  g_writer = std::thread(writer);
  return 1;
}

int dump_writer_running() { return g_writer.joinable() ? 1 : 0; }

bool dump_writer_push(dump_job& job) {
  if (!g_writer.joinable()) return false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_q.count >= k_dump_queue_jobs) return false;
    g_q.jobs[(g_q.head + g_q.count) % k_dump_queue_jobs] = std::move(job);
    g_q.count++;
  }
  g_cv.notify_all();
  return true;
}

bool dump_writer_drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(g_lock);
  return g_cv.wait_for(hold, limit, [] { return g_q.count == 0 && !g_busy; });
}

size_t dump_writer_queued() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_q.count;
}

size_t dump_writer_stop() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_stopping = true;
  }
  g_cv.notify_all();
  if (g_writer.joinable()) g_writer.join();
  std::lock_guard<std::mutex> hold(g_lock);
  const size_t dropped = g_q.count;
  for (; g_q.count > 0; g_q.count--) {
    g_q.jobs[g_q.head] = dump_job{};
    g_q.head = (g_q.head + 1) % k_dump_queue_jobs;
  }
  g_q.head = 0;
  g_busy = false;
  g_held = false;
  return dropped;
}

void dump_writer_test_hold(bool held) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_held = held;
  }
  g_cv.notify_all();
}
