// The gamepad vibration worker "pad_wgi". The main thread posts four motor
// levels into a box under the worker's lock; the worker wakes on each post
// and at least once a second, looks at the list of gamepads again (so one
// that connects later is used from then on) and sends the box to the first
// gamepad whenever it differs bit for bit from what that gamepad last got.
// Only the worker calls the platform's interface.
#include "drive/ffb/pad_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "os/os_pad.h"
#include "os/os_thread.h"

namespace {

struct worker {
  std::thread thread;
  std::mutex mx;
  std::condition_variable cv;
  uint32_t seq = 0;
  double box[4] = {0, 0, 0, 0};
  int running = 0, ready = 0, quit = 0;
};

worker* g_worker;  // the main thread's: made by the start, ended by the stop
std::atomic<int> g_count{0};
const os_pad_api* g_api;

const os_pad_api& api() { return g_api ? *g_api : *os_pad_platform(); }

void say_count(int count) {
  std::fprintf(stderr, "pad: WGI output: %d gamepad%s triggers=%s\n", count,
               count == 1 ? "" : "s", count != 0 ? "yes" : "no");
}

void worker_main(worker* w) {
  os_thread_set_name("pad_wgi");
  const os_pad_api& pad = api();
  uint32_t code = 0;
  int failed = pad.activate(&code);
  if (failed == 1) {
    std::fprintf(stderr, "pad: WGI RoInitialize failed 0x%08lX\n", static_cast<unsigned long>(code));
  } else if (failed) {
    std::fprintf(stderr,
                 "pad: WGI activation failed 0x%08lX (Windows.Gaming.Input.Gamepad unavailable)\n",
                 static_cast<unsigned long>(code));
  }
  uintptr_t gamepad = 0;
  {
    std::lock_guard<std::mutex> lock(w->mx);
    if (!failed) {
      g_count.store(pad.list(&gamepad), std::memory_order_relaxed);
      w->running = 1;
    }
    w->ready = 1;
  }
  w->cv.notify_all();
  if (failed) return;
  // The last vibration sent; the first box always differs from it.
  double sent[4] = {-1.0, -1.0, -1.0, -1.0};
  uint32_t seen = 0;
  for (;;) {
    double box[4];
    int quit;
    {
      std::unique_lock<std::mutex> lock(w->mx);
      if (w->seq == seen && !w->quit) w->cv.wait_for(lock, std::chrono::milliseconds(1000));
      std::memcpy(box, w->box, sizeof box);
      seen = w->seq;
      quit = w->quit;
    }
    uintptr_t previous = gamepad;
    int count = pad.list(&gamepad);
    if (count != g_count.load(std::memory_order_relaxed)) {
      g_count.store(count, std::memory_order_relaxed);
      say_count(count);
    }
    if (gamepad != previous) {
      for (double& v : sent) v = -1.0;
    }
    if (gamepad && std::memcmp(box, sent, sizeof box) != 0) {
      pad.vibrate(gamepad, box);
      std::memcpy(sent, box, sizeof sent);
    }
    if (quit) break;
  }
  pad.deactivate();
}

void end_worker() {
  {
    std::lock_guard<std::mutex> lock(g_worker->mx);
    g_worker->quit = 1;
  }
  g_worker->cv.notify_all();
  if (g_worker->thread.joinable()) g_worker->thread.join();
  delete g_worker;
  g_worker = nullptr;
  g_count.store(0, std::memory_order_relaxed);
}

}  // namespace

int pad_wgi_start() {
  if (g_worker) return g_worker->running ? g_count.load(std::memory_order_relaxed) + 1 : -1;
  g_count.store(0, std::memory_order_relaxed);
  g_worker = new worker;
  try {
    g_worker->thread = std::thread(worker_main, g_worker);
  } catch (...) {
    delete g_worker;
    g_worker = nullptr;
    return -1;
  }
  // The start-up waits about 3 s at most.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2999);
  int running;
  {
    std::unique_lock<std::mutex> lock(g_worker->mx);
    while (!g_worker->ready && std::chrono::steady_clock::now() <= until) {
      g_worker->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    running = g_worker->running;
  }
  if (running) return g_count.load(std::memory_order_relaxed) + 1;
  end_worker();
  return -1;
}

int pad_wgi_count() { return g_worker ? g_count.load(std::memory_order_relaxed) : 0; }

void pad_wgi_post(double heavy, double light, double left, double right) {
  if (!g_worker) return;
  {
    std::lock_guard<std::mutex> lock(g_worker->mx);
    if (!g_worker->running) return;
    g_worker->seq++;
    g_worker->box[0] = heavy;
    g_worker->box[1] = light;
    g_worker->box[2] = left;
    g_worker->box[3] = right;
  }
  g_worker->cv.notify_all();
}

void pad_wgi_stop() {
  if (g_worker) end_worker();
}

int pad_wgi_running() {
  if (!g_worker) return 0;
  std::lock_guard<std::mutex> lock(g_worker->mx);
  return g_worker->running;
}

void pad_wgi_set_api(const os_pad_api* pad) { g_api = pad; }
