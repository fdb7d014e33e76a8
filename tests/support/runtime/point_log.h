// A log of every timing point of a run, each followed by the real tick's
// work, so that waits which need interrupts (the SCSI engine's steps) still
// end: at each point the guest instructions so far, those of interrupt
// routines and of the frame end's guest calls, and the link register,
// which holds a routine's own caller's value only at its own points.
//
//   point_log log;
//   kt_ctx.lr = k_caller;
//   log.run([] { frame_end_close_and_send(); });
//   for (const point_log::point& p : log.points()) ...
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace kt_test {

class point_log {
 public:
  struct point {
    uint64_t insns, isr_insns, call_insns;
    uint32_t lr;
  };

  // at_each runs at every point, before the tick's work.
  explicit point_log(std::function<void()> at_each = {}) : at_each_(std::move(at_each)) {}
  ~point_log() { stop(); }
  point_log(const point_log&) = delete;
  point_log& operator=(const point_log&) = delete;

  template <class Body>
  void run(Body&& body) {
    begin();
    body();
    finish();
  }

  const std::vector<point>& points() const { return points_; }
  const point& at_start() const { return start_; }
  const point& at_end() const { return end_; }

  // The instructions charged from one point to another less those of
  // interrupt routines and of the frame end's guest calls.
  static uint32_t own_between(const point& from, const point& to) {
    return uint32_t((to.insns - from.insns) - (to.isr_insns - from.isr_insns) -
                    (to.call_insns - from.call_insns));
  }

 private:
  void begin();
  void finish();
  void stop();
  static point now(uint32_t lr);
  static void tick();

  static point_log* running_;
  std::function<void()> at_each_;
  std::vector<point> points_;
  point start_{}, end_{};
};

}  // namespace kt_test
