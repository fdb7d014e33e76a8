// A thread that does one field's work at a time: the board's thread and the
// mixer's. Its owner hands it a field under its lock (waiting until it is
// idle, setting it busy, waking it); the worker does the field, clears busy
// and wakes every waiter, so whoever waits for it idle sees the field done.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct snd_field_record;

struct snd_field_worker {
  // The field's work, on the worker's thread, with the record handed over
  // (null when the owner hands none).
  using work_fn = void (*)(snd_field_record* record);
  explicit snd_field_worker(work_fn field_work) : work(field_work) {}
  work_fn work;
  std::mutex lock;
  std::condition_variable cv;
  bool busy = false;
  bool stop = false;
  snd_field_record* record = nullptr;
  // On the heap and deleted only by the stop: a thread object left
  // joinable by an exit that skipped the shut-down must not end the
  // process from a static destructor.
  std::thread* thread = nullptr;
  // Running totals under the lock: microseconds working, fields done.
  uint64_t busy_us = 0;
  uint64_t fields = 0;
};

// Starts the thread: 1, or 0 when it did not start.
int snd_worker_start(snd_field_worker* w);
int snd_worker_runs(const snd_field_worker* w);
// Waits until the worker is idle, then hands it the record and wakes it.
void snd_worker_hand(snd_field_worker* w, snd_field_record* record);
// Waits until the worker is idle; at once without its thread.
void snd_worker_wait_idle(snd_field_worker* w);
// Stops and joins the thread after the field it does.
void snd_worker_stop(snd_field_worker* w);
void snd_worker_totals(snd_field_worker* w, uint64_t* busy_us, uint64_t* fields);
// Tests and start-up only: the totals and the hand-off cleared; the thread
// must be stopped.
void snd_worker_reset(snd_field_worker* w);
