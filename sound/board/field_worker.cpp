/*
 * Runs one field's work at a time on a second thread, with one mutex and one condition variable
 * serving both directions. Handing over stores the record and sets busy; the loop copies the
 * record, works unlocked, then clears busy and wakes the waiters. Start comes before the first
 * hand-off, and stop joins the thread, after which it can be started again.
 */
#include "sound/board/field_worker.h"

#include <system_error>

#include "runtime/core/stage.h"

namespace {

void worker_body(snd_field_worker* w) {
  std::unique_lock<std::mutex> lock(w->lock);
  for (;;) {
    w->cv.wait(lock, [w] { return w->busy || w->stop; });
    // Busy is tested before stop, so a field handed over before the stop is still done; the next
    // pass then returns.
    if (!w->busy) return;
    snd_field_record* record = w->record;
    lock.unlock();
    const uint64_t start = kt_stage_now_us();
    w->work(record);
    const uint64_t took = kt_stage_now_us() - start;
    lock.lock();
    w->busy_us += took;
    w->fields++;
    w->busy = false;
    w->cv.notify_all();
  }
}

}  // namespace

int snd_worker_start(snd_field_worker* w) {
  if (w->thread) return 1;
  {
    std::lock_guard<std::mutex> lock(w->lock);
    // A stop flag left by an earlier run would make the new thread return at once.
    w->busy = false;
    w->stop = false;
  }
  try {
    w->thread = new std::thread(worker_body, w);
  } catch (const std::system_error&) {
    return 0;
  }
  return 1;
}

int snd_worker_runs(const snd_field_worker* w) { return w->thread ? 1 : 0; }

void snd_worker_hand(snd_field_worker* w, snd_field_record* record) {
  {
    std::unique_lock<std::mutex> lock(w->lock);
    w->cv.wait(lock, [w] { return !w->busy; });
    w->record = record;
    w->busy = true;
  }
  w->cv.notify_all();
}

void snd_worker_wait_idle(snd_field_worker* w) {
  if (!w->thread) return;
  std::unique_lock<std::mutex> lock(w->lock);
  w->cv.wait(lock, [w] { return !w->busy; });
}

void snd_worker_stop(snd_field_worker* w) {
  if (!w->thread) return;
  {
    std::lock_guard<std::mutex> lock(w->lock);
    w->stop = true;
  }
  w->cv.notify_all();
  // Joined before the delete, because destroying a joinable std::thread ends the process.
  w->thread->join();
  delete w->thread;
  w->thread = nullptr;
}

void snd_worker_totals(snd_field_worker* w, uint64_t* busy_us, uint64_t* fields) {
  std::lock_guard<std::mutex> lock(w->lock);
  *busy_us = w->busy_us;
  *fields = w->fields;
}

void snd_worker_reset(snd_field_worker* w) {
  std::lock_guard<std::mutex> lock(w->lock);
  w->busy = false;
  w->stop = false;
  w->record = nullptr;
  w->busy_us = 0;
  w->fields = 0;
}
