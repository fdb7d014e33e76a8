// The timing-point probe: counts the timing points a call reaches and runs
// a test's callback at the Nth, standing in for the end-of-field host work
// that runs nested at a timing point, so that a test can look at the guest
// records as a routine leaves them there.
//
// A timing point is every irq_tick: kt_timing_point and kt_charge_tp, the
// run loop's turn between two routines, loop back-edge ticks and idle
// waits. While a probe runs it takes the interrupt controller's tick
// (irq_set_tick_for_test): the real tick's work (sound, decrementer, field
// end, dispatch) does not run, unless a callback asks for it with
// real_tick. So a routine that waits for a field end or an interrupt waits
// for ever under the probe, unless a callback gives it what it waits for.
//
//   timing_probe probe;
//   probe.at(2, [&] { EXPECT_EQ(peek32(k_cell), 1u); });
//   probe.run([&] { routine(); });
//   EXPECT_EQ(probe.count(), 3u);
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace kt_test {

class timing_probe {
 public:
  timing_probe() = default;
  // Gives the real tick back if a run was left by a longjmp (a stop of the
  // stop recorder) rather than at its end.
  ~timing_probe();
  timing_probe(const timing_probe&) = delete;
  timing_probe& operator=(const timing_probe&) = delete;

  // Runs callback at the nth timing point (from 1) of every run; several at
  // one n run in the order given; a callback adds none. Timing points
  // reached inside a callback are neither counted nor probed. A run that
  // ends before a callback's point fails the test.
  timing_probe& at(uint32_t n, std::function<void()> callback);

  // Runs body with the probe in the tick's place; the real tick is back
  // when it returns. Count and records start afresh. A probe already
  // running (this one or another) fails the test and body does not run.
  template <class Body>
  void run(Body&& body) {
    if (!begin()) return;
    body();
    end();
  }

  // The timing points of the last run, and kt_guest_insns() at each of
  // them (after the fold of the charges before it), with its value at the
  // run's start: the charges between timing points are the differences.
  uint32_t count() const { return uint32_t(insns_.size()); }
  const std::vector<uint64_t>& insns() const { return insns_; }
  uint64_t start_insns() const { return start_insns_; }

  // From a callback: the real tick's whole work, once, at this point.
  static void real_tick();

 private:
  struct point_callback {
    uint32_t n;
    std::function<void()> callback;
  };

  bool begin();
  void end();
  void reached();
  static void tick();

  std::vector<point_callback> callbacks_;
  std::vector<uint64_t> insns_;
  uint64_t start_insns_ = 0;
  bool in_callback_ = false;
};

}  // namespace kt_test
