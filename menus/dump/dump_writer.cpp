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

// The ring and the writer's state, under `lock`.
struct writer_state {
  std::mutex lock;
  std::condition_variable changed;  // a job queued or finished, a hold lifted, a stop asked
  dump_job jobs[k_dump_queue_jobs];
  size_t head = 0;
  size_t count = 0;
  bool busy = false;
  bool stopping = false;
  bool held = false;
  std::thread thread;  // touched by the game thread alone
};

writer_state g_w;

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

void writer_loop() {
  std::unique_lock<std::mutex> hold(g_w.lock);
  for (;;) {
    g_w.changed.wait(hold, [] { return g_w.stopping || (g_w.count > 0 && !g_w.held); });
    if (g_w.stopping) return;
    dump_job job = std::move(g_w.jobs[g_w.head]);
    g_w.head = (g_w.head + 1) % k_dump_queue_jobs;
    g_w.count--;
    g_w.busy = true;
    hold.unlock();
    dump_write_job(job);
    job = dump_job{};  // the buffers freed outside the lock
    hold.lock();
    g_w.busy = false;
    g_w.changed.notify_all();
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
  if (g_w.thread.joinable()) return 1;
  {
    std::lock_guard<std::mutex> hold(g_w.lock);
    g_w.stopping = false;
  }
  g_w.thread = std::thread(writer_loop);
  return 1;
}

int dump_writer_running() { return g_w.thread.joinable() ? 1 : 0; }

bool dump_writer_push(dump_job& job) {
  if (!g_w.thread.joinable()) return false;
  {
    std::lock_guard<std::mutex> hold(g_w.lock);
    if (g_w.count >= k_dump_queue_jobs) return false;
    g_w.jobs[(g_w.head + g_w.count) % k_dump_queue_jobs] = std::move(job);
    g_w.count++;
  }
  g_w.changed.notify_all();
  return true;
}

bool dump_writer_drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(g_w.lock);
  return g_w.changed.wait_for(hold, limit, [] { return g_w.count == 0 && !g_w.busy; });
}

size_t dump_writer_queued() {
  std::lock_guard<std::mutex> hold(g_w.lock);
  return g_w.count;
}

size_t dump_writer_stop() {
  {
    std::lock_guard<std::mutex> hold(g_w.lock);
    g_w.stopping = true;
  }
  g_w.changed.notify_all();
  if (g_w.thread.joinable()) g_w.thread.join();
  std::lock_guard<std::mutex> hold(g_w.lock);
  const size_t dropped = g_w.count;
  for (; g_w.count > 0; g_w.count--) {
    g_w.jobs[g_w.head] = dump_job{};
    g_w.head = (g_w.head + 1) % k_dump_queue_jobs;
  }
  g_w.head = 0;
  g_w.busy = false;
  g_w.held = false;
  return dropped;
}

void dump_writer_test_hold(bool held) {
  {
    std::lock_guard<std::mutex> hold(g_w.lock);
    g_w.held = held;
  }
  g_w.changed.notify_all();
}
